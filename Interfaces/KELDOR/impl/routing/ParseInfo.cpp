// The parse information: construction, translators, table locations and the
// trace streams of the routing.
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

// Delegates first, so all members are built before the body opens the call trace.
// replaceParameterDescriptions uses the private constructor directly, and its scratch object
// therefore traces no construction.
ParseInfo::ParseInfo(Connection* connection, const EncodedString& sql, FunctionCodeEnum functioncode)
    : ParseInfo(connection, sql, functioncode, false) {
    TracedCall call(traceControllerOf(connection), "ParseInfo::ParseInfo");
}

ParseInfo::ParseInfo(Connection* connection, const EncodedString& sql, const MdxTag&)
    : ParseInfo(connection, sql, FunctionCode_Select, true) {
    TracedCall call(traceControllerOf(connection), "ParseInfo::ParseInfo(MDX)");
}

// Reads its settings through `connection`, which must not be null. All collections take the
// connection's allocator; the swaps in replaceParameterDescriptions depend on both objects sharing
// it.
ParseInfo::ParseInfo(Connection* connection, const EncodedString& sql, FunctionCodeEnum functioncode,
                     bool execdirectonly)
    : RuntimeItem(connection->runtime(), connection->allocator()),
      ParseInfoColumnDescription(connection->isDecfloatScale(), connection->isMapDataTypes(),
                                 connection->isCachedViewTs()),
      ParseInfoParameterDescription(connection->isDecfloatScale(), connection->isMapDataTypes()),
      m_connection(connection), m_sql(sql, connection->allocator()), m_functioncode(functioncode),
      m_statementids(connection->allocator()), m_outputparametertypes(connection->allocator()),
      m_parameters(connection->allocator()), m_columns(connection->allocator()),
      m_location(connection->allocator()), m_hashpartitionassignment(connection->allocator()),
      m_partitionparaminfo(connection->allocator()), m_rangespec(connection->allocator()),
      m_execdirectonly(execdirectonly), m_chopblanks_input(connection->isChopBlanksInput()) {}

ParseInfo::~ParseInfo() { TracedCall call(traceControllerOf(m_connection), "ParseInfo::~ParseInfo"); }

// Runs `append`; when it throws (the collection could not grow) the new
// translator is destroyed before the exception passes on.
template <class Append>
void ParseInfo::adoptOrDestroy(Conversion::Translator* translator, Append append) {
    // Between creation and a successful append nothing else owns the translator. Its memory
    // belongs to the allocator, so it is destroyed and deallocated in two steps instead of with
    // delete.
    try {
        append();
    } catch (...) {
        translator->~Translator();
        m_allocator.deallocate(translator);
        throw;
    }
}

namespace {

// A parameter of another mode would be neither sent nor received: its value
// would go to, or come from, a neighbour's place.
bool knownParameterMode(ParameterModeEnum mode) {
    return mode == ParameterMode_input || mode == ParameterMode_output || mode == ParameterMode_inoutput;
}

bool returnsValue(ParameterModeEnum mode) { return mode == ParameterMode_output || mode == ParameterMode_inoutput; }

}  // namespace

bool ParseInfo::addParameter(const Communication::Protocol::ParameterMetaData& description, ConnectionItem& citem,
                             Error& error) {
    // Positions count from 1, so the next one is the current size plus one.
    const unsigned position = static_cast<unsigned>(m_parameters.size()) + 1;
    const auto mode = static_cast<ParameterModeEnum>(description.mode);
    // The mode comes from the reply as a plain number and is checked before a translator exists,
    // so a refusal leaves nothing to undo.
    if (!knownParameterMode(mode)) {
        error.setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
        return false;
    }
    // Parameters that return a value are numbered among themselves, the others use their position.
    // For the modes input, output, inoutput the positions are 1, 2, 3 and the output indexes 1, 1,
    // 2.
    const unsigned outputindex = returnsValue(mode) ? m_outputparametercount + 1 : position;
    Conversion::Translator* translator = Conversion::Translator::create(position, outputindex, description, citem, error);
    if (translator == nullptr) return false;
    adoptOrDestroy(translator, [&] { addParameterTranslator(translator); });
    return true;
}

bool ParseInfo::replaceParameterDescriptions(
    const ubxc::vector<Communication::Protocol::ParameterMetaData>& descriptions, ConnectionItem& citem,
    Error& error) {
    // The new descriptions are added to a scratch parse information, by the
    // rule of addParameter; only when all are made do they trade places with
    // the old ones, which then go with the scratch.
    ParseInfo scratch(m_connection, m_sql, m_functioncode, m_execdirectonly);
    // Up to here only the scratch has changed, so a refused description or an exception leaves
    // this object as it was.
    for (const Communication::Protocol::ParameterMetaData& description : descriptions)
        if (!scratch.addParameter(description, citem, error)) return false;
    // Both use the connection's allocator: the swaps cannot fail.
    m_parameters.swap(scratch.m_parameters);
    m_outputparametertypes.swap(scratch.m_outputparametertypes);
    // The counts and the LOB flag are copied, not swapped, because the scratch is about to be
    // destroyed and its destruction does not need them.
    m_inputparametercount = scratch.m_inputparametercount;
    m_outputparametercount = scratch.m_outputparametercount;
    m_hasLOB = scratch.m_hasLOB;
    // The routing parameters referred to the old translators.
    m_hashpartitionassignment.clear();
    // These entries hold borrowed translator pointers, which would dangle once the scratch takes
    // the old translators with it. The location set and the kept position do not depend on
    // parameters and stay, unlike in clearLocation.
    m_partitionparaminfo.clear();
    m_rangespec.clear();
    m_rangebounds = RangeBoundsSummary();
    m_ignoredexcessivepartitioninfo = false;
    // Without a method computeVolumeID answers KELDOR_NOT_OK until partition information is read
    // again.
    m_partitionmethod = PartitionMethod_None;
    return true;
}

bool ParseInfo::addColumn(const Communication::Protocol::ResultSetMetaData& description, ConnectionItem& citem,
                          Error& error) {
    TracedCall call(traceControllerOf(m_connection), "ParseInfo::addColumn");
    const unsigned position = static_cast<unsigned>(m_columns.size()) + 1;
    Conversion::Translator* translator = Conversion::Translator::create(position, description, citem, error);
    if (translator == nullptr) return call.result(false);
    // The append can throw while the collection grows; adoptOrDestroy then frees the new
    // translator, and the existing columns remain.
    adoptOrDestroy(translator, [&] { addColumnTranslator(translator); });
    return call.result(true);
}

void ParseInfo::addParameterTranslator(Conversion::Translator* translator) {
    const ParameterModeEnum mode = translator->mode();
    // Room for the output type first, so that nothing can fail once the
    // collection holds the translator.
    if (mode == ParameterMode_output || mode == ParameterMode_inoutput)
        m_outputparametertypes.reserve(m_outputparametertypes.size() + 1);
    // The counters change only after this succeeds, so they never include a translator that the
    // collection does not hold.
    m_parameters.add(translator);
    // An inoutput parameter passes both this test and the one below and counts on each side:
    // input, output, inoutput gives two inputs and two outputs.
    if (mode == ParameterMode_input || mode == ParameterMode_inoutput) {
        ++m_inputparametercount;
        // Only values that are sent matter here; a LOB that is purely output leaves the flag
        // unset.
        if (translator->isLOBType()) m_hasLOB = true;
    }
    if (mode == ParameterMode_output || mode == ParameterMode_inoutput) {
        m_outputparametertypes.push_back(static_cast<DataTypeCodeEnum>(translator->datatype));
        ++m_outputparametercount;
    }
}

void ParseInfo::addColumnTranslator(Conversion::Translator* translator) { m_columns.add(translator); }

// `given` must not be null. It may be this object's own collection, as returned by an earlier
// call, and then there is nothing to take over.
Conversion::TranslatorCollection* ParseInfo::updateColumnMetaData(Conversion::TranslatorCollection* given) {
    if (given != &m_columns) {
        // The owner moves here: the given collection becomes a reference,
        // unless it was one already.
        m_columns.takeOver(*given);
    }
    // The translators have been taken over in either case; the function code decides only whether
    // the caller gets the collection back.
    return isQueryFunctionCode(m_functioncode) ? &m_columns : nullptr;
}

Conversion::Translator* ParseInfo::getParameterTranslatorDirectly(std::uint32_t index) const {
    // Index 0 has to be refused explicitly, since index - 1 would wrap around to the largest
    // unsigned value.
    if (index < 1 || index > m_parameters.size()) return nullptr;
    return m_parameters[index - 1];
}

Conversion::Translator* ParseInfo::getColumnTranslator(std::size_t index) {
    if (index < 1 || index > m_columns.size()) return nullptr;
    return m_columns[index - 1];
}

void ParseInfo::setLocations(const unsigned char* data, std::size_t count, unsigned partlength) {
    // Clearing comes before the checks, so an empty part also forgets the old locations. It drops
    // the partition data too, so setPartitionInformation has to run after this, not before.
    clearLocation();
    if (count == 0 || partlength < 4 || data == nullptr) return;
    // Stops at whichever ends first, the announced count or the bytes present. A count of 5 with
    // 14 bytes reads three ids and ignores the last two bytes.
    for (std::size_t i = 1; i <= count && i * 4 <= partlength; ++i) {
        const unsigned char* at = data + (i - 1) * 4;
        // Assembling the number from single bytes works for any alignment and host byte order: 01
        // 02 00 00 gives 1 + 2 * 256 = 513. The target is a set, so a repeated id is kept once.
        m_location.insert(std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16) |
                          (std::uint32_t(at[3]) << 24));
    }
}

// Puts all routing state back to its initial values together, so that no partition entry can
// outlast the locations it arrived with.
void ParseInfo::clearLocation() {
    m_location.clear();
    m_hashpartitionassignment.clear();
    m_partitionparaminfo.clear();
    m_rangespec.clear();
    m_rangebounds = RangeBoundsSummary();
    m_currentlocationindex = 0xFFFFFFFFu;
    m_ignoredexcessivepartitioninfo = false;
    m_partitionmethod = PartitionMethod_None;
}

// Null means that nothing is to be traced, and callers test for it. The stream is looked up on
// each call, which is why computeVolumeIDByHash fetches it once before its loop.
ubxc::basic_ostream<char>* ParseInfo::sqlTrace() const {
    return m_connection != nullptr ? get_tracestream_force(m_connection, TRACE_SQL) : nullptr;
}

ubxc::basic_ostream<char>* ParseInfo::distributionTrace() const {
    return m_connection != nullptr ? get_tracestream_force(m_connection, TRACE_DISTRIBUTION) : nullptr;
}

} // namespace KELDOR

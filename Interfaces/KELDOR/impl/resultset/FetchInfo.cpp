// The fetch information as the result's column description: construction
// from the statement's settings, the translators and type codes of the
// columns, the LOB test and the estimated fetch size.
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwner.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

constexpr FetchSizeType MaxEstimatedFetchSize = 32767;

// Takes the connection from the constructor's parameter because both base classes are initialised
// before m_statement is set.
Connection* connectionOf(ResultSetOwner& statement) { return statement.getConnection(); }

} // namespace

// The statement must have a connection, since three of its settings are read through the pointer
// without a null test. With sharedtranslators true the caller keeps ownership of the collection,
// which must then outlive this object; with false the destructor destroys it.
FetchInfo::FetchInfo(ResultSetOwner& statement, const ResultSetID& resultsetid,
                     Conversion::TranslatorCollection* translators, bool sharedtranslators)
    : ConnectionItem(connectionOf(statement)),
      ResultSetMetaData(connectionOf(statement)->isDecfloatScale(), connectionOf(statement)->isMapDataTypes(),
                        connectionOf(statement)->isCachedViewTs()),
      m_statement(statement), m_resultsetid(resultsetid), m_translators(translators),
      m_own_translators(!sharedtranslators), m_haslobcolumn(false) {
    TracedCall call(m_connection->getEnvironment(), "FetchInfo::FetchInfo");
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << "resultsetid=" << m_resultsetid << ubxc::endl;
    // Without translators the LOB flag stays false, and the column getters below answer with zero
    // or null.
    if (m_translators == nullptr) return;
    // A nullable LOB column (BINTEXT's included) is a LOB column as well:
    // without it the client would take a cursor for closed that the server
    // keeps open.
    for (const DataTypeCodeEnum typecode : m_translators->dataTypes()) {
        if (isLOBTypeCodeOrNullForm(typecode)) {
            m_haslobcolumn = true;
            break;
        }
    }
}

FetchInfo::~FetchInfo() {
    if (m_own_translators && m_translators != nullptr) {
        // Destructor call and deallocation are separate steps, so an owned collection must have
        // been constructed in memory from this same m_allocator.
        m_translators->~TranslatorCollection();
        m_allocator->deallocate(m_translators);
        m_translators = nullptr;
    }
}

unsigned int FetchInfo::getColumnCount() {
    return m_translators == nullptr ? 0u : static_cast<unsigned int>(m_translators->size());
}

Conversion::Translator* FetchInfo::getColumnTranslator(std::size_t index) {
    TracedCall call(m_connection->getEnvironment(), "FetchInfo::getColumnTranslator");
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << "index=" << index << ubxc::endl;
    // Columns count from 1, so index 1 reads element 0. Zero is refused before the subtraction,
    // which would wrap around in the unsigned type. A null collection has a count of 0, so it is
    // never dereferenced here.
    if (index == 0 || index > getColumnCount()) return call.result<Conversion::Translator*>(nullptr);
    return call.result((*m_translators)[index - 1]);
}

const DataTypeCodeEnum* FetchInfo::getDataTypesBegin() const {
    return m_translators == nullptr ? nullptr : m_translators->dataTypes().data();
}

// One past the last type code. Without translators both ends are null, so a loop over the range
// runs zero times.
const DataTypeCodeEnum* FetchInfo::getDataTypesEnd() const {
    return m_translators == nullptr ? nullptr : m_translators->dataTypes().data() + m_translators->dataTypes().size();
}

Conversion::Translator* const* FetchInfo::getColumnTranslators() const {
    return m_translators == nullptr ? nullptr : m_translators->translators().data();
}

// Whole rows that fit into packetsize, kept between 1 and 32767: 100000 bytes with 40-byte rows
// give 2500, with 3-byte rows 33333 is cut to 32767, and with 200000-byte rows the quotient 0
// becomes 1.
FetchSizeType FetchInfo::getEstimatedFetchSize(std::size_t packetsize) const {
    const std::size_t rowsize = m_translators == nullptr ? 0 : m_translators->rowSize();
    // Also guards the division below against a zero row size.
    if (rowsize == 0) return 1;
    const std::size_t rows = packetsize / rowsize;
    if (rows == 0) return 1;
    // The limit is compared as size_t before the cast, so a large quotient is capped rather than
    // truncated.
    return rows > std::size_t(MaxEstimatedFetchSize) ? MaxEstimatedFetchSize : static_cast<FetchSizeType>(rows);
}

// Returns what the constructor found; columns added to the collection later do not change it,
// although getColumnCount would count them.
bool FetchInfo::hasLOBColumn() const {
    TracedCall call(m_connection->getEnvironment(), "FetchInfo::hasLOBColumns");
    return call.result(m_haslobcolumn);
}

DataFormatVersionEnum FetchInfo::getDataFormatVersion() const {
    return static_cast<DataFormatVersionEnum>(m_connection->getDataFormatVersion());
}

bool FetchInfo::isServerBigEndian() const { return m_connection->isServerBigEndian(); }

}  // namespace KELDOR

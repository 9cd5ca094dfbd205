// Translator construction from column and parameter descriptions, the
// names, the row value header readers and the small metadata queries.
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorSettings.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "api/Communication/Protocol/ValueLengthHeader.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;

namespace {

// Builds a translator from the description of a result column or parameter and answers the simple
// questions about it. Both constructors turn option bits into flags, adjust length and type code
// through adjustedLength and adjustedType, and then store the names. The row readers work on those
// adjusted fields: getData finds where a value starts, getDataLength how long it is, and both ask
// hasRowValueHeader first. A bad name is reported on the connection item, since a constructor has
// no return code, so whoever creates a translator has to look there afterwards.
constexpr unsigned NoName = 0xFFFFFFFFu;
constexpr unsigned char OptionNullable = 1u << ParameterOption_Optional;
constexpr unsigned char OptionAutoincrement = 1u << ParameterOption_Autoincrement;

// LOB types get the largest signed 32-bit length, DOUBLE and REAL their reliable decimal digits
// (15 and 7), so the declared length is not used for these.
std::int32_t adjustedLength(unsigned char c, short declared) {
    if (isLOBTypeCode(c)) return 0x7FFFFFFF;
    if (c == TypeCode_DOUBLE) return 15;
    if (c == TypeCode_REAL) return 7;
    return declared;
}

// Without spatial support the two spatial types are handled as VARBINARY, so the type kept in the
// translator can differ from the one the server described.
DataTypeCodeType adjustedType(unsigned char c, ConnectionItem& citem) {
    if ((c == TypeCode_ST_GEOMETRY || c == TypeCode_ST_POINT) && !spatialSupportOf(citem)) return TypeCode_VARBINARY;
    return static_cast<DataTypeCodeType>(c);
}

// Variable-length estimate: the value and its 1-, 3- or 5-byte header.
std::int64_t withHeader(std::int64_t l) { return l <= 245 ? l + 1 : l == 246 ? 249 : l + 5; }

} // namespace

ubxc::allocator& translatorAllocator(ConnectionItem& citem) {
    Connection* connection = citem.getConnection();
    return connection != nullptr ? connection->allocator() : *citem.getAllocator();
}

bool hasRowValueHeader(unsigned char c) { return hasLengthHeader(c); }

// Estimates the bytes a value takes in a row, header included. A length-prefixed value of 100
// gives 101, one of 246 gives 249 and one of 1000 gives 1005. The sum is made in 64 bits because a
// length of 0x7FFFFFFF plus its header would overflow 32.
std::int64_t ValueMetaData::estimatedColumnSize(unsigned char c, std::int32_t l) {
    constexpr std::int64_t LOBEstimate = 1056;      // a LOB descriptor and a first piece of data
    constexpr std::int64_t UnknownEstimate = 5000;  // a code without a size of its own
    switch (c) {
    // The extra byte counts when the header size is chosen: a length of 245 becomes 246 and gives
    // 249, where withHeader(245) would give 246.
    case TypeCode_ALPHANUM: return withHeader(std::int64_t(l) + 1);  // its header byte
    case TypeCode_CLOCATOR: case TypeCode_ST_GEOMETRY: case TypeCode_ST_POINT: return LOBEstimate;
    case TypeCode_TABLE: return UnknownEstimate;  // the id of a result set, not a column value
    default: break;
    }
    if (isNullForm(c)) return UnknownEstimate;
    const TypeCodeFacts& facts = typeCodeFacts(c);
    switch (facts.resultForm) {
    // The width follows from the type code alone, so l plays no part here.
    case ResultForm::Indicated: case ResultForm::Fixed: return facts.resultRowWidth();
    case ResultForm::LengthPrefixed: return withHeader(l);
    case ResultForm::LOBDescriptor: return LOBEstimate;
    default: return UnknownEstimate;
    }
}

// A column has no separate output position, so m_outputindex equals m_index. The LOB flag is taken
// from the type code as received, before adjustedType can replace it.
Translator::Translator(unsigned index, const ResultSetMetaData& metadata, ConnectionItem& citem)
    : m_name(translatorAllocator(citem)),
      m_tablename(translatorAllocator(citem)),
      m_schemaname(translatorAllocator(citem)),
      m_label(translatorAllocator(citem)),
      m_index(index),
      m_outputindex(index),
      m_mode(ParameterMode_output),
      m_nullable((metadata.options & OptionNullable) != 0),
      m_islobtype(isLOBTypeCodeOrNullForm(metadata.datatype)),
      m_identity((metadata.options & OptionAutoincrement) != 0) {
    fraction = static_cast<std::uint16_t>(metadata.frac);
    fieldOffset = static_cast<std::uint16_t>(metadata.fieldOffset);
    idxInGroup = 0;
    length = adjustedLength(metadata.datatype, metadata.length);
    datatype = adjustedType(metadata.datatype, citem);
    TranslatorCall call(citem, "Translator::Translator(ResultSetMetaData)");
    // The metadata view has checked every name against its part: an offset
    // whose name lies outside the part fails the metadata.
    for (int i = 0; i < 4; ++i) {
        // NoName marks a name the server left out, which is valid; another offset without a name
        // pointer is an error. Returning here leaves the four names empty while the type fields
        // are already set.
        if (metadata.nameOffsets[i] != NoName && metadata.names[i] == nullptr) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
            return;
        }
    }
    // The slots are 0 table, 1 schema, 2 column and 3 label, which is not the order of the
    // members.
    setName(m_name, metadata.names[2], metadata.nameLengths[2]);
    setName(m_tablename, metadata.names[0], metadata.nameLengths[0]);
    setName(m_schemaname, metadata.names[1], metadata.nameLengths[1]);
    setName(m_label, metadata.names[3], metadata.nameLengths[3]);
}

// A parameter has one name, so table, schema and label stay empty. The mode byte is kept as
// received, even when it matches no enumerator.
Translator::Translator(unsigned index, unsigned outputindex, const ParameterMetaData& metadata,
                       ConnectionItem& citem)
    : m_name(translatorAllocator(citem)),
      m_tablename(translatorAllocator(citem)),
      m_schemaname(translatorAllocator(citem)),
      m_label(translatorAllocator(citem)),
      m_index(index),
      m_outputindex(outputindex),
      m_mode(static_cast<ParameterModeEnum>(metadata.mode)),
      m_nullable((metadata.options & OptionNullable) != 0),
      m_islobtype(isLOBTypeCodeOrNullForm(metadata.datatype)),
      m_identity((metadata.options & OptionAutoincrement) != 0) {
    fraction = static_cast<std::uint16_t>(metadata.frac);
    fieldOffset = static_cast<std::uint16_t>(metadata.fieldOffset);
    idxInGroup = static_cast<std::uint16_t>(metadata.idxInGroup);
    length = adjustedLength(metadata.datatype, metadata.length);
    datatype = adjustedType(metadata.datatype, citem);
    TranslatorCall call(citem, "Translator::Translator(ParameterMetaData)");
    if (metadata.nameOffset != NoName && metadata.name == nullptr) {
        // The name offset or its length byte reaches past the metadata part.
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
        return;
    }
    setName(m_name, metadata.name, metadata.nameLength);
}

Translator::~Translator() = default;

// Names come as the server writes all text: CESU-8, which differs from
// UTF-8 in the characters beyond the Basic Multilingual Plane.
void Translator::setName(EncodedString& name, const unsigned char* bytes, unsigned n) {
    // An absent name keeps the empty string made in the constructor.
    if (bytes == nullptr || n == 0) return;
    name.set(reinterpret_cast<const char*>(bytes), n, KELDOR_StringEncodingType::CESU8);
}

bool Translator::check(const ResultSetMetaData& metadata) const {
    return metadata.datatype == datatype && std::int32_t(metadata.length) == length &&
           static_cast<std::uint16_t>(metadata.frac) == fraction;
}

// Types without a length header come back unchanged, so for an integer the result points at its
// indicator byte, even when that says NULL. With a header, NULL and invalid forms give nullptr,
// and a valid value starts right after the header bytes.
const unsigned char* Translator::getData(const unsigned char* p) const {
    if (!hasRowValueHeader(datatype)) return p;
    const ValueLengthHeader header = readValueLengthHeader(p);
    return header.form == ValueLengthHeader::Form::Value ? p + header.size : nullptr;
}

KELDOR_Length Translator::getDataLength(const unsigned char* p) const {
    if (hasRowValueHeader(datatype)) return readValueLengthHeader(p).length;
    if (isNullForm(datatype)) return 0;
    // The integers: an indicator byte (0 for NULL) and the little-endian
    // value; their bytes as received, indicator included. A TABLE value is
    // the id of a result set, which its translator reads.
    const TypeCodeFacts& facts = typeCodeFacts(datatype);
    switch (facts.resultForm) {
    case ResultForm::Indicated: return p[0] == 0 ? 0 : facts.resultRowWidth();
    case ResultForm::Fixed: return facts.family == TypeFamily::Table ? 0 : facts.resultWidth;
    default: return 0;
    }
}

// The listed codes may be read in pieces. Another code counts as whole-only unless it is a LOB, so
// a newly added type is whole-only until it is listed here.
bool Translator::isIntegralType() const {
    switch (datatype) {
    case 8: case 9: case 10: case 11: case 12: case 13: case 29: case 30: case 33: case 35: case 49: case 52:
    case 55: case 74: case 75: case 136: case 137: case 138: case 139: case 140: case 141: case 157: case 158:
    case 161: case 163: case 177: case 193: case 194:
        return false;
    default:
        return !m_islobtype;
    }
}

// Fails without writing to the buffer or the length.
KELDOR_Retcode Translator::getTableLiteralName(char*, Encoding, KELDOR_Length, KELDOR_Length*, CodePage*) const {
    return KELDOR_NOT_OK;
}

// The name is held as CESU-8 and converted on each call to the encoding asked for.
KELDOR_Retcode Translator::getColumnName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                         KELDOR_Length* bufferlength, CodePage* codepage) const {
    return m_name.convert(buffer, encoding, buffersize, bufferlength, codepage, true);
}

KELDOR_Retcode Translator::getColumnLabelName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                              KELDOR_Length* bufferlength, CodePage* codepage) const {
    return m_label.convert(buffer, encoding, buffersize, bufferlength, codepage, true);
}

KELDOR_Retcode Translator::getSchemaName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                         KELDOR_Length* bufferlength, CodePage* codepage) const {
    return m_schemaname.convert(buffer, encoding, buffersize, bufferlength, codepage, true);
}

KELDOR_Retcode Translator::getTableName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                        KELDOR_Length* bufferlength, CodePage* codepage) const {
    return m_tablename.convert(buffer, encoding, buffersize, bufferlength, codepage, true);
}

bool Translator::isEmptyDateTimeString(const unsigned char*, ConnectionItem&, int&) { return false; }
std::uint32_t Translator::getAlignedStreamRowSize() { return 0; }
bool Translator::isNullPointerForOutputParameterHandled() { return false; }

} // namespace KELDOR::Conversion

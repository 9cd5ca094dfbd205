// Parameter input translation: the row's value found in the application's
// arrays and handed to the input operation of its host type, the NULL,
// DEFAULT, integer and internal-table forms, and the base text appends.
#include "Interfaces/KELDOR/impl/translators/InputDispatch.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/TextInputLength.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "api/Communication/Protocol/ByteAccess.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;

// Turns one bound row value into one field of the parameters part. translateInput first settles
// what needs no value (a parameter not set, a table for another column, NULL, DEFAULT), then finds
// the value address and hands an InputValue to dispatchInput, which picks the Translator operation
// by host type. NULL codes, integers and table placeholders go through addFixedField, which
// commits a whole field or leaves the part as it was. The base text appends share appendText,
// which measures and checks the text before it writes. The part's m_rowOffset, m_fieldsize and
// m_fielddataoffset tie these steps together: a nonzero m_fieldsize means that a field is still
// open.
bool acceptsEmptyAddress(int h) {
    switch (h) {
    // These are the text and binary forms, whose size is given by a length or a terminator, so a
    // length of zero describes them completely without an address.
    case KELDOR_HOSTTYPE_BINARY: case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_UCS2:
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: case KELDOR_HOSTTYPE_OMS_ASCII: case KELDOR_HOSTTYPE_UCS4_BE:
    case KELDOR_HOSTTYPE_UCS4_LE:
        return true;
    default:
        return false;
    }
}

namespace {

// Host types whose input reads its value as an object at the value address
// (numbers, structures, decimal forms) or fills one there (LOB handles).
bool holdsValueObject(int h) {
    // The range tests rely on the numeric order of the host type constants. A new constant placed
    // inside one of the ranges counts as an object here, and a null address given at execution is
    // then refused for it.
    return (h >= KELDOR_HOSTTYPE_UINT1 && h <= KELDOR_HOSTTYPE_GUID) || isLOBHostType(h) ||
           (h >= KELDOR_HOSTTYPE_DECIMAL && h <= KELDOR_HOSTTYPE_OMS_TIMESTAMP) || h == KELDOR_HOSTTYPE_DECFLOAT_IBM ||
           h == KELDOR_HOSTTYPE_DECFLOAT_INTEL;
}

// There is no null check: translateInput refuses a null address for the types that
// holdsValueObject names before the dispatch gets here.
template <class T>
const T& as(const void* p) {
    return *static_cast<const T*>(p);
}

} // namespace

// The return value says whether the host type has an input operation, not whether that operation
// worked. On true, rc holds the operation's own result, which may be a failure; on false, rc is
// left untouched and the caller reports the host type.
bool dispatchInput(Translator& t, ParametersPart& part, ConnectionItem& citem, int h, const InputValue& in,
                   KELDOR_Retcode& rc) {
    const auto* bytes = static_cast<const unsigned char*>(in.value);
    KELDOR_Length* li = in.lengthindicator;
    const KELDOR_Length n = in.datalength;
    // A lambda delays the cast and dereference until a LOB case calls it, so the other host types
    // never form a LOBData reference from their address. The const is cast away because the LOB
    // operations fill the handle.
    auto lob = [&]() -> LOBData& { return *static_cast<LOBData*>(const_cast<void*>(in.value)); };
    switch (h) {
    case KELDOR_HOSTTYPE_BINARY: rc = t.translateBinaryInput(part, citem, bytes, li, n); break;
    // ASCII and OMS_ASCII share one operation and differ in its last flag alone.
    case KELDOR_HOSTTYPE_ASCII: rc = t.translateAsciiInput(part, citem, bytes, li, n, in.terminate, false); break;
    case KELDOR_HOSTTYPE_OMS_ASCII: rc = t.translateAsciiInput(part, citem, bytes, li, n, in.terminate, true); break;
    case KELDOR_HOSTTYPE_UTF8: rc = t.translateUTF8Input(part, citem, bytes, li, n, in.terminate); break;
    // Fixed-size values pass neither indicator nor length on: their size follows from the type
    // that the address is read as.
    case KELDOR_HOSTTYPE_UINT1: rc = t.translateInput(part, citem, as<unsigned char>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_INT1: rc = t.translateInput(part, citem, as<signed char>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_UINT2: rc = t.translateInput(part, citem, as<unsigned short>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_INT2: rc = t.translateInput(part, citem, as<short>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_UINT4: rc = t.translateInput(part, citem, as<unsigned int>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_INT4: rc = t.translateInput(part, citem, as<int>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_UINT8: rc = t.translateInput(part, citem, as<std::uint64_t>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_INT8: rc = t.translateInput(part, citem, as<std::int64_t>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_DOUBLE: rc = t.translateInput(part, citem, as<double>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_FLOAT: rc = t.translateInput(part, citem, as<float>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_ODBCDATE: rc = t.translateInput(part, citem, as<tagDATE_STRUCT>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_ODBCTIME:
        rc = t.translateInput(part, citem, as<tagSQL_TIME_STRUCT>(in.value), nullptr);
        break;
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP:
        rc = t.translateInput(part, citem, as<tagSQL_TIMESTAMP_STRUCT>(in.value), nullptr);
        break;
    case KELDOR_HOSTTYPE_ODBCNUMERIC:
        // This is the one case that uses in.scale.
        rc = t.translateInput(part, citem, as<SQL_NUMERIC_STRUCT>(in.value), in.scale, nullptr);
        break;
    case KELDOR_HOSTTYPE_GUID: rc = t.translateInput(part, citem, as<GUID>(in.value), nullptr); break;
    case KELDOR_HOSTTYPE_UCS2: rc = t.translateUCS2BEInput(part, citem, bytes, li, n, in.terminate); break;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: rc = t.translateUCS2LEInput(part, citem, bytes, li, n, in.terminate); break;
    // The LOB cases pass the row's arrayoffset along with the handle, which the operations for
    // plain bytes do not receive.
    case KELDOR_HOSTTYPE_BLOB: rc = t.translateBinaryLOBInput(part, citem, lob(), li, in.arrayoffset); break;
    case KELDOR_HOSTTYPE_ASCII_CLOB: rc = t.translateAsciiLOBInput(part, citem, lob(), li, in.arrayoffset); break;
    case KELDOR_HOSTTYPE_UTF8_CLOB: rc = t.translateUTF8LOBInput(part, citem, lob(), li, in.arrayoffset); break;
    case KELDOR_HOSTTYPE_UCS2_CLOB: rc = t.translateUCS2BELOBInput(part, citem, lob(), li, in.arrayoffset); break;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB:
        rc = t.translateUCS2LELOBInput(part, citem, lob(), li, in.arrayoffset);
        break;
    case KELDOR_HOSTTYPE_STREAM:
        rc = t.translateQUIBStreamInput(part, citem, const_cast<void*>(in.value), li, n);
        break;
    // The packed and decimal float forms get the indicator as well as the length. For DECIMAL the
    // indicator describes the number: the tests pass 0x40000502 for five digits with two decimals.
    case KELDOR_HOSTTYPE_DECIMAL: rc = t.translateDecimalInput(part, citem, bytes, li, n, nullptr); break;
    case KELDOR_HOSTTYPE_OMS_PACKED_8_3: rc = t.translateOmsPacked_8_3_Input(part, citem, bytes, li, n, nullptr); break;
    case KELDOR_HOSTTYPE_OMS_PACKED_15_3:
        rc = t.translateOmsPacked_15_3_Input(part, citem, bytes, li, n, nullptr);
        break;
    case KELDOR_HOSTTYPE_OMS_TIMESTAMP: rc = t.translateOmsTimestampInput(part, citem, bytes, li, n, nullptr); break;
    case KELDOR_HOSTTYPE_DECFLOAT_IBM: rc = t.translateIBMDecFloatInput(part, citem, bytes, li, n, nullptr); break;
    case KELDOR_HOSTTYPE_UTF16_BE_CLOB: rc = t.translateUTF16BELOBInput(part, citem, lob(), li, in.arrayoffset); break;
    case KELDOR_HOSTTYPE_UTF16_LE_CLOB: rc = t.translateUTF16LELOBInput(part, citem, lob(), li, in.arrayoffset); break;
    case KELDOR_HOSTTYPE_CESU8_CLOB: rc = t.translateCESU8LOBInput(part, citem, lob(), li, in.arrayoffset); break;
    case KELDOR_HOSTTYPE_UCS4_BE: rc = t.translateUCS4BEInput(part, citem, bytes, li, n, in.terminate); break;
    case KELDOR_HOSTTYPE_UCS4_LE: rc = t.translateUCS4LEInput(part, citem, bytes, li, n, in.terminate); break;
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL:
        rc = t.translateIntelDecFloatInput(part, citem, bytes, li, n, nullptr);
        break;
    default:
        return false;
    }
    return true;
}

// The order of the checks matters. The table check comes before the indicator, so even a NULL
// table is refused for a column that takes no table; the indicator comes before the address, so a
// NULL row may be bound without one. What remains has an address, is empty text or binary, or is a
// value given at execution.
KELDOR_Retcode Translator::translateInput(ParametersPart& datapart, Parameter& parameter, ConnectionItem& citem,
                                          KELDOR_Length arrayoffset, KELDOR_Length rowsize, unsigned int scale,
                                          bool isConvertBinaryToLobType) {
    TranslatorCall call(citem, "Translator::translateInput");
    // The arguments are written only when the call object supplies a stream for them.
    if (auto* s = call.arguments()) {
        *s << "arrayoffset" << "=" << arrayoffset << ubxc::endl;
        *s << "rowsize" << "=" << rowsize << ubxc::endl;
    }
    int hosttype = parameter.getHostType();
    if (hosttype == KELDOR_HOSTTYPE_PARAMETER_NOTSET) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_PARAMETER_NOT_SET_I, int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    // refusesTable has already set the error when it returns true, so only the return code is left
    // to give.
    if (refusesTable(hosttype, citem)) return call.result(KELDOR_NOT_OK);
    KELDOR_Length* indicator = parameter.getLengthIndicator(arrayoffset, rowsize);
    // NULL and DEFAULT are settled before the value address is worked out, because that address
    // may be null or meaningless for such a row.
    if (indicator != nullptr && *indicator == KELDOR_IND_NULL)
        return call.result(translateNullInput(datapart, parameter, citem));
    if (indicator != nullptr && *indicator == KELDOR_IND_DEFAULT)
        return call.result(translateDefaultInput(datapart, parameter, citem));

    // A BINARY host value stands for a LOB descriptor when the caller asked for that conversion,
    // the translator is one for a LOB type and the column type accepts descriptors. If one of
    // these fails, the value stays plain bytes.
    const bool asLOB = m_islobtype && hosttype == KELDOR_HOSTTYPE_BINARY && isConvertBinaryToLobType &&
                       hasLOBDescriptorParameter(datatype);
    void* value;
    // With column-wise binding the rows are one LOBData apart: row 3 starts at 3 * sizeof(LOBData)
    // from the base. A null base is kept null, since adding the row offset to it would give a
    // nonzero address that passes the null check below.
    if (asLOB && rowsize == 0 && !parameter.isAddrBound()) {
        value = parameter.getBoundData() == nullptr
                    ? nullptr
                    : parameter.getBoundData() + arrayoffset * KELDOR_Length(sizeof(LOBData));
    } else {
        value = parameter.data(arrayoffset, rowsize);
    }
    if (value == nullptr) {
        // An empty text or binary value needs no address; a LOB descriptor,
        // and an indicator that announces bytes, need one. A value given at
        // execution goes on, unless its input would read or fill an object
        // at the null address.
        const bool announcesBytes = indicator != nullptr && *indicator > 0;
        // With a null address, ASCII with indicator 0 is empty even if 10 bytes are bound, and so
        // is ASCII with no bytes bound and no indicator. With no bytes bound and indicator 5,
        // announcesBytes rules it out. asLOB is tested too because the host type is still BINARY
        // at this point.
        const bool empty = acceptsEmptyAddress(hosttype) && !asLOB && !announcesBytes &&
                           (parameter.getBytesLength() == 0 || (indicator != nullptr && *indicator == 0));
        // Byte-wise inputs are still reached with a null address, and their own length check
        // decides. Types read as an object would dereference the address at once.
        const bool atExecution = indicator != nullptr && isDataAtExecIndicator(*indicator) &&
                                 !asLOB && !holdsValueObject(hosttype);
        if (!empty && !atExecution) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_PARAMETERADDR_I, int(m_index));
            return call.result(KELDOR_NOT_OK);
        }
    }
    if (asLOB) {
        // From here the value is dispatched as a LOB, so the operation reads LOBData instead of
        // raw bytes. A CLOB column takes the ASCII form, an NCLOB column the UTF-8 form, and other
        // descriptor types the BLOB form.
        hosttype = datatype == TypeCode_CLOB    ? KELDOR_HOSTTYPE_ASCII_CLOB
                   : datatype == TypeCode_NCLOB ? KELDOR_HOSTTYPE_UTF8_CLOB
                                                : KELDOR_HOSTTYPE_BLOB;
    }
    // Only table columns get this far, as refusesTable has turned away the others. The table has
    // no case in dispatchInput and must be handled before it.
    if (hosttype == KELDOR_HOSTTYPE_QUIB_ITAB) return call.result(translateQuibItabInput(datapart, parameter, citem));
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    const InputValue input{value, indicator, parameter.getBytesLength(), parameter.isTerminated(), scale, arrayoffset};
    // The comparison runs first, so a host type numbered above QUIB_ITAB does not reach the
    // switch. Both ways of failing end in the same invalid host type error.
    if (hosttype > KELDOR_HOSTTYPE_QUIB_ITAB || !dispatchInput(*this, datapart, citem, hosttype, input, rc)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_HOSTTYPE_SI, hosttype_tostr(hosttype), int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(rc);
}

// The host type decides where it names a kind of its own, and the column decides for the rest.
// INT4 for a VARCHAR1 column gives the TINYINT NULL code, while ASCII for a DAYDATE column falls
// to the default and takes that column's code.
unsigned char Translator::nullTypeCode(KELDOR_HostType h) const {
    switch (h) {
    case KELDOR_HOSTTYPE_PARAMETER_NOTSET: return TypeCode_NULL_NULL;
    case KELDOR_HOSTTYPE_UINT1: case KELDOR_HOSTTYPE_INT1: case KELDOR_HOSTTYPE_UINT2: case KELDOR_HOSTTYPE_INT2:
    case KELDOR_HOSTTYPE_UINT4: case KELDOR_HOSTTYPE_INT4: case KELDOR_HOSTTYPE_UINT8: case KELDOR_HOSTTYPE_INT8:
        // One NULL code serves the integers of every width, signed or not, since a NULL carries no
        // value bytes whose size could matter.
        return TypeCode_TINYINT_NULL;
    case KELDOR_HOSTTYPE_DOUBLE: return TypeCode_DOUBLE_NULL;
    case KELDOR_HOSTTYPE_FLOAT: return TypeCode_REAL_NULL;
    case KELDOR_HOSTTYPE_ODBCDATE: case KELDOR_HOSTTYPE_ODBCTIME: case KELDOR_HOSTTYPE_ODBCTIMESTAMP:
        return TypeCode_TIMESTAMP_NULL;
    case KELDOR_HOSTTYPE_ODBCNUMERIC: case KELDOR_HOSTTYPE_DECIMAL: case KELDOR_HOSTTYPE_OMS_PACKED_8_3:
    case KELDOR_HOSTTYPE_OMS_PACKED_15_3: case KELDOR_HOSTTYPE_OMS_TIMESTAMP:
        return TypeCode_DECIMAL_NULL;
    case KELDOR_HOSTTYPE_BINARY: case KELDOR_HOSTTYPE_GUID: return TypeCode_BINARY_NULL;
    case KELDOR_HOSTTYPE_BLOB: return TypeCode_BLOB_NULL;
    case KELDOR_HOSTTYPE_ASCII_CLOB: return TypeCode_CLOB_NULL;
    case KELDOR_HOSTTYPE_UTF8_CLOB: case KELDOR_HOSTTYPE_UCS2_CLOB: case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB:
    case KELDOR_HOSTTYPE_UTF16_BE_CLOB: case KELDOR_HOSTTYPE_UTF16_LE_CLOB: case KELDOR_HOSTTYPE_CESU8_CLOB:
        return TypeCode_NCLOB_NULL;
    default:
        break;
    }
    // Text and other host types without a case say nothing about the kind of value, so the NULL
    // takes the form that belongs to the column.
    return parameterNullCode(datatype);
}

// Writes a type code and n raw bytes as one committed field. The checks come before the first
// write, so a refusal or a full buffer leaves the part unchanged.
KELDOR_Retcode Translator::addFixedField(ParametersPart& datapart, ConnectionItem& citem, unsigned char typecode,
                                         const void* bytes, unsigned n, int hosttype) {
    // A nonzero m_fieldsize is a field begun but not committed. Writing now would overwrite it, so
    // this is a conversion error and not a full buffer.
    if (datapart.m_fieldsize != 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(m_index),
                                       hosttype_tostr(hosttype), sqltype_tostr(datatype));
        return KELDOR_NOT_OK;
    }
    // The subtraction and the sum below are done in 64 bits, so neither can wrap around and make a
    // full part look roomy.
    const std::uint64_t room = std::uint64_t(datapart.getBufferSize()) - datapart.getBufferLength();
    // An INT takes 1 + 4 bytes: with 4 bytes of room and m_rowOffset 0 it gives
    // KELDOR_BUFFER_FULL, with 5 it fits exactly. No error is set, since lack of room is not a
    // fault of the value.
    if (datapart.isEmpty() || std::uint64_t(datapart.m_rowOffset) + 1 + n > room) return KELDOR_BUFFER_FULL;
    // The data pointer is taken back by m_fielddataoffset, so the type code lands at the start of
    // the field.
    unsigned char* at = datapart.getFieldData() - datapart.m_fielddataoffset;
    at[0] = typecode;
    // NULL codes and the table placeholder pass a null pointer with n 0, and memcpy must not be
    // given a null pointer even for no bytes.
    if (n != 0) std::memcpy(at + 1, bytes, n);
    // Advancing m_rowOffset commits the field; clearing the other two leaves no field open for the
    // next value.
    datapart.m_rowOffset += 1 + n;
    datapart.m_fielddataoffset = 0;
    datapart.m_fieldsize = 0;
    return KELDOR_OK;
}

// The field is the type code alone. Neither the value nor its address is looked at.
KELDOR_Retcode Translator::translateNullInput(ParametersPart& datapart, const Parameter& parameter,
                                              ConnectionItem& citem) {
    TranslatorCall call(citem, "Translator::translateNullInput");
    const unsigned char code = nullTypeCode(parameter.getHostType());
    return call.result(addFixedField(datapart, citem, code, nullptr, 0, parameter.getHostType()));
}

// The part has no name here because nothing is written to it: refuseInput reports the conversion
// as unsupported.
KELDOR_Retcode Translator::translateDefaultInput(ParametersPart&, const Parameter& parameter, ConnectionItem& citem) {
    return refuseInput(citem, parameter.getHostType(), "Translator::translateDefaultInput");
}

// The field is an INT whatever the column type. The bytes are copied in the machine's own order,
// so 9 becomes 3, 9, 0, 0, 0 on a little-endian host.
KELDOR_Retcode Translator::addIntegerParameter(ParametersPart& datapart, ConnectionItem& citem, int value) {
    TranslatorCall call(citem, "Translator::addIntegerParameter");
    if (auto* s = call.arguments()) *s << "value" << "=" << value << ubxc::endl;
    return call.result(addFixedField(datapart, citem, TypeCode_INT, &value, 4, KELDOR_HOSTTYPE_INT4));
}

// Copies eight bytes from a long and so relies on a long of that width. The field takes nine bytes
// with its type code.
KELDOR_Retcode Translator::addBigIntegerParameter(ParametersPart& datapart, ConnectionItem& citem, long value) {
    TranslatorCall call(citem, "Translator::addBigIntegerParameter");
    if (auto* s = call.arguments()) *s << "value" << "=" << value << ubxc::endl;
    return call.result(addFixedField(datapart, citem, TypeCode_BIGINT, &value, 8, KELDOR_HOSTTYPE_INT8));
}

// True means that the table was refused and the error is already set. Only a table host type
// paired with a column that is neither QUIB_ITAB nor TABLE is refused.
bool Translator::refusesTable(int hosttype, ConnectionItem& citem) {
    if (hosttype != KELDOR_HOSTTYPE_QUIB_ITAB || datatype == TypeCode_QUIB_ITAB || datatype == TypeCode_TABLE)
        return false;
    refuseInput(citem, hosttype, "Translator::refusesTable");
    return true;
}

// Only the type code goes out, as a placeholder. The table's address is not read, which is why a
// table given at execution may have none.
KELDOR_Retcode Translator::translateQuibItabInput(ParametersPart& datapart, const Parameter& parameter,
                                                  ConnectionItem& citem) {
    TranslatorCall call(citem, "Translator::translateQuibItabInput");
    return call.result(addFixedField(datapart, citem, TypeCode_QUIB_ITAB, nullptr, 0, parameter.getHostType()));
}

// ---- base text appends: the whole text as one STRING value -------------------------------

namespace {

// `offset` -1 marks a piece that continues the value the parameter's last
// piece began: it extends that field. A value given whole and the first
// piece open a field of their own; only a value given whole sends its
// empty text as a blank.
template <int N>
KELDOR_Retcode appendText(Translator& t, ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                          KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate, bool force7bit,
                          KELDOR_Length offset, bool isDataAtExecute) {
    // N names the encoding, as the callers below show: 1 for single bytes, 2 and 3 for UCS-2 big
    // and little endian, 8 and 9 for UCS-4 big and little endian. The unit is the character width
    // that the length check works with.
    constexpr unsigned unit = N == 1 ? 1 : (N == 2 || N == 3) ? 2 : 4;
    KELDOR_Length n = 0;
    if (textInputLength(data, lengthindicator, datalength, terminate, unit, n) != TextLength::Ok) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(t.index()));
        return KELDOR_NOT_OK;
    }
    if constexpr (N == 1) {
        if (force7bit) {
            // The whole text is scanned before anything is written, so a byte of 0x80 or above
            // leaves no partial field behind.
            for (KELDOR_Length i = 0; i < n; ++i) {
                if (data[i] >= 0x80) {
                    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NOT_ASCII_CHARACTERS_I, int(t.index()));
                    return KELDOR_NOT_OK;
                }
            }
        }
    }
    const bool continues = offset == -1;
    // Pieces are left out because a blank would become part of the value: an empty first piece
    // followed by "abc" would give " abc".
    if (n == 0 && !continues && !isDataAtExecute) {
        static const unsigned char blank[] = " ";
        return t.addCharacterData<1>(datapart, citem, TypeCode_STRING, support::UC::char_iterator<1>(blank, 1),
                                     support::UC::char_iterator<1>(blank + 1, blank + 1), true, false, false);
    }
    const support::UC::char_iterator<N> begin(data, static_cast<std::size_t>(n));
    // The last two flags tell the cases apart: both false for a value given whole, false and true
    // for the first piece, true and false for a continuing piece.
    return t.addCharacterData<N>(datapart, citem, TypeCode_STRING, begin, begin.end(), true, continues,
                                 isDataAtExecute && !continues);
}

} // namespace

// The offset is read to recognise a continuing piece and is not changed; the WriteLOB is not used.
KELDOR_Retcode Translator::appendAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                            KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                            bool force7bit, KELDOR_Length& offset, WriteLOB*,
                                            bool isDataAtExecute) {
    TranslatorCall call(citem, "Translator::appendAsciiInput");
    return call.result(appendText<1>(*this, datapart, citem, data, lengthindicator, datalength, terminate, force7bit,
                                     offset, isDataAtExecute));
}

KELDOR_Retcode Translator::appendUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate, KELDOR_Length& offset,
                                             WriteLOB*, bool isDataAtExecute) {
    TranslatorCall call(citem, "Translator::appendUCS2BEInput");
    return call.result(appendText<2>(*this, datapart, citem, data, lengthindicator, datalength, terminate, false,
                                      offset, isDataAtExecute));
}

KELDOR_Retcode Translator::appendUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate, KELDOR_Length& offset,
                                             WriteLOB*, bool isDataAtExecute) {
    TranslatorCall call(citem, "Translator::appendUCS2LEInput");
    return call.result(appendText<3>(*this, datapart, citem, data, lengthindicator, datalength, terminate, false,
                                      offset, isDataAtExecute));
}

// UCS-4 text is treated as given whole: the caller's offset is ignored and 0 and false are passed
// instead, so an empty text goes out as a blank.
KELDOR_Retcode Translator::appendUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate, KELDOR_Length&, WriteLOB*) {
    TranslatorCall call(citem, "Translator::appendUCS4LEInput");
    return call.result(
        appendText<9>(*this, datapart, citem, data, lengthindicator, datalength, terminate, false, 0, false));
}

KELDOR_Retcode Translator::appendUCS4BEInput(ParametersPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate, KELDOR_Length&, WriteLOB*) {
    TranslatorCall call(citem, "Translator::appendUCS4BEInput");
    return call.result(
        appendText<8>(*this, datapart, citem, data, lengthindicator, datalength, terminate, false, 0, false));
}

// The base refuses every LOB write. The error goes to the err argument, and bufferfull is cleared
// so that the null result is not mistaken for a lack of room.
WriteLOB* Translator::createWriteLOB(ParametersPart&, Parameter& parameter, ConnectionItem& citem, Error& err,
                                     KELDOR_Length, KELDOR_Length, bool& bufferfull, bool) {
    TranslatorCall call(citem, "Translator::createWriteLOB");
    bufferfull = false;
    err.setRuntimeError(citem, KELDOR_ERR_CONVERSION_NOT_SUPPORTED_ISS, int(m_index),
                        hosttype_tostr(parameter.getHostType()), sqltype_tostr(datatype));
    return call.result(static_cast<WriteLOB*>(nullptr));
}

} // namespace KELDOR::Conversion

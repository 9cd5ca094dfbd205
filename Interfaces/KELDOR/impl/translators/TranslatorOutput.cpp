// Output translation: reading a column or output parameter of received data
// into the application's host variable, the host-type dispatcher, the output
// conversion's fallback, the NULL tests and the raw hexadecimal output.
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorSettings.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "ubx/base/stdexcept.hpp"

namespace KELDOR::Conversion {

namespace {

// The terminator written into a host buffer for a NULL value.
void terminateNull(int hosttype, void* data, KELDOR_Length datalength, bool withCESU8) {
    // n is the terminator's width in bytes, one code unit of the host encoding. It stays 0 for
    // host types without a terminator, such as numbers and binary data, and then nothing is
    // written.
    unsigned n = 0;
    switch (hosttype) {
    case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_OMS_ASCII: n = 1; break;
    // CESU8 gets its terminator only on request: getData passes false, while the conversion's
    // fallback passes true.
    case KELDOR_HOSTTYPE_CESU8: n = withCESU8 ? 1 : 0; break;
    case KELDOR_HOSTTYPE_UCS4_BE: case KELDOR_HOSTTYPE_UCS4_LE: n = 4; break;
    case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UCS2_SWAPPED: n = 2; break;
    default: break;
    }
    // A buffer too short for a whole terminator is left untouched instead of getting part of one:
    // UCS2 needs 2 bytes, so a datalength of 1 writes nothing.
    if (n != 0 && datalength >= KELDOR_Length(n)) std::memset(data, 0, n);
}

// Signals a host type that the dispatcher has no case for. Both getData and the DatabaseValue form
// of translateOutput catch this exception type and turn it into KELDOR_ERR_INVALID_HOSTTYPE_SI.
// Because the function does not return, the default branches that call it may leave rc unassigned.
[[noreturn]] void noOperation() { ubxc::tThrow(ubxc::invalid_argument(__FILE__, __LINE__)); }

} // namespace

// ---- the column read ----------------------------------------------------------------

KELDOR_Retcode Translator::getData(const HeapResultSetPart* part, void* data, KELDOR_Length* lengthindicator,
                                   KELDOR_Length datalength, Parameter& parameter, KELDOR_Length& offset,
                                   KELDOR_Length& dataoffset, ConnectionItem& citem, ReadLOB* readlob) {
    // The call object lives for the whole method, and each return goes through call.result so that
    // the return code passes through it too.
    TranslatorCall call(citem, "Translator::getData");
    if (auto* s = call.arguments()) {
        *s << "lengthindicator" << "=" << static_cast<const void*>(lengthindicator) << ubxc::endl;
        *s << "offset" << "=" << offset << ubxc::endl;
        *s << "dataoffset" << "=" << dataoffset << ubxc::endl;
        *s << "datalength" << "=" << datalength << ubxc::endl;
    }
    // The binding is checked before the column is touched, since all later decisions depend on the
    // host type.
    const KELDOR_HostType hosttype = parameter.getHostType();
    if (hosttype == KELDOR_HOSTTYPE_PARAMETER_NOTSET) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_PARAMETER_NOT_SET_I, int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    // A length of -1 asks for the length stored with the parameter. It is replaced here because
    // the NULL terminator, the address check and the conversions below all work with the real
    // buffer size.
    if (datalength == -1) datalength = parameter.getBytesLength();
    const unsigned char* readdata = nullptr;
    // Without a part there is no column lookup and no NULL test. readdata then stays null and is
    // handed on as such, together with readlob and the two offsets.
    if (part != nullptr) {
        // The lookup uses m_outputindex, the position in the received data, while the error
        // messages name the column by m_index.
        readdata = part->getColumnData(int(m_outputindex));
        if (readdata == nullptr) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NODATA_AT_INDEX_I, int(m_index));
            return call.result(KELDOR_NOT_OK);
        }
        // NULL is settled before the address and offset checks, so a NULL value returns KELDOR_OK
        // even when data is null or the offset would be refused for a real value.
        if (isNull(readdata, citem)) {
            if (lengthindicator != nullptr) *lengthindicator = KELDOR_IND_NULL;
            if (data != nullptr && parameter.isTerminated()) terminateNull(hosttype, data, datalength, false);
            return call.result(KELDOR_OK);
        }
    }
    // Despite its name, this is true for each host type that isCharacterOrBinaryHostType turns
    // down, so it is not limited to integers.
    const bool integralParameter = !isCharacterOrBinaryHostType(hosttype);
    const bool lobParameter = isLOBHostType(hosttype);
    // Every whole-value host type writes through the buffer, whatever the
    // length says; only the piecewise reads accept an empty one.
    if (data == nullptr && (datalength != 0 || integralParameter)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_PARAMETERADDR_I, int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    // Decides whether the value must be delivered in one call. For a LOB column only a LOB host
    // type counts as whole; for other columns each host type outside character and binary does
    // too. An integral column type is whole for all host types. translateOutput repeats this
    // expression to pick its branch, so both must change together, or the offset check below would
    // guard the wrong reads.
    const bool whole = isIntegralType() || (m_islobtype ? lobParameter : (integralParameter || lobParameter));
    // Positions count from 1, so a whole value can only be read from offset 1; LOB host types may
    // also pass 0. An offset of 5 on a whole read is refused, as the whole-value calls in the
    // dispatcher are not given the offset and would start again from the beginning.
    if (whole && offset != 1 && !(offset == 0 && lobParameter)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NOPIECEWISE_DATA_READ_I, int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
    // The dispatcher reports an unsupported host type by throwing, because only here are the
    // parameter's column index and the connection's error object combined into a message for the
    // application.
    try {
        return call.result(translateOutput(integralParameter, lobParameter, readdata, data, datalength,
                                           lengthindicator, citem, parameter.isTerminated(), hosttype, readlob, offset,
                                           dataoffset));
    } catch (const ubxc::invalid_argument&) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_HOSTTYPE_SI, hosttype_tostr(hosttype), int(m_index));
        return call.result(KELDOR_NOT_OK);
    }
}

// ---- the dispatcher ---------------------------------------------------------------------

KELDOR_Retcode Translator::translateOutput(bool integralParameter, bool lobParameter, const unsigned char* readdata,
                                           void* data, KELDOR_Length datalength, KELDOR_Length* li,
                                           ConnectionItem& citem, bool term, KELDOR_HostType ht, ReadLOB* readlob,
                                           KELDOR_Length& offset, KELDOR_Length& dataoffset) {
    TranslatorCall call(citem, "Translator::translateOutput");
    // With both flags false, as the DatabaseValue form passes them, only isIntegralType() can
    // select the whole branch. Other columns then take the append branch, whatever the host type.
    const bool whole = isIntegralType() || (m_islobtype ? lobParameter : (integralParameter || lobParameter));
    char* buffer = static_cast<char*>(data);
    // rc has no initial value: each case below must assign it or end in noOperation. A new case
    // that does neither would return garbage.
    KELDOR_Retcode rc;
    if (whole) {
        switch (ht) {
        case KELDOR_HOSTTYPE_BINARY: rc = translateBinaryOutput(readdata, buffer, datalength, li, citem); break;
        case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_OMS_ASCII:
            // Both ASCII host types make the same call here; the append branch, in contrast,
            // passes on which of the two it is.
            rc = translateAsciiOutput(readdata, buffer, datalength, li, term, false, citem, nullptr);
            break;
        case KELDOR_HOSTTYPE_UTF8: rc = translateUTF8Output(readdata, buffer, datalength, li, term, citem); break;
        case KELDOR_HOSTTYPE_UINT1:
            // The cast selects the overload: the reference type decides which conversion runs and
            // how many bytes it may write, so it must match the host type in width and sign.
            // getData has already refused a null address for these host types, which makes the
            // dereference valid on that path.
            rc = translateOutput(readdata, *static_cast<unsigned char*>(data), li, citem);
            break;
        case KELDOR_HOSTTYPE_INT1: rc = translateOutput(readdata, *static_cast<signed char*>(data), li, citem); break;
        case KELDOR_HOSTTYPE_UINT2:
            rc = translateOutput(readdata, *static_cast<unsigned short*>(data), li, citem);
            break;
        case KELDOR_HOSTTYPE_INT2: rc = translateOutput(readdata, *static_cast<short*>(data), li, citem); break;
        case KELDOR_HOSTTYPE_UINT4:
            rc = translateOutput(readdata, *static_cast<unsigned int*>(data), li, citem);
            break;
        case KELDOR_HOSTTYPE_INT4: rc = translateOutput(readdata, *static_cast<int*>(data), li, citem); break;
        case KELDOR_HOSTTYPE_UINT8:
            rc = translateOutput(readdata, *static_cast<std::uint64_t*>(data), li, citem);
            break;
        case KELDOR_HOSTTYPE_INT8: rc = translateOutput(readdata, *static_cast<std::int64_t*>(data), li, citem); break;
        case KELDOR_HOSTTYPE_DOUBLE: rc = translateOutput(readdata, *static_cast<double*>(data), li, citem); break;
        case KELDOR_HOSTTYPE_FLOAT: rc = translateOutput(readdata, *static_cast<float*>(data), li, citem); break;
        case KELDOR_HOSTTYPE_ODBCDATE:
            // For the ODBC host types the application's buffer is the structure itself, so no
            // buffer length is passed on.
            rc = translateOutput(readdata, *static_cast<tagDATE_STRUCT*>(data), li, citem);
            break;
        case KELDOR_HOSTTYPE_ODBCTIME:
            rc = translateOutput(readdata, *static_cast<tagSQL_TIME_STRUCT*>(data), li, citem);
            break;
        case KELDOR_HOSTTYPE_ODBCTIMESTAMP:
            rc = translateOutput(readdata, *static_cast<tagSQL_TIMESTAMP_STRUCT*>(data), li, citem);
            break;
        case KELDOR_HOSTTYPE_ODBCNUMERIC:
            rc = translateOutput(readdata, *static_cast<SQL_NUMERIC_STRUCT*>(data), li, citem);
            break;
        case KELDOR_HOSTTYPE_GUID: rc = translateOutput(readdata, *static_cast<GUID*>(data), li, citem); break;
        case KELDOR_HOSTTYPE_UCS2:
            // The third argument selects the byte order: false for UCS2, true for the swapped form
            // in the next case. The two LOB variants further down use the same flag.
            rc = translateUCS2Output(readdata, buffer, false, datalength, li, term, citem);
            break;
        case KELDOR_HOSTTYPE_UCS2_SWAPPED:
            rc = translateUCS2Output(readdata, buffer, true, datalength, li, term, citem);
            break;
        case KELDOR_HOSTTYPE_BLOB:
            // For LOB host types data points to a LOBData object, not to a character buffer.
            // Length and termination are therefore not passed, but dataoffset and readlob are.
            rc = translateBinaryLOBOutput(readdata, *static_cast<LOBData*>(data), li, citem, dataoffset, readlob);
            break;
        case KELDOR_HOSTTYPE_ASCII_CLOB:
            rc = translateAsciiLOBOutput(readdata, *static_cast<LOBData*>(data), li, citem, dataoffset, readlob);
            break;
        case KELDOR_HOSTTYPE_UTF8_CLOB:
            rc = translateUTF8LOBOutput(readdata, *static_cast<LOBData*>(data), li, citem, dataoffset, readlob);
            break;
        case KELDOR_HOSTTYPE_UCS2_CLOB:
            rc = translateUCS2LOBOutput(readdata, *static_cast<LOBData*>(data), false, li, citem, dataoffset,
                                        readlob);
            break;
        case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB:
            rc = translateUCS2LOBOutput(readdata, *static_cast<LOBData*>(data), true, li, citem, dataoffset,
                                        readlob);
            break;
        case KELDOR_HOSTTYPE_RAWHEX: rc = translateRawHexOutput(readdata, buffer, datalength, li, term, citem); break;
        case KELDOR_HOSTTYPE_DECIMAL: rc = translateDecimalOutput(readdata, buffer, datalength, li, citem); break;
        case KELDOR_HOSTTYPE_OMS_PACKED_8_3:
            rc = translateOmsPacked_8_3_Output(readdata, buffer, datalength, li, citem);
            break;
        case KELDOR_HOSTTYPE_OMS_PACKED_15_3:
            rc = translateOmsPacked_15_3_Output(readdata, buffer, datalength, li, citem);
            break;
        case KELDOR_HOSTTYPE_OMS_TIMESTAMP:
            rc = translateOmsTimestampOutput(readdata, buffer, datalength, li, citem);
            break;
        case KELDOR_HOSTTYPE_DECFLOAT_IBM:
            // Both decimal floating-point formats share the KELDOR_DecFloat pointer type, so the
            // function called, not the argument type, determines the encoding written. The byte
            // length goes along as well.
            rc = translateIBMDecFloatOutput(readdata, static_cast<KELDOR_DecFloat*>(data), datalength, li, citem);
            break;
        case KELDOR_HOSTTYPE_UCS4_BE: rc = translateUCS4BEOutput(readdata, buffer, datalength, li, term, citem); break;
        case KELDOR_HOSTTYPE_UCS4_LE: rc = translateUCS4LEOutput(readdata, buffer, datalength, li, term, citem); break;
        case KELDOR_HOSTTYPE_DECFLOAT_INTEL:
            rc = translateIntelDecFloatOutput(readdata, static_cast<KELDOR_DecFloat*>(data), datalength, li, citem);
            break;
        default:
            // A host type added without a case above ends here and reaches the application as an
            // invalid host type error.
            noOperation();
        }
    } else {
        // Piecewise branch: the append functions also take offset, dataoffset and readlob, which
        // lets a long value be fetched over several calls. Only character and binary host types
        // have a case here; a number or date host type falls to the default and is rejected.
        switch (ht) {
        case KELDOR_HOSTTYPE_BINARY:
            rc = appendBinaryOutput(readdata, buffer, datalength, li, citem, dataoffset, offset, readlob);
            break;
        case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_OMS_ASCII:
            // The comparison tells appendAsciiOutput which of the two ASCII host types is being
            // served.
            rc = appendAsciiOutput(readdata, buffer, datalength, li, term, ht == KELDOR_HOSTTYPE_OMS_ASCII, citem,
                                   dataoffset, offset, readlob, nullptr);
            break;
        case KELDOR_HOSTTYPE_UTF8:
            rc = appendUTF8Output(readdata, buffer, datalength, li, term, citem, dataoffset, offset, readlob);
            break;
        case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UCS2_SWAPPED:
            rc = appendUCS2Output(readdata, buffer, ht == KELDOR_HOSTTYPE_UCS2_SWAPPED, datalength, li, term, citem,
                                  dataoffset, offset, readlob);
            break;
        case KELDOR_HOSTTYPE_UCS4_BE:
            rc = appendUCS4BEOutput(readdata, buffer, datalength, li, term, citem, dataoffset, offset, readlob);
            break;
        case KELDOR_HOSTTYPE_UCS4_LE:
            rc = appendUCS4LEOutput(readdata, buffer, datalength, li, term, citem, dataoffset, offset, readlob);
            break;
        default:
            noOperation();
        }
    }
    // Traces the source value when a conversion did not go normally. KELDOR_OK and
    // KELDOR_NEED_DATA count as normal. Truncation is routine for a character read, so it is
    // traced only when integralParameter is set. The readdata test covers calls made without a
    // part, where there is no value to print.
    if (rc != KELDOR_OK && rc != KELDOR_NEED_DATA && (rc != KELDOR_DATA_TRUNC || integralParameter) &&
        readdata != nullptr) {
        // The stream serves only as a test that SQL tracing can be written; traceReadData is given
        // the connection item, not the stream.
        if (auto* s = get_tracestream_force(&citem, TRACE_SQL)) {
            (void)s;
            traceReadData(readdata, citem);
        }
    }
    return call.result(rc);
}

// ---- the output conversion's fallback -------------------------------------------------------

namespace {

// Copies bytes instead of assigning through a cast pointer, because an address bound by the
// application need not be aligned for T. T must be a plain structure that can be copied bytewise.
template <class T>
void put(void* at, const T& v) {
    std::memcpy(at, &v, sizeof v);
}

// The empty date-time value of a host type for the column kind (1 LONGDATE,
// 2 SECONDDATE, 3 SECONDTIME, 4 DAYDATE).
void writeEmptyDateTime(int hosttype, int kind, const DataConversion::HostValue& host) {
    // The indicator stays 0 for integer and character targets; only the ODBC structures replace it
    // with their size in bytes.
    KELDOR_Length indicator = 0;
    void* d = host.data;
    // DAYDATE has its own fixed values below; the other three kinds share one set, apart from the
    // timestamp fraction.
    const bool daydate = kind == 4;
    switch (hosttype) {
    // Integer targets receive zero, with the byte count matching the host type's width so that
    // neighbouring memory stays untouched.
    case KELDOR_HOSTTYPE_UINT1: case KELDOR_HOSTTYPE_INT1: if (d) std::memset(d, 0, 1); break;
    case KELDOR_HOSTTYPE_UINT2: case KELDOR_HOSTTYPE_INT2: if (d) std::memset(d, 0, 2); break;
    case KELDOR_HOSTTYPE_UINT4: case KELDOR_HOSTTYPE_INT4: if (d) std::memset(d, 0, 4); break;
    case KELDOR_HOSTTYPE_UINT8: case KELDOR_HOSTTYPE_INT8: if (d) std::memset(d, 0, 8); break;
    case KELDOR_HOSTTYPE_ODBCDATE:
        // Fields are year, month, day: year 1, December 30 for DAYDATE and December 31 for the
        // other kinds. The structure holds three 2-byte fields, hence the indicator of 6.
        if (d) put(d, tagDATE_STRUCT{1, 12, static_cast<unsigned short>(daydate ? 30 : 31)});
        indicator = 6;
        break;
    case KELDOR_HOSTTYPE_ODBCTIME:
        // DAYDATE gives 19:00:00, the other kinds 18:59:59.
        if (d) put(d, daydate ? tagSQL_TIME_STRUCT{19, 0, 0} : tagSQL_TIME_STRUCT{18, 59, 59});
        indicator = 6;
        break;
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP:
        if (d) {
            // Combines the date and time values of the two cases above. ODBC counts the fraction
            // in billionths of a second, so LONGDATE (kind 1) yields 18:59:59.9999999, while
            // SECONDDATE and SECONDTIME get a fraction of 0.
            put(d, daydate ? tagSQL_TIMESTAMP_STRUCT{1, 12, 30, 19, 0, 0, 0}
                           : tagSQL_TIMESTAMP_STRUCT{1, 12, 31, 18, 59, 59, kind == 1 ? 999999900u : 0u});
        }
        // Six 2-byte fields and a 4-byte fraction make 16 bytes.
        indicator = 16;
        break;
    default:
        // Character targets become an empty string with indicator 0. Host types without a
        // terminator, such as binary, keep their buffer unchanged.
        if (d) terminateNull(hosttype, d, host.length, true);
        break;
    }
    *host.indicator = indicator;
}

} // namespace

KELDOR_Retcode Translator::translateOutput(const DataConversion::DatabaseValue& databaseValue,
                                           KELDOR_HostType hostType, DataConversion::HostValue& hostValue,
                                           const DataConversion::ConversionOptions& options, ConnectionItem& citem) {
    TranslatorCall call(citem, "Translator::translateOutput");
    // The indicator is input as well as output: the application may preset KELDOR_IND_IGNORE, so
    // it has to be read before anything overwrites it. In that case the value is skipped and the
    // buffer stays as it was.
    KELDOR_Length* ind = hostValue.indicator;
    if (ind != nullptr && *ind == KELDOR_IND_IGNORE) return call.result(KELDOR_OK);
    if (!isNull(databaseValue.data, citem)) {
        // The dispatcher takes both offsets by reference and options is const, so local copies are
        // needed. dataoffset starts at 0 on each call, which means only the read offset can carry
        // a position from one call to the next.
        KELDOR_Length offset = options.readOffset;
        KELDOR_Length dataoffset = 0;
        try {
            // Passing false for both flags sends columns of a non-integral type to the append
            // functions. There is no ReadLOB here, hence the nullptr.
            const KELDOR_Retcode rc = translateOutput(false, false, databaseValue.data, hostValue.data,
                                                      hostValue.length, ind, citem, options.terminateString, hostType,
                                                      nullptr, offset, dataoffset);
            // Hands the position back to the caller for the next piece. This also happens when rc
            // reports an error, but not when the host type was rejected by an exception.
            if (options.fallbackReadOffset != nullptr) *options.fallbackReadOffset = offset;
            return call.result(rc);
        } catch (const ubxc::invalid_argument&) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_HOSTTYPE_SI, hosttype_tostr(hostType),
                                           int(m_index));
            return call.result(KELDOR_NOT_OK);
        }
    }
    int kind = 0;
    // A value that isNull reports as NULL may really be an empty date-time string. Unless the
    // connection is set to treat those as NULL, the fixed empty value for the column kind is
    // written, and the NULL indicator below is not set.
    if (!emptyTimestampIsNullOf(citem) && isEmptyDateTimeString(databaseValue.data, citem, kind)) {
        writeEmptyDateTime(hostType, kind, hostValue);
        return call.result(KELDOR_OK);
    }
    if (ind != nullptr) *ind = KELDOR_IND_NULL;
    // Unlike getData, this path also terminates CESU8 buffers.
    if (hostValue.data != nullptr && options.terminateString)
        terminateNull(hostType, hostValue.data, hostValue.length, true);
    return call.result(KELDOR_OK);
}

// ---- output parameters -----------------------------------------------------------------------

KELDOR_Retcode Translator::translateOutput(const HeapResultSetPart& part, Parameter& parameter,
                                           KELDOR_Length rowoffset, KELDOR_Length rowsize, ConnectionItem& citem) {
    // The translator fills two roles in the options, converter and source of the value's metadata.
    // Both are plain pointers to this object, used only during the call below.
    DataConversion::ConversionOptions options;
    options.terminateString = parameter.isTerminated();
    options.rowOffset = rowoffset;
    options.translator = this;
    options.citem = &citem;
    options.valueMetaData = this;
    // The bound address is tested first, since adding a row offset to a null base would give an
    // address that is not null but points nowhere valid.
    void* address = parameter.getBoundData() == nullptr ? nullptr : parameter.data(rowoffset, rowsize);
    // A null address gets through only if this translator handles null output pointers, and then
    // only for row offset 0.
    if (address == nullptr && (!isNullPointerForOutputParameterHandled() || rowoffset != 0)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_PARAMETERADDR_I, int(m_index));
        return KELDOR_NOT_OK;
    }
    // Stands in when the application bound no length indicator, so the conversion has somewhere to
    // write; the result is then dropped. It needs a starting value because the conversion first
    // compares the indicator with KELDOR_IND_IGNORE.
    KELDOR_Length localIndicator = 0;
    DataConversion::HostValue host;
    host.data = address;
    host.length = parameter.getBytesLength();
    host.indicator = parameter.getLengthIndicator() != nullptr ? parameter.getLengthIndicator(rowoffset, rowsize)
                                                            : &localIndicator;
    // A missing column is an error here, distinct from a NULL value, which the conversion
    // recognises from the data itself.
    const unsigned char* value = part.getColumnData(int(m_outputindex));
    if (value == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NODATA_AT_INDEX_I, int(m_index));
        return KELDOR_NOT_OK;
    }
    // The DatabaseValue argument selects the overload above, which applies the ignore, NULL and
    // empty date-time rules.
    return translateOutput(DataConversion::DatabaseValue{value, 0}, parameter.getHostType(), host, options, citem);
}

// ---- NULL tests --------------------------------------------------------------------------------

bool Translator::isNull(const unsigned char*, ConnectionItem& citem) {
    // This implementation answers false without looking at the bytes. The NULL branches in getData
    // and in the conversion run only where isNull answers true for the column.
    TranslatorCall call(citem, "Translator::isNull");
    return call.result(false);
}

KELDOR_Retcode Translator::isNull(const HeapResultSetPart& part, KELDOR_Length* lengthindicator,
                                  ConnectionItem& citem) {
    TranslatorCall call(citem, "Translator::isNull(HeapResultSetPart)");
    const unsigned char* value = part.getColumnData(int(m_index));
    // The return code is KELDOR_OK in each case, so the answer lies only in the indicator. It is
    // not written for a value that is not NULL or has no data, so a caller must preset it to tell
    // the cases apart.
    if (value != nullptr && isNull(value, citem) && lengthindicator != nullptr) *lengthindicator = KELDOR_IND_NULL;
    return call.result(KELDOR_OK);
}

// ---- raw hexadecimal -----------------------------------------------------------------------------

KELDOR_Retcode Translator::translateRawHexOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, bool terminate,
                                                 ConnectionItem& citem) {
    TranslatorCall call(citem, "Translator::translateRawHexOutput");
    // Length and start of the content are taken separately from the raw field, so a length prefix,
    // if the type has one, does not show up in the hexadecimal text.
    const KELDOR_Length n = getDataLength(readdata);
    const unsigned char* bytes = getData(readdata);
    // Each byte takes two digits, and the x and two quotes add 3. Two bytes 0A FF become x'0AFF',
    // 7 characters, or 8 with the terminator. The check comes before the first write, so a buffer
    // that is too small stays unchanged; there is no truncated output.
    if (datalength < 2 * n + 3 + (terminate ? 1 : 0)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_NOT_SUPPORTED_ISS, int(m_index),
                                       sqltype_tostr(datatype), "RAW HEX");
        return call.result(KELDOR_NOT_OK);
    }
    static const char digits[] = "0123456789ABCDEF";
    char* out = data;
    // An empty value produces no x'' frame: only the optional terminator is written, and the
    // indicator becomes 0.
    if (n >= 1) {
        *out++ = 'x';
        *out++ = '\'';
        // The high half of each byte comes first, so the text reads in the same order as the
        // bytes.
        for (KELDOR_Length i = 0; i < n; ++i) {
            *out++ = digits[bytes[i] >> 4];
            *out++ = digits[bytes[i] & 0xF];
        }
        *out++ = '\'';
    }
    // out now points just past the last character written, or at the start of the buffer for an
    // empty value.
    if (terminate) *out = 0;
    // The reported length leaves out the terminator: 7 for the two-byte example, with or without
    // termination.
    if (lengthindicator != nullptr) *lengthindicator = n >= 1 ? 2 * n + 3 : 0;
    return call.result(KELDOR_OK);
}

// ---- read-LOB --------------------------------------------------------------------------------------

ReadLOB* Translator::createReadLOB(const HeapResultSetPart&, ConnectionItem& citem, long row, long rowoffset,
                                   KELDOR_Length bindingtype, bool lobobject) {
    TranslatorCall call(citem, "Translator::createReadLOB");
    if (auto* s = call.arguments()) {
        *s << "row" << "=" << row << ubxc::endl;
        *s << "rowoffset" << "=" << rowoffset << ubxc::endl;
        *s << "bindingtype" << "=" << bindingtype << ubxc::endl;
        *s << "lobobject" << "=" << (lobobject ? "true" : "false") << ubxc::endl;
    }
    // This implementation creates no reader: it records a conversion error and returns null, so
    // the caller has to test the pointer.
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_NOT_SUPPORTED_ISS, int(m_index),
                                   sqltype_tostr(datatype), "LOB TYPE");
    // The cast gives the null pointer the type ReadLOB*, so that call.result returns the method's
    // own return type.
    return call.result(static_cast<ReadLOB*>(nullptr));
}

} // namespace KELDOR::Conversion

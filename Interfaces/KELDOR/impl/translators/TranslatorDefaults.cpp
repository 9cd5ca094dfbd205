// The base bodies of the translator's conversion operations: each refuses
// the conversion it does not support with one numbered error, so an
// unsupported pair of host type and column type ends alike in every class.
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"

namespace KELDOR::Conversion {

using CL = ConnectionItem;
using L = KELDOR_Length;
using UC = unsigned char;

// Shared ending of the output refusals. Data flows from column to host, so the column type is
// named as source and the host type as target: reading INT column 2 into a signed char reports
// position 2, source INT, target INT1. The error lands on the error object of the item passed in,
// and KELDOR_NOT_OK goes back through the call object. The helper receives neither buffer nor
// length indicator, so it cannot change them.
KELDOR_Retcode Translator::refuseOutput(ConnectionItem& citem, int hosttype, const char* scope) {
    // The scope is the name of the refused operation, not of this helper. Nothing derives it, so
    // every body has to pass its own name, and a renamed operation needs its string changed too.
    TranslatorCall call(citem, scope);
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_NOT_SUPPORTED_ISS, int(m_index),
                                   sqltype_tostr(datatype), hosttype_tostr(hosttype));
    return call.result(KELDOR_NOT_OK);
}

// Counterpart of refuseOutput for data flowing from host to column, so the two type names change
// places: an INT4 host value for a VARCHAR1 parameter gives source INT4 and target VARCHAR1. The
// error number is the same in both helpers, which leaves the order of the names as the one sign of
// direction in the message. Keep that order when touching the argument list.
KELDOR_Retcode Translator::refuseInput(ConnectionItem& citem, int hosttype, const char* scope) {
    TranslatorCall call(citem, scope);
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_NOT_SUPPORTED_ISS, int(m_index),
                                   hosttype_tostr(hosttype), sqltype_tostr(datatype));
    return call.result(KELDOR_NOT_OK);
}

// A piecewise read is refused with an error of its own that carries the position but no type
// names. That is why this helper takes no host type, and why its callers have none to choose.
KELDOR_Retcode Translator::refusePiecewise(ConnectionItem& citem, const char* scope) {
    TranslatorCall call(citem, scope);
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NOPIECEWISE_DATA_READ_I, int(m_index));
    return call.result(KELDOR_NOT_OK);
}

// ---- fixed-size outputs ------------------------------------------------------

#define KELDOR_REFUSE_NATIVE_OUTPUT(CTYPE, HOSTTYPE, NAME)                                        \
    KELDOR_Retcode Translator::translateOutput(const UC*, CTYPE&, L*, CL& citem) {                 \
        return refuseOutput(citem, HOSTTYPE, "Translator::translateOutput(" NAME ")");            \
    }
// Each line expands to one translateOutput overload, and the C++ type of the caller's variable
// picks among them. The type and the host type constant must therefore match, since the constant
// decides which name the error shows. NAME has to be a string literal, because it is joined to its
// neighbours at compile time: "char" yields "Translator::translateOutput(char)". The value and
// length parameters have no names in the expansion, so a refused call leaves both as the caller
// set them.
KELDOR_REFUSE_NATIVE_OUTPUT(signed char, KELDOR_HOSTTYPE_INT1, "char")
KELDOR_REFUSE_NATIVE_OUTPUT(short, KELDOR_HOSTTYPE_INT2, "short")
KELDOR_REFUSE_NATIVE_OUTPUT(int, KELDOR_HOSTTYPE_INT4, "int")
KELDOR_REFUSE_NATIVE_OUTPUT(std::int64_t, KELDOR_HOSTTYPE_INT8, "int64_t")
KELDOR_REFUSE_NATIVE_OUTPUT(unsigned char, KELDOR_HOSTTYPE_UINT1, "unsigned char")
KELDOR_REFUSE_NATIVE_OUTPUT(unsigned short, KELDOR_HOSTTYPE_UINT2, "unsigned short")
KELDOR_REFUSE_NATIVE_OUTPUT(unsigned int, KELDOR_HOSTTYPE_UINT4, "unsigned int")
KELDOR_REFUSE_NATIVE_OUTPUT(std::uint64_t, KELDOR_HOSTTYPE_UINT8, "uint64_t")
KELDOR_REFUSE_NATIVE_OUTPUT(float, KELDOR_HOSTTYPE_FLOAT, "float")
KELDOR_REFUSE_NATIVE_OUTPUT(double, KELDOR_HOSTTYPE_DOUBLE, "double")
KELDOR_REFUSE_NATIVE_OUTPUT(tagDATE_STRUCT, KELDOR_HOSTTYPE_ODBCDATE, "SQL_DATE_STRUCT")
KELDOR_REFUSE_NATIVE_OUTPUT(tagSQL_TIME_STRUCT, KELDOR_HOSTTYPE_ODBCTIME, "SQL_TIME_STRUCT")
KELDOR_REFUSE_NATIVE_OUTPUT(tagSQL_TIMESTAMP_STRUCT, KELDOR_HOSTTYPE_ODBCTIMESTAMP, "SQL_TIMESTAMP_STRUCT")
KELDOR_REFUSE_NATIVE_OUTPUT(SQL_NUMERIC_STRUCT, KELDOR_HOSTTYPE_ODBCNUMERIC, "SQL_NUMERIC_STRUCT")
KELDOR_REFUSE_NATIVE_OUTPUT(GUID, KELDOR_HOSTTYPE_GUID, "GUID")
#undef KELDOR_REFUSE_NATIVE_OUTPUT

// ---- buffer outputs ------------------------------------------------------------

KELDOR_Retcode Translator::translateBinaryOutput(const UC*, char*, L, L*, CL& citem) {
    // The buffer, its size and the length indicator are unnamed, so the refusal is the same for a
    // null or zero-sized buffer and writes nothing. The other buffer outputs below follow this
    // pattern and differ in the host type they report.
    return refuseOutput(citem, KELDOR_HOSTTYPE_BINARY, "Translator::translateBinaryOutput");
}
// Neither the two flags nor the trailing unsigned int pointer is looked at, so a caller may pass
// null for the pointer and still get the ordinary refusal.
KELDOR_Retcode Translator::translateAsciiOutput(const UC*, char*, L, L*, bool, bool, CL& citem, unsigned int*) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_ASCII, "Translator::translateAsciiOutput");
}
KELDOR_Retcode Translator::translateUCS2Output(const UC*, char*, bool littleendian, L, L*, bool, CL& citem) {
    // One method serves both byte orders, so the flag must be read even for a refusal: true
    // reports the swapped host type, shown as "UCS2 (LE)", and false the plain one, shown as "UCS2
    // (BE)".
    return refuseOutput(citem, littleendian ? KELDOR_HOSTTYPE_UCS2_SWAPPED : KELDOR_HOSTTYPE_UCS2,
                        "Translator::translateUCS2Output");
}
KELDOR_Retcode Translator::translateUTF8Output(const UC*, char*, L, L*, bool, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_UTF8, "Translator::translateUTF8Output");
}
// UCS4 has a separate method for each byte order where UCS2 has a flag, so this body and the next
// can each name a fixed host type.
KELDOR_Retcode Translator::translateUCS4LEOutput(const UC*, char*, L, L*, bool, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_UCS4_LE, "Translator::translateUCS4LEOutput");
}
KELDOR_Retcode Translator::translateUCS4BEOutput(const UC*, char*, L, L*, bool, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_UCS4_BE, "Translator::translateUCS4BEOutput");
}
// The IBM and Intel forms share the same KELDOR_DecFloat pointer type, so the compiler cannot tell
// them apart. The method called is what fixes the encoding, and the constant must agree with it.
KELDOR_Retcode Translator::translateIBMDecFloatOutput(const UC*, KELDOR_DecFloat*, L, L*, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_DECFLOAT_IBM, "Translator::translateIBMDecFloatOutput");
}
KELDOR_Retcode Translator::translateIntelDecFloatOutput(const UC*, KELDOR_DecFloat*, L, L*, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_DECFLOAT_INTEL, "Translator::translateIntelDecFloatOutput");
}
KELDOR_Retcode Translator::translateDecimalOutput(const UC*, char*, L, L*, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_DECIMAL, "Translator::translateDecimalOutput");
}
KELDOR_Retcode Translator::translateOmsTimestampOutput(const UC*, char*, L, L*, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_OMS_TIMESTAMP, "Translator::translateOmsTimestampOutput");
}
// The packed, decimal and timestamp outputs all take a plain char buffer, so here too the method
// alone carries the format. The error tells them apart as "PACKED(8,3)" and "PACKED(15,3)".
KELDOR_Retcode Translator::translateOmsPacked_8_3_Output(const UC*, char*, L, L*, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_OMS_PACKED_8_3, "Translator::translateOmsPacked_8_3_Output");
}
KELDOR_Retcode Translator::translateOmsPacked_15_3_Output(const UC*, char*, L, L*, CL& citem) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_OMS_PACKED_15_3, "Translator::translateOmsPacked_15_3_Output");
}

// ---- piecewise outputs ---------------------------------------------------------

KELDOR_Retcode Translator::appendBinaryOutput(const UC*, char*, L, L*, CL& citem, L&, L&, ReadLOB*) {
    // The two length references, which a piecewise read takes in addition to the buffer, are left
    // unnamed like the LOB reader. A refused piece therefore does not move the caller's read
    // position, and a null reader is fine.
    return refusePiecewise(citem, "Translator::appendBinaryOutput");
}
KELDOR_Retcode Translator::appendAsciiOutput(const UC*, char*, L, L*, bool, bool, CL& citem, L&, L&, ReadLOB*,
                                             unsigned int*) {
    // The refusal does not depend on the encoding. All append outputs end in the same error and
    // differ in the scope name they pass.
    return refusePiecewise(citem, "Translator::appendAsciiOutput");
}
KELDOR_Retcode Translator::appendUTF8Output(const UC*, char*, L, L*, bool, CL& citem, L&, L&, ReadLOB*) {
    return refusePiecewise(citem, "Translator::appendUTF8Output");
}
KELDOR_Retcode Translator::appendUCS4LEOutput(const UC*, char*, L, L*, bool, CL& citem, L&, L&, ReadLOB*) {
    return refusePiecewise(citem, "Translator::appendUCS4LEOutput");
}
KELDOR_Retcode Translator::appendUCS4BEOutput(const UC*, char*, L, L*, bool, CL& citem, L&, L&, ReadLOB*) {
    return refusePiecewise(citem, "Translator::appendUCS4BEOutput");
}
// Unlike translateUCS2Output this body leaves the byte order flag unnamed: the piecewise error
// shows no host type, so there is nothing to select.
KELDOR_Retcode Translator::appendUCS2Output(const UC*, char*, bool, L, L*, bool, CL& citem, L&, L&, ReadLOB*) {
    return refusePiecewise(citem, "Translator::appendUCS2Output");
}

// ---- LOB outputs: the application's handle is left empty but bound to the
// caller's item ----------------------------------------------------------------------

KELDOR_Retcode Translator::translateBinaryLOBOutput(const UC*, LOBData& lob, L*, CL& citem, L, ReadLOB*) {
    // The handle is overwritten before the refusal is reported, so a number left in it from an
    // earlier row cannot be taken for a LOB of this one. A handle that came in with number 77 and
    // no item leaves with LOBNumber::none and the address of citem. The handle keeps that address,
    // so it is of use no longer than the item lives.
    lob = LOBData{LOBNumber::none, &citem};
    return refuseOutput(citem, KELDOR_HOSTTYPE_BLOB, "Translator::translateBinaryLOBOutput");
}
KELDOR_Retcode Translator::translateAsciiLOBOutput(const UC*, LOBData& lob, L*, CL& citem, L, ReadLOB*) {
    // The same reset stands in each LOB output body because refuseOutput does not see the handle.
    // A new LOB output needs its own copy of this line.
    lob = LOBData{LOBNumber::none, &citem};
    return refuseOutput(citem, KELDOR_HOSTTYPE_ASCII_CLOB, "Translator::translateAsciiLOBOutput");
}
KELDOR_Retcode Translator::translateUCS2LOBOutput(const UC*, LOBData& lob, bool littleendian, L*, CL& citem, L,
                                                  ReadLOB*) {
    lob = LOBData{LOBNumber::none, &citem};
    // The flag chooses between two CLOB host types here, separate from the plain UCS2 ones, so the
    // message reads "UCS2 CLOB (LE)" or "UCS2 CLOB (BE)".
    return refuseOutput(citem, littleendian ? KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB : KELDOR_HOSTTYPE_UCS2_CLOB,
                        "Translator::translateUCS2LOBOutput");
}
KELDOR_Retcode Translator::translateUTF8LOBOutput(const UC*, LOBData& lob, L*, CL& citem, L, ReadLOB*) {
    lob = LOBData{LOBNumber::none, &citem};
    return refuseOutput(citem, KELDOR_HOSTTYPE_UTF8_CLOB, "Translator::translateUTF8LOBOutput");
}

// ---- text and binary inputs ------------------------------------------------------

KELDOR_Retcode Translator::translateBinaryInput(ParametersPart&, CL& citem, const UC*, L*, L) {
    // The parameters part is unnamed, so a refused input adds nothing to the request being built.
    // The input data and its length indicator are not read either, which makes null or negative
    // lengths irrelevant at this point.
    return refuseInput(citem, KELDOR_HOSTTYPE_BINARY, "Translator::translateBinaryInput");
}
// Appending input goes through refuseInput, not refusePiecewise. A refused piecewise input thus
// reports both type names under the general conversion error, while a refused piecewise output
// reports the position alone.
KELDOR_Retcode Translator::appendBinaryInput(ParametersPart&, CL& citem, const UC*, L*, L, L&, WriteLOB*, bool) {
    return refuseInput(citem, KELDOR_HOSTTYPE_BINARY, "Translator::appendBinaryInput");
}
// This overload differs from the one above in the part it would write to. Both report the same
// scope and the same error, so neither tells which of the two was called.
KELDOR_Retcode Translator::appendBinaryInput(WriteLOBRequestPart&, CL& citem, const UC*, L*, L, L&, WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_BINARY, "Translator::appendBinaryInput");
}
KELDOR_Retcode Translator::translateAsciiInput(ParametersPart&, CL& citem, const UC*, L*, L, bool, bool) {
    return refuseInput(citem, KELDOR_HOSTTYPE_ASCII, "Translator::translateAsciiInput");
}
// Text other than UTF8 can be appended to a write-LOB request but has no append body for a
// parameters part here. Binary and UTF8 have both.
KELDOR_Retcode Translator::appendAsciiInput(WriteLOBRequestPart&, CL& citem, const UC*, L*, L, bool, bool, L&,
                                            WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_ASCII, "Translator::appendAsciiInput");
}
// Input splits the UCS2 byte orders into two methods where output uses one flag. Big-endian maps
// to the plain constant and little-endian to the swapped one, the same pairing as in
// translateUCS2Output.
KELDOR_Retcode Translator::translateUCS2BEInput(ParametersPart&, CL& citem, const UC*, L*, L, bool) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UCS2, "Translator::translateUCS2BEInput");
}
KELDOR_Retcode Translator::appendUCS2BEInput(WriteLOBRequestPart&, CL& citem, const UC*, L*, L, bool, L&,
                                             WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UCS2, "Translator::appendUCS2BEInput");
}
KELDOR_Retcode Translator::translateUCS2LEInput(ParametersPart&, CL& citem, const UC*, L*, L, bool) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UCS2_SWAPPED, "Translator::translateUCS2LEInput");
}
KELDOR_Retcode Translator::appendUCS2LEInput(WriteLOBRequestPart&, CL& citem, const UC*, L*, L, bool, L&,
                                             WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UCS2_SWAPPED, "Translator::appendUCS2LEInput");
}
KELDOR_Retcode Translator::translateUCS4LEInput(ParametersPart&, CL& citem, const UC*, L*, L, bool) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UCS4_LE, "Translator::translateUCS4LEInput");
}
KELDOR_Retcode Translator::appendUCS4LEInput(WriteLOBRequestPart&, CL& citem, const UC*, L*, L, bool, L&,
                                             WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UCS4_LE, "Translator::appendUCS4LEInput");
}
KELDOR_Retcode Translator::translateUCS4BEInput(ParametersPart&, CL& citem, const UC*, L*, L, bool) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UCS4_BE, "Translator::translateUCS4BEInput");
}
KELDOR_Retcode Translator::appendUCS4BEInput(WriteLOBRequestPart&, CL& citem, const UC*, L*, L, bool, L&,
                                             WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UCS4_BE, "Translator::appendUCS4BEInput");
}
KELDOR_Retcode Translator::translateUTF8Input(ParametersPart&, CL& citem, const UC*, L*, L, bool) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UTF8, "Translator::translateUTF8Input");
}
// The trailing bool separates the parameters-part form from the write-LOB form below it, apart
// from the part type. It has no effect on the refusal.
KELDOR_Retcode Translator::appendUTF8Input(ParametersPart&, CL& citem, const UC*, L*, L, bool, L&, WriteLOB*,
                                           bool) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UTF8, "Translator::appendUTF8Input");
}
KELDOR_Retcode Translator::appendUTF8Input(WriteLOBRequestPart&, CL& citem, const UC*, L*, L, bool, L&, WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_UTF8, "Translator::appendUTF8Input");
}

// ---- native inputs -----------------------------------------------------------------

#define KELDOR_REFUSE_NATIVE_INPUT(CTYPE, HOSTTYPE, NAME)                                         \
    KELDOR_Retcode Translator::translateInput(ParametersPart&, CL& citem, const CTYPE&, WriteLOB*) { \
        return refuseInput(citem, HOSTTYPE, "Translator::translateInput(" NAME ")");              \
    }
// The same scheme as for the native outputs, with the value taken by const reference and the part
// in front. SQL_NUMERIC_STRUCT is not in this list because its overload takes an extra unsigned
// int, which the macro's signature has no room for. It is written out below.
KELDOR_REFUSE_NATIVE_INPUT(signed char, KELDOR_HOSTTYPE_INT1, "char")
KELDOR_REFUSE_NATIVE_INPUT(short, KELDOR_HOSTTYPE_INT2, "short")
KELDOR_REFUSE_NATIVE_INPUT(int, KELDOR_HOSTTYPE_INT4, "int")
KELDOR_REFUSE_NATIVE_INPUT(std::int64_t, KELDOR_HOSTTYPE_INT8, "int64_t")
KELDOR_REFUSE_NATIVE_INPUT(unsigned char, KELDOR_HOSTTYPE_UINT1, "unsigned char")
KELDOR_REFUSE_NATIVE_INPUT(unsigned short, KELDOR_HOSTTYPE_UINT2, "unsigned short")
KELDOR_REFUSE_NATIVE_INPUT(unsigned int, KELDOR_HOSTTYPE_UINT4, "unsigned int")
KELDOR_REFUSE_NATIVE_INPUT(std::uint64_t, KELDOR_HOSTTYPE_UINT8, "uint64_t")
KELDOR_REFUSE_NATIVE_INPUT(double, KELDOR_HOSTTYPE_DOUBLE, "double")
KELDOR_REFUSE_NATIVE_INPUT(float, KELDOR_HOSTTYPE_FLOAT, "float")
KELDOR_REFUSE_NATIVE_INPUT(tagDATE_STRUCT, KELDOR_HOSTTYPE_ODBCDATE, "SQL_DATE_STRUCT")
KELDOR_REFUSE_NATIVE_INPUT(tagSQL_TIME_STRUCT, KELDOR_HOSTTYPE_ODBCTIME, "SQL_TIME_STRUCT")
KELDOR_REFUSE_NATIVE_INPUT(tagSQL_TIMESTAMP_STRUCT, KELDOR_HOSTTYPE_ODBCTIMESTAMP, "SQL_TIMESTAMP_STRUCT")
KELDOR_REFUSE_NATIVE_INPUT(GUID, KELDOR_HOSTTYPE_GUID, "GUID")
#undef KELDOR_REFUSE_NATIVE_INPUT

KELDOR_Retcode Translator::translateInput(ParametersPart&, CL& citem, const SQL_NUMERIC_STRUCT&, unsigned int,
                                          WriteLOB*) {
    // Written by hand for the extra unsigned int, which the refusal ignores. The scope string
    // follows the form the macro would have built, so it looks like its siblings.
    return refuseInput(citem, KELDOR_HOSTTYPE_ODBCNUMERIC, "Translator::translateInput(SQL_NUMERIC_STRUCT)");
}

// ---- decimal inputs ------------------------------------------------------------------

KELDOR_Retcode Translator::translateDecimalInput(ParametersPart&, CL& citem, const UC*, L*, L, WriteLOB*) {
    // The decimal inputs carry a write-LOB pointer as the native ones do. It is unnamed, so null
    // is accepted and no LOB is started.
    return refuseInput(citem, KELDOR_HOSTTYPE_DECIMAL, "Translator::translateDecimalInput");
}
// As on the output side, IBM and Intel values arrive through one pointer type, and the method
// decides which host type the error names as source.
KELDOR_Retcode Translator::translateIBMDecFloatInput(ParametersPart&, CL& citem, const KELDOR_DecFloat*, L*, L,
                                                     WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_DECFLOAT_IBM, "Translator::translateIBMDecFloatInput");
}
KELDOR_Retcode Translator::translateIntelDecFloatInput(ParametersPart&, CL& citem, const KELDOR_DecFloat*, L*, L,
                                                       WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_DECFLOAT_INTEL, "Translator::translateIntelDecFloatInput");
}
KELDOR_Retcode Translator::translateOmsPacked_8_3_Input(ParametersPart&, CL& citem, const UC*, L*, L, WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_OMS_PACKED_8_3, "Translator::translateOmsPacked_8_3_Input");
}
KELDOR_Retcode Translator::translateOmsPacked_15_3_Input(ParametersPart&, CL& citem, const UC*, L*, L, WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_OMS_PACKED_15_3, "Translator::translateOmsPacked_15_3_Input");
}
KELDOR_Retcode Translator::translateOmsTimestampInput(ParametersPart&, CL& citem, const UC*, L*, L, WriteLOB*) {
    return refuseInput(citem, KELDOR_HOSTTYPE_OMS_TIMESTAMP, "Translator::translateOmsTimestampInput");
}

// ---- LOB and stream inputs -------------------------------------------------------------

#define KELDOR_REFUSE_LOB_INPUT(OPERATION, HOSTTYPE)                                              \
    KELDOR_Retcode Translator::OPERATION(ParametersPart&, CL& citem, LOBData&, L*, L) {          \
        return refuseInput(citem, HOSTTYPE, "Translator::" #OPERATION);                          \
    }
// The macro turns the operation's name into its scope string, so method and scope cannot drift
// apart here. In contrast to the LOB outputs the handle is not reset: it belongs to the data the
// application supplies, and a refusal leaves it as it was. CESU8 and the two UTF16 byte orders
// appear as LOB inputs without a matching LOB output body above.
KELDOR_REFUSE_LOB_INPUT(translateBinaryLOBInput, KELDOR_HOSTTYPE_BLOB)
KELDOR_REFUSE_LOB_INPUT(translateAsciiLOBInput, KELDOR_HOSTTYPE_ASCII_CLOB)
KELDOR_REFUSE_LOB_INPUT(translateUCS2BELOBInput, KELDOR_HOSTTYPE_UCS2_CLOB)
KELDOR_REFUSE_LOB_INPUT(translateUCS2LELOBInput, KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB)
KELDOR_REFUSE_LOB_INPUT(translateUTF8LOBInput, KELDOR_HOSTTYPE_UTF8_CLOB)
KELDOR_REFUSE_LOB_INPUT(translateCESU8LOBInput, KELDOR_HOSTTYPE_CESU8_CLOB)
KELDOR_REFUSE_LOB_INPUT(translateUTF16BELOBInput, KELDOR_HOSTTYPE_UTF16_BE_CLOB)
KELDOR_REFUSE_LOB_INPUT(translateUTF16LELOBInput, KELDOR_HOSTTYPE_UTF16_LE_CLOB)
#undef KELDOR_REFUSE_LOB_INPUT

KELDOR_Retcode Translator::translateQUIBStreamInput(ParametersPart&, CL& citem, void*, L*, L) {
    // The stream comes as an untyped pointer that is not looked at, so null is refused in the same
    // way as a real stream.
    return refuseInput(citem, KELDOR_HOSTTYPE_STREAM, "Translator::translateQUIBStreamInput");
}
// Putting a stream moves data from host to column, hence refuseInput: the stream type is named as
// source and the column type as target.
KELDOR_Retcode Translator::putQUIBStream(StreamDataPart&, const Parameter&, CL& citem, const QUIBStreamHandle&,
                                         std::size_t) {
    return refuseInput(citem, KELDOR_HOSTTYPE_STREAM, "Translator::putQUIBStream");
}
// Getting a stream goes the other way and so uses refuseOutput, although it stands among the
// inputs. The int reference is not set, so a caller must look at the return code before using it.
KELDOR_Retcode Translator::getQUIBStream(StreamDataPart&, const Parameter&, CL& citem, const QUIBStreamHandle&,
                                         int&) {
    return refuseOutput(citem, KELDOR_HOSTTYPE_STREAM, "Translator::getQUIBStream");
}

} // namespace KELDOR::Conversion

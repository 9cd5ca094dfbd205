// The BOOLEAN translator: NULL test, data trace and the text and binary
// inputs that all end in one lookup of the accepted forms.
#include "Interfaces/KELDOR/impl/translators/numeric/BooleanTranslator.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"

namespace KELDOR::Conversion {
namespace {

// Turns BOOLEAN parameters given as text or binary data into the one-byte wire value, and
// recognises NULL in values read. The inputs for the different encodings only choose a code unit
// width and a byte order for textInput, which measures the host text and narrows wide units to
// single bytes. translateBoolean then cuts the text at a zero byte, gets the wire byte from lookup
// and appends the field. Appending comes last, so input refused for its length or its content adds
// no field.
constexpr unsigned char BOOLEAN_FALSE = 0;
constexpr unsigned char BOOLEAN_UNKNOWN = 1;
constexpr unsigned char BOOLEAN_TRUE = 2;
// Room for the narrowed text of a UCS-2 or UCS-4 value: more is no
// accepted form and fails as a conversion error, never an overrun.
constexpr std::size_t NARROW_TEXT_SIZE = 512;

// Only `text` is folded to upper case, so `word` must be given in capitals. The folding covers a
// to z alone and does not depend on the locale.
bool equalsIgnoringCase(const unsigned char* text, std::size_t length, const char* word) {
    // `text` carries no terminator, so the lengths must agree before the loop indexes both; this
    // also keeps a prefix such as "TRU" from matching.
    if (std::strlen(word) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

// The wire byte of an accepted form, or -1.
int lookup(const unsigned char* text, std::size_t length) {
    if (equalsIgnoringCase(text, length, "TRUE")) return BOOLEAN_TRUE;
    if (equalsIgnoringCase(text, length, "FALSE")) return BOOLEAN_FALSE;
    if (equalsIgnoringCase(text, length, "UNKNOWN")) return BOOLEAN_UNKNOWN;
    // The digits are characters, not wire values: "1" gives byte 2, while wire byte 1 means
    // unknown.
    if (length == 1 && text[0] == '1') return BOOLEAN_TRUE;
    if (length == 1 && text[0] == '0') return BOOLEAN_FALSE;
    // Empty text becomes the value UNKNOWN, not NULL, whose wire byte is 0xFF.
    if (length == 0) return BOOLEAN_UNKNOWN;
    return -1;
}

} // namespace

BooleanTranslator::BooleanTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                                     ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "BooleanTranslator::BooleanTranslator(ResultSetMetaData)");
}

BooleanTranslator::BooleanTranslator(unsigned index, unsigned outputindex,
                                     const Communication::Protocol::ParameterMetaData& metadata,
                                     ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "BooleanTranslator::BooleanTranslator(ParameterMetaData)");
}

BooleanTranslator::~BooleanTranslator() = default;

bool BooleanTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "BooleanTranslator::isNull");
    return call.result(data[0] == 0xFF);
}

KELDOR_Retcode BooleanTranslator::textInput(ParametersPart& datapart, ConnectionItem& citem,
                                            const unsigned char* data, KELDOR_Length* lengthindicator,
                                            KELDOR_Length datalength, bool terminate, unsigned unit, bool bigendian) {
    // Counted in bytes, not in code units, whatever the encoding.
    KELDOR_Length length = 0;
    if (!NumericTextInput::hostTextLength(data, lengthindicator, datalength, terminate, unit, length)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(index()));
        return KELDOR_NOT_OK;
    }
    // The measured length goes on instead of the caller's indicator, because translateBoolean
    // takes a null indicator as length 0 and would store UNKNOWN.
    if (unit == 1) return translateBoolean(datapart, citem, data, &length, datalength, terminate, false);
    // Wide text: every accepted form is ASCII, so the narrowed text keeps
    // ASCII code units and stops at a zero unit; any other unit, or more
    // text than the narrow buffer holds, is no accepted form.
    unsigned char narrow[NARROW_TEXT_SIZE] = {};
    KELDOR_Length narrowLength = 0;
    // Bytes left over at the end that do not fill a whole unit are ignored: with 2-byte units and
    // a length of 5, two units are read.
    for (KELDOR_Length i = 0; i + KELDOR_Length(unit) <= length; i += unit) {
        std::uint32_t cp = 0;
        // Puts the unit together from its most significant byte down. For little-endian 31 00, k =
        // 0 reads the 00 and k = 1 the 31, which gives 0x31, the character "1".
        for (unsigned k = 0; k < unit; ++k) cp = cp << 8 | data[i + (bigendian ? k : unit - 1 - k)];
        if (cp == 0) break;
        // Must come before the cast below, which keeps only the low byte: U+0154 would otherwise
        // turn into 0x54, "T", and could complete a TRUE. The buffer takes at most 511 characters.
        if (cp >= 0x80 || narrowLength + 1 >= KELDOR_Length(NARROW_TEXT_SIZE)) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_IS, int(index()),
                                           sqltype_tostr(datatype));
            return KELDOR_NOT_OK;
        }
        narrow[narrowLength++] = static_cast<unsigned char>(cp);
    }
    // The length passed is that of the narrowed text; `datalength` still describes the host
    // buffer, and translateBoolean does not use it.
    return translateBoolean(datapart, citem, narrow, &narrowLength, datalength, terminate, false);
}

// All text and binary inputs end here through a virtual call, so an override in a derived class
// would receive every one of them, with wide text already narrowed.
KELDOR_Retcode BooleanTranslator::translateBoolean(ParametersPart& datapart, ConnectionItem& citem,
                                                   const unsigned char* data, KELDOR_Length* lengthindicator,
                                                   KELDOR_Length, bool, bool) {
    TranslatorCall call(citem, "BooleanTranslator::translateBoolean");
    const KELDOR_Length limit = lengthindicator != nullptr ? *lengthindicator : 0;
    // A zero byte ends the text even inside the given length: "true", a zero and three more bytes
    // with a length of 8 is looked up as 4 characters and gives TRUE. The length test keeps memchr
    // off empty input.
    const void* zero = data != nullptr && limit > 0 ? std::memchr(data, 0, std::size_t(limit)) : nullptr;
    const std::size_t length =
        zero != nullptr ? std::size_t(static_cast<const unsigned char*>(zero) - data) : std::size_t(limit);
    const int value = lookup(data, length);
    if (value < 0) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_IS, int(index()), sqltype_tostr(datatype));
        return call.result(KELDOR_NOT_OK);
    }
    const unsigned char byte = static_cast<unsigned char>(value);
    // The field is marked as ASCII host data for every source encoding, binary included, since
    // only the looked-up byte is sent.
    return call.result(addFixedField(datapart, citem, Communication::Protocol::TypeCode_BOOLEAN, &byte, 1,
                                     KELDOR_HOSTTYPE_ASCII));
}

KELDOR_Retcode BooleanTranslator::translateBinaryInput(ParametersPart& datapart, ConnectionItem& citem,
                                                       const unsigned char* data, KELDOR_Length* lengthindicator,
                                                       KELDOR_Length datalength) {
    TranslatorCall call(citem, "BooleanTranslator::translateBinaryInput");
    // Binary data is read as single-byte text without a terminator, so the character "1" (0x31) is
    // accepted while a raw byte 0x01 is a conversion error.
    return call.result(textInput(datapart, citem, data, lengthindicator, datalength, false, 1, false));
}

KELDOR_Retcode BooleanTranslator::translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem,
                                                      const unsigned char* data, KELDOR_Length* lengthindicator,
                                                      KELDOR_Length datalength, bool terminate, bool) {
    TranslatorCall call(citem, "BooleanTranslator::translateAsciiInput");
    return call.result(textInput(datapart, citem, data, lengthindicator, datalength, terminate, 1, false));
}

#define KELDOR_BOOLEAN_TEXT_INPUT(Operation, Unit, BigEndian)                                                          \
    KELDOR_Retcode BooleanTranslator::Operation(ParametersPart& datapart, ConnectionItem& citem,                       \
                                                const unsigned char* data, KELDOR_Length* lengthindicator,             \
                                                KELDOR_Length datalength, bool terminate) {                            \
        TranslatorCall call(citem, "BooleanTranslator::" #Operation);                                                  \
        return call.result(textInput(datapart, citem, data, lengthindicator, datalength, terminate, Unit, BigEndian)); \
    }

// Unit width and byte order must match the encoding in the method name. UTF-8 runs as single
// bytes, where byte order plays no part; the bytes of its multi-byte characters are 0x80 or above
// and match no accepted form.
KELDOR_BOOLEAN_TEXT_INPUT(translateUCS2BEInput, 2, true)
KELDOR_BOOLEAN_TEXT_INPUT(translateUCS2LEInput, 2, false)
KELDOR_BOOLEAN_TEXT_INPUT(translateUCS4LEInput, 4, false)
KELDOR_BOOLEAN_TEXT_INPUT(translateUCS4BEInput, 4, true)
KELDOR_BOOLEAN_TEXT_INPUT(translateUTF8Input, 1, false)

void BooleanTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "BooleanTranslator::traceReadData");
    // One byte is the whole value, with no separate indicator byte in front, so a NULL shows up as
    // its 0xFF.
    NumericSupport::traceSourceData(citem, readdata, 1);
}

} // namespace KELDOR::Conversion

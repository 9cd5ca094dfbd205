// The 4-byte integer date and time types read into and written from the
// application's integer variables as the wire integer itself.
#include <cstdio>
#include <cstring>
#include <limits>

#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion {

namespace {

// Reads exactly four bytes and keeps the sign, so a count before the first day or second arrives
// as a negative number.
int wireInteger(const unsigned char* readdata) {
    std::int32_t w;
    std::memcpy(&w, readdata, 4);  // little-endian host; the value may be unaligned
    return w;
}

// The wire integer into T when it lies within [low, high].
template <class T>
KELDOR_Retcode integerOutput(const Translator& t, ConnectionItem& citem, const unsigned char* readdata, T& data,
                             KELDOR_Length* lengthindicator, int hosttype, long long low, long long high) {
    // The bounds are long long, so the comparison is made in 64 bits. An unsigned target has 0 as
    // its low bound: a wire value of -1 is refused instead of turning into 4294967295.
    const int w = wireInteger(readdata);
    if (w < low || w > high) {
        char text[32];
        std::snprintf(text, sizeof text, "%d", w);
        // On overflow neither the host variable nor the length indicator is written; the refused
        // number goes into the error text.
        return NumericSupport::overflow(t, citem, hosttype, text);
    }
    data = static_cast<T>(w);
    // The indicator is optional, and gets the size of the host type, not the four bytes of the
    // wire.
    if (lengthindicator != nullptr) *lengthindicator = sizeof(T);
    return KELDOR_OK;
}

// The host value as the signed 32-bit wire integer, when it is one.
template <class T>
bool fitsWireInteger(T value, int& wire) {
    // Signed and unsigned hosts need separate tests. An unsigned 18446744073709551615 cast to long
    // long would be -1 and pass as a valid wire integer.
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (static_cast<long long>(value) < INT32_MIN || static_cast<long long>(value) > INT32_MAX) return false;
    } else {
        if (static_cast<unsigned long long>(value) > INT32_MAX) return false;
    }
    // Written only after the range test, so the cast keeps the value and a refused input leaves
    // the caller's variable as it was.
    wire = static_cast<int>(value);
    return true;
}

// Gives the refused host value for the error text. The longest 64-bit numbers take 20 characters,
// so the callers' 32 bytes hold them with the terminator.
template <class T>
void decimalText(T value, char* text, std::size_t size) {
    if constexpr (std::numeric_limits<T>::is_signed) std::snprintf(text, size, "%lld", static_cast<long long>(value));
    else std::snprintf(text, size, "%llu", static_cast<unsigned long long>(value));
}

} // namespace

// Each expansion differs only in the host type, its name for the trace and its bounds; the
// conversion itself is in integerOutput.
#define KELDOR_INTEGER_DATETIME_OUTPUT(T, Name, Host, Low, High)                                                      \
    KELDOR_Retcode IntegerDateTimeTranslator::translateOutput(const unsigned char* readdata, T& data,                \
                                                              KELDOR_Length* lengthindicator, ConnectionItem& citem) { \
        TranslatorCall call(citem, "IntegerDateTimeTranslator::translateOutput(" Name ")");                          \
        return call.result(integerOutput(*this, citem, readdata, data, lengthindicator, Host, Low, High));           \
    }

// The bounds are the overlap of the host type and the 32-bit wire integer. For int and int64_t
// that is the full wire range, so nothing is refused; unsigned int and uint64_t lose the negative
// half.
KELDOR_INTEGER_DATETIME_OUTPUT(signed char, "signed char", KELDOR_HOSTTYPE_INT1, -128, 127)
KELDOR_INTEGER_DATETIME_OUTPUT(short, "short", KELDOR_HOSTTYPE_INT2, -32768, 32767)
KELDOR_INTEGER_DATETIME_OUTPUT(int, "int", KELDOR_HOSTTYPE_INT4, INT32_MIN, INT32_MAX)
KELDOR_INTEGER_DATETIME_OUTPUT(std::int64_t, "int64_t", KELDOR_HOSTTYPE_INT8, INT32_MIN, INT32_MAX)
KELDOR_INTEGER_DATETIME_OUTPUT(unsigned char, "unsigned char", KELDOR_HOSTTYPE_UINT1, 0, 255)
KELDOR_INTEGER_DATETIME_OUTPUT(unsigned short, "unsigned short", KELDOR_HOSTTYPE_UINT2, 0, 65535)
KELDOR_INTEGER_DATETIME_OUTPUT(unsigned int, "unsigned int", KELDOR_HOSTTYPE_UINT4, 0, INT32_MAX)
KELDOR_INTEGER_DATETIME_OUTPUT(std::uint64_t, "uint64_t", KELDOR_HOSTTYPE_UINT8, 0, INT32_MAX)

#define KELDOR_INTEGER_DATETIME_INPUT(T, Name)                                                                        \
    KELDOR_Retcode IntegerDateTimeTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,        \
                                                             const T& value, WriteLOB*) {                             \
        TranslatorCall call(citem, "IntegerDateTimeTranslator::translateInput(" Name ")");                           \
        int wire = 0;                                                                                                 \
        if (!fitsWireInteger(value, wire)) {                                                                         \
            char text[32];                                                                                            \
            decimalText(value, text, sizeof text);                                                                    \
            return call.result(NumericSupport::overflow(*this, citem, KELDOR_HOSTTYPE_INT4, text));                  \
        }                                                                                                             \
        return call.result(addIntegerParameter(datapart, citem, wire));                                              \
    }

KELDOR_INTEGER_DATETIME_INPUT(signed char, "signed char")
KELDOR_INTEGER_DATETIME_INPUT(short, "short")
KELDOR_INTEGER_DATETIME_INPUT(int, "int")
KELDOR_INTEGER_DATETIME_INPUT(std::int64_t, "int64_t")
KELDOR_INTEGER_DATETIME_INPUT(unsigned char, "unsigned char")
KELDOR_INTEGER_DATETIME_INPUT(unsigned short, "unsigned short")
KELDOR_INTEGER_DATETIME_INPUT(unsigned int, "unsigned int")
KELDOR_INTEGER_DATETIME_INPUT(std::uint64_t, "uint64_t")

KELDOR_Retcode IntegerDateTimeTranslator::addIntegerParameter(ParametersPart& datapart, ConnectionItem& citem,
                                                              int value) {
    // The common end of the integer inputs: the macro's overloads come here once the value is
    // known to fit 32 bits.
    TranslatorCall call(citem, "IntegerDateTimeTranslator::addIntegerParameter");
    if (auto* s = call.arguments()) *s << "value=" << value << ubxc::endl;
    // Built by shifts, so the lowest byte comes first whatever the host's byte order: 738918 is
    // 0x000B4666 and becomes 66 46 0B 00.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    // The type code comes from the translator, so the same method writes DAYDATE fields (63) and
    // SECONDTIME fields (64).
    return call.result(addFixedField(datapart, citem, static_cast<unsigned char>(datatype), bytes, 4,
                                     KELDOR_HOSTTYPE_INT4));
}

} // namespace KELDOR::Conversion

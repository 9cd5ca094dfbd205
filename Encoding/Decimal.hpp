// The client's 128-bit decimal number: the in-memory and wire form of a
// DECIMAL value, with its text, packed, decimal floating-point and binary
// floating-point conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Encoding/ClientRetcode.hpp"
#include "ubx/iosfwd.hpp"

namespace KELDOR {

// A plain 16-byte value in the IEEE 754-2008 decimal128 binary-integer
// encoding (the form whose two top exponent bits are not both set): a
// coefficient of up to 113 bits (34 digits for canonical values), a 14-bit
// biased exponent field and a sign bit. The two words are in host order; on
// the wire they are the low word then the high word, each little-endian.
// Exponent fields from EXP_NULL up (which include IEEE infinities and NaNs)
// read as NULL. No operation allocates; a value is used by one thread at a
// time like any other value.
class Decimal {
public:
    static constexpr int SIZE = 2;
    static constexpr int DEC_SIZE = 64;
    static constexpr int LO_INDEX = 0;
    static constexpr int HI_INDEX = 1;
    static constexpr int EXP_SHL = 49;
    static constexpr int EXP_SIZE = 14;
    static constexpr std::uint64_t MANTISSA_MASK = 0x1FFFFFFFFFFFFULL;
    static constexpr int EXP_BIAS = 6176;
    static constexpr int MAX_PRECISION = 34;
    static constexpr int EXP_INFINITY = 12288;
    static constexpr int EXP_NULL = 14336;
    static constexpr std::uint64_t SIGN_BIT = 1ULL << 63;
    // Room that toSimpleString needs, terminator included.
    static constexpr std::size_t SIMPLE_STRING_SIZE = 45;

    // The canonical zero (exponent 0, positive).
    Decimal() : m_data{0, 0x3040000000000000ULL} {}
    // A copy of 16 wire bytes.
    explicit Decimal(const unsigned char* bytes) { std::memcpy(m_data, bytes, sizeof m_data); }
    // An integer with exponent 0; the most negative value keeps its magnitude.
    explicit Decimal(std::int64_t value)
        : m_data{value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value),
                 0x3040000000000000ULL | (value < 0 ? SIGN_BIT : 0)} {}
    // Nearest decimal with seven fraction digits; `invalid` is set for input
    // that has no such value (NaN, infinities, magnitudes from 1e27).
    Decimal(float value, bool& invalid);
    // Nearest decimal of 17 significant digits; `invalid` is set for NaN and
    // infinities, which leave the value as it was.
    Decimal(double value, bool& invalid);

    static Decimal fromWords(std::uint64_t hi, std::uint64_t lo) {
        Decimal d;
        d.m_data[HI_INDEX] = hi;
        d.m_data[LO_INDEX] = lo;
        return d;
    }
    std::uint64_t highWord() const { return m_data[HI_INDEX]; }
    std::uint64_t lowWord() const { return m_data[LO_INDEX]; }
    void toBytes(unsigned char* bytes) const { std::memcpy(bytes, m_data, sizeof m_data); }

    bool isNull() const { return (m_data[HI_INDEX] & 0x7000000000000000ULL) == 0x7000000000000000ULL; }
    bool isInfinity() const { return (m_data[HI_INDEX] >> 49) == 0x3000; }
    bool isNegative() const { return (m_data[HI_INDEX] & SIGN_BIT) != 0; }
    int getExponent() const { return static_cast<int>((m_data[HI_INDEX] & ~SIGN_BIT) >> EXP_SHL) - EXP_BIAS; }
    bool isZero() const { return m_data[LO_INDEX] == 0 && (m_data[HI_INDEX] & MANTISSA_MASK) == 0; }
    // Writes the coefficient's digits (values 0 to 9, most significant
    // first) and returns their number, 0 for a zero coefficient. `digits`
    // holds at least 35 bytes.
    int getDigits(unsigned char* digits) const;
    // The same for any 128-bit number (hi, lo): up to 39 digits.
    static int digitsOf(std::uint64_t hi, std::uint64_t lo, unsigned char* digits);

    // Parses number text: blanks, a sign, digits with at most one point, an
    // optional exponent, blanks. KELDOR_NOT_OK for text that is no number,
    // KELDOR_OVERFLOW for more than 34 integer digits or an exponent out of
    // range. Fraction digits beyond the 34 digits a value holds are cut off
    // (not rounded) and the text reads as the value of the digits kept.
    KELDOR_Retcode fromString(const char* str);
    // magnitude x 10^exponent with its sign, rounded half even to `digits`
    // significant digits (at most 34): KELDOR_DATA_TRUNC when rounding
    // changed the value, KELDOR_OVERFLOW (the value undefined) for an
    // exponent outside the decimal's range.
    KELDOR_Retcode fromMagnitude(unsigned __int128 magnitude, int exponent, bool negative,
                                 int digits = MAX_PRECISION);
    // Reads packed BCD (two digits a byte, the sign in the last low nibble).
    // False for bad nibbles, more than 34 significant digits or a scale
    // outside 0 to 6176; the value is then undefined.
    bool fromPackedDecimal(const unsigned char* bcd, std::size_t length, int precision, int scale);
    // decimal64 in binary-integer (small decimal) or densely packed form,
    // 8 bytes in host order. The writers round half even to 16 digits
    // without report (KELDOR_OK); KELDOR_DATA_TRUNC only for a value below
    // decimal64's normal range that lost digits there (down to zero), and
    // KELDOR_OVERFLOW (nothing written) beyond its range.
    KELDOR_Retcode fromSmallDecimal(const unsigned char* src);
    KELDOR_Retcode toSmallDecimal(unsigned char* dst) const;
    KELDOR_Retcode fromDPD64(const unsigned char* src);
    KELDOR_Retcode toDPD64(unsigned char* dst) const;
    // decimal128 in densely packed form, 16 bytes, low word first.
    KELDOR_Retcode fromDPD128(const unsigned char* src);
    void toDPD128(unsigned char* dst) const;
    // "0.<digits>E<exponent>", "0", "inf" or "null"; at most 44 characters
    // and the terminator.
    void toSimpleString(char* buffer) const;
    // Strips trailing zero digits of the coefficient, raising the exponent.
    void normalizeMantissa();

    std::uint64_t m_data[SIZE];

private:
    static std::size_t getDigitCount(std::uint64_t hi, std::uint64_t lo);
    int getLastDigit();
    KELDOR_Retcode parseExponentfromString(const char* str, short& exponent);
    void setFields(bool negative, int exponent);
};

ubxc::basic_ostream<char, ubxc::char_traits<char> >& operator<<(ubxc::basic_ostream<char, ubxc::char_traits<char> >& stream,
                                                               const Decimal& value);

} // namespace KELDOR

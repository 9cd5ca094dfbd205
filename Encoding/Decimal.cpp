// The decimal value type: text parsing, packed decimal, digit extraction,
// text forms, and the conversions delegated to the decimal floating-point
// library.
#include "Encoding/Decimal.hpp"

#include <cstdio>

#include "Encoding/DecimalFloatLibrary.hpp"
#include "Encoding/NumberText.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {
namespace {

using uint128 = unsigned __int128;
namespace dfp = DecimalFloatLibrary;

// Converts a 128-bit decimal to and from text, packed BCD, decimal64, densely packed and binary
// floating-point forms. Parsed text, scaled integers and packed digits are first gathered into an
// integer coefficient; the high word is then cleared and setCoefficient and setFields fill in the
// two words. The floating-point forms pass through the decimal library as a low and a high word.
// On the way out, the text writers split the coefficient into digits and set the point before the
// first one, adjusting the exponent by the digit count.
constexpr std::uint64_t ZERO_HIGH_WORD = 0x3040000000000000ULL;
// The largest biased field below EXP_INFINITY is 12287, and 12287 - 6176 = 6111.
constexpr int MAX_EXPONENT = Decimal::EXP_INFINITY - 1 - Decimal::EXP_BIAS;  // 6111
constexpr int MIN_EXPONENT = -Decimal::EXP_BIAS;

// 10^0 to 10^19.
constexpr std::uint64_t POWERS_OF_TEN_64[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL,
    10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
    1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL, 1000000000000000000ULL,
    10000000000000000000ULL};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Joins the 49 coefficient bits of the high word with the 64 of the low word, leaving out sign and
// exponent.
uint128 coefficientOf(const Decimal& d) {
    return (static_cast<uint128>(d.m_data[Decimal::HI_INDEX] & Decimal::MANTISSA_MASK) << 64) |
           d.m_data[Decimal::LO_INDEX];
}

// Keeps the sign and exponent bits already in the high word, so callers building a new value clear
// that word first. Coefficient bits above the 113th are dropped.
void setCoefficient(Decimal& d, uint128 coefficient) {
    d.m_data[Decimal::LO_INDEX] = static_cast<std::uint64_t>(coefficient);
    d.m_data[Decimal::HI_INDEX] = (d.m_data[Decimal::HI_INDEX] & ~Decimal::MANTISSA_MASK) |
                                  (static_cast<std::uint64_t>(coefficient >> 64) & Decimal::MANTISSA_MASK);
}

dfp::Words128 wordsOf(const Decimal& d) { return {d.m_data[Decimal::LO_INDEX], d.m_data[Decimal::HI_INDEX]}; }

void store(Decimal& d, dfp::Words128 w) {
    d.m_data[Decimal::LO_INDEX] = w.lo;
    d.m_data[Decimal::HI_INDEX] = w.hi;
}

} // namespace

// Replaces sign and exponent and keeps the coefficient. The exponent is not checked here: callers
// hold it within MIN_EXPONENT to MAX_EXPONENT, since a negative biased sum would spill into the
// sign bit.
void Decimal::setFields(bool negative, int exponent) {
    m_data[HI_INDEX] = (m_data[HI_INDEX] & MANTISSA_MASK) |
                       (static_cast<std::uint64_t>(exponent + EXP_BIAS) << EXP_SHL) | (negative ? SIGN_BIT : 0);
}

// Divides the two words, taken as one plain 128-bit integer, by ten in place and returns the
// remainder. Sign and exponent bits would count as part of the number, so getDigits masks them off
// beforehand.
int Decimal::getLastDigit() {
    std::uint64_t& hi = m_data[HI_INDEX];
    std::uint64_t& lo = m_data[LO_INDEX];
    if (hi == 0) {
        const int digit = static_cast<int>(lo % 10);
        lo /= 10;
        return digit;
    }
    // 2^64 = 10 * 0x1999999999999999 + 6: the high word's remainder r
    // carries r * 0x1999999999999999 into the low word and 6r into its digit.
    const std::uint64_t r = hi % 10;
    hi /= 10;
    // t is at most 6 * 9 + 9 = 63; its tens go into the quotient and its units are the digit. For
    // hi = 1, lo = 0 (2^64) t is 6, the low word becomes 0x1999999999999999 and the digit is 6. It
    // must be computed before lo is overwritten.
    const std::uint64_t t = 6 * r + lo % 10;
    lo = r * 0x1999999999999999ULL + lo / 10 + t / 10;
    return static_cast<int>(t % 10);
}

int Decimal::getDigits(unsigned char* digits) const {
    return digitsOf(m_data[HI_INDEX] & MANTISSA_MASK, m_data[LO_INDEX], digits);
}

// Works on a copy, because getLastDigit consumes the number. The digits come out last one first
// and are reversed afterwards; zero yields none.
int Decimal::digitsOf(std::uint64_t hi, std::uint64_t lo, unsigned char* digits) {
    Decimal work = fromWords(hi, lo);
    int count = 0;
    while (work.m_data[HI_INDEX] != 0 || work.m_data[LO_INDEX] != 0) digits[count++] = static_cast<unsigned char>(work.getLastDigit());
    for (int i = 0, j = count - 1; i < j; ++i, --j) {
        const unsigned char t = digits[i];
        digits[i] = digits[j];
        digits[j] = t;
    }
    return count;
}

// Returns the smallest n for which the coefficient is at most 10^n: 1001 gives 4, 1000 gives 3.
std::size_t Decimal::getDigitCount(std::uint64_t hi, std::uint64_t lo) {
    hi &= MANTISSA_MASK;
    if (hi == 0) {
        for (std::size_t n = 0; n < 20; ++n)
            if (lo <= POWERS_OF_TEN_64[n]) return n;
        return 20;
    }
    const uint128 value = (static_cast<uint128>(hi) << 64) | lo;
    // A nonzero high word means at least 2^64, which is above 10^19, so the search starts at
    // 10^20. The last product, 10^38, still fits in 128 bits.
    uint128 power = static_cast<uint128>(POWERS_OF_TEN_64[19]) * 10;
    for (std::size_t n = 20; n < 38; ++n, power *= 10)
        if (value <= power) return n;
    return 38;
}

// Reads what follows the digits of a number. Blank or empty text means exponent 0; other text must
// be a marker, an optional sign, digits and closing blanks.
KELDOR_Retcode Decimal::parseExponentfromString(const char* str, short& exponent) {
    exponent = 0;
    const char* p = NumberText::skipSpace(str);
    if (*p == '\0') return KELDOR_OK;
    if (*p != 'E' && *p != 'e') return KELDOR_NOT_OK;
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // An exponent marker needs its digits ("1E " is no number).
    if (!isDigit(*p)) return KELDOR_NOT_OK;
    while (*p == '0') ++p;
    int value = 0;
    bool outOfRange = false;
    for (; isDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > 32767) {
            outOfRange = true;
            // Holding the value at 32767 keeps the next step within int while the scan goes on to
            // the end. Malformed text such as "1E99999x" is thus KELDOR_NOT_OK, not an overflow.
            value = 32767;
        }
    }
    if (*NumberText::skipSpace(p) != '\0') return KELDOR_NOT_OK;
    if (outOfRange) return KELDOR_OVERFLOW;
    exponent = static_cast<short>(negative ? -value : value);
    return KELDOR_OK;
}

// Checks the whole text before touching the object, so a failed parse leaves the old value in
// place.
KELDOR_Retcode Decimal::fromString(const char* str) {
    const char* p = NumberText::skipSpace(str);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p == '\0') return KELDOR_NOT_OK;
    // Remembers where the digits began: after the zeros are skipped, p != number tells holdsDigit
    // that a zero was there, which scan does not see.
    const char* number = p;
    while (*p == '0') ++p;
    if (*p == '\0') {
        *this = Decimal();
        return KELDOR_OK;
    }
    NumberText::Digits digits;
    const KELDOR_Retcode scanned = NumberText::scan(p, MAX_PRECISION, digits);
    if (scanned != KELDOR_OK) return scanned;
    if (!NumberText::holdsDigit(digits, p != number)) return KELDOR_NOT_OK;
    short exponentPart = 0;
    if (*digits.rest != '\0') {
        const KELDOR_Retcode rc = parseExponentfromString(digits.rest, exponentPart);
        if (rc != KELDOR_OK) return rc;
    }
    // Kept fraction digits become part of the coefficient, so the exponent drops by their number:
    // "12.5E3" is 125 with exponent 3 - 1 = 2.
    const int exponent = exponentPart - static_cast<int>(digits.fractionKept);
    if (exponent < MIN_EXPONENT || exponent > MAX_EXPONENT) return KELDOR_OVERFLOW;
    m_data[HI_INDEX] = 0;
    const uint128 coefficient = NumberText::coefficient(digits);
    setCoefficient(*this, coefficient);
    // A text of zeros is +0, whatever its sign.
    setFields(negative && coefficient != 0, exponent);
    return KELDOR_OK;
}

// Cuts the magnitude down to the wanted digits with a single division, so that it is rounded only
// once. With three digits, 12350 splits into 123 and rest 50, a tie; 123 is odd, so the result is
// 124 with the exponent raised by 2.
KELDOR_Retcode Decimal::fromMagnitude(uint128 magnitude, int exponent, bool negative, int digits) {
    uint128 limit = 1;  // 10^digits
    for (int i = 0; i < digits; ++i) limit *= 10;
    bool rounded = false;
    if (magnitude >= limit) {
        uint128 divisor = 10;
        int dropped = 1;
        while (magnitude / divisor >= limit) {
            divisor *= 10;
            ++dropped;
        }
        const uint128 rest = magnitude % divisor;
        magnitude /= divisor;
        exponent += dropped;
        // Half to even; a carry into a new digit gives 10^digits, one more
        // trailing zero.
        if (rest > divisor / 2 || (rest == divisor / 2 && (magnitude & 1) != 0)) ++magnitude;
        // 99950 to three digits rounds 999 up to 1000, which is stored as 100 with the exponent
        // raised once more, to 3 in total.
        if (magnitude == limit) {
            magnitude /= 10;
            ++exponent;
        }
        // Dropping zeros alone loses nothing: 12300 to three digits still reports KELDOR_OK.
        rounded = rest != 0;
    }
    // Checked after rounding, because dropped digits raise the exponent.
    if (exponent < MIN_EXPONENT || exponent > MAX_EXPONENT) return KELDOR_OVERFLOW;
    m_data[HI_INDEX] = 0;
    setCoefficient(*this, magnitude);
    setFields(negative, exponent);
    return rounded ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// Reads digits from the high nibble on, with the sign in the last low nibble: bytes 12 3D with
// precision 3 and scale 2 give -1.23.
bool Decimal::fromPackedDecimal(const unsigned char* bcd, std::size_t length, int precision, int scale) {
    if (bcd == nullptr || length == 0) return false;
    if (scale < 0 || scale > EXP_BIAS) return false;
    // Skips leading zero bytes while another zero byte follows. Lowering precision by the two
    // digits of a byte keeps the padding test below unchanged.
    while (length > 1 && bcd[0] == 0 && bcd[1] == 0) {
        ++bcd;
        --length;
        precision -= 2;
    }
    // A field of zero bytes ends up here and reads as zero, although a sign nibble of 0 is refused
    // otherwise.
    if (length == 1 && bcd[0] == 0) {
        *this = Decimal();
        return true;
    }
    uint128 coefficient = 0;
    int significant = 0;
    auto addDigit = [&](unsigned nibble) {
        if (nibble > 9) return false;
        // Leading zeros do not count towards the 34 digits.
        if (significant > 0 || nibble != 0) {
            if (++significant > MAX_PRECISION) return false;
            coefficient = coefficient * 10 + nibble;
        }
        return true;
    };
    // An even precision leaves the first high nibble unused: precision 4 takes three bytes with
    // room for five digits. That nibble is skipped unchecked. The comparison is signed because
    // precision may have fallen below zero.
    const bool padded = static_cast<long long>(2 * length) - 1 > precision;
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (!(i == 0 && padded) && !addDigit(bcd[i] >> 4)) return false;
        if (!addDigit(bcd[i] & 0x0F)) return false;
    }
    const unsigned char last = bcd[length - 1];
    if (!addDigit(last >> 4)) return false;
    bool negative;
    switch (last & 0x0F) {
    case 0xA: case 0xC: case 0xE: case 0xF: negative = false; break;
    case 0xB: case 0xD: negative = true; break;
    default: return false;
    }
    m_data[HI_INDEX] = 0;
    setCoefficient(*this, coefficient);
    setFields(negative, -scale);
    return true;
}

KELDOR_Retcode Decimal::fromSmallDecimal(const unsigned char* src) {
    std::uint64_t word;
    // Copying the bytes avoids any alignment demand on src.
    std::memcpy(&word, src, sizeof word);
    store(*this, dfp::bid64ToBid128(word));
    return KELDOR_OK;
}

// The result of a rounding into decimal64: rounding to its 16 digits is the
// form's own precision and no loss to report; an underflow took digits
// within those 16.
namespace {
KELDOR_Retcode decimal64Result(unsigned int flags) {
    if (flags & dfp::FLAG_OVERFLOW) return KELDOR_OVERFLOW;
    return (flags & dfp::FLAG_UNDERFLOW) ? KELDOR_DATA_TRUNC : KELDOR_OK;
}
} // namespace

KELDOR_Retcode Decimal::toSmallDecimal(unsigned char* dst) const {
    unsigned int flags = 0;
    const std::uint64_t word = dfp::bid128ToBid64(wordsOf(*this), flags);
    const KELDOR_Retcode rc = decimal64Result(flags);
    // dst is written even when digits were lost, and left alone on overflow.
    if (rc != KELDOR_OVERFLOW) std::memcpy(dst, &word, sizeof word);
    return rc;
}

KELDOR_Retcode Decimal::fromDPD64(const unsigned char* src) {
    std::uint64_t word;
    std::memcpy(&word, src, sizeof word);
    store(*this, dfp::bid64ToBid128(dfp::dpdToBid64(word)));
    return KELDOR_OK;
}

KELDOR_Retcode Decimal::toDPD64(unsigned char* dst) const {
    unsigned int flags = 0;
    // Narrowing happens in the binary-integer form, which yields the rounding and the flags; the
    // later step only changes the encoding.
    const std::uint64_t bid = dfp::bid128ToBid64(wordsOf(*this), flags);
    const KELDOR_Retcode rc = decimal64Result(flags);
    if (rc == KELDOR_OVERFLOW) return rc;
    const std::uint64_t word = dfp::bidToDpd64(bid);
    std::memcpy(dst, &word, sizeof word);
    return rc;
}

KELDOR_Retcode Decimal::fromDPD128(const unsigned char* src) {
    dfp::Words128 words;
    std::memcpy(&words.lo, src, 8);
    std::memcpy(&words.hi, src + 8, 8);
    store(*this, dfp::dpdToBid128(words));
    return KELDOR_OK;
}

// Both forms have the same width and precision, so there is no rounding to report.
void Decimal::toDPD128(unsigned char* dst) const {
    const dfp::Words128 words = dfp::bidToDpd128(wordsOf(*this));
    std::memcpy(dst, &words.lo, 8);
    std::memcpy(dst + 8, &words.hi, 8);
}

// Converts to the full decimal128 precision first, then rounds to the digits wanted. Rejected
// input leaves the zero set by the initializer.
Decimal::Decimal(double value, bool& invalid) : m_data{0, ZERO_HIGH_WORD} {
    invalid = false;
    if (value != value) {
        invalid = true;
        return;
    }
    unsigned int flags = 0;
    const dfp::Words128 exact = dfp::binary64ToBid128(value, flags);
    const Decimal converted = fromWords(exact.hi, exact.lo);
    // An infinity converts without complaint but has no 17-digit quantum.
    if ((flags & dfp::FLAG_INVALID) || converted.isNull()) {
        invalid = true;
        return;
    }
    const int field = static_cast<int>((exact.hi & ~SIGN_BIT) >> EXP_SHL);
    // Moves the exponent up so that 17 digits remain. 0.1 converts to 34 digits with exponent -34;
    // the new exponent is -34 + 34 - 17 = -17, giving 0.10000000000000001.
    const int quantumField = field + static_cast<int>(getDigitCount(exact.hi, exact.lo)) - 17;
    // Quantizing takes only the exponent of this operand; its coefficient of 1 has no effect.
    const dfp::Words128 quantum{1, static_cast<std::uint64_t>(quantumField < 0 ? 0 : quantumField) << EXP_SHL};
    unsigned int ignored = 0;
    store(*this, dfp::quantize128(exact, quantum, ignored));
}

Decimal::Decimal(float value, bool& invalid) : m_data{0, ZERO_HIGH_WORD} {
    invalid = false;
    unsigned int flags = 0;
    store(*this, dfp::binary32ToBid128(value, flags));
    // Coefficient 1 with biased exponent 6169, that is 10^-7.
    const dfp::Words128 sevenFractionDigits{1, 0x3032000000000000ULL};
    store(*this, dfp::quantize128(wordsOf(*this), sevenFractionDigits, flags));
    // NaN, infinities and magnitudes from 1e27 (more than 34 digits with
    // seven fraction digits) come back as NaN, which would read as NULL.
    if ((flags & dfp::FLAG_INVALID) || isNull()) invalid = true;
}

// The value is written as a fraction: coefficient 125 with exponent -2 has three digits and gives
// "0.125E1". The buffer needs SIMPLE_STRING_SIZE bytes.
void Decimal::toSimpleString(char* buffer) const {
    if (isInfinity()) {
        std::strcpy(buffer, "inf");
        return;
    }
    if (isNull()) {
        std::strcpy(buffer, "null");
        return;
    }
    unsigned char digits[40];
    const int count = getDigits(digits);
    char* out = buffer;
    if (isNegative()) *out++ = '-';
    if (count == 0) {
        *out++ = '0';
        *out = '\0';
        return;
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < count; ++i) *out++ = static_cast<char>('0' + digits[i]);
    // The exponent has at most five characters (-6175 to 8194): 45 bytes hold
    // sign, "0.", 35 digits, "E", exponent and terminator.
    char exponentText[16];
    std::snprintf(exponentText, sizeof exponentText, "E%d", count + getExponent());
    std::strcpy(out, exponentText);
}

void Decimal::normalizeMantissa() {
    uint128 coefficient = coefficientOf(*this);
    // Zero is divisible by ten without end, so the loop below would not stop.
    if (coefficient == 0) return;
    int raised = 0;
    while (coefficient % 10 == 0) {
        coefficient /= 10;
        ++raised;
    }
    setCoefficient(*this, coefficient);
    // Removed zeros are added to the biased exponent, keeping the value: 1500 with exponent -2
    // becomes 15 with exponent 0.
    const std::uint64_t field = ((m_data[HI_INDEX] & ~SIGN_BIT) >> EXP_SHL) + static_cast<std::uint64_t>(raised);
    m_data[HI_INDEX] = (m_data[HI_INDEX] & (SIGN_BIT | MANTISSA_MASK)) | (field << EXP_SHL);
}

ubxc::basic_ostream<char, ubxc::char_traits<char> >& operator<<(ubxc::basic_ostream<char, ubxc::char_traits<char> >& stream,
                                                               const Decimal& value) {
    if (value.isInfinity()) return stream << "inf";
    if (value.isNull()) return stream << "null";
    unsigned char digits[40];
    const int count = value.getDigits(digits);
    char text[48];
    int length = 0;
    if (value.isNegative()) text[length++] = '-';
    text[length++] = '0';
    text[length++] = '.';
    // A zero coefficient adds no digits here, so the canonical zero prints as "0.E0", unlike the
    // "0" of toSimpleString.
    for (int i = 0; i < count; ++i) text[length++] = static_cast<char>('0' + digits[i]);
    text[length++] = 'E';
    text[length] = '\0';
    return stream << text << (count + value.getExponent());
}

} // namespace KELDOR

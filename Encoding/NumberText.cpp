// Plain number text scanning for the decimal and ODBC numeric parsers.
#include "Encoding/NumberText.hpp"

#include <cstring>

#include "Encoding/CLocaleSpace.hpp"

namespace KELDOR::NumberText {
namespace {

// Splits number text at its first point and turns the digits into an integer, with no copying.
// scan fills a Digits whose pointers lead into the caller's text, so that text has to outlive it;
// holdsDigit and coefficient then work from those pointers and counts. The loops stop at the
// terminating null.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipDigits(const char* p) {
    while (isDigit(*p)) ++p;
    return p;
}

} // namespace

const char* skipSpace(const char* text) {
    while (isCLocaleSpace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

KELDOR_Retcode scan(const char* text, std::size_t maxDigits, Digits& digits) {
    digits = Digits{};
    digits.integer = text;
    const char* point = std::strchr(text, '.');
    if (point == nullptr) {
        digits.rest = skipDigits(text);
        digits.integerCount = static_cast<std::size_t>(digits.rest - text);
        return digits.integerCount > maxDigits ? KELDOR_OVERFLOW : KELDOR_OK;
    }
    digits.integerCount = static_cast<std::size_t>(point - text);
    // The length test comes before the digit test, so 39 characters of any kind before the point
    // give KELDOR_OVERFLOW at a limit of 38.
    if (digits.integerCount > maxDigits) return KELDOR_OVERFLOW;
    if (skipDigits(text) != point) return KELDOR_NOT_OK;
    digits.fraction = point + 1;
    digits.rest = skipDigits(digits.fraction);
    std::size_t count = static_cast<std::size_t>(digits.rest - digits.fraction);
    while (count > 0 && digits.fraction[count - 1] == '0') --count;
    // Cannot wrap, as integerCount is at most maxDigits here. With maxDigits 5, "123.4560" loses
    // its last zero, has room for 2 of 3 fraction digits and yields the coefficient 12345.
    const std::size_t room = maxDigits - digits.integerCount;
    digits.fractionKept = count < room ? count : room;
    return KELDOR_OK;
}

bool holdsDigit(const Digits& digits, bool zerosSkipped) {
    return zerosSkipped || digits.integerCount > 0 || (digits.fraction != nullptr && digits.rest > digits.fraction);
}

unsigned __int128 coefficient(const Digits& digits) {
    unsigned __int128 value = 0;
    for (std::size_t i = 0; i < digits.integerCount; ++i) value = value * 10 + static_cast<unsigned>(digits.integer[i] - '0');
    for (std::size_t i = 0; i < digits.fractionKept; ++i) value = value * 10 + static_cast<unsigned>(digits.fraction[i] - '0');
    return value;
}

} // namespace KELDOR::NumberText

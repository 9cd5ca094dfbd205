// Differential fuzzer of the foundation library's number and date texts
// against glibc, through the checks of ubx/impl/number_text_checks.hpp. The
// first input byte picks the check, the rest makes its case:
//   0 decimal text (sign, leading zeros, digits with at most one point, an
//     exponent written in any of its forms) read as float, double and long
//     double;
//   1 the significant digits of a double and its readable text;
//   2 integers written in decimal, octal and hexadecimal, plain, padded or cut;
//   3 integers written in any radix into a buffer of any length and width;
//   4 unsigned numbers of 8 to 64 bits read from text in any base;
//   5 day numbers written as dates in every layout and read back, and
//     seconds written as times of day.
// A difference aborts.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/FuzzInput.hpp"
#include "ubx/impl/number_text_checks.hpp"

namespace {

using keldor::fuzz::Input;

void fail(const std::string& what, const std::string& input, const std::string& got, const std::string& wanted) {
    keldor::fuzz::check(false, what.c_str(), input, got, wanted);
}

std::string digits(Input& in, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + in.byte() % 10);
    return s;
}

void decimalText(Input& in) {
    std::string text;
    const std::uint8_t shape = in.byte();
    if (shape & 1) text += shape & 2 ? '-' : '+';
    text += std::string(in.byte() % 4 == 0 ? in.byte() % 30 : 0, '0');
    text += digits(in, in.byte() % 45);
    if (shape & 4) text += '.' + digits(in, in.byte() % 45);
    if (shape & 8) {
        text += shape & 16 ? 'E' : 'e';
        if (shape & 32) text += " +-"[in.byte() % 3];
        const int exponent = (in.byte() << 8 | in.byte()) % (shape & 128 ? 400 : 30000);
        text += std::to_string(exponent);
    }
    numbertext::checkDecimalText(text, fail);
}

void significantDigits(Input& in) {
    double v;
    const std::uint64_t raw = in.u64();
    std::memcpy(&v, &raw, sizeof v);
    numbertext::checkSignificantDigits(v, 1 + in.byte() % 17, 2 + in.byte() % 30, fail);
}

void integers(Input& in) {
    const std::uint64_t raw = in.u64();
    const int width = in.byte() % 3 == 0 ? 0 : in.byte() % 26;
    const int base = in.byte() % 4;
    switch (in.byte() % 4) {
    case 0: numbertext::checkWriteInteger(static_cast<long long>(raw), width, base, fail); break;
    case 1: numbertext::checkWriteInteger(static_cast<unsigned long long>(raw), width, base, fail); break;
    case 2: numbertext::checkWriteInteger(static_cast<int>(raw), width, base, fail); break;
    default: numbertext::checkWriteInteger(static_cast<short>(raw), width, base, fail); break;
    }
}

void radixText(Input& in) {
    const std::uint64_t raw = in.u64();
    const int radix = 2 + in.byte() % 35;
    const unsigned width = in.byte() % 3 == 0 ? in.byte() % 72 : 0;
    const unsigned length = in.byte() % 80;
    switch (in.byte() % 4) {
    case 0: numbertext::checkRadix(static_cast<long long>(raw), radix, width, length, fail); break;
    case 1: numbertext::checkRadix(static_cast<unsigned long long>(raw), radix, width, length, fail); break;
    case 2: numbertext::checkRadix(static_cast<int>(raw), radix, width, length, fail); break;
    default: numbertext::checkRadix(static_cast<unsigned>(raw), radix, width, length, fail); break;
    }
}

// Blanks, an optional sign, an optional "0x" and digits of the base with
// other characters mixed in.
void unsignedText(Input& in) {
    const int base = in.byte() % 37;
    const int chosen = base == 1 ? 0 : base;
    std::string text(in.byte() % 3, " \t\n\r"[in.byte() % 4]);
    if (in.byte() % 3 == 0) text += "+-"[in.byte() % 2];
    if ((chosen == 0 || chosen == 16) && in.byte() % 2) text += "0x";
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCXYZ";
    const std::size_t length = in.byte() % 40;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[in.byte() % (sizeof alphabet - 1)];
    switch (in.byte() % 4) {
    case 0: numbertext::checkUnsignedText<unsigned char>(text, chosen, fail); break;
    case 1: numbertext::checkUnsignedText<unsigned short>(text, chosen, fail); break;
    case 2: numbertext::checkUnsignedText<unsigned>(text, chosen, fail); break;
    default: numbertext::checkUnsignedText<unsigned long long>(text, chosen, fail); break;
    }
}

void dates(Input& in) {
    numbertext::checkDate(static_cast<std::uint32_t>(in.u64() % (ubxc::impl::kMaxDayNumber + 1)),
                          in.byte() % numbertext::kLayoutCount, fail);
    numbertext::checkTimeOfDay(static_cast<long>(in.u64() % 400000), fail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    switch (in.byte() % 6) {
    case 0: decimalText(in); break;
    case 1: significantDigits(in); break;
    case 2: integers(in); break;
    case 3: radixText(in); break;
    case 4: unsignedText(in); break;
    default: dates(in); break;
    }
    return 0;
}

// Differential fuzzer of the two formatted printing engines: the UTF-16
// printf family of the C runtime and the legacy engine of the encoding
// layer. The input makes one case of each engine's grammar: flags, width,
// precision, length modifier and conversion drawn from the engine's own
// tables (or a character that is no conversion), '*' arguments of any int,
// and values and texts of its own. The grammar models
// (crt/i18n/qevu16/u16_printf_grammar.hpp, Encoding/legacy_printf_grammar.hpp)
// say what each case must print, with glibc as their oracle where the engine
// documents glibc's text. A difference aborts.
#include <cstdint>
#include <cstring>
#include <string>

#include "Encoding/legacy_printf_grammar.hpp"
#include "crt/i18n/qevu16/u16_aux.h"
#include "crt/i18n/qevu16/u16_printf_grammar.hpp"
#include "tests/support/FuzzInput.hpp"

namespace {

using keldor::fuzz::Input;

template <class T>
const T& pick(Input& in, const std::vector<T>& list) {
    return list[in.byte() % list.size()];
}

// A form of the list, or a '*' of any int.
template <class Count>
Count count(Input& in, const std::vector<Count>& forms) {
    if (in.byte() % 4 != 0) return pick(in, forms);
    Count c;
    c.form = Count::Star;
    c.star = static_cast<int>(static_cast<std::uint32_t>(in.u64()));
    return c;
}

double real(Input& in) {
    const std::uint64_t bits = in.u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Code points outside the surrogates, most of them short.
char32_t codePoint(Input& in) {
    const std::uint8_t kind = in.byte();
    if (kind < 160) return 0x20 + kind % 0x5F;
    if (kind < 220) return 0xA0 + (static_cast<char32_t>(in.byte()) << 8 | in.byte()) % 0xD700;
    return 0x10000 + static_cast<char32_t>(in.u64() % 0x100000);
}

std::u32string text(Input& in) {
    std::u32string t;
    for (std::uint8_t n = in.byte() % 24; n > 0; --n) t += codePoint(in);
    return t;
}

void report(const char* engine, const std::string& format, const std::string& what, const std::string& got,
            const std::string& wanted) {
    keldor::fuzz::check(false, (std::string(engine) + ": " + what).c_str(), format, got, wanted);
}

void u16Case(Input& in) {
    using namespace u16grammar;
    Case c;
    c.flags = pick(in, flagForms());
    c.width = count(in, widthForms());
    c.precision = count(in, precisionForms());
    c.modifier = pick(in, modifierForms());
    const std::string conversions = u16_conversionCharacters;
    c.conversion = in.byte() % 8 == 0 ? pick(in, invalidConversions()) : conversions[in.byte() % conversions.size()];
    c.value.integer = static_cast<long long>(in.u64());
    c.value.real = in.byte() % 2 ? static_cast<long double>(real(in)) : pick(in, valuesOf(Kind::Float)).real;
    c.value.nullText = in.byte() < 16;
    for (char32_t cp : text(in)) c.value.text += static_cast<char16_t>(cp & 0xFFFF);
    c.before = in.byte() % 2 ? "ab" : "";
    checkCase(c, in.byte(), [&](const std::string& what, const std::string& got, const std::string& wanted) {
        report("UTF-16 printf", formatOf(c), what, got, wanted);
    });
}

void legacyCase(Input& in) {
    using namespace sp77grammar;
    Case c;
    c.flags = pick(in, flagForms());
    c.width = count(in, widthForms());
    c.precision = count(in, precisionForms());
    c.modifier = pick(in, modifierForms());
    c.conversion = in.byte() % 8 == 0 ? pick(in, invalidConversions()) : pick(in, conversions());
    c.value.integer = static_cast<long long>(in.u64());
    c.value.real = in.byte() % 2 ? real(in) : pick(in, valuesOf(Kind::Float)).real;
    c.value.nullText = in.byte() < 16;
    c.value.text = text(in);
    c.encodingNumber = kEncodingNumbers[in.byte() % std::size(kEncodingNumbers)];
    c.target = pick(in, targets());
    c.entry = static_cast<Entry>(in.byte() % kEntries);
    c.entryTarget = entryTargetOf(c.entry, c.target);
    c.before = in.byte() % 2 ? "ab" : "";
    checkCase(c, [&](const std::string& what, const std::string& got, const std::string& wanted) {
        report("legacy printf", formatOf(c), what, got, wanted);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    u16_trace_level = 0;  // invalid specifications would report on stderr
    Input in(data, size);
    if (in.byte() % 2 == 0) u16Case(in);
    else legacyCase(in);
    return 0;
}

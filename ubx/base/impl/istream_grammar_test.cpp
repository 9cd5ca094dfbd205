// The formatted input of the foundation's streams over every word of format
// flags, every extraction target (int, long, unsigned long, double, a word
// into a char array and into a string) and field widths from LONG_MIN to
// LONG_MAX, with texts from the grammar of numbers and words; held to the
// model of istream_grammar.hpp, and the model to libstdc++ where the rules
// give libstdc++'s answer.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/SweepPlan.hpp"
#include "tests/support/CLocale.hpp"
#include "ubx/base/impl/istream_grammar.hpp"
#include "ubx/istream.hpp"
#include "ubx/string.hpp"

using namespace istreamgrammar;

namespace {

// Serves a text from its get area; the rest is what was not read.
class TextBuf : public ubxc::basic_streambuf<char, ubxc::char_traits<char>> {
public:
    explicit TextBuf(std::string text) : m_text(std::move(text)) {
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }
    std::string rest() const { return std::string(gptr(), egptr()); }

private:
    std::string m_text;
};

Outcome extract(const Case& c) {
    TextBuf buf(c.text);
    ubxc::istream is(&buf, ubxc::ios_base::goodbit);
    is.flags(static_cast<IosFmtflags>(c.flags));
    is.width(c.width);
    Outcome o;
    o.value = "-";
    switch (c.target) {
    case Target::Int: { int v = 12345678; is >> v; if (v != 12345678) o.value = std::to_string(v); break; }
    case Target::Long: { long v = 12345678; is >> v; if (v != 12345678) o.value = std::to_string(v); break; }
    case Target::ULong: { unsigned long v = 12345678; is >> v; if (v != 12345678) o.value = std::to_string(v); break; }
    case Target::Double: { double v = 777.0; is >> v; if (v != 777.0) o.value = realText(v); break; }
    case Target::Array: {
        char v[kArraySize + 8];
        std::memset(v, '#', sizeof v);
        ubxc::getstring(is, v, static_cast<ubxc::streamsize>(kArraySize));
        if (v[0] != '#') o.value = std::string(v, strnlen(v, kArraySize));
        for (size_t i = kArraySize; i < sizeof v; ++i)
            if (v[i] != '#') o.value += " (written past the array)";
        break;
    }
    case Target::String: {
        ubxc::basic_string<char> v("#", 1, ubxc::allocator::internal_global_allocator());
        ubxc::getstring(is, v);
        if (!(v.size() == 1 && v[0] == '#')) o.value.assign(v.data(), v.size());
        break;
    }
    }
    o.fail = is.fail();
    o.eof = is.eof();
    o.rest = buf.rest();
    o.width = is.width();
    return o;
}

constexpr size_t kWords = static_cast<size_t>(ostreamgrammar::kFlagWords);

// Every flag word with every target and width; the text drawn from the
// case's number, so that every text meets every flag many times over.
Case caseAt(size_t index) {
    Case c;
    c.flags = static_cast<int32_t>(index % kWords);
    index /= kWords;
    c.target = static_cast<Target>(index % kTargets);
    index /= kTargets;
    c.width = widthForms()[index % widthForms().size()];
    uint64_t draw = (index + 1) * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(c.flags) * 0xBF58476D1CE4E5B9ull) ^
                    static_cast<uint64_t>(c.target) * 0x94D049BB133111EBull;
    draw ^= draw >> 31;
    c.text = texts()[draw % texts().size()];
    return c;
}

TEST(IstreamGrammar, EveryFlagWordTargetAndWidthAsTheModel) {
    const size_t total = kWords * kTargets * widthForms().size();
    // glibc and libstdc++ are the oracle as in the C locale; the engines
    // under test ignore the locale (the test command may set a hostile one).
    const keldor::test::CLocaleScope cLocale;
    const keldor::test::SweepPlan plan("istream_grammar");
    size_t failures = 0, cases = 0, standard = 0;
    plan.visit(total, 60000, [&](size_t index) {
        if (failures >= 20) return;  // enough to go on
        ++cases;
        const Case c = caseAt(index);
        const Outcome got = extract(c);
        const Outcome want = expected(c);
        auto fail = [&](const char* what, const Outcome& a, const Outcome& b) {
            ADD_FAILURE() << "case " << index << " of " << total << ": flags " << std::hex << c.flags << std::dec
                          << " target " << static_cast<int>(c.target) << " width " << c.width << " text [" << c.text
                          << "]\n  " << what << "\n  got:    " << describe(a) << "\n  wanted: " << describe(b);
            ++failures;
        };
        if (!(got == want)) fail("the extraction", got, want);
        if (const std::optional<Outcome> theirs = libstdcxx(c, want)) {
            ++standard;
            if (!(*theirs == want)) fail("the model differs from libstdc++", want, *theirs);
        }
    });
    std::fprintf(stderr, "istream_grammar: %zu of %zu cases, %zu of them also against libstdc++\n", cases, total, standard);
}

}  // namespace

// The formatted output of the foundation's streams over every word of
// format flags, widths and precisions from the smallest to the largest
// streamsize, fill characters and values of every inserted type, into a
// buffer that refuses after 316 characters; held to the model of
// ostream_grammar.hpp, and the model to libstdc++ where the facet's rules
// give libstdc++'s text.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/SweepPlan.hpp"
#include "tests/support/CLocale.hpp"
#include "ubx/base/impl/ostream_grammar.hpp"
#include "ubx/base/impl/stream_testing.hpp"
#include "ubx/ostream.hpp"

using namespace ostreamgrammar;

namespace {

// A flag added to the enumeration must reach the model.
TEST(OstreamGrammar, TheModelKnowsEveryFlagBit) {
    EXPECT_EQ(knownBits() & kUnusedBits, 0);
    EXPECT_EQ(knownBits() | kUnusedBits, kFlagWords - 1) << "a flag bit the model does not know";
}

constexpr size_t kRoom = 16, kAccepted = 300;  // the buffer takes 316 characters, then refuses

void insert(ubxc::ostream& os, const Value& v) {
    switch (v.type) {
    case Type::Bool: os << static_cast<bool>(v.integer); break;
    case Type::Char: os << static_cast<char>(v.integer); break;
    case Type::Text: os << v.text.c_str(); break;
    case Type::Short: os << static_cast<short>(v.integer); break;
    case Type::UShort: os << static_cast<unsigned short>(v.integer); break;
    case Type::Int: os << static_cast<int>(v.integer); break;
    case Type::UInt: os << static_cast<unsigned>(v.integer); break;
    case Type::Long: os << static_cast<long>(v.integer); break;
    case Type::ULong: os << static_cast<unsigned long>(v.integer); break;
    case Type::LongLong: os << v.integer; break;
    case Type::ULongLong: os << static_cast<unsigned long long>(v.integer); break;
    case Type::Float: os << static_cast<float>(v.real); break;
    case Type::Double: os << static_cast<double>(v.real); break;
    case Type::LongDouble: os << v.real; break;
    case Type::Pointer: os << reinterpret_cast<const void*>(static_cast<uintptr_t>(v.integer)); break;
    }
}

// Case numbers: every flag word with every width and precision; type,
// value and fill drawn from the number.
Case caseAt(size_t index) {
    Case c;
    c.flags = static_cast<int32_t>(index % static_cast<size_t>(kFlagWords));
    index /= static_cast<size_t>(kFlagWords);
    c.width = widthForms()[index % widthForms().size()];
    index /= widthForms().size();
    c.precision = precisionForms()[index % precisionForms().size()];
    uint64_t draw = (index + 1) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(c.flags) * 0xBF58476D1CE4E5B9ull;
    draw ^= draw >> 29;
    const Type type = static_cast<Type>(draw % kTypes);
    draw /= kTypes;
    const std::vector<Value> values = valuesOf(type);
    c.value = values[draw % values.size()];
    draw /= values.size();
    c.fill = kFills[draw % sizeof kFills];
    return c;
}

TEST(OstreamGrammar, EveryFlagWordWidthAndPrecisionAsTheModel) {
    const size_t total = static_cast<size_t>(kFlagWords) * widthForms().size() * precisionForms().size();
    // glibc and libstdc++ are the oracle as in the C locale; the engines
    // under test ignore the locale (the test command may set a hostile one).
    const keldor::test::CLocaleScope cLocale;
    const keldor::test::SweepPlan plan("ostream_grammar");
    size_t failures = 0, cases = 0, standard = 0;
    plan.visit(total, 100000, [&](size_t index) {
        if (failures >= 20) return;  // enough to go on
        ++cases;
        const Case c = caseAt(index);
        ubxc::test::ScriptedBuf<> buf(kRoom, kAccepted);
        ubxc::ostream os(&buf, ubxc::ios_base::goodbit);
        os.flags(static_cast<IosFmtflags>(c.flags));
        os.width(c.width);
        os.precision(c.precision);
        if (c.fill != 0) os.fill(c.fill);
        insert(os, c.value);
        const Expected e = expected(c);
        const long long length = lengthOf(e);
        const std::string want = firstCharacters(e, c.fill != 0 ? c.fill : ' ', kRoom + kAccepted);
        const bool cut = length > static_cast<long long>(kRoom + kAccepted);
        auto fail = [&](const std::string& what, const std::string& got, const std::string& wanted) {
            ADD_FAILURE() << "case " << index << " of " << total << ": flags " << std::hex << c.flags << std::dec
                          << " width " << c.width << " precision " << c.precision << " fill '" << c.fill << "' type "
                          << static_cast<int>(c.value.type) << " value " << static_cast<double>(c.value.real) << "/"
                          << c.value.integer << "/" << c.value.text << "\n  " << what << "\n  got:    [" << got
                          << "]\n  wanted: [" << wanted << "]";
            ++failures;
        };
        if (buf.text() != want) fail("text", buf.text().substr(0, 400), want.substr(0, 400));
        if (os.rdstate() != (cut ? ubxc::ios_base::badbit : ubxc::ios_base::goodbit))
            fail("state", std::to_string(os.rdstate()), cut ? "badbit" : "good");
        if (os.width() != 0) fail("width after the insertion", std::to_string(os.width()), "0");
        if (!cut) {
            if (const std::optional<std::string> theirs = libstdcxxText(c)) {
                ++standard;
                if (*theirs != want) fail("the model differs from libstdc++", want, *theirs);
            }
        }
    });
    std::fprintf(stderr, "ostream_grammar: %zu of %zu cases, %zu of them also against libstdc++\n", cases, total, standard);
}

}  // namespace

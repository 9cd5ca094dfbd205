// The UTF-16 printf family over the whole grammar of its parser: every flag
// form, width and precision (digits, or '*' from INT_MIN to INT_MAX), length
// modifier and conversion of the parser's tables, every character that is no
// conversion, at capacities around the end of the text and through every
// entry point; the output held to the model of u16_printf_grammar.hpp, and
// the model to glibc where the engine documents glibc's output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crt/i18n/qevu16/u16_aux.h"
#include "crt/i18n/qevu16/u16_printf_grammar.hpp"
#include "tests/support/SweepPlan.hpp"

using namespace u16grammar;

namespace {

class U16PrintfGrammar : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = u16_trace_level;
        u16_trace_level = 0;  // the invalid forms would report on stderr
    }
    void TearDown() override { u16_trace_level = m_level; }

private:
    int m_level = 0;
};

// A form added to a table of the parser must reach the model, and the model
// must not keep a form the parser no longer has.
TEST_F(U16PrintfGrammar, TheModelKnowsEveryFormOfTheParsersTables) {
    for (const char* c = u16_conversionCharacters; *c != 0; ++c)
        EXPECT_TRUE(kindOf(*c).has_value()) << "conversion '" << *c << "' has no kind in kConversionKinds";
    for (const ConversionKind& k : kConversionKinds)
        EXPECT_NE(std::strchr(u16_conversionCharacters, k.conversion), nullptr) << k.conversion;
    for (const LengthModifierEntry* m = u16_lengthModifiers; m->text != nullptr; ++m)
        EXPECT_TRUE(knownModifier(m->value)) << "modifier \"" << m->text << "\" has no argument type in argumentOf";
    // The layout of expected() knows these flags.
    for (const char* f = u16_flagCharacters; *f != 0; ++f) EXPECT_NE(std::strchr("-+ #0", *f), nullptr) << *f;
    EXPECT_EQ(std::strlen(u16_flagCharacters), 5u);
}

// The zeros past a floating-point text's exact digits are the model's own
// step (glibc would need gigabytes for them): held to glibc where glibc
// prints them in reasonable time.
TEST_F(U16PrintfGrammar, ZerosPastTheExactDigitsAreGlibcs) {
    for (const char* conversion : {"f", "e", "A", "g"}) {
        for (const char* flags : {"", "#"}) {
            for (long double v : {1.0L / 3, 1e300L, 0x1p-1074L, 0.5L}) {
                Case c;
                c.flags = flags;
                c.conversion = conversion[0];
                c.precision = Count{Count::Digits, "5000", 0};
                c.value.real = v;
                const FloatText t = floatText(c, v, 5000);
                const std::string model = t.head + std::string(static_cast<size_t>(t.zeros), '0') + t.tail;
                const std::string format = std::string("%") + flags + ".5000" + conversion;
                EXPECT_EQ(model, printed(format.c_str(), static_cast<double>(v))) << format << " " << static_cast<double>(v);
            }
        }
    }
}

TEST_F(U16PrintfGrammar, EveryCaseOfTheGrammarAsTheModel) {
    const Grammar grammar;
    const keldor::test::SweepPlan plan("u16_printf_grammar");
    size_t failures = 0, cases = 0, glibc = 0;
    plan.visit(grammar.size(), 40000, [&](size_t index) {
        if (failures >= 20) return;  // enough to go on
        ++cases;
        const Case c = grammar.at(index);
        checkCase(c, index, [&](const std::string& what, const std::string& got, const std::string& wanted) {
            ADD_FAILURE() << "case " << index << " of " << grammar.size() << ": " << formatOf(c) << "\n  " << what
                          << "\n  got:    " << got << "\n  wanted: " << wanted;
            ++failures;
        }, &glibc);
    });
    std::fprintf(stderr, "u16_printf_grammar: %zu of %zu cases, %zu of them also against glibc\n", cases, grammar.size(), glibc);
}

}  // namespace

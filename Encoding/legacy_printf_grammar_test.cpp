// The legacy printing engine over the whole grammar of its parser: every
// flag form, width and precision (digits, or '*' from INT_MIN to INT_MAX),
// length modifier and conversion of its tables, every character that is no
// conversion, into every target encoding and through every entry point, at
// capacities around the end of the text; the output held to the model of
// legacy_printf_grammar.hpp, and the model to glibc where the two agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Encoding/legacy_printf_grammar.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/SweepPlan.hpp"

using namespace sp77grammar;

namespace {

// A form added to the engine's grammar must reach the model, and the model
// must not keep a form the engine no longer has.
TEST(LegacyPrintfGrammar, TheModelKnowsEveryFormOfTheEnginesGrammar) {
    for (char c : conversions()) EXPECT_TRUE(kindOf(c).has_value()) << "conversion '" << c << "' has no kind";
    for (const ConversionKind& k : kConversionKinds) EXPECT_TRUE(sp77isConversion(k.conversion)) << k.conversion;
    for (const char* f = sp77FlagCharacters; *f != 0; ++f) EXPECT_TRUE(knownFlag(*f)) << "flag '" << *f << "'";
    for (const char* m = sp77LengthModifiers; *m != 0; ++m) EXPECT_TRUE(knownModifier(*m)) << "modifier '" << *m << "'";
}

TEST(LegacyPrintfGrammar, EveryCaseOfTheGrammarAsTheModel) {
    const Grammar grammar;
    // glibc and libstdc++ are the oracle as in the C locale; the engines
    // under test ignore the locale (the test command may set a hostile one).
    const keldor::test::CLocaleScope cLocale;
    const keldor::test::SweepPlan plan("legacy_printf_grammar");
    size_t failures = 0, cases = 0, glibc = 0;
    plan.visit(grammar.size(), 20000, [&](size_t index) {
        if (failures >= 20) return;  // enough to go on
        ++cases;
        const Case c = grammar.at(index);
        checkCase(c, [&](const std::string& what, const std::string& got, const std::string& wanted) {
            ADD_FAILURE() << "case " << index << " of " << grammar.size() << ": " << formatOf(c) << " entry "
                          << static_cast<int>(c.entry) << " target " << c.target->whichEncodingClass << " '=' "
                          << c.encodingNumber << "\n  " << what << "\n  got:    " << got << "\n  wanted: " << wanted;
            ++failures;
        }, &glibc);
    });
    std::fprintf(stderr, "legacy_printf_grammar: %zu of %zu cases, %zu of them also against glibc\n", cases, grammar.size(), glibc);
}

}  // namespace

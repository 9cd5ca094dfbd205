// Character classes and case maps of UTF-16 units: the Unicode 3.1 rows and
// counts that the tables must reproduce, every unit in every class against
// an independent oracle, and the committed table against a fresh run of its
// generator.
#include "crt/i18n/qevu16/u16_cty.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

#include "tests/support/CLocale.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

// Holds the classifiers and case maps against fixed counts and rows, a Python oracle, the C
// library and a fresh run of the table generator. The counts reveal that a map has gained or lost
// entries, and the rows show which units are wrong. The two tests that run Python are skipped
// where the Unicode data file cannot be read, so the counts, rows and ASCII comparison are the
// checks that remain there.
TEST(U16Cty, CaseMapsChangeTheUnitCountsOfUnicode31) {
    int lower = 0, upper = 0;
    for (int c = 0; c <= 0xFFFF; ++c) {
        lower += tolowerU16(c) != c;
        upper += toupperU16(c) != c;
    }
    EXPECT_EQ(lower, 697);
    EXPECT_EQ(upper, 707);
}

// One run of units from first to last. A delta is added to each unit, while an absolute target of
// 0 or more replaces the delta; -1 means that there is none. The row 0x0100 to 0x012E with step 2
// and lower delta 1 says that 0x0100 maps to 0x0101, 0x0102 to 0x0103 and so on, and leaves the
// units between them unchecked.
struct MapRow {
    int first, last, step;
    int lowerDelta;  // tolowerU16(c) - c, or an absolute target when absLower
    int upperDelta;
    int absLower = -1, absUpper = -1;
};

TEST(U16Cty, CaseMapRowsOfUnicode31) {
    // Absolute targets serve units whose partner lies far away, and runs that share one target:
    // 0x01C4, 0x01C5 and 0x01C6 all have the lower form 0x01C6 and the upper form 0x01C4.
    const MapRow rows[] = {
        {0x00C0, 0x00D6, 1, 32, 0},  {0x00D8, 0x00DE, 1, 32, 0},
        {0x00E0, 0x00F6, 1, 0, -32}, {0x00F8, 0x00FE, 1, 0, -32},
        {0x00B5, 0x00B5, 1, 0, 0, -1, 0x039C},
        {0x00DF, 0x00DF, 1, 0, 0},
        {0x00FF, 0x00FF, 1, 0, 0, -1, 0x0178},
        {0x0100, 0x012E, 2, 1, 0},
        {0x0130, 0x0130, 1, 0, 0, 0x0069, -1},
        {0x0131, 0x0131, 1, 0, 0, -1, 0x0049},
        {0x017F, 0x017F, 1, 0, 0, -1, 0x0053},
        {0x01C4, 0x01C6, 1, 0, 0, 0x01C6, 0x01C4},
        {0x0345, 0x0345, 1, 0, 0, -1, 0x0399},
        {0x0391, 0x03A1, 1, 32, 0},  {0x03A3, 0x03AB, 1, 32, 0},
        {0x03C2, 0x03C2, 1, 0, 0, -1, 0x03A3},
        {0x03F4, 0x03F4, 1, 0, 0, 0x03B8, -1},
        {0x03F5, 0x03F5, 1, 0, 0, -1, 0x0395},
        {0x0400, 0x040F, 1, 80, 0},  {0x0410, 0x042F, 1, 32, 0},
        {0x0531, 0x0556, 1, 48, 0},  {0x10A0, 0x10C5, 1, 0, 0},
        {0x1E00, 0x1E94, 2, 1, 0},   {0x1EA0, 0x1EF8, 2, 1, 0},
        {0x1E9B, 0x1E9B, 1, 0, 0, -1, 0x1E60},
        {0x1F80, 0x1F87, 1, 0, 8},
        {0x1FB3, 0x1FB3, 1, 0, 0, -1, 0x1FBC},
        {0x1FBE, 0x1FBE, 1, 0, 0, -1, 0x0399},
        {0x2126, 0x2126, 1, 0, 0, 0x03C9, -1},
        {0x212A, 0x212A, 1, 0, 0, 0x006B, -1},
        {0x212B, 0x212B, 1, 0, 0, 0x00E5, -1},
        {0x2160, 0x216F, 1, 16, 0},  {0x24B6, 0x24CF, 1, 26, 0},
        {0xFF21, 0xFF3A, 1, 32, 0},  {0xFF41, 0xFF5A, 1, 0, -32},
        // Later additions and later mappings are absent.
        {0x0220, 0x0220, 1, 0, 0},   {0x0500, 0x050F, 1, 0, 0},
        {0x04C0, 0x04C0, 1, 0, 0},   {0x2D00, 0x2D25, 1, 0, 0},
        {0x0041, 0x005A, 1, 32, 0},  {0x0061, 0x007A, 1, 0, -32},
    };
    for (const auto& r : rows) {
        for (int c = r.first; c <= r.last; c += r.step) {
            // For 0x00B5 the lower form has no absolute target and a delta of 0, so the unit
            // itself is expected, while the upper form is the absolute 0x039C.
            int lower = r.absLower >= 0 ? r.absLower : c + r.lowerDelta;
            int upper = r.absUpper >= 0 ? r.absUpper : c + r.upperDelta;
            EXPECT_EQ(tolowerU16(c), lower) << std::hex << c;
            EXPECT_EQ(toupperU16(c), upper) << std::hex << c;
        }
    }
    // The maps are not inverses: 0x0130 goes down to 0x0069, but 0x0069 goes up to 0x0049.
    EXPECT_EQ(toupperU16(0x0069), 0x0049);
    EXPECT_EQ(tolowerU16(0x00C9), 0x00E9);
    // 0x10400 is a capital letter in Unicode, but it is no single UTF-16 unit and so must come
    // back unchanged.
    for (int c : {-1, -200, 0x10000, 0x10400, 0x7FFFFFFF}) {
        EXPECT_EQ(tolowerU16(c), c);
        EXPECT_EQ(toupperU16(c), c);
    }
}

TEST(U16Cty, ClassesOfUnicode31) {
    // The columns hold the exact results, 1 or 0, so a classifier that returned some other nonzero
    // value would fail.
    struct Row {
        int c;
        int upper, lower, alpha, alnum, print, graph, punct, space, cntrl;
    };
    // Classes may overlap: 0x00A0 is both punctuation and space, and 0x2028 is punctuation, space
    // and control at once.
    const Row rows[] = {
        //  c      up lo al an pr gr pu sp ct
        {0x0041, 1, 0, 1, 1, 1, 1, 0, 0, 0},
        {0x0061, 0, 1, 1, 1, 1, 1, 0, 0, 0},
        {0x0030, 0, 0, 0, 1, 1, 1, 0, 0, 0},
        {0x0020, 0, 0, 0, 0, 1, 0, 0, 1, 0},
        {0x0021, 0, 0, 0, 0, 1, 1, 1, 0, 0},
        {0x0009, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {0x00A0, 0, 0, 0, 0, 1, 1, 1, 1, 0},
        {0x01C5, 0, 0, 1, 1, 1, 1, 0, 0, 0},  // Lt
        {0x0220, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // new in 3.2
        {0x03F4, 1, 0, 1, 1, 1, 1, 0, 0, 0},  // new in 3.1
        {0x0300, 0, 0, 0, 0, 1, 1, 1, 0, 0},  // mark
        {0x06DD, 0, 0, 0, 0, 1, 1, 1, 0, 0},  // enclosing mark in 3.1, a format control from 3.2
        {0x20DD, 0, 0, 0, 0, 1, 1, 1, 0, 0},  // enclosing mark
        {0x00BD, 0, 0, 0, 1, 1, 1, 0, 0, 0},  // No
        {0x2160, 0, 0, 0, 1, 1, 1, 0, 0, 0},  // Nl: a number, not a letter
        {0x180B, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {0x200B, 0, 0, 0, 0, 1, 1, 1, 1, 0},  // a space, but not U+0020
        {0x2028, 0, 0, 0, 0, 1, 1, 1, 1, 1},
        {0x3000, 0, 0, 0, 0, 1, 1, 1, 1, 0},
        {0xFEFF, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {0xD800, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xE000, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x4E00, 0, 0, 1, 1, 1, 1, 0, 0, 0},
        {0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(isupperU16(r.c), r.upper) << std::hex << r.c;
        EXPECT_EQ(islowerU16(r.c), r.lower) << std::hex << r.c;
        EXPECT_EQ(isalphaU16(r.c), r.alpha) << std::hex << r.c;
        EXPECT_EQ(isalnumU16(r.c), r.alnum) << std::hex << r.c;
        EXPECT_EQ(isprintU16(r.c), r.print) << std::hex << r.c;
        EXPECT_EQ(isgraphU16(r.c), r.graph) << std::hex << r.c;
        EXPECT_EQ(ispunctU16(r.c), r.punct) << std::hex << r.c;
        EXPECT_EQ(isspaceU16(r.c), r.space) << std::hex << r.c;
        EXPECT_EQ(iscntrlU16(r.c), r.cntrl) << std::hex << r.c;
    }
    EXPECT_EQ(isspaceU16(0x200B), 1);
    EXPECT_EQ(isspaceU16(0xFEFF), 0);
    for (int c : {-1, 0x10000, 0x7FFFFFFF}) {
        EXPECT_EQ(isprintU16(c), 0);
        EXPECT_EQ(isalphaU16(c), 0);
        EXPECT_EQ(iscntrlU16(c), 0);
    }
    // Hits are gathered in ascending order, hence digits, capitals, small letters. A wrongly
    // accepted unit such as the fullwidth digit 0xFF11 would lengthen the string, even though the
    // cast drops its high byte.
    std::string hex;
    for (int c = 0; c < 0x10000; ++c)
        if (isxdigitU16(c))
            hex.push_back(static_cast<char>(c));
    EXPECT_EQ(hex, "0123456789ABCDEFabcdef");
}

// Every unit of the plane in every class, against the classes that the
// rules' lists and the Unicode 3.1 data give (u16_cty_oracle.py).
TEST(U16Cty, EveryUnitInEveryClassAsTheRulesState) {
    if (access("/usr/share/unicode/DerivedAge.txt", R_OK) != 0)
        GTEST_SKIP() << "Unicode data files are not installed";
    const std::pair<const char*, int (*)(int)> classifiers[] = {
        {"upper", isupperU16}, {"lower", islowerU16}, {"alpha", isalphaU16},   {"alnum", isalnumU16},
        {"print", isprintU16}, {"graph", isgraphU16}, {"punct", ispunctU16},   {"xdigit", isxdigitU16},
        {"space", isspaceU16}, {"cntrl", iscntrlU16},
    };
    const auto rows = keldor::test::pythonRows("crt/i18n/qevu16", "u16_cty_oracle", "rows()");
    // Catches a class that the oracle knows but the list above lacks; the loop below finds the
    // opposite case.
    ASSERT_EQ(rows.size(), std::size(classifiers)) << "the oracle names one row per class";
    for (const auto& [name, classify] : classifiers) {
        // Rows are found by name, so the oracle may list its classes in any order.
        const std::string* bits = nullptr;
        for (const auto& row : rows)
            if (row.size() == 2 && row[0] == name)
                bits = &row[1];
        ASSERT_NE(bits, nullptr) << "no oracle row for " << name;
        // 2048 words of 32 bits cover the 65536 units, and each word is written as eight
        // hexadecimal digits.
        ASSERT_EQ(bits->size(), 2048u * 8);
        int wrong = 0;
        for (int c = 0; c <= 0xFFFF; ++c) {
            // For 0x41 this reads word 2, the digits 16 to 23, and the next line takes bit 1 of
            // it, the same layout as in the tables under test.
            const unsigned long word = std::stoul(bits->substr(static_cast<size_t>(c >> 5) * 8, 8), nullptr, 16);
            const int expected = static_cast<int>((word >> (c & 31)) & 1u);
            // The counter grows only on a mismatch. The first ten are reported one by one, and the
            // count goes on so that the final check shows the total.
            if (classify(c) != expected && ++wrong <= 10)
                ADD_FAILURE() << name << " of U+" << std::hex << c << " is " << classify(c) << ", the rules say "
                              << expected;
        }
        EXPECT_EQ(wrong, 0) << name;
    }
}

// ASCII answers as the C library does in the C locale.
TEST(U16Cty, AsciiAgreesWithTheCLibrary) {
    const keldor::test::CLocaleScope cLocale;  // the oracle's classes and case
    // The space class is left out on purpose of this comparison's scope: 0x1C to 0x1F are spaces
    // here but not in the C locale.
    for (int c = 0; c < 0x80; ++c) {
        // The C library may return any nonzero value for yes; the double negation turns it into
        // the 1 that the classifiers give.
        EXPECT_EQ(isupperU16(c), !!isupper(c)) << c;
        EXPECT_EQ(islowerU16(c), !!islower(c)) << c;
        EXPECT_EQ(isalphaU16(c), !!isalpha(c)) << c;
        EXPECT_EQ(isalnumU16(c), !!isalnum(c)) << c;
        EXPECT_EQ(isprintU16(c), !!isprint(c)) << c;
        EXPECT_EQ(isgraphU16(c), !!isgraph(c)) << c;
        EXPECT_EQ(ispunctU16(c), !!ispunct(c)) << c;
        EXPECT_EQ(iscntrlU16(c), !!iscntrl(c)) << c;
        EXPECT_EQ(tolowerU16(c), tolower(c)) << c;
        EXPECT_EQ(toupperU16(c), toupper(c)) << c;
    }
}

TEST(U16Cty, CommittedTableMatchesItsGenerator) {
    std::string dir = std::string(keldor::test::sourceDir()) + "/crt/i18n/qevu16";
    if (access("/usr/share/unicode/DerivedAge.txt", R_OK) != 0)
        GTEST_SKIP() << "Unicode data files are not installed";
    // Only standard output counts as the table, so messages on the error stream are dropped.
    std::string fresh = keldor::test::runCommand(std::string(keldor::test::pythonPath()) + " " + dir +
                                                 "/gen_u16ctype.py 2>/dev/null");
    std::ifstream in(dir + "/u16_cty_tab.h");
    std::stringstream committed;
    committed << in.rdbuf();
    // Compares the whole text, comments included, so a hand edit of the header or a generator
    // changed without a new run shows up here.
    EXPECT_EQ(fresh, committed.str());
}

}  // namespace

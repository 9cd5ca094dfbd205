// The character parameter encoder: headers and CESU-8 bytes per source
// encoding, continued fields, a pending field, no room; the pad lengths.
#include "Interfaces/KELDOR/impl/translators/CharacterParameter.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/PythonRows.hpp"

namespace {

using namespace keldor::test::translator_tests;
using support::UC::char_iterator;

template <int N>
KELDOR_Retcode add(Translator& t, ParametersBuffer& b, ConnectionItem& c, const Bytes& text, bool commit = true,
                   bool reused = false, bool dae = false) {
    const char_iterator<N> begin(text.data(), text.size());
    return t.addCharacterData<N>(b.part, c, TypeCode_STRING, begin, begin.end(), commit, reused, dae);
}

TEST(CharacterParameter, EncodingsHeadersAndContinuations) {
    TranslatorTestBed bed;
    keldor::test::BaseOnlyTranslator t(3, 3, keldor::test::parameterDescription(TypeCode_NVARCHAR, 10), bed.statement);
    const Bytes cesu = {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80};  // U+1F600 as a surrogate pair
    struct Case {
        const char* name;
        std::function<KELDOR_Retcode(ParametersBuffer&)> call;
        Bytes expected;
    } cases[] = {
        {"utf8", [&](ParametersBuffer& b) { return add<4>(t, b, bed.statement, {0xF0, 0x9F, 0x98, 0x80}); },
         Bytes{29, 6}},
        {"ucs2be", [&](ParametersBuffer& b) { return add<2>(t, b, bed.statement, {0xD8, 0x3D, 0xDE, 0x00}); },
         Bytes{29, 6}},
        {"ucs2le", [&](ParametersBuffer& b) { return add<3>(t, b, bed.statement, {0x3D, 0xD8, 0x00, 0xDE}); },
         Bytes{29, 6}},
        {"ucs4be", [&](ParametersBuffer& b) { return add<8>(t, b, bed.statement, {0, 1, 0xF6, 0}); }, Bytes{29, 6}},
        {"ucs4le", [&](ParametersBuffer& b) { return add<9>(t, b, bed.statement, {0, 0xF6, 1, 0}); }, Bytes{29, 6}},
    };
    for (const Case& c : cases) {
        ParametersBuffer b(64);
        EXPECT_EQ(c.call(b), KELDOR_OK) << c.name;
        Bytes expected = c.expected;
        expected.insert(expected.end(), cesu.begin(), cesu.end());
        EXPECT_EQ(b.row(), expected) << c.name;
    }
    // Malformed UTF-8 is refused before anything is written.
    const Bytes malformed[] = {{'a', 0xC3, 'b', 'c'}, {'a', 0xC3}, {0x80}, {0xC0, 0x80}, {0xED, 0xA0, 0x80},
                               {0xF4, 0x90, 0x80, 0x80}, {0xF8, 0x88, 0x80, 0x80, 0x80},
                               // the same faults behind a character above U+FFFF
                               {0xF0, 0x9F, 0x98, 0x80, 'a', 0xC3, 'b'}, {0xF0, 0x9F, 0x98, 0x80, 0xC3},
                               {0xF0, 0x9F, 0x98, 0x80, 0xFF, 'x'}, {0xF0, 0x9F, 0x98, 0x80, 0xED, 0xA0, 0x80}};
    for (const Bytes& text : malformed) {
        ParametersBuffer broken(64);
        const Bytes before = broken.image();
        EXPECT_EQ(add<4>(t, broken, bed.statement, text), KELDOR_NOT_OK) << keldor::test::toHex(text.data(), text.size());
        EXPECT_EQ(bed.errorCode(), -10427);
        EXPECT_EQ(bed.errorText(), "Conversion of parameter/column (3) from data type UTF8 to NVARCHAR failed");
        EXPECT_EQ(broken.image(), before);
        EXPECT_EQ(broken.part.m_fieldsize, 0u);
    }

    // An empty text; data at execution with a continuation of 10 bytes.
    ParametersBuffer b(64);
    EXPECT_EQ(add<1>(t, b, bed.statement, {}), KELDOR_OK);
    EXPECT_EQ(add<1>(t, b, bed.statement, {'x', 'y'}, true, false, true), KELDOR_OK);
    EXPECT_EQ(add<1>(t, b, bed.statement, Bytes(10, 'z'), false, true), KELDOR_OK);
    Bytes expected = {29, 0, 29, 247, 12, 0, 0, 0, 'x', 'y'};
    expected.insert(expected.end(), 10, 'z');
    EXPECT_EQ(b.row(), expected);
    EXPECT_EQ(b.part.m_fieldsize, 0u);
}

TEST(CharacterParameter, PendingFieldAndNoRoom) {
    TranslatorTestBed bed;
    keldor::test::BaseOnlyTranslator t(3, 3, keldor::test::parameterDescription(TypeCode_NVARCHAR, 10), bed.statement);
    ParametersBuffer b(64);
    EXPECT_EQ(add<2>(t, b, bed.statement, {0, 'a'}, false), KELDOR_OK);  // left pending
    EXPECT_EQ(add<2>(t, b, bed.statement, {0, 'b'}), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Conversion of parameter/column (3) from data type UCS2 (BE) to NVARCHAR failed");

    ParametersBuffer tight(4);  // one byte short of type, length and three bytes
    const Bytes before = tight.image();
    EXPECT_EQ(add<1>(t, tight, bed.statement, {'a', 'b', 'c'}), KELDOR_BUFFER_FULL);
    EXPECT_EQ(tight.image(), before);
    EXPECT_EQ(tight.part.m_fieldsize, 0u);
    EXPECT_EQ(tight.part.m_fielddataoffset, 0u);
}

// A UCS-4 value beyond U+10FFFF has no CESU-8 form: the text is refused
// whole, never sent cut at that character.
TEST(CharacterParameter, UCS4BeyondTheLastCodePointIsRefused) {
    TranslatorTestBed bed;
    keldor::test::BaseOnlyTranslator t(3, 3, keldor::test::parameterDescription(TypeCode_NVARCHAR, 10), bed.statement);
    struct Case {
        const char* name;
        std::function<KELDOR_Retcode(ParametersBuffer&)> call;
        const char* hosttype;
    } cases[] = {
        {"be 110000 inside", [&](ParametersBuffer& b) { return add<8>(t, b, bed.statement, {0, 0, 0, 'a', 0, 0x11, 0, 0, 0, 0, 0, 'b'}); },
         "UCS4 BE"},
        {"be 80000000", [&](ParametersBuffer& b) { return add<8>(t, b, bed.statement, {0x80, 0, 0, 0}); }, "UCS4 BE"},
        {"le FFFFFFFF last", [&](ParametersBuffer& b) { return add<9>(t, b, bed.statement, {'a', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}); },
         "UCS4 LE"},
    };
    for (const Case& c : cases) {
        bed.error().clear();
        ParametersBuffer b(64);
        const Bytes before = b.image();
        EXPECT_EQ(c.call(b), KELDOR_NOT_OK) << c.name;
        EXPECT_EQ(bed.errorCode(), -10427) << c.name;
        EXPECT_EQ(bed.errorText(),
                  std::string("Conversion of parameter/column (3) from data type ") + c.hosttype + " to NVARCHAR failed")
            << c.name;
        EXPECT_EQ(b.image(), before) << c.name;
        EXPECT_EQ(b.part.m_fieldsize, 0u) << c.name;
    }
    // U+10FFFF itself is the last code point and goes as a surrogate pair.
    ParametersBuffer last(64);
    EXPECT_EQ(add<8>(t, last, bed.statement, {0, 0x10, 0xFF, 0xFF}), KELDOR_OK);
    EXPECT_EQ(last.row(), (Bytes{29, 6, 0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF}));
}

// A surrogate that is not half of a high-low pair stands for no character:
// in every encoding the text is refused before anything is written, as
// UTF-8 refuses the three bytes of a surrogate. A pair split between the
// pieces of a value given in pieces is whole on the wire and goes.
TEST(CharacterParameter, ALoneSurrogateIsRefusedInEveryEncoding) {
    TranslatorTestBed bed;
    keldor::test::BaseOnlyTranslator t(3, 3, keldor::test::parameterDescription(TypeCode_NVARCHAR, 10), bed.statement);
    // The code units of each text, written in the encoding of each case.
    const std::vector<std::vector<uint32_t>> lone = {
        {0xD800}, {'a', 0xDBFF}, {0xDC00, 'a'}, {0xD83D, 'a', 0xDE00}, {0xD83D, 0xDE00, 0xDE00}, {0xD83D, 0xD83D, 0xDE00}};
    auto encoded = [](const std::vector<uint32_t>& units, int n) {
        Bytes out;
        for (uint32_t u : units) {
            if (n == 4) {  // UTF-8 takes the three bytes of the code point
                if (u < 0x80) out.push_back(static_cast<unsigned char>(u));
                else out.insert(out.end(), {static_cast<unsigned char>(0xE0 | u >> 12),
                                            static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)),
                                            static_cast<unsigned char>(0x80 | (u & 0x3F))});
                continue;
            }
            const int width = n == 2 || n == 3 ? 2 : 4;
            for (int i = 0; i < width; ++i) {
                const int shift = 8 * (n == 2 || n == 8 ? width - 1 - i : i);
                out.push_back(static_cast<unsigned char>(u >> shift));
            }
        }
        return out;
    };
    const struct {
        int n;
        const char* hosttype;
    } encodings[] = {{4, "UTF8"}, {2, "UCS2 (BE)"}, {3, "UCS2 (LE)"}, {8, "UCS4 BE"}, {9, "UCS4 LE"}};
    for (const auto& e : encodings) {
        for (const auto& units : lone) {
            const Bytes text = encoded(units, e.n);
            SCOPED_TRACE(std::string(e.hosttype) + " " + keldor::test::toHex(text.data(), text.size()));
            bed.error().clear();
            ParametersBuffer b(64);
            const Bytes before = b.image();
            KELDOR_Retcode rc = KELDOR_OK;
            switch (e.n) {
            case 4: rc = add<4>(t, b, bed.statement, text); break;
            case 2: rc = add<2>(t, b, bed.statement, text); break;
            case 3: rc = add<3>(t, b, bed.statement, text); break;
            case 8: rc = add<8>(t, b, bed.statement, text); break;
            default: rc = add<9>(t, b, bed.statement, text); break;
            }
            EXPECT_EQ(rc, KELDOR_NOT_OK);
            EXPECT_EQ(bed.errorCode(), -10427);
            EXPECT_EQ(bed.errorText(),
                      std::string("Conversion of parameter/column (3) from data type ") + e.hosttype + " to NVARCHAR failed");
            EXPECT_EQ(b.image(), before);
        }
    }
    // U+1F600 in two pieces of data at execution: high, then low.
    ParametersBuffer pieces(64);
    EXPECT_EQ(add<2>(t, pieces, bed.statement, {0xD8, 0x3D}, true, false, true), KELDOR_OK);
    EXPECT_EQ(add<2>(t, pieces, bed.statement, {0xDE, 0x00}, false, true), KELDOR_OK);
    EXPECT_EQ(pieces.row(), (Bytes{29, 247, 6, 0, 0, 0, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
}

// A byte length that ends inside a UCS-2 or UCS-4 unit leaves out the
// partial unit, as the other text inputs do; it never becomes a character.
TEST(CharacterParameter, PartialLastUnitIsLeftOut) {
    TranslatorTestBed bed;
    keldor::test::BaseOnlyTranslator t(3, 3, keldor::test::parameterDescription(TypeCode_NVARCHAR, 10), bed.statement);
    struct Case {
        const char* name;
        std::function<KELDOR_Retcode(ParametersBuffer&)> call;
        Bytes expected;
    } cases[] = {
        {"ucs2be", [&](ParametersBuffer& b) { return add<2>(t, b, bed.statement, {0, 'a', 0x00}); }, Bytes{29, 1, 'a'}},
        {"ucs2le", [&](ParametersBuffer& b) { return add<3>(t, b, bed.statement, {0xE9, 0, 0x41}); },
         Bytes{29, 2, 0xC3, 0xA9}},
        {"ucs4be", [&](ParametersBuffer& b) { return add<8>(t, b, bed.statement, {0, 0, 0, 'a', 0, 0, 0}); },
         Bytes{29, 1, 'a'}},
        {"ucs4le", [&](ParametersBuffer& b) { return add<9>(t, b, bed.statement, {'a', 0, 0, 0, 'b'}); },
         Bytes{29, 1, 'a'}},
        {"ucs4le alone", [&](ParametersBuffer& b) { return add<9>(t, b, bed.statement, {'a', 0}); }, Bytes{29, 0}},
    };
    for (const Case& c : cases) {
        ParametersBuffer b(64);
        EXPECT_EQ(c.call(b), KELDOR_OK) << c.name;
        EXPECT_EQ(b.row(), c.expected) << c.name;
    }
}

// A piece of a value given in pieces that ends inside a unit is refused
// and writes nothing: leaving its last byte out would shift every unit of
// the pieces after it.
TEST(CharacterParameter, PieceEndingInsideAUnitIsRefused) {
    TranslatorTestBed bed;
    keldor::test::BaseOnlyTranslator t(3, 3, keldor::test::parameterDescription(TypeCode_NVARCHAR, 10), bed.statement);
    ParametersBuffer first(64);
    EXPECT_EQ(add<3>(t, first, bed.statement, {'c', 0, 'a', 0, 'f'}, true, false, true), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    EXPECT_EQ(first.row(), Bytes{});
    bed.error().clear();
    ParametersBuffer later(64);
    EXPECT_EQ(add<2>(t, later, bed.statement, {0, 'a'}, true, false, true), KELDOR_OK);
    EXPECT_EQ(add<2>(t, later, bed.statement, {0, 'b', 0}, true, true), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    EXPECT_EQ(later.row(), (Bytes{29, 247, 1, 0, 0, 0, 'a'}));
}

TEST(CharacterParameter, FixedFormHoldsNoMoreThanItsWidth) {
    TranslatorTestBed bed;
    keldor::test::BaseOnlyTranslator t(2, 2, keldor::test::parameterDescription(TypeCode_BOOLEAN), bed.statement);
    auto boolean = [&](ParametersBuffer& b, const Bytes& text) {
        const char_iterator<1> begin(text.data(), text.size());
        return t.addCharacterData<1>(b.part, bed.statement, TypeCode_BOOLEAN, begin, begin.end(), true, false, false);
    };
    ParametersBuffer b(64);
    EXPECT_EQ(boolean(b, {'1'}), KELDOR_OK);
    EXPECT_EQ(b.row(), (Bytes{28, '1'}));
    ParametersBuffer longer(64);
    const Bytes before = longer.image();
    EXPECT_EQ(boolean(longer, {'T', 'R', 'U', 'E'}), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    EXPECT_EQ(longer.image(), before);
    EXPECT_EQ(longer.part.m_rowOffset, 0u);
}

// Generated texts in every host encoding against the CESU-8 that Python
// builds per UTF-16 unit, decoded from the row by the test server's codec;
// ASCII texts across the header sizes.
TEST(CharacterParameter, GeneratedTextsAndHeadersAgainstTheWireCodec) {
    TranslatorTestBed bed;
    keldor::test::BaseOnlyTranslator t(1, 1, keldor::test::parameterDescription(TypeCode_NVARCHAR, 10), bed.statement);
    const auto rows = keldor::test::pythonRows("Interfaces/KELDOR/impl/translators/character", "chartrans_oracle", "text_forms()");
    ASSERT_EQ(rows.size(), 7u);
    std::vector<keldor::test::FieldCase> cases;
    for (const auto& row : rows) {
        auto host = [&](std::size_t column) { return keldor::test::fromHex(row[column].substr(1)); };
        ParametersBuffer b(4096);
        const bool latin1 = row[2] != "-";
        if (latin1) {
            ASSERT_EQ(add<1>(t, b, bed.statement, host(2)), KELDOR_OK) << row[0];
        }
        ASSERT_EQ(add<4>(t, b, bed.statement, host(3)), KELDOR_OK) << row[0];
        ASSERT_EQ(add<3>(t, b, bed.statement, host(4)), KELDOR_OK) << row[0];
        ASSERT_EQ(add<2>(t, b, bed.statement, host(5)), KELDOR_OK) << row[0];
        ASSERT_EQ(add<9>(t, b, bed.statement, host(6)), KELDOR_OK) << row[0];
        ASSERT_EQ(add<8>(t, b, bed.statement, host(7)), KELDOR_OK) << row[0];
        const std::string field = "(29, bytes.fromhex('" + row[1].substr(1) + "'))";
        cases.push_back({row[0], b.row(), "[" + field + "] * " + (latin1 ? "6" : "5")});
    }
    for (std::size_t size : {245u, 246u, 65535u, 65536u}) {
        ParametersBuffer b(70000);
        Bytes text(size, 'k');
        text[0] = 0xE9;  // one Latin-1 byte: two CESU-8 bytes
        ASSERT_EQ(add<1>(t, b, bed.statement, text), KELDOR_OK);
        const std::size_t length = size + 1;
        const Bytes row = b.row();
        EXPECT_EQ(row[1], length <= 245 ? length : length <= 65535 ? 246 : 247) << size;
        cases.push_back({"header" + std::to_string(size), row,
                         "[(29, '\\u00e9'.encode() + b'k' * " + std::to_string(size - 1) + ")]"});
    }
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");
}

TEST(CharacterParameter, PadLengths) {
    const unsigned char be[] = {0, 'A', 0, ' ', 0, ' '};
    const unsigned char blanks[] = {0, ' ', 0, ' '};
    const unsigned char high[] = {0, 'A', ' ', ' '};
    const unsigned char le4[] = {'A', 0, 0, 0, ' ', 0, 0, 0};
    EXPECT_EQ(ucs2_padlength(be, 6, ' ', false), 2);
    EXPECT_EQ(ucs2_padlength(blanks, 4, ' ', false), 0);
    EXPECT_EQ(ucs2_padlength(high, 4, ' ', false), 4);
    EXPECT_EQ(ucs2_padlength(be, 5, ' ', false), 2);
    EXPECT_EQ(ucs4_padlength(le4, 8, ' ', true), 4);
}

} // namespace

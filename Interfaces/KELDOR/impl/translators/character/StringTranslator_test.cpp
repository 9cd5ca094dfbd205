// The string and ALPHANUM translators: text outputs of generated strings against
// Python's codecs, read whole and in pieces; the read position, chopping,
// terminator and conversion error cases; parameter inputs decoded by the
// test server's codec.
#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/character/AlphanumTranslator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::FieldCase;
using keldor::test::rowField;

// An oracle field carries one marker character before its hex digits, so an empty text still
// arrives as a non-empty field. The marker is dropped unseen: a field "-" would decode to an empty
// value, so a caller that may meet "-" has to test for it first.
Bytes fromOracle(const std::string& field) { return keldor::test::fromHex(field.substr(1)); }

using Read = std::function<KELDOR_Retcode(StringTranslator&, const Bytes&, char*, KELDOR_Length, KELDOR_Length*,
                                          bool, KELDOR_Length&, ConnectionItem&)>;

// One text output of the translators, wrapped so that a test can run the same reads over all the
// encodings. Some tests also use unit to pick out the two UCS-2 forms (unit == 2).
struct HostForm {
    const char* name;
    std::size_t column;  // of the oracle's row
    unsigned unit;       // terminator width
    // Calls the append operation for this form. The offset argument is the 1-based read position,
    // and the call moves it on, so passing the same variable again continues the value.
    Read read;
};

// The order of the list is a contract: tests index it in parallel with their own tables of lengths
// and codec names, and the oracle column is the list index plus 2. A form inserted in the middle
// shifts those tables.
const std::vector<HostForm>& hostForms() {
    static const std::vector<HostForm> forms = {
        {"ascii", 2, 1,
         [](StringTranslator& t, const Bytes& f, char* b, KELDOR_Length n, KELDOR_Length* ind, bool term,
            KELDOR_Length& off, ConnectionItem& c) {
             // A fresh zero on each call: every piece goes to the start of its own buffer, and a
             // non-zero position in the buffer is refused by this form.
             KELDOR_Length dataoffset = 0;
             return t.appendAsciiOutput(f.data(), b, n, ind, term, false, c, dataoffset, off, nullptr, nullptr);
         }},
        {"utf8", 3, 1,
         [](StringTranslator& t, const Bytes& f, char* b, KELDOR_Length n, KELDOR_Length* ind, bool term,
            KELDOR_Length& off, ConnectionItem& c) {
             KELDOR_Length dataoffset = 0;
             return t.appendUTF8Output(f.data(), b, n, ind, term, c, dataoffset, off, nullptr);
         }},
        {"ucs2le", 4, 2,
         [](StringTranslator& t, const Bytes& f, char* b, KELDOR_Length n, KELDOR_Length* ind, bool term,
            KELDOR_Length& off, ConnectionItem& c) {
             KELDOR_Length dataoffset = 0;
             // The true after the buffer selects little-endian; the entry below differs from this
             // one in that argument alone.
             return t.appendUCS2Output(f.data(), b, true, n, ind, term, c, dataoffset, off, nullptr);
         }},
        {"ucs2be", 5, 2,
         [](StringTranslator& t, const Bytes& f, char* b, KELDOR_Length n, KELDOR_Length* ind, bool term,
            KELDOR_Length& off, ConnectionItem& c) {
             KELDOR_Length dataoffset = 0;
             return t.appendUCS2Output(f.data(), b, false, n, ind, term, c, dataoffset, off, nullptr);
         }},
        {"ucs4le", 6, 4,
         [](StringTranslator& t, const Bytes& f, char* b, KELDOR_Length n, KELDOR_Length* ind, bool term,
            KELDOR_Length& off, ConnectionItem& c) {
             KELDOR_Length dataoffset = 0;
             return t.appendUCS4LEOutput(f.data(), b, n, ind, term, c, dataoffset, off, nullptr);
         }},
        {"ucs4be", 7, 4,
         [](StringTranslator& t, const Bytes& f, char* b, KELDOR_Length n, KELDOR_Length* ind, bool term,
            KELDOR_Length& off, ConnectionItem& c) {
             KELDOR_Length dataoffset = 0;
             return t.appendUCS4BEOutput(f.data(), b, n, ind, term, c, dataoffset, off, nullptr);
         }},
    };
    return forms;
}

// The translators take bed.statement in their initializers, so bed has to stay the first member.
// The width of 1000 keeps the declared length out of the way in the general tests, while the width
// of 10 in varchar10 is what the read position cases measure against.
struct StringColumn : ::testing::Test {
    TranslatorTestBed bed;
    StringTranslator t{1, keldor::test::columnDescription(TypeCode_NVARCHAR, 1000), false, bed.statement};
    StringTranslator chopping{1, keldor::test::columnDescription(TypeCode_NVARCHAR, 10), true, bed.statement};
    StringTranslator varchar10{1, keldor::test::columnDescription(TypeCode_VARCHAR1, 10), false, bed.statement};
};

// Reads the whole value in pieces of `size` bytes; the bytes delivered (the
// terminators left out) or the first result that is neither OK nor TRUNC.
KELDOR_Retcode readPieces(StringTranslator& t, const HostForm& f, const Bytes& field, KELDOR_Length size,
                          bool terminate, ConnectionItem& c, Bytes& delivered) {
    // Positions count from 1, so this is the first character. The variable is handed to each read
    // in turn and is the sole memory of how far the value has been read.
    KELDOR_Length offset = 1;
    std::vector<std::pair<std::string, KELDOR_Length>> pieces;
    KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
    // The loop goes on only while the translator reports more to come. The guard ends a reader
    // that moves but never finishes; the result is then still KELDOR_DATA_TRUNC, which fails a
    // caller expecting KELDOR_OK.
    for (int guard = 0; rc == KELDOR_DATA_TRUNC && guard < 10000; ++guard) {
        // The buffer is filled with a non-zero byte so that a terminator the translator failed to
        // write cannot pass for one.
        std::string buf(std::size_t(size), '\x5A');
        KELDOR_Length indicator = -1;
        const KELDOR_Length before = offset;
        rc = f.read(t, field, buf.data(), size, &indicator, terminate, offset, c);
        // A refusal or a missing value ends the read before anything is added to delivered, even
        // when earlier pieces succeeded.
        if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return rc;
        // Truncation without a moved position would repeat the same piece. This happens when the
        // buffer has room for the terminator alone, so callers must pass a size that holds at
        // least one unit besides it.
        if (rc == KELDOR_DATA_TRUNC && offset == before) return KELDOR_NOT_OK;  // no progress
        pieces.emplace_back(buf, indicator);
    }
    // The indicator gives the bytes left from the position where the piece began, not the size of
    // the piece. A piece's size is therefore its indicator less the next one, which is why the sum
    // waits until all pieces are read. ABCDEF in 4 terminated bytes gives indicators 6 and 3: the
    // first piece has 6 - 3 = 3 bytes, the last 3 - 0 = 3.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const KELDOR_Length n = pieces[i].second - (i + 1 < pieces.size() ? pieces[i + 1].second : 0);
        delivered.insert(delivered.end(), pieces[i].first.begin(), pieces[i].first.begin() + n);
        // The terminator must follow the text directly and be as wide as one unit of the form:
        // one, two or four zero bytes. If fewer bytes than that remain in the buffer, substr
        // returns a shorter string and the comparison fails.
        if (terminate) {
            EXPECT_EQ(pieces[i].first.substr(std::size_t(n), f.unit), std::string(f.unit, '\0')) << f.name;
        }
    }
    return rc;
}

// A row holds a name, the CESU-8 source and then the six expected forms in the order of
// hostForms(). Each text is read in all combinations of form, buffer size and terminator, and the
// joined pieces must equal the codec's bytes.
TEST_F(StringColumn, GeneratedTextsAgainstCodecs) {
    const auto rows = keldor::test::pythonRows("Interfaces/KELDOR/impl/translators/character", "chartrans_oracle", "text_forms()");
    // Fixes the number of rows, since with an empty result the loop below would check nothing and
    // still pass.
    ASSERT_EQ(rows.size(), 7u);
    for (const auto& row : rows) {
        const Bytes field = rowField(fromOracle(row[1]));
        for (const HostForm& f : hostForms()) {
            // 9 is no multiple of a two- or four-byte unit: unterminated, UCS-2 fits 4 units and
            // UCS-4 fits 2, with one byte left over. 16 divides evenly, giving 8 and 4 units, or 7
            // and 3 beside a terminator.
            for (KELDOR_Length size : {KELDOR_Length(9), KELDOR_Length(16), KELDOR_Length(1000)}) {
                for (bool terminate : {false, true}) {
                    Bytes got;
                    const KELDOR_Retcode rc = readPieces(t, f, field, size, terminate, bed.statement, got);
                    const std::string what = row[0] + " " + f.name + " " + std::to_string(size) +
                                             (terminate ? " terminated" : "");
                    // This has to come before the comparison of bytes: behind the marker "-"
                    // nothing is left, so the row would look like an empty expected text.
                    if (row[f.column] == "-") {  // not Latin-1: the ASCII form refuses it
                        EXPECT_EQ(rc, KELDOR_NOT_OK) << what;
                        EXPECT_EQ(bed.errorCode(), -10427) << what;
                        continue;
                    }
                    EXPECT_EQ(rc, KELDOR_OK) << what;
                    EXPECT_EQ(keldor::test::toHex(got.data(), got.size()), row[f.column].substr(1)) << what;
                }
            }
        }
        // The raw bytes, piecewise.
        Bytes raw;
        // One offset runs through all the raw reads, as in the text forms, and here it advances
        // over bytes of the stored CESU-8 text.
        KELDOR_Length offset = 1, dataoffset = 0, indicator = 0;
        for (KELDOR_Retcode rc = KELDOR_DATA_TRUNC; rc == KELDOR_DATA_TRUNC;) {
            char buf[5];
            rc = t.appendBinaryOutput(field.data(), buf, 5, &indicator, bed.statement, dataoffset, offset, nullptr);
            // Leaves before the insert, because a read without data delivers nothing and buf and
            // indicator may still describe the piece before.
            if (rc == KELDOR_NO_DATA_FOUND) break;
            // The indicator again counts what was left before this piece, so the smaller of it and
            // the buffer size is what arrived. With 12 bytes the indicators 12, 7 and 2 give
            // pieces of 5, 5 and 2.
            raw.insert(raw.end(), buf, buf + std::min<KELDOR_Length>(5, indicator));
        }
        EXPECT_EQ(raw, fromOracle(row[1])) << row[0];
    }
}

// Covers the edges of a read: positions behind the end, truncation with a terminator, an empty
// buffer, blanks, odd buffer sizes and a position in the host buffer.
TEST_F(StringColumn, ReadPositionTerminatorAndChopping) {
    const Bytes abc = rowField({'A', 'B', 'C'});
    char buf[16];
    KELDOR_Length indicator = 77, dataoffset = 0;
    // The value has 3 characters in a column of 10. The ASCII form measures a position against the
    // declared length, so 4 and 5 give an empty KELDOR_OK and 11 is the first without data. UCS-2
    // measures against the value itself: 4, just behind C, is still an empty KELDOR_OK, and 5 has
    // no data.
    struct Case {
        const char* name;
        bool ucs2;
        KELDOR_Length offset;
        KELDOR_Retcode rc;
    } cases[] = {{"ascii from 4", false, 4, KELDOR_OK},
                 {"ascii from 5", false, 5, KELDOR_OK},
                 {"ascii from 11", false, 11, KELDOR_NO_DATA_FOUND},
                 {"ucs2 from 4", true, 4, KELDOR_OK},
                 {"ucs2 from 5", true, 5, KELDOR_NO_DATA_FOUND}};
    for (const Case& c : cases) {
        KELDOR_Length offset = c.offset;
        // 77 is a value no case can produce, so the check below can tell a written length of 0
        // from an indicator left alone.
        indicator = 77;
        const KELDOR_Retcode rc =
            c.ucs2 ? varchar10.appendUCS2Output(abc.data(), buf, false, 16, &indicator, true, bed.statement,
                                                dataoffset, offset, nullptr)
                   : varchar10.appendAsciiOutput(abc.data(), buf, 16, &indicator, true, false, bed.statement,
                                                 dataoffset, offset, nullptr, nullptr);
        EXPECT_EQ(rc, c.rc) << c.name;
        // An empty remainder reports length 0, whereas a read without data must not touch the
        // caller's indicator.
        EXPECT_EQ(indicator, c.rc == KELDOR_OK ? 0 : 77) << c.name;
    }

    // ABCDEF into 4 bytes with terminator: ABC, then DEF.
    const Bytes abcdef = rowField({'A', 'B', 'C', 'D', 'E', 'F'});
    // The two calls below share this variable. The first stores 3 characters beside the terminator
    // and moves it from 1 to 4; the second starts at D.
    KELDOR_Length offset = 1;
    EXPECT_EQ(t.appendAsciiOutput(abcdef.data(), buf, 4, &indicator, true, false, bed.statement, dataoffset, offset,
                                  nullptr, nullptr),
              KELDOR_DATA_TRUNC);
    EXPECT_STREQ(buf, "ABC");
    // The length of the whole remainder, not of the 3 characters stored, so that a caller can size
    // its next buffer.
    EXPECT_EQ(indicator, 6);
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(t.appendAsciiOutput(abcdef.data(), buf, 4, &indicator, true, false, bed.statement, dataoffset, offset,
                                  nullptr, nullptr),
              KELDOR_OK);
    EXPECT_STREQ(buf, "DEF");

    // A buffer of 0 bytes: nothing, TRUNC for a value, OK for an empty one.
    offset = 1;
    EXPECT_EQ(t.appendAsciiOutput(abc.data(), buf, 0, &indicator, true, false, bed.statement, dataoffset, offset,
                                  nullptr, nullptr),
              KELDOR_DATA_TRUNC);
    const Bytes empty = rowField({});
    EXPECT_EQ(t.translateAsciiOutput(empty.data(), buf, 0, &indicator, true, false, bed.statement, nullptr),
              KELDOR_OK);

    // Chopping: AB and two blanks give AB in every form, with its length.
    const Bytes ab = rowField({'A', 'B', ' ', ' '});
    const Bytes blanks = rowField({' ', ' ', ' '});
    // In the order of hostForms(): the two characters left after chopping, times 1, 1, 2, 2, 4 and
    // 4 bytes. A length that still counted the blanks would be double.
    const KELDOR_Length lengths[] = {2, 2, 4, 4, 8, 8};
    for (std::size_t i = 0; i < hostForms().size(); ++i) {
        const HostForm& f = hostForms()[i];
        Bytes got;
        EXPECT_EQ(readPieces(chopping, f, ab, 64, false, bed.statement, got), KELDOR_OK) << f.name;
        EXPECT_EQ(KELDOR_Length(got.size()), lengths[i]) << f.name;
        got.clear();
        // A value of blanks alone becomes an empty text and must read as KELDOR_OK with length 0,
        // not as missing data.
        EXPECT_EQ(readPieces(chopping, f, blanks, 64, false, bed.statement, got), KELDOR_OK) << f.name;
        EXPECT_TRUE(got.empty()) << f.name;
    }

    // UCS-2 into 5 bytes: two units and the fifth byte untouched; with a
    // terminator one unit and two zero bytes.
    char five[5] = {9, 9, 9, 9, 9};
    // 5 / 2 gives 2 whole units, so 4 bytes are written and half a unit is never stored. The
    // indicator is that of the full value, 3 units of 2 bytes.
    EXPECT_EQ(t.translateUCS2Output(abc.data(), five, false, 5, &indicator, false, bed.statement), KELDOR_DATA_TRUNC);
    EXPECT_EQ(Bytes(five, five + 5), (Bytes{0, 'A', 0, 'B', 9}));
    EXPECT_EQ(indicator, 6);
    // Now one of the two units that fit belongs to the terminator, which leaves room for A alone.
    EXPECT_EQ(t.translateUCS2Output(abc.data(), five, true, 5, &indicator, true, bed.statement), KELDOR_DATA_TRUNC);
    EXPECT_EQ(Bytes(five, five + 4), (Bytes{'A', 0, 0, 0}));

    // A non-zero buffer position is refused by the ASCII, UCS-2 and binary forms.
    dataoffset = 3;
    offset = 1;
    EXPECT_EQ(t.appendAsciiOutput(abc.data(), buf, 16, &indicator, false, false, bed.statement, dataoffset, offset,
                                  nullptr, nullptr),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10808);
    EXPECT_NE(bed.errorText().find("\"output of character data at offset in output buffer\""), std::string::npos)
        << bed.errorText();
}

// Every read position below 1 reads from the first character in every
// text form, the lowest one a caller can pass included.
TEST_F(StringColumn, ReadPositionsBelowOneReadTheWholeValue) {
    const Bytes field = rowField({'A', 'B', 'C'});
    for (const HostForm& f : hostForms()) {
        // The filler makes the later comparison cover the bytes behind the terminator as well: a
        // read from a low position has to leave the same part of the buffer untouched as a read
        // from 1.
        std::string whole(64, '#');
        KELDOR_Length first = 1, wholeIndicator = -1;
        ASSERT_EQ(f.read(t, field, whole.data(), 64, &wholeIndicator, true, first, bed.statement), KELDOR_OK);
        // The position has to be raised to 1 before anything is subtracted from it: offset - 1 on
        // the lowest KELDOR_Length is a signed overflow. -1 and 0 cover the ordinary values below
        // the first position.
        for (KELDOR_Length start : {std::numeric_limits<KELDOR_Length>::min(), KELDOR_Length(-1), KELDOR_Length(0)}) {
            SCOPED_TRACE(std::string(f.name) + " from " + std::to_string(start));
            std::string got(64, '#');
            KELDOR_Length offset = start, indicator = -1;
            EXPECT_EQ(f.read(t, field, got.data(), 64, &indicator, true, offset, bed.statement), KELDOR_OK);
            EXPECT_EQ(indicator, wholeIndicator);
            EXPECT_EQ(got, whole);
        }
    }
}

// A buffer of 0 bytes, with or without an address, asks for the length
// alone: every text form writes nothing, keeps the read position and
// reports the length, OK for an empty remainder.
TEST_F(StringColumn, NoBufferGivesTheLengthAlone) {
    const Bytes values[] = {{}, {'A', 0xC3, 0xA9}, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}};
    // Length indicators by host form, in the order of hostForms().
    const KELDOR_Length lengths[][6] = {{0, 0, 0, 0, 0, 0}, {2, 3, 4, 4, 8, 8}, {-1, 4, 4, 4, 4, 4}};
    char one[1] = {'\x5A'};
    for (std::size_t v = 0; v < std::size(values); ++v) {
        const Bytes field = rowField(values[v]);
        for (std::size_t k = 0; k < hostForms().size(); ++k) {
            const HostForm& f = hostForms()[k];
            if (lengths[v][k] < 0) continue;  // not Latin-1: the ASCII form refuses it
            for (char* buffer : {static_cast<char*>(nullptr), one}) {
                for (bool terminate : {false, true}) {
                    // Cleared for each read, so that the check for code 0 below speaks of this
                    // read and not of an earlier one.
                    bed.error().clear();
                    KELDOR_Length offset = 1, indicator = -77;
                    const KELDOR_Retcode rc = f.read(t, field, buffer, 0, &indicator, terminate, offset, bed.statement);
                    const std::string what = std::string(f.name) + " value " + std::to_string(v) +
                                             (buffer == nullptr ? " no address" : " address") +
                                             (terminate ? " terminated" : "");
                    EXPECT_EQ(rc, values[v].empty() ? KELDOR_OK : KELDOR_DATA_TRUNC) << what;
                    EXPECT_EQ(indicator, lengths[v][k]) << what;
                    // Asking for the length must not consume anything: the same offset can go
                    // straight into the read that fetches the text.
                    EXPECT_EQ(offset, 1) << what;
                    EXPECT_EQ(bed.errorCode(), 0) << what;
                }
            }
        }
    }
    // Checked once after all the reads, as a single stray write by any form would remain in the
    // byte.
    EXPECT_EQ(one[0], '\x5A');
}

// A column of 3 characters holds up to 6 UTF-16 units: a value of three
// characters above U+FFFF is read whole in UCS-2, a unit or two at a time,
// against Python's utf-16 codec.
TEST_F(StringColumn, Ucs2PiecesOfAFullColumnOfSurrogatePairs) {
    const auto rows = keldor::test::pythonRows("Interfaces/KELDOR/impl/translators/character", "chartrans_oracle",
                                               "surrogate_pair_forms()");
    ASSERT_EQ(rows.size(), 1u);
    const Bytes text = fromOracle(rows[0][0]);
    // The ALPHANUM layout puts one header byte before the text, while the NVARCHAR field holds the
    // text alone. Both columns must deliver the same units.
    Bytes alphanum = {0x03};  // not numeric, width 3
    alphanum.insert(alphanum.end(), text.begin(), text.end());
    StringTranslator nvarchar3{1, keldor::test::columnDescription(TypeCode_NVARCHAR, 3), false, bed.statement};
    AlphanumTranslator alphanum3{1, keldor::test::columnDescription(TypeCode_ALPHANUM, 3), false, bed.statement};
    const struct {
        const char* name;
        StringTranslator& translator;
        Bytes field;
    } columns[] = {{"NVARCHAR(3)", nvarchar3, rowField(text)}, {"ALPHANUM(3)", alphanum3, rowField(alphanum)}};
    for (const auto& column : columns) {
        for (const HostForm& f : hostForms()) {
            if (f.unit != 2) continue;
            // This row has its own layout: the text, then the little-endian form, then the
            // big-endian one. The column number of the host form serves here only to tell the two
            // byte orders apart.
            const std::string& expected = rows[0][f.column == 4 ? 1 : 2];
            // A size of 2 splits every pair, so a read must be able to resume at its second half.
            // Positions count units and run to 6 in a column declared with 3 characters; a bound
            // of 3 would end the read after the third unit.
            for (KELDOR_Length size : {2, 4, 6}) {
                for (bool terminate : {false, true}) {
                    // Such a read could not advance, and readPieces would turn it into
                    // KELDOR_NOT_OK.
                    if (terminate && size == 2) continue;  // room for the terminator alone
                    const std::string what = std::string(column.name) + " " + f.name +
                                             " " + std::to_string(size) + (terminate ? " terminated" : "");
                    Bytes got;
                    EXPECT_EQ(readPieces(column.translator, f, column.field, size, terminate, bed.statement, got),
                              KELDOR_OK)
                        << what;
                    EXPECT_EQ(keldor::test::toHex(got.data(), got.size()), expected.substr(1)) << what;
                }
            }
        }
    }
}

TEST_F(StringColumn, AsciiLimitsAndCorruptText) {
    char buf[16];
    KELDOR_Length indicator = 0;
    // The values sit on both sides of each limit. 0x7F is the last character allowed with
    // ascii7bit and U+0080 the first refused. Without it Latin-1 passes, as U+00E9 does, while
    // U+0100 is the first character beyond it. A surrogate pair is refused as well.
    struct Case {
        Bytes value;
        bool ascii7bit;
        KELDOR_Retcode rc;
    } limits[] = {{{0xC3, 0xA9}, false, KELDOR_OK},      {{0xC3, 0xA9}, true, KELDOR_NOT_OK},
                  {{0xC2, 0x80}, true, KELDOR_NOT_OK},   {{0x7F}, true, KELDOR_OK},
                  {{0xC4, 0x80}, false, KELDOR_NOT_OK},  {{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, false, KELDOR_NOT_OK}};
    for (const Case& c : limits) {
        const Bytes field = rowField(c.value);
        EXPECT_EQ(t.translateAsciiOutput(field.data(), buf, 16, &indicator, true, c.ascii7bit, bed.statement, nullptr),
                  c.rc)
            << keldor::test::toHex(c.value.data(), c.value.size());
    }
    // Undecodable or cut text is a conversion error in every form: a
    // continuation byte without a lead, a lead without its continuation,
    // an overlong form (also behind a full piece); a lone surrogate too,
    // except in UCS-2, which holds it as a unit of its own.
    const struct {
        Bytes value;
        // Set for the lone surrogate. UCS-2 is skipped there, since that form delivers the unit
        // instead of failing.
        bool heldByUcs2;
    } corrupt[] = {{{'a', 0x80, 'b'}, false},
                   {{'a', 0xE4, 0xB8}, false},
                   {{'a', 0xC3, 'A'}, false},
                   {{'a', 0xED, 0xA0, 0xBD}, true},
                   {{0xC0, 0x80}, false},
                   {{0xC1, 0xBF}, false},
                   {{'a', 0xC0, 0xAF, 'b'}, false},
                   {{0xE0, 0x80, 0x80}, false},
                   {{0xE0, 0x9F, 0xBF}, false},
                   {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xE0, 0x80, 0xAF}, false}};
    for (const auto& c : corrupt) {
        const Bytes field = rowField(c.value);
        for (const HostForm& f : hostForms()) {
            if (f.unit == 2 && c.heldByUcs2) continue;
            // 64 bytes take any of these values in one read. With 8, the ASCII and UTF-8 forms
            // deliver a to g beside the terminator first, so the bad sequence behind h turns up in
            // the second piece and must still fail the whole read.
            for (KELDOR_Length piece : {64, 8}) {
                bed.error().clear();
                Bytes got;
                EXPECT_EQ(readPieces(t, f, field, piece, true, bed.statement, got), KELDOR_NOT_OK)
                    << f.name << " " << piece << " " << keldor::test::toHex(c.value.data(), c.value.size());
                EXPECT_EQ(bed.errorCode(), -10427) << f.name;
            }
        }
    }
    bed.error().clear();
    // Two kinds of damage have two messages: a continuation byte without a lead is called
    // corrupted, while a lead byte at the end of the value, as in the next case, has too few
    // bytes. The byte order of the call appears in the host type of the message.
    const Bytes continuation = rowField({'a', 0x80});
    EXPECT_EQ(t.translateUCS2Output(continuation.data(), buf, false, 16, &indicator, true, bed.statement),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Conversion of parameter/column (1) from data type NVARCHAR to UCS2 (BE) failed "
                               "(corrupted CESU-8 sequence read from database)");
    bed.error().clear();
    const Bytes cut = rowField({'a', 0xE4, 0xB8});
    EXPECT_EQ(t.translateUCS2Output(cut.data(), buf, true, 16, &indicator, true, bed.statement), KELDOR_NOT_OK);
    EXPECT_NE(bed.errorText().find("too few bytes for CESU-8 character read from database"), std::string::npos)
        << bed.errorText();

    // A field whose first byte is 0xFF is NULL. A null pointer is not taken for a NULL value.
    EXPECT_TRUE(t.isNull(Bytes{0xFF}.data(), bed.statement));
    EXPECT_FALSE(t.isNull(nullptr, bed.statement));
}

TEST_F(StringColumn, TraceOfTheReadField) {
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("s:a");
    // The prefix 246 announces a two-byte length, low byte first: 0x2C + 0x01 * 256 = 300. With
    // the 300 bytes of content the field is 303 bytes long, and the dump has to include the
    // prefix.
    Bytes field = {246, 0x2C, 0x01};
    field.resize(3 + 300, 0xAB);
    t.traceReadData(field.data(), bed.statement);
    // A NULL field has no length and no content, so its dump is the single byte FF.
    t.traceReadData(Bytes{0xFF}.data(), bed.statement);
    const std::string text = trace.stop();
    std::string dump = "SOURCE DATA: F62C01";  // the whole field: 303 bytes
    for (int i = 0; i < 300; ++i) dump += "AB";
    dump += "\n";
    EXPECT_NE(text.find(dump), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("SOURCE DATA: FF\n"), std::string::npos);
}

// Three translators for the same parameter that differ in the input settings alone: blanks kept,
// blanks cut, and blanks cut with the space option. As above, bed must come first because the
// others are built from its statement.
struct StringParameter : ::testing::Test {
    TranslatorTestBed bed;
    StringTranslator plain{2, 2, keldor::test::parameterDescription(TypeCode_NVARCHAR, 100), false, false, false,
                           bed.statement};
    StringTranslator chop{2, 2, keldor::test::parameterDescription(TypeCode_NVARCHAR, 100), false, true, false,
                          bed.statement};
    StringTranslator chopSpace{2, 2, keldor::test::parameterDescription(TypeCode_NVARCHAR, 100), false, true, true,
                               bed.statement};
};

// All values go into one parameter row, which is decoded at the end. The order of the calls is
// thus the order of the expected list, and a call added here needs its entry at the same place
// there.
TEST_F(StringParameter, TextValuesDecodedByTheCodec) {
    ParametersBuffer b(400);
    auto& c = bed.statement;
    KELDOR_Length nts = KELDOR_IND_NTS;
    const Bytes letters = {'a', 'b', 'c', 0, 'x', 'y', 'z', 'w', 'v', 'u'};
    // With KELDOR_IND_NTS the text ends at its NUL, so the letters behind it are not sent although
    // the length says 10. The next call gives the length 0 and must still find abc.
    ASSERT_EQ(plain.translateAsciiInput(b.part, c, letters.data(), &nts, 10, false, false), KELDOR_OK);
    ASSERT_EQ(plain.translateAsciiInput(b.part, c, letters.data(), &nts, 0, false, false), KELDOR_OK);
    const Bytes blanks2 = {'a', 'b', ' ', ' '};
    KELDOR_Length four = 4, three = 3, five = 5, zero = 0;
    ASSERT_EQ(chop.translateAsciiInput(b.part, c, blanks2.data(), &four, 0, false, false), KELDOR_OK);
    const Bytes blanks = {' ', ' ', ' '};
    // Three blanks cut down to nothing are sent as an empty string. The same input through
    // chopSpace is sent as one blank, because the space option replaces an empty result.
    ASSERT_EQ(chop.translateAsciiInput(b.part, c, blanks.data(), &three, 0, false, false), KELDOR_OK);
    ASSERT_EQ(chopSpace.translateAsciiInput(b.part, c, blanks.data(), &three, 0, false, false), KELDOR_OK);
    // A length of 0 counts as empty too, without any blanks having been cut, so the space option
    // sends one blank here as well.
    ASSERT_EQ(chopSpace.translateUCS4LEInput(b.part, c, blanks.data(), &zero, 0, false), KELDOR_OK);
    ASSERT_EQ(chopSpace.translateUTF8Input(b.part, c, blanks.data(), &zero, 0, false), KELDOR_OK);
    const Bytes ucs2be = {0, 'a', 0, ' ', 0x4E};
    const Bytes ucs2le = {'a', 0, ' ', 0};
    ASSERT_EQ(chop.translateUCS2BEInput(b.part, c, ucs2be.data(), &four, 0, false), KELDOR_OK);
    // Five bytes are two units and a half. The odd byte is dropped first, and the blank that is
    // then last is cut, which leaves a. Chopping before dropping would have kept the blank.
    ASSERT_EQ(chop.translateUCS2BEInput(b.part, c, ucs2be.data(), &five, 0, false), KELDOR_OK);
    ASSERT_EQ(chop.translateUCS2LEInput(b.part, c, ucs2le.data(), &four, 0, false), KELDOR_OK);
    const Bytes emoji = {0xF0, 0x9F, 0x98, 0x80, ' '};
    // Without an indicator the length argument counts, here 5 bytes. The four-byte UTF-8 character
    // reaches the wire as a surrogate pair of two three-byte sequences, and the blank behind it is
    // cut.
    ASSERT_EQ(chop.translateUTF8Input(b.part, c, emoji.data(), nullptr, 5, false), KELDOR_OK);
    const Bytes ucs4be = {0, 1, 0xF6, 0, 0, 0, 0, 0};
    // Neither an indicator nor a length is given, so the text runs to the terminator, which in
    // UCS-4 is four zero bytes.
    ASSERT_EQ(plain.translateUCS4BEInput(b.part, c, ucs4be.data(), nullptr, 0, true), KELDOR_OK);
    // The fraction counts nanoseconds and is written with nine digits, so 1500 becomes .000001500.
    // The year is padded to four digits in the same way: 7 is sent as 0007 in the date below.
    tagSQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 5, 7, 1500};
    tagDATE_STRUCT date{7, 3, 4};
    tagSQL_TIME_STRUCT time{23, 0, 59};
    ASSERT_EQ(plain.translateInput(b.part, c, ts, nullptr), KELDOR_OK);
    ASSERT_EQ(plain.translateInput(b.part, c, date, nullptr), KELDOR_OK);
    ASSERT_EQ(plain.translateInput(b.part, c, time, nullptr), KELDOR_OK);
    const std::vector<FieldCase> cases = {
        {"texts", b.row(),
         "[(29, b'abc'), (29, b'abc'), (29, b'ab'), (29, b''), (29, b' '), (29, b' '), (29, b' '), (29, b'a'), "
         "(29, b'a'), (29, b'a'), (29, cesu8('\\U0001F600')), (29, cesu8('\\U0001F600')), "
         "(29, b'2024-02-29 13:05:07.000001500'), (29, b'0007-03-04'), (29, b'23:00:59')]"}};
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");

    // Refusals: bad indicators, non-ASCII with force7bit.
    KELDOR_Length minusOne = -1;
    // -1 is neither a length nor one of the accepted markers. The binary input below also refuses
    // KELDOR_IND_NTS with the same code, as raw bytes have no terminator to look for.
    EXPECT_EQ(plain.translateAsciiInput(b.part, c, letters.data(), &minusOne, 10, false, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
    bed.error().clear();
    EXPECT_EQ(plain.translateBinaryInput(b.part, c, letters.data(), &nts, 10), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
    bed.error().clear();
    const Bytes high = {'a', 0x80};
    EXPECT_EQ(plain.translateAsciiInput(b.part, c, high.data(), nullptr, 2, false, true), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10419);
    // The same buffer with length 1 is accepted: the check for seven bits covers the bytes that
    // are sent and does not look at 0x80 behind them.
    EXPECT_EQ(plain.translateAsciiInput(b.part, c, high.data(), nullptr, 1, false, true), KELDOR_OK);
}

TEST_F(StringParameter, RawBytesAndPieces) {
    auto& c = bed.statement;
    std::vector<FieldCase> cases;
    for (std::size_t size : {300u, 70000u}) {
        ParametersBuffer b(70100);
        const Bytes value(size, 0xAB);
        ASSERT_EQ(plain.translateBinaryInput(b.part, c, value.data(), nullptr, KELDOR_Length(size)), KELDOR_OK);
        const Bytes row = b.row();
        // The second byte of the row selects the width of the length. 300 fits the two-byte form
        // 246; 70000 is above 65535 and needs the wider form 247.
        EXPECT_EQ(row[1], size == 300 ? 246 : 247);
        cases.push_back({"raw", row, "[(11, b'\\xab' * " + std::to_string(size) + ")]"});
    }
    // 20 bytes cannot fit into 10. The image is compared because a refused value must leave
    // nothing behind, neither a type nor a length, or the row could not be continued or sent
    // again.
    ParametersBuffer tight(10);
    const Bytes before = tight.image();
    EXPECT_EQ(plain.translateBinaryInput(tight.part, c, Bytes(20).data(), nullptr, 20), KELDOR_BUFFER_FULL);
    EXPECT_EQ(tight.image(), before);

    // A value at execution: the first piece opens a long field, the pieces
    // marked -1 extend it.
    ParametersBuffer b(64);
    const Bytes first = {'h', 'e', 'l'}, second = {'l', 'o'};
    // U+00E9 and an exclamation mark as big-endian units. The three pieces come in three host
    // encodings on purpose: they are converted one by one and must still join into a single CESU-8
    // field.
    const Bytes third = {0, 0xE9, 0, '!'};
    KELDOR_Length offset = 0;
    ASSERT_EQ(plain.appendAsciiInput(b.part, c, first.data(), nullptr, 3, false, false, offset, nullptr, true),
              KELDOR_OK);
    offset = -1;
    ASSERT_EQ(plain.appendUTF8Input(b.part, c, second.data(), nullptr, 2, false, offset, nullptr, false), KELDOR_OK);
    ASSERT_EQ(plain.appendUCS2BEInput(b.part, c, third.data(), nullptr, 4, false, offset, nullptr, false), KELDOR_OK);
    cases.push_back({"pieces", b.row(), "[(29, cesu8('hello\\u00e9!'))]"});
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");

    // A piece while a field is pending: refused, room or not, host type first.
    for (unsigned room : {64u, 8u}) {
        // With 8 bytes a check of the free room made first could answer KELDOR_BUFFER_FULL
        // instead. The same message is expected for both sizes, so the pending field has to be
        // checked before the room.
        ParametersBuffer pending(room);
        KELDOR_Length fresh = 0;
        ASSERT_EQ(plain.appendAsciiInput(pending.part, c, first.data(), nullptr, 1, false, false, fresh, nullptr,
                                         false),
                  KELDOR_OK);
        // Sets the state of a pending field by hand, after a first piece has been written
        // normally.
        pending.part.m_fieldsize = 1;
        pending.part.m_fielddataoffset = 2;
        bed.error().clear();
        EXPECT_EQ(plain.appendUCS2LEInput(pending.part, c, third.data(), nullptr, 4, false, fresh, nullptr, false),
                  KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorText(), "Conversion of parameter/column (2) from data type UCS2 (LE) to NVARCHAR failed")
            << room;
    }
}

// The column is declared with 10 characters, wider than the values used below, so that a bound
// taken from the value's own width can be told from one taken from the column.
struct AlphanumColumn : ::testing::Test {
    TranslatorTestBed bed;
    AlphanumTranslator t{1, keldor::test::columnDescription(TypeCode_ALPHANUM, 10), false, bed.statement};
    AlphanumTranslator chopping{1, keldor::test::columnDescription(TypeCode_ALPHANUM, 10), true, bed.statement};
};

// Reads the whole value in one host form and gives it as UTF-8 text
// through Python's codecs (the UCS forms decoded with utf-16/utf-32).
TEST_F(AlphanumColumn, NumericValuesWidenedInEveryForm) {
    // Parallel to hostForms(): the bytes of form i are decoded with codec i.
    const char* codecs[] = {"latin-1", "utf-8", "utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"};
    // The first byte holds the width in its low seven bits, and its high bit marks a numeric
    // value, which is filled with zeros on the left. 0x85 with 42 gives 00042, while 0x05 with the
    // same digits stays 42. 0x83 with three digits needs no zeros, and 0x84 without digits gives
    // 0000.
    struct Case {
        Bytes value;
        const char* text;
    } cases[] = {{{0x85, '4', '2'}, "00042"}, {{0x05, '4', '2'}, "42"}, {{0x83, '7', '0', '7'}, "707"},
                 {{0x84}, "0000"},            {{0x03, 'a', 0xC3, 0xA9}, "a\u00e9"}};
    std::string program;
    for (const Case& c : cases) {
        const Bytes field = rowField(c.value);
        for (std::size_t i = 0; i < hostForms().size(); ++i) {
            Bytes got;
            // 9 bytes with a terminator hold one UCS-4 character or three UCS-2 units, so the
            // zeros and the digits of 00042 arrive in different pieces and the widening has to be
            // the same on each read.
            ASSERT_EQ(readPieces(t, hostForms()[i], field, 9, true, bed.statement, got), KELDOR_OK)
                << hostForms()[i].name << " " << c.text;
            // The assertions are collected into one program, which Python runs once after the
            // loops. Its output is empty when all of them hold.
            program += "assert bytes.fromhex('" + keldor::test::toHex(got.data(), got.size()) + "').decode('" +
                       codecs[i] + "') == '" + c.text + "', ('" + c.text + "', '" + codecs[i] + "')\n";
        }
    }
    EXPECT_EQ(keldor::test::runPython(program), "");
    EXPECT_TRUE(t.isNull(Bytes{0xFF}.data(), bed.statement));
    EXPECT_FALSE(t.isNull(nullptr, bed.statement));
}

TEST_F(AlphanumColumn, ReadPositionChoppingAndRefusals) {
    // After the whole value: OK with nothing while offset - 1 is below the
    // width, then no data.
    const Bytes field = rowField({0x85, '4', '2'});
    char buf[8];
    KELDOR_Length indicator = 0, dataoffset = 0;
    // The value is 00042, five characters wide. Position 5 still has the last digit, and 6 is the
    // first without data although the column is declared with 10.
    const std::pair<KELDOR_Length, KELDOR_Retcode> positions[] = {
        {5, KELDOR_OK}, {6, KELDOR_NO_DATA_FOUND}, {2, KELDOR_OK}};
    for (auto [offset, rc] : positions) {
        KELDOR_Length at = offset;
        EXPECT_EQ(t.appendAsciiOutput(field.data(), buf, 8, &indicator, true, false, bed.statement, dataoffset, at,
                                      nullptr, nullptr),
                  rc)
            << offset;
    }
    // Positions count characters of the widened text, not stored bytes: 2 skips the first of the
    // added zeros. After the read the position is 6, one behind the last character.
    KELDOR_Length at = 2;
    EXPECT_EQ(t.appendUTF8Output(field.data(), buf, 8, &indicator, true, bed.statement, dataoffset, at, nullptr),
              KELDOR_OK);
    EXPECT_STREQ(buf, "0042");
    EXPECT_EQ(at, 6);

    // A value of exactly the buffer with terminator loses its last character.
    at = 1;
    EXPECT_EQ(t.appendAsciiOutput(field.data(), buf, 5, &indicator, true, false, bed.statement, dataoffset, at,
                                  nullptr, nullptr),
              KELDOR_DATA_TRUNC);
    EXPECT_STREQ(buf, "0004");
    // The last digit was left out to make room for the terminator, and it is not lost: the
    // position points at it for the next read.
    EXPECT_EQ(at, 5);

    // Chopping: A, B and two blanks read as AB in every form.
    const Bytes ab = rowField({0x04, 'A', 'B', ' ', ' '});
    for (const HostForm& f : hostForms()) {
        Bytes got;
        EXPECT_EQ(readPieces(chopping, f, ab, 64, false, bed.statement, got), KELDOR_OK) << f.name;
        EXPECT_EQ(got.size(), 2u * f.unit) << f.name;
    }

    // A numeric value stored longer than its width is refused in every form.
    const Bytes overlong = rowField({0x82, '1', '2', '3', '4', '5'});
    for (const HostForm& f : hostForms()) {
        bed.error().clear();
        Bytes got;
        EXPECT_EQ(readPieces(t, f, overlong, 64, true, bed.statement, got), KELDOR_NOT_OK) << f.name;
        EXPECT_EQ(bed.errorCode(), -10427) << f.name;
    }
    // A position in the host buffer is refused naming this translator.
    bed.error().clear();
    KELDOR_Length position = 2;
    at = 1;
    EXPECT_EQ(t.appendUCS2Output(field.data(), buf, false, 8, &indicator, true, bed.statement, position, at, nullptr),
              KELDOR_NOT_OK);
    EXPECT_NE(bed.errorText().find("module: Interfaces/KELDOR/impl/AlphanumTranslator line:"), std::string::npos)
        << bed.errorText();
    // An undecodable sequence is a conversion error, not a NUL.
    bed.error().clear();
    // The high bit of the header is clear, so the bytes behind it go through as text and the stray
    // 0x80 reaches the decoder.
    const Bytes corrupt = rowField({0x04, 'a', 0x80, 'b'});
    EXPECT_EQ(t.translateAsciiOutput(corrupt.data(), buf, 8, &indicator, true, false, bed.statement, nullptr),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
}

// Each operation that reads the value in the ALPHANUM layout traces under
// the ALPHANUM translator's name; the string translator's under its own.
TEST_F(AlphanumColumn, TheReadingOperationsTraceUnderTheirClass) {
    StringTranslator plain{1, keldor::test::columnDescription(TypeCode_NVARCHAR, 10), false, bed.statement};
    // Both translators read this one field. To the string translator the header byte 0x85 is a
    // continuation byte without a lead, so its text outputs fail. That does not matter here:
    // results are ignored and only the trace labels are compared.
    const Bytes field = rowField({0x85, '4', '2'});
    char buf[32];
    KELDOR_Length indicator = 0;
    using Operation = std::function<void(StringTranslator&)>;
    // Gives an append operation its two positions, new for each run, because the list is run once
    // for each translator and a read moves them. The callable is captured by copy, since the
    // parameter is gone once piece has returned.
    auto piece = [&](auto read) {
        return [&, read](StringTranslator& x) {
            KELDOR_Length dataoffset = 0, offset = 1;
            read(x, dataoffset, offset);
        };
    };
    const std::pair<const char*, Operation> operations[] = {
        {"isNull", [&](StringTranslator& x) { x.isNull(field.data(), bed.statement); }},
        {"translateAsciiOutput",
         [&](StringTranslator& x) {
             x.translateAsciiOutput(field.data(), buf, 32, &indicator, true, false, bed.statement, nullptr);
         }},
        {"translateUTF8Output",
         [&](StringTranslator& x) { x.translateUTF8Output(field.data(), buf, 32, &indicator, true, bed.statement); }},
        {"translateUCS2Output",
         [&](StringTranslator& x) {
             x.translateUCS2Output(field.data(), buf, true, 32, &indicator, true, bed.statement);
         }},
        {"translateUCS4LEOutput",
         [&](StringTranslator& x) { x.translateUCS4LEOutput(field.data(), buf, 32, &indicator, true, bed.statement); }},
        {"translateUCS4BEOutput",
         [&](StringTranslator& x) { x.translateUCS4BEOutput(field.data(), buf, 32, &indicator, true, bed.statement); }},
        {"appendAsciiOutput", piece([&](StringTranslator& x, KELDOR_Length& d, KELDOR_Length& o) {
             x.appendAsciiOutput(field.data(), buf, 32, &indicator, true, false, bed.statement, d, o, nullptr, nullptr);
         })},
        {"appendUTF8Output", piece([&](StringTranslator& x, KELDOR_Length& d, KELDOR_Length& o) {
             x.appendUTF8Output(field.data(), buf, 32, &indicator, true, bed.statement, d, o, nullptr);
         })},
        {"appendUCS2Output", piece([&](StringTranslator& x, KELDOR_Length& d, KELDOR_Length& o) {
             x.appendUCS2Output(field.data(), buf, false, 32, &indicator, true, bed.statement, d, o, nullptr);
         })},
        {"appendUCS4LEOutput", piece([&](StringTranslator& x, KELDOR_Length& d, KELDOR_Length& o) {
             x.appendUCS4LEOutput(field.data(), buf, 32, &indicator, true, bed.statement, d, o, nullptr);
         })},
        {"appendUCS4BEOutput", piece([&](StringTranslator& x, KELDOR_Length& d, KELDOR_Length& o) {
             x.appendUCS4BEOutput(field.data(), buf, 32, &indicator, true, bed.statement, d, o, nullptr);
         })},
        {"traceReadData", [&](StringTranslator& x) { x.traceReadData(field.data(), bed.statement); }},
    };
    const std::pair<const char*, StringTranslator*> translators[] = {{"AlphanumTranslator", &t},
                                                                     {"StringTranslator", &plain}};
    for (const auto& [name, translator] : translators) {
        for (const auto& [operation, run] : operations) {
            SCOPED_TRACE(std::string(name) + "::" + operation);
            // One capture for each operation, so that a label written by another operation cannot
            // satisfy the search.
            keldor::test::TraceCapture trace(bed.runtime);
            trace.start("d:a");
            run(*translator);
            const std::string text = trace.stop();
            // The line break belongs to the search text: it makes the label match as a whole and
            // not as the beginning of a longer one.
            EXPECT_NE(text.find(std::string(">") + name + "::" + operation + "\n"), std::string::npos) << text;
            // An ALPHANUM operation that hands its work to the base class must not leave a label
            // of the base class in the trace, not even beside its own.
            if (translator == &t) {
                EXPECT_EQ(text.find("StringTranslator::"), std::string::npos) << text;
            }
        }
    }
}

} // namespace

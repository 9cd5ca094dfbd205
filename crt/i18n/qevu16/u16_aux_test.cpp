// Trace records, dumps and failure reports of the UTF-16 library, captured
// through the replaceable output function.
#include "crt/i18n/qevu16/u16_aux.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/Regex.hpp"

namespace {

// Checks the trace records, dumps and failure reports by putting a recording function in place of
// the process-wide output function. Each call of that function adds one entry to a shared list, so
// a test can check how many writes were made as well as their text. The fixture saves the level
// and function before each test and puts them back afterwards, because both are globals. Tests set
// a level, call a report and read the list by index; those that loop over cases empty the list
// between cases.
std::vector<std::string> g_lines;

void capture(const char* text, int length) {
    // The length decides how much is kept, not a terminator, and the text is copied, so the caller
    // may reuse its buffer after the call.
    g_lines.emplace_back(text, static_cast<size_t>(length));
}

class U16Trace : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = u16_trace_level;
        m_func = u16_trace_func;
        u16_trace_func = capture;
        u16_trace_level = NlsuiTrace_medium;
        // With this flag at 1 a record leaves out the command line, which would otherwise stand
        // between the header and the message and upset comparisons that expect the text right
        // after the header.
        u16_cmdline_traced = 1;
        g_lines.clear();
    }
    void TearDown() override {
        u16_trace_level = m_level;
        u16_trace_func = m_func;
    }
    // Joins all entries, one per line, so that a failed count shows what was written.
    static std::string all() {
        std::string out;
        for (const auto& l : g_lines)
            out += l + "\n";
        return out;
    }
    int m_level;
    u16_trace_func_t m_func;
};

const std::string kEnd = "--- Unicode interface ------ End of message ------";

bool endsWith(const std::string& s, const std::string& tail) {
    // The size test comes first: for a text shorter than the tail the subtraction would wrap to a
    // huge position.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(U16Trace, RecordHasHeaderMessageAndEndLine) {
    u16_traceMsg("hello", "file.c", 42, 1);
    ASSERT_EQ(g_lines.size(), 1u);
    // The process id and the time differ from run to run, so they are matched as digits and the
    // rest literally.
    const char* header = R"(--- Unicode interface \[file\.c line 42\] pid = \d+ time = \d+:\nhello\n)";
    EXPECT_TRUE(keldor::test::containsMatch(g_lines[0], header)) << g_lines[0];
    EXPECT_TRUE(endsWith(g_lines[0], "hello\n" + kEnd));
    // Without the end flag the record stops right after the message, with no line feed; the end
    // line then arrives as an entry of its own.
    u16_traceMsg("plain", "f", 1, 0);
    EXPECT_TRUE(endsWith(g_lines[1], ":\nplain"));
    u16_endTraceMsg();
    EXPECT_EQ(g_lines[2], kEnd);
}

TEST_F(U16Trace, OnlyTheFirstRecordCarriesTheCommandLine) {
    // A flag of 0 makes the next record carry the command line, which the second record must no
    // longer show.
    u16_cmdline_traced = 0;
    // 300 characters are cut to 256, which with the terminator fill the 257-character array.
    u16_set_cmdline(std::string(300, 'c').c_str());
    EXPECT_EQ(strlen(u16_cmdline), 256u);
    u16_set_cmdline("prog --x");
    u16_traceMsg("one", "f", 1, 1);
    u16_traceMsg("two", "f", 1, 1);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].find(":\nCmdline : prog --x\n\none\n"), std::string::npos) << g_lines[0];
    EXPECT_EQ(g_lines[1].find("Cmdline"), std::string::npos);
}

TEST_F(U16Trace, LongMessagesAreCutToFitTheRecord) {
    std::string big(2000, 'm');
    u16_traceMsg(big.c_str(), std::string(100, 'F').c_str(), 7, 1);
    u16_traceMsg(big.c_str(), "f", 7, 0);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_LE(g_lines[0].size(), 1023u);
    // The message gives way, not the end line: the cut must leave room for it.
    EXPECT_TRUE(endsWith(g_lines[0], "m\n" + kEnd));
    std::string shownFile = std::string(60, 'F').insert(0, 1, '[').append(" line 7]");
    EXPECT_NE(g_lines[0].find(shownFile), std::string::npos);
    EXPECT_LE(g_lines[1].size(), 1023u);
    // A lower bound too, so that a cut far shorter than needed would also fail.
    EXPECT_GT(g_lines[1].size(), 1000u);
}

TEST_F(U16Trace, SetTraceReportsTheNewLevel) {
    struct Case {
        int before;
        unsigned after;
        const char* tail;  // null: nothing written
    };
    // Switching to 0 is silent from levels 1 and 4 but reported from 16. Level 2 has no name, so
    // its record ends after "to ".
    const Case cases[] = {
        {4, 0, nullptr},   {1, 0, nullptr},       {16, 0, "to none"}, {0, 1, "to low"},
        {0, 4, "to medium"}, {4, 16, "to high"}, {4, 2, "to "},
    };
    for (const auto& c : cases) {
        g_lines.clear();
        u16_trace_level = c.before;
        // The null function must leave the current one in place, or the records expected below
        // would not reach the list.
        u16_set_trace(nullptr, c.after);
        EXPECT_EQ(u16_trace_level, static_cast<int>(c.after));
        if (c.tail == nullptr) {
            EXPECT_TRUE(g_lines.empty()) << c.before << "->" << c.after;
        } else {
            ASSERT_EQ(g_lines.size(), 1u);
            EXPECT_TRUE(endsWith(g_lines[0], std::string("U16 trace level set ") + c.tail + "\n" + kEnd))
                << g_lines[0];
        }
    }
}

TEST_F(U16Trace, RawDumpLinesHoldSixteenBytes) {
    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i)
        bytes[i] = static_cast<unsigned char>(0x20 + i);
    // Replaces the seventeenth byte, which falls alone on the second line, with one that the text
    // column must show as a dot.
    bytes[16] = 0x7F;
    u16_rawDump(bytes, 17);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0],
              " 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f |.!\"#$%&'()*+,-./|");
    // 15 missing bytes of three columns each make 45 blanks, and the blank before the bar makes
    // 46.
    EXPECT_EQ(g_lines[1], " 7f" + std::string(46, ' ') + "|." + std::string(15, ' ') + "|");
    g_lines.clear();
    u16_rawDump(nullptr, 0);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(U16Trace, CharDumpLinesHoldEightUnits) {
    const CHAR_T units[] = {0x41, 0x263A, 0x7F, 0x1F, 0x20, 0x42, 0x43, 0x44, 0xFFFF};
    u16_charDump(units, 9);
    ASSERT_EQ(g_lines.size(), 2u);
    // Unlike the raw dump, the text column here passes 0x7F through unchanged, while 0x263A and
    // 0x1F become dots.
    EXPECT_EQ(g_lines[0], " 0041 263a 007f 001f 0020 0042 0043 0044  |A.\x7f. BCD|");
    // Seven missing units of five columns make 35 blanks, and the two before the bar make 37.
    EXPECT_EQ(g_lines[1], " ffff" + std::string(37, ' ') + "|." + std::string(7, ' ') + "|");
}

TEST_F(U16Trace, ReportsRespectTheLevel) {
    u16_trace_level = 0;
    // Cleared first, so that ENOMEM below can only come from the call, which must set it even when
    // tracing is off.
    errno = 0;
    u16_malloc_error("f", "x.c", 1);
    EXPECT_EQ(errno, ENOMEM);
    u16_array_short("MAX", "f", "arr", "x.c", 1);
    u16_internalErrorMsg("x.c", 1);
    EXPECT_EQ(u16_utf8conv_error(nullptr, reinterpret_cast<const unsigned char*>("\xff"), 0, "x", 1, "f"), 0);
    const CHAR_T fmt[] = {'%', 'y', 0};
    // One below the level that the format report needs, so the list must still be empty.
    u16_trace_level = 3;
    u16_unknownFormatStr(fmt, 'y', "x.c", 1);
    EXPECT_TRUE(g_lines.empty()) << all();

    u16_trace_level = 4;
    u16_unknownFormatStr(fmt, 'y', "x.c", 1);
    u16_array_short("MAX_PATH_LN", "mkdirU16", "cpath", "x.c", 2);
    u16_internalErrorMsg("x.c", 3);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_TRUE(endsWith(g_lines[0], "Error in format string at or near 'y':\n%y\n" + kEnd));
    EXPECT_TRUE(endsWith(g_lines[1], "Function mkdirU16 :\nArray cpath length MAX_PATH_LN is too small.\n" + kEnd));
    EXPECT_TRUE(endsWith(g_lines[2], "Internal error\n" + kEnd));
}

TEST_F(U16Trace, FileOpenShowsTheLastEightyBytesOfALongPath) {
    // A slash, 19 times "a" and 80 times "b" make 100 bytes, so the last 80 are exactly the "b"
    // run. The function name is cut as well, to ten characters.
    std::string path = std::string(19, 'a').insert(0, 1, '/').append(80, 'b');
    u16_traceFopen(path.c_str(), 0x1f, "fopenU16_long_name", "x.c", 1);
    u16_traceFopen("/tmp/x", 3, "openU16", "x.c", 1);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_TRUE(endsWith(g_lines[0], "fopenU16_l \"..." + std::string(80, 'b') + "\" (fileno 0x1f)\n" + kEnd));
    EXPECT_TRUE(endsWith(g_lines[1], "openU16 \"/tmp/x\" (fileno 0x3)\n" + kEnd));
}

TEST_F(U16Trace, InvalidUtf8ReportShowsTheOffendingBytesAndWhatCameBefore) {
    CHAR_T dest[8];
    // 0xC3 announces a two-byte sequence, but "(" is 0x28 and no continuation byte, so the
    // decoding stops after "ab".
    const auto* src = reinterpret_cast<const unsigned char*>("ab\xC3(z");
    u16_utf8conv_error(dest, src, 8, "conv.c", 9, "Utf8sToU2s");
    ASSERT_EQ(g_lines.size(), 7u) << all();
    EXPECT_TRUE(endsWith(g_lines[0], ":\nUtf8sToU2s encountered invalid UTF-8"));
    EXPECT_EQ(g_lines[1].substr(0, 7), " c3 28 ");
    EXPECT_EQ(g_lines[2], "Characters previously read:");
    EXPECT_EQ(g_lines[3].substr(0, 10), " 0061 0062");
    EXPECT_EQ(g_lines[4], "All bytes to process");
    EXPECT_EQ(g_lines[5].substr(0, 15), " 61 62 c3 28 7a");
    EXPECT_EQ(g_lines[6], kEnd);
    EXPECT_EQ(dest[0], 'a');
    EXPECT_EQ(dest[1], 'b');

    struct Case {
        const char* src;
        std::string reported;  // start of the raw dump line, empty: none
    };
    const Case cases[] = {
        {"\xE2\x82", " e2 82 00"},      // cut three-byte sequence
        {"\xE2", " e2 00"},             // lead followed by the end
        {"\x80", " 80"},                // stray continuation byte
        {"\xC0\xAF", " c0 af"},         // overlong slash
        {"\xF4\x90\x80\x80", " f4 90 80 80"},  // above U+10FFFF
        {"ok", ""},                     // nothing wrong
    };
    for (const auto& c : cases) {
        g_lines.clear();
        // With a null destination the length of 0 does not limit the search, and the bad bytes are
        // still found. The same length with a real destination leaves the place unknown, as the
        // end of this test shows.
        u16_utf8conv_error(nullptr, reinterpret_cast<const unsigned char*>(c.src), 0, "f", 1, "f");
        bool where = g_lines[0].find("(but where?)") != std::string::npos;
        EXPECT_EQ(where, c.reported.empty()) << c.src;
        if (!c.reported.empty()) {
            EXPECT_EQ(g_lines[1].substr(0, c.reported.size()), c.reported) << all();
        }
    }
    // A destination without room decodes nothing: the place is unknown.
    g_lines.clear();
    u16_utf8conv_error(dest, src, 0, "f", 1, "f");
    EXPECT_NE(g_lines[0].find("(but where?)"), std::string::npos);
}

TEST_F(U16Trace, FileDumpLeavesTheStreamWhereItWas) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("0123456789", f);
    rewind(f);
    // Moves the position to 1, so that a dump from the start of the file, or a return to it, would
    // be noticed.
    ASSERT_EQ(fgetc(f), '0');
    unsetenv("NLSUI_FILE_TRACE");
    EXPECT_EQ(u16_rawFileDumpOpt(f), 0);
    EXPECT_TRUE(g_lines.empty());
    setenv("NLSUI_FILE_TRACE", "1", 1);
    EXPECT_EQ(u16_rawFileDumpOpt(f), 0);
    // Removed before the checks, since a failing assertion leaves the test and would keep the
    // variable set for later ones.
    unsetenv("NLSUI_FILE_TRACE");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].substr(0, 6), " 31 32");
    EXPECT_EQ(fgetc(f), '1');
    fclose(f);
}

TEST_F(U16Trace, AlignmentCheckReportsOddAddressesOnly) {
    // The array starts at an even address, so one byte further on is surely odd. Read from there,
    // the bytes form "h", "i" and a terminator in little-endian order.
    alignas(2) unsigned char raw[12] = {0, 'h', 0, 'i', 0, 0, 0, 0, 0, 0, 0, 0};
    const auto* even = reinterpret_cast<const CHAR_T*>(raw);
    EXPECT_EQ(dbgAlignCheckStringU16(even), even);
    EXPECT_TRUE(g_lines.empty());
    const auto* odd = reinterpret_cast<const CHAR_T*>(raw + 1);
    EXPECT_EQ(dbgAlignCheckStringU16(odd), odd);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find("[<unknown> line 0]"), std::string::npos);
    EXPECT_NE(g_lines[0].find("dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\nh.i."),
              std::string::npos)
        << g_lines[0];
}

}  // namespace

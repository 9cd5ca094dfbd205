// Kernel trace writers: heads, continuation, levels, thread numbers, cut
// lines, error and error-number lines, time lines, patterns, size limit and
// the output function.
#include "crt/krn/dptrc/TraceTesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/CLocale.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/Regex.hpp"

namespace {

using keldor::test::CapturedStream;
using keldor::test::threadPrefix;
using keldor::test::TraceTest;

// A failed registration is recorded but does not stop the test, since a function that returns a
// value cannot use ASSERT; the caller then goes on with a null handle, which stands for standard
// error.
FILE* newComp(char letter)
{
    FILE* hdl = nullptr;
    EXPECT_EQ(CTrcNewComp(letter, &hdl, nullptr), 0);
    return hdl;
}

using DpTrcTest = TraceTest;

// A new component starts at level 1 and a line is dropped or written by comparing that with
// EntLev. The first line is lost at the fixture's entry level; the same call passes once EntLev is
// 1.
TEST_F(DpTrcTest, ComponentLevelAgainstEntryLevel)
{
    FILE* a = newComp('a');
    EXPECT_EQ(CTrcCompLev(a), 1);
    DpTrcNoTiNoThr(a, "dropped\n");
    EntLev = 1;
    DpTrcNoTiNoThr(a, "written\n");
    EXPECT_EQ(processText(), "A  written\n");
    EXPECT_EQ(CTrcCompLev(stderr), 3) << "not a component handle";
}

TEST_F(DpTrcTest, ContinuationAndHeadsPerLine)
{
    FILE* a = newComp('a');
    FILE* b = newComp('b');
    EntLev = 1;
    DpTrcNoTiNoThr(a, "part one");
    DpTrcNoTiNoThr(a, ", part two\n");
    DpTrcNoTiNoThr(a, "open");
    // The line of component a is still open here, so the writer must end it before it puts b's
    // head. That is why "open" gets a line end in the expected text although none was written.
    DpTrcNoTiNoThr(b, "other\n");
    DpTrcNoTiNoThr(a, "first\nsecond\n");
    // Each step is two blanks after the head and its two blanks: 2 steps give four more, so six
    // stand between "B" and "indented". 40 steps would give 80 and are held at 31.
    CTrcSetHdlIndent(b, 2);
    DpTrcNoTiNoThr(b, "indented\r\n");
    CTrcSetHdlIndent(b, 40);
    DpTrcNoTiNoThr(b, "capped\n");
    EXPECT_EQ(processText(), "A  part one, part two\n"
                             "A  open\n"
                             "B  other\n"
                             "A  first\n"
                             "A  second\n"
                             "B      indented\r\n"
                             "B  " + std::string(31, ' ') + "capped\n");
}

TEST_F(DpTrcTest, LargestIndentationIsCappedWithoutOverflow)
{
    // Two blanks per step of INT_MAX steps do not fit an int: the plain
    // line keeps its cap of 31, the error-number line fills the line buffer.
    FILE* b = newComp('b');
    EntLev = 1;
    CTrcSetHdlIndent(b, INT_MAX);
    DpTrcNoTiNoThr(b, "capped\n");
    CTrcSaveLocation("x.c", 7);
    DpSysErrNoThr(b, "lost");
    // The head takes 3 characters and the blanks 8188, together 8191, which leaves one place in
    // the 8192-character buffer for the terminator. Nothing of the message or its location fits,
    // so just the notice follows.
    EXPECT_EQ(processText(), "B  " + std::string(31, ' ') + "capped\n" +
                             "B  " + std::string(CTRC_LINE_SIZE - 4, ' ') +
                             "\n*** WARNING => data was truncated\n");
}

// The number is repeated after each line end inside one text, not once per call, and the seven-bit
// writer follows the same rule.
TEST_F(DpTrcTest, ThreadNumberBeforeEveryLine)
{
    CapturedStream out;
    DpTrcNoTi(out.get(), "one\ntwo\n");
    DpTrcNoTiA7(out.get(), "%s\n", "seven-bit");
    std::string thr = threadPrefix();
    EXPECT_EQ(out.text(), thr + "one\n" + thr + "two\n" + thr + "seven-bit\n");
}

TEST_F(DpTrcTest, TextOfTheWholeRoomCountsAsCut)
{
    // A stream handle without thread number: the room is the line buffer
    // less one character for the text and one for the terminator.
    size_t room = CTRC_LINE_SIZE - 1;
    // With a room of 8191, a text of 8190 passes unchanged, while 8191 and 8201 are both cut to
    // 8190. A text that exactly fills the room is therefore already reported as truncated.
    struct Case { size_t length; bool cut; } cases[] = {{room - 1, false}, {room, true}, {room + 10, true}};
    for (const auto& c : cases) {
        for (auto writer : {&DpTrcNoTiNoThr, &DpTrcNoTiNoThrA7}) {
            CapturedStream out;
            std::string text(c.length, 'x');
            writer(out.get(), "%s", text.c_str());
            // The texts have no line end of their own, so the notice brings one in front to stand
            // on a separate line.
            std::string expected = c.cut ? std::string(room - 1, 'x') + "\n*** WARNING => data was truncated\n" : text;
            EXPECT_EQ(out.text(), expected) << c.length;
        }
    }
}

TEST_F(DpTrcTest, FormattingHelperReportsCut)
{
    // The size includes the terminator: in 8 places "abcdefg" fits with length 7, while "abcdefgh"
    // gives -2. The length is then what was stored, 7, not the 8 that vsnprintf would return as
    // needed.
    struct Case { const char* text; size_t size; int rc; int length; } cases[] = {
        {"abc", 8, 0, 3}, {"abcdefg", 8, 0, 7}, {"abcdefgh", 8, -2, 7}, {"", 1, 0, 0}};
    for (const auto& c : cases) {
        char buffer[16];
        // Starting from -1 shows that the helper sets the length even for an empty result, where 0
        // is expected.
        int length = -1;
        // The helper takes a va_list, which can only be made inside a variadic function, hence
        // this wrapper. It must run before the length is checked, as it fills that variable.
        auto call = [&](const char* fmt, ...) {
            va_list args;
            va_start(args, fmt);
            int rc = DpTrcVSprintfU(buffer, c.size, fmt, args, &length);
            va_end(args);
            return rc;
        };
        EXPECT_EQ(call("%s", c.text), c.rc) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST_F(DpTrcTest, ErrorAndWarningLinesEndInTheLocation)
{
    // The directory is dropped and the name padded to 12 places, then the number follows in 4: 12
    // + 4 gives the 16 returned.
    ASSERT_EQ(CTrcSaveLocation("/src/module/dpfile.c", 1234), 16);
    EXPECT_STREQ(savloc, "dpfile.c    1234");
    CapturedStream out;
    // A line end closing the message is removed before the location is added, so messages with and
    // without one both end in the location on the same line.
    DpTrcErrNoThr(out.get(), "bad value %d\n", 5);
    DpTrcWarnNoThrA7(out.get(), "careful");
    DpTrcErr(out.get(), "with thread");
    FILE* a = newComp('a');
    CTrcSetHdlIndent(a, 1);
    DpTrcErrNoThr(a, "component");
    // Written lines put a blank between the padded name and the number, so five blanks stand here
    // against four in savloc.
    const std::string location = " [dpfile.c     1234]\n";
    EXPECT_EQ(out.text(), "*** ERROR => bad value 5" + location + "*** WARNING => careful" + location +
                              threadPrefix() + "*** ERROR => with thread" + location);
    EXPECT_EQ(processText(), "A    *** ERROR => component" + location);

    // A message too long for the line is cut before the location, which is
    // kept.
    CapturedStream longMessage;
    DpTrcErrNoThr(longMessage.get(), "%s", std::string(9000, 'm').c_str());
    std::string text = longMessage.text();
    EXPECT_NE(text.find("mmm" + location + "\n*** WARNING => data was truncated\n"), std::string::npos);
    EXPECT_LT(text.size(), static_cast<size_t>(CTRC_LINE_SIZE + 64));

    // The limit of 1024 applies to the format itself, not to the expanded text; the 9000
    // characters above came in through "%s" and met the line limit instead. The text holds no
    // percent sign, so it can serve as a format without arguments.
    std::string longFormat(1100, 'f');
    CapturedStream cut;
    DpTrcErrNoThr(cut.get(), longFormat.c_str());
    // A cut format is announced by an error line of its own, without location, ahead of the
    // shortened message.
    EXPECT_EQ(cut.text(), "*** ERROR => Dptrc fmt string truncated\n*** ERROR => " + std::string(1024, 'f') + location);
}

TEST_F(DpTrcTest, ErrorNumberLinesAgainstStrerror)
{
    CTrcSaveLocation("x.c", 7);
    const std::string location = " [x.c          7]\n";
    for (auto writer : {&DpSysErrNoThr, &DpSysErrNoThrA7}) {
        CapturedStream out;
        // Set after the stream is made and directly before the writer, because any library call in
        // between may change errno.
        errno = ENOENT;
        writer(out.get(), "open %s\n", "file");
        EXPECT_EQ(errno, ENOENT) << "the caller's error number is kept";
        EXPECT_EQ(out.text(), std::string("*** ERROR => open file (2: ") + keldor::test::cLocaleStrerror(ENOENT) + ")" + location);
    }
    CapturedStream out;
    DpTrcNoTiNoThr(out.get(), "failed");
    errno = EACCES;
    perrno(out.get());
    // The error number is appended to the open line, with no head, location or line end, so a
    // caller has to finish the line itself.
    EXPECT_EQ(out.text(), std::string("failed (13: ") + keldor::test::cLocaleStrerror(EACCES) + ")");
}

int contextResult = 0;
int contextHook(int kind, char* buffer, int* length)
{
    EXPECT_EQ(kind, 1);
    // On entry the length is the room offered to the hook; on return it is the length of the text
    // the hook has put there.
    EXPECT_EQ(*length, 511);
    strcpy(buffer, "context");
    *length = 7;
    return contextResult;
}

// With result 0 the hook's text becomes a second line with its own head. With any other result,
// here 3, the text is discarded although the buffer was filled, and a warning is written. That
// warning stands before the error line, so the hook has run by the time the line goes out.
TEST_F(DpTrcTest, ContextInformationFollowsTheErrorLine)
{
    CTrcSaveLocation("x.c", 7);
    ASSERT_EQ(CTrcSetContextInfoHook(contextHook, nullptr, 0), 0);
    FILE* a = newComp('a');
    contextResult = 0;
    DpTrcErrNoThr(a, "failed");
    contextResult = 3;
    DpTrcErrNoThr(a, "again");
    EXPECT_EQ(processText(), "A  *** ERROR => failed [x.c          7]\nA  context\n"
                             "\n*** WARNING =>  contextinfo_hook_func failed 3\n"
                             "A  *** ERROR => again [x.c          7]\n");
    EXPECT_EQ(CTrcSetContextInfoHook(contextHook, nullptr, 1), 1);
}

int wideContextHook(int, char* buffer, int* length)
{
    // No terminator is written, so the caller has to go by the returned length; 400 stays within
    // the 511 offered.
    memset(buffer, 'c', 400);
    *length = 400;
    return 0;
}

// However deep the indentation, an error line with context stays within
// the line buffer: what is written is the start of the whole line.
TEST_F(DpTrcTest, DeepIndentationCutsTheErrorLineAtTheBuffer)
{
    CTrcSaveLocation("x.c", 7);
    ASSERT_EQ(CTrcSetContextInfoHook(wideContextHook, nullptr, 0), 0);
    const size_t lineRoom = CTRC_LINE_SIZE - 1;
    FILE* a = newComp('a');
    // The cut falls in different places. At 2045 a head is 4093 characters and the error text 37,
    // so the second head runs over 8191. At 5000 the first head alone fills the line. From INT_MAX
    // / 2 + 1 on, doubling no longer fits an int.
    for (int indent : {2045, 3000, 5000, INT_MAX / 2 + 1, INT_MAX}) {
        CTrcSetHdlIndent(a, indent);
        // The widening comes before the multiplication, so the expected value itself cannot
        // overflow.
        const std::string head = "A  " + std::string(std::min<size_t>(2 * static_cast<size_t>(indent), lineRoom), ' ');
        const std::string whole = head + "*** ERROR => failed [x.c          7]\n" + head + std::string(400, 'c') + "\n";
        // The process text accumulates over the loop, so its earlier length marks where this
        // round's output begins.
        const size_t before = processText().size();
        DpTrcErrNoThr(a, "failed");
        const std::string text = processText().substr(before);
        ASSERT_GE(text.size(), lineRoom) << indent;
        EXPECT_EQ(text.substr(0, lineRoom), whole.substr(0, lineRoom)) << indent;
        const std::string rest = text.substr(lineRoom);
        EXPECT_TRUE(rest.empty() || rest == "\n*** WARNING => data was truncated\n") << indent << ": " << rest;
    }
}

// The time line as the C library formats the given second.
std::string secondsTimeLine(time_t now)
{
    tm broken{};
    localtime_r(&now, &broken);
    char text[32];
    asctime_r(&broken, text);
    // asctime_r gives 24 characters such as "Thu Jan  1 00:00:00 1970", followed by a line end and
    // the terminator.
    return std::string(text, 24) + "\n";
}

TEST_F(DpTrcTest, OneTimeLinePerSecond)
{
    ct_time_res = 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Forgetting the last time makes the next write start with a time line; without it, a
        // retry could find the second already reported.
        CTrcIResetTime();
        CapturedStream out;
        time_t before = time(nullptr);
        DpTrcNoThr(out.get(), "one\n");
        DpTrcNoThr(out.get(), "two\n");
        if (time(nullptr) != before)
            continue; // crossed a second boundary; try again
        EXPECT_EQ(out.text(), secondsTimeLine(before) + "one\ntwo\n");
        return;
    }
    FAIL() << "no attempt stayed within one second";
}

TEST_F(DpTrcTest, MillisecondTimeLine)
{
    ct_time_res = 1000;
    // A new second writes a time line however soon it comes, so the two
    // calls must fall within one second.
    std::string text;
    timeval before{};
    bool oneSecond = false;
    for (int attempt = 0; attempt < 3 && !oneSecond; ++attempt) {
        CTrcIResetTime();
        CapturedStream out;
        gettimeofday(&before, nullptr);
        DpTrcTimeNoThr(out.get());
        DpTrcTimeNoThr(out.get()); // within 100 ms of the first, in the same second: nothing
        timeval after;
        gettimeofday(&after, nullptr);
        if (after.tv_sec != before.tv_sec)
            continue; // crossed a second boundary; try again
        // The microseconds can be subtracted directly because both readings are known to lie in
        // the same second.
        if (after.tv_usec - before.tv_usec >= 100000)
            GTEST_SKIP() << "the two calls were more than 100 ms apart";
        text = out.text();
        oneSecond = true;
    }
    if (!oneSecond)
        FAIL() << "no attempt stayed within one second";
    std::vector<std::string> match;
    ASSERT_TRUE(keldor::test::matchWhole(text, R"(([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d):(\d{3}) (\d{4})\n)", match))
        << text;
    tm broken{};
    localtime_r(&before.tv_sec, &broken);
    char expected[64];
    {
        // strftime takes day and month names from the current locale. The inner block ends the
        // scope right after the call, so the rest of the test runs in the locale it started with.
        const keldor::test::CLocaleScope cLocale;  // the trace's English names
        strftime(expected, sizeof expected, "%a %b %e %H:%M:%S", &broken);
    }
    if (match[1] == expected) {
        // The clock was read before the trace call, so the traced milliseconds cannot be smaller:
        // a reading of 250999 microseconds requires at least 250.
        EXPECT_GE(std::stol(match[2]), before.tv_usec / 1000);
    }
    EXPECT_EQ(std::stoi(match[3]), broken.tm_year + 1900);
}

// The trace's lines are the C locale's in an application's Turkish locale:
// English day and month names, English error texts, patterns that ignore
// case pair "i" with "I", and numbers with a decimal point and no grouping.
TEST_F(DpTrcTest, LinesAreTheSameInAHostileLocale)
{
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    CTrcSaveLocation("x.c", 7);
    const auto lines = [] {
        std::vector<std::string> out;
        ct_time_res = 1000;
        CTrcIResetTime();
        CapturedStream time;
        DpTrcTimeNoThr(time.get());
        // Ten characters cover a date such as "Thu Jan  1"; the clock time after it would differ
        // between the two runs.
        out.push_back(time.text().substr(0, 10));  // day and month names
        CapturedStream error;
        errno = EACCES;
        DpSysErrNoThr(error.get(), "open %s\n", "file");
        out.push_back(error.text());
        // Turkish rules pair "i" with a dotted capital, so a comparison that used the
        // application's locale would fail to match here.
        out.push_back(std::to_string(DpTrcPatternMatch("INFO", "info", false, true)));
        CapturedStream numbers;
        DpTrcNoTiNoThr(numbers.get(), "%.2f %'d\n", 1234.5, 1234567);
        DpTrcNoTiNoThrA7(numbers.get(), "%.2f %'d\n", 1234.5, 1234567);
        out.push_back(numbers.text());
        return out;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(lines);
    // The C locale results are checked by themselves first; otherwise two runs that were wrong in
    // the same way would compare equal.
    EXPECT_EQ(c[2], "1");
    EXPECT_NE(c[3].find("1234.50 1234567\n"), std::string::npos) << c[3];
    EXPECT_EQ(c, keldor::test::inHostileLocale(lines));
}

TEST_F(DpTrcTest, TimeLineHeadAtLevelOne)
{
    ct_time_res = 1;
    ct_level = 1;
    CTrcIResetTime();
    FILE* a = newComp('a');
    CTrcIFreeThrAdm(); // the component then uses the process-wide time
    time_t now = time(nullptr);
    DpTrcTimeNoThr(a);
    std::string text = processText();
    if (time(nullptr) == now) {
        // The component's head stands alone on a line first, and the time line then has one blank
        // after the letter where ordinary lines have two. The check is skipped if the second
        // changed in between.
        EXPECT_EQ(text, "A  \nA " + secondsTimeLine(now));
    }
}

// The hook receives no context pointer, so its calls are collected in a global that the test must
// clear first.
std::vector<std::string> patternCalls;
void patternHook(FILE*, const char* pattern) { patternCalls.push_back(pattern); }

// Duplicates are kept as separate entries, so "a?c" is reported twice, but the hook runs once
// because only the first copy has one. "?bc" is not reported for "xxabcxx": a leading "?" matches
// only at the start of the text, as the later "abc" shows.
TEST_F(DpTrcTest, PatternsAreReportedAndCounted)
{
    patternCalls.clear();
    ASSERT_EQ(DpTrcAddPattern("a?c", patternHook), 0);
    ASSERT_EQ(DpTrcAddPattern("?bc", nullptr), 0);
    ASSERT_EQ(DpTrcAddPattern("a?c", nullptr), 0);
    const char* texts[4];
    ASSERT_EQ(DpTrcGetPatterns(texts, 4), 3);
    EXPECT_STREQ(texts[1], "?bc");

    CapturedStream out;
    DpTrcNoTiNoThr(out.get(), "xxabcxx\n");
    EXPECT_EQ(out.text(), "xxabcxx\n"
                          "\nDpTrc: found match for pattern >a?c< in output\n"
                          "\nDpTrc: found match for pattern >a?c< in output\n");
    EXPECT_EQ(patternCalls, std::vector<std::string>{"a?c"});

    EXPECT_EQ(DpTrcRmPattern("a?c"), 0);
    EXPECT_EQ(DpTrcGetPatterns(texts, 4), 1) << "both copies removed, table packed";
    EXPECT_STREQ(texts[0], "?bc");
    CapturedStream second;
    DpTrcNoTiNoThr(second.get(), "abc\n");
    EXPECT_EQ(second.text(), "abc\n\nDpTrc: found match for pattern >?bc< in output\n");

    // One pattern is left, so 31 more fill the table of 32 and the next one is refused.
    for (int i = 1; i < CTRC_MAX_PATTERNS; ++i)
        ASSERT_EQ(DpTrcAddPattern("p", nullptr), 0);
    EXPECT_EQ(DpTrcAddPattern("full", nullptr), -1);
}

TEST(DpTrcMatch, PatternRules)
{
    // The first flag lets a pattern end before the text does, as with "abcd" and "abc". A star may
    // stand for nothing, a backslash makes the next character literal, and a pattern ending in a
    // lone backslash does not match even with that flag.
    struct Case { const char* text; const char* pattern; bool sub; bool ci; bool match; } cases[] = {
        {"abc", "abc", false, false, true},     {"abcd", "abc", false, false, false},
        {"abcd", "abc", true, false, true},     {"abc", "a*", false, false, true},
        {"a", "a**", false, false, true},       {"axxc", "a*c", false, false, true},
        {"axxd", "a*c", false, false, false},   {"abc", "a?c", false, false, true},
        {"ac", "a?c", false, false, false},     {"a*c", "a\\*c", false, false, true},
        {"abc", "a\\*c", false, false, false},  {"ab", "ab\\", true, false, false},
        {"ABC", "abc", false, true, true},      {"ABC", "abc", false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DpTrcPatternMatch(c.text, c.pattern, c.sub, c.ci), c.match) << c.text << " ~ " << c.pattern;

    // Here the pattern may begin anywhere in the text: "aab" contains "ab" from its second
    // character. A leading "?" is the exception and is tried at the first character alone, so
    // "xabc" fails against "?bc".
    struct StringCase { const char* text; const char* pattern; bool match; } strings[] = {
        {"xxabcxx", "a?c", true}, {"abcx", "?bc", true},  {"xabc", "?bc", false}, {"", "a", false},
        {"ab", "a?c", false},     {"xxaxbyc", "a*c", true}, {"abc", "*c", true},  {"aab", "ab", true},
    };
    for (const auto& c : strings)
        EXPECT_EQ(DpTrcStringMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

std::vector<ctrc_file_size_t> sizeCalls;
void sizeHook(FILE*, ctrc_file_size_t size) { sizeCalls.push_back(size); }

TEST_F(DpTrcTest, FileSizeLimitReportedOncePerTenSeconds)
{
    sizeCalls.clear();
    ASSERT_EQ(DpTrcSetFileSizeHook(1, sizeHook), 0);
    EXPECT_EQ(DpTrcGetFileSize(), 1);
    CapturedStream out;
    DpTrcNoTiNoThr(out.get(), "0123456789\n");
    DpTrcNoTiNoThr(out.get(), "again\n");
    // The first line makes 11 characters, more than the limit of 1, and is reported after it has
    // been written. The second also exceeds the limit but falls within the ten seconds, so it
    // brings neither a notice nor a hook call.
    EXPECT_EQ(out.text(), "0123456789\n\nDpTrc: maximum file size reached: 11\nagain\n");
    EXPECT_EQ(sizeCalls, std::vector<ctrc_file_size_t>{11});
    EXPECT_EQ(DpTrcRmFileSizeHook(), 0);
    // Without a limit the size reads -1, which is distinct from 0; a negative limit is stored as
    // 0.
    EXPECT_EQ(DpTrcGetFileSize(), -1);
    DpTrcSetFileSizeHook(-5, nullptr);
    EXPECT_EQ(DpTrcGetFileSize(), 0);
}

std::string sunk;
void sink(const char* text, size_t length, void* info)
{
    // The info pointer given at registration comes back with each piece of output, and the text is
    // taken by its length.
    EXPECT_EQ(info, &sunk);
    sunk.append(text, length);
}

TEST_F(DpTrcTest, OutputFunctionTakesEverything)
{
    sunk.clear();
    ASSERT_EQ(CTrcSetOutputMethod(sink, &sunk), 0);
    EXPECT_EQ(CTrcGetOutputFunc(), &sink);
    EXPECT_EQ(output_stream, stderr);
    CTrcSaveLocation("x.c", 7);
    DpTrcNoTiNoThr(nullptr, "plain %d\n", 1);
    DpTrcErrNoThr(nullptr, "error");
    // Registered after "plain 1" was written, so only the later line is reported; the notice goes
    // to the output function as well.
    DpTrcAddPattern("plain", nullptr);
    DpTrcNoTiNoThr(nullptr, "plain again\n");
    EXPECT_EQ(sunk, "plain 1\n*** ERROR => error [x.c          7]\n"
                    "plain again\n\nDpTrc: found match for pattern >plain< in output\n");
}

TEST_F(DpTrcTest, ThreadSpecificLevels)
{
    FILE* a = newComp('a');
    CTrcSetParam(a, CTP_LEVEL, 2);
    // The largest int stands for "no thread level", so such a thread is not held below the
    // component's own level.
    ASSERT_EQ(CTrcThrGetTraceLevel(a), 2147483647) << "off until a thread level is set";
    ASSERT_EQ(CTrcThrSetTraceLevel(a, 0), 0);
    EXPECT_EQ(CTrcThrGetTraceLevel(a), 0);
    CapturedStream out;
    DpTrcNoTiNoThr(a, "dropped\n");
    DpTrcNoTiNoThr(out.get(), "stream handles unaffected\n");
    CTrcThrSetTraceLevel(a, 2);
    DpTrcNoTiNoThr(a, "level two\n");
    CTrcThrSetTraceLevel(a, 0);
    // Resetting discards the thread level of 0 set just before, which would have dropped the next
    // line as it did the first.
    CTrcThrResetTrace();
    DpTrcNoTiNoThr(a, "reset\n");
    EXPECT_EQ(out.text(), "stream handles unaffected\n");
    // The three lines at the top come from raising the component level to 2, which is itself
    // traced under the component's head.
    EXPECT_EQ(processText(), "A  *\nA  * SWITCH TRC-LEVEL to 2\nA  *\nA  level two\nA  reset\n");
}

// The count is 1 while the lock is held and returns to 0 on release, so each DpLock() needs its
// DpUnlock().
TEST_F(DpTrcTest, LockMarksRecursion)
{
    EXPECT_EQ(DpTrcGetRecursionCount(), 0);
    EXPECT_EQ(DpLock(), 0);
    EXPECT_EQ(DpTrcGetRecursionCount(), 1);
    EXPECT_EQ(DpUnlock(), 0);
    EXPECT_EQ(DpTrcGetRecursionCount(), 0);
    EXPECT_TRUE(CTrcInitMutex());
    EXPECT_EQ(CTrcInitLib(), 0);
}

}  // namespace

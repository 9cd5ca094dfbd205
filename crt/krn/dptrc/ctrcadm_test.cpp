// Kernel trace administration: trace files, components, switching,
// parameters, the logging setting, program header and log lines.
#include "crt/krn/dptrc/TraceTesting.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/HostileLocale.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using keldor::test::CapturedStream;
using keldor::test::threadPrefix;
using keldor::test::TraceTest;

// A path that can't be opened yields "" just like an empty file, so comparing with "" says nothing
// about whether the file exists. The read goes through a stream of its own and sees only text the
// trace has already passed to the file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A directory of its own for the trace files of one test.
struct TempDir : keldor::test::ScratchDirectory {
    TempDir() : ScratchDirectory("ctrcadm_test.") {}
    std::string file(const char* name) const { return path(name); }
};

// A printf format for banner(): the file name comes first, then the level. The name is expected
// without its directory, so callers pass "dev_trace" and not the whole path.
const char* const kBanner = "\n---------------------------------------------------\n"
                            "trc file: \"%s\", trc level: %d, release: \"720\"\n"
                            "---------------------------------------------------\n";

std::string banner(const char* name, int level)
{
    char text[256];
    snprintf(text, sizeof text, kBanner, name, level);
    return text;
}

TEST(CTrcFiles, ProcessFileIsPrivateAndCarriesBanner)
{
    TempDir dir;
    std::string path = dir.file("dev_trace");
    FILE* fp = CTrcInit(path.c_str(), 1, 2);
    ASSERT_NE(fp, nullptr);
    ASSERT_NE(fp, stderr);
    EXPECT_EQ(ct_level, 2);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds, leaving only the permissions to
    // compare.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "trace files are readable by their owner only";

    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    // EntLev is the level of the trace calls that follow. Component a is registered at level 1, so
    // its line passes at 1 and would not at 2.
    EntLev = 1;
    ct_time_res = 0;
    DpTrcNoTiNoThr(a, "hello\n");
    EntLev = 2;
    EXPECT_EQ(readFile(path), banner("dev_trace", 2) + "A  hello\n");

    // The component handle stands for the file it currently writes to. This thread has no trace
    // file of its own, so the process file is the one emptied.
    EXPECT_EQ(CTrcFileTrunc(a), 0);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(CTrcFileClose(fp), 0);

    // Append mode keeps what is there.
    FILE* again = CTrcInit(path.c_str(), 0, 3);
    CTrcFileClose(again);
    // The file was emptied above, so the banner of the second opening is all it holds. Its level
    // is the 3 passed to that call.
    EXPECT_EQ(readFile(path), banner("dev_trace", 3));
    // This test runs without the fixture and changes process-wide variables, so it puts them back
    // for the tests after it.
    ct_level = 0;
    ct_time_res = 1;
}

TEST(CTrcFiles, UnopenableFileFallsBackToStandardError)
{
    testing::internal::CaptureStderr();
    FILE* fp = CTrcOpen("/nonexistent-dir/trace", "w");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fp, stderr);
    // The error line quotes the whole path, while the banner that follows on standard error has
    // only its last part, "trace".
    EXPECT_EQ(err, "*** ERROR => CTrcOpen: fopen /nonexistent-dir/trace\n" + banner("trace", ct_level));
    EXPECT_EQ(CTrcOpen(nullptr, "w"), stderr);
}

// A mode that fopen refuses opens nothing and makes no file: the trace
// falls back to standard error. "r" opens an existing file only.
TEST(CTrcFiles, ModesThatOpenNothing)
{
    TempDir dir;
    const std::string missing = dir.file("missing");
    // The cast gives the list a single element type: a bare nullptr next to string literals would
    // leave it without one. "r" and "r+" fail because the file is missing, the others because
    // fopen needs a mode that begins with r, w or a.
    for (const char* mode : {static_cast<const char*>(nullptr), "", "r", "r+", "x"}) {
        SCOPED_TRACE(mode != nullptr ? mode : "null");
        testing::internal::CaptureStderr();
        FILE* fp = CTrcOpen(missing.c_str(), mode);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fp, stderr);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Whatever follows the error line is not compared.
        EXPECT_EQ(err.rfind("*** ERROR => CTrcOpen: fopen " + missing + "\n", 0), 0u) << err;
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    const std::string existing = dir.file("existing");
    // The temporary stream is destroyed at the end of the statement, so the text is written and
    // the file closed before CTrcOpen reads it.
    std::ofstream(existing) << "kept\n";
    FILE* fp = CTrcOpen(existing.c_str(), "r");
    ASSERT_NE(fp, stderr);
    fclose(fp);
    // Not even a banner reaches a file opened for reading.
    EXPECT_EQ(readFile(existing), "kept\n");
}

using CTrcAdmTest = TraceTest;

// A hook receives nothing but a level, with no pointer for context, so the calls are collected in
// a global. Tests clear it before they count.
std::vector<std::pair<char, int>> hookCalls;
FILE* hookHandle = nullptr;
void recordHook(int level) { hookCalls.emplace_back(hookHandle != nullptr ? 'h' : '?', level); }

TEST_F(CTrcAdmTest, RegisteringComponents)
{
    hookCalls.clear();
    FILE* m = nullptr;
    FILE* a = nullptr;
    hookHandle = stderr;
    ASSERT_EQ(CTrcNewComp('m', &m, recordHook), 0);
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    // A component handle is the address of its CTRCADM entry passed off as a FILE pointer. Casting
    // it back gives access to the fields, and stdio must not be used on it.
    CTRCADM* entry = reinterpret_cast<CTRCADM*>(m);
    EXPECT_EQ(entry->compid, 'M');
    EXPECT_EQ(entry->level, 3);
    EXPECT_EQ(reinterpret_cast<CTRCADM*>(a)->level, 1);
    // The hook gets the smaller of the component's level and ct_level.
    EXPECT_EQ(hookCalls, (std::vector<std::pair<char, int>>{{'h', 2}}));

    FILE* last = nullptr;
    ASSERT_EQ(CTrcLastComp('z', &last, nullptr), 0);
    // The handle starts out non-null so that the check below can tell that the refused
    // registration overwrote it with null.
    FILE* late = stderr;
    // The refusal is reported with the trace's own source location, ctrccomps.c, and not with the
    // one saved here.
    CTrcSaveLocation("caller.c", 1);
    EXPECT_EQ(CTrcNewComp('q', &late, nullptr), -1);
    EXPECT_EQ(late, nullptr);
    EXPECT_NE(processText().find("*** ERROR => CTrcNewComp called after CTrcLastComp [ctrccomps.c"), std::string::npos)
        << processText();
}

TEST(CTrcComponents, StaleAfterProcessFileClosed)
{
    CapturedStream first;
    CTrcSetFp(first.get(), 2);
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    FILE* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CTrcNewComp('b', &out, nullptr), 0);
    testing::internal::GetCapturedStderr();
    // CTrcFileClose closes the stream itself, so the capture object has to give up its ownership
    // first.
    CTrcFileClose(first.release());

    testing::internal::CaptureStderr();
    FILE* none = nullptr;
    EXPECT_EQ(CTrcNewComp('c', &none, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** ERROR => CTrcNewComp: not initialized\n");
    // Without a process file the failed call hands back standard error, unlike a registration
    // after CTrcLastComp, which hands back null.
    EXPECT_EQ(none, stderr);

    CapturedStream second;
    CTrcSetFp(second.get(), 2);
    ct_time_res = 0;
    EntLev = 1;
    // Handle a dates from the first process file. Opening a second one does not revive it: the
    // call leaves an error line in the new file and drops its own text.
    DpTrcNoTiNoThr(a, "must not appear\n");
    EntLev = 2;
    std::string text = second.text();
    EXPECT_EQ(text.rfind("ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n", 0), 0u) << text;
    EXPECT_EQ(text.find("must not appear"), std::string::npos);
    CTrcFileClose(second.release());
    ct_level = 0;
    ct_time_res = 1;
}

// The hook of an address that is no registered entry is never called: not
// the hook a stale entry kept, nor one of memory outside the table.
TEST_F(CTrcAdmTest, HookOnlyOfARegisteredEntry)
{
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, recordHook), 0);
    CTRCADM* entry = reinterpret_cast<CTRCADM*>(a);
    // A complete entry with a valid hook that merely lies outside the table, so nothing but a
    // check of its address can keep the hook from being called.
    CTRCADM outside{'O', 1, 0, recordHook, nullptr};
    // One byte into a registered entry: the address lies inside the table but not at the start of
    // an entry, so a check of the table's bounds alone would accept it.
    CTRCADM* misaligned = reinterpret_cast<CTRCADM*>(reinterpret_cast<char*>(entry) + 1);

    // Registering has already called the hook once, and that call must not be counted here.
    hookCalls.clear();
    CTrcCallHook(entry);
    EXPECT_EQ(hookCalls.size(), 1u) << "a registered entry's hook";
    hookCalls.clear();
    CTrcCallHook(&outside);
    CTrcCallHook(misaligned);
    EXPECT_TRUE(hookCalls.empty()) << "addresses that are no entry";

    // The process file closed and another opened: the entry is stale.
    CTrcFileClose(process_);
    // The fixture's member is replaced too, because the stream it pointed to has just been closed.
    process_ = tmpfile();
    CTrcSetFp(process_, 2);
    CTrcCallHook(entry);
    EXPECT_TRUE(hookCalls.empty()) << "a stale entry";
}

TEST_F(CTrcAdmTest, ActiveComponentsText)
{
    char text[2010];
    EXPECT_STREQ(CTrcActComps(text, sizeof text), "all") << "no components";
    // The size passed matters, not the real size of the buffer: 2010 is accepted, while 2000
    // yields this text instead of the list.
    EXPECT_STREQ(CTrcActComps(text, 2000), "illegal parameter");

    FILE* h[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CTrcNewComp(static_cast<char>('a' + i), &h[i], nullptr), 0);
    // Level 1 shows as lower case, 2 and above as upper case, and 0 is left out. With every
    // component on, the text is a word in the case of the majority followed by the exceptions:
    // 1,3,3 gives "All, a". As soon as one is off, the active letters are listed without the word:
    // 0,1,3 gives "bC".
    struct Case { int a, b, c; const char* text; } cases[] = {
        {1, 1, 1, "all"}, {2, 3, 2, "All"}, {1, 3, 3, "All, a"}, {3, 1, 1, "all, A"}, {0, 1, 3, "bC"}, {0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // The levels are written straight into the entries, which calls no hook and prints no
        // switch message.
        reinterpret_cast<CTRCADM*>(h[0])->level = c.a;
        reinterpret_cast<CTRCADM*>(h[1])->level = c.b;
        reinterpret_cast<CTRCADM*>(h[2])->level = c.c;
        EXPECT_STREQ(CTrcActComps(text, sizeof text), c.text) << c.a << c.b << c.c;
    }
}

TEST_F(CTrcAdmTest, SwitchingComponents)
{
    FILE* a = nullptr;
    FILE* b = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('b', &b, nullptr), 0);
    auto level = [](FILE* h) { return reinterpret_cast<CTRCADM*>(h)->level; };

    char* previous = nullptr;
    int previousLevel = -1;
    // With mode 3 the case of a letter picks its level: "A" sets 3 and "b" sets 1. The previous
    // state comes back as text and ct_level: both components stood at 1, hence "all", and 2.
    ASSERT_EQ(CTrcSwitch("Ab", 3, -1, &previous, &previousLevel), 0);
    EXPECT_STREQ(previous, "all");
    EXPECT_EQ(previousLevel, 2);
    EXPECT_EQ(level(a), 3);
    EXPECT_EQ(level(b), 1);
    EXPECT_EQ(ct_level, 2) << "a level of -1 leaves ct_level";
    char text[2010];
    // One component is upper case and one lower case; on such a tie the upper-case word is used
    // and the lower-case letter becomes the exception.
    EXPECT_STREQ(CTrcActComps(text, sizeof text), "All, b");
    EXPECT_NE(processText().find("*\n*  ACTIVE TRACE LEVEL           2\n*  ACTIVE TRACE COMPONENTS      All, b\n*\n"),
              std::string::npos);

    // Mode 1 refuses a component text. The last call of this test uses it with a null text, where
    // it sets ct_level alone.
    EXPECT_EQ(CTrcSwitch("All", 1, -1, nullptr, nullptr), -1);
    ASSERT_EQ(CTrcSwitch("All", 3, -1, nullptr, nullptr), 0);
    EXPECT_EQ(level(a), 3);
    EXPECT_STREQ(CTrcActComps(text, sizeof text), "All");

    // Mode 2 switches the named component off, from 3 to 0, and leaves the other one at 3.
    ASSERT_EQ(CTrcSwitch("a", 2, -1, nullptr, nullptr), 0) << "reduce";
    EXPECT_EQ(level(a), 0);
    EXPECT_EQ(level(b), 3);
    // With 0x80 added, "B" goes down from 3 to 2, whereas an upper-case letter in plain mode 3
    // gave level 3 above.
    ASSERT_EQ(CTrcSwitch("B", 0x80 | 3, 2, nullptr, nullptr), 0) << "set exactly, with levels";
    EXPECT_EQ(level(a), 0);
    EXPECT_EQ(level(b), 2);
    EXPECT_EQ(ct_level, 2);
    ASSERT_EQ(CTrcSwitch(nullptr, 1, 1, nullptr, nullptr), 0);
    EXPECT_EQ(ct_level, 1);
}

TEST_F(CTrcAdmTest, LoggingSetting)
{
    // Blanks and commas both separate, and the keywords ignore case. K counts 1024 and M 1024 *
    // 1024, so "10 m" is 10 * 1048576 = 10485760, and the B of "10KB" changes nothing. A size
    // needs a unit, and one too large for the 64-bit field is refused.
    struct Case { const char* text; int rc; ctrc_file_size_t size; bool global; } cases[] = {
        {"on, 10 m, global=on", 0, 10485760, true},
        {"ON,5K", 0, 5120, false},
        {"on 10KB global=off", 0, 10240, false},
        {"ON 5", -1, 0, false},
        {"ON 5X", -1, 0, false},
        {"ON X5K", -1, 0, false},
        {"maybe 5K", -1, 0, false},
        {"", -1, 0, false},
        {" , ", -1, 0, false},
        {"on 99999999999999999999 m", -1, 0, false},
    };
    for (const auto& c : cases) {
        ctrc_logging_info info{false, -7, false};
        EXPECT_EQ(CTrcGetLoggingInfo(c.text, &info), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_TRUE(info.active) << c.text;
            EXPECT_EQ(info.max_filesize, c.size) << c.text;
            EXPECT_EQ(info.global_reset, c.global) << c.text;
        }
    }
    ctrc_logging_info info{true, 77, true};
    EXPECT_EQ(CTrcGetLoggingInfo("off", &info), 0);
    EXPECT_FALSE(info.active);
    EXPECT_EQ(info.max_filesize, 77) << "OFF leaves the other fields alone";
    EXPECT_TRUE(info.global_reset);
    // A null result is allowed, which leaves a pure check of the text.
    EXPECT_EQ(CTrcGetLoggingInfo("ON 1M", nullptr), 0);
}

// The unit after the size is an ASCII letter in a single-byte application
// locale too, where the C library classes "\xe7" ("ç") as a letter.
TEST_F(CTrcAdmTest, LoggingUnitIsTheCLocalesLetterInASingleByteLocale)
{
    KELDOR_REQUIRE_SINGLE_BYTE_LOCALE();
    const auto parsed = [] {
        ctrc_logging_info info{false, -7, false};
        // The byte must be passed over so that K is found as the unit: 100 * 1024 = 102400. Taken
        // for a letter, it would be an unknown unit, which fails as "5X" does.
        const int rc = CTrcGetLoggingInfo("ON 100\xe7 K", &info);
        return std::to_string(rc) + " " + std::to_string(info.max_filesize);
    };
    const std::string c = keldor::test::inCLocale(parsed);
    EXPECT_EQ(c, "0 102400");
    EXPECT_EQ(c, keldor::test::inSingleByteLocale(parsed));
}

int lastHookLevel = -1;
void levelHook(int level) { lastHookLevel = level; }

TEST_F(CTrcAdmTest, Parameters)
{
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    CapturedStream other;
    EXPECT_EQ(CTrcSetParam(other.get(), CTP_LEVEL, 1), -1) << "neither component nor process stream";
    EXPECT_EQ(CTrcSetParam(a, CTP_FILEP, nullptr), -1);
    // Installing a hook calls it immediately with the effective level, here the smaller of 1 and
    // 2.
    EXPECT_EQ(CTrcSetParam(a, CTP_HOOKFUNC, levelHook), 0);
    EXPECT_EQ(lastHookLevel, 1);
    EXPECT_EQ(CTrcSetParam(a, CTP_LEVEL, 3), 0);
    EXPECT_EQ(lastHookLevel, 2) << "smaller of component level and ct_level";
    int level = 0;
    // Reading the level gives the effective value, 2, and not the 3 just stored in the entry.
    EXPECT_EQ(CTrcGetParam(a, CTP_LEVEL, &level), 0);
    EXPECT_EQ(level, 2);
    // For the process stream the level is ct_level itself. Raising it to 4 also reaches the
    // component hooks, and a's hook now gets the smaller of 3 and 4.
    EXPECT_EQ(CTrcSetParam(process_, CTP_LEVEL, 4), 0);
    EXPECT_EQ(ct_level, 4);
    EXPECT_EQ(lastHookLevel, 3);
    EXPECT_EQ(CTrcGetParam(process_, CTP_LEVEL, &level), 0);
    EXPECT_EQ(level, 4);
    CT_HOOK_FUNC hook = nullptr;
    EXPECT_EQ(CTrcGetParam(a, CTP_HOOKFUNC, &hook), 0);
    EXPECT_EQ(hook, &levelHook);
    EXPECT_EQ(CTrcGetParam(process_, CTP_HOOKFUNC, &hook), -1);
    FILE* fp = nullptr;
    // The answer is the process file whatever stream is asked about, not the stream passed in.
    EXPECT_EQ(CTrcGetParam(other.get(), CTP_FILEP, &fp), 0);
    EXPECT_EQ(fp, process_);
    EXPECT_EQ(CTrcGetParam(a, static_cast<CTRC_PAR>(5), &fp), -1);
    std::string text = processText();
    EXPECT_NE(text.find("A  *\nA  * SWITCH TRC-LEVEL to 3\nA  *\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CTrcSetParam: cannot set the filepointer.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("*** ERROR => CTrcGetParam: Wrong handle for CTP_HOOKFUNC [ctrcparams.c"), std::string::npos)
        << text;
}

TEST_F(CTrcAdmTest, ThreadTraceFile)
{
    TempDir dir;
    std::string path = dir.file("thread_trace");
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    FILE* own = CTrcThrOpen(path.c_str(), 1, 2);
    ASSERT_NE(own, nullptr);
    EntLev = 1;
    DpTrcNoTiNoThr(a, "to the thread file\n");
    // The same handle leads to a different file in each thread: the new thread has no file of its
    // own and falls back to the process file. EntLev is shared, so the 1 set above holds there
    // too.
    std::thread other([&] { DpTrcNoTiNoThr(a, "to the process file\n"); });
    other.join();
    EXPECT_EQ(CTrcThrClose(own), 0);
    DpTrcNoTiNoThr(a, "back\n");
    EntLev = 2;
    EXPECT_EQ(readFile(path), banner("thread_trace", 2) + "A  to the thread file\n");
    EXPECT_EQ(processText(), "A  to the process file\nA  back\n");
    // The two refusals differ: a thread handle whose file is already closed is "illegal", while a
    // plain stream, which is no thread handle at all, is "wrong".
    EXPECT_EQ(CTrcThrClose(own), -1);
    CapturedStream stream;
    EXPECT_EQ(CTrcThrClose(stream.get()), -1);
    std::string text = processText();
    EXPECT_NE(text.find("CTrcThrClose: illegal handle\n"), std::string::npos);
    EXPECT_NE(text.find("CTrcThrClose: wrong handle\n"), std::string::npos);
}

TEST_F(CTrcAdmTest, ThreadFileOfAnEndedThreadIsForgotten)
{
    // The thread's record is freed when it ends; its entry must not reach
    // the freed record afterwards (the address sanitizer would see it).
    TempDir dir;
    std::string path = dir.file("ended_thread");
    FILE* handle = nullptr;
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    std::thread([&] {
        handle = CTrcThrOpen(path.c_str(), 1, 2);
        EntLev = 1;
        DpTrcNoTiNoThr(a, "last words\n");
        EntLev = 2;
    }).join();
    ASSERT_NE(handle, nullptr);
    // The entry outlives the thread, so the handle can still be read. Its link to the freed record
    // must be null by the time join returns.
    EXPECT_EQ(reinterpret_cast<CTRCADM*>(handle)->thr_adm, nullptr);
    EXPECT_EQ(readFile(path), banner("ended_thread", 2) + "A  last words\n") << "file closed with the thread";
    EXPECT_EQ(CTrcThrClose(handle), -1);
    EXPECT_NE(processText().find("CTrcThrClose: illegal handle\n"), std::string::npos);

    // Closing a component handle that resolves to the thread's own file
    // closes that file once.
    FILE* own = CTrcThrOpen(dir.file("own").c_str(), 1, 2);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(CTrcFileClose(a), 0);
    EXPECT_EQ(CTrcThrClose(own), -1) << "the record went with the file";
}

// The number of file descriptors the process holds open.
size_t openDescriptors()
{
    size_t n = 0;
    // The iterator needs a descriptor for the directory and counts it as well. That adds the same
    // one to every result, so only differences between two calls mean anything.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
         ++it)
        ++n;
    return n;
}

TEST_F(CTrcAdmTest, ASecondThreadFileReplacesTheFirstAndClosesIt)
{
    TempDir dir;
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    const size_t before = openDescriptors();
    ASSERT_NE(CTrcThrOpen(dir.file("first").c_str(), 1, 2), nullptr);
    FILE* second = CTrcThrOpen(dir.file("second").c_str(), 1, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(openDescriptors(), before + 1) << "the first file is unreachable once the second is the thread's";
    EntLev = 1;
    DpTrcNoTiNoThr(a, "to the newest file\n");
    EntLev = 2;
    EXPECT_EQ(CTrcThrClose(second), 0);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(readFile(dir.file("first")), banner("first", 2));
    EXPECT_EQ(readFile(dir.file("second")), banner("second", 2) + "A  to the newest file\n");
}

// A thread file opened while the thread has no record yet (its record went
// with a closed file) makes one; when that fails, the file must not stay
// open (the allocation failure sweep fails that request).
TEST_F(CTrcAdmTest, AThreadFileOpenedAfterItsRecordWentIsClosedWithIt)
{
    TempDir dir;
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    ASSERT_NE(CTrcThrOpen(dir.file("first").c_str(), 1, 2), nullptr);
    ASSERT_EQ(CTrcFileClose(a), 0) << "closes the thread's file and frees its record";
    // Counted after the first file is closed, so that the second file is the only one that can
    // change the number.
    const size_t before = openDescriptors();
    FILE* own = CTrcThrOpen(dir.file("second").c_str(), 1, 2);
    ASSERT_NE(own, nullptr);
    CTrcThrClose(own);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(CTrcAdmTest, IndentationNeverNegative)
{
    FILE* a = nullptr;
    FILE* b = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    ASSERT_EQ(CTrcNewComp('b', &b, nullptr), 0);
    auto indent = [](FILE* h) { return reinterpret_cast<CTRCADM*>(h)->indent; };
    CTrcSetGlobalIndent(2);
    EXPECT_EQ(indent(a), 2);
    CTrcChangeHdlIndent(b, 1);
    EXPECT_EQ(indent(b), 3);
    // Component a would go from 2 to -1 and is held at 0, while b goes from 3 to exactly 0.
    CTrcChangeGlobalIndent(-3);
    EXPECT_EQ(indent(a), 0);
    EXPECT_EQ(indent(b), 0);
    CTrcSetHdlIndent(a, -4);
    EXPECT_EQ(indent(a), 0);
    CapturedStream stream;
    EXPECT_EQ(CTrcSetHdlIndent(stream.get(), 5), 0) << "other handles are ignored";
}

TEST_F(CTrcAdmTest, ProgramHeader)
{
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    // A header sent through a component obeys the entry level like a trace line: a is at 1 and
    // EntLev at 2, so nothing is printed until its level is raised to 2 below.
    EXPECT_EQ(CTrcPrintPgmHeader(a, 1, 2, 3, 4), -1) << "component below the entry level";
    CapturedStream out;
    ASSERT_EQ(CTrcPrintPgmHeaderExt2(out.get(), 720, 1, 2, 3, "00", "SID", "profile.pfl"), 0);
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(out.text(), "sysno      00\nsid        SID\nsystemid   390 (AMD/Intel x86_64 with Linux)\n"
                          "relno      720\npatchlevel 1\npatchno    2\nintno      3\n"
                          "make       multithreaded, ASCII, 64 bit, optimized\nprofile    profile.pfl\n"
                          "pid        " + pid + "\n\n");
    CTrcSetParam(a, CTP_LEVEL, 2);
    ASSERT_EQ(CTrcPrintPgmHeader(a, 1, 2, 3, 4), 0);
    EXPECT_NE(processText().find("A relno      1\nA patchlevel 2\n"), std::string::npos);
}

TEST_F(CTrcAdmTest, LogLines)
{
    CTrcSaveLocation("log.c", 42);
    CapturedStream out;
    CTrcSetFpTf(out.get());
    EXPECT_EQ(CTrcGetFpTf(), out.get());
    // An id takes exactly three places: "ABCD" is cut to "ABC", and "X1" below gets a blank in
    // front. Runs of blanks in the message shrink to one.
    DpELog("ABCD", "too   many    blanks %d", 1);
    DpELogFun("X1", "func", "why", "text");
    DpELogErr(out.get(), "E", "%s", "error log");
    // The log stream is process-wide and must be unset before the captured stream is destroyed at
    // the end of the test.
    CTrcSetFpTf(nullptr);
    std::string thr = threadPrefix();
    EXPECT_EQ(out.text(), thr + "***LOG ABC=> too many blanks 1 [log.c        42]\n" + thr +
                              "***LOG  X1=> func, why (text) [log.c        42]\n" + thr +
                              "***LOG   E=> error log [log.c        42]\n");
}

std::vector<std::pair<int, std::string>> records;
void recordWriter(int type, const char*, const char* record)
{
    // A record of type 32 is read as a terminated string. The other types are taken as exactly 64
    // characters, so their blank padding takes part in the comparison.
    records.emplace_back(type, type == 32 ? std::string(record) : std::string(record, 64));
}
// Fills the field to its full length with blanks and adds no terminator. A longer source is cut,
// as "function" becomes "functio" in a field of 7.
void fixedCopy(char* destination, const char* source, size_t length)
{
    size_t n = strnlen(source, length);
    memcpy(destination, source, n);
    memset(destination + n, ' ', length - n);
}

TEST_F(CTrcAdmTest, SystemLogRecords)
{
    records.clear();
    DpSLog("A00", "nothing without hooks");
    EXPECT_TRUE(records.empty());
    CTrcHookRslg(nullptr, recordWriter, fixedCopy);
    CTrcSaveLocation("module.c", 1234);
    DpSLog("A00", "short %d", 1);
    DpSLog("A01", "%s", std::string(60, 'l').c_str());
    DpSLogFun("A02", "function", "reasons", "brief");
    DpSLogFun("A03", "f", "r", "%s", std::string(40, 'm').c_str());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].first, 108);
    // The 64 characters are 52 of text, 8 of file name and 4 of line number. The 60 characters of
    // the next record exceed those 52, so it goes out as type 32 instead.
    EXPECT_EQ(records[0].second, "short 1" + std::string(45, ' ') + "module.c1234");
    EXPECT_EQ(records[1].first, 32);
    EXPECT_EQ(records[1].second.substr(0, 64), std::string(60, 'l') + "    ");
    EXPECT_EQ(records[2].first, 109);
    // Function and reason take 7 characters each, which leaves 38 for the text: 38 + 7 + 7 + 8 + 4
    // = 64. The 40 characters of the next message exceed 38 but fit the 52 of a plain record, so
    // its function and reason are dropped.
    EXPECT_EQ(records[2].second, "brief" + std::string(33, ' ') + "functioreasonsmodule.c1234");
    EXPECT_EQ(records[3].first, 108) << "too long for a function record: a plain one";
    EXPECT_EQ(records[3].second, std::string(40, 'm') + std::string(12, ' ') + "module.c1234");
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    DpSLogErr(a, "A04", "err");
    // The location is part of the text here, with the file name padded to 12 characters, and the
    // record arrives as a terminated string without padding to 64.
    EXPECT_EQ(records.back().second, "err [module.c     1234]");
    EXPECT_EQ(CTrcRslgw1param("p", 1), 0);
    CTrcHookRslg(nullptr, nullptr, nullptr);
}

// Numbers in log lines and system log records are the C locale's in an
// application's locale with a decimal comma and grouping.
TEST_F(CTrcAdmTest, LogNumbersAreTheSameInAHostileLocale)
{
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    CTrcSaveLocation("log.c", 42);
    // Everything is set up inside the lambda because it runs once per locale, and leftovers of the
    // first run would spoil the comparison.
    const auto logged = [] {
        records.clear();
        CapturedStream out;
        CTrcSetFpTf(out.get());
        // "%.2f" would show a decimal comma and the quote flag in "%'d" asks for the locale's
        // grouping, so both kinds of difference would become visible.
        DpELog("ABC", "%.2f %'d", 1234.5, 1234567);
        DpELogErr(out.get(), "E", "%.2f %'d", 1234.5, 1234567);
        CTrcSetFpTf(nullptr);
        CTrcHookRslg(nullptr, recordWriter, fixedCopy);
        DpSLog("A00", "%.2f %'d", 1234.5, 1234567);
        FILE* a = nullptr;
        // EXPECT and not ASSERT, since a failing ASSERT returns without a value, which a lambda
        // returning a vector cannot do.
        EXPECT_EQ(CTrcNewComp('a', &a, nullptr), 0);
        DpSLogErr(a, "A04", "%.2f %'d", 1234.5, 1234567);
        CTrcHookRslg(nullptr, nullptr, nullptr);
        std::vector<std::string> lines{out.text()};
        for (const auto& record : records) lines.push_back(record.second);
        return lines;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(logged);
    ASSERT_EQ(c.size(), 3u);
    // Checking the actual text first keeps the comparison below from passing on two results that
    // are equal but wrong.
    EXPECT_NE(c[0].find("***LOG   E=> 1234.50 1234567 ["), std::string::npos) << c[0];
    EXPECT_EQ(c, keldor::test::inHostileLocale(logged));
}

}  // namespace

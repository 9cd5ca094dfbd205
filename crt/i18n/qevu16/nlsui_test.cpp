// UTF-16 wrappers of C library calls: conversions against Python's codecs
// (surrogatepass), case functions, the file, environment, loading and time
// wrappers against the C library, ecvt against glibc, and bounded printf.
#include "crt/i18n/qevu16/nlsui.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crt/i18n/qevu16/u16_testing.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/Hex.hpp"

using namespace u16test;

namespace {

using keldor::test::toHex;

// Writes each unit as four hex digits, high byte first, the form Python's utf-16-be output takes
// after hex(). The pair D83D DE00 becomes "d83dde00", so the results can be compared as plain
// text.
std::string hexUnits(const std::u16string& s) {
    char buf[8];
    std::string out;
    for (char16_t u : s) {
        snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

// Silences the library's reports (and collects them) for one test.
class Nlsui : public ::testing::Test {
protected:
    // A static store is needed because the trace hook is a plain function pointer: the lambda put
    // there can capture nothing and so cannot reach a fixture member.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    // Both trace globals are saved, though only the hook is replaced here, so a test body may set
    // u16_trace_level as it likes and TearDown puts it back.
    void SetUp() override {
        m_func = u16_trace_func;
        m_level = u16_trace_level;
        // The text is copied by its given length, so the hook does not rely on a terminator.
        u16_trace_func = [](const char* text, int length) { lines().emplace_back(text, length); };
        // The store outlives each test; without the clear, lines()[0] could be a report from an
        // earlier one.
        lines().clear();
    }
    void TearDown() override {
        u16_trace_func = m_func;
        u16_trace_level = m_level;
    }
    u16_trace_func_t m_func;
    int m_level;
};

// Collects all samples into one Python program, so the interpreter runs once. It prints one hex
// line per sample, and got is built in the same order with the same line ends; the order of both
// loops must stay equal.
TEST_F(Nlsui, Utf16ToUtf8AgreesWithPythonSurrogatepass) {
    // The fourth sample walks the length borders: 7F takes one byte, 80 and 7FF two, 800 and FFFF
    // three. The later ones bring a surrogate pair and lone surrogates, which strict UTF-8
    // encoding would refuse.
    const std::u16string samples[] = {u"", u"abc", u"\xE9", u"\x7F\x80\x7FF\x800\xFFFF",
                                      u"\xD83D\xDE00", u"\xDC00x\xD800", u"\x20AC 1"};
    std::string program = "import sys\nfor s in [";
    for (const auto& s : samples) {
        program += "'";
        char buf[16];
        for (char16_t u : s) {
            snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
            program += buf;
        }
        program += "',";
    }
    program += "]:\n    print(s.encode('utf-8', 'surrogatepass').hex())\n";
    std::string expected = keldor::test::runPython(program);
    std::string got;
    for (const auto& s : samples) {
        U16 src(s.c_str());
        char out[64];
        size_t n = U2sToUtf8s(out, src, sizeof out);
        // A null destination with length 0 only counts; the count leaves out the terminator, like
        // the result of the writing call.
        EXPECT_EQ(n, U2sToUtf8s(nullptr, src, 0));
        EXPECT_EQ(out[n], 0);
        got += toHex(std::string(out, n)) + "\n";
        // The explicit-length and terminated forms give the same bytes.
        char same[64];
        // No capacity is passed in this form, so the array must be known to be large enough. The
        // longest sample needs 11 bytes.
        EXPECT_EQ(U2nToUtf8(same, src, s.size()), n);
        EXPECT_EQ(std::string(same, n), std::string(out, n));
        // A source length of all ones means "up to the terminator", and the terminator is then
        // converted and counted too, hence n + 1.
        EXPECT_EQ(U2snToUtf8n(same, sizeof same, src, static_cast<size_t>(-1)), n + 1);
        EXPECT_EQ(std::string(same, n + 1), std::string(out, n + 1));
    }
    EXPECT_EQ(got, expected);
}

TEST_F(Nlsui, Utf16ToUtf8Limits) {
    char out[8];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(U2sToUtf8s(out, U16(u"ab"), 2), 2u);  // full: no terminator
    EXPECT_EQ(out[2], 'x');
    // E9 needs the two bytes C3 A9. With room for one, no part of the sequence is written, and the
    // free byte takes the terminator.
    EXPECT_EQ(U2sToUtf8s(out, U16(u"\xE9"), 1), 0u);  // sequence does not fit
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(U2sToUtf8s(nullptr, U16(u"\xE9"), 0), 2u);
    EXPECT_EQ(U2sToUtf8s(out, U16(u"ab"), 0), 0u);
    // Unlike U2sToUtf8s, this form does not count for a null destination but reports failure.
    EXPECT_EQ(U2nToUtf8(nullptr, U16(u"ab"), 2), static_cast<size_t>(-1));

    // One call of U2snToUtf8n and its outcome. A destLen of 0 also makes the loop pass a null
    // destination, which turns the call into a count.
    struct Case {
        const char16_t* src;
        size_t srcLen;
        size_t destLen;
        size_t result;
        int err;
    };
    const size_t all = static_cast<size_t>(-1);
    // With the length all ones, "ab" needs 3 bytes, so 3 succeeds and 2 gives 0 with ERANGE. A
    // result of 0 alone is no error: a source length of 0 gives it with errno untouched. Counting
    // "a\xE9" gives 1 + 2 = 3, or 4 with the terminator.
    const Case cases[] = {
        {u"ab", all, 3, 3, 0},     {u"ab", all, 2, 0, ERANGE}, {u"\xE9", 1, 1, 0, ERANGE},
        {u"\xE9", 1, 2, 2, 0},     {u"ab", 0, 8, 0, 0},        {u"", all, 8, 1, 0},
        {u"a\xE9", 2, 0, 3, 0},  // counting
        {u"a\xE9", all, 0, 4, 0},
    };
    for (const auto& c : cases) {
        // Cleared for each case, since an ERANGE left from the case before would spoil the check
        // for 0.
        errno = 0;
        EXPECT_EQ(U2snToUtf8n(c.destLen ? out : nullptr, c.destLen, U16(c.src), c.srcLen), c.result);
        EXPECT_EQ(errno, c.err);
    }
}

TEST_F(Nlsui, Utf8ToUtf16AgreesWithPythonAndRejectsOverlongForms) {
    u16_trace_level = 0;
    // The first seven samples are valid, among them a surrogate pair written as two three-byte
    // sequences. The other eight are a bad continuation byte, three overlong forms, a stray
    // continuation byte, a value above 10FFFF, a five-byte lead and a cut-off sequence.
    const std::string samples[] = {"abc", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82\xAC",
                                   "\xED\xA0\xBD\xED\xB8\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF",
                                   "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\x80",
                                   "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xE2\x82"};
    std::string program = "import sys\nfor b in [";
    for (const auto& s : samples)
        program += "bytes.fromhex('" + toHex(s) + "'),";
    // Big-endian output carries no byte order mark, so its hex matches hexUnits directly. Both
    // F09F9880 and EDA0BDEDB880 come out as d83dde00.
    program +=
        "]:\n"
        "    try:\n"
        "        print(b.decode('utf-8', 'surrogatepass').encode('utf-16-be', 'surrogatepass').hex())\n"
        "    except UnicodeDecodeError:\n"
        "        print('invalid')\n";
    std::string expected = keldor::test::runPython(program);
    std::string got;
    for (const auto& s : samples) {
        CHAR_T out[16];
        errno = 0;
        size_t n = Utf8sToU2s(out, s.c_str(), 16);
        if (n == static_cast<size_t>(-1)) {
            EXPECT_EQ(errno, EILSEQ);
            got += "invalid\n";
        } else {
            EXPECT_EQ(out[n], 0);
            EXPECT_EQ(Utf8sToU2s(nullptr, s.c_str(), 0), n);
            got += hexUnits(str(out, n)) + "\n";
        }
    }
    EXPECT_EQ(got, expected);

    CHAR_T out[4] = {7, 7, 7, 7};
    EXPECT_EQ(Utf8sToU2s(out, "abc", 2), 2u);  // count reaches len: no terminator
    EXPECT_EQ(out[2], 7);
    EXPECT_EQ(Utf8sToU2s(out, "\xF0\x9F\x98\x80", 1), 1u);  // only the high unit fits
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(Utf8sToU2s(out, "a", 0), 0u);
}

TEST_F(Nlsui, Utf8ToUtf16WithReplacement) {
    CHAR_T out[8];
    // Starts at a value the calls should not produce, so the check for 1 shows that the count was
    // really stored.
    size_t repl = 99;
    // The literal is split because a hex escape takes every hex digit after it: "\x80b" would be
    // read as one escape.
    EXPECT_EQ(Utf8snToU2n(out, 8, "a\x80" "b", 3, &repl, 0xFFFD), 3u);
    EXPECT_EQ(str(out, 3), u"a\xFFFD" u"b");
    EXPECT_EQ(repl, 1u);
    // A cut-off sequence: every byte that is not a valid lead is replaced.
    EXPECT_EQ(Utf8snToU2n(out, 8, "\xE2\x82" "c", 3, &repl, '?'), 3u);
    EXPECT_EQ(str(out, 3), u"??c");
    EXPECT_EQ(repl, 2u);

    // The filler is nonzero, so the "ab" found below can only end there if the failing call wrote
    // the terminator itself.
    std::fill(out, out + 8, CHAR_T{7});
    errno = 0;
    // With no place for a replacement count, nothing is replaced and the first invalid byte fails
    // the call.
    EXPECT_EQ(Utf8snToU2n(out, 8, "ab\xC0\xAF", 4, nullptr, 0), 0u);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(str(out), u"ab");  // terminated after what was decoded

    errno = 0;
    EXPECT_EQ(Utf8snToU2n(out, 2, "abc", 3, nullptr, 0), 0u);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(Utf8snToU2n(out, 8, "ab", static_cast<size_t>(-1), nullptr, 0), 3u);  // terminator counted
    EXPECT_EQ(str(out), u"ab");
    // One unit for "a", two for the pair and one for the terminator make 4.
    EXPECT_EQ(Utf8snToU2n(nullptr, 0, "a\xF0\x9F\x98\x80", static_cast<size_t>(-1), nullptr, 0), 4u);
    // Contrast with "abc" above: there the missing room gives 0 and ERANGE, but where a pair
    // crosses the end, its high unit is kept and the call returns the units written.
    EXPECT_EQ(Utf8snToU2n(out, 2, "a\xF0\x9F\x98\x80", 5, nullptr, 0), 2u);  // high unit only
    EXPECT_EQ(out[1], 0xD83D);
}

TEST_F(Nlsui, CheckedConversionsReportShortArrays) {
    u16_trace_level = 4;
    char out[4];
    errno = 0;
    // Four bytes fill the array and leave no terminator. The result is still 4, so a caller learns
    // of the short array from a result equal to the capacity and from errno, not from an error
    // value.
    EXPECT_EQ(nlsui_U2sToUtf8s_checked(out, U16(u"abcd"), 4, "f.c", 1, "mkdirU16", "cpath", "MAX_PATH_LN"), 4u);
    EXPECT_EQ(errno, ENAMETOOLONG);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("Function mkdirU16 :\nArray cpath length MAX_PATH_LN is too small."),
              std::string::npos);
    // Emptied so that lines()[0] below belongs to the second call.
    lines().clear();
    CHAR_T wide[4];
    EXPECT_EQ(nlsui_Utf8sToU2s_checked(wide, "a\xFF", 4, "f.c", 1, "getenvU16", "r", "n"),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    ASSERT_FALSE(lines().empty());
    EXPECT_NE(lines()[0].find("getenvU16 encountered invalid UTF-8"), std::string::npos);
}

TEST_F(Nlsui, CaseFunctionsOfUtf16) {
    // Holds letters whose mapping differs by direction: 130 becomes a plain "i" in lower case but
    // is its own upper case, and 3A3 becomes 3C3 only on the way down.
    U16 s(u"Ab\xC9\x130\x3A3z");
    CHAR_T out[16];
    EXPECT_EQ(str(strcpytolowerU16(out, s)), u"ab\xE9i\x3C3z");
    EXPECT_EQ(str(strcpytoupperU16(out, s)), u"AB\xC9\x130\x3A3Z");
    U16 t(u"abc\xE9");
    EXPECT_EQ(str(strntoupperU16(t, 2)), u"ABc\xE9");
    EXPECT_EQ(str(strtoupperU16(t)), u"ABC\xC9");
    EXPECT_EQ(str(strtolowerU16(t)), u"abc\xE9");
    EXPECT_EQ(str(strntolowerU16(t, 0)), u"abc\xE9");

    EXPECT_LT(strcasecmpU16(U16(u"ABC"), U16(u"abd")), 0);
    EXPECT_EQ(strncasecmpU16(U16(u"ABC"), U16(u"abd"), 2), 0);
    EXPECT_EQ(strcasecmpU16(U16(u"\xC9t\xE9"), U16(u"\xE9T\xC9")), 0);
    EXPECT_GT(strcasecmpU16(U16(u"ab"), U16(u"a")), 0);
    // Where one string ends first, its terminator is compared as 0, so the result is 0 - 'b', the
    // plain difference of the lowered units.
    EXPECT_EQ(strcasecmpU16(U16(u"a"), U16(u"ab")), -'b');
    EXPECT_EQ(strcasecmpU16(s, s), 0);
}

TEST_F(Nlsui, CaseFunctionsOfLocaleBytes) {
    const char* words[] = {"", "abc", "ABC", "aBd", "ab", "Z", "hello World", "a1!", "\x7f"};
    for (const char* a : words)
        for (const char* b : words) {
            // Only the signs are compared, since the C library promises no particular magnitude.
            EXPECT_EQ(sign(strcasecmpR(a, b)), sign(strcasecmp(a, b))) << a << "|" << b;
            EXPECT_EQ(sign(strncasecmpR(a, b, 2)), sign(strncasecmp(a, b, 2))) << a << "|" << b;
        }
    EXPECT_EQ(strncasecmpR("a", "b", 0), 0);

    char buf[32];
    // In the C locale bytes from 0x80 stay as they are.
    EXPECT_STREQ(strcpytoupperR(buf, "x\xE9y"), "X\xE9Y");
    // In a UTF-8 locale a two-byte character stays whole.
    const char* saved = setlocale(LC_CTYPE, nullptr);
    // Copied at once, because the string setlocale returned may be overwritten by the next
    // setlocale call.
    std::string old = saved ? saved : "C";
    if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        strcpy(buf, "\xC3\xA9-abc");
        EXPECT_STREQ(strtoupperR(buf), "\xC3\xA9-ABC");
        // The limit counts bytes, not characters: C3, A9, "-" and "A" use up all four, so "BC"
        // keeps its case.
        EXPECT_STREQ(strntolowerR(buf, 4), "\xC3\xA9-aBC");
        EXPECT_EQ(strcasecmpR("\xC3\xA9X", "\xC3\xA9x"), 0);
        // E9 and C9 are a case pair, yet in this byte variant they compare as different: only
        // single-byte characters are folded.
        EXPECT_NE(strcasecmpR("\xC3\xA9", "\xC3\x89"), 0);
    }
    setlocale(LC_CTYPE, old.c_str());
    strcpy(buf, "MiXeD");
    EXPECT_STREQ(strtolowerR(buf), "mixed");
    EXPECT_STREQ(strntoupperR(buf, 2), "MIxed");
}

// Goes back to the working directory of its making when it ends, also
// when an assertion ends the test early.
class WorkingDirectoryKept {
public:
    // Holds the directory by descriptor rather than by name, so the way back needs no path.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    WorkingDirectoryKept() : m_fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~WorkingDirectoryKept() {
        // If the open failed there is nothing to return to or close.
        if (m_fd >= 0) {
            EXPECT_EQ(::fchdir(m_fd), 0);
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor a second time.
    WorkingDirectoryKept(const WorkingDirectoryKept&) = delete;
    WorkingDirectoryKept& operator=(const WorkingDirectoryKept&) = delete;

private:
    int m_fd;
};

class NlsuiFiles : public Nlsui {
protected:
    // Widens byte by byte, which is right only while the scratch path is pure ASCII.
    std::u16string wdir() const { return std::u16string(m_dir.begin(), m_dir.end()); }
    keldor::test::ScratchDirectory m_scratch{"nlsui_test"};
    // Built from m_scratch, so it must stay declared after it: members are initialized in the
    // order of declaration.
    const std::string m_dir = m_scratch.path();
};

// Creates and changes files through UTF-16 paths, then looks at them with plain stat and
// hand-written UTF-8 names. An error made alike by all the wrappers would thus still show.
TEST_F(NlsuiFiles, FileCallsTakeUtf16Paths) {
    std::u16string sub = wdir() + u"/r\xE9pertoire";
    ASSERT_EQ(mkdirU16(U16(sub.c_str()), 0700), 0);
    struct stat st;
    ASSERT_EQ(stat((m_dir + "/r\xC3\xA9pertoire").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    std::u16string file = sub + u"/\x20AC.txt";
    FILE* f = fopenU16(U16(file.c_str()), U16(u"w"));
    ASSERT_NE(f, nullptr);
    fputs("data", f);
    fclose(f);
    EXPECT_EQ(accessU16(U16(file.c_str()), R_OK), 0);
    EXPECT_EQ(chmodU16(U16(file.c_str()), 0600), 0);
    ASSERT_EQ(stat((m_dir + "/r\xC3\xA9pertoire/\xE2\x82\xAC.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::u16string created = sub + u"/new";
    // O_EXCL makes the call fail if the file already exists, so success proves that this call
    // created it with the mode given.
    int fd = openU16(U16(created.c_str()), O_CREAT | O_WRONLY | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(stat((m_dir + "/r\xC3\xA9pertoire/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~umask(umask(0)));

    std::u16string moved = sub + u"/moved";
    errno = 0;
    // The null target must be refused before anything reaches the file system; the accessU16 check
    // after it confirms that the source is still there.
    EXPECT_EQ(renameU16(U16(created.c_str()), nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(accessU16(U16(created.c_str()), F_OK), 0);  // nothing renamed
    EXPECT_EQ(renameU16(U16(created.c_str()), U16(moved.c_str())), 0);
    EXPECT_EQ(removeU16(U16(moved.c_str())), 0);
    EXPECT_EQ(accessU16(U16(moved.c_str()), F_OK), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fopenU16(nullptr, U16(u"r")), nullptr);
    EXPECT_EQ(fopenU16(U16(file.c_str()), nullptr), nullptr);

    // The working directory, with and without a buffer.
    const WorkingDirectoryKept kept;
    ASSERT_EQ(chdirU16(U16(sub.c_str())), 0);
    CHAR_T cwd[512];
    EXPECT_EQ(getcwdU16(cwd, 512), cwd);
    // getcwd reports a path free of symbolic links, so this holds only if the scratch path
    // contains none.
    EXPECT_EQ(str(cwd), sub);
    errno = 0;
    EXPECT_EQ(getcwdU16(cwd, sub.size()), nullptr);  // no room for the terminator
    // With no buffer given, the result is allocated and the caller must release it with free.
    CHAR_T* allocated = getcwdU16(nullptr, 512);
    ASSERT_NE(allocated, nullptr) << keldor::test::cLocaleStrerror(errno);
    EXPECT_EQ(str(allocated), sub);
    free(allocated);
}

// The padding shrinks as m_dir grows, so longPath has 4201 characters wherever the scratch
// directory lies. Each wrapper must fail instead of working on a shortened name, which could be
// another, existing file.
TEST_F(NlsuiFiles, PathsLongerThanTheLimitAreRefusedNotCut) {
    u16_trace_level = 0;
    // Would be cut to an existing directory's name at the limit.
    std::u16string longPath = wdir() + u"/" + std::u16string(4200 - m_dir.size(), u'a');
    std::u16string atLimit = longPath.substr(0, MAX_PATH_LN - 1);
    errno = 0;
    EXPECT_EQ(mkdirU16(U16(longPath.c_str()), 0700), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(removeU16(U16(longPath.c_str())), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(fopenU16(U16(longPath.c_str()), U16(u"w")), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // A three-byte character across the limit is refused as well.
    std::u16string cross = wdir() + u"/" + std::u16string(MAX_PATH_LN - 3 - m_dir.size(), u'b') + u"\x20AC";
    // In units the path is MAX_PATH_LN - 1 long and would fit. In UTF-8 it is MAX_PATH_LN - 2
    // bytes plus three for 20AC, or MAX_PATH_LN + 1, so the limit has to be applied to bytes.
    EXPECT_EQ(openU16(U16(cross.c_str()), O_CREAT | O_WRONLY, 0600), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    (void)atLimit;
}

TEST_F(Nlsui, EnvironmentStringsRoundTrip) {
    ASSERT_EQ(putenvU16(U16(u"NLSUI_TEST_VAR=\xE9t\xE9")), 0) << keldor::test::cLocaleStrerror(errno);
    EXPECT_STREQ(getenv("NLSUI_TEST_VAR"), "\xC3\xA9t\xC3\xA9");
    CHAR_T* value = getenvU16(U16(u"NLSUI_TEST_VAR"));
    ASSERT_NE(value, nullptr) << keldor::test::cLocaleStrerror(errno);
    EXPECT_EQ(str(value), u"\xE9t\xE9");
    EXPECT_EQ(getenvU16(U16(u"NLSUI_TEST_UNSET_VAR")), nullptr);
    EXPECT_EQ(getenvU16(nullptr), nullptr);
    ASSERT_EQ(putenvU16(U16(u"NLSUI_TEST_EMPTY=")), 0) << keldor::test::cLocaleStrerror(errno);
    // A variable set to nothing gives an empty string, whereas an unset one gives null; callers
    // can tell the two apart.
    CHAR_T* empty = getenvU16(U16(u"NLSUI_TEST_EMPTY"));
    ASSERT_NE(empty, nullptr) << keldor::test::cLocaleStrerror(errno);
    EXPECT_EQ(empty[0], 0);
    errno = 0;
    EXPECT_EQ(putenvU16(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);

    // Many replacements: strings that left the environment are reclaimed,
    // the current one stays.
    for (int i = 0; i < 400; ++i) {
        std::string v = "NLSUI_TEST_VAR=" + std::to_string(i);
        ASSERT_EQ(putenvU16(U16{v}), 0) << keldor::test::cLocaleStrerror(errno);
    }
    EXPECT_STREQ(getenv("NLSUI_TEST_VAR"), "399");
    // A result stays valid while fewer than 128 further calls were made.
    CHAR_T* kept = getenvU16(U16(u"NLSUI_TEST_VAR"));
    ASSERT_NE(kept, nullptr) << keldor::test::cLocaleStrerror(errno);
    for (int i = 0; i < 100; ++i)
        getenvU16(U16(u"NLSUI_TEST_VAR"));
    EXPECT_EQ(str(kept), u"399");
    // The environment belongs to the whole process, so the variables are taken out again for the
    // tests that follow.
    unsetenv("NLSUI_TEST_VAR");
    unsetenv("NLSUI_TEST_EMPTY");
}

// However many results the thread's table held before, a result stays
// valid for 127 further calls (the sanitizer sees a read of a freed one).
TEST_F(Nlsui, AResultOutlivesItsFurtherCallsWhateverTheTableHeld) {
    ASSERT_EQ(setenv("NLSUI_TEST_KEPT", "kept", 1), 0);
    // The counts lie on both sides of 128. The rounds run in one thread and add up: the first
    // alone makes 0 + 1 + 127 = 128 calls before the second begins.
    for (int before : {0, 1, 64, 126, 127, 128, 200}) {
        SCOPED_TRACE(before);
        for (int i = 0; i < before; ++i)
            getenvU16(U16(u"NLSUI_TEST_KEPT"));
        CHAR_T* kept = getenvU16(U16(u"NLSUI_TEST_KEPT"));
        ASSERT_NE(kept, nullptr) << keldor::test::cLocaleStrerror(errno);
        for (int i = 0; i < 127; ++i)
            getenvU16(U16(u"NLSUI_TEST_KEPT"));
        EXPECT_EQ(str(kept), u"kept");
    }
    unsetenv("NLSUI_TEST_KEPT");
}

TEST_F(Nlsui, ProcessAndLoadingCalls) {
    EXPECT_NE(systemU16(nullptr), 0);
    // The result is a wait status, not the exit code: the code sits in the second byte, so 3 is
    // seen as 768.
    EXPECT_EQ(systemU16(U16(u"exit 3")), 3 << 8);
    // A null path asks for the running program itself, whose symbols include those of the C
    // library it uses.
    void* self = dlopenU16(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dlsymU16(self, U16(u"malloc")), dlsym(self, "malloc"));
    dlclose(self);
    // The accented letter is there for the message: it must go out as UTF-8 and come back as the
    // single unit E9 in the text of dlerrorU16.
    EXPECT_EQ(dlopenU16(U16(u"/nonexistent/libn\u00E9ant.so"), RTLD_NOW), nullptr);
    CHAR_T* error = dlerrorU16();
    ASSERT_NE(error, nullptr);
    // An ASCII copy of the message for the failure output, with "?" for each unit from 80 up.
    std::string narrow;
    for (CHAR_T* p = error; *p; ++p)
        narrow += *p < 0x80 ? static_cast<char>(*p) : '?';
    SCOPED_TRACE(narrow);
    EXPECT_NE(str(error).find(u"libn\xE9" u"ant.so"), std::u16string::npos);
    // Reading the error also clears it, so a second call has nothing to report.
    EXPECT_EQ(dlerrorU16(), nullptr);
}

TEST_F(Nlsui, TimeFormattingAgreesWithStrftime) {
    struct tm t {};
    // Years count from 1900, so 126 prints as 2026. tm_yday counts from zero, so the 345 below
    // prints as 346 under %j. strftime takes the fields as they are, which is why all of them are
    // set by hand.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 12;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_wday = 6;
    t.tm_yday = 345;
    // The oracle widens bytes, which holds for the C locale's ASCII names;
    // strftimeU16 follows the locale as strftime does.
    const keldor::test::CLocaleScope cLocale;
    for (const char* f : {"%Y-%m-%d %H:%M:%S", "%A %B %j", "%%%e|%I%p", "x"}) {
        char expected[256];
        size_t n = strftime(expected, sizeof expected, f, &t);
        CHAR_T out[64];
        EXPECT_EQ(strftimeU16(out, 64, U16{std::string(f)}, &t), n) << f;
        EXPECT_EQ(str(out), str(U16{std::string(expected)})) << f;
    }
    CHAR_T out[64];
    EXPECT_EQ(strftimeU16(out, 64, U16(u"\xE9%Y"), &t), 5u);
    EXPECT_EQ(str(out), u"\xE9" u"2026");
    EXPECT_EQ(strftimeU16(out, 4, U16(u"%Y"), &t), 0u);  // no room for the terminator
    EXPECT_EQ(strftimeU16(nullptr, 4, U16(u"%Y"), &t), 0u);
    EXPECT_EQ(strftimeU16(out, 4, nullptr, &t), 0u);
    // An empty result also gives 0, so a caller cannot tell it from a failure by the return value
    // alone.
    EXPECT_EQ(strftimeU16(out, 64, U16(u""), &t), 0u);
}

TEST_F(Nlsui, EcvtAgreesWithGlibc) {
    // glibc's ecvt keeps at most 17 digits and mishandles some carries, so
    // it is the peer for moderate values and counts only.
    for (double v : {1234.5, -0.25, 1.0, 0.1, 123456789.0, 6.02e23})
        for (int digits : {1, 2, 3, 6, 15}) {
            int decpt = 0, sign = 0, gdecpt = 0, gsign = 0;
            // Copied into a string before the next call, as functions of this kind may return a
            // buffer that they use again.
            std::string ours = nlsui_ecvt(v, digits, &decpt, &sign);
            std::string theirs = ecvt(v, digits, &gdecpt, &gsign);
            EXPECT_EQ(ours, theirs) << v << " " << digits;
            EXPECT_EQ(decpt, gdecpt) << v << " " << digits;
            EXPECT_EQ(sign, gsign) << v << " " << digits;
        }
    // Beyond that, the digits are those of printf's %e.
    for (double v : {9.995, 1e300, -1e-300, -2.5e-3})
        for (int digits : {1, 2, 40}) {
            char text[128];
            {
                const keldor::test::CLocaleScope cLocale;  // the oracle's "."
                // %e prints one digit before the point, so digits - 1 decimals give the wanted
                // number. The sign is left out here because nlsui_ecvt reports it separately.
                snprintf(text, sizeof text, "%.*e", digits - 1, std::fabs(v));
            }
            std::string mantissa = text;
            // Cuts off the exponent, then the point. For 9.995 with two digits, "1.0e+01" becomes
            // "10"; with one digit there is no point to remove.
            mantissa = mantissa.substr(0, mantissa.find('e'));
            mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
            int decpt = 0, sign = 0;
            EXPECT_EQ(nlsui_ecvt(v, digits, &decpt, &sign), mantissa) << v << " " << digits;
            // ecvt places the point before the first digit and %e after it, hence the 1 added:
            // "1.0e+01" means a position of 2.
            EXPECT_EQ(decpt, atoi(strchr(text, 'e') + 1) + 1);
            EXPECT_EQ(sign, v < 0);
        }
    // Neither value is a valid answer for 0.0, so the checks for 0 further down prove that both
    // were stored. The loops between use their own variables and must not touch these.
    int decpt = -1, sign = -1;
    EXPECT_STREQ(nlsui_ecvt(0.0, 3, &decpt, &sign), "000");
    // Digits only, whatever the application's decimal point.
    if (keldor::test::haveHostileLocale())
        for (double v : {1234.5, -0.25, 9.995, 1e300})
            for (int digits : {2, 6, 40}) {
                // Joins digits, point position and sign into one string, so a single comparison
                // between the two locales covers all three.
                const auto ecvtOf = [&] {
                    int p = 0, s = 0;
                    return std::string(nlsui_ecvt(v, digits, &p, &s)) + " " + std::to_string(p) + " " +
                           std::to_string(s);
                };
                EXPECT_EQ(keldor::test::inCLocale(ecvtOf), keldor::test::inHostileLocale(ecvtOf))
                    << v << " " << digits;
            }
    EXPECT_EQ(decpt, 0);
    EXPECT_EQ(sign, 0);
    // No digits are asked for, yet the point position is still set: 5.0 has one digit before the
    // point.
    EXPECT_STREQ(nlsui_ecvt(5.0, 0, &decpt, &sign), "");
    EXPECT_EQ(decpt, 1);
    // The length is capped: 1000 digits are asked for and 502 come back, so callers must not take
    // the requested count as the length.
    EXPECT_EQ(strlen(nlsui_ecvt(1.0 / 3, 1000, &decpt, &sign)), 502u);
    // Only the sign is checked for infinity; the text returned for it is left open.
    nlsui_ecvt(-INFINITY, 3, &decpt, &sign);
    EXPECT_EQ(sign, 1);
}

TEST_F(Nlsui, OddAddressesAreReportedAndRefused) {
    // The alignment makes raw an even address, so raw + 1 is certain to be odd.
    alignas(2) unsigned char raw[8] = {};
    EXPECT_EQ(nlsui_cast_raw2uc(raw, U16(u"f.c"), 1), reinterpret_cast<CHAR_T*>(raw));
    // A value inherited from the environment of the test run could switch the check off.
    unsetenv("QEVCASTRAW2UCCHK");
    errno = 0;
    EXPECT_EQ(nlsui_cast_raw2uc(raw + 1, U16(u"f.c"), 2), nullptr);
    EXPECT_EQ(errno, EFAULT);
    // Only the exact value "0" lets the odd address through; "00" below leaves the refusal in
    // force. The pointer is merely compared, never read through.
    setenv("QEVCASTRAW2UCCHK", "0", 1);
    EXPECT_EQ(nlsui_cast_raw2uc(raw + 1, U16(u"f.c"), 3), reinterpret_cast<CHAR_T*>(raw + 1));
    setenv("QEVCASTRAW2UCCHK", "00", 1);
    EXPECT_EQ(nlsui_cast_raw2uc(raw + 1, nullptr, 4), nullptr);
    unsetenv("QEVCASTRAW2UCCHK");
}

TEST_F(Nlsui, ArgumentArrays) {
    u16_trace_level = 0;
    char a0[] = "prog", a1[] = "\xC3\xA9t\xC3\xA9", bad[] = "x\xFF";
    char* argv[] = {a0, a1, nullptr};
    CHAR_T** wide = nlsui_alloc_wcsar(2, argv);
    ASSERT_NE(wide, nullptr) << keldor::test::cLocaleStrerror(errno);
    EXPECT_EQ(str(wide[0]), u"prog");
    EXPECT_EQ(str(wide[1]), u"\xE9t\xE9");
    // The array is closed by a null pointer after the two strings, as argv is.
    EXPECT_EQ(wide[2], nullptr);
    EXPECT_EQ(nlsui_freeenvironU(wide), 1);

    char* badArgv[] = {a0, bad, nullptr};
    errno = 0;
    EXPECT_EQ(nlsui_alloc_wcsar(2, badArgv), nullptr);  // the command line must convert whole
    EXPECT_EQ(errno, EILSEQ) << keldor::test::cLocaleStrerror(errno);
    // Without a count, the input is read up to its null pointer. The entry that does not convert
    // leaves no gap: the closing null moves up to index 1.
    CHAR_T** env = nlsui_alloc_env(badArgv);  // the environment skips what does not
    ASSERT_NE(env, nullptr) << keldor::test::cLocaleStrerror(errno);
    EXPECT_EQ(str(env[0]), u"prog");
    EXPECT_EQ(env[1], nullptr);
    nlsui_freeenvironU(env);
    EXPECT_EQ(nlsui_alloc_env(nullptr), nullptr);
    EXPECT_EQ(nlsui_alloc_wcsarBase(1, argv, 7), nullptr);
    EXPECT_EQ(nlsui_freeenvironU(nullptr), 1);
    CHAR_T** all = nlsui_getenvironU();
    ASSERT_NE(all, nullptr) << keldor::test::cLocaleStrerror(errno);
    nlsui_freeenvironU(all);
}

TEST_F(Nlsui, BoundedPrintf) {
    char b[8];
    memset(b, 'x', sizeof b);
    // The formatter wants 7 characters, which is not below 5, so the wrapper returns the capacity
    // 5 and keeps the first four characters.
    EXPECT_EQ(snprintf_sRFB(b, 5, "%s", "seven!!"), 5);
    EXPECT_STREQ(b, "seve");
    EXPECT_EQ(snprintf_sRFB(b, 8, "%d", 42), 2);
    EXPECT_STREQ(b, "42");
    // A capacity of 0 returns before the formatter is called; the sprintf form further down gives
    // -1 for the same input.
    EXPECT_EQ(snprintf_sRFB(b, 0, "%d", 42), 0);
    memset(b, 'x', sizeof b);
    // The same cut as above, but reported as -1. The shortened text still stands in the buffer,
    // terminated.
    EXPECT_EQ(sprintf_sRFB(b, 5, "%s", "seven!!"), -1);
    EXPECT_STREQ(b, "seve");
    EXPECT_EQ(sprintf_sRFB(b, 5, "%s", "four"), 4);
    EXPECT_EQ(sprintf_sRFB(b, 0, "x"), -1);

    CHAR_T w[8];
    std::fill(w, w + 8, CHAR_T{7});
    // The wrapper passes the engine's result through, so the 5 is what vvfprintfU16 itself reports
    // for a full buffer, unlike the byte variant, which makes that value itself.
    EXPECT_EQ(snprintf_sU16(w, 5, U16(u"%s"), U16(u"seven!!").p()), 5) << keldor::test::cLocaleStrerror(errno);
    EXPECT_EQ(str(w), u"seve");
    EXPECT_EQ(snprintf_sU16(w, 8, U16(u"%d\xE9"), 42), 3) << keldor::test::cLocaleStrerror(errno);
    EXPECT_EQ(str(w), u"42\xE9");
    EXPECT_EQ(snprintf_sU16(w, 0, U16(u"x")), 0);
    EXPECT_EQ(sprintf_sU16(w, 5, U16(u"%s"), U16(u"seven!!").p()), -1);
    EXPECT_EQ(sprintf_sU16(w, 5, U16(u"%s"), U16(u"four").p()), 4) << keldor::test::cLocaleStrerror(errno);
    EXPECT_EQ(str(w), u"four");
    EXPECT_EQ(sprintf_sU16(w, 0, U16(u"x")), -1);
    u16_trace_level = 0;
    // The wrapper ends only the last element, w[7]. That the text stops right after "ab" shows
    // that the engine wrote its own terminator before reporting the error.
    EXPECT_EQ(snprintf_sU16(w, 8, U16(u"ab%y")), -1);
    EXPECT_EQ(str(w), u"ab");
}

// A failed call ends the buffer at its last element, but a capacity no array
// can have (all ones, the UTF-16 engine's unbounded buffer, or the top bit)
// has none there: the elements in front of the buffer stay as they were.
// The byte variants fail on a wide character no locale writes, the UTF-16
// one on a conversion its format engine refuses.
TEST_F(Nlsui, FailedBoundedPrintfWithAHugeCapacityWritesOnlyItsText) {
    u16_trace_level = 0;
    // Both values exceed PTRDIFF_MAX, so has_last_element refuses them for bytes and for units
    // alike.
    for (const size_t n : {SIZE_MAX, SIZE_MAX / 2 + 1}) {
        SCOPED_TRACE(n);
        // The call gets bytes + 4, with four guard elements in front and eight for the text. For
        // SIZE_MAX, s + n - 1 would be bytes + 3, the last guard element, so a stray terminator
        // would show up there.
        char bytes[12];
        std::fill(bytes, bytes + 12, char{7});
        // The cast repeats the one in the wrapper. With 64-bit sizes and 32-bit int, SIZE_MAX
        // turns into -1 and the top-bit value into 0, so here the return value does not reliably
        // mark a failure.
        EXPECT_EQ(snprintf_sRFB(bytes + 4, n, "ab%ls", L"\xD800"), static_cast<int>(n));
        EXPECT_EQ(std::string(bytes, 4), std::string(4, char{7}));
        EXPECT_STREQ(bytes + 4, "ab");
        // Filled again so that the guard elements and the text are judged for this call alone.
        std::fill(bytes, bytes + 12, char{7});
        EXPECT_EQ(sprintf_sRFB(bytes + 4, n, "ab%ls", L"\xD800"), -1);
        EXPECT_EQ(std::string(bytes, 4), std::string(4, char{7}));
        EXPECT_STREQ(bytes + 4, "ab");
        CHAR_T units[12];
        std::fill(units, units + 12, CHAR_T{7});
        EXPECT_EQ(snprintf_sU16(units + 4, n, U16(u"ab%y")), -1);
        EXPECT_EQ(std::vector<CHAR_T>(units, units + 4), std::vector<CHAR_T>(4, CHAR_T{7}));
        EXPECT_EQ(str(units + 4), u"ab");
    }
}

}  // namespace

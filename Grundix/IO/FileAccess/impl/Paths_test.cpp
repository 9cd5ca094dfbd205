// Tests of the path texts: joining and splitting (against Python's posixpath
// where the two agree), comparison, the path limit, and the text of flags
// and access rights.
#include "Grundix/IO/FileAccess/FileAccess.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Grundix/Diagnose/Assert.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/ext/buffer_stream.hpp"

namespace {

namespace FA = FileAccess;
using String = ubxc::basic_string<char>;

using keldor::test::alloc;
String str(const char* text) { return String(text, alloc()); }

// Runs joinPath into a stream and returns the text, or "<bad>".
template <class P, class S>
std::string joinedByStream(const P& parent, const S& subPath) {
    ubxc::buffer_stream<2048> out(ubxc::ios_base::goodbit);
    FA::joinPath(parent, subPath, out.getStream());
    return out.getStream().bad() ? "<bad>" : out.c_str();
}

std::string pythonString(const std::string& s) { return "'" + s + "'"; }

// Assertion failures leave through this exception instead of ending the
// process.
void throwAssertion(const Diagnose::AssertError& e) { throw e; }

class PathAssertions : public ::testing::Test {
protected:
    void SetUp() override { Diagnose::AssertError::setAssertErrorHandler(&throwAssertion); }
    void TearDown() override { Diagnose::AssertError::setAssertErrorHandler(nullptr); }
};

TEST(JoinPath, AgreesWithPosixpathJoin) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr", "lib"}, {"/usr/", "lib"}, {"", "lib"}, {"a/b", "c/d"},
        {"a", "b/"},     {"/", "x"},       {"a//", "b"}, {".", ".."}, {"", ""},
    };
    std::string program = "import posixpath\n";
    for (const auto& c : cases) {
        program += "print(posixpath.join(" + pythonString(c.first) + ", " + pythonString(c.second) + "))\n";
    }
    std::istringstream expected(keldor::test::runPython(program));
    for (const auto& c : cases) {
        std::string want;
        std::getline(expected, want);
        SCOPED_TRACE(c.first + " + " + c.second);
        EXPECT_EQ(joinedByStream(c.first.c_str(), c.second.c_str()), want);
        EXPECT_EQ(joinedByStream(str(c.first.c_str()), c.second.c_str()), want);
        EXPECT_EQ(joinedByStream(c.first.c_str(), str(c.second.c_str())), want);
        EXPECT_EQ(joinedByStream(str(c.first.c_str()), str(c.second.c_str())), want);
        String result(alloc());
        EXPECT_TRUE(FA::joinPath(c.first.c_str(), c.second.c_str(), result));
        EXPECT_EQ(std::string(result.c_str()), want);
        EXPECT_TRUE(FA::joinPath(c.first.c_str(), c.second.c_str(), c.second.size(), result));
        EXPECT_EQ(std::string(result.c_str()), want);
    }
}

TEST(JoinPath, TheResultMayBeOneOfTheParts) {
    String dir = str("/etc/keys");
    EXPECT_TRUE(FA::joinPath(dir, "store.pem", dir));
    EXPECT_STREQ(dir.c_str(), "/etc/keys/store.pem");
    String sub = str("lib");
    EXPECT_TRUE(FA::joinPath(str("/usr"), sub, sub));
    EXPECT_STREQ(sub.c_str(), "/usr/lib");
    EXPECT_TRUE(FA::joinPath(dir.c_str(), str("x"), dir));
    EXPECT_STREQ(dir.c_str(), "/etc/keys/store.pem/x");
}

TEST(JoinPath, NullPartsAndTheCoreLengths) {
    // A missing part is only noticed where it would be written.
    EXPECT_EQ(joinedByStream("", static_cast<const char*>(nullptr)), "<bad>");
    EXPECT_EQ(joinedByStream(static_cast<const char*>(nullptr), ""), "");
    EXPECT_EQ(joinedByStream(static_cast<const char*>(nullptr), "x"), "x");
    EXPECT_EQ(joinedByStream("x", static_cast<const char*>(nullptr)), "x");
    String result = str("unchanged");
    EXPECT_FALSE(FA::joinPath("", static_cast<const char*>(nullptr), result));
    EXPECT_STREQ(result.c_str(), "unchanged");

    // An empty sub-path gives the parent as it is (posixpath would add a "/").
    EXPECT_EQ(joinedByStream("/usr", ""), "/usr");
    EXPECT_TRUE(FA::joinPath("/usr/", "", result));
    EXPECT_STREQ(result.c_str(), "/usr/");

    // The core form takes the given lengths, whatever follows.
    ubxc::buffer_stream<64> out(ubxc::ios_base::goodbit);
    FA::joinPath("/usr/local", 4, "libxyz", 3, out.getStream());
    EXPECT_STREQ(out.c_str(), "/usr/lib");
}

TEST(JoinPath, APathBeyondTheLimitIsRefusedNotCut) {
    const std::string parent = "/" + std::string(400, 'p');
    const std::string sub(200, 's');
    String result = str("unchanged");
    EXPECT_FALSE(FA::joinPath(parent.c_str(), sub.c_str(), result));
    EXPECT_STREQ(result.c_str(), "unchanged");
    EXPECT_FALSE(FA::joinPath(str(parent.c_str()), str(sub.c_str()), result));
    EXPECT_STREQ(result.c_str(), "unchanged");

    // A part longer than the limit is refused even where the stream has room.
    const std::string huge = "/" + std::string(600, 'h');
    EXPECT_EQ(joinedByStream(huge.c_str(), "x"), "<bad>");
    EXPECT_EQ(joinedByStream("", huge.c_str()), "<bad>");
    EXPECT_FALSE(FA::joinPath("/a", "b", 600, result));

    // The longest path that fits the buffer is still joined.
    const std::string fits = "/" + std::string(508, 'f'); // joined: 511 characters
    EXPECT_TRUE(FA::joinPath(fits.c_str(), "x", result));
    EXPECT_EQ(std::string(result.c_str()), fits + "/x");
    EXPECT_FALSE(FA::joinPath(fits.c_str(), "xy", result));
}

TEST_F(PathAssertions, AnAbsoluteSubPathIsAnAssertionFailure) {
    String result = str("unchanged");
    for (int form = 0; form < 3; ++form) {
        try {
            if (form == 0) FA::joinPath("/usr", "/lib", result);
            if (form == 1) FA::joinPath(str("/usr"), str("/lib"), result);
            if (form == 2) joinedByStream("/usr", "/lib");
            ADD_FAILURE() << "no assertion in form " << form;
        } catch (const Diagnose::AssertError& e) {
            EXPECT_TRUE(e.is_identified_by(FileAccess__ERR_FILE_GENERIC_ERROR()));
            EXPECT_STREQ(e.get_msgarg_by_name("condition"), "isRelative(subPath, subPathLen)");
            EXPECT_STREQ(e.get_msgarg_by_name("message"), "Invalid subpath");
        }
    }
    EXPECT_STREQ(result.c_str(), "unchanged");
}

struct SplitCase {
    const char* full;
    const char* path;
    const char* name;
};

void expectSplit(const SplitCase& c) {
    SCOPED_TRACE(c.full);
    String path = str("old");
    String name = str("old");
    EXPECT_TRUE(FA::splitPath(str(c.full), path, name));
    EXPECT_STREQ(path.c_str(), c.path);
    EXPECT_STREQ(name.c_str(), c.name);
    ubxc::buffer_stream<600> p(ubxc::ios_base::goodbit);
    ubxc::buffer_stream<600> n(ubxc::ios_base::goodbit);
    p.getStream().setstate(ubxc::ios_base::badbit); // reset by the split
    FA::splitPath(c.full, p.getStream(), n.getStream());
    EXPECT_TRUE(p.getStream().good());
    EXPECT_STREQ(p.c_str(), c.path);
    EXPECT_STREQ(n.c_str(), c.name);
}

TEST(SplitPath, AgreesWithPosixpathSplitWithoutTrailingSlashes) {
    const std::vector<std::string> cases = {"/a/b", "/a", "a", "/", "a/b/c", "/usr/lib/x.so", "", ".."};
    std::string program = "import posixpath\n";
    for (const auto& c : cases) program += "h, t = posixpath.split(" + pythonString(c) + ")\nprint(h + '|' + t)\n";
    std::istringstream expected(keldor::test::runPython(program));
    for (const auto& c : cases) {
        std::string line;
        std::getline(expected, line);
        const std::string path = line.substr(0, line.find('|'));
        const std::string name = line.substr(line.find('|') + 1);
        expectSplit({c.c_str(), path.c_str(), name.c_str()});
    }
}

TEST(SplitPath, TrailingSlashesAreIgnored) {
    // Here posixpath would give an empty name; this split names the last part.
    const SplitCase cases[] = {
        {"a/b/", "a", "b"}, {"/a/", "/", "a"}, {"a//", "", "a"}, {"//", "/", ""}, {"/a/b///", "/a", "b"},
    };
    for (const SplitCase& c : cases) expectSplit(c);
}

TEST(SplitPath, ATextBeyondTheLimitIsRefused) {
    const std::string longPath = "/" + std::string(600, 'x') + "/y";
    String path = str("old");
    String name = str("old");
    EXPECT_FALSE(FA::splitPath(str(longPath.c_str()), path, name));
    EXPECT_STREQ(path.c_str(), "old");
    EXPECT_STREQ(name.c_str(), "old");
    ubxc::buffer_stream<1024> p(ubxc::ios_base::goodbit);
    ubxc::buffer_stream<1024> n(ubxc::ios_base::goodbit);
    FA::splitPath(longPath.c_str(), longPath.size(), p.getStream(), n.getStream());
    EXPECT_TRUE(p.getStream().bad());
    EXPECT_TRUE(n.getStream().bad());
    EXPECT_TRUE(p.empty());
}

TEST(PathText, ComparisonAndKind) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } const cases[] = {
        {"a/b/", "a/b", true}, {"a/b", "a/b/", true}, {"a/b", "a/c", false}, {"/", "", true},
        {"", "", true},        {"a//", "a", false},   {"a/b", "a/bc", false}, {"/a", "a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FA::equalPath(str(c.a), str(c.b)), c.equal) << c.a << " vs " << c.b;

    EXPECT_TRUE(FA::isAbsolute("/x"));
    EXPECT_FALSE(FA::isAbsolute("x/"));
    EXPECT_FALSE(FA::isAbsolute(""));
    EXPECT_FALSE(FA::isAbsolute(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(FA::isAbsolute("/x", 0));
    EXPECT_TRUE(FA::isAbsolute(str("/")));
    EXPECT_TRUE(FA::isRelative(str("")));
    EXPECT_TRUE(FA::isRelative("a/b"));
    EXPECT_TRUE(FA::hasPathSeparators("a/b"));
    EXPECT_FALSE(FA::hasPathSeparators("ab"));
    EXPECT_FALSE(FA::hasPathSeparators(nullptr));
}

TEST(FlagText, NamesAndRights) {
    struct FlagCase {
        uint32_t flags;
        const char* text;
    } const flagCases[] = {
        {10, "MUST_EXIST|TRUNCATE"}, {4, "<none>"}, {0, "<none>"}, {63, "DIRECT|MUST_EXIST|TRUNCATE|APPEND|MULTI_WRITERS"},
        {32, "MULTI_WRITERS"},
    };
    for (const FlagCase& c : flagCases) {
        ubxc::buffer_stream<128> out(ubxc::ios_base::goodbit);
        out.getStream() << static_cast<FA::Flags>(c.flags);
        EXPECT_STREQ(out.c_str(), c.text);
    }
    struct RightsCase {
        int32_t rights;
        const char* text;
    } const rightsCases[] = {
        {416, "rw-r-----"}, {436, "rw-rw-r--"}, {-1, "<INVALID>"}, {0, "---------"}, {511, "rwxrwxrwx"}, {73, "--x--x--x"},
    };
    for (const RightsCase& c : rightsCases) {
        ubxc::buffer_stream<128> out(ubxc::ios_base::goodbit);
        out.getStream() << static_cast<FA::AccessRights>(c.rights);
        EXPECT_STREQ(out.c_str(), c.text);
    }

    ubxc::exception e(__FILE__, __LINE__, FileAccess__ERR_FILE_GENERIC_ERROR());
    e << (FA::FLAG_MUST_EXIST | FA::FLAG_APPEND) << FA::RESTRICTED_ACCESS_RIGHTS;
    EXPECT_STREQ(e.get_msgarg_by_name("flags"), "MUST_EXIST|APPEND");
    EXPECT_STREQ(e.get_msgarg_by_name("accessrights"), "rw-r-----");
}

} // namespace

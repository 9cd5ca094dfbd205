// Tests of directory entries and the directory iterator.
#include "Grundix/IO/FileAccess/DirectoryIterator.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/IO/FileAccess/FileAccess.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

namespace FA = FileAccess;

// Serves as the assertion handler in the last test, so that a failed assertion arrives there as a
// catchable AssertError.
void throwAssertion(const Diagnose::AssertError& e) { throw e; }

class Directory : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_scratch.path(name); }
    void touch(const std::string& name) {
        FILE* f = std::fopen(path(name).c_str(), "w");
        // A failed ASSERT leaves touch() before fclose could get a null stream, but the calling
        // test goes on.
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    keldor::test::ScratchDirectory m_scratch{"grundix_dir_"};
    // Initialised from m_scratch, so it must stay declared after it.
    const std::string m_dir = m_scratch.path();
};

// Gathers the answers for one entry, so that a whole directory can be checked with one map
// comparison.
struct Kind {
    bool directory, regular, link;
    std::string fullName;
    bool operator==(const Kind& o) const {
        return directory == o.directory && regular == o.regular && link == o.link && fullName == o.fullName;
    }
};

TEST_F(Directory, IteratesEveryEntryButDotAndDotDot) {
    touch("file");
    touch(".hidden");
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(path("sub").c_str(), path("dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(path("file").c_str(), path("filelink").c_str()), 0);
    // The target is not created: the link must still be listed, because the walk reads the
    // directory's records and not what they point at.
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);

    std::map<std::string, Kind> seen;
    // Directory order is not specified; collecting into a map makes the comparison independent of
    // it.
    for (FA::DirectoryIterator it(m_dir.c_str()); it != FA::DirectoryIterator::end(); ++it) {
        // The key copies the name, as getName() points into the record that the next step
        // overwrites.
        seen[it->getName()] = Kind{it->isDirectory(), it->isRegularFile(), it->isLink(), it->getFullName()};
    }
    // The record's type is known on this file system: links are links, not
    // their targets.
    const std::map<std::string, Kind> expected = {
        {"file", {false, true, false, path("file")}},
        {".hidden", {false, true, false, path(".hidden")}},
        {"sub", {true, false, false, path("sub")}},
        {"dirlink", {false, false, true, path("dirlink")}},
        {"filelink", {false, false, true, path("filelink")}},
        {"dangling", {false, false, true, path("dangling")}},
    };
    EXPECT_EQ(seen, expected);

    // A path given with its trailing slash gives the same full names.
    FA::DirectoryIterator withSlash((m_dir + "/").c_str());
    ASSERT_TRUE(withSlash->isValid());
    EXPECT_EQ(std::string(withSlash->getFullName()), path(withSlash->getName()));
}

TEST_F(Directory, EmptyOrMissingDirectoriesYieldNothing) {
    ASSERT_EQ(::mkdir(path("empty").c_str(), 0700), 0);
    // Nothing is found for different reasons: "empty" holds just the two dot records, which are
    // stepped over, "missing" cannot be opened, and "" gives no directory to open. "empty/"
    // repeats the first case with the slash already there.
    const std::string dirs[] = {path("empty"), path("missing"), path("empty/"), ""};
    for (const std::string& d : dirs) {
        FA::DirectoryIterator it(d.c_str());
        EXPECT_TRUE(it == FA::DirectoryIterator::end()) << d;
        EXPECT_FALSE(it->isValid());
    }
    // Covers the constructor that takes the library's own string type.
    ubxc::basic_string<char> name(path("empty").c_str(), ubxc::allocator::internal_global_allocator());
    EXPECT_TRUE(FA::DirectoryIterator(name) == FA::DirectoryIterator::end());
    // A null path names no directory, as the empty one.
    EXPECT_TRUE(FA::DirectoryIterator(static_cast<const char*>(nullptr)) == FA::DirectoryIterator::end());
}

TEST_F(Directory, CopyingMovesThePosition) {
    touch("a");
    touch("b");
    FA::DirectoryIterator first(m_dir.c_str());
    ASSERT_TRUE(first != FA::DirectoryIterator::end());
    // Saved as a string now, because first loses its position to the copy below and would then
    // refuse getName().
    const std::string name = first->getName();
    FA::DirectoryIterator second(first);
    EXPECT_TRUE(first == FA::DirectoryIterator::end());
    ASSERT_TRUE(second->isValid());
    EXPECT_EQ(std::string(second->getName()), name);
    // The directory path must move along with the stream, or second could not build this full
    // name.
    EXPECT_EQ(std::string(second->getFullName()), path(name));

    FA::DirectoryIterator third;
    // Goes through assignment, which resets the target before taking over, unlike the copy
    // construction above.
    third = second;
    EXPECT_FALSE(second->isValid());
    EXPECT_EQ(std::string(third->getName()), name);
    // With two files, one step must reach the other name and a second step the end, in whichever
    // order they are listed.
    ++third;
    ASSERT_TRUE(third->isValid());
    EXPECT_NE(std::string(third->getName()), name);
    ++third;
    EXPECT_TRUE(third == FA::DirectoryIterator::end());
}

TEST_F(Directory, EntriesAreEqualOnlyOnTheSameStreamAndRecord) {
    touch("a");
    FA::DirectoryEntry one(m_dir.c_str());
    FA::DirectoryEntry two(m_dir.c_str());
    ASSERT_TRUE(one.isValid());
    EXPECT_FALSE(one == two); // same record, different streams
    EXPECT_TRUE(one == one);
    EXPECT_TRUE(FA::DirectoryEntry() == FA::DirectoryEntry());
    EXPECT_FALSE(one == FA::DirectoryEntry());

    // Back to the start: "." and ".." are records like any other there.
    one.findFirst();
    ASSERT_TRUE(one.isValid());
    // Starts at 1 because findFirst() already stands on a record. Two steps succeed and the third
    // ends the walk, giving 3 for ".", ".." and "a".
    int records = 1;
    while ((one.findNext(), one.isValid())) ++records;
    EXPECT_EQ(records, 3);
    two.reset();
    EXPECT_FALSE(two.isValid());
}

TEST_F(Directory, PathsBeyondTheLimitAreNeverShortened) {
    // A directory whose own path fits, but whose entries' full names do not.
    std::string deep = m_dir;
    while (deep.size() + 61 < 480) deep += "/" + std::string(60, 'd');
    // Creates the whole chain of nested directories, where a single mkdir would make just the last
    // one.
    ASSERT_EQ(FA::pathCreate(deep.c_str()), Diagnose::SYSRC_OK);
    // The loop stops once another 61 characters would reach 480, so deep has at least 419. A slash
    // and 100 more make at least 520, beyond the limit of 512, while deep itself still fits.
    const std::string longName(100, 'n');
    // fopen is not bound by the library's own path limit, so the file can be made under its full
    // name.
    FILE* f = std::fopen((deep + "/" + longName).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    FA::DirectoryIterator it(deep.c_str());
    ASSERT_TRUE(it->isValid());
    EXPECT_EQ(std::string(it->getName()), longName);
    EXPECT_STREQ(it->getFullName(), "");
    EXPECT_TRUE(it->isRegularFile()); // known from the record itself

    // A directory path beyond the limit is not opened at all.
    const std::string tooLong = deep + "/" + std::string(100, 'x');
    // The directory really exists, so the iterator below stays unpositioned because of the length
    // and not because nothing is there.
    ASSERT_EQ(::mkdir(tooLong.c_str(), 0700), 0);
    FA::DirectoryIterator none(tooLong.c_str());
    EXPECT_FALSE(none->isValid());
}

// One unpositioned entry serves all cases, since a refused call throws before it changes anything.
// Each case pairs a call with the message it must give; findNext() words its message differently
// from the queries.
TEST(DirectoryAssertions, AnEntryThatIsNotPositionedRefusesItsQueries) {
    Diagnose::AssertError::setAssertErrorHandler(&throwAssertion);
    FA::DirectoryEntry entry;
    struct Case {
        const char* what;
        void (*call)(FA::DirectoryEntry&);
        const char* message;
    } const cases[] = {
        {"getName", [](FA::DirectoryEntry& e) { (void)e.getName(); }, "Invalid directory handle!"},
        {"getFullName", [](FA::DirectoryEntry& e) { (void)e.getFullName(); }, "Invalid directory handle!"},
        {"isDirectory", [](FA::DirectoryEntry& e) { (void)e.isDirectory(); }, "Invalid directory handle!"},
        {"isRegularFile", [](FA::DirectoryEntry& e) { (void)e.isRegularFile(); }, "Invalid directory handle!"},
        {"isLink", [](FA::DirectoryEntry& e) { (void)e.isLink(); }, "Invalid directory handle!"},
        {"findNext", [](FA::DirectoryEntry& e) { e.findNext(); }, "Invalid file descriptor"},
    };
    for (const Case& c : cases) {
        // Adds the method's name to any failure reported in this round, as all cases share the
        // same checks.
        SCOPED_TRACE(c.what);
        try {
            c.call(entry);
            // Reached only when the call returns normally, which means the missing position went
            // unnoticed.
            ADD_FAILURE() << "no assertion";
        } catch (const Diagnose::AssertError& e) {
            EXPECT_TRUE(e.is_identified_by(FileAccess__ERR_FILE_GENERIC_ERROR()));
            // requirePositioned() passes this condition as literal text, so both places must
            // change together.
            EXPECT_STREQ(e.get_msgarg_by_name("condition"), "INVALID_DIR_HANDLE != m_DirHandle");
            EXPECT_STREQ(e.get_msgarg_by_name("message"), c.message);
        }
    }
    // The handler is set through a static call and would outlive this test. The checks in the loop
    // are non-fatal, so a failed one still lets control reach this line.
    Diagnose::AssertError::setAssertErrorHandler(nullptr);
}

} // namespace

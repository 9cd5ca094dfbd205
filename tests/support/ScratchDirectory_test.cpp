#include "tests/support/ScratchDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using keldor::test::ScratchDirectory;

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(ScratchDirectory, IsFreshAndGoesWithEverythingInIt) {
    std::string kept;
    {
        ScratchDirectory a("kit-scratch-"), b("kit-scratch-");
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(a.path().rfind("/tmp/kit-scratch-", 0), 0u);
        EXPECT_EQ(a.path("x"), a.path() + "/x");
        // A tree whose inner directories the test made unreadable and
        // unwritable for their owner.
        ASSERT_EQ(::mkdir(a.path("inner").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(a.path("inner/deeper").c_str(), 0700), 0);
        std::FILE* f = std::fopen(a.path("inner/deeper/file").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_EQ(::chmod(a.path("inner/deeper").c_str(), 0), 0);
        ASSERT_EQ(::chmod(a.path("inner").c_str(), 0), 0);
        kept = a.path();
    }
    EXPECT_FALSE(exists(kept));
}

// A forked child that ends through exit() runs the destructors of its
// copies (a process-wide directory among them): the directory stays the
// parent's until the parent lets it go.
TEST(ScratchDirectory, OnlyTheProcessThatMadeItRemovesIt) {
    std::string kept;
    {
        ScratchDirectory dir("kit-scratch-");
        kept = dir.path();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dir.~ScratchDirectory();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(exists(kept));
    }
    EXPECT_FALSE(exists(kept));
}

}  // namespace

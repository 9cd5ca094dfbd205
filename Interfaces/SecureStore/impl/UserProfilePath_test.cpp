// The user's profile directory: the host part chosen by "ZRN_USE_IDENT", the
// virtual host and the node name (the password database and uname as the
// oracles), directory checks in a scratch directory, and the operations on
// another user's profile, which this platform refuses.
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/SecureStore/impl/StoreTesting.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "ubx/base/exception.hpp"

namespace {

using namespace SecureStore::UserProfile;
using keldor::test::store::isDirectory;
using keldor::test::store::nodeName;

ubxc::allocator& allocator() { return ubxc::allocator::internal_global_allocator(); }

ubxc::string text(const std::string& s) { return ubxc::string(s.c_str(), allocator()); }

std::string homeOfEffectiveUser() {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
    return entry.pw_dir;
}



// Removes, when it goes, those of the given directories that did not exist
// when it was made (deepest first), so that the test leaves the real home
// directory as it found it.
class CreatedDirectories {
public:
    explicit CreatedDirectories(std::vector<std::string> paths) {
        for (const std::string& p : paths)
            if (!isDirectory(p)) m_created.push_back(p);
    }
    ~CreatedDirectories() {
        for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) ::rmdir(it->c_str());
    }

private:
    std::vector<std::string> m_created;
};

std::string systemCallFailed(const char* call, int rc) {
    return std::string("System call '") + call + "' failed, rc=" + std::to_string(rc) + ":" + keldor::test::cLocaleStrerror(rc);
}

TEST(UserProfilePath, IdentValidity) {
    const struct {
        const char* ident;
        bool valid;
    } cases[] = {
        {"db-1_a", true}, {"ABCxyz09", true}, {"-", true},       {"db.1", false},  {"", false},
        {nullptr, false}, {"a b", false},     {"../x", false},   {"a/b", false},   {"h\xc3\xa4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ident_is_valid(c.ident), c.valid) << (c.ident ? c.ident : "(null)");
}

// The ident and the virtual host take the C locale's letters and digits in
// a single-byte application locale too, whose letters include "\xe7" ("ç"):
// the host part of the path never changes with the locale.
TEST(UserProfilePath, LettersAreTheCLocalesInASingleByteLocale) {
    KELDOR_REQUIRE_SINGLE_BYTE_LOCALE();
    const std::string profiles = homeOfEffectiveUser() + "/.zrn";
    const std::string node = nodeName();
    CreatedDirectories cleanup({profiles, profiles + "/" + node});
    const auto outcome = [] {
        std::vector<std::string> out{std::to_string(ident_is_valid("h\xe7"))};
        ubxc::string path(allocator());
        try {
            getUserProfilePath(path, text("h\xe7"), false, true);
            out.emplace_back(path.c_str());
        } catch (const ubxc::exception& e) {
            out.emplace_back(e.what());
        }
        return out;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(outcome);
    EXPECT_EQ(c, (std::vector<std::string>{"0", profiles + "/" + node}));
    EXPECT_EQ(c, keldor::test::inSingleByteLocale(outcome));
}

// Which host part ends the path. The directories are made in the effective
// user's real home directory (the password database's, not $HOME) under
// names of this process, and removed again.
TEST(UserProfilePath, HostPartByEnvironmentVirtualHostAndNodeName) {
    const std::string home = homeOfEffectiveUser();
    const std::string node = nodeName();
    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(node.empty());
    const std::string pid = std::to_string(::getpid());
    const std::string ident = "keldor-test-" + pid + "_a";
    const std::string vhost = "keldor-vhost-" + pid;
    const std::string profiles = home + "/.zrn";
    const std::string dotted = "keldor.test" + pid;
    CreatedDirectories cleanup(
        {profiles, profiles + "/" + ident, profiles + "/" + vhost, profiles + "/" + dotted, profiles + "/" + node});

    const struct {
        const char* environment;  // null: unset
        bool allowOverride;
        bool optionGiven;
        std::string vhost;
        std::string hostPart;
    } cases[] = {
        {ident.c_str(), true, false, vhost, ident},
        {ident.c_str(), true, false, "", ident},
        {ident.c_str(), true, true, vhost, vhost},   // an explicit host wins
        {ident.c_str(), true, true, "", node},
        {ident.c_str(), false, false, vhost, vhost},  // configuration and trace file callers
        {ident.c_str(), false, false, "", node},
        {dotted.c_str(), true, false, vhost, vhost},  // not a valid ident
        {"", true, false, "", node},
        {nullptr, true, false, vhost, vhost},
        // A virtual host is one plain path component, else it is ignored.
        {nullptr, true, false, dotted, dotted},
        {nullptr, true, false, "../x", node},
        {nullptr, true, false, "..", node},
        {nullptr, true, false, ".", node},
        {nullptr, true, false, "a/b", node},
        {nullptr, true, false, "host name", node},
    };
    keldor::test::ScopedEnv env("ZRN_USE_IDENT", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " allow=" +
                     std::to_string(c.allowOverride) + " option=" + std::to_string(c.optionGiven) + " vhost=" +
                     c.vhost);
        env.set(c.environment);
        ubxc::string path("old content", allocator());
        getUserProfilePath(path, text(c.vhost), c.allowOverride, c.optionGiven);
        EXPECT_EQ(std::string(path.c_str()), profiles + "/" + c.hostPart);
        EXPECT_TRUE(isDirectory(path.c_str()));
    }
}

// Two threads build the path at once, as the logon data lookup and the
// stored configuration may (they share no lock): the password database
// entry is looked up into a buffer of each call's own. The
// ThreadSanitizer build sees a shared lookup buffer as a race.
TEST(UserProfilePath, ThreadsBuildingThePathAtOnceShareNoLookupBuffer) {
    const std::string profiles = homeOfEffectiveUser() + "/.zrn";
    const std::string vhost = "keldor-threads-" + std::to_string(::getpid());
    CreatedDirectories cleanup({profiles, profiles + "/" + vhost});
    std::atomic<int> wrong{0};
    const auto build = [&] {
        for (int i = 0; i < 100; ++i) {
            ubxc::string path(allocator());
            getUserProfilePath(path, text(vhost), false, false);
            if (std::string(path.c_str()) != profiles + "/" + vhost) ++wrong;
        }
    };
    std::thread first(build);
    std::thread second(build);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(UserProfilePath, CheckDirectoryCreatesOwnerOnlyAndKeepsExisting) {
    keldor::test::ScratchDirectory dir;
    const mode_t old = ::umask(0);
    checkDirectory(text(dir.path("new")));
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(dir.path("new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(::chmod(dir.path("new").c_str(), 0755), 0);
    checkDirectory(text(dir.path("new")));
    ASSERT_EQ(::stat(dir.path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // an existing directory keeps its mode
}

TEST(UserProfilePath, CheckDirectoryFailures) {
    keldor::test::ScratchDirectory dir;
    const std::string file = dir.path("file");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    const struct {
        std::string path;
        int error;
        std::string message;
        std::string printed;  // on standard output
    } cases[] = {
        {file, 91002, "File " + file + " exists and is not a directory, cannot read or store profile data",
         file + "\n"},
        {dir.path("missing/sub"), 91001, systemCallFailed("mkdir", ENOENT), ""},
        {file + "/sub", 91001, systemCallFailed("stat", ENOTDIR), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        try {
            checkDirectory(text(c.path));
            ADD_FAILURE() << "no exception";
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(e.error_no(), c.error);
            EXPECT_EQ(keldor::test::firstMessage(e), c.message);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

TEST(UserProfilePath, AnotherUsersProfileIsRefused) {
    ubxc::string path("kept", allocator());
    const ubxc::string user = text("someone"), host = text("host");
    const std::function<void()> calls[] = {
        [&] { openUserProfilePath(path, user, host, false); },
        [&] { closeUserProfilePath(user, host, true); },
        [&] { setOwner(path, user); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(e.error_no(), 91007);
            EXPECT_EQ(keldor::test::firstMessage(e), "Impersonation not supported, use sudo on this platform");
        }
    }
    EXPECT_STREQ(path.c_str(), "kept");
}

} // namespace

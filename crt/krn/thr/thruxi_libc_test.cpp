// Thread-safe replacements of C library calls: per-thread results that
// agree with the C library's reentrant calls, and the growing of lookup
// buffers. This program links the replacements, so the names below are
// the replacements, not the C library's functions.
#include "crt/krn/thr/thruxi_libc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/CLocale.hpp"
#include "tests/support/OtherThread.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

// A stand-in lookup that needs a buffer of a given size and records the
// sizes it was offered.
struct StandIn {
    // A size of SIZE_MAX here can never be met, which makes the lookup report ERANGE on each call.
    size_t needed;
    int failure; // returned instead of ERANGE when not 0
    std::vector<size_t> offered;
};

// The size is recorded before the outcome is decided, so offered also lists the sizes of attempts
// that failed. A nonzero failure wins over the size check and is returned at the first attempt,
// whatever the buffer size.
int standInLookup(void* context, char* buffer, size_t size)
{
    auto* s = static_cast<StandIn*>(context);
    s->offered.push_back(size);
    if (s->failure != 0)
        return s->failure;
    if (size < s->needed)
        return ERANGE;
    // Writing the full needed size lets a memory checker catch a buffer that is smaller than the
    // size offered with it.
    memset(buffer, 'x', s->needed);
    return 0;
}

TEST(ThrIGrowCall, GrowsByStepUntilTheLookupFits)
{
    // Trace of the second row: 2500 bytes are needed, so 1024 and 2048 give ERANGE and 3072 fits,
    // which makes three lookups. In the login row 25 bytes are needed, and 10 and 19 fail before
    // 28 fits.
    struct Case {
        const char* what;
        size_t first, step, limit, needed;
        int failure;
        int rc;
        // An empty list means the sizes are not compared for that row.
        std::vector<size_t> offered;
    } cases[] = {
        {"fits at once", 1024, 1024, 1048576, 1000, 0, 0, {1024}},
        {"entry above 1024 bytes", 1024, 1024, 1048576, 2500, 0, 0, {1024, 2048, 3072}},
        {"login name", 10, 9, 1048576, 25, 0, 0, {10, 19, 28}},
        {"terminal name gives up past 1024", 64, 64, 1024, 5000, 0, -1, {}},
        {"not found: no growth", 1024, 1024, 1048576, 0, THR_LOOKUP_NOT_FOUND, -1, {1024}},
        {"other error: no growth", 1024, 1024, 1048576, 0, EACCES, -1, {1024}},
    };
    for (auto& c : cases) {
        char* buffer = nullptr;
        size_t size = 0;
        StandIn s{c.needed, c.failure, {}};
        // Cleared so that the not-found row can show that errno is still 0 after the call.
        errno = 0;
        const int rc = ThrIGrowCall(&buffer, &size, c.first, c.step, c.limit, standInLookup, &s);
        // Saved at once, because building the message and the checks below may change errno.
        const int error = errno;
        // The answer and errno first: a buffer that found no memory fails
        // the call before any lookup.
        const std::string errorText = c.what + std::string(" ") + keldor::test::cLocaleStrerror(error);
        EXPECT_EQ(rc, c.rc) << errorText;
        if (c.failure > 0) {
            EXPECT_EQ(error, c.failure) << errorText;
        }
        // THR_LOOKUP_NOT_FOUND is -1, so the check for positive error numbers above passes it by.
        // It is no errno value and must not show up as one.
        if (c.failure == THR_LOOKUP_NOT_FOUND) {
            EXPECT_EQ(error, 0) << errorText;
        }
        if (!c.offered.empty()) {
            EXPECT_EQ(s.offered, c.offered) << c.what;
        }
        // The buffer belongs to the caller even when the call failed. It is still null if the
        // first allocation failed, which free accepts.
        free(buffer);
    }
}

// Growth is decided on the current size, not the next one. At 1048576 the size is still at most
// the limit, so one more step is made to 1048576 + 1024 = 1049600. With a limit of 1024 and a step
// of 64 the last size is 1024 + 64 = 1088.
TEST(ThrIGrowCall, LargestSizeTriedIsTheFirstAboveTheLimit)
{
    // Each call's errno is shown, so that a buffer that found no memory
    // (ENOMEM) reads as such.
    const auto errnoText = [] { return keldor::test::cLocaleStrerror(errno); };
    // The destructor frees both buffers even when an ASSERT leaves the test early.
    struct Buffers {
        char* buffer = nullptr;
        char* ttyBuffer = nullptr;
        ~Buffers() { free(buffer); free(ttyBuffer); }
    } b;
    size_t size = 0;
    StandIn s{SIZE_MAX, 0, {}};
    errno = 0;
    ASSERT_EQ(ThrIGrowCall(&b.buffer, &size, 1024, 1024, 1048576, standInLookup, &s), -1) << errnoText();
    ASSERT_EQ(errno, ERANGE) << errnoText();
    ASSERT_FALSE(s.offered.empty());
    EXPECT_EQ(s.offered.back(), 1049600u);
    EXPECT_EQ(size, 1049600u) << "the buffer stays at the size reached";

    StandIn tty{SIZE_MAX, 0, {}};
    size_t ttySize = 0;
    errno = 0;
    ASSERT_EQ(ThrIGrowCall(&b.ttyBuffer, &ttySize, 64, 64, 1024, standInLookup, &tty), -1) << errnoText();
    ASSERT_EQ(errno, ERANGE) << errnoText();
    ASSERT_FALSE(tty.offered.empty());
    EXPECT_EQ(tty.offered.back(), 1088u);

    // A later call starts at the size reached before.
    StandIn again{2000, 0, {}};
    // The 2000 bytes needed fit the 1049600 already allocated, so there is one lookup and first
    // and step play no part.
    errno = 0;
    ASSERT_EQ(ThrIGrowCall(&b.buffer, &size, 1024, 1024, 1048576, standInLookup, &again), 0) << errnoText();
    EXPECT_EQ(again.offered, std::vector<size_t>{1049600});
}

// The C library's reentrant calls give the expected values. User and group 0 serve as the entries
// that must exist on the system.
TEST(ThrReplacements, UsersAndGroupsAgreeWithReentrantCalls)
{
    char buffer[16384];
    passwd expected{};
    passwd* found = nullptr;
    ASSERT_EQ(getpwuid_r(0, &expected, buffer, sizeof buffer, &found), 0);
    ASSERT_NE(found, nullptr);
    passwd* byUid = getpwuid(0);
    ASSERT_NE(byUid, nullptr);
    EXPECT_STREQ(byUid->pw_name, expected.pw_name);
    EXPECT_STREQ(byUid->pw_dir, expected.pw_dir);
    // Compares addresses: a second call reuses the thread's storage, so a result lasts only until
    // the next call of the same function on that thread.
    EXPECT_EQ(getpwuid(0), byUid) << "same storage on the same thread";

    passwd* byName = getpwnam(expected.pw_name);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->pw_uid, 0u);
    EXPECT_NE(byName, byUid) << "each replacement has its own storage";

    errno = 0;
    EXPECT_EQ(getpwuid(3999999999u), nullptr) << "no entry";
    EXPECT_EQ(getpwnam("no-such-user-here"), nullptr);

    group expectedGroup{};
    group* foundGroup = nullptr;
    ASSERT_EQ(getgrgid_r(0, &expectedGroup, buffer, sizeof buffer, &foundGroup), 0);
    ASSERT_NE(foundGroup, nullptr);
    group* byGid = getgrgid(0);
    ASSERT_NE(byGid, nullptr);
    EXPECT_STREQ(byGid->gr_name, expectedGroup.gr_name);
    group* byGroupName = getgrnam(expectedGroup.gr_name);
    ASSERT_NE(byGroupName, nullptr);
    EXPECT_EQ(byGroupName->gr_gid, 0u);

    // The enumeration sees the same users as the reentrant one.
    std::set<std::string> ours, theirs;
    // The reentrant enumeration below walks the same database position, so it has to be rewound
    // before each pass and closed after it.
    setpwent();
    // Names are copied into the set because the next call overwrites the entry.
    while (passwd* entry = getpwent())
        ours.insert(entry->pw_name);
    endpwent();
    setpwent();
    passwd entry{};
    while (getpwent_r(&entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        theirs.insert(entry.pw_name);
    endpwent();
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(ours.count(expected.pw_name));
}

TEST(ThrReplacements, TimesArePerThreadAndAgreeWithReentrantCalls)
{
    time_t t = 1700000000;
    tm* first = gmtime(&t);
    ASSERT_NE(first, nullptr);
    time_t later = t + 86400;
    tm* second = gmtime(&later);
    // Both pointers now show the later time. The value behind first is gone, which is why only its
    // address is used from here on.
    EXPECT_EQ(first, second) << "one thread, one storage, the newer value";
    tm expected{};
    gmtime_r(&later, &expected);
    EXPECT_EQ(second->tm_mday, expected.tm_mday);

    // The returned pointer is only compared and not read, since the block behind it is freed when
    // its thread ends. This thread's block is still allocated, so the two addresses cannot
    // coincide.
    tm* other = keldor::test::onOtherThread([&] { return gmtime(&t); });
    EXPECT_NE(other, first) << "another thread has its own storage";

    tm local{};
    localtime_r(&t, &local);
    tm* ours = localtime(&t);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->tm_hour, local.tm_hour);
    EXPECT_NE(static_cast<void*>(ours), static_cast<void*>(first)) << "localtime and gmtime keep apart";

    char text[32];
    EXPECT_STREQ(ctime(&t), ctime_r(&t, text));
    EXPECT_STREQ(asctime(&expected), asctime_r(&expected, text));
    // Compares addresses, not texts: ctime and asctime must not share a buffer, or one call would
    // overwrite the other's result.
    EXPECT_NE(ctime(&t), asctime(&expected));
}

// The expected number comes from rand_r with seed 1. Fresh threads are used because a thread that
// had called rand before would be further along in its sequence.
TEST(ThrReplacements, RandStartsEveryThreadAtSeedOne)
{
    unsigned seed = 1;
    int firstOfSequence = rand_r(&seed);
    int a = 0, b = 0;
    // Joining at once makes the number written through the reference visible here before it is
    // compared.
    std::thread([&] { a = rand(); }).join();
    std::thread([&] {
        srand(42);
        b = rand();
    }).join();
    EXPECT_EQ(a, firstOfSequence);
    EXPECT_EQ(b, firstOfSequence) << "srand does not change the sequence";
}

// A second thread splits its own text between two calls of this one. With a shared position, the
// call that expects "b" would continue in the other thread's string.
TEST(ThrReplacements, StrtokKeepsAPositionPerThread)
{
    std::vector<std::string> theirs;
    std::thread([&] {
        // This thread has made no strtok call yet, so there is no saved position and the answer is
        // null.
        EXPECT_EQ(strtok(nullptr, ","), nullptr) << "nothing to continue";
    }).join();
    char mine[] = "a,b,c";
    EXPECT_STREQ(strtok(mine, ","), "a");
    std::thread([&] {
        char other[] = "x;y";
        for (char* token = strtok(other, ";"); token != nullptr; token = strtok(nullptr, ";"))
            theirs.emplace_back(token);
    }).join();
    EXPECT_STREQ(strtok(nullptr, ","), "b");
    // Passing a new string drops the rest of the old one: "c" is never returned.
    char restart[] = "p q";
    EXPECT_STREQ(strtok(restart, " "), "p");
    EXPECT_STREQ(strtok(nullptr, " "), "q");
    EXPECT_EQ(strtok(nullptr, " "), nullptr);
    EXPECT_EQ(theirs, (std::vector<std::string>{"x", "y"}));
}

TEST(ThrReplacements, ReaddirListsTheDirectory)
{
    keldor::test::ScratchDirectory scratch("thruxi_libc_test.");
    const std::string& dir = scratch.path();
    // Creates empty files; the descriptor is closed at once, since only the names matter.
    for (const char* name : {"one", "two"})
        close(open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
    DIR* handle = opendir(dir.c_str());
    ASSERT_NE(handle, nullptr);
    std::set<std::string> names;
    while (struct dirent64* entry = readdir64(handle))
        names.insert(entry->d_name);
    // A further call after the end must give null again and not the last entry left in the
    // storage.
    EXPECT_EQ(readdir64(handle), nullptr) << "the end stays the end";
    closedir(handle);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
}

// A system may have no entry for these names. The test therefore asks first whether both ways
// agree on finding one and compares the contents only when they did.
TEST(ThrReplacements, NetworkLookupsAgreeWithReentrantCalls)
{
    char buffer[16384];
    hostent expected{};
    hostent* found = nullptr;
    int error = 0;
    gethostbyname_r("localhost", &expected, buffer, sizeof buffer, &found, &error);
    hostent* ours = gethostbyname("localhost");
    ASSERT_EQ(ours != nullptr, found != nullptr);
    if (ours != nullptr) {
        EXPECT_STREQ(ours->h_name, expected.h_name);
    }

    servent service{};
    servent* serviceFound = nullptr;
    getservbyname_r("ssh", "tcp", &service, buffer, sizeof buffer, &serviceFound);
    servent* byName = getservbyname("ssh", "tcp");
    ASSERT_EQ(byName != nullptr, serviceFound != nullptr);
    if (byName != nullptr) {
        EXPECT_EQ(byName->s_port, service.s_port);
        // s_port is already in network byte order, as getservbyport expects, so it is passed on
        // unconverted.
        servent* byPort = getservbyport(service.s_port, "tcp");
        ASSERT_NE(byPort, nullptr);
        EXPECT_STREQ(byPort->s_name, service.s_name);
    }
}

// /dev/null is not a terminal, so both calls are expected to fail. ttyname_r returns its error
// number while ttyname leaves it in errno, hence the comparison across the two.
TEST(ThrReplacements, TerminalAndLoginAgreeWithReentrantCalls)
{
    int fd = open("/dev/null", O_RDONLY);
    char buffer[256];
    int expected = ttyname_r(fd, buffer, sizeof buffer);
    errno = 0;
    char* ours = ttyname(fd);
    EXPECT_EQ(ours == nullptr, expected != 0);
    if (ours == nullptr) {
        EXPECT_EQ(errno, expected);
    }
    close(fd);

    int loginExpected = getlogin_r(buffer, sizeof buffer);
    char* login = getlogin();
    // Without a login name, as in a session with no terminal, both calls have to fail alike.
    EXPECT_EQ(login == nullptr, loginExpected != 0);
    if (login != nullptr) {
        EXPECT_STREQ(login, buffer);
    }
}

// Each thread makes a time lookup and two lookups that need growable buffers, so its block has
// buffers to free along with it.
TEST(ThrReplacements, BlocksOfEndedThreadsAreFreed)
{
    // Under the address sanitizer a block or buffer left behind by an
    // ended thread is reported as a leak.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            time_t t = 0;
            EXPECT_NE(gmtime(&t), nullptr);
            EXPECT_NE(getpwuid(0), nullptr);
            EXPECT_NE(getgrgid(0), nullptr);
        });
    for (auto& thread : threads)
        thread.join();
    // The next gmtime call must build a new block. If the key kept the old pointer, it would write
    // into freed memory.
    ThrIDestructor(nullptr); // the calling thread's block, freed early
    time_t t = 0;
    errno = 0;
    EXPECT_NE(gmtime(&t), nullptr) << "a new block on the next call: " << std::strerror(errno);
}

}  // namespace

// The logon data lookup in the profile directory of a wrapped password
// database: store keys in any case, missing records, the environment
// override, damaged stores and the error codes raised.
#include "Interfaces/SecureStore/impl/LoginInformation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"
#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"
#include "Interfaces/SecureStore/impl/KastelfsLock.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"
#include "ubx/base/new.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/NssWrappedHome.hpp"
#include "tests/support/ScopedEnv.hpp"

namespace {

using namespace keldor::test::store;
using KELDOR::EncodedString;

// Also the allocator a lookup falls back on when it is given no password output. The lookup builds
// its own strings with the allocators of the outputs, so both sides of its final swaps share this
// one.
ubxc::allocator& allocator() { return ubxc::allocator::internal_global_allocator(); }

// Takes the length from the string instead of stopping at a terminator, so a comparison also sees
// what follows an embedded zero byte.
std::string textOf(const EncodedString& s) { return std::string(s.buffer(), static_cast<std::size_t>(s.length())); }

// The outputs of one lookup.
struct Lookup {
    EncodedString environment{allocator()};
    EncodedString user{allocator()};
    EncodedString password{allocator()};
    // Starts with a value, unlike the other three: a missing database record must leave "keep" in
    // place, which an output that starts empty could not tell from being overwritten with nothing.
    EncodedString database{"keep", EncodedString::Encoding::Ascii, allocator()};
};

// Outputs that hold what a caller gave before the lookup.
struct Given {
    // The given values differ from the stored ones in text and in encoding: readRecord sets UTF8,
    // these are Ascii. A value that slips through from the store shows up in either check.
    EncodedString environment{"givenhost:1", EncodedString::Encoding::Ascii, allocator()};
    EncodedString user{"GIVENUSER", EncodedString::Encoding::Ascii, allocator()};
    EncodedString password{"given-pw", EncodedString::Encoding::Ascii, allocator()};
    EncodedString database{"GIVENDB", EncodedString::Encoding::Ascii, allocator()};
    void expectUnchanged() const {
        EXPECT_EQ(textOf(environment), "givenhost:1");
        EXPECT_EQ(textOf(user), "GIVENUSER");
        EXPECT_EQ(textOf(password), "given-pw");
        EXPECT_EQ(textOf(database), "GIVENDB");
        for (const EncodedString* s : {&environment, &user, &password, &database})
            EXPECT_EQ(s->encoding(), EncodedString::Encoding::Ascii);
    }
};

// The answer of a lookup; an exception it raises fails the test with its
// code and texts (a store call that finds no memory raises 91005 with the
// engine's low-memory text, a call block the engine cannot give 91004).
template <class Call>
bool answered(Call lookup) {
    // A false answer and a raised exception both come back as false, so the handlers record a
    // failure first. Without that, a test that expects false would pass on an exception.
    try {
        return lookup();
    } catch (const ubxc::exception& e) {
        ADD_FAILURE() << "raised " << e.error_no() << ": " << keldor::test::printed(e);
        return false;
    } catch (const std::exception&) {
        // The lookup raises the foundation library's exceptions only, its
        // shortage included.
        ADD_FAILURE() << "raised an exception of the standard library";
        return false;
    }
}

// Works on real store files below the wrapped home. The engine keeps one current configuration, so
// the directory set last, by a helper or by a lookup, is where the next engine call goes.
class LoginInformation : public ::testing::Test {
protected:
    void SetUp() override {
        KELDOR_REQUIRE_NSS_WRAPPER();
        // Records of an earlier test would otherwise be found again: MissingRecords begins with a
        // lookup that counts on there being no data file.
        keldor::test::clearNssWrappedHome();
    }
    // Writes the records of a store key in the profile directory for host.
    void store(const std::string& host, const std::string& key, bool withDatabase, bool withPassword) {
        // The same directory that profile() names. For a lookup without a virtual host to find the
        // records, host has to be nodeName().
        const std::string dir = keldor::test::nssWrappedHome() + "/.zrn/" + host;
        std::filesystem::create_directories(dir);
        VOLA_KastelfsSetConfiguration("ZRN", dir.c_str(), dir.c_str());
        // The key goes in as given, while a lookup converts its key to upper case first. Callers
        // must therefore pass upper case here: records stored under "K" are found by "k", records
        // stored under "k" would not be.
        const std::string prefix = "ZRN/" + key + "/";
        // A failed ASSERT leaves this helper but not the test that called it; the test goes on
        // with an incomplete store and its own checks fail as well.
        ASSERT_EQ(put(prefix + "DB_CON_ENV", text("localhost:30015")).rc, 0);
        ASSERT_EQ(put(prefix + "DB_USER", text("SYSTEM")).rc, 0);
        if (withDatabase) {
            ASSERT_EQ(put(prefix + "DB_DATABASE_NAME", text("TDB")).rc, 0);
        }
        if (withPassword) {
            ASSERT_EQ(put(prefix + "DB_PASSWORD", text("Secret-Pw1")).rc, 0);
        }
    }
    std::string profile(const std::string& host) { return keldor::test::nssWrappedHome() + "/.zrn/" + host; }
};

TEST_F(LoginInformation, StoreKeysAreCaseInsensitive) {
    store(nodeName(), "MYKEY1", true, true);
    // All three spellings become "MYKEY1" before the record names are built; for 'm' that is 109 -
    // 97 + 65 = 77, which is 'M'.
    for (const char* key : {"mykey1", "MyKey1", "MYKEY1"}) {
        Lookup l;
        ASSERT_TRUE(answered([&] {
            return SecureStore::getLoginInformation(key, nullptr, l.environment, l.user, l.password,
                                                    l.database);
        })) << key;
        EXPECT_EQ(textOf(l.environment), "localhost:30015");
        EXPECT_EQ(textOf(l.user), "SYSTEM");
        EXPECT_EQ(textOf(l.password), "Secret-Pw1");
        EXPECT_EQ(textOf(l.database), "TDB");
        // The encoding travels with the text when the lookup swaps its strings into the outputs.
        EXPECT_EQ(l.environment.encoding(), EncodedString::Encoding::UTF8);
    }
    // The directory came from the password database, not from HOME.
    EXPECT_TRUE(std::filesystem::exists(profile(nodeName()) + "/KVLT_ZRN.DAT"));
}

TEST_F(LoginInformation, InvalidStoreKeysRaise91003) {
    // A hyphen, a space, a two-byte UTF-8 letter and null. The bytes of the letter lie outside the
    // accepted ranges whether char is signed or not. The key is checked before a directory is
    // chosen, so no store has to be set up.
    for (const char* key : {"my-key", "a b", "\xc3\xa4", static_cast<const char*>(nullptr)}) {
        Lookup l;
        try {
            SecureStore::getLoginInformation(key, nullptr, l.environment, l.user, l.password, l.database);
            // Streaming a null char pointer is undefined, hence the replacement text for the last
            // case.
            ADD_FAILURE() << "no exception for " << (key ? key : "(null)");
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(e.error_no(), 91003);
            EXPECT_EQ(keldor::test::firstMessage(e), "Invalid secure store key");
        }
    }
}

TEST_F(LoginInformation, MissingRecords) {
    Lookup none;
    EXPECT_FALSE(answered([&] {
        return SecureStore::getLoginInformation("K", nullptr, none.environment, none.user,
                                                none.password, none.database);
    }));  // no data file
    // An empty key passes the character check, since there is no character to refuse. Its records
    // would be named "ZRN//DB_CON_ENV" and so on; they do not exist, so the answer is false and
    // not an exception.
    EXPECT_FALSE(answered([&] {
        return SecureStore::getLoginInformation("", nullptr, none.environment, none.user,
                                                none.password, none.database);
    }));
    store(nodeName(), "NODB", false, true);
    Lookup noDatabase;
    EXPECT_TRUE(answered([&] {
        return SecureStore::getLoginInformation("nodb", nullptr, noDatabase.environment,
                                                noDatabase.user, noDatabase.password,
                                                noDatabase.database);
    }));
    // The lookup remembers that the database record was missing, goes on to the user and password,
    // and skips just this one swap.
    EXPECT_EQ(textOf(noDatabase.database), "keep");
    // Goes into the same store as NODB; the key within the record name keeps the two apart.
    store(nodeName(), "NOPW", true, false);
    Lookup noPassword;
    EXPECT_FALSE(answered([&] {
        return SecureStore::getLoginInformation("nopw", nullptr, noPassword.environment,
                                                noPassword.user, noPassword.password,
                                                noPassword.database);
    }));
    // Nothing of a key that is not complete reaches the caller.
    EXPECT_TRUE(noPassword.environment.isEmpty());
    EXPECT_TRUE(noPassword.user.isEmpty());
    Lookup keyOnly;
    // The key that was just refused is found here, because without a password output the lookup
    // does not read DB_PASSWORD at all.
    EXPECT_TRUE(answered([&] {
        return SecureStore::getKeyInformation("nopw", nullptr, nullptr, keyOnly.environment,
                                              keyOnly.user, keyOnly.database);
    }));
    EXPECT_EQ(textOf(keyOnly.user), "SYSTEM");
    try {
        // The refusal comes while the profile path is being worked out, ahead of the first record
        // read. The key itself is one that the call above has found.
        SecureStore::getKeyInformation("nopw", nullptr, "otheruser", keyOnly.environment, keyOnly.user,
                                       keyOnly.database);
        ADD_FAILURE() << "another user's profile was opened";
    } catch (const ubxc::exception& e) {
        EXPECT_EQ(e.error_no(), 91007);
    }
}

// Which records a store key has.
enum Record : unsigned { Env = 1, Database = 2, User = 4, Pw = 8 };

// A lookup that does not find the key, or that fails, leaves every output
// as the caller had it: the connection keeps its own server, user and
// password when a key is refused. A lookup that finds the key fills all of
// them but a missing database name.
TEST_F(LoginInformation, OnlyAFoundKeyChangesTheOutputs) {
    struct Case {
        unsigned records;
        bool login;  // getLoginInformation, else getKeyInformation
        bool found;
    };
    // The rows follow the reading order: environment, database, user, password. Env | Database is
    // 3: two reads succeed, then the missing user ends the lookup and both values are dropped. Env
    // | Database | User is 7: refused for a login, which needs the password, but found by the key
    // lookup.
    const Case cases[] = {
        {0, true, false},
        {Env, true, false},
        {Env | Database, true, false},
        {Env | Database, false, false},
        {User | Pw, true, false},
        {User | Database, false, false},
        {Env | Database | Pw, true, false},
        {Env | Database | User, true, false},
        {Env | Database | User, false, true},
        {Env | User | Pw, true, true},
        {Env | Database | User | Pw, true, true},
    };
    int n = 0;
    for (const Case& k : cases) {
        // A key of its own for each row, CASE0, CASE1 and so on, because all rows share one store
        // and records of an earlier row would complete a later one.
        const std::string key = "CASE" + std::to_string(n++);
        SCOPED_TRACE(key + (k.login ? " login" : " key") + " records " + std::to_string(k.records));
        const std::string dir = profile(nodeName());
        std::filesystem::create_directories(dir);
        // The setup is spelled out because store() writes the environment and user in all cases,
        // and some rows need one of them missing. The configuration has to be set before the first
        // put.
        VOLA_KastelfsSetConfiguration("ZRN", dir.c_str(), dir.c_str());
        const std::string prefix = "ZRN/" + key + "/";
        if (k.records & Env) {
            ASSERT_EQ(put(prefix + "DB_CON_ENV", text("storehost:30015")).rc, 0);
        }
        if (k.records & Database) {
            ASSERT_EQ(put(prefix + "DB_DATABASE_NAME", text("STOREDB")).rc, 0);
        }
        if (k.records & User) {
            ASSERT_EQ(put(prefix + "DB_USER", text("STOREUSER")).rc, 0);
        }
        if (k.records & Pw) {
            ASSERT_EQ(put(prefix + "DB_PASSWORD", text("Store-Pw1")).rc, 0);
        }
        Given l;
        const bool found = answered([&] {
            return k.login ? SecureStore::getLoginInformation(key.c_str(), nullptr, l.environment, l.user,
                                                              l.password, l.database)
                           : SecureStore::getKeyInformation(key.c_str(), nullptr, nullptr, l.environment, l.user,
                                                            l.database);
        });
        EXPECT_EQ(k.found, found);
        if (!found) {
            l.expectUnchanged();
            continue;
        }
        EXPECT_EQ(textOf(l.environment), "storehost:30015");
        EXPECT_EQ(textOf(l.user), "STOREUSER");
        // getKeyInformation has no password output, so the given one stays even though the key was
        // found.
        EXPECT_EQ(textOf(l.password), k.login ? "Store-Pw1" : "given-pw");
        EXPECT_EQ(textOf(l.database), (k.records & Database) ? "STOREDB" : "GIVENDB");
    }
}

// A read that fails after others have succeeded (here the engine finds no
// memory for one of them) leaves every output as the caller had it.
TEST_F(LoginInformation, AFailedReadChangesNoOutput) {
    // All four records are present, so a lookup runs through all four reads and each of them can
    // be struck.
    store(nodeName(), "K", true, true);
    int failures = 0;
    // Lets the engine have 0 allocations, then 1, then 2, moving the point of failure through the
    // whole lookup until one gets by without a shortage. Each read obtains a call block of its
    // own, which is why at least four rounds must fail.
    for (long allocations = 0;; ++allocations) {
        // Ends the test if the shortage never stops; the loop has no other bound.
        ASSERT_LT(allocations, 1000) << "the lookup never succeeded";
        SCOPED_TRACE(allocations);
        Given l;
        kastelfs_failAllocationsAfter(allocations);
        bool found = false;
        try {
            found = SecureStore::getLoginInformation("k", nullptr, l.environment, l.user, l.password, l.database);
        } catch (const ubxc::bad_alloc&) {
            // The setting outlasts the call, so it is switched off on both ways out of the round.
            kastelfs_failAllocationsAfter(-1);
            ++failures;
            l.expectUnchanged();
            continue;
        }
        kastelfs_failAllocationsAfter(-1);
        EXPECT_TRUE(found);
        break;
    }
    // The shortage struck each of the four reads at least once.
    EXPECT_LE(4, failures);
}

TEST_F(LoginInformation, VirtualHostAndIdentChooseTheDirectory) {
    store("vhost-a", "K", true, true);
    // Stored without a database name on purpose: the database output then tells which directory
    // answered, "TDB" for vhost-a and "keep" for ident-b.
    store("ident-b", "K", false, true);
    // Takes the variable out of the environment first, since a value inherited from outside would
    // override the virtual host in the first lookup.
    keldor::test::ScopedEnv ident("ZRN_USE_IDENT", nullptr);
    Lookup byHost;
    EXPECT_TRUE(answered([&] {
        return SecureStore::getLoginInformation("k", "vhost-a", byHost.environment, byHost.user,
                                                byHost.password, byHost.database);
    }));
    EXPECT_EQ(textOf(byHost.database), "TDB");
    ident.set("ident-b");
    Lookup byIdent;
    EXPECT_TRUE(answered([&] {
        return SecureStore::getLoginInformation("k", "vhost-a", byIdent.environment, byIdent.user,
                                                byIdent.password, byIdent.database);
    }));
    // The virtual host is still passed, yet the untouched "keep" shows that the variable wins over
    // it.
    EXPECT_EQ(textOf(byIdent.database), "keep");
    ident.set(nullptr);
    // A virtual host that would leave the profile directory is ignored.
    Lookup escaping;
    // Followed literally, the name would lead from .zrn up into the home directory. The lookup
    // uses the node's own directory instead, which holds no records in this test, so the answer is
    // false.
    EXPECT_FALSE(answered([&] {
        return SecureStore::getLoginInformation("k", "../vhost-a", escaping.environment,
                                                escaping.user, escaping.password,
                                                escaping.database);
    }));
    // Nothing in this test stored records for the node name, so the directory was made by the
    // lookup itself.
    EXPECT_TRUE(std::filesystem::is_directory(profile(nodeName())));
}

TEST_F(LoginInformation, HeldLockDoesNotHinderAndDamageRaises91005) {
    store(nodeName(), "K", true, true);
    const std::string dir = profile(nodeName());
    // A lock file of 12 + 2 + 56 = 70 bytes that stays in place during the lookup.
    writeFile(dir + "/KVLT_ZRN.LCK", "KastelfsLock\x01\x01" + std::string(56, ' '));
    Lookup l;
    EXPECT_TRUE(answered([&] {
        return SecureStore::getLoginInformation("k", nullptr, l.environment, l.user, l.password,
                                                l.database);
    }));
    ::unlink((dir + "/KVLT_ZRN.LCK").c_str());

    // One byte short: the complete key file is 92 bytes long, as the key change test checks.
    writeFile(dir + "/KVLT_ZRN.KEY", std::string(91, 'k'));
    try {
        SecureStore::getLoginInformation("k", nullptr, l.environment, l.user, l.password, l.database);
        ADD_FAILURE() << "no exception for a damaged key file";
    } catch (const ubxc::exception& e) {
        // The engine's texts, newest first.
        const std::string printed = keldor::test::printed(e);
        // The code is the general one for a failed store call; what went wrong is told by the
        // engine's error text, which handle_kstl_error attaches as the message argument.
        EXPECT_EQ(e.error_no(), 91005) << printed;
        EXPECT_NE(printed.find("<-- Waiting cycle number 4"), std::string::npos) << printed;
        EXPECT_NE(printed.find("has content that is shorter than the expected length"), std::string::npos);
        // The first lookup has already read this password, so the check is that it does not turn
        // up in the texts of the later failure.
        EXPECT_EQ(keldor::test::printed(e).find("Secret-Pw1"), std::string::npos);
    }
}

TEST_F(LoginInformation, ChangeKeyReencryptsUnderARandomKey) {
    store(nodeName(), "K", true, true);
    // Not 0, because changeKey returns 0 for a store without records.
    int encrypted = -1;
    EXPECT_TRUE(answered([&] {
        // changeKey takes no directory and works on the store configured last, here the one that
        // store() has just set.
        encrypted = SecureStore::changeKey();
        return true;
    }));
    // Environment, user, database name and password: the four records that store() wrote.
    EXPECT_EQ(encrypted, 4);
    const std::string keyFile = readFile(profile(nodeName()) + "/KVLT_ZRN.KEY");
    // Has to stop the test here, as substr throws when the file is shorter than its start
    // position. The part taken is bytes 12 to 35, as many as the new key that changeKey hands to
    // the engine.
    ASSERT_EQ(keyFile.size(), 92u);
    EXPECT_NE(keyFile.substr(12, 24), std::string(24, '\0'));
    // Reading the password back shows that the records were converted along with the key file.
    Lookup l;
    EXPECT_TRUE(answered([&] {
        return SecureStore::getLoginInformation("k", nullptr, l.environment, l.user, l.password,
                                                l.database);
    }));
    EXPECT_EQ(textOf(l.password), "Secret-Pw1");
}

// A lookup whose store engine finds no memory, for its call block or within
// the read, raises the shortage: it says nothing about the key.
TEST_F(LoginInformation, AnEngineWithoutMemoryRaisesTheShortage) {
    store(nodeName(), "K", true, true);
    // 0 refuses the engine's first allocation; 1 and 2 let it get that much further before it
    // fails.
    for (const long allocations : {0L, 1L, 2L}) {
        SCOPED_TRACE(allocations);
        Lookup l;
        kastelfs_failAllocationsAfter(allocations);
        bool found = false;
        // The assignment inside the macro keeps the answer of a call that returns instead of
        // raising, so the check below can report a key found despite the shortage.
        EXPECT_THROW(found = SecureStore::getLoginInformation("k", nullptr, l.environment, l.user, l.password,
                                                              l.database),
                     ubxc::bad_alloc);
        kastelfs_failAllocationsAfter(-1);
        EXPECT_FALSE(found);
    }
    // With the limit lifted the same key is found, so the shortages have left nothing behind in
    // the engine or the store.
    Lookup l;
    EXPECT_TRUE(SecureStore::getLoginInformation("k", nullptr, l.environment, l.user, l.password, l.database));
}

// The engine's low-memory answer raises the shortage, every other failure
// the store's call failure with the engine's text.
TEST(LoginInformationErrors, TheEngineShortageStaysAShortage) {
    // The cases hold pointers to these texts, so the arrays have to live as long as the loop.
    char damaged[] = "damaged data file";
    char lowMemory[] = "low memory";
    struct Case {
        KstlProcessingInfo info;
        bool shortage;
    };
    // -6 stands for a failure other than low memory. The error text plays no part in the choice;
    // the return code alone decides which exception is raised.
    for (const Case& k : {Case{{-6, damaged}, false}, Case{{KSTL_KVLT_RC_LOW_MEMORY, lowMemory}, true}}) {
        SCOPED_TRACE(k.info.errorText);
        try {
            // Declared not to return, so no failure has to be recorded for the case that nothing
            // is raised.
            SecureStore::handle_kstl_error(&k.info);
        } catch (const ubxc::bad_alloc&) {
            // This handler must come first: the shortage is a ubxc::exception too, and the general
            // handler would take it.
            EXPECT_TRUE(k.shortage);
        } catch (const ubxc::exception& e) {
            EXPECT_FALSE(k.shortage);
            EXPECT_EQ(e.error_no(), 91005);
            EXPECT_NE(keldor::test::printed(e).find(k.info.errorText), std::string::npos) << keldor::test::printed(e);
        }
    }
}

} // namespace

// The secure store engine in a scratch directory: values of every kind,
// key and length rules, the append-then-mark write, damaged files and torn
// tails, modes and symbolic links, listing and key conversion, unusable key
// settings and the error text chain.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/ScopedEnv.hpp"

namespace {

using namespace keldor::test::store;
using keldor::test::ScopedEnv;

constexpr std::size_t kDeletedAt = 144;
constexpr std::size_t kPayloadAt = 176;

std::uint32_t recordLength(const std::string& file, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(file.data() + at);
    return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
}

std::string der(std::size_t contentLength) {
    std::string v = "\x30";
    if (contentLength < 0x80) {
        v += static_cast<char>(contentLength);
    } else if (contentLength < 0x100) {
        v += '\x81';
        v += static_cast<char>(contentLength);
    } else {
        v += '\x82';
        v += static_cast<char>(contentLength >> 8);
        v += static_cast<char>(contentLength & 0xFF);
    }
    return v + std::string(contentLength, 'd');
}

class Engine : public StoreTest {};

TEST_F(Engine, ValuesOfEveryKindReadBackAsWritten) {
    const struct {
        const char* key;
        Value value;
    } cases[] = {
        {"T/PLAIN", text("plain text", true)},
        {"T/ENC", text("secret text")},
        {"T/EMPTY", text("")},
        {"B/PLAIN", binary(std::string("\x00\x01\xff", 3), true)},
        {"B/ENC", binary(std::string("\x00\x80\x7f", 3))},
        {"B/DER", binary(der(300))},
    };
    for (const auto& c : cases) ASSERT_EQ(put(c.key, c.value).rc, 0) << c.key;
    for (const auto& c : cases) {
        const Outcome o = get(c.key);
        EXPECT_EQ(o.rc, 0) << c.key;
        EXPECT_EQ(o.value, c.value.bytes) << c.key;
        EXPECT_EQ(o.plaintext, c.value.plaintext) << c.key;
        EXPECT_EQ(o.binary, c.value.binary) << c.key;
        EXPECT_EQ(o.keySource, KASTELFS_KEYSOURCE_DEFAULT) << c.key;
    }
    EXPECT_EQ(get("T/NONE").rc, 1);
}

TEST_F(Engine, EncryptedPayloadSizesFollowTheBlockRule) {
    const struct {
        std::size_t length;
        std::uint32_t recordLength;
    } cases[] = {{0, 176 + 128}, {96, 176 + 128}, {97, 176 + 256}, {128, 176 + 256}};
    std::size_t at = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(put("K/X", text(std::string(c.length, 'v'))).rc, 0);
        const std::string file = readFile(data());
        EXPECT_EQ(recordLength(file, at), c.recordLength) << c.length;
        at += c.recordLength;
    }
}

TEST_F(Engine, MissingDataFileReadsAsNotFound) {
    EXPECT_EQ(get("A/B").rc, 1);
    EXPECT_EQ(put("A/B", removal()).rc, 1);
    EXPECT_EQ(list().rc, 0);
    EXPECT_TRUE(list().lines.empty());
}

TEST_F(Engine, RewriteAppendsAndMarksTheOldRecordDeleted) {
    ASSERT_EQ(put("A/B", text("one", true)).rc, 0);
    ASSERT_EQ(put("A/B", text("two", true)).rc, 0);
    const std::string file = readFile(data());
    const std::uint32_t first = recordLength(file, 0);
    EXPECT_EQ(file[kDeletedAt], 1);
    EXPECT_EQ(file[first + kDeletedAt], 0);
    EXPECT_EQ(get("A/B").value, "two");
    EXPECT_EQ(put("A/B", removal()).rc, 0);
    EXPECT_EQ(get("A/B").rc, 1);
    EXPECT_EQ(put("A/B", removal()).rc, 1);
    EXPECT_EQ(put("a/b", removal()).rc, 1); // lower case passes the removal rules and finds nothing
    const Listing l = list();
    EXPECT_EQ(l.active, 0u);
    EXPECT_EQ(l.deleted, 2u);
}

// A write whose append fails (the file size limit stops it) keeps the old
// value: the old record is marked deleted only after the new one is in.
TEST_F(Engine, FailedAppendKeepsTheOldValue) {
    ASSERT_EQ(put("A/B", text("old")).rc, 0);
    const std::string before = readFile(data());
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{before.size(), before.size()};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        exitWithAnswer([] { return put("A/B", text("new")).rc; });
    }
    const ChildAnswer answer = waitForAnswer(child);
    if (!answer.documentedShortage()) {
        EXPECT_EQ(answer.rc, KSTL_KVLT_RC_NO_WRITE_PERMISSION);
    }
    EXPECT_EQ(readFile(data()), before);
    EXPECT_EQ(get("A/B").value, "old");
    EXPECT_FALSE(exists(lock()));
}

TEST_F(Engine, KeyAndLengthRules) {
    const std::string k64 = "A/" + std::string(62, 'B');
    const struct {
        std::string key;
        Value value;
        int rc;
    } cases[] = {
        {k64, text("x"), 0},
        {k64 + "B", text("x"), -1},
        {k64 + "B", removal(), -1},
        {"/AB", text("x"), -1},
        {"AB", text("x"), -1},
        {"A/b", text("x"), -1},
        {"A/X", text(std::string(128, 'x')), 0},
        {"A/X", text(std::string(129, 'x')), 2},
        {"A/X", text(std::string(32768, 'x'), true), 0},
        {"A/X", text(std::string(32769, 'x'), true), 2},
        {"A/X", binary(std::string(32768, 'x'), true), 0},
        {"A/X", binary(std::string(32769, 'x'), true), 2},
        {"A/X", binary(std::string(128, 'x')), 0},
        {"A/X", binary(std::string(129, 'x')), 2},
        {"A/X", binary(std::string(200, 'x')), 2},
        {"A/X", binary(std::string("\x30\x03\x02\x01\x05", 5)), 0},
        {"A/X", binary(der(127)), 0},   // 129 bytes, short form
        {"A/X", binary(der(19996)), 0}, // 20000 bytes, 0x82 form
        {"A/X", binary(der(32764)), 0},
        {"A/X", binary(der(32765)), 2},
    };
    for (const auto& c : cases) {
        const Outcome o = put(c.key, c.value);
        EXPECT_EQ(o.rc, c.rc) << c.key.size() << " " << c.value.bytes.size() << " " << o.text;
        if (c.rc == 0) {
            EXPECT_EQ(get(c.key).value, c.value.bytes);
        }
    }
    const Outcome lower = put("A/b", text("x"));
    EXPECT_EQ(lower.rc, KSTL_KVLT_RC_RECORD_KEY_FORMAT);
    EXPECT_NE(lower.text.find("illegal character at index 2"), std::string::npos) << lower.text;
}

// A key field holds 64 characters: a read of a longer key, which no write
// accepts, finds nothing rather than the record of its first 64 characters.
TEST_F(Engine, AReadOfAKeyLongerThanAFieldFindsNothing) {
    const std::string k64 = "A/" + std::string(62, 'B');
    ASSERT_EQ(put(k64, text("stored under 64")).rc, 0);
    const Outcome o = get(k64 + "C");
    EXPECT_EQ(o.rc, 1) << o.text;
    EXPECT_EQ(o.value, "");
    EXPECT_NE(o.text.find("not found in secure storage"), std::string::npos) << o.text;
    EXPECT_EQ(get(k64).value, "stored under 64");
}

TEST_F(Engine, FilesAreOwnerOnlyEvenUnderAnOpenUmask) {
    const mode_t old = ::umask(0);
    ASSERT_EQ(put("A/B", text("x")).rc, 0);
    const unsigned char newKey[24] = {1, 2, 3};
    ASSERT_EQ(convert(newKey).rc, 0);
    ::umask(old);
    EXPECT_EQ(modeOf(data()), 0600u);
    EXPECT_EQ(modeOf(key()), 0600u);
    EXPECT_FALSE(exists(lock()));
    EXPECT_FALSE(exists(dataBackup()));
}

// A symbolic link at the name of any file of the store, temporary files
// included, is refused (-6, with a text naming it) by every call that would
// use that name, and its target is left alone; a read does not wait for a
// link to go. A missing data file still reads as not found.
TEST_F(Engine, SymbolicLinksAtStoreFileNamesAreRefused) {
    ASSERT_EQ(put("A/B", text("x")).rc, 0);
    const std::string stored = readFile(data());
    const std::string target = dir.path("target");
    const std::string targetContent = keyFileRecord(std::string(24, 'k')); // what a followed link would read
    const unsigned char newKey[24] = {3};
    for (const std::string name : {"KVLT_ZRN.DAT", "KVLT_ZRN.KEY", "KVLT_ZRN.LCK", "KVLT_ZRN.DA_", "KVLT_ZRN.KE_",
                                   ".KVLT_ZRN.DAT.new", ".KVLT_ZRN.KEY.new", ".KVLT_ZRN.DA_.new", ".KVLT_ZRN.KE_.new"}) {
        SCOPED_TRACE(name);
        const std::string link = dir.path(name);
        ::unlink(link.c_str());
        writeFile(target, targetContent);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        const Outcome written = put("A/B", text("y"));
        EXPECT_EQ(written.rc, -6) << written.text;
        EXPECT_NE(written.text.find("\"" + link + "\" is a symbolic link"), std::string::npos) << written.text;
        EXPECT_EQ(convert(newKey).rc, -6);
        if (link == data() || link == key()) {
            const Outcome read = get("A/B", false);
            EXPECT_EQ(read.rc, -6) << read.text;
            EXPECT_EQ(read.text.find("Waiting cycle"), std::string::npos) << read.text;
            EXPECT_EQ(list().rc, -6);
        } else {
            EXPECT_EQ(get("A/B").value, "x");
        }
        EXPECT_EQ(readFile(target), targetContent);
        ::unlink(link.c_str());
        if (link == data()) writeFile(data(), stored);
    }
    EXPECT_EQ(get("A/B").value, "x");
    ::unlink(data().c_str());
    EXPECT_EQ(get("A/B").rc, 1);
}

// Damaged files: each fixture is a good store with some bytes changed.
TEST_F(Engine, DamagedFilesAreCorruption) {
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    const std::string good = readFile(data());
    // Each case overwrites bytes at an offset (flip: XOR with them).
    const struct {
        const char* what;
        std::size_t at;
        std::string bytes;
        bool flip;
        int read;
    } cases[] = {
        {"flipped HMAC byte", 160, "\x01", true, -6},
        {"flipped payload byte", kPayloadAt + 3, "\x01", true, -6},
        {"flipped environment byte", 100, "\x01", true, -6},
        {"flipped key field byte", 30, "\x01", true, 1},
        {"wrong preamble", 0, "X", false, -6},
        {"length below the headers", 12, std::string("\x00\x00\x00\x10", 4), false, -6},
        {"length above the maximum", 12, std::string("\x00\x02\x00\x00", 4), false, -6},
        {"record type", 16, "\x02", false, -6},
        {"spare byte of the record header", 20, "\x01", true, 0},
    };
    for (const auto& c : cases) {
        std::string damaged = good;
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            damaged[c.at + i] = c.flip ? static_cast<char>(damaged[c.at + i] ^ c.bytes[i]) : c.bytes[i];
        writeFile(data(), damaged);
        const Outcome o = get("A/B");
        EXPECT_EQ(o.rc, c.read) << c.what << ": " << o.text;
    }
    // A listing that cannot walk the file counts nothing it has no line for.
    writeFile(data(), good + "X" + good.substr(1));
    const Listing stopped = list();
    EXPECT_EQ(stopped.rc, -6);
    EXPECT_EQ(stopped.active, 0u);
    // A stray tail shorter than a record header is the end of the file.
    writeFile(data(), good + std::string(23, 'z'));
    EXPECT_EQ(get("A/B").value, "value");
}

// A writer that ended part-way through its append leaves a torn tail: a
// last record that the end of the file cuts (the cuts here are bytes of
// the record left). It is no data: a read of its key finds the value
// before it, a read of an absent key finds nothing, the listing ends
// there; the next writer cuts it off and appends where it began; a
// conversion goes on from there.
TEST_F(Engine, ATornTailIsNoDataAndTheNextWriterCutsItOff) {
    const struct {
        std::size_t record;
        std::size_t cut;
    } cases[] = {{6000, 100},   {6000, 3000},  {30000, 20000}, {30000, 100},
                 {6000, 10},    {6000, 175},   {6000, 5999}};
    for (const auto& c : cases) {
        SCOPED_TRACE("a cut of " + std::to_string(c.cut) + " into a " + std::to_string(c.record) + "-byte record");
        ::unlink(data().c_str());
        ASSERT_EQ(put("T/FIRST", text("first")).rc, 0);
        const std::size_t oldAt = readFile(data()).size();
        ASSERT_EQ(put("T/KEY", text("old")).rc, 0);
        const std::size_t tornAt = readFile(data()).size();
        ASSERT_EQ(put("T/KEY", text(std::string(c.record - kPayloadAt, 'n'), true)).rc, 0);
        std::string torn = readFile(data());
        ASSERT_EQ(torn.size(), tornAt + c.record);
        torn.resize(tornAt + c.cut);
        torn[oldAt + kDeletedAt] = 0; // marked deleted only after a whole append
        writeFile(data(), torn);

        EXPECT_EQ(get("T/FIRST").value, "first");
        EXPECT_EQ(get("T/KEY").value, "old");
        EXPECT_EQ(get("T/ABSENT").rc, 1);
        EXPECT_EQ(list().active, 2u);
        const Outcome next = put("T/NEXT", text("next"));
        EXPECT_EQ(next.rc, 0) << next.text;
        EXPECT_EQ(next.text, "Partial record at file position " + std::to_string(tornAt) + " cut off (" +
                                 std::to_string(c.cut) + " bytes)");
        const std::string after = readFile(data());
        // The record header's length field lies in bytes 12 to 15.
        if (after.size() >= tornAt + 16)
            EXPECT_EQ(tornAt + recordLength(after, tornAt), after.size());
        else
            ADD_FAILURE() << "no record header at " << tornAt << " in " << after.size() << " bytes";
        const Conversion conversion = convert(nullptr);
        EXPECT_EQ(conversion.rc, 0) << conversion.text;
        EXPECT_EQ(get("T/FIRST").value, "first");
        EXPECT_EQ(get("T/KEY").value, "old");
        EXPECT_EQ(get("T/NEXT").value, "next");
    }
}

// Damage ahead of the last record stays damage: a record whose announced
// end lies inside the file, or beyond its end with another record behind
// its start, is -6 for readers and writers, and no writer cuts anything.
TEST_F(Engine, DamageAheadOfTheLastRecordIsNoTornTail) {
    ASSERT_EQ(put("A/ONE", text("one", true)).rc, 0);
    const std::size_t second = readFile(data()).size();
    ASSERT_EQ(put("A/TWO", text("two", true)).rc, 0);
    const std::string good = readFile(data());
    const auto withFirstLength = [&](std::size_t length) {
        std::string file = good;
        for (int i = 0; i < 4; ++i) file[12 + i] = static_cast<char>(length >> (8 * (3 - i)));
        return file;
    };
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"the first record reaches into the second", withFirstLength(second + 10)},
        {"the first record reaches past the end", withFirstLength(good.size() + 10)},
        {"the second record cut, a record behind it", good.substr(0, second + 100) + good.substr(0, second)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(data(), c.file);
        EXPECT_EQ(get("A/TWO").rc, -6);
        EXPECT_EQ(put("A/THREE", text("three")).rc, -6);
        EXPECT_EQ(convert(nullptr).rc, -6);
        EXPECT_EQ(readFile(data()), c.file);
    }
}

// The engine's trace texts are the C locale's in an application's locale
// with a decimal comma and grouping.
std::vector<std::string> tracedTexts;
void recordTrace(unsigned, const char* text) { tracedTexts.emplace_back(text); }

TEST(EngineTrace, NumbersAreTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    const auto traced = [] {
        tracedTexts.clear();
        kastelfs_resetCallFlags(); // as a call's ...APIGet does: an earlier shortage ends here
        KastelfsSetTraceCallback(recordTrace, 3);
        KASTELFS_TRACE(KASTELFS_TRC1, "%.2f %'d", 1234.5, 1234567);
        KastelfsSetTraceCallback(nullptr, 0);
        return tracedTexts;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(traced);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].rfind("Kastelfs: 1234.50 1234567 [", 0), 0u) << c[0];
    EXPECT_EQ(c, keldor::test::inHostileLocale(traced));
}

// An encrypted value is made before the lock is taken; a key file that
// changes until the writer holds the lock (a conversion in between) is the
// key it is written under.
std::string keyFileToInstall;
std::string keyFilePath;
void installKeyFileOnce(unsigned, const char* text) {
    if (keyFileToInstall.empty() || std::strstr(text, "opened for update") == nullptr) return;
    writeFile(keyFilePath, keyFileToInstall);
    keyFileToInstall.clear();
}

TEST_F(Engine, AKeyFileChangedUntilTheLockIsTheKeyWrittenUnder) {
    writeFile(key(), keyFileRecord(std::string(24, 'K')));
    keyFilePath = key();
    keyFileToInstall = keyFileRecord(std::string(24, 'N'));
    KastelfsSetTraceCallback(installKeyFileOnce, 2);
    const Outcome written = put("A/B", text("secret"));
    KastelfsSetTraceCallback(nullptr, 0);
    EXPECT_EQ(written.rc, 0) << written.text;
    EXPECT_TRUE(keyFileToInstall.empty()) << "the key file was not changed during the write";
    const Outcome read = get("A/B");
    EXPECT_EQ(read.value, "secret");
    EXPECT_EQ(read.keySource, KASTELFS_KEYSOURCE_FILE);
}

TEST_F(Engine, DamagedReadIsRetriedFiveTimesUnlessToldNot) {
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    std::string damaged = readFile(data());
    damaged[160] = static_cast<char>(damaged[160] ^ 0x01);
    writeFile(data(), damaged);
    const Outcome once = get("A/B", true);
    EXPECT_EQ(once.rc, -6);
    EXPECT_EQ(once.text, "Checksum over data header and payload incorrect");
    const Outcome retried = get("A/B", false);
    EXPECT_EQ(retried.rc, -6);
    // Newest first; the corruption text and the waiting texts alternate.
    EXPECT_EQ(retried.text.rfind("Checksum over data header and payload incorrect <-- Waiting cycle number 4", 0), 0u)
        << retried.text;
    EXPECT_NE(retried.text.find("Waiting cycle number 1 for 600ms, then retrying <-- Checksum over data header and "
                                "payload incorrect"),
              std::string::npos);
}

TEST_F(Engine, DamagedKeyAndLockFiles) {
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    writeFile(key(), std::string(91, 'k'));
    EXPECT_EQ(get("A/B").rc, -6);
    EXPECT_EQ(put("A/C", text("v")).rc, -6);
    writeFile(key(), "");
    EXPECT_EQ(get("A/B").value, "value"); // an empty key file is no key file
    std::string wrongType = keyFileRecord(std::string(24, '\0'));
    wrongType[11] = 2;
    writeFile(key(), wrongType);
    EXPECT_EQ(get("A/B").rc, -6);
    ::unlink(key().c_str());

    // Lock files left behind long enough to be no writer's file in the making.
    writeFile(lock(), "");
    stampFile(lock(), -60);
    const Outcome empty = put("A/C", text("v"));
    EXPECT_EQ(empty.rc, -6);
    EXPECT_NE(empty.text.find("has unexpected length 0 instead of 70"), std::string::npos) << empty.text;
    writeFile(lock(), std::string(70, 'L'));
    stampFile(lock(), -60);
    const Outcome garbled = put("A/C", text("v"));
    EXPECT_EQ(garbled.rc, -6);
    EXPECT_NE(garbled.text.find("has unexpected content"), std::string::npos) << garbled.text;
    EXPECT_EQ(get("A/B").value, "value"); // readers take no lock
    ::unlink(lock().c_str());
    EXPECT_EQ(put("A/C", text("v")).rc, 0);
}

// A key file that is there but cannot be read is no missing key file: no
// call falls back to the built-in default key, which would write records
// that every copy of the library opens and no reader of the key file does.
TEST_F(Engine, AKeyFileThatCannotBeReadIsRefusedByName) {
    writeFile(key(), keyFileRecord(std::string(24, 'K')));
    ASSERT_EQ(put("A/B", text("under the file's key")).rc, 0);
    const std::string before = readFile(data());
    ::unlink(key().c_str());
    ASSERT_EQ(::mkdir(key().c_str(), 0700), 0);  // opened, but every read fails
    const unsigned char newKey[24] = {9};
    const Outcome written = put("A/C", text("v"));
    const Outcome read = get("A/B");
    const Conversion converted = convert(newKey);
    for (const auto& [what, rc, text] : {std::tuple{"write", written.rc, written.text},
                                         std::tuple{"read", read.rc, read.text},
                                         std::tuple{"conversion", converted.rc, converted.text}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(rc, -3);
        EXPECT_NE(text.find("Key file \"" + key() + "\" cannot be"), std::string::npos) << text;
    }
    EXPECT_NE(written.text.find("cannot be read: Is a directory"), std::string::npos) << written.text;
    EXPECT_NE(read.text.find("cannot be read: Is a directory"), std::string::npos) << read.text;
    EXPECT_EQ(readFile(data()), before) << "nothing was written under another key";
    ASSERT_EQ(::rmdir(key().c_str()), 0);
    writeFile(key(), keyFileRecord(std::string(24, 'K')));
    EXPECT_EQ(get("A/B").keySource, KASTELFS_KEYSOURCE_FILE);
}

TEST_F(Engine, UnusableKeySettingRefusesWritesAndLeavesFilesAlone) {
    ASSERT_EQ(put("A/B", text("value")).rc, 0);
    const std::string before = readFile(data());
    for (const char* variable : {"ZRN_SECSTORE_CODEC_KEYFILE", "ZRN_SECSTORE_RECORD_KEYFILE"}) {
        ScopedEnv setting(variable, dir.path("no-such-key-file").c_str());
        const Outcome o = put("A/B", text("new"));
        EXPECT_EQ(o.rc, -2);
        EXPECT_NE(o.text.find(variable), std::string::npos) << o.text;
        const unsigned char newKey[24] = {9};
        EXPECT_EQ(convert(newKey).rc, -2);
        EXPECT_EQ(get("A/B").value, "value"); // reads warn and go on with the built-in key
        EXPECT_EQ(readFile(data()), before);
        EXPECT_FALSE(exists(key()));
    }
}

TEST_F(Engine, StoreKeyFromTheKeyFile) {
    ASSERT_EQ(put("A/DEFAULT", text("under default")).rc, 0);
    writeFile(key(), keyFileRecord(std::string(24, 'K')));
    ASSERT_EQ(put("A/OWN", text("under own")).rc, 0);
    EXPECT_EQ(get("A/OWN").keySource, KASTELFS_KEYSOURCE_FILE);
    const Outcome fallback = get("A/DEFAULT"); // the default key still opens older records
    EXPECT_EQ(fallback.value, "under default");
    EXPECT_EQ(fallback.keySource, KASTELFS_KEYSOURCE_DEFAULT);
    writeFile(key(), keyFileRecord(std::string(24, 'Q')));
    const Outcome wrong = get("A/OWN");
    EXPECT_EQ(wrong.rc, -5);
    EXPECT_NE(wrong.text.find("Record \"A/OWN\" was inserted with an encryption key"), std::string::npos);
}

TEST_F(Engine, ListingShowsEachRecordsState) {
    ASSERT_EQ(put("L/TP", text("a", true)).rc, 0);
    ASSERT_EQ(put("L/TE", text("b")).rc, 0);
    ASSERT_EQ(put("L/BP", binary("c", true)).rc, 0);
    ASSERT_EQ(put("L/BE", binary("d")).rc, 0);
    writeFile(key(), keyFileRecord(std::string(24, 'K')));
    ASSERT_EQ(put("L/OWN", text("e")).rc, 0);
    ASSERT_EQ(put("L/TP", text("a2", true)).rc, 0);
    writeFile(key(), keyFileRecord(std::string(24, 'Q')));
    const Listing l = list();
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.active, 5u);
    EXPECT_EQ(l.deleted, 1u);
    const std::vector<std::pair<std::string, int>> expected = {
        {"L/TE", 2}, {"L/BP", 3}, {"L/BE", 4}, {"L/OWN", 5}, {"L/TP", 1}};
    EXPECT_EQ(l.lines, expected);
}

// A writer that appends while the listing walks a second time: the lines
// allocated after the first walk are filled, no more.
std::string appendPath;
std::string appendRecords;
void appendOnce(unsigned, const char* text) {
    if (appendRecords.empty() || std::strstr(text, "using default key") == nullptr) return;
    std::FILE* f = std::fopen(appendPath.c_str(), "ab");
    std::fwrite(appendRecords.data(), 1, appendRecords.size(), f);
    std::fclose(f);
    appendRecords.clear();
}

TEST_F(Engine, ListingFillsNoMoreLinesThanItHas) {
    ASSERT_EQ(put("L/ONE", text("a", true)).rc, 0);
    const std::string one = readFile(data());
    ASSERT_EQ(put("L/TWO", text("b", true)).rc, 0);
    const std::string two = readFile(data()).substr(one.size());
    writeFile(data(), one);
    appendPath = data();
    appendRecords = two + two + two;
    // The status of each line reads the key file, which is traced at level 2.
    KastelfsSetTraceCallback(appendOnce, 2);
    const Listing l = list();
    KastelfsSetTraceCallback(nullptr, 0);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.active, 2u); // one line and the spare one
    EXPECT_EQ(l.lines.size(), 2u);
    EXPECT_EQ(list().active, 4u);
}

TEST_F(Engine, ConversionReencryptsAndCompacts) {
    ASSERT_EQ(put("C/PLAIN", text("p", true)).rc, 0);
    ASSERT_EQ(put("C/ENC", text("e")).rc, 0);
    ASSERT_EQ(put("C/ENC", text("e2")).rc, 0);
    unsigned char newKey[24];
    for (int i = 0; i < 24; ++i) newKey[i] = static_cast<unsigned char>(i + 1);
    const Conversion c = convert(newKey);
    EXPECT_EQ(c.rc, 0) << c.text;
    EXPECT_EQ(c.plaintext, 1);
    EXPECT_EQ(c.readable, 1);
    EXPECT_EQ(c.unreadable, 0);
    const std::string keyFile = readFile(key());
    ASSERT_EQ(keyFile.size(), 92u);
    EXPECT_EQ(keyFile.substr(0, 12), std::string("KastelfsKey\x01", 12));
    EXPECT_EQ(keyFile.substr(12, 24), std::string(reinterpret_cast<char*>(newKey), 24));
    EXPECT_EQ(list().deleted, 0u);
    EXPECT_EQ(get("C/ENC").value, "e2");
    EXPECT_EQ(get("C/ENC").keySource, KASTELFS_KEYSOURCE_FILE);
    EXPECT_FALSE(exists(dataBackup()));
    EXPECT_FALSE(exists(keyBackup()));
    // Without a new key: compaction only, the key file stays.
    ASSERT_EQ(put("C/ENC", text("e3")).rc, 0);
    EXPECT_EQ(convert(nullptr).rc, 0);
    EXPECT_EQ(readFile(key()), keyFile);
    EXPECT_EQ(list().deleted, 0u);
    EXPECT_EQ(get("C/ENC").value, "e3");
}

TEST_F(Engine, ConversionWithNoReadableRecordKeepsTheOldKey) {
    writeFile(key(), keyFileRecord(std::string(24, 'K')));
    ASSERT_EQ(put("C/ENC", text("e")).rc, 0);
    const std::string unknown = keyFileRecord(std::string(24, 'Q'));
    writeFile(key(), unknown);
    const unsigned char newKey[24] = {7};
    const Conversion c = convert(newKey);
    EXPECT_EQ(c.rc, -5);
    EXPECT_EQ(c.unreadable, 1);
    EXPECT_EQ(readFile(key()), unknown);
    // The old key given as migration key opens the record.
    const std::string old(24, 'K');
    const Conversion migrated = convert(newKey, reinterpret_cast<const unsigned char*>(old.data()));
    EXPECT_EQ(migrated.rc, 0) << migrated.text;
    EXPECT_EQ(get("C/ENC").value, "e");
}

TEST_F(Engine, ConversionOfAnEmptyStore) {
    EXPECT_EQ(convert(nullptr).rc, 0);
    EXPECT_FALSE(exists(data()));
    EXPECT_FALSE(exists(key()));
    const unsigned char newKey[24] = {5};
    EXPECT_EQ(convert(newKey).rc, 0);
    EXPECT_EQ(readFile(key()).size(), 92u);
    EXPECT_FALSE(exists(data()));
}

TEST_F(Engine, LongTextsReachTheErrorTextWhole) {
    const std::string key = "A/" + std::string(3000, 'K');
    const Outcome o = put(key, text("x"));
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.text, "Record key \"" + key + "\" is longer than the permitted length of 64 characters");
}

TEST_F(Engine, NotConfiguredIsAnEnvironmentError) {
    VOLA_KastelfsSetConfiguration("ZRN", "", dir.path().c_str());
    EXPECT_EQ(get("A/B").rc, -2);
    EXPECT_EQ(put("A/B", text("x")).rc, -2);
}

TEST_F(Engine, FailedAllocationsGiveTheStaticLowMemoryInfo) {
    ASSERT_EQ(put("A/B", text("x")).rc, 0);
    for (long n : {0L, 1L, 2L, 4L}) {
        VOLA_KastelfsGetRecordAPI* api = engineCall([] { return VOLA_KastelfsGetRecordAPIGet(); });
        ASSERT_NE(api, nullptr) << "the call block: " << returnCodeName(KSTL_KVLT_RC_LOW_MEMORY);
        api->key = "A/B";
        kastelfs_failAllocationsAfter(n);
        VOLA_KastelfsGetRecord(api);
        kastelfs_failAllocationsAfter(-1);
        EXPECT_EQ(api->processingInfo->rc, -9) << n;
        EXPECT_EQ(infoText(api->processingInfo).rfind("A low-memory situation has occurred", 0), 0u);
        VOLA_KastelfsGetRecordAPIRelease(api); // does not free the static info
    }
    EXPECT_EQ(get("A/B").value, "x");
}

// With allocation tracking on, every block of a call is freed by its
// release, with its guard byte intact; a block kept is found.
TEST_F(Engine, AllocationTrackingFindsNoLeftBlock) {
    kastelfs_activateMemoryCheck(true);
    EXPECT_EQ(put("A/B", text("value")).rc, 0);
    EXPECT_EQ(put("A/B", text("value2", true)).rc, 0);
    EXPECT_EQ(get("A/B").value, "value2");
    EXPECT_EQ(get("A/NONE").rc, 1);
    const Listing listed = list();
    EXPECT_EQ(listed.rc, 0);
    EXPECT_EQ(listed.active, 1u);
    const unsigned char newKey[24] = {3};
    EXPECT_EQ(convert(newKey).rc, 0);
    EXPECT_FALSE(kastelfs_checkMemoryState());
    VOLA_KastelfsGetRecordAPI* kept = engineCall([] { return VOLA_KastelfsGetRecordAPIGet(); });
    if (kept == nullptr)
        ADD_FAILURE() << "the kept call block: " << returnCodeName(KSTL_KVLT_RC_LOW_MEMORY);
    else
        EXPECT_TRUE(kastelfs_checkMemoryState());
    kastelfs_activateMemoryCheck(false);
    VOLA_KastelfsGetRecordAPIRelease(kept);
}

TEST_F(Engine, CallsFromManyThreadsAreSerialized) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string key = "T/K" + std::to_string(t);
            for (int i = 0; i < 25; ++i) {
                const std::string value = std::to_string(i);
                if (put(key, text(value)).rc != 0 || get(key).value != value) ++failures[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// ---- what the trace callback sees ----

std::string traced;
void collect(unsigned, const char* text) { traced += text + std::string("\n"); }

// A call given the null block that a failed ...APIGet hands back does
// nothing: no crash, the low-memory refusal in its trace, the store as it
// was and no lock file left.
TEST_F(Engine, EveryCallRefusesANullCallBlock) {
    ASSERT_EQ(put("A/B", text("x")).rc, 0);
    const struct {
        const char* name;
        void (*call)();
    } calls[] = {
        {"KastelfsGetRecord", [] { VOLA_KastelfsGetRecord(nullptr); }},
        {"KastelfsPutRecord", [] { VOLA_KastelfsPutRecord(nullptr); }},
        {"KastelfsListRecords", [] { KastelfsListRecords(nullptr); }},
        {"KastelfsConvert", [] { KastelfsConvert(nullptr); }},
    };
    for (const auto& c : calls) {
        traced.clear();
        KastelfsSetTraceCallback(collect, 0);
        c.call();
        KastelfsSetTraceCallback(nullptr, 0);
        EXPECT_NE(traced.find(std::string("Function \"") + c.name +
                              "\" called without a call block (return code -9): A low-memory situation"),
                  std::string::npos)
            << traced;
        EXPECT_FALSE(exists(lock())) << c.name;
    }
    // The refusals belong to no call: the next call's processing info
    // carries none of them.
    const Outcome read = get("A/B");
    EXPECT_EQ(read.value, "x");
    EXPECT_EQ(read.text, "");
    EXPECT_EQ(list().active, 1u);
}

TEST_F(Engine, SecretsReachNoTraceText) {
    const std::string secret = "Pa55w0rdSecret";
    KastelfsSetTraceCallback(collect, 3);
    traced.clear();
    ASSERT_EQ(put("ZRN/K/DB_PASSWORD", text(secret)).rc, 0);
    const Outcome o = get("ZRN/K/DB_PASSWORD");
    EXPECT_EQ(o.value, secret);
    const unsigned char newKey[24] = {1};
    ASSERT_EQ(convert(newKey).rc, 0);
    writeFile(key(), keyFileRecord(std::string(24, 'Q')));
    const Outcome wrong = get("ZRN/K/DB_PASSWORD");
    KastelfsSetTraceCallback(nullptr, 0);
    EXPECT_NE(traced.find("Kastelfs: Entering function \"KastelfsGetRecord\""), std::string::npos);
    EXPECT_NE(traced.find("**"), std::string::npos); // masked dumps were written
    EXPECT_EQ(traced.find(secret), std::string::npos);
    EXPECT_EQ(wrong.text.find(secret), std::string::npos);
    EXPECT_EQ(traced.find("50 61 35 35"), std::string::npos); // not in hexadecimal either
}

TEST_F(Engine, HexDumpLinesAndMasks) {
    kastelfs_resetCallFlags(); // as a call's ...APIGet does: an earlier call's shortage ends here
    KastelfsSetTraceCallback(collect, 3);
    traced.clear();
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
    kastelfs_hextrace(bytes, sizeof bytes, 1, bytes + 2, bytes + 4);
    KastelfsSetTraceCallback(nullptr, 0);
    EXPECT_NE(traced.find("    00000000 41 42 ** ** 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  AB**EFGHIJKLMNOP"),
              std::string::npos)
        << traced;
    EXPECT_NE(traced.find("    00000010 51 52 53 54" + std::string(38, ' ') + "QRST" + std::string(12, ' ')),
              std::string::npos)
        << traced;
}

} // namespace

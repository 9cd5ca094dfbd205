// The key conversion beside readers and writers of other processes: the
// data and key files are replaced whole, a failed conversion leaves the
// data file as it was, a read that meets the two sides of a conversion
// reads again, and a conversion looping in one process never costs another
// process a write, a read or a value.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "Interfaces/SecureStore/impl/StoreTesting.hpp"

namespace {

using namespace keldor::test::store;

const std::string kOldKey(24, 'K');
const unsigned char kNewKey[24] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                                   0xdd, 0xee, 0xf1, 0x02, 0x13, 0x24, 0x35, 0x46, 0x57, 0x68, 0x79, 0x8a};

// Puts bytes at path the way the conversion does: whole, by a rename.
void replaceFile(const std::string& path, const std::string& bytes) {
    writeFile(path + ".side", bytes);
    ASSERT_EQ(std::rename((path + ".side").c_str(), path.c_str()), 0) << path;
}

// What an open descriptor still reads, from its start.
std::string readDescriptor(int fd) {
    std::string all;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
        all.append(buffer, static_cast<std::size_t>(got));
    return all;
}

class KeyConversion : public StoreTest {
protected:
    // Every name in the store's directory.
    std::set<std::string> names() const {
        std::set<std::string> all;
        DIR* d = ::opendir(dir.path().c_str());
        while (const dirent* entry = d != nullptr ? ::readdir(d) : nullptr)
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                all.insert(entry->d_name);
        if (d != nullptr) ::closedir(d);
        return all;
    }
    const std::set<std::string> storeOnly{"KVLT_ZRN.DAT", "KVLT_ZRN.KEY"};
};

// A reader that opened the data and key files before the conversion goes
// on reading the old files whole; leftovers of a conversion that ended
// half-way at the temporary names are removed, never followed.
TEST_F(KeyConversion, ReplacesTheFilesWhole) {
    writeFile(key(), keyFileRecord(kOldKey));
    ASSERT_EQ(put("C/ENC", text("secret")).rc, 0);
    ASSERT_EQ(put("C/ENC", text("secret2")).rc, 0);
    const std::string oldData = readFile(data());
    const std::string oldKeyFile = readFile(key());
    const std::string target = dir.path("target");
    writeFile(target, "untouched");
    ASSERT_EQ(::symlink(target.c_str(), dir.path(".KVLT_ZRN.DAT.new").c_str()), 0);
    writeFile(dir.path(".KVLT_ZRN.KEY.new"), "left by a conversion that ended");
    const int dataRead = ::open(data().c_str(), O_RDONLY);
    const int keyRead = ::open(key().c_str(), O_RDONLY);

    const auto c = convert(kNewKey);
    EXPECT_EQ(c.rc, 0) << c.text;
    EXPECT_EQ(readDescriptor(dataRead), oldData);
    EXPECT_EQ(readDescriptor(keyRead), oldKeyFile);
    ::close(dataRead);
    ::close(keyRead);
    EXPECT_EQ(readFile(key()).substr(12, 24), std::string(reinterpret_cast<const char*>(kNewKey), 24));
    EXPECT_EQ(get("C/ENC").value, "secret2");
    EXPECT_EQ(list().deleted, 0u);
    EXPECT_EQ(readFile(target), "untouched");
    std::set<std::string> expected = storeOnly;
    expected.insert("target");
    EXPECT_EQ(names(), expected);
}

// A conversion that stops at a damaged record keeps its backups, as every
// failed conversion does, and leaves the data file and the key file as
// they were, with no temporary file.
TEST_F(KeyConversion, AFailedConversionLeavesTheStoreAsItWas) {
    writeFile(key(), keyFileRecord(kOldKey));
    ASSERT_EQ(put("C/FIRST", text("one")).rc, 0);
    const std::size_t second = readFile(data()).size();
    ASSERT_EQ(put("C/SECOND", text("two")).rc, 0);
    std::string damaged = readFile(data());
    damaged[second + 180] = static_cast<char>(damaged[second + 180] ^ 0x01); // a payload byte
    writeFile(data(), damaged);
    const std::string keyFile = readFile(key());

    const auto c = convert(kNewKey);
    EXPECT_EQ(c.rc, -6) << c.text;
    EXPECT_EQ(readFile(data()), damaged);
    EXPECT_EQ(readFile(key()), keyFile);
    EXPECT_EQ(get("C/FIRST").value, "one");
    std::set<std::string> expected = storeOnly;
    expected.insert({"KVLT_ZRN.DA_", "KVLT_ZRN.KE_"});
    EXPECT_EQ(names(), expected);
}

// A read meets the files of a conversion at the moments a reader without
// the lock can: the new data file beside the old key file while the
// conversion still runs (its backups exist), or the old data file opened
// and the new key file read because the conversion ended in between. It
// reads again and finds the value. A key file that simply does not fit the
// records, with no conversion at work, is -5 at once.
std::string injectAt;                  // a trace text the reader writes
std::function<void()> injectedChange; // done once when the reader writes it
void injectOnce(unsigned, const char* text) {
    if (injectedChange && std::strstr(text, injectAt.c_str()) != nullptr) {
        const std::function<void()> change = std::move(injectedChange);
        injectedChange = nullptr;
        change();
    }
}

TEST_F(KeyConversion, AReadAcrossAConversionReadsAgain) {
    writeFile(key(), keyFileRecord(kOldKey));
    ASSERT_EQ(put("C/ENC", text("stable")).rc, 0);
    const std::string oldData = readFile(data());
    const std::string oldKeyFile = readFile(key());
    ASSERT_EQ(convert(kNewKey).rc, 0);
    const std::string newData = readFile(data());
    const std::string newKeyFile = readFile(key());
    const std::string unknownKeyFile = keyFileRecord(std::string(24, 'Q'));

    struct Case {
        const char* name;
        std::string data, keyFile;
        bool backups;   // a conversion at work
        const char* at; // the reader's trace text at which the store changes
        std::function<void()> change;
        int rc;
        bool readAgain;
    };
    const std::string dataPath = data(), keyPath = key(), dataBackupPath = dataBackup(), keyBackupPath = keyBackup();
    const Case cases[] = {
        {"new data file, old key file, then the key file is replaced", newData, oldKeyFile, true,
         "Waiting cycle number 1",
         [&] {
             replaceFile(keyPath, newKeyFile);
             ::unlink(dataBackupPath.c_str());
             ::unlink(keyBackupPath.c_str());
         },
         0, true},
        {"old data file opened, then both files are replaced", oldData, oldKeyFile, false, "opened for read",
         [&] {
             replaceFile(dataPath, newData);
             replaceFile(keyPath, newKeyFile);
         },
         0, true},
        {"a key file that fits no record, no conversion", newData, unknownKeyFile, false, "opened for read", [] {},
         -5, false},
    };
    KastelfsSetTraceCallback(injectOnce, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceFile(data(), c.data);
        replaceFile(key(), c.keyFile);
        if (c.backups) {
            writeFile(dataBackup(), oldData);
            writeFile(keyBackup(), oldKeyFile);
        }
        injectAt = c.at;
        injectedChange = c.change;
        const Outcome o = get("C/ENC", false);
        EXPECT_TRUE(!injectedChange) << "the store was not changed during the read";
        EXPECT_EQ(o.rc, c.rc) << returnCodeName(o.rc) << ": " << o.text;
        if (c.rc == 0) {
            EXPECT_EQ(o.value, "stable");
        }
        EXPECT_EQ(o.text.find("Waiting cycle number") != std::string::npos, c.readAgain) << o.text;
        ::unlink(dataBackup().c_str());
        ::unlink(keyBackup().c_str());
    }
    KastelfsSetTraceCallback(nullptr, 0);
}

// One process converts the store over and over while this one writes and
// reads: every write is done or told the store is busy (3), never sent to
// restore a backup; every read finds the stable values; the last value
// written is the one stored; nothing is left beside the store's files.
TEST_F(KeyConversion, LoopingConversionsCostOtherProcessesNothing) {
    constexpr int kRounds = 200;
    writeFile(key(), keyFileRecord(kOldKey));
    ASSERT_EQ(put("S/STABLE", text("stable secret")).rc, 0);
    ASSERT_EQ(put("S/PLAIN", text("stable plain", true)).rc, 0);
    ASSERT_EQ(put("S/BINARY", binary(std::string("\x00\x01\x02", 3))).rc, 0);
    std::string failures;
    int written = -1;
    int busy = 0;
    ConversionLoop converter;
    for (int i = 0; i < kRounds; ++i) {
        const Outcome w = put("W/CHANGING", text(std::to_string(i)));
        if (w.rc == 0) written = i;
        else if (w.rc == 3) ++busy;
        else failures += "put " + std::to_string(i) + ": " + returnCodeName(w.rc) + ": " + w.text + "\n";
        const struct {
            const char* key;
            std::string value;
        } stable[] = {
            {"S/STABLE", "stable secret"}, {"S/PLAIN", "stable plain"}, {"S/BINARY", std::string("\x00\x01\x02", 3)}};
        for (const auto& s : stable) {
            const Outcome r = get(s.key, false);
            if (r.rc != 0 || r.value != s.value)
                failures += "get " + std::string(s.key) + " " + std::to_string(i) + ": " + returnCodeName(r.rc) + ": " +
                            r.text + "\n";
        }
    }
    const ConversionLoop::Report report = converter.stop();
    EXPECT_EQ(failures, "");
    EXPECT_EQ(report.failures, "");
    EXPECT_GE(report.conversions, 2) << "no conversion ran beside the writes and reads";
    ASSERT_GE(written, 0) << "every write found the store busy";
    EXPECT_EQ(get("W/CHANGING").value, std::to_string(written));
    EXPECT_EQ(names(), storeOnly);
    RecordProperty("conversions", report.conversions);
    RecordProperty("busyWrites", busy);
}

} // namespace

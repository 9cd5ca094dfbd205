// The key conversion beside readers and writers of other processes: the
// data and key files are replaced whole, a failed conversion leaves the
// store as it was, the next writer settles what a conversion that ended
// half-way left, a read that meets the two sides of a conversion reads
// again, and a conversion looping in one process never costs another
// process a write, a read or a value.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
// on reading the old files whole; a partial new key file left by a
// conversion that ended half-way is removed.
TEST_F(KeyConversion, ReplacesTheFilesWhole) {
    writeFile(key(), keyFileRecord(kOldKey));
    ASSERT_EQ(put("C/ENC", text("secret")).rc, 0);
    ASSERT_EQ(put("C/ENC", text("secret2")).rc, 0);
    const std::string oldData = readFile(data());
    const std::string oldKeyFile = readFile(key());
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
    EXPECT_EQ(names(), storeOnly);
}

// A conversion that stops at a damaged record has replaced no file: it
// leaves the data file and the key file as they were, removes its backups
// and temporary files, and the store stays writable.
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
    EXPECT_EQ(names(), storeOnly);
    EXPECT_EQ(get("C/FIRST").value, "one");
    const Outcome next = put("C/THIRD", text("three"));
    EXPECT_EQ(next.rc, 0) << next.text;
    EXPECT_EQ(get("C/THIRD").value, "three");
}

// The answer of action run by a process that the files' modes bind: as
// root, by a child that hands the store to an unprivileged user and
// becomes that user. A child that cannot become that user answers 60, a
// code that no store call answers.
ChildAnswer asTheFilesOwner(const std::string& directory, const std::vector<std::string>& files,
                            const std::function<int()>& action) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            bool handedOver = ::chown(directory.c_str(), kNobody, kNobody) == 0;
            for (const std::string& file : files) handedOver = handedOver && ::chown(file.c_str(), kNobody, kNobody) == 0;
            if (!handedOver || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) exitWithAnswer([] { return 60; });
        }
        exitWithAnswer(action);
    }
    return waitForAnswer(child);
}

ChildAnswer convertAsTheFilesOwner(const std::string& directory, const std::vector<std::string>& files) {
    return asTheFilesOwner(directory, files, [] { return convert(kNewKey).rc; });
}

// A data or key file that is there but cannot be read is no missing file:
// the conversion refuses to write it and leaves it as it was, rather than
// truncate and remove it (the key file holds the only copy of the key).
TEST_F(KeyConversion, AFileThatCannotBeReadIsNeitherTruncatedNorRemoved) {
    writeFile(key(), keyFileRecord(kOldKey));
    ASSERT_EQ(put("C/ENC", text("secret")).rc, 0);
    const std::string dataFile = readFile(data());
    const std::string keyFile = readFile(key());
    for (const std::string& unreadable : {data(), key()}) {
        SCOPED_TRACE(unreadable);
        ASSERT_EQ(::chmod(unreadable.c_str(), 0200), 0);
        const ChildAnswer refused = convertAsTheFilesOwner(dir.path(), {data(), key()});
        if (!refused.documentedShortage()) {
            EXPECT_EQ(refused.rc, KSTL_KVLT_RC_NO_WRITE_PERMISSION);
        }
        ASSERT_EQ(::chmod(unreadable.c_str(), 0600), 0);
        EXPECT_EQ(readFile(data()), dataFile);
        EXPECT_EQ(readFile(key()), keyFile);
        EXPECT_EQ(names(), storeOnly);
    }
    EXPECT_EQ(get("C/ENC").value, "secret");
}

// A key file backup that is there but cannot be read is no missing one:
// the writer that settles a conversion refuses with the text that names
// it, rather than take the default key for it and remove the only copy of
// the key the data file's records need.
TEST_F(KeyConversion, AnUnreadableKeyBackupIsKept) {
    writeFile(key(), keyFileRecord(kOldKey));
    ASSERT_EQ(put("C/ENC", text("secret")).rc, 0);
    const std::string oldData = readFile(data());
    const std::string oldKeyFile = readFile(key());
    ASSERT_EQ(convert(kNewKey).rc, 0);
    const std::string newKeyFile = readFile(key());
    // A data file restored, the key file not yet: only the backup opens it.
    writeFile(data(), oldData);
    const std::string backup = dir.path("KVLT_ZRN.KE_");
    writeFile(backup, oldKeyFile);
    ASSERT_EQ(::chmod(backup.c_str(), 0200), 0);
    const ChildAnswer refused =
        asTheFilesOwner(dir.path(), {data(), key(), backup}, [] { return put("C/AFTER", text("after")).rc; });
    if (!refused.documentedShortage()) {
        EXPECT_EQ(refused.rc, KSTL_KVLT_RC_FILE_CORRUPTION);
    }
    ASSERT_EQ(::chmod(backup.c_str(), 0600), 0);
    EXPECT_EQ(readFile(backup), oldKeyFile);
    // The step the refusal names gives every value back.
    ASSERT_EQ(std::rename(backup.c_str(), key().c_str()), 0);
    EXPECT_EQ(put("C/AFTER", text("after")).rc, 0);
    EXPECT_EQ(get("C/ENC").value, "secret");
    EXPECT_EQ(names(), storeOnly);
}

// The files a conversion leaves when it ends at one of its steps, and what
// a conversion that rewrites the files in place (as a peer may) leaves.
// The next writer finds the store old or new with every value, and nothing
// left beside the data and key files; or, where the files alone cannot
// tell, it refuses with the text that names the backup to restore, and
// restoring it gives every value back. A read before any writer finds every
// value too.
TEST_F(KeyConversion, TheNextWriterSettlesWhatAConversionLeft) {
    writeFile(key(), keyFileRecord(kOldKey));
    ASSERT_EQ(put("C/ENC", text("old value")).rc, 0);
    ASSERT_EQ(put("C/ENC", text("secret")).rc, 0);
    ASSERT_EQ(put("C/PLAIN", text("plain", true)).rc, 0);
    const std::string oldData = readFile(data());
    const std::string oldKeyFile = readFile(key());
    ASSERT_EQ(convert(kNewKey).rc, 0);
    const std::string newData = readFile(data());
    const std::string newKeyFile = readFile(key());
    const std::string half = newData.substr(0, newData.size() / 2);

    enum Store { Old, New };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // name, content
        const char* refusal; // the backup the writer asks to restore, or null
        const char* restoreAs;
        Store store; // what the store is once settled
    };
    const Case cases[] = {
        {"ended while writing the data file's backup",
         {{"KVLT_ZRN.DAT", oldData}, {"KVLT_ZRN.KEY", oldKeyFile}, {".KVLT_ZRN.DA_.new", half}},
         nullptr, nullptr, Old},
        {"ended while writing the key file's backup",
         {{"KVLT_ZRN.DAT", oldData}, {"KVLT_ZRN.KEY", oldKeyFile}, {"KVLT_ZRN.DA_", oldData},
          {".KVLT_ZRN.KE_.new", oldKeyFile.substr(0, 40)}},
         nullptr, nullptr, Old},
        {"ended while writing the new data file",
         {{"KVLT_ZRN.DAT", oldData}, {"KVLT_ZRN.KEY", oldKeyFile}, {"KVLT_ZRN.DA_", oldData},
          {"KVLT_ZRN.KE_", oldKeyFile}, {".KVLT_ZRN.DAT.new", half}},
         nullptr, nullptr, Old},
        {"ended with both new files written",
         {{"KVLT_ZRN.DAT", oldData}, {"KVLT_ZRN.KEY", oldKeyFile}, {"KVLT_ZRN.DA_", oldData},
          {"KVLT_ZRN.KE_", oldKeyFile}, {".KVLT_ZRN.DAT.new", newData}, {".KVLT_ZRN.KEY.new", newKeyFile}},
         nullptr, nullptr, Old},
        {"ended between the two renames",
         {{"KVLT_ZRN.DAT", newData}, {"KVLT_ZRN.KEY", oldKeyFile}, {"KVLT_ZRN.DA_", oldData},
          {"KVLT_ZRN.KE_", oldKeyFile}, {".KVLT_ZRN.KEY.new", newKeyFile}},
         nullptr, nullptr, New},
        {"ended before removing the backups",
         {{"KVLT_ZRN.DAT", newData}, {"KVLT_ZRN.KEY", newKeyFile}, {"KVLT_ZRN.DA_", oldData},
          {"KVLT_ZRN.KE_", oldKeyFile}},
         nullptr, nullptr, New},
        {"ended between removing the backups",
         {{"KVLT_ZRN.DAT", newData}, {"KVLT_ZRN.KEY", newKeyFile}, {"KVLT_ZRN.KE_", oldKeyFile}},
         nullptr, nullptr, New},
        {"a data file rewritten in place, cut short",
         {{"KVLT_ZRN.DAT", half}, {"KVLT_ZRN.KEY", oldKeyFile}, {"KVLT_ZRN.DA_", oldData},
          {"KVLT_ZRN.KE_", oldKeyFile}},
         "KVLT_ZRN.DA_", "KVLT_ZRN.DAT", Old},
        {"a data file restored, the key file not yet",
         {{"KVLT_ZRN.DAT", oldData}, {"KVLT_ZRN.KEY", newKeyFile}, {"KVLT_ZRN.KE_", oldKeyFile}},
         "KVLT_ZRN.KE_", "KVLT_ZRN.KEY", Old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : names()) ::unlink(dir.path(name).c_str());
        for (const auto& [name, content] : c.files) writeFile(dir.path(name), content);
        if (c.refusal == nullptr) {
            EXPECT_EQ(get("C/ENC").value, "secret");
            EXPECT_EQ(get("C/PLAIN").value, "plain");
        }
        Outcome written = put("C/AFTER", text("after"));
        if (c.refusal != nullptr) {
            EXPECT_EQ(written.rc, -6) << written.text;
            const std::string backup = dir.path(c.refusal);
            EXPECT_NE(written.text.find("backup at location \"" + backup + "\" exists"), std::string::npos)
                << written.text;
            // The step the text names.
            ASSERT_EQ(std::rename(backup.c_str(), dir.path(c.restoreAs).c_str()), 0);
            written = put("C/AFTER", text("after"));
        }
        EXPECT_EQ(written.rc, 0) << written.text;
        EXPECT_EQ(names(), storeOnly);
        EXPECT_EQ(readFile(key()), c.store == New ? newKeyFile : oldKeyFile);
        EXPECT_EQ(get("C/ENC").value, "secret");
        EXPECT_EQ(get("C/PLAIN").value, "plain");
        EXPECT_EQ(get("C/AFTER").value, "after");
        EXPECT_EQ(list().active, 3u);
    }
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
        // The code first: a read that ends early (for want of memory) never
        // reaches the step at which the store changes.
        EXPECT_EQ(o.rc, c.rc) << returnCodeName(o.rc) << ": " << o.text;
        EXPECT_TRUE(!injectedChange) << "the store was not changed during the read";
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

// Recovery of a store after a writer or conversion that ended half-way.
#include "Interfaces/SecureStore/impl/KastelfsRecovery.hpp"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"

namespace {

// A live record as a data file holds it.
struct StoredRecord {
    std::string header; // the 152-byte data header
    std::string payload;
    ~StoredRecord() {
        kastelfs_wipe(header.data(), header.size());
        kastelfs_wipe(payload.data(), payload.size());
    }
    const unsigned char* headerBytes() const { return reinterpret_cast<const unsigned char*>(header.data()); }
    const unsigned char* payloadBytes() const { return reinterpret_cast<const unsigned char*>(payload.data()); }
    bool plaintext() const { return header[KASTELFS_DH_PLAINTEXT] != 0; }
    bool binary() const { return header[KASTELFS_DH_BINARY] != 0; }
    std::string keyField() const { return header.substr(KASTELFS_DH_KEY, KASTELFS_KEY_FIELD_SIZE); }
};

void collectCallback(kastelfsWalkStep& step, void* state) {
    if (step.atEnd || step.dataHeader[KASTELFS_DH_DELETED] != 0) return;
    unsigned char* payload = nullptr;
    step.result = kastelfs_readPayload(step, &payload);
    if (step.result != KSTL_KVLT_RC_OK) return;
    // Wiped and freed however the copies end: one that finds no memory throws.
    struct PayloadOwner {
        unsigned char* bytes;
        std::uint64_t length;
        ~PayloadOwner() {
            kastelfs_wipe(bytes, length);
            KASTELFS_FREE(bytes);
        }
    } owner{payload, step.payloadLength};
    auto& records = *static_cast<std::vector<StoredRecord>*>(state);
    records.emplace_back();
    records.back().header.assign(reinterpret_cast<const char*>(step.dataHeader), KASTELFS_DATA_HEADER_SIZE);
    records.back().payload.assign(reinterpret_cast<const char*>(payload), step.payloadLength);
}

// The live records of a data file in file order (none when it is missing);
// false when the file cannot be walked to its end.
bool liveRecords(const char* path, std::vector<StoredRecord>& records) {
    std::FILE* file = kastelfs_openExisting(path, false);
    if (file == nullptr) return !kastelfs_fileExists(path);
    const kastelfsFileCloser closer{file};
    return kastelfs_genericLooper(file, &records, collectCallback) == KSTL_KVLT_RC_OK;
}

// The value of a record with an intact HMAC under the first of the keys
// that opens it; false when its HMAC fails or no key opens it.
bool openRecord(const StoredRecord& record, std::initializer_list<const unsigned char*> keys, std::string& value) {
    if (!kastelfs_hmacHolds(record.headerBytes(), record.payloadBytes(), record.payload.size())) return false;
    if (record.plaintext()) {
        value = record.payload;
        return true;
    }
    for (const unsigned char* key : keys)
        if (kastelfs_decryptValue(record.payloadBytes(), record.payload.size(), key, value)) return true;
    return false;
}

const unsigned char kDefaultKey[KASTELFS_STORE_KEY_SIZE] = {};

// The key of a key file (the default key when there is none); false when
// it cannot be read.
bool readKey(const char* path, unsigned char key[KASTELFS_STORE_KEY_SIZE]) {
    return kastelfs_getKeyFromKeyfile(path, key) == KSTL_KVLT_RC_OK;
}

// The first live record whose key field is keyField (the one readers
// find), or null.
const StoredRecord* firstWithKey(const std::vector<StoredRecord>& records, const std::string& keyField) {
    for (const StoredRecord& record : records)
        if (record.keyField() == keyField) return &record;
    return nullptr;
}

// True when the live data file gives back every record of the data file
// backup that a reader finds (the first live record of its key): the data
// file's first live record of that key has the same flags and a value that
// reads equal. A backup record that no key opens (or whose HMAC fails) must
// be there with the identical payload, as a conversion copies it.
bool dataBackupGivenBack(const kastelfsConfiguration& c) {
    unsigned char backupKey[KASTELFS_STORE_KEY_SIZE];
    unsigned char liveKey[KASTELFS_STORE_KEY_SIZE];
    const char* backupKeyFile = kastelfs_fileExists(c.pKeyFileBackup) ? c.pKeyFileBackup : c.pKeyFile;
    std::vector<StoredRecord> backup, live;
    bool givenBack = readKey(backupKeyFile, backupKey) && readKey(c.pKeyFile, liveKey) &&
                     liveRecords(c.pDataFileBackup, backup) && liveRecords(c.pDataFile, live);
    for (std::size_t i = 0; givenBack && i < backup.size(); ++i) {
        const StoredRecord& saved = backup[i];
        if (firstWithKey(backup, saved.keyField()) != &saved) continue;
        const StoredRecord* found = firstWithKey(live, saved.keyField());
        std::string savedValue, liveValue;
        if (found == nullptr || found->plaintext() != saved.plaintext() || found->binary() != saved.binary())
            givenBack = false;
        else if (!openRecord(saved, {backupKey, kDefaultKey}, savedValue))
            givenBack = found->payload == saved.payload;
        else
            givenBack = openRecord(*found, {liveKey, kDefaultKey}, liveValue) && liveValue == savedValue;
        kastelfs_wipe(savedValue.data(), savedValue.size());
        kastelfs_wipe(liveValue.data(), liveValue.size());
    }
    kastelfs_wipe(backupKey, sizeof backupKey);
    kastelfs_wipe(liveKey, sizeof liveKey);
    return givenBack;
}

// True when the key file backup is needed: a live record of the data file
// opens with its key but with neither the key file's key nor the default
// key (the data file was restored, the key file not yet), or either key
// file cannot be read.
bool keyBackupNeeded(const kastelfsConfiguration& c) {
    unsigned char backupKey[KASTELFS_STORE_KEY_SIZE];
    unsigned char liveKey[KASTELFS_STORE_KEY_SIZE];
    std::vector<StoredRecord> live;
    bool needed = !readKey(c.pKeyFileBackup, backupKey) || !readKey(c.pKeyFile, liveKey) ||
                  !liveRecords(c.pDataFile, live);
    std::string value;
    for (std::size_t i = 0; !needed && i < live.size(); ++i)
        needed = !openRecord(live[i], {liveKey, kDefaultKey}, value) && openRecord(live[i], {backupKey}, value);
    kastelfs_wipe(value.data(), value.size());
    kastelfs_wipe(backupKey, sizeof backupKey);
    kastelfs_wipe(liveKey, sizeof liveKey);
    return needed;
}

kstl_kvlt_rc refuseDataBackup(const kastelfsConfiguration& c) {
    KASTELFS_TRACE(KASTELFS_TRCERR,
                   "The data file backup at location \"%s\" exists. This indicates that a previous conversion "
                   "process terminated incompletely and the current data file might be corrupt. Review the "
                   "current status of the secure storage with the \"list\" command. If necessary, restore the "
                   "backup by renaming it to \"%s\" and check again. When you have the correct file restored as "
                   "data file, delete the backup file manually.",
                   c.pDataFileBackup, c.pDataFile);
    return KSTL_KVLT_RC_FILE_CORRUPTION;
}

kstl_kvlt_rc refuseKeyBackup(const kastelfsConfiguration& c) {
    KASTELFS_TRACE(KASTELFS_TRCERR,
                   "The key file backup at location \"%s\" exists. This indicates that a previous conversion "
                   "process terminated incompletely and the current data file might be corrupt. Review the "
                   "current status of the secure storage with the \"list\" command. If necessary, restore the "
                   "backup by renaming it to \"%s\" and check again. When you have the correct file restored as "
                   "key file, delete the backup file manually.",
                   c.pKeyFileBackup, c.pKeyFile);
    return KSTL_KVLT_RC_FILE_CORRUPTION;
}

// The files the recovery looks at, apart from the lock file.
std::vector<std::string> recoveredNames(const kastelfsConfiguration& c) {
    std::vector<std::string> names;
    for (const char* path : {c.pDataFile, c.pKeyFile, c.pDataFileBackup, c.pKeyFileBackup}) {
        names.emplace_back(path);
        names.push_back(kastelfs_replacementName(path));
    }
    return names;
}

// Settles the temporary files of a conversion that ended half-way.
kstl_kvlt_rc settleTemporaries(const kastelfsConfiguration& c) {
    const std::string newData = kastelfs_replacementName(c.pDataFile);
    const std::string newKey = kastelfs_replacementName(c.pKeyFile);
    if (kastelfs_fileExists(newData.c_str())) {
        // The new data file is the mark that no file was replaced: it goes
        // last, and only once the new key file's removal is on disk, so a
        // recovery that ends in between (killed, or by a power cut) never
        // leaves the new key file looking like that of a replaced data file.
        if (::unlink(newKey.c_str()) == 0) kastelfs_syncDirectoryOf(newKey.c_str());
        ::unlink(newData.c_str());
        kastelfs_syncDirectoryOf(newData.c_str());
        KASTELFS_TRACE(KASTELFS_TRC2_RETURNED,
                       "A conversion ended before it replaced the data file; its temporary files were removed");
    } else if (kastelfs_fileExists(newKey.c_str())) {
        unsigned char key[KASTELFS_STORE_KEY_SIZE];
        const bool whole = kastelfs_readWholeKeyFile(newKey.c_str(), key);
        kastelfs_wipe(key, sizeof key);
        if (!whole) {
            ::unlink(newKey.c_str());
        } else if (std::rename(newKey.c_str(), c.pKeyFile) != 0) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "Cannot write new key into key file \"%s\"", c.pKeyFile);
            return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
        } else {
            kastelfs_syncDirectoryOf(c.pKeyFile);
            KASTELFS_TRACE(KASTELFS_TRC2_RETURNED,
                           "A conversion ended after it replaced the data file; its new key file \"%s\" was put "
                           "in place",
                           c.pKeyFile);
        }
    }
    for (const char* backup : {c.pDataFileBackup, c.pKeyFileBackup})
        ::unlink(kastelfs_replacementName(backup).c_str());
    return KSTL_KVLT_RC_OK;
}

void removeBackup(const char* path) {
    if (::unlink(path) != 0) return;
    kastelfs_syncDirectoryOf(path);
    KASTELFS_TRACE(KASTELFS_TRC2_RETURNED,
                   "The backup \"%s\" of a conversion that ended half-way was removed; the store gives back every "
                   "record it holds",
                   path);
}

} // namespace

kstl_kvlt_rc kastelfs_recoverStore(const kastelfsConfiguration& c) {
    for (const std::string& name : recoveredNames(c))
        if (kastelfs_isSymbolicLink(name.c_str())) return kastelfs_refuseSymbolicLink(name.c_str());
    const kstl_kvlt_rc rc = settleTemporaries(c);
    if (rc != KSTL_KVLT_RC_OK) return rc;
    // The data backup goes first, as a conversion removes it first: the key
    // backup keeps the key that opens the data backup's records until then.
    if (kastelfs_fileExists(c.pDataFileBackup)) {
        if (!dataBackupGivenBack(c)) return refuseDataBackup(c);
        removeBackup(c.pDataFileBackup);
    }
    if (kastelfs_fileExists(c.pKeyFileBackup)) {
        if (keyBackupNeeded(c)) return refuseKeyBackup(c);
        removeBackup(c.pKeyFileBackup);
    }
    return KSTL_KVLT_RC_OK;
}

bool kastelfs_backupFilesExist(const kastelfsConfiguration& c) {
    return kastelfs_fileExists(c.pDataFileBackup) || kastelfs_fileExists(c.pKeyFileBackup);
}

bool kastelfs_pendingKey(const kastelfsConfiguration& c, unsigned char key[KASTELFS_STORE_KEY_SIZE]) {
    // Named on the stack: readers ask while they hold engine blocks. A key
    // path too long for it could not be opened either.
    char name[PATH_MAX + 6];
    if (std::strlen(c.pKeyFile) >= PATH_MAX) return false;
    kastelfs_replacementNameInto(c.pKeyFile, name);
    return kastelfs_readWholeKeyFile(name, key);
}

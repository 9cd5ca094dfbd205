// The secure store engine's maintenance calls: the listing of all records
// with their state, and the conversion of the store to a new key, which
// also drops deleted records.
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <set>
#include <string>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"
#include "Interfaces/SecureStore/impl/KastelfsLock.hpp"
#include "Interfaces/SecureStore/impl/KastelfsRecovery.hpp"
#include "Interfaces/SecureStore/impl/KastelfsSettings.hpp"

namespace {

using EngineGuard = std::lock_guard<std::recursive_mutex>;

char* copyText(const char* text) {
    const std::size_t length = std::strlen(text);
    char* copy = KASTELFS_ALLOC_TEXT(length + 1);
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

// ---- listing ----

struct kastelfsListComm {
    KastelfsRecordListAPI* api;
    bool countOnly;
    std::uint64_t lineCapacity;
    const kastelfsConfiguration* configuration;
};

KastelfsListRecordStatus recordStatus(kastelfsWalkStep& step, const kastelfsConfiguration& c, kstl_kvlt_rc& fatal) {
    const unsigned char* header = step.dataHeader;
    unsigned char storeKey[KASTELFS_STORE_KEY_SIZE];
    unsigned char pendingKey[KASTELFS_STORE_KEY_SIZE];
    fatal = kastelfs_getKeyFromKeyfile(c.pKeyFile, storeKey);
    if (fatal != KSTL_KVLT_RC_OK) return KSTL_KVLT_RECORD_STATUS_ERROR;
    unsigned char* payload = nullptr;
    kstl_kvlt_rc rc = kastelfs_readPayload(step, &payload);
    if (rc == KSTL_KVLT_RC_LOW_MEMORY) fatal = rc;
    const bool plaintext = header[KASTELFS_DH_PLAINTEXT] != 0;
    const bool binary = header[KASTELFS_DH_BINARY] != 0;
    if (rc == KSTL_KVLT_RC_OK) rc = kastelfs_checkHmac(header, payload, step.payloadLength);
    if (rc == KSTL_KVLT_RC_OK) {
        kastelfsValuePayload value{};
        kastelfsKeySource source = KASTELFS_KEYSOURCE_DEFAULT;
        const bool pending = kastelfs_pendingKey(c, pendingKey);
        rc = kastelfs_getPayloadApplicationDataFromRecordData(payload, step.payloadLength, header + KASTELFS_DH_KEY,
                                                              plaintext, binary, storeKey, nullptr,
                                                              pending ? pendingKey : nullptr, &value, &source);
        kastelfs_clearValue(value);
        kastelfs_wipe(pendingKey, sizeof pendingKey);
    }
    if (payload != nullptr) {
        kastelfs_wipe(payload, step.payloadLength);
        KASTELFS_FREE(payload);
    }
    kastelfs_wipe(storeKey, sizeof storeKey);
    if (rc == KSTL_KVLT_RC_INCORRECT_KEY) return KSTL_KVLT_RECORD_STATUS_WRONG_KEY;
    if (rc != KSTL_KVLT_RC_OK) return KSTL_KVLT_RECORD_STATUS_ERROR;
    if (plaintext) return binary ? KSTL_KVLT_RECORD_STATUS_OK_BINARY_PLAIN : KSTL_KVLT_RECORD_STATUS_OK_TEXT_PLAIN;
    return binary ? KSTL_KVLT_RECORD_STATUS_OK_BINARY_ENCRYPTED : KSTL_KVLT_RECORD_STATUS_OK_TEXT_ENCRYPTED;
}

void listCallback(kastelfsWalkStep& step, void* state) {
    auto& comm = *static_cast<kastelfsListComm*>(state);
    KastelfsRecordListAPI& api = *comm.api;
    if (step.atEnd) return;
    if (step.dataHeader[KASTELFS_DH_DELETED] != 0) {
        ++api.deletedRecords;
        return;
    }
    if (comm.countOnly) {
        ++api.activeRecords;
        return;
    }
    // Records appended by a writer since the counting walk find no line.
    if (api.activeRecords == comm.lineCapacity) return;
    KastelfsListRecordLine& line = api.lines[api.activeRecords];
    char keyText[KASTELFS_KEY_FIELD_SIZE + 1];
    kastelfs_keyFieldText(step.dataHeader + KASTELFS_DH_KEY, keyText);
    line.key = copyText(keyText);
    if (line.key == nullptr) {
        step.result = KSTL_KVLT_RC_LOW_MEMORY;
        return;
    }
    ++api.activeRecords;
    std::int64_t seconds = 0;
    for (int i = 0; i < 8; ++i)
        seconds = static_cast<std::int64_t>((static_cast<std::uint64_t>(seconds) << 8) |
                                            step.dataHeader[KASTELFS_DH_ENVIRONMENT + i]);
    line.lastUpdate = seconds;
    kstl_kvlt_rc fatal = KSTL_KVLT_RC_OK;
    line.status = recordStatus(step, *comm.configuration, fatal);
    step.result = fatal;
}

// Frees the lines and file names a listing left in its block and clears
// its counts: at the block's release, and before another listing on it.
void releaseListing(KastelfsRecordListAPI& api) {
    if (api.lines != nullptr) {
        for (std::uint64_t i = 0; i < api.activeRecords; ++i) KASTELFS_FREE(api.lines[i].key);
        KASTELFS_FREE(api.lines);
        api.lines = nullptr;
    }
    KASTELFS_FREE(api.dataFile);
    KASTELFS_FREE(api.keyFile);
    api.dataFile = api.keyFile = nullptr;
    api.activeRecords = api.deletedRecords = 0;
}

kstl_kvlt_rc listRecords(KastelfsRecordListAPI& api) {
    kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
    const kastelfsConfiguration* configuration = kastelfs_getConfiguration(&rc);
    if (configuration == nullptr) return rc;
    api.dataFile = copyText(configuration->pDataFile);
    api.keyFile = copyText(configuration->pKeyFile);
    if (api.dataFile == nullptr || api.keyFile == nullptr) return KSTL_KVLT_RC_LOW_MEMORY;
    std::FILE* file = kastelfs_openExisting(configuration->pDataFile, false);
    if (file == nullptr) {
        if (errno == ELOOP) return kastelfs_refuseSymbolicLink(configuration->pDataFile);
        if (errno != ENOENT) return kastelfs_refuseUnreadable(configuration->pDataFile, errno);
        KASTELFS_TRACE(KASTELFS_TRC2, "Data file \"%s\" not existing; returning empty list", configuration->pDataFile);
        return KSTL_KVLT_RC_OK;
    }
    const kastelfsFileCloser closer{file};
    kastelfsListComm comm{&api, true, 0, configuration};
    rc = kastelfs_genericLooper(file, &comm, listCallback);
    if (rc != KSTL_KVLT_RC_OK) {
        // No lines: no count either, so that a count never promises lines.
        api.activeRecords = 0;
        api.deletedRecords = 0;
    } else {
        comm.lineCapacity = api.activeRecords + 1;
        api.lines = static_cast<KastelfsListRecordLine*>(
            kastelfs_alloc(0, comm.lineCapacity * sizeof(KastelfsListRecordLine), 0, "Kastelfs", __LINE__));
        if (api.lines == nullptr) {
            rc = KSTL_KVLT_RC_LOW_MEMORY;
        } else {
            std::memset(static_cast<void*>(api.lines), 0, comm.lineCapacity * sizeof(KastelfsListRecordLine));
            std::rewind(file);
            api.activeRecords = 0;
            api.deletedRecords = 0;
            comm.countOnly = false;
            rc = kastelfs_genericLooper(file, &comm, listCallback);
        }
    }
    return rc;
}

// ---- conversion ----

struct kastelfsConvertComm {
    std::FILE* target;
    const unsigned char* oldKey;
    const unsigned char* currentKey;
    const unsigned char* newKey;
    std::int32_t* plaintext;
    std::int32_t* readable;
    std::int32_t* unreadable;
    std::set<std::string> liveKeys; // key fields of the live records met so far
};

void convertCallback(kastelfsWalkStep& step, void* state) {
    auto& comm = *static_cast<kastelfsConvertComm*>(state);
    if (step.atEnd) return;
    const unsigned char* header = step.dataHeader;
    if (header[KASTELFS_DH_DELETED] != 0) return;
    // A second live record of a key is the append of a write that ended
    // before it marked the older record deleted: readers never reach it.
    if (!comm.liveKeys.emplace(reinterpret_cast<const char*>(header + KASTELFS_DH_KEY), KASTELFS_KEY_FIELD_SIZE).second) {
        KASTELFS_TRACE(KASTELFS_TRC2, "Record at file position %lu follows a live record of its key; dropped",
                       static_cast<unsigned long>(step.recordPosition));
        return;
    }
    unsigned char* payload = nullptr;
    step.result = kastelfs_readPayload(step, &payload);
    if (step.result != KSTL_KVLT_RC_OK) return;
    step.result = kastelfs_checkHmac(header, payload, step.payloadLength);
    const bool plaintext = header[KASTELFS_DH_PLAINTEXT] != 0;
    const bool binary = header[KASTELFS_DH_BINARY] != 0;
    kastelfsValuePayload value{};
    unsigned char* newPayload = nullptr;
    std::uint64_t newLength = 0;
    if (step.result == KSTL_KVLT_RC_OK) {
        kastelfsKeySource source = KASTELFS_KEYSOURCE_DEFAULT;
        step.result = kastelfs_getPayloadApplicationDataFromRecordData(
            payload, step.payloadLength, header + KASTELFS_DH_KEY, plaintext, binary, comm.currentKey, comm.oldKey,
            comm.newKey, &value, &source);
        if (step.result == KSTL_KVLT_RC_INCORRECT_KEY) {
            ++*comm.unreadable; // kept as it is
            step.result = KSTL_KVLT_RC_OK;
            newPayload = payload;
            newLength = step.payloadLength;
            payload = nullptr;
        } else if (step.result != KSTL_KVLT_RC_OK) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "During conversion an error has occurred when reading the source record");
        } else {
            ++*(plaintext ? comm.plaintext : comm.readable);
            step.result = kastelfs_getPayloadRecordDataFromApplicationData(
                value, comm.newKey != nullptr ? comm.newKey : comm.currentKey, &newPayload, &newLength);
        }
    }
    kastelfs_clearValue(value);
    if (payload != nullptr) {
        kastelfs_wipe(payload, step.payloadLength);
        KASTELFS_FREE(payload);
    }
    if (step.result == KSTL_KVLT_RC_OK) {
        unsigned char* record = nullptr;
        std::uint64_t recordLength = 0;
        step.result =
            kastelfs_buildRecord(header + KASTELFS_DH_KEY, header, plaintext, binary, newPayload, newLength, &record,
                                 &recordLength);
        if (step.result == KSTL_KVLT_RC_OK && std::fwrite(record, 1, recordLength, comm.target) != recordLength) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "EOF at writing record data to temporary file%s",
                           kastelfs_writeFailureCause(errno).c_str());
            step.result = KSTL_KVLT_RC_NO_WRITE_PERMISSION;
        }
        KASTELFS_FREE(record);
    }
    KASTELFS_FREE(newPayload);
}

// Proves that path can be written: opens an existing file for update, or
// creates and removes it again.
kstl_kvlt_rc probeWritable(const char* path, bool& exists, const char* failureText) {
    std::FILE* file = kastelfs_openExisting(path, false);
    const int readError = file == nullptr ? errno : 0;
    int error = readError;
    // A file that is there but cannot be read is there all the same: only a
    // missing file is created and removed again, never an existing one
    // truncated and removed.
    exists = file != nullptr || readError != ENOENT;
    if (exists) {
        if (file != nullptr) std::fclose(file);
        KASTELFS_TRACE(KASTELFS_TRC3, "File exists already");
        file = kastelfs_openExisting(path, true);
        // A file gone between the two opens leaves the first failure as the
        // cause.
        error = errno == ENOENT && readError != 0 ? readError : errno;
        if (file != nullptr) {
            KASTELFS_TRACE(KASTELFS_TRC3, "File can be opened for update; closing again");
            std::fclose(file);
            return KSTL_KVLT_RC_OK;
        }
    } else {
        KASTELFS_TRACE(KASTELFS_TRC3, "Open for read failed");
        file = createLimitedAccessFile(path);
        error = errno;
        if (file != nullptr) {
            KASTELFS_TRACE(KASTELFS_TRC3,
                           "Open for write to create successful; will remove again to restore previous state");
            std::fclose(file);
            ::unlink(path);
            return KSTL_KVLT_RC_OK;
        }
    }
    kastelfs_trace(KASTELFS_TRCERR, (std::string(failureText) + "%s").c_str(), path,
                   kastelfs_writeFailureCause(error).c_str());
    return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
}

// Copies a store file to its backup whole, in 1024-byte blocks: under the
// backup's temporary name, flushed to disk, renamed into place.
kstl_kvlt_rc backUp(const char* source, const char* backup) {
    kastelfsReplacement replacement(backup);
    std::FILE* in = kastelfs_openExisting(source, false);
    std::FILE* out = in != nullptr ? replacement.create() : nullptr;
    bool copied = out != nullptr;
    int error = copied ? 0 : errno; // of the first failed open or write
    unsigned char block[1024];
    for (std::size_t n; copied && (n = std::fread(block, 1, sizeof block, in)) > 0;)
        if (!(copied = std::fwrite(block, 1, n, out) == n)) error = errno;
    copied = copied && std::ferror(in) == 0;
    const bool finished = replacement.finish();
    if (!finished && error == 0) error = errno;
    const bool installed = finished && copied && replacement.install();
    if (finished && copied && !installed) error = errno;
    copied = installed;
    if (in != nullptr) std::fclose(in);
    kastelfs_wipe(block, sizeof block);
    if (!copied) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to write the backup \"%s\" of \"%s\"%s", backup, source,
                       kastelfs_writeFailureCause(error).c_str());
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    replacement.syncDirectory();
    return KSTL_KVLT_RC_OK;
}

// Removes the backups of a conversion: the data backup first, while the key
// backup still holds the key that opens its records (KastelfsRecovery.hpp).
void removeBackups(const kastelfsConfiguration& c) {
    // Flushed in between, so that no power cut keeps the data backup
    // without the key backup.
    if (::unlink(c.pDataFileBackup) == 0) kastelfs_syncDirectoryOf(c.pDataFileBackup);
    if (::unlink(c.pKeyFileBackup) == 0) kastelfs_syncDirectoryOf(c.pKeyFileBackup);
}

// Writes the 92-byte key record of key into the new key file.
kstl_kvlt_rc writeKeyFile(kastelfsReplacement& keyFile, const char* path, const unsigned char* key) {
    std::FILE* file = keyFile.create();
    if (file == nullptr) return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    unsigned char record[KASTELFS_KEYFILE_SIZE];
    std::memcpy(record, "KastelfsKey", 11);
    record[11] = 1;
    std::memcpy(record + 12, key, KASTELFS_STORE_KEY_SIZE);
    kastelfs_getEnvironmentInfo(record + 36);
    const bool written = std::fwrite(record, 1, sizeof record, file) == sizeof record;
    int error = written ? 0 : errno;
    const bool finished = keyFile.finish();
    if (!finished && error == 0) error = errno;
    if (!finished || !written) {
        kastelfs_wipe(record, sizeof record);
        KASTELFS_TRACE(KASTELFS_TRCERR, "Cannot write new key into key file \"%s\"%s", path,
                       kastelfs_writeFailureCause(error).c_str());
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    KASTELFS_TRACE(KASTELFS_TRC3, "Written key file::");
    kastelfs_hextrace(record, sizeof record, 1, record + 12, record + 36);
    kastelfs_wipe(record, sizeof record);
    return KSTL_KVLT_RC_OK;
}

// Walks the data file backup into the new data file: live records only,
// re-encrypted.
kstl_kvlt_rc writeDataFile(kastelfsReplacement& dataFile, const kastelfsConfiguration& c, KastelfsConvertAPI& api) {
    std::FILE* source = kastelfs_openExisting(c.pDataFileBackup, false);
    std::FILE* target = source != nullptr ? dataFile.create() : nullptr;
    if (source == nullptr || target == nullptr) {
        const int error = errno;
        if (source != nullptr) std::fclose(source);
        KASTELFS_TRACE(KASTELFS_TRCERR, "Data file \"%s\" cannot be opened for write%s", c.pDataFile,
                       kastelfs_writeFailureCause(error).c_str());
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    unsigned char currentKey[KASTELFS_STORE_KEY_SIZE];
    kstl_kvlt_rc rc = kastelfs_getKeyFromKeyfile(c.pKeyFile, currentKey);
    if (rc == KSTL_KVLT_RC_OK) {
        kastelfsConvertComm comm{target,
                                 api.oldKey,
                                 currentKey,
                                 api.newKey,
                                 &api.plaintextRecords,
                                 &api.readableEncryptedRecords,
                                 &api.unreadableEncryptedRecords,
                                 {}};
        // A walk that runs out of memory fails the conversion like any other
        // failure before the rename: the backup closed, the store as it was.
        try {
            rc = kastelfs_genericLooper(source, &comm, convertCallback);
        } catch (const std::bad_alloc&) {
            rc = kastelfs_noteLowMemory();
        }
    }
    kastelfs_wipe(currentKey, sizeof currentKey);
    if (!dataFile.finish() && rc == KSTL_KVLT_RC_OK) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "EOF at writing record data to temporary file%s",
                       kastelfs_writeFailureCause(errno).c_str());
        rc = KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    std::fclose(source);
    return rc;
}

// Steps after the backups exist. The new data and key files are written
// whole under their temporary names before either replaces its old file;
// then the data file is renamed into place and the key file right after.
// A failure before the data file's rename leaves the store as it was and
// removes the backups (and, by the replacements, the temporary files).
// Once the data file is replaced the conversion is completed: should the
// key file's rename fail, the new key file stays at its temporary name for
// the next writer's recovery to put in place. A reader that meets the new
// data file with the old key file tries that new key.
kstl_kvlt_rc rewriteFromBackup(const kastelfsConfiguration& c, KastelfsConvertAPI& api, bool haveDataBackup) {
    kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
    kastelfsReplacement dataFile(c.pDataFile);
    kastelfsReplacement keyFile(c.pKeyFile);
    if (haveDataBackup) rc = writeDataFile(dataFile, c, api);
    const bool dataReady = haveDataBackup && rc == KSTL_KVLT_RC_OK;
    // The new data file's name marks that the data file is not yet
    // replaced: it is on disk before a new key file's name can be, so that
    // after a power cut the recovery never takes the new key file for that
    // of a replaced data file.
    if (dataReady && api.newKey != nullptr) dataFile.syncDirectory();
    bool newKeyFile = false;
    if (rc == KSTL_KVLT_RC_OK && api.newKey != nullptr) {
        if (api.readableEncryptedRecords == 0 && api.unreadableEncryptedRecords > 0) {
            KASTELFS_TRACE(KASTELFS_TRCERR,
                           "No encrypted record in the secure storage could be successfully converted to the new key "
                           "because none was readable with the current key, the default key or an externally "
                           "provided key; no update was executed");
            rc = KSTL_KVLT_RC_INCORRECT_KEY;
            // Nothing was re-encrypted: the data file written equals the
            // live part of the backup, so the old key still opens it.
        } else {
            rc = writeKeyFile(keyFile, c.pKeyFile, api.newKey);
            newKeyFile = rc == KSTL_KVLT_RC_OK;
        }
    }
    if (rc != KSTL_KVLT_RC_OK && rc != KSTL_KVLT_RC_INCORRECT_KEY) {
        removeBackups(c);
        return rc;
    }
    // The directory is flushed before each rename: after a power cut the
    // new key file's name is there whenever the data file was replaced,
    // and the key file is never replaced while the data file is not.
    if (dataReady && newKeyFile) dataFile.syncDirectory();
    const bool dataInstalled = dataReady && dataFile.install();
    const int installError = errno;
    if (dataInstalled && newKeyFile) dataFile.syncDirectory();
    if (dataReady && !dataInstalled) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Data file \"%s\" cannot be opened for write%s", c.pDataFile,
                       kastelfs_writeFailureCause(installError).c_str());
        rc = KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    } else if (newKeyFile && !keyFile.install()) {
        const int keyError = errno;
        KASTELFS_TRACE(KASTELFS_TRCERR, "Cannot write new key into key file \"%s\"%s", c.pKeyFile,
                       kastelfs_writeFailureCause(keyError).c_str());
        if (haveDataBackup) {
            keyFile.keepForRecovery();
            dataFile.syncDirectory();
            return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
        }
        rc = KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    if (dataReady || newKeyFile) dataFile.syncDirectory();
    removeBackups(c);
    return rc;
}

kstl_kvlt_rc convertUnderLock(const kastelfsConfiguration& c, KastelfsConvertAPI& api) {
    KASTELFS_TRACE(KASTELFS_TRC3, "Data file is \"%s\"", c.pDataFile);
    bool dataExists = false;
    kstl_kvlt_rc rc = probeWritable(c.pDataFile, dataExists, "Data file \"%s\" cannot be opened for write");
    bool keyExists = false;
    if (rc == KSTL_KVLT_RC_OK && api.newKey != nullptr) {
        KASTELFS_TRACE(KASTELFS_TRC3, "Key file is \"%s\"", c.pKeyFile);
        rc = probeWritable(c.pKeyFile, keyExists, "Key file \"%s\" cannot be opened for write");
    }
    if (rc == KSTL_KVLT_RC_OK && dataExists) {
        KASTELFS_TRACE(KASTELFS_TRC3, "Backup data file is \"%s\"", c.pDataFileBackup);
        rc = backUp(c.pDataFile, c.pDataFileBackup);
    }
    if (rc == KSTL_KVLT_RC_OK && api.newKey != nullptr && keyExists) {
        KASTELFS_TRACE(KASTELFS_TRC3, "Backup key file is \"%s\"", c.pKeyFileBackup);
        rc = backUp(c.pKeyFile, c.pKeyFileBackup);
    }
    if (rc != KSTL_KVLT_RC_OK) {
        removeBackups(c);
        return rc;
    }
    return rewriteFromBackup(c, api, dataExists);
}

kstl_kvlt_rc convert(KastelfsConvertAPI& api) {
    kstl_kvlt_rc rc = kastelfs_checkKeySettings();
    if (rc != KSTL_KVLT_RC_OK) return rc;
    const kastelfsConfiguration* c = kastelfs_getConfiguration(&rc);
    if (c == nullptr) return rc;
    return kastelfs_underLock(*c, [&] {
        const kstl_kvlt_rc recovered = kastelfs_recoverStore(*c);
        return recovered == KSTL_KVLT_RC_OK ? convertUnderLock(*c, api) : recovered;
    });
}

} // namespace

KastelfsRecordListAPI* KastelfsRecordListAPIGet() {
    EngineGuard guard(kastelfs_engineMutex());
    kastelfs_resetCallFlags();
    auto* api = static_cast<KastelfsRecordListAPI*>(kastelfs_alloc(0, sizeof(KastelfsRecordListAPI), 0, "Kastelfs", __LINE__));
    if (api != nullptr) std::memset(static_cast<void*>(api), 0, sizeof *api);
    return api;
}

void KastelfsListRecords(KastelfsRecordListAPI* api) {
    EngineGuard guard(kastelfs_engineMutex());
    if (kastelfs_refuseMissingCallBlock("KastelfsListRecords", api)) return;
    releaseListing(*api);
    kastelfs_runCall("KastelfsListRecords", &api->processingInfo, [&] { return listRecords(*api); });
}

void KastelfsRecordListAPIRelease(KastelfsRecordListAPI* api) {
    if (api == nullptr) return;
    EngineGuard guard(kastelfs_engineMutex());
    releaseListing(*api);
    kastelfs_releaseProcessingInfo(api->processingInfo);
    KASTELFS_FREE(api);
}

KastelfsConvertAPI* KastelfsConvertAPIGet() {
    EngineGuard guard(kastelfs_engineMutex());
    kastelfs_resetCallFlags();
    auto* api = static_cast<KastelfsConvertAPI*>(kastelfs_alloc(0, sizeof(KastelfsConvertAPI), 0, "Kastelfs", __LINE__));
    if (api != nullptr) std::memset(static_cast<void*>(api), 0, sizeof *api);
    return api;
}

void KastelfsConvert(KastelfsConvertAPI* api) {
    EngineGuard guard(kastelfs_engineMutex());
    if (kastelfs_refuseMissingCallBlock("KastelfsConvert", api)) return;
    api->plaintextRecords = api->readableEncryptedRecords = api->unreadableEncryptedRecords = 0;
    kastelfs_runCall("KastelfsConvert", &api->processingInfo, [&] { return convert(*api); });
}

void KastelfsConvertAPIRelease(KastelfsConvertAPI* api) {
    if (api == nullptr) return;
    EngineGuard guard(kastelfs_engineMutex());
    kastelfs_releaseProcessingInfo(api->processingInfo);
    KASTELFS_FREE(api);
}

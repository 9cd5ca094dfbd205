// The secure store engine's maintenance calls: the listing of all records
// with their state, and the conversion of the store to a new key, which
// also drops deleted records.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"
#include "Interfaces/SecureStore/impl/KastelfsLock.hpp"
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
    const char* keyFile;
};

KastelfsListRecordStatus recordStatus(kastelfsWalkStep& step, const char* keyFile, kstl_kvlt_rc& fatal) {
    const unsigned char* header = step.dataHeader;
    unsigned char storeKey[KASTELFS_STORE_KEY_SIZE];
    fatal = kastelfs_getKeyFromKeyfile(keyFile, storeKey);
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
        rc = kastelfs_getPayloadApplicationDataFromRecordData(payload, step.payloadLength, header + KASTELFS_DH_KEY,
                                                              plaintext, binary, storeKey, nullptr, nullptr, &value,
                                                              &source);
        kastelfs_clearValue(value);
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
    line.status = recordStatus(step, comm.keyFile, fatal);
    step.result = fatal;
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
        KASTELFS_TRACE(KASTELFS_TRC2, "Data file \"%s\" not existing; returning empty list", configuration->pDataFile);
        return KSTL_KVLT_RC_OK;
    }
    kastelfsListComm comm{&api, true, 0, configuration->pKeyFile};
    rc = kastelfs_genericLooper(file, &comm, listCallback);
    if (rc == KSTL_KVLT_RC_OK) {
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
    std::fclose(file);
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
};

void convertCallback(kastelfsWalkStep& step, void* state) {
    auto& comm = *static_cast<kastelfsConvertComm*>(state);
    if (step.atEnd) return;
    const unsigned char* header = step.dataHeader;
    if (header[KASTELFS_DH_DELETED] != 0) return;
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
            KASTELFS_TRACE(KASTELFS_TRCERR, "EOF at writing record data to temporary file");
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
    exists = file != nullptr;
    if (file != nullptr) {
        std::fclose(file);
        KASTELFS_TRACE(KASTELFS_TRC3, "File exists already");
        file = kastelfs_openExisting(path, true);
        if (file != nullptr) {
            KASTELFS_TRACE(KASTELFS_TRC3, "File can be opened for update; closing again");
            std::fclose(file);
            return KSTL_KVLT_RC_OK;
        }
    } else {
        KASTELFS_TRACE(KASTELFS_TRC3, "Open for read failed");
        file = createLimitedAccessFile(path);
        if (file != nullptr) {
            KASTELFS_TRACE(KASTELFS_TRC3,
                           "Open for write to create successful; will remove again to restore previous state");
            std::fclose(file);
            ::unlink(path);
            return KSTL_KVLT_RC_OK;
        }
    }
    kastelfs_trace(KASTELFS_TRCERR, failureText, path);
    return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
}

// Copies source into a newly created owner-only target in 1024-byte blocks.
bool copyFile(const char* source, const char* target) {
    std::FILE* in = kastelfs_openExisting(source, false);
    if (in == nullptr) return false;
    std::FILE* out = createLimitedAccessFile(target);
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    unsigned char block[1024];
    bool ok = true;
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;)
        ok = ok && std::fwrite(block, 1, n, out) == n;
    ok = std::fclose(out) == 0 && ok;
    std::fclose(in);
    kastelfs_wipe(block, sizeof block);
    return ok;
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
    if (!keyFile.finish() || !written) {
        kastelfs_wipe(record, sizeof record);
        KASTELFS_TRACE(KASTELFS_TRCERR, "Cannot write new key into key file \"%s\"", path);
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
        if (source != nullptr) std::fclose(source);
        KASTELFS_TRACE(KASTELFS_TRCERR, "Data file \"%s\" cannot be opened for write", c.pDataFile);
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    unsigned char currentKey[KASTELFS_STORE_KEY_SIZE];
    kstl_kvlt_rc rc = kastelfs_getKeyFromKeyfile(c.pKeyFile, currentKey);
    if (rc == KSTL_KVLT_RC_OK) {
        kastelfsConvertComm comm{target, api.oldKey, currentKey, api.newKey, &api.plaintextRecords,
                                 &api.readableEncryptedRecords, &api.unreadableEncryptedRecords};
        rc = kastelfs_genericLooper(source, &comm, convertCallback);
    }
    kastelfs_wipe(currentKey, sizeof currentKey);
    if (!dataFile.finish() && rc == KSTL_KVLT_RC_OK) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "EOF at writing record data to temporary file");
        rc = KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    std::fclose(source);
    return rc;
}

// Steps after the backups exist; a failure here leaves them for a manual
// restore. The new data and key files are written whole before either
// replaces its old file, so that the two renames follow each other at
// once; a reader that meets the new data file with the old key file (or
// the other way round) reads again (VOLA_KastelfsGetRecord).
kstl_kvlt_rc rewriteFromBackup(const kastelfsConfiguration& c, KastelfsConvertAPI& api, bool haveDataBackup) {
    kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
    kastelfsReplacement dataFile(c.pDataFile);
    if (haveDataBackup) {
        rc = writeDataFile(dataFile, c, api);
        if (rc != KSTL_KVLT_RC_OK) return rc;
    }
    kastelfsReplacement keyFile(c.pKeyFile);
    bool newKeyFile = false;
    if (api.newKey != nullptr) {
        if (api.readableEncryptedRecords == 0 && api.unreadableEncryptedRecords > 0) {
            KASTELFS_TRACE(KASTELFS_TRCERR,
                           "No encrypted record in the secure storage could be successfully converted to the new key "
                           "because none was readable with the current key, the default key or an externally "
                           "provided key; no update was executed");
            rc = KSTL_KVLT_RC_INCORRECT_KEY;
            // Nothing was re-encrypted: the data file written equals the
            // live part of the backup, so the old key still opens it.
        } else {
            const kstl_kvlt_rc keyRc = writeKeyFile(keyFile, c.pKeyFile, api.newKey);
            if (keyRc != KSTL_KVLT_RC_OK) return keyRc;
            newKeyFile = true;
        }
    }
    // The data file goes first: should the key file's rename fail, the
    // data file backup that the writers' refusal names restores the store.
    if (haveDataBackup && !dataFile.install()) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Data file \"%s\" cannot be opened for write", c.pDataFile);
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    if (newKeyFile && !keyFile.install()) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Cannot write new key into key file \"%s\"", c.pKeyFile);
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    if (haveDataBackup) dataFile.syncDirectory();
    if (newKeyFile) keyFile.syncDirectory();
    ::unlink(c.pDataFileBackup);
    ::unlink(c.pKeyFileBackup);
    return rc;
}

kstl_kvlt_rc convert(KastelfsConvertAPI& api) {
    kstl_kvlt_rc rc = kastelfs_checkKeySettings();
    if (rc != KSTL_KVLT_RC_OK) return rc;
    const kastelfsConfiguration* c = kastelfs_getConfiguration(&rc);
    if (c == nullptr) return rc;
    kastelfsLock lock;
    rc = kastelfs_lockSet(*c, lock);
    if (rc != KSTL_KVLT_RC_OK) return rc;
    rc = kastelfs_checkForExistingBackupFiles(*c);
    if (rc == KSTL_KVLT_RC_OK) {
        KASTELFS_TRACE(KASTELFS_TRC3, "Data file is \"%s\"", c->pDataFile);
        bool dataExists = false;
        rc = probeWritable(c->pDataFile, dataExists, "Data file \"%s\" cannot be opened for write");
        bool keyExists = false;
        if (rc == KSTL_KVLT_RC_OK && api.newKey != nullptr) {
            KASTELFS_TRACE(KASTELFS_TRC3, "Key file is \"%s\"", c->pKeyFile);
            rc = probeWritable(c->pKeyFile, keyExists, "Key file \"%s\" cannot be opened for write");
        }
        if (rc == KSTL_KVLT_RC_OK && dataExists) {
            KASTELFS_TRACE(KASTELFS_TRC3, "Backup data file is \"%s\"", c->pDataFileBackup);
            if (!copyFile(c->pDataFile, c->pDataFileBackup)) {
                ::unlink(c->pDataFileBackup);
                rc = KSTL_KVLT_RC_NO_WRITE_PERMISSION;
            }
        }
        if (rc == KSTL_KVLT_RC_OK && api.newKey != nullptr && keyExists) {
            KASTELFS_TRACE(KASTELFS_TRC3, "Backup key file is \"%s\"", c->pKeyFileBackup);
            if (!copyFile(c->pKeyFile, c->pKeyFileBackup)) {
                ::unlink(c->pKeyFileBackup);
                ::unlink(c->pDataFileBackup);
                rc = KSTL_KVLT_RC_NO_WRITE_PERMISSION;
            }
        }
        if (rc == KSTL_KVLT_RC_OK) rc = rewriteFromBackup(*c, api, dataExists);
    }
    const kstl_kvlt_rc unlockRc = kastelfs_lockRemove(*c, lock);
    return rc == KSTL_KVLT_RC_OK ? unlockRc : rc;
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
    kastelfs_APIFunctionEntry("KastelfsListRecords");
    const kstl_kvlt_rc rc = listRecords(*api);
    kastelfs_APIFunctionExit("KastelfsListRecords", rc, &api->processingInfo);
}

void KastelfsRecordListAPIRelease(KastelfsRecordListAPI* api) {
    if (api == nullptr) return;
    EngineGuard guard(kastelfs_engineMutex());
    if (api->lines != nullptr) {
        for (std::uint64_t i = 0; i < api->activeRecords; ++i) KASTELFS_FREE(api->lines[i].key);
        KASTELFS_FREE(api->lines);
    }
    KASTELFS_FREE(api->dataFile);
    KASTELFS_FREE(api->keyFile);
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
    kastelfs_APIFunctionEntry("KastelfsConvert");
    api->plaintextRecords = api->readableEncryptedRecords = api->unreadableEncryptedRecords = 0;
    const kstl_kvlt_rc rc = convert(*api);
    kastelfs_APIFunctionExit("KastelfsConvert", rc, &api->processingInfo);
}

void KastelfsConvertAPIRelease(KastelfsConvertAPI* api) {
    if (api == nullptr) return;
    EngineGuard guard(kastelfs_engineMutex());
    kastelfs_releaseProcessingInfo(api->processingInfo);
    KASTELFS_FREE(api);
}

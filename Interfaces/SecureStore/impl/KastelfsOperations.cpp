// The secure store engine's calls: configuration, reading a record,
// writing or removing one, and their call blocks.
#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"
#include "Interfaces/SecureStore/impl/KastelfsLock.hpp"
#include "Interfaces/SecureStore/impl/KastelfsRecovery.hpp"
#include "Interfaces/SecureStore/impl/KastelfsSettings.hpp"

namespace {

const char kKeyAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_/0123456789";
constexpr int kReadAttempts = 5;
bool environmentEvaluationDisabled = false;

using EngineGuard = std::lock_guard<std::recursive_mutex>;

template <typename T> T* allocateBlock() {
    kastelfs_resetCallFlags();
    T* block = static_cast<T*>(kastelfs_alloc(0, sizeof(T), 0, "Kastelfs", __LINE__));
    if (block != nullptr) std::memset(static_cast<void*>(block), 0, sizeof(T));
    return block;
}

// ---- reading ----

// Wipes and frees the value and environment info a read left in its block:
// at the block's release, and before another read on the same block.
void releaseValue(VOLA_KastelfsGetRecordAPI& api) {
    if (api.textValue != nullptr) {
        kastelfs_wipe(api.textValue, std::strlen(api.textValue));
        KASTELFS_FREE(api.textValue);
        api.textValue = nullptr;
    }
    if (api.byteValue != nullptr) {
        kastelfs_wipe(api.byteValue, api.byteValueLength);
        KASTELFS_FREE(api.byteValue);
        api.byteValue = nullptr;
    }
    api.byteValueLength = 0;
    if (api.internal != nullptr) {
        KASTELFS_FREE(api.internal->environmentInfo);
        api.internal->environmentInfo = nullptr;
    }
}

struct kastelfsGetRecordComm {
    unsigned char keyField[KASTELFS_KEY_FIELD_SIZE];
    const unsigned char* storeKey;
    const unsigned char* pendingKey; // of a conversion half-way, or null
    kastelfsValuePayload value;
    unsigned char environmentInfo[KASTELFS_ENVIRONMENT_INFO_SIZE];
    kastelfsKeySource keySource;
    bool found;
};

void readCallback(kastelfsWalkStep& step, void* state) {
    auto& comm = *static_cast<kastelfsGetRecordComm*>(state);
    if (step.atEnd) {
        char keyText[KASTELFS_KEY_FIELD_SIZE + 1];
        kastelfs_keyFieldText(comm.keyField, keyText);
        KASTELFS_TRACE(KASTELFS_TRC2_RETURNED, "Record with key \"%s\" not found in secure storage", keyText);
        step.result = KSTL_KVLT_RC_RECORD_NOT_FOUND;
        return;
    }
    const unsigned char* header = step.dataHeader;
    if (header[KASTELFS_DH_DELETED] != 0 ||
        std::memcmp(header + KASTELFS_DH_KEY, comm.keyField, KASTELFS_KEY_FIELD_SIZE) != 0)
        return;
    step.exit = true;
    unsigned char* payload = nullptr;
    step.result = kastelfs_readPayload(step, &payload);
    if (step.result != KSTL_KVLT_RC_OK) return;
    KASTELFS_TRACE(KASTELFS_TRC3, "Read data header::");
    kastelfs_hextrace(header, KASTELFS_DATA_HEADER_SIZE, 0);
    KASTELFS_TRACE(KASTELFS_TRC3, "Read payload::");
    kastelfs_hextrace(payload, step.payloadLength, 0); // a plaintext value, or the enciphered area
    const bool plaintext = header[KASTELFS_DH_PLAINTEXT] != 0;
    step.result = kastelfs_checkHmac(header, payload, step.payloadLength);
    if (step.result == KSTL_KVLT_RC_OK) {
        step.result = kastelfs_getPayloadApplicationDataFromRecordData(
            payload, step.payloadLength, header + KASTELFS_DH_KEY, plaintext, header[KASTELFS_DH_BINARY] != 0,
            comm.storeKey, nullptr, comm.pendingKey, &comm.value, &comm.keySource);
    }
    if (step.result == KSTL_KVLT_RC_OK) {
        std::memcpy(comm.environmentInfo, header + KASTELFS_DH_ENVIRONMENT, KASTELFS_ENVIRONMENT_INFO_SIZE);
        comm.found = true;
    }
    kastelfs_wipe(payload, step.payloadLength);
    KASTELFS_FREE(payload);
}

kstl_kvlt_rc getRecordAttempt(VOLA_KastelfsGetRecordAPI& api) {
    KASTELFS_TRACE(KASTELFS_TRC3, "Trying to read");
    kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
    const kastelfsConfiguration* configuration = kastelfs_getConfiguration(&rc);
    if (configuration == nullptr) return rc;
    std::FILE* file = kastelfs_openExisting(configuration->pDataFile, false);
    if (file == nullptr) {
        if (errno == ELOOP) return kastelfs_refuseSymbolicLink(configuration->pDataFile);
        if (errno != ENOENT) return kastelfs_refuseUnreadable(configuration->pDataFile, errno);
        KASTELFS_TRACE(KASTELFS_TRC2_RETURNED, "Data file \"%s\" cannot be opened for read", configuration->pDataFile);
        return KSTL_KVLT_RC_RECORD_NOT_FOUND;
    }
    const kastelfsFileCloser closer{file};
    KASTELFS_TRACE(KASTELFS_TRC2, "Data file \"%s\" opened for read", configuration->pDataFile);
    const char* key = api.key != nullptr ? api.key : "";
    if (std::strlen(key) > KASTELFS_KEY_FIELD_SIZE) {
        // No record has such a key (writes refuse it); its key field would
        // be that of its first 64 characters.
        KASTELFS_TRACE(KASTELFS_TRC2_RETURNED, "Record with key \"%s\" not found in secure storage", key);
        return KSTL_KVLT_RC_RECORD_NOT_FOUND;
    }
    kastelfsGetRecordComm comm{};
    comm.keySource = KASTELFS_KEYSOURCE_DEFAULT;
    kastelfs_makeKeyField(key, comm.keyField);
    unsigned char storeKey[KASTELFS_STORE_KEY_SIZE];
    unsigned char pendingKey[KASTELFS_STORE_KEY_SIZE];
    rc = kastelfs_getKeyFromKeyfile(configuration->pKeyFile, storeKey);
    if (rc == KSTL_KVLT_RC_OK) {
        comm.storeKey = storeKey;
        comm.pendingKey = kastelfs_pendingKey(*configuration, pendingKey) ? pendingKey : nullptr;
        rc = kastelfs_genericLooper(file, &comm, readCallback);
    }
    kastelfs_wipe(storeKey, sizeof storeKey);
    kastelfs_wipe(pendingKey, sizeof pendingKey);
    if (rc == KSTL_KVLT_RC_OK && comm.found) {
        api.isStoredAsPlaintext = comm.value.isPlaintext;
        api.isBinary = comm.value.isBinary;
        if (comm.value.isBinary) {
            api.byteValue = comm.value.bytes;
            api.byteValueLength = comm.value.length;
        } else {
            api.textValue = comm.value.text;
        }
        comm.value.bytes = nullptr;
        comm.value.text = nullptr;
        api.internal->environmentInfo = KASTELFS_ALLOC_RAW(KASTELFS_ENVIRONMENT_INFO_SIZE);
        if (api.internal->environmentInfo != nullptr)
            std::memcpy(api.internal->environmentInfo, comm.environmentInfo, KASTELFS_ENVIRONMENT_INFO_SIZE);
        api.internal->keySource = comm.keySource;
    }
    kastelfs_clearValue(comm.value);
    KASTELFS_TRACE(KASTELFS_TRC3, "Read attempt gave RC = %d", rc);
    return rc;
}

// The data and key files at the store's paths when a read begins.
struct StoreFilesSeen {
    kastelfsFileIdentity data;
    kastelfsFileIdentity key;
};

StoreFilesSeen storeFilesSeen() {
    kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
    const kastelfsConfiguration* c = kastelfs_getConfiguration(&rc);
    if (c == nullptr) return {};
    return {kastelfs_fileIdentity(c->pDataFile), kastelfs_fileIdentity(c->pKeyFile)};
}

// A damaged file may hold a record a writer is still appending; a symbolic
// link at a store file name stays. A record that no key opens may have been
// read from one side of a key conversion with the key file of the other:
// the conversion replaces the data file and then the key file, so between
// the two a reader meets the new data file with the old key (and tries the
// new key at its temporary name), and a read that spans them may open the
// old data file and then read the new key. Either shows as a conversion at
// work (its backups exist) or as files replaced since the read began.
bool worthRepeating(kstl_kvlt_rc rc, const StoreFilesSeen& before) {
    if (rc != KSTL_KVLT_RC_FILE_CORRUPTION && rc != KSTL_KVLT_RC_INCORRECT_KEY) return false;
    kstl_kvlt_rc configurationRc = KSTL_KVLT_RC_OK;
    const kastelfsConfiguration* c = kastelfs_getConfiguration(&configurationRc);
    if (c == nullptr) return false;
    if (rc == KSTL_KVLT_RC_FILE_CORRUPTION)
        return !kastelfs_isSymbolicLink(c->pDataFile) && !kastelfs_isSymbolicLink(c->pKeyFile);
    const StoreFilesSeen now = storeFilesSeen();
    return now.data != before.data || now.key != before.key || kastelfs_backupFilesExist(*c);
}

// ---- writing ----

// The record a write appends, made before the lock is taken: an encrypted
// payload takes random bytes, and the first draw of a process waits for the
// random generator's clock calibration (about 0.6 s), which must not keep
// other writers out. Made again under the lock only when the key file
// changed meanwhile.
struct kastelfsPreparedRecord {
    unsigned char storeKey[KASTELFS_STORE_KEY_SIZE] = {};
    unsigned char* bytes = nullptr;
    std::uint64_t length = 0;

    kastelfsPreparedRecord() = default;
    kastelfsPreparedRecord(const kastelfsPreparedRecord&) = delete;
    kastelfsPreparedRecord& operator=(const kastelfsPreparedRecord&) = delete;
    ~kastelfsPreparedRecord() {
        release();
        kastelfs_wipe(storeKey, sizeof storeKey);
    }
    void release() {
        if (bytes != nullptr) kastelfs_wipe(bytes, length);
        KASTELFS_FREE(bytes);
        bytes = nullptr;
        length = 0;
    }
};

kstl_kvlt_rc prepareRecord(const unsigned char keyField[KASTELFS_KEY_FIELD_SIZE], const kastelfsValuePayload& value,
                           const unsigned char storeKey[KASTELFS_STORE_KEY_SIZE], kastelfsPreparedRecord& prepared) {
    prepared.release();
    std::memcpy(prepared.storeKey, storeKey, KASTELFS_STORE_KEY_SIZE);
    unsigned char* payload = nullptr;
    std::uint64_t payloadLength = 0;
    kstl_kvlt_rc rc = kastelfs_getPayloadRecordDataFromApplicationData(value, storeKey, &payload, &payloadLength);
    if (rc != KSTL_KVLT_RC_OK) return rc;
    rc = kastelfs_buildRecord(keyField, nullptr, value.isPlaintext != 0, value.isBinary != 0, payload, payloadLength,
                              &prepared.bytes, &prepared.length);
    kastelfs_wipe(payload, payloadLength);
    KASTELFS_FREE(payload);
    return rc;
}

struct kastelfsPutRecordComm {
    unsigned char keyField[KASTELFS_KEY_FIELD_SIZE];
    std::vector<std::uint64_t> liveRecords; // positions of the records to mark deleted
    std::uint64_t endPosition;
    std::uint64_t tailLength; // of a partial record at the end
};

void writeCallback(kastelfsWalkStep& step, void* state) {
    auto& comm = *static_cast<kastelfsPutRecordComm*>(state);
    if (step.atEnd) {
        comm.endPosition = step.recordPosition;
        comm.tailLength = step.tailLength;
        return;
    }
    const unsigned char* header = step.dataHeader;
    if (header[KASTELFS_DH_DELETED] == 0 &&
        std::memcmp(header + KASTELFS_DH_KEY, comm.keyField, KASTELFS_KEY_FIELD_SIZE) == 0)
        comm.liveRecords.push_back(step.recordPosition);
}

// A partial record at the end of the data file is what a writer that ended
// part-way through its append left: no data. It is cut off, so that the
// new record starts where it started.
kstl_kvlt_rc cutTornTail(int fd, const kastelfsPutRecordComm& comm) {
    if (comm.tailLength == 0) return KSTL_KVLT_RC_OK;
    if (::ftruncate(fd, static_cast<off_t>(comm.endPosition)) != 0) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "EOF at writing record data%s", kastelfs_writeFailureCause(errno).c_str());
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    KASTELFS_TRACE(KASTELFS_TRC2_RETURNED, "Partial record at file position %lu cut off (%lu bytes)",
                   static_cast<unsigned long>(comm.endPosition), static_cast<unsigned long>(comm.tailLength));
    return KSTL_KVLT_RC_OK;
}

// The new record goes to the end first, in one write, and is flushed to
// disk; only then are the older records of the key marked deleted (and
// flushed), so a failed or interrupted append loses nothing.
kstl_kvlt_rc updateDataFile(std::FILE* file, kastelfsPutRecordComm& comm, const kastelfsPreparedRecord* record) {
    kstl_kvlt_rc rc = kastelfs_genericLooper(file, &comm, writeCallback);
    const int fd = ::fileno(file);
    if (rc == KSTL_KVLT_RC_OK) rc = cutTornTail(fd, comm);
    if (rc != KSTL_KVLT_RC_OK) return rc;
    if (record != nullptr) {
        if (!kastelfs_writeAt(fd, record->bytes, record->length, comm.endPosition) || ::fdatasync(fd) != 0) {
            const int error = errno;
            // A partial record would be a torn tail: cut it off again.
            if (::ftruncate(fd, static_cast<off_t>(comm.endPosition)) != 0) {
            }
            KASTELFS_TRACE(KASTELFS_TRCERR, "EOF at writing record data%s", kastelfs_writeFailureCause(error).c_str());
            return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
        }
        KASTELFS_TRACE(KASTELFS_TRC3, "Data written to file::");
        kastelfs_hextrace(record->bytes, record->length, 0);
    }
    const unsigned char deleted = 1;
    for (std::uint64_t position : comm.liveRecords) {
        if (!kastelfs_writeAt(fd, &deleted, 1, position + KASTELFS_RECORD_HEADER_SIZE + KASTELFS_DH_DELETED)) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "EOF when updating the deletion indicator%s",
                           kastelfs_writeFailureCause(errno).c_str());
            return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
        }
    }
    if (!comm.liveRecords.empty() && ::fdatasync(fd) != 0) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "EOF when updating the deletion indicator%s",
                       kastelfs_writeFailureCause(errno).c_str());
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    if (record == nullptr && comm.liveRecords.empty()) {
        char keyText[KASTELFS_KEY_FIELD_SIZE + 1];
        kastelfs_keyFieldText(comm.keyField, keyText);
        KASTELFS_TRACE(KASTELFS_TRC2_RETURNED, "Record with key \"%s\" not found in secure storage", keyText);
        return KSTL_KVLT_RC_RECORD_NOT_FOUND;
    }
    return KSTL_KVLT_RC_OK;
}

kstl_kvlt_rc checkKey(const char* key, bool isRemoval) {
    const std::size_t length = std::strlen(key);
    if (length > KASTELFS_KEY_FIELD_SIZE) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Record key \"%s\" is longer than the permitted length of %d characters", key,
                       static_cast<int>(KASTELFS_KEY_FIELD_SIZE));
        return KSTL_KVLT_RC_RECORD_KEY_FORMAT;
    }
    if (isRemoval) return KSTL_KVLT_RC_OK;
    const std::size_t valid = std::strspn(key, kKeyAlphabet);
    if (valid != length) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Record key \"%s\" contains illegal character at index %d. Allowed are only \"%s\"",
                       key, static_cast<int>(valid), kKeyAlphabet);
        return KSTL_KVLT_RC_RECORD_KEY_FORMAT;
    }
    const char* slash = std::strchr(key, '/');
    if (slash == nullptr || slash == key) {
        KASTELFS_TRACE(KASTELFS_TRCERR,
                       "Record key \"%s\" either does not contain a \"/\" character at all or it contains it at the "
                       "very first position. Valid record keys start with a non-initial namespace prefix, followed by "
                       "the slash character, followed by other characters.",
                       key);
        return KSTL_KVLT_RC_RECORD_KEY_FORMAT;
    }
    return KSTL_KVLT_RC_OK;
}

kstl_kvlt_rc checkValueLength(const char* key, const kastelfsValuePayload& value) {
    if (value.isBinary && value.length == 0) return KSTL_KVLT_RC_OK;
    std::uint64_t limit = KASTELFS_MAX_PLAINTEXT;
    const char* text = nullptr;
    if (value.isBinary && value.isPlaintext) {
        text = "Record data for key \"%s\" is longer than the permitted length of %d bytes for plaintext binary data";
    } else if (value.isBinary && kastelfs_looksLikeASN1(value.bytes, value.length)) {
        text = "Record data for key \"%s\" is longer than the permitted length of %d bytes for encrypted PSE file";
    } else if (value.isBinary) {
        limit = KASTELFS_MAX_ENCRYPTED;
        text = "Record data for key \"%s\" is longer than the permitted length of %d bytes for encrypted binary data";
    } else if (value.isPlaintext) {
        text = "Record data for key \"%s\" is longer than the permitted length of %d characters for plaintext "
               "character data";
    } else {
        limit = KASTELFS_MAX_ENCRYPTED;
        text = "Record data for key \"%s\" is longer than the permitted length of %d characters for encrypted "
               "character data";
    }
    if (value.length <= limit) return KSTL_KVLT_RC_OK;
    kastelfs_trace(KASTELFS_TRCERR, text, key, static_cast<int>(limit));
    return KSTL_KVLT_RC_VALUE_TOO_LONG;
}

// Appends the prepared record (or, for a removal, marks the key's records
// deleted) under the lock.
kstl_kvlt_rc writeUnderLock(const kastelfsConfiguration& configuration, const kastelfsValuePayload& value,
                            kastelfsPutRecordComm& comm, kastelfsPreparedRecord& prepared) {
    std::FILE* file = kastelfs_openExisting(configuration.pDataFile, true);
    int openError = errno;
    const bool created = file == nullptr && errno == ENOENT;
    if (created) {
        KASTELFS_TRACE(KASTELFS_TRC2, "Data file \"%s\" does not exist; creating new", configuration.pDataFile);
        std::FILE* empty = createLimitedAccessFile(configuration.pDataFile);
        if (empty != nullptr) {
            std::fclose(empty);
            file = kastelfs_openExisting(configuration.pDataFile, true);
        }
        openError = errno;
    } else if (file == nullptr && errno == ELOOP) {
        return kastelfs_refuseSymbolicLink(configuration.pDataFile);
    }
    if (file == nullptr) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Data file \"%s\" cannot be opened for write%s", configuration.pDataFile,
                       kastelfs_writeFailureCause(openError).c_str());
        return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
    }
    const kastelfsFileCloser closer{file};
    KASTELFS_TRACE(KASTELFS_TRC2, "Data file \"%s\" opened for update", configuration.pDataFile);
    unsigned char storeKey[KASTELFS_STORE_KEY_SIZE];
    kstl_kvlt_rc rc = kastelfs_getKeyFromKeyfile(configuration.pKeyFile, storeKey);
    if (rc == KSTL_KVLT_RC_OK && !value.isRemoval && !value.isPlaintext &&
        std::memcmp(storeKey, prepared.storeKey, KASTELFS_STORE_KEY_SIZE) != 0)
        rc = prepareRecord(comm.keyField, value, storeKey, prepared);
    kastelfs_wipe(storeKey, sizeof storeKey);
    if (rc == KSTL_KVLT_RC_OK) rc = updateDataFile(file, comm, value.isRemoval ? nullptr : &prepared);
    if (created) kastelfs_syncDirectoryOf(configuration.pDataFile);
    return rc;
}

kstl_kvlt_rc putRecord(VOLA_KastelfsPutRecordAPI& api) {
    const char* key = api.key != nullptr ? api.key : "";
    KASTELFS_TRACE(KASTELFS_TRC3, "Input data::\nKey      : %s\n", key);
    kastelfsValuePayload value{};
    value.isPlaintext = api.storeAsPlaintext != 0 ? 1 : 0;
    value.isBinary = api.isBinary != 0 ? 1 : 0;
    value.isRemoval = (api.isBinary ? api.byteValue == nullptr : api.textValue == nullptr) ? 1 : 0;
    value.bytes = const_cast<unsigned char*>(api.byteValue);
    value.text = const_cast<char*>(api.textValue);
    value.length = api.isBinary ? api.byteValueLength : (api.textValue != nullptr ? std::strlen(api.textValue) : 0);

    kstl_kvlt_rc rc = checkKey(key, value.isRemoval != 0);
    if (rc == KSTL_KVLT_RC_OK && !value.isRemoval) rc = checkValueLength(key, value);
    if (rc != KSTL_KVLT_RC_OK) return rc;
    rc = kastelfs_checkKeySettings();
    if (rc != KSTL_KVLT_RC_OK) return rc;
    const kastelfsConfiguration* configuration = kastelfs_getConfiguration(&rc);
    if (configuration == nullptr) return rc;
    kastelfsPutRecordComm comm{};
    kastelfs_makeKeyField(key, comm.keyField);
    kastelfsPreparedRecord prepared;
    if (!value.isRemoval) {
        // The key file as it is now; a key file that cannot be read gives
        // the default key here and its error under the lock.
        unsigned char storeKey[KASTELFS_STORE_KEY_SIZE];
        kastelfs_readWholeKeyFile(configuration->pKeyFile, storeKey);
        rc = prepareRecord(comm.keyField, value, storeKey, prepared);
        kastelfs_wipe(storeKey, sizeof storeKey);
        if (rc != KSTL_KVLT_RC_OK) return rc;
    }
    // The lock comes first: while a conversion holds it, its backups are
    // part of its work, not the remains of one that ended half-way.
    return kastelfs_underLock(*configuration, [&] {
        const kstl_kvlt_rc recovered = kastelfs_recoverStore(*configuration);
        return recovered == KSTL_KVLT_RC_OK ? writeUnderLock(*configuration, value, comm, prepared) : recovered;
    });
}

} // namespace

KastelfsSettings& kastelfs_settings() {
    static KastelfsSettings settings;
    return settings;
}

std::recursive_mutex& kastelfs_engineMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void VOLA_KastelfsSetConfiguration(const char* systemName, const char* dataPath, const char* keyPath) {
    EngineGuard guard(kastelfs_engineMutex());
    KastelfsSettings& settings = kastelfs_settings();
    try {
        settings.systemName = systemName != nullptr ? systemName : "";
        settings.dataPath = dataPath != nullptr ? dataPath : "";
        settings.keyPath = keyPath != nullptr ? keyPath : "";
        settings.shortOfMemory = false;
    } catch (const std::bad_alloc&) {
        // Neither the store configured before nor part of the new one: a
        // call would read or write another store than its caller meant.
        settings.systemName.clear();
        settings.dataPath.clear();
        settings.keyPath.clear();
        settings.shortOfMemory = true;
    }
}

VOLA_KastelfsGetRecordAPI* VOLA_KastelfsGetRecordAPIGet() {
    EngineGuard guard(kastelfs_engineMutex());
    auto* api = allocateBlock<VOLA_KastelfsGetRecordAPI>();
    if (api == nullptr) return nullptr;
    api->internal = static_cast<kastelfsGetRecordOpaqueAPI*>(
        kastelfs_alloc(0, sizeof(kastelfsGetRecordOpaqueAPI), 0, "Kastelfs", __LINE__));
    if (api->internal == nullptr) {
        KASTELFS_FREE(api);
        return nullptr;
    }
    *api->internal = {0, nullptr, KASTELFS_KEYSOURCE_DEFAULT};
    return api;
}

void VOLA_KastelfsGetRecord(VOLA_KastelfsGetRecordAPI* api) {
    EngineGuard guard(kastelfs_engineMutex());
    if (kastelfs_refuseMissingCallBlock("KastelfsGetRecord", api)) return;
    releaseValue(*api);
    kastelfs_runCall("KastelfsGetRecord", &api->processingInfo, [&] {
        kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
        for (int attempt = 1;; ++attempt) {
            const StoreFilesSeen before = storeFilesSeen();
            rc = getRecordAttempt(*api);
            if (!worthRepeating(rc, before) || api->internal->noRepeatForCorruptFile) break;
            if (attempt == kReadAttempts) {
                KASTELFS_TRACE(KASTELFS_TRC2, "Waited long enough; exiting without success");
                break;
            }
            KASTELFS_TRACE(KASTELFS_TRCERR, "Waiting cycle number %d for 600ms, then retrying", attempt);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }
        return rc;
    });
}

void VOLA_KastelfsGetRecordAPIRelease(VOLA_KastelfsGetRecordAPI* api) {
    if (api == nullptr) return;
    EngineGuard guard(kastelfs_engineMutex());
    kastelfs_releaseProcessingInfo(api->processingInfo);
    releaseValue(*api);
    KASTELFS_FREE(api->internal);
    KASTELFS_FREE(api);
}

VOLA_KastelfsPutRecordAPI* VOLA_KastelfsPutRecordAPIGet() {
    EngineGuard guard(kastelfs_engineMutex());
    auto* api = allocateBlock<VOLA_KastelfsPutRecordAPI>();
    if (api == nullptr) return nullptr;
    api->internal = static_cast<kastelfsPutRecordOpaqueAPI*>(
        kastelfs_alloc(0, sizeof(kastelfsPutRecordOpaqueAPI), 0, "Kastelfs", __LINE__));
    if (api->internal == nullptr) {
        KASTELFS_FREE(api);
        return nullptr;
    }
    api->internal->forgetLockRemoval = 0;
    return api;
}

void VOLA_KastelfsPutRecord(VOLA_KastelfsPutRecordAPI* api) {
    EngineGuard guard(kastelfs_engineMutex());
    if (kastelfs_refuseMissingCallBlock("KastelfsPutRecord", api)) return;
    kastelfs_runCall("KastelfsPutRecord", &api->processingInfo, [&] { return putRecord(*api); });
}

void VOLA_KastelfsPutRecordAPIRelease(VOLA_KastelfsPutRecordAPI* api) {
    if (api == nullptr) return;
    EngineGuard guard(kastelfs_engineMutex());
    kastelfs_releaseProcessingInfo(api->processingInfo);
    KASTELFS_FREE(api->internal);
    KASTELFS_FREE(api);
}

KastelfsRemoveLockAPI* KastelfsRemoveLockAPIGet() {
    EngineGuard guard(kastelfs_engineMutex());
    return allocateBlock<KastelfsRemoveLockAPI>();
}

const char* VOLA_qevgparam(const char*) { return nullptr; }

void kastelfs_disableEnvironmentEvaluation() {
    EngineGuard guard(kastelfs_engineMutex());
    environmentEvaluationDisabled = true;
}

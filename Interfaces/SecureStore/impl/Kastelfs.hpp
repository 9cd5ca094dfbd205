// The secure store engine's call interface: return codes, call blocks and
// the calls that configure the store, read, write and remove a record, list
// the records and convert the store to a new key.
//
// Every call takes a call block obtained from the matching ...APIGet (null
// when it cannot be allocated), filled by the caller, passed to the call,
// read back and handed to the matching ...APIRelease (which accepts null).
// The call's code is in the block's processing info, never a return value.
// A call given a null block does nothing; its trace names the low-memory
// refusal (KSTL_KVLT_RC_LOW_MEMORY), as it has no block to answer in.
//
// Threads: the engine's state is process-wide; every call of this header
// runs under one engine mutex, so calls from several threads are serialized
// rather than mixed. Between processes, writers exclude each other through
// the store's lock file; readers take no lock.
#pragma once

#include <cstdint>

using kstl_kvlt_rc = std::int32_t;

inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_OK = 0;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_RECORD_NOT_FOUND = 1;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_VALUE_TOO_LONG = 2;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_CONCURRENT_UPDATE = 3;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_RECORD_KEY_FORMAT = -1;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_ENVIRONMENT = -2;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_NO_WRITE_PERMISSION = -3;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_UTF8_CONVERSION = -4;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_INCORRECT_KEY = -5;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_FILE_CORRUPTION = -6;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_KASTELFX_USAGE = -7;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_SEE_TRACE_FILE = -8;
inline constexpr kstl_kvlt_rc KSTL_KVLT_RC_LOW_MEMORY = -9;

// Code and error text (newest text first, " <-- " between texts; null when
// no text was collected) of one call.
struct KstlProcessingInfo {
    kstl_kvlt_rc rc;
    char* errorText;
};

// Which key opened a record.
enum kastelfsKeySource : std::int32_t {
    KASTELFS_KEYSOURCE_FILE = 1,
    KASTELFS_KEYSOURCE_DEFAULT = 2,
    KASTELFS_KEYSOURCE_EXPLICIT = 3,
};

struct kastelfsGetRecordOpaqueAPI {
    unsigned char noRepeatForCorruptFile; // set by the caller: one attempt only
    unsigned char* environmentInfo;       // 56 bytes of the record read, or null
    kastelfsKeySource keySource;
};

struct VOLA_KastelfsGetRecordAPI {
    const char* key;
    KstlProcessingInfo* processingInfo;
    char* textValue;
    unsigned char isStoredAsPlaintext;
    kastelfsGetRecordOpaqueAPI* internal;
    unsigned char isBinary;
    unsigned char* byteValue;
    std::uint64_t byteValueLength;
};

struct kastelfsPutRecordOpaqueAPI {
    unsigned char forgetLockRemoval; // never consulted
};

// A write without value (binary flag and no byteValue, or no textValue)
// removes the key.
struct VOLA_KastelfsPutRecordAPI {
    const char* key;
    const char* textValue;
    unsigned char storeAsPlaintext;
    KstlProcessingInfo* processingInfo;
    kastelfsPutRecordOpaqueAPI* internal;
    unsigned char isBinary;
    const unsigned char* byteValue;
    std::uint64_t byteValueLength;
};

struct KastelfsRemoveLockAPI {
    KstlProcessingInfo* processingInfo;
};

enum KastelfsListRecordStatus : std::int32_t {
    KSTL_KVLT_RECORD_STATUS_OK_TEXT_PLAIN = 1,
    KSTL_KVLT_RECORD_STATUS_OK_TEXT_ENCRYPTED = 2,
    KSTL_KVLT_RECORD_STATUS_OK_BINARY_PLAIN = 3,
    KSTL_KVLT_RECORD_STATUS_OK_BINARY_ENCRYPTED = 4,
    KSTL_KVLT_RECORD_STATUS_WRONG_KEY = 5,
    KSTL_KVLT_RECORD_STATUS_ERROR = 6,
};

struct KastelfsListRecordLine {
    char* key;
    KastelfsListRecordStatus status;
    std::int64_t lastUpdate; // seconds since 1970 UTC
};

struct KastelfsRecordListAPI {
    KstlProcessingInfo* processingInfo;
    char* dataFile;
    char* keyFile;
    std::uint64_t activeRecords;
    std::uint64_t deletedRecords;
    KastelfsListRecordLine* lines; // activeRecords lines
};

struct KastelfsConvertAPI {
    const unsigned char* oldKey; // 24 bytes or null
    const unsigned char* newKey; // 24 bytes or null
    KstlProcessingInfo* processingInfo;
    std::int32_t plaintextRecords;
    std::int32_t readableEncryptedRecords;
    std::int32_t unreadableEncryptedRecords;
};

// Replaces the configured system name, data path and key path with copies.
void VOLA_KastelfsSetConfiguration(const char* systemName, const char* dataPath, const char* keyPath);

VOLA_KastelfsGetRecordAPI* VOLA_KastelfsGetRecordAPIGet();
void VOLA_KastelfsGetRecord(VOLA_KastelfsGetRecordAPI* api);
// Overwrites the returned value with zeros before freeing it.
void VOLA_KastelfsGetRecordAPIRelease(VOLA_KastelfsGetRecordAPI* api);

VOLA_KastelfsPutRecordAPI* VOLA_KastelfsPutRecordAPIGet();
void VOLA_KastelfsPutRecord(VOLA_KastelfsPutRecordAPI* api);
void VOLA_KastelfsPutRecordAPIRelease(VOLA_KastelfsPutRecordAPI* api);

KastelfsRemoveLockAPI* KastelfsRemoveLockAPIGet();

KastelfsRecordListAPI* KastelfsRecordListAPIGet();
void KastelfsListRecords(KastelfsRecordListAPI* api);
void KastelfsRecordListAPIRelease(KastelfsRecordListAPI* api);

KastelfsConvertAPI* KastelfsConvertAPIGet();
void KastelfsConvert(KastelfsConvertAPI* api);
void KastelfsConvertAPIRelease(KastelfsConvertAPI* api);

// External trace function: texts whose level is at most maxLevel reach it
// as "Kastelfs: <text> [<source> <line>]". Null removes it.
using KastelfsTraceCallback = void (*)(unsigned level, const char* text);
void KastelfsSetTraceCallback(KastelfsTraceCallback callback, unsigned maxLevel);

// Copies n bytes, every byte of 0x80 or above as "#"; nothing when either
// buffer is null.
void VOLA_UcnToA7n(char* target, const char* source, int n);
void VOLA_A7nToUcn(char* target, const char* source, int n);
// Profile parameter lookup; this platform has none.
const char* VOLA_qevgparam(const char* name);
void kastelfs_disableEnvironmentEvaluation();

// A constant text identifying the engine.
const char* getKastelfsVersion();

// What the secure store keeps on disk: the five file names of a store, the
// record, key file and lock file layouts (docs/secure-store-files.md), the
// conversion of values to record payloads and back, the store key from the
// key file, and the record walker through which every operation reads the
// data file.
//
// Internal to the engine; runs under the engine mutex.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"

inline constexpr std::size_t KASTELFS_RECORD_HEADER_SIZE = 24;
inline constexpr std::size_t KASTELFS_DATA_HEADER_SIZE = 152;
inline constexpr std::size_t KASTELFS_HEADERS_SIZE = 176;
inline constexpr std::size_t KASTELFS_HMAC_COVERED_HEADER = 132;
inline constexpr std::size_t KASTELFS_KEY_FIELD_SIZE = 64;
inline constexpr std::size_t KASTELFS_ENVIRONMENT_INFO_SIZE = 56;
inline constexpr std::size_t KASTELFS_STORE_KEY_SIZE = 24;
inline constexpr std::size_t KASTELFS_KEYFILE_SIZE = 92;
inline constexpr std::size_t KASTELFS_LOCKFILE_SIZE = 70;
inline constexpr std::size_t KASTELFS_ENCRYPTED_HEADER_SIZE = 32;
inline constexpr std::size_t KASTELFS_ENCRYPTED_BLOCK = 128;
inline constexpr std::uint64_t KASTELFS_MAX_PLAINTEXT = 32768;
inline constexpr std::uint64_t KASTELFS_MAX_ENCRYPTED = 128;
inline constexpr std::uint64_t KASTELFS_MAX_RECORD_LENGTH = 98640;

// Offsets inside the data header (record offset minus 24).
inline constexpr std::size_t KASTELFS_DH_KEY = 0;
inline constexpr std::size_t KASTELFS_DH_ENVIRONMENT = 64;
inline constexpr std::size_t KASTELFS_DH_DELETED = 120;
inline constexpr std::size_t KASTELFS_DH_PLAINTEXT = 121;
inline constexpr std::size_t KASTELFS_DH_BINARY = 122;
inline constexpr std::size_t KASTELFS_DH_HMAC = 132;

// The five file names of the configured store (owned by the engine).
struct kastelfsConfiguration {
    char* pDataFile;
    char* pDataFileBackup;
    char* pKeyFile;
    char* pKeyFileBackup;
    char* pLockFile;
};

// The configuration of the current call, built on its first request within
// the call; null with *rc -2 (not configured) or -9.
const kastelfsConfiguration* kastelfs_getConfiguration(kstl_kvlt_rc* rc);
void kastelfs_releaseConfiguration();

// Overwrites n bytes at p with zeros in a way the compiler keeps: for keys
// and values that must not outlive their use.
void kastelfs_wipe(void* p, std::size_t n);

// A value in memory.
struct kastelfsValuePayload {
    unsigned char isRemoval;
    unsigned char isPlaintext;
    unsigned char isBinary;
    char* text;            // owned, zero-terminated (text values)
    unsigned char* bytes;  // owned (binary values)
    std::uint64_t length;  // of bytes, or of text without terminator
};
// Overwrites and frees what the value owns.
void kastelfs_clearValue(kastelfsValuePayload& value);

// Who writes, from where and when: 56 bytes.
void kastelfs_getEnvironmentInfo(unsigned char info[KASTELFS_ENVIRONMENT_INFO_SIZE]);

// The record key as its 64-byte field: blank-padded, 0x80 and above as "#".
void kastelfs_makeKeyField(const char* key, unsigned char field[KASTELFS_KEY_FIELD_SIZE]);
// The key field as text: 0x80 and above as "#", trailing blanks removed.
void kastelfs_keyFieldText(const unsigned char field[KASTELFS_KEY_FIELD_SIZE], char text[KASTELFS_KEY_FIELD_SIZE + 1]);

// True when the value is exactly one DER SEQUENCE with a definite length.
bool kastelfs_looksLikeASN1(const unsigned char* value, std::uint64_t length);

// HMAC-SHA1 over the first 132 data header bytes and the payload.
void kastelfs_hmac(const unsigned char* dataHeader, const unsigned char* payload, std::uint64_t payloadLength,
                   unsigned char digest[20]);

kstl_kvlt_rc kastelfs_getPayloadRecordDataFromApplicationData(const kastelfsValuePayload& value,
                                                              const unsigned char storeKey[KASTELFS_STORE_KEY_SIZE],
                                                              unsigned char** payload, std::uint64_t* length);

kstl_kvlt_rc kastelfs_getPayloadApplicationDataFromRecordData(
    const unsigned char* payload, std::uint64_t length, const unsigned char keyField[KASTELFS_KEY_FIELD_SIZE],
    bool isPlaintext, bool isBinary, const unsigned char currentKey[KASTELFS_STORE_KEY_SIZE],
    const unsigned char* migrationKey, const unsigned char* newKey, kastelfsValuePayload* value,
    kastelfsKeySource* source);

// The store key from the key file, or the default key (24 zero bytes) when
// the file is missing or empty; -6 for a short or mistyped key file or a
// symbolic link at its name; -3 for a key file that is there but cannot be
// opened or read, with the cause.
kstl_kvlt_rc kastelfs_getKeyFromKeyfile(const char* path, unsigned char key[KASTELFS_STORE_KEY_SIZE]);
bool kastelfs_isDefaultKey(const unsigned char key[KASTELFS_STORE_KEY_SIZE]);
// True, with the key, when path names a whole key record (92 bytes, the
// preamble, type 1) and no link; false and the default key otherwise.
// Traces nothing: for files that are looked at rather than used.
bool kastelfs_readWholeKeyFile(const char* path, unsigned char key[KASTELFS_STORE_KEY_SIZE]);

// The value of an encrypted payload when key opens it (length field and
// checksum hold); traces nothing.
bool kastelfs_decryptValue(const unsigned char* payload, std::uint64_t length,
                           const unsigned char key[KASTELFS_STORE_KEY_SIZE], std::string& value);
// True when the record's stored HMAC holds; traces nothing.
bool kastelfs_hmacHolds(const unsigned char* dataHeader, const unsigned char* payload, std::uint64_t length);

// A whole record: the record header, the data header (dataHeader's key
// field, environment info and flags when given, else a fresh one from
// keyField and the flags), the payload and the HMAC. Owned by the caller.
kstl_kvlt_rc kastelfs_buildRecord(const unsigned char keyField[KASTELFS_KEY_FIELD_SIZE],
                                  const unsigned char* dataHeader, bool isPlaintext, bool isBinary,
                                  const unsigned char* payload, std::uint64_t payloadLength, unsigned char** record,
                                  std::uint64_t* recordLength);

// Checks the stored HMAC of a record: -6 on a mismatch.
kstl_kvlt_rc kastelfs_checkHmac(const unsigned char* dataHeader, const unsigned char* payload, std::uint64_t length);

// One step of the walker: the file, the record's data header (null at the
// end), its position and payload length. At the end, recordPosition is
// where the records end and tailLength the bytes of a partial record there
// (a torn tail: a writer that ended part-way through its append), 0 when
// the file ends after a whole record.
struct kastelfsWalkStep {
    std::FILE* file;
    const unsigned char* dataHeader;
    std::uint64_t recordPosition;
    std::uint64_t payloadLength;
    bool atEnd;
    bool exit;            // set by the callback to stop the walk
    kstl_kvlt_rc result;  // set by the callback
    bool payloadRead;     // set by kastelfs_readPayload
    std::uint64_t tailLength;
};
using kastelfsWalkCallback = void (*)(kastelfsWalkStep& step, void* state);

// Reads the payload of the step's record (owned by the caller): -6 on a
// short read.
kstl_kvlt_rc kastelfs_readPayload(kastelfsWalkStep& step, unsigned char** payload);

// Walks the records from the current position (kastelfs_genericLooper).
// A last record that the end of the file cuts (inside its header, or
// inside the payload its header announces) is a torn tail and ends the
// walk, provided nothing that looks like a following record lies behind
// its start; otherwise it is damage (-6), as is every record whose full
// length lies inside the file and does not hold.
kstl_kvlt_rc kastelfs_genericLooper(std::FILE* file, void* state, kastelfsWalkCallback callback);

// Closes a file that a reader opened when its scope ends, also when a step
// runs out of memory (std::bad_alloc) on the way.
struct kastelfsFileCloser {
    std::FILE* file;
    explicit kastelfsFileCloser(std::FILE* opened) : file(opened) {}
    kastelfsFileCloser(const kastelfsFileCloser&) = delete;
    kastelfsFileCloser& operator=(const kastelfsFileCloser&) = delete;
    ~kastelfsFileCloser() { std::fclose(file); }
};

// The access mode of every file the store creates: owner only.
inline constexpr mode_t KASTELFS_FILE_MODE = 0600;

// Opens an existing file without following a symbolic link: for reading
// ("rb") or for update ("r+b"); null with errno set.
std::FILE* kastelfs_openExisting(const char* path, bool forUpdate);
// Creates (or truncates) a file owner-only without following a symbolic
// link; null with -3 traced and errno set.
std::FILE* createLimitedAccessFile(const char* path);
bool kastelfs_fileExists(const char* path);
bool kastelfs_isSymbolicLink(const char* path);
// -6 with a text naming path as a symbolic link: the store follows no link
// at a file name of its own, and takes none for a missing file.
kstl_kvlt_rc kastelfs_refuseSymbolicLink(const char* path);
// -3 with a text naming the cause: a data file that is there but cannot be
// read (an I/O error, no access) answers no question about its records.
kstl_kvlt_rc kastelfs_refuseUnreadable(const char* path, int error);
// Flushes the directory entries of the directory that holds path to disk;
// allocates nothing.
void kastelfs_syncDirectoryOf(const char* path) noexcept;
// Writes length bytes at position, continuing a short write and repeating
// an interrupted one; false with errno set (0 when a write moved nothing).
bool kastelfs_writeAt(int fd, const unsigned char* bytes, std::uint64_t length, std::uint64_t position);

// Which file a path names at one moment; another file renamed over the
// path, or the file written meanwhile, gives another identity.
struct kastelfsFileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const kastelfsFileIdentity& other) const;
};
kastelfsFileIdentity kastelfs_fileIdentity(const char* path);

// The temporary name of a store file's new version: the file's name with a
// leading "." and the suffix ".new", which no store file name has.
std::string kastelfs_replacementName(const char* path);
// The same into out, which has room for strlen(path) + 6 characters.
void kastelfs_replacementNameInto(const char* path, char* out);

// A new version of a store file, written whole under a temporary name
// beside it (kastelfs_replacementName) and renamed over it: a reader that
// takes no lock opens the old file or the new one, never a part. Used only
// under the store's lock, so a file found at the temporary name is the
// remains of a conversion that ended half-way (KastelfsRecovery.hpp).
class kastelfsReplacement {
public:
    explicit kastelfsReplacement(const char* path);
    // Removes the temporary file unless it was installed.
    ~kastelfsReplacement();
    kastelfsReplacement(const kastelfsReplacement&) = delete;
    kastelfsReplacement& operator=(const kastelfsReplacement&) = delete;

    // The open temporary file, owner-only and empty; null with -3 traced.
    std::FILE* create();
    // Flushes the temporary file to disk and closes it: false on a failed
    // write.
    bool finish();
    // Renames the finished file over the path: false when the rename fails.
    bool install();
    // Flushes the directory entry of an installed file to disk; apart from
    // install, so that two files can be installed one right after the other.
    void syncDirectory() const;
    // Leaves the finished temporary file in place, for the recovery of the
    // next writer to install.
    void keepForRecovery();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool pending_ = false; // a temporary file exists that is not installed
};

// -2 with a text naming the setting when a key file setting of the C
// runtime is set but unusable (writes and conversions refuse then).
kstl_kvlt_rc kastelfs_checkKeySettings();

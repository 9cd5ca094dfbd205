// The secure store's files and records: names, layouts, payloads, the store
// key and the record walker.
#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsSettings.hpp"

#include "crt/krn/ha/haxx.h"
#include "crt/krn/kstl/kstl.h"
#include "crt/krn/kstl/kstlkey.h"
#include "crt/krn/rscp/strf.h"
#include "crt/sec/rng/rng.h"

namespace {

// Twelve letters open each record. The code copies and compares exactly 12 bytes, so the string's
// terminating zero is not part of the format; the big-endian record length follows at offset 12.
const char kDataPreamble[] = "KastelfsData";
// Eleven letters here, one fewer than in the data preamble, so the type code of a key file sits at
// offset 11 and the key starts at offset 12.
const char kKeyPreamble[] = "KastelfsKey";
const unsigned char kDefaultStoreKey[KASTELFS_STORE_KEY_SIZE] = {};

// The HMAC key in its obscured form; the default-key codec turns a copy of
// it into the key for one computation.
const unsigned char kObscuredHmacKey[16] = {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x6b, 0xa8, 0x44,
                                            0x19, 0xef, 0x70, 0xb3, 0x8d, 0x26, 0xc5, 0x5a};

// The file names currently in use, built by kastelfs_getConfiguration on first need and kept until
// kastelfs_releaseConfiguration. Callers get this same pointer and must not free it.
kastelfsConfiguration* callConfiguration = nullptr;

// Writes the low-order bytes of value, last byte first, so the stored form does not depend on the
// machine's byte order. With 4 bytes, 300 becomes 00 00 01 2C; higher-order bits that do not fit
// are dropped.
void putBigEndian(unsigned char* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// The inverse of putBigEndian: 00 00 01 2C with 4 bytes gives 1 * 256 + 44 = 300. Bytes are taken
// as unsigned, so a sign has to be restored by the caller, as the record walker does.
std::uint64_t getBigEndian(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}

// Joins directory, slash and system name through a pattern with three %s. The caller owns the
// result, which is null when memory is short.
char* formatName(const char* directory, const char* pattern, const char* system) {
    // An upper bound, since the three %s of the pattern are counted although they vanish. For
    // "/a", "X" and the 15 characters of the data file pattern it gives 2 + 1 + 15 + 2 = 20, while
    // "/a/KVLT_X.DAT" needs 13.
    const std::size_t size = std::strlen(directory) + std::strlen(system) + std::strlen(pattern) + 2;
    char* name = KASTELFS_ALLOC_TEXT(size);
    if (name != nullptr) std::snprintf(name, size + 1, pattern, directory, "/", system);
    return name;
}

// Frees the names first and the structure that holds them last. It also serves a configuration
// that was only partly filled because one of its names could not be allocated.
void releaseNames(kastelfsConfiguration* c) {
    KASTELFS_FREE(c->pDataFile);
    KASTELFS_FREE(c->pDataFileBackup);
    KASTELFS_FREE(c->pKeyFile);
    KASTELFS_FREE(c->pKeyFileBackup);
    KASTELFS_FREE(c->pLockFile);
    KASTELFS_FREE(c);
}

// The SHA-1 of an encrypted area: bytes 0 to 11, then 32 to the end.
void areaChecksum(const unsigned char* area, std::uint64_t size, unsigned char digest[20]) {
    haSHA1Context context;
    haSHA1Reset(&context);
    // Bytes 12 to 31 are left out because the digest itself is stored there. The same sum can
    // therefore be computed before the digest is written and again after decryption.
    haSHA1Input(&context, area, 12);
    if (size > KASTELFS_ENCRYPTED_HEADER_SIZE)
        haSHA1Input(&context, area + KASTELFS_ENCRYPTED_HEADER_SIZE,
                    static_cast<std::uint32_t>(size - KASTELFS_ENCRYPTED_HEADER_SIZE));
    haSHA1Result(&context, digest);
}

// Decrypts a copy of the payload with key; true (area kept) when the
// length field and checksum hold.
bool decryptWith(const unsigned char* payload, std::uint64_t length, const unsigned char* key,
                 std::vector<unsigned char>& area) {
    // Works on a fresh copy, so the caller can try one key after another on the same untouched
    // payload.
    area.assign(payload, payload + length);
    KstlPDecrypt(key, KASTELFS_STORE_KEY_SIZE, area.data(), static_cast<std::uint16_t>(length), nullptr);
    // Reads up to byte 31 of the area before the length is judged, so callers must first make sure
    // that the payload is a non-empty multiple of the encryption block.
    const std::uint64_t valueLength = getBigEndian(area.data() + 8, 4);
    unsigned char digest[20];
    // A wrong key yields a meaningless length and digest. The length is tested first because it is
    // cheap and because callers later use it to find the value inside the area; this test keeps it
    // within the decrypted bytes.
    if (valueLength + KASTELFS_ENCRYPTED_HEADER_SIZE <= length) {
        areaChecksum(area.data(), length, digest);
        if (std::memcmp(digest, area.data() + 12, 20) == 0) return true;
    }
    // What a failed attempt leaves may still be derived from the secret, so it is overwritten
    // before the next key is tried.
    kastelfs_wipe(area.data(), area.size());
    return false;
}

// A short count means end of file or a read error; the two are not told apart here.
bool readExactly(std::FILE* file, unsigned char* buffer, std::size_t n) {
    return std::fread(buffer, 1, n, file) == n;
}

} // namespace

// ---- configuration ----

const kastelfsConfiguration* kastelfs_getConfiguration(kstl_kvlt_rc* rc) {
    // The first successful call fixes the names. Later changes of the settings take effect only
    // after kastelfs_releaseConfiguration. On this path rc is left as the caller set it.
    if (callConfiguration != nullptr) return callConfiguration;
    const KastelfsSettings& settings = kastelfs_settings();
    if (settings.shortOfMemory) {
        *rc = KSTL_KVLT_RC_LOW_MEMORY;
        return nullptr;
    }
    if (!settings.systemName.empty())
        KASTELFS_TRACE(KASTELFS_TRC2, "Using explicitly set configuration data");
    // All three settings are required, and no default is made up for a missing one. The caller
    // gets null and the environment return code.
    if (settings.systemName.empty() || settings.dataPath.empty() || settings.keyPath.empty()) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Not all configuration data (systemname, datapath, keypath) could be "
                                        "determined from profile or environment");
        *rc = KSTL_KVLT_RC_ENVIRONMENT;
        return nullptr;
    }
    auto* c = static_cast<kastelfsConfiguration*>(kastelfs_alloc(0, sizeof(kastelfsConfiguration), 0, "Kastelfs",
                                                                  __LINE__));
    if (c == nullptr) {
        *rc = KSTL_KVLT_RC_LOW_MEMORY;
        return nullptr;
    }
    const char* system = settings.systemName.c_str();
    // The data file, its backup and the lock file share the data path, while the key file and its
    // backup use the key path. System "X" gives KVLT_X.DAT, KVLT_X.DA_ and KVLT_X.LCK beside each
    // other.
    c->pDataFile = formatName(settings.dataPath.c_str(), "%s%sKVLT_%s.DAT", system);
    c->pDataFileBackup = formatName(settings.dataPath.c_str(), "%s%sKVLT_%s.DA_", system);
    c->pKeyFile = formatName(settings.keyPath.c_str(), "%s%sKVLT_%s.KEY", system);
    c->pKeyFileBackup = formatName(settings.keyPath.c_str(), "%s%sKVLT_%s.KE_", system);
    c->pLockFile = formatName(settings.dataPath.c_str(), "%s%sKVLT_%s.LCK", system);
    // The names are checked together after the last one is built, so a single release covers
    // whichever of them did succeed.
    if (c->pDataFile == nullptr || c->pDataFileBackup == nullptr || c->pKeyFile == nullptr ||
        c->pKeyFileBackup == nullptr || c->pLockFile == nullptr) {
        releaseNames(c);
        *rc = KSTL_KVLT_RC_LOW_MEMORY;
        return nullptr;
    }
    KASTELFS_TRACE(KASTELFS_TRC3,
                   "Configuration::\nData file        : %s\nKey file         : %s\nLock file        : %s\n"
                   "Data file backup : %s\nKey file backup  : %s\n",
                   c->pDataFile, c->pKeyFile, c->pLockFile, c->pDataFileBackup, c->pKeyFileBackup);
    // Published only when complete, so a failed attempt leaves nothing behind and the next call
    // starts afresh.
    callConfiguration = c;
    return c;
}

// Pointers obtained from kastelfs_getConfiguration, and the names in it, are invalid after this. A
// second call does nothing, and the next request builds the names again from the settings.
void kastelfs_releaseConfiguration() {
    if (callConfiguration == nullptr) return;
    releaseNames(callConfiguration);
    callConfiguration = nullptr;
}

// ---- small pieces ----

void kastelfs_wipe(void* p, std::size_t n) {
    // Writing through a volatile pointer keeps the compiler from dropping the writes as useless
    // when the memory is freed or goes out of scope right afterwards.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *v++ = 0;
}

// Wipes before freeing, so that no secret stays behind in released memory. Setting the pointers
// and the length back makes a second call harmless and the structure ready for reuse.
void kastelfs_clearValue(kastelfsValuePayload& value) {
    if (value.text != nullptr) {
        kastelfs_wipe(value.text, std::strlen(value.text));
        KASTELFS_FREE(value.text);
    }
    if (value.bytes != nullptr) {
        // The length must still be the one the buffer was allocated with, as it is the sole record
        // of how many bytes to overwrite.
        kastelfs_wipe(value.bytes, value.length);
        KASTELFS_FREE(value.bytes);
    }
    value.text = nullptr;
    value.bytes = nullptr;
    value.length = 0;
}

// Fills 56 bytes: the time in seconds as 8 big-endian bytes, the user name in 24 bytes from offset
// 8 and the host name in 24 bytes from offset 32. An unknown host or user is no error; a
// substitute text or an empty name is stored.
void kastelfs_getEnvironmentInfo(unsigned char info[KASTELFS_ENVIRONMENT_INFO_SIZE]) {
    putBigEndian(info, static_cast<std::uint64_t>(static_cast<std::int64_t>(std::time(nullptr))), 8);
    char host[24];
    utsname node;
    if (::uname(&node) == 0) {
        // strncpy writes no terminator when the name has 23 characters or more, hence the explicit
        // zero. A longer host name is cut to 23 characters.
        std::strncpy(host, node.nodename, 23);
        host[23] = '\0';
    } else {
        // The text has 22 characters and fits the 24-byte buffer with its terminator; a longer
        // text would need a larger buffer.
        std::strcpy(host, "<Determination failed>");
    }
    strfcpy(reinterpret_cast<char*>(info + 32), host, 24);
    char user[25] = "";
    passwd entry;
    passwd* found = nullptr;
    // On the stack: the caller holds engine blocks that a throwing
    // allocation here would leave behind.
    char buffer[16384];
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both
    // must be tested. The entry's strings lie in the local buffer, which is why the name is copied
    // out at once.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        std::strncpy(user, found->pw_name, 24);
        user[24] = '\0';
    }
    strfcpy(reinterpret_cast<char*>(info + 8), user, 24);
}

// Replaces each byte from 0x80 up by '#', keeping the length: an "é" of two UTF-8 bytes becomes
// "##". It handles exactly n bytes, neither stopping at a zero nor adding one, and target may be
// the same buffer as source.
void VOLA_UcnToA7n(char* target, const char* source, int n) {
    if (target == nullptr || source == nullptr) return;
    for (int i = 0; i < n; ++i)
        target[i] = static_cast<unsigned char>(source[i]) >= 0x80 ? '#' : source[i];
}

// The mapping is the same in both directions, since 7-bit characters have the same bytes in both
// forms and everything else has already become '#'.
void VOLA_A7nToUcn(char* target, const char* source, int n) { VOLA_UcnToA7n(target, source, n); }

// Builds the fixed-size form in which a key is stored in the data header. Since other bytes become
// '#', keys that differ only in such bytes, like "ä" and "ö" in UTF-8, give the same field. Code
// that compares with a stored field has to build its own field here too.
void kastelfs_makeKeyField(const char* key, unsigned char field[KASTELFS_KEY_FIELD_SIZE]) {
    char* f = reinterpret_cast<char*>(field);
    strfcpy(f, key, KASTELFS_KEY_FIELD_SIZE);
    VOLA_UcnToA7n(f, f, KASTELFS_KEY_FIELD_SIZE);
}

// Makes a stored key field printable for traces. The field carries no terminator of its own, so
// text needs one byte more than the field.
void kastelfs_keyFieldText(const unsigned char field[KASTELFS_KEY_FIELD_SIZE], char text[KASTELFS_KEY_FIELD_SIZE + 1]) {
    char a7[KASTELFS_KEY_FIELD_SIZE];
    VOLA_UcnToA7n(a7, reinterpret_cast<const char*>(field), KASTELFS_KEY_FIELD_SIZE);
    strzcpy(text, a7, KASTELFS_KEY_FIELD_SIZE);
}

// Tests whether the bytes are exactly one DER SEQUENCE: tag 0x30 and a length that accounts for
// all n bytes. The content is not parsed. The indefinite form 0x80 and lengths of four or more
// bytes are not recognised.
bool kastelfs_looksLikeASN1(const unsigned char* v, std::uint64_t n) {
    if (n <= 1 || v[0] != 0x30) return false;
    const unsigned b1 = v[1];
    // Short form: the second byte is the content length, and tag and length take 2 bytes. 30 05
    // therefore fits n = 7.
    if (b1 < 0x80) return n == b1 + 2;
    if (b1 == 0x81) return n > 2 && n == std::uint64_t{v[2]} + 3;
    // Long form with two length bytes. 30 82 01 0A means 266 bytes of content, so n must be 270.
    // The test of n comes first in each long form so that no length byte is read past the end.
    if (b1 == 0x82) return n > 3 && n == getBigEndian(v + 2, 2) + 4;
    if (b1 == 0x83) return n > 4 && n == getBigEndian(v + 2, 3) + 5;
    return false;
}

// Computes the HMAC-SHA1 over the covered start of the data header followed by the payload.
// kastelfs_buildRecord stores the digest in the same header that kastelfs_hmacHolds later passes
// in, so the covered part must end before the digest field, or the check could not match.
void kastelfs_hmac(const unsigned char* dataHeader, const unsigned char* payload, std::uint64_t payloadLength,
                   unsigned char digest[20]) {
    unsigned char key[sizeof kObscuredHmacKey];
    std::memcpy(key, kObscuredHmacKey, sizeof key);
    kstledv1_encode_default_v1(key, sizeof key);
    haxx_CTX context;
    haHMACInit(HA_ALG_SHA1, key, sizeof key, &context);
    haHMACUpdate(dataHeader, KASTELFS_HMAC_COVERED_HEADER, &context);
    if (payloadLength > 0) haHMACUpdate(payload, static_cast<std::uint32_t>(payloadLength), &context);
    haHMACFinal(0, 0, &context);
    // The digest is taken from the context after the final step, so this copy has to come before
    // the context is wiped.
    std::memcpy(digest, context.digest.sha1, 20);
    kastelfs_wipe(key, sizeof key);
    // The context still holds state derived from the key, so it is overwritten as well as the key
    // copy.
    kastelfs_wipe(&context, sizeof context);
}

bool kastelfs_isDefaultKey(const unsigned char key[KASTELFS_STORE_KEY_SIZE]) {
    return std::memcmp(key, kDefaultStoreKey, KASTELFS_STORE_KEY_SIZE) == 0;
}

// ---- payloads ----

kstl_kvlt_rc kastelfs_getPayloadRecordDataFromApplicationData(const kastelfsValuePayload& value,
                                                              const unsigned char storeKey[KASTELFS_STORE_KEY_SIZE],
                                                              unsigned char** payload, std::uint64_t* length) {
    const unsigned char* source =
        value.isBinary ? value.bytes : reinterpret_cast<const unsigned char*>(value.text);
    // A text value is measured by its terminator, and a null text counts as empty. A binary value
    // relies on its length field instead, as it may contain zero bytes.
    const std::uint64_t valueLength = value.isBinary ? value.length : (value.text ? std::strlen(value.text) : 0);
    // A plaintext value is stored as it is, without header, padding or checksum of its own; the
    // record's HMAC still covers it.
    if (value.isPlaintext) {
        *payload = KASTELFS_ALLOC_RAW(valueLength);
        if (*payload == nullptr) return KSTL_KVLT_RC_LOW_MEMORY;
        // The source may be null for an empty value, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (valueLength > 0) std::memcpy(*payload, source, valueLength);
        *length = valueLength;
        return KSTL_KVLT_RC_OK;
    }
    // The area is laid out as 8 random bytes, the value length in 4 bytes, a 20-byte SHA-1, the
    // value, and random filling up to a whole block. The caller owns the finished payload and must
    // free it.
    const std::uint64_t needed = valueLength + KASTELFS_ENCRYPTED_HEADER_SIZE;
    // Rounds up to a multiple of the block. With the 32-byte header and blocks of 128, a value of
    // 100 bytes needs 132 and gets 256, leaving 124 bytes of filling; a value of 96 bytes needs
    // 128 and gets no filling.
    const std::uint64_t size = (needed + KASTELFS_ENCRYPTED_BLOCK - 1) / KASTELFS_ENCRYPTED_BLOCK * KASTELFS_ENCRYPTED_BLOCK;
    unsigned char* area = KASTELFS_ALLOC_RAW(size);
    if (area == nullptr) return KSTL_KVLT_RC_LOW_MEMORY;
    // The random start makes two areas differ even when they hold the same value.
    std::uint32_t rng = Rng_PseudoRandomConvenience(area, 8);
    putBigEndian(area + 8, valueLength, 4);
    if (valueLength > 0) std::memcpy(area + KASTELFS_ENCRYPTED_HEADER_SIZE, source, valueLength);
    if (rng == 0 && size > needed) rng = Rng_PseudoRandomConvenience(area + needed, static_cast<std::uint32_t>(size - needed));
    // Covers both random calls, since the second one runs only when the first returned 0. The
    // value is already in the area by now, so it is wiped before it is freed.
    if (rng != 0) {
        kastelfs_wipe(area, size);
        KASTELFS_FREE(area);
        KASTELFS_TRACE(KASTELFS_TRCERR, "Random number generator return code %d", static_cast<int>(rng));
        return KSTL_KVLT_RC_SEE_TRACE_FILE;
    }
    // Must follow the filling, because the checksum covers the random bytes too, and must precede
    // the encryption, because decryptWith checks it on decrypted bytes.
    areaChecksum(area, size, area + 12);
    kastelfs_hextrace(area, size, 1, area + KASTELFS_ENCRYPTED_HEADER_SIZE, area + needed);
    // Encrypts in place, so the caller receives the same block that held the clear value.
    KstlPEncrypt(storeKey, KASTELFS_STORE_KEY_SIZE, area, static_cast<std::uint16_t>(size), nullptr);
    *payload = area;
    *length = size;
    return KSTL_KVLT_RC_OK;
}

// Turns a stored payload back into a value. Encrypted payloads are tried with the current key, the
// default key, the migration key and the new key, in that order, until one fits. The value must
// come in empty, since its pointers are overwritten without being freed. For plaintext the key
// source is left untouched.
static kstl_kvlt_rc applicationDataOf(
    const unsigned char* payload, std::uint64_t length, const unsigned char keyField[KASTELFS_KEY_FIELD_SIZE],
    bool isPlaintext, bool isBinary, const unsigned char currentKey[KASTELFS_STORE_KEY_SIZE],
    const unsigned char* migrationKey, const unsigned char* newKey, kastelfsValuePayload* value,
    kastelfsKeySource* source) {
    value->isPlaintext = isPlaintext ? 1 : 0;
    value->isBinary = isBinary ? 1 : 0;
    const unsigned char* bytes = payload;
    std::uint64_t valueLength = length;
    std::vector<unsigned char> area;
    if (!isPlaintext) {
        // Encrypted areas are written in whole blocks, so another length means damage and not a
        // wrong key. decryptWith also depends on this check, as it reads the area's header without
        // testing for it.
        if (length % KASTELFS_ENCRYPTED_BLOCK != 0 || length == 0) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "Payload length of encrypted record is no multiple of 128");
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        *source = kastelfs_isDefaultKey(currentKey) ? KASTELFS_KEYSOURCE_DEFAULT : KASTELFS_KEYSOURCE_FILE;
        // The source is set before each attempt, so after a success it names the key that worked.
        // It means nothing when the call fails.
        bool opened = decryptWith(payload, length, currentKey, area);
        if (!opened) {
            KASTELFS_TRACE(KASTELFS_TRC2, "Decryption attempt with key from key file failed; trying default key");
            *source = KASTELFS_KEYSOURCE_DEFAULT;
            // Records written while the store had no key file remain readable after one has been
            // introduced.
            opened = decryptWith(payload, length, kDefaultStoreKey, area);
        }
        // The migration key and the new key are optional and null when not given. Both are
        // reported as explicit, so the caller cannot tell from the source which of the two fitted.
        if (!opened && migrationKey != nullptr) {
            KASTELFS_TRACE(KASTELFS_TRC2, "Decryption attempt failed, but explicit migration key given; trying this");
            *source = KASTELFS_KEYSOURCE_EXPLICIT;
            opened = decryptWith(payload, length, migrationKey, area);
        }
        if (!opened && newKey != nullptr) {
            KASTELFS_TRACE(KASTELFS_TRC2, "Decryption attempt failed, trying with new key");
            *source = KASTELFS_KEYSOURCE_EXPLICIT;
            opened = decryptWith(payload, length, newKey, area);
        }
        // Also reached when the payload is damaged, because a failed checksum looks the same as a
        // wrong key from here.
        if (!opened) {
            char keyText[KASTELFS_KEY_FIELD_SIZE + 1];
            kastelfs_keyFieldText(keyField, keyText);
            KASTELFS_TRACE(KASTELFS_TRCERR,
                           "Record \"%s\" was inserted with an encryption key that was different from the current "
                           "one; when you still know the old one, you can try the \"migrate\" operation of the "
                           "\"kastelfx\" utility",
                           keyText);
            return KSTL_KVLT_RC_INCORRECT_KEY;
        }
        // decryptWith has already proved that this length lies within the area; the test below
        // adds the upper limit for a value.
        valueLength = getBigEndian(area.data() + 8, 4);
        kastelfs_hextrace(area.data(), area.size(), 1, area.data() + KASTELFS_ENCRYPTED_HEADER_SIZE,
                          area.data() + KASTELFS_ENCRYPTED_HEADER_SIZE + valueLength);
        if (valueLength > KASTELFS_MAX_PLAINTEXT) {
            kastelfs_wipe(area.data(), area.size());
            KASTELFS_TRACE(KASTELFS_TRCERR, "Read data length %lu is bigger than the expected maximum value",
                           static_cast<unsigned long>(valueLength));
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        // Points into the area, so the area must not be wiped or changed until the value has been
        // copied out.
        bytes = area.data() + KASTELFS_ENCRYPTED_HEADER_SIZE;
    }
    kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
    if (isBinary) {
        value->bytes = KASTELFS_ALLOC_RAW(valueLength);
        if (value->bytes == nullptr) rc = KSTL_KVLT_RC_LOW_MEMORY;
        else if (valueLength > 0) std::memcpy(value->bytes, bytes, valueLength);
    } else {
        value->text = KASTELFS_ALLOC_TEXT(valueLength + 1); // and its terminator
        if (value->text == nullptr) {
            rc = KSTL_KVLT_RC_LOW_MEMORY;
        } else {
            if (valueLength > 0) std::memcpy(value->text, bytes, valueLength);
            value->text[valueLength] = '\0';
        }
    }
    // The length is set only on success and does not count the terminator that was added to a
    // text.
    if (rc == KSTL_KVLT_RC_OK) value->length = valueLength;
    if (!area.empty()) kastelfs_wipe(area.data(), area.size());
    return rc;
}

// The decryption area is a container: a shortage there ends as low memory
// here, where the walks that call this still hold engine blocks.
kstl_kvlt_rc kastelfs_getPayloadApplicationDataFromRecordData(
    const unsigned char* payload, std::uint64_t length, const unsigned char keyField[KASTELFS_KEY_FIELD_SIZE],
    bool isPlaintext, bool isBinary, const unsigned char currentKey[KASTELFS_STORE_KEY_SIZE],
    const unsigned char* migrationKey, const unsigned char* newKey, kastelfsValuePayload* value,
    kastelfsKeySource* source) {
    // The copy for decryption is made before a value block is allocated, and later attempts reuse
    // its storage because the length is the same. An exception therefore leaves nothing in value
    // to be freed.
    try {
        return applicationDataOf(payload, length, keyField, isPlaintext, isBinary, currentKey, migrationKey, newKey,
                                 value, source);
    } catch (const std::bad_alloc&) {
        return kastelfs_noteLowMemory();
    }
}

// ---- key file ----

namespace {

// A key file that is there but cannot be read. Only a store without a key
// file has the default key: falling back to it here would write records
// under the built-in key, which every copy of the library holds, and which
// no process that can read the key file would open.
kstl_kvlt_rc refuseUnreadableKeyFile(const char* path, int error) {
    KASTELFS_TRACE(KASTELFS_TRCERR, "Key file \"%s\" cannot be read%s", path,
                   kastelfs_writeFailureCause(error).c_str());
    return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
}

} // namespace

// Returns OK for a missing or empty file, which stands for the default key. A symbolic link, an
// unreadable file and a short or mistyped record are errors, so that a damaged or inaccessible key
// is not mistaken for an absent one.
kstl_kvlt_rc kastelfs_getKeyFromKeyfile(const char* path, unsigned char key[KASTELFS_STORE_KEY_SIZE]) {
    // Set before anything can fail, so key has defined content on each return.
    std::memset(key, 0, KASTELFS_STORE_KEY_SIZE);
    std::FILE* file = kastelfs_openExisting(path, false);
    if (file == nullptr) {
        // Saved at once, because the trace calls that follow may change errno.
        const int error = errno;
        if (error == ELOOP) return kastelfs_refuseSymbolicLink(path);
        // Only "no such file" and "a path component is no directory" prove that the file is
        // absent. Other errors, such as denied access, say that a key may exist and so must not
        // lead to the default key.
        if (error != ENOENT && error != ENOTDIR) return refuseUnreadableKeyFile(path, error);
        KASTELFS_TRACE(KASTELFS_TRC2, "Key file \"%s\" not found, using default key", path);
        return KSTL_KVLT_RC_OK;
    }
    unsigned char record[KASTELFS_KEYFILE_SIZE];
    // Cleared so that a value left by an earlier call is not reported as the cause of a read
    // failure. If the stream reports an error without setting errno, EIO stands in.
    errno = 0;
    const std::size_t got = std::fread(record, 1, sizeof record, file);
    const int readError = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    kstl_kvlt_rc rc = KSTL_KVLT_RC_OK;
    // Tested before the byte count, because a failed read can also return 0 bytes and would
    // otherwise pass for an empty file.
    if (readError != 0) {
        rc = refuseUnreadableKeyFile(path, readError);
    } else if (got == 0) {
        KASTELFS_TRACE(KASTELFS_TRC2, "Key file \"%s\" empty; using default key", path);
    } else if (got < sizeof record) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Key file \"%s\" has content that is shorter than the expected length", path);
        rc = KSTL_KVLT_RC_FILE_CORRUPTION;
    } else if (record[11] != 1) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Key file \"%s\" has wrong type code", path);
        rc = KSTL_KVLT_RC_FILE_CORRUPTION;
    } else {
        std::memcpy(key, record + 12, KASTELFS_STORE_KEY_SIZE);
        KASTELFS_TRACE(KASTELFS_TRC2, "Key read from key file \"%s\"", path);
        kastelfs_hextrace(record, sizeof record, 1, record + 12, record + 36);
    }
    // The buffer may hold the key, so it is wiped on the error branches as well as on success.
    kastelfs_wipe(record, sizeof record);
    return rc;
}

// A stricter and silent reader: preamble, type code and exact size must all match, and failures
// come back as a plain false without a reason. The key is then left cleared.
bool kastelfs_readWholeKeyFile(const char* path, unsigned char key[KASTELFS_STORE_KEY_SIZE]) {
    std::memset(key, 0, KASTELFS_STORE_KEY_SIZE);
    std::FILE* file = kastelfs_openExisting(path, false);
    if (file == nullptr) return false;
    // One byte more than a key file has: a file that is too long yields a count above
    // KASTELFS_KEYFILE_SIZE and is rejected without asking for its size.
    unsigned char record[KASTELFS_KEYFILE_SIZE + 1];
    const std::size_t got = std::fread(record, 1, sizeof record, file);
    std::fclose(file);
    const bool whole = got == KASTELFS_KEYFILE_SIZE && std::memcmp(record, kKeyPreamble, 11) == 0 && record[11] == 1;
    if (whole) std::memcpy(key, record + 12, KASTELFS_STORE_KEY_SIZE);
    kastelfs_wipe(record, sizeof record);
    return whole;
}

// Opens a payload with just the given key, without the fallback keys of the record reader and
// without traces. False can mean a bad length, a wrong key, damage or an oversized value, and
// leaves value empty.
bool kastelfs_decryptValue(const unsigned char* payload, std::uint64_t length,
                           const unsigned char key[KASTELFS_STORE_KEY_SIZE], std::string& value) {
    value.clear();
    if (length == 0 || length % KASTELFS_ENCRYPTED_BLOCK != 0) return false;
    std::vector<unsigned char> area;
    if (!decryptWith(payload, length, key, area)) return false;
    const std::uint64_t valueLength = getBigEndian(area.data() + 8, 4);
    const bool fits = valueLength <= KASTELFS_MAX_PLAINTEXT;
    if (fits) value.assign(reinterpret_cast<const char*>(area.data()) + KASTELFS_ENCRYPTED_HEADER_SIZE, valueLength);
    kastelfs_wipe(area.data(), area.size());
    return fits;
}

// Recomputes the digest from the stored header and payload and compares it with the one in that
// header. It suits callers that want no trace; kastelfs_checkHmac adds the trace and the return
// code.
bool kastelfs_hmacHolds(const unsigned char* dataHeader, const unsigned char* payload, std::uint64_t length) {
    unsigned char digest[20];
    kastelfs_hmac(dataHeader, payload, length, digest);
    return std::memcmp(digest, dataHeader + KASTELFS_DH_HMAC, 20) == 0;
}

// ---- records ----

kstl_kvlt_rc kastelfs_buildRecord(const unsigned char keyField[KASTELFS_KEY_FIELD_SIZE],
                                  const unsigned char* dataHeader, bool isPlaintext, bool isBinary,
                                  const unsigned char* payload, std::uint64_t payloadLength, unsigned char** record,
                                  std::uint64_t* recordLength) {
    // The length field counts the whole record with both headers, not just the payload. The walker
    // depends on this when it steps from one record to the next.
    const std::uint64_t length = payloadLength + KASTELFS_HEADERS_SIZE;
    unsigned char* r = KASTELFS_ALLOC_RAW(length);
    if (r == nullptr) return KSTL_KVLT_RC_LOW_MEMORY;
    // Clears the headers so that bytes not set below are zero in the file instead of leftover
    // memory. The payload part is skipped because it is overwritten in full.
    std::memset(r, 0, KASTELFS_HEADERS_SIZE);
    std::memcpy(r, kDataPreamble, 12);
    putBigEndian(r + 12, length, 4);
    // The record type; the walker accepts no other value.
    r[16] = 1;
    unsigned char* header = r + KASTELFS_RECORD_HEADER_SIZE;
    if (dataHeader != nullptr) {
        // An existing header is taken over whole, so key, time, user, host and flags stay as they
        // were. keyField, isPlaintext and isBinary are ignored in that case.
        std::memcpy(header, dataHeader, KASTELFS_DATA_HEADER_SIZE);
    } else {
        std::memcpy(header + KASTELFS_DH_KEY, keyField, KASTELFS_KEY_FIELD_SIZE);
        kastelfs_getEnvironmentInfo(header + KASTELFS_DH_ENVIRONMENT);
        header[KASTELFS_DH_PLAINTEXT] = isPlaintext ? 1 : 0;
        header[KASTELFS_DH_BINARY] = isBinary ? 1 : 0;
    }
    // A copied header may come from a deleted record, and the new record has to count as live.
    // This stands before the HMAC so that the digest is taken over the final header.
    header[KASTELFS_DH_DELETED] = 0;
    if (payloadLength > 0) std::memcpy(r + KASTELFS_HEADERS_SIZE, payload, payloadLength);
    // Comes last because it depends on the finished header and the payload. It replaces the digest
    // that came along with a copied header.
    kastelfs_hmac(header, r + KASTELFS_HEADERS_SIZE, payloadLength, header + KASTELFS_DH_HMAC);
    *record = r;
    *recordLength = length;
    return KSTL_KVLT_RC_OK;
}

// To be called from within a walk callback, at most once per step, while the stream still stands
// at the start of the payload. The caller owns the returned block, which is null on failure.
kstl_kvlt_rc kastelfs_readPayload(kastelfsWalkStep& step, unsigned char** payload) {
    const std::uint64_t length = step.payloadLength;
    // Tells the walker not to skip the payload again. It is set even if the call then fails, so
    // the callback has to put the failure into step.result; otherwise the walk would go on from
    // the wrong place.
    step.payloadRead = true;
    *payload = KASTELFS_ALLOC_RAW(length);
    if (*payload == nullptr) return KSTL_KVLT_RC_LOW_MEMORY;
    if (length > 0 && !readExactly(step.file, *payload, length)) {
        KASTELFS_FREE(*payload);
        *payload = nullptr;
        KASTELFS_TRACE(KASTELFS_TRCERR, "Premature end of file when reading %d bytes of payload data",
                       static_cast<int>(length));
        return KSTL_KVLT_RC_FILE_CORRUPTION;
    }
    return KSTL_KVLT_RC_OK;
}

// Gives the check a trace line and maps a mismatch to file corruption. The header must be the
// stored one, with its digest still in place.
kstl_kvlt_rc kastelfs_checkHmac(const unsigned char* dataHeader, const unsigned char* payload, std::uint64_t length) {
    if (!kastelfs_hmacHolds(dataHeader, payload, length)) {
        KASTELFS_TRACE(KASTELFS_TRCERR, "Checksum over data header and payload incorrect");
        return KSTL_KVLT_RC_FILE_CORRUPTION;
    }
    KASTELFS_TRACE(KASTELFS_TRC3, "Checksum check OK");
    return KSTL_KVLT_RC_OK;
}

// Moves past n bytes of a stream read in sequence: reading them keeps the
// stream's buffer, where a seek would drop it for every record.
static bool skipBytes(std::FILE* file, std::uint64_t n) {
    // Seeking past the end of a file succeeds, so this result alone does not prove that the bytes
    // exist. The walker has compared the record with the file size beforehand.
    if (n > 8192) return std::fseek(file, static_cast<long>(n), SEEK_CUR) == 0;
    unsigned char scratch[8192];
    return n == 0 || std::fread(scratch, 1, n, file) == n;
}

// Asks the system for the present size, independent of what the stream has buffered. The walker
// calls it again whenever another process may have appended in the meantime.
static std::uint64_t fileSize(std::FILE* file) {
    struct stat status;
    return ::fstat(::fileno(file), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// True when the preamble of a record lies in the file between from and to.
// Read through a stack buffer, each piece overlapping the one before by a
// preamble's length less one: a walk that holds engine blocks calls it.
static bool recordPreambleBetween(std::FILE* file, std::uint64_t from, std::uint64_t to) {
    char bytes[4096];
    constexpr std::size_t preamble = 12;
    // A preamble cut by a buffer border is found through the 11 bytes carried over. If it starts
    // at offset 4090 after a first read of 4096, its first 6 bytes are among those kept and the
    // next read supplies the other 6.
    constexpr std::size_t overlap = preamble - 1;
    std::size_t kept = 0;
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes - kept, to - from));
        // pread does not move the file offset, so the stream used by the walk keeps its position.
        const ssize_t got = ::pread(::fileno(file), bytes + kept, want, static_cast<off_t>(from));
        if (got < 0 && errno == EINTR) continue;
        // The file ended early or cannot be read; what was seen so far held no preamble, and the
        // answer is false.
        if (got <= 0) break;
        const std::size_t used = kept + static_cast<std::size_t>(got);
        if (::memmem(bytes, used, kDataPreamble, preamble) != nullptr) return true;
        from += static_cast<std::uint64_t>(got);
        kept = used < overlap ? used : overlap;
        std::memmove(bytes, bytes + used - kept, kept);
    }
    return false;
}

// True when the file holds only zero bytes from position to its end: what
// a power cut leaves of an append on a file system that persists a file's
// new size before its data.
static bool onlyZerosFrom(std::FILE* file, std::uint64_t position, std::uint64_t size) {
    unsigned char block[4096];
    for (std::uint64_t at = position; at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, size - at));
        const ssize_t got = ::pread(::fileno(file), block, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // If the rest cannot be read, nothing is known about it. Answering false makes the walker
        // report corruption instead of taking the bytes for a harmless tail.
        if (got <= 0) return false;
        if (std::any_of(block, block + got, [](unsigned char b) { return b != 0; })) return false;
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Ends the walk at position: the callback's end step, with the bytes of a
// partial record there.
static kstl_kvlt_rc endOfRecords(kastelfsWalkStep& step, std::uint64_t tailLength, void* state,
                                 kastelfsWalkCallback callback) {
    step.atEnd = true;
    step.tailLength = tailLength;
    if (tailLength > 0)
        KASTELFS_TRACE(KASTELFS_TRC3, "Data file ends with a partial record at file position %lu (%lu bytes)",
                       static_cast<unsigned long>(step.recordPosition), static_cast<unsigned long>(tailLength));
    // The callback sees atEnd set and no data header, so it must test atEnd first. It may still
    // turn the end into an error through step.result, which becomes the result of the walk.
    callback(step, state);
    return step.result;
}

// Walks the records from the stream's current position, which must be a record boundary, and hands
// each data header to the callback. The callback may read the payload, stop with step.exit or fail
// through step.result. Unless stopped, the walk ends with one extra step that has atEnd set, or
// with corruption. A partial record at the end is treated as an interrupted append and reported by
// its length.
kstl_kvlt_rc kastelfs_genericLooper(std::FILE* file, void* state, kastelfsWalkCallback callback) {
    std::uint64_t position = static_cast<std::uint64_t>(std::ftell(file));
    std::uint64_t size = fileSize(file);
    for (;;) {
        unsigned char recordHeader[KASTELFS_RECORD_HEADER_SIZE];
        // Each round gets a new step, and its data header lives in a local buffer of the same
        // round. A callback that needs the header later must copy it.
        kastelfsWalkStep step{file, nullptr, position, 0, false, false, KSTL_KVLT_RC_OK, false, 0};
        const std::size_t got = std::fread(recordHeader, 1, sizeof recordHeader, file);
        // A count of 0 is a clean end between two records. A larger count is the beginning of a
        // record header that was not completely written, and it becomes the tail length.
        if (got < sizeof recordHeader) return endOfRecords(step, got, state, callback);
        if (std::memcmp(recordHeader, kDataPreamble, 12) != 0) {
            // Zero bytes up to the end are a torn append, not damage.
            size = fileSize(file);
            if (onlyZerosFrom(file, position, size)) return endOfRecords(step, size - position, state, callback);
            KASTELFS_TRACE(KASTELFS_TRCERR,
                           "Record at file position %lu does not start with preamble; maybe file is no Kastelfs file",
                           static_cast<unsigned long>(position));
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        // The 4 bytes are read as a signed number and widened. FFFFFFF0 becomes -16 and then a
        // huge unsigned value, so a negative length is caught by the test against the maximum.
        const std::uint64_t length =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(getBigEndian(recordHeader + 12, 4))));
        if (length > KASTELFS_MAX_RECORD_LENGTH) {
            KASTELFS_TRACE(KASTELFS_TRCERR,
                           "Record length read at file position %lu (%lu) exceeds the maximum expected record length "
                           "(%lu)",
                           static_cast<unsigned long>(position), static_cast<unsigned long>(length),
                           static_cast<unsigned long>(KASTELFS_MAX_RECORD_LENGTH));
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        // A length shorter than the two headers would make the payload length
        // negative and the walk step backwards: corruption.
        if (length < KASTELFS_HEADERS_SIZE) {
            KASTELFS_TRACE(KASTELFS_TRCERR,
                           "Record length read at file position %lu (%lu) is below the minimum record length (%lu)",
                           static_cast<unsigned long>(position), static_cast<unsigned long>(length),
                           static_cast<unsigned long>(KASTELFS_HEADERS_SIZE));
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        // Checked before the payload is touched, since the layout after the record header is known
        // for type 1 alone.
        if (recordHeader[16] != 1) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "Record type indicator %d read from header at file position %lu not supported",
                           recordHeader[16], static_cast<unsigned long>(position));
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        // A reader walks while a writer may append: a record that seems to
        // reach past the end may have grown whole meanwhile.
        if (position + length > size) size = fileSize(file);
        if (position + length > size) {
            // Tells an interrupted append from a damaged length. If another preamble follows,
            // something was written after this record, so it cannot be the last one and its length
            // must be wrong. The search starts 12 bytes in, so that the record's own preamble is
            // not found.
            if (!recordPreambleBetween(file, position + 12, size))
                return endOfRecords(step, size - position, state, callback);
            if (position + KASTELFS_HEADERS_SIZE > size)
                KASTELFS_TRACE(KASTELFS_TRCERR, "Premature end of file when reading data header");
            else
                KASTELFS_TRACE(KASTELFS_TRCERR, "Premature end of file when reading %d bytes of payload data",
                               static_cast<int>(length - KASTELFS_HEADERS_SIZE));
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        unsigned char dataHeader[KASTELFS_DATA_HEADER_SIZE];
        if (!readExactly(file, dataHeader, sizeof dataHeader)) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "Premature end of file when reading data header");
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        step.dataHeader = dataHeader;
        step.payloadLength = length - KASTELFS_HEADERS_SIZE;
        // The stream stands at the start of the payload here. The callback must leave it there, or
        // just behind the payload with payloadRead set, as kastelfs_readPayload does.
        callback(step, state);
        // Comes before the skip, so after an early stop the stream may be in the middle of a
        // record and cannot simply be walked on.
        if (step.result != KSTL_KVLT_RC_OK || step.exit) return step.result;
        if (!step.payloadRead && !skipBytes(file, step.payloadLength)) {
            KASTELFS_TRACE(KASTELFS_TRCERR, "Premature end of file when reading %d bytes of payload data",
                           static_cast<int>(step.payloadLength));
            return KSTL_KVLT_RC_FILE_CORRUPTION;
        }
        // The position is carried along by adding record lengths, not taken from the stream, so
        // the next round is right only if the stream moved by exactly this record.
        position += length;
    }
}

// ---- files ----

std::FILE* kastelfs_openExisting(const char* path, bool forUpdate) {
    // With O_NOFOLLOW a symbolic link at the last path component makes open fail with ELOOP, which
    // the key file reader uses to tell a link from a missing file. Nothing is created or
    // truncated, even for update.
    const int fd = ::open(path, (forUpdate ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, forUpdate ? "r+b" : "rb");
    // When fdopen fails, the descriptor still belongs to this function and has to be closed here.
    // On success the stream owns it, and fclose closes both.
    if (file == nullptr) ::close(fd);
    else std::setvbuf(file, nullptr, _IOFBF, 65536); // every read walks the whole file
    return file;
}

// Opens a file for writing from scratch. Existing content is gone as soon as the open succeeds,
// even if a later step fails. On failure the result is null and errno holds the cause.
std::FILE* createLimitedAccessFile(const char* path) {
    // Created owner-only in one step and never through a symbolic link; a
    // file that existed keeps its inode and is narrowed to owner-only.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, KASTELFS_FILE_MODE);
    if (fd < 0) {
        const int error = errno;
        KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to open \"%s\" for write%s", path,
                       kastelfs_writeFailureCause(error).c_str());
        // Put back because the trace and the building of its text may have changed errno, which
        // the caller is to read.
        errno = error;
        return nullptr;
    }
    // The mode given to open applies only to a new file and is reduced by the umask, so it is set
    // explicitly for an existing one too. If that fails, the file is removed, since it could be
    // open to others.
    if (::fchmod(fd, KASTELFS_FILE_MODE) != 0) {
        const int error = errno;
        ::close(fd);
        if (::unlink(path) != 0)
            KASTELFS_TRACE(KASTELFS_TRCERR,
                           "After failed to limit access of newly created file \"%s\", failed to remove the file; "
                           "error code %d",
                           path, errno);
        else
            KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to open \"%s\" for write%s", path,
                           kastelfs_writeFailureCause(error).c_str());
        errno = error;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to open \"%s\" for write%s", path,
                       kastelfs_writeFailureCause(error).c_str());
        errno = error;
    }
    return file;
}

// Uses lstat, so a symbolic link counts as existing even if its target is missing. Any failure of
// the call, including denied access to the directory, counts as absent.
bool kastelfs_fileExists(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0;
}

bool kastelfs_isSymbolicLink(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

// Traces the refusal and returns the code for it. Links are reported as corruption because the
// store's own files are regular files that it opens without following links.
kstl_kvlt_rc kastelfs_refuseSymbolicLink(const char* path) {
    KASTELFS_TRACE(KASTELFS_TRCERR, "\"%s\" is a symbolic link; the secure storage follows no link at the name of "
                                    "one of its files",
                   path);
    return KSTL_KVLT_RC_FILE_CORRUPTION;
}

// error is the errno saved by the caller right after the failed open; reading errno here could
// give a later value.
kstl_kvlt_rc kastelfs_refuseUnreadable(const char* path, int error) {
    KASTELFS_TRACE(KASTELFS_TRCERR, "Data file \"%s\" cannot be opened for read%s", path,
                   kastelfs_writeFailureCause(error).c_str());
    return KSTL_KVLT_RC_NO_WRITE_PERMISSION;
}

// Two absent files are equal whatever their other fields hold. For existing ones the inode shows a
// replacement by rename, the size and modification time show a rewrite, and the change time also
// moves when the modification time has been set back.
bool kastelfsFileIdentity::operator==(const kastelfsFileIdentity& o) const {
    if (exists != o.exists) return false;
    return !exists || (device == o.device && inode == o.inode && size == o.size &&
                       modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
                       changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec);
}

// Takes a snapshot for a later comparison, without opening the file. If lstat fails, the identity
// is returned with its defaults. A link is described itself, not its target.
kastelfsFileIdentity kastelfs_fileIdentity(const char* path) {
    kastelfsFileIdentity identity;
    struct stat status;
    if (::lstat(path, &status) != 0) return identity;
    identity.exists = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    return identity;
}

// ---- replacing a file whole ----

void kastelfs_replacementNameInto(const char* path, char* out) {
    const char* slash = std::strrchr(path, '/');
    const std::size_t nameAt = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    std::memcpy(out, path, nameAt);
    out[nameAt] = '.';
    std::strcpy(out + nameAt + 1, path + nameAt);
    std::strcat(out, ".new");
}

std::string kastelfs_replacementName(const char* path) {
    // Five more characters for the dot and ".new". The terminator written by the C functions falls
    // on the string's own closing zero.
    std::string name(std::strlen(path) + 5, '\0');
    kastelfs_replacementNameInto(path, name.data());
    return name;
}

// A file system that cannot flush a directory leaves its entries to the
// system's own write-back. The directory's name is built on the stack: the
// flush follows removals and renames that are done, and callers close their
// descriptors after it, so it must not run out of memory.
void kastelfs_syncDirectoryOf(const char* path) noexcept {
    char directory[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    // Gives the length of the directory part: "/d/X" yields 2 for "/d", "/X" yields 1 so that the
    // root keeps its slash, and "X" yields 0, which stands for the current directory.
    const std::size_t length = slash == nullptr ? 0 : slash == path ? 1 : static_cast<std::size_t>(slash - path);
    // A name longer than the system takes names no directory it can open.
    if (length >= sizeof directory) return;
    if (length == 0) {
        std::strcpy(directory, ".");
    } else {
        std::memcpy(directory, path, length);
        directory[length] = '\0';
    }
    const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes all bytes at a fixed position without moving the file offset, going on after partial
// writes and interruptions. On false, some of the bytes may already be in the file. A length of 0
// succeeds without a write.
bool kastelfs_writeAt(int fd, const unsigned char* bytes, std::uint64_t length, std::uint64_t position) {
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        // Clears an old errno so that the caller does not report an unrelated cause when the
        // system wrote nothing and gave no error.
        if (n == 0) errno = 0; // no error, no byte written
        if (n <= 0) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Replaces a file by writing a hidden neighbour and renaming it. The order is create, write to the
// stream, finish, install, then syncDirectory; until the rename the old file stays untouched.
kastelfsReplacement::kastelfsReplacement(const char* path)
    : path_(path), temporary_(kastelfs_replacementName(path)) {}

// Cleans up after an abandoned replacement: an open stream is closed, and the temporary file is
// removed unless it was installed or kept for recovery.
kastelfsReplacement::~kastelfsReplacement() {
    if (file_ != nullptr) std::fclose(file_);
    if (pending_) ::unlink(temporary_.c_str());
}

std::FILE* kastelfsReplacement::create() {
    // Removing the name never follows a link planted there, and the
    // exclusive creation then writes only a file of our own.
    ::unlink(temporary_.c_str());
    const int fd =
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, KASTELFS_FILE_MODE);
    if (fd < 0) {
        const int error = errno;
        KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to open \"%s\" for write%s", temporary_.c_str(),
                       kastelfs_writeFailureCause(error).c_str());
        return nullptr;
    }
    // Set as soon as the file exists, so the destructor also removes it when one of the next steps
    // fails.
    pending_ = true;
    // If fchmod fails, fdopen is not tried and file_ stays null. In both failure cases no stream
    // owns the descriptor, so it is closed by hand.
    if (::fchmod(fd, KASTELFS_FILE_MODE) != 0 || (file_ = ::fdopen(fd, "wb")) == nullptr) {
        const int error = errno;
        ::close(fd);
        KASTELFS_TRACE(KASTELFS_TRCERR, "Unable to open \"%s\" for write%s", temporary_.c_str(),
                       kastelfs_writeFailureCause(error).c_str());
        return nullptr;
    }
    // The stream remains the property of this object; callers write to it but leave the closing to
    // finish or the destructor.
    return file_;
}

// Brings the content to disk before the rename, so that after a crash the final name does not
// stand for a file whose data was not yet written. The caller must heed a false result, because
// install does not know of it.
bool kastelfsReplacement::finish() {
    if (file_ == nullptr) return false;
    // fflush moves the stream's buffer to the system and fsync moves it on to the disk; the other
    // way round, the buffered rest would be missed.
    const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    // Runs even if the flush failed, since the stream has to be released in either case. fclose
    // can report an error of its own, so its result counts too.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed && closed;
}

// rename swaps the name in one step, so other processes see either the old file or the complete
// new one. It refuses while the stream is open or when no temporary file is pending.
bool kastelfsReplacement::install() {
    if (file_ != nullptr || !pending_ || ::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
    // The temporary name no longer exists after the rename, so the destructor must not try to
    // remove it. If the rename failed, the flag stays set and the file is cleaned up.
    pending_ = false;
    return true;
}

// Makes the rename itself durable. It belongs after install, because the flush covers the
// directory entries as they are at that moment.
void kastelfsReplacement::syncDirectory() const { kastelfs_syncDirectoryOf(path_.c_str()); }

// Gives up the clean-up so that the temporary file outlives this object. Afterwards install
// refuses too, as nothing is pending any more.
void kastelfsReplacement::keepForRecovery() { pending_ = false; }

// A check for callers to make before an update: a non-null name from kstl_unusable_key_setting is
// that of the environment variable at fault, and it stops the update with the environment return
// code.
kstl_kvlt_rc kastelfs_checkKeySettings() {
    const char* unusable = kstl_unusable_key_setting();
    if (unusable == nullptr) return KSTL_KVLT_RC_OK;
    KASTELFS_TRACE(KASTELFS_TRCERR,
                   "The key file named by the environment variable %s is unusable; no update was executed", unusable);
    return KSTL_KVLT_RC_ENVIRONMENT;
}

// Reading and writing one stored client setting through the secure store.
#include "Interfaces/tools/UserConfigString.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR {

namespace {

ubxc::allocator& allocator() { return ubxc::allocator::internal_global_allocator(); }

// A profile path error: this prefix and as much of the exception's message
// as the error buffer holds after it.
constexpr char kProfilePathError[] = "profile path error: ";
// The sizeof counts the prefix's terminating NUL, so the limit is 256 - 21 = 235 characters of
// message; the 20 of the prefix, those 235 and one NUL fill the 256 bytes exactly.
constexpr int kProfilePathMessageLimit = RTE_ERRTEXT_SIZE - static_cast<int>(sizeof kProfilePathError);

// Callers may pass no error buffer at all; one that is passed must have room for RTE_ERRTEXT_SIZE
// bytes. The text goes through "%s", so a percent sign in it stays literal.
void setError(char* err, const char* text) {
    if (err == nullptr) return;
    std::snprintf(err, RTE_ERRTEXT_SIZE, "%s", text);
}

// The record's key; false when it finds no memory, which fails the call
// with the store's fixed text, as any other failed store call does.
bool recordKey(const char* component, const char* regKey, std::string& key) {
    // A null and an empty component both mean KELDOR, so either one with the key TRACEFLAGS gives
    // "ZRN/KELDOR/TRACEFLAGS".
    const char* name = component != nullptr && *component != '\0' ? component : "KELDOR";
    try {
        key.append("ZRN/").append(name).append("/").append(regKey != nullptr ? regKey : "");
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Configures the store in the profile directory; false with err set when
// the directory cannot be had.
bool configureStore(const char* user, const char* vhost, char* err) {
    // Declared outside the try block because the store is configured from it after the handlers.
    ubxc::basic_string<char> path(allocator());
    try {
        const ubxc::basic_string<char> host(vhost != nullptr ? vhost : "", allocator());
        if (user != nullptr && *user != '\0') {
            const ubxc::basic_string<char> other(user, allocator());
            try {
                SecureStore::UserProfile::openUserProfilePath(path, other, host, false);
            } catch (...) {
                // The close undoes a partly done open. A failure of its own is swallowed here, so
                // that the rethrow below still carries the exception of the open and the caller's
                // text names the first cause.
                try {
                    SecureStore::UserProfile::closeUserProfilePath(other, host, false);
                } catch (...) {
                }
                throw;
            }
        } else {
            SecureStore::UserProfile::getUserProfilePath(path, host, false, false);
        }
    } catch (const ubxc::exception& e) {
        char message[RTE_ERRTEXT_SIZE];
        message[0] = '\0';
        // An exception without entries leaves the message empty, and the fixed "Unknown error"
        // text below takes its place.
        if (e.begin() != e.end()) e.begin()->expand(message, sizeof message);
        if (err != nullptr)
            std::snprintf(err, RTE_ERRTEXT_SIZE, "%s%.*s", kProfilePathError, kProfilePathMessageLimit,
                          message[0] != '\0' ? message : "Unknown error (no message)");
        return false;
    } catch (const std::bad_alloc&) {
        // The standard library's shortage, named as the foundation library names its own.
        setError(err, "profile path error: Allocation failed");
        return false;
    } catch (...) {
        setError(err, "profile path error: Unknown error (no message)");
        return false;
    }
    // Reached only when a path was found, so a failed lookup leaves the engine's earlier
    // configuration in place. The same directory serves for both path arguments.
    VOLA_KastelfsSetConfiguration("ZRN", path.c_str(), path.c_str());
    return true;
}

} // namespace

void RTE_GetUserConfigString(const char* user, const char*, const char* component, const char* regKey,
                             const char* vhost, char* filename, KELDOR_Int4 len, char* err,
                             RTE_IniFileResult& inires) {
    // Success is assumed first; each failing branch below sets 0 before it returns or falls
    // through to the release.
    inires = 1;
    std::string key;
    if (!recordKey(component, regKey, key)) {
        inires = 0;
        setError(err, "error getuser");
        return;
    }
    // The error text is already set by configureStore and names the path problem, so it is not
    // replaced by "error getuser".
    if (!configureStore(user, vhost, err)) {
        inires = 0;
        return;
    }
    VOLA_KastelfsGetRecordAPI* api = VOLA_KastelfsGetRecordAPIGet();
    if (api == nullptr) {
        inires = 0;
        setError(err, "error getuser");
        return;
    }
    // The call block gets only a pointer into the local string, so key must stay unchanged and
    // alive until the engine has been called.
    api->key = key.c_str();
    VOLA_KastelfsGetRecord(api);
    const kstl_kvlt_rc rc = api->processingInfo->rc;
    if (rc == KSTL_KVLT_RC_OK) {
        const char* value = api->textValue != nullptr ? api->textValue : "";
        // With no buffer or a length of zero or less nothing is copied, yet the read still counts
        // as a success. The check also keeps the len - 1 below from going negative before its
        // cast.
        if (filename != nullptr && len > 0) {
            std::size_t n = std::strlen(value);
            if (n > static_cast<std::size_t>(len) - 1) {
                // Cut before the character the buffer's end would split.
                n = static_cast<std::size_t>(len) - 1;
                while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
            }
            std::memcpy(filename, value, n);
            filename[n] = '\0';
        }
    } else {
        inires = 0;
        // The missing record has its own text so that a caller can tell it from a read that
        // failed; filename is untouched in both cases.
        setError(err, rc == KSTL_KVLT_RC_RECORD_NOT_FOUND ? RTE_RECORD_MISSING_TEXT : "error getuser");
    }
    // The value belongs to the call block, so the release comes after the copy, and on the failure
    // path too.
    VOLA_KastelfsGetRecordAPIRelease(api);
}

void RTE_PutUserConfigString(const char* user, const char*, const char* component, const char* regKey,
                             const char* vhost, const char* defaultFileName, char* err, RTE_IniFileResult& inires) {
    inires = 1;
    std::string key;
    if (!recordKey(component, regKey, key)) {
        inires = 0;
        setError(err, "error putuser");
        return;
    }
    if (!configureStore(user, vhost, err)) {
        inires = 0;
        return;
    }
    VOLA_KastelfsPutRecordAPI* api = VOLA_KastelfsPutRecordAPIGet();
    if (api == nullptr) {
        inires = 0;
        setError(err, "error putuser");
        return;
    }
    // As in the read, the block borrows the local string, which outlives the engine call.
    api->key = key.c_str();
    api->textValue = defaultFileName != nullptr ? defaultFileName : ""; // never a removal
    api->storeAsPlaintext = 1;
    VOLA_KastelfsPutRecord(api);
    // Every engine failure, a key it rejects included, ends in the same fixed text; the engine's
    // code is not passed on.
    if (api->processingInfo->rc != KSTL_KVLT_RC_OK) {
        inires = 0;
        setError(err, "error putuser");
    }
    VOLA_KastelfsPutRecordAPIRelease(api);
}

} // namespace KELDOR

// Reading a store key's logon data from the user's secure store.
#include "Interfaces/SecureStore/impl/LoginInformation.hpp"

#include <cstring>
#include <memory>
#include <string>

#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "crt/sec/rng/rng.h"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"

namespace SecureStore {

namespace {

ubxc::allocator& lookupAllocator() { return ubxc::allocator::internal_global_allocator(); }

[[noreturn]] void raise(const ubxc::impl::ErrorCodeImpl& code) {
    ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, code));
}

// The engine found no memory: for a call block (which is null only then) or
// within a call. The caller sees the shortage, not a failed store.
[[noreturn]] void raiseShortage() { ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "secure store", false)); }

// The store key in upper case; anything but ASCII letters and digits raises.
std::string normalizedKey(const char* storeKey) {
    if (storeKey == nullptr) raise(SecureStore__ERR_SECSTORE_INVALID_KEY());
    std::string key;
    for (const char* p = storeKey; *p != '\0'; ++p) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) key += c;
        else if (c >= 'a' && c <= 'z') key += static_cast<char>(c - 'a' + 'A');
        else raise(SecureStore__ERR_SECSTORE_INVALID_KEY());
    }
    return key;
}

struct ReleaseRead {
    void operator()(VOLA_KastelfsGetRecordAPI* api) const { VOLA_KastelfsGetRecordAPIRelease(api); }
};

enum class Found { Yes, No };

// Reads one record into output; the value is wiped when the block goes.
Found readRecord(const std::string& recordKey, KELDOR::EncodedString& output) {
    std::unique_ptr<VOLA_KastelfsGetRecordAPI, ReleaseRead> api(VOLA_KastelfsGetRecordAPIGet());
    if (!api) raiseShortage();
    api->key = recordKey.c_str();
    VOLA_KastelfsGetRecord(api.get());
    const kstl_kvlt_rc rc = api->processingInfo->rc;
    if (rc == KSTL_KVLT_RC_RECORD_NOT_FOUND) return Found::No;
    if (rc != KSTL_KVLT_RC_OK) handle_kstl_error(api->processingInfo);
    // A byte-string record has no text: it is delivered as its bytes.
    if (api->isBinary) output.set(reinterpret_cast<const char*>(api->byteValue),
                                  static_cast<long long>(api->byteValueLength), KELDOR::EncodedString::Encoding::UTF8);
    else output.set(api->textValue != nullptr ? api->textValue : "", -3, KELDOR::EncodedString::Encoding::UTF8);
    return Found::Yes;
}

bool lookupRecords(const char* storeKey, const char* virtualHost, const char* systemUser,
                   KELDOR::EncodedString& environment, KELDOR::EncodedString& user, KELDOR::EncodedString* password,
                   KELDOR::EncodedString& databaseName) {
    const std::string key = normalizedKey(storeKey);
    const std::string prefix = "ZRN/" + key + "/";
    ubxc::basic_string<char> path(lookupAllocator());
    const ubxc::basic_string<char> host(virtualHost != nullptr ? virtualHost : "", lookupAllocator());
    if (systemUser != nullptr && *systemUser != '\0') {
        const ubxc::basic_string<char> other(systemUser, lookupAllocator());
        UserProfile::openUserProfilePath(path, other, host, true);
    }
    UserProfile::getUserProfilePath(path, host, true, false);
    VOLA_KastelfsSetConfiguration("ZRN", path.c_str(), path.c_str());
    // The records are read aside and handed over only once the key is
    // complete: a key that is missing a record, or a read that fails,
    // leaves the caller's values (a connection's own server and user) as
    // they were.
    KELDOR::EncodedString foundEnvironment(environment.getAllocator());
    KELDOR::EncodedString foundUser(user.getAllocator());
    KELDOR::EncodedString foundPassword(password != nullptr ? password->getAllocator() : lookupAllocator());
    KELDOR::EncodedString foundDatabase(databaseName.getAllocator());
    if (readRecord(prefix + "DB_CON_ENV", foundEnvironment) == Found::No) return false;
    const Found database = readRecord(prefix + "DB_DATABASE_NAME", foundDatabase);
    if (readRecord(prefix + "DB_USER", foundUser) == Found::No) return false;
    if (password != nullptr && readRecord(prefix + "DB_PASSWORD", foundPassword) == Found::No) return false;
    environment.swap(foundEnvironment);
    user.swap(foundUser);
    if (password != nullptr) password->swap(foundPassword);
    if (database == Found::Yes) databaseName.swap(foundDatabase);
    return true;
}

// The lookup's record names and the profile path's parts live in standard
// containers: a shortage there is the same shortage as the engine's.
bool lookup(const char* storeKey, const char* virtualHost, const char* systemUser, KELDOR::EncodedString& environment,
            KELDOR::EncodedString& user, KELDOR::EncodedString* password, KELDOR::EncodedString& databaseName) {
    try {
        return lookupRecords(storeKey, virtualHost, systemUser, environment, user, password, databaseName);
    } catch (const ubxc::exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        raiseShortage();
    }
}

} // namespace

bool getLoginInformation(const char* storeKey, const char* virtualHost, KELDOR::EncodedString& environment,
                         KELDOR::EncodedString& user, KELDOR::EncodedString& password,
                         KELDOR::EncodedString& databaseName) {
    return lookup(storeKey, virtualHost, nullptr, environment, user, &password, databaseName);
}

bool getKeyInformation(const char* storeKey, const char* virtualHost, const char* systemUser,
                       KELDOR::EncodedString& environment, KELDOR::EncodedString& user,
                       KELDOR::EncodedString& databaseName) {
    return lookup(storeKey, virtualHost, systemUser, environment, user, nullptr, databaseName);
}

int changeKey() {
    struct ReleaseConvert {
        void operator()(KastelfsConvertAPI* api) const { KastelfsConvertAPIRelease(api); }
    };
    std::unique_ptr<KastelfsConvertAPI, ReleaseConvert> api(KastelfsConvertAPIGet());
    if (!api) raiseShortage();
    unsigned char newKey[24];
    if (Rng_PseudoRandomConvenience(newKey, sizeof newKey) != 0) raise(SecureStore__ERR_SECSTORE_RNG_FAILED());
    api->newKey = newKey;
    KastelfsConvert(api.get());
    volatile unsigned char* wipe = newKey;
    for (std::size_t i = 0; i < sizeof newKey; ++i) wipe[i] = 0;
    const kstl_kvlt_rc rc = api->processingInfo->rc;
    if (rc == KSTL_KVLT_RC_OK) return api->readableEncryptedRecords;
    if (rc == KSTL_KVLT_RC_RECORD_NOT_FOUND) return 0;
    handle_kstl_error(api->processingInfo);
}

void handle_kstl_error(const KstlProcessingInfo* info) {
    if (info != nullptr && info->rc == KSTL_KVLT_RC_LOW_MEMORY) raiseShortage();
    ubxc::exception e(__FILE__, __LINE__, SecureStore__ERR_SECSTORE_SECURESTORE_CALL_FAILED());
    e << ubxc::msgarg_text("msg", info != nullptr && info->errorText != nullptr ? info->errorText : "");
    ubxc::tThrow(e);
}

} // namespace SecureStore

// The logon data of a store key: the connection environment, database
// name, user and password that the user's secure store keeps under
// "ZRN/<KEY>/...", and the change of the store to a fresh random key.
//
// Every failure is a ubxc::exception with a code of ErrorRegistry.hpp. The
// calls go through the secure store engine, which serializes them.
#pragma once

#include "Encoding/EncodedString.hpp"
#include "Interfaces/SecureStore/impl/Kastelfs.hpp"

namespace SecureStore {

// True when environment, user and password were found, and only then are
// the outputs changed (a missing database name leaves databaseName as it
// was); a key without one of those records, or a lookup that raises,
// leaves every output as the caller had it. A store key of other than ASCII letters and
// digits (or null) raises ERR_SECSTORE_INVALID_KEY; a lookup that finds no
// memory, in the store engine or in its own texts, raises ubxc::bad_alloc.
bool getLoginInformation(const char* storeKey, const char* virtualHost, KELDOR::EncodedString& environment,
                         KELDOR::EncodedString& user, KELDOR::EncodedString& password,
                         KELDOR::EncodedString& databaseName);

// The same without the password. A non-empty systemUser asks for another
// user's profile, which this platform refuses.
bool getKeyInformation(const char* storeKey, const char* virtualHost, const char* systemUser,
                       KELDOR::EncodedString& environment, KELDOR::EncodedString& user,
                       KELDOR::EncodedString& databaseName);

// Re-encrypts the store last configured under 24 fresh random bytes; the
// number of encrypted records now under the new key.
int changeKey();

// Raises ERR_SECSTORE_SECURESTORE_CALL_FAILED with the engine's error text;
// the engine's low-memory answer raises ubxc::bad_alloc.
[[noreturn]] void handle_kstl_error(const KstlProcessingInfo* info);

} // namespace SecureStore

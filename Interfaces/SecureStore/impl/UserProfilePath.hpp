// The user's profile directory: the effective user's home directory (from
// the password database), "/.zrn", "/" and one host part. The secure store
// keeps its files there, and the client's shared trace flag file lies there.
//
// Every failure is a ubxc::exception carrying a code of ErrorRegistry.hpp;
// the path string may then hold a partial path. The functions keep no state
// of their own; "ZRN_USE_IDENT" is read from the process environment on
// each call.
#pragma once

#include "ubx/string.hpp"

namespace SecureStore::UserProfile {

// True when ident is not null, not empty, and each byte is a letter or digit
// of the C library's classification, "_" or "-".
bool ident_is_valid(const char* ident);

// Sets path (its old content discarded) to the profile directory and
// creates what is missing of it, owner-only. The host part is, in this
// order: "ZRN_USE_IDENT" when allowOverrideByEnvironment is true,
// optionWasSpecified is false and its value is a valid ident; vhost when it
// is a valid host part (letters, digits, "_", "-" and ".", not "." or "..";
// any other vhost is ignored like an invalid ident); the machine's node name. Throws ERR_SECSTORE_SYSTEM_CALL_FAILED
// when the user's entry, the node name or a directory cannot be had, and
// ERR_SECSTORE_DIRECTORY_UNAVAILABLE when a part of the path is no directory.
void getUserProfilePath(ubxc::basic_string<char>& path, const ubxc::basic_string<char>& vhost,
                        bool allowOverrideByEnvironment, bool optionWasSpecified);

// Makes sure path is a directory: creates it (mode 0700) when it does not
// exist; an existing directory is accepted whatever its mode. A path that
// exists and is no directory is written as one line to the standard output
// and raised as ERR_SECSTORE_DIRECTORY_UNAVAILABLE; a path with a NUL
// inside is ERR_SECSTORE_SYSTEM_CALL_FAILED ("stat", EINVAL).
void checkDirectory(const ubxc::basic_string<char>& path);

// Access to another user's profile and change of a path's owner. This
// platform offers no impersonation: each one always throws
// ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION and does nothing else.
void openUserProfilePath(ubxc::basic_string<char>& path, const ubxc::basic_string<char>& user,
                         const ubxc::basic_string<char>& vhost, bool allowOverrideByEnvironment);
void closeUserProfilePath(const ubxc::basic_string<char>& user, const ubxc::basic_string<char>& vhost,
                          bool allowOverrideByEnvironment);
void setOwner(const ubxc::basic_string<char>& path, const ubxc::basic_string<char>& user);

} // namespace SecureStore::UserProfile

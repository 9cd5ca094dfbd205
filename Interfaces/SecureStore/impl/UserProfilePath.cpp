// Building and creating the user's profile directory.
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/System/Environment.hpp"
#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/impl/c_locale.hpp"
#include "ubx/ostream.hpp"
#include "ubx/std_streambuf.hpp"

namespace SecureStore::UserProfile {

namespace {

[[noreturn]] void throwImpersonationNotSupported() {
    ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, SecureStore__ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION()));
}

[[noreturn]] void throwNotADirectory(const ubxc::basic_string<char>& path) {
    ubxc::basic_ostream<char>& out = *ubxc::getStandardOutput();
    out << path << ubxc::endl<char>;
    ubxc::exception e(__FILE__, __LINE__, SecureStore__ERR_SECSTORE_DIRECTORY_UNAVAILABLE());
    e << ubxc::msgarg_text("dir", path.c_str());
    ubxc::tThrow(e);
}

// A virtual host becomes one path component: letters, digits, "_", "-"
// and "." only (every byte of it: a NUL inside is none of them), and not
// "." or "..", so that it cannot leave ".zrn".
bool hostPartIsValid(const ubxc::basic_string<char>& host) {
    if (host.empty() || std::strcmp(host.c_str(), ".") == 0 || std::strcmp(host.c_str(), "..") == 0) return false;
    const ubxc::impl::CLocaleScope cLocale;  // a single-byte locale has letters from 0x80
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

} // namespace

bool ident_is_valid(const char* ident) {
    if (ident == nullptr || *ident == '\0') return false;
    const ubxc::impl::CLocaleScope cLocale;  // a single-byte locale has letters from 0x80
    for (const char* p = ident; *p != '\0'; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-') return false;
    }
    return true;
}

void getUserProfilePath(ubxc::basic_string<char>& path, const ubxc::basic_string<char>& vhost,
                        bool allowOverrideByEnvironment, bool optionWasSpecified) {
    const char* ident = nullptr;
    if (allowOverrideByEnvironment) {
        const char* value = System::Environment::getenv("ZRN_USE_IDENT");
        if (ident_is_valid(value)) ident = value;
    }

    // A lookup into a buffer of this call's own: callers on other threads
    // may build the path at the same time.
    errno = 0;
    passwd storage;
    passwd* entry = nullptr;
    std::vector<char> buffer(16384);
    int lookupError = 0;
    while ((lookupError = ::getpwuid_r(::geteuid(), &storage, buffer.data(), buffer.size(), &entry)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (entry == nullptr) throwSysCallFailed("getpwuid", lookupError != 0 ? lookupError : Diagnose::getSystemError());
    path.assign(entry->pw_dir != nullptr ? entry->pw_dir : "");
    path.append("/.zrn");
    checkDirectory(path);

    utsname node;
    if (::uname(&node) != 0) throwSysCallFailed("uname", Diagnose::getSystemError());
    path.append("/");
    if (ident != nullptr && !optionWasSpecified) path.append(ident);
    else if (hostPartIsValid(vhost)) path.append(vhost);
    else path.append(node.nodename);
    checkDirectory(path);
}

void checkDirectory(const ubxc::basic_string<char>& path) {
    // A path with a NUL inside names no file: the system calls would see
    // only its beginning.
    if (std::memchr(path.data(), '\0', path.size()) != nullptr) throwSysCallFailed("stat", EINVAL);
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        const int statError = errno;
        if (statError != ENOENT) throwSysCallFailed("stat", statError);
        if (::mkdir(path.c_str(), 0700) == 0) return;
        const int mkdirError = errno;
        // Another process may have made it between the two calls.
        if (mkdirError != EEXIST || ::stat(path.c_str(), &status) != 0) throwSysCallFailed("mkdir", mkdirError);
    }
    if (!S_ISDIR(status.st_mode)) throwNotADirectory(path);
}

void openUserProfilePath(ubxc::basic_string<char>&, const ubxc::basic_string<char>&, const ubxc::basic_string<char>&,
                         bool) {
    throwImpersonationNotSupported();
}

void closeUserProfilePath(const ubxc::basic_string<char>&, const ubxc::basic_string<char>&, bool) {
    throwImpersonationNotSupported();
}

void setOwner(const ubxc::basic_string<char>&, const ubxc::basic_string<char>&) { throwImpersonationNotSupported(); }

} // namespace SecureStore::UserProfile

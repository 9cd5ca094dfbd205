// Finding and creating the user's profile directory.
#include "Interfaces/KELDOR/impl/UserProfile.hpp"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"

namespace KELDOR {

namespace {

// Builds the profile path piece by piece in the caller's string and creates the two levels below
// the home directory in turn; the home directory itself must exist. A failed step throws with the
// path built so far and the system error.
[[noreturn]] void fail(const ubxc::string& path, int rc) { throwTraceFileCannotOpen(path.c_str(), nullptr, rc); }

void makeDirectory(const ubxc::string& path) {
    // EEXIST passes, so later calls and processes racing to create it succeed.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return;
    fail(path, errno);
}

} // namespace

void getUserProfilePath(ubxc::string& path, const char* vhost) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    path.clear();
    // getpwuid_r returns 0 with a null result for an unknown user, hence ENOENT.
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr) fail(path, rc != 0 ? rc : ENOENT);
    path.append(entry.pw_dir);
    path.append("/.zrn");
    makeDirectory(path);
    path.append("/");
    if (vhost != nullptr && *vhost != '\0') {
        path.append(vhost);
    } else {
        utsname name;
        if (::uname(&name) != 0) fail(path, errno);
        path.append(name.nodename);
    }
    makeDirectory(path);
}

} // namespace KELDOR

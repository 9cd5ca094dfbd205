// Standard-error writer of the crash facility.
#include "Grundix/Diagnose/CrashDumpCerr.hpp"

#include <unistd.h>

#include <cerrno>

namespace Diagnose {

bool CrashDumpCerr::write_(const char* s, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(2, s, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        s += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace Diagnose

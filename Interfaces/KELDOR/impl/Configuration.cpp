// The stored trace configuration as an empty store answers it.
#include "Interfaces/KELDOR/impl/Configuration.hpp"

#include <cstring>

namespace KELDOR {

namespace {
// Answers both trace queries with fixed text and ignores the user, component, host name and error
// text arguments; one bounded copy delivers the whole terminated string or fails with the target
// untouched.
KELDOR_Retcode copyOut(const char* value, char* target, std::size_t length) {
    if (length == 0) return KELDOR_NOT_OK;
    const std::size_t n = std::strlen(value);
    // The terminator needs a byte too: the 18 characters of "keldortrace-%p.prt" fit a length of
    // 19, while 18 is refused, not truncated.
    if (n >= length) return KELDOR_NOT_OK;
    std::memcpy(target, value, n + 1);
    return KELDOR_OK;
}
} // namespace

KELDOR_Retcode Configuration::getTraceFlags(const char*, const char*, const char*, char* flags, std::size_t length,
                                            char*, std::size_t) {
    return copyOut("", flags, length);
}

KELDOR_Retcode Configuration::getTraceFileName(const char*, const char*, const char*, char* filename,
                                               std::size_t length, char*, std::size_t) {
    return copyOut("keldortrace-%p.prt", filename, length);
}

} // namespace KELDOR

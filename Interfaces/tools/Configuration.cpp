// The stored trace settings over the stored client configuration routines.
#include "Interfaces/tools/Configuration.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Interfaces/tools/UserConfigString.hpp"
#include "ubx/impl/c_locale.hpp"

namespace KELDOR {

namespace {

// Size of the name buffers below, terminator included. setFileName refuses names of 1024
// characters or more, so the longest name it stores, 1023 characters, still fits a buffer of this
// size when read back.
constexpr std::size_t kNameLimit = 1024;

// Null and empty fold into one name here, so reading, writing and the shared memory default agree
// on the component. The result is the caller's pointer or a literal and is not to be freed.
const char* componentOf(const char* component) {
    return component != nullptr && *component != '\0' ? component : "KELDOR";
}

// Cuts the text to fit and terminates it: a 10-byte buffer gets at most 9 characters. The early
// return also keeps errortextlength - 1 from wrapping at zero.
void copyError(const char* text, char* errortext, std::size_t errortextlength) {
    if (errortext == nullptr || errortextlength == 0) return;
    std::size_t n = std::strlen(text);
    if (n > errortextlength - 1) n = errortextlength - 1;
    std::memcpy(errortext, text, n);
    errortext[n] = '\0';
}

// The helpers here take vhost before key, the RTE routines key before vhost. Both are plain
// character pointers, so the compiler would not notice a swap. err travels without a size; callers
// pass arrays of RTE_ERRTEXT_SIZE.
bool read(const char* user, const char* component, const char* vhost, const char* key, char* value,
          std::size_t length, char* err) {
    RTE_IniFileResult result = 0;
    // Caps the length before narrowing, since a larger size_t such as 0x80000000 has no signed
    // 32-bit equivalent.
    const KELDOR_Int4 size = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<KELDOR_Int4>(length);
    RTE_GetUserConfigString(user, "dummy", componentOf(component), key, vhost, value, size, err, result);
    // Only 1 counts as success. result starts at 0, so a call that leaves it alone reads as a
    // failure.
    return result == 1;
}

bool write(const char* user, const char* component, const char* vhost, const char* key, const char* value,
           char* err) {
    RTE_IniFileResult result = 0;
    RTE_PutUserConfigString(user, "dummy", componentOf(component), key, vhost, value, err, result);
    return result == 1;
}

// The failure text is first taken into a full-size local buffer, then cut to the caller's optional
// one. On success errortext is left as it was.
KELDOR_Retcode writeSetting(const char* user, const char* component, const char* vhost, const char* key,
                            const char* value, char* errortext, std::size_t errortextlength) {
    char err[RTE_ERRTEXT_SIZE] = "";
    if (write(user, component, vhost, key, value, err)) return KELDOR_OK;
    copyError(err, errortext, errortextlength);
    return KELDOR_NOT_OK;
}

// The default shared trace file name, in a buffer of the caller's: these
// routines answer by their result, never by a shortage exception.
constexpr std::size_t kComponentPrefix = 118;
using SharedMemoryDefault = char[kComponentPrefix + sizeof "trace.shm"];

// Returns either a literal or name itself, so the caller must keep name alive as long as it uses
// the result. Component "ABC" gives "abctrace.shm".
const char* sharedMemoryDefault(const char* component, SharedMemoryDefault& name) {
    const char* source = componentOf(component);
    if (std::strcmp(source, "KELDOR") == 0) return "keldortrace.shm";
    // In the C locale: the file's name must not follow Turkish case rules.
    const locale_t cLocale = ubxc::impl::cLocale();
    std::size_t n = 0;
    // Longer components are cut at 118 characters, which with "trace.shm" and its terminator fills
    // the 128 bytes exactly. The cast is needed because tolower_l is undefined for negative
    // character values.
    for (; n < kComponentPrefix && source[n] != '\0'; ++n)
        name[n] = static_cast<char>(tolower_l(static_cast<unsigned char>(source[n]), cLocale));
    // sizeof counts the terminator, so this copy also ends the string.
    std::memcpy(name + n, "trace.shm", sizeof "trace.shm");
    return name;
}

// Reads a setting, writing its default first when the record is missing.
// Any other failed read (a shortage, a damaged store) fails with its text:
// writing the default then would replace the stored setting.
// passSecondReadError: the second read's failure text reaches the caller.
KELDOR_Retcode readWithDefault(const char* user, const char* component, const char* vhost, const char* key,
                               const char* fallback, char* value, std::size_t length, char* errortext,
                               std::size_t errortextlength, bool passSecondReadError) {
    if (length != 0) value[0] = '\0';
    char err[RTE_ERRTEXT_SIZE] = "";
    if (read(user, component, vhost, key, value, length, err)) return KELDOR_OK;
    // A missing record is known only by its text. The comparison uses the uncut local copy, so the
    // size of the caller's errortext has no influence on whether the default is written.
    if (std::strcmp(err, RTE_RECORD_MISSING_TEXT) != 0) {
        copyError(err, errortext, errortextlength);
        return KELDOR_NOT_OK;
    }
    if (!write(user, component, vhost, key, fallback, err)) {
        copyError(err, errortext, errortextlength);
        return KELDOR_NOT_OK;
    }
    // The value is read back instead of copied from fallback, so KELDOR_OK means that the store
    // really returned the record.
    if (read(user, component, vhost, key, value, length, err)) return KELDOR_OK;
    if (passSecondReadError) copyError(err, errortext, errortextlength);
    return KELDOR_NOT_OK;
}

// The path rule: absolute names as they are; "./" and ".\" completed with
// the current directory; anything else fails.
KELDOR_Retcode completePath(const char* name, char* filename, std::size_t length) {
    // The terminator counts towards the space: "/tmp/a" needs a length of 7. When it does not fit,
    // filename is not touched.
    if (name[0] == '/') {
        const std::size_t n = std::strlen(name);
        if (n + 1 > length) return KELDOR_NOT_OK;
        std::memcpy(filename, name, n + 1);
        return KELDOR_OK;
    }
    if (name[0] == '.' && (name[1] == '/' || name[1] == '\\')) {
        // A current directory that does not fit in 512 bytes with its terminator makes getcwd, and
        // so the completion, fail.
        char directory[512];
        if (::getcwd(directory, sizeof directory) == nullptr) return KELDOR_NOT_OK;
        const std::size_t directoryLength = std::strlen(directory);
        // Counts the whole name including its two-character prefix, so "./a" in "/tmp" asks for 8
        // bytes although "/tmp/a" takes 7.
        if (length < std::strlen(name) + directoryLength + 1) return KELDOR_NOT_OK;
        // The root directory already ends in a slash: there "./a" becomes "/a", not "//a".
        const char* separator = directoryLength == 0 || directory[directoryLength - 1] != '/' ? "/" : "";
        if (directoryLength + std::strlen(separator) + std::strlen(name + 2) + 1 > length) return KELDOR_NOT_OK;
        std::snprintf(filename, length, "%s%s%s", directory, separator, name + 2);
        return KELDOR_OK;
    }
    return KELDOR_NOT_OK;
}

// The null test must come before strlen. The path rule is not applied here: a relative name is
// stored as given and judged only when a full name is asked for.
KELDOR_Retcode setFileName(const char* user, const char* component, const char* vhost, const char* key,
                           const char* filename, char* errortext, std::size_t errortextlength) {
    if (filename == nullptr || std::strlen(filename) >= kNameLimit) return KELDOR_NOT_OK;
    return writeSetting(user, component, vhost, key, filename, errortext, errortextlength);
}

} // namespace

// Unlike the file names, missing flags get no default written, so this read leaves the store
// alone. The missing-record text stays in errortext even with KELDOR_OK; go by the return code.
KELDOR_Retcode Configuration::getTraceFlags(const char* user, const char* component, const char* virtualhostname,
                                            char* flags, std::size_t length, char* errortext,
                                            std::size_t errortextlength) {
    char err[RTE_ERRTEXT_SIZE] = "";
    if (read(user, component, virtualhostname, "TRACEFLAGS", flags, length, err)) return KELDOR_OK;
    if (errortext == nullptr || errortextlength == 0) return KELDOR_NOT_OK;
    copyError(err, errortext, errortextlength);
    if (std::strcmp(errortext, RTE_RECORD_MISSING_TEXT) == 0) {
        if (length != 0) flags[0] = '\0';
        return KELDOR_OK;
    }
    return KELDOR_NOT_OK;
}

KELDOR_Retcode Configuration::setTraceFlags(const char* user, const char* component, const char* virtualhostname,
                                            const char* flags, char* errortext, std::size_t errortextlength) {
    return writeSetting(user, component, virtualhostname, "TRACEFLAGS", flags, errortext, errortextlength);
}

// Hands out the template as stored; "%p" is not replaced here. The first call on a missing record
// writes to the store.
KELDOR_Retcode Configuration::getTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                               char* filename, std::size_t length, char* errortext,
                                               std::size_t errortextlength) {
    return readWithDefault(user, component, virtualhostname, "TRACEFILENAME", "keldortrace-%p.prt", filename, length,
                           errortext, errortextlength, false);
}

KELDOR_Retcode Configuration::setTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                               char* filename, char* errortext, std::size_t errortextlength) {
    return setFileName(user, component, virtualhostname, "TRACEFILENAME", filename, errortext, errortextlength);
}

KELDOR_Retcode Configuration::setProfileFileName(const char* user, const char* component,
                                                 const char* virtualhostname, char* filename, char* errortext,
                                                 std::size_t errortextlength) {
    return setFileName(user, component, virtualhostname, "PROFILEFILENAME", filename, errortext, errortextlength);
}

KELDOR_Retcode Configuration::getFullTraceFileName(const char* user, const char* component,
                                                   const char* virtualhostname, char* filename, std::size_t length,
                                                   char* errortext, std::size_t errortextlength) {
    // The template goes to a local buffer because the directory has to be put in front of it.
    // filename is written only once the name is completed.
    char name[kNameLimit];
    if (readWithDefault(user, component, virtualhostname, "TRACEFILENAME", "keldortrace-%p.prt", name, sizeof name,
                        errortext, errortextlength, false) != KELDOR_OK)
        return KELDOR_NOT_OK;
    // A failure here leaves errortext unset, and a default written by the read stays stored. A
    // bare name such as "keldortrace-%p.prt" fails the path rule.
    return completePath(name, filename, length);
}

// Works as getFullTraceFileName does, on the record that setProfileFileName writes.
KELDOR_Retcode Configuration::getFullProfileFileName(const char* user, const char* component,
                                                     const char* virtualhostname, char* filename, std::size_t length,
                                                     char* errortext, std::size_t errortextlength) {
    char name[kNameLimit];
    if (readWithDefault(user, component, virtualhostname, "PROFILEFILENAME", "keldorprofile-%p.prt", name,
                        sizeof name, errortext, errortextlength, false) != KELDOR_OK)
        return KELDOR_NOT_OK;
    return completePath(name, filename, length);
}

KELDOR_Retcode Configuration::getSharedMemoryName(const char* user, const char* component,
                                                  const char* virtualhostname, char* filename, std::size_t length,
                                                  char* errortext, std::size_t errortextlength) {
    // Holds the lower-cased default while readWithDefault runs, so it must live in this frame.
    SharedMemoryDefault fallback;
    return readWithDefault(user, component, virtualhostname, "TRACESHAREDMEMORY",
                           sharedMemoryDefault(component, fallback), filename, length, errortext, errortextlength,
                           true);
}

// Stricter than the path rule: "./" names are refused too, and the current directory is never
// added. A missing record for "KELDOR" is stored as "keldortrace.shm" and the call still returns
// KELDOR_NOT_OK, without a text.
KELDOR_Retcode Configuration::getFullSharedMemoryName(const char* user, const char* component,
                                                      const char* virtualhostname, char* filename, std::size_t length,
                                                      char* errortext, std::size_t errortextlength) {
    char name[kNameLimit];
    SharedMemoryDefault fallback;
    if (readWithDefault(user, component, virtualhostname, "TRACESHAREDMEMORY", sharedMemoryDefault(component, fallback),
                        name, sizeof name, errortext, errortextlength, true) != KELDOR_OK)
        return KELDOR_NOT_OK;
    if (name[0] != '/') return KELDOR_NOT_OK;
    const std::size_t n = std::strlen(name);
    if (n + 1 > length) return KELDOR_NOT_OK;
    std::memcpy(filename, name, n + 1);
    return KELDOR_OK;
}

// Does not touch the store: user, component, host and the error buffer are ignored, so failures
// carry no text. tmpfilename is only read, and null is refused because completePath looks at its
// first character.
KELDOR_Retcode Configuration::getFullFileName(const char*, const char*, const char*, char* tmpfilename,
                                              char* filename, std::size_t length, char*, std::size_t) {
    if (tmpfilename == nullptr) return KELDOR_NOT_OK;
    return completePath(tmpfilename, filename, length);
}

} // namespace KELDOR

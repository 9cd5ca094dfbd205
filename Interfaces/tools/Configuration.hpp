// The client's stored trace settings: the trace option string, the trace
// and profile file name templates and the shared trace file name, kept as
// plain-text records of the user's secure store (UserConfigString.hpp).
//
// All operations are static and keep no state. user: a non-empty name asks
// for another user's store, which this platform refuses; component: null
// or empty means "KELDOR"; virtualhostname: the profile directory's host
// part (null or empty: the node name). errortext/errortextlength describe
// an optional buffer for a failure text.
#pragma once

#include <cstddef>

#include "Encoding/ClientRetcode.hpp"

namespace KELDOR {

class Configuration {
public:
    // "TRACEFLAGS" into flags; a missing record is success with the empty
    // string when an errortext buffer is given.
    static KELDOR_Retcode getTraceFlags(const char* user, const char* component, const char* virtualhostname,
                                        char* flags, std::size_t length, char* errortext,
                                        std::size_t errortextlength);
    static KELDOR_Retcode setTraceFlags(const char* user, const char* component, const char* virtualhostname,
                                        const char* flags, char* errortext, std::size_t errortextlength);

    // "TRACEFILENAME", written with "keldortrace-%p.prt" first when missing.
    static KELDOR_Retcode getTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                           char* filename, std::size_t length, char* errortext,
                                           std::size_t errortextlength);
    // Refuses (without a text) a null name or one of 1024 characters or more.
    static KELDOR_Retcode setTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                           char* filename, char* errortext, std::size_t errortextlength);
    static KELDOR_Retcode setProfileFileName(const char* user, const char* component, const char* virtualhostname,
                                             char* filename, char* errortext, std::size_t errortextlength);

    // The stored (or default) name as a full path: an absolute name as it
    // is, "./" or ".\" completed with the current directory; else failure.
    static KELDOR_Retcode getFullTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                               char* filename, std::size_t length, char* errortext,
                                               std::size_t errortextlength);
    static KELDOR_Retcode getFullProfileFileName(const char* user, const char* component,
                                                 const char* virtualhostname, char* filename, std::size_t length,
                                                 char* errortext, std::size_t errortextlength);

    // "TRACESHAREDMEMORY", written with its default first when missing.
    static KELDOR_Retcode getSharedMemoryName(const char* user, const char* component, const char* virtualhostname,
                                              char* filename, std::size_t length, char* errortext,
                                              std::size_t errortextlength);
    // The shared trace file name when it is an absolute path.
    static KELDOR_Retcode getFullSharedMemoryName(const char* user, const char* component,
                                                  const char* virtualhostname, char* filename, std::size_t length,
                                                  char* errortext, std::size_t errortextlength);

    // Completes tmpfilename into filename by the path rule above.
    static KELDOR_Retcode getFullFileName(const char* user, const char* component, const char* virtualhostname,
                                          char* tmpfilename, char* filename, std::size_t length, char* errortext,
                                          std::size_t errortextlength);
};

} // namespace KELDOR

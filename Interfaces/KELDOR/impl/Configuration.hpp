// The client's stored trace configuration, read by the runtime: the stored
// trace option string and the trace file name template. The records live
// in the user's secure store; until the store is part of the library they
// read as an empty store: no stored option string, and the default trace
// file name.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/support/ClientRetcode.hpp"

namespace KELDOR {

class Configuration {
public:
    // The stored trace option string into flags (length bytes); a store
    // without the record gives the empty string. KELDOR_OK on success.
    static KELDOR_Retcode getTraceFlags(const char* user, const char* component, const char* virtualhostname,
                                        char* flags, std::size_t length, char* errortext,
                                        std::size_t errortextlength);
    // The stored trace file name template ("keldortrace-%p.prt" when none
    // is stored).
    static KELDOR_Retcode getTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                           char* filename, std::size_t length, char* errortext,
                                           std::size_t errortextlength);
};

} // namespace KELDOR

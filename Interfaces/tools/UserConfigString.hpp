// One stored client setting: the plain-text record "ZRN/<component>/<key>"
// of the user's secure store, in the profile directory for the virtual
// host. The two routines hold no state; each configures the store anew.
#pragma once

#include <cstdint>

using KELDOR_Int4 = std::int32_t;
// 1 success, 0 failure.
using RTE_IniFileResult = std::int32_t;
// Size of the error text buffers of these routines.
inline constexpr int RTE_ERRTEXT_SIZE = 256;
// The error text of a read whose record is missing.
inline constexpr char RTE_RECORD_MISSING_TEXT[] = "error profile not found";

namespace KELDOR {

// Reads the value into filename (at most len bytes with the terminating
// NUL; a longer value is cut). On failure inires is 0 and err (256 bytes)
// holds "error profile not found", "error getuser" or "profile path
// error: ...". configfile is ignored; a non-empty user always fails here.
void RTE_GetUserConfigString(const char* user, const char* configfile, const char* component, const char* regKey,
                             const char* vhost, char* filename, KELDOR_Int4 len, char* err, RTE_IniFileResult& inires);

// Writes defaultFileName (any value) as the record's plain-text value; on
// failure inires is 0 and err holds "error putuser" or "profile path error: ...".
void RTE_PutUserConfigString(const char* user, const char* configfile, const char* component, const char* regKey,
                             const char* vhost, const char* defaultFileName, char* err, RTE_IniFileResult& inires);

} // namespace KELDOR

// The user's profile directory: the effective user's home directory (from
// the password database), "/.zrn/" and the virtual host or, for an empty
// host, the machine's node name. The secure store keeps its files there,
// and the shared trace flag file lies there.
#pragma once

#include "ubx/string.hpp"

namespace KELDOR {

// Sets path to the profile directory of vhost (null or empty: the node
// name) and creates the missing directories, owner-only. Throws
// KELDOR__ERR_KELDOR_TRACESHM_CANNOT_OPEN_FILE with the system error when
// the user's entry or a directory cannot be had.
void getUserProfilePath(ubxc::string& path, const char* vhost);

} // namespace KELDOR

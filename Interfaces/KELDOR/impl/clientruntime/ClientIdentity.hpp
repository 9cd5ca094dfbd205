// Who the client is: the client id sent with the logon, the path of the
// loaded library file and the virtual host name configured next to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Encoding/StringEncodingType.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

// An empty function whose address lies in the library's own mapping.
void moduleAnchor();

// Replaces clientid by "<pid>@<hostname in CESU-8>"; a host name that cannot
// be converted gives "<pid>@invalid hostname". A shortage raises
// ubxc::bad_alloc and leaves clientid as it was.
void formatClientId(long pid, const char* hostname, size_t hostnameLength,
                    KELDOR_StringEncodingType::Encoding hostnameEncoding, ubxc::string& clientid,
                    ubxc::allocator& allocator);

// Reads a process map (the layout of /proc/self/maps) and returns the path
// of the mapping that contains address, or an empty string.
ubxc::string moduleFileNameFromMaps(FILE* maps, uintptr_t address, ubxc::allocator& allocator);

// The installation file that belongs to a library file: its directory
// followed by "install/installation.ini"; empty when the path has no
// directory other than the root.
ubxc::string installationFileName(const ubxc::string& moduleFileName, ubxc::allocator& allocator);

// Sets hostname from the first line of f that begins with "Hostname=";
// leaves it unchanged when there is no such line or it does not end in a
// newline.
void readHostname(FILE* f, ubxc::string& hostname);

// Reads the virtual host name from the installation file of the library
// file moduleFileName; leaves hostname unchanged when there is none.
void readVirtualHost(const ubxc::string& moduleFileName, ubxc::string& hostname);

} // namespace KELDOR

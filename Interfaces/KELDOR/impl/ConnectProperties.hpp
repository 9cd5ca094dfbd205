// Connect properties as the physical connection reads them: keys and
// values as text, iterated in key order.
#pragma once

#include "ubx/ext/map.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

using ConnectProperties = ubxc::map<ubxc::basic_string<char>, ubxc::basic_string<char>>;

}  // namespace KELDOR

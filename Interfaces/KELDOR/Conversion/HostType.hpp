// The host types an application binds its variables as, and the length and
// indicator type of host variables, from the public headers. The output
// conversion is chosen by them.
#pragma once

#include "Interfaces/KELDOR/public/KELDOR_HostType.hpp"

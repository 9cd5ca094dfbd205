// Results of the client's public calls, from the public headers. The
// encoded string reports its copies and conversions with them.
#pragma once

#include "Interfaces/KELDOR/public/KELDOR_Retcode.hpp"

// The numbering of text encodings that the client's interfaces use, from
// the public headers.
#pragma once

#include "Interfaces/KELDOR/public/KELDOR_StringEncodingType.hpp"

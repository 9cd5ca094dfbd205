// Comparison of secrets (verifiers, hashed cookies) whose running time does
// not depend on where the first difference lies.
#pragma once

#include <cstddef>

namespace Authentication::Common {

// True when the length bytes at a and b are equal; looks at every byte.
bool equalsConstantTime(const void* a, const void* b, size_t length);

} // namespace Authentication::Common

// Constant-time comparison of secrets.
#include "Authentication/Common/ConstantTime.hpp"

namespace Authentication::Common {

bool equalsConstantTime(const void* a, const void* b, size_t length) {
    // Volatile reads keep the compiler from ending the loop at the first
    // difference.
    const volatile unsigned char* left = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* right = static_cast<const volatile unsigned char*>(b);
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    return difference == 0;
}

} // namespace Authentication::Common

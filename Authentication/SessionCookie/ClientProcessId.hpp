// The client's process id as the cookie catalog keeps it.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace Authentication::SessionCookie {

// Base 10 (leading blanks and a sign allowed) up to the first non-digit,
// truncated to 32 bits with its sign.
inline int64_t clientProcessIdOf(const char* text) {
    return static_cast<int64_t>(static_cast<int32_t>(std::strtoll(text, nullptr, 10)));
}

}  // namespace Authentication::SessionCookie

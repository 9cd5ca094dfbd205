// The runtime getters an application calls once to build its environment
// over. For applications only: the library's own sources declare them with
// their full types.
#pragma once

#include "KELDOR_Api.hpp"

namespace KELDOR {
// The process-wide client runtime; the error text arguments are not written.
KELDOR_API Runtime* GetClientRuntime(char* errorText, int errorTextSize);
}  // namespace KELDOR

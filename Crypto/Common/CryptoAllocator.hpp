// The one allocator from which crypto objects allocate unless given another.
#pragma once

#include "ubx/impl/memory.hpp"

namespace Crypto {

// The process-wide sub-allocator "Crypto" (system component), created on
// the first call and never destroyed.
ubxc::allocator& getAllocator();
// The counted handle that holds it.
ubxc::allocator_handle& get_Allocator();

} // namespace Crypto

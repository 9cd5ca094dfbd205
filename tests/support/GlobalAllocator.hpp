// The foundation library's global allocator, which most tests hand to the
// code they test: one name for it in every test (using keldor::test::alloc).
#pragma once

#include "ubx/impl/memory.hpp"

namespace keldor::test {

inline ubxc::allocator& alloc() { return ubxc::allocator::internal_global_allocator(); }

}  // namespace keldor::test

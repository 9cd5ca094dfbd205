// An object that allocates from, and reaches services through, a runtime.
#pragma once

#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"

namespace KELDOR {

class RuntimeItem {
public:
    RuntimeItem(Runtime& runtime, ubxc::allocator& allocator) : m_runtime(runtime), m_allocator(allocator) {}
    Runtime& runtime() const { return m_runtime; }
    ubxc::allocator& allocator() const { return m_allocator; }

protected:
    Runtime& m_runtime;
    ubxc::allocator& m_allocator;
};

}  // namespace KELDOR

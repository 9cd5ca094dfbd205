// Whether the failing heap of an allocation failure sweep delivered its
// failure in this process since a point: a forked child copies that heap
// with its count and may meet the failure in place of its parent.
#pragma once

#include <dlfcn.h>

namespace keldor::test {

// Never met without the failing heap preloaded.
class HeapFailureWatch {
public:
    HeapFailureWatch() : m_hit(reinterpret_cast<Hit>(::dlsym(RTLD_DEFAULT, "failing_heap_hit"))) {
        m_before = m_hit != nullptr && m_hit() != 0;
    }

    // The failure was delivered after the watch was made.
    bool met() const { return m_hit != nullptr && !m_before && m_hit() != 0; }

private:
    using Hit = int (*)();
    Hit m_hit;
    bool m_before = false;
};

} // namespace keldor::test

// Whether the failing heap of an allocation failure sweep delivered its
// failure in this process since a point: a forked child copies that heap
// with its count and may meet the failure in place of its parent.
#pragma once

#include "tests/support/FailingHeapControls.hpp"

namespace keldor::test {

// Never met without the failing heap preloaded.
class HeapFailureWatch {
public:
    HeapFailureWatch() : HeapFailureWatch(FailingHeapControls{}) {}
    // For a caller that keeps the controls across many watches.
    explicit HeapFailureWatch(const FailingHeapControls& heap) : m_hit(heap.hit), m_before(struck()) {}

    // The failure was delivered after the watch was made.
    bool met() const { return !m_before && struck(); }

private:
    bool struck() const { return m_hit != nullptr && m_hit() != 0; }

    int (*m_hit)();
    bool m_before;
};

} // namespace keldor::test

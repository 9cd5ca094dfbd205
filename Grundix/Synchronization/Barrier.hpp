// A one-shot rendezvous of exactly one waiting context and one signalling
// context, in either order. Every transition is one compare-and-swap on a
// single word; a second wait or signal, or a third party, is a misuse that
// ends the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "ubx/base/utility.hpp"

namespace Execution {
class Context;
}

namespace Synchronization {

class Barrier : public ubxc::non_copyable {
public:
    // Word values besides a waiting context.
    static constexpr uintptr_t Idle = 0;
    static constexpr uintptr_t SignalBeforeWait = 1;
    static constexpr uintptr_t SignaledAndWaited = 2;

    Barrier() : m_pContext(Idle) {}

    void wait(Execution::Context& context);
    void wait();
    void signal(Execution::Context& context);
    void signal();
    // Returns a completed (or idle) barrier to idle and gives the old word;
    // a barrier in use cannot be reset.
    uintptr_t resetForReuse();
    [[noreturn]] void reportError(const char* msg, Execution::Context* unexpectedCtx);

    uintptr_t state() const { return m_pContext.load(std::memory_order_acquire); }

private:
    std::atomic<uintptr_t> m_pContext;
};

} // namespace Synchronization

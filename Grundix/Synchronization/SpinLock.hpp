// A busy-waiting lock whose whole state is one 32-bit word, so it can live in
// memory shared between processes. It has no owner and is not re-entrant:
// locking it twice on one thread, or unlocking it while free, is a caller
// error it does not detect. Meant for short critical sections only; a waiter
// gives up its time slice once per 1024 failed attempts.
#pragma once

#include <atomic>
#include <cstdint>

#include "ubx/base/utility.hpp"

namespace Synchronization::impl {

class SpinLock : public ubxc::non_copyable {
public:
    SpinLock() : m_count(0) {}
    ~SpinLock() = default;

    // One attempt from free to held; true when it succeeded.
    bool tryLock() { return swap(0, 1); }
    // Spins until the word changes from free to held.
    void lock() { spinSwap(0, 1); }
    // Changes the word from held to free.
    void unlock() { spinSwap(1, 0); }

    // Held or free, as last seen.
    bool isLocked() const { return m_count.load(std::memory_order_relaxed) != 0; }

    // Failed attempts after which a waiter yields once (and again after each
    // further such run).
    static constexpr uint64_t yieldInterval = 1024;
    // Called instead of the system's yield when set (for observing the spin).
    using YieldHook = void (*)(uint64_t failures);
    static void setYieldHook(YieldHook hook);

private:
    bool swap(uint32_t from, uint32_t to) {
        return m_count.compare_exchange_strong(from, to, std::memory_order_seq_cst);
    }
    void spinSwap(uint32_t from, uint32_t to);

    std::atomic<uint32_t> m_count; // 0 free, 1 held
};

static_assert(sizeof(SpinLock) == 4, "the spin lock is one word, for shared memory");

} // namespace Synchronization::impl

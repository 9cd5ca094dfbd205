// The process-wide entropy pool: a SHA1PRNG seeded once from the kernel's
// random source. There is no weaker fallback: without a secure source the
// pool stays unseeded and every read fails.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Primitive/RNG.hpp"
#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"

namespace Crypto::Primitive {

namespace {

// Static storage that is never destroyed: the pool may be used until the
// process ends.
alignas(EntropyPool) unsigned char s_PoolSpace[sizeof(EntropyPool)];
alignas(SHA1PRNG) unsigned char s_GeneratorSpace[sizeof(SHA1PRNG)];
alignas(Synchronization::SystemMutex) unsigned char s_MutexSpace[sizeof(Synchronization::SystemMutex)];
Synchronization::SystemMutex* s_pReadMutex = nullptr;

using Scope = Synchronization::LockedScope<Synchronization::SystemMutex, false>;

} // namespace

EntropyPool::EntropyPool() : PRNG(nullptr), isInitialized(false), m_InitRun(false) {}

EntropyPool* EntropyPool::getInstance() {
    static EntropyPool* pool = [] {
        s_pReadMutex = new (s_MutexSpace) Synchronization::SystemMutex();
        return new (s_PoolSpace) EntropyPool();
    }();
    return pool;
}

bool EntropyPool::gatherEntropy(uint32_t* Buffer) {
    auto* out = reinterpret_cast<unsigned char*>(Buffer);
    size_t have = 0;
    while (have < 20) {
        // Blocks only until the kernel's generator is seeded at boot.
        const ssize_t got = ::getrandom(out + have, 20 - have, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::explicit_bzero(out, 20);
            return false;
        }
        have += static_cast<size_t>(got);
    }
    return true;
}

void EntropyPool::initializeOnce(void* arg) {
    auto* pool = static_cast<EntropyPool*>(arg);
    uint32_t seed[5];
    if (!pool->gatherEntropy(seed)) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Entropy pool: no secure random source (getrandom failed)");
        // Leaving by exception keeps the guard open, so the next call tries again.
        ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "no secure random source"));
    }
    SHA1PRNG* generator = new (s_GeneratorSpace) SHA1PRNG(Crypto::getAllocator());
    generator->setSeed(seed, sizeof seed);
    ::explicit_bzero(seed, sizeof seed);
    pool->PRNG = generator;
    pool->isInitialized = true;
}

bool EntropyPool::initialize() {
    // The guard's own flag is the fast path once the pool is seeded.
    try {
        Execution::runOnceUnchecked(&EntropyPool::initializeOnce, this, m_InitRun);
    } catch (const ubxc::runtime_error&) {
        return false;
    }
    return isInitialized;
}

bool EntropyPool::read(void* DataOut, size_t Length) {
    if (!initialize()) return false;
    // The shared generator's K and V change with every read.
    Scope scope(*s_pReadMutex);
    return PRNG->read(DataOut, Length);
}

} // namespace Crypto::Primitive

// The random generators: the device reader, the HMAC_DRBG generator and the
// arithmetic generator, and their factory.
#include "Crypto/Primitive/RNG.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "Crypto/Common/AllocatedObject.hpp"

namespace Crypto::Primitive {

// Provides three random generators behind one factory: one reads the system device, one derives
// its output from a keyed hash, and one uses simple modular arithmetic. The last two hold a state
// that setSeed replaces; if read comes first, they seed themselves from EntropyPool. Each read
// then advances that state, so equal seeds followed by equal reads give equal output.
RNG* RNG::create(Type type, ubxc::allocator& allocator) {
    switch (type) {
    case TypeSysRNG:
        return Crypto::impl::constructIn<SysRNG>(allocator, allocator);
    case TypeSHA1PRNG:
        return Crypto::impl::constructIn<SHA1PRNG>(allocator, allocator);
    case TypeSimplePRNG:
        return Crypto::impl::constructIn<SimplePRNG>(allocator, allocator);
    }
    return nullptr;
}

// Takes the pointer by reference and nulls it, so a repeated call does nothing.
void RNG::destroy(RNG*& rng) {
    if (rng == nullptr) return;
    Crypto::impl::destroyIn(rng, rng->m_Allocator);
    rng = nullptr;
}

// --- SysRNG

SysRNG::~SysRNG() {
    if (m_fdDevURandom != -1) ::close(m_fdDevURandom);
}

bool SysRNG::read(void* data, size_t length) {
    if (m_fdDevURandom == -1) {
        // Opened at the first read and kept for later ones; -1 marks that no descriptor is open.
        m_fdDevURandom = ::open("/dev/urandom", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fdDevURandom == -1) return false;
    }
    const ssize_t got = ::read(m_fdDevURandom, data, length);
    // A short read counts as failure, though data may already be partly filled. Dropping the
    // descriptor makes the next call open the device afresh.
    if (got < 0 || static_cast<size_t>(got) != length) {
        ::close(m_fdDevURandom);
        m_fdDevURandom = -1;
        return false;
    }
    return true;
}

// --- SHA1PRNG

SHA1PRNG::SHA1PRNG(ubxc::allocator& allocator)
    : RNG(allocator, TypeSHA1PRNG), Initialization(Uninitialized), K{}, V{}, Context(allocator) {}

SHA1PRNG::~SHA1PRNG() {
    ::explicit_bzero(K, sizeof K);
    ::explicit_bzero(V, sizeof V);
}

// One half of the HMAC_DRBG update: K becomes the MAC of V, separator and Data under the old K,
// then V is recomputed under the new K. V must come second, because it depends on that new key.
void SHA1PRNG::updateHalf(unsigned char separator, const void* Data, size_t Length) {
    Context.initialize(K, sizeof K);
    Context.update(V, sizeof V);
    Context.update(&separator, 1);
    Context.update(Data, Length);
    Context.final(K, sizeof K);
    Context.initialize(K, sizeof K);
    Context.update(V, sizeof V);
    Context.final(V, sizeof V);
}

void SHA1PRNG::addEntropy(const void* Data, size_t Length) {
    updateHalf(0x00, Data, Length);
    updateHalf(0x01, Data, Length);
}

void SHA1PRNG::initialize(const void* Data, size_t Length) {
    // Both values are reset before the seed is mixed in, so nothing of an earlier seed survives.
    std::memset(V, 0x01, sizeof V);
    std::memset(K, 0x00, sizeof K);
    addEntropy(Data, Length);
}

bool SHA1PRNG::setSeed(const void* SeedData, size_t SeedLength) {
    Initialization = Seeded;
    initialize(SeedData, SeedLength);
    return true;
}

bool SHA1PRNG::read(void* data, size_t length) {
    if (Initialization == Uninitialized) {
        unsigned char seed[20];
        // On failure Initialization stays Uninitialized, so the next read tries the pool again.
        if (!EntropyPool::getInstance()->read(seed, sizeof seed)) return false;
        Initialization = EntropyPoolUsed;
        initialize(seed, sizeof seed);
        ::explicit_bzero(seed, sizeof seed);
    }
    auto* out = static_cast<unsigned char*>(data);
    while (length > 0) {
        Context.initialize(K, sizeof K);
        Context.update(V, sizeof V);
        // V is both input and output here; it has been absorbed before final overwrites it. Each
        // pass yields one V of output.
        Context.final(V, sizeof V);
        const size_t step = length < sizeof V ? length : sizeof V;
        std::memcpy(out, V, step);
        out += step;
        length -= step;
    }
    // Replaces K and V after the output is taken. Splitting a request therefore changes the
    // stream: two short reads do not equal one long read.
    updateHalf(0x00, nullptr, 0);
    return true;
}

// --- SimplePRNG

bool SimplePRNG::setSeed(const void* SeedData, size_t SeedLength) {
    const auto* seed = static_cast<const unsigned char*>(SeedData);
    m_Initialization = Seeded;
    m_maxValue = 0x3FFFFFFF;
    uint32_t word = 0;
    std::memcpy(&word, seed, SeedLength < 4 ? SeedLength : 4);
    m_Seed1 = word % m_maxValue;
    // A seed of four bytes or fewer skips this, and both seeds get the same value. With 5 to 7
    // bytes, word keeps its earlier bytes where no new ones arrive.
    if (SeedLength > 4) {
        const size_t more = SeedLength - 4 < 4 ? SeedLength - 4 : 4;
        std::memcpy(&word, seed + 4, more);
    }
    m_Seed2 = word % m_maxValue;
    return true;
}

bool SimplePRNG::read(void* data, size_t length) {
    if (m_Initialization == Uninitialized) {
        uint32_t seeds[2];
        if (!EntropyPool::getInstance()->read(seeds, sizeof seeds)) return false;
        m_maxValue = 0x3FFFFFFF;
        m_Initialization = EntropyPoolUsed;
        m_Seed1 = seeds[0] % m_maxValue;
        m_Seed2 = seeds[1] % m_maxValue;
    }
    auto* out = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < length; i += 4) {
        // Both seeds are below 0x3FFFFFFF, so the sum is at most 4 * 0x3FFFFFFE = 0xFFFFFFF8 and
        // fits in 32 bits. The next line uses the new m_Seed1: from 1 and 2 come 5, then 5 + 2 +
        // 33 = 40.
        m_Seed1 = (3 * m_Seed1 + m_Seed2) % m_maxValue;
        m_Seed2 = (m_Seed1 + m_Seed2 + 33) % m_maxValue;
        // The last step copies only what is left: a length of 10 is filled as 4, 4 and 2 bytes.
        std::memcpy(out + i, &m_Seed1, length - i < 4 ? length - i : 4);
    }
    return true;
}

} // namespace Crypto::Primitive

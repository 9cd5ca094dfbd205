// Random generators of our own behind one interface with a factory by type:
// SysRNG reads "/dev/urandom"; SHA1PRNG is the HMAC_DRBG construction over
// HMAC-SHA-1; SimplePRNG is a small arithmetic generator that is not for
// secrets. The deterministic generators seed themselves from the
// process-wide EntropyPool when nobody seeded them, and fail rather than
// run unseeded when the pool has no secure source.
//
// One thread per generator object; the pool serialises its own users.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Crypto/Primitive/HMAC.hpp"

namespace Crypto::Primitive {

class RNG {
public:
    enum Type { TypeSysRNG = 1, TypeSHA1PRNG = 2, TypeSimplePRNG = 3 };

    // Null for an unknown type.
    static RNG* create(Type type, ubxc::allocator& allocator);
    // Destroys and frees rng and sets it to null (null is ignored).
    static void destroy(RNG*& rng);

    // Fills length bytes; false when no random bytes could be had.
    virtual bool read(void* data, size_t length) = 0;
    virtual bool setSeed(const void* SeedData, size_t SeedLength) = 0;
    virtual ~RNG() = default;

    Type getType() const { return m_Type; }

protected:
    RNG(ubxc::allocator& allocator, Type type) : m_Allocator(allocator), m_Type(type) {}
    RNG(const RNG&) = delete;
    RNG& operator=(const RNG&) = delete;

    ubxc::allocator& m_Allocator;
    Type m_Type;
};

class SysRNG : public RNG {
public:
    explicit SysRNG(ubxc::allocator& allocator) : RNG(allocator, TypeSysRNG), m_fdDevURandom(-1) {}
    ~SysRNG() override;
    // One read of the device; a failed or short read closes it, and the
    // next call opens it again.
    bool read(void* data, size_t length) override;
    // The device takes no seed: false.
    bool setSeed(const void*, size_t) override { return false; }

private:
    int32_t m_fdDevURandom;
};

class SHA1PRNG : public RNG {
public:
    enum InitializationType { Uninitialized = 0, Seeded = 1, EntropyPoolUsed = 2 };

    explicit SHA1PRNG(ubxc::allocator& allocator);
    ~SHA1PRNG() override;
    // Unseeded, the first read seeds from the entropy pool; false (and
    // nothing written) when the pool has no secure source.
    bool read(void* data, size_t length) override;
    bool setSeed(const void* SeedData, size_t SeedLength) override;
    // V = 0x01.., K = 0x00.., then addEntropy.
    void initialize(const void* Data, size_t Length);
    // The HMAC_DRBG update, always with both halves.
    void addEntropy(const void* Data, size_t Length);

private:
    // K = H(K, V || separator || Data); V = H(K, V).
    void updateHalf(unsigned char separator, const void* Data, size_t Length);

    InitializationType Initialization;
    unsigned char K[20];
    unsigned char V[20];
    HMACSHA1 Context;
};

class SimplePRNG : public RNG {
public:
    enum InitializationType { Uninitialized = 0, Seeded = 1, EntropyPoolUsed = 2 };

    explicit SimplePRNG(ubxc::allocator& allocator)
        : RNG(allocator, TypeSimplePRNG), m_Initialization(Uninitialized), m_Seed1(0), m_Seed2(0), m_maxValue(0) {}
    // Unseeded, the first read seeds from the entropy pool; false when the
    // pool has no secure source.
    bool read(void* data, size_t length) override;
    bool setSeed(const void* SeedData, size_t SeedLength) override;

private:
    InitializationType m_Initialization;
    uint32_t m_Seed1;
    uint32_t m_Seed2;
    uint32_t m_maxValue;
};

// The process-wide SHA1PRNG seeded from the kernel's random source
// (getrandom). initialize runs once per process under a one-time guard and
// is tried again while it fails; reads are serialised.
class EntropyPool {
public:
    static EntropyPool* getInstance();
    // True once the pool is seeded from a secure source.
    bool initialize();
    // Initialises the pool when needed; false when there is no secure source.
    bool read(void* DataOut, size_t Length);
    // 20 bytes from the kernel's random source; false when there are none.
    bool gatherEntropy(uint32_t* Buffer);

private:
    EntropyPool();
    static void initializeOnce(void* pool);

    SHA1PRNG* PRNG;
    bool isInitialized;
    bool m_InitRun;
};

} // namespace Crypto::Primitive

// Message digests of our own (MD5, SHA-1, SHA-256) behind one interface
// with a factory by type, so that password logon, cookies, HMAC and the
// random generators work without an external crypto library.
//
// Use: create (or embed), initialize, any number of update, one final.
// After final the state is cleared; a new message starts with initialize.
// Nothing throws except the factory's allocation. One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ubx/impl/memory.hpp"

namespace Crypto::Primitive {

class MAC {
public:
    enum Type { TypeMD5 = 1, TypeSHA1 = 2, TypeSHA256 = 3 };

    // A cleared, uninitialised digest of type from allocator; null for an
    // unknown type.
    static MAC* create(Type type, ubxc::allocator& allocator);
    // Destroys and frees mac (null is ignored).
    static void destroy(MAC* mac) noexcept;

    virtual unsigned long getLength() = 0;
    virtual void initialize() = 0;
    // A null or empty input is ignored (with a debug trace record).
    virtual void update(const void* data, unsigned long length) = 0;
    virtual void final(void* output, unsigned long length) = 0;
    virtual ~MAC() = default;

    Type getType() const { return m_Type; }
    ubxc::allocator& getAllocator() const { return m_Allocator; }

protected:
    MAC(Type type, ubxc::allocator& allocator) : m_Type(type), m_Allocator(allocator) {}
    MAC(const MAC&) = delete;
    MAC& operator=(const MAC&) = delete;
    // The debug record of an ignored update.
    static void traceNullUpdate(const void* data, unsigned long length);

    Type m_Type;
    ubxc::allocator& m_Allocator;
};

// RFC 1321.
void MD5Transform(uint32_t* state, const uint32_t* block);

class MD5 : public MAC {
public:
    explicit MD5(ubxc::allocator& allocator);
    ~MD5() override;
    unsigned long getLength() override { return 16; }
    void initialize() override;
    void update(const void* data, unsigned long length) override;
    // Writes the first min(length, 16) digest bytes.
    void final(void* output, unsigned long length) override;
    void reset();

private:
    uint32_t m_State[4];
    uint32_t m_Count[2];
    uint32_t m_In[16];
};

// FIPS 180 / RFC 3174, byte by byte as the RFC's reference.
class SHA1 : public MAC {
public:
    explicit SHA1(ubxc::allocator& allocator);
    ~SHA1() override;
    unsigned long getLength() override { return 20; }
    void initialize() override;
    void update(const void* data, unsigned long length) override;
    // Writes the first min(length, 20) digest bytes; nothing when corrupted.
    void final(void* output, unsigned long length) override;
    void reset();
    void process();

private:
    uint32_t IntermediateHash[5];
    uint32_t LengthLow;
    uint32_t LengthHigh;
    uint32_t MessageBlockIndex;
    uint8_t MessageBlock[64];
    bool Corrupted;
};

// FIPS 180-4.
class SHA256 : public MAC {
public:
    explicit SHA256(ubxc::allocator& allocator);
    ~SHA256() override;
    unsigned long getLength() override { return 32; }
    void initialize() override;
    void update(const void* data, unsigned long length) override;
    // Writes the 32-byte digest; into fewer than 32 bytes it writes nothing.
    void final(void* output, unsigned long length) override;
    void process(const unsigned char* block);

private:
    void clear();

    uint32_t m_Count[2];
    uint32_t m_State[8];
    uint8_t m_In[64];
    static const uint8_t SHA256Padding[64];
};

} // namespace Crypto::Primitive

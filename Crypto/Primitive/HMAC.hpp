// Keyed message authentication codes (RFC 2104) over the built-in digests:
// HMAC-MD5, HMAC-SHA-1 and HMAC-SHA-256, behind one interface with a
// factory by type.
//
// Use: initialize(key) before every message, any number of update, one
// final; final clears both digest states. One thread per object.
#pragma once

#include "Crypto/Primitive/MAC.hpp"

namespace Crypto::Primitive {

class HMAC {
public:
    enum Type { TypeMD5 = 1, TypeSHA1 = 2, TypeSHA256 = 3 };

    // A new HMAC of type from allocator; null for an unknown type.
    static HMAC* create(Type type, ubxc::allocator& allocator);
    static void destroy(HMAC* hmac) noexcept;

    virtual unsigned long getLength() = 0;
    // Key may be null only with Length 0. Keys longer than 64 bytes are
    // digested first.
    virtual void initialize(const void* Key, unsigned long Length) = 0;
    virtual void update(const void* InputData, unsigned long Length) = 0;
    // Writes the first min(Length, H) bytes of the MAC.
    virtual void final(void* OutputData, unsigned long Length) = 0;
    virtual void precalc(void*, unsigned long) {}
    virtual void import(void*, unsigned long) {}
    virtual ~HMAC() = default;

    ubxc::allocator& getAllocator() const { return m_Allocator; }
    Type getType() const { return m_Type; }

protected:
    HMAC(ubxc::allocator& allocator, Type type) : m_Allocator(allocator), m_Type(type) {}
    HMAC(const HMAC&) = delete;
    HMAC& operator=(const HMAC&) = delete;

    ubxc::allocator& m_Allocator;
    Type m_Type;
};

// One class per digest: the inner and the outer digest as members.
template <class Digest, HMAC::Type kType>
class HMACOver : public HMAC {
public:
    explicit HMACOver(ubxc::allocator& allocator)
        : HMAC(allocator, kType), InnerContext(allocator), OuterContext(allocator) {}
    unsigned long getLength() override { return InnerContext.getLength(); }
    void initialize(const void* Key, unsigned long Length) override;
    void update(const void* InputData, unsigned long Length) override { InnerContext.update(InputData, Length); }
    void final(void* OutputData, unsigned long Length) override;

protected:
    Digest InnerContext;
    Digest OuterContext;
};

using HMACMD5 = HMACOver<MD5, HMAC::TypeMD5>;
using HMACSHA1 = HMACOver<SHA1, HMAC::TypeSHA1>;
using HMACSHA256 = HMACOver<SHA256, HMAC::TypeSHA256>;

extern template class HMACOver<MD5, HMAC::TypeMD5>;
extern template class HMACOver<SHA1, HMAC::TypeSHA1>;
extern template class HMACOver<SHA256, HMAC::TypeSHA256>;

} // namespace Crypto::Primitive

// HMAC over the built-in digests (RFC 2104).
#include "Crypto/Primitive/HMAC.hpp"

#include <cstring>
#include "Crypto/Common/AllocatedObject.hpp"

namespace Crypto::Primitive {

namespace {
// Computes HMAC with two digest contexts keyed up front: initialize feeds each one block of padded
// key, update goes to the inner context alone, and final passes the inner digest through the outer
// one. That final clears both states, so initialize must run before the next message. create
// builds the class for the requested digest in the caller's allocator, and destroy uses the
// allocator the object remembers.
constexpr unsigned long kBlockSize = 64;
constexpr unsigned char kInnerPad = 0x36;
// Inner pad XOR outer pad: turns the inner-padded key into the outer one.
constexpr unsigned char kInnerToOuter = 0x36 ^ 0x5C;
} // namespace

template <class Digest, HMAC::Type kType>
void HMACOver<Digest, kType>::initialize(const void* Key, unsigned long Length) {
    unsigned char pad[kBlockSize];
    const auto* key = static_cast<const unsigned char*>(Key);
    if (Length > kBlockSize) {
        InnerContext.initialize();
        InnerContext.update(Key, Length);
        InnerContext.final(pad, kBlockSize);
        // The digested key is shorter than a block, 20 bytes for SHA-1 for example, so the loop
        // below pads the other 44 with zeros.
        Length = InnerContext.getLength();
        key = pad;
    }
    // key may point at pad itself, which works because each byte is read before it is overwritten.
    // A null Key with Length 0 is never read.
    for (unsigned long i = 0; i < kBlockSize; ++i) pad[i] = (i < Length ? key[i] : 0) ^ kInnerPad;
    InnerContext.initialize();
    InnerContext.update(pad, kBlockSize);
    // One XOR changes the pad without rebuilding the key block: a zero key byte goes from 0x36 to
    // 0x5C.
    for (unsigned char& byte : pad) byte ^= kInnerToOuter;
    OuterContext.initialize();
    OuterContext.update(pad, kBlockSize);
    ::explicit_bzero(pad, sizeof pad);
}

template <class Digest, HMAC::Type kType>
void HMACOver<Digest, kType>::final(void* OutputData, unsigned long Length) {
    // Has room for the longest digest instantiated below, the 32 bytes of SHA-256.
    unsigned char digest[32];
    const unsigned long H = InnerContext.getLength();
    InnerContext.final(digest, H);
    OuterContext.update(digest, H);
    OuterContext.final(digest, H);
    if (OutputData != nullptr) std::memcpy(OutputData, digest, Length < H ? Length : H);
    ::explicit_bzero(digest, sizeof digest);
}

template class HMACOver<MD5, HMAC::TypeMD5>;
template class HMACOver<SHA1, HMAC::TypeSHA1>;
template class HMACOver<SHA256, HMAC::TypeSHA256>;

HMAC* HMAC::create(Type type, ubxc::allocator& allocator) {
    switch (type) {
    case TypeMD5:
        return Crypto::impl::constructIn<HMACMD5>(allocator, allocator);
    case TypeSHA1:
        return Crypto::impl::constructIn<HMACSHA1>(allocator, allocator);
    case TypeSHA256:
        return Crypto::impl::constructIn<HMACSHA256>(allocator, allocator);
    }
    return nullptr;
}

void HMAC::destroy(HMAC* hmac) noexcept {
    if (hmac != nullptr) Crypto::impl::destroyIn(hmac, hmac->m_Allocator);
}

} // namespace Crypto::Primitive

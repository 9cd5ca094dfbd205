// A byte view of the logon framework, its comparisons, and the owned
// secret copies that the methods keep (wiped before they are freed).
#pragma once

#include <cstddef>

#include "ubx/impl/memory.hpp"

namespace Authentication::Common {

// A view: the bytes are not owned. As the destination of a reading
// operation m_pData is where to copy and m_Length the capacity on entry and
// the number of bytes delivered on return.
class Buffer {
public:
    Buffer() : m_pData(nullptr), m_Length(0) {}
    Buffer(const void* data, size_t length) : m_pData(data), m_Length(length) {}

    bool equals(const void* data, size_t length) const;
    // The text's length up to its terminating zero must be m_Length.
    bool equals(const char* text) const;
    // Without caseMatters, one-byte elements compare with ASCII letters
    // folded; longer elements (UTF-8 lead byte sizes) must be equal.
    bool equals(const Buffer& other, bool caseMatters) const;

    bool isEmpty() const { return m_pData == nullptr || m_Length == 0; }

    const void* m_pData;
    size_t m_Length;
};

// Replaces the block held in owned (freed wiped) by a copy of length bytes
// from allocator; false (owned empty) when the allocator has no memory.
bool assignOwnedCopy(Buffer& owned, const void* data, size_t length, ubxc::allocator& allocator);
// Wipes and frees a block held in owned; owned becomes empty.
void releaseOwned(Buffer& owned, ubxc::allocator& allocator);
// Overwrites bytes with zeros in a way the compiler keeps.
void wipeBytes(void* data, size_t length);
// Equality of two byte strings in time that depends on the length only.
bool constantTimeEquals(const void* a, const void* b, size_t length);

} // namespace Authentication::Common

// Comparisons of the logon framework's byte view and its owned secret copies.
#include "Authentication/Common/Buffer.hpp"

#include <cstring>
#include <strings.h>

namespace Authentication::Common {

namespace {

// Bytes of the element that starts with lead, as in UTF-8 (continuation
// bytes and invalid leads count as one byte).
size_t elementSize(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC0) return 1;
    // The byte 0xC3 lands here, so C3 84 is compared as one two-byte element.
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    return 6;
}

// Upper and lower ASCII letters lie 32 apart: 'a' is 97 and becomes 65, 'A'. Other bytes pass
// unchanged.
unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

} // namespace

bool Buffer::equals(const void* data, size_t length) const {
    if (length != m_Length) return false;
    // Two empty views are equal even when a pointer is null, so this precedes the null check.
    if (length == 0) return true;
    if (m_pData == nullptr || data == nullptr) return false;
    return std::memcmp(m_pData, data, length) == 0;
}

bool Buffer::equals(const char* text) const {
    if (text == nullptr) return m_Length == 0;
    return equals(text, std::strlen(text));
}

bool Buffer::equals(const Buffer& other, bool caseMatters) const {
    // Equal lengths let the loop below use one position for both views.
    if (other.m_Length != m_Length) return false;
    if (caseMatters) return equals(other.m_pData, other.m_Length);
    const auto* a = static_cast<const unsigned char*>(m_pData);
    const auto* b = static_cast<const unsigned char*>(other.m_pData);
    size_t pos = 0;
    while (pos < m_Length) {
        size_t size = elementSize(a[pos]);
        // An element cut off by the end is clipped, so a final lone 0xC3 compares one byte and not
        // two past the end.
        if (size > m_Length - pos) size = m_Length - pos;
        if (std::memcmp(a + pos, b + pos, size) != 0) {
            if (size != 1 || upper(a[pos]) != upper(b[pos])) return false;
        }
        pos += size;
    }
    return true;
}

void wipeBytes(void* data, size_t length) {
    if (data != nullptr && length != 0) ::explicit_bzero(data, length);
}

bool constantTimeEquals(const void* a, const void* b, size_t length) {
    // Volatile reads and a loop without early exit keep the time independent of where the bytes
    // differ.
    const auto* x = static_cast<const volatile unsigned char*>(a);
    const auto* y = static_cast<const volatile unsigned char*>(b);
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

void releaseOwned(Buffer& owned, ubxc::allocator& allocator) {
    if (owned.m_pData != nullptr) {
        void* block = const_cast<void*>(owned.m_pData);
        wipeBytes(block, owned.m_Length);
        allocator.deallocate(block);
    }
    owned.m_pData = nullptr;
    owned.m_Length = 0;
}

bool assignOwnedCopy(Buffer& owned, const void* data, size_t length, ubxc::allocator& allocator) {
    // The old block is wiped and freed first, so data must not point into it.
    releaseOwned(owned, allocator);
    // An empty secret still gets a one-byte block, so its pointer is not null and null stays the
    // sign of no copy.
    void* block = allocator.allocateNoThrow(length == 0 ? 1 : length);
    if (block == nullptr) return false;
    if (length != 0) std::memcpy(block, data, length);
    owned.m_pData = block;
    owned.m_Length = length;
    return true;
}

} // namespace Authentication::Common

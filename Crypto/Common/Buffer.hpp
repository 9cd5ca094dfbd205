// Crypto::Buffer: the owning byte buffer in which the crypto and TLS code
// hand byte strings to each other.
//
// A plain value class: an allocator, a block, a used size and a reserved
// size. Growth is exact (a block is always as large as the last size asked
// for). The buffer holds secrets (keys, TLS records), so every byte it gives
// up is wiped first: content dropped by clear, trim or a resize, and every
// block before it goes back to the allocator. Not synchronised: one thread
// uses a buffer at a time.
#pragma once

#include <cstddef>

#include "ubx/iosfwd.hpp"
#include "ubx/impl/memory.hpp"

namespace Crypto {

class Buffer {
public:
    Buffer();
    explicit Buffer(size_t size);
    Buffer(const void* buffer, size_t size);
    // Takes rhs's allocator, not the crypto allocator.
    Buffer(const Buffer& rhs);
    Buffer& operator=(const Buffer& rhs);
    ~Buffer();

    size_t size_used() const { return _size; }
    size_t size_reserved() const { return _allocsize; }
    const void* get() const { return _buffer; }
    void* get_nc() { return _buffer; }
    bool is_valid() const { return _buffer != nullptr && _size != 0; }
    ubxc::allocator& getAllocator() const { return *_alloc; }

    // offset must be below the used size (ubxc::out_of_range otherwise).
    const void* operator+(size_t offset) const;
    void* operator+(size_t offset);
    const char& operator[](size_t offset) const;
    char& operator[](size_t offset);

    // -1, 0 or 1: unsigned bytes, then the shorter is smaller.
    int compare(const Buffer& rhs) const;
    bool operator==(const Buffer& rhs) const { return compare(rhs) == 0; }
    bool operator!=(const Buffer& rhs) const { return compare(rhs) != 0; }

    // Room for at least size bytes; a new block drops the content.
    void reserve(size_t size) { resize(size, false, false); }
    // Room for at least size bytes, keeping the content.
    void reserve_keepdata(size_t size) { resize(size, true, false); }
    // A block of exactly size bytes; a new block drops the content.
    void resize(size_t size) { resize(size, false, true); }
    // A block of exactly size bytes keeping the first min(used, size) bytes.
    void resize_keepdata(size_t size) { resize(size, true, true); }

    // The pointer forms take bytes outside this buffer's own block.
    void assign(const void* buffer, size_t size);
    void assign(const Buffer& buffer);
    Buffer& append(const void* buffer, size_t size);
    Buffer& append(const Buffer& buffer);
    // offset must lie inside the content; the buffer grows when the bytes
    // run past its end.
    void overwriteAt(const void* buffer, size_t size, size_t offset);
    void overwriteAt(const Buffer& buffer, size_t offset);
    void trimFront(size_t size);
    void trimBack(size_t size);
    // Sets the used size after a caller wrote into get_nc(); inuse must not
    // exceed the reserved size (ubxc::overflow_error).
    size_t size_used(size_t inuse);

    // Used size 0 (content wiped); with force the block is freed as well.
    void clear(bool force);
    // Hands the block to the caller, who returns it to getAllocator().
    void* release();
    // Adopts a block of this buffer's allocator as content of size bytes.
    void takeOwnership(void* buffer, size_t size);
    // Adopts the other buffer's block (used size = the other's used size).
    void takeOwnership(Buffer& buffer);
    void swap(Buffer& buffer);

    ubxc::basic_ostream<char>& toStream(ubxc::basic_ostream<char>& stream) const;
    ubxc::basic_ostream<char>& toStreamHex(ubxc::basic_ostream<char>& stream) const;
    ubxc::basic_ostream<char>& toStreamOct(ubxc::basic_ostream<char>& stream) const;

private:
    void resize(size_t size, bool keepData, bool shrink);
    // Wipes the whole block and returns it to the allocator.
    void freeBlock(void* block, size_t size);

    ubxc::allocator* _alloc;
    void* _buffer;
    size_t _size;
    size_t _allocsize;
};

Buffer& operator<<(Buffer& lhs, const Buffer& rhs);
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& stream, const Buffer& buffer);

} // namespace Crypto

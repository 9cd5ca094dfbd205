// Crypto::Buffer: exact-size growth, bounds-checked access, wiping of every
// byte it gives up, and raw, hexadecimal and octal stream output.
#include "Crypto/Common/Buffer.hpp"

#include <cstdint>
#include <cstring>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/ostream.hpp"

namespace Crypto {

namespace {

// Keeps one allocator block with a used and a reserved size, and funnels growth through the
// private resize. The writers first secure room, then copy, and set the used size last, so a
// failed allocation leaves the used size as it was. Blocks being replaced or dropped pass through
// freeBlock, which wipes them over the reserved size. Ownership can also move without copying,
// through release, takeOwnership and swap.
void wipe(void* bytes, size_t size) {
    if (bytes != nullptr && size != 0) ::explicit_bzero(bytes, size);
}

[[noreturn]] void throwOutOfRange(const char* text, int line) {
    ubxc::tThrow(ubxc::out_of_range(__FILE__, line, text, ubxc::true_type()));
}

// The end of `size` bytes placed at `offset`. An end past the largest size
// is a block no allocator can give; the sum must not wrap to a small end
// that the current block seems to hold.
size_t endOf(size_t offset, size_t size, int line) {
    // Compares by subtraction because the sum itself may wrap: with offset 4 and size SIZE_MAX - 1
    // the sum would come out as 2, while SIZE_MAX - 4 is smaller than the size and the call
    // throws.
    if (size > SIZE_MAX - offset) ubxc::tThrow(ubxc::bad_alloc(__FILE__, line, "size past the largest block", true));
    return offset + size;
}

} // namespace

Buffer::Buffer() : _alloc(&Crypto::getAllocator()), _buffer(nullptr), _size(0), _allocsize(0) {}

Buffer::Buffer(size_t size) : Buffer() { reserve(size); }

Buffer::Buffer(const void* buffer, size_t size) : Buffer() { assign(buffer, size); }

Buffer::Buffer(const Buffer& rhs) : _alloc(rhs._alloc), _buffer(nullptr), _size(0), _allocsize(0) { assign(rhs); }

Buffer& Buffer::operator=(const Buffer& rhs) {
    assign(rhs);
    return *this;
}

Buffer::~Buffer() { clear(true); }

// An offset equal to the used size is refused too, so an empty buffer throws even for offset 0.
const void* Buffer::operator+(size_t offset) const {
    if (offset >= _size) throwOutOfRange("offset >= size_used", __LINE__);
    return static_cast<const char*>(_buffer) + offset;
}

void* Buffer::operator+(size_t offset) {
    if (offset >= _size) throwOutOfRange("offset >= size_used", __LINE__);
    return static_cast<char*>(_buffer) + offset;
}

const char& Buffer::operator[](size_t offset) const {
    if (offset >= _size) throwOutOfRange("offset >= size_used", __LINE__);
    return static_cast<const char*>(_buffer)[offset];
}

char& Buffer::operator[](size_t offset) {
    if (offset >= _size) throwOutOfRange("offset >= size_used", __LINE__);
    return static_cast<char*>(_buffer)[offset];
}

// Only the sign of memcmp is kept. When the common part is equal the lengths decide: "ab" against
// "abc" gives -1.
int Buffer::compare(const Buffer& rhs) const {
    const size_t common = _size < rhs._size ? _size : rhs._size;
    if (common != 0) {
        const int c = std::memcmp(_buffer, rhs._buffer, common);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (_size == rhs._size) return 0;
    return _size < rhs._size ? -1 : 1;
}

void Buffer::freeBlock(void* block, size_t size) {
    if (block == nullptr) return;
    wipe(block, size);
    _alloc->deallocate(block);
}

void Buffer::resize(size_t size, bool keepData, bool shrink) {
    // A kept block leaves content and used size untouched. With 4 bytes reserved, reserve(2)
    // returns here, while resize_keepdata(2) goes on because shrink demands an exact fit.
    if (_allocsize >= size && (!shrink || _allocsize == size)) return;
    if (size == 0) {
        freeBlock(_buffer, _allocsize);
        _buffer = nullptr;
        _size = 0;
        _allocsize = 0;
        return;
    }
    // Allocates before the old block is freed, so the buffer is unchanged if this throws.
    void* block = _alloc->allocate(size);
    size_t kept = 0;
    if (keepData && _buffer != nullptr) {
        kept = _size < size ? _size : size;
        std::memcpy(block, _buffer, kept);
    }
    freeBlock(_buffer, _allocsize);
    _buffer = block;
    _allocsize = size;
    // Stays 0 unless the content was to be kept, so a new block starts out empty.
    _size = kept;
}

void Buffer::assign(const void* buffer, size_t size) {
    reserve(size);
    // With size 0 both pointers may be null, which memmove must not be given.
    if (size != 0) std::memmove(_buffer, buffer, size);
    // Bytes of an earlier, longer content are not left behind the new end.
    if (_size > size) wipe(static_cast<char*>(_buffer) + size, _size - size);
    _size = size;
}

void Buffer::assign(const Buffer& buffer) {
    if (&buffer == this) return;
    assign(buffer._buffer, buffer._size);
}

Buffer& Buffer::append(const void* buffer, size_t size) {
    // An impossible size throws here, before the content or the block changes.
    reserve_keepdata(endOf(_size, size, __LINE__));
    if (size != 0) std::memcpy(static_cast<char*>(_buffer) + _size, buffer, size);
    _size += size;
    return *this;
}

Buffer& Buffer::append(const Buffer& buffer) {
    // Appending a buffer to itself changes nothing: "abc" stays "abc" and is not doubled.
    if (&buffer == this) return *this;
    return append(buffer._buffer, buffer._size);
}

Buffer& operator<<(Buffer& lhs, const Buffer& rhs) { return lhs.append(rhs); }

void Buffer::overwriteAt(const void* buffer, size_t size, size_t offset) {
    if (offset >= _size) throwOutOfRange("offset >= size_used", __LINE__);
    // The check above keeps this subtraction from wrapping. With 4 bytes used, 2 bytes at offset 3
    // find room for 1, so the end moves to 5.
    if (_size - offset < size) {
        const size_t end = endOf(offset, size, __LINE__);
        reserve_keepdata(end);
        // Raised only after the reserve, which copies as many bytes as the used size says; the old
        // block may not hold more.
        _size = end;
    }
    if (size != 0) std::memcpy(static_cast<char*>(_buffer) + offset, buffer, size);
}

void Buffer::overwriteAt(const Buffer& buffer, size_t offset) {
    if (&buffer == this) ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "self overwrite!"));
    overwriteAt(buffer._buffer, buffer._size, offset);
}

void Buffer::trimFront(size_t size) {
    if (size == 0) return;
    if (size > _size) throwOutOfRange("size > size_used", __LINE__);
    if (size == _size) {
        clear(false);
        return;
    }
    const size_t rest = _size - size;
    char* bytes = static_cast<char*>(_buffer);
    std::memmove(bytes, bytes + size, rest);
    // The moved rest leaves stale bytes at the end: "abcd" trimmed by 1 is "bcdd" until the last
    // byte is wiped.
    wipe(bytes + rest, size);
    _size = rest;
}

void Buffer::trimBack(size_t size) {
    if (size == 0) return;
    if (size > _size) throwOutOfRange("size > size_used", __LINE__);
    // Lowered first, so that the used size is the offset at which the dropped tail starts.
    _size -= size;
    wipe(static_cast<char*>(_buffer) + _size, size);
}

size_t Buffer::size_used(size_t inuse) {
    if (inuse > _allocsize) ubxc::tThrow(ubxc::overflow_error(__FILE__, __LINE__));
    _size = inuse;
    return inuse;
}

void Buffer::clear(bool force) {
    if (_buffer == nullptr) return;
    if (force) {
        freeBlock(_buffer, _allocsize);
        _buffer = nullptr;
        _allocsize = 0;
    } else {
        wipe(_buffer, _size);
    }
    _size = 0;
}

// The block leaves unwiped, and its sizes are forgotten; a caller who needs them reads them
// beforehand.
void* Buffer::release() {
    void* block = _buffer;
    _buffer = nullptr;
    _size = 0;
    _allocsize = 0;
    return block;
}

void Buffer::takeOwnership(void* buffer, size_t size) {
    clear(true);
    _buffer = buffer;
    _size = size;
    _allocsize = size;
}

// The allocator does not move along with the block, so both buffers must use the same one. The
// reserved size becomes the used size: 3 bytes used of 8 reserved arrive as 3 and 3.
void Buffer::takeOwnership(Buffer& buffer) {
    if (&buffer == this) return;
    // Read before release, which sets it to 0.
    const size_t size = buffer._size;
    void* block = buffer.release();
    takeOwnership(block, size);
}

void Buffer::swap(Buffer& buffer) {
    // The allocators change places with the blocks, so each block still goes back to the one it
    // came from.
    std::swap(_alloc, buffer._alloc);
    std::swap(_buffer, buffer._buffer);
    std::swap(_size, buffer._size);
    std::swap(_allocsize, buffer._allocsize);
}

ubxc::basic_ostream<char>& Buffer::toStream(ubxc::basic_ostream<char>& stream) const {
    return stream.write(static_cast<const char*>(_buffer), static_cast<ubxc::streamsize>(_size));
}

namespace {

// Each byte as an unsigned number in base, width digits filled with '0';
// the stream's format flags are restored afterwards (its fill stays '0').
// The digits are right-aligned and carry no base prefix, whatever the
// caller's stream had set: a left-aligned 0x0A would read "a0".
ubxc::basic_ostream<char>& writeDigits(ubxc::basic_ostream<char>& stream, const void* bytes, size_t size,
                                       ubxc::impl::IosFmtflags base, ubxc::streamsize width) {
    const ubxc::impl::IosFmtflags saved = stream.flags();
    stream.fill('0');
    stream.setf(base, ubxc::ios_base::basefield);
    stream.setf(ubxc::ios_base::right, ubxc::ios_base::adjustfield);
    stream.unsetf(ubxc::ios_base::showbase);
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        // Set for each byte, since formatted output resets the width to 0.
        stream.width(width);
        // Widened to an integer, because a character type would print as a character instead of
        // digits.
        stream << static_cast<unsigned int>(p[i]);
    }
    stream.flags(saved);
    return stream;
}

} // namespace

ubxc::basic_ostream<char>& Buffer::toStreamHex(ubxc::basic_ostream<char>& stream) const {
    return writeDigits(stream, _buffer, _size, ubxc::ios_base::hex, 2);
}

ubxc::basic_ostream<char>& Buffer::toStreamOct(ubxc::basic_ostream<char>& stream) const {
    return writeDigits(stream, _buffer, _size, ubxc::ios_base::oct, 3);
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& stream, const Buffer& buffer) {
    return buffer.toStream(stream);
}

} // namespace Crypto

// Allocation layout of an exception's data block and nodes: the block sits
// on the first 16-byte boundary of its allocation, with the first message's
// text after it, and remembers how far it moved so that the allocation can
// be given back; a further node is followed by its own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "ubx/base/exception.hpp"

namespace ubxc::impl {

inline std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

// Bytes to allocate for a block followed by a text of textLength characters
// and its terminator, with the slack needed for the alignment.
inline std::size_t exception_block_size(std::size_t textLength) {
    return sizeof(exception_data) + round8(textLength + 1) + 15;
}

// Bytes to allocate for a further node followed by its text.
inline std::size_t exception_node_size(std::size_t textLength) {
    return sizeof(exception_node) + round8(textLength + 1);
}

// Constructs an empty, unlinked block with a count of one inside raw (of
// exception_block_size bytes); withStack says whether p_buff_ is to hold
// saved return addresses.
inline exception_data* place_exception_block(void* raw, allocator& a, int32_t err_no, bool withStack) {
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15);
    const uint32_t offset = static_cast<uint32_t>(aligned - reinterpret_cast<uintptr_t>(raw));
    auto* d = ::new (reinterpret_cast<void*>(aligned)) exception_data;
    d->p_next_.store(nullptr, std::memory_order_relaxed);
    d->p_ma_ = &a;
    d->pc_ = {0, 1};
    d->err_no_ = err_no;
    d->buff_sz_ = 0;
    d->flags_.store((withStack ? exception_data::flag_stack : 0u) | (offset << exception_data::offset_shift),
                    std::memory_order_relaxed);
    d->p_buff_ = nullptr;
    return d;
}

} // namespace ubxc::impl

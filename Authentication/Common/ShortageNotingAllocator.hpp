// An allocator that passes every request to another one and notes when a
// request could not be met. The logon methods and their payload codec
// report a failed allocation as a plain false, like a payload they refuse
// or a method that does not apply; whoever hands them this allocator can
// tell the two apart and report a shortage as a shortage.
#pragma once

#include "ubx/impl/memory.hpp"

namespace Authentication::Common {

class ShortageNotingAllocator : public ubxc::allocator {
public:
    explicit ShortageNotingAllocator(ubxc::allocator& target) : m_target(target) {}

    // True when a request failed since the last forget.
    bool sawShortage() const { return m_shortage; }
    void forget() { m_shortage = false; }

    // Lives as a member of its user: references are not counted.
    void addReference() override {}
    void release() override {}
    const ubxc::allocator_statistics& getStatistics() const override { return m_target.getStatistics(); }
    const char* getName() const override { return m_target.getName(); }
    size_t getBlockSize(void* block) const override { return m_target.getBlockSize(block); }
    void* allocateNoThrowImpl(size_t size, const void* caller) override {
        return noted(m_target.allocateNoThrow(size, caller));
    }
    void* allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void* caller) override {
        return noted(m_target.allocateAlignedNoThrow(size, alignment, caller));
    }
    void deallocateImpl(void* block, const void* caller) override { m_target.deallocate(block, caller); }
    void addBadAllocInfo(ubxc::exception& e, size_t size, size_t alignment) override {
        m_target.addBadAllocInfo(e, size, alignment);
    }

private:
    void* noted(void* block) {
        if (block == nullptr) m_shortage = true;
        return block;
    }

    ubxc::allocator& m_target;
    bool m_shortage = false;
};

}  // namespace Authentication::Common

// Test helpers for the strings: an allocator that counts blocks and can be
// told to fail, and views on a string's representation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ubx/base/exception.hpp"
#include "ubx/string.hpp"

namespace keldor::test {

// Serves blocks from malloc, counts them, and fails the allocation whose
// number (from 1) equals failAt (0: never).
class CountingAllocator : public ubxc::allocator {
public:
    void release() override {}
    void addReference() override {}
    const ubxc::allocator_statistics& getStatistics() const override { return stats_; }
    void* allocateNoThrowImpl(size_t size, const void*) override {
        ++calls;
        if (failAt != 0 && calls >= failAt) return nullptr;
        if (size > (size_t(1) << 40)) return nullptr;  // no such memory (and no sanitizer abort)
        ++live;
        lastSize = size;
        return std::malloc(size);
    }
    void* allocateAlignedNoThrowImpl(size_t size, size_t, const void* caller) override {
        return allocateNoThrowImpl(size, caller);
    }
    void deallocateImpl(void* block, const void*) override {
        if (!block) return;
        --live;
        std::free(block);
    }
    void addBadAllocInfo(ubxc::exception&, size_t, size_t) override {}

    long calls = 0;
    long live = 0;
    long failAt = 0;
    size_t lastSize = 0;

private:
    ubxc::allocator_statistics stats_;
};

// True when the characters live inside the string object.
template <class C>
bool isInline(const ubxc::basic_string<C>& s) {
    const char* d = reinterpret_cast<const char*>(s.data());
    const char* o = reinterpret_cast<const char*>(&s);
    return d >= o && d < o + sizeof s;
}

// The reference count in front of a heap string's characters (0 for an
// inline string; meaningless for a view).
template <class C>
int64_t shareCount(const ubxc::basic_string<C>& s) {
    if (isInline(s)) return 0;
    return *reinterpret_cast<const int64_t*>(reinterpret_cast<const char*>(s.data()) - 8);
}

// The expanded text of an exception (its short printed form).
inline std::string exceptionText(const ubxc::exception& e) {
    struct Sink : ubxc::impl::text_sink {
        std::string out;
        bool write_(const char* s, size_t n) override {
            out.append(s, n);
            return true;
        }
    } sink;
    e.print_short(sink, true);
    return sink.out;
}

template <class C>
std::basic_string<C> text(const ubxc::basic_string<C>& s) {
    return std::basic_string<C>(s.data(), s.size());
}

}  // namespace keldor::test

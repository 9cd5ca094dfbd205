// Strings that share one heap buffer, copied, changed and destroyed on
// several threads at once: each copy keeps its text and every block is
// freed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ubx/string.hpp"

namespace {

// A thread-safe counting allocator over malloc.
class LiveBlocks : public ubxc::allocator {
public:
    void release() override {}
    void addReference() override {}
    const ubxc::allocator_statistics& getStatistics() const override { return stats_; }
    void* allocateNoThrowImpl(size_t size, const void*) override {
        live.fetch_add(1);
        return std::malloc(size);
    }
    void* allocateAlignedNoThrowImpl(size_t size, size_t, const void* c) override {
        return allocateNoThrowImpl(size, c);
    }
    void deallocateImpl(void* b, const void*) override {
        if (!b) return;
        live.fetch_sub(1);
        std::free(b);
    }
    void addBadAllocInfo(ubxc::exception&, size_t, size_t) override {}
    std::atomic<long> live{0};

private:
    ubxc::allocator_statistics stats_;
};

TEST(StringConcurrency, SharedBuffersAcrossThreads) {
    LiveBlocks a;
    {
        const std::string base(200, 'b');
        ubxc::string shared(base.c_str(), a);
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    ubxc::string mine(shared);  // shares the buffer
                    ubxc::string other(a);
                    other = mine;  // shares again
                    if (i % 2) {
                        mine += static_cast<char>('0' + t);  // copies first
                        if (mine.size() != base.size() + 1 || mine[base.size()] != '0' + t) ++mismatches;
                    } else {
                        mine.erase(0, 10);
                        if (std::string(mine.data(), mine.size()) != base.substr(10)) ++mismatches;
                    }
                    if (std::string(other.data(), other.size()) != base) ++mismatches;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(mismatches.load(), 0);
        EXPECT_EQ(std::string(shared.data(), shared.size()), base);
    }
    EXPECT_EQ(a.live.load(), 0);
}

}  // namespace

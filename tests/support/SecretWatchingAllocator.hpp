// A FaultAllocator that counts the blocks handed back while they still hold
// a given secret: code that copies passwords, tickets or cookies must wipe
// each copy before its memory goes back.
//
//   keldor::test::SecretWatchingAllocator allocator("the secret");
//   ... run the code under test on allocator, destroy what it made ...
//   EXPECT_EQ(allocator.leftBehind(), 0);
#pragma once

#include <cstring>
#include <string>

#include "tests/support/FaultAllocator.hpp"

namespace keldor::test {

class SecretWatchingAllocator : public FaultAllocator {
public:
    explicit SecretWatchingAllocator(std::string secret) : m_secret(std::move(secret)) {}
    void deallocateImpl(void* block, const void* caller) override {
        size_t size = getBlockSize(block);
        if (block != nullptr && size >= m_secret.size() &&
            memmem(block, size, m_secret.data(), m_secret.size()) != nullptr)
            ++m_leftBehind;
        FaultAllocator::deallocateImpl(block, caller);
    }
    int leftBehind() const { return m_leftBehind; }

private:
    std::string m_secret;
    int m_leftBehind = 0;
};

}  // namespace keldor::test

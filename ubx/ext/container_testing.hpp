// Element types for the container tests: counted elements whose copy can be
// made to throw, and elements that take their allocator when copied.
#pragma once

#include <stdexcept>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/impl/memory.hpp"

namespace ubxc::test {

using FailingAllocator = keldor::test::FaultAllocator;

// An element that counts live instances; its copy throws once the countdown
// set by failAfter reaches zero.
struct Counted {
    int value = 0;
    explicit Counted(int v = 0) : value(v) { ++liveCount(); }
    Counted(const Counted& other) : value(other.value) {
        int& countdown = copyCountdown();
        if (countdown > 0 && --countdown == 0) throw std::runtime_error("element copy fails");
        ++liveCount();
    }
    Counted& operator=(const Counted& other) = default;
    ~Counted() { --liveCount(); }
    bool operator<(const Counted& other) const { return value < other.value; }
    bool operator==(const Counted& other) const { return value == other.value; }

    static int live() { return liveCount(); }
    // The n-th copy from now throws; -1 switches this off.
    static void failAfter(int n) { copyCountdown() = n; }

private:
    static int& liveCount() {
        static int count = 0;
        return count;
    }
    static int& copyCountdown() {
        static int countdown = -1;
        return countdown;
    }
};

// An element that takes its allocator when a container copies it.
struct AwareValue {
    int value;
    ubxc::allocator* placedOn;
    AwareValue(int v, ubxc::allocator& a) : value(v), placedOn(&a) {}
    AwareValue(const AwareValue& other) = default;
    AwareValue& operator=(const AwareValue& other) = default;
    AwareValue(const AwareValue& other, ubxc::allocator& a) : value(other.value), placedOn(&a) {}
    bool operator<(const AwareValue& other) const { return value < other.value; }
    bool operator==(const AwareValue& other) const { return value == other.value; }
};

}  // namespace ubxc::test

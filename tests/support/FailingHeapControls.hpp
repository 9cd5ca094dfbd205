// The controls of the preloaded failing heap (FailingHeap.cpp), looked up
// in the running program: all null when the heap is not preloaded.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>

namespace keldor::test {

struct FailingHeapControls {
    int (*watchAddress)(const void*) = nullptr;
    void (*failAt)(std::uint64_t) = nullptr;
    int (*hit)() = nullptr;
    void (*track)(int) = nullptr;
    size_t (*live)() = nullptr;

    FailingHeapControls() {
        watchAddress = reinterpret_cast<decltype(watchAddress)>(::dlsym(RTLD_DEFAULT, "failing_heap_watch_address"));
        failAt = reinterpret_cast<decltype(failAt)>(::dlsym(RTLD_DEFAULT, "failing_heap_fail_at"));
        hit = reinterpret_cast<decltype(hit)>(::dlsym(RTLD_DEFAULT, "failing_heap_hit"));
        track = reinterpret_cast<decltype(track)>(::dlsym(RTLD_DEFAULT, "failing_heap_track"));
        live = reinterpret_cast<decltype(live)>(::dlsym(RTLD_DEFAULT, "failing_heap_live"));
    }
    bool loaded() const { return watchAddress && failAt && hit && track && live; }
};

} // namespace keldor::test

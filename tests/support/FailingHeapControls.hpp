// The controls of the preloaded failing heap (FailingHeap.cpp), looked up
// in the running program: all null when the heap is not preloaded.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>

namespace keldor::test {

// Binds to an optional preloaded library purely by symbol name, so a test program needs no
// link-time dependency on it. Constructing an object performs every lookup once through dlsym, and
// the pointers are then called directly as plain C functions. An absent symbol leaves just its own
// pointer null. Callers therefore test loaded() first, and also test a pointer that loaded()
// doesn't cover before calling through it.
struct FailingHeapControls {
    int (*watchAddress)(const void*) = nullptr;
    int (*watch)(const char*) = nullptr;
    void (*failAt)(std::uint64_t) = nullptr;
    int (*hit)() = nullptr;
    void (*track)(int) = nullptr;
    size_t (*live)() = nullptr;
    std::uint64_t (*threadRequests)() = nullptr;
    int (*deliveryStack)(void**, int) = nullptr;
    int (*watchThrough)(const char*) = nullptr;
    size_t (*record)(const void**, size_t) = nullptr;
    void (*skip)(const void* const*, size_t) = nullptr;
    void (*onBehalf)(const uintptr_t*, size_t) = nullptr;

    FailingHeapControls() {
        // dlsym returns an untyped address, so the cast takes the signature from the field's
        // declaration and nothing checks it against the definition. A changed parameter list must
        // be changed in both places.
        watchAddress = reinterpret_cast<decltype(watchAddress)>(::dlsym(RTLD_DEFAULT, "failing_heap_watch_address"));
        watch = reinterpret_cast<decltype(watch)>(::dlsym(RTLD_DEFAULT, "failing_heap_watch"));
        failAt = reinterpret_cast<decltype(failAt)>(::dlsym(RTLD_DEFAULT, "failing_heap_fail_at"));
        hit = reinterpret_cast<decltype(hit)>(::dlsym(RTLD_DEFAULT, "failing_heap_hit"));
        track = reinterpret_cast<decltype(track)>(::dlsym(RTLD_DEFAULT, "failing_heap_track"));
        live = reinterpret_cast<decltype(live)>(::dlsym(RTLD_DEFAULT, "failing_heap_live"));
        threadRequests = reinterpret_cast<decltype(threadRequests)>(::dlsym(RTLD_DEFAULT, "failing_heap_thread_requests"));
        deliveryStack = reinterpret_cast<decltype(deliveryStack)>(::dlsym(RTLD_DEFAULT, "failing_heap_delivery_stack"));
        watchThrough = reinterpret_cast<decltype(watchThrough)>(::dlsym(RTLD_DEFAULT, "failing_heap_watch_through"));
        record = reinterpret_cast<decltype(record)>(::dlsym(RTLD_DEFAULT, "failing_heap_record"));
        skip = reinterpret_cast<decltype(skip)>(::dlsym(RTLD_DEFAULT, "failing_heap_skip"));
        onBehalf = reinterpret_cast<decltype(onBehalf)>(::dlsym(RTLD_DEFAULT, "failing_heap_on_behalf"));
    }
    // True only when these five pointers were all found; the other seven can still be null.
    bool loaded() const { return watchAddress && failAt && hit && track && live; }
};

} // namespace keldor::test

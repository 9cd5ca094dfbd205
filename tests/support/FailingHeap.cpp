// A preloadable heap wrapper that fails the n-th request made by chosen
// shared objects, and keeps books on their live blocks: the allocation
// failure sweeps of code driven from another language (the Python module
// over the client library) and the allocation failure mode of every test
// program load it with LD_PRELOAD and steer it through its C entry points.
//
// A request belongs to a watched object when the code calling malloc,
// calloc, realloc, posix_memalign, aligned_alloc or a global operator new
// lies in it. Requests are numbered per thread, and only the requests of the
// thread that armed the failure can fail, so that other threads' work does
// not move the point. The arming thread's requests can be recorded by their
// site, and the requests of chosen sites (the test's own code) left out of
// the numbering; a forked child fails nothing. Live blocks are counted on
// every thread. Every other request passes straight to the next heap in the
// search order (the C library, or the sanitizer's runtime when it is
// preloaded after this library).
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using MemalignFn = int (*)(void**, size_t, size_t);
using AlignedAllocFn = void* (*)(size_t, size_t);

MallocFn next_malloc = nullptr;
CallocFn next_calloc = nullptr;
ReallocFn next_realloc = nullptr;
FreeFn next_free = nullptr;
MemalignFn next_memalign = nullptr;
AlignedAllocFn next_aligned_alloc = nullptr;

// dlsym may ask for memory before the next heap is known: it gets it here.
alignas(64) char bootstrap_heap[64 * 1024];
std::atomic<size_t> bootstrap_used{0};

bool from_bootstrap(const void* p) { return p >= bootstrap_heap && p < bootstrap_heap + sizeof bootstrap_heap; }

void* bootstrap_allocate(size_t size) {
    size = (size + 63) & ~size_t(63);
    size_t at = bootstrap_used.fetch_add(size);
    if (at + size > sizeof bootstrap_heap) return nullptr;
    return bootstrap_heap + at;
}

__thread bool resolving __attribute__((tls_model("initial-exec"))) = false;

void resolve_next_heap() {
    if (next_malloc || resolving) return;
    resolving = true;
    next_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    next_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    next_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    next_memalign = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    next_aligned_alloc = reinterpret_cast<AlignedAllocFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    next_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    resolving = false;
}

// The executable code ranges of the watched objects. A request from a range
// watched "through" (the C++ runtime's string code) has as its site the
// first caller outside such ranges; any other request's site is its caller.
struct CodeRange {
    uintptr_t begin;
    uintptr_t end;
    bool through;
};
CodeRange watched[32];
std::atomic<int> watched_count{0};

const CodeRange* range_of(const void* caller) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(caller);
    const int n = watched_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (a >= watched[i].begin && a < watched[i].end) return &watched[i];
    return nullptr;
}

bool is_watched(const void* caller) { return range_of(caller) != nullptr; }

// Code ranges, in code built with frame pointers, that ask for memory on
// behalf of their callers (an allocator's functions, the standard library's
// templates): a request from them has as its site the first return address
// outside them. Pairs of begin and end, sorted; the array is the caller's.
std::atomic<const uintptr_t*> on_behalf{nullptr};
std::atomic<size_t> on_behalf_count{0};

bool asks_on_behalf(const void* address) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const size_t n = on_behalf_count.load(std::memory_order_acquire);
    const uintptr_t* ranges = on_behalf.load(std::memory_order_acquire);
    size_t low = 0, high = n;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (ranges[2 * mid + 1] <= a)
            low = mid + 1;
        else
            high = mid;
    }
    return low < n && ranges[2 * low] <= a;
}

// Who asked: the return address into the caller of an entry point, and the
// entry point's frame, from which the frame pointers lead up the stack.
struct Caller {
    const void* address;
    void* const* frame;
};
#define CALLER() \
    Caller { __builtin_return_address(0), static_cast<void* const*>(__builtin_frame_address(0)) }

// The armed failure: the request numbered fail_at of the arming thread.
std::atomic<uint64_t> requests{0};
std::atomic<uint64_t> fail_at{0};
std::atomic<bool> hit{false};
std::atomic<pthread_t> armed_thread{};

// The sites of the arming thread's counted requests, in order, while a
// recording is on; and the sites whose requests neither count nor fail
// (sorted), which the test kit finds to be test code.
std::atomic<const void**> record_buffer{nullptr};
size_t record_capacity = 0;
std::atomic<size_t> recorded{0};
std::atomic<const void* const*> skip_sites{nullptr};
std::atomic<size_t> skip_count{0};

// Per thread: its watched requests.
__thread uint64_t thread_requests __attribute__((tls_model("initial-exec"))) = 0;

// The call stack of the latest delivered failure, taken with the unwinder
// itself: the C library's backtrace would load it through dlopen, which
// asks for memory in the middle of the request.
constexpr int kMaxFrames = 64;
void* delivery_frames[kMaxFrames];
std::atomic<int> delivery_depth{0};

struct StackWalk {
    void** frames;
    int depth;
    int max;
};

_Unwind_Reason_Code add_frame(_Unwind_Context* context, void* data) {
    StackWalk& walk = *static_cast<StackWalk*>(data);
    if (walk.depth == walk.max) return _URC_END_OF_STACK;
    walk.frames[walk.depth++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

int take_stack(void** frames, int max) {
    StackWalk walk{frames, 0, max};
    _Unwind_Backtrace(add_frame, &walk);
    return walk.depth;
}

// The first frame after the frames in ranges watched through and those
// asking on behalf of their callers (the unwinder's and this library's own
// frames come before them).
struct SiteWalk {
    bool inside = false;
    const void* site = nullptr;
};

_Unwind_Reason_Code find_site(_Unwind_Context* context, void* data) {
    SiteWalk& walk = *static_cast<SiteWalk*>(data);
    const void* ip = reinterpret_cast<const void*>(_Unwind_GetIP(context));
    const CodeRange* range = range_of(ip);
    if (range != nullptr && range->through) {
        walk.inside = true;
        return _URC_NO_REASON;
    }
    if (!walk.inside || asks_on_behalf(ip)) return _URC_NO_REASON;
    walk.site = ip;
    return _URC_END_OF_STACK;
}

// Follows the frame pointers from frame while the return address lies in
// a range that asks on behalf of its caller.
const void* site_above(const void* address, void* const* frame) {
    for (int depth = 0; depth < 16 && asks_on_behalf(address); ++depth) {
        void* const* up = static_cast<void* const*>(frame[0]);
        if (up <= frame || reinterpret_cast<uintptr_t>(up) - reinterpret_cast<uintptr_t>(frame) > (1u << 20) ||
            (reinterpret_cast<uintptr_t>(up) & 7) != 0)
            return address;
        frame = up;
        address = frame[1];
    }
    return address;
}

const void* site_of(Caller caller) {
    const CodeRange* range = range_of(caller.address);
    if (range != nullptr && range->through) {
        SiteWalk walk;
        _Unwind_Backtrace(find_site, &walk);
        return walk.site;
    }
    return site_above(caller.address, caller.frame);
}

bool skipped(const void* site) {
    const size_t n = skip_count.load(std::memory_order_acquire);
    const void* const* sites = skip_sites.load(std::memory_order_acquire);
    size_t low = 0, high = n;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (sites[mid] < site)
            low = mid + 1;
        else
            high = mid;
    }
    return low < n && sites[low] == site;
}

// Live watched blocks: an open-addressing set of addresses behind a spin lock.
// The addresses are kept disguised, so that a leak checker scanning this
// library's data does not take them for references that keep the blocks
// alive.
constexpr size_t kSlots = size_t(1) << 18;
constexpr uintptr_t kDisguise = 0xA5C3F00DA5C3F00Dull;
void* live_slots[kSlots];
std::atomic<size_t> live_count{0};
std::atomic<bool> tracking{false};
std::atomic_flag live_lock = ATOMIC_FLAG_INIT;
void* const kTombstone = reinterpret_cast<void*>(1);

struct LiveLock {
    LiveLock() {
        while (live_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~LiveLock() { live_lock.clear(std::memory_order_release); }
};

size_t slot_of(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 46; }

void* disguised(const void* p) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) ^ kDisguise); }

void remember(void* p) {
    if (!p || !tracking.load(std::memory_order_relaxed)) return;
    LiveLock lock;
    for (size_t i = slot_of(p), k = 0; k < kSlots; ++k, i = (i + 1) & (kSlots - 1)) {
        if (live_slots[i] == nullptr || live_slots[i] == kTombstone) {
            live_slots[i] = disguised(p);
            live_count.fetch_add(1);
            return;
        }
    }
}

void forget(void* p) {
    if (!p || live_count.load(std::memory_order_relaxed) == 0) return;
    LiveLock lock;
    for (size_t i = slot_of(p), k = 0; k < kSlots && live_slots[i] != nullptr; ++k, i = (i + 1) & (kSlots - 1)) {
        if (live_slots[i] == disguised(p)) {
            live_slots[i] = kTombstone;
            live_count.fetch_sub(1);
            return;
        }
    }
}

// With FAILING_HEAP_PRINT_DELIVERY set, the stack of a delivered failure
// goes to the standard error as it is delivered, one "module+0xoffset" a
// line after "failing heap: delivered": the one record left when the
// failure ends the process.
void print_delivery(void* const* frames, int depth) {
    static const bool wanted = getenv("FAILING_HEAP_PRINT_DELIVERY") != nullptr;
    if (!wanted) return;
    char line[1200];
    int n = snprintf(line, sizeof line, "failing heap: delivered\n");
    if (write(2, line, static_cast<size_t>(n)) < 0) return;
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
        n = snprintf(line, sizeof line, "  %s+0x%lx\n", info.dli_fname,
                     static_cast<unsigned long>(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_fbase)));
        if (write(2, line, static_cast<size_t>(n)) < 0) return;
    }
}

// Called when the armed failure is delivered: a place for a debugger's
// breakpoint that shows who asked.
extern "C" __attribute__((noinline, visibility("default"))) void failing_heap_delivered() { asm volatile(""); }

// Counts a watched request and says whether it is the one to fail.
bool must_fail(Caller caller) {
    if (!is_watched(caller.address)) return false;
    requests.fetch_add(1, std::memory_order_relaxed);
    if (!pthread_equal(armed_thread.load(), pthread_self())) {
        ++thread_requests;
        return false;
    }
    const void** buffer = record_buffer.load(std::memory_order_relaxed);
    const bool sited = buffer != nullptr || skip_count.load(std::memory_order_relaxed) != 0;
    const void* site = sited ? site_of(caller) : caller.address;
    if (sited && skipped(site)) return false;
    const uint64_t k = ++thread_requests;
    if (buffer != nullptr) {
        const size_t i = recorded.load(std::memory_order_relaxed);
        if (i < record_capacity) {
            buffer[i] = site;
            recorded.store(i + 1, std::memory_order_relaxed);
        }
    }
    const uint64_t at = fail_at.load(std::memory_order_relaxed);
    if (at == 0 || k != at) return false;
    hit.store(true);
    delivery_depth.store(take_stack(delivery_frames, kMaxFrames));
    print_delivery(delivery_frames, delivery_depth.load());
    failing_heap_delivered();
    return true;
}

void* allocate(size_t size, Caller caller) {
    resolve_next_heap();
    if (!next_malloc) return bootstrap_allocate(size);
    if (must_fail(caller)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = next_malloc(size);
    if (is_watched(caller.address)) remember(p);
    return p;
}

void* allocate_aligned(size_t size, size_t alignment, Caller caller) {
    resolve_next_heap();
    if (must_fail(caller)) return nullptr;
    void* p = nullptr;
    if (next_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) != 0) return nullptr;
    if (is_watched(caller.address)) remember(p);
    return p;
}

void release(void* p) {
    if (!p || from_bootstrap(p)) return;
    forget(p);
    resolve_next_heap();
    next_free(p);
}

void* new_or_throw(size_t size, Caller caller) {
    void* p = allocate(size ? size : 1, caller);
    if (!p) throw std::bad_alloc();
    return p;
}

void* new_aligned_or_throw(size_t size, std::align_val_t alignment, Caller caller) {
    void* p = allocate_aligned(size, static_cast<size_t>(alignment), caller);
    if (!p) throw std::bad_alloc();
    return p;
}

// Whether info is the object asked for: by a part of its path, or by an
// address in its code.
struct WantedObject {
    const char* name;
    uintptr_t address;
    bool through;
};

bool is_wanted(const dl_phdr_info* info, const WantedObject& wanted) {
    if (wanted.name != nullptr) return info->dlpi_name && std::strstr(info->dlpi_name, wanted.name);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        const uintptr_t begin = info->dlpi_addr + h.p_vaddr;
        if (h.p_type == PT_LOAD && wanted.address >= begin && wanted.address < begin + h.p_memsz) return true;
    }
    return false;
}

int add_watched_object(dl_phdr_info* info, size_t, void* data) {
    const WantedObject& wanted = *static_cast<const WantedObject*>(data);
    if (!is_wanted(info, wanted)) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || !(h.p_flags & PF_X)) continue;
        const int n = watched_count.load();
        if (n == 32) return 1;
        watched[n] = {info->dlpi_addr + h.p_vaddr, info->dlpi_addr + h.p_vaddr + h.p_memsz, wanted.through};
        watched_count.store(n + 1, std::memory_order_release);
    }
    return 0;
}

} // namespace

extern "C" {

// Watches every loaded object whose path contains name; returns how many
// code ranges are watched in all.
__attribute__((visibility("default"))) int failing_heap_watch(const char* name) {
    WantedObject wanted{name, 0, false};
    dl_iterate_phdr(add_watched_object, &wanted);
    return watched_count.load();
}

// Watches every loaded object whose path contains name, each of its
// requests sited at its first caller outside such objects; returns how many
// code ranges are watched in all.
__attribute__((visibility("default"))) int failing_heap_watch_through(const char* name) {
    WantedObject wanted{name, 0, true};
    dl_iterate_phdr(add_watched_object, &wanted);
    return watched_count.load();
}

// Declares the code ranges (n pairs of begin and end, sorted, apart; the
// array must stay; built with frame pointers) to ask for memory on behalf
// of their callers; n 0 forgets them.
__attribute__((visibility("default"))) void failing_heap_on_behalf(const uintptr_t* ranges, size_t n) {
    on_behalf_count.store(0);
    on_behalf.store(ranges);
    on_behalf_count.store(n);
}

// Records the site of each request this thread counts from now on into
// sites (null: stops); returns how many the last recording holds.
__attribute__((visibility("default"))) size_t failing_heap_record(const void** sites, size_t capacity) {
    const size_t held = recorded.load();
    record_buffer.store(nullptr);
    if (sites != nullptr) {
        armed_thread.store(pthread_self());
        record_capacity = capacity;
        recorded.store(0);
        record_buffer.store(sites);
    }
    return held;
}

// Requests from these sites (sorted; the array must stay) neither count
// nor fail; n 0 forgets them.
__attribute__((visibility("default"))) void failing_heap_skip(const void* const* sites, size_t n) {
    skip_count.store(0);
    skip_sites.store(sites);
    skip_count.store(n);
}

namespace {
// A forked process stops failing: the sweep's points number the requests
// of the process that counted them, and a child's requests (a case run in
// a process of its own) were never among them.
void disarm_in_child() { fail_at.store(0); }

__attribute__((constructor)) void disarm_children() { pthread_atfork(nullptr, nullptr, disarm_in_child); }
} // namespace

// Watches the loaded object whose code holds address (the program itself,
// which has no path to name it by); returns how many code ranges are
// watched in all.
__attribute__((visibility("default"))) int failing_heap_watch_address(const void* address) {
    WantedObject wanted{nullptr, reinterpret_cast<uintptr_t>(address), false};
    dl_iterate_phdr(add_watched_object, &wanted);
    return watched_count.load();
}

// The n-th watched request of this thread from now fails; 0 disarms.
__attribute__((visibility("default"))) void failing_heap_fail_at(uint64_t n) {
    fail_at.store(0);
    armed_thread.store(pthread_self());
    hit.store(false);
    if (n != 0) delivery_depth.store(0);
    fail_at.store(n ? thread_requests + n : 0);
}

// This thread's numbered requests so far.
__attribute__((visibility("default"))) uint64_t failing_heap_thread_requests() { return thread_requests; }

// Copies the call stack of the latest delivered failure (instruction
// addresses, innermost first) into frames; returns how many it copied.
__attribute__((visibility("default"))) int failing_heap_delivery_stack(void** frames, int max) {
    const int depth = delivery_depth.load();
    const int n = depth < max ? depth : max;
    for (int i = 0; i < n; ++i) frames[i] = delivery_frames[i];
    return n;
}

// True when the armed failure was delivered.
__attribute__((visibility("default"))) int failing_heap_hit() { return hit.load() ? 1 : 0; }

// Watched requests so far, of every thread.
__attribute__((visibility("default"))) uint64_t failing_heap_requests() { return requests.load(); }

// Starts (1) or stops (0) keeping books on live watched blocks; starting
// forgets the blocks of an earlier period.
__attribute__((visibility("default"))) void failing_heap_track(int on) {
    if (on) {
        LiveLock lock;
        std::memset(live_slots, 0, sizeof live_slots);
        live_count.store(0);
    }
    tracking.store(on != 0);
}

// Watched blocks allocated while tracking and not yet freed.
__attribute__((visibility("default"))) size_t failing_heap_live() { return live_count.load(); }

__attribute__((visibility("default"))) void* malloc(size_t size) { return allocate(size, CALLER()); }

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
    const Caller caller = CALLER();
    if (size && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    resolve_next_heap();
    if (!next_calloc) {
        void* p = bootstrap_allocate(count * size);
        if (p) std::memset(p, 0, count * size);
        return p;
    }
    if (must_fail(caller)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = next_calloc(count, size);
    if (is_watched(caller.address)) remember(p);
    return p;
}

__attribute__((visibility("default"))) void* realloc(void* block, size_t size) {
    const Caller caller = CALLER();
    if (!block) return allocate(size, caller);
    resolve_next_heap();
    if (from_bootstrap(block)) {
        void* p = allocate(size, caller);
        const size_t room = static_cast<size_t>(bootstrap_heap + sizeof bootstrap_heap - static_cast<char*>(block));
        if (p) std::memcpy(p, block, size < room ? size : room);
        return p;
    }
    if (size && must_fail(caller)) {
        errno = ENOMEM;
        return nullptr;
    }
    forget(block);
    void* p = next_realloc(block, size);
    if (!p && size) {
        remember(block);
        return nullptr;
    }
    if (is_watched(caller.address)) remember(p);
    return p;
}

__attribute__((visibility("default"))) void free(void* block) { release(block); }

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = allocate_aligned(size, alignment, CALLER());
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
    return allocate_aligned(size, alignment, CALLER());
}

} // extern "C"

__attribute__((visibility("default"))) void* operator new(size_t size) { return new_or_throw(size, CALLER()); }
__attribute__((visibility("default"))) void* operator new[](size_t size) { return new_or_throw(size, CALLER()); }
__attribute__((visibility("default"))) void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size ? size : 1, CALLER());
}
__attribute__((visibility("default"))) void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size ? size : 1, CALLER());
}
__attribute__((visibility("default"))) void* operator new(size_t size, std::align_val_t alignment) {
    return new_aligned_or_throw(size, alignment, CALLER());
}
__attribute__((visibility("default"))) void* operator new[](size_t size, std::align_val_t alignment) {
    return new_aligned_or_throw(size, alignment, CALLER());
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, size_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::align_val_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }

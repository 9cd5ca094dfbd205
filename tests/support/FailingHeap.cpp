// A preloadable heap wrapper that fails the n-th request made by chosen
// shared objects, and keeps books on their live blocks: the allocation
// failure sweeps of code driven from another language (the Python module
// over the client library) load it with LD_PRELOAD and steer it through its
// C entry points (ctypes).
//
// A request belongs to a watched object when the code calling malloc,
// calloc, realloc, posix_memalign, aligned_alloc or a global operator new
// lies in it. Only requests of the thread that armed the failure can fail;
// live blocks are counted on every thread. Every other request passes
// straight to the next heap in the search order (the C library, or the
// sanitizer's runtime when it is preloaded after this library).
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// The executable code ranges of the watched objects.
struct CodeRange {
    uintptr_t begin;
    uintptr_t end;
};
CodeRange watched[32];
std::atomic<int> watched_count{0};

bool is_watched(const void* caller) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(caller);
    const int n = watched_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (a >= watched[i].begin && a < watched[i].end) return true;
    return false;
}

// The armed failure: the request numbered fail_at of the arming thread.
std::atomic<uint64_t> requests{0};
std::atomic<uint64_t> fail_at{0};
std::atomic<bool> hit{false};
std::atomic<pthread_t> armed_thread{};

// Live watched blocks: an open-addressing set of addresses behind a spin lock.
constexpr size_t kSlots = size_t(1) << 18;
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

void remember(void* p) {
    if (!p || !tracking.load(std::memory_order_relaxed)) return;
    LiveLock lock;
    for (size_t i = slot_of(p), k = 0; k < kSlots; ++k, i = (i + 1) & (kSlots - 1)) {
        if (live_slots[i] == nullptr || live_slots[i] == kTombstone) {
            live_slots[i] = p;
            live_count.fetch_add(1);
            return;
        }
    }
}

void forget(void* p) {
    if (!p || live_count.load(std::memory_order_relaxed) == 0) return;
    LiveLock lock;
    for (size_t i = slot_of(p), k = 0; k < kSlots && live_slots[i] != nullptr; ++k, i = (i + 1) & (kSlots - 1)) {
        if (live_slots[i] == p) {
            live_slots[i] = kTombstone;
            live_count.fetch_sub(1);
            return;
        }
    }
}

// Called when the armed failure is delivered: a place for a debugger's
// breakpoint that shows who asked.
extern "C" __attribute__((noinline, visibility("default"))) void failing_heap_delivered() { asm volatile(""); }

// Counts a watched request and says whether it is the one to fail.
bool must_fail(const void* caller) {
    if (!is_watched(caller)) return false;
    const uint64_t k = requests.fetch_add(1) + 1;
    const uint64_t at = fail_at.load();
    if (at == 0 || k != at || !pthread_equal(armed_thread.load(), pthread_self())) return false;
    hit.store(true);
    failing_heap_delivered();
    return true;
}

void* allocate(size_t size, const void* caller) {
    resolve_next_heap();
    if (!next_malloc) return bootstrap_allocate(size);
    if (must_fail(caller)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = next_malloc(size);
    if (is_watched(caller)) remember(p);
    return p;
}

void* allocate_aligned(size_t size, size_t alignment, const void* caller) {
    resolve_next_heap();
    if (must_fail(caller)) return nullptr;
    void* p = nullptr;
    if (next_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) != 0) return nullptr;
    if (is_watched(caller)) remember(p);
    return p;
}

void release(void* p) {
    if (!p || from_bootstrap(p)) return;
    forget(p);
    resolve_next_heap();
    next_free(p);
}

void* new_or_throw(size_t size, const void* caller) {
    void* p = allocate(size ? size : 1, caller);
    if (!p) throw std::bad_alloc();
    return p;
}

void* new_aligned_or_throw(size_t size, std::align_val_t alignment, const void* caller) {
    void* p = allocate_aligned(size, static_cast<size_t>(alignment), caller);
    if (!p) throw std::bad_alloc();
    return p;
}

// Whether info is the object asked for: by a part of its path, or by an
// address in its code.
struct WantedObject {
    const char* name;
    uintptr_t address;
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
    if (!is_wanted(info, *static_cast<const WantedObject*>(data))) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || !(h.p_flags & PF_X)) continue;
        const int n = watched_count.load();
        if (n == 32) return 1;
        watched[n] = {info->dlpi_addr + h.p_vaddr, info->dlpi_addr + h.p_vaddr + h.p_memsz};
        watched_count.store(n + 1, std::memory_order_release);
    }
    return 0;
}

} // namespace

extern "C" {

// Watches every loaded object whose path contains name; returns how many
// code ranges are watched in all.
__attribute__((visibility("default"))) int failing_heap_watch(const char* name) {
    WantedObject wanted{name, 0};
    dl_iterate_phdr(add_watched_object, &wanted);
    return watched_count.load();
}

// Watches the loaded object whose code holds address (the program itself,
// which has no path to name it by); returns how many code ranges are
// watched in all.
__attribute__((visibility("default"))) int failing_heap_watch_address(const void* address) {
    WantedObject wanted{nullptr, reinterpret_cast<uintptr_t>(address)};
    dl_iterate_phdr(add_watched_object, &wanted);
    return watched_count.load();
}

// The n-th watched request from now, on this thread, fails; 0 disarms.
__attribute__((visibility("default"))) void failing_heap_fail_at(uint64_t n) {
    armed_thread.store(pthread_self());
    fail_at.store(n ? requests.load() + n : 0);
    hit.store(false);
}

// True when the armed failure was delivered.
__attribute__((visibility("default"))) int failing_heap_hit() { return hit.load() ? 1 : 0; }

// Watched requests so far.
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

__attribute__((visibility("default"))) void* malloc(size_t size) { return allocate(size, __builtin_return_address(0)); }

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
    const void* caller = __builtin_return_address(0);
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
    if (is_watched(caller)) remember(p);
    return p;
}

__attribute__((visibility("default"))) void* realloc(void* block, size_t size) {
    const void* caller = __builtin_return_address(0);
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
    if (is_watched(caller)) remember(p);
    return p;
}

__attribute__((visibility("default"))) void free(void* block) { release(block); }

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = allocate_aligned(size, alignment, __builtin_return_address(0));
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
    return allocate_aligned(size, alignment, __builtin_return_address(0));
}

} // extern "C"

__attribute__((visibility("default"))) void* operator new(size_t size) { return new_or_throw(size, __builtin_return_address(0)); }
__attribute__((visibility("default"))) void* operator new[](size_t size) { return new_or_throw(size, __builtin_return_address(0)); }
__attribute__((visibility("default"))) void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size ? size : 1, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size ? size : 1, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void* operator new(size_t size, std::align_val_t alignment) {
    return new_aligned_or_throw(size, alignment, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void* operator new[](size_t size, std::align_val_t alignment) {
    return new_aligned_or_throw(size, alignment, __builtin_return_address(0));
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, size_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::align_val_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }

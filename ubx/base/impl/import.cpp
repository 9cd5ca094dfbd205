// Host hooks: the malloc allocator and the allocator getters, the built-in
// crash handlers and the callback forwarders, the fatal stop, the standard
// line prefix, the process-wide standard streams and the shortening of
// source file names.
#include "ubx/base/impl/import.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/istream.hpp"
#include "ubx/ostream.hpp"
#include "ubx/std_streambuf.hpp"

// The start of the process's initial stack block (its argument count), as
// recorded by the dynamic loader.
extern "C" void* __libc_stack_end;

namespace ubxc_extern {

namespace {

impl::callback_set g_callbacks{};
std::atomic<bool> g_callbacks_set{false};

// Set by the host while other threads write lines that read it.
std::atomic<import::standard_prefix_function> g_standard_prefix{nullptr};

// posix_memalign takes only powers of two that are multiples of the pointer
// size: a smaller power of two is met by the pointer size. 0 when the
// alignment is no power of two, which no block can meet.
size_t memalignAlignment(size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return 0;
    return alignment < sizeof(void*) ? sizeof(void*) : alignment;
}

} // namespace

UbxMallocAllocator::UbxMallocAllocator(const char* name, UbxMallocAllocator* parent, size_t alignment)
    : pName_(name), pParent_(parent), refCount_(1), alignment_(alignment) {}

void UbxMallocAllocator::addReference() { refCount_.fetch_add(1); }

void UbxMallocAllocator::release() {
    uint64_t c = refCount_.load();
    while (c > 1) {
        if (refCount_.compare_exchange_weak(c, c - 1)) return;
    }
    // The last reference: a derived allocator returns its own storage to its
    // parent; the process-wide instance lives on.
    if (pParent_) {
        UbxMallocAllocator* parent = pParent_;
        this->~UbxMallocAllocator();
        parent->deallocate(this);
    }
}

const ubxc::allocator_statistics& UbxMallocAllocator::getStatistics() const {
    static const ubxc::allocator_statistics none{};
    return none;
}

ubxc::allocator_handle UbxMallocAllocator::createBlockAllocator(const char* name, size_t blockSize,
                                                                const ubxc::vola_component&) {
    // A block size that is no power of two gives plain heap blocks; small
    // ones (1, 2, 4) take the pointer size.
    const size_t alignment = blockSize == 0 ? 4096 : memalignAlignment(blockSize);
    void* storage = allocate(sizeof(UbxMallocAllocator));
    auto* a = ::new (storage) UbxMallocAllocator(name, this, alignment);
    return ubxc::allocator_handle(a);
}

void* UbxMallocAllocator::allocateNoThrowImpl(size_t size, const void*) {
    if (alignment_ == 0) return std::malloc(size);
    void* p = nullptr;
    if (posix_memalign(&p, alignment_, size) != 0) return nullptr;
    return p;
}

void* UbxMallocAllocator::allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void*) {
    const size_t served = memalignAlignment(alignment);
    if (served == 0) return nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, served, size) != 0) return nullptr;
    return p;
}

void UbxMallocAllocator::deallocateImpl(void* block, const void*) { std::free(block); }

void UbxMallocAllocator::addBadAllocInfo(exception& e, size_t size, size_t alignment) {
    e << ubxc::msgarg_size("size", size) << ubxc::msgarg_text("name", getName())
      << ubxc::msgarg_text("type", "UbxMallocAllocator");
    if (alignment != 1) e << ubxc::msgarg_size("alignment", alignment);
}

UbxMallocAllocator& getUbxMallocAllocator() {
    // Static storage that is never destroyed: the allocator must outlive
    // every object of the process.
    alignas(UbxMallocAllocator) static unsigned char storage[sizeof(UbxMallocAllocator)];
    static UbxMallocAllocator* instance = ::new (storage) UbxMallocAllocator("UbxMallocAllocator", nullptr, 0);
    return *instance;
}

void UbxCrashHandlers::abort(const char* file, int line, const char* message) {
    try {
        ubxc::basic_ostream<char>& err = *ubxc::getStandardError();
        // The fatal line must not be lost to an earlier failed write, nor
        // raise: the state is cleared, exceptions are off, and the line
        // number is decimal whatever the stream's base was left at.
        ubxc::basic_ios<char>::stream_guard guard(err, ubxc::ios_base::goodbit);
        err.clear();
        err.setf(ubxc::ios_base::dec, ubxc::ios_base::basefield);
        err << "ABORT[" << file << ":" << static_cast<long>(line) << "]: " << message << ubxc::endl;
        err.flush();
    } catch (...) {
    }
    std::abort();
}

UbxCrashHandlers& getUbxCrashHandlers() {
    alignas(UbxCrashHandlers) static unsigned char storage[sizeof(UbxCrashHandlers)];
    static UbxCrashHandlers* instance = ::new (storage) UbxCrashHandlers();
    return *instance;
}

import_provider* get_import() { return nullptr; }

namespace impl {

callback_set setCallbacksForTesting(const callback_set& callbacks) {
    callback_set previous = g_callbacks;
    g_callbacks = callbacks;
    g_callbacks_set.store(callbacks.unhandled_ || callbacks.stacktrace_ || callbacks.out_of_memory_ ||
                          callbacks.forgotten_ || callbacks.caught_);
    return previous;
}

void getMakeSubdirsFrom(const char* compiledPath, const char** beg1, const char** end1, const char** beg2,
                        const char** end2, char* buf) {
    auto fallback = [&] {
        std::strcpy(buf, "sys");
        std::strcpy(buf + 4, "src");
        *beg1 = buf;
        *end1 = buf + 3;
        *beg2 = buf + 4;
        *end2 = buf + 7;
    };
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    size_t len = std::strlen(compiledPath);
    const char* src = len > 89 ? compiledPath + (len - 89) : compiledPath;
    std::strncpy(buf, src, 89);
    buf[89] = '\0';
    char* hit = std::strstr(buf, "ubx/base/impl");
    if (!hit || hit == buf || !is_sep(hit[-1])) return fallback();
    char* end2p = hit - 1;
    *end2p = '\0';
    char* p = end2p - 1;
    while (p > buf && !is_sep(*p)) --p;
    if (p <= buf) return fallback();
    char* end1p = p;
    *end1p = '\0';
    char* b2 = end1p + 1;
    char* q = end1p - 1;
    while (q >= buf && !is_sep(*q)) --q;
    char* b1 = q + 1;
    if (q < buf && is_sep(*b1)) ++b1;
    *beg1 = b1;
    *end1 = end1p;
    *beg2 = b2;
    *end2 = end2p;
}

} // namespace impl

void getMakeSubdirs(const char** beg1, const char** end1, const char** beg2, const char** end2) {
    static char buffer[90];
    static const char* parts[4];
    static std::once_flag once;
    std::call_once(once, [] { impl::getMakeSubdirsFrom(__FILE__, &parts[0], &parts[1], &parts[2], &parts[3], buffer); });
    *beg1 = parts[0];
    *end1 = parts[1];
    *beg2 = parts[2];
    *end2 = parts[3];
}

namespace import {

unhandled* get_unhandled_callback() {
    if (g_callbacks_set.load() && g_callbacks.unhandled_) return g_callbacks.unhandled_;
    static unhandled* cached = &getUbxCrashHandlers();
    return cached;
}

stacktrace* get_stacktrace_callback() {
    if (g_callbacks_set.load() && g_callbacks.stacktrace_) return g_callbacks.stacktrace_;
    static stacktrace* cached = &getUbxCrashHandlers();
    return cached;
}

static out_of_memory* get_out_of_memory_callback() {
    if (g_callbacks_set.load() && g_callbacks.out_of_memory_) return g_callbacks.out_of_memory_;
    static out_of_memory* cached = &getUbxCrashHandlers();
    return cached;
}

static forgotten* get_forgotten_callback() {
    if (g_callbacks_set.load() && g_callbacks.forgotten_) return g_callbacks.forgotten_;
    static forgotten* cached = &getUbxCrashHandlers();
    return cached;
}

static caught* get_caught_callback() {
    if (g_callbacks_set.load() && g_callbacks.caught_) return g_callbacks.caught_;
    static caught* cached = &getUbxCrashHandlers();
    return cached;
}

ubxc::allocator& get_out_of_memory_allocator() { return getUbxMallocAllocator(); }

void out_of_memory_exception(const exception& e) { get_out_of_memory_callback()->out_of_memory_exception(e); }
void caught_exception(const exception& e) { get_caught_callback()->caught_exception(e); }
void forgotten_exception(const exception& e) { get_forgotten_callback()->forgotten_exception(e); }

unsigned save_stack_trace(void** frames, unsigned max, const void* codeAddress) {
    return get_stacktrace_callback()->save_stack_trace(frames, max, codeAddress);
}

void print_stack_trace(ubxc::impl::text_sink* out, void** frames, unsigned count) {
    get_stacktrace_callback()->print_stack_trace(out, frames, count);
}

void unhandled_exception(const exception& e) {
    unhandled* h = get_unhandled_callback();
    if (h->is_test_handler()) {
        h->unhandled_exception(e);
        return;
    }
    try {
        h->unhandled_exception(e);
    } catch (...) {
    }
    ubxc::message_iterator first = e.begin();
    const char* file = e.file();
    int line = e.line();
    const char* message = nullptr;
    if (first != e.end()) {
        file = first->file_.get();
        line = first->line_;
        message = first->message();
    }
    abort(file, line, message, e.error_no());
}

void abort(const char* file, int line, const char* message) {
    get_unhandled_callback()->abort(file, line, message);
    std::abort();
}

void composeAbortText(char* buffer, const char* message, long code) {
    if (!message) message = "UNKNOWN ERROR";
    size_t n = std::strlen(message);
    if (n > 256) n = 256;
    std::memcpy(buffer, message, n);
    std::snprintf(buffer + n, 80, ": 0x%lx", static_cast<unsigned long>(code));
}

void abort(const char* file, int line, const char* message, long code) {
    char text[340];
    composeAbortText(text, message, code);
    abort(file, line, text);
}

void halt(const char* file, int line, const char* message) {
    get_unhandled_callback()->halt(file, line, message);
    std::abort();
}

const void* aux_vector() {
    // The process began with its argument count, the argument pointers and
    // a zero, the environment pointers and a zero, then the auxiliary
    // vector; the dynamic loader records where that block starts. `environ`
    // is no guide: adding a variable moves its pointer array to the heap.
    // Removing one moves the later pointers down in place and leaves one
    // more zero before the vector, whose first entry never has type zero:
    // every zero after the environment is skipped.
    static const void* cached = [] {
        auto* const argc = static_cast<char**>(__libc_stack_end);
        char** p = argc + 1 + reinterpret_cast<uintptr_t>(*argc) + 1;
        while (*p) ++p;
        while (!*p) ++p;
        return static_cast<const void*>(p);
    }();
    return cached;
}

standard_prefix_function set_standard_prefix(standard_prefix_function f) {
    return g_standard_prefix.exchange(f, std::memory_order_acq_rel);
}

// The build names the source root twice (cmake/KeldorLayers.cmake):
// absolute, and relative to the build directory, where the compiler runs.
#ifndef UBX_SOURCE_ROOT
#error "UBX_SOURCE_ROOT must name the source root, ending in '/'"
#endif
#ifndef UBX_SOURCE_ROOT_FROM_BUILD
#error "UBX_SOURCE_ROOT_FROM_BUILD must name the source root from the build directory, ending in '/'"
#endif

// `name` without `prefix`, or null when it does not start with it.
static const char* withoutPrefix(const char* name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return std::strncmp(name, prefix, n) == 0 ? name + n : nullptr;
}

// A name relative to the build directory ("../../ubx/impl/memory.cpp", as a
// compiler launcher that rewrites absolute paths passes it) climbs to the
// source root before it names the file: the climb is dropped.
static const char* withoutLeadingClimb(const char* name) {
    for (;;) {
        if (name[0] == '.' && name[1] == '/') {
            name += 2;
        } else if (name[0] == '.' && name[1] == '.' && name[2] == '/') {
            name += 3;
        } else {
            return name;
        }
    }
}

const char* stdFileName(const char* name) {
    if (!name) return nullptr;
    // The source root as this build spells it; the directory names below
    // find it when the root moved or this file was compiled from elsewhere.
    if (const char* rest = withoutPrefix(name, UBX_SOURCE_ROOT)) return rest;
    if (const char* rest = withoutPrefix(name, UBX_SOURCE_ROOT_FROM_BUILD)) return rest;
    if (name[0] == '.') return withoutLeadingClimb(name);
    const char *b1, *e1, *b2, *e2;
    getMakeSubdirs(&b1, &e1, &b2, &e2);
    size_t k = static_cast<size_t>(e2 - b2);
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    const char* p = name;
    for (;;) {
        const char* m = std::strstr(p, b1);
        if (!m) return p;
        const char* after = m + (e1 - b1);
        if (!is_sep(*after)) {
            p = after;
            continue;
        }
        const char* s = after + 1;
        if (std::strlen(s) <= k) return p;
        if (std::strncmp(s, b2, k) != 0) {
            p = s;
            continue;
        }
        const char* t = s + k;
        if (is_sep(*t)) return t + 1;
        p = t;
    }
}

} // namespace import

} // namespace ubxc_extern

namespace ubxc {

allocator& allocator::internal_global_allocator() {
    static allocator* cached = &ubxc_extern::getUbxMallocAllocator();
    return *cached;
}
allocator_base& allocator::global_allocator() { return internal_global_allocator(); }
allocator& allocator::composite_allocator() { return ubxc_extern::getUbxMallocAllocator(); }
allocator& allocator::allocate_only_allocator() { return ubxc_extern::getUbxMallocAllocator(); }
allocator& allocator::null_allocator() { return ubxc_extern::getUbxMallocAllocator(); }
allocator& exception::default_allocator() { return ubxc_extern::getUbxMallocAllocator(); }
allocator& impl::Locale::locale_allocator() { return ubxc_extern::getUbxMallocAllocator(); }
allocator& get_emergency_allocator() { return ubxc_extern::getUbxMallocAllocator(); }

namespace {
// Load-time step: without a host provider the adapter allocator is the
// internal global allocator.
allocator* g_adaptor_allocator = &allocator::internal_global_allocator();
} // namespace

allocator& allocator::adaptor_allocator() {
    if (g_adaptor_allocator) return *g_adaptor_allocator;
    return internal_global_allocator();
}

const char* getStandardPrefix(char* buffer, size_t size) {
    ubxc_extern::import::standard_prefix_function f = ubxc_extern::g_standard_prefix.load(std::memory_order_acquire);
    return f ? f(buffer, size) : nullptr;
}

namespace {

// A built-in standard stream: its buffer first, then the stream over it in
// the state of a fresh stream; made once behind the guard of a local
// static, in static storage that is never destroyed.
template <class Stream, std_streambuf::StreamName Name>
Stream* builtinStream() {
    struct holder {
        holder() : buf_(Name), stream_(&buf_, ios_base::goodbit) {}
        std_streambuf buf_;
        Stream stream_;
    };
    alignas(holder) static unsigned char storage[sizeof(holder)];
    static holder* const instance = ::new (storage) holder();
    return &instance->stream_;
}

basic_ostream<char>* builtinOutput() { return builtinStream<basic_ostream<char>, std_streambuf::std_out>(); }
basic_ostream<char>* builtinError() { return builtinStream<basic_ostream<char>, std_streambuf::std_err>(); }
basic_istream<char>* builtinInput() { return builtinStream<basic_istream<char>, std_streambuf::std_in>(); }

// Runs once per process: the directory parts of the build tree, and the
// input stream tied to the output stream.
void bindStandardStreams() {
    static const bool bound = [] {
        const char *b1, *e1, *b2, *e2;
        ubxc_extern::getMakeSubdirs(&b1, &e1, &b2, &e2);
        builtinInput()->tie(builtinOutput());
        return true;
    }();
    (void)bound;
}

} // namespace

// Each stream asks its source, which without a host provider is the
// built-in getter, and falls back to the built-in stream on null.
basic_ostream<char>* getStandardOutput() {
    static const ubxc_extern::standard_io::output_getter source = (bindStandardStreams(), &builtinOutput);
    basic_ostream<char>* s = source();
    return s != nullptr ? s : builtinOutput();
}

basic_ostream<char>* getStandardError() {
    static const ubxc_extern::standard_io::output_getter source = (bindStandardStreams(), &builtinError);
    basic_ostream<char>* s = source();
    return s != nullptr ? s : builtinError();
}

basic_istream<char>* getStandardInput() {
    static const ubxc_extern::standard_io::input_getter source = (bindStandardStreams(), &builtinInput);
    basic_istream<char>* s = source();
    return s != nullptr ? s : builtinInput();
}

} // namespace ubxc

// Where the foundation library meets its host process: the malloc allocator
// behind every default allocator, the crash, out-of-memory, forgotten and
// caught-exception callbacks with their built-in defaults, the fatal stop,
// the standard line prefix and the shortening of source file names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ubx/base/text_sink.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/locale.hpp"

namespace ubxc {
class exception;
allocator& get_emergency_allocator();
// The standard line prefix, or null when no prefix function is installed.
const char* getStandardPrefix(char* buffer, size_t size);
} // namespace ubxc

namespace ubxc_extern {

using ubxc::exception;

// The one concrete allocator: every request is served from the C heap.
class UbxMallocAllocator : public ubxc::allocator {
public:
    UbxMallocAllocator(const char* name, UbxMallocAllocator* parent, size_t alignment);
    void release() override;
    ~UbxMallocAllocator() override = default;
    void addReference() override;
    const ubxc::allocator_statistics& getStatistics() const override;
    const char* getName() const override { return pName_; }
    ubxc::allocator_handle createBlockAllocator(const char* name, size_t blockSize,
                                                const ubxc::vola_component& component) override;
    ubxc::allocator* getParentAllocator() const override { return pParent_; }
    size_t getAlignmentSize() const override { return alignment_; }
    void* allocateNoThrowImpl(size_t size, const void* caller) override;
    void* allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void* caller) override;
    void deallocateImpl(void* block, const void* caller) override;
    void addBadAllocInfo(exception& e, size_t size, size_t alignment) override;

    size_t getRefCount() const override { return refCount_.load(); }

private:
    const char* pName_;
    UbxMallocAllocator* pParent_;
    std::atomic<uint64_t> refCount_;
    const size_t alignment_;
};

UbxMallocAllocator& getUbxMallocAllocator();

class unhandled {
public:
    virtual void unhandled_exception(const exception& e) = 0;
    virtual bool is_test_handler() { return false; }
    virtual void add_recent_exception(const exception&) {}
    virtual void register_exception(const exception&) {}
    virtual void unregister_exception(const exception&) {}
    // The sentinel 1: this handler keeps no registration.
    virtual const exception* get_registered_exception() { return reinterpret_cast<const exception*>(1); }
    [[noreturn]] virtual void abort(const char* file, int line, const char* message) = 0;
    [[noreturn]] virtual void halt(const char* file, int line, const char* message) {
        abort(file, line, message);
        __builtin_unreachable();
    }
    virtual ~unhandled() = default;
};

class stacktrace {
public:
    virtual unsigned save_stack_trace(void** frames, unsigned max, const void* codeAddress) const = 0;
    virtual void* save_stack_trace_debug(const void*) = 0;
    virtual bool is_handle_debug_active() = 0;
    virtual void print_stack_trace(ubxc::impl::text_sink* out, void** frames, unsigned count) = 0;
    virtual void print_stack_trace(ubxc::impl::text_sink* out, void*) = 0;
    virtual ~stacktrace() = default;
};

class out_of_memory {
public:
    virtual void out_of_memory_exception(const exception& e) = 0;
    virtual ~out_of_memory() = default;
};

class forgotten {
public:
    virtual void forgotten_exception(const exception& e) = 0;
    virtual ~forgotten() = default;
};

class caught {
public:
    virtual void caught_exception(const exception& e) = 0;
    virtual ~caught() = default;
};

// Where the standard streams come from: each operation returns the getter
// of one stream. Only a host provider would supply one.
class standard_io {
public:
    using output_getter = ubxc::basic_ostream<char>* (*)();
    using input_getter = ubxc::basic_istream<char>* (*)();
    virtual input_getter standard_input() = 0;
    virtual output_getter standard_output() = 0;
    virtual output_getter standard_error() = 0;
    virtual ~standard_io() = default;
};

// The built-in callbacks: abort writes the abort line and ends the process;
// everything else does nothing.
class UbxCrashHandlers : public unhandled, public stacktrace, public out_of_memory, public forgotten, public caught {
public:
    void unhandled_exception(const exception&) override {}
    [[noreturn]] void abort(const char* file, int line, const char* message) override;
    unsigned save_stack_trace(void**, unsigned, const void*) const override { return 0; }
    bool is_handle_debug_active() override { return false; }
    void* save_stack_trace_debug(const void*) override { return nullptr; }
    void print_stack_trace(ubxc::impl::text_sink*, void**, unsigned) override {}
    void print_stack_trace(ubxc::impl::text_sink*, void*) override {}
    void out_of_memory_exception(const exception&) override {}
    void forgotten_exception(const exception&) override {}
    void caught_exception(const exception&) override {}
};

UbxCrashHandlers& getUbxCrashHandlers();

// The host provider; this library has none.
class import_provider;
import_provider* get_import();

// Returns the two directory names of the build tree ("sys", "src" when the
// library's compile-time path does not contain its source directory).
void getMakeSubdirs(const char** beg1, const char** end1, const char** beg2, const char** end2);

namespace import {

unhandled* get_unhandled_callback();
stacktrace* get_stacktrace_callback();
ubxc::allocator& get_out_of_memory_allocator();
void out_of_memory_exception(const exception& e);
void caught_exception(const exception& e);
void forgotten_exception(const exception& e);
unsigned save_stack_trace(void** frames, unsigned max, const void* codeAddress);
void print_stack_trace(ubxc::impl::text_sink* out, void** frames, unsigned count);
// The last word on an exception nobody handled: ends the process unless the
// handler is a test handler.
void unhandled_exception(const exception& e);
[[noreturn]] void abort(const char* file, int line, const char* message);
[[noreturn]] void abort(const char* file, int line, const char* message, long code);
[[noreturn]] void halt(const char* file, int line, const char* message);
const void* aux_vector();
using standard_prefix_function = const char* (*)(char* buffer, size_t size);
standard_prefix_function set_standard_prefix(standard_prefix_function f);
// The name relative to the source tree; unchanged when outside it. `name`
// is a __FILE__ spelt as the compiler was given it: absolute (a unity batch
// includes its sources by absolute path) or relative to the build directory
// (ccache's base_dir rewrites absolute paths on the command line).
const char* stdFileName(const char* name);

// Composes "message: 0x<code in hex>" (message cut to 256 characters, null
// meaning "UNKNOWN ERROR") into buffer of at least 340 bytes.
void composeAbortText(char* buffer, const char* message, long code);

} // namespace import

namespace impl {
// Test seam: replaces the callbacks that the getters hand out (null restores
// the built-in handlers). Not for production use.
struct callback_set {
    unhandled* unhandled_;
    stacktrace* stacktrace_;
    out_of_memory* out_of_memory_;
    forgotten* forgotten_;
    caught* caught_;
};
callback_set setCallbacksForTesting(const callback_set& callbacks);
void getMakeSubdirsFrom(const char* compiledPath, const char** beg1, const char** end1, const char** beg2,
                        const char** end2, char* buffer90);
} // namespace impl

} // namespace ubxc_extern

// How the secure store engine reports: leveled trace texts that reach an
// optional external callback and the call's error text chain, hexadecimal
// dumps with masked secrets, the entry and exit bookkeeping of every call,
// and the engine's own allocator with guard bytes and a low-memory state.
//
// Internal to the engine; every function here runs under the engine mutex
// (Kastelfs.hpp), which guards the process-wide state it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"

enum kastelfsTraceLevel : int {
    KASTELFS_TRCERR = 0,
    KASTELFS_TRC1 = 1,
    KASTELFS_TRC2 = 2,
    KASTELFS_TRC3 = 3,
    KASTELFS_TRC2_RETURNED = -2,
};

// Remembers the source and line of the next trace text.
void kastelfs_tracePoint(const char* source, int line);
void kastelfs_trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Dumps length bytes from start at level 3; then `masks` pairs of
// (const void* begin, const void* end) whose bytes show as "**" and "*".
void kastelfs_hextrace(const void* start, std::size_t length, int masks, ...);

#define KASTELFS_TRACE(level, ...)                                                                                    \
    do {                                                                                                               \
        kastelfs_tracePoint("Kastelfs", __LINE__);                                                                     \
        kastelfs_trace(level, __VA_ARGS__);                                                                            \
    } while (0)

// The cause of a failed write, from its system error number, as the end of
// the failure's text: ": no space left on the device" for a full disk,
// likewise for an exhausted quota and a file size limit, the system's text
// for other errors, and nothing for 0. Held in place, not on the heap: the
// failure paths that name a cause hold files and locks that a shortage
// thrown out of the naming would leave open.
struct kastelfsFailureCause {
    char text[128];
    const char* c_str() const { return text; }
};
kastelfsFailureCause kastelfs_writeFailureCause(int error);

// True when an external trace function would receive level-3 dumps.
bool kastelfs_dumpsWanted();

void kastelfs_APIFunctionEntry(const char* name);
// A call given a null call block (its ...APIGet found no memory) has no
// processing info to answer in: true after tracing the low-memory refusal
// (a text that joins no call's processing info), and the call then does
// nothing.
bool kastelfs_refuseMissingCallBlock(const char* name, const void* api);
// Hands out the call's processing info (or the static low-memory one, whose
// code then replaces rc), empties the text chain and drops the call's
// configuration.
void kastelfs_APIFunctionExit(const char* name, kstl_kvlt_rc rc, KstlProcessingInfo** out);
// Frees a processing info unless it is the static low-memory one.
void kastelfs_releaseProcessingInfo(KstlProcessingInfo* info);
// Step of every ...APIGet: clears the low-memory and tracking error flags.
void kastelfs_resetCallFlags();
// Sets the low-memory flag, as a failed allocation of the engine does, for
// a step whose C++ containers ran out of memory; returns -9.
kstl_kvlt_rc kastelfs_noteLowMemory();

// One call of the interface between its entry and exit steps, the code of
// body (kstl_kvlt_rc()) going to *out. A step that runs out of memory in its
// C++ containers (std::bad_alloc) ends the call as low memory, as a failed
// allocation of the engine does: nothing thrown leaves the interface. The
// processing info of an earlier call on the same block is released first.
template <class Body>
void kastelfs_runCall(const char* name, KstlProcessingInfo** out, Body&& body) {
    kastelfs_releaseProcessingInfo(*out);
    *out = nullptr;
    kstl_kvlt_rc rc = KSTL_KVLT_RC_LOW_MEMORY;
    try {
        kastelfs_APIFunctionEntry(name);
        rc = body();
    } catch (const std::bad_alloc&) {
        rc = kastelfs_noteLowMemory();
    }
    kastelfs_APIFunctionExit(name, rc, out);
}

// kind 1: a character block of characterSize characters, terminator
// included (guard "X" after them); kind 0: a raw block of rawSize bytes
// (guard 0xFA). Null when the
// low-memory flag is set or the allocation fails (which sets it).
void* kastelfs_alloc(int kind, std::uint64_t rawSize, std::uint64_t characterSize, const char* source, int line);
void kastelfs_free(void* block, const char* source, int line);
void kastelfs_activateMemoryCheck(bool on);
// True when tracking found a fault or a block still listed (the list is
// emptied, the blocks are not freed).
bool kastelfs_checkMemoryState();

#define KASTELFS_ALLOC_RAW(n) static_cast<unsigned char*>(kastelfs_alloc(0, (n), 0, "Kastelfs", __LINE__))
#define KASTELFS_ALLOC_TEXT(n) static_cast<char*>(kastelfs_alloc(1, 0, (n), "Kastelfs", __LINE__))
// The engine frees no null block (a null block counts as a fault when
// tracking is on).
#define KASTELFS_FREE(p)                                                                                               \
    do {                                                                                                               \
        void* block_ = (p);                                                                                            \
        if (block_ != nullptr) kastelfs_free(block_, "Kastelfs", __LINE__);                                            \
    } while (0)

// Test hook: the allocation after `count` more succeed fails (negative: none).
void kastelfs_failAllocationsAfter(long count);

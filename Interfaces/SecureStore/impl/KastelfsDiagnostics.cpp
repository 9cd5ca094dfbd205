// The secure store engine's trace texts, error text chain, dumps, call
// bookkeeping and allocator.
#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"

#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Interfaces/SecureStore/impl/KastelfsFiles.hpp"
#include "Interfaces/SecureStore/impl/KastelfsSettings.hpp"
#include "ubx/impl/c_locale.hpp"

namespace {

// formatWhole and joinChain both demand room for these 16 characters after a text. In formatWhole,
// less room than that means the text may have been cut, so it retries with a larger buffer.
const char* const kEndMark = "##KVLT_ENDMARK##";

// Static, so a call can still report when nothing can be allocated. It must never reach
// kastelfs_free.
char lowMemoryText[] = "A low-memory situation has occurred, therefore no call-specific error text is available; "
                       "information about the incident are recorded in the developer trace";
KstlProcessingInfo lowMemoryInfo = {KSTL_KVLT_RC_LOW_MEMORY, lowMemoryText};

// Process-wide state, guarded by the engine mutex.
KastelfsTraceCallback traceCallback = nullptr;
unsigned traceMaxLevel = 0;
const char* traceSource = "Kastelfs";
int traceLine = 0;
// The call's error texts, newest first, joined by " <-- "; null while there are none.
// chainAllocated is its size in bytes, a multiple of 1024, and 0 exactly when chain is null.
char* chain = nullptr;
std::size_t chainAllocated = 0;
// Sticky: while it is set, kastelfs_alloc returns null and kastelfs_trace stays silent, until
// kastelfs_resetCallFlags or kastelfs_activateMemoryCheck clears it.
bool lowMemory = false;
bool trackingActive = false;
bool trackingError = false;
long failAfter = -1;

// Tracking entry for one live block. Kind and the size that goes with it locate the guard byte
// again when the block is freed. Entries come from plain malloc, so they are not tracked
// themselves.
struct kastelfs_memory {
    void* block;
    unsigned char kind;
    std::uint64_t rawSize;
    std::uint64_t characterSize;
    const char* source;
    int line;
    kastelfs_memory* next;
};
kastelfs_memory* trackingList = nullptr;

struct LevelRule {
    unsigned callbackLevel;
    bool joinsChain;
};

// Separates the level the callback sees from membership in the chain: KASTELFS_TRC2_RETURNED is
// filtered as level 2 yet joins the chain like an error. Values not listed count as errors.
LevelRule ruleOf(int level) {
    switch (level) {
    case KASTELFS_TRC1: return {1, false};
    case KASTELFS_TRC2: return {2, false};
    case KASTELFS_TRC3: return {3, false};
    case KASTELFS_TRC2_RETURNED: return {2, true};
    default: return {0, true};
    }
}

// Formats into a buffer that grows by 1024 bytes until the end mark fits;
// null when an allocation fails.
char* formatWhole(const char* format, std::va_list args) {
    std::size_t size = 1024;
    for (;;) {
        char* buffer = KASTELFS_ALLOC_TEXT(size); // size characters and the guard byte after them
        if (buffer == nullptr) return nullptr;
        // Formatting uses up the argument list, so each round with a larger buffer needs a fresh
        // copy.
        std::va_list copy;
        va_copy(copy, args);
        {
            const ubxc::impl::CLocaleScope cLocale;  // the trace's numbers keep "." and no grouping
            std::vsnprintf(buffer, size, format, copy);
        }
        va_end(copy);
        const std::size_t used = std::strlen(buffer);
        const std::size_t markLength = std::strlen(kEndMark);
        // A cut text fills size - 1 characters and so fails this test. With 1024 bytes, 1007
        // characters pass (1007 + 16 = 1023), while 1008 lead to a second round with 2048.
        if (used + markLength < size) {
            std::memcpy(buffer + used, kEndMark, markLength + 1);
            char* mark = std::strstr(buffer + used, kEndMark);
            *mark = '\0';
            return buffer;
        }
        KASTELFS_FREE(buffer);
        size += 1024;
    }
}

void joinChain(const char* text) {
    const std::size_t length = std::strlen(text);
    // The chain begins with its newest text, so comparing only the first length characters finds a
    // repeat without splitting the chain.
    if (chain != nullptr && std::strncmp(chain, text, length) == 0) return; // repeated message
    char* old = nullptr;
    if (chain != nullptr) {
        // The new text goes in front, so the old chain is copied aside first: snprintf must not
        // read from the buffer it writes. If this copy or the larger buffer can't be had, the
        // existing chain stays as it was.
        old = KASTELFS_ALLOC_TEXT(chainAllocated);
        if (old == nullptr) return;
        std::memcpy(old, chain, chainAllocated);
    }
    std::size_t size = chainAllocated == 0 ? 1024 : chainAllocated;
    for (;;) {
        // The 5 is the length of " <-- ". A text of 30 characters before a chain of 40 needs 30 +
        // 45 + 16 + 1 = 92 bytes.
        const std::size_t needed =
            length + (old != nullptr ? std::strlen(old) + 5 : 0) + std::strlen(kEndMark) + 1;
        if (needed <= size) break;
        size += 1024;
    }
    if (size != chainAllocated) {
        // The allocator adds the guard byte, so size - 1 characters make a block of exactly size
        // bytes. The room reserved for the end mark keeps the text clear of that guard.
        char* grown = KASTELFS_ALLOC_TEXT(size - 1);
        if (grown == nullptr) {
            KASTELFS_FREE(old);
            return;
        }
        KASTELFS_FREE(chain);
        chain = grown;
        chainAllocated = size;
    }
    if (old == nullptr) std::snprintf(chain, chainAllocated, "%s", text);
    else std::snprintf(chain, chainAllocated, "%s <-- %s", text, old);
    KASTELFS_FREE(old);
}

// Empties the chain: the next call starts without texts.
void dropChain() {
    KASTELFS_FREE(chain);
    chain = nullptr;
    chainAllocated = 0;
}

} // namespace

// Takes the mutex itself; as it is recursive, a thread that already holds it can call this too. A
// null callback ends external tracing, while error texts still join the chain.
void KastelfsSetTraceCallback(KastelfsTraceCallback callback, unsigned maxLevel) {
    std::lock_guard<std::recursive_mutex> guard(kastelfs_engineMutex());
    traceCallback = callback;
    traceMaxLevel = maxLevel;
}

// Keeps the pointer, not a copy: source must outlive later traces and tracking entries, as the
// literal in KASTELFS_TRACE does.
void kastelfs_tracePoint(const char* source, int line) {
    traceSource = source;
    traceLine = line;
}

bool kastelfs_dumpsWanted() { return traceCallback != nullptr && traceMaxLevel > 2; }

// Formats once, then serves the callback and the chain. With a callback set, level 0 texts pass
// even a maximum level of 0. It returns early under low memory, when its buffers could not be
// allocated anyway.
void kastelfs_trace(int level, const char* format, ...) {
    if (lowMemory) return;
    const LevelRule rule = ruleOf(level);
    const bool toCallback = traceCallback != nullptr && traceMaxLevel >= rule.callbackLevel;
    if (!toCallback && !rule.joinsChain) return;
    std::va_list args;
    va_start(args, format);
    char* text = formatWhole(format, args);
    va_end(args);
    if (text == nullptr) return;
    if (toCallback) {
        const std::size_t size = std::strlen(text) + std::strlen(traceSource) + 48;
        char* line = KASTELFS_ALLOC_TEXT(size);
        if (line != nullptr) {
            std::snprintf(line, size + 1, "Kastelfs: %s [%s %d]", text, traceSource, traceLine);
            // The line is freed as soon as the callback returns, so a callback that wants to keep
            // it must copy it.
            traceCallback(rule.callbackLevel, line);
            KASTELFS_FREE(line);
        }
    }
    if (rule.joinsChain) joinChain(text);
    KASTELFS_FREE(text);
}

void kastelfs_hextrace(const void* start, std::size_t length, int masks, ...) {
    if (!kastelfs_dumpsWanted()) return;
    if (start == nullptr) {
        KASTELFS_TRACE(KASTELFS_TRC3, "Binary dump: Incoming data are NULL");
        return;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(start);
    const unsigned char* maskBegin[8];
    const unsigned char* maskEnd[8];
    int maskCount = 0;
    std::va_list args;
    va_start(args, masks);
    for (int i = 0; i < masks; ++i) {
        const void* b = va_arg(args, const void*);
        const void* e = va_arg(args, const void*);
        if (maskCount < 8) {
            maskBegin[maskCount] = static_cast<const unsigned char*>(b);
            maskEnd[maskCount] = static_cast<const unsigned char*>(e);
            ++maskCount;
        }
    }
    va_end(args);
    // One row per 16 bytes: a length of 20 gives rows 00000000 and 00000010, the second with four
    // bytes and the rest left as spaces so that the columns align.
    for (std::size_t at = 0; at < length; at += 16) {
        char offset[9];
        char hex[49];
        char printable[17];
        std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(at));
        std::memset(hex, ' ', 48);
        std::memset(printable, ' ', 16);
        hex[48] = printable[16] = '\0';
        for (std::size_t i = 0; i < 16 && at + i < length; ++i) {
            const unsigned char* p = bytes + at + i;
            bool masked = false;
            // Masks are compared by address, so they must point into the dumped memory itself. The
            // end pointer is exclusive.
            for (int m = 0; m < maskCount; ++m) masked = masked || (p >= maskBegin[m] && p < maskEnd[m]);
            if (masked) {
                std::memcpy(hex + 3 * i, "**", 2);
                printable[i] = '*';
            } else {
                static const char digits[] = "0123456789ABCDEF";
                // Each byte takes three columns: 0x4B at i = 2 puts "4" and "B" at 6 and 7, leaves
                // 8 blank and shows "K" in the printable part.
                hex[3 * i] = digits[*p >> 4];
                hex[3 * i + 1] = digits[*p & 0x0F];
                printable[i] = *p >= 0x20 && *p <= 0x7E ? static_cast<char>(*p) : '.';
            }
        }
        KASTELFS_TRACE(KASTELFS_TRC3, "    %s %s %s", offset, hex, printable);
    }
}

// The configuration's return code is dropped here, so a failure to get it does not by itself stop
// the call's body.
void kastelfs_APIFunctionEntry(const char* name) {
    KASTELFS_TRACE(KASTELFS_TRC2, "Entering function \"%s\"", name);
    kstl_kvlt_rc ignored = KSTL_KVLT_RC_OK;
    kastelfs_getConfiguration(&ignored);
}

bool kastelfs_refuseMissingCallBlock(const char* name, const void* api) {
    if (api != nullptr) return false;
    KASTELFS_TRACE(KASTELFS_TRCERR, "Function \"%s\" called without a call block (return code %d): %s", name,
                   lowMemoryInfo.rc, lowMemoryInfo.errorText);
    // No call owns the text: it goes to the trace only, and the chain stays
    // empty for the next call's processing info.
    dropChain();
    return true;
}

// Builds the answer from copies, so the caller's info outlives the chain. If either allocation
// fails, the static info is handed out instead of one that lacks its text.
void kastelfs_APIFunctionExit(const char* name, kstl_kvlt_rc rc, KstlProcessingInfo** out) {
    KstlProcessingInfo* info = nullptr;
    if (!lowMemory) {
        info = static_cast<KstlProcessingInfo*>(kastelfs_alloc(0, sizeof(KstlProcessingInfo), 0, "Kastelfs", __LINE__));
        if (info != nullptr) {
            info->rc = rc;
            info->errorText = nullptr;
            if (chain != nullptr) {
                const std::size_t length = std::strlen(chain);
                info->errorText = KASTELFS_ALLOC_TEXT(length + 1);
                if (info->errorText == nullptr) {
                    KASTELFS_FREE(info);
                    info = nullptr;
                } else {
                    std::memcpy(info->errorText, chain, length + 1);
                }
            }
        }
    }
    if (info == nullptr) info = &lowMemoryInfo;
    *out = info;
    dropChain();
    // Runs at level 2, which does not join the chain, so the chain just emptied stays empty for
    // the next call. After a low-memory exit it prints nothing.
    KASTELFS_TRACE(KASTELFS_TRC2, "Exiting function \"%s\" with return code %d (message: %s)", name, info->rc,
                   info->errorText != nullptr ? info->errorText : "<No message available>");
    kastelfs_releaseConfiguration();
}

void kastelfs_releaseProcessingInfo(KstlProcessingInfo* info) {
    if (info == nullptr || info == &lowMemoryInfo) return;
    KASTELFS_FREE(info->errorText);
    KASTELFS_FREE(info);
}

// Also forgets tracking faults, so kastelfs_checkMemoryState must be asked before this runs if
// they matter.
void kastelfs_resetCallFlags() {
    lowMemory = false;
    trackingError = false;
}

kstl_kvlt_rc kastelfs_noteLowMemory() {
    lowMemory = true;
    return KSTL_KVLT_RC_LOW_MEMORY;
}

// With 2, two allocations succeed while the count falls to 0 and the third fails. The count then
// stays at 0, so later ones fail too until this is called again.
void kastelfs_failAllocationsAfter(long count) { failAfter = count; }

// Allocates one byte beyond the request for the guard: 10 characters take 11 bytes, with the guard
// at index 10. A size of 0 still yields a real block.
void* kastelfs_alloc(int kind, std::uint64_t rawSize, std::uint64_t characterSize, const char*, int) {
    if (lowMemory) return nullptr;
    const std::uint64_t size = kind == 1 ? characterSize : rawSize;
    unsigned char* block = nullptr;
    if (failAfter != 0) block = static_cast<unsigned char*>(std::malloc(size + 1));
    if (failAfter > 0) --failAfter;
    if (block == nullptr) {
        lowMemory = true;
        return nullptr;
    }
    block[size] = kind == 1 ? 0x58 : 0xFA;
    if (trackingActive) {
        // An unlisted block could never be freed under tracking: without its
        // entry the request fails as a whole.
        auto* entry = static_cast<kastelfs_memory*>(std::malloc(sizeof(kastelfs_memory)));
        if (entry == nullptr) {
            std::free(block);
            lowMemory = true;
            return nullptr;
        }
        *entry = {block, static_cast<unsigned char>(kind), rawSize, characterSize, traceSource, traceLine, trackingList};
        trackingList = entry;
    }
    return block;
}

// Without tracking this is a plain free. With it, the guard is checked and the entry unlinked
// first; an unlisted block is recorded as a fault and left allocated.
void kastelfs_free(void* block, const char*, int) {
    if (!trackingActive) {
        std::free(block);
        return;
    }
    if (block == nullptr) {
        trackingError = true;
        return;
    }
    // Walking the links rather than the entries lets the head of the list be removed like any
    // other entry.
    for (kastelfs_memory** link = &trackingList; *link != nullptr; link = &(*link)->next) {
        kastelfs_memory* entry = *link;
        if (entry->block != block) continue;
        const std::uint64_t size = entry->kind == 1 ? entry->characterSize : entry->rawSize;
        const unsigned char guard = static_cast<unsigned char*>(block)[size];
        if (guard != (entry->kind == 1 ? 0x58 : 0xFA)) trackingError = true;
        *link = entry->next;
        std::free(entry);
        std::free(block);
        return;
    }
    trackingError = true; // not listed: not ours to free
}

// Switch tracking on only while the engine holds no blocks: those allocated earlier are not
// listed, and freeing them would count as a fault.
void kastelfs_activateMemoryCheck(bool on) {
    trackingList = nullptr;
    trackingError = false;
    lowMemory = false;
    trackingActive = on;
}

// Guards are checked only in kastelfs_free, so a block still listed here counts as a fault without
// its guard being looked at.
bool kastelfs_checkMemoryState() {
    while (trackingList != nullptr) {
        kastelfs_memory* entry = trackingList;
        trackingList = entry->next;
        trackingError = true;
        std::free(entry);
    }
    return trackingError;
}

const char* getKastelfsVersion() { return "Kastelfs secure store engine 1.0"; }

kastelfsFailureCause kastelfs_writeFailureCause(int error) {
    // Zeroed, so error 0 leaves an empty text that can be appended as it is.
    kastelfsFailureCause cause{};
    switch (error) {
    case 0: break;
    case ENOSPC: std::snprintf(cause.text, sizeof cause.text, ": no space left on the device"); break;
    case EDQUOT: std::snprintf(cause.text, sizeof cause.text, ": the disk quota is exhausted"); break;
    case EFBIG: std::snprintf(cause.text, sizeof cause.text, ": the file size limit is reached"); break;
    default:
        // This GNU function returns null for numbers it does not know; those are shown as a bare
        // number. Longer texts are cut to fit the 128 bytes.
        if (const char* text = ::strerrordesc_np(error))
            std::snprintf(cause.text, sizeof cause.text, ": %s", text);
        else
            std::snprintf(cause.text, sizeof cause.text, ": error code %d", error);
    }
    return cause;
}

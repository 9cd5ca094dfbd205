// The evidence the allocation failure mode judges a failing run by: see
// FailureEvidence.hpp. The stack of a thrown exception is taken in a
// replacement of the C++ runtime's __cxa_throw, which hands every exception
// on to the runtime's own.
#include "tests/support/FailureEvidence.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

// Weak: present in the sanitizer builds only.
extern "C" __attribute__((weak)) void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out_buf,
                                                               size_t out_buf_size);

namespace keldor::test::alloc_failure {

namespace {

// Bounds both the buffer in ThrowRecord and the check in addFrame. The walk runs from the
// innermost frame outwards, so a deeper stack loses its outermost callers.
constexpr int kMaxFrames = 64;

struct Walk {
    void** frames;
    int depth;
};

// The unwinder calls this once per frame, and any result but _URC_NO_REASON ends the walk. With 64
// frames stored, the 65th call stops before writing past the buffer.
_Unwind_Reason_Code addFrame(_Unwind_Context* context, void* data) {
    Walk& walk = *static_cast<Walk*>(data);
    if (walk.depth == kMaxFrames) return _URC_END_OF_STACK;
    walk.frames[walk.depth++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

// The stack of the last exception thrown past the delivered failure.
struct ThrowRecord {
    // Doubles as the on/off switch: null means that throws are not recorded.
    std::atomic<int (*)()> delivered{nullptr};
    void* frames[kMaxFrames] = {};
    std::atomic<int> depth{0};
};
ThrowRecord g_throw;

} // namespace

// The old depth is cleared before the test is published; in the other order, a throw recorded in
// between would be wiped.
void recordThrows(int (*delivered)()) {
    g_throw.depth.store(0);
    g_throw.delivered.store(delivered);
}

// Leaves frames and depth untouched, so crossedBoundary still works after recording has stopped.
void stopRecordingThrows() { g_throw.delivered.store(nullptr); }

std::vector<std::string> symbolised(void* const* frames, int depth) {
    std::vector<std::string> lines;
    for (int i = 0; i < depth; ++i) {
        if (frames[i] == nullptr) continue;
        Dl_info info{};
        const bool known = ::dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr;
        // The match is on the path of the loaded object, not on a function name. Skipped frames
        // make the result shorter than depth, so its indexes don't line up with those of frames.
        if (known && std::strstr(info.dli_fname, "failing_heap") != nullptr) continue;
        // An unwound address points after its call; one byte back lies in it.
        void* pc = static_cast<char*>(frames[i]) - 1;
        char text[1024] = {};
        if (__sanitizer_symbolize_pc != nullptr)
            __sanitizer_symbolize_pc(pc, "%f %L", text, sizeof text);
        else
            std::snprintf(text, sizeof text, "%s+0x%lx", known ? info.dli_fname : "?",
                          known ? static_cast<unsigned long>(static_cast<char*>(pc) - static_cast<char*>(info.dli_fbase))
                                : 0ul);
        lines.emplace_back(text);
    }
    return lines;
}

// Goes from the throw outwards and returns the first match, the innermost such frame.
std::string crossedBoundary(const std::vector<std::string>& cFunctions) {
    const int depth = g_throw.depth.load();
    for (const std::string& frame : symbolised(g_throw.frames, depth)) {
        const std::string function = frame.substr(0, frame.find(' '));
        // "KELDOR_X::f a.cpp:12" is cut to "KELDOR_X::f" and matches; a plain "KELDOR_f" has no
        // "::" and must be listed in cFunctions.
        if (function.rfind("KELDOR_", 0) == 0 && function.find("::") != std::string::npos) return frame;
        // Needs cFunctions in ascending order, as sortedLines returns it.
        if (std::binary_search(cFunctions.begin(), cFunctions.end(), function)) return frame;
    }
    return "";
}

std::vector<std::string> sortedLines(const char* path) {
    std::vector<std::string> lines;
    if (path == nullptr) return lines;
    if (FILE* f = std::fopen(path, "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            // Without a newline, strcspn gives the string's length, so an unterminated last line
            // is kept whole.
            line[std::strcspn(line, "\n")] = '\0';
            if (line[0] != '\0' && line[0] != '#') lines.emplace_back(line);
        }
        std::fclose(f);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// An empty marker would match every text; sortedLines drops blank lines and so yields none.
bool reportsShortage(const std::string& text, const std::vector<std::string>& shortageTexts) {
    for (const std::string& marker : shortageTexts)
        if (text.find(marker) != std::string::npos) return true;
    return false;
}

// Both phrases are GoogleTest's wording, for an uncaught exception and for a failed no-throw
// assertion.
bool reportsEscape(const std::string& text) {
    return text.find("C++ exception") != std::string::npos || text.find("Actual: it throws") != std::string::npos;
}

std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> open;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return open;
    // Listing the directory opens a descriptor of its own, which is left out so that it doesn't
    // show up as an open one.
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so the string is built from the returned length.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        open[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    ::closedir(dir);
    return open;
}

} // namespace keldor::test::alloc_failure

// Takes the stack of an exception thrown while a failing run is past its
// failure, then throws it as the C++ runtime does.
extern "C" __attribute__((noreturn, visibility("default"))) void __cxa_throw(void* object, std::type_info* type,
                                                                             void (*destroy)(void*)) {
    using keldor::test::alloc_failure::g_throw;
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    // RTLD_NEXT searches the objects after this one; a default lookup could find this very
    // function and recurse.
    static const Throw next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    int (*delivered)() = g_throw.delivered.load(std::memory_order_relaxed);
    if (delivered != nullptr && delivered() != 0) {
        keldor::test::alloc_failure::Walk walk{g_throw.frames, 0};
        _Unwind_Backtrace(keldor::test::alloc_failure::addFrame, &walk);
        // Stored after the walk, so that depth counts only filled entries. A later throw
        // overwrites the same buffer, which leaves the last one on record.
        g_throw.depth.store(walk.depth);
    }
    next(object, type, destroy);
    __builtin_unreachable();
}

// The process environment, the program's name and the process id.
#include "Grundix/System/Environment.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Grundix/System/UX.hpp"

namespace System {

namespace {
// Base name of the program, a pointer into the argument vector; computed on
// first request. Concurrent first requests store the same pointer.
std::atomic<const char*> g_executableBaseName{nullptr};
} // namespace

const char* Environment::getenv(const char* name, const char* defaultValue) {
    const char* value = ::getenv(name);
    return value != nullptr ? value : defaultValue;
}

bool Environment::putenv(char* nameValue) { return ::putenv(nameValue) == 0; }

const char* Environment::getGlobalDir() {
    const char* dir = ::getenv("DIR_GLOBAL");
    if (dir != nullptr && *dir != '\0') return dir;
    return ::getenv("QEV_DIR_GLOBAL");
}

const char* Environment::getExecutable(bool baseName) {
    // The C library records argv[0] here before any constructor runs.
    const char* first = program_invocation_name;
    if (first != nullptr && *first == '\0') first = nullptr;
    if (!baseName) return first;
    const char* cached = g_executableBaseName.load(std::memory_order_acquire);
    if (cached != nullptr || first == nullptr) return cached;
    const char* slash = std::strrchr(first, '/');
    cached = slash != nullptr ? slash + 1 : first;
    g_executableBaseName.store(cached, std::memory_order_release);
    return cached;
}

ProcessID ProcessInformation::getProcessID() { return UX::getpid(); }

} // namespace System

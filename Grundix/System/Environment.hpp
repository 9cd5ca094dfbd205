// The process environment, the program's name and the process id.
//
// All operations may be called from any thread; putenv has the C library's
// own rules (the environment itself is not guarded).
#pragma once

#include <cstdint>

namespace System {

class Environment {
public:
    // The variable's value, or defaultValue when it is not set; an empty
    // value counts as set.
    static const char* getenv(const char* name, const char* defaultValue = nullptr);
    // Hands nameValue ("NAME=value") to the C library, which keeps the
    // pointer: the text must outlive its use in the environment. True on
    // success.
    static bool putenv(char* nameValue);
    // "DIR_GLOBAL" when set and not empty, else "QEV_DIR_GLOBAL" (may be
    // null).
    static const char* getGlobalDir();
    // The program's path as the process received it (argv[0]), or with
    // baseName the part after its last "/"; null when there is none. The
    // base name is computed once per process.
    static const char* getExecutable(bool baseName = false);
};

// The C library's process id type.
using ProcessID = int32_t;

class ProcessInformation {
public:
    // Asked of the kernel on every call, so a forked child sees its own id.
    static ProcessID getProcessID();
};

} // namespace System

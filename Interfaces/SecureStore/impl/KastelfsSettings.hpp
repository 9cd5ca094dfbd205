// The secure store engine's process-wide settings (the configured system
// name, data path and key path) and the mutex that serializes every engine
// call in the process.
#pragma once

#include <mutex>
#include <string>

struct KastelfsSettings {
    std::string systemName;
    std::string dataPath;
    std::string keyPath;
    // The last configuration found no memory for its copies: the three are
    // empty, and the calls answer low memory until a configuration succeeds.
    bool shortOfMemory = false;
};

// The settings; read and changed only under kastelfs_engineMutex().
KastelfsSettings& kastelfs_settings();
// Held for the whole of every call of Kastelfs.hpp.
std::recursive_mutex& kastelfs_engineMutex();

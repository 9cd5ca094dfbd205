// The path of a source file from the root of the source tree.
#include "Interfaces/KELDOR/impl/SourcePath.hpp"

#include <cstring>

// The build names the source root twice (errors.cmake): absolute, and
// relative to the build directory, where the compiler runs.
#ifndef KELDOR_SOURCE_ROOT
#error "KELDOR_SOURCE_ROOT must name the source root, ending in '/'"
#endif
#ifndef KELDOR_SOURCE_ROOT_FROM_BUILD
#error "KELDOR_SOURCE_ROOT_FROM_BUILD must name the source root from the build directory, ending in '/'"
#endif

namespace KELDOR {

namespace {

// `file` without `prefix`, or null when it does not start with it.
const char* after(const char* file, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return std::strncmp(file, prefix, n) == 0 ? file + n : nullptr;
}

}  // namespace

const char* sourcePath(const char* file) {
    if (file == nullptr) return "";
    if (const char* rest = after(file, KELDOR_SOURCE_ROOT)) return rest;
    if (const char* rest = after(file, KELDOR_SOURCE_ROOT_FROM_BUILD)) return rest;
    while (const char* rest = after(file, "./")) file = rest;
    return file;
}

}  // namespace KELDOR

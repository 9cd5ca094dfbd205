// The path of a source file from the root of the source tree.
#include "Interfaces/KELDOR/impl/errors/SourcePath.hpp"

#include "ubx/base/impl/import.hpp"

namespace KELDOR {

const char* sourcePath(const char* file) {
    const char* path = ubxc_extern::import::stdFileName(file);
    return path != nullptr ? path : "";
}

}  // namespace KELDOR

// The path of a source file from the root of the source tree, for error texts that name where they are raised.
#pragma once

namespace KELDOR {

// `file` is a __FILE__ of this tree, spelt as the compiler was given it:
// absolute (a unity batch includes its sources by absolute path) or
// relative to the build directory (ccache's base_dir rewrites absolute
// paths on the command line). Returns the part from the source root on
// ("Interfaces/KELDOR/impl/errors/Error.cpp"), pointing into `file`; a path
// outside the tree comes back whole, a null one as "". The foundation's
// ubxc_extern::import::stdFileName does the work.
const char* sourcePath(const char* file);

}  // namespace KELDOR

// The calling source file's path from the source root.
#define KELDOR_SOURCE_PATH (::KELDOR::sourcePath(__FILE__))

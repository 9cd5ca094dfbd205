// Where a mapping reports that it could not be unmapped. The layer's trace
// topics are not available to this unit yet, so the record goes to a
// replaceable reporter; by default nothing is written.
#pragma once

#include <cstdint>

namespace System::impl {

// Receives the error number, the length that was to be unmapped and the base
// address.
using UnmapFailureReporter = void (*)(int rc, uint64_t length, const void* base);
void setUnmapFailureReporter(UnmapFailureReporter reporter);
void traceUnmapFailure(int rc, uint64_t length, const void* base);

} // namespace System::impl

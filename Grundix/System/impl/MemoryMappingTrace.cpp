// The replaceable reporter of failed unmappings.
#include "Grundix/System/impl/MemoryMappingTrace.hpp"

#include <atomic>

namespace System::impl {

namespace {
std::atomic<UnmapFailureReporter> g_reporter{nullptr};
} // namespace

void setUnmapFailureReporter(UnmapFailureReporter reporter) { g_reporter.store(reporter); }

void traceUnmapFailure(int rc, uint64_t length, const void* base) {
    if (UnmapFailureReporter r = g_reporter.load()) r(rc, length, base);
}

} // namespace System::impl

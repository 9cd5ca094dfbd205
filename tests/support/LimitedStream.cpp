// A C stream that refuses bytes beyond a limit.
#include "tests/support/LimitedStream.hpp"

#include <sys/types.h>

#include <algorithm>

namespace keldor::test {

namespace {

ssize_t limitedWrite(void* cookie, const char* data, size_t size) {
    auto* sink = static_cast<LimitedSink*>(cookie);
    if (sink->bytes.size() >= sink->room) return -1;
    // A write that crosses the limit is cut short: with room 10 and 8 bytes held, 5 offered bytes
    // give a count of 2. The check above keeps the subtraction from wrapping.
    size_t n = std::min(size, sink->room - sink->bytes.size());
    sink->bytes.append(data, n);
    return static_cast<ssize_t>(n);
}

}  // namespace

FILE* openLimited(LimitedSink& sink) {
    cookie_io_functions_t io{};
    io.write = limitedWrite;
    FILE* f = fopencookie(&sink, "w", io);
    // Without a buffer, a refusal shows in the output call itself, not at a later flush or fclose.
    if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

}  // namespace keldor::test

// A hook that runs on the calling thread just before each shutdown call of
// the test program reaches the C library: a link-time wrapper
// (-Wl,--wrap=shutdown) for tests that hold a thread between its choice of
// a descriptor and its shutdown of that descriptor.
//
//   keldor_shutdown_hook in the test program's DEPS (CMake)
//   keldor::test::ShutdownHook hook([](int fd) { ... });
//
// One hook at a time; it is installed before the threads that shut down
// start and removed after they end.
#pragma once

#include <functional>

namespace keldor::test {

class ShutdownHook {
public:
    explicit ShutdownHook(std::function<void(int fd)> beforeShutdown);
    ~ShutdownHook();
    ShutdownHook(const ShutdownHook&) = delete;
    ShutdownHook& operator=(const ShutdownHook&) = delete;
};

}  // namespace keldor::test

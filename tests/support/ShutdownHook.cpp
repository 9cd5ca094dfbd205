// The link-time wrapper of shutdown and the hook it runs first.
#include "tests/support/ShutdownHook.hpp"

#include <sys/socket.h>

#include <utility>

namespace keldor::test {

namespace {

std::function<void(int)>& installedHook() {
    static std::function<void(int)> hook;
    return hook;
}

}  // namespace

ShutdownHook::ShutdownHook(std::function<void(int fd)> beforeShutdown) {
    installedHook() = std::move(beforeShutdown);
}

ShutdownHook::~ShutdownHook() { installedHook() = nullptr; }

}  // namespace keldor::test

extern "C" {

int __real_shutdown(int fd, int how);

int __wrap_shutdown(int fd, int how) {
    if (const std::function<void(int)>& hook = keldor::test::installedHook()) hook(fd);
    return __real_shutdown(fd, how);
}

}  // extern "C"

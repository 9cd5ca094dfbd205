// Runs a function on a thread of its own and waits for it, for tests that
// need another thread's view: a lock's owner, a thread's own storage.
#pragma once

#include <thread>

namespace keldor::test {

// The value f returned on the other thread.
template <class F>
auto onOtherThread(F f) {
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

}  // namespace keldor::test

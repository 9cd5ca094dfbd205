// One request and reply over a socket channel opened from a URL, for the
// encrypted-channel tests (with Refusal.hpp for what a call throws).
//
//   size_t replySize = keldor::test::openAndExchange(url, runtime);
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/Refusal.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace keldor::test {

// Opens a channel, runs one tenant lookup through it and closes it;
// returns the reply's size. Each step has timeout ms.
inline size_t openAndExchange(const std::string& channelUrl, TestRuntime& runtime, unsigned timeout = 10000) {
    ubxc::allocator& alloc = keldor::test::alloc();
    KELDOR::SocketCommunication channel(channelUrl.c_str(), runtime, alloc);
    channel.open(timeout);
    std::vector<unsigned char> message = tenantLookupRequest("KELDOR");
    void* pieces[1] = {message.data()};
    size_t sizes[1] = {message.size()};
    int64_t time = 0;
    channel.request(pieces, sizes, 1, timeout, time);
    std::vector<unsigned char> buffer(4096);
    void* reply = buffer.data();
    size_t received = 0;
    channel.receive(&reply, buffer.size(), received, timeout, time, alloc);
    EXPECT_GT(received, 32u);
    if (reply != buffer.data()) alloc.deallocate(reply);
    channel.close();
    return received;
}

} // namespace keldor::test

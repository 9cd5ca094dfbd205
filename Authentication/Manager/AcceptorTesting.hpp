// Test helpers of the acceptor side: payloads as byte vectors, one
// evaluation step of a method, and owning the server-side managers.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Authentication/Manager/AcceptorManager.hpp"
#include "Authentication/Manager/Initiator.hpp"
#include "Authentication/Manager/MethodTesting.hpp"
#include "tests/support/FaultAllocator.hpp"

namespace Authentication::test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytesOf(const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    return Bytes(p, p + length);
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The payload of these parameters; std::bad_alloc when the codec finds no
// memory, as payload() does.
inline Bytes payloadBytes(const std::vector<Bytes>& params) {
    auto codec = Codec::create(getAllocator());
    for (const Bytes& p : params)
        if (!codec->writeParameter(p.data(), p.size())) throw std::bad_alloc();
    Common::Buffer out;
    if (!codec->get(out)) throw std::bad_alloc();
    return bytesOf(out.m_pData, out.m_Length);
}
inline Bytes payloadBytes(std::initializer_list<std::string> params) {
    const std::string bytes = payload(params);
    return text(bytes);
}

// The parameters of a payload; none when it does not read, std::bad_alloc
// when a well-formed one finds no memory for its copy (an empty answer there
// would read as a malformed payload).
inline std::vector<Bytes> params(const Bytes& bytes) {
    std::vector<Bytes> result;
    auto codec = Codec::create(getAllocator());
    if (!codec->assign(bytes.data(), bytes.size())) {
        if (Codec::validateInputData(bytes.data(), bytes.size())) throw std::bad_alloc();
        return result;
    }
    const uint32_t count = codec->getParameterCount();
    for (uint32_t i = 0; i < count; ++i) {
        Common::Buffer p;
        codec->getParameter(p);
        result.push_back(bytesOf(p.m_pData, p.m_Length));
    }
    return result;
}

// One evaluation of a method: its answer, reply and status.
struct Step {
    bool ok;
    Bytes output;
    Manager::Status status;
};
inline Step step(Method& method, const Bytes& input) {
    void* output = nullptr;
    size_t outputLength = 0;
    Step result{false, {}, Manager::StatusInitial};
    result.ok = method.evaluate(input.empty() ? nullptr : input.data(), input.size(), output, outputLength,
                                result.status);
    result.output = bytesOf(output, outputLength);
    return result;
}

// Owns a manager made from allocator (the test allocator unless given).
template <class T>
struct ManagerDeleter {
    ubxc::allocator* allocator = &ubxc::allocator::internal_global_allocator();
    void operator()(T* manager) const {
        manager->~T();
        allocator->deallocate(manager);
    }
};
template <class T>
using ManagerPtr = std::unique_ptr<T, ManagerDeleter<T>>;

// A whole conversation between initialised client and server managers:
// the AUTHENTICATE request (record, when not empty, handed to the server
// as the user's verifier), its reply, the CONNECT request from host and
// pid, and its reply. Where it ended is in the statuses and phases.
struct Conversation {
    bool authenticated = false; // the server accepted the AUTHENTICATE request
    bool connected = false;     // the server accepted the CONNECT request
    bool clientDone = false;    // the client accepted the closing reply
    Manager::Status clientStatus = Manager::StatusInitial;
};
inline Conversation converse(Manager::Initiator& client, Manager::Acceptor& server, const Bytes& record,
                             const char* host, const char* pid) {
    Conversation c;
    Manager::Status serverStatus = Manager::StatusInitial;
    void* out = nullptr;
    size_t outLength = 0;
    if (!client.evaluate(nullptr, 0, out, outLength, c.clientStatus) || !server.setInputToken(out, outLength))
        return c;
    if (!record.empty() && !server.setHashedVerifier(record.data(), record.size())) return c;
    c.authenticated = server.evaluate(serverStatus) && server.getOutputToken(out, outLength);
    if (!c.authenticated || !client.evaluate(out, outLength, out, outLength, c.clientStatus) ||
        !server.setInputToken(out, outLength))
        return c;
    c.connected = server.evaluateConnectRequest(serverStatus, "osuser", host, pid) &&
                  server.getOutputToken(out, outLength);
    if (c.connected) c.clientDone = client.evaluate(out, outLength, out, outLength, c.clientStatus);
    return c;
}

// A whole logon between new managers on fa, with every allocation failing
// in turn (sweepAllocationFailures). prepare(client) sets up and
// initialises the client and returns false when that fails; check(c,
// server) judges each run that got as far as the conversation. Allocation
// exceptions end a run. Returns the number of runs.
template <class Prepare, class Check>
size_t sweepLogon(keldor::test::FaultAllocator& fa, const Bytes& record, const char* host, const char* pid,
                  Prepare prepare, Check check) {
    size_t runs = 0;
    keldor::test::sweepAllocationFailures(fa, [&] {
        ++runs;
        try {
            ManagerPtr<Manager::Initiator> client(Manager::createInitiator(fa), {&fa});
            ManagerPtr<Manager::Acceptor> server(Manager::createAcceptor(fa, false), {&fa});
            if (!prepare(*client) || !server->initialize(false)) return;
            check(converse(*client, *server, record, host, pid), *server);
        } catch (const std::bad_alloc&) {
        }
    });
    return runs;
}

} // namespace Authentication::test

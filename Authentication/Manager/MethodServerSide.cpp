// The server side's part of the logon methods: the factory and activation
// check that the acceptor side registers, and the method acceptors made
// through them.
#include "Authentication/Manager/Method.hpp"

namespace Authentication {

namespace {

Method::ServerSide s_ServerSide = {nullptr, nullptr};

} // namespace

void Method::setServerSide(const ServerSide& serverSide) { s_ServerSide = serverSide; }

Method* Method::create(MethodType type, ubxc::allocator& allocator, bool forced) {
    return s_ServerSide.createMethod != nullptr ? s_ServerSide.createMethod(type, allocator, forced) : nullptr;
}

bool Method::isActiveOnServerSide(MethodType type) {
    return s_ServerSide.isMethodActive != nullptr && s_ServerSide.isMethodActive(type);
}

} // namespace Authentication

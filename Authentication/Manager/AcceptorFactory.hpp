// The server side's factories: the method acceptor for a method type, and
// the acceptor manager, verifier checker, verifier generator and token
// acceptor (declared on Manager). Creating any of these managers registers
// the method acceptor factory and the configuration's activation check with
// Method (its server-side create and the method iterator).
#pragma once

#include "Authentication/Manager/Method.hpp"

namespace Authentication {

// A new method acceptor for type, allocated from allocator, or null for a
// type without one in this build (the manager then leaves it out). The
// caller owns it and destroys it through the same allocator.
Method* createMethodAcceptor(MethodType type, ubxc::allocator& allocator, bool qevLogonForcedActivation);

} // namespace Authentication

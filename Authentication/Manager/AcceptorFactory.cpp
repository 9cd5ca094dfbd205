// The method acceptor factory and the server-side manager factories.
#include "Authentication/Manager/AcceptorFactory.hpp"

#include <new>

#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/JWT/JWTAcceptor.hpp"
#include "Authentication/Kerberos/KerberosAcceptor.hpp"
#include "Authentication/Kerberos/SpnegoInternalAcceptor.hpp"
#include "Authentication/X509/X509InternalAcceptor.hpp"
#include "Authentication/QEVLogon/QEVLogonAcceptor.hpp"
#include "Authentication/SAML/SAMLAcceptor.hpp"
#include "Authentication/Manager/AcceptorManager.hpp"
#include "Authentication/Kerberos/TokenAcceptor.hpp"
#include "Authentication/Manager/VerifierManagers.hpp"
#include "Authentication/SCRAM/ScramAcceptor.hpp"
#include "Authentication/SessionCookie/SessionCookieAcceptor.hpp"
#include "Grundix/Execution/RunOnce.hpp"

namespace Authentication {

namespace {

// Allocates and constructs in place, and gives the block back if the constructor throws, since no
// caller has a pointer to it yet. Arguments are taken by value, so callers wrap the allocator in
// std::ref to have the object use that very allocator and not a copy.
template <class Concrete, class... Arguments>
Concrete* constructIn(ubxc::allocator& allocator, Arguments... arguments) {
    void* block = allocator.allocate(sizeof(Concrete));
    try {
        return new (block) Concrete(arguments...);
    } catch (...) {
        allocator.deallocate(block);
        throw;
    }
}

bool isActiveInConfiguration(MethodType type) {
    return DefaultConfiguration::getConfiguration()->isAuthenticationMethodActive(type);
}

// Initialized with a constant, so it is already false when the constructor of s_RegisterAtLoad
// runs during dynamic initialization.
bool s_Registered = false;

void registerServerSide(void*) { Method::setServerSide({&createMethodAcceptor, &isActiveInConfiguration}); }

// Called at load and again by each manager factory. The shared flag limits the registration to one
// run, so a different factory set later through Method::setServerSide is not overwritten when the
// next manager is created.
void ensureServerSide() { Execution::runOnceUnchecked(&registerServerSide, nullptr, s_Registered); }

// Method::create answers from load on: a host may make its method acceptors
// before (or without) any manager.
struct RegisterAtLoad {
    RegisterAtLoad() { ensureServerSide(); }
} s_RegisterAtLoad;

} // namespace

// The forced activation flag matters only to TypeQEVLogon; the other types ignore it. A type
// without a case, such as TypePlain, gives null before anything is allocated, whereas a failing
// allocation or constructor leaves as an exception.
Method* createMethodAcceptor(MethodType type, ubxc::allocator& allocator, bool qevLogonForcedActivation) {
    switch (type) {
    case TypeGSSAPI:
        return constructIn<MethodGSS::Acceptor>(allocator, std::ref(allocator));
    case TypeSAML:
        return constructIn<MethodSAML::Acceptor>(allocator, std::ref(allocator));
    case TypeQEVLogon:
        return constructIn<MethodQEVLogon::Acceptor>(allocator, std::ref(allocator), qevLogonForcedActivation);
    case TypeX509Internal:
        return constructIn<MethodX509Internal::Acceptor>(allocator, std::ref(allocator));
    case TypeSpnegoInternal:
        return constructIn<MethodGSS::SpnegoInternalAcceptor>(allocator, std::ref(allocator));
    case TypeJWT:
        return constructIn<MethodJWT::Acceptor>(allocator, std::ref(allocator));
    case TypeSCRAMMD5:
        return constructIn<MethodSCRAMMD5::Acceptor>(allocator, std::ref(allocator));
    case TypeSCRAMSHA256:
        return constructIn<MethodSCRAMSHA256::Acceptor>(allocator, std::ref(allocator));
    case TypeSessionCookie:
        return constructIn<MethodSessionCookie::Acceptor>(allocator, std::ref(allocator));
    default:
        return nullptr;
    }
}

Manager::Acceptor* Manager::createAcceptor(ubxc::allocator& allocator, bool forced) {
    ensureServerSide();
    return constructIn<Acceptor>(allocator, std::ref(allocator), forced);
}

Manager::Checker* Manager::createChecker(ubxc::allocator& allocator) {
    ensureServerSide();
    return constructIn<Checker>(allocator, std::ref(allocator));
}

Manager::Generator* Manager::createGenerator(ubxc::allocator& allocator) {
    ensureServerSide();
    return constructIn<Generator>(allocator, std::ref(allocator));
}

// The SPNEGO acceptor is not made here but by the first evaluate, through the factory that is
// registered at that time.
Manager::TokenAcceptor* Manager::createTokenAcceptor(ubxc::allocator& allocator) {
    ensureServerSide();
    return constructIn<TokenAcceptor>(allocator, std::ref(allocator));
}

} // namespace Authentication

// The authentication manager: one logon conversation's logon name, offered
// methods (a list it owns), current payload and policy. The client's kind
// is Manager::Initiator (Manager/Initiator.hpp); the server's kinds belong
// to the acceptor side, which defines their factories.
//
// One manager per logon attempt, used by one thread; no locks.
#pragma once

#include <cstddef>

#include "Authentication/Common/Buffer.hpp"
#include "Authentication/Common/Codec.hpp"
#include "Authentication/Manager/MethodType.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/string.hpp"

namespace Authentication {

class Method;

class Manager {
public:
    enum Status {
        StatusInitial = 0,
        StatusVerifierRequest = 1,
        StatusContinue = 2,
        StatusFinal = 3,
        StatusComplete = 4,
        StatusError = 5
    };
    enum InternalStatus {
        Uninitialized = 0,
        SelectMethods = 1,
        InitialRequest = 2,
        VerifierRequest = 3,
        FollowUpRequest = 4,
        Completed = 5,
        ManagerError = 6
    };
    enum AuthenticationPolicy { PolicyDefault = 0, PolicyPassword = 1, PolicyExternal = 2, PolicySessionCookie = 3 };
    enum Type { TypeInitiator = 0, TypeAcceptor = 1, TypeGenerator = 2, TypeChecker = 3, TypeTokenAcceptor = 4 };

    class Initiator;
    // Server-side kinds; declared here, built by the acceptor side.
    class Acceptor;
    class Checker;
    class Generator;
    class TokenAcceptor;

    static ubxc::smart_ptr<Initiator> createInitiatorSmartPtr(ubxc::allocator& allocator);
    // Allocated from allocator; the holder destroys it and returns it there.
    static Initiator* createInitiator(ubxc::allocator& allocator);
    // Defined by the acceptor side.
    static Acceptor* createAcceptor(ubxc::allocator& allocator, bool forced);
    static Checker* createChecker(ubxc::allocator& allocator);
    static Generator* createGenerator(ubxc::allocator& allocator);
    static TokenAcceptor* createTokenAcceptor(ubxc::allocator& allocator);

    virtual ~Manager();
    // Chooses and creates the offered methods; hasPassword says whether the
    // client has a password.
    virtual bool initialize(bool hasPassword);
    virtual Type getType() const = 0;
    virtual bool isAuthenticated() { return false; }

    // Clears, then stores the bytes unless data is null or length 0; true.
    bool setLogonName(const void* data, size_t length);
    bool setLogonName(const char* text);
    // False when there is no logon name.
    bool getLogonName(void*& data, size_t& length);
    bool getLogonName(ubxc::string& name);

    void addMethod(Method* method);
    Method* findMethod(MethodType type);
    // Keeps only method in the list and destroys all others.
    void useMethod(Method* method);
    Method* getMethodList() const { return m_pMethod; }

    void setPolicy(AuthenticationPolicy policy) { m_Policy = policy; }
    AuthenticationPolicy getPolicy() const { return m_Policy; }
    InternalStatus getInternalStatus() const { return m_InternalStatus; }
    ubxc::allocator& getAllocator() const { return m_Allocator; }

protected:
    explicit Manager(ubxc::allocator& allocator);
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    static void destroyMethod(Method* method);

    Status m_EvalStatus;
    InternalStatus m_InternalStatus;
    Method* m_pMethod;
    size_t m_MethodCount;
    ubxc::smart_ptr<Codec> m_pCodec;
    Common::Buffer m_Output;
    AuthenticationPolicy m_Policy;
    ubxc::allocator& m_Allocator;
    ubxc::string m_LogonName;
    Method* m_ActualMethod;
};

} // namespace Authentication

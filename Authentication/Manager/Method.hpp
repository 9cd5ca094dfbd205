// A logon method: one way of proving the user's identity, driven by the
// manager through the virtual operations below without knowing which one
// it is. Methods are allocated from the allocator they are created on and
// destroyed through the virtual destructor by the manager that holds them.
#pragma once

#include <cstddef>

#include "Authentication/Common/Buffer.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "Authentication/Manager/Manager.hpp"
#include "Authentication/Manager/MethodType.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/string.hpp"

namespace Authentication {

namespace SessionCookie {
class Cookie;
}

// The outcome record a method may keep.
class MethodInfo {
public:
    enum Result { Success = 0, Failure = 1 };
    MethodInfo() : m_result(Failure) {}
    virtual ~MethodInfo();
    Result getResult() const { return m_result; }
    void setResult(Result result) { m_result = result; }
    bool wasSuccessful() const { return m_result == Success; }
    bool wasUnsuccessful() const { return m_result == Failure; }
    // No exception is ever held over.
    bool hasPendingException() const { return false; }
    void setPendingException(const ubxc::exception&) {}
    void throwPendingException() {}

private:
    Result m_result;
};

class Method {
public:
    class Iter;

    // The client-side method for type with the logon name set, or null
    // (SCRAM types without a logon name, types without a client method).
    static Method* create(MethodType type, const void* logonName, size_t length, ubxc::allocator& allocator);
    static Method* create(MethodType type, const char* logonName, ubxc::allocator& allocator);

    // The server side's factory and activation check, registered by the
    // acceptor side; the iterator uses them for managers that are not
    // initiators. Null members mean no server-side methods.
    struct ServerSide {
        Method* (*createMethod)(MethodType type, ubxc::allocator& allocator, bool forced);
        bool (*isMethodActive)(MethodType type);
    };
    static void setServerSide(const ServerSide& serverSide);
    // The method acceptor for type from the registered server side, or null
    // (no server side registered, or none for that type).
    static Method* create(MethodType type, ubxc::allocator& allocator, bool forced);
    // Whether the registered server side has type active (false without one).
    static bool isActiveOnServerSide(MethodType type);

    virtual ~Method();

    virtual MethodType getType() const = 0;
    virtual const char* getMethodName() const = 0;
    virtual const char* getMethodNameForView() const = 0;
    virtual bool isApplicableVerifier(const void* data, size_t length) = 0;
    // Whether a received payload is addressed to this method.
    virtual bool isApplicableToken(const void* data, size_t length) = 0;
    virtual bool isApplicableToken(const Common::Buffer& buffer) = 0;
    // One step of the method's exchange.
    virtual bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                          Manager::Status& status) = 0;
    virtual bool isCompleted() = 0;
    virtual bool isAuthenticated() = 0;
    virtual void setClientHostName(const char*) {}
    virtual void setClientPid(const char*) {}
    // The secret the method proves (password, ticket, cookie).
    virtual bool setPlainVerifier(const void* data, size_t length) = 0;
    virtual bool setPlainVerifier(const char* text) = 0;
    virtual bool setHashedVerifier(const void* data, size_t length) = 0;
    virtual bool getHashedVerifier(void*& data, size_t& length) = 0;
    virtual bool checkVerifier() = 0;
    virtual bool setDatabaseName(const char* name) = 0;
    virtual bool setDatabaseName(const void* name, size_t length) = 0;
    virtual bool setMechanism(const GSS::Oid&) { return false; }
    virtual bool setExternalName(const void*, size_t) { return true; }
    virtual bool parseExternalName(const Common::Buffer&, ubxc::string& name) {
        name.clear();
        return false;
    }
    virtual MethodInfo* getMethodInfo() const { return m_pInfo; }
    // Adds nothing unless the method keeps an error text.
    virtual void getError(ubxc::string&) {}
    // Whether the last failed step found no memory outside the method's
    // allocator (in a library binding's objects, say), which the manager's
    // noting allocator cannot see.
    virtual bool failedForShortage() const { return false; }
    virtual void activateSessionCookie(const char*, int) {}
    virtual const unsigned char* getSessionCookieStr() const { return nullptr; }
    virtual bool getSessionCookie(SessionCookie::Cookie&) const { return false; }
    virtual bool verifyTicketPrefix() const { return true; }

    // Takes the name when the method has none; else compares (case matters).
    bool setLogonName(const void* data, size_t length);
    bool setLogonName(const char* text);
    bool setLogonName(const ubxc::string& name);
    void getLogonName(ubxc::string& name) const;
    static bool compareIgnoreCase(const ubxc::string& a, const ubxc::string& b);
    // The allocator the method was created on (and must be returned to).
    ubxc::allocator& getAllocatorOfMethod() const { return m_Allocator; }

    Method* m_pNext;

protected:
    explicit Method(ubxc::allocator& allocator);
    Method(const Method&) = delete;
    Method& operator=(const Method&) = delete;

    // Whether data is a valid payload of exactly two parameters whose first
    // equals this method's name.
    bool isTwoFieldPayloadForThisMethod(const void* data, size_t length);

    ubxc::allocator& m_Allocator;
    MethodInfo* m_pInfo;
    ubxc::string m_LogonName;
};

// Decides per policy which method types a manager offers, in order, and
// creates and attaches them. Lives only during the manager's initialize.
class Method::Iter {
public:
    explicit Iter(Manager* manager);
    // Advances to the next offered type; false when there is none.
    bool getNext();
    // Creates the method for the current type and attaches it.
    bool select(bool forced);
    // Whether the Kerberos 5 mechanism is available.
    bool initMethodKerberos();
    MethodType getType() const { return m_Type; }

private:
    Manager& m_Manager;
    MethodType m_Type;
    // The mechanisms the GSS-API library provides, fetched on first need.
    GSS::OidSet m_ProvidedMechanismsSet;
    // The offered types, fixed when leaving TypeNone.
    MethodType m_Order[8];
    int m_OrderLength;
    int m_Position;
};

// Whether the GSS-API library's mechanisms hold Kerberos 5; a library
// that provides mechanisms but not Kerberos 5 is traced as an error.
bool offersKerberos5(const GSS::OidSet& mechanisms);

} // namespace Authentication

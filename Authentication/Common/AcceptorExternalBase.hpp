// The server half shared by the ticket logons (JWT, SAML, logon ticket):
// an authentication step that hands the ticket to the host's checker and
// answers with the database user, and a connect step that may issue a
// session cookie. Each acceptor supplies the check (authenticate).
//
// The user the checker maps the ticket to must be the logon name the
// client claimed, or fill an empty one: a ticket never logs a client on as
// another user than the one it names. A session cookie goes out only when
// the catalog registered it.
//
// One acceptor serves one conversation on one thread; no lock.
#pragma once

#include "Authentication/Common/Codec.hpp"
#include "Authentication/Common/MethodExternalBase.hpp"
#include "Authentication/SessionCookie/Cookie.hpp"

namespace Authentication {

class AcceptorExternalBase {
public:
    virtual ~AcceptorExternalBase();

    // One step: the authentication request in Initialized, the connect
    // request in Authenticated. On success the reply (valid until the next
    // step or the acceptor's end) and StatusComplete; every failure gives
    // StatusError, no reply and the Completed state.
    virtual bool evaluate(const void* inputData, size_t inputLength, void*& outputData,
                          size_t& outputLength, Manager::Status& out_status);
    // The two steps' handlers; false when called outside a step, where no
    // reply is under way.
    virtual bool handleAuthRequest(const void* inputData, size_t inputLength);
    bool handleConnectRequest();
    // Checks the ticket; on success logonName holds the database user.
    virtual bool authenticate(ubxc::basic_string<char>& logonName, Common::Buffer& ticket) = 0;

protected:
    explicit AcceptorExternalBase(MethodExternalBase& method);

    // The method part's state, reached through the concrete acceptor.
    virtual SimpleMethod::InternalStatus& acceptorStatus() = 0;
    virtual ubxc::basic_string<char>& acceptorLogonName() = 0;
    virtual ubxc::allocator& acceptorAllocator() = 0;

    // Whether the checker's user may be the logon: it must equal the claimed
    // logon name, or fill it when none was claimed. On success the logon
    // name is the mapped user.
    bool acceptMappedUser(const ubxc::basic_string<char>& mappedUser,
                          ubxc::basic_string<char>& logonName, const char* methodName);

    MethodExternalBase& m_methodExternalBase;
    ubxc::smart_ptr<Codec> m_pOutCodec;
    ubxc::basic_string<char> m_acceptorClientHostName;
    ubxc::basic_string<char> m_acceptorClientPid;
    SessionCookie::Cookie m_issuedCookie;
};

// Joins a ticket method class with the shared acceptor steps.
template <class MethodClass>
class ExternalAcceptor : public MethodClass, public AcceptorExternalBase {
public:
    bool evaluate(const void* inputData, size_t inputLength, void*& outputData,
                  size_t& outputLength, Manager::Status& out_status) override {
        return AcceptorExternalBase::evaluate(inputData, inputLength, outputData, outputLength,
                                              out_status);
    }
    void setClientHostName(const char* text) override {
        MethodClass::setClientHostName(text);
        m_acceptorClientHostName.assign(text != nullptr ? text : "");
    }
    void setClientPid(const char* text) override {
        MethodClass::setClientPid(text);
        m_acceptorClientPid.assign(text != nullptr ? text : "");
    }
    ~ExternalAcceptor() override {
        if (this->m_pInfo != nullptr) {
            ubxc::allocator& allocator = this->m_Allocator;
            void* block = dynamic_cast<void*>(this->m_pInfo);
            this->m_pInfo->~MethodInfo();
            allocator.deallocate(block);
            this->m_pInfo = nullptr;
        }
    }

protected:
    explicit ExternalAcceptor(ubxc::allocator& allocator)
        : MethodClass(allocator), AcceptorExternalBase(static_cast<MethodExternalBase&>(*this)) {}

    // Allocates the outcome record from the method's allocator.
    template <class Info, class... Arguments>
    Info* attachInfo(Arguments&... arguments) {
        void* block = this->m_Allocator.allocate(sizeof(Info));
        try {
            Info* info = new (block) Info(arguments...);
            this->m_pInfo = info;
            return info;
        } catch (...) {
            this->m_Allocator.deallocate(block);
            throw;
        }
    }

    SimpleMethod::InternalStatus& acceptorStatus() override { return this->m_status; }
    ubxc::basic_string<char>& acceptorLogonName() override { return this->m_LogonName; }
    ubxc::allocator& acceptorAllocator() override { return this->m_Allocator; }
};

}  // namespace Authentication

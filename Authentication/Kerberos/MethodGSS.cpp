// The client half of the Kerberos logon method.
#include "Authentication/Kerberos/MethodGSS.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"
#include "Authentication/GSS/TraceScope.hpp"
#include "Authentication/Kerberos/KerberosLogonSettings.hpp"
#include "Authentication/SessionCookie/Cookie.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"

namespace Authentication {

// Runs the client side of a Kerberos logon as a state machine: a call to evaluate advances
// m_InternalStatus and, on success, produces one message for the server. The first call states the
// client's own principal, the next creates the security context and its first token, later ones
// feed the server's tokens to that context until it is established, and a connect reply then
// delivers the session cookie. Messages have two layers, a Codec frame holding the method name and
// one field, and inside that field a Token that starts with mechanism and message type. Failures
// collect in m_Error, and memory shortages are recorded there too.
const char METHOD_NAME_GSS[] = "GSS";
const char METHOD_VIEW_NAME_GSS[] = "KERBEROS";

namespace {

// Indexed by the numeric value of InternalStatus, so the order must follow the enum: CONTINUE is 3
// and reads the fourth entry.
const char* const kGssMethodStatusText[] = {"INITIAL",  "REJECTED",    "SERVICE_PRINCIPAL_NAME_REQUESTED",
                                   "CONTINUE", "COMPLETE",    "ESTABLISHED",
                                   "AUTHENTICATED", "ERROR"};

// A binding token handed back to the allocator it came from.
struct OwnedToken {
    void* data = nullptr;
    size_t length = 0;
    // Runs on early returns and exceptions as well, so the functions that receive a token from
    // initSecContext need no cleanup of their own. The data must come from getAllocator().
    ~OwnedToken() {
        if (data != nullptr) getAllocator().deallocate(data);
    }
};

} // namespace

bool isKerberosAvailable() { return GSS::holdsKerberos5(GSS::Manager::getInstance()->getProvidedMechanisms()); }

const char* MethodGSS::internalStatusText(InternalStatus status) {
    // The range test keeps a value outside the enum from indexing past the table, whose last entry
    // belongs to GSSERROR (7).
    return status >= INITIAL && status <= GSSERROR ? kGssMethodStatusText[status] : "?";
}

// m_pMechanism starts out null. The Initiator constructor or setMechanism has to fill it, because
// isApplicableToken and establishContext both answer false without it.
MethodGSS::MethodGSS(ubxc::allocator& allocator)
    : Method(allocator),
      m_InternalStatus(INITIAL),
      m_Error(allocator),
      m_clientHostName(allocator),
      m_clientPid(allocator) {}

MethodGSS::~MethodGSS() = default;

namespace {

// text, or the empty text for null; false without memory for it.
bool assignClientText(ubxc::string& target, const char* text) {
    try {
        target.assign(text != nullptr ? text : "");
    } catch (const std::bad_alloc&) {
        // Leaves an empty text rather than the value of an earlier call.
        target.clear();
        return false;
    }
    return true;
}

} // namespace

// The result is dropped on purpose of the void interface: a shortage here leaves the host name
// empty and does not fail the logon.
void MethodGSS::setClientHostName(const char* text) { assignClientText(m_clientHostName, text); }

void MethodGSS::setClientPid(const char* text) { assignClientText(m_clientPid, text); }

bool MethodGSS::setMechanism(const GSS::Oid& oid) {
    // Without memory for the copy the method has no mechanism and accepts no token.
    if (!GSS::createGssObject<GSS::Oid>(m_pMechanism, oid)) return false;
    // The copy keeps no octets when there was no memory for them.
    if (m_pMechanism->empty() && !oid.empty()) {
        // Back to null, the state the other methods test for. An empty identifier left in place
        // would pass their null checks.
        m_pMechanism.reset();
        return false;
    }
    if (TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug) {
        ubxc::string text(m_Allocator);
        oid.toASN1(text);
        AUTH_TRACE(Trace_Debug, "Kerberos: setting mechanism ", text.c_str());
    }
    return true;
}

void MethodGSS::getError(ubxc::string& text) {
    // With both codes zero, text keeps whatever the caller passed in.
    if (m_Error.getMajor() != 0 || m_Error.getMinor() != 0) m_Error.toString(text);
}

namespace {

// Arcs of digits between single dots: the only text an identifier reads.
bool isDottedDecimal(const char* text) {
    // The loop below only looks forward from a dot, so empty text and a leading dot need their own
    // test.
    if (*text == '\0' || *text == '.') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        // A dot must be followed by something other than a dot or the end, and other characters
        // must be digits: "1.2" passes, "1..2" and "1." fail. Reading c[1] stays inside the string
        // because *c is not the terminator.
        if (*c == '.' ? c[1] == '.' || c[1] == '\0' : (*c < '0' || *c > '9')) return false;
    }
    return true;
}

} // namespace

// Accepts a frame of exactly two parameters, the method name and a token whose mechanism equals
// this method's. The parameters are read in sequence, so the name has to be fetched before the
// field.
bool MethodGSS::isApplicableToken(const void* data, size_t length) {
    AUTH_TRACE(Trace_Debug, "GSS isApplicableToken with input length ", static_cast<unsigned long>(length));
    if (data == nullptr || length == 0 || !m_pMechanism) return false;
    // Read in place: a copy that found no memory would answer "not this
    // method", and the manager would pass the offer by.
    if (!Codec::validateInputData(data, length)) return false;
    // The member is replaced before the offer is judged, so a refused offer also discards the
    // previous codec.
    m_pCodec = Codec::create(data, length, m_Allocator);
    if (m_pCodec->getParameterCount() != 2) return false;
    Common::Buffer name;
    if (!m_pCodec->getParameter(name) || !name.equals(METHOD_NAME_GSS)) return false;
    Common::Buffer field;
    if (!m_pCodec->getParameter(field)) return false;
    return tokenOfOwnMechanism(field).get() != nullptr;
}

ubxc::smart_ptr<Token> MethodGSS::tokenOfOwnMechanism(const Common::Buffer& field) {
    ubxc::smart_ptr<Token> token;
    if (!m_pMechanism || !Codec::validateInputData(field.m_pData, field.m_Length)) return token;
    // The token reads the bytes of field in place, so they must stay valid for as long as the
    // returned token is used.
    token = Token::create(field.m_pData, field.m_Length, m_Allocator);
    ubxc::string mechanism(m_Allocator);
    // Compared with the text itself: an identifier built from it would be
    // empty, and unequal, for want of memory.
    if (!token->readOidText(mechanism) || !isDottedDecimal(mechanism.c_str()) ||
        !m_pMechanism->equals(mechanism.c_str()))
        token.reset();
    return token;
}

unsigned int MethodGSS::AbstractGSSInitiator::getRequestedFlags() const {
    // Mutual authentication proves the server to the client and makes the
    // server answer with a token of its own; the rest protects the exchange.
    unsigned int flags = GSS::GSS_C_CONF_FLAG | GSS::GSS_C_INTEG_FLAG | GSS::GSS_C_REPLAY_FLAG |
                         GSS::GSS_C_SEQUENCE_FLAG | GSS::GSS_C_MUTUAL_FLAG;
    // Delegation needs both the user's setting and the Kerberos 5 mechanism; with another
    // mechanism the setting has no effect.
    if (m_delegation && m_pMechanism && m_pMechanism->equals(GSS::OID_KERBEROS5)) flags |= GSS::GSS_C_DELEG_FLAG;
    return flags;
}

bool MethodGSS::AbstractGSSInitiator::establishContext(const GSS::Oid& nameType,
                                                       const ubxc::string& servicePrincipalName) {
    // An existing context is kept and both arguments are ignored, so the target cannot be changed
    // once a context has been created.
    if (m_pContext) return true;
    // Without its mechanism the method names no service and makes no context.
    if (!m_pMechanism) return false;
    GSS::Manager* manager = GSS::Manager::getInstance();
    ubxc::smart_ptr<GSS::Name> name =
        manager->createNameFromServicePrincipalName(servicePrincipalName, nameType, *m_pMechanism, m_Error);
    if (!name) return false;
    m_pContext = manager->createInitiatorContext(name, *m_pMechanism, 0, m_Error);
    if (!m_pContext) return false;
    // Stored only after the context exists, so a failed attempt leaves both members as they were
    // and can be repeated.
    m_servicePrincipalName = name;
    // The flags have to be in place before the first initSecContext call, which
    // createUnestablishedRequest makes after this returns.
    m_pContext->setFlags(getRequestedFlags());
    return true;
}

MethodGSS::Initiator::Initiator(const void* logonName, size_t length, ubxc::allocator& allocator)
    : AbstractGSSInitiator(allocator), m_sessionCookie(allocator), m_token(allocator) {
    if (logonName != nullptr && length != 0) m_LogonName.assign(static_cast<const char*>(logonName), length);
    // A method without its mechanism would accept no token and fail its
    // first step: a shortage here is reported as the allocator reports it.
    if (!GSS::createGssObject<GSS::Oid>(m_pMechanism, GSS::OID_KERBEROS5) || m_pMechanism->empty())
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, false));
    // Read once, from the constructing thread's settings. A KerberosLogonScope must therefore
    // already be active during construction, and also later when the service principal reply is
    // evaluated, because the target is read at that point.
    m_delegation = KerberosLogonSettings::current().delegation;
}

namespace {

// Wipes and empties a text that holds secret material (an exported
// credential, a session cookie). The text was copied in, so no other string
// shares its characters.
void wipeText(ubxc::string& text) {
    // The bytes are overwritten before clear(), which by itself only drops the length and may
    // leave the characters in memory. The test for empty avoids taking the address of a character
    // that does not exist.
    if (!text.empty()) Common::wipeBytes(&text[0], text.size());
    text.clear();
}

} // namespace

void MethodGSS::Initiator::wipeToken() { wipeText(m_token); }

MethodGSS::Initiator::~Initiator() {
    // Both texts are wiped here because their own destructors would release the memory with the
    // secrets still in it.
    wipeToken();
    wipeText(m_sessionCookie);
}

bool MethodGSS::Initiator::setPlainVerifier(const void* data, size_t length) {
    // The verifier is an exported credential: only its size is traced.
    AUTH_TRACE(Trace_Debug, "GSS setPlainVerifier with size ", static_cast<unsigned long>(length));
    // The old verifier goes first, so null or zero-length input ends with an empty text, which
    // initTokenCredential takes as a request for the default credential.
    wipeToken();
    try {
        if (data != nullptr && length != 0) m_token.assign(static_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        // Callers must heed the false result: with the text now empty, a following evaluate would
        // log on with the default credential instead of the one supplied.
        wipeToken();
        return false;
    }
    return true;
}

bool MethodGSS::Initiator::setPlainVerifier(const char* text) {
    // The length ends at the first zero character, so data that may contain one belongs in the
    // overload with a size. Null becomes length 0 and clears the verifier.
    return setPlainVerifier(text, text != nullptr ? std::strlen(text) : 0);
}

const unsigned char* MethodGSS::Initiator::getSessionCookieStr() const {
    // The runtime keeps the first 32 characters of what it gets here: a
    // shorter cookie from the server is none, never a read past its end.
    if (m_sessionCookie.size() < SessionCookie::Cookie::CookieLength) return nullptr;
    // Points into m_sessionCookie, so it is valid only until another connect reply replaces the
    // cookie or this object is destroyed.
    return reinterpret_cast<const unsigned char*>(m_sessionCookie.c_str());
}

bool MethodGSS::Initiator::initTokenCredential() {
    GSS::GssTraceScope scope("Authentication::MethodGSS::Initiator::initTokenCredential", __FILE__, __LINE__);
    GSS::Manager* manager = GSS::Manager::getInstance();
    // Without a verifier m_userCredential is not set, and that is what sends getClientName into
    // its default credential branch.
    if (m_token.empty()) {
        manager->cleanupDelegation();
        return true;
    }
    const unsigned int initiate = GSS::GSS_C_INITIATE;
    GSS::OidSet mechs = GSS::createSet(*m_pMechanism);
    if (!mechs) {
        m_Error.reportShortage();
        return false;
    }
    m_userCredential = manager->setDelegatedCredential(mechs, initiate, m_Error, m_token);
    // A handle without a credential inside counts as failure too, since getClientName would
    // otherwise quietly use the default credential.
    if (!m_userCredential || !m_userCredential->credential()) return false;
    AUTH_TRACE(Trace_Debug, "Got a credential as input token.");
    return true;
}

// Failure shows only in the outputs: an empty principalName or a null nameType. The caller has to
// test both, as the type can be set even when copying the name ran out of memory.
void MethodGSS::Initiator::getClientName(ubxc::string& principalName, ubxc::smart_ptr<GSS::Oid>& nameType) {
    GSS::OidSet mechs = GSS::createSet(*m_pMechanism);
    if (!mechs) {
        m_Error.reportShortage();
    } else if (m_userCredential && m_userCredential->credential()) {
        AUTH_TRACE(Trace_Debug, "Got a delegated credential.");
        ubxc::smart_ptr<GSS::Name> name = m_userCredential->credential()->getName(m_Error);
        if (name) {
            try {
                name->toString(principalName);
            } catch (const std::bad_alloc&) {
                // Makes sure a name that was cut short is not sent as the client's principal.
                principalName.clear();
                m_Error.reportShortage();
            }
            name->getNameType(nameType);
        }
    } else {
        AUTH_TRACE(Trace_Debug, "Using default credential.");
        const unsigned int initiate = GSS::GSS_C_INITIATE;
        GSS::Manager::getInstance()->getNameAndTypeFromCanonicalHostname(mechs, initiate, m_Error, principalName,
                                                                         nameType);
    }
    AUTH_TRACE(Trace_Debug, "Got principal name: ", principalName.c_str());
    if (principalName.empty() || !nameType)
        m_Error.trace(Diagnose::Trace_Warning, "Kerberos error during ClientName retrieval: ", __FILE__, __LINE__);
}

// Builds the opening message from the client's own principal. A missing name or name type ends the
// logon here, before anything is sent.
bool MethodGSS::Initiator::createServicePrincipalNameRequest(ubxc::smart_ptr<Token>& token) {
    ubxc::string principal(m_Allocator);
    ubxc::smart_ptr<GSS::Oid> nameType;
    getClientName(principal, nameType);
    token = Token::create(m_Allocator);
    if (principal.empty() || !nameType) {
        AUTH_TRACE(Trace_Debug, "createServicePrincipalNameRequest: ok=false");
        return false;
    }
    ubxc::string mechanismText(m_Allocator);
    ubxc::string typeText(m_Allocator);
    m_pMechanism->toASN1(mechanismText);
    nameType->toASN1(typeText);
    // The order of the writes is the message layout: mechanism, message type, name type, name. The
    // chain stops at the first write that fails. The server's reply is read in the same order, the
    // first two fields by parseInput and the rest by parseServicePrincipalNameReply.
    bool ok = token->writeOidText(mechanismText.c_str()) &&
              token->writeType(Token::TypeServicePrincipalNameRequest) && token->writeOidText(typeText.c_str()) &&
              token->writeName(principal);
    if (!ok) AUTH_TRACE(Trace_Debug, "createServicePrincipalNameRequest: after writeOid ok=false");
    return ok;
}

namespace {

// A payload that the codec refused to copy: false when it is malformed; a
// well-formed one found no memory for its copy, which is a shortage
// (std::bad_alloc, which the step reports), not a refused reply.
bool refusedOrShortOfMemory(const void* data, size_t length) {
    if (Codec::validateInputData(data, length)) throw std::bad_alloc();
    return false;
}

} // namespace

// Unwraps one server message: the frame, the method name, the field, then the mechanism and type
// inside it. On success the token stands just after the type, where the handler for that type goes
// on reading.
bool MethodGSS::Initiator::parseInput(const void* input, size_t length, ubxc::smart_ptr<Token>& token,
                                      Token::Type& type) {
    GSS::GssTraceScope scope("Authentication::MethodGSS::Initiator::parseInput", __FILE__, __LINE__);
    scope.arg("this", static_cast<const void*>(this));
    scope.arg("input", input);
    scope.arg("length", static_cast<unsigned long>(length));
    if (input == nullptr || length == 0) return false;
    m_pCodec = Codec::create(m_Allocator);
    // False from assign can mean malformed input or no memory for the copy. The helper returns
    // false for the first and throws for the second; evaluate catches the exception.
    if (!m_pCodec->assign(input, length)) return refusedOrShortOfMemory(input, length);
    Common::Buffer name;
    if (!m_pCodec->getParameter(name) || !name.equals(METHOD_NAME_GSS)) return false;
    Common::Buffer field;
    if (!m_pCodec->getParameter(field)) return false;
    token = Token::create(m_Allocator);
    if (!token->assign(field)) return refusedOrShortOfMemory(field.m_pData, field.m_Length);
    ubxc::string mechanism(m_Allocator);
    const bool haveMechanism = token->readOidText(mechanism);
    if (TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug)
        AUTH_TRACE(Trace_Debug, "parseInput: mechanism=", haveMechanism ? mechanism.c_str() : "NULL");
    return haveMechanism && token->readType(type);
}

// Creates the security context as a side effect and fetches the logon name if the server sent one.
// The server's own principal is read to move past it and for tracing, but it does not choose the
// target.
bool MethodGSS::Initiator::parseServicePrincipalNameReply(ubxc::smart_ptr<Token>& token, ubxc::string& logonName) {
    ubxc::string nameType(m_Allocator);
    ubxc::string serverPrincipal(m_Allocator);
    bool ok = token->readOidText(nameType);
    if (TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug)
        AUTH_TRACE(Trace_Debug, "parseServicePrincipalNameReply nameType=", ok ? nameType.c_str() : "NULL");
    if (ok) ok = token->readName(serverPrincipal);
    // If either text is empty no context is created, yet ok stays true; createUnestablishedRequest
    // then finds no context and rejects the logon.
    if (ok && serverPrincipal.size() != 0 && nameType.size() != 0) {
        AUTH_TRACE(Trace_Debug, "handleServicePrincipalNameRequest servicePrincipalName=", serverPrincipal.c_str());
        // The server is authenticated as the principal of the host this
        // client connected to (or the configured one), never as the name the
        // server announces: a server could otherwise name any principal it
        // holds a key for.
        const std::string target = KerberosLogonSettings::current().targetPrincipal();
        if (target.empty()) {
            AUTH_TRACE(Trace_Error, "Kerberos: no target host for the service principal");
            m_Error.assign(nullptr, "No target host for the Kerberos service principal.");
            return false;
        }
        AUTH_TRACE(Trace_Debug, "Kerberos: authenticating the server as ", target.c_str());
        ubxc::string spn(m_Allocator);
        // An identifier that found no memory is empty, which the library
        // would refuse as a name of an unsupported type.
        GSS::Oid hostBased(GSS::OID_NT_HOSTBASED_SERVICE);
        // Only the copy of the target is guarded here, so that a shortage is recorded in m_Error
        // and returned as a plain failure.
        try {
            spn.assign(target.c_str(), target.size());
        } catch (const std::bad_alloc&) {
            m_Error.reportShortage();
            return false;
        }
        if (hostBased.empty()) {
            m_Error.reportShortage();
            return false;
        }
        ok = establishContext(hostBased, spn);
    }
    if (ok) {
        size_t length = 0;
        // The first call yields the size and the second fills a buffer of that size. The logon
        // name is optional: if it is absent or unreadable, logonName ends empty and ok is
        // unchanged.
        if (token->readParameter(length)) {
            logonName.resize(length);
            Common::Buffer into(length != 0 ? &logonName[0] : nullptr, length);
            if (length == 0 || !token->readParameter(into)) logonName.clear();
        }
    }
    return ok;
}

// Starts the context exchange. There is no server token yet, so the library gets null input and
// produces the first token itself.
bool MethodGSS::Initiator::createUnestablishedRequest(ubxc::smart_ptr<Token>& token, Manager::Status& status) {
    OwnedToken out;
    if (!m_pContext || !m_pContext->initSecContext(nullptr, 0, out.data, out.length, m_Error)) {
        m_InternalStatus = REJECTED;
        status = Manager::StatusError;
        return false;
    }
    // Set before the message is written. If a write fails, the caller's failure() turns CONTINUE
    // into GSSERROR, so the state does not outlive the error.
    m_InternalStatus = CONTINUE;
    token = Token::create(m_Allocator);
    ubxc::string mechanismText(m_Allocator);
    m_pMechanism->toASN1(mechanismText);
    if (!token->writeOidText(mechanismText.c_str())) return false;
    status = Manager::StatusContinue;
    return token->writeType(Token::TypeUnestablishedRequest) && token->writeParameter(out.data, out.length);
}

// Feeds one server token to the context and builds the answer from two facts: whether the context
// is now established here, and whether the server's message type says it is established there.
// m_pContext must not be null, which evaluateStep checks.
bool MethodGSS::Initiator::processGssToken(ubxc::smart_ptr<Token>& token, Token::Type type, Manager::Status& status) {
    size_t length = 0;
    if (!token->readParameter(length)) return false;
    // The payload is copied out before token is replaced below by the reply being built.
    ubxc::string input(length, '\0', m_Allocator);
    Common::Buffer into(length != 0 ? &input[0] : nullptr, length);
    if (length != 0 && !token->readParameter(into)) return false;
    OwnedToken out;
    if (m_pContext->initSecContext(input.data(), input.size(), out.data, out.length, m_Error))
        m_InternalStatus = m_pContext->isEstablished(m_Error) ? ESTABLISHED : CONTINUE;
    else
        m_InternalStatus = REJECTED;
    token = Token::create(m_Allocator);
    ubxc::string mechanismText(m_Allocator);
    m_pMechanism->toASN1(mechanismText);
    if (!token->writeOidText(mechanismText.c_str())) return false;
    switch (m_InternalStatus) {
    case CONTINUE:
        status = Manager::StatusContinue;
        return token->writeType(Token::TypeUnestablishedRequest) && token->writeParameter(out.data, out.length);
    case ESTABLISHED:
        // Both sides are finished, so the status is final. The library may have nothing left to
        // send, hence an empty output token is accepted. The state stays ESTABLISHED, in which
        // evaluateStep can still take the connect reply.
        if (type == Token::TypeEstablishedReply) {
            status = Manager::StatusFinal;
            if (!token->writeType(Token::TypeEstablishedRequest)) return false;
            return out.length == 0 || token->writeParameter(out.data, out.length);
        }
        // The client is finished but the server is not, so it still needs a token from here; an
        // empty one is a failure in this case.
        status = Manager::StatusContinue;
        return token->writeType(Token::TypeEstablishedRequest) && out.length != 0 &&
               token->writeParameter(out.data, out.length);
    // Reached with REJECTED, when initSecContext failed. The caller's failure() keeps that state.
    default:
        status = Manager::StatusError;
        return false;
    }
}

bool MethodGSS::Initiator::createOutputToken(ubxc::smart_ptr<Token>& token, void*& output, size_t& outputLength,
                                             Manager::Status& status) {
    m_pCodec = Codec::create(m_Allocator);
    void* data = nullptr;
    size_t length = 0;
    // Produces the same two-parameter frame that parseInput expects: method name first, then the
    // token's bytes as one field.
    if (!m_pCodec->writeParameter(METHOD_NAME_GSS) || !token->read(data, length) ||
        !m_pCodec->writeParameter(data, length) || !m_pCodec->get(output, outputLength)) {
        status = Manager::StatusError;
        return false;
    }
    return true;
}

void MethodGSS::Initiator::traceCookie() {
    if (m_sessionCookie.empty()) {
        AUTH_TRACE(Trace_Debug, "evaluate: no sessionCookie received");
        return;
    }
    // Only the hashed form: the cookie itself logs a session on.
    SessionCookie::SessionCookieManager cookies(m_Allocator);
    SessionCookie::Cookie cookie;
    // The copy is capped at CookieLength even if the server sent a longer cookie, and at the
    // received size if it sent a shorter one.
    std::memcpy(cookie.getCookie(), m_sessionCookie.data(),
                std::min(m_sessionCookie.size(), SessionCookie::Cookie::CookieLength));
    cookies.hashCookie(cookie);
    AUTH_TRACE(Trace_Debug, "evaluate: sessionCookieHashed=", cookie.getHashedCookie());
}

// Returns false so that callers can leave with a single return statement. REJECTED is preserved to
// keep a refused context apart from other errors, which become GSSERROR. Neither state has a case
// in evaluateStep, so later calls fail as well.
bool MethodGSS::Initiator::failure(Manager::Status& status) {
    status = Manager::StatusError;
    if (m_InternalStatus != REJECTED) m_InternalStatus = GSSERROR;
    AUTH_TRACE(Trace_Debug, "Finished evaluate, status=", internalStatusText(m_InternalStatus));
    return false;
}

bool MethodGSS::Initiator::evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                    Manager::Status& status) {
    // Every step allocates from the method's allocator: without memory the
    // logon fails like any other failed step.
    try {
        return evaluateStep(input, inputLength, output, outputLength, status);
    } catch (const std::bad_alloc&) {
        // failedForShortage() reads this mark from m_Error, which lets the caller tell a lack of
        // memory from a refused logon.
        m_Error.reportShortage();
        return failure(status);
    }
}

// Performs one round. In INITIAL the input is ignored; in other states it is parsed first and its
// type must suit the state. Each successful branch leaves its reply in token, which the last line
// wraps for sending.
bool MethodGSS::Initiator::evaluateStep(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                        Manager::Status& status) {
    AUTH_TRACE(Trace_Debug, "ENTER evaluate, status=", internalStatusText(m_InternalStatus));
    // The construction found no memory for the mechanism: no step can name it.
    if (!m_pMechanism) {
        m_Error.reportShortage();
        return failure(status);
    }
    ubxc::smart_ptr<Token> token;
    if (m_InternalStatus == INITIAL) {
        if (!initTokenCredential()) {
            AUTH_TRACE(Trace_Error, "Not a valid GSS credential token.");
            return failure(status);
        }
        if (!createServicePrincipalNameRequest(token)) return failure(status);
        AUTH_TRACE(Trace_Debug, "createServicePrincipalNameRequest OK!");
        // Advanced only once the request is complete; the next call then accepts nothing but a
        // service principal name reply.
        m_InternalStatus = SERVICE_PRINCIPAL_NAME_REQUESTED;
        status = Manager::StatusContinue;
    } else {
        Token::Type type = Token::TypeReject;
        if (!parseInput(input, inputLength, token, type)) {
            AUTH_TRACE(Trace_Debug, "parseInput failed!");
            m_InternalStatus = GSSERROR;
            status = Manager::StatusError;
            return false;
        }
        switch (m_InternalStatus) {
        case SERVICE_PRINCIPAL_NAME_REQUESTED: {
            if (type != Token::TypeServicePrincipalNameReply) return failure(status);
            ubxc::string logonName(m_Allocator);
            bool parsed = parseServicePrincipalNameReply(token, logonName);
            // A reply without a logon name is acceptable, but a failed parse ends the logon
            // whether or not a name was read.
            if (logonName.size() == 0) {
                AUTH_TRACE(Trace_Debug, "evaluate: no logonName received");
                if (!parsed) return failure(status);
            } else if (!parsed || !setLogonName(logonName)) {
                return failure(status);
            }
            // From here token holds the outgoing request instead of the server's reply.
            if (!createUnestablishedRequest(token, status)) return failure(status);
            break;
        }
        case CONTINUE:
            // Either reply type is valid because the server may finish before the client does. The
            // context is tested here since processGssToken uses it unchecked.
            if ((type != Token::TypeUnestablishedReply && type != Token::TypeEstablishedReply) || !m_pContext)
                return failure(status);
            if (!processGssToken(token, type, status)) return failure(status);
            break;
        case ESTABLISHED: {
            if (type == Token::TypeEstablishedRequest) {
                AUTH_TRACE(Trace_Debug, "evaluate: received requestType EstablishedRequest");
            } else if (type == Token::TypeConnectReply) {
                AUTH_TRACE(Trace_Debug, "evaluate: received requestType ConnectReply");
                size_t length = 0;
                // The cookie is optional as well: if no length can be read, the stored cookie
                // stays as it is and the round still succeeds.
                if (token->readParameter(length)) {
                    // The cookie logs sessions on: no copy of it stays behind.
                    ubxc::string cookie(length, '\0', m_Allocator);
                    Common::Buffer into(length != 0 ? &cookie[0] : nullptr, length);
                    // A zero length stores an empty cookie, for which getSessionCookieStr returns
                    // null.
                    if (length == 0 || token->readParameter(into)) {
                        // The old cookie is wiped first, because assigning over it could release
                        // its memory with the characters intact.
                        wipeText(m_sessionCookie);
                        m_sessionCookie.assign(cookie);
                    }
                    wipeText(cookie);
                }
                if (TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug) traceCookie();
            } else {
                return failure(status);
            }
            // The closing message carries only the mechanism and the type, with no payload.
            token = Token::create(m_Allocator);
            ubxc::string mechanismText(m_Allocator);
            m_pMechanism->toASN1(mechanismText);
            if (!token->writeOidText(mechanismText.c_str()) || !token->writeType(Token::TypeEstablishedRequest))
                return failure(status);
            status = Manager::StatusFinal;
            break;
        }
        // Covers REJECTED and GSSERROR, so a logon that has failed cannot be resumed by sending
        // another message.
        default:
            return failure(status);
        }
    }
    AUTH_TRACE(Trace_Debug, "Finished evaluate, status=", internalStatusText(m_InternalStatus));
    return createOutputToken(token, output, outputLength, status);
}

} // namespace Authentication

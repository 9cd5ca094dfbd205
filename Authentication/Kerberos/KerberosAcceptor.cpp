// The steps of the Kerberos method acceptor.
#include "Authentication/Kerberos/KerberosAcceptor.hpp"

#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/GSS/Context.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"
#include "Authentication/SessionCookie/ClientProcessId.hpp"

namespace Authentication {

namespace {

// Runs the server side of a Kerberos logon as a state machine, one client message per evaluate
// call. A message is unwrapped by parseInputData, matched against m_InternalStatus, answered with
// a fresh token and wrapped again by createOutputData. The path is INITIAL, CONTINUE (repeated
// while the GSS exchange needs more rounds), ESTABLISHED, AUTHENTICATED. The external name has to
// be set before the first message, because the name the client claims is compared with it there
// and again once the context is established. parseExternalName stands apart: it reads a name from
// an offer without advancing that state.
bool fullDebug() {
    return TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug;
}

}  // namespace

MethodGSS::Acceptor::Acceptor(ubxc::allocator& allocator) : AbstractGSSAcceptor(allocator) {
    // An acceptor without its mechanism would take no offer, and a manager
    // would go on without Kerberos: its creation fails instead.
    if (!GSS::createGssObject<GSS::Oid>(m_pMechanism, GSS::OID_KERBEROS5) || m_pMechanism->empty())
        throw std::bad_alloc();
}

MethodGSS::Acceptor::~Acceptor() {
    m_sessionCookie.clear();
}

// Shared failure exit of the steps. It replaces whatever a helper left in m_InternalStatus, such
// as REJECTED, with GSSERROR, and its constant false lets callers use it as their return
// expression. No later message can succeed, because GSSERROR has no case of its own in
// evaluateStep.
bool MethodGSS::Acceptor::endInError(Manager::Status& status) {
    status = Manager::StatusError;
    m_InternalStatus = GSSERROR;
    AUTH_TRACE(Trace_Debug, "Finished evaluate, status=", internalStatusText(m_InternalStatus));
    return false;
}

// Has to run right after Token::create and before writeType, because the mechanism is the first
// field of a token. An OID that yields no text counts as a failure.
bool MethodGSS::Acceptor::writeMechanism(ubxc::smart_ptr<Token>& token) {
    ubxc::string text(m_Allocator);
    m_pMechanism->toASN1(text);
    return !text.empty() && token->writeOidText(text.c_str());
}

// Clears the outputs before anything can fail, so a false result leaves the caller with null and 0
// rather than old values.
bool MethodGSS::Acceptor::evaluate(const void* inputData, size_t inputLength, void*& outputData,
                                   size_t& outputLength, Manager::Status& status) {
    AUTH_TRACE(Trace_Debug, "ENTER evaluate, status=", internalStatusText(m_InternalStatus));
    outputData = nullptr;
    outputLength = 0;
    // Without memory a step fails like any other failed step.
    try {
        return evaluateStep(inputData, inputLength, outputData, outputLength, status);
    } catch (const std::bad_alloc&) {
        // The exception may arrive while the reply is being built, so the outputs are cleared a
        // second time.
        outputData = nullptr;
        outputLength = 0;
        m_Error.reportShortage();
        return endInError(status);
    }
}

// Token fields are consumed in order: parseInputData leaves the token at its type, and the helper
// for the current state reads what follows. When one GSS round is enough, a logon takes three
// messages: the service principal name request moves INITIAL to CONTINUE, the GSS token moves
// CONTINUE to ESTABLISHED, and an established request moves ESTABLISHED to AUTHENTICATED.
bool MethodGSS::Acceptor::evaluateStep(const void* inputData, size_t inputLength, void*& outputData,
                                       size_t& outputLength, Manager::Status& status) {
    // The construction found no memory for the mechanism: no step can name it.
    if (!m_pMechanism) {
        m_Error.reportShortage();
        return endInError(status);
    }
    ubxc::smart_ptr<Token> token;
    if (!parseInputData(inputData, inputLength, token)) {
        AUTH_TRACE(Trace_Warning, "evaluate: parseInputData failed");
        return endInError(status);
    }
    Token::Type type = Token::TypeReject;
    if (!token->readType(type)) {
        AUTH_TRACE(Trace_Warning, "evaluate: could not read request type");
        return endInError(status);
    }
    if (type == Token::TypeReject) {
        AUTH_TRACE(Trace_Warning, "Kerberos: authentication rejected by client");
        // The client called the logon off, so the state becomes REJECTED and not GSSERROR.
        m_InternalStatus = REJECTED;
        return false;
    }
    const int received = static_cast<int>(type);
    switch (m_InternalStatus) {
        case INITIAL:
            if (type != Token::TypeServicePrincipalNameRequest) {
                AUTH_TRACE(Trace_Warning, "evaluate: unexpected request type (expected: ", 1,
                           ", was: ", received, ")");
                return endInError(status);
            }
            // The claimed name is checked before the reply is built, so a client naming a user
            // other than the expected one receives neither the service principal name nor the
            // logon name.
            if (!checkUserPrincipalName(token)) {
                AUTH_TRACE(Trace_Warning, "evaluate: check UPN failed");
                return endInError(status);
            }
            if (!createServicePrincipalNameReply(token)) {
                AUTH_TRACE(Trace_Warning, "evaluate: handle SPN request failed");
                return endInError(status);
            }
            m_InternalStatus = CONTINUE;
            status = Manager::StatusContinue;
            break;
        case CONTINUE:
            if (type != Token::TypeUnestablishedRequest && type != Token::TypeEstablishedRequest) {
                AUTH_TRACE(Trace_Warning, "evaluate: unexpected request type (expected: ", 3,
                           " or ", 5, ", was: ", received, ")");
                return endInError(status);
            }
            // Only the first GSS token creates the context; further rounds must continue on the
            // same one.
            if (!m_pContext && !establishContext()) {
                AUTH_TRACE(Trace_Warning, "evaluate: establish GSS context failed");
                return endInError(status);
            }
            if (!processGssToken(token, type)) {
                AUTH_TRACE(Trace_Warning, "evaluate: process GSS token failed");
                return endInError(status);
            }
            // Stays StatusContinue even when processGssToken has just reached ESTABLISHED: the
            // client still has to ask for the connect reply, and only that reply completes the
            // logon.
            status = Manager::StatusContinue;
            break;
        case ESTABLISHED:
            if (type != Token::TypeEstablishedRequest) {
                AUTH_TRACE(Trace_Warning, "evaluate: unexpected request type (expected: ", 5,
                           ", was: ", received, ")");
                return endInError(status);
            }
            if (!m_pContext) {
                AUTH_TRACE(Trace_Warning, "evaluate: GSS context is NULL");
                return endInError(status);
            }
            if (!createConnectReply(token)) {
                AUTH_TRACE(Trace_Warning, "evaluate: createConnectReply failed");
                return endInError(status);
            }
            m_InternalStatus = AUTHENTICATED;
            status = Manager::StatusComplete;
            break;
        // Finished acceptors end up here, whether AUTHENTICATED, REJECTED or GSSERROR, so one
        // object serves a single logon.
        default:
            AUTH_TRACE(Trace_Warning, "evaluate: invalid state");
            return endInError(status);
    }
    AUTH_TRACE(Trace_Debug, "Finished evaluate, status=", internalStatusText(m_InternalStatus));
    // A step whose reply cannot be sent has failed: it must not leave the
    // acceptor authenticated (or established) behind a false result.
    if (!createOutputData(token, outputData, outputLength, status)) return endInError(status);
    return true;
}

// Unwraps a message that must hold exactly two parameters, the method name and then the token; a
// count of 1 or 3 is refused before either is read. The token is fit for use only after a true
// result.
bool MethodGSS::Acceptor::parseInputData(const void* inputData, size_t inputLength,
                                         ubxc::smart_ptr<Token>& token) {
    if (inputData == nullptr || inputLength == 0) {
        AUTH_TRACE(Trace_Warning, "parseInputData: got empty input data");
        return false;
    }
    // Each message needs a new codec, because the member still holds the one that createOutputData
    // filled for the previous reply.
    m_pCodec = Codec::create(m_Allocator);
    if (!m_pCodec->assign(inputData, inputLength)) {
        AUTH_TRACE(Trace_Warning, "parseInput: could not assign codec");
        return false;
    }
    const uint32_t count = m_pCodec->getParameterCount();
    if (count != 2) {
        AUTH_TRACE(Trace_Warning,
                   "parseInput: Wrong parameter count! found=", static_cast<unsigned long>(count),
                   ", expected=2");
        return false;
    }
    Common::Buffer method;
    if (!m_pCodec->getParameter(method)) {
        AUTH_TRACE(Trace_Warning, "parseInput: could not get method");
        return false;
    }
    if (!method.equals(METHOD_NAME_GSS)) {
        ubxc::string found(static_cast<const char*>(method.m_pData), method.m_Length, m_Allocator);
        AUTH_TRACE(Trace_Warning, "Wrong method in input token! found=", found.c_str(),
                   ", expected=", METHOD_NAME_GSS);
        return false;
    }
    Common::Buffer field;
    if (!m_pCodec->getParameter(field)) {
        AUTH_TRACE(Trace_Warning, "parseInput: could not get input token");
        return false;
    }
    token = Token::create(m_Allocator);
    if (!token->assign(field)) {
        AUTH_TRACE(Trace_Warning, "parseInput: could not assign input token");
        return false;
    }
    ubxc::string mechanism(m_Allocator);
    // Reading the mechanism also moves the token on to its type, which evaluateStep reads next.
    if (!token->readOidText(mechanism)) {
        AUTH_TRACE(Trace_Warning, "parseInput: could not read mechanism");
        return false;
    }
    // The OID object and its text serve the trace alone, so they are built only at the full debug
    // level.
    if (fullDebug()) {
        GSS::Oid oid(mechanism.c_str());
        ubxc::string text(m_Allocator);
        oid.toASN1(text);
        AUTH_TRACE(Trace_Debug, "parseInput: mechanism=", oid.empty() ? "NULL" : text.c_str());
    }
    return true;
}

// Takes the user name the client claims and requires it to equal the external name, ignoring case:
// "Anna@REALM" matches "ANNA@realm". The accepted name stays in m_UserPrincipalName, where
// validateAuthenticatedUserAgainstExternalUser later compares it with the name from the GSS
// context.
bool MethodGSS::Acceptor::checkUserPrincipalName(ubxc::smart_ptr<Token>& token) {
    ubxc::string nameType(m_Allocator);
    // The name type precedes the name in the token, so it must be read even when it is not traced.
    if (!token->readOidText(nameType)) {
        AUTH_TRACE(Trace_Warning, "checkUserPrincipalName: could not read name type");
        return false;
    }
    if (fullDebug())
        AUTH_TRACE(Trace_Debug, "checkUserPrincipalName: name type=", nameType.empty() ? "NULL" : nameType.c_str());
    if (!token->readName(m_UserPrincipalName)) {
        AUTH_TRACE(Trace_Warning, "checkUserPrincipalName: could not read User Principal Name");
        return false;
    }
    if (!compareIgnoreCase(m_UserPrincipalName, m_ExternalName)) {
        AUTH_TRACE(Trace_Warning,
                   "checkUserPrincipalName: User Principal Name != External Name! UPN=",
                   m_UserPrincipalName.c_str(), ", EN=", m_ExternalName.c_str());
        // A refused claim is not kept, and the later validation turns down an empty name.
        m_UserPrincipalName.clear();
        return false;
    }
    return true;
}

// Reports failure through its results: the lookup succeeded only if name is not empty and nameType
// is set, and the caller has to test both. The details go into m_Error and are traced here.
void MethodGSS::Acceptor::getServicePrincipalName(ubxc::string& name,
                                                  ubxc::smart_ptr<GSS::Oid>& nameType) {
    const unsigned int accept = GSS::GSS_C_ACCEPT;
    GSS::OidSet mechs = GSS::createSet(*m_pMechanism);
    if (mechs)
        GSS::Manager::getInstance()->getNameAndTypeFromCanonicalHostname(mechs, accept, m_Error, name,
                                                                         nameType);
    else
        m_Error.reportShortage();
    if (name.empty() || !nameType)
        m_Error.trace(Diagnose::Trace_Warning,
                      "Kerberos error during retrieval of Service Principal Name: ", __FILE__,
                      __LINE__);
}

// Replaces the request in token by a reply holding, in this order, mechanism, type, name type,
// service principal name and logon name. The first problem is noted in failure, which skips the
// remaining steps and leads to one common trace and exit.
bool MethodGSS::Acceptor::createServicePrincipalNameReply(ubxc::smart_ptr<Token>& token) {
    token = Token::create(m_Allocator);
    const char* failure = nullptr;
    ubxc::string spn(m_Allocator);
    ubxc::smart_ptr<GSS::Oid> nameType;
    ubxc::string nameTypeText(m_Allocator);
    if (!writeMechanism(token)) {
        failure = "handleServicePrincipalNameRequest: could not write mechanism";
    } else {
        getServicePrincipalName(spn, nameType);
        // nameType may still be null after a failed lookup, so it is tested before use; the empty
        // text then takes the failure branch below.
        if (nameType) nameType->toASN1(nameTypeText);
        if (!nameType || nameTypeText.empty()) {
            failure = "handleServicePrincipalNameRequest: could not get name type from SPN";
        } else if (spn.empty()) {
            failure = "handleServicePrincipalNameRequest: could not construct SPN";
        }
    }
    if (failure == nullptr) {
        AUTH_TRACE(Trace_Debug, "handleServicePrincipalNameRequest SPN=", spn.c_str());
        if (fullDebug())
            AUTH_TRACE(Trace_Debug,
                       "handleServicePrincipalNameRequest nameType=", nameTypeText.c_str());
        // The chain stops at the first write that fails, so a field is never written behind a
        // missing one.
        if (!token->writeType(Token::TypeServicePrincipalNameReply))
            failure = "handleServicePrincipalNameRequest: could not write reply type";
        else if (!token->writeOidText(nameTypeText.c_str()))
            failure = "handleServicePrincipalNameRequest: could not write name type";
        else if (!token->writeName(spn))
            failure = "handleServicePrincipalNameRequest: could not write SPN";
        else if (!token->writeParameter(m_LogonName.data(), m_LogonName.size()))
            failure = "handleServicePrincipalNameRequest: could not write logon name";
    }
    if (failure == nullptr) return true;
    AUTH_TRACE(Trace_Warning, failure);
    m_InternalStatus = REJECTED;
    return false;
}

// Feeds the client's GSS token to the context and puts the reply in its place. An established
// context leads on to the name checks and ESTABLISHED, an unfinished one to another CONTINUE
// round. Running out of memory is handled as a refusal inside this method, so it does not reach
// the handler in evaluate.
bool MethodGSS::Acceptor::processGssToken(ubxc::smart_ptr<Token>& token, Token::Type requestType) {
    const char* failure = nullptr;
    try {
        size_t length = 0;
        ubxc::string input(m_Allocator);
        // Owns the block that acceptSecContext fills and releases it on every way out of the try
        // block, exceptions included. The reply must therefore be written within this scope.
        GssOutputBlock output;
        // Two reads are needed: this overload gives only the length, which sizes the buffer that
        // the second one fills.
        if (!token->readParameter(length)) {
            failure = "processGssToken: could not get input token";
        } else {
            input.resize(length);
            // With length 0 there is no first character to point at, so the buffer gets a null
            // pointer.
            Common::Buffer into(length != 0 ? &input[0] : nullptr, length);
            if (!token->readParameter(into))
                failure = "processGssToken: could not read input token";
        }
        if (failure == nullptr &&
            !m_pContext->acceptSecContext(input.data(), input.size(), output.data, output.length,
                                          m_Error))
            failure = "processGssToken: accept security context failed";
        if (failure == nullptr) {
            // The context decides, not the client's request type: an unestablished request also
            // leads to ESTABLISHED if this token completed the exchange. The initiator's name is
            // read first, because the validation compares it.
            if (m_pContext->isEstablished(m_Error)) {
                if (!retrieveUserFromGssContext())
                    failure = "processGssToken: getting authenticated user from GSS context failed";
                else if (!validateAuthenticatedUserAgainstExternalUser())
                    failure = "processGssToken: validation of external user failed";
                else
                    m_InternalStatus = ESTABLISHED;
            } else if (requestType == Token::TypeUnestablishedRequest) {
                m_InternalStatus = CONTINUE;
            } else {
                // The client says its side is established while the context here still needs
                // another token, so the two sides disagree and the logon ends.
                AUTH_TRACE(
                    Trace_Warning,
                    "processGssToken: unexpected request type - rejecting client (expected: ", 3,
                    ", was: ", static_cast<int>(requestType), ")");
                m_InternalStatus = REJECTED;
                return false;
            }
        }
        if (failure == nullptr) {
            // The request has been copied into input by now, so its token can be replaced by the
            // reply.
            token = Token::create(m_Allocator);
            // The reply type follows the state set above and tells the client whether to send
            // another GSS token or to ask for the connect reply.
            const Token::Type replyType = m_InternalStatus == ESTABLISHED
                                              ? Token::TypeEstablishedReply
                                              : Token::TypeUnestablishedReply;
            if (!writeMechanism(token))
                failure = "processGssToken: could not write mechanism";
            else if (!token->writeType(replyType))
                failure = "processGssToken: could not write reply type";
            else if (output.length != 0 && !token->writeParameter(output.data, output.length))
                failure = "processGssToken: could not write output token";
        }
    } catch (const std::bad_alloc&) {
        // The foundation's allocation failure is one too.
        failure = "processGssToken: out of memory";
    }
    if (failure == nullptr) return true;
    AUTH_TRACE(Trace_Warning, failure);
    // Also takes back an ESTABLISHED set above when writing the reply failed afterwards.
    // evaluateStep then turns the state into GSSERROR.
    m_InternalStatus = REJECTED;
    return false;
}

// Drops the backslash from each "\@" so that the name can be compared with the plain one the
// client claimed. For "a\@b@R" the match is at index 1, the rest is the 4 characters "@b@R", and
// the name becomes "a@b@R".
void MethodGSS::Acceptor::unEscapeUsername(ubxc::string& name) {
    if (name.size() < 2) return;
    // Each pass removes one character and searches again from the start, so the loop ends, and
    // several backslashes in front of one "@" all go: "a\\@b" becomes "a\@b" and then "a@b". The
    // pointer is fetched anew because the name has changed.
    for (;;) {
        const char* start = name.c_str();
        const char* found = nullptr;
        for (size_t i = 0; i + 1 < name.size(); ++i) {
            if (start[i] == '\\' && start[i + 1] == '@') {
                found = start + i;
                break;
            }
        }
        if (found == nullptr) return;
        const size_t at = static_cast<size_t>(found - start);
        // The tail is copied first, since resize cuts it off the name.
        ubxc::string rest(name.c_str() + at + 1, name.size() - at - 1, name.get_allocator());
        name.resize(at);
        name.append(rest.c_str(), rest.size());
    }
}

// Ties three names together: the one claimed in the first message, the one proved by the GSS
// context and the external name the server expects. The claimed name must equal both others,
// ignoring case, so the proved user is the expected one. Expects m_UserFromGssContext to be filled
// already.
bool MethodGSS::Acceptor::validateAuthenticatedUserAgainstExternalUser() {
    if (m_UserPrincipalName.size() == 0) {
        AUTH_TRACE(Trace_Warning,
                   "validateAuthenticatedUserAgainstExternalUser: empty User Principal Name!");
        return false;
    }
    AUTH_TRACE(Trace_Debug, "Username from GSS context before removing backslashes: ",
               m_UserFromGssContext.c_str());
    // Changes the member itself, so getUserFromGssContext returns the name without the backslashes
    // from here on.
    unEscapeUsername(m_UserFromGssContext);
    AUTH_TRACE(Trace_Debug, "comparing User Principal Name: ", m_UserPrincipalName.c_str(),
               " with GSS context name: ", m_UserFromGssContext.c_str());
    if (!compareIgnoreCase(m_UserPrincipalName, m_UserFromGssContext)) {
        AUTH_TRACE(Trace_Warning, "User Principal Name is not equal to GSS context name!");
        // A name that failed the comparison must not remain readable through
        // getUserFromGssContext.
        m_UserFromGssContext.clear();
        return false;
    }
    ubxc::string mechanism(m_Allocator);
    m_pMechanism->toASN1(mechanism);
    if (mechanism.empty()) {
        AUTH_TRACE(Trace_Warning, "Failed to parse mechanism name!");
        return false;
    }
    AUTH_TRACE(Trace_Debug, "comparing User Principal Name: ", m_UserPrincipalName.c_str(),
               " with External Name: ", m_ExternalName.c_str());
    // The first message already passed this comparison, but setExternalName can be called between
    // steps, so the current value is compared again.
    if (compareIgnoreCase(m_UserPrincipalName, m_ExternalName)) return true;
    AUTH_TRACE(Trace_Warning, "User Principal Name is not equal to External Name!");
    return false;
}

// Builds the last reply and, if the configuration asks for it, a session cookie for a later logon.
// The cookie is an extra: when it cannot be created or registered the logon still succeeds,
// whereas a reply field that cannot be written fails it.
bool MethodGSS::Acceptor::createConnectReply(ubxc::smart_ptr<Token>& token) {
    token = Token::create(m_Allocator);
    if (!writeMechanism(token)) {
        AUTH_TRACE(Trace_Warning, "createConnectReply: could not write mechanism");
        return false;
    }
    if (!token->writeType(Token::TypeConnectReply)) {
        AUTH_TRACE(Trace_Warning, "createConnectReply: could not write reply type");
        return false;
    }
    DefaultConfigurationHndl configuration = DefaultConfiguration::getConfiguration();
    const bool useCookie = configuration->getUseSessionCookieForKerberos();
    AUTH_TRACE(Trace_Debug, "createConnectReply: useCookie=", useCookie ? "true" : "false",
               ", client host empty=", m_clientHostName.empty() ? "true" : "false",
               ", client PID empty=", m_clientPid.empty() ? "true" : "false",
               ", m_LogonName=", m_LogonName.c_str());
    bool cookieWritten = false;
    // Host name, process id and logon name are what the cookie is registered under, so without any
    // one of them no cookie is attempted.
    if (useCookie && !m_clientHostName.empty() && !m_clientPid.empty() && m_LogonName.size() != 0) {
        if (!configuration->isAuthenticationMethodActive(TypeSessionCookie)) {
            AUTH_TRACE(
                Trace_Debug,
                "skipping session cookie in connect reply, because sessioncookie is not activated");
            return true;
        }
        SessionCookie::SessionCookieManager cookies(m_Allocator);
        m_sessionCookie.clear();
        bool registered = cookies.createCookie(m_sessionCookie);
        if (registered) {
            // Comes between creation and registration, so that registerCookie receives a cookie
            // already hashed.
            cookies.hashCookie(m_sessionCookie);
            ubxc::string host(m_clientHostName.c_str(), m_clientHostName.size(), m_Allocator);
            registered = cookies.registerCookie(
                m_LogonName, host, SessionCookie::clientProcessIdOf(m_clientPid.c_str()),
                m_sessionCookie);
        }
        if (registered) {
            // Sent only once registered. The length is the fixed CookieLength, not one measured
            // from the content.
            if (!token->writeParameter(m_sessionCookie.getCookie(),
                                       SessionCookie::Cookie::CookieLength)) {
                AUTH_TRACE(Trace_Warning, "createConnectReply: could not write reply");
                return false;
            }
            cookieWritten = true;
        } else {
            // A cookie the catalog does not know would never log on again:
            // the logon stands, without a cookie.
            AUTH_TRACE(Trace_Warning,
                       "createConnectReply: session cookie not registered, none sent");
            m_sessionCookie.clear();
        }
    }
    if (cookieWritten) return true;
    AUTH_TRACE(Trace_Debug, "createConnectReply: no cookie created!");
    // Without a cookie an empty parameter takes its place, so the client still finds a field
    // behind the type.
    if (!token->writeParameter("", 0)) {
        AUTH_TRACE(Trace_Warning, "createConnectReply: could not write reply");
        return false;
    }
    return true;
}

// Wraps the reply the way parseInputData expects a message: the method name first, then the whole
// token as the second parameter. It runs after the state has already moved on, so evaluateStep has
// to undo that state when this returns false.
bool MethodGSS::Acceptor::createOutputData(ubxc::smart_ptr<Token>& token, void*& outputData,
                                           size_t& outputLength, Manager::Status& status) {
    m_pCodec = Codec::create(m_Allocator);
    void* data = nullptr;
    size_t length = 0;
    const char* failure = nullptr;
    // The order of the tests is the order of the work: the token's bytes must be read before they
    // can be written, and the finished message is fetched last.
    if (!m_pCodec->writeParameter(METHOD_NAME_GSS))
        failure = "createGssToken: could not write method name";
    else if (!token->read(data, length))
        failure = "createGssToken: could not construct output token";
    else if (!m_pCodec->writeParameter(data, length) || !m_pCodec->get(outputData, outputLength))
        failure = "createGssToken: could not write output token";
    if (failure == nullptr) return true;
    AUTH_TRACE(Trace_Warning, failure);
    // The failed fetch may have touched the outputs, so they are reset along with the status.
    outputData = nullptr;
    outputLength = 0;
    status = Manager::StatusError;
    return false;
}

// Reads the user name out of a client's first message, and only out of a service principal name
// request. It works on a codec and token of its own, leaving m_pCodec, m_InternalStatus and
// m_UserPrincipalName as they are. Use name only after a true result, since some failures clear it
// and others leave it alone.
bool MethodGSS::Acceptor::parseExternalName(const Common::Buffer& offer, ubxc::string& name) {
    if (offer.isEmpty() || !m_pMechanism) return false;
    // Read in place: a copy that found no memory would leave the offer's
    // name out of the names the manager collects.
    if (!Codec::validateInputData(offer.m_pData, offer.m_Length)) {
        name.clear();
        return false;
    }
    ubxc::smart_ptr<Codec> codec = Codec::create(offer.m_pData, offer.m_Length, m_Allocator);
    if (codec->getParameterCount() != 2) {
        name.clear();
        return false;
    }
    Common::Buffer method;
    Common::Buffer field;
    // The two reads depend on their order: the first yields the method name, the second the token.
    if (!codec->getParameter(method) || !method.equals(METHOD_NAME_GSS) ||
        !codec->getParameter(field))
        return false;
    ubxc::smart_ptr<Token> token = tokenOfOwnMechanism(field);
    if (!token) return false;
    Token::Type type = Token::TypeReject;
    if (!token->readType(type) || type != Token::TypeServicePrincipalNameRequest) return false;
    ubxc::string nameType(m_Allocator);
    // The name type is read only to get to the name behind it, as in checkUserPrincipalName.
    if (!token->readOidText(nameType)) return false;
    return token->readName(name);
}

}  // namespace Authentication

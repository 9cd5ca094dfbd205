// Security contexts over gss_init_sec_context and gss_accept_sec_context.
#include "Authentication/GSS/Context.hpp"

#include <cstring>
#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"

namespace Authentication::GSS {

// Virtual, so that deleting through a Context pointer also runs ~ContextGSSAPI, which gives the
// library's context back.
Context::~Context() = default;

namespace {

// The library's token as a block of the authentication allocator.
bool copyContextToken(GSS_API* api, gss_buffer_desc& buffer, void*& output, size_t& outputLength, Error& gssError) {
    OM_uint32 minor = 0;
    try {
        // A step may succeed with an empty token. One byte is allocated then, so the caller still
        // gets a block it can free, while outputLength stays 0.
        void* block = getAllocator().allocate(buffer.length == 0 ? 1 : buffer.length);
        // The test keeps memcpy away from an empty buffer, whose value may be null.
        if (buffer.length != 0) std::memcpy(block, buffer.value, buffer.length);
        output = block;
        outputLength = buffer.length;
    } catch (...) {
        // The library's buffer is released on this path as well. The caller has set output to null
        // before the step, and it stays null because allocate threw before the assignment.
        api->gss_release_buffer(&minor, &buffer);
        outputLength = 0;
        // A step whose token was lost is a failed step, whatever the library
        // said.
        gssError.reportShortage();
        return false;
    }
    api->gss_release_buffer(&minor, &buffer);
    return true;
}

} // namespace

bool ContextGSSAPI::copiedMechanism(const Oid& mechanism, Error& gssError) {
    // A context without its mechanism would let the library choose one.
    if (m_Mechanism.empty() && !mechanism.empty()) {
        gssError.reportShortage();
        return false;
    }
    return true;
}

// The unnamed lifetime is not used; initSecContext passes 0, which asks for the library's default.
// Failure shows only in gssError, so whoever constructs the object must check it afterwards.
ContextGSSAPI::ContextGSSAPI(const ubxc::smart_ptr<Name>& target, const Oid& mechanism, int, Error& gssError) {
    m_Mechanism = mechanism;
    m_pTargetName = target;
    if (!copiedMechanism(mechanism, gssError)) return;
    gssError.assign(&mechanism, 0, 0);
    m_isSpnego = mechanism.equals(OID_SPNEGO);
    // Only plain Kerberos 5 takes the thread's credential. A SPNEGO initiator keeps m_pCredential
    // empty and goes on with the default credential. The reference is taken now, so later changes
    // to the thread's slot do not reach this context.
    if (mechanism.equals(OID_KERBEROS5)) m_pCredential = Manager::getInstance()->getDelegatedCredential();
}

ContextGSSAPI::ContextGSSAPI(const ubxc::smart_ptr<Credential>& credential, const Oid& mechanism, Error& gssError) {
    m_pCredential = credential;
    m_Mechanism = mechanism;
    if (!copiedMechanism(mechanism, gssError)) return;
    gssError.assign(&mechanism, 0, 0);
    // Decides in acceptSecContext whether a step that needs another round counts as a success.
    m_isSpnego = mechanism.equals(OID_SPNEGO);
}

// The handle is null when no step ever created a library context. No output token is requested, so
// the peer is not told of the deletion.
ContextGSSAPI::~ContextGSSAPI() {
    GSS_API* api = callInterface();
    if (api != nullptr && m_ContextHandle != nullptr) {
        OM_uint32 minor = 0;
        api->gss_delete_sec_context(&minor, &m_ContextHandle, nullptr);
    }
}

// Runs one initiator step: the first without input, each later one with the peer's answer. True
// means the step worked, and the major status in gssError tells whether another is needed. A block
// returned in output belongs to the caller, who frees it through getAllocator().
bool ContextGSSAPI::initSecContext(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                   Error& gssError) {
    GSS_API* api = callInterface();
    if (api == nullptr) {
        gssError.assign(static_cast<const Oid*>(nullptr), GSS_S_CALL_INACCESSIBLE_READ, 0);
        return false;
    }
    outputLength = 0;
    output = nullptr;
    gss_OID mechanism = m_Mechanism.empty() ? nullptr : m_Mechanism.desc();
    const bool fullDebug = TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug;
    if (fullDebug && mechanism != nullptr)
        AUTH_TRACE(Trace_Debug, "initSecContext: mechanism=", m_Mechanism.toString().c_str());
    gss_buffer_desc in{inputLength, const_cast<void*>(input)};
    gss_buffer_t inToken = (input != nullptr && inputLength != 0) ? &in : nullptr;
    // An absent credential, or one of another class, gives null here. The library reads a null
    // handle as the default credential.
    auto* credential = dynamic_cast<CredentialGSSAPI*>(m_pCredential.get());
    gss_cred_id_t credHandle = credential != nullptr ? credential->handle() : nullptr;
    AUTH_TRACE(Trace_Debug, credHandle != nullptr ? "Init client context with a provided credential."
                                                  : "Init client context with the default credential.");
    gss_name_t target = m_pTargetName ? m_pTargetName->handle() : nullptr;
    OM_uint32 minor = 0;
    gss_buffer_desc out{0, nullptr};
    // The library creates the context in m_ContextHandle at the first step and continues it at
    // later ones, so the handle must be kept between calls.
    OM_uint32 major = api->gss_init_sec_context(&minor, credHandle, &m_ContextHandle, target, mechanism, m_Flags, 0,
                                                nullptr, inToken, nullptr, &out, &m_ReturnedFlags, nullptr);
    // Stored before the token is copied, so that a successful step still reports
    // GSS_S_CONTINUE_NEEDED. Only a shortage in copyContextToken replaces it.
    gssError.assign(&m_Mechanism, major, minor);
    if (major != GSS_S_COMPLETE && major != GSS_S_CONTINUE_NEEDED) {
        AUTH_TRACE(Trace_Debug, "Init client context failed.");
        // A refused step may still have produced a token (an error token
        // for the peer): it goes back to the library.
        OM_uint32 ignored = 0;
        api->gss_release_buffer(&ignored, &out);
        return false;
    }
    if (fullDebug) {
        ubxc::string targetText(getAllocator());
        if (m_pTargetName) m_pTargetName->toString(targetText);
        AUTH_TRACE(Trace_Debug, "Init client context done for target ", targetText.c_str());
    }
    // While the exchange goes on, a block is handed out even for an empty token. A completed step
    // without a token skips the copy, leaving output null and outputLength 0.
    if (major == GSS_S_CONTINUE_NEEDED || out.length != 0)
        return copyContextToken(api, out, output, outputLength, gssError);
    OM_uint32 ignored = 0;
    api->gss_release_buffer(&ignored, &out);
    return true;
}

// Runs one acceptor step. Unlike initSecContext, it does not write gssError on success, so the
// caller must go by the return value and not by the major status.
bool ContextGSSAPI::acceptSecContext(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                     Error& gssError) {
    GSS_API* api = callInterface();
    if (api == nullptr) {
        gssError.assign(static_cast<const Oid*>(nullptr), GSS_S_CALL_INACCESSIBLE_READ, 0);
        return false;
    }
    outputLength = 0;
    output = nullptr;
    if (input == nullptr || inputLength == 0) {
        gssError.assign(&m_Mechanism, GSS_S_CALL_INACCESSIBLE_READ, 0);
        return false;
    }
    auto* credential = dynamic_cast<CredentialGSSAPI*>(m_pCredential.get());
    gss_buffer_desc in{inputLength, const_cast<void*>(input)};
    gss_name_t source = nullptr;
    gss_cred_id_t delegated = nullptr;
    gss_buffer_desc out{0, nullptr};
    OM_uint32 minor = 0;
    OM_uint32 flags = 0;
    OM_uint32 time = 0;
    OM_uint32 major = api->gss_accept_sec_context(&minor, &m_ContextHandle, credential ? credential->handle() : nullptr,
                                                  &in, nullptr, &source, nullptr, &out, &flags, &time, &delegated);
    // With Kerberos 5, GSS_S_CONTINUE_NEEDED is a good step whose token goes to the peer. With
    // SPNEGO the same status makes ok false, and the caller gets false with that major status in
    // gssError.
    bool ok = major == GSS_S_COMPLETE || (major == GSS_S_CONTINUE_NEEDED && !m_isSpnego);
    OM_uint32 ignored = 0;
    // Neither the peer's name nor its delegated credential is kept, since getSrcName asks the
    // context again. Both are released before the branch, so success and failure are covered
    // alike.
    if (source != nullptr) api->gss_release_name(&ignored, &source);
    if (delegated != nullptr) api->gss_release_cred(&ignored, &delegated);
    if (!ok) {
        // A refused step may still have produced a token (a SPNEGO round
        // that needs another one): it goes back to the library.
        api->gss_release_buffer(&ignored, &out);
        gssError.assign(&m_Mechanism, major, minor);
        return false;
    }
    return copyContextToken(api, out, output, outputLength, gssError);
}

// Tests only that a library context exists, which is already so halfway through an exchange.
// Whether the exchange is complete is for isEstablished to ask.
GSS_API* ContextGSSAPI::established(Error& gssError) {
    GSS_API* api = callInterface();
    if (api == nullptr) {
        gssError.assign(static_cast<const Oid*>(nullptr), GSS_S_CALL_INACCESSIBLE_READ, 0);
        return nullptr;
    }
    if (m_ContextHandle == nullptr) {
        gssError.assign(&m_Mechanism, GSS_S_CALL_INACCESSIBLE_READ, 0);
        return nullptr;
    }
    return api;
}

// False can mean an unfinished exchange or a failed inquiry. Only the failures write gssError, so
// an older status may still be in it when the exchange is merely unfinished.
bool ContextGSSAPI::isEstablished(Error& gssError) {
    GSS_API* api = established(gssError);
    if (api == nullptr) return false;
    OM_uint32 minor = 0;
    int open = 0;
    OM_uint32 major =
        api->gss_inquire_context(&minor, m_ContextHandle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &open);
    if (major != 0) {
        gssError.assign(&m_Mechanism, major, minor);
        return false;
    }
    return open != 0;
}

// Asks the context for the peer's name, turns it into display text and builds a Name of the
// binding's own from that text. The library's name and buffer are released on each path, and a
// failed release also counts as a failure.
ubxc::smart_ptr<Name> ContextGSSAPI::getSrcName(Error& gssError) {
    GSS_API* api = established(gssError);
    if (api == nullptr) return {};
    OM_uint32 minor = 0;
    gss_name_t source = nullptr;
    OM_uint32 major =
        api->gss_inquire_context(&minor, m_ContextHandle, &source, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (major != 0) {
        gssError.assign(&m_Mechanism, major, minor);
        return {};
    }
    gss_buffer_desc buffer{0, nullptr};
    major = api->gss_display_name(&minor, source, &buffer, nullptr);
    if (major != 0) {
        gssError.assign(&m_Mechanism, major, minor);
        OM_uint32 ignored = 0;
        api->gss_release_name(&ignored, &source);
        return {};
    }
    major = api->gss_release_name(&minor, &source);
    if (major != 0) {
        gssError.assign(&m_Mechanism, major, minor);
        OM_uint32 ignored = 0;
        api->gss_release_buffer(&ignored, &buffer);
        return {};
    }
    // A name without text is a failure: the library's when it displayed
    // none, else a shortage (the name or its text found no memory).
    ubxc::smart_ptr<Name> name;
    ubxc::string text(getAllocator());
    try {
        if (createGssObject<Name>(name, buffer.value, buffer.length)) name->toString(text);
    } catch (const std::bad_alloc&) {
        text.clear();
    }
    if (text.empty()) {
        name.reset();
        if (buffer.length != 0)
            gssError.reportShortage();
        else
            gssError.assign(&m_Mechanism, GSS_S_FAILURE, 0);
    }
    // The buffer is released only now because the new name is built from its bytes, and its length
    // separates a shortage from a name the library displayed as empty.
    major = api->gss_release_buffer(&minor, &buffer);
    if (major != 0) {
        gssError.assign(&m_Mechanism, major, minor);
        return {};
    }
    return name;
}

} // namespace Authentication::GSS

// Acting for a user: impersonation (S4U2Self), constrained delegation by an
// in-process initiator/acceptor exchange, credentials from exported text,
// and the initiator context that uses the thread's delegated credential.
#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"
#include "ubx/sstream.hpp"

namespace Authentication::GSS {

namespace {

// Only 0 (complete) and 1 (continue needed) count as progress. A larger value such as 851968 reads
// as ERROR, which is the same split that the exchange loop makes with its tests for "> 1".
const char* exchangeStatusWord(OM_uint32 status) { return status == 0 ? "COMPLETE" : status == 1 ? "CONTINUE" : "ERROR"; }

// The cast yields nullptr both for an empty pointer and for a credential of another class. The
// handle is only lent: the credential still owns it and must outlive the library call that uses
// it.
gss_cred_id_t libraryCredentialHandle(const ubxc::smart_ptr<Credential>& credential) {
    auto* library = dynamic_cast<CredentialGSSAPI*>(credential.get());
    return library != nullptr ? library->handle() : nullptr;
}

// Bounds the exchange when both sides keep asking to continue. The count goes up after each
// acceptor call that does not end the loop, so the 32nd such round gives up.
const unsigned int kMaxDelegationExchanges = 32;

// The initiator and acceptor contexts, tokens and source name of one
// in-process delegation exchange, released when it ends.
struct DelegationExchange {
    // Borrowed, and needed by the destructor, so it has to be given at initialization. The other
    // members start empty and are owned here, which is why an exchange must not be copied: two
    // destructors would release the same objects.
    GSS_API* api;
    gss_ctx_id_t initiator = nullptr;
    gss_ctx_id_t acceptor = nullptr;
    gss_buffer_desc initOut{0, nullptr};
    gss_buffer_desc acceptOut{0, nullptr};
    gss_name_t source = nullptr;

    // Releasing an empty buffer does nothing, so the buffers need no test, unlike the name and the
    // contexts, which an early end may have left null. The contexts are deleted without an output
    // token because there is no peer to notify. The delegated credential is not among these
    // objects; it belongs to the credential under construction.
    ~DelegationExchange() {
        OM_uint32 ignored = 0;
        api->gss_release_buffer(&ignored, &initOut);
        api->gss_release_buffer(&ignored, &acceptOut);
        if (source != nullptr) api->gss_release_name(&ignored, &source);
        if (initiator != nullptr) api->gss_delete_sec_context(&ignored, &initiator, nullptr);
        if (acceptor != nullptr) api->gss_delete_sec_context(&ignored, &acceptor, nullptr);
    }
};

// The trace texts of a descriptor, a set and returned flags.
ubxc::string delegationOidText(const gss_OID_desc* oid) {
    // The text takes memory and may throw. Inside the exchange this runs within the try block,
    // whose handler gives back a credential already received.
    ubxc::string text(getAllocator());
    return ProviderGSSAPI::printOIDDesc(oid, text, getAllocator());
}

ubxc::string delegationOidSetText(const gss_OID_set_desc* set) {
    ubxc::string text(getAllocator());
    return ProviderGSSAPI::printOIDSetDesc(set, text, getAllocator());
}

ubxc::string delegationFlagsText(OM_uint32 flags) {
    ubxc::basic_ostringstream<char> strm(getAllocator());
    conv_bin(flags, strm);
    return strm.str();
}

} // namespace

// Acquires a credential for userName with the service's handle, then asks the library whose
// credential it really got and compares the names. Success is therefore reported only after the
// comparison, as a status of 0 without a mechanism. On the error returns the constructor still
// completes, so callers have to judge the object by gssError.
CredentialGSSAPI::CredentialGSSAPI(const ubxc::smart_ptr<Credential>& impersonator,
                                   const ubxc::smart_ptr<Name>& userName, int lifetime, const OidSet& mechs,
                                   const unsigned int& usage, Error& gssError) {
    GssMechSet set(mechs);
    gss_cred_id_t service = libraryCredentialHandle(impersonator);
    if (service == nullptr) {
        gssError.assign(firstOf(mechs), "Invalid service credential");
        return;
    }
    if (setShortOfMemory(set, mechs, gssError)) return;
    GSS_API* api = callInterface();
    OM_uint32 minor = 0;
    // The cast turns a lifetime of -1 into 4294967295, which is GSS_C_INDEFINITE. An empty
    // userName is passed on as a null name.
    OM_uint32 major = api->gss_acquire_cred_impersonate_name(&minor, service, userName ? userName->handle() : nullptr,
                                                             static_cast<OM_uint32>(lifetime), set.get(),
                                                             static_cast<int>(usage), &m_CredentialHandle, nullptr,
                                                             nullptr);
    if (major != 0) {
        gssError.assign(firstOf(mechs), major, minor);
        return;
    }
    if (TRACE_AUTHENTICATION.isTraceOn(Diagnose::Trace_Debug)) {
        // A trace text that finds no memory ends the creation with the
        // shortage; the credential received goes back first.
        try {
            AUTH_TRACE(Trace_Debug, "Impersonate called with mechset ",
                       delegationOidSetText(set.get()).c_str(), " usage:", usage);
        } catch (...) {
            // An object whose constructor throws never gets its destructor run, so nothing later
            // would release this handle.
            OM_uint32 ignored = 0;
            api->gss_release_cred(&ignored, &m_CredentialHandle);
            throw;
        }
    }
    gss_name_t name = nullptr;
    gss_cred_usage_t actualUsage = 0;
    // The name returned is a new library object that this constructor has to release; the
    // credential itself is only read.
    major = api->gss_inquire_cred(&minor, m_CredentialHandle, &name, nullptr, &actualUsage, nullptr);
    if (major != 0) {
        gssError.assign(firstOf(mechs), major, minor);
        return;
    }
    // A status of 0 from the comparison only says that the names could be compared; the answer is
    // in equal. Both are needed before the credential is accepted.
    int equal = 0;
    major = api->gss_compare_name(&minor, userName ? userName->handle() : nullptr, name, &equal);
    // The name is released before the result is looked at, so that all three outcomes share one
    // release. The separate status variable keeps the comparison's minor status intact for the
    // report below.
    OM_uint32 ignored = 0;
    api->gss_release_name(&ignored, &name);
    if (major != 0)
        gssError.assign(firstOf(mechs), major, minor);
    else if (equal)
        gssError.assign(static_cast<const Oid*>(nullptr), 0, 0);
    else
        gssError.assign(firstOf(mechs), "Returned credential name mismatch. S4U extension may be missing on KDC.");
}

// Plays both ends of a security context in one process: userCredential initiates towards the
// impersonator's own name, and the impersonator accepts. The acceptor's delegated credential
// output becomes this object's handle. The lifetime and usage parameters are unnamed and have no
// effect on the result.
CredentialGSSAPI::CredentialGSSAPI(const ubxc::smart_ptr<Credential>& impersonator,
                                   const ubxc::smart_ptr<Credential>& userCredential, int, const OidSet& mechs,
                                   const unsigned int&, Error& gssError) {
    // The test of the first mechanism also guards mechs->front() further down, which needs a set
    // that exists and is not empty.
    if (!impersonator || !userCredential || firstOf(mechs) == nullptr) {
        gssError.assign(firstOf(mechs), "Invalid service credential");
        return;
    }
    ubxc::smart_ptr<Name> serviceName = impersonator->getName(gssError);
    if (gssError.getMajor() != 0 || !serviceName) return;
    ubxc::smart_ptr<Name> userName = userCredential->getName(gssError);
    if (gssError.getMajor() != 0 || !userName) return;
    // Names are reduced to text and type here: the service's pair is imported again as the
    // initiator's target, while the user's pair serves only the trace.
    ubxc::string serviceText(getAllocator());
    ubxc::string userText(getAllocator());
    ubxc::smart_ptr<Oid> serviceType;
    ubxc::smart_ptr<Oid> userType;
    try {
        serviceName->toString(serviceText);
        userName->toString(userText);
        serviceName->getNameType(serviceType);
        userName->getNameType(userType);
    } catch (const std::bad_alloc&) {
        gssError.reportShortage();
        return;
    }

    // The service's name as a library name to aim the initiator at.
    GSS_API* api = callInterface();
    const Oid& mechanism = mechs->front();
    GssMechSet set(mechs);
    // Descriptions that every round of the exchange traces the same.
    ubxc::string serviceTypeText(getAllocator());
    ubxc::string setText(getAllocator());
    // The texts are built only at the full debug level. Nothing has been received from the library
    // yet at this point, so an exception here leaves no credential to give back.
    if (TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug) {
        serviceTypeText = delegationOidText(serviceType ? serviceType->desc() : nullptr);
        setText = delegationOidSetText(set.get());
    }
    // The service's own type, not a copy: a copy (or the fallback) that
    // found no memory would be the empty type, which the library refuses
    // as a wrong type instead of the shortage it is.
    const Oid principalType(OID_KRB5_NT_PRINCIPAL_NAME);
    const Oid& targetType = serviceType ? *serviceType : principalType;
    if (targetType.empty()) {
        gssError.reportShortage();
        return;
    }
    // The import reports into an object of its own, and a failure is then copied to the caller
    // with its mechanism and both codes. The target keeps the service's own name type, so the text
    // is read in the form it was written in.
    Error importError(getAllocator());
    NameGSSAPI target(serviceText.c_str(), targetType, mechanism, importError);
    if (importError.getMajor() != 0) {
        gssError.assign(importError.getMechanism(), importError.getMajor(), importError.getMinor());
        return;
    }

    // The library's objects of the exchange go however it ends; a trace text
    // that finds no memory ends it with the shortage, which also takes back
    // a delegated credential already received.
    DelegationExchange exchange{api};
    gss_OID acceptMech = mechanism.desc();
    OM_uint32 initStatus = 0;
    OM_uint32 initMinor = 0;
    // Starts as "continue", not 0: the loop takes an acceptor status of 0 as finished and would
    // otherwise stop before the acceptor had seen the first token.
    OM_uint32 acceptStatus = 1;
    OM_uint32 acceptMinor = 0;
    OM_uint32 ignored = 0;
    try {
        for (unsigned int exchanges = 0;;) {
            // The acceptor has read the previous token by now, and the next call overwrites the
            // descriptor, so the old octets must go first. In the first round the buffer is still
            // empty.
            api->gss_release_buffer(&ignored, &exchange.initOut);
            OM_uint32 flags = 0;
            gss_OID actual = nullptr;
            // The acceptor's last token is the input here; in the first round there is none and a
            // null pointer is passed. The same context handle goes in each time, so later calls
            // continue the context that the first one created. GSS_C_DELEG_FLAG is not requested:
            // the delegated credential is expected from the acceptor's side.
            initStatus = api->gss_init_sec_context(
                &initMinor, libraryCredentialHandle(userCredential), &exchange.initiator,
                target.handle(), mechanism.desc(), GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG,
                GSS_C_INDEFINITE, nullptr,
                exchange.acceptOut.length ? &exchange.acceptOut : nullptr, &actual,
                &exchange.initOut, &flags, nullptr);
            if (TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug) {
                AUTH_TRACE(
                    Trace_Debug, "Init sec context called for user UPN ", userText.c_str(),
                    " type ", delegationOidText(userType ? userType->desc() : nullptr).c_str(),
                    "and with target SPN ", serviceText.c_str(), " type ", serviceTypeText.c_str(),
                    " with mech ", delegationOidText(mechanism.desc()).c_str(), " from mech set ",
                    setText.c_str(), " and had as return ", exchangeStatusWord(initStatus),
                    " provided mech ", delegationOidText(actual).c_str(), " ret flags ",
                    delegationFlagsText(flags).c_str());
            }
            // An acceptor that had already finished needed only this call to read its last token.
            // For example, initiator 1, acceptor 0, initiator 0 ends here in the second round. A
            // failed initiator ends here too, before its output is handed to the acceptor.
            if (acceptStatus == 0 || initStatus > 1) break;
            // Must wait until the initiator has read this token, and must come before the acceptor
            // writes its next one into the same descriptor.
            api->gss_release_buffer(&ignored, &exchange.acceptOut);
            OM_uint32 acceptFlags = 0;
            OM_uint32 time = 0;
            if (exchange.source != nullptr) api->gss_release_name(&ignored, &exchange.source);
            // Takes the initiator's token and the impersonator's credential. Besides the reply
            // token it fills in the source name, which was released above so that a further round
            // does not lose the earlier one, and the delegated credential, if there is one.
            acceptStatus = api->gss_accept_sec_context(
                &acceptMinor, &exchange.acceptor, libraryCredentialHandle(impersonator),
                &exchange.initOut, nullptr, &exchange.source, &acceptMech, &exchange.acceptOut,
                &acceptFlags, &time, &m_CredentialHandle);
            if (TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug) {
                ubxc::string sourceText("No source", getAllocator());
                gss_OID sourceType = nullptr;
                gss_buffer_desc display{0, nullptr};
                // The displayed name comes with a length and need not end in a zero, so it is
                // copied by count. When there is no name to show, the type is reset so that the
                // trace does not pair "No source" with a type.
                if (exchange.source != nullptr &&
                    api->gss_display_name(&ignored, exchange.source, &display, &sourceType) == 0)
                    sourceText.assign(static_cast<const char*>(display.value), display.length);
                else
                    sourceType = nullptr;
                api->gss_release_buffer(&ignored, &display);
                AUTH_TRACE(Trace_Debug, "Accept sec context called for SPN ", serviceText.c_str(),
                           " type ", serviceTypeText.c_str(), " with target mech (in/out) ",
                           delegationOidText(acceptMech).c_str(), " from mech set ",
                           setText.c_str(), " with return ", exchangeStatusWord(acceptStatus),
                           " source name ", sourceText.c_str(), " type ",
                           delegationOidText(sourceType).c_str(), " ret flags ",
                           delegationFlagsText(acceptFlags).c_str());
            }
            // With a finished initiator there is nobody left to read another token. Initiator 0
            // and acceptor 0 in the first round is the short successful path; initiator 0 and
            // acceptor 1 also ends here and is reported below as the acceptor's status.
            if (initStatus == 0 || acceptStatus > 1) break;
            // The initiator's status is 1 whenever this line is reached, since 0 and failures have
            // already left the loop. Giving up therefore reports an unfinished initiator, even if
            // the acceptor has just completed, because its last token was not read.
            if (++exchanges >= kMaxDelegationExchanges) {
                initStatus = 1;
                break;
            }
        }
    } catch (...) {
        // The destructor will not run after the rethrow, so the credential goes back here. It may
        // still be null, because the exception can come from a trace before the first acceptor
        // call.
        if (m_CredentialHandle != nullptr) api->gss_release_cred(&ignored, &m_CredentialHandle);
        throw;
    }
    // Two finished contexts prove only that the user was authenticated to the service. Whether
    // delegation was granted shows in the handle, so a null handle after a successful exchange is
    // still an error.
    if (initStatus == 0 && acceptStatus == 0) {
        if (m_CredentialHandle != nullptr) {
            gssError.assign(static_cast<const Oid*>(nullptr), 0, 0);
        } else {
            gssError.assign(&mechanism, "Delegation not allowed.");
            AUTH_TRACE(Trace_Error, "No delegated credential returned. Verify that:");
            AUTH_TRACE(Trace_Error, " - The TGT for the impersonating service is forwardable");
            AUTH_TRACE(Trace_Error, " - The T2A4D flag set on the impersonating service's UAC");
            AUTH_TRACE(Trace_Error, " - The user is not marked as sensitive and cannot be delegated to");
        }
    } else if (initStatus != 0) {
        // The initiator's status comes first because the acceptor's may be older or meaningless:
        // if the very first initiator call fails, acceptStatus still holds its starting value of 1
        // and acceptMinor is 0.
        gssError.assign(&mechanism, initStatus, initMinor);
    } else {
        gssError.assign(&mechanism, acceptStatus, acceptMinor);
    }
}

// Builds three credentials in turn, each resting on the one before: the host's own, one for the
// user obtained with it, and the delegated one from an exchange between the two. The first null
// result ends the chain with gssError holding the report. The first two are held only for the
// length of this call.
ubxc::smart_ptr<Credential> ProviderGSSAPI::createDelegateCredentialForUser(const ubxc::smart_ptr<Name>& userName,
                                                                            int lifetime, const OidSet& mechs,
                                                                            const unsigned int& usage,
                                                                            Error& gssError) {
    AUTH_TRACE(Trace_Debug, "Using default client credential for the host as impersonator.");
    AUTH_TRACE(Trace_Info, "Creating credential for service as host.");
    // The host's credential needs both directions: it is used to obtain the user's credential and
    // then acts as the acceptor in the exchange.
    const unsigned int both = GSS_C_BOTH;
    // The empty name that asks for the host's default credential; without
    // memory for it the call would be refused as one without a name.
    ubxc::smart_ptr<Name> noName;
    if (!createGssObject<Name>(noName)) {
        gssError.reportShortage();
        AUTH_TRACE(Trace_Error, "Could not create default service credential:", gssError.toText().c_str());
        return {};
    }
    ubxc::smart_ptr<Credential> service =
        createChecked<CredentialGSSAPI, Credential>(gssError, noName, -1, mechs, both);
    if (!service) {
        AUTH_TRACE(Trace_Error, "Could not create default service credential:", gssError.toText().c_str());
        return {};
    }
    AUTH_TRACE(Trace_Info, "Creating credential for user S4U2Self.");
    ubxc::smart_ptr<Credential> user =
        createChecked<CredentialGSSAPI, Credential>(gssError, service, userName, lifetime, mechs, usage);
    if (!user) {
        AUTH_TRACE(Trace_Error, "Could not create user credential:", gssError.toText().c_str());
        return {};
    }
    AUTH_TRACE(Trace_Info, "Creating delegated credential for user S4U2Proxy.");
    // Passing a credential instead of a name as the second argument selects the exchange
    // constructor. That one ignores lifetime and usage, so these two shape only the user
    // credential made above.
    ubxc::smart_ptr<Credential> delegated =
        createChecked<CredentialGSSAPI, Credential>(gssError, service, user, lifetime, mechs, usage);
    if (!delegated) AUTH_TRACE(Trace_Error, "Credential impersonate delegation failed:", gssError.toText().c_str());
    return delegated;
}

ubxc::smart_ptr<Credential> ProviderGSSAPI::createDelegateCredentialFromToken(const ubxc::string& token,
                                                                              const OidSet& mechs,
                                                                              const unsigned int& usage,
                                                                              Error& gssError) {
    AUTH_TRACE(Trace_Info, "Creating credential for token.");
    // The string argument selects the constructor that imports base16 text.
    ubxc::smart_ptr<Credential> result =
        createChecked<CredentialGSSAPI, Credential>(gssError, token, -1, mechs, usage);
    if (!result) AUTH_TRACE(Trace_Error, "Could not create credential from token:", gssError.toText().c_str());
    return result;
}

// Builds a host-based service name, finds Kerberos 5 among the assigned mechanisms and creates an
// initiator context for it. There is no error parameter, so the reason for a failure goes to the
// trace alone.
ubxc::smart_ptr<Context> ProviderGSSAPI::getInitDelegationContext(const ubxc::string& service,
                                                                  const ubxc::string& host) {
    AUTH_TRACE(Trace_Debug, "getInitDelegationContext(): service=", service.c_str(), ", host=", host.c_str());
    ubxc::string canonical(getAllocator());
    ubxc::string spn(getAllocator());
    try {
        spn.assign(service);
        spn.append("@");
        // Without a canonical name the host is used as given: service "db" and host "node1" then
        // make "db@node1".
        spn.append(getCanonicalHostname(host, canonical) ? canonical : host);
    } catch (const std::bad_alloc&) {
        AUTH_TRACE(Trace_Debug, "ERROR::getInitDelegationContext(): no memory for the service principal name.");
        return {};
    }
    Error scratch(getAllocator());
    OidSet mechs = getAssignedMechs();
    if (!mechs || mechs->empty()) {
        AUTH_TRACE(Trace_Debug, "ERROR::getInitDelegationContext(): Not able to obtain list of the available "
                                "authentication mechanisms.");
        return {};
    }
    // Points into the set that mechs holds, so mechs has to stay alive until the context has been
    // created.
    const Oid* kerberos = nullptr;
    for (const Oid& oid : *mechs)
        if (oid.equals(OID_KERBEROS5)) {
            kerberos = &oid;
            break;
        }
    if (kerberos == nullptr) {
        AUTH_TRACE(Trace_Debug, "ERROR::getInitDelegationContext(): Assigned authentication mechanisms do not contain "
                                "Kerberos 5. Service Token generation is available only for Kerberos 5 mechanism.");
        return {};
    }
    AUTH_TRACE(Trace_Debug, "getInitDelegationContext(): Used servicePrincipalName =", spn.c_str());
    ubxc::smart_ptr<Name> name = createNameFromServicePrincipalName(spn, Oid(OID_NT_HOSTBASED_SERVICE), *kerberos, scratch);
    ubxc::smart_ptr<Context> context = createInitiatorContext(name, *kerberos, 0, scratch);
    if (scratch.getMajor() != 0)
        AUTH_TRACE(Trace_Debug, "ERROR::getInitDelegationContext(): createInitiatorContext() failed: ",
                   scratch.toText().c_str());
    return context;
}

// Turns the user's text into a Kerberos principal name, obtains a delegated credential for it with
// Kerberos as the only mechanism, and installs that for the calling thread. Every failure returns
// an empty pointer, and the install step is reached only with a credential in hand.
ubxc::smart_ptr<DelegatedCredentialHandle> Manager::setupDelegationForUser(const ubxc::string& user,
                                                                           Error& gssError) {
    if (!m_pProvider) {
        gssError.assign(nullptr, "No GSS Provider.");
        return {};
    }
    // Without memory for the identifiers the name and the mechanism gate
    // would go wrong quietly: the shortage is reported instead.
    Oid kerberos(OID_KERBEROS5);
    Oid principalType(OID_KRB5_NT_PRINCIPAL_NAME);
    if (kerberos.empty() || principalType.empty()) {
        gssError.reportShortage();
        return {};
    }
    ubxc::smart_ptr<Name> name =
        m_pProvider->createNameFromServicePrincipalName(user, principalType, kerberos, gssError);
    if (gssError.getMajor() != 0) {
        AUTH_TRACE(Trace_Error, "Failed to create GSS user name entry for ", user.c_str(), ": ",
                   gssError.toText().c_str());
        return {};
    }
    if (!name) return {};
    // The comparison is for diagnosis only: a name that displays differently, for instance with a
    // realm added, gives a warning and the work goes on. A shortage of memory leaves the display
    // text empty, which at worst causes the same warning.
    ubxc::string display(getAllocator());
    try {
        name->toString(display);
    } catch (const std::bad_alloc&) {
        display.clear();
    }
    if (display != user) AUTH_TRACE(Trace_Warning, "May have failed to create UPN ", user.c_str(), ", received:", display.c_str());
    const unsigned int initiate = GSS_C_INITIATE;
    OidSet mechs = createSet(kerberos);
    if (!mechs) {
        gssError.reportShortage();
        return {};
    }
    ubxc::smart_ptr<Credential> credential = createDelegateCredentialForUser(name, -1, mechs, initiate, gssError);
    if (gssError.getMajor() != 0 || !credential) {
        AUTH_TRACE(Trace_Error, "Failed to create delegated credential for user ", user.c_str(), ": ",
                   gssError.toText().c_str());
        return {};
    }
    return installHandle(credential, gssError);
}

} // namespace Authentication::GSS

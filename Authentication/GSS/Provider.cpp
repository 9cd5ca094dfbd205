// Loading the GSS-API library, its mechanisms, status texts and the
// factories of names, contexts and credentials.
#include "Authentication/GSS/Provider.hpp"

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"
#include "ubx/impl/c_locale.hpp"
#include "ubx/sstream.hpp"

namespace Authentication::GSS {

namespace no_extension {

// Fallbacks with the signatures of the library's functions. fillTable puts their addresses into
// the call table, so code calling through these entries needs no null test, only a look at the
// status. Each sets minor to 0 and leaves its other output parameters as they were, so a caller
// must initialise those before the call.
OM_uint32 gss_acquire_cred_impersonate_name(OM_uint32* minor, gss_cred_id_t, gss_name_t, OM_uint32, gss_OID_set,
                                            gss_cred_usage_t, gss_cred_id_t*, gss_OID_set*, OM_uint32*) {
    *minor = 0;
    return GSS_S_UNAVAILABLE;
}
OM_uint32 gss_store_cred(OM_uint32* minor, gss_cred_id_t, gss_cred_usage_t, gss_OID, OM_uint32, OM_uint32,
                         gss_OID_set*, gss_cred_usage_t*) {
    *minor = 0;
    return GSS_S_UNAVAILABLE;
}
// Unlike the other three fallbacks, this one is used only when the library has no gss_import_cred
// of its own.
OM_uint32 gss_import_cred(OM_uint32* minor, gss_buffer_t, gss_cred_id_t*) {
    *minor = 0;
    return GSS_S_UNAVAILABLE;
}
OM_uint32 gss_export_cred(OM_uint32* minor, gss_cred_id_t, gss_buffer_t) {
    *minor = 0;
    return GSS_S_UNAVAILABLE;
}

} // namespace no_extension

Provider::~Provider() = default;

namespace {

// Limit for handing a mechanism set back to the library in getImplementedMechs: a count of 100 is
// still released, 101 is not.
const size_t kMaxReleasedSetCount = 100;

// F is deduced from the table field, so the cast gives the symbol whatever signature that field
// declares; dlsym itself checks no types. A missing optional symbol still returns true and leaves
// entry null, so the caller has to deal with the null.
template <class F>
bool lookupGssEntry(void* handle, const char* name, F& entry, bool required) {
    entry = reinterpret_cast<F>(::dlsym(handle, name));
    return entry != nullptr || !required;
}

} // namespace

// Without a mechanism, open assigns everything the library implements. A constructor cannot return
// a failure, so the creator has to check both gssError and isLoaded, as createProvider does.
ProviderGSSAPI::ProviderGSSAPI(const char* pName, Error& gssError) { open(pName, nullptr, gssError); }

// Restricts the provider to pMechanism, with SPNEGO put in front. An empty identifier equals
// nothing and would be refused as not implemented, which is why createProvider takes the other
// constructor for it.
ProviderGSSAPI::ProviderGSSAPI(const char* pName, const Oid* pMechanism, Error& gssError) {
    open(pName, pMechanism, gssError);
}

// Runs in a fixed order: load the library, ask for its mechanisms, then fill m_pAssignedMechs.
// Each failure after the name is stored releases the library and clears the name again, so a
// failed provider holds neither handle nor table.
void ProviderGSSAPI::open(const char* pName, const Oid* pMechanism, Error& gssError) {
    if (pName == nullptr || *pName == '\0') {
        gssError.assign(pMechanism, GSS_S_FAILURE, 0);
        return;
    }
    m_LibraryName = pName;
    if (!loadLibrary(gssError)) {
        gssError.trace(Diagnose::Trace_Error, "Kerberos: Error loading GSS libs! ", __FILE__, __LINE__);
        // Cleanup gets its own error object, so gssError keeps what loadLibrary reported. It may
        // still hold success here, when a required entry was missing.
        Error scratch(getAllocator());
        releaseLibrary(scratch);
        m_LibraryName.clear();
        return;
    }
    OidSet mechs = getImplementedMechs(gssError);
    if (!mechs || mechs->empty() || (pMechanism != nullptr && !pMechanism->containedIn(mechs))) {
        // mechs holds copies of the octets, not pointers into the library, so it outlives the
        // unloading.
        releaseLibrary(gssError);
        m_LibraryName.clear();
        // No set at all is a shortage: the copy of the library's set found
        // no memory.
        if (!mechs)
            gssError.reportShortage();
        else
            gssError.assign(pMechanism, GSS_S_FAILURE, 0);
        return;
    }
    if (pMechanism == nullptr) {
        // Every implemented mechanism, in the library's order.
        m_pAssignedMechs = mechs;
    } else {
        // SPNEGO first, without asking the library, then the mechanism.
        // Only a shortage fails here.
        if (!assignMechanism(*pMechanism)) {
            releaseLibrary(gssError);
            m_LibraryName.clear();
            gssError.reportShortage();
            return;
        }
    }
    // Status 0 marks success for createProvider and records the requested mechanism, or none.
    gssError.assign(pMechanism, 0, 0);
}

// Builds the set in order of preference: Kerberos 5 gives SPNEGO, Kerberos 5, while SPNEGO gives
// just itself, without a duplicate. When memory runs out the member is reset to null, so a
// half-filled set is never left behind.
bool ProviderGSSAPI::assignMechanism(const Oid& mechanism) {
    m_pAssignedMechs = createSet();
    if (!m_pAssignedMechs) return false;
    try {
        if (!mechanism.equals(OID_SPNEGO)) m_pAssignedMechs->push_back(Oid(OID_SPNEGO));
        m_pAssignedMechs->push_back(mechanism);
    } catch (const std::bad_alloc&) {
        m_pAssignedMechs.reset();
        return false;
    }
    return true;
}

// Also runs after a failed open, where handle and table are already null and releaseLibrary has
// nothing left to do.
ProviderGSSAPI::~ProviderGSSAPI() {
    Error scratch(getAllocator());
    releaseLibrary(scratch);
}

// Works in two steps, the handle and then the call table, and skips whichever is already there, so
// a repeated call is harmless. On false the handle may still be open; the caller must follow with
// releaseLibrary.
bool ProviderGSSAPI::loadLibrary(Error& gssError) {
    // A library this provider opened already stays its own to close.
    if (m_LibraryHandle == nullptr) {
        m_UnloadLibraryOnRelease = true;
        // RTLD_NOW resolves the library's undefined symbols at once, so an unresolved dependency
        // fails here and not in the middle of a later logon.
        m_LibraryHandle = ::dlopen(m_LibraryName.c_str(), RTLD_NOW);
        if (m_LibraryHandle == nullptr) {
            // The loader's text in English, as the library's other reports.
            const ubxc::impl::CLocaleScope cLocale;
            // dlerror hands out a message once and may return null, hence the single call and the
            // fallback text.
            const char* reason = ::dlerror();
            gssError.assign(static_cast<const Oid*>(nullptr), reason != nullptr ? reason : "dlopen failed");
            return false;
        }
    }
    // A table is kept only complete, so a second load finds it ready (and
    // threads calling through it never see it change).
    if (m_pCallInterface != nullptr) return true;
    void* block = getAllocator().allocateNoThrow(sizeof(GSS_API));
    if (block == nullptr) {
        gssError.reportShortage();
        return false;
    }
    // The empty braces start every entry as null. The block is later given back without a
    // destructor call, so GSS_API must not gain members that need one.
    GSS_API* table = new (block) GSS_API{};
    // Nothing may call through a table with empty required entries; a
    // library with a missing one leaves the error as it was.
    if (!fillTable(*table)) {
        // Only the table goes back here; the library handle stays for open to close.
        getAllocator().deallocate(block);
        return false;
    }
    m_pCallInterface = table;
    return true;
}

// Fills the table from the open handle. On false the table is partly filled and must be discarded.
bool ProviderGSSAPI::fillTable(GSS_API& t) {
    void* h = m_LibraryHandle;
    // The lookup order of the table; stops at the first missing required entry.
    if (!lookupGssEntry(h, "gss_indicate_mechs", t.gss_indicate_mechs, true)) return false;
    if (!lookupGssEntry(h, "gss_release_oid_set", t.gss_release_oid_set, true)) return false;
    if (!lookupGssEntry(h, "gss_import_name", t.gss_import_name, true)) return false;
    if (!lookupGssEntry(h, "gss_export_name", t.gss_export_name, true)) return false;
    if (!lookupGssEntry(h, "gss_release_name", t.gss_release_name, true)) return false;
    if (!lookupGssEntry(h, "gss_canonicalize_name", t.gss_canonicalize_name, true)) return false;
    if (!lookupGssEntry(h, "gss_acquire_cred", t.gss_acquire_cred, true)) return false;
    // This entry, gss_store_cred and gss_export_cred take the fallback without a lookup, so they
    // answer GSS_S_UNAVAILABLE even where the library exports the function.
    t.gss_acquire_cred_impersonate_name = &no_extension::gss_acquire_cred_impersonate_name;
    t.gss_store_cred = &no_extension::gss_store_cred;
    // The lookup result can be ignored because the next line replaces a null, so this entry is
    // never empty.
    lookupGssEntry(h, "gss_import_cred", t.gss_import_cred, false);
    if (t.gss_import_cred == nullptr) t.gss_import_cred = &no_extension::gss_import_cred;
    t.gss_export_cred = &no_extension::gss_export_cred;
    if (!lookupGssEntry(h, "gss_release_cred", t.gss_release_cred, true)) return false;
    if (!lookupGssEntry(h, "gss_inquire_cred", t.gss_inquire_cred, true)) return false;
    if (!lookupGssEntry(h, "gss_compare_name", t.gss_compare_name, true)) return false;
    if (!lookupGssEntry(h, "gss_display_name", t.gss_display_name, true)) return false;
    if (!lookupGssEntry(h, "gss_release_buffer", t.gss_release_buffer, true)) return false;
    if (!lookupGssEntry(h, "gss_delete_sec_context", t.gss_delete_sec_context, true)) return false;
    if (!lookupGssEntry(h, "gss_init_sec_context", t.gss_init_sec_context, true)) return false;
    if (!lookupGssEntry(h, "gss_accept_sec_context", t.gss_accept_sec_context, true)) return false;
    if (!lookupGssEntry(h, "gss_inquire_context", t.gss_inquire_context, true)) return false;
    if (!lookupGssEntry(h, "gss_wrap", t.gss_wrap, true)) return false;
    if (!lookupGssEntry(h, "gss_unwrap", t.gss_unwrap, true)) return false;
    if (!lookupGssEntry(h, "gss_get_mic", t.gss_get_mic, true)) return false;
    if (!lookupGssEntry(h, "gss_verify_mic", t.gss_verify_mic, true)) return false;
    if (!lookupGssEntry(h, "gss_display_status", t.gss_display_status, true)) return false;
    // Optional and without a fallback: the entry stays null when the library lacks the function,
    // so test it before calling.
    lookupGssEntry(h, "gss_release_oid", t.gss_release_oid, false);
    return true;
}

// Resets each pointer once its resource is gone, so a second call does nothing. The table's
// addresses point into the library and must not be called after dlclose. The assigned mechanisms
// are left alone, being copies.
bool ProviderGSSAPI::releaseLibrary(Error&) {
    if (m_LibraryHandle != nullptr && m_UnloadLibraryOnRelease) {
        ::dlclose(m_LibraryHandle);
        m_LibraryHandle = nullptr;
    }
    if (m_pCallInterface != nullptr) getAllocator().deallocate(m_pCallInterface);
    m_pCallInterface = nullptr;
    return true;
}

// A null result means there was no memory for the set. Without a call table the answer is a new
// empty set, so callers have to test for null as well as for empty.
OidSet ProviderGSSAPI::getImplementedMechs(Error&) {
    if (m_pCallInterface == nullptr) return createSet();
    OM_uint32 minor = 0;
    gss_OID_set set = nullptr;
    m_pCallInterface->gss_indicate_mechs(&minor, &set);
    OidSet result;
    try {
        result = createSet(set);
    } catch (const std::bad_alloc&) {
        // Without memory for the copy the library's set still goes back;
        // the caller sees no mechanisms.
        result.reset();
    }
    // A set claiming more elements than any library has is not handed back.
    if (set != nullptr && set->count <= kMaxReleasedSetCount) m_pCallInterface->gss_release_oid_set(&minor, &set);
    return result;
}

// After a successful open the first line answers. Otherwise the library is asked and a non-empty
// answer is kept in m_pAssignedMechs, so this call can change the provider. The result may still
// be null or empty.
OidSet ProviderGSSAPI::getAssignedMechs() {
    if (m_pAssignedMechs && !m_pAssignedMechs->empty()) return m_pAssignedMechs;
    Error scratch(getAllocator());
    OidSet mechs = getImplementedMechs(scratch);
    if (!mechs || mechs->empty()) return m_pAssignedMechs;
    m_pAssignedMechs = mechs;
    return mechs;
}

// Keeps one rule for callers: an empty result comes with a failure in gssError, and a returned
// provider has at least one assigned mechanism. The error is cleared first, because the checks
// below read its major status to learn what the constructor did.
ubxc::smart_ptr<Provider> Provider::createProvider(const char* pName, const Oid* pMechanism, Error& gssError) {
    gssError.assign(static_cast<const Oid*>(nullptr), 0, 0);
    ubxc::smart_ptr<Provider> result;
    // An empty identifier counts as no mechanism, so it selects all the library's mechanisms.
    const bool created = pMechanism != nullptr && !pMechanism->empty()
                             ? createGssObject<ProviderGSSAPI>(result, pName, pMechanism, gssError)
                             : createGssObject<ProviderGSSAPI>(result, pName, gssError);
    // Without memory for the provider the result is empty and the error
    // reports the shortage: an empty result with success would read as no
    // failure.
    if (!created) {
        gssError.reportShortage();
        return result;
    }
    // Both tests are needed: a missing entry point leaves the major status at 0 and shows only in
    // isLoaded.
    if (gssError.getMajor() != 0 || !static_cast<ProviderGSSAPI*>(result.get())->isLoaded()) {
        gssError.trace(Diagnose::Trace_Error, "Kerberos: Error during initialization of GSS; ", __FILE__, __LINE__);
        result.reset();
        // A library without a required entry point left the error as it
        // was: its failure is the library's, not a shortage.
        if (gssError.getMajor() == 0) gssError.assign(static_cast<const Oid*>(nullptr), GSS_S_FAILURE, 0);
        return result;
    }
    OidSet assigned = result->getAssignedMechs();
    if (!assigned || assigned->empty()) {
        gssError.assign(static_cast<const Oid*>(nullptr), GSS_S_FAILURE, 0);
        result.reset();
    }
    return result;
}

ubxc::smart_ptr<Provider> Provider::createDefaultProvider(Error& gssError) {
    Oid kerberos(OID_KERBEROS5);
    // Debian's runtime package ships only the versioned name; the bare name
    // comes with the development files.
    ubxc::smart_ptr<Provider> result = createProvider("libgssapi_krb5.so.2", &kerberos, gssError);
    // createProvider clears the error at its start, so when both names fail the caller sees the
    // failure of this second one.
    if (!result) result = createProvider("libgssapi_krb5.so", &kerberos, gssError);
    // On success open left Kerberos as the error's mechanism; this sets status 0 with no
    // mechanism.
    if (result) gssError.assign(static_cast<const Oid*>(nullptr), 0, 0);
    return result;
}

// Asks the library only about a mechanism that is among the assigned ones. Without a match, or
// without a call table, text keeps its old content. Several messages for one status are joined, so
// "A" and "B" give "A, B".
void ProviderGSSAPI::displayStatus(const Oid* mechanism, uint32_t status, int type, ubxc::string& text) {
    if (!m_pAssignedMechs || m_pAssignedMechs->empty() || mechanism == nullptr || m_pCallInterface == nullptr) return;
    for (const Oid& assigned : *m_pAssignedMechs) {
        if (!assigned.equals(*mechanism)) continue;
        text.clear();
        // The library keeps its place among the messages in context: 0 asks for the first, and a
        // value other than 0 after the call means more follow.
        OM_uint32 context = 0;
        do {
            OM_uint32 minor = 0;
            gss_buffer_desc buffer{0, nullptr};
            OM_uint32 major =
                m_pCallInterface->gss_display_status(&minor, status, type, assigned.desc(), &context, &buffer);
            if (major != 0) {
                // The buffer started out empty, so releasing it is fine even if the failed call
                // wrote nothing. Messages gathered so far stay in text.
                m_pCallInterface->gss_release_buffer(&minor, &buffer);
                break;
            }
            // Without memory for the text the status stays without one.
            bool appended = true;
            try {
                if (!text.empty()) text += ", ";
                // A bare GSS_S_FAILURE gets a fixed word in place of the library's sentence, as
                // the detail is in the minor status. Other texts are appended by length, since a
                // GSS buffer need not end in a zero.
                if (type == GSS_C_GSS_CODE && status == GSS_S_FAILURE)
                    text += "unspecified";
                else if (buffer.value != nullptr)
                    text.append(static_cast<const char*>(buffer.value), buffer.length);
            } catch (const std::bad_alloc&) {
                text.clear();
                appended = false;
            }
            // Comes before the return, so the library's buffer is released even when appending
            // failed.
            m_pCallInterface->gss_release_buffer(&minor, &buffer);
            if (!appended) return;
        } while (context != 0);
    }
}

void ProviderGSSAPI::getDisplayStatusMajor(const Oid* mechanism, uint32_t status, ubxc::string& text) {
    displayStatus(mechanism, status, GSS_C_GSS_CODE, text);
}

// Minor codes are defined by each mechanism, so the same number can mean different things; the
// mechanism passed must be the one that returned it.
void ProviderGSSAPI::getDisplayStatusMinor(const Oid* mechanism, uint32_t status, ubxc::string& text) {
    displayStatus(mechanism, status, GSS_C_MECH_CODE, text);
}

namespace {

// Each octet is followed by a blank, the last one too, which separates neighbouring descriptions
// in printOIDSetDesc. For example, SPNEGO's first octet 0x2b is 43, written as "0101011".
void writeOidDescription(const gss_OID_desc* oid, ubxc::basic_ostringstream<char>& strm) {
    if (oid == nullptr) {
        strm << "NULL";
        return;
    }
    strm << "lgth:" << static_cast<unsigned long>(oid->length) << ' ';
    for (OM_uint32 i = 0; i < oid->length; ++i) {
        conv_bin(static_cast<const unsigned char*>(oid->elements)[i], strm);
        strm << ' ';
    }
}

// Copies the text into res before the caller's stream is destroyed, so the returned reference
// stays valid as long as res does.
ubxc::string& replaceWithStreamText(ubxc::string& res, const ubxc::basic_ostringstream<char>& strm) {
    const char* text = strm.c_str();
    res.assign(text, std::strlen(text));
    return res;
}

} // namespace

// Replaces whatever res held and returns res itself, which allows use inside a trace expression.
// The stream works on alloc.
ubxc::string& ProviderGSSAPI::printOIDDesc(const gss_OID_desc* oid, ubxc::string& res, ubxc::allocator& alloc) {
    ubxc::basic_ostringstream<char> strm(alloc);
    writeOidDescription(oid, strm);
    return replaceWithStreamText(res, strm);
}

// A null set gives "NULL", while a set with no elements gives "set lgth:0 ()", so a trace tells
// the two apart.
ubxc::string& ProviderGSSAPI::printOIDSetDesc(const gss_OID_set_desc* set, ubxc::string& res,
                                              ubxc::allocator& alloc) {
    ubxc::basic_ostringstream<char> strm(alloc);
    if (set == nullptr) {
        strm << "NULL";
    } else {
        strm << "set lgth:" << static_cast<unsigned long>(set->count) << " (";
        for (size_t i = 0; i < set->count; ++i) writeOidDescription(&set->elements[i], strm);
        strm << ')';
    }
    return replaceWithStreamText(res, strm);
}

// Like the three factories below, names the concrete class to build first and the interface handed
// out second; gssError goes along for the outcome.
ubxc::smart_ptr<Name> ProviderGSSAPI::createNameFromServicePrincipalName(const ubxc::string& spn, const Oid& type,
                                                                         const Oid& mechanism, Error& gssError) {
    return createChecked<NameGSSAPI, Name>(gssError, spn.c_str(), type, mechanism);
}

ubxc::smart_ptr<Credential> ProviderGSSAPI::createCredential(const ubxc::smart_ptr<Name>& targetName, int lifetime,
                                                             const OidSet& mechs, const unsigned int& usage,
                                                             Error& gssError) {
    return createChecked<CredentialGSSAPI, Credential>(gssError, targetName, lifetime, mechs, usage);
}

// Initiator and acceptor contexts are the same class; the constructor arguments decide. A target
// name with a lifetime makes the initiating side.
ubxc::smart_ptr<Context> ProviderGSSAPI::createInitiatorContext(const ubxc::smart_ptr<Name>& target,
                                                                const Oid& mechanism, int lifetime, Error& gssError) {
    return createChecked<ContextGSSAPI, Context>(gssError, target, mechanism, lifetime);
}

// A credential in place of the target name, and no lifetime, selects the accepting side.
ubxc::smart_ptr<Context> ProviderGSSAPI::createAcceptorContext(const ubxc::smart_ptr<Credential>& credential,
                                                               const Oid& mechanism, Error& gssError) {
    return createChecked<ContextGSSAPI, Context>(gssError, credential, mechanism);
}

} // namespace Authentication::GSS

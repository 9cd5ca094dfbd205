// Credentials acquired for a name, exported and imported as base16 text,
// and the holder of a thread's delegated credential.
#include "Authentication/GSS/Credential.hpp"

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"

namespace Authentication::GSS {

Credential::~Credential() = default;

// A null set for a list that has mechanisms means the conversion found no memory. It must stop the
// caller, because the library reads a null set as a request for its default mechanisms. When mechs
// is absent or empty, null is the right value and the result is false.
bool CredentialGSSAPI::setShortOfMemory(GssMechSet& set, const OidSet& mechs, Error& gssError) {
    if (set.get() != nullptr || !mechs || mechs->empty()) return false;
    gssError.reportShortage();
    return true;
}

CredentialGSSAPI::CredentialGSSAPI(const ubxc::smart_ptr<Name>& targetName, int lifetime, const OidSet& mechs,
                                   const unsigned int& usage, Error& gssError) {
    GssMechSet set(mechs);
    if (!targetName) {
        gssError.assign(firstOf(mechs), "Invalid name for credential.");
        return;
    }
    if (setShortOfMemory(set, mechs, gssError)) return;
    OM_uint32 minor = 0;
    // The cast turns a lifetime of -1 into 4294967295, which is GSS_C_INDEFINITE, the longest
    // lifetime the library permits.
    OM_uint32 major = callInterface()->gss_acquire_cred(&minor, targetName->handle(), static_cast<OM_uint32>(lifetime),
                                                        set.get(), static_cast<int>(usage), &m_CredentialHandle,
                                                        nullptr, nullptr);
    if (major == 0)
        gssError.assign(static_cast<const Oid*>(nullptr), 0, 0);
    else
        gssError.assign(firstOf(mechs), major, minor);
}

// Lifetime and usage are unnamed because the import takes neither; mechs serves only to label an
// error. Text that is not base16 is refused before the library is called.
CredentialGSSAPI::CredentialGSSAPI(const ubxc::string& token, int, const OidSet& mechs, const unsigned int&,
                                   Error& gssError) {
    ubxc::string octets(getAllocator());
    try {
        if (!decodeBase16(token, octets)) {
            gssError.assign(nullptr, "Bad token");
            return;
        }
    } catch (const std::bad_alloc&) {
        gssError.reportShortage();
        return;
    }
    // The credential holds session keys: only its size goes to the trace.
    AUTH_TRACE(Trace_Debug, "Imported credential buffer size: ", static_cast<unsigned long>(octets.size()));
    gss_buffer_desc buffer{octets.size(), const_cast<char*>(octets.data())};
    OM_uint32 minor = 0;
    OM_uint32 major = callInterface()->gss_import_cred(&minor, &buffer, &m_CredentialHandle);
    if (major == 0)
        gssError.assign(static_cast<const Oid*>(nullptr), 0, 0);
    else
        gssError.assign(firstOf(mechs), major, minor);
}

// After a failed acquire or import the handle is still null and there is nothing to release.
CredentialGSSAPI::~CredentialGSSAPI() {
    GSS_API* api = callInterface();
    if (api != nullptr && m_CredentialHandle != nullptr) {
        OM_uint32 minor = 0;
        api->gss_release_cred(&minor, &m_CredentialHandle);
    }
}

ubxc::smart_ptr<Name> CredentialGSSAPI::getName(Error& gssError) {
    if (callInterface() == nullptr) return ubxc::smart_ptr<Name>();
    // A separate error keeps the caller's status as it was when the name is found. Only a failure
    // is copied over.
    Error local(getAllocator());
    ubxc::smart_ptr<Name> name = createChecked<NameGSSAPI, Name>(local, m_CredentialHandle);
    if (local.getMajor() != 0) gssError.assign(local.getMechanism(), local.getMajor(), local.getMinor());
    return name;
}

void CredentialGSSAPI::exportCredential(ubxc::string& credStr, Error& gssError) {
    ubxc::smart_ptr<Provider> provider = Manager::getInstance()->getProvider();
    if (!provider) {
        gssError.assign(nullptr, "No GSS provider.");
        return;
    }
    gss_buffer_desc buffer{0, nullptr};
    OM_uint32 minor = 0;
    OM_uint32 major = provider->table()->gss_export_cred(&minor, m_CredentialHandle, &buffer);
    if (major != 0) {
        gssError.assign(firstOf(provider->getAssignedMechs()), major, minor);
        return;
    }
    // The export holds session keys: only its size goes to the trace.
    AUTH_TRACE(Trace_Debug, "Exported credential buffer size: ", static_cast<unsigned long>(buffer.length));
    // The text is built aside, so that a failed export leaves credStr as it was.
    ubxc::string text(credStr.get_allocator());
    bool encoded = true;
    try {
        gssBufferToString(text, &buffer);
        // The string text was made with credStr's allocator, so the two can simply exchange their
        // contents.
        credStr.swap(text);
    } catch (const std::bad_alloc&) {
        // Only noted here, so that the library's buffer is released in one place for both outcomes
        // before the result is reported.
        encoded = false;
    }
    provider->table()->gss_release_buffer(&minor, &buffer);
    if (encoded)
        gssError.assign(static_cast<const Oid*>(nullptr), 0, 0);
    else
        gssError.reportShortage();
}

// Replaces output with two uppercase digits for each byte, so the bytes 0x4B 0x0F become 4B0F.
void encodeBase16(ubxc::string& output, const unsigned char* input, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    output.clear();
    // A text length that leaves the size type is the string's own overflow.
    if (length > ubxc::string::max_size() / 2) ubxc::impl::throwStringOverflow();
    // Reserving the full size first means that a shortage shows up before the first digit is
    // written.
    output.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        output += digits[input[i] >> 4];
        output += digits[input[i] & 0x0F];
    }
}

// A missing buffer or one without a value gives empty text, not an error.
void gssBufferToString(ubxc::string& res, const gss_buffer_desc* buff) {
    if (buff == nullptr || buff->value == nullptr) {
        res.clear();
        return;
    }
    encodeBase16(res, static_cast<const unsigned char*>(buff->value), buff->length);
}

// Takes digits of either case, and leaves value as it was when c is not one.
bool decodeBase16Char(char c, unsigned char& value) {
    if (c >= '0' && c <= '9') value = static_cast<unsigned char>(c - '0');
    else if (c >= 'A' && c <= 'F') value = static_cast<unsigned char>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') value = static_cast<unsigned char>(c - 'a' + 10);
    else return false;
    return true;
}

// Turns each pair of digits into one byte, so 4b0F gives 0x4B 0x0F, and empty text succeeds with
// nothing added. Bytes are appended, so the caller passes an empty string, and after a false
// result it may hold the pairs before the bad one.
bool decodeBase16(const ubxc::string& token, ubxc::string& decoded) {
    if (token.size() % 2 != 0) return false;
    for (size_t i = 0; i < token.size(); i += 2) {
        unsigned char high = 0;
        unsigned char low = 0;
        if (!decodeBase16Char(token[i], high) || !decodeBase16Char(token[i + 1], low)) return false;
        decoded += static_cast<char>(high * 16 + low);
    }
    return true;
}

DelegatedCredentialHandle::~DelegatedCredentialHandle() { cleanup(); }

// Tells the manager first, while the handle still has its credential, and then drops the handle's
// own reference. It can run twice, after an export and again from the destructor.
void DelegatedCredentialHandle::cleanup() {
    Manager::releaseDelegation(this);
    m_credential.reset();
}

void DelegatedCredentialHandle::exportCredential(ubxc::string& credStr, Error& gssError) {
    if (!m_credential) {
        gssError.assign(nullptr, "No delegated credential.");
        return;
    }
    m_credential->exportCredential(credStr, gssError);
    // A successful export ends the handle's hold on the credential, so a second call reports that
    // there is none. After a failure the credential stays, and the export can be tried again.
    if (gssError.getMajor() == 0) cleanup();
}

} // namespace Authentication::GSS

// GSS names from text, from a credential and as plain copies.
#include "Authentication/GSS/Name.hpp"

#include <cstring>
#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"
#include "Authentication/GSS/TraceScope.hpp"
#include "ubx/base/new.hpp"

namespace Authentication::GSS {

Name::Name(const void* data, size_t length) {
    // Without memory for the text the name stays without one.
    try {
        if (data != nullptr && length != 0) m_text.assign(static_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        m_text.clear();
    }
}

namespace {

// Copies one non-empty part of a name with its trace records. A part that
// cannot get its memory throws std::bad_alloc: a copy missing its text or
// type would pass for a whole name (the host principal lookup keeps one
// for the life of the process).
template <class Part>
void copyNamePart(Part& target, const Part& source, const char* partName) {
    AUTH_TRACE(Trace_Debug, "creating ", partName);
    // Texts throw; identifiers stay empty.
    target = source;
    if (target.empty()) throw std::bad_alloc();
    AUTH_TRACE(Trace_Debug, "created ", partName);
}

} // namespace

Name::Name(const Name& other) {
    GssTraceScope scope("Authentication::GSS::Name::Name(const Authentication::GSS::Name&)", __FILE__, __LINE__);
    const size_t textLength = other.m_text.size();
    const size_t typeLength = other.m_type.length();
    scope.arg("this", static_cast<const void*>(this));
    scope.arg("name.m_NameBuffer.length", static_cast<unsigned long>(textLength));
    scope.arg("name.m_NameTypeOid.length", static_cast<unsigned long>(typeLength));
    if (textLength == 0 && typeLength == 0) {
        AUTH_TRACE(Trace_Debug, "return: empty length");
        return;
    }
    if (textLength != 0) copyNamePart(m_text, other.m_text, "NameBuffer");
    if (typeLength != 0) copyNamePart(m_type, other.m_type, "m_NameTypeOid");
}

Name::~Name() = default;

void Name::getNameType(ubxc::smart_ptr<Oid>& nameType) const {
    nameType.reset();
    if (m_type.empty()) return;
    // A copy that finds no memory is a shortage, never a name without a
    // type: a caller would go on with a fallback type in its place.
    if (!createGssObject<Oid>(nameType, m_type) || nameType->empty()) {
        nameType.reset();
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "name type", false));
    }
}

NameGSSAPI::NameGSSAPI(gss_cred_id_t credential, Error& gssError) {
    GSS_API* api = callInterface();
    OM_uint32 minor = 0;
    gss_OID_set mechs = nullptr;
    OM_uint32 major = api->gss_inquire_cred(&minor, credential, &m_NameHandle, nullptr, nullptr, &mechs);
    if (major == 0) major = api->gss_release_oid_set(&minor, &mechs);
    gss_buffer_desc buffer{0, nullptr};
    gss_OID type = nullptr;
    if (major == 0) major = api->gss_display_name(&minor, m_NameHandle, &buffer, &type);
    bool shortOfMemory = false;
    if (major == 0) {
        m_type = Oid(type);
        bool whole = type == nullptr || type->length == 0 || !m_type.empty();
        try {
            if (buffer.value != nullptr) m_text.assign(static_cast<const char*>(buffer.value), buffer.length);
        } catch (const std::bad_alloc&) {
            whole = false;
        }
        major = api->gss_release_buffer(&minor, &buffer);
        // A name that lost its text or type for want of memory is not the
        // credential's name: the shortage is reported instead.
        shortOfMemory = major == 0 && !whole;
    }
    if (major != 0 || shortOfMemory) {
        if (shortOfMemory)
            gssError.reportShortage();
        else
            gssError.assign(static_cast<const Oid*>(nullptr), major, minor);
        if (m_NameHandle != nullptr) api->gss_release_name(&minor, &m_NameHandle);
        m_NameHandle = nullptr;
        m_text.clear();
        m_type = Oid();
    }
}

NameGSSAPI::NameGSSAPI(const char* spn, const Oid& type, const Oid& mechanism, Error& gssError) {
    if (spn == nullptr || *spn == '\0') {
        gssError.assign(&mechanism, GSS_S_BAD_NAME, 0);
        return;
    }
    try {
        m_text = spn;
    } catch (const std::bad_alloc&) {
        gssError.reportShortage();
        return;
    }
    GSS_API* api = callInterface();
    OM_uint32 minor = 0;
    gss_buffer_desc buffer{m_text.size(), const_cast<char*>(m_text.c_str())};
    OM_uint32 major = api->gss_import_name(&minor, &buffer, type.desc(), &m_NameHandle);
    if (major != 0) {
        gssError.assign(&mechanism, major, minor);
        m_NameHandle = nullptr;
        return;
    }
    if (TRACE_AUTHENTICATION.isTraceOn(Diagnose::Trace_Debug)) {
        // The imported name is held: a trace line without memory is left out
        // rather than leave the constructor, which would lose the name.
        try {
            ubxc::string typeText(getAllocator());
            AUTH_TRACE(Trace_Debug, "Imported name:", spn, " with type desc:",
                       ProviderGSSAPI::printOIDDesc(type.desc(), typeText, getAllocator()).c_str());
        } catch (const std::bad_alloc&) {
        }
    }
    m_type = type;
    // Without memory for the type the name is not made: a name without its
    // type would pass for one of no type.
    if (m_type.empty() && !type.empty()) {
        api->gss_release_name(&minor, &m_NameHandle);
        m_NameHandle = nullptr;
        gssError.reportShortage();
        return;
    }
    gssError.assign(&mechanism, 0, 0);
}

NameGSSAPI::~NameGSSAPI() {
    GSS_API* api = callInterface();
    if (api != nullptr && m_NameHandle != nullptr) {
        OM_uint32 minor = 0;
        api->gss_release_name(&minor, &m_NameHandle);
    }
}

} // namespace Authentication::GSS

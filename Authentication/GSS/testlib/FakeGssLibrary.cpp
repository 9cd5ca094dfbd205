// A stand-in GSS-API library for the binding's failure paths, loaded at run
// time like the real one. Environment variables steer it on every call:
//   FAKE_GSS_MECHS             number of mechanisms gss_indicate_mechs lists
//                              (default 2: SPNEGO, Kerberos 5)
//   FAKE_GSS_STATUS_MESSAGES   messages gss_display_status gives per status
//   FAKE_GSS_DISPLAY_NAME_FAIL gss_display_name fails
//   FAKE_GSS_INIT_STATUS       major status of gss_init_sec_context
//                              (default 1, continue needed)
// Context steps answer with a one-byte token, the acceptor's always with
// "continue needed".
// Built with FAKE_WITHOUT_WRAP or FAKE_WITHOUT_IMPORT_CRED it lacks that
// entry point. fake_gss_calls(name) counts the calls of one routine.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Authentication/GSS/GssApiTypes.hpp"

using namespace Authentication::GSS;

namespace {

// Answers GSS-API calls with canned results, so that the binding can be driven without a real
// mechanism or server. Names, credentials and contexts are all the address of one dummy integer,
// and inputs are mostly ignored. Routines pass through count, which raises the tally read by
// fake_gss_calls and clears the minor status. Text and tokens are allocated by give and freed by
// gss_release_buffer, while a mechanism set stays tracked until it is released, replaced or the
// library goes.
std::map<std::string, int> g_calls;
// The octets are static because the descriptors handed out point straight at them; releasing a set
// must leave them alone.
unsigned char g_spnego[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
unsigned char g_krb5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
unsigned char g_other[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x00};
unsigned char g_nameType[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x01};
gss_OID_desc g_nameTypeDesc = {sizeof g_nameType, g_nameType};
// Only its address is used, as a handle that is not null.
int g_handle;
// The last set handed out; a caller may keep one (the binding does not hand
// back a set of more than 100), so it is freed here when the library goes.
gss_OID_set g_unreleased = nullptr;

// Frees the element array and the set itself, not the octets, which are static.
void freeSet(gss_OID_set set) {
    if (set == nullptr) return;
    std::free(set->elements);
    std::free(set);
}

__attribute__((destructor)) void freeUnreleased() { freeSet(g_unreleased); }

// An unset variable gives the fallback, but text that is no number gives 0 through atoi. Reading
// at the time of the call lets a test change the behaviour while the library stays loaded.
int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

// Returns 0, the complete status, so a routine without special behaviour can return this call
// directly. It clears minor, so a routine that fails must set its own code afterwards.
OM_uint32 count(const char* routine, OM_uint32* minor) {
    ++g_calls[routine];
    if (minor != nullptr) *minor = 0;
    return 0;
}

// Allocates one byte more than the length it reports, for the terminator: "i" has length 1 and
// takes 2 bytes.
void give(gss_buffer_t buffer, const std::string& text) {
    buffer->length = text.size();
    buffer->value = std::malloc(text.size() + 1);
    std::memcpy(buffer->value, text.c_str(), text.size() + 1);
}

}  // namespace

extern "C" {

// The name must match the counted text exactly, including the longer ones for default mechanisms.
// A routine not called yet gives 0.
__attribute__((visibility("default"))) int fake_gss_calls(const char* routine) { return g_calls[routine]; }

#define FAKE_EXPORT __attribute__((visibility("default")))

FAKE_EXPORT OM_uint32 gss_indicate_mechs(OM_uint32* minor, gss_OID_set* set) {
    count("gss_indicate_mechs", minor);
    size_t n = static_cast<size_t>(envInt("FAKE_GSS_MECHS", 2));
    auto* result = static_cast<gss_OID_set_desc*>(std::malloc(sizeof(gss_OID_set_desc)));
    result->count = n;
    // Asks for room for at least one element, so a count of 0 does not become an allocation of
    // zero bytes.
    result->elements = static_cast<gss_OID>(std::calloc(n ? n : 1, sizeof(gss_OID_desc)));
    // With FAKE_GSS_MECHS at 4 the set holds SPNEGO, Kerberos 5 and then g_other twice, so large
    // sets contain duplicates.
    for (size_t i = 0; i < n; ++i) {
        if (i == 0) result->elements[i] = {sizeof g_spnego, g_spnego};
        else if (i == 1) result->elements[i] = {sizeof g_krb5, g_krb5};
        else result->elements[i] = {sizeof g_other, g_other};
    }
    // A set that was not released is freed by the next call, so a caller must be done with it by
    // then.
    freeSet(g_unreleased);
    g_unreleased = result;
    *set = result;
    return 0;
}
FAKE_EXPORT OM_uint32 gss_release_oid_set(OM_uint32* minor, gss_OID_set* set) {
    count("gss_release_oid_set", minor);
    if (set != nullptr && *set != nullptr) {
        // Forgotten before it is freed; otherwise the next gss_indicate_mechs or the unloading
        // would free it a second time.
        if (*set == g_unreleased) g_unreleased = nullptr;
        freeSet(*set);
        *set = nullptr;
    }
    return 0;
}
FAKE_EXPORT OM_uint32 gss_import_name(OM_uint32* minor, gss_buffer_t, gss_OID, gss_name_t* name) {
    *name = reinterpret_cast<gss_name_t>(&g_handle);
    return count("gss_import_name", minor);
}
// Reports success without touching the output buffer, so the caller sees whatever it put there.
FAKE_EXPORT OM_uint32 gss_export_name(OM_uint32* minor, gss_name_t, gss_buffer_t) { return count("gss_export_name", minor); }
FAKE_EXPORT OM_uint32 gss_release_name(OM_uint32* minor, gss_name_t* name) {
    *name = nullptr;
    return count("gss_release_name", minor);
}
FAKE_EXPORT OM_uint32 gss_canonicalize_name(OM_uint32* minor, gss_name_t, gss_OID, gss_name_t*) {
    return count("gss_canonicalize_name", minor);
}
// Acquisitions without a mechanism set (the library's default mechanisms)
// are counted apart as well.
FAKE_EXPORT OM_uint32 gss_acquire_cred(OM_uint32* minor, gss_name_t, OM_uint32, gss_OID_set mechs, gss_cred_usage_t,
                                       gss_cred_id_t* cred, gss_OID_set*, OM_uint32*) {
    *cred = reinterpret_cast<gss_cred_id_t>(&g_handle);
    // Such a call raises two tallies, this one and the general one below.
    if (mechs == nullptr) ++g_calls["gss_acquire_cred for the default mechanisms"];
    return count("gss_acquire_cred", minor);
}
// Present in the library; the binding must still use its own fallbacks.
FAKE_EXPORT OM_uint32 gss_acquire_cred_impersonate_name(OM_uint32* minor, gss_cred_id_t, gss_name_t, OM_uint32,
                                                        gss_OID_set mechs, gss_cred_usage_t, gss_cred_id_t*,
                                                        gss_OID_set*, OM_uint32*) {
    if (mechs == nullptr) ++g_calls["gss_acquire_cred_impersonate_name for the default mechanisms"];
    return count("gss_acquire_cred_impersonate_name", minor);
}
FAKE_EXPORT OM_uint32 gss_export_cred(OM_uint32* minor, gss_cred_id_t, gss_buffer_t) { return count("gss_export_cred", minor); }
#ifndef FAKE_WITHOUT_IMPORT_CRED
FAKE_EXPORT OM_uint32 gss_import_cred(OM_uint32* minor, gss_buffer_t, gss_cred_id_t* cred) {
    *cred = reinterpret_cast<gss_cred_id_t>(&g_handle);
    return count("gss_import_cred", minor);
}
#endif
FAKE_EXPORT OM_uint32 gss_release_cred(OM_uint32* minor, gss_cred_id_t* cred) {
    *cred = nullptr;
    return count("gss_release_cred", minor);
}
FAKE_EXPORT OM_uint32 gss_inquire_cred(OM_uint32* minor, gss_cred_id_t, gss_name_t* name, OM_uint32*,
                                       gss_cred_usage_t*, gss_OID_set* mechs) {
    if (name != nullptr) *name = reinterpret_cast<gss_name_t>(&g_handle);
    // No set is handed out, so the caller has none to release.
    if (mechs != nullptr) *mechs = nullptr;
    return count("gss_inquire_cred", minor);
}
FAKE_EXPORT OM_uint32 gss_compare_name(OM_uint32* minor, gss_name_t, gss_name_t, int* equal) {
    *equal = 1;
    return count("gss_compare_name", minor);
}
FAKE_EXPORT OM_uint32 gss_display_name(OM_uint32* minor, gss_name_t, gss_buffer_t buffer, gss_OID* type) {
    count("gss_display_name", minor);
    if (envInt("FAKE_GSS_DISPLAY_NAME_FAIL", 0) != 0) {
        *minor = 42;
        return 2u << 16;  // GSS_S_BAD_NAME
    }
    give(buffer, "someone@FAKE");
    if (type != nullptr) *type = &g_nameTypeDesc;
    return 0;
}
FAKE_EXPORT OM_uint32 gss_release_buffer(OM_uint32* minor, gss_buffer_t buffer) {
    if (buffer != nullptr) {
        std::free(buffer->value);
        // Clearing the pointer and length makes a second release harmless, as free accepts null.
        buffer->value = nullptr;
        buffer->length = 0;
    }
    return count("gss_release_buffer", minor);
}
FAKE_EXPORT OM_uint32 gss_init_sec_context(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t* context, gss_name_t,
                                           gss_OID, OM_uint32, OM_uint32, gss_channel_bindings_t, gss_buffer_t,
                                           gss_OID*, gss_buffer_t out, OM_uint32* flags, OM_uint32*) {
    count("gss_init_sec_context", minor);
    *context = reinterpret_cast<gss_ctx_id_t>(&g_handle);
    give(out, "i");
    if (flags != nullptr) *flags = 12;
    // The token and flags are given whatever the status, so a caller has a buffer to release even
    // when the step fails. The variable is read as decimal: 0 completes, 131072 is 2 << 16, a bad
    // name.
    return static_cast<OM_uint32>(envInt("FAKE_GSS_INIT_STATUS", 1));
}
FAKE_EXPORT OM_uint32 gss_accept_sec_context(OM_uint32* minor, gss_ctx_id_t* context, gss_cred_id_t, gss_buffer_t,
                                             gss_channel_bindings_t, gss_name_t* source, gss_OID*, gss_buffer_t out,
                                             OM_uint32* flags, OM_uint32*, gss_cred_id_t*) {
    count("gss_accept_sec_context", minor);
    *context = reinterpret_cast<gss_ctx_id_t>(&g_handle);
    if (source != nullptr) *source = reinterpret_cast<gss_name_t>(&g_handle);
    give(out, "a");
    if (flags != nullptr) *flags = 0;
    return 1;
}
FAKE_EXPORT OM_uint32 gss_delete_sec_context(OM_uint32* minor, gss_ctx_id_t* context, gss_buffer_t) {
    *context = nullptr;
    return count("gss_delete_sec_context", minor);
}
FAKE_EXPORT OM_uint32 gss_inquire_context(OM_uint32* minor, gss_ctx_id_t, gss_name_t* source, gss_name_t*,
                                          OM_uint32*, gss_OID*, OM_uint32*, int*, int* open) {
    if (source != nullptr) *source = reinterpret_cast<gss_name_t>(&g_handle);
    // Reports the context as not yet fully established.
    if (open != nullptr) *open = 0;
    return count("gss_inquire_context", minor);
}
#ifndef FAKE_WITHOUT_WRAP
FAKE_EXPORT OM_uint32 gss_wrap(OM_uint32* minor, gss_ctx_id_t, int, gss_qop_t, gss_buffer_t, int*, gss_buffer_t) {
    return count("gss_wrap", minor);
}
#endif
FAKE_EXPORT OM_uint32 gss_unwrap(OM_uint32* minor, gss_ctx_id_t, gss_buffer_t, gss_buffer_t, int*, gss_qop_t*) {
    return count("gss_unwrap", minor);
}
FAKE_EXPORT OM_uint32 gss_get_mic(OM_uint32* minor, gss_ctx_id_t, gss_qop_t, gss_buffer_t, gss_buffer_t) {
    return count("gss_get_mic", minor);
}
FAKE_EXPORT OM_uint32 gss_verify_mic(OM_uint32* minor, gss_ctx_id_t, gss_buffer_t, gss_buffer_t, gss_qop_t*) {
    return count("gss_verify_mic", minor);
}
FAKE_EXPORT OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32 status, int type, gss_OID, OM_uint32* context,
                                         gss_buffer_t buffer) {
    count("gss_display_status", minor);
    // The caller starts with *context at 0 and calls until it is 0 again. With 3 messages the
    // parts are 1, 2 and 3 while *context becomes 1, 2 and 0; status 42 of the minor type begins
    // with "minor 42 part 1".
    int messages = envInt("FAKE_GSS_STATUS_MESSAGES", 1);
    give(buffer, std::string(type == 1 ? "major " : "minor ") + std::to_string(status) + " part " +
                     std::to_string(*context + 1));
    *context = static_cast<int>(*context + 1) < messages ? *context + 1 : 0;
    return 0;
}

}  // extern "C"

// The C types and routine signatures of the GSS-API (RFC 2744) that the
// binding passes to the system library, declared here because the library
// is loaded at run time and its headers are not needed to build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Authentication::GSS {

using OM_uint32 = uint32_t;

// Field order and types must match the library's own layout, since these structs cross to it as
// raw memory and no library header is compiled in to check them.
struct gss_OID_desc {
    // Counts the bytes of the encoded identifier, not its dotted parts: 1.3.6.1.5.5.2 has seven
    // parts but takes 6 bytes, because the first two share one.
    OM_uint32 length;
    void* elements;
};
using gss_OID = gss_OID_desc*;

struct gss_OID_set_desc {
    size_t count;
    gss_OID elements;
};
using gss_OID_set = gss_OID_set_desc*;

struct gss_buffer_desc {
    // Bounds the data on its own, as value need not end in a null byte.
    size_t length;
    void* value;
};
using gss_buffer_t = gss_buffer_desc*;

using gss_name_t = struct gss_name_struct*;
using gss_cred_id_t = struct gss_cred_id_struct*;
using gss_ctx_id_t = struct gss_ctx_id_struct*;
using gss_channel_bindings_t = struct gss_channel_bindings_struct*;
using gss_cred_usage_t = int;
using gss_qop_t = OM_uint32;

// Status values and flags of RFC 2744 that the binding uses.
constexpr OM_uint32 GSS_S_COMPLETE = 0;
// A supplementary bit in the low half, not an error, yet nonzero: a plain test against
// GSS_S_COMPLETE would take an unfinished exchange for a failed one.
constexpr OM_uint32 GSS_S_CONTINUE_NEEDED = 1;
constexpr OM_uint32 GSS_S_BAD_NAME = 2u << 16;
// Routine errors sit in bits 16 to 23, so this is 13 * 65536 = 851968, the number shown in error
// texts.
constexpr OM_uint32 GSS_S_FAILURE = 13u << 16;
constexpr OM_uint32 GSS_S_UNAVAILABLE = 16u << 16;
constexpr OM_uint32 GSS_S_CALL_INACCESSIBLE_READ = 1u << 24;
constexpr int GSS_C_GSS_CODE = 1;
constexpr int GSS_C_MECH_CODE = 2;
// An int lifetime of -1 converted to OM_uint32 gives this same value.
constexpr OM_uint32 GSS_C_INDEFINITE = 0xFFFFFFFFu;
// The context flags are single bits to be combined: mutual with integrity is 2 | 32 = 34.
constexpr OM_uint32 GSS_C_DELEG_FLAG = 1;
constexpr OM_uint32 GSS_C_MUTUAL_FLAG = 2;
constexpr OM_uint32 GSS_C_REPLAY_FLAG = 4;
constexpr OM_uint32 GSS_C_SEQUENCE_FLAG = 8;
constexpr OM_uint32 GSS_C_CONF_FLAG = 16;
constexpr OM_uint32 GSS_C_INTEG_FLAG = 32;
// Usages are plain values, not bits. Both is 0, so masking a usage with GSS_C_INITIATE would miss
// it; compare for equality.
constexpr int GSS_C_BOTH = 0;
constexpr int GSS_C_INITIATE = 1;
constexpr int GSS_C_ACCEPT = 2;

// The function table filled from the library, one entry per routine.
struct GSS_API {
    OM_uint32 (*gss_indicate_mechs)(OM_uint32*, gss_OID_set*);
    // May be null when the library does not export it, so test it before calling.
    OM_uint32 (*gss_release_oid)(OM_uint32*, gss_OID*);
    OM_uint32 (*gss_release_oid_set)(OM_uint32*, gss_OID_set*);
    OM_uint32 (*gss_import_name)(OM_uint32*, gss_buffer_t, gss_OID, gss_name_t*);
    OM_uint32 (*gss_export_name)(OM_uint32*, gss_name_t, gss_buffer_t);
    OM_uint32 (*gss_release_name)(OM_uint32*, gss_name_t*);
    OM_uint32 (*gss_canonicalize_name)(OM_uint32*, gss_name_t, gss_OID, gss_name_t*);
    OM_uint32 (*gss_acquire_cred)(OM_uint32*, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t, gss_cred_id_t*,
                                  gss_OID_set*, OM_uint32*);
    OM_uint32 (*gss_acquire_cred_impersonate_name)(OM_uint32*, gss_cred_id_t, gss_name_t, OM_uint32, gss_OID_set,
                                                   gss_cred_usage_t, gss_cred_id_t*, gss_OID_set*, OM_uint32*);
    OM_uint32 (*gss_store_cred)(OM_uint32*, gss_cred_id_t, gss_cred_usage_t, gss_OID, OM_uint32, OM_uint32,
                                gss_OID_set*, gss_cred_usage_t*);
    // Where the library lacks this routine, the entry still can be called: it sets the minor
    // status to 0 and returns GSS_S_UNAVAILABLE.
    OM_uint32 (*gss_import_cred)(OM_uint32*, gss_buffer_t, gss_cred_id_t*);
    OM_uint32 (*gss_export_cred)(OM_uint32*, gss_cred_id_t, gss_buffer_t);
    OM_uint32 (*gss_release_cred)(OM_uint32*, gss_cred_id_t*);
    OM_uint32 (*gss_inquire_cred)(OM_uint32*, gss_cred_id_t, gss_name_t*, OM_uint32*, gss_cred_usage_t*,
                                  gss_OID_set*);
    // The answer comes through the int; the returned status only says whether the comparison could
    // be made.
    OM_uint32 (*gss_compare_name)(OM_uint32*, gss_name_t, gss_name_t, int*);
    OM_uint32 (*gss_display_name)(OM_uint32*, gss_name_t, gss_buffer_t, gss_OID*);
    OM_uint32 (*gss_release_buffer)(OM_uint32*, gss_buffer_t);
    // The output token can be filled even when the step fails, so it has to go back through
    // gss_release_buffer on every outcome.
    OM_uint32 (*gss_init_sec_context)(OM_uint32*, gss_cred_id_t, gss_ctx_id_t*, gss_name_t, gss_OID, OM_uint32,
                                      OM_uint32, gss_channel_bindings_t, gss_buffer_t, gss_OID*, gss_buffer_t,
                                      OM_uint32*, OM_uint32*);
    // Takes the context before the credential, the reverse of gss_init_sec_context.
    OM_uint32 (*gss_accept_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_cred_id_t, gss_buffer_t,
                                        gss_channel_bindings_t, gss_name_t*, gss_OID*, gss_buffer_t, OM_uint32*,
                                        OM_uint32*, gss_cred_id_t*);
    OM_uint32 (*gss_delete_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_buffer_t);
    OM_uint32 (*gss_inquire_context)(OM_uint32*, gss_ctx_id_t, gss_name_t*, gss_name_t*, OM_uint32*, gss_OID*,
                                     OM_uint32*, int*, int*);
    OM_uint32 (*gss_wrap)(OM_uint32*, gss_ctx_id_t, int, gss_qop_t, gss_buffer_t, int*, gss_buffer_t);
    OM_uint32 (*gss_unwrap)(OM_uint32*, gss_ctx_id_t, gss_buffer_t, gss_buffer_t, int*, gss_qop_t*);
    OM_uint32 (*gss_get_mic)(OM_uint32*, gss_ctx_id_t, gss_qop_t, gss_buffer_t, gss_buffer_t);
    // The message comes before its token; both have the same type, so the compiler does not notice
    // a swap.
    OM_uint32 (*gss_verify_mic)(OM_uint32*, gss_ctx_id_t, gss_buffer_t, gss_buffer_t, gss_qop_t*);
    // Yields one message per call. The OM_uint32 pointer carries the position: start it at 0 and
    // repeat until it is 0 again.
    OM_uint32 (*gss_display_status)(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, gss_buffer_t);
};

} // namespace Authentication::GSS

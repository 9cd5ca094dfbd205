// The records and entry points of the Ciphrax library's plain function
// interface, as the client calls them. The library fills or reads the
// records in the field order given here.
#pragma once

#include <cstdint>

namespace Crypto::Provider::CiphraxRAW {

// A string of bits: nbits bits at bits.
struct QEVCRYPTOLIB_BitString {
    // Counts bits, not bytes: a 128-bit AES key is nbits = 128 over 16 bytes at bits. Passing the
    // byte count 16 would describe a key of two bytes. The key parameter of aes_crypt_init2 has
    // this type, so a caller with a length in bytes multiplies it by 8 first.
    uint32_t nbits;
    // A plain pointer with no destructor behind it: copying the record copies the address, not the
    // bits, and the buffer has to outlive each call that is given the record. On a 64-bit platform
    // it sits at offset 8, after four bytes of padding.
    unsigned char* bits;
};

// A string of bytes. Where the library writes into one, noctets is the
// capacity on entry and the count written on return.
struct QEVCRYPTOLIB_OctetString {
    // Counts bytes, unlike nbits above. For an output record it has to be set again before each
    // reuse: if a 64-byte buffer received 16 bytes, the field now says 16, and the next call would
    // take that as the whole capacity. aes_encrypt and aes_decrypt take their three records
    // through non-const pointers, so the type does not protect the count from being changed.
    uint32_t noctets;
    // The bytes need no terminator and may contain zeros, so their length comes from noctets and
    // not from strlen. For output the caller supplies the memory; the record itself allocates and
    // frees nothing.
    unsigned char* octets;
};

// The library's version record; the client reads printable_version only.
struct qevcr_version_info {
    // The three numbers go unread but have to stay: they take up 12 bytes, and with the padding
    // after them they put printable_version at offset 16 on a 64-bit platform. Dropping one would
    // make the client read the pointer from the wrong place.
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
    // Read through the record that qevcr_get_version hands back by way of its qevcr_version_info**
    // parameter, so the caller passes the address of a pointer and does not provide a record of
    // its own. The text is const and is not for the client to change.
    const char* printable_version;
};

// The function list the library hands out; release frees the list itself.
struct CRYPTOLIB_F_LIST {
    // A plain function pointer has no implicit object, so the list is passed to its own member:
    // list->release(list). After that call the list is gone and neither it nor the pointer in it
    // may be used again, so this has to be the last use. The list comes from cryptolib_get_f_list
    // through its CRYPTOLIB_F_LIST** parameter.
    void (*release)(CRYPTOLIB_F_LIST* list);
};

// Declared without a body, so client code can hold pointers to it but cannot create, copy or
// measure one. qevsecu_decode_cert produces it from encoded bytes and a length through a
// Certificate** parameter, and aux_free_Certificate takes the address of that pointer to give it
// back. It must not go to delete or free, as its memory is the library's business.
struct Certificate;
// Opaque in the same way as Certificate. The issuer and subject getters return pointers to it, and
// aux_cmp_DName compares what two of them contain; comparing the pointers themselves would only
// tell whether they are the same object. aux_free_DName takes the address of the pointer, as the
// other aux_free functions do.
struct DName;

// One attribute of a decoded name: the object identifier's content bytes
// and the value as NUL-terminated UTF-8 text. In the list of subject
// alternative names the identifier is one byte, the name's kind
// (ALT_NAME_IP_ADDRESS, or the DNS name's 2), and an IP address's value is
// its bytes in network order (value_len of them, a NUL behind).
struct CertEntry {
    // Links the entries into a singly linked chain, so a walk starts at the list's firstentry and
    // can only go forward. Code that needs an earlier entry again has to remember it.
    CertEntry* next;
    const unsigned char* oid_ptr;
    // Has to be compared together with the bytes: without it, 55 04 03 would also match a longer
    // identifier that merely starts the same way. In a list of alternative names it is 1, and the
    // single byte is to be checked against the kind, not against an object identifier.
    uint32_t oid_len;
    const char* value_ptr;
    // Tells the two address families apart: 4 bytes for IPv4 and 16 for IPv6. For an address it is
    // the only usable length, since zero bytes are ordinary content there.
    uint32_t value_len;
};

// A decoded name (issuer, subject) or the DNS names and IP addresses of the
// subject alternative names, in the library's order.
struct CertEntryList {
    // Has to stay 32 bits wide. On a 64-bit platform four bytes of padding follow it, and a size_t
    // here would take them in, so whatever they happen to hold would become part of the number.
    uint32_t size;
    // Points to the head of a chain and not to an array: the second entry is firstentry->next,
    // while firstentry[1] would read memory that need not belong to an entry.
    CertEntry* firstentry;
};

// One signer or recipient of a signature request or a verification: the
// PSE (signing) and, after a verification, its result (0 valid, 22 unknown
// signer, 26 no certificate, 27 signer not OK, 28 undefined).
struct SigRcpSsfInfo {
    // The same chaining as in CertEntry, with the link as the first field, so one call can carry
    // several signers or recipients. After a verification each record has a result of its own, and
    // checking the first one alone says nothing about the others.
    SigRcpSsfInfo* next;
    // Not const, as the library's C interface declares it, so a string literal cannot be assigned
    // directly; the caller needs a writable buffer or a deliberate cast.
    char* pseName;
    // Zero means valid, and zero is also what a cleared record holds. The field may therefore be
    // read only after a verification has run and filled it in; before that, a freshly zeroed
    // record looks just like a good signature. Each other value listed above is a reason not to
    // accept the signer.
    uint32_t uResult;
};

// The numbers are written out because they are part of the library's interface, so a new
// enumerator must not shift them. The choice also decides how entries are read: for issuer and
// subject the identifier is an object identifier, for the alternative names it is the one-byte
// kind.
enum certentry_t { CERT_ISSUER = 0, CERT_SUBJECT = 1, CERT_SUBJECT_ALT_NAME = 2 };
// The kind byte of an IP address among the subject alternative names.
constexpr unsigned char ALT_NAME_IP_ADDRESS = 7;

// The identification record of a certificate lookup: the subject text
// first, the other fields unused.
struct CertificateIdentification {
    // Stands at offset 0, where the library expects the subject text. The record keeps only the
    // pointer, so the string has to live until the lookup has returned.
    const char* subject;
    // Keeps the record at its full size, six pointers or 48 bytes on a 64-bit platform, so that a
    // reader of the whole record stays inside it. Initialising with braces, as in
    // CertificateIdentification id{subject}, sets all five to null; a local record declared
    // without an initialiser would hold arbitrary addresses here.
    void* unused[5];
};

using LevelCallback = int (*)();
using TraceCallback = int (*)(int level, const char* module, const char* position, const char* text);
// Entry points that only the TLS layer calls; it gives them their signatures.
using TLSEntryPoint = int (*)();

} // namespace Crypto::Provider::CiphraxRAW

// CIPHRAX_ENTRY_POINT(return type, name, (parameters), optional) in the
// order of resolution.
#define CIPHRAX_ENTRY_POINTS(CIPHRAX_ENTRY_POINT, CIPHRAX_TLS_ENTRY_POINT)                                   \
    CIPHRAX_ENTRY_POINT(int, qevcr_set_property_int, (const char*, int), true)                                 \
    CIPHRAX_ENTRY_POINT(int, qevcr_get_version, (qevcr_version_info**), false)                                 \
    CIPHRAX_ENTRY_POINT(int, qevcr_init, (void), false)                                                        \
    CIPHRAX_ENTRY_POINT(int, qevcr_done, (void), false)                                                        \
    CIPHRAX_ENTRY_POINT(int, qevcr_set_property_string, (const char*, const char*), true)                      \
    CIPHRAX_ENTRY_POINT(int, qevcr_get_property_int, (const char*, int*), true)                                \
    CIPHRAX_ENTRY_POINT(int, qevcr_get_property_string, (const char*, char*, int), true)                       \
    CIPHRAX_ENTRY_POINT(int, qevcr_set_secudir, (const char*), false)                                          \
    CIPHRAX_TLS_ENTRY_POINT(qevcr_get_pse)                                                                     \
    CIPHRAX_ENTRY_POINT(int, qevcr_config, (void), true)                                                       \
    CIPHRAX_TLS_ENTRY_POINT(qevcr_import_p12)                                                                  \
    CIPHRAX_TLS_ENTRY_POINT(qevcr_export_p12)                                                                  \
    CIPHRAX_ENTRY_POINT(int, Qevcryptolib_RegisterTraceCallback, (LevelCallback, TraceCallback), false)        \
    CIPHRAX_ENTRY_POINT(int, Qevcryptolib_UnregisterTraceCallback, (void), false)                              \
    CIPHRAX_ENTRY_POINT(void, Qevcryptolib_SetTraceLevel, (int), false)                                        \
    CIPHRAX_ENTRY_POINT(void, aux_free_error, (void), false)                                                   \
    CIPHRAX_ENTRY_POINT(int, th_last_error, (void), false)                                                     \
    CIPHRAX_ENTRY_POINT(char*, aux_sprint_error, (void*, void*, int), false)                                   \
    CIPHRAX_ENTRY_POINT(void, aux_free_String, (char**), false)                                                \
    CIPHRAX_ENTRY_POINT(void, aux_free_Certificate, (Certificate**), false)                                    \
    CIPHRAX_TLS_ENTRY_POINT(aux_get_Certificate_n_from_Certificates)                                           \
    CIPHRAX_TLS_ENTRY_POINT(aux_incr_ref_Certificate)                                                          \
    CIPHRAX_ENTRY_POINT(char*, sec_random, (int, int, int), false)                                             \
    CIPHRAX_ENTRY_POINT(int, aes_crypt_init2,                                                                  \
                        (void*, uint32_t*, QEVCRYPTOLIB_BitString*, int, int, int, int, void**), false)        \
    CIPHRAX_ENTRY_POINT(int, aes_encrypt,                                                                      \
                        (void*, QEVCRYPTOLIB_OctetString*, QEVCRYPTOLIB_OctetString*, QEVCRYPTOLIB_OctetString*), \
                        false)                                                                                 \
    CIPHRAX_ENTRY_POINT(int, aes_decrypt,                                                                      \
                        (void*, QEVCRYPTOLIB_OctetString*, QEVCRYPTOLIB_OctetString*, QEVCRYPTOLIB_OctetString*), \
                        false)                                                                                 \
    CIPHRAX_TLS_ENTRY_POINT(SSL_CTX_free)                                                                      \
    CIPHRAX_TLS_ENTRY_POINT(SSL_CTX_new)                                                                       \
    CIPHRAX_TLS_ENTRY_POINT(SSL_CTX_set_default_pse_by_name)                                                   \
    CIPHRAX_TLS_ENTRY_POINT(SSL_CTX_set_default_verify_mode)                                                   \
    CIPHRAX_TLS_ENTRY_POINT(SSL_CTX_set_default_cipher_suites)                                                 \
    CIPHRAX_TLS_ENTRY_POINT(SSL_CTX_get_default_cipher_suites)                                                 \
    CIPHRAX_TLS_ENTRY_POINT(SSL_CTX_set_protocol_version_flags)                                                \
    CIPHRAX_ENTRY_POINT(int, SSL_API_startup, (void), false)                                                   \
    CIPHRAX_TLS_ENTRY_POINT(SSL_API_cleanup)                                                                   \
    CIPHRAX_TLS_ENTRY_POINT(SSL_API_get_last_error)                                                            \
    CIPHRAX_TLS_ENTRY_POINT(SSL_API_print_error)                                                               \
    CIPHRAX_TLS_ENTRY_POINT(SSL_new)                                                                           \
    CIPHRAX_TLS_ENTRY_POINT(SSL_free)                                                                          \
    CIPHRAX_TLS_ENTRY_POINT(SSL_set_type)                                                                      \
    CIPHRAX_TLS_ENTRY_POINT(SSL_set_bio)                                                                       \
    CIPHRAX_TLS_ENTRY_POINT(SSL_set_fd)                                                                        \
    CIPHRAX_TLS_ENTRY_POINT(SSL_set_verify_mode)                                                               \
    CIPHRAX_TLS_ENTRY_POINT(SSL_check_last_io)                                                                 \
    CIPHRAX_TLS_ENTRY_POINT(SSL_get_state)                                                                     \
    CIPHRAX_TLS_ENTRY_POINT(SSL_get_nbio_state)                                                                \
    CIPHRAX_TLS_ENTRY_POINT(SSL_accept)                                                                        \
    CIPHRAX_TLS_ENTRY_POINT(SSL_connect)                                                                       \
    CIPHRAX_TLS_ENTRY_POINT(SSL_shutdown)                                                                      \
    CIPHRAX_TLS_ENTRY_POINT(SSL_read)                                                                          \
    CIPHRAX_TLS_ENTRY_POINT(SSL_write)                                                                         \
    CIPHRAX_TLS_ENTRY_POINT(SSL_pending)                                                                       \
    CIPHRAX_TLS_ENTRY_POINT(SSL_do_handshake)                                                                  \
    CIPHRAX_TLS_ENTRY_POINT(SSL_get_peer_certificates)                                                         \
    CIPHRAX_TLS_ENTRY_POINT(SSL_get_cipher_suite_used)                                                         \
    CIPHRAX_TLS_ENTRY_POINT(SSL_CIPHER_SUITE_get_name_info)                                                    \
    CIPHRAX_TLS_ENTRY_POINT(SSL_ctrl)                                                                          \
    CIPHRAX_TLS_ENTRY_POINT(BIO_new)                                                                           \
    CIPHRAX_TLS_ENTRY_POINT(BIO_free)                                                                          \
    CIPHRAX_TLS_ENTRY_POINT(BIO_free_all)                                                                      \
    CIPHRAX_TLS_ENTRY_POINT(BIO_read)                                                                          \
    CIPHRAX_TLS_ENTRY_POINT(BIO_write)                                                                         \
    CIPHRAX_TLS_ENTRY_POINT(BIO_set_close_mode)                                                                \
    CIPHRAX_TLS_ENTRY_POINT(BIO_pending_read)                                                                  \
    CIPHRAX_TLS_ENTRY_POINT(qevsecu_create_CertEntryList)                                                      \
    CIPHRAX_TLS_ENTRY_POINT(qevsecu_free_CertEntryList)                                                        \
    CIPHRAX_ENTRY_POINT(int, qevsecu_decode_cert, (const unsigned char*, uint32_t, Certificate**), false)       \
    CIPHRAX_TLS_ENTRY_POINT(qevsecu_sprint_CertEntryList)                                                      \
    CIPHRAX_TLS_ENTRY_POINT(e_Certificate)                                                                     \
    CIPHRAX_TLS_ENTRY_POINT(d_Certificate)                                                                     \
    CIPHRAX_TLS_ENTRY_POINT(SsfCloseProfile)                                                                   \
    CIPHRAX_TLS_ENTRY_POINT(SsfOpenProfile)                                                                    \
    CIPHRAX_TLS_ENTRY_POINT(SsfGetOwnCertificate)                                                              \
    CIPHRAX_TLS_ENTRY_POINT(SsfFreeCertificate)                                                                \
    CIPHRAX_TLS_ENTRY_POINT(SsfParseCertificate)                                                               \
    CIPHRAX_TLS_ENTRY_POINT(SsfDELSsfOctetstring)                                                              \
    CIPHRAX_TLS_ENTRY_POINT(SsfCheckSignature)                                                                 \
    CIPHRAX_TLS_ENTRY_POINT(SsfCheckCertificate)                                                               \
    CIPHRAX_TLS_ENTRY_POINT(SsfDelCertificateVerificationResult)                                               \
    CIPHRAX_TLS_ENTRY_POINT(SsfCertificateVerificationResultGetResultText)                                     \
    CIPHRAX_TLS_ENTRY_POINT(SsfGetCertificate)                                                                 \
    CIPHRAX_TLS_ENTRY_POINT(SsfDigest)                                                                         \
    CIPHRAX_TLS_ENTRY_POINT(SsfPutCertificate)                                                                 \
    CIPHRAX_TLS_ENTRY_POINT(SsfGetCertificateList)                                                             \
    CIPHRAX_TLS_ENTRY_POINT(SsfEnumCertificateList)                                                            \
    CIPHRAX_TLS_ENTRY_POINT(SsfFreeCertificateList)                                                            \
    CIPHRAX_TLS_ENTRY_POINT(SsfPutCertificateResponse)                                                         \
    CIPHRAX_TLS_ENTRY_POINT(SsfGetCertificateRequest)                                                          \
    CIPHRAX_TLS_ENTRY_POINT(SsfRemoveCertificate)                                                              \
    CIPHRAX_TLS_ENTRY_POINT(SsfCheckCertificateValidity)                                                       \
    CIPHRAX_TLS_ENTRY_POINT(SsfNEWSigRcpSsfInfo)                                                               \
    CIPHRAX_TLS_ENTRY_POINT(SsfINSSigRcpSsfInfo)                                                               \
    CIPHRAX_TLS_ENTRY_POINT(SsfEncode)                                                                         \
    CIPHRAX_TLS_ENTRY_POINT(SsfSignEx)                                                                         \
    CIPHRAX_TLS_ENTRY_POINT(SsfVerifyEx)                                                                       \
    CIPHRAX_TLS_ENTRY_POINT(SsfDELSigRcpSsfInfoList)                                                           \
    CIPHRAX_TLS_ENTRY_POINT(SsfCerttoASN1)                                                                     \
    CIPHRAX_TLS_ENTRY_POINT(SsfCertfromASN1)                                                                   \
    CIPHRAX_TLS_ENTRY_POINT(SsfSignProfile)                                                                    \
    CIPHRAX_TLS_ENTRY_POINT(aux_Name2DName)                                                                    \
    CIPHRAX_ENTRY_POINT(void, aux_free_DName, (DName**), false)                                                \
    CIPHRAX_TLS_ENTRY_POINT(aux_DName2Name)                                                                    \
    CIPHRAX_ENTRY_POINT(int, aux_cmp_DName, (const DName*, const DName*), false)                               \
    CIPHRAX_ENTRY_POINT(DName*, aux_get_issuer_of_Certificate, (const Certificate*), false)                    \
    CIPHRAX_ENTRY_POINT(DName*, aux_get_subject_of_Certificate, (const Certificate*), false)                   \
    CIPHRAX_TLS_ENTRY_POINT(qev_delete_memory_PSE)                                                             \
    CIPHRAX_TLS_ENTRY_POINT(qev_create_memory_PSE)                                                             \
    CIPHRAX_TLS_ENTRY_POINT(qev_create_named_memory_PSE)                                                       \
    CIPHRAX_TLS_ENTRY_POINT(qev_load_memory_PSE)                                                               \
    CIPHRAX_TLS_ENTRY_POINT(qev_save_memory_PSE)                                                               \
    CIPHRAX_TLS_ENTRY_POINT(qev_secin)                                                                         \
    CIPHRAX_ENTRY_POINT(int, cryptolib_get_f_list, (int, const char*, CRYPTOLIB_F_LIST**, char**, const char*, void*), \
                        false)

// The OpenSSL entry points that the binding resolves, in the order of
// resolution, each with its signature. The types are opaque: callers pass
// the pointers OpenSSL gave them and never look inside.
//
// OPENSSL_ENTRY_POINT(return type, name, (parameters)) for every entry
// point the binding requires; the optional TLS_method and the two
// cipher-context allocators come in the same list (see OpenSSL.cpp for
// which are optional).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Crypto::Provider::OpenSSLRAW {

// Declares OpenSSL's types as incomplete structs and lists its functions as macro rows, so the
// binding can call the library without including an OpenSSL header. Whoever expands a list passes
// a macro taking a return type, a name and a parenthesised parameter list; the parentheses let a
// list with commas travel as one argument. The OpenSSL class expands both lists this way, turning
// each row into a function pointer member of the same name. The compiler checks calls against
// these rows alone, so a signature that differs from the library's real one compiles and then
// fails at run time.
struct SSL;
// Reference counted: SSL_CTX_new returns the first reference and SSL_CTX_free drops one. SSL_new
// takes its own, so a context may be released while connections made from it are still open.
struct SSL_CTX;
// Points to static tables inside the library, so there is nothing to free. TLS_method and the
// older SSLv23_method both select the protocol flavour that negotiates its version with the peer.
struct SSL_METHOD;
// Owned by the library. SSL_get_current_cipher returns null until a cipher has been negotiated, so
// callers must expect null before the handshake is done.
struct SSL_CIPHER;
// SSL_set_bio hands its read and write BIO over to the SSL, and SSL_free then releases them;
// calling BIO_free on them afterwards would free them twice. BIO_free releases a single BIO,
// BIO_free_all a whole chain.
struct BIO;
// A static descriptor that tells BIO_new which kind of BIO to build. With BIO_s_mem the result is
// a growing memory buffer: BIO_write appends to it and BIO_read consumes from its front.
struct BIO_METHOD;
// Reference counted, with X509_up_ref adding a reference and X509_free dropping one.
// SSL_get_peer_certificate returns a reference the caller must free, while
// X509_STORE_CTX_get_current_cert only lends its pointer, so keeping that certificate needs an
// X509_up_ref first.
struct X509;
// X509_get_subject_name and X509_get_issuer_name return pointers into the certificate, which must
// not be freed and die with it. Use X509_NAME_dup for a name that has to live longer; only names
// from X509_NAME_new or X509_NAME_dup go to X509_NAME_free. The X509_set_*_name calls copy their
// argument, so the caller keeps its own.
struct X509_NAME;
// Found by index and owned by its name. X509_NAME_get_index_by_NID starts searching after the
// position given, so the first call passes -1; if it returns 2, passing 2 resumes at entry 3. A
// negative result means there are no more matches and must not reach X509_NAME_get_entry as an
// index.
struct X509_NAME_ENTRY;
// SSL_CTX_get_cert_store lends the context's own store without adding a reference. The pointer is
// valid only as long as the SSL_CTX, and callers must not release it.
struct X509_STORE;
// State of one chain verification: X509_STORE_CTX_new, X509_STORE_CTX_init, X509_verify_cert, then
// the error getters, then X509_STORE_CTX_free. Init borrows the store, the certificate and the
// untrusted chain, so these must outlive the context. X509_verify_cert returns 1 only for a
// verified chain; 0 and negative values are failures. A VerifyCallback receives the same type and
// reads the current certificate, error and depth from it.
struct X509_STORE_CTX;
// Lent by the certificate, never freed by the caller. X509_get_ext accepts indexes from 0 up to
// X509_get_ext_count minus 1 and returns null outside that range, so a certificate with 3
// extensions is walked with 0, 1 and 2.
struct X509_EXTENSION;
// Receives the result of X509_STORE_get_by_subject. Its size is unknown here, so it has to come
// from X509_OBJECT_new, which is an optional entry point and may be null. X509_OBJECT_get0_X509
// lends the certificate inside; take a reference with X509_up_ref before X509_OBJECT_free if it
// must survive.
struct X509_OBJECT;
// The library's handler for one kind of extension. X509V3_EXT_get returns null for an extension
// OpenSSL has no handler for, which is normal with private extensions.
struct X509V3_EXT_METHOD;
// X509_get_serialNumber returns the certificate's own integer, so ASN1_INTEGER_set on that pointer
// changes the serial number in place. X509_set_serialNumber copies its argument instead and leaves
// the caller owning the original.
struct ASN1_INTEGER;
// Read ASN1_STRING_data together with ASN1_STRING_length: the bytes may contain zeros and need not
// end in one, so treating them as a C string can cut a value short or run past it.
// ASN1_STRING_to_UTF8 allocates a new buffer and returns its length, or a negative value on
// failure; that buffer is released with CRYPTO_free, whose last two parameters are the caller's
// file and line.
struct ASN1_STRING;
// Names a kind of item, such as an extension type. OBJ_obj2nid turns it into OpenSSL's numeric id,
// 0 when unknown, and OBJ_nid2sn turns an id into its short name.
struct ASN1_OBJECT;
// X509_gmtime_adj stores the current time plus an offset in seconds: 0 means now, 86400 one day
// ahead, -86400 one day ago. Applied to the result of X509_getm_notBefore or X509_getm_notAfter it
// edits the certificate directly, while X509_set_notBefore and X509_set_notAfter copy the time
// they are given.
struct ASN1_TIME;
// Reference counted. EVP_PKEY_assign moves the raw key into it on success, after which
// EVP_PKEY_free releases both; on failure the raw key still belongs to the caller.
// SSL_CTX_use_PrivateKey and X509_set_pubkey take references of their own, and X509_get_pubkey
// returns one the caller must free.
struct EVP_PKEY;
// Static digest descriptors, never freed. When one is passed to X509_sign, success is the
// signature's length and 0 is failure, so a check for exactly 1 would misread a good result.
struct EVP_MD;
// One running digest: EVP_MD_CTX_create, EVP_DigestInit_ex, EVP_DigestUpdate for each piece of
// data, EVP_VerifyFinal, EVP_MD_CTX_destroy. EVP_VerifyFinal returns 1 for a matching signature, 0
// for a wrong one and a negative value for other errors; testing for nonzero would accept the
// errors as valid.
struct EVP_MD_CTX;
// Static cipher descriptors, never freed. EVP_get_cipherbyname returns null for a name it does not
// know. EVP_aes_256_cbc reads a 32-byte key and a 16-byte IV from bare pointers, so shorter
// buffers are read past their end.
struct EVP_CIPHER;
// Holds the key schedule and any input that does not yet fill a block. Its size is unknown here,
// so it cannot live on the stack and comes from EVP_CIPHER_CTX_new. With AES-CBC and padding,
// encrypting 20 bytes yields 16 from the update call; the 4 held back come out of the final call
// as a padded second block, 32 bytes in total.
struct EVP_CIPHER_CTX;
// Appears only as a parameter of the digest and cipher init calls. Null selects OpenSSL's default
// implementation.
struct ENGINE;
// A raw RSA key. RSA_free applies only while the caller still owns it, that is until
// EVP_PKEY_assign succeeds. RSA_generate_key takes the modulus size in bits and the public
// exponent, reports progress through the optional callback and returns null on failure.
struct RSA;
// A parsed container, still protected by its password. PKCS12_parse returns 0 on failure, a wrong
// password included; on success the key, certificate and extra certificates it stores belong to
// the caller and are not released by PKCS12_free.
struct PKCS12;
// The decoded form of a subject alternative name extension, which X509_get_ext_d2i returns as
// void* for the caller to cast and own. GENERAL_NAMES_free releases the list with its elements,
// but it is an optional entry point, so check it for null before calling.
struct GENERAL_NAMES;
// OpenSSL's untyped pointer list, used here for certificate chains and CA names. Valid indexes run
// from 0 to sk_num minus 1. sk_free releases only the list, sk_pop_free also calls the given
// function on each element; choosing the wrong one leaks the elements or frees ones owned
// elsewhere. The chain from SSL_get_peer_cert_chain is lent by the connection and must not be
// freed.
struct OPENSSL_STACK;
// Options type of the OPENSSL_init_ssl and OPENSSL_init_crypto calls in OpenSSL 1.1 and later,
// where a null pointer selects the defaults.
struct OPENSSL_INIT_SETTINGS;
struct pem_password_cb_marker;

using VerifyCallback = int (*)(int, X509_STORE_CTX*);
using PasswordCallback = int (*)(char*, int, int, void*);
using LockingCallback = void (*)(int, int, const char*, int);
using IdCallback = unsigned long (*)();
using GenerateKeyCallback = void (*)(int, int, void*);
using StackFreeFunction = void (*)(void*);

} // namespace Crypto::Provider::OpenSSLRAW

// Each row but the last ends in a backslash, which makes the list one logical line: a row without
// it ends the macro early, and a // comment between rows would swallow all that follow. The name
// column becomes the member's name, so callers write lib.SSL_new(ctx) as they would with a linked
// library. Many familiar OpenSSL calls are header macros with no symbol to resolve; those that set
// options or modes go through SSL_CTX_ctrl or SSL_ctrl with a command number.
#define OPENSSL_ENTRY_POINTS(OPENSSL_ENTRY_POINT)                                                              \
    OPENSSL_ENTRY_POINT(int, SSL_library_init, (void))                                                        \
    OPENSSL_ENTRY_POINT(void, SSL_load_error_strings, (void))                                                 \
    OPENSSL_ENTRY_POINT(const char*, SSLeay_version, (int))                                                   \
    OPENSSL_ENTRY_POINT(const SSL_METHOD*, TLS_method, (void))                                                \
    OPENSSL_ENTRY_POINT(const SSL_METHOD*, SSLv23_method, (void))                                             \
    OPENSSL_ENTRY_POINT(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD*))                                           \
    OPENSSL_ENTRY_POINT(void, SSL_CTX_free, (SSL_CTX*))                                                       \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_use_PrivateKey, (SSL_CTX*, EVP_PKEY*))                                   \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_use_PrivateKey_ASN1, (int, SSL_CTX*, const unsigned char*, long))        \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_use_PrivateKey_file, (SSL_CTX*, const char*, int))                       \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_use_certificate, (SSL_CTX*, X509*))                                      \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_use_certificate_ASN1, (SSL_CTX*, int, const unsigned char*))             \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_use_certificate_file, (SSL_CTX*, const char*, int))                      \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_use_certificate_chain_file, (SSL_CTX*, const char*))                     \
    OPENSSL_ENTRY_POINT(long, SSL_CTX_ctrl, (SSL_CTX*, int, long, void*))                                     \
    OPENSSL_ENTRY_POINT(void, SSL_CTX_set_verify, (SSL_CTX*, int, VerifyCallback))                            \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_load_verify_locations, (SSL_CTX*, const char*, const char*))             \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_check_private_key, (const SSL_CTX*))                                     \
    OPENSSL_ENTRY_POINT(void, SSL_CTX_set_client_CA_list, (SSL_CTX*, OPENSSL_STACK*))                         \
    OPENSSL_ENTRY_POINT(OPENSSL_STACK*, SSL_load_client_CA_file, (const char*))                               \
    OPENSSL_ENTRY_POINT(int, SSL_CTX_set_cipher_list, (SSL_CTX*, const char*))                                \
    OPENSSL_ENTRY_POINT(const char*, SSL_get_cipher_list, (const SSL*, int))                                  \
    OPENSSL_ENTRY_POINT(X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX*))                                \
    OPENSSL_ENTRY_POINT(SSL*, SSL_new, (SSL_CTX*))                                                            \
    OPENSSL_ENTRY_POINT(void, SSL_free, (SSL*))                                                               \
    OPENSSL_ENTRY_POINT(void, SSL_set_bio, (SSL*, BIO*, BIO*))                                                \
    OPENSSL_ENTRY_POINT(void, SSL_set_verify, (SSL*, int, VerifyCallback))                                    \
    OPENSSL_ENTRY_POINT(int, SSL_state, (const SSL*))                                                         \
    OPENSSL_ENTRY_POINT(int, SSL_accept, (SSL*))                                                              \
    OPENSSL_ENTRY_POINT(int, SSL_connect, (SSL*))                                                             \
    OPENSSL_ENTRY_POINT(int, SSL_read, (SSL*, void*, int))                                                    \
    OPENSSL_ENTRY_POINT(int, SSL_write, (SSL*, const void*, int))                                             \
    OPENSSL_ENTRY_POINT(int, SSL_shutdown, (SSL*))                                                            \
    OPENSSL_ENTRY_POINT(int, SSL_get_error, (const SSL*, int))                                                \
    OPENSSL_ENTRY_POINT(long, SSL_get_verify_result, (const SSL*))                                            \
    OPENSSL_ENTRY_POINT(void, SSL_set_connect_state, (SSL*))                                                  \
    OPENSSL_ENTRY_POINT(void, SSL_set_accept_state, (SSL*))                                                   \
    OPENSSL_ENTRY_POINT(X509*, SSL_get_peer_certificate, (const SSL*))                                        \
    OPENSSL_ENTRY_POINT(OPENSSL_STACK*, SSL_get_peer_cert_chain, (const SSL*))                                \
    OPENSSL_ENTRY_POINT(const SSL_CIPHER*, SSL_get_current_cipher, (const SSL*))                              \
    OPENSSL_ENTRY_POINT(const char*, SSL_CIPHER_get_name, (const SSL_CIPHER*))                                \
    OPENSSL_ENTRY_POINT(long, SSL_ctrl, (SSL*, int, long, void*))                                             \
    OPENSSL_ENTRY_POINT(const BIO_METHOD*, BIO_s_mem, (void))                                                 \
    OPENSSL_ENTRY_POINT(BIO*, BIO_new, (const BIO_METHOD*))                                                   \
    OPENSSL_ENTRY_POINT(BIO*, BIO_new_file, (const char*, const char*))                                       \
    OPENSSL_ENTRY_POINT(int, BIO_free, (BIO*))                                                                \
    OPENSSL_ENTRY_POINT(void, BIO_free_all, (BIO*))                                                           \
    OPENSSL_ENTRY_POINT(int, BIO_read, (BIO*, void*, int))                                                    \
    OPENSSL_ENTRY_POINT(int, BIO_write, (BIO*, const void*, int))                                             \
    OPENSSL_ENTRY_POINT(void, ERR_clear_error, (void))                                                        \
    OPENSSL_ENTRY_POINT(unsigned long, ERR_get_error, (void))                                                 \
    OPENSSL_ENTRY_POINT(unsigned long, ERR_get_error_line_data, (const char**, int*, const char**, int*))     \
    OPENSSL_ENTRY_POINT(void, ERR_error_string_n, (unsigned long, char*, size_t))                             \
    OPENSSL_ENTRY_POINT(X509*, X509_new, (void))                                                              \
    OPENSSL_ENTRY_POINT(void, X509_free, (X509*))                                                             \
    OPENSSL_ENTRY_POINT(X509_NAME*, X509_get_issuer_name, (const X509*))                                      \
    OPENSSL_ENTRY_POINT(X509_NAME*, X509_get_subject_name, (const X509*))                                     \
    OPENSSL_ENTRY_POINT(ASN1_INTEGER*, X509_get_serialNumber, (X509*))                                        \
    OPENSSL_ENTRY_POINT(void*, X509_get_ext_d2i, (const X509*, int, int*, int*))                              \
    OPENSSL_ENTRY_POINT(X509_EXTENSION*, X509_get_ext, (const X509*, int))                                    \
    OPENSSL_ENTRY_POINT(int, X509_get_ext_count, (const X509*))                                               \
    OPENSSL_ENTRY_POINT(const X509V3_EXT_METHOD*, X509V3_EXT_get, (X509_EXTENSION*))                          \
    OPENSSL_ENTRY_POINT(ASN1_OBJECT*, X509_EXTENSION_get_object, (X509_EXTENSION*))                           \
    OPENSSL_ENTRY_POINT(X509_STORE_CTX*, X509_STORE_CTX_new, (void))                                          \
    OPENSSL_ENTRY_POINT(int, X509_STORE_CTX_init, (X509_STORE_CTX*, X509_STORE*, X509*, OPENSSL_STACK*))      \
    OPENSSL_ENTRY_POINT(void, X509_STORE_CTX_free, (X509_STORE_CTX*))                                         \
    OPENSSL_ENTRY_POINT(int, X509_verify_cert, (X509_STORE_CTX*))                                             \
    OPENSSL_ENTRY_POINT(int, X509_STORE_get_by_subject, (X509_STORE_CTX*, int, const X509_NAME*, X509_OBJECT*)) \
    OPENSSL_ENTRY_POINT(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX*))                      \
    OPENSSL_ENTRY_POINT(int, X509_STORE_CTX_get_error, (const X509_STORE_CTX*))                               \
    OPENSSL_ENTRY_POINT(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX*))                         \
    OPENSSL_ENTRY_POINT(const char*, X509_verify_cert_error_string, (long))                                   \
    OPENSSL_ENTRY_POINT(X509_NAME*, X509_NAME_new, (void))                                                    \
    OPENSSL_ENTRY_POINT(void, X509_NAME_free, (X509_NAME*))                                                   \
    OPENSSL_ENTRY_POINT(X509_NAME*, X509_NAME_dup, (const X509_NAME*))                                        \
    OPENSSL_ENTRY_POINT(int, X509_NAME_print_ex, (BIO*, const X509_NAME*, int, unsigned long))                \
    OPENSSL_ENTRY_POINT(int, X509_NAME_add_entry_by_txt,                                                      \
                        (X509_NAME*, const char*, int, const unsigned char*, int, int, int))                  \
    OPENSSL_ENTRY_POINT(int, X509_NAME_cmp, (const X509_NAME*, const X509_NAME*))                             \
    OPENSSL_ENTRY_POINT(int, X509_set_version, (X509*, long))                                                 \
    OPENSSL_ENTRY_POINT(int, X509_set_serialNumber, (X509*, ASN1_INTEGER*))                                   \
    OPENSSL_ENTRY_POINT(int, X509_set_notBefore, (X509*, const ASN1_TIME*))                                   \
    OPENSSL_ENTRY_POINT(int, X509_set_notAfter, (X509*, const ASN1_TIME*))                                    \
    OPENSSL_ENTRY_POINT(EVP_PKEY*, X509_get_pubkey, (X509*))                                                  \
    OPENSSL_ENTRY_POINT(int, X509_set_pubkey, (X509*, EVP_PKEY*))                                             \
    OPENSSL_ENTRY_POINT(ASN1_TIME*, X509_gmtime_adj, (ASN1_TIME*, long))                                      \
    OPENSSL_ENTRY_POINT(int, X509_NAME_get_text_by_NID, (const X509_NAME*, int, char*, int))                  \
    OPENSSL_ENTRY_POINT(int, X509_NAME_get_index_by_NID, (const X509_NAME*, int, int))                        \
    OPENSSL_ENTRY_POINT(X509_NAME_ENTRY*, X509_NAME_get_entry, (const X509_NAME*, int))                       \
    OPENSSL_ENTRY_POINT(ASN1_STRING*, X509_NAME_ENTRY_get_data, (const X509_NAME_ENTRY*))                     \
    OPENSSL_ENTRY_POINT(int, ASN1_STRING_to_UTF8, (unsigned char**, const ASN1_STRING*))                      \
    OPENSSL_ENTRY_POINT(void, CRYPTO_free, (void*, const char*, int))                                         \
    OPENSSL_ENTRY_POINT(int, X509_set_issuer_name, (X509*, const X509_NAME*))                                 \
    OPENSSL_ENTRY_POINT(int, X509_set_subject_name, (X509*, const X509_NAME*))                                \
    OPENSSL_ENTRY_POINT(int, X509_sign, (X509*, EVP_PKEY*, const EVP_MD*))                                    \
    OPENSSL_ENTRY_POINT(X509*, d2i_X509_bio, (BIO*, X509**))                                                  \
    OPENSSL_ENTRY_POINT(const char*, OBJ_nid2sn, (int))                                                       \
    OPENSSL_ENTRY_POINT(int, OBJ_obj2nid, (const ASN1_OBJECT*))                                               \
    OPENSSL_ENTRY_POINT(X509*, PEM_read_bio_X509, (BIO*, X509**, PasswordCallback, void*))                    \
    OPENSSL_ENTRY_POINT(int, PEM_write_bio_PrivateKey,                                                        \
                        (BIO*, const EVP_PKEY*, const EVP_CIPHER*, const unsigned char*, int, PasswordCallback, \
                         void*))                                                                              \
    OPENSSL_ENTRY_POINT(int, PEM_write_bio_X509, (BIO*, const X509*))                                         \
    OPENSSL_ENTRY_POINT(PKCS12*, d2i_PKCS12_bio, (BIO*, PKCS12**))                                            \
    OPENSSL_ENTRY_POINT(void, PKCS12_PBE_add, (void))                                                         \
    OPENSSL_ENTRY_POINT(int, PKCS12_parse, (PKCS12*, const char*, EVP_PKEY**, X509**, OPENSSL_STACK**))      \
    OPENSSL_ENTRY_POINT(void, PKCS12_free, (PKCS12*))                                                         \
    OPENSSL_ENTRY_POINT(int, CRYPTO_num_locks, (void))                                                        \
    OPENSSL_ENTRY_POINT(void, CRYPTO_set_locking_callback, (LockingCallback))                                 \
    OPENSSL_ENTRY_POINT(void, CRYPTO_set_id_callback, (IdCallback))                                           \
    OPENSSL_ENTRY_POINT(int, RAND_status, (void))                                                             \
    OPENSSL_ENTRY_POINT(void, RAND_seed, (const void*, int))                                                  \
    OPENSSL_ENTRY_POINT(int, RAND_bytes, (unsigned char*, int))                                               \
    OPENSSL_ENTRY_POINT(void, RAND_cleanup, (void))                                                           \
    OPENSSL_ENTRY_POINT(void, EVP_PBE_cleanup, (void))                                                        \
    OPENSSL_ENTRY_POINT(EVP_PKEY*, EVP_PKEY_new, (void))                                                      \
    OPENSSL_ENTRY_POINT(void, EVP_PKEY_free, (EVP_PKEY*))                                                     \
    OPENSSL_ENTRY_POINT(int, EVP_PKEY_assign, (EVP_PKEY*, int, void*))                                        \
    OPENSSL_ENTRY_POINT(int, EVP_PKEY_type, (int))                                                            \
    OPENSSL_ENTRY_POINT(int, EVP_PKEY_bits, (const EVP_PKEY*))                                                \
    OPENSSL_ENTRY_POINT(const EVP_MD*, EVP_md5, (void))                                                       \
    OPENSSL_ENTRY_POINT(const EVP_MD*, EVP_sha1, (void))                                                      \
    OPENSSL_ENTRY_POINT(const EVP_MD*, EVP_sha256, (void))                                                    \
    OPENSSL_ENTRY_POINT(const EVP_MD*, EVP_dss1, (void))                                                      \
    OPENSSL_ENTRY_POINT(EVP_MD_CTX*, EVP_MD_CTX_create, (void))                                               \
    OPENSSL_ENTRY_POINT(void, EVP_MD_CTX_destroy, (EVP_MD_CTX*))                                              \
    OPENSSL_ENTRY_POINT(int, EVP_DigestInit_ex, (EVP_MD_CTX*, const EVP_MD*, ENGINE*))                        \
    OPENSSL_ENTRY_POINT(int, EVP_DigestUpdate, (EVP_MD_CTX*, const void*, size_t))                            \
    OPENSSL_ENTRY_POINT(int, EVP_VerifyFinal, (EVP_MD_CTX*, const unsigned char*, unsigned int, EVP_PKEY*))   \
    OPENSSL_ENTRY_POINT(int, EVP_CIPHER_CTX_init, (EVP_CIPHER_CTX*))                                          \
    OPENSSL_ENTRY_POINT(int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX*, int))                              \
    OPENSSL_ENTRY_POINT(int, EVP_CIPHER_CTX_cleanup, (EVP_CIPHER_CTX*))                                       \
    OPENSSL_ENTRY_POINT(int, EVP_EncryptInit_ex,                                                              \
                        (EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*)) \
    OPENSSL_ENTRY_POINT(int, EVP_EncryptUpdate, (EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int)) \
    OPENSSL_ENTRY_POINT(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX*, unsigned char*, int*))                    \
    OPENSSL_ENTRY_POINT(int, EVP_DecryptInit_ex,                                                              \
                        (EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*)) \
    OPENSSL_ENTRY_POINT(int, EVP_DecryptUpdate, (EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int)) \
    OPENSSL_ENTRY_POINT(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX*, unsigned char*, int*))                    \
    OPENSSL_ENTRY_POINT(const EVP_CIPHER*, EVP_get_cipherbyname, (const char*))                               \
    OPENSSL_ENTRY_POINT(const EVP_CIPHER*, EVP_aes_256_cbc, (void))                                           \
    OPENSSL_ENTRY_POINT(RSA*, RSA_new, (void))                                                                \
    OPENSSL_ENTRY_POINT(void, RSA_free, (RSA*))                                                               \
    OPENSSL_ENTRY_POINT(RSA*, RSA_generate_key, (int, unsigned long, GenerateKeyCallback, void*))            \
    OPENSSL_ENTRY_POINT(int, ASN1_INTEGER_set, (ASN1_INTEGER*, long))                                         \
    OPENSSL_ENTRY_POINT(int, ASN1_STRING_length, (const ASN1_STRING*))                                        \
    OPENSSL_ENTRY_POINT(const unsigned char*, ASN1_STRING_data, (const ASN1_STRING*))                         \
    OPENSSL_ENTRY_POINT(OPENSSL_STACK*, sk_new_null, (void))                                                  \
    OPENSSL_ENTRY_POINT(void, sk_pop_free, (OPENSSL_STACK*, StackFreeFunction))                               \
    OPENSSL_ENTRY_POINT(void, sk_free, (OPENSSL_STACK*))                                                      \
    OPENSSL_ENTRY_POINT(int, sk_num, (const OPENSSL_STACK*))                                                  \
    OPENSSL_ENTRY_POINT(void*, sk_value, (const OPENSSL_STACK*, int))                                         \
    OPENSSL_ENTRY_POINT(int, sk_push, (OPENSSL_STACK*, const void*))                                          \
    OPENSSL_ENTRY_POINT(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void))                                          \
    OPENSSL_ENTRY_POINT(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX*))

// Entry points of OpenSSL 1.1 and later that older versions lack: resolved
// without failing the load, null when absent (callers fall back).
#define OPENSSL_OPTIONAL_ENTRY_POINTS(OPENSSL_ENTRY_POINT)                                                     \
    OPENSSL_ENTRY_POINT(uint64_t, SSL_CTX_set_options, (SSL_CTX*, uint64_t))                                  \
    OPENSSL_ENTRY_POINT(X509_OBJECT*, X509_OBJECT_new, (void))                                                \
    OPENSSL_ENTRY_POINT(void, X509_OBJECT_free, (X509_OBJECT*))                                               \
    OPENSSL_ENTRY_POINT(X509*, X509_OBJECT_get0_X509, (const X509_OBJECT*))                                   \
    OPENSSL_ENTRY_POINT(void, GENERAL_NAMES_free, (GENERAL_NAMES*))                                           \
    OPENSSL_ENTRY_POINT(int, EVP_PKEY_get_id, (const EVP_PKEY*))                                              \
    OPENSSL_ENTRY_POINT(int, X509_up_ref, (X509*))                                                            \
    OPENSSL_ENTRY_POINT(ASN1_TIME*, X509_getm_notBefore, (const X509*))                                       \
    OPENSSL_ENTRY_POINT(ASN1_TIME*, X509_getm_notAfter, (const X509*))

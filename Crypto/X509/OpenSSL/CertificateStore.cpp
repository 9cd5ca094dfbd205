// The OpenSSL certificate store: own certificate, self-signed creation,
// PKCS#12 import, lookup and chain validation against the trust store.
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "ubx/base/new.hpp"

namespace Crypto::X509::OpenSSL {

namespace {

using namespace Provider::OpenSSLRAW;
using RawX509 = Provider::OpenSSLRAW::X509;

// Keeps a private key and its certificate in one PEM file, whose path is the store name, and looks
// up or validates certificates against the trust store of the configured SSL context. Creating and
// importing both write through replaceFile, and getOwnCertificate later reads the certificate back
// from that file. Lookup and validation do not touch the file. Methods that call OpenSSL check
// first that the binding is loaded. Raw OpenSSL objects are freed by hand, and a certificate that
// leaves as a handle goes through wrap, which takes over one reference.
constexpr int kRsaKeyType = 6;
constexpr int kRsaBits = 2048;
constexpr unsigned long kRsaExponent = 65537;
constexpr long kValiditySeconds = 31536000; // 365 days
constexpr int kLookupX509 = 1;

// The DER length of a SEQUENCE from its header; 0 when it cannot be read.
size_t derSequenceLength(const unsigned char* data) {
    // Tells importPKCS12 how much to read when the caller gives no length. The bytes 30 82 01 0A
    // announce two length octets, 0x010A = 266, and with the four header bytes the result is 270.
    // The header itself has to be readable, since there is no size to check against.
    if (data[0] != 0x30) return 0;
    const unsigned char first = data[1];
    // The short form: the byte is the content length itself, so 30 05 gives 5 + 2 = 7.
    if (first < 0x80) return static_cast<size_t>(first) + 2;
    const int octets = first - 0x80;
    // 0x80, the indefinite form, gives 0 octets and is refused because it names no length. More
    // than four octets are refused as well.
    if (octets < 1 || octets > 4) return 0;
    size_t length = 0;
    for (int i = 0; i < octets; ++i) length = (length << 8) | data[2 + i];
    return length + 2 + static_cast<size_t>(octets);
}

} // namespace

CertificateStore::CertificateStore(const char* storeName, ubxc::allocator& allocator)
    : Crypto::X509::CertificateStore(storeName, allocator), m_API(Provider::OpenSSL::getInstance()),
      m_verifyMutex("Crypto/X509/OpenSSL/VerifyCertificate", ubxc::vola_component_last) {}

// Construction succeeds without a loaded library, so the methods that need OpenSSL call this
// before they use its functions.
void CertificateStore::checkBinding() const {
    if (!m_API.isInitialized()) Provider::OpenSSL::throwInitError();
}

void CertificateStore::requireName() const {
    if (m_StoreName.empty()) ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorX509StoreNameUnknown()));
}

// Takes over the caller's reference in each case: the new object holds it, or it is freed before
// bad_alloc is thrown. Callers must not free the certificate afterwards.
CertificateHndl CertificateStore::wrap(RawX509* certificate) {
    void* block = m_Allocator.allocateNoThrow(sizeof(Certificate));
    if (block == nullptr) {
        m_API.X509_free(certificate);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "certificate", false));
    }
    return adoptReference<Crypto::X509::Certificate>(new (block) Certificate(m_Allocator, certificate, m_API));
}

// Reads the file anew on each call and replaces the remembered handle only on success. An empty
// handle means that the file cannot be opened or holds no readable certificate.
CertificateHndl CertificateStore::getOwnCertificate() {
    checkBinding();
    requireName();
    BIO* bio = m_API.BIO_new_file(m_StoreName.c_str(), "r");
    if (bio == nullptr) return CertificateHndl();
    // The PEM reader skips blocks of other types, so the private key that stands first in the file
    // does not get in the way.
    RawX509* certificate = m_API.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    m_API.BIO_free_all(bio);
    if (certificate == nullptr) {
        // A failed read leaves entries in OpenSSL's error queue, which a later, unrelated call on
        // this thread could take for its own.
        m_API.ERR_clear_error();
        return CertificateHndl();
    }
    m_hOwnCertificate = wrap(certificate);
    return m_hOwnCertificate;
}

template <class Writer>
bool CertificateStore::replaceFile(Writer write) {
    // Writes to a temporary file beside the store and renames it over the old one. Being in the
    // same directory, both are normally on one file system, where rename replaces the file in one
    // step; a reader finds the old content or the new, and a failed write leaves the old file as
    // it was.
    ubxc::basic_string<char> temporary(m_Allocator);
    temporary.assign(m_StoreName.c_str());
    temporary.append(".XXXXXX");
    // mkstemp creates the file 0600, whatever the umask allows.
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) return false;
    ::close(fd);
    BIO* bio = m_API.BIO_new_file(temporary.c_str(), "w");
    bool written = bio != nullptr && write(bio);
    // BIO_free stands to the left of && so that it also runs after a failed write. It closes the
    // file before the rename.
    if (bio != nullptr) written = m_API.BIO_free(bio) == 1 && written;
    if (written && ::rename(temporary.c_str(), m_StoreName.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

// Builds key and certificate in memory and touches the file only once the signature is made. From
// the first failure on, ok keeps the later steps from running, so they never see a null object.
bool CertificateStore::createSelfSignedCertificate(const char* subjectName) {
    checkBinding();
    requireName();
    Principal subject(subjectName, m_API, m_Allocator);
    auto* name = static_cast<X509_NAME*>(subject.getHandle());
    if (name == nullptr) return false;

    EVP_PKEY* key = m_API.EVP_PKEY_new();
    RSA* rsa = m_API.RSA_generate_key(kRsaBits, kRsaExponent, nullptr, nullptr);
    RawX509* certificate = m_API.X509_new();
    bool ok = key != nullptr && rsa != nullptr && certificate != nullptr;
    // On success the key takes over rsa, and clearing the pointer keeps release from freeing it
    // twice. On failure rsa is still separate and is freed there.
    if (ok && m_API.EVP_PKEY_assign(key, kRsaKeyType, rsa) == 1) {
        rsa = nullptr; // the key owns it now
    } else {
        ok = false;
    }
    // A random positive serial: two certificates of one subject must not
    // share issuer and serial.
    long serial = 0;
    if (ok) {
        unsigned char bytes[sizeof(long)];
        ok = m_API.RAND_bytes(bytes, static_cast<int>(sizeof bytes)) == 1;
        // Joins the random bytes into one number, shifting as unsigned because a signed shift
        // could overflow.
        for (unsigned char b : bytes) serial = static_cast<long>((static_cast<unsigned long>(serial) << 8) | b);
        // Clearing the top bit makes the number non-negative, and 0 is turned into 1, so the
        // serial is positive.
        serial &= 0x7FFFFFFFFFFFFFFFL;
        if (serial == 0) serial = 1;
    }
    // X.509 counts versions from zero, so 2 stands for version 3.
    ok = ok && m_API.X509_set_version(certificate, 2) == 1 &&
         m_API.ASN1_INTEGER_set(m_API.X509_get_serialNumber(certificate), serial) == 1;
    // The validity is set in the certificate's own time fields.
    ok = ok && m_API.X509_getm_notBefore != nullptr && m_API.X509_getm_notAfter != nullptr &&
         m_API.X509_gmtime_adj(m_API.X509_getm_notBefore(certificate), 0) != nullptr &&
         m_API.X509_gmtime_adj(m_API.X509_getm_notAfter(certificate), kValiditySeconds) != nullptr;
    // Subject and issuer are the same name and the certificate is signed with its own key, which
    // makes it self-signed. Signing comes last because it covers the fields set before. X509_sign
    // returns the signature's size, hence the test for more than 0.
    ok = ok && m_API.X509_set_pubkey(certificate, key) == 1 && m_API.X509_set_subject_name(certificate, name) == 1 &&
         m_API.X509_set_issuer_name(certificate, name) == 1 &&
         m_API.X509_sign(certificate, key, m_API.EVP_sha256()) > 0;
    auto release = [&] {
        if (certificate != nullptr) m_API.X509_free(certificate);
        if (rsa != nullptr) m_API.RSA_free(rsa);
        if (key != nullptr) m_API.EVP_PKEY_free(key);
    };
    try {
        if (ok) {
            ok = replaceFile([&](BIO* bio) {
                // Without a cipher the key is written as unencrypted PEM. The file's 0600 mode,
                // which rename keeps, limits who can read it.
                return m_API.PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                       m_API.PEM_write_bio_X509(bio, certificate) == 1;
            });
        }
    } catch (...) {
        release();
        throw;
    }
    release();
    if (!ok) m_API.ERR_clear_error();
    return ok;
}

// Unpacks the container and rewrites the store file as key, own certificate and further
// certificates, in that order. getOwnCertificate takes the first certificate it meets, so the own
// one has to precede the chain.
bool CertificateStore::importPKCS12(const void* data, size_t length, const ubxc::basic_string<char>& passphrase) {
    requireName();
    checkBinding();
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr) return false;
    if (length == 0) length = derSequenceLength(bytes);
    // BIO_write takes its length as an int, so anything larger is refused before the casts below.
    if (length == 0 || length > 0x7FFFFFFF) return false;

    BIO* input = m_API.BIO_new(m_API.BIO_s_mem());
    if (input == nullptr) return false;
    PKCS12* p12 = nullptr;
    EVP_PKEY* key = nullptr;
    RawX509* certificate = nullptr;
    OPENSSL_STACK* chain = nullptr;
    bool ok = m_API.BIO_write(input, bytes, static_cast<int>(length)) == static_cast<int>(length);
    if (ok) p12 = m_API.d2i_PKCS12_bio(input, nullptr);
    ok = ok && p12 != nullptr && m_API.PKCS12_parse(p12, passphrase.c_str(), &key, &certificate, &chain) == 1;
    auto release = [&] {
        if (key != nullptr) m_API.EVP_PKEY_free(key);
        if (certificate != nullptr) m_API.X509_free(certificate);
        // The parsed chain owns its certificates, so they are freed along with the stack.
        // validateCertificate uses sk_free instead, as its stack only borrows them.
        if (chain != nullptr) m_API.sk_pop_free(chain, reinterpret_cast<StackFreeFunction>(m_API.X509_free));
        if (p12 != nullptr) m_API.PKCS12_free(p12);
        m_API.BIO_free(input);
    };
    try {
        if (ok) {
            ok = replaceFile([&](BIO* bio) {
                // A container without a key is accepted; the file then starts with the
                // certificate.
                if (key != nullptr &&
                    m_API.PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
                    return false;
                }
                if (certificate != nullptr && m_API.PEM_write_bio_X509(bio, certificate) != 1) return false;
                const int count = chain != nullptr ? m_API.sk_num(chain) : 0;
                for (int i = 0; i < count; ++i) {
                    auto* link = static_cast<RawX509*>(m_API.sk_value(chain, i));
                    if (link == nullptr || m_API.PEM_write_bio_X509(bio, link) != 1) return false;
                }
                return true;
            });
        }
    } catch (...) {
        release();
        throw;
    }
    release();
    if (!ok) m_API.ERR_clear_error();
    return ok;
}

bool CertificateStore::exportPKCS12(const char*, const char*, const char*) {
    Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}

// The store is borrowed: SSL_CTX_get_cert_store adds no reference, so callers must not free it.
// The result is null when the configured context is not an OpenSSL one or has no handle, and
// callers treat that as a failure.
X509_STORE* CertificateStore::trustStore() const {
    ConfigurationHndl configuration = Configuration::getConfiguration();
    Crypto::SSL::ContextHndl context = configuration->getExternalSSLContext();
    auto* openSSLContext = dynamic_cast<Crypto::SSL::OpenSSL::Context*>(context.get());
    if (openSSLContext == nullptr || openSSLContext->getHandle() == nullptr) return nullptr;
    return m_API.SSL_CTX_get_cert_store(openSSLContext->getHandle());
}

// Searches the trust store, not the store's own file. An empty handle covers each failure as well
// as a subject that is not there; only the trace tells them apart.
CertificateHndl CertificateStore::findCertificate(const char* subjectName) {
    if (subjectName == nullptr || subjectName[0] == '\0') return CertificateHndl();
    checkBinding();
    X509_STORE* store = trustStore();
    // The name comes first: building it may run out of memory, and nothing
    // of OpenSSL's is held yet then.
    Principal subject(subjectName, m_API, m_Allocator);
    X509_STORE_CTX* context = m_API.X509_STORE_CTX_new();
    if (context == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error during CTX creation!");
        return CertificateHndl();
    }
    CertificateHndl result;
    if (store == nullptr || m_API.X509_STORE_CTX_init(context, store, nullptr, nullptr) != 1) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error during CTX initialization!");
        m_API.X509_STORE_CTX_free(context);
        return result;
    }
    X509_OBJECT* object = m_API.X509_OBJECT_new != nullptr ? m_API.X509_OBJECT_new() : nullptr;
    if (subject.getHandle() == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "Error during parsing of subjectname!");
    } else if (object != nullptr) {
        const int rc = m_API.X509_STORE_get_by_subject(context, kLookupX509,
                                                       static_cast<X509_NAME*>(subject.getHandle()), object);
        RawX509* found = rc == 1 ? m_API.X509_OBJECT_get0_X509(object) : nullptr;
        // The found certificate belongs to object, which is freed below. The extra reference is
        // the one that wrap takes over, so the result outlives the lookup.
        if (found != nullptr && m_API.X509_up_ref(found) == 1) {
            try {
                result = wrap(found);
            } catch (const ubxc::bad_alloc&) {
                CRYPTO_TRACE(Diagnose::Trace_Error, "bad alloc!");
            }
        } else if (rc < 0) {
            CRYPTO_TRACE(Diagnose::Trace_Error, "Error in certificate by subject!");
        }
    }
    if (object != nullptr) m_API.X509_OBJECT_free(object);
    m_API.X509_STORE_CTX_free(context);
    return result;
}

// Checks cert against the trust store, with chain as a pool of possible intermediates. Those only
// help to build the path; being in chain does not make a certificate trusted.
bool CertificateStore::validateCertificate(CertificateHndl& cert, const ubxc::vector<CertificateHndl>& chain) {
    checkBinding();
    auto* certificate = dynamic_cast<Certificate*>(cert.get());
    // Covers an empty handle and a certificate of another back end, whose object OpenSSL could not
    // use.
    if (certificate == nullptr) return false;
    Synchronization::LockedScope<Synchronization::Mutex, false> scope(m_verifyMutex);
    X509_STORE* store = trustStore();
    X509_STORE_CTX* context = m_API.X509_STORE_CTX_new();
    if (context == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error during CTX creation!");
        return false;
    }
    OPENSSL_STACK* list = nullptr;
    if (chain.size() > 0) {
        list = m_API.sk_new_null();
        if (list == nullptr) CRYPTO_TRACE(Diagnose::Trace_Error, "Error during STACK creation!");
        for (size_t i = 0; list != nullptr && i < chain.size(); ++i) {
            auto* link = dynamic_cast<Certificate*>(chain[i].get());
            // The stack stores bare pointers without references, so the handles in chain must keep
            // the certificates alive until the check is over. sk_push returns the new element
            // count, so less than 1 is a failure.
            if (link == nullptr || m_API.sk_push(list, link->get()) < 1) {
                CRYPTO_TRACE(Diagnose::Trace_Error, "Error during STACK PUSH!");
                m_API.sk_free(list);
                // The check goes on without any intermediates, so a certificate that needs one
                // fails to verify. The null also ends the loop.
                list = nullptr;
            }
        }
    }
    bool verified = false;
    if (store == nullptr || m_API.X509_STORE_CTX_init(context, store, certificate->get(), list) != 1) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error during CTX initialization!");
    } else {
        const int rc = m_API.X509_verify_cert(context);
        if (rc == 1) {
            verified = true;
        } else {
            const char* reason = m_API.X509_verify_cert_error_string(m_API.X509_STORE_CTX_get_error(context));
            if (rc < 0) {
                CRYPTO_TRACE(Diagnose::Trace_Error, reason);
            } else {
                CRYPTO_TRACE(Diagnose::Trace_Info, reason);
            }
        }
    }
    // The verify context only points to this list, so it can be freed only after X509_verify_cert
    // has returned.
    if (list != nullptr) m_API.sk_free(list);
    m_API.X509_STORE_CTX_free(context);
    return verified;
}

// The result of unlink is not looked at, so a store without a file also reports true.
bool CertificateStore::cleanup() {
    ::unlink(m_StoreName.c_str());
    return true;
}

} // namespace Crypto::X509::OpenSSL

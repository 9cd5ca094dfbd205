// The stand-in's PSE files and profiles: loading, writing (0600 through a
// temporary file), creation with a self-signed certificate, PKCS#12 import
// and export, the own and trusted certificates, and chain checks.
#include "tests/standins/qevcrypto/pse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "tests/standins/qevcrypto/ossl.hpp"
#include "tests/standins/qevcrypto/standin.hpp"

using namespace Crypto::Provider::CiphraxRAW;
using namespace qevstandin;

extern "C" DName* aux_Name2DName(const char* text);
extern "C" void aux_free_DName(DName** name);
extern "C" void aux_free_Certificate(Certificate** certificate);

namespace qevstandin {

namespace {

// Callback for OPENSSL_sk_pop_free, which calls it once for each element.
void freeX509(void* x509) { ossl()->X509_free(x509); }

// The bytes of a memory BIO.
std::string drain(void* bio) {
    std::string bytes;
    char buffer[4096];
    // Reading ends when the BIO is empty: 10000 bytes come as 4096, 4096 and 1808.
    for (int n; (n = ossl()->BIO_read(bio, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

} // namespace

// Decodes a PKCS#12 bag into a new Profile that the caller releases with freeProfile. On each
// failure code profile is left as it was. It is set before the trusted list is filled, so a caller
// that catches std::bad_alloc can still free the partial one.
int parsePkcs12(const unsigned char* data, size_t length, const char* password, Profile*& profile) {
    SslTable* t = ossl();
    if (t == nullptr) return kPseNotUsable;
    // The BIO reads data in place without copying it, so data only has to last until the BIO is
    // freed after decoding.
    void* bio = t->BIO_new_mem_buf(data, static_cast<int>(length));
    if (bio == nullptr) return kPseNoMemory;
    void* p12 = t->d2i_PKCS12_bio(bio, nullptr);
    t->BIO_free_all(bio);
    if (p12 == nullptr) {
        t->ERR_clear_error();
        return kPseNotUsable;
    }
    void* key = nullptr;
    void* own = nullptr;
    void* ca = nullptr;
    // PKCS#12 encodes an empty password and no password differently, so an empty one is tried both
    // ways before the bag is refused.
    const bool parsed = t->PKCS12_parse(p12, password, &key, &own, &ca) == 1 ||
                        (password != nullptr && *password == '\0' && t->PKCS12_parse(p12, nullptr, &key, &own, &ca) == 1);
    // Key, certificates and stack are objects of their own after parsing and outlive the bag.
    t->PKCS12_free(p12);
    if (!parsed) {
        t->ERR_clear_error();
        return kPsePassword;
    }
    profile = new Profile;
    profile->key = key;
    profile->own = own;
    const int n = ca != nullptr ? t->OPENSSL_sk_num(ca) : 0;
    for (int i = 0; i < n; ++i) {
        void* x509 = t->OPENSSL_sk_value(ca, i);
        // The profile takes its own reference to each certificate, because the stack gives up its
        // references below: the count goes from 1 to 2 and back to 1.
        t->X509_up_ref(x509);
        profile->trusted.push_back(x509);
    }
    if (ca != nullptr) t->OPENSSL_sk_pop_free(ca, &freeX509);
    return kPseOk;
}

int loadProfile(const char* path, Profile*& profile) {
    if (path == nullptr) return kPseNotFound;
    std::ifstream in(path, std::ios::binary);
    if (!in) return kPseNotFound;
    // What is no file (a directory) the library cannot use; reading it
    // would throw through the C interface.
    struct stat status {};
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return kPseNotUsable;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // PSE files are written with an empty password, so they are read with one; a file under any
    // other password ends in kPsePassword.
    const int code = parsePkcs12(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "", profile);
    // SsfPutCertificate later writes the profile back to this path.
    if (code == kPseOk) profile->path = path;
    return code;
}

// Encodes the profile under password, null counting as empty, and puts the file in place by
// renaming. The profile is only read and keeps all its references.
int writePkcs12(const Profile& profile, const char* path, const char* password) {
    SslTable* t = ossl();
    if (path == nullptr || t == nullptr) return kFileWrite;
    void* ca = t->OPENSSL_sk_new_null();
    // The stack only borrows the certificates: pushing takes no reference, and OPENSSL_sk_free
    // below frees the stack but not its elements.
    for (void* x509 : profile.trusted) t->OPENSSL_sk_push(ca, x509);
    // The zeros choose OpenSSL's default ciphers and iteration counts. If both key and certificate
    // are given they must match, or no bag is made.
    void* p12 = t->PKCS12_create(password != nullptr ? password : "", "own", profile.key, profile.own, ca, 0, 0, 0,
                                 0, 0);
    t->OPENSSL_sk_free(ca);
    if (p12 == nullptr) {
        t->ERR_clear_error();
        return kFileWrite;
    }
    void* bio = t->BIO_new(t->BIO_s_mem());
    t->i2d_PKCS12_bio(bio, p12);
    t->PKCS12_free(p12);
    const std::string bytes = drain(bio);
    t->BIO_free_all(bio);
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces the target in a single step; a reader finds either the old content or the new.
    const std::string temporary = std::string(path) + ".tmp";
    // O_EXCL makes the call fail if something already has that name, so the bytes go only into a
    // file created here with owner-only access.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0600);
    if (fd < 0) return kFileWrite;
    // A short write counts as a failure. The close is a statement of its own so that the
    // descriptor is released even then.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path) != 0) {
        ::unlink(temporary.c_str());
        return kFileWrite;
    }
    return kPseOk;
}

// Gives up one reference for the key and for each certificate, then deletes the record, so the
// profile must come from new. Null is allowed, which lets callers pass a profile that was never
// loaded.
void freeProfile(Profile* profile) {
    if (profile == nullptr) return;
    SslTable* t = ossl();
    if (profile->key != nullptr) t->EVP_PKEY_free(profile->key);
    if (profile->own != nullptr) t->X509_free(profile->own);
    for (void* x509 : profile->trusted) t->X509_free(x509);
    delete profile;
}

} // namespace qevstandin

namespace {

// Follows symbolic links and accepts any kind of file, a directory too; a null path counts as
// absent.
bool exists(const char* path) {
    struct stat status;
    return path != nullptr && ::stat(path, &status) == 0;
}

// The value behind option in a "-x value" argument vector; null when absent.
const char* option(int argc, const char** argv, const char* name) {
    // Looks at every position, since flags without a value such as "-noreq" shift the pairs.
    // Stopping one short of the end keeps argv[i + 1] in range, so an option in last place counts
    // as absent.
    for (int i = 0; i + 1 < argc; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return nullptr;
}

// Unlike option it also looks at the last argument, as a flag needs no value behind it.
bool flag(int argc, const char** argv, const char* name) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

// Takes a further reference for the wrapper, so the profile keeps the one it holds. Callers report
// a null wrapper as 4.
Certificate* share(void* x509) {
    ossl()->X509_up_ref(x509);
    return wrapCertificate(x509);
}

// A snapshot of a profile's certificates for enumeration. The pointers are borrowed, so the
// profile must stay open as long as the list is enumerated.
struct CertificateList {
    std::vector<void*> entries;
    // Index of the certificate that SsfEnumCertificateList hands out next; it only moves forward.
    size_t next = 0;
};

struct VerificationResult {
    std::string text;
};

} // namespace

// --- Profiles

QEV_EXPORT int SsfOpenProfile(const char* name, uint32_t, const char* pin, uint32_t pinLength, int, int,
                              Profile** pse) {
    if (pse == nullptr) return 2;
    if (pin != nullptr && pinLength > 0) return kPsePassword; // PSEs of the stand-in carry no PIN
    // A shortage is a code, as a C library gives it, never an exception.
    Profile* loaded = nullptr;
    try {
        const int code = loadProfile(name, loaded);
        // The caller's handle is written only on success, so a failed open leaves it as it was.
        if (code == kPseOk) *pse = loaded;
        return code;
    } catch (const std::bad_alloc&) {
        // parsePkcs12 sets loaded before it fills the trusted list, so an exception from there or
        // from storing the path leaves a partial profile to free.
        if (loaded != nullptr) freeProfile(loaded);
        return 4;
    }
}

QEV_EXPORT int SsfCloseProfile(Profile** pse) {
    // Closing nothing is a success, and the handle is cleared below, so closing the same handle
    // twice does no harm.
    if (pse == nullptr || *pse == nullptr) return 0;
    freeProfile(*pse);
    *pse = nullptr;
    return 0;
}

QEV_EXPORT int SsfGetOwnCertificate(Profile* pse, Certificate** certificate) {
    if (pse == nullptr || certificate == nullptr) return 2;
    if (pse->own == nullptr) return 26; // no certificate
    *certificate = share(pse->own);
    return *certificate != nullptr ? 0 : 4;
}

QEV_EXPORT void SsfFreeCertificate(Certificate** certificate) { aux_free_Certificate(certificate); }

QEV_EXPORT int SsfGetCertificate(Profile* pse, const CertificateIdentification* id, Certificate** certificate, int) {
    if (pse == nullptr || id == nullptr || id->subject == nullptr || certificate == nullptr) return 2;
    // The text is parsed into a name so that encoded names are compared rather than spellings; a
    // text that can't be parsed gives 2.
    DName* wanted = aux_Name2DName(id->subject);
    if (wanted == nullptr) return 2;
    std::vector<void*> candidates;
    // The own certificate comes first, so it wins over a trusted one with the same subject.
    if (pse->own != nullptr) candidates.push_back(pse->own);
    candidates.insert(candidates.end(), pse->trusted.begin(), pse->trusted.end());
    int code = 26;
    for (void* x509 : candidates) {
        // The order of the attributes counts here, which is why aux_Name2DName has to store them
        // in the order certificates use.
        if (ossl()->X509_NAME_cmp(ossl()->X509_get_subject_name(x509), wanted->name) == 0) {
            *certificate = share(x509);
            code = *certificate != nullptr ? 0 : 4;
            break;
        }
    }
    aux_free_DName(&wanted);
    return code;
}

// Adds a trusted certificate and writes the PSE; 27 when it is there already.
QEV_EXPORT int SsfPutCertificate(Profile* pse, Certificate* certificate) {
    if (pse == nullptr || certificate == nullptr) return 2;
    SslTable* t = ossl();
    for (void* x509 : pse->trusted) {
        unsigned char* a = nullptr;
        unsigned char* b = nullptr;
        const int la = t->i2d_X509(x509, &a);
        const int lb = t->i2d_X509(certificate->x509, &b);
        // Two certificates are the same when their full DER encodings agree, so a renewed one with
        // the same subject is still added.
        const bool same = la == lb && la > 0 && std::memcmp(a, b, static_cast<size_t>(la)) == 0;
        t->CRYPTO_free(a, __FILE__, __LINE__);
        t->CRYPTO_free(b, __FILE__, __LINE__);
        if (same) return 27;
    }
    // The profile needs its own reference, since freeProfile gives one up for each trusted
    // certificate.
    t->X509_up_ref(certificate->x509);
    pse->trusted.push_back(certificate->x509);
    // Writes the whole PSE anew, so the result is that of the file and not only of the change in
    // memory.
    return writePkcs12(*pse, pse->path.c_str(), "");
}

QEV_EXPORT int SsfGetCertificateList(Profile* pse, CertificateList** list) {
    if (pse == nullptr || list == nullptr) return 2;
    *list = new CertificateList;
    // Puts the own certificate first, if there is one, before the trusted ones; no references are
    // taken until SsfEnumCertificateList shares an entry.
    if (pse->own != nullptr) (*list)->entries.push_back(pse->own);
    (*list)->entries.insert((*list)->entries.end(), pse->trusted.begin(), pse->trusted.end());
    return 0;
}

QEV_EXPORT int SsfEnumCertificateList(CertificateList* list, Certificate** certificate) {
    if (list == nullptr || certificate == nullptr) return 2;
    // 26 marks the end: with two certificates the third call returns it, as does each call after
    // that.
    if (list->next >= list->entries.size()) return 26;
    *certificate = share(list->entries[list->next++]);
    return *certificate != nullptr ? 0 : 4;
}

// The certificates are borrowed, so only the list itself goes; those already handed out have
// references of their own.
QEV_EXPORT void SsfFreeCertificateList(CertificateList* list) { delete list; }

// --- Creation, import and export

// "-noreq -s2048 -p <pse> -x <pin> <subject>": a new PSE with a fresh RSA
// key and a self-signed certificate for the subject.
QEV_EXPORT int qevcr_get_pse(int argc, const char** argv, int, int) {
    SslTable* t = ossl();
    const char* path = option(argc, argv, "-p");
    // The subject has no option of its own and is taken from the last place.
    const char* subject = argc > 0 ? argv[argc - 1] : nullptr;
    if (t == nullptr || path == nullptr || subject == nullptr) return 2;
    // An existing file is never replaced here, since writePkcs12 would rename over it.
    if (exists(path)) return kFileExists;
    DName* name = aux_Name2DName(subject);
    if (name == nullptr) return 2;
    Profile profile;
    profile.key = t->EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    void* x509 = t->X509_new();
    // Version value 2 means X.509 version 3, which extensions require. Subject and issuer are the
    // same name and the new key signs itself; the validity runs from now for 365 days.
    bool ok = profile.key != nullptr && x509 != nullptr && t->X509_set_version(x509, 2) == 1 &&
              t->ASN1_INTEGER_set(t->X509_get_serialNumber(x509), 1) == 1 &&
              t->X509_gmtime_adj(t->X509_getm_notBefore(x509), 0) != nullptr &&
              t->X509_gmtime_adj(t->X509_getm_notAfter(x509), 365L * 24 * 3600) != nullptr &&
              t->X509_set_subject_name(x509, name->name) == 1 && t->X509_set_issuer_name(x509, name->name) == 1 &&
              t->X509_set_pubkey(x509, profile.key) == 1 && t->X509_sign(x509, profile.key, t->EVP_sha256()) > 0;
    aux_free_DName(&name);
    // A self-signed certificate may sign others (PSEs signing PSEs).
    if (ok) {
        struct BasicConstraints {
            int ca;
            void* pathlen;
        };
        // The struct above repeats the layout of OpenSSL's own, so the flag can be set in the
        // object that OpenSSL allocated; the path length stays unset, which means no limit.
        auto* constraints = static_cast<BasicConstraints*>(t->BASIC_CONSTRAINTS_new());
        constexpr int kNidBasicConstraints = 87;
        constraints->ca = 0xFF;
        // The extension is added as critical. The signature covers the extensions, so the
        // certificate must be signed again or the first signature would no longer match.
        ok = t->X509_add1_ext_i2d(x509, kNidBasicConstraints, constraints, 1, 0) == 1 &&
             t->X509_sign(x509, profile.key, t->EVP_sha256()) > 0;
        t->BASIC_CONSTRAINTS_free(constraints);
    }
    profile.own = x509;
    const int code = ok ? writePkcs12(profile, path, "") : 2;
    // This Profile lives on the stack, so freeProfile, which deletes its argument, can't be used
    // and both references are given up by hand.
    if (profile.key != nullptr) t->EVP_PKEY_free(profile.key);
    if (x509 != nullptr) t->X509_free(x509);
    return code;
}

// "-p <pse> -z <passphrase> -x <pin> -S [-a] [-n 0]" with the PKCS#12
// bytes: the PSE made of them. A bag without a private key is refused
// with 0x27 unless "-n" allows it.
QEV_EXPORT int qevcr_import_p12(int argc, const char** argv, const unsigned char* data, uint32_t length) {
    const char* path = option(argc, argv, "-p");
    const char* passphrase = option(argc, argv, "-z");
    if (path == nullptr || data == nullptr) return 2;
    Profile* profile = nullptr;
    int code = parsePkcs12(data, length, passphrase != nullptr ? passphrase : "", profile);
    if (code != kPseOk) return code;
    // Only the presence of "-n" matters here, not the value behind it.
    if (profile->key == nullptr && !flag(argc, argv, "-n")) {
        freeProfile(profile);
        return 0x27;
    }
    // The passphrase protected only the incoming bag; the PSE is written with the empty password
    // that loadProfile expects.
    code = writePkcs12(*profile, path, "");
    freeProfile(profile);
    return code;
}

// "-p <pse> -x <pin> -z <p12 pin> -S <file>": the PSE as a PKCS#12 file
// protected by the p12 PIN.
QEV_EXPORT int qevcr_export_p12(int argc, const char** argv, int, int, int) {
    const char* path = option(argc, argv, "-p");
    const char* p12Pin = option(argc, argv, "-z");
    const char* target = option(argc, argv, "-S");
    if (target == nullptr) return kFileWrite;
    // Refuses an existing target before the PSE is even read, so an export never replaces a file.
    if (exists(target)) return kFileExists;
    Profile* profile = nullptr;
    const int code = loadProfile(path, profile);
    if (code != kPseOk) return code;
    // Without "-z" the exported file gets an empty password, the same as a PSE.
    const int written = writePkcs12(*profile, target, p12Pin != nullptr ? p12Pin : "");
    freeProfile(profile);
    return written;
}

// --- Validity and chains

// 0 while valid; 30 not yet valid, 31 expired.
QEV_EXPORT int SsfCheckCertificateValidity(const Certificate* certificate, int) {
    if (certificate == nullptr) return 2;
    SslTable* t = ossl();
    // The comparison is positive when the time lies ahead and negative when it has passed: a start
    // tomorrow gives 30, an end yesterday 31.
    if (t->X509_cmp_current_time(t->X509_getm_notBefore(certificate->x509)) > 0) return 30;
    if (t->X509_cmp_current_time(t->X509_getm_notAfter(certificate->x509)) < 0) return 31;
    return 0;
}

// Checks certificate against the PSE's trusted certificates with chain as
// intermediates: status 1 when verified, 2 otherwise, and a result text.
QEV_EXPORT int SsfCheckCertificate(Profile* pse, const Certificate* certificate, int, Certificate** chain,
                                   uint32_t count, int, int, int* status, VerificationResult** result) {
    if (pse == nullptr || certificate == nullptr || status == nullptr) return 2;
    // A test makes the library refuse the check itself, as the real one
    // does on a damaged chain, with an error text for the caller to read.
    if (std::getenv("QEVCRYPTO_STANDIN_CHECK_ERROR") != nullptr) {
        return setError(5, "certificate check refused by the library on request of the test");
    }
    SslTable* t = ossl();
    // Without memory for any part of the check it reports the shortage as
    // a code, never a verdict.
    void* store = t->X509_STORE_new();
    void* untrusted = t->OPENSSL_sk_new_null();
    void* context = t->X509_STORE_CTX_new();
    // From here on complete separates a failed setup, reported as 4, from a certificate that
    // doesn't verify; each later step runs only while it holds.
    bool complete = store != nullptr && untrusted != nullptr && context != nullptr;
    for (size_t i = 0; complete && i < pse->trusted.size(); ++i)
        complete = t->X509_STORE_add_cert(store, pse->trusted[i]) == 1;
    for (uint32_t i = 0; complete && i < count; ++i) {
        // Null places in chain are skipped. The stack borrows the certificates, whereas the store
        // above takes references of its own.
        if (chain[i] != nullptr) complete = t->OPENSSL_sk_push(untrusted, chain[i]->x509) > 0;
    }
    // The context keeps pointers to the store and the stack, so both must last until it is freed;
    // that is why it goes first below.
    complete = complete && t->X509_STORE_CTX_init(context, store, certificate->x509, untrusted) == 1;
    const bool ok = complete && t->X509_verify_cert(context) == 1;
    // The reason has to be read before the context that holds it is freed.
    const int error = complete ? t->X509_STORE_CTX_get_error(context) : 0;
    if (context != nullptr) t->X509_STORE_CTX_free(context);
    if (untrusted != nullptr) t->OPENSSL_sk_free(untrusted);
    if (store != nullptr) t->X509_STORE_free(store);
    t->ERR_clear_error();
    if (!complete) return 4;
    if (result != nullptr) {
        try {
            *result = new VerificationResult{ok ? std::string("ok")
                                                : std::string(t->X509_verify_cert_error_string(error))};
        } catch (const std::bad_alloc&) {
            return 4;
        }
    }
    *status = ok ? 1 : 2;
    return 0;
}

QEV_EXPORT int SsfCertificateVerificationResultGetResultText(const VerificationResult* result, int mode,
                                                             char** text) {
    if (result == nullptr || text == nullptr) return 2;
    // Mode 2 adds a label: the result "ok" reads "verification: ok", while in other modes it stays
    // "ok".
    const std::string line = mode == 2 ? "verification: " + result->text : result->text;
    *text = qevstandin::newText(line.size() + 1);
    if (*text == nullptr) return 4;
    std::memcpy(*text, line.c_str(), line.size() + 1);
    return 0;
}

QEV_EXPORT void SsfDelCertificateVerificationResult(VerificationResult** result) {
    if (result == nullptr) return;
    delete *result;
    *result = nullptr;
}

// --- Signing one PSE's certificate with another's key

// Re-issues the own certificate of the PSE toSign with the signer PSE's
// own certificate as issuer, valid until expiry, signed with hash.
QEV_EXPORT int SsfSignProfile(const char* toSign, uint32_t toSignLength, const char*, uint32_t, const char* signer,
                              uint32_t signerLength, const char*, uint32_t, const char*, uint32_t,
                              const char* expiry, uint32_t expiryLength, const char* hash, uint32_t hashLength, int,
                              int) {
    SslTable* t = ossl();
    if (toSign == nullptr || signer == nullptr || expiry == nullptr || hash == nullptr) return 2;
    const std::string toSignPath(toSign, toSignLength);
    Profile* subject = nullptr;
    Profile* issuer = nullptr;
    // The signer is loaded first and the PSE to sign only if that worked, so the code returned is
    // that of the first failure.
    int code = loadProfile(std::string(signer, signerLength).c_str(), issuer);
    if (code == kPseOk) code = loadProfile(toSignPath.c_str(), subject);
    const void* md = t->EVP_get_digestbyname(std::string(hash, hashLength).c_str());
    // Both sides need a key and a certificate: the signer's to sign and name the issuer, the
    // other's for its subject and public key.
    if (code == kPseOk && (md == nullptr || issuer->key == nullptr || issuer->own == nullptr ||
                           subject->key == nullptr || subject->own == nullptr)) {
        code = 26;
    }
    if (code == kPseOk) {
        void* x509 = t->X509_new();
        // The new certificate keeps the subject and key of the old one, so it still matches the
        // private key in the PSE; only issuer, serial number, validity and signature are set
        // afresh. The expiry must be an ASN.1 time text such as "20300101000000Z".
        const bool ok = t->X509_set_version(x509, 2) == 1 && t->ASN1_INTEGER_set(t->X509_get_serialNumber(x509), 2) == 1 &&
                        t->X509_gmtime_adj(t->X509_getm_notBefore(x509), 0) != nullptr &&
                        t->ASN1_TIME_set_string(t->X509_getm_notAfter(x509),
                                                std::string(expiry, expiryLength).c_str()) == 1 &&
                        t->X509_set_subject_name(x509, t->X509_get_subject_name(subject->own)) == 1 &&
                        t->X509_set_issuer_name(x509, t->X509_get_subject_name(issuer->own)) == 1 &&
                        t->X509_set_pubkey(x509, subject->key) == 1 && t->X509_sign(x509, issuer->key, md) > 0;
        if (ok) {
            // The profile takes over the new certificate in place of the old, so freeProfile below
            // releases it; the trusted certificates are written back unchanged.
            t->X509_free(subject->own);
            subject->own = x509;
            code = writePkcs12(*subject, toSignPath.c_str(), "");
        } else {
            t->X509_free(x509);
            t->ERR_clear_error();
            code = 2;
        }
    }
    // Either profile may still be null when loading failed, which freeProfile accepts.
    freeProfile(subject);
    freeProfile(issuer);
    return code;
}

// The stand-in's signing and verification with PSEs: signer records,
// PKCS#1 v1.5 signatures with a PSE's private key, and their check with
// the certificate of a named signer found in a PSE.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/standins/qevcrypto/ossl.hpp"
#include "tests/standins/qevcrypto/pse.hpp"
#include "tests/standins/qevcrypto/standin.hpp"

using namespace Crypto::Provider::CiphraxRAW;
using namespace qevstandin;

extern "C" DName* aux_Name2DName(const char* text);
extern "C" void aux_free_DName(DName** name);

namespace {

// The first two are return codes, 26 and 22 appear only in a record's uResult, and 27 is used for
// both. The literals 2 and 4 below stand for a missing argument and for no memory.
constexpr int kFormat = 2, kAlgorithm = 10, kNoCertificate = 26, kUnknownSigner = 22, kSignerNotOk = 27;

// Takes exactly length bytes, so the input needs no terminator. Null becomes an empty string.
std::string text(const char* bytes, uint32_t length) { return bytes != nullptr ? std::string(bytes, length) : ""; }

int g_LiveSignerRecords = 0;

// calloc leaves next null, so a new record is already a list of one. The PSE name is a separate
// allocation and has to be freed before the record.
SigRcpSsfInfo* newRecord(const std::string& pse) {
    auto* record = static_cast<SigRcpSsfInfo*>(std::calloc(1, sizeof(SigRcpSsfInfo)));
    if (record == nullptr) return nullptr;
    record->pseName = static_cast<char*>(std::malloc(pse.size() + 1));
    if (record->pseName == nullptr) {
        std::free(record);
        return nullptr;
    }
    std::memcpy(record->pseName, pse.c_str(), pse.size() + 1);
    // The value before any check has run. SsfVerifyEx replaces it with 0, 22, 26 or 27.
    record->uResult = 28;
    ++g_LiveSignerRecords;
    return record;
}

// The digest of the hash name, or null for one the stand-in does not know.
const void* digestOf(const std::string& hash) {
    // The comparison is case-sensitive, so "sha256" is refused. The longest digest allowed here,
    // SHA512, has 64 bytes, which is the size of the digest buffers below; a longer one would need
    // larger buffers.
    if (hash != "SHA1" && hash != "SHA256" && hash != "SHA384" && hash != "SHA512") return nullptr;
    return ossl()->EVP_get_digestbyname(hash.c_str());
}

} // namespace

QEV_EXPORT int qevstandin_live_signer_records() { return g_LiveSignerRecords; }

QEV_EXPORT int SsfNEWSigRcpSsfInfo(const char*, uint32_t, int, int, const char* pse, uint32_t pseLength, int, int,
                                   int, SigRcpSsfInfo** record) {
    if (record == nullptr || pse == nullptr) return 2;
    *record = newRecord(text(pse, pseLength));
    return *record != nullptr ? 0 : 4;
}

// Puts the record at the front: inserting A and then B gives B, A. SsfSignEx therefore signs with
// the record inserted last. The old next is overwritten, so a record must not already be in a
// list.
QEV_EXPORT int SsfINSSigRcpSsfInfo(SigRcpSsfInfo* record, SigRcpSsfInfo** list) {
    if (record == nullptr || list == nullptr) return 2;
    record->next = *list;
    *list = record;
    return 0;
}

QEV_EXPORT void SsfDELSigRcpSsfInfoList(SigRcpSsfInfo** list) {
    if (list == nullptr) return;
    for (SigRcpSsfInfo* record = *list; record != nullptr;) {
        // The successor is read before the record holding it is freed.
        SigRcpSsfInfo* next = record->next;
        std::free(record->pseName);
        std::free(record);
        --g_LiveSignerRecords;
        record = next;
    }
    *list = nullptr;
}

// Signs data with the private key of the first signer's PSE ("PKCS1-V1.5").
QEV_EXPORT int SsfSignEx(const char* format, uint32_t formatLength, const char* hash, uint32_t hashLength, int, int,
                         const unsigned char* data, int32_t length, const SigRcpSsfInfo* signers, int, int,
                         unsigned char** signature, uint32_t* signatureLength) {
    if (text(format, formatLength) != "PKCS1-V1.5") return kFormat;
    const void* md = digestOf(text(hash, hashLength));
    if (md == nullptr) return kAlgorithm;
    if (signers == nullptr || signature == nullptr || signatureLength == nullptr || length < 0) return 2;
    Profile* profile = nullptr;
    // Codes from loading, such as 23 for a PSE not found, go to the caller unchanged.
    int code = loadProfile(signers->pseName, profile);
    if (code != kPseOk) return code;
    SslTable* t = ossl();
    unsigned char digest[64];
    unsigned int digestLength = 0;
    unsigned char out[1024];
    // Holds the buffer's capacity before signing and the signature's real size afterwards, for
    // example 256 for a 2048-bit RSA key.
    size_t outLength = sizeof out;
    // A PSE without a private key leaves ctx null, which ends the chain below at once and gives
    // 27.
    void* ctx = profile->key != nullptr ? t->EVP_PKEY_CTX_new(profile->key, nullptr) : nullptr;
    // The data is hashed first, and only the digest is signed. The digest type is set after
    // sign_init, which it requires, so that the PKCS#1 v1.5 block names the hash.
    const bool signed_ = ctx != nullptr && t->EVP_Digest(data, static_cast<size_t>(length), digest, &digestLength, md,
                                                         nullptr) == 1 &&
                         t->EVP_PKEY_sign_init(ctx) == 1 && t->EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                         t->EVP_PKEY_sign(ctx, out, &outLength, digest, digestLength) == 1;
    if (ctx != nullptr) t->EVP_PKEY_CTX_free(ctx);
    freeProfile(profile);
    // OpenSSL's error queue belongs to the thread, and entries left in it could be mistaken for
    // the failure of a later TLS call.
    t->ERR_clear_error();
    if (!signed_) return kSignerNotOk;
    *signature = qevstandin::newOctets(outLength);
    if (*signature == nullptr) return 4;
    std::memcpy(*signature, out, outLength);
    *signatureLength = static_cast<uint32_t>(outLength);
    return 0;
}

// Checks a signature over the clear text with the certificate of the
// signer named by its subject in the PSE; the result is in the first
// record of the returned list.
QEV_EXPORT int SsfVerifyEx(const char* format, uint32_t formatLength, const char* hash, uint32_t hashLength, int,
                           const unsigned char* signature, uint32_t signatureLength, const unsigned char* clear,
                           uint32_t clearLength, const char* pse, uint32_t pseLength, int, int, const char* signer,
                           uint32_t signerLength, int, int, int, int, int, int, SigRcpSsfInfo** results,
                           unsigned char** out, uint32_t* outLength) {
    if (text(format, formatLength) != "PKCS1-V1.5") return kFormat;
    const void* md = digestOf(text(hash, hashLength));
    if (md == nullptr) return kAlgorithm;
    if (results == nullptr) return 2;
    // The clear text is supplied by the caller and is not returned, so these outputs stay null and
    // 0.
    if (out != nullptr) *out = nullptr;
    if (outLength != nullptr) *outLength = 0;
    Profile* profile = nullptr;
    const int code = loadProfile(text(pse, pseLength).c_str(), profile);
    if (code != kPseOk) return code;
    // Created only after the PSE has loaded, so on the earlier error codes the caller's results
    // pointer is untouched.
    SigRcpSsfInfo* record = newRecord(text(pse, pseLength));
    if (record == nullptr) {
        freeProfile(profile);
        return 4;
    }
    *results = record;
    SslTable* t = ossl();
    DName* wanted = aux_Name2DName(text(signer, signerLength).c_str());
    void* certificate = nullptr;
    if (wanted != nullptr) {
        // The own certificate comes first, then the trusted ones in their order. The pointers are
        // borrowed from the profile, so it must not be freed before the check is done.
        std::vector<void*> candidates(profile->trusted);
        if (profile->own != nullptr) candidates.insert(candidates.begin(), profile->own);
        for (void* x509 : candidates) {
            // The first matching subject decides. A later certificate with the same subject is not
            // tried, even if the signature fails with this one.
            if (t->X509_NAME_cmp(t->X509_get_subject_name(x509), wanted->name) == 0) certificate = x509;
            if (certificate != nullptr) break;
        }
        aux_free_DName(&wanted);
    }
    if (certificate == nullptr) {
        // Without a match, a null signer gives 26 and a signer text gives 22.
        record->uResult = wanted == nullptr && signer == nullptr ? kNoCertificate : kUnknownSigner;
    } else {
        unsigned char digest[64];
        unsigned int digestLength = 0;
        // X509_get0_pubkey returns a borrowed key, so only the context is freed.
        void* ctx = t->EVP_PKEY_CTX_new(t->X509_get0_pubkey(certificate), nullptr);
        const bool valid = ctx != nullptr && t->EVP_Digest(clear, clearLength, digest, &digestLength, md, nullptr) == 1 &&
                           t->EVP_PKEY_verify_init(ctx) == 1 && t->EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                           t->EVP_PKEY_verify(ctx, signature, signatureLength, digest, digestLength) == 1;
        if (ctx != nullptr) t->EVP_PKEY_CTX_free(ctx);
        record->uResult = valid ? 0 : kSignerNotOk;
    }
    t->ERR_clear_error();
    freeProfile(profile);
    // 0 means that the check ran, not that the signature is valid. The caller must read uResult in
    // the record, where 0 is valid and 27 is not.
    return 0;
}

// The provider registry and the back-end independent operations: hashing
// over the built-in digests, the leaf of a certificate chain, a random
// floating-point number, and the assertions the cipher operations raise.
#include "Crypto/Provider/Provider.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Primitive/MAC.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxProvider.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "ubx/base/stdexcept.hpp"

namespace Crypto::Provider {

// Keeps at most one provider per back end in two static pointers, created on first request and
// destroyed by shutdown under one mutex. The rest is shared by both back ends: argument checks
// that throw before a library is called, one-shot cipher runs built on the virtual update and
// final steps, and hash contexts that are MAC objects behind a void pointer. A null pointer here
// means "not created yet", so a request after shutdown builds a new provider.
OpenSSLProvider* OpenSSLProvider::s_pProvider = nullptr;
CiphraxProvider* CiphraxProvider::s_pProvider = nullptr;

namespace {

// Serialises the first creation of a provider, so that two threads asking
// for the same type at once get one provider.
Synchronization::SystemMutex& registryMutex() {
    // Allocated once and not deleted here, so the mutex still exists when static destructors run
    // at process exit.
    static Synchronization::SystemMutex* mutex = new Synchronization::SystemMutex();
    return *mutex;
}
using Scope = Synchronization::LockedScope<Synchronization::SystemMutex, false>;

template <class Concrete>
Concrete* createProvider() {
    // The allocator is passed twice: once for the object's own storage and once as its constructor
    // argument. destroyProvider relies on the two being the same.
    ubxc::allocator& allocator = Crypto::getAllocator();
    return Crypto::impl::constructIn<Concrete>(allocator, allocator);
}

template <class Concrete>
void destroyProvider(Concrete*& provider) {
    if (provider == nullptr) return;
    // The object goes back to the allocator it carries, through the base type's virtual
    // destructor.
    Crypto::impl::destroyIn<Provider>(provider, provider->getAllocator());
    provider = nullptr;
}

} // namespace

Provider* Provider::getInstance(Type type) {
    switch (type) {
    case TypeOpenSSL: {
        {
            // The inner block ends the lock before tracing; the test for null must stay inside it,
            // or two threads could both create a provider.
            Scope scope(registryMutex());
            if (OpenSSLProvider::s_pProvider == nullptr) {
                OpenSSLProvider::s_pProvider = createProvider<OpenSSLProvider>();
            }
        }
        Provider* provider = OpenSSLProvider::s_pProvider;
        if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Info)) {
            const char* version = provider->getLibraryVersion();
            // The base class's version is null by default, so an empty text stands in for it.
            CRYPTO_TRACE(Diagnose::Trace_Info, "Using crypto lib ", version != nullptr ? version : "");
        }
        return provider;
    }
    case TypeCiphrax: {
        {
            Scope scope(registryMutex());
            if (CiphraxProvider::s_pProvider == nullptr) {
                CiphraxProvider::s_pProvider = createProvider<CiphraxProvider>();
            }
        }
        Provider* provider = CiphraxProvider::s_pProvider;
        if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Info)) {
            const char* name = provider->getLibraryName();
            const char* version = provider->getLibraryVersion();
            CRYPTO_TRACE(Diagnose::Trace_Info, "Using crypto lib ", name != nullptr ? name : "", ":",
                         version != nullptr ? version : "");
        }
        return provider;
    }
    default:
        // Types without a back end here, such as None, give null, which callers must check before
        // use.
        CRYPTO_TRACE(Diagnose::Trace_Error, "Wrong Provider!");
        return nullptr;
    }
}

Provider* Provider::getInstance() {
    Type type;
    {
        // The inner block releases the configuration handle before a provider is created.
        Crypto::ConfigurationHndl configuration = Crypto::Configuration::getConfiguration();
        type = configuration->getProviderType();
    }
    return getInstance(type);
}

// Pointers handed out by getInstance dangle after this, so no thread may still be using a
// provider.
void Provider::shutdown() {
    Scope scope(registryMutex());
    destroyProvider(OpenSSLProvider::s_pProvider);
    destroyProvider(CiphraxProvider::s_pProvider);
}

void Provider::throwOnInvalidContext(const char* file, int line) {
    ubxc::tThrow(Diagnose::AssertError(file, line, "ctx is NULL", "ctx != __null"));
}

void Provider::checkCipherName(const char* cipher, const char* file, int line) {
    // The null test must come first because strcmp cannot take null. The comparison is exact:
    // "AES-256-CBC" is refused.
    if (cipher != nullptr && std::strcmp(cipher, CIPHER_NAME_AES256()) == 0) return;
    Diagnose::AssertError error(file, line, "Cipher not supported (was: $was$, , supported cipher: $sup$)",
                                "cipher != __null && strcmp(cipher, CIPHER_NAME_AES256()) == 0");
    error << ubxc::msgarg_text("was", cipher != nullptr ? cipher : "NULL");
    error << ubxc::msgarg_text("sup", CIPHER_NAME_AES256());
    ubxc::tThrow(error);
}

void Provider::checkRandomLength(size_t length, const char* file, int line) {
    // INT_MAX itself still passes; 2147483648 is the first length refused.
    if (length > static_cast<size_t>(INT_MAX)) {
        ubxc::tThrow(ubxc::runtime_error(file, line, "Too many random bytes requested!"));
    }
}

void Provider::checkUpdateLength(int length, const char* file, int line) {
    // Zero is accepted as an empty update.
    if (length < 0) ubxc::tThrow(ubxc::runtime_error(file, line, "Invalid length for a cipher update!"));
}

void Provider::checkBuffer(const void* buffer, size_t length, const char* message, const char* file, int line) {
    if (buffer == nullptr && length != 0) ubxc::tThrow(ubxc::runtime_error(file, line, message));
}

void Provider::encryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    // The member pointers name virtual functions, so the call reaches the concrete provider's
    // steps.
    runAll(&Provider::encryptUpdate, &Provider::encryptFinal, ctx, in, inLen, out, outLen);
}

void Provider::decryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    runAll(&Provider::decryptUpdate, &Provider::decryptFinal, ctx, in, inLen, out, outLen);
}

void Provider::runAll(void (Provider::*update)(void*, const void*, int, void*, int&),
                      void (Provider::*final)(void*&, void*, int&), void* ctx, const void* in, int inLen, void* out,
                      int& outLen) {
    // The update works on a copy of the room, so outLen keeps its entry value if either step
    // throws, even though out may already be partly written.
    int updated = outLen;
    (this->*update)(ctx, in, inLen, out, updated);
    // The room left, in 64 bits: a provider that does not read the room may
    // have written more than a (negative) room it was given.
    int finished = static_cast<int>(std::clamp<long long>(static_cast<long long>(outLen) - updated, INT_MIN, INT_MAX));
    (this->*final)(ctx, static_cast<unsigned char*>(out) + updated, finished);
    // For 40 bytes encrypted with padding into 48 bytes of room, the update writes 32, the final
    // step gets 16 and writes 16, and outLen becomes 48.
    outLen = updated + finished;
}

// --- Hashing

void Provider::initHash(HashCtx& ctx, HashType type) {
    // Whatever ctx held on entry is overwritten without being freed, so a used context must go
    // through freeHash first.
    Primitive::MAC::Type macType;
    switch (type) {
    case MD5:
        macType = Primitive::MAC::TypeMD5;
        break;
    case SHA1:
        macType = Primitive::MAC::TypeSHA1;
        break;
    case SHA256:
        macType = Primitive::MAC::TypeSHA256;
        break;
    default:
        // Null marks the failure for the later calls: update and final only trace, the length is 0
        // and freeHash does nothing.
        ctx = nullptr;
        CRYPTO_TRACE(Diagnose::Trace_Error, "Unknown Hash Type!");
        return;
    }
    Primitive::MAC* mac = Primitive::MAC::create(macType, m_Allocator);
    mac->initialize();
    // Stored as exactly a MAC pointer, which the casts back from void pointer in the other hash
    // methods depend on. The caller owns it until freeHash.
    ctx = mac;
}

void Provider::updateHash(HashCtx ctx, const void* data, size_t length) {
    if (ctx == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "Wrong Parameters: context is NULL");
        return;
    }
    static_cast<Primitive::MAC*>(ctx)->update(data, length);
}

void Provider::finalHash(HashCtx ctx, void* out, size_t length) {
    // A refused call leaves both the digest state and the output untouched.
    if (ctx == nullptr || out == nullptr || length == 0) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "Wrong Parameters!");
        return;
    }
    // The context stays allocated after this; freeHash is still needed.
    static_cast<Primitive::MAC*>(ctx)->final(out, length);
}

void Provider::freeHash(HashCtx& ctx) {
    if (ctx == nullptr) return;
    Primitive::MAC::destroy(static_cast<Primitive::MAC*>(ctx));
    // Clearing the caller's pointer makes a second freeHash harmless.
    ctx = nullptr;
}

size_t Provider::getHashLength(HashCtx ctx) {
    return ctx == nullptr ? 0 : static_cast<Primitive::MAC*>(ctx)->getLength();
}

// --- Chains and random numbers

X509::CertificateHndl Provider::getCertificateLeafFromChain(const ubxc::vector<X509::CertificateHndl>& chain) {
    // An empty handle in the chain is no certificate: neither leaf nor issuer.
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!chain[i].is_valid()) continue;
        X509::PrincipalHndl subject = chain[i]->getSubject();
        bool issuedAnother = false;
        for (size_t j = 0; j < chain.size() && !issuedAnother; ++j) {
            // Skipping the certificate itself lets a lone self-signed one count as the leaf,
            // although its subject equals its issuer.
            if (j == i || !chain[j].is_valid()) continue;
            X509::PrincipalHndl issuer = chain[j]->getIssuer();
            // Only names are compared, not signatures. A certificate without a subject matches
            // nothing and so counts as a leaf.
            issuedAnother = subject.is_valid() && issuer.is_valid() && *subject == *issuer;
        }
        // The first match in chain order wins, so with two unrelated certificates the earlier one
        // is returned.
        if (!issuedAnother) return chain[i];
    }
    // Reached when no handle is valid, or when each valid certificate's subject is another's
    // issuer, as with two copies of one self-signed certificate.
    return X509::CertificateHndl();
}

void Provider::getRandomNumber(double& out, double min, double max) {
    uint64_t r = 0;
    getRandomBytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
    // 52 bits fit a double's mantissa, so both the masked value and the mask convert exactly.
    const uint64_t mask = (uint64_t(1) << 52) - 1;
    // Dividing by the mask, not by 2 to the 52nd, makes max reachable: for 10 to 20, all bits
    // clear gives 10 and all bits set gives 20.
    out = static_cast<double>(r & mask) / static_cast<double>(mask) * (max - min) + min;
}

} // namespace Crypto::Provider

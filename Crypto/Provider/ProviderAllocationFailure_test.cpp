// Allocation failure in every operation of both providers: each operation
// runs with its n-th allocation failing, for every n until it runs
// untouched, once through the provider's allocator and once through the
// heap (OpenSSL's own requests and the global operator new). After each
// failing run: nothing escaped but the exceptions the interface throws, the
// result is a failure (never a wrong answer), no block is left, and the
// same operation again gives the clean run's answer.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Primitive/HMAC.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxProvider.hpp"
#include "Crypto/Provider/CipherTesting.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

// The heap of the operations under test. Only requests made inside an
// operation (a HeapScope on this thread) count and can fail, so the test's
// own strings stay out of the books; a block keeps a mark in front of it
// that says whether it counts, wherever it is freed.
thread_local bool inOperation = false;
thread_local std::uint64_t heapCountdown = 0;
thread_local bool heapFailed = false;
thread_local std::uint64_t heapRequests = 0;
std::atomic<long> liveHeapBlocks{0};

struct HeapScope {
    HeapScope() { inOperation = true; }
    ~HeapScope() { inOperation = false; }
    HeapScope(const HeapScope&) = delete;
    HeapScope& operator=(const HeapScope&) = delete;
};

struct alignas(16) Mark {
    bool counted;
};

bool heapRequestFails() {
    if (inOperation) ++heapRequests;
    if (!inOperation || heapCountdown == 0 || --heapCountdown != 0) return false;
    heapFailed = true;
    return true;
}

void* markedMalloc(std::size_t size, bool counted = true) {
    if (heapRequestFails()) return nullptr;
    auto* mark = static_cast<Mark*>(std::malloc(sizeof(Mark) + size));
    if (mark == nullptr) return nullptr;
    mark->counted = counted && inOperation;
    if (mark->counted) liveHeapBlocks.fetch_add(1);
    return mark + 1;
}

void markedFree(void* block) {
    if (block == nullptr) return;
    Mark* mark = static_cast<Mark*>(block) - 1;
    if (mark->counted) liveHeapBlocks.fetch_sub(1);
    std::free(mark);
}

// OpenSSL's allocation functions, installed before it allocates anything.
// The error queue of a thread keeps the texts of its last errors until
// the thread ends or the entries are used again: they are not counted.
void* cryptoMalloc(std::size_t size, const char* file, int) {
    return markedMalloc(size, file == nullptr || std::strstr(file, "crypto/err/") == nullptr);
}
void cryptoFree(void* block, const char*, int) { markedFree(block); }
void* cryptoRealloc(void* block, std::size_t size, const char* file, int line) {
    if (block == nullptr) return cryptoMalloc(size, file, line);
    if (size == 0) {
        markedFree(block);
        return nullptr;
    }
    if (heapRequestFails()) return nullptr;
    Mark* mark = static_cast<Mark*>(std::realloc(static_cast<Mark*>(block) - 1, sizeof(Mark) + size));
    return mark == nullptr ? nullptr : mark + 1;
}

using SetMemFunctions = int (*)(void* (*)(std::size_t, const char*, int),
                                void* (*)(void*, std::size_t, const char*, int), void (*)(void*, const char*, int));

// True when OpenSSL took the functions above (it refuses once it has
// allocated).
const bool cryptoHeapInstalled = [] {
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) return false;
    auto set = reinterpret_cast<SetMemFunctions>(::dlsym(library, "CRYPTO_set_mem_functions"));
    return set != nullptr && set(cryptoMalloc, cryptoRealloc, cryptoFree) == 1;
}();

} // namespace

// The global operators of this program over the marked heap (GCC cannot
// see that they pair malloc with free).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    void* block = markedMalloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { markedFree(block); }
void operator delete(void* block, std::size_t) noexcept { markedFree(block); }
void operator delete[](void* block) noexcept { markedFree(block); }
void operator delete[](void* block, std::size_t) noexcept { markedFree(block); }

namespace {

using Crypto::Provider::Provider;

// The oracles: SHA-256 of "abc" (FIPS 180-2) and HMAC-SHA-256 of RFC 4231
// test case 2.
const char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kHmacJefe[] = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";

// What an operation gives: bytes, or that it failed in the way its
// interface reports failure. Made without the heap, so that the answer
// itself cannot run out of memory.
struct Answer {
    bool failed = false;
    unsigned char bytes[64] = {};
    size_t length = 0;

    void set(const void* data, size_t size) {
        length = size < sizeof bytes ? size : sizeof bytes;
        std::memcpy(bytes, data, length);
    }
    std::string text() const {
        return failed ? "failed" : keldor::test::toHex(bytes, length);
    }
};

// One operation: run gives its answer or throws; expected is the answer of
// a clean run in hex, from a peer where there is one.
struct Operation {
    const char* name;
    std::function<void(Provider&, Answer&)> run;
    std::string expected;
    // Every heapStride-th heap request fails in the sweep: parsing a
    // certificate makes over a thousand, and every one of them would make
    // the sweep's time quadratic.
    std::uint64_t heapStride = 1;
};

void hashAbc(Provider& provider, Answer& answer) {
    Provider::HashCtx ctx = nullptr;
    provider.initHash(ctx, Provider::SHA256);
    if (ctx == nullptr) {
        answer.failed = true;
        return;
    }
    provider.updateHash(ctx, "abc", 3);
    unsigned char digest[32] = {};
    provider.finalHash(ctx, digest, sizeof digest);
    provider.freeHash(ctx);
    answer.set(digest, sizeof digest);
}

void hmacJefe(Provider& provider, Answer& answer) {
    using Crypto::Primitive::HMAC;
    std::unique_ptr<HMAC, void (*)(HMAC*)> hmac(HMAC::create(HMAC::TypeSHA256, provider.getAllocator()),
                                                 HMAC::destroy);
    const char message[] = "what do ya want for nothing?";
    hmac->initialize("Jefe", 4);
    hmac->update(message, sizeof message - 1);
    unsigned char mac[32] = {};
    hmac->final(mac, sizeof mac);
    answer.set(mac, sizeof mac);
}

// The cipher's input, made before the sweeps.
std::string plaintext;
std::string ciphertext;

// A whole cipher run in its single steps; the context always goes back.
void cipher(Provider& provider, bool encrypt, Answer& answer) {
    const std::string& input = encrypt ? plaintext : ciphertext;
    void* ctx = nullptr;
    unsigned char out[sizeof answer.bytes + 16];
    try {
        provider.initCipher(ctx);
        if (encrypt)
            provider.encryptInit(ctx, Provider::CIPHER_NAME_AES256(), keldor::test::kTestKey, keldor::test::kTestIv,
                                 true);
        else
            provider.decryptInit(ctx, Provider::CIPHER_NAME_AES256(), keldor::test::kTestKey, keldor::test::kTestIv,
                                 true);
        int updated = static_cast<int>(sizeof out);
        if (encrypt)
            provider.encryptUpdate(ctx, input.data(), static_cast<int>(input.size()), out, updated);
        else
            provider.decryptUpdate(ctx, input.data(), static_cast<int>(input.size()), out, updated);
        int finished = static_cast<int>(sizeof out) - updated;
        if (encrypt)
            provider.encryptFinal(ctx, out + updated, finished);
        else
            provider.decryptFinal(ctx, out + updated, finished);
        answer.set(out, static_cast<size_t>(updated + finished));
    } catch (...) {
        provider.cleanupCipher(ctx);
        throw;
    }
    provider.cleanupCipher(ctx);
}

// Random bytes cannot be compared: the answer says whether every 8-byte
// block was written (one that stays zero is as good as impossible).
void randomBytes(Provider& provider, Answer& answer) {
    unsigned char bytes[32] = {};
    provider.getRandomBytes(bytes, sizeof bytes);
    unsigned char written = 1;
    for (size_t at = 0; at < sizeof bytes; at += 8) {
        bool zero = true;
        for (size_t i = at; i < at + 8; ++i) zero = zero && bytes[i] == 0;
        if (zero) written = 0;
    }
    answer.set(&written, 1);
}

// The subject's name of a DER certificate; an empty handle is the failure
// the interface reports.
std::string der;

void certificateName(Provider& provider, Answer& answer) {
    Crypto::X509::CertificateHndl certificate = provider.X509FromDER(der.data(), der.size());
    Crypto::X509::PrincipalHndl subject;
    if (certificate.is_valid()) subject = certificate->getSubject();
    if (!subject.is_valid()) {
        answer.failed = true;
        return;
    }
    ubxc::basic_string<char> name(provider.getAllocator());
    subject->getName(name);
    answer.set(name.c_str(), name.size());
}

// A key and a signature of the command line: the signer's certificate
// (parsed once per provider, outside the sweep), the signed text and its
// RSA SHA-256 signature.
Crypto::X509::CertificateHndl signer;
const char kSignedText[] = "signed text";
std::string signature;

// The signer's key checks the signature and refuses a tampered one: "01"
// when both answers are right, a failure when the key or the check had no
// memory (a false verify is how the interface reports it). A tampered text
// that verifies is the answer "02".
void signatureCheck(Provider&, Answer& answer) {
    Crypto::X509::PublicKeyHndl key = signer->getPublicKey();
    if (!key.is_valid()) {
        answer.failed = true;
        return;
    }
    const auto verifies = [&key](const char* text) {
        Crypto::X509::PublicKey::VerifyCtx ctx = nullptr;
        key->verifyInit(ctx, Crypto::Provider::ProviderTypes::SHA256);
        key->verifyUpdate(ctx, text, std::strlen(text));
        const bool ok = key->verifyFinal(ctx, signature.data(), static_cast<uint32_t>(signature.size()));
        key->verifyFree(ctx);
        return ok;
    };
    if (verifies("signed texT")) {
        const unsigned char wrong = 2;
        answer.set(&wrong, 1);
        return;
    }
    if (!verifies(kSignedText)) {
        answer.failed = true;
        return;
    }
    const unsigned char right = 1;
    answer.set(&right, 1);
}

// Certificates of the test CA and of another one (parsed once per
// provider, outside the sweep).
Crypto::X509::CertificateHndl trusted;
Crypto::X509::CertificateHndl untrusted;

// The provider's file-based trust store takes the certificate of its CA
// and refuses the other: "01" when both answers are right, a failure when
// the store or the check had no memory. An untrusted certificate that
// passes is the answer "02".
void trustStoreCheck(Provider& provider, Answer& answer) {
    // A provider that keeps its store lets it go after every run, so that
    // each run opens it anew and the books of a run stay its own.
    struct Forget {
        Provider& provider;
        ~Forget() { provider.resetFileBasedTrustStore(); }
    } forget{provider};
    Crypto::X509::CertificateStoreHndl store = provider.getFileBasedTrustStore();
    if (!store.is_valid()) {
        answer.failed = true;
        return;
    }
    const ubxc::vector<Crypto::X509::CertificateHndl> noChain(provider.getAllocator());
    if (store->validateCertificate(untrusted, noChain)) {
        const unsigned char wrong = 2;
        answer.set(&wrong, 1);
        return;
    }
    if (!store->validateCertificate(trusted, noChain)) {
        answer.failed = true;
        return;
    }
    const unsigned char right = 1;
    answer.set(&right, 1);
}

// Runs op with the heap's books open.
Answer runOperation(Provider& provider, const Operation& op) {
    Answer answer;
    HeapScope scope;
    op.run(provider, answer);
    return answer;
}

class ProviderAllocationFailure : public ::testing::TestWithParam<Provider::Type> {
protected:
    static void SetUpTestSuite() {
        scratch = new keldor::test::ScratchDirectory("keldor-provider-oom");
        keldor::test::runCommand("cd " + scratch->path() +
                                 " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                                 " -keyout key.pem -subj /CN=sweep -days 2 -outform DER -out cert.der 2>/dev/null");
        std::ifstream in(scratch->path("cert.der"), std::ios::binary);
        der = std::string(std::istreambuf_iterator<char>(in), {});
        keldor::test::runCommand("cd " + scratch->path() +
                                 " && openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.pem -subj /CN=signer"
                                 " -days 2 -outform DER -out signer.der 2>/dev/null"
                                 " && printf '" + std::string(kSignedText) + "' > signed.txt"
                                 " && openssl dgst -sha256 -sign signer.pem -out signed.sig signed.txt");
        std::ifstream signerIn(scratch->path("signer.der"), std::ios::binary);
        signerDer = std::string(std::istreambuf_iterator<char>(signerIn), {});
        std::ifstream signatureIn(scratch->path("signed.sig"), std::ios::binary);
        signature = std::string(std::istreambuf_iterator<char>(signatureIn), {});
        // A CA, a certificate it issued and one it did not; the trust
        // stores: the CA's PEM file (OpenSSL) and a PSE holding it (Ciphrax,
        // whose trust store is the external key store); a PEM key store for
        // OpenSSL's external TLS context.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
        keldor::test::runCommand(
            "cd " + scratch->path() + " && openssl req -x509" + ec + " -keyout ca.key -subj /CN=sweep-ca -out ca.pem" +
            " && openssl req" + ec + " -keyout leaf.key -subj /CN=leaf -out leaf.csr" +
            " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -days 2 -out leaf.pem 2>/dev/null" +
            " && openssl x509 -in leaf.pem -outform DER -out trusted.der" +
            " && openssl req -x509" + ec + " -keyout other.key -subj /CN=leaf -outform DER -out untrusted.der" +
            " && cat leaf.key leaf.pem ca.pem > store.pem" +
            " && openssl pkcs12 -export -nokeys -in ca.pem -certpbe NONE -nomac -passout pass: -out trust.pse 2>&1");
        Crypto::Configuration::getConfiguration()->setExternalTrustStoreName(scratch->path("ca.pem").c_str());
        std::ifstream trustedIn(scratch->path("trusted.der"), std::ios::binary);
        trustedDer = std::string(std::istreambuf_iterator<char>(trustedIn), {});
        std::ifstream untrustedIn(scratch->path("untrusted.der"), std::ios::binary);
        untrustedDer = std::string(std::istreambuf_iterator<char>(untrustedIn), {});
        plaintext = keldor::test::cipherMessage(40);
        ciphertext = keldor::test::opensslEncrypt(plaintext, true);
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }

    static std::vector<Operation> operations() {
        return {
            {"hash SHA-256", hashAbc, kSha256Abc},
            {"HMAC-SHA-256", hmacJefe, kHmacJefe},
            {"cipher encrypt", [](Provider& p, Answer& a) { cipher(p, true, a); }, keldor::test::toHex(ciphertext)},
            {"cipher decrypt", [](Provider& p, Answer& a) { cipher(p, false, a); }, keldor::test::toHex(plaintext)},
            {"random bytes", randomBytes, "01"},
            {"certificate from DER", certificateName, keldor::test::toHex(std::string("CN=sweep")), 7},
            {"public key, signature", signatureCheck, "01"},
            // Opening a PSE parses a PKCS#12 file.
            {"trust store, validation", trustStoreCheck, "01", 7},
        };
    }

    // One failing kind: arm(n) makes the n-th request fail, disarm() ends
    // it, hit() says whether the run met the failure.
    struct Failing {
        const char* what;
        std::function<void(std::uint64_t)> arm;
        std::function<void()> disarm;
        std::function<bool()> hit;
        bool strided;
    };

    // Runs op with its n-th allocation failing; false once it ran untouched.
    // What one run with the n-th request failing left behind.
    struct Run {
        Answer answer;
        std::string escaped;
        bool hit = false;
        size_t providerBlocks = 0;
        long heapBlocks = 0;
    };

    Run run(Provider& provider, const Operation& op, const Failing& f, std::uint64_t n) {
        Run r;
        const size_t providerBefore = allocator.liveBlocks();
        const long heapBefore = liveHeapBlocks.load();
        f.arm(n);
        try {
            r.answer = runOperation(provider, op);
        } catch (const ubxc::bad_alloc&) {
            r.answer.failed = true;
        } catch (const ubxc::runtime_error&) {
            // A library call that failed (OpenSSL reports its own
            // shortage as a failed call).
            r.answer.failed = true;
        } catch (const keldor::test::RaisedAssertion& e) {
            r.escaped = "assertion " + e.message;
        } catch (const ubxc::exception& e) {
            r.escaped = std::string("ubxc::exception ") + e.what();
        } catch (const std::exception& e) {
            r.escaped = std::string("std::exception ") + e.what();
        } catch (...) {
            r.escaped = "an unknown exception";
        }
        r.hit = f.hit();
        f.disarm();
        r.providerBlocks = allocator.liveBlocks() - providerBefore;
        r.heapBlocks = liveHeapBlocks.load() - heapBefore;
        return r;
    }

    // Runs op with its n-th allocation failing; false once it ran untouched.
    bool failingRun(Provider& provider, const Operation& op, const Failing& f, std::uint64_t n) {
        const std::string where = std::string(op.name) + ", " + f.what + " " + std::to_string(n) + " failing";
        Run r = run(provider, op, f, n);
        if (r.heapBlocks > 0) {
            // OpenSSL fills caches of its own on a first use of a path (a
            // failed one included): a leak grows on every run, a cache once.
            r.heapBlocks = run(provider, op, f, n).heapBlocks;
        }
        EXPECT_EQ(r.escaped, "") << where;
        EXPECT_EQ(r.providerBlocks, 0u) << where << ": provider blocks left";
        EXPECT_EQ(r.heapBlocks, 0) << where << ": heap blocks left";
        if (r.hit)
            EXPECT_TRUE(r.answer.failed || r.answer.text() == op.expected) << where << ": answered "
                                                                            << r.answer.text();
        else
            EXPECT_EQ(r.answer.text(), op.expected) << where << ": untouched run";
        EXPECT_EQ(runOperation(provider, op).text(), op.expected) << where << ": the same operation again";
        return r.hit;
    }

    // Returns the number of failing runs.
    size_t sweep(Provider& provider, const Operation& op, const Failing& f) {
        const auto failures = [] {
            return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        // With a stride, a clean run counts the requests: the last ones
        // (where the answer is put together) all fail in turn.
        const std::uint64_t stride = f.strided ? op.heapStride : 1;
        std::uint64_t tail = 0;
        if (stride > 1) {
            const std::uint64_t start = heapRequests;
            runOperation(provider, op);
            tail = heapRequests - start > 64 ? heapRequests - start - 64 : 0;
        }
        const int before = failures();
        size_t runs = 0;
        for (std::uint64_t n = 1; n < 2000 * stride; n += n < tail ? stride : 1) {
            if (!failingRun(provider, op, f, n)) return runs;
            ++runs;
            // One report a kind of failure and operation: the first run
            // that shows the fault.
            if (failures() != before) return runs;
        }
        ADD_FAILURE() << op.name << ", " << f.what << ": no untouched run";
        return 0;
    }

    static keldor::test::ScratchDirectory* scratch;
    static std::string signerDer;
    static std::string trustedDer;
    static std::string untrustedDer;

    keldor::test::FaultAllocator allocator{"provider sweep"};
};

keldor::test::ScratchDirectory* ProviderAllocationFailure::scratch = nullptr;
std::string ProviderAllocationFailure::signerDer;
std::string ProviderAllocationFailure::trustedDer;
std::string ProviderAllocationFailure::untrustedDer;

TEST_P(ProviderAllocationFailure, EveryOperationUnderEveryAllocationFailure) {
    ASSERT_TRUE(cryptoHeapInstalled) << "OpenSSL did not take the counted heap";
    keldor::test::throwOnAssertions();
    // The binding of the type, loaded through the registry; the provider
    // under test is a second one over the failing allocator.
    ASSERT_NE(keldor::test::loadedProvider(GetParam()), nullptr);
    std::unique_ptr<Provider> provider;
    if (GetParam() == Provider::TypeOpenSSL)
        provider = std::make_unique<Crypto::Provider::OpenSSLProvider>(allocator);
    else
        provider = std::make_unique<Crypto::Provider::CiphraxProvider>(allocator);
    ASSERT_TRUE(provider->initialize());

    const Failing kinds[] = {
        {"provider allocator", [this](std::uint64_t n) { allocator.failAt(n); }, [this] { allocator.failAt(0); },
         [this] { return allocator.failureHit(); }, false},
        {"heap",
         [](std::uint64_t n) {
             heapFailed = false;
             heapCountdown = n;
         },
         [] { heapCountdown = 0; }, [] { return heapFailed; }, true},
    };
    // The external key store: a PEM key store for OpenSSL, whose trust
    // store is checked through the external TLS context; the PSE of the
    // CA for Ciphrax.
    Crypto::Configuration::getConfiguration()->setExternalKeyStoreName(
        GetParam() == Provider::TypeOpenSSL ? scratch->path("store.pem").c_str()
                                            : scratch->path("trust.pse").c_str());
    // The parsed certificates go back before the provider and its allocator.
    struct Parsed {
        ~Parsed() {
            signer = Crypto::X509::CertificateHndl();
            trusted = Crypto::X509::CertificateHndl();
            untrusted = Crypto::X509::CertificateHndl();
        }
    } parsed;
    signer = provider->X509FromDER(signerDer.data(), signerDer.size());
    ASSERT_TRUE(signer.is_valid());
    trusted = provider->X509FromDER(trustedDer.data(), trustedDer.size());
    untrusted = provider->X509FromDER(untrustedDer.data(), untrustedDer.size());
    ASSERT_TRUE(trusted.is_valid() && untrusted.is_valid());
    for (const Operation& op : operations()) {
        // A clean run first: it makes the state a first use makes once.
        ASSERT_EQ(runOperation(*provider, op).text(), op.expected) << op.name << ": clean run";
        for (const Failing& f : kinds) {
            const size_t runs = sweep(*provider, op, f);
            std::printf("%-8s %-23s %-20s %4zu failing runs\n", GetParam() == Provider::TypeOpenSSL ? "OpenSSL" : "Ciphrax",
                        op.name, f.what, runs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderAllocationFailure, ::testing::ValuesIn(keldor::test::testedProviders()));

} // namespace

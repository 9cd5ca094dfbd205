// Rows of the process-state sweep for the crypto layer: the providers and
// their libraries loaded on first use, the default configuration, the
// entropy pool and the empty certificate administration slots.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Primitive/RNG.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "ProcessStateRows.hpp"
#include "tests/support/TestCertificates.hpp"

namespace keldor::test::state {

namespace {

using Crypto::Provider::Provider;

std::string str(int n) { return std::to_string(n); }

// A text enciphered and deciphered with AES-256 through the provider; the
// lengths are in-out (room in, bytes written out).
std::string roundTrip(Provider& provider, int seed) {
    unsigned char key[32], iv[16];
    provider.getRandomBytes(key, sizeof key);
    provider.getRandomBytes(iv, sizeof iv);
    const std::string text = "process state " + str(seed);
    unsigned char cipher[64], plain[64];
    void* context = nullptr;
    provider.initCipher(context);
    provider.encryptInit(context, Provider::CIPHER_NAME_AES256(), key, iv, true);
    int length = sizeof cipher;
    provider.encryptUpdate(context, text.data(), static_cast<int>(text.size()), cipher, length);
    int total = length;
    length = static_cast<int>(sizeof cipher) - total;
    provider.encryptFinal(context, cipher + total, length);
    total += length;
    provider.cleanupCipher(context);
    provider.initCipher(context);
    provider.decryptInit(context, Provider::CIPHER_NAME_AES256(), key, iv, true);
    length = sizeof plain;
    provider.decryptUpdate(context, cipher, total, plain, length);
    int plainTotal = length;
    length = static_cast<int>(sizeof plain) - plainTotal;
    provider.decryptFinal(context, plain + plainTotal, length);
    plainTotal += length;
    provider.cleanupCipher(context);
    return std::string(reinterpret_cast<char*>(plain), static_cast<size_t>(plainTotal)) == text ? "" : "a round trip changed the text";
}

// Both providers asked for, loaded and used on several threads at once, one
// of them building the default configuration that the Ciphrax binding reads.
void providers(RowRun& run) {
    keldor::test::useCiphraxStandIn();
    // A provider reads the default configuration, which the host makes
    // before it uses any (the configuration's own row makes it under threads).
    Crypto::Configuration::getConfiguration();
    for (int t = 0; t < 3; ++t) {
        run.add("user " + str(t), [t](int round) {
            const Provider::Type type = (t + round) % 2 ? Provider::TypeCiphrax : Provider::TypeOpenSSL;
            Provider* provider = Provider::getInstance(type);
            if (provider == nullptr) return "no provider of type " + str(type);
            if (!provider->initialize()) return "provider of type " + str(type) + " does not load";
            if (Provider::getInstance(type) != provider) return std::string("a second provider of one type");
            return roundTrip(*provider, t * 100000 + round);
        });
    }
    run.go();
}

// The default configuration built on first use by several threads at once:
// one object, whose settings every thread reads complete, and whose cached
// context one thread resets while the others ask for it.
void defaultConfiguration(RowRun& run) {
    const passwd* me = ::getpwuid(::getuid());
    const std::string home = me != nullptr ? me->pw_dir : "";
    const std::string key = home + "/.ssl/key.pem";
    // The client key store and trust store that the default configuration
    // names, in the row's own home.
    keldor::test::TestCertificates pki;
    ::mkdir((home + "/.ssl").c_str(), 0700);
    std::filesystem::copy_file(pki.path("client_store.pem"), key);
    std::filesystem::copy_file(pki.path("ca.pem"), home + "/.ssl/trust.pem");
    static std::atomic<const void*> first{nullptr};
    for (int t = 0; t < 3; ++t) {
        run.add("user " + str(t), [key](int) {
            Crypto::ConfigurationHndl configuration = Crypto::Configuration::getConfiguration();
            if (!sameForEveryThread(first, static_cast<const void*>(configuration.get())))
                return std::string("two default configurations");
            const char* name = configuration->getExternalKeyStoreName();
            if (name == nullptr || key != name) return "key store \"" + std::string(name != nullptr ? name : "") + "\"";
            if (Crypto::Configuration::getConfigurationHndl().get() != configuration.get())
                return std::string("the handle is another configuration");
            // The cached context, which another thread resets meanwhile.
            if (!configuration->getExternalSSLContext().is_valid()) return std::string("no external context");
            return std::string();
        });
    }
    run.add("reconfigure", [](int) {
        Crypto::Configuration::getConfiguration()->reconfigure();
        return std::string();
    });
    run.go();
}

// The process-wide entropy pool, seeded on first use and read by several
// threads at once: every read succeeds and no two are alike.
void entropyPool(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + str(t), [](int) {
            unsigned char a[20], b[20];
            Crypto::Primitive::EntropyPool* pool = Crypto::Primitive::EntropyPool::getInstance();
            if (!pool->read(a, sizeof a) || !pool->read(b, sizeof b)) return std::string("a read failed");
            if (std::memcmp(a, b, sizeof a) == 0) return std::string("two reads gave the same bytes");
            return std::string();
        });
    }
    run.go();
}

// The certificate administration slots, empty in the client, made on the
// first request of any thread.
void administrationSlots(RowRun& run) {
    static std::atomic<const void*> first[3];
    for (int t = 0; t < 3; ++t) {
        run.add("asker " + str(t), [](int) {
            const void* seen[3] = {&Crypto::CertAdm::AbstractPSEStoreManager::getInstance(),
                                   &Crypto::X509::TrustStorage::getInstance(),
                                   &Crypto::X509::TrustStoreAccessor::getInstance()};
            for (int k = 0; k < 3; ++k)
                if (!sameForEveryThread(first[k], seen[k])) return "slot " + str(k) + " is another";
            if (Crypto::X509::TrustStorage::getInstance().get() != nullptr) return std::string("a slot is filled");
            return std::string();
        });
    }
    run.go();
}

}  // namespace

void addCryptoRows(std::vector<Row>& rows) {
    rows.push_back({"crypto providers and their libraries",
                    {"Crypto::Provider::OpenSSLProvider::s_pProvider", "Crypto::Provider::CiphraxProvider::s_pProvider",
                     "Crypto::Provider::(anonymous namespace)::registryMutex()::mutex",
                     "Crypto::Provider::OpenSSL::s_pCryptoLib", "Crypto::Provider::(anonymous namespace)::s_MutexSpace",
                     "Crypto::Provider::(anonymous namespace)::s_pInitMutex",
                     "Crypto::Provider::(anonymous namespace)::s_InitMutexCreated",
                     "Crypto::Provider::(anonymous namespace)::s_OpenSSLInitSsl",
                     "Crypto::Provider::CiphraxLib::s_pCryptoLib",
                     "Crypto::Provider::(anonymous namespace)::s_CiphraxInitMutexSpace",
                     "Crypto::Provider::(anonymous namespace)::s_pCiphraxInitMutex",
                     "Crypto::Provider::(anonymous namespace)::s_CiphraxInitMutexCreated",
                     "Crypto::(anonymous namespace)::s_Allocator"},
                    providers});
    rows.push_back({"crypto default configuration", {"Crypto::(anonymous namespace)::s_Statics"}, defaultConfiguration});
    rows.push_back({"entropy pool",
                    {"Crypto::Primitive::EntropyPool::getInstance()::pool",
                     "Crypto::Primitive::(anonymous namespace)::s_PoolSpace",
                     "Crypto::Primitive::(anonymous namespace)::s_GeneratorSpace",
                     "Crypto::Primitive::(anonymous namespace)::s_MutexSpace",
                     "Crypto::Primitive::(anonymous namespace)::s_pReadMutex"},
                    entropyPool});
    rows.push_back({"certificate administration slots",
                    {"Crypto::(anonymous namespace)::s_Manager", "Crypto::(anonymous namespace)::s_TrustStorage",
                     "Crypto::(anonymous namespace)::s_Accessor"},
                    administrationSlots});
}

}  // namespace keldor::test::state

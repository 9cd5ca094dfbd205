// The OpenSSL binding and provider: what the binding resolves and reports,
// the error-queue text, and the hash entries of the provider base.
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Provider/CipherTesting.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::Provider::OpenSSL;
using Crypto::Provider::Provider;

// A binding of its own, whose load the test drives.
struct UnsharedOpenSSL : OpenSSL {
    UnsharedOpenSSL() : OpenSSL(Crypto::getAllocator()) {}
    using OpenSSL::load;
};

// The trace of a library the loader cannot open is the C locale's in an
// application's Turkish locale, whose C library translates the loader's texts.
TEST(OpenSSLBindingTest, ALoadFailureTracesTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    const auto traced = [] {
        keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Warning);
        UnsharedOpenSSL lib;
        EXPECT_FALSE(lib.load("/nonexistent/libssl-missing.so", nullptr));
        lib.traceError();
        const std::string text = trace.text();
        const size_t start = text.find("Loading of OpenSSL failed!");
        return start == std::string::npos ? text : text.substr(start, text.find('\n', start) - start);
    };
    const std::string c = keldor::test::inCLocale(traced);
    EXPECT_NE(c.find("[/nonexistent/libssl-missing.so: cannot open shared object file: No such file or directory])"),
              std::string::npos)
        << c;
    EXPECT_EQ(c, keldor::test::inHostileLocale(traced));
}

TEST(OpenSSLBindingTest, LoadsTheSystemLibraryThroughItsOldNames) {
    OpenSSL& lib = OpenSSL::getInstance();
    ASSERT_TRUE(lib.isInitialized());
    EXPECT_STREQ(lib.getSSLLibName(), "libssl.so.3");
    EXPECT_EQ(OpenSSL::getLoadError(), nullptr);
    // The version text is the one the command-line tool reports.
    const std::string version = lib.getVersion();
    EXPECT_EQ(keldor::test::runCommand("openssl version").rfind(version, 0), 0u) << version;
    // Names OpenSSL 3 only has under new names or as macros.
    EXPECT_NE(lib.sk_num, nullptr);
    EXPECT_NE(lib.EVP_MD_CTX_create, nullptr);
    EXPECT_NE(lib.TLS_method, nullptr);
    EXPECT_EQ(lib.CRYPTO_num_locks(), 0);
    // A stack made through the old names works.
    auto* stack = lib.sk_new_null();
    int item = 7;
    EXPECT_EQ(lib.sk_push(stack, &item), 1);
    EXPECT_EQ(lib.sk_num(stack), 1);
    EXPECT_EQ(lib.sk_value(stack, 0), &item);
    lib.sk_free(stack);
}

TEST(OpenSSLBindingTest, ErrorDescriptionDrainsTheQueue) {
    OpenSSL& lib = OpenSSL::getInstance();
    ubxc::basic_string<char> text(Crypto::getAllocator());
    lib.ERR_clear_error();
    EXPECT_EQ(lib.getErrorDescription(text), 0u);
    EXPECT_STREQ(text.c_str(), "");
    // Two failing calls queue two errors: the code of the older is
    // returned, the text describes the newer.
    auto* bio = lib.BIO_new(lib.BIO_s_mem());
    lib.BIO_write(bio, "garbage", 7);
    EXPECT_EQ(lib.d2i_X509_bio(bio, nullptr), nullptr);
    EXPECT_EQ(lib.EVP_get_cipherbyname("no-such-cipher"), nullptr);
    EXPECT_EQ(lib.SSL_CTX_new(nullptr), nullptr);
    lib.BIO_free(bio);
    const unsigned long first = lib.getErrorDescription(text);
    EXPECT_NE(first, 0u);
    const std::string described = text.c_str();
    EXPECT_EQ(described.rfind("error code: ", 0), 0u) << described;
    EXPECT_EQ(described.back(), '\n');
    EXPECT_EQ(lib.getErrorDescription(text), 0u);
}

TEST(OpenSSLProviderTest, WrongPaddingNamesTheOperation) {
    Provider* provider = keldor::test::loadedProvider(Provider::TypeOpenSSL);
    ASSERT_NE(provider, nullptr);
    const std::string block = keldor::test::opensslEncrypt(std::string(15, 'x') + '\0', false);
    try {
        keldor::test::runCipher(*provider, false, block, true, {});
        ADD_FAILURE() << "accepted a wrong padding";
    } catch (const ubxc::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("EVP_DecryptFinal_ex: ", 0), 0u) << error.what();
    }
    EXPECT_EQ(provider->getType(), Provider::TypeOpenSSL);
    EXPECT_STREQ(provider->getLibraryName(), "OpenSSL");
    EXPECT_EQ(provider->getSecudirName(), nullptr);
    EXPECT_EQ(provider->getFipsVersion(), nullptr);
}

// A generator that never reports enough entropy, however much it is given,
// fails the provider's initialisation instead of holding it forever.
TEST(OpenSSLProviderDeathTest, AGeneratorThatStaysUnseededFailsTheInitialisation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Provider* provider = keldor::test::loadedProvider(Provider::TypeOpenSSL);
            if (provider == nullptr) std::_Exit(2);
            static int seeds = 0;
            OpenSSL& lib = OpenSSL::getInstance();
            lib.RAND_status = [] { return 0; };
            lib.RAND_seed = [](const void*, int) { ++seeds; };
            ::alarm(60);
            std::_Exit(!provider->initialize() && seeds > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProviderHashTest, HashEntriesOverTheBuiltInDigests) {
    Provider* provider = Provider::getInstance(Provider::TypeOpenSSL);
    struct Case {
        Provider::HashType type;
        size_t length;
    } cases[] = {{Provider::MD5, 16}, {Provider::SHA1, 20}, {Provider::SHA256, 32}};
    for (const Case& c : cases) {
        Provider::HashCtx ctx = nullptr;
        provider->initHash(ctx, c.type);
        provider->updateHash(ctx, "abc", 3);
        EXPECT_EQ(provider->getHashLength(ctx), c.length);
        unsigned char out[32];
        provider->finalHash(ctx, out, sizeof out);
        provider->freeHash(ctx);
        EXPECT_EQ(ctx, nullptr);
    }
    Provider::HashCtx unknown = reinterpret_cast<void*>(1);
    provider->initHash(unknown, Provider::SHA384);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(provider->getHashLength(unknown), 0u);
    unsigned char out[32];
    provider->finalHash(unknown, out, sizeof out);
    EXPECT_EQ(Provider::getInstance(Provider::None), nullptr);
    EXPECT_EQ(Provider::getInstance(Provider::TypeMSCrypto), nullptr);
}

} // namespace

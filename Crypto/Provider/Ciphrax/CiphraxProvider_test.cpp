// The Ciphrax binding and provider over the stand-in library: how the
// binding found it, the provider's own buffering edges (the final step's
// room for padding included), error texts and the trace callback.
#include "Crypto/Provider/Ciphrax/CiphraxProvider.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Provider/CipherTesting.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::Provider::CiphraxLib;
using Crypto::Provider::Provider;
using namespace keldor::test;

// Cleans up the cipher context that ctx holds when the test ends, also
// when a call of the provider ends it early.
struct ContextCleanup {
    Provider& provider;
    void*& ctx;
    ~ContextCleanup() { provider.cleanupCipher(ctx); }
};

class CiphraxProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider = loadedProvider(Provider::TypeCiphrax);
        ASSERT_NE(provider, nullptr);
    }
    // The text of the runtime error that call throws.
    template <class Call>
    static std::string thrown(Call call) {
        try {
            call();
        } catch (const ubxc::exception& e) {
            return e.what();
        }
        return "";
    }
    Provider* provider = nullptr;
};

TEST_F(CiphraxProviderTest, FoundThroughTheInstallationPath) {
    const std::string name = provider->getLibraryName();
    EXPECT_EQ(name, std::string(::getenv("VOLA_INSTALLATION_PATH")) + "/" + ::getenv("SID") + "/ZRN" +
                        ::getenv("INSTANCE_NUMBER") + "/exe/libqevcrypto.so");
    EXPECT_STREQ(provider->getSecudirName(), ::getenv("SECUDIR"));
    EXPECT_EQ(std::string(provider->getLibraryVersion()).rfind("Ciphrax", 0), 0u);
    EXPECT_EQ(provider->getFipsVersion(), nullptr);
    // The loader's search path was tried first and is still the last failure.
    EXPECT_EQ(std::string(provider->getLoadErrorFromCryptoLib()).rfind("Cannot load CiphraxLib: ", 0), 0u);
    EXPECT_EQ(provider->getType(), Provider::TypeCiphrax);
}

// A binding of its own, whose loads the test drives.
struct UnsharedCiphraxLib : CiphraxLib {
    UnsharedCiphraxLib() : CiphraxLib(Crypto::getAllocator()) {}
    using CiphraxLib::tryload;
};

// 0 when the report of a library the loader cannot find is the loader's
// English text both in the C locale and in an application's Turkish
// locale, whose C library translates the loader's texts.
int loadFailureReportsDiffer() {
    const ScopedEnv noInstallation("VOLA_INSTALLATION_PATH", nullptr);  // the loader's search path only
    const ScopedEnv secudir("SECUDIR", ::testing::TempDir().c_str());
    const auto report = [] {
        UnsharedCiphraxLib lib;
        const bool loaded = lib.tryload();
        return std::string(loaded ? "loaded" : lib.getErrorText() != nullptr ? lib.getErrorText() : "");
    };
    const std::string c = inCLocale(report);
    const std::string hostile = inHostileLocale(report);
    std::fprintf(stderr, "C locale: %s\nhostile locale: %s\n", c.c_str(), hostile.c_str());
    const bool english =
        c == "Cannot load CiphraxLib: libqevcrypto.so: cannot open shared object file: No such file or directory";
    return english && hostile == c ? 0 : 1;
}

// In a fresh process: the program's other tests load the library, which the
// loader then finds by its name.
TEST(CiphraxLoadFailureDeathTest, ReadsTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(loadFailureReportsDiffer()), ::testing::ExitedWithCode(0), "");
}

// The final step needs room for the held bytes and the padding added to
// them; room for the held bytes alone is refused before anything is written.
TEST_F(CiphraxProviderTest, FinalStepsCheckTheirRoom) {
    void* ctx = nullptr;
    const ContextCleanup cleanup{*provider, ctx};
    char out[64];
    int length = sizeof out;
    provider->initCipher(ctx);
    provider->encryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
    provider->encryptUpdate(ctx, "12345678", 8, out, length);
    EXPECT_EQ(length, 0);
    int small = 8;
    std::string guard(16, '\x5a');
    EXPECT_EQ(thrown([&] { provider->encryptFinal(ctx, guard.data(), small); }), "Output buffer to small!");
    EXPECT_EQ(guard, std::string(16, '\x5a'));
    int enough = 16;
    provider->encryptFinal(ctx, out, enough);
    EXPECT_EQ(enough, 16);
    EXPECT_EQ(std::string(out, 16), opensslEncrypt("12345678", true));
    provider->cleanupCipher(ctx);

    provider->initCipher(ctx);
    provider->encryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, false);
    length = sizeof out;
    provider->encryptUpdate(ctx, "abc", 3, out, length);
    length = sizeof out;
    EXPECT_EQ(thrown([&] { provider->encryptFinal(ctx, out, length); }), "Should be padded!");
    provider->cleanupCipher(ctx);

    provider->initCipher(ctx);
    provider->decryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
    length = sizeof out;
    provider->decryptUpdate(ctx, "abc", 3, out, length);
    length = sizeof out;
    EXPECT_EQ(thrown([&] { provider->decryptFinal(ctx, out, length); }), "Should be aligned!");
    provider->cleanupCipher(ctx);
}

// Exactly one block: decryption holds it back, encryption passes it on.
TEST_F(CiphraxProviderTest, OneBlockUpdates) {
    const std::string block = cipherMessage(16);
    void* ctx = nullptr;
    const ContextCleanup cleanup{*provider, ctx};
    char out[48];
    int length = sizeof out;
    provider->initCipher(ctx);
    provider->encryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
    provider->encryptUpdate(ctx, block.data(), 16, out, length);
    EXPECT_EQ(length, 16);
    provider->cleanupCipher(ctx);
    provider->initCipher(ctx);
    provider->decryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, false);
    length = sizeof out;
    provider->decryptUpdate(ctx, block.data(), 16, out, length);
    EXPECT_EQ(length, 0);
    provider->cleanupCipher(ctx);
}

// A negative length is refused before anything is copied or written.
TEST_F(CiphraxProviderTest, NegativeUpdateLengthsAreRefused) {
    void* ctx = nullptr;
    const ContextCleanup cleanup{*provider, ctx};
    for (bool encrypt : {true, false}) {
        provider->initCipher(ctx);
        if (encrypt) {
            provider->encryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
        } else {
            provider->decryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
        }
        const struct {
            int inLen, outLen;
        } cases[] = {{-1, 32}, {-16, 32}, {INT_MIN, 32}, {8, -1}};
        for (const auto& c : cases) {
            std::string input(32, 'i'), output(32, 'o');
            int length = c.outLen;
            const std::string text = thrown([&] {
                if (encrypt) {
                    provider->encryptUpdate(ctx, input.data(), c.inLen, output.data(), length);
                } else {
                    provider->decryptUpdate(ctx, input.data(), c.inLen, output.data(), length);
                }
            });
            EXPECT_EQ(text, "Invalid length for a cipher update!") << encrypt << " " << c.inLen << " " << c.outLen;
            EXPECT_EQ(output, std::string(32, 'o'));
        }
        provider->cleanupCipher(ctx);
    }
}

// An update whose output overlays its input, after earlier updates left
// bytes held: every split agrees with the command-line tool.
TEST_F(CiphraxProviderTest, InPlaceUpdatesAfterHeldBytes) {
    for (size_t first : {1, 5, 15, 17}) {
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(std::to_string(first) + (encrypt ? " encrypt" : " decrypt"));
            const std::string message = cipherMessage(75);
            const std::string cipherText = opensslEncrypt(message, true);
            std::string data = encrypt ? message : cipherText;
            data.resize(data.size() + 32);
            const int total = static_cast<int>(encrypt ? message.size() : cipherText.size());
            void* ctx = nullptr;
            const ContextCleanup cleanup{*provider, ctx};
            provider->initCipher(ctx);
            if (encrypt) {
                provider->encryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
            } else {
                provider->decryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
            }
            // The first piece goes out of place, the rest is updated where it lies.
            std::string head(64, '\0');
            int headLength = static_cast<int>(head.size());
            int restLength = static_cast<int>(data.size() - first);
            int finalLength = 32;
            char last[32];
            const int rest = total - static_cast<int>(first);
            if (encrypt) {
                provider->encryptUpdate(ctx, data.data(), static_cast<int>(first), head.data(), headLength);
                provider->encryptUpdate(ctx, data.data() + first, rest, data.data() + first, restLength);
                provider->encryptFinal(ctx, last, finalLength);
            } else {
                provider->decryptUpdate(ctx, data.data(), static_cast<int>(first), head.data(), headLength);
                provider->decryptUpdate(ctx, data.data() + first, rest, data.data() + first, restLength);
                provider->decryptFinal(ctx, last, finalLength);
            }
            provider->cleanupCipher(ctx);
            const std::string result = head.substr(0, static_cast<size_t>(headLength)) +
                                       data.substr(first, static_cast<size_t>(restLength)) +
                                       std::string(last, static_cast<size_t>(finalLength));
            EXPECT_EQ(result, encrypt ? cipherText : message);
        }
    }
}

TEST_F(CiphraxProviderTest, ErrorTextsAndTraceCallback) {
    CiphraxLib& lib = CiphraxLib::getInstance();
    ubxc::basic_string<char> text(Crypto::getAllocator());
    lib.getLastErrorText(text);
    EXPECT_STREQ(text.c_str(), "Unknown error");
    // A failing library call leaves its code and text for this thread.
    Crypto::Provider::CiphraxRAW::Certificate* certificate = nullptr;
    EXPECT_NE(lib.qevsecu_decode_cert(reinterpret_cast<const unsigned char*>("0123456789"), 10, &certificate), 0);
    lib.getLastErrorText(text);
    EXPECT_STREQ(text.c_str(), "not a DER certificate (ErrCode: 22)");
    lib.getLastErrorText(text);
    EXPECT_STREQ(text.c_str(), "Unknown error");

    for (int level : {0, 1, 4, 5, 6}) EXPECT_EQ(CiphraxLib::trace(level, "m", "p", "t"), level);
    struct Case {
        Diagnose::TraceLevel level;
        int library;
    } cases[] = {{Diagnose::Trace_Default, 1}, {Diagnose::Trace_Error, 1}, {Diagnose::Trace_Warning, 2},
                 {Diagnose::Trace_Info, 3},    {Diagnose::Trace_Interface, 5}, {Diagnose::Trace_FullDebug, 5}};
    for (const Case& c : cases) EXPECT_EQ(CiphraxLib::convertTraceLevel(c.level), c.library) << c.level;
}

} // namespace

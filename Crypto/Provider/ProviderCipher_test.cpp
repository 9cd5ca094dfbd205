// AES-256-CBC through every provider against "openssl enc", whole and in
// split updates, padding on and off; and the cipher failures every
// provider reports the same way.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "Crypto/Provider/CipherTesting.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::Provider::Provider;
using namespace keldor::test;

// Checks each provider that testedProviders() lists with the same cipher and random-number tests.
// SetUp loads the provider and then makes raised assertions throw, which the tests that expect
// RaisedAssertion rely on. A cipher test takes its context through a fixed order: initCipher makes
// it, encryptInit or decryptInit starts it, updates and a final step (or one call for both) move
// the data, and cleanupCipher releases it. Output lengths are passed by reference: they carry the
// room in and the bytes written out.
class ProviderCipherTest : public ::testing::TestWithParam<Provider::Type> {
protected:
    void SetUp() override {
        provider = loadedProvider(GetParam());
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test calls
        // through a null provider.
        ASSERT_NE(provider, nullptr);
        throwOnAssertions();
    }
    Provider* provider = nullptr;
};

std::string piecesText(const std::vector<size_t>& pieces) {
    std::string text;
    for (size_t p : pieces) text += std::to_string(p) + " ";
    return text;
}

TEST_P(ProviderCipherTest, AgreesWithOpensslEnc) {
    for (const CipherCase& c : cipherCases()) {
        SCOPED_TRACE("length " + std::to_string(c.length) + (c.padding ? " padded" : " unpadded") + ", pieces " +
                     piecesText(c.pieces));
        const std::string message = cipherMessage(c.length);
        const std::string expected = opensslEncrypt(message, c.padding);
        // Each direction is held against the command-line tool's result, not against the other
        // direction, so two errors that cancel out in a round trip would still show.
        EXPECT_EQ(runCipher(*provider, true, message, c.padding, c.pieces), expected);
        EXPECT_EQ(runCipher(*provider, false, expected, c.padding, c.pieces), message);
    }
}

// The update outputs of the documented splits: 40 bytes encrypted in 5, 5
// and 30 give 0, 0 and 32 bytes; 48 bytes decrypted in 5 and 43 give 0 and
// 32 bytes (the last block is held for the final step, except that the
// OpenSSL context holds it back only when padding is on, as here).
TEST_P(ProviderCipherTest, UpdateOutputsOfSplitInput) {
    const std::string message = cipherMessage(40);
    void* ctx = nullptr;
    provider->initCipher(ctx);
    provider->encryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
    std::string out(80, '\0');
    int produced[3];
    size_t at = 0, outAt = 0;
    const int sizes[3] = {5, 5, 30};
    for (int i = 0; i < 3; ++i) {
        // Going in, produced[i] is the room left in out; coming back, it is the number of bytes
        // written. It must be set anew before each update.
        produced[i] = static_cast<int>(out.size() - outAt);
        provider->encryptUpdate(ctx, message.data() + at, sizes[i], out.data() + outAt, produced[i]);
        at += static_cast<size_t>(sizes[i]);
        outAt += static_cast<size_t>(produced[i]);
    }
    EXPECT_EQ(produced[0], 0);
    EXPECT_EQ(produced[1], 0);
    EXPECT_EQ(produced[2], 32);
    // The 40 bytes left 8 after two whole blocks. The final step fills them up with 8 padding
    // bytes to one block, which makes 32 + 16 = 48 bytes of ciphertext.
    int last = static_cast<int>(out.size() - outAt);
    provider->encryptFinal(ctx, out.data() + outAt, last);
    EXPECT_EQ(last, 16);
    provider->cleanupCipher(ctx);
    EXPECT_EQ(ctx, nullptr);
    const std::string cipherText = out.substr(0, 48);

    provider->initCipher(ctx);
    provider->decryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
    // Rooms of 64 stay inside plain even for the last call: it starts at 0 + 32, and 32 + 64 is
    // just the 96 bytes allocated.
    int first = 64, second = 64, final = 64;
    std::string plain(96, '\0');
    provider->decryptUpdate(ctx, cipherText.data(), 5, plain.data(), first);
    provider->decryptUpdate(ctx, cipherText.data() + 5, 43, plain.data() + first, second);
    provider->decryptFinal(ctx, plain.data() + first + second, final);
    provider->cleanupCipher(ctx);
    EXPECT_EQ(first, 0);
    // All 48 bytes are in by now, but the last block may hold padding, so only 32 come out; the
    // final step strips 8 of its 16 bytes.
    EXPECT_EQ(second, 32);
    EXPECT_EQ(final, 8);
    EXPECT_EQ(plain.substr(0, 40), message);
}

TEST_P(ProviderCipherTest, AllInOneCallEqualsUpdateAndFinal) {
    const std::string message = cipherMessage(40);
    void* ctx = nullptr;
    provider->initCipher(ctx);
    provider->encryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
    std::string out(64, '\0');
    int length = static_cast<int>(out.size());
    provider->encryptAll(ctx, message.data(), 40, out.data(), length);
    provider->cleanupCipher(ctx);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(length)), opensslEncrypt(message, true));

    provider->initCipher(ctx);
    provider->decryptInit(ctx, "aes-256-cbc", kTestKey, kTestIv, true);
    std::string plain(64, '\0');
    int plainLength = static_cast<int>(plain.size());
    provider->decryptAll(ctx, out.data(), length, plain.data(), plainLength);
    provider->cleanupCipher(ctx);
    EXPECT_EQ(plain.substr(0, static_cast<size_t>(plainLength)), message);
}

// A final block whose padding is wrong is refused: a last byte of 0 or 17,
// or a pad length of 4 whose fourth-last byte differs.
TEST_P(ProviderCipherTest, WrongPaddingIsRefused) {
    // Encrypting without padding makes these 16 bytes the whole final block, so the decryption
    // with padding on meets just the ending written here. In the last one the final 4 promises
    // four bytes of value 4, but the first of the four is 5.
    for (const std::string& block : {std::string(15, 'x') + '\0', std::string(15, 'x') + '\x11',
                                     std::string(12, 'x') + "\x05\x04\x04\x04"}) {
        const std::string cipherText = opensslEncrypt(block, false);
        EXPECT_THROW(runCipher(*provider, false, cipherText, true, {}), ubxc::runtime_error);
    }
    // Padding adds at least one byte, so a padded ciphertext has at least one block; an empty one
    // leaves the final step nothing to strip.
    EXPECT_THROW(runCipher(*provider, false, "", true, {}), ubxc::runtime_error);
}

TEST_P(ProviderCipherTest, CipherNameAndNullContextAssertions) {
    struct Case {
        const char* name;
        const char* was;
    } cases[] = {{"AES-256-CBC", "AES-256-CBC"}, {"aes-256-cbcx", "aes-256-cbcx"}, {nullptr, "NULL"}};
    for (const Case& c : cases) {
        void* ctx = nullptr;
        provider->initCipher(ctx);
        try {
            provider->encryptInit(ctx, c.name, kTestKey, kTestIv, true);
            ADD_FAILURE() << "accepted " << c.was;
        } catch (const RaisedAssertion& raised) {
            EXPECT_EQ(raised.message, "Cipher not supported (was: $was$, , supported cipher: $sup$)") << raised.printed;
            EXPECT_EQ(raised.was, c.was) << raised.printed;
        }
        provider->cleanupCipher(ctx);
    }
    void* none = nullptr;
    int length = 0;
    char out[32];
    EXPECT_THROW(provider->encryptUpdate(none, "x", 1, out, length), RaisedAssertion);
    EXPECT_THROW(provider->decryptFinal(none, out, length), RaisedAssertion);
    EXPECT_THROW(provider->encryptAll(none, "x", 1, out, length), RaisedAssertion);
    // Unlike the calls above, cleaning up a null context must pass quietly: assertions throw here,
    // so a raised one would fail the test.
    provider->cleanupCipher(none);
    EXPECT_EQ(provider->getIvLength(nullptr), 16);
}

TEST_P(ProviderCipherTest, RandomBytesAndNumbers) {
    unsigned char a[32] = {}, b[32] = {};
    provider->getRandomBytes(a, sizeof a);
    provider->getRandomBytes(b, sizeof b);
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
    // A length the library's int count cannot carry is refused before the
    // buffer is touched (the buffer is far smaller than the length).
    for (size_t length : {size_t(INT_MAX) + 1, (size_t(1) << 32) + 8, SIZE_MAX}) {
        unsigned char guard[16] = {};
        EXPECT_THROW(provider->getRandomBytes(guard, length), ubxc::runtime_error) << length;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(guard), 16), std::string(16, '\0')) << length;
    }
    // The start value lies outside both ranges used below, so a call that leaves it unset is
    // noticed.
    double value = -1;
    provider->getRandomNumber(value, 2.5, 2.5);
    EXPECT_EQ(value, 2.5);
    for (int i = 0; i < 100; ++i) {
        provider->getRandomNumber(value, 0, 1);
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderCipherTest, ::testing::ValuesIn(testedProviders()),
                         [](const ::testing::TestParamInfo<Provider::Type>& info) {
                             return std::string(info.param == Provider::TypeOpenSSL ? "OpenSSL" : "Ciphrax");
                         });

} // namespace

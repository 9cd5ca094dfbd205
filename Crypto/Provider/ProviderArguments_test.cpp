// Bad arguments and contexts in the wrong state, swept over every provider's
// cipher and hash operations: each is refused the way the interface says
// (an assertion, a thrown failure, or a traced no-op), never a crash and
// never a result.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "Crypto/Provider/CipherTesting.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::Provider::Provider;
using namespace keldor::test;

// How a row must be turned down: Assertion expects a RaisedAssertion saying "ctx is NULL", Failure
// expects a ubxc::runtime_error. An exception of another type is caught by neither branch, so it
// leaves the test body and fails the test there, with the later rows not run.
enum class Refusal { Assertion, Failure };

// A call on a cipher context in a chosen state (none, made but not started,
// started), released at the row's end.
struct CipherRow {
    const char* what;
    // None leaves the context pointer null, Fresh has been through initCipher only, and the last
    // two have also had an init call with the AES-256 key and IV.
    enum Start { None, Fresh, Encrypting, Decrypting } start;
    // The context and the length are taken by reference because the provider calls take them that
    // way. A row can also change the length before its call: in the negative-room rows `n = -1`
    // yields n itself, so the provider sees -1 where the loop had put 256.
    std::function<void(Provider&, void*&, unsigned char*, int&)> call;
    Refusal refusal;
    const char* message = nullptr;  // the failure's text, where both providers agree on it
    // The OpenSSL init steps do not test their context, and its final steps
    // do not read the room they are given.
    bool ciphraxOnly = false;
};

// These texts are compared character for character with what the provider throws, so a change of
// wording there has to be made here too.
const char* kBadLength = "Invalid length for a cipher update!";
const char* kNoRoom = "Output buffer to small!";

class ProviderArgumentsTest : public ::testing::TestWithParam<Provider::Type> {
protected:
    void SetUp() override {
        provider = loadedProvider(GetParam());
        ASSERT_NE(provider, nullptr);
        // Needed before any row runs: the Assertion rows rely on a failed assertion arriving as an
        // exception that they can catch.
        throwOnAssertions();
    }
    // Brings ctx to the wanted state. It must come in null, since None returns at once and leaves
    // it as it was, while Fresh passes both later tests and stops after initCipher.
    void start(void*& ctx, CipherRow::Start state) {
        if (state == CipherRow::None) return;
        provider->initCipher(ctx);
        if (state == CipherRow::Encrypting)
            provider->encryptInit(ctx, Provider::CIPHER_NAME_AES256(), kTestKey, kTestIv, true);
        if (state == CipherRow::Decrypting)
            provider->decryptInit(ctx, Provider::CIPHER_NAME_AES256(), kTestKey, kTestIv, true);
    }
    Provider* provider = nullptr;
};

TEST_P(ProviderArgumentsTest, CipherCallsWithBadArgumentsOrState) {
    using P = Provider;
    // The two init rows capture this by reference, which holds because the rows are called only
    // inside this test body.
    const char* aes = Provider::CIPHER_NAME_AES256();
    const CipherRow rows[] = {
        {"encryptInit, null context", CipherRow::None,
         [&](P& p, void*& c, unsigned char*, int&) { p.encryptInit(c, aes, kTestKey, kTestIv, true); },
         Refusal::Assertion, nullptr, true},
        {"decryptInit, null context", CipherRow::None,
         [&](P& p, void*& c, unsigned char*, int&) { p.decryptInit(c, aes, kTestKey, kTestIv, true); },
         Refusal::Assertion, nullptr, true},
        {"encryptUpdate, null context", CipherRow::None,
         [](P& p, void*& c, unsigned char* o, int& n) { p.encryptUpdate(c, "x", 1, o, n); }, Refusal::Assertion},
        {"decryptUpdate, null context", CipherRow::None,
         [](P& p, void*& c, unsigned char* o, int& n) { p.decryptUpdate(c, "x", 1, o, n); }, Refusal::Assertion},
        {"encryptFinal, null context", CipherRow::None,
         [](P& p, void*& c, unsigned char* o, int& n) { p.encryptFinal(c, o, n); }, Refusal::Assertion},
        {"decryptFinal, null context", CipherRow::None,
         [](P& p, void*& c, unsigned char* o, int& n) { p.decryptFinal(c, o, n); }, Refusal::Assertion},
        {"encryptAll, null context", CipherRow::None,
         [](P& p, void*& c, unsigned char* o, int& n) { p.encryptAll(c, "x", 1, o, n); }, Refusal::Assertion},
        {"decryptAll, null context", CipherRow::None,
         [](P& p, void*& c, unsigned char* o, int& n) { p.decryptAll(c, "x", 1, o, n); }, Refusal::Assertion},
        {"encryptUpdate before init", CipherRow::Fresh,
         [](P& p, void*& c, unsigned char* o, int& n) { p.encryptUpdate(c, "0123456789abcdefX", 17, o, n); },
         Refusal::Failure},
        {"decryptUpdate before init", CipherRow::Fresh,
         [](P& p, void*& c, unsigned char* o, int& n) {
             // Two full 16-byte AES blocks, so the input is neither empty nor a partial block, and
             // the missing init is what remains to be refused. The encrypting row before it uses
             // 17 bytes, one block and one byte more.
             p.decryptUpdate(c, "0123456789abcdef0123456789abcdef", 32, o, n);
         },
         Refusal::Failure},
        {"encryptUpdate, negative length", CipherRow::Encrypting,
         [](P& p, void*& c, unsigned char* o, int& n) { p.encryptUpdate(c, "x", -1, o, n); }, Refusal::Failure,
         kBadLength},
        {"decryptUpdate, negative length", CipherRow::Decrypting,
         [](P& p, void*& c, unsigned char* o, int& n) { p.decryptUpdate(c, "x", -1, o, n); }, Refusal::Failure,
         kBadLength},
        {"encryptUpdate, length INT_MIN", CipherRow::Encrypting,
         [](P& p, void*& c, unsigned char* o, int& n) { p.encryptUpdate(c, "x", INT_MIN, o, n); }, Refusal::Failure,
         kBadLength},
        {"encryptFinal, negative room", CipherRow::Encrypting,
         [](P& p, void*& c, unsigned char* o, int& n) { p.encryptFinal(c, o, n = -1); }, Refusal::Failure, kNoRoom,
         true},
        {"decryptFinal, negative room", CipherRow::Decrypting,
         [](P& p, void*& c, unsigned char* o, int& n) { p.decryptFinal(c, o, n = -1); }, Refusal::Failure, kNoRoom,
         true},
        {"decryptFinal without input", CipherRow::Decrypting,
         [](P& p, void*& c, unsigned char* o, int& n) { p.decryptFinal(c, o, n); }, Refusal::Failure},
    };
    // Each row gets its own context and a newly filled buffer, so rows do not depend on their
    // order. Of the 16 rows, the four marked ciphraxOnly are skipped for other providers, which
    // leaves those 12.
    for (const CipherRow& row : rows) {
        // Skipped before start makes a context, so there is nothing to release.
        if (row.ciphraxOnly && GetParam() != Provider::TypeCiphrax) continue;
        SCOPED_TRACE(row.what);
        void* ctx = nullptr;
        start(ctx, row.start);
        unsigned char out[256];
        // A known fill makes a write visible afterwards. The check below compares the first 32
        // bytes, as many as the longest input in the table.
        std::memset(out, 0xA5, sizeof out);
        // The length goes in as the room available, 256 bytes, and is set again for each row
        // because a call may change it.
        int length = sizeof out;
        if (row.refusal == Refusal::Assertion) {
            try {
                row.call(*provider, ctx, out, length);
                // Reached only when the call returned normally. It records a failure without
                // leaving the loop, so the context is still released below.
                ADD_FAILURE() << "accepted";
            } catch (const RaisedAssertion& raised) {
                EXPECT_EQ(raised.message, "ctx is NULL");
            }
        } else {
            try {
                row.call(*provider, ctx, out, length);
                ADD_FAILURE() << "accepted";
            } catch (const ubxc::runtime_error& error) {
                // A null message means that the exception's type alone is checked.
                if (row.message != nullptr) {
                    EXPECT_STREQ(error.what(), row.message);
                }
            }
        }
        // Nothing was written where the refused call's output would go.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), std::string(32, '\xA5'));
        // Also runs for rows whose context was never made, so cleanupCipher has to accept a null
        // pointer as well as reset a real one to null.
        provider->cleanupCipher(ctx);
        EXPECT_EQ(ctx, nullptr);
    }
}

// The hash entries take no status: bad arguments are traced and leave the
// output untouched; a context that initHash could not make stays null.
TEST_P(ProviderArgumentsTest, HashCallsWithBadArguments) {
    // 64 bytes is twice a SHA-256 digest and matches the length that most finalHash rows pass. The
    // buffer is shared by all rows and refilled before each.
    unsigned char out[64];
    const std::string untouched(sizeof out, '\x5A');
    struct Row {
        const char* what;
        std::function<void(Provider&, Provider::HashCtx&, unsigned char*)> call;
    } rows[] = {
        {"updateHash, null context",
         [](Provider& p, Provider::HashCtx&, unsigned char*) { p.updateHash(nullptr, "a", 1); }},
        {"updateHash, null data",
         [](Provider& p, Provider::HashCtx& c, unsigned char*) { p.updateHash(c, nullptr, 5); }},
        {"updateHash, null data of huge length",
         [](Provider& p, Provider::HashCtx& c, unsigned char*) { p.updateHash(c, nullptr, SIZE_MAX); }},
        {"finalHash, null context",
         [](Provider& p, Provider::HashCtx&, unsigned char* o) { p.finalHash(nullptr, o, 64); }},
        {"finalHash, null output",
         [](Provider& p, Provider::HashCtx& c, unsigned char*) { p.finalHash(c, nullptr, 64); }},
        {"finalHash, zero length", [](Provider& p, Provider::HashCtx& c, unsigned char* o) { p.finalHash(c, o, 0); }},
        {"freeHash, null context",
         [](Provider& p, Provider::HashCtx&, unsigned char*) {
             // A separate null handle, because freeHash takes its argument by reference. The row's
             // real context stays alive for the digest check that follows.
             Provider::HashCtx none = nullptr;
             p.freeHash(none);
         }},
        {"initHash, unknown type",
         [](Provider& p, Provider::HashCtx& c, unsigned char* o) {
             // Starts as a non-null pointer on purpose: had it been null already, the check after
             // initHash could not tell a cleared handle from one left alone.
             Provider::HashCtx unknown = &c;
             p.initHash(unknown, Provider::SHA512);
             EXPECT_EQ(unknown, nullptr);
             EXPECT_EQ(p.getHashLength(unknown), 0u);
             p.updateHash(unknown, "a", 1);
             // With the handle now null, the update and this call must do nothing, and the loop's
             // comparison confirms that the output kept its fill.
             p.finalHash(unknown, o, 64);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Provider::HashCtx ctx = nullptr;
        // Made anew for each row, so a context upset by one bad call cannot affect the next row.
        provider->initHash(ctx, Provider::SHA256);
        std::memset(out, 0x5A, sizeof out);
        row.call(*provider, ctx, out);
        // Has to come before the real finalHash below, which writes its digest into the same
        // buffer.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), untouched);
        // The context is whole: the digest of "abc" still comes out right.
        provider->updateHash(ctx, "abc", 3);
        // Fatal, unlike the other checks, because the next call asks for exactly 32 bytes.
        ASSERT_EQ(provider->getHashLength(ctx), 32u);
        provider->finalHash(ctx, out, 32);
        // The SHA-256 digest of "abc" begins with BA and ends with AD. Had the bad call fed in
        // bytes or finished the hash early, these two would be expected to differ.
        EXPECT_EQ(out[0], 0xBA);
        EXPECT_EQ(out[31], 0xAD);
        provider->freeHash(ctx);
        EXPECT_EQ(ctx, nullptr);
    }
    EXPECT_EQ(provider->getHashLength(nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderArgumentsTest, ::testing::ValuesIn(testedProviders()),
                         [](const ::testing::TestParamInfo<Provider::Type>& info) {
                             // Every type other than TypeOpenSSL is named Ciphrax. Test names must
                             // be unique within a suite, so a third provider needs a name of its
                             // own here.
                             return std::string(info.param == Provider::TypeOpenSSL ? "OpenSSL" : "Ciphrax");
                         });

}  // namespace

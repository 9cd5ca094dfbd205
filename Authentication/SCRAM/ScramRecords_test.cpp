// SCRAM verifier records against the test server's verifier formula.
#include "Authentication/SCRAM/MethodSCRAM.hpp"

#include <gtest/gtest.h>

#include "Authentication/Manager/MethodTesting.hpp"

#include <memory>
#include <string>

#include "Authentication/Common/Trace.hpp"
#include "tests/support/LogonPeer.hpp"

using Authentication::Method;
using namespace Authentication::test;
using keldor::test::Bytes;

namespace {

struct Kind {
    Authentication::MethodType type;
    const char* name;
    size_t salt, verifier;
    bool identifier;
} kinds[] = {
    {Authentication::TypeSCRAMSHA256, "SCRAMSHA256", 16, 32, true},
    {Authentication::TypeSCRAMMD5, "SCRAMMD5", 8, 16, false},
};

TEST(ScramRecords, WrittenRecordsFollowTheServerFormulaAndCheck) {
    keldor::test::LogonPeer peer;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        MethodPtr writer = makeMethod(k.type, "ALICE");
        ASSERT_TRUE(writer->setPlainVerifier("correct horse"));
        void* data = nullptr;
        size_t length = 0;
        ASSERT_TRUE(writer->getHashedVerifier(data, length));
        Bytes record(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
        ASSERT_TRUE(writer->getHashedVerifier(data, length));
        Bytes second(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
        EXPECT_NE(record, second);  // a fresh salt each time

        std::vector<Bytes> params;
        ASSERT_TRUE(peer.decode(record, params));
        ASSERT_EQ(params.size(), k.identifier ? 3u : 2u);
        if (k.identifier) {
            EXPECT_EQ(params[0], keldor::test::bytesOf("$1"));
        }
        const Bytes& salt = params[params.size() - 2];
        const Bytes& verifier = params.back();
        EXPECT_EQ(salt.size(), k.salt);
        EXPECT_EQ(keldor::test::toHex(verifier),
                  peer.call(std::string("verifier ") + k.name + " " +
                            keldor::test::peerHex(keldor::test::bytesOf("correct horse")) + " " +
                            keldor::test::peerHex(salt)));

        for (const auto& [password, ok] : {std::pair<const char*, bool>{"correct horse", true}, {"wrong", false}}) {
            MethodPtr checker = makeMethod(k.type, "ALICE");
            ASSERT_TRUE(checker->isApplicableVerifier(record.data(), record.size()));
            ASSERT_TRUE(checker->setHashedVerifier(record.data(), record.size()));
            checker->setPlainVerifier(password);
            EXPECT_EQ(checker->checkVerifier(), ok);
            EXPECT_EQ(checker->isAuthenticated(), ok);
        }
    }
}

TEST(ScramRecords, RecordsOfTheServerLoadAndCheck) {
    keldor::test::LogonPeer peer;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        Bytes salt(k.salt, 0x5A);
        Bytes verifier = keldor::test::fromHex(peer.call(std::string("verifier ") + k.name + " " +
                                                         keldor::test::peerHex(keldor::test::bytesOf("pw")) +
                                                         " " + keldor::test::peerHex(salt)));
        std::vector<Bytes> params;
        if (k.identifier) params.push_back(keldor::test::bytesOf("$1"));
        params.push_back(salt);
        params.push_back(verifier);
        Bytes record = peer.encode(params);
        MethodPtr checker = makeMethod(k.type, "ALICE");
        ASSERT_TRUE(checker->isApplicableVerifier(record.data(), record.size()));
        ASSERT_TRUE(checker->setHashedVerifier(record.data(), record.size()));
        checker->setPlainVerifier("pw");
        EXPECT_TRUE(checker->checkVerifier());
    }
}

TEST(ScramRecords, MalformedRecordsAreNotApplicable) {
    keldor::test::LogonPeer peer;
    struct Case {
        Authentication::MethodType type;
        std::vector<Bytes> params;
    } cases[] = {
        {Authentication::TypeSCRAMSHA256, {keldor::test::bytesOf("$1"), Bytes(15, 1), Bytes(32, 2)}},
        {Authentication::TypeSCRAMSHA256, {Bytes(16, 1), Bytes(32, 2)}},
        {Authentication::TypeSCRAMSHA256, {keldor::test::bytesOf("$2"), Bytes(16, 1), Bytes(32, 2)}},
        {Authentication::TypeSCRAMMD5, {Bytes(8, 1), Bytes(16, 2), Bytes(1, 3)}},
        {Authentication::TypeSCRAMMD5, {Bytes(8, 1), Bytes(15, 2)}},
    };
    for (const Case& c : cases) {
        Bytes record = peer.encode(c.params);
        EXPECT_FALSE(makeMethod(c.type, "ALICE")->isApplicableVerifier(record.data(), record.size()));
    }
    MethodPtr empty = makeMethod(Authentication::TypeSCRAMSHA256, "ALICE");
    EXPECT_FALSE(empty->checkVerifier());
}

} // namespace

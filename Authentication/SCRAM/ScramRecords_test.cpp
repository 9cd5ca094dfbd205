// SCRAM verifier records against the test server's verifier formula.
#include "Authentication/SCRAM/MethodSCRAM.hpp"

#include <gtest/gtest.h>

#include "Authentication/Manager/MethodTesting.hpp"

#include <memory>
#include <string>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/AcceptorFactory.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/LogonPeer.hpp"

using Authentication::Method;
using namespace Authentication::test;
using keldor::test::AllocationPoint;
using keldor::test::Bytes;
using keldor::test::failEachAllocationInTurn;

namespace {

// Writes, loads and checks SCRAM verifier records and compares each with what the test server
// computes from the same password and salt. The tests loop over the variants in kinds, whose salt
// and verifier sizes and leading identifier give the expected record layout. A record goes from a
// method through the peer's decode into fields, or from fields through the peer's encode into a
// method. The hold functions and their table let one test run each way of getting a record against
// both kinds of method object. The allocation test then makes writes fail and looks at which
// record the method still holds.
struct Kind {
    Authentication::MethodType type;
    const char* name;
    size_t salt, verifier;
    bool identifier;
} kinds[] = {
    {Authentication::TypeSCRAMSHA256, "SCRAMSHA256", 16, 32, true},
    {Authentication::TypeSCRAMMD5, "SCRAMMD5", 8, 16, false},
};

// Writes two records from one method, takes the first apart with the peer and recomputes its
// verifier there, then loads it into new methods with the right and a wrong password.
TEST(ScramRecords, WrittenRecordsFollowTheServerFormulaAndCheck) {
    keldor::test::LogonPeer peer;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        MethodPtr writer = makeMethod(k.type, "ALICE");
        ASSERT_TRUE(writer->setPlainVerifier("correct horse"));
        void* data = nullptr;
        size_t length = 0;
        ASSERT_TRUE(writer->getHashedVerifier(data, length));
        // Copied out at once, since the next call reuses data and length and the two records must
        // be compared side by side.
        Bytes record(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
        ASSERT_TRUE(writer->getHashedVerifier(data, length));
        Bytes second(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
        EXPECT_NE(record, second);  // a fresh salt each time

        std::vector<Bytes> params;
        ASSERT_TRUE(peer.decode(record, params));
        // SCRAMSHA256 puts an identifier field before salt and verifier, which makes three fields;
        // SCRAMMD5 has just the two.
        ASSERT_EQ(params.size(), k.identifier ? 3u : 2u);
        if (k.identifier) {
            EXPECT_EQ(params[0], keldor::test::bytesOf("$1"));
        }
        // Counting from the back finds the salt in both layouts: index 1 of 3 with the identifier,
        // index 0 of 2 without it.
        const Bytes& salt = params[params.size() - 2];
        const Bytes& verifier = params.back();
        EXPECT_EQ(salt.size(), k.salt);
        // The expected value comes from the peer, which gets the password and the salt found in
        // the record, so agreement does not rest on the code under test.
        EXPECT_EQ(keldor::test::toHex(verifier),
                  peer.call(std::string("verifier ") + k.name + " " +
                            keldor::test::peerHex(keldor::test::bytesOf("correct horse")) + " " +
                            keldor::test::peerHex(salt)));

        // A new checker for each password keeps the result of the first check from reaching the
        // second.
        for (const auto& [password, ok] : {std::pair<const char*, bool>{"correct horse", true}, {"wrong", false}}) {
            MethodPtr checker = makeMethod(k.type, "ALICE");
            ASSERT_TRUE(checker->isApplicableVerifier(record.data(), record.size()));
            ASSERT_TRUE(checker->setHashedVerifier(record.data(), record.size()));
            ASSERT_TRUE(checker->setPlainVerifier(password));
            EXPECT_EQ(checker->checkVerifier(), ok);
            // The outcome of the check must also show in the method's state, for the refused
            // password as well.
            EXPECT_EQ(checker->isAuthenticated(), ok);
        }
    }
}

// The opposite direction: the peer computes the verifier, the record is put together from fields,
// and the method has to accept it and check the password against it.
TEST(ScramRecords, RecordsOfTheServerLoadAndCheck) {
    keldor::test::LogonPeer peer;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // A constant salt of the variant's length is enough here, since the peer and the method
        // both work from the same bytes.
        Bytes salt(k.salt, 0x5A);
        Bytes verifier = keldor::test::fromHex(peer.call(std::string("verifier ") + k.name + " " +
                                                         keldor::test::peerHex(keldor::test::bytesOf("pw")) +
                                                         " " + keldor::test::peerHex(salt)));
        std::vector<Bytes> params;
        // Field order matters: the identifier, where the variant has one, comes first, then salt,
        // then verifier.
        if (k.identifier) params.push_back(keldor::test::bytesOf("$1"));
        params.push_back(salt);
        params.push_back(verifier);
        Bytes record = peer.encode(params);
        MethodPtr checker = makeMethod(k.type, "ALICE");
        ASSERT_TRUE(checker->isApplicableVerifier(record.data(), record.size()));
        ASSERT_TRUE(checker->setHashedVerifier(record.data(), record.size()));
        ASSERT_TRUE(checker->setPlainVerifier("pw"));
        EXPECT_TRUE(checker->checkVerifier());
    }
}

// The ways a method comes to hold a record: it writes one (either form of
// getHashedVerifier) or loads one (setHashedVerifier of a record another
// method wrote). Each returns the record it holds.
struct RecordCall {
    const char* name;
    // Each function leaves the method with both the record and the plain password set, so the
    // caller can run checkVerifier straight away.
    Bytes (*hold)(Method& method, Authentication::MethodType type, const char* password);
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns Bytes. The record is returned as a copy, independent of
// the method's buffer.
Bytes writeOnMethodAllocator(Method& method, Authentication::MethodType, const char* password) {
    EXPECT_TRUE(method.setPlainVerifier(password));
    void* data = nullptr;
    size_t length = 0;
    EXPECT_TRUE(method.getHashedVerifier(data, length));
    return Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
}

// Writes the record into memory from an allocator of the caller, who then has to give the block
// back to that same allocator.
Bytes writeOnCallerAllocator(Method& method, Authentication::MethodType, const char* password) {
    EXPECT_TRUE(method.setPlainVerifier(password));
    keldor::test::FaultAllocator callers;
    void* data = nullptr;
    size_t length = 0;
    // The overload with an allocator is called through MethodSCRAM; the reference cast throws
    // std::bad_cast if the method is of another class.
    EXPECT_TRUE(dynamic_cast<Authentication::MethodSCRAM&>(method).getHashedVerifier(data, length, callers));
    // The copy has to be made before deallocate, after which data no longer points to valid
    // memory.
    Bytes record(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
    callers.deallocate(data);
    // With the record returned, a count of zero shows that the call left no other block on the
    // caller's allocator.
    EXPECT_EQ(callers.liveBlocks(), 0u);
    return record;
}

// A second method, made for BOB, writes the record and the given method loads it, so salt and
// verifier come from outside the method under test.
Bytes loadWrittenElsewhere(Method& method, Authentication::MethodType type, const char* password) {
    MethodPtr writer = makeMethod(type, "BOB");
    Bytes record = writeOnMethodAllocator(*writer, type, password);
    EXPECT_TRUE(method.isApplicableVerifier(record.data(), record.size()));
    EXPECT_TRUE(method.setHashedVerifier(record.data(), record.size()));
    // Set after loading, so that the method ends up with a password to check, as after the two
    // writing functions.
    EXPECT_TRUE(method.setPlainVerifier(password));
    return record;
}

const RecordCall kRecordCalls[] = {
    {"getHashedVerifier", writeOnMethodAllocator},
    {"getHashedVerifier(allocator)", writeOnCallerAllocator},
    {"setHashedVerifier", loadWrittenElsewhere},
};

// Both method objects of each variant: the client's and the acceptor.
struct MethodMaker {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    MethodPtr (*make)(Authentication::MethodType type);
};
const MethodMaker kMethodMakers[] = {
    {"client method", [](Authentication::MethodType type) { return makeMethod(type, "ALICE"); }},
    {"acceptor",
     [](Authentication::MethodType type) {
         return MethodPtr(Authentication::createMethodAcceptor(type, Authentication::getAllocator(), false));
     }},
};

// Whatever call brought the record, the salt and the verifier the method
// holds belong to that record: the password it is for checks true, another
// false, and the record itself follows the server's formula. A method that
// held another record before must not mix the two.
TEST(ScramRecords, EveryRecordCallHoldsSaltAndVerifierOfOneRecord) {
    // The loops give 2 variants x 2 makers x 3 calls x 2 starting states, 24 combinations, each
    // with a method of its own.
    keldor::test::LogonPeer peer;
    for (const Kind& k : kinds)
        for (const MethodMaker& maker : kMethodMakers)
            for (const RecordCall& call : kRecordCalls)
                for (bool heldBefore : {false, true}) {
                    SCOPED_TRACE(std::string(k.name) + " " + maker.name + " " + call.name +
                                 (heldBefore ? " over an earlier record" : ""));
                    MethodPtr method = maker.make(k.type);
                    ASSERT_TRUE(method);
                    // Leaves a complete record and the password "earlier" in the method, so a salt
                    // or verifier that is not replaced afterwards shows up in the checks below.
                    if (heldBefore) loadWrittenElsewhere(*method, k.type, "earlier");
                    Bytes record = call.hold(*method, k.type, "pw");
                    std::vector<Bytes> params;
                    ASSERT_TRUE(peer.decode(record, params));
                    ASSERT_EQ(params.size(), k.identifier ? 3u : 2u);
                    // Recomputed from the salt inside the returned record, so a verifier derived
                    // from any other salt would differ.
                    EXPECT_EQ(keldor::test::toHex(params.back()),
                              peer.call(std::string("verifier ") + k.name + " " +
                                        keldor::test::peerHex(keldor::test::bytesOf("pw")) + " " +
                                        keldor::test::peerHex(params[params.size() - 2])));

                    // The password "pw" is still set from the hold call; this checks the method's
                    // own state, whereas the comparison above looked at the returned bytes.
                    EXPECT_TRUE(method->checkVerifier());
                    // An acceptor takes a new password only before its first step,
                    // which it never reaches here.
                    ASSERT_TRUE(method->setPlainVerifier("wrong"));
                    EXPECT_FALSE(method->checkVerifier());
                    // Going back to the right password shows that the failed check left the held
                    // salt and verifier usable.
                    ASSERT_TRUE(method->setPlainVerifier("pw"));
                    EXPECT_TRUE(method->checkVerifier());
                }
}

// A record that cannot be written for want of memory leaves the method with
// the record it held: the salt and verifier never come from two records.
TEST(ScramRecords, AFailedWriteKeepsTheHeldRecord) {
    using WriteForm = bool (*)(Authentication::MethodSCRAM&, ubxc::allocator&);
    // Both forms are brought to one signature that answers whether the record was written, so the
    // same failure loop can drive them.
    const std::pair<const char*, WriteForm> forms[] = {
        {"getHashedVerifier",
         [](Authentication::MethodSCRAM& m, ubxc::allocator&) {
             void* data = nullptr;
             size_t length = 0;
             return m.getHashedVerifier(data, length);
         }},
        {"getHashedVerifier(allocator)",
         [](Authentication::MethodSCRAM& m, ubxc::allocator& callers) {
             void* data = nullptr;
             size_t length = 0;
             if (!m.getHashedVerifier(data, length, callers)) return false;
             // Reached just when the write succeeded, since only then is there a block to give
             // back.
             callers.deallocate(data);
             return true;
         }},
    };
    for (const Kind& k : kinds)
        for (const auto& [formName, write] : forms) {
            SCOPED_TRACE(std::string(k.name) + " " + formName);
            MethodPtr writer = makeMethod(k.type, "BOB");
            // Written once outside the failure loop, with a method that does not use the failing
            // allocator.
            const Bytes earlier = writeOnMethodAllocator(*writer, k.type, "earlier");
            keldor::test::FaultAllocator fa;
            // write by copy: clang 15 cannot capture a structured binding.
            failEachAllocationInTurn(fa, 1000, [&, write = write](AllocationPoint& point) {
                // Built anew for each allocation point, so that each run starts from the "earlier"
                // record and not from what a previous run left.
                MethodPtr method(Method::create(k.type, "ALICE", fa));
                ASSERT_TRUE(method->setHashedVerifier(earlier.data(), earlier.size()));
                ASSERT_TRUE(method->setPlainVerifier("pw"));
                auto& scram = dynamic_cast<Authentication::MethodSCRAM&>(*method);
                bool written = false;
                // Only the write runs inside failing; loading the record and setting the password
                // come before it and are asserted to succeed.
                point.failing([&] {
                    try {
                        // A write can fail by answering false or by throwing; in the second case
                        // the assignment does not happen and written stays false.
                        written = write(scram, fa);
                    } catch (...) {
                        // an allocation failure may also throw
                    }
                });
                // After a failed write the method should still hold the record for "earlier", so
                // that password is set. After a successful one the new record belongs to "pw",
                // which is set already. One check then covers both outcomes.
                if (!written) {
                    ASSERT_TRUE(method->setPlainVerifier("earlier"));
                }
                EXPECT_TRUE(method->checkVerifier());
            });
        }
}

// Each case breaks one property of the layout: a salt of 15 bytes instead of 16, no identifier,
// another identifier, a field too many, or a verifier of 15 bytes instead of 16.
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
        // The peer encodes the fields properly, so the refusal has to come from their number,
        // sizes or content.
        Bytes record = peer.encode(c.params);
        EXPECT_FALSE(makeMethod(c.type, "ALICE")->isApplicableVerifier(record.data(), record.size()));
    }
    // With neither record nor password set, the check has to answer false.
    MethodPtr empty = makeMethod(Authentication::TypeSCRAMSHA256, "ALICE");
    EXPECT_FALSE(empty->checkVerifier());
}

} // namespace

// The SCRAM acceptors against the client's SCRAM methods in the same
// process, verifier records made by the generator and read by the methods,
// the checker, and the records checked against the test server's Python
// SCRAM code (hashlib and hmac) as an independent oracle.
#include "Authentication/SCRAM/ScramAcceptor.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/Manager/AcceptorFactory.hpp"
#include "Authentication/Manager/AcceptorManager.hpp"
#include "Authentication/Manager/Initiator.hpp"
#include "Authentication/Manager/VerifierManagers.hpp"
#include "Authentication/Manager/AcceptorTesting.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/LogonPeer.hpp"

namespace {

using namespace Authentication;
using namespace Authentication::test;

using keldor::test::alloc;

// What the tests expect of a variant. hashLength is the length of both the stored verifier and the
// client proof, and name is the exact text in the first field of each message.
struct Variant {
    MethodType type;
    const char* name;
    size_t saltLength;
    size_t hashLength;
};
const Variant kVariants[] = {{TypeSCRAMSHA256, "SCRAMSHA256", 16, 32}, {TypeSCRAMMD5, "SCRAMMD5", 8, 16}};

MethodPtr acceptorFor(MethodType type) { return MethodPtr(createMethodAcceptor(type, alloc(), false)); }

// A verifier record for password, made by a method of the variant.
Bytes recordFor(MethodType type, const std::string& password) {
    // The maker has not started a conversation, so it holds no server nonce and really stores the
    // password it is given.
    MethodPtr maker = acceptorFor(type);
    EXPECT_TRUE(maker->setPlainVerifier(password.c_str()));
    void* data = nullptr;
    size_t length = 0;
    EXPECT_TRUE(maker->getHashedVerifier(data, length));
    // The refusal is reported above; its callers take the record's fields.
    if (length == 0) throw std::runtime_error("no verifier record");
    // The bytes are collected while the maker that produced them still exists.
    return bytesOf(data, length);
}

// Runs the whole exchange between a client method logging on with
// password and an acceptor holding record; true when both sides end
// authenticated.
bool logOn(const Variant& v, const Bytes& record, const std::string& password) {
    MethodPtr client(Method::create(v.type, "alice", alloc()));
    MethodPtr server = acceptorFor(v.type);
    // Setting the password before the first step keeps the client from stopping at
    // StatusVerifierRequest when the challenge arrives.
    EXPECT_TRUE(client->setPlainVerifier(password.c_str()));
    EXPECT_TRUE(server->isApplicableVerifier(record.data(), record.size()));
    EXPECT_TRUE(server->setHashedVerifier(record.data(), record.size()));

    // The client opens with empty input, and each output is then fed to the other side: name and
    // nonce, salt and server nonce, proof, closing reply.
    Step first = step(*client, {});
    Step challenge = step(*server, first.output);
    // A refused step is a result and not a test failure, since the callers also pass wrong
    // passwords on purpose.
    if (!challenge.ok) return false;
    EXPECT_EQ(challenge.status, Manager::StatusContinue);
    Step proof = step(*client, challenge.output);
    if (!proof.ok) return false;
    Step closing = step(*server, proof.output);
    // A wrong password is noticed only here: the client can compute a proof from any password, and
    // the server finds that it does not fit the record. The refusal must carry no output.
    if (!closing.ok) {
        EXPECT_EQ(closing.status, Manager::StatusError);
        EXPECT_TRUE(closing.output.empty());
        return false;
    }
    EXPECT_EQ(closing.status, Manager::StatusComplete);
    EXPECT_EQ(params(closing.output), (std::vector<Bytes>{text(v.name), {}})) << "no server proof";
    // The client has to accept the empty field in place of a server proof. Only after this step
    // can it count as authenticated.
    Step end = step(*client, closing.output);
    return end.ok && client->isAuthenticated() && server->isAuthenticated();
}

// The wrong passwords differ from the right one in case, by a trailing space, or altogether, so a
// comparison that folded case or trimmed the text would be caught. One record serves all cases of
// a variant, while logOn builds new methods for each.
TEST(ScramAcceptorTest, RightPasswordLogsOnOthersDoNot) {
    struct Case {
        const char* password;
        bool loggedOn;
    } const cases[] = {{"secret", true}, {"Secret", false}, {"secret ", false}, {"x", false}};
    for (const Variant& v : kVariants) {
        const Bytes record = recordFor(v.type, "secret");
        for (const Case& c : cases) EXPECT_EQ(logOn(v, record, c.password), c.loggedOn) << v.name << " " << c.password;
    }
}

TEST(ScramAcceptorTest, RecordsMatchAnIndependentScramImplementation) {
    keldor::test::LogonPeer peer;
    for (const Variant& v : kVariants) {
        const Bytes record = recordFor(v.type, "pässwörd");
        std::vector<Bytes> fields = params(record);
        // A SHA-256 record starts with a "$1" field that an MD5 record lacks. Dropping it leaves
        // the salt at index 0 and the verifier at index 1 for both variants.
        if (v.type == TypeSCRAMSHA256) {
            ASSERT_EQ(fields.size(), 3u);
            EXPECT_EQ(fields[0], text("$1"));
            fields.erase(fields.begin());
        }
        ASSERT_EQ(fields.size(), 2u) << v.name;
        EXPECT_EQ(fields[0].size(), v.saltLength);
        // The peer gets the salt out of the record, so both sides derive the verifier from the
        // same input. The password has characters outside ASCII, which also compares how its bytes
        // are hashed.
        const std::string expected =
            peer.call(std::string("verifier ") + v.name + " " + keldor::test::peerHex(text("pässwörd")) + " " +
                      keldor::test::peerHex(fields[0]));
        EXPECT_EQ(keldor::test::peerHex(fields[1]), expected) << v.name;
    }
}

TEST(ScramAcceptorTest, FirstStepChecksNameAndHandsOutSalt) {
    for (const Variant& v : kVariants) {
        // 64 bytes is the length of the nonce that the client's method sends. The acceptor does
        // not check the content.
        const Bytes nonce(64, 'n');
        // The method name is compared exactly; further fields are not read.
        std::string lower(v.name);
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, and char may be signed.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Each check takes a new acceptor, because a refused first step leaves it in Error, where
        // even a good request fails.
        EXPECT_FALSE(step(*acceptorFor(v.type), payloadBytes({text(lower), nonce})).ok) << v.name;
        EXPECT_TRUE(step(*acceptorFor(v.type), payloadBytes({text(v.name), nonce, text("more")})).ok) << v.name;
        EXPECT_FALSE(step(*acceptorFor(v.type), payloadBytes({text(v.name)})).ok) << v.name;
        // The acceptor does not speak first: empty input in the Initial state is refused.
        EXPECT_FALSE(step(*acceptorFor(v.type), {}).ok) << v.name;

        // A stored salt goes out unchanged, with a fresh server nonce.
        const Bytes record = recordFor(v.type, "secret");
        MethodPtr server = acceptorFor(v.type);
        ASSERT_TRUE(server->setHashedVerifier(record.data(), record.size()));
        Step reply = step(*server, payloadBytes({text(v.name), nonce}));
        ASSERT_TRUE(reply.ok);
        std::vector<Bytes> fields = params(reply.output);
        ASSERT_EQ(fields.size(), 2u);
        std::vector<Bytes> nested = params(fields[1]);
        ASSERT_EQ(nested.size(), 2u);
        const std::vector<Bytes> recordFields = params(record);
        // The salt is the field before the last in both record forms: index 1 of the three SHA-256
        // fields, index 0 of the two MD5 fields.
        EXPECT_EQ(nested[0], recordFields[recordFields.size() - 2]) << v.name;
        EXPECT_EQ(nested[1].size(), v.type == TypeSCRAMSHA256 ? 48u : 32u);
    }
}

// The first step gives no hint that the record is missing: the salt has the usual length and the
// client can produce its proof. The refusal comes in the second step, although the client has a
// password set.
TEST(ScramAcceptorTest, WithoutStoredVerifierNoProofIsAccepted) {
    for (const Variant& v : kVariants) {
        MethodPtr client(Method::create(v.type, "alice", alloc()));
        MethodPtr server = acceptorFor(v.type);
        ASSERT_TRUE(client->setPlainVerifier("secret"));
        Step challenge = step(*server, step(*client, {}).output);
        ASSERT_TRUE(challenge.ok);
        // Field 1 of the challenge is the nested payload, and field 0 of that is the salt.
        EXPECT_EQ(params(params(challenge.output)[1])[0].size(), v.saltLength) << "a generated salt";
        Step proof = step(*client, challenge.output);
        ASSERT_TRUE(proof.ok);
        Step closing = step(*server, proof.output);
        EXPECT_FALSE(closing.ok);
        EXPECT_EQ(closing.status, Manager::StatusError);
    }
}

TEST(ScramAcceptorTest, MalformedProofsAreRefused) {
    for (const Variant& v : kVariants) {
        const Bytes record = recordFor(v.type, "secret");
        // Brings a new acceptor to the point where it waits for the proof and then hands it the
        // given message. A shared acceptor would not do, since the first refusal would make all
        // later ones meaningless.
        auto secondStep = [&](const Bytes& second) {
            MethodPtr server = acceptorFor(v.type);
            server->setHashedVerifier(record.data(), record.size());
            EXPECT_TRUE(step(*server, payloadBytes({text(v.name), Bytes(64, 'n')})).ok);
            return step(*server, second);
        };
        // One byte below and one above the digest length, so 31 and 33 for SHA-256 and 15 and 17
        // for MD5. This checks that the length must be equal and is not just a limit.
        const Bytes shortProof = payloadBytes({Bytes(v.hashLength - 1, 'p')});
        const Bytes longProof = payloadBytes({Bytes(v.hashLength + 1, 'p')});
        EXPECT_FALSE(secondStep(payloadBytes({text(v.name), shortProof})).ok) << v.name;
        EXPECT_FALSE(secondStep(payloadBytes({text(v.name), longProof})).ok) << v.name;
        // The proof has the right length here, but the outer payload has three fields, and
        // checkProof stops at the count before it reads the name.
        EXPECT_FALSE(secondStep(payloadBytes({text(v.name), payloadBytes({Bytes(v.hashLength, 'p')}), text("x")})).ok);
        EXPECT_FALSE(secondStep(payloadBytes({text("OTHER"), payloadBytes({Bytes(v.hashLength, 'p')})})).ok);
        EXPECT_FALSE(secondStep(payloadBytes({text(v.name), text("not a payload")})).ok);
    }
}

TEST(ScramAcceptorTest, StoredVerifierOfTheWrongLengthProvesNothing) {
    // A record whose verifier is one byte short: the proof check must not
    // read past it, and must refuse.
    for (const Variant& v : kVariants) {
        std::vector<Bytes> fields = params(recordFor(v.type, "secret"));
        // The verifier is the last field in both record forms. It shrinks from 32 to 31 bytes, or
        // from 16 to 15, while the salt stays whole.
        fields.back().pop_back();
        const Bytes damaged = payloadBytes(fields);
        MethodPtr client(Method::create(v.type, "alice", alloc()));
        MethodPtr server = acceptorFor(v.type);
        ASSERT_TRUE(client->setPlainVerifier("secret"));
        // The damaged record is accepted when it is set. Its verifier length is compared only in
        // checkProof, so the conversation gets as far as the proof.
        ASSERT_TRUE(server->setHashedVerifier(damaged.data(), damaged.size()));
        // Reads from the inside out: the client's opening, the server's challenge, the client's
        // proof. The password is the right one, so the damaged record is the only reason left for
        // a refusal.
        Step proof = step(*client, step(*server, step(*client, {}).output).output);
        ASSERT_TRUE(proof.ok);
        EXPECT_FALSE(step(*server, proof.output).ok) << v.name;
    }
}

TEST(ScramAcceptorTest, ConversationEndsAfterAuthentication) {
    const Variant& v = kVariants[0];
    const Bytes record = recordFor(v.type, "secret");
    MethodPtr client(Method::create(v.type, "alice", alloc()));
    MethodPtr server = acceptorFor(v.type);
    client->setPlainVerifier("secret");
    server->setHashedVerifier(record.data(), record.size());
    Step proof = step(*client, step(*server, step(*client, {}).output).output);
    ASSERT_TRUE(step(*server, proof.output).ok);
    // The same proof was accepted a moment ago. It fails now because the state is no longer
    // ServerNounceSent, whatever the message contains.
    Step again = step(*server, proof.output);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.status, Manager::StatusError);
    // The result is true because the server nonce is set, which makes setPlainVerifier return
    // before it stores anything.
    EXPECT_TRUE(server->setPlainVerifier("late")) << "ignored after the first step";
}

TEST(ScramVerifierToolsTest, GeneratorRecordIsCheckedByTheChecker) {
    ManagerPtr<Manager::Generator> generator(Manager::createGenerator(alloc()));
    // The generator has to be initialised before it can make a record, as the test of
    // uninitialised tools shows.
    ASSERT_TRUE(generator->initialize(true));
    ASSERT_TRUE(generator->setPlainVerifier("secret", 6));
    void* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(generator->getHashedVerifier(data, length));
    const Bytes record = bytesOf(data, length);
    // Three fields mean "$1", salt and verifier. An MD5 record would have two.
    EXPECT_EQ(params(record).size(), 3u) << "a SHA-256 record";

    struct Case {
        const char* password;
        bool confirmed;
    } const cases[] = {{"secret", true}, {"secreT", false}, {"", false}};
    for (const Case& c : cases) {
        ManagerPtr<Manager::Checker> checker(Manager::createChecker(alloc()));
        ASSERT_TRUE(checker->initialize(true));
        ASSERT_TRUE(checker->setHashedVerifier(record.data(), record.size()));
        // Setting the record narrows the checker's list to the methods that can read it. One entry
        // without a successor is left, so the verdict below is that of the SHA-256 method.
        ASSERT_EQ(checker->getMethodList()->getType(), TypeSCRAMSHA256) << "only the method reading the record stays";
        EXPECT_EQ(checker->getMethodList()->m_pNext, nullptr);
        checker->setPlainVerifier(c.password);
        Manager::Status status = Manager::StatusInitial;
        EXPECT_EQ(checker->evaluate(status), c.confirmed) << c.password;
        EXPECT_EQ(status, c.confirmed ? Manager::StatusComplete : Manager::StatusError);
        EXPECT_EQ(checker->isAuthenticated(), c.confirmed);
    }
}

// A checker evaluated again after a new password was set checks the new
// password, and a generator asked again makes the record of the new one:
// neither answers from the password it was given first.
TEST(ScramVerifierToolsTest, ToolsAskedAgainWorkOnTheNewPassword) {
    ManagerPtr<Manager::Generator> generator(Manager::createGenerator(alloc()));
    ASSERT_TRUE(generator->initialize(true));
    ASSERT_TRUE(generator->setPlainVerifier("secret", 6));
    void* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(generator->getHashedVerifier(data, length));
    // The first record is saved before the generator is asked again, as the second call reuses
    // data and length.
    const Bytes first = bytesOf(data, length);
    ASSERT_TRUE(generator->setPlainVerifier("changed", 7));
    ASSERT_TRUE(generator->getHashedVerifier(data, length));
    const Bytes second = bytesOf(data, length);

    // The passwords are tried in order on one checker. A checker that stuck to its first password
    // would give false, false, false for the first record and true, true, true for the second, so
    // both rows would expose it.
    struct Case {
        const Bytes* record;
        const char* passwords[3];
        bool confirmed[3];
    } const cases[] = {
        {&first, {"wrong", "secret", "wrong"}, {false, true, false}},
        {&second, {"changed", "secret", "changed"}, {true, false, true}},
    };
    for (const Case& c : cases) {
        // The checker is created outside the inner loop on purpose of the case: it keeps its
        // record, and only the password changes between evaluations.
        ManagerPtr<Manager::Checker> checker(Manager::createChecker(alloc()));
        ASSERT_TRUE(checker->initialize(true));
        ASSERT_TRUE(checker->setHashedVerifier(c.record->data(), c.record->size()));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(c.passwords[i]);
            ASSERT_TRUE(checker->setPlainVerifier(c.passwords[i]));
            Manager::Status status = Manager::StatusInitial;
            EXPECT_EQ(checker->evaluate(status), c.confirmed[i]);
            // The result has to fall back to false as well: after "secret" was confirmed, the
            // following wrong password must not leave the checker authenticated.
            EXPECT_EQ(checker->isAuthenticated(), c.confirmed[i]);
        }
    }
}

// An uninitialised generator takes a password but cannot make a record from it. The checker
// refuses the record, and its evaluate returns false without touching the caller's status, which
// is why StatusInitial is expected and not StatusError.
TEST(ScramVerifierToolsTest, UninitialisedToolsRefuseRecords) {
    ManagerPtr<Manager::Generator> generator(Manager::createGenerator(alloc()));
    void* data = nullptr;
    size_t length = 0;
    EXPECT_TRUE(generator->setPlainVerifier("secret", 6));
    EXPECT_FALSE(generator->getHashedVerifier(data, length));
    ManagerPtr<Manager::Checker> checker(Manager::createChecker(alloc()));
    EXPECT_FALSE(checker->setHashedVerifier("x", 1));
    Manager::Status status = Manager::StatusInitial;
    EXPECT_FALSE(checker->evaluate(status));
    EXPECT_EQ(status, Manager::StatusInitial);
}

// The client's manager against the server's manager: the client offers
// both SCRAM methods, the server's list holds only the SHA-256 one.
TEST(ScramManagerLogonTest, ClientAndServerManagersAgree) {
    struct Case {
        const char* password;
        bool loggedOn;
    } const cases[] = {{"secret", true}, {"wrong", false}};
    // The record is a SHA-256 one, so the logon can succeed only if both managers settle on that
    // method.
    const Bytes record = recordFor(TypeSCRAMSHA256, "secret");
    for (const Case& c : cases) {
        ManagerPtr<Manager::Initiator> client(Manager::createInitiator(alloc()));
        ManagerPtr<Manager::Acceptor> server(Manager::createAcceptor(alloc(), false));
        client->setLogonName("alice");
        ASSERT_TRUE(client->initialize(true));
        ASSERT_TRUE(client->setPlainVerifier(c.password));
        ASSERT_TRUE(server->initialize(false));

        const Conversation c2 = converse(*client, *server, record, "host", "1");
        // This is expected for the wrong password too, so it does not tell whether the logon
        // succeeded. connected and the server's own isAuthenticated do.
        EXPECT_TRUE(c2.authenticated);
        EXPECT_EQ(c2.connected, c.loggedOn) << c.password;
        EXPECT_EQ(server->isAuthenticated(), c.loggedOn);
        // After a wrong password there is no finished client and no logon name to compare, so the
        // remaining checks are for the successful case.
        if (!c.loggedOn) continue;
        EXPECT_TRUE(c2.clientDone);
        EXPECT_EQ(c2.clientStatus, Manager::StatusComplete);
        ubxc::string name(alloc());
        // The name was set on the client only, so the server must have learned it from the
        // conversation.
        server->getLogonName(name);
        EXPECT_EQ(name, "alice");
    }
}

// Every allocation of both managers failing in turn during a whole
// password logon: the logon fails cleanly (a false result or the
// allocator's exception), gives back what it took, and the server never
// reports a logon it did not complete.
TEST(ScramManagerLogonTest, LogonSurvivesEveryAllocationFailure) {
    // The record is made before the failing allocator comes into use, so the injected failures hit
    // the logon and not its preparation.
    const Bytes record = recordFor(TypeSCRAMSHA256, "secret");
    keldor::test::FaultAllocator fa;
    size_t completed = 0;
    const size_t runs = sweepLogon(
        fa, record, "host", "1",
        [](Manager::Initiator& client) {
            // This setup runs under the failing allocator too. A false result from initialize or
            // setPlainVerifier is passed on as a failed setup.
            client.setLogonName("alice");
            return client.initialize(true) && client.setPlainVerifier("secret");
        },
        [&](const Conversation& c, Manager::Acceptor& server) {
            // Checked for each conversation handed to this callback, whether it connected or not:
            // the server's answer must agree with the outcome. The bool adds 0 or 1 to the count.
            EXPECT_EQ(server.isAuthenticated(), c.connected);
            completed += c.connected;
        });
    // A sweep that ended after a few runs would not have reached the allocations of the later
    // steps, so a minimum number of runs is demanded.
    EXPECT_GT(runs, 10u);
    EXPECT_GE(completed, 1u); // at least the run without a failure
}

} // namespace

// The SCRAM proof calculator against a Python rendering of its formulas,
// the round trip through verify, and the difference from RFC 5802.
#include "Crypto/Primitive/SCRAM.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using Crypto::Primitive::SCRAM;
using keldor::test::textFromHex;
using keldor::test::toHex;

// Checks the calculator against formulas written separately in Python. The peer program prints one
// line of hex values for each pair of input set and hash, and the first test walks the same pairs
// in the same order, comparing verifiers, keys and proofs and then passing the proof through
// verify. The other tests cover altered inputs, a credential of the wrong length and an unknown
// type. Holder ties a calculator to a scope; since destroy reads through its pointer, it must be
// given a known hash type.
struct Holder {
    explicit Holder(SCRAM::HashType type) : scram(SCRAM::create(type, Crypto::getAllocator())) {}
    ~Holder() { SCRAM::destroy(scram); }
    SCRAM* scram;
};

// Raw bytes held in strings, so the values may contain zeros and need not be text.
struct Inputs {
    std::string password, salt, cchal, schal;
};

// The empty set covers null-length handling in every field. The 70-byte password is longer than
// the 64-byte block of all three hashes, so HMAC must first hash it down to a key. Entry 0 is also
// used by the test for changed inputs, which needs at least four bytes in its salt and challenges.
const Inputs kInputs[] = {
    {"secret", textFromHex("00112233445566778899aabbccddeeff"), std::string(64, 'c'), std::string(48, 's')},
    {"", "", "", ""},
    {std::string(70, 'p'), "salt", "client nonce", "server nonce"},
};

// The SCRAM formulas with Python's hmac and hashlib; one line per
// (inputs, hash): client verifier, server verifier, client key, client
// proof, server proof, and the RFC 5802 client proof for the same values.
std::string pythonPeer() {
    std::ostringstream program;
    // The last four computed values follow RFC 5802 instead: 4096 PBKDF2 rounds and a labelled
    // client key in place of the single HMAC and plain digest. Only there is an empty salt
    // replaced by one zero byte.
    program << "import hmac, hashlib\n"
               "def run(name, pw, salt, cchal, schal):\n"
               "    H = lambda k, d: hmac.new(k, d, name).digest()\n"
               "    D = lambda d: hashlib.new(name, d).digest()\n"
               "    K = H(pw, salt)\n"
               "    ckey = D(K); cver = D(ckey); sver = H(K, salt)\n"
               "    shared = H(cver, salt + schal + cchal)\n"
               "    proof = bytes(a ^ b for a, b in zip(ckey, shared))\n"
               "    sproof = H(sver, cchal + salt + schal)\n"
               "    salted = hashlib.pbkdf2_hmac(name, pw, salt or b'\\0', 4096)\n"
               "    rkey = H(salted, b'Client Key')\n"
               "    rsig = H(D(rkey), salt + schal + cchal)\n"
               "    rproof = bytes(a ^ b for a, b in zip(rkey, rsig))\n"
               "    print(cver.hex(), sver.hex(), ckey.hex(), proof.hex(), sproof.hex(), rproof.hex())\n";
    for (const Inputs& in : kInputs) {
        // The hash order must stay that of the type loop in the test, because the output lines
        // carry no label.
        for (const char* name : {"md5", "sha1", "sha256"}) {
            // Inputs travel as hex, so no byte can break the Python quoting, and an empty string
            // becomes an empty bytes value.
            program << "run('" << name << "', bytes.fromhex('" << toHex(in.password) << "'), bytes.fromhex('"
                    << toHex(in.salt) << "'), bytes.fromhex('" << toHex(in.cchal) << "'), bytes.fromhex('"
                    << toHex(in.schal) << "'))\n";
        }
    }
    return keldor::test::runPython(program.str());
}

TEST(ScramTest, AgreesWithPythonFormulasAndDiffersFromRfc5802) {
    std::istringstream peer(pythonPeer());
    for (const Inputs& in : kInputs) {
        for (SCRAM::HashType type : {SCRAM::TypeMD5, SCRAM::TypeSHA1, SCRAM::TypeSHA256}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", password of " + std::to_string(in.password.size()));
            std::string cverWant, sverWant, ckeyWant, proofWant, sproofWant, rfcProof;
            // Reads the six fields in the order of the peer's print call. A field more or less on
            // one side would shift all later comparisons.
            peer >> cverWant >> sverWant >> ckeyWant >> proofWant >> sproofWant >> rfcProof;
            Holder h(type);
            const size_t H = h.scram->getHashSize();
            std::string cver(H, '\0'), sver(H, '\0'), ckey(H, '\0'), cverNoKey(H, '\0'), sverNoKey(H, '\0');
            h.scram->generateVerifier(cver.data(), sver.data(), in.salt.data(), in.salt.size(), in.password.data(),
                                      in.password.size(), ckey.data());
            // A null CliKey takes the path that digests in place inside ClientData; the client
            // verifier must come out the same.
            h.scram->generateVerifier(cverNoKey.data(), sverNoKey.data(), in.salt.data(), in.salt.size(),
                                      in.password.data(), in.password.size(), nullptr);
            EXPECT_EQ(toHex(cver), cverWant);
            EXPECT_EQ(toHex(sver), sverWant);
            EXPECT_EQ(toHex(ckey), ckeyWant);
            EXPECT_EQ(cverNoKey, cver);

            std::string proof(H, '\0'), sproof(H, '\0');
            EXPECT_EQ(h.scram->generateClient(proof.data(), sproof.data(), in.cchal.data(), in.cchal.size(),
                                              in.salt.data(), in.salt.size(), in.schal.data(), in.schal.size(),
                                              in.password.data(), in.password.size()),
                      0);
            EXPECT_EQ(toHex(proof), proofWant);
            EXPECT_EQ(toHex(sproof), sproofWant);
            // Guards against taking this scheme for standard SCRAM: the same inputs must not give
            // the RFC 5802 proof.
            EXPECT_NE(toHex(proof), rfcProof);

            std::string verified(H, '\0');
            // The server side gets only the two verifiers, not the password, and must still arrive
            // at the server proof the client expects.
            EXPECT_EQ(h.scram->verify(proof.data(), verified.data(), in.cchal.data(), in.cchal.size(),
                                      in.salt.data(), in.salt.size(), in.schal.data(), in.schal.size(), cver.data(),
                                      sver.data()),
                      0);
            EXPECT_EQ(verified, sproof);

            std::string plain(H, '\0');
            // PLAINTEXT accepts a secret of any length, here 6, 0 and 70 bytes, and a null
            // ServerProof skips the server half.
            EXPECT_EQ(h.scram->generate(plain.data(), nullptr, in.cchal.data(), in.cchal.size(), in.salt.data(),
                                        in.salt.size(), in.schal.data(), in.schal.size(), in.password.data(),
                                        in.password.size(), SCRAM::PLAINTEXT),
                      0);
            EXPECT_EQ(plain, proof);
        }
    }
}

// One changed byte of the proof, a challenge or the salt is refused and
// leaves the server proof untouched.
TEST(ScramTest, VerifyRefusesAnyChangedInput) {
    Holder h(SCRAM::TypeSHA256);
    const Inputs& in = kInputs[0];
    std::string cver(32, '\0'), sver(32, '\0'), proof(32, '\0');
    h.scram->generateVerifier(cver.data(), sver.data(), in.salt.data(), in.salt.size(), in.password.data(),
                              in.password.size(), nullptr);
    h.scram->generateClient(proof.data(), nullptr, in.cchal.data(), in.cchal.size(), in.salt.data(), in.salt.size(),
                            in.schal.data(), in.schal.size(), in.password.data(), in.password.size());
    enum Field { Proof, ClientChallenge, ServerChallenge, Salt };
    for (Field field : {Proof, ClientChallenge, ServerChallenge, Salt}) {
        // Fresh copies for each round, so exactly one field differs from the accepted set.
        std::string p = proof, c = in.cchal, s = in.schal, salt = in.salt;
        std::string* target = field == Proof ? &p : field == ClientChallenge ? &c : field == ServerChallenge ? &s : &salt;
        (*target)[3] ^= 0x01;
        // The fill pattern makes a write visible: verify must return before it computes a server
        // proof.
        std::string serverProof(32, '\x5a');
        EXPECT_EQ(h.scram->verify(p.data(), serverProof.data(), c.data(), c.size(), salt.data(), salt.size(),
                                  s.data(), s.size(), cver.data(), sver.data()),
                  -1)
            << "field " << field;
        EXPECT_EQ(serverProof, std::string(32, '\x5a'));
    }
}

TEST(ScramTest, CredentialOfWrongLengthAndUnknownType) {
    Holder h(SCRAM::TypeSHA256);
    std::string proof(32, '\0');
    // One byte short of the 32-byte SHA-256 digest, so generate returns before computing anything.
    const std::string secret(31, 'k');
    EXPECT_EQ(h.scram->generate(proof.data(), nullptr, "c", 1, "s", 1, "n", 1, secret.data(), secret.size(),
                                SCRAM::CREDENTIAL),
              -2);
    // Called directly and not through Holder, whose destructor cannot take the null result.
    EXPECT_EQ(SCRAM::create(static_cast<SCRAM::HashType>(0), Crypto::getAllocator()), nullptr);
}

} // namespace

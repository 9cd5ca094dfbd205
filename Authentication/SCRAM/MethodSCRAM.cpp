// The password logon exchange and the verifier records of both SCRAM methods.
#include "Authentication/SCRAM/MethodSCRAM.hpp"

#include <cstring>

#include "Authentication/Common/Trace.hpp"
#include "Crypto/Primitive/RNG.hpp"

namespace Authentication {

// Runs the client side of a password logon and makes, loads and checks the stored verifier
// records. The exchange is a state machine driven by evaluateInitiator: send a nonce, answer the
// server's salt and nonce with a proof, then check the server's own proof. Its steps share the
// nonces, the password and the expected proof, so they must run in that order on one object. The
// record methods work on a held salt and client verifier, which checkVerifier compares with the
// password. Both methods share all of this code and differ only in their Traits.
const char MethodSCRAMSHA256_Name[] = "SCRAMSHA256";
const char MethodSCRAMMD5_Name[] = "SCRAMMD5";
const char MethodSCRAMSHA256_Identifier[] = "$1";

// Proofs are 32 bytes here and record salts 16, which are also the sizes of the fixed buffers
// below. A method with a longer digest or salt would need larger buffers.
const MethodSCRAM::Traits MethodSCRAMSHA256::s_Traits = {
    TypeSCRAMSHA256, MethodSCRAMSHA256_Name, Crypto::Primitive::SCRAM::TypeSHA256, 32, 51, 17, 16,
    MethodSCRAMSHA256_Identifier};
// The null identifier makes a record two parameters, salt and verifier, instead of three.
const MethodSCRAM::Traits MethodSCRAMMD5::s_Traits = {
    TypeSCRAMMD5, MethodSCRAMMD5_Name, Crypto::Primitive::SCRAM::TypeMD5, 16, 35, 9, 8, nullptr};

namespace {

// A SCRAM calculator released on every path.
class ScopedSCRAM {
public:
    // Creation can yield null, so test the object before using the arrow operator. Do not copy it:
    // both copies would destroy the same calculator.
    ScopedSCRAM(Crypto::Primitive::SCRAM::HashType type, ubxc::allocator& allocator)
        : m_p(Crypto::Primitive::SCRAM::create(type, allocator)) {}
    ~ScopedSCRAM() {
        if (m_p != nullptr) Crypto::Primitive::SCRAM::destroy(m_p);
    }
    Crypto::Primitive::SCRAM* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    Crypto::Primitive::SCRAM* m_p;
};

// Bytes on the stack that are wiped when they go out of scope.
template <size_t N>
struct WipedBytes {
    unsigned char bytes[N];
    ~WipedBytes() { Common::wipeBytes(bytes, N); }
};

} // namespace

MethodSCRAM::MethodSCRAM(const Traits& traits, const void* logonName, size_t length, ubxc::allocator& allocator)
    : Method(allocator), m_Traits(traits), m_InternalStatus(Initial), m_ErrorText(nullptr) {
    setLogonName(logonName, length);
}

// Each buffer here owns a block from m_Allocator and is not freed in any other way at the end, so
// a new owned buffer member must be added to this list.
MethodSCRAM::~MethodSCRAM() {
    Common::releaseOwned(m_ClientNounce, m_Allocator);
    Common::releaseOwned(m_ServerNounce, m_Allocator);
    Common::releaseOwned(m_PlainVerifier, m_Allocator);
    Common::releaseOwned(m_HashedVerifier, m_Allocator);
    Common::releaseOwned(m_Salt, m_Allocator);
    Common::releaseOwned(m_Record, m_Allocator);
    Common::releaseOwned(m_ExpectedServerProof, m_Allocator);
}

// Null text becomes length 0, which storePlainVerifier refuses.
bool MethodSCRAMSHA256::Initiator::setPlainVerifier(const char* text) {
    return setPlainVerifier(text, text ? std::strlen(text) : 0);
}

bool MethodSCRAMMD5::Initiator::setPlainVerifier(const char* text) {
    return setPlainVerifier(text, text ? std::strlen(text) : 0);
}

// Leaves text untouched when there is nothing to report. Only a server proof mismatch sets an
// error text; other failures show in the status alone.
void MethodSCRAM::getError(ubxc::string& text) {
    if (m_ErrorText != nullptr) text.assign(m_ErrorText);
}

// An empty password is refused and whatever was held before stays, because answerServerChallenge
// reads an empty buffer as "no password yet".
bool MethodSCRAM::storePlainVerifier(const void* data, size_t length) {
    if (data == nullptr || length == 0) return false;
    return Common::assignOwnedCopy(m_PlainVerifier, data, length, m_Allocator);
}

// This is more than a query: it replaces m_pCodec, so a parameter position or payload held there
// is lost.
bool MethodSCRAM::isApplicableToken(const void* data, size_t length) {
    if (data == nullptr || length == 0) return false;
    return readOwnReply(data, length);
}

bool MethodSCRAM::readOwnReply(const void* input, size_t inputLength) {
    m_pCodec = Codec::create(input, inputLength, m_Allocator);
    if (m_pCodec->getParameterCount() != 2) return false;
    Common::Buffer name;
    if (!m_pCodec->getParameter(name)) return false;
    return name.equals(m_Traits.name);
}

// Returns false so that callers can fail in one statement. The Error state is final for the
// exchange, since evaluateInitiator sends it to its default branch.
bool MethodSCRAM::fail(Manager::Status& status) {
    m_InternalStatus = Error;
    status = Manager::StatusError;
    return false;
}

// Tries the system generator first and falls back to the SHA-1 based one if that cannot be created
// or read. On false the bytes must not be used.
bool MethodSCRAM::fillRandom(void* data, size_t length) {
    Crypto::Primitive::RNG* rng = Crypto::Primitive::RNG::create(Crypto::Primitive::RNG::TypeSysRNG, m_Allocator);
    bool done = rng != nullptr && rng->read(data, length);
    Crypto::Primitive::RNG::destroy(rng);
    if (done) return true;
    rng = Crypto::Primitive::RNG::create(Crypto::Primitive::RNG::TypeSHA1PRNG, m_Allocator);
    done = rng != nullptr && rng->read(data, length);
    Crypto::Primitive::RNG::destroy(rng);
    return done;
}

// The normal path is Initial, ClientNounceSent, Complete, Authenticated, with VerifierRequest as a
// detour while the password is missing. Any other state fails, so even one call too many after
// Authenticated turns the object to Error.
bool MethodSCRAM::evaluateInitiator(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                    Manager::Status& status) {
    output = nullptr;
    outputLength = 0;
    switch (m_InternalStatus) {
    case Initial:
        return sendClientNonce(output, outputLength, status);
    case ClientNounceSent:
    case VerifierRequest:
        return answerServerChallenge(input, inputLength, output, outputLength, status);
    case Complete:
        return checkServerProof(input, inputLength, status);
    default:
        return fail(status);
    }
}

bool MethodSCRAM::sendClientNonce(void*& output, size_t& outputLength, Manager::Status& status) {
    m_pCodec = Codec::create(m_Allocator);
    // All 64 bytes random: a nonce made from the logon name would carry no
    // randomness at all for long names.
    WipedBytes<ClientNonceLength> nonce;
    if (!fillRandom(nonce.bytes, ClientNonceLength)) return fail(status);
    // The nonce is kept because the proof in the next step is computed over the same bytes that
    // were sent.
    if (!Common::assignOwnedCopy(m_ClientNounce, nonce.bytes, ClientNonceLength, m_Allocator)) return fail(status);
    if (!m_pCodec->writeParameter(m_Traits.name) || !m_pCodec->writeParameter(m_ClientNounce)) return fail(status);
    if (!m_pCodec->get(output, outputLength)) return fail(status);
    m_InternalStatus = ClientNounceSent;
    status = Manager::StatusContinue;
    return true;
}

bool MethodSCRAM::answerServerChallenge(const void* input, size_t inputLength, void*& output,
                                        size_t& outputLength, Manager::Status& status) {
    // Without a password the first call asks for one and leaves the input unread, so the caller
    // must set the password and pass the same challenge again. A second call still without one
    // fails.
    if (m_PlainVerifier.isEmpty()) {
        if (m_InternalStatus == VerifierRequest) return fail(status);
        m_InternalStatus = VerifierRequest;
        status = Manager::StatusVerifierRequest;
        return true;
    }
    if (input == nullptr || inputLength == 0) return fail(status);
    if (!readOwnReply(input, inputLength)) return fail(status);

    Common::Buffer nested;
    if (!m_pCodec->getParameter(nested)) return fail(status);
    size_t length = nested.m_Length;
    // The lower bound comes first because the unsigned subtraction would wrap. For SCRAMSHA256 a
    // length of 68 passes, as 68 - 51 = 17 is one step, while 60 leaves 9 and fails; SCRAMMD5
    // takes 35, 44, 53 and so on.
    if (length < m_Traits.nestedBase || (length - m_Traits.nestedBase) % m_Traits.nestedStep != 0)
        return fail(status);
    ubxc::smart_ptr<Codec> challenge = Codec::create(nested.m_pData, nested.m_Length, m_Allocator);
    if (challenge->getParameterCount() != 2) return fail(status);
    Common::Buffer salt, serverNonce;
    if (!challenge->getParameter(salt) || !challenge->getParameter(serverNonce)) return fail(status);
    if (!Common::assignOwnedCopy(m_ServerNounce, serverNonce.m_pData, serverNonce.m_Length, m_Allocator))
        return fail(status);

    ScopedSCRAM scram(m_Traits.hashType, m_Allocator);
    if (!scram) return fail(status);
    // Both buffers fit the longer digest; SCRAMMD5 uses only the first 16 bytes, as proofLength
    // limits what is copied and sent.
    WipedBytes<32> proof;
    WipedBytes<32> serverProof;
    int result = scram->generateClient(proof.bytes, serverProof.bytes, m_ClientNounce.m_pData,
                                       m_ClientNounce.m_Length, salt.m_pData, salt.m_Length,
                                       m_ServerNounce.m_pData, m_ServerNounce.m_Length, m_PlainVerifier.m_pData,
                                       m_PlainVerifier.m_Length);
    if (result != 0) return fail(status);
    // The calculator yields both proofs at once, so the expected server proof is kept now for
    // checkServerProof to compare with the reply.
    if (!Common::assignOwnedCopy(m_ExpectedServerProof, serverProof.bytes, m_Traits.proofLength, m_Allocator))
        return fail(status);

    // The proof is wrapped twice: it is the one parameter of an inner payload, and that payload is
    // the second parameter after the method name.
    ubxc::smart_ptr<Codec> proofPayload = Codec::create(m_Allocator);
    if (!proofPayload->writeParameter(proof.bytes, m_Traits.proofLength)) return fail(status);
    Common::Buffer proofBytes;
    if (!proofPayload->get(proofBytes)) return fail(status);

    m_pCodec = Codec::create(m_Allocator);
    if (!m_pCodec->writeParameter(m_Traits.name) || !m_pCodec->writeParameter(proofBytes)) return fail(status);
    if (!m_pCodec->get(output, outputLength)) return fail(status);
    // Complete means that the client has sent its last message, not that the logon succeeded:
    // isCompleted is now true, but isAuthenticated stays false until the server's reply has been
    // checked.
    m_InternalStatus = Complete;
    status = Manager::StatusFinal;
    return true;
}

bool MethodSCRAM::checkServerProof(const void* input, size_t inputLength, Manager::Status& status) {
    if (input == nullptr || inputLength == 0) return fail(status);
    if (!readOwnReply(input, inputLength)) return fail(status);
    Common::Buffer serverProof;
    // The parameter must be present even when it is empty, since readOwnReply accepts exactly two.
    if (!m_pCodec->getParameter(serverProof)) return fail(status);
    // Servers that keep only verifier records cannot compute a proof and
    // send none; a proof that is sent must be the right one.
    if (serverProof.m_Length != 0) {
        // Lengths are compared first, so the constant-time comparison never reads past the shorter
        // buffer.
        bool matches = serverProof.m_Length == m_ExpectedServerProof.m_Length &&
                       Common::constantTimeEquals(serverProof.m_pData, m_ExpectedServerProof.m_pData,
                                                  serverProof.m_Length);
        if (!matches) {
            AUTH_TRACE(Trace_Error, "server proof does not match for method ", m_Traits.name);
            m_ErrorText = "server proof does not match";
            return fail(status);
        }
    }
    m_InternalStatus = Authenticated;
    status = Manager::StatusComplete;
    return true;
}

// ---------------------------------------------------------------- records

bool MethodSCRAM::isApplicableVerifier(const void* data, size_t length) {
    // Checks only the shape of a record, not the password. SCRAMSHA256 expects "$1", a 16-byte
    // salt and a 32-byte verifier; SCRAMMD5 expects an 8-byte salt and a 16-byte verifier. The
    // held salt and verifier stay as they are, but m_pCodec is replaced.
    if (data == nullptr || length == 0) return false;
    m_pCodec = Codec::create(data, length, m_Allocator);
    unsigned int expected = m_Traits.recordIdentifier ? 3 : 2;
    if (m_pCodec->getParameterCount() != expected) return false;
    Common::Buffer field;
    if (m_Traits.recordIdentifier != nullptr) {
        if (!m_pCodec->getParameter(field) || field.m_Length < 2 ||
            std::memcmp(field.m_pData, m_Traits.recordIdentifier, 2) != 0)
            return false;
    }
    if (!m_pCodec->getParameter(field) || field.m_Length != m_Traits.recordSaltLength) return false;
    if (!m_pCodec->getParameter(field) || field.m_Length != m_Traits.proofLength) return false;
    return true;
}

// Takes the fields by position without checking the identifier or the lengths, which is the task
// of isApplicableVerifier. A verifier of the wrong length is refused later, in checkVerifier.
bool MethodSCRAM::setHashedVerifier(const void* data, size_t length) {
    if (data == nullptr || length == 0) return false;
    m_pCodec = Codec::create(data, length, m_Allocator);
    Common::Buffer identifier, salt, verifier;
    if (m_Traits.recordIdentifier != nullptr && !m_pCodec->getParameter(identifier)) return false;
    if (!m_pCodec->getParameter(salt) || !m_pCodec->getParameter(verifier)) return false;
    return holdSaltAndVerifier(salt, verifier);
}

// Makes both copies before releasing anything, so a failed second copy only has to drop the first.
// The final assignments pass ownership of the new blocks to the members.
bool MethodSCRAM::holdSaltAndVerifier(const Common::Buffer& salt, const Common::Buffer& verifier) {
    Common::Buffer newSalt, newVerifier;
    if (!Common::assignOwnedCopy(newSalt, salt.m_pData, salt.m_Length, m_Allocator)) return false;
    if (!Common::assignOwnedCopy(newVerifier, verifier.m_pData, verifier.m_Length, m_Allocator)) {
        Common::releaseOwned(newSalt, m_Allocator);
        return false;
    }
    Common::releaseOwned(m_Salt, m_Allocator);
    Common::releaseOwned(m_HashedVerifier, m_Allocator);
    m_Salt = newSalt;
    m_HashedVerifier = newVerifier;
    return true;
}

// The salt and client verifier of a record being written, wiped when it ends.
struct MethodSCRAM::RecordFields {
    ~RecordFields() {
        Common::wipeBytes(salt, sizeof salt);
        Common::wipeBytes(clientVerifier, sizeof clientVerifier);
    }
    // Both buffers are views into the arrays of this object, so they must not outlive it.
    Common::Buffer saltField() const { return Common::Buffer(salt, saltLength); }
    Common::Buffer verifierField() const { return Common::Buffer(clientVerifier, verifierLength); }

    unsigned char salt[16];
    unsigned char clientVerifier[32];
    size_t saltLength = 0;
    size_t verifierLength = 0;
};

bool MethodSCRAM::makeRecord(ubxc::smart_ptr<Codec>& record, RecordFields& fields) {
    fields.saltLength = m_Traits.recordSaltLength;
    fields.verifierLength = m_Traits.proofLength;
    if (!fillRandom(fields.salt, fields.saltLength)) return false;
    ScopedSCRAM scram(m_Traits.hashType, m_Allocator);
    if (!scram) return false;
    WipedBytes<32> serverVerifier;
    // A password that was never set is passed as an empty string with length 0, so the calculator
    // gets a non-null pointer.
    const void* password = m_PlainVerifier.m_pData != nullptr ? m_PlainVerifier.m_pData : "";
    // The server verifier is computed as well but goes no further: the record holds only the salt
    // and the client verifier.
    scram->generateVerifier(fields.clientVerifier, serverVerifier.bytes, fields.salt, fields.saltLength,
                            password, m_PlainVerifier.m_Length, nullptr);
    record = Codec::create(m_Allocator);
    if (m_Traits.recordIdentifier != nullptr && !record->writeParameter(m_Traits.recordIdentifier)) return false;
    return record->writeParameter(fields.saltField()) && record->writeParameter(fields.verifierField());
}

bool MethodSCRAM::getHashedVerifier(void*& data, size_t& length, ubxc::allocator& allocator) {
    ubxc::smart_ptr<Codec> record;
    RecordFields fields;
    Common::Buffer bytes;
    if (!makeRecord(record, fields) || !record->get(bytes)) return false;
    // The block is obtained before the held fields are replaced, so that after the replacement
    // only a plain copy remains and the caller's record and the held one cannot differ.
    void* block = allocator.allocate(bytes.m_Length);
    if (!holdSaltAndVerifier(fields.saltField(), fields.verifierField())) {
        allocator.deallocate(block);
        return false;
    }
    std::memcpy(block, bytes.m_pData, bytes.m_Length);
    data = block;
    length = bytes.m_Length;
    return true;
}

bool MethodSCRAM::getHashedVerifier(void*& data, size_t& length) {
    ubxc::smart_ptr<Codec> record;
    RecordFields fields;
    Common::Buffer bytes, copy;
    if (!makeRecord(record, fields) || !record->get(bytes)) return false;
    if (!Common::assignOwnedCopy(copy, bytes.m_pData, bytes.m_Length, m_Allocator)) return false;
    if (!holdSaltAndVerifier(fields.saltField(), fields.verifierField())) {
        Common::releaseOwned(copy, m_Allocator);
        return false;
    }
    // The previous record is released only here, so after a failure a pointer handed out earlier
    // is still valid.
    Common::releaseOwned(m_Record, m_Allocator);
    m_Record = copy;
    data = const_cast<void*>(m_Record.m_pData);
    length = m_Record.m_Length;
    return true;
}

// Recomputes the client verifier from the held password and salt and compares it with the held
// one. The outcome also goes into m_InternalStatus, so isAuthenticated reports it, and a missing
// salt or verifier counts as a failure.
bool MethodSCRAM::checkVerifier() {
    ScopedSCRAM scram(m_Traits.hashType, m_Allocator);
    if (!scram || m_HashedVerifier.isEmpty() || m_Salt.m_pData == nullptr) {
        m_InternalStatus = Error;
        return false;
    }
    WipedBytes<32> clientVerifier, serverVerifier;
    const void* password = m_PlainVerifier.m_pData != nullptr ? m_PlainVerifier.m_pData : "";
    scram->generateVerifier(clientVerifier.bytes, serverVerifier.bytes, m_Salt.m_pData, m_Salt.m_Length, password,
                            m_PlainVerifier.m_Length, nullptr);
    // The length test guards the comparison, which reads proofLength bytes from both sides
    // whatever the size of the loaded verifier.
    bool equal = m_HashedVerifier.m_Length == m_Traits.proofLength &&
                 Common::constantTimeEquals(m_HashedVerifier.m_pData, clientVerifier.bytes, m_Traits.proofLength);
    m_InternalStatus = equal ? Authenticated : Error;
    return equal;
}

} // namespace Authentication

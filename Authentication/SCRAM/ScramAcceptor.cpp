// The two steps of the SCRAM acceptors.
#include "Authentication/SCRAM/ScramAcceptor.hpp"

#include <cstring>

#include "Crypto/Primitive/RNG.hpp"
#include "Crypto/Primitive/SCRAM.hpp"

namespace Authentication {

namespace {

using Crypto::Primitive::RNG;

// The server nonce's length: 48 bytes with SHA-256, 32 with MD5.
size_t serverNonceLength(const MethodSCRAM::Traits& traits) {
    return traits.hashType == Crypto::Primitive::SCRAM::TypeMD5 ? 32 : 48;
}

// A generator for one step: the system generator, replaced by a SHA1PRNG
// when a read fails.
class StepRandom {
public:
    // The system generator may be null here. fill then goes straight to the SHA1PRNG.
    explicit StepRandom(ubxc::allocator& allocator)
        : m_Allocator(allocator), m_pRng(RNG::create(RNG::TypeSysRNG, allocator)) {}
    ~StepRandom() {
        if (m_pRng != nullptr) RNG::destroy(m_pRng);
    }
    StepRandom(const StepRandom&) = delete;
    StepRandom& operator=(const StepRandom&) = delete;

    // The replacement stays in m_pRng, so later fills of the same step start with it. The result
    // is false only when the newly created SHA1PRNG is missing or fails as well, and the block's
    // content must not be used then.
    bool fill(void* data, size_t length) {
        if (m_pRng != nullptr && m_pRng->read(data, length)) return true;
        if (m_pRng != nullptr) RNG::destroy(m_pRng);
        m_pRng = RNG::create(RNG::TypeSHA1PRNG, m_Allocator);
        return m_pRng != nullptr && m_pRng->read(data, length);
    }

private:
    ubxc::allocator& m_Allocator;
    RNG* m_pRng;
};

// A block that is wiped before it goes back to its allocator.
class SecretBlock {
public:
    SecretBlock(ubxc::allocator& allocator, size_t size)
        : m_Allocator(allocator), m_pData(static_cast<unsigned char*>(allocator.allocate(size))), m_Size(size) {}
    ~SecretBlock() {
        Common::wipeBytes(m_pData, m_Size);
        m_Allocator.deallocate(m_pData);
    }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;
    unsigned char* data() const { return m_pData; }

private:
    ubxc::allocator& m_Allocator;
    unsigned char* m_pData;
    size_t m_Size;
};

// The calculator of one step.
class StepScram {
public:
    // Creation can yield null, so a caller must test get() before using the calculator.
    StepScram(Crypto::Primitive::SCRAM::HashType type, ubxc::allocator& allocator)
        : m_pScram(Crypto::Primitive::SCRAM::create(type, allocator)) {}
    ~StepScram() {
        if (m_pScram != nullptr) Crypto::Primitive::SCRAM::destroy(m_pScram);
    }
    StepScram(const StepScram&) = delete;
    StepScram& operator=(const StepScram&) = delete;
    Crypto::Primitive::SCRAM* get() const { return m_pScram; }

private:
    Crypto::Primitive::SCRAM* m_pScram;
};

// A fresh block of length random bytes into owned.
bool fillOwned(Common::Buffer& owned, size_t length, StepRandom& random, ubxc::allocator& allocator) {
    // The new block is filled completely before the old one is released, so a failed allocation or
    // read leaves owned as it was. On success owned holds the block, which came from the same
    // allocator that releases it later.
    void* block = allocator.allocateNoThrow(length);
    if (block == nullptr) return false;
    if (!random.fill(block, length)) {
        allocator.deallocate(block);
        return false;
    }
    Common::releaseOwned(owned, allocator);
    owned = Common::Buffer(block, length);
    return true;
}

} // namespace

// The conversation moves from Initial to ServerNounceSent to Authenticated, one step per
// successful call. A state changes only after its reply has been built and handed out, so a reply
// that cannot be encoded ends in Error and not in the next state.
template <class MethodClass>
bool ScramAcceptorOf<MethodClass>::evaluate(const void* inputData, size_t inputLength, void*& outputData,
                                            size_t& outputLength, Manager::Status& evalStatus) {
    outputData = nullptr;
    outputLength = 0;
    const bool hasInput = inputData != nullptr && inputLength != 0;
    if (this->m_InternalStatus == MethodSCRAM::Initial && hasInput) {
        if (!answerFirstRequest(inputData, inputLength) || !handOut(outputData, outputLength))
            return fail(outputData, outputLength, evalStatus);
        this->m_InternalStatus = MethodSCRAM::ServerNounceSent;
        evalStatus = Manager::StatusContinue;
        return true;
    }
    // An acceptor without a stored record has answered the first request with a random salt. It is
    // turned away here, because there is no verifier to check a proof against.
    if (this->m_InternalStatus == MethodSCRAM::ServerNounceSent && hasInput &&
        this->m_HashedVerifier.m_pData != nullptr) {
        if (!checkProof(inputData, inputLength) || !handOut(outputData, outputLength))
            return fail(outputData, outputLength, evalStatus);
        this->m_InternalStatus = MethodSCRAM::Authenticated;
        evalStatus = Manager::StatusComplete;
        return true;
    }
    // Empty input in either state and any call after Authenticated or Error end up here, so a
    // repeated proof is refused even if it was right the first time.
    return fail(outputData, outputLength, evalStatus);
}

// Reads the client's name and nonce, then replaces m_pCodec with the reply, which handOut fetches
// from there. Fields after the nonce are not looked at.
template <class MethodClass>
bool ScramAcceptorOf<MethodClass>::answerFirstRequest(const void* inputData, size_t inputLength) {
    ubxc::allocator& allocator = this->m_Allocator;
    this->m_pCodec = Codec::create(inputData, inputLength, allocator);
    Common::Buffer name, clientNonce;
    if (!this->m_pCodec || !this->m_pCodec->getParameter(name) || !name.equals(this->m_Traits.name)) return false;
    if (!this->m_pCodec->getParameter(clientNonce)) return false;
    // checkProof needs the client nonce during a later call, when this input may be gone, so the
    // method keeps its own copy.
    if (!Common::assignOwnedCopy(this->m_ClientNounce, clientNonce.m_pData, clientNonce.m_Length, allocator) &&
        clientNonce.m_Length != 0)
        return false;

    this->m_pCodec = Codec::create(allocator);
    ubxc::smart_ptr<Codec> nested = Codec::create(allocator);
    StepRandom random(allocator);
    // Setting the server nonce also marks the conversation as under way: from here on
    // setPlainVerifier ignores new passwords.
    if (!fillOwned(this->m_ServerNounce, serverNonceLength(this->m_Traits), random, allocator)) return false;
    // Without a stored record the client still gets a well-formed answer;
    // the conversation fails at the proof.
    if (this->m_Salt.m_pData == nullptr && this->m_Salt.m_Length == 0 &&
        !fillOwned(this->m_Salt, this->m_Traits.recordSaltLength, random, allocator))
        return false;
    // A record's salt that is present but has length zero is not replaced by a random one above.
    // It is refused here.
    if (this->m_Salt.m_Length == 0 || this->m_ServerNounce.m_Length == 0) return false;

    Common::Buffer nestedBytes;
    // The salt goes before the server nonce, the order in which the client reads them. With
    // SHA-256 the nested payload has 2 + 17 + 49 = 68 bytes, with MD5 2 + 9 + 33 = 44, and the
    // client's methods accept both lengths.
    return nested->writeParameter(this->m_Salt) && nested->writeParameter(this->m_ServerNounce) &&
           nested->get(nestedBytes) && this->m_pCodec->writeParameter(this->m_Traits.name) &&
           this->m_pCodec->writeParameter(nestedBytes);
}

// Takes the outer payload apart (method name and nested payload), then the nested one (the client
// proof), and builds the closing reply only after the proof has been verified. Each false result
// makes evaluate end the conversation in Error.
template <class MethodClass>
bool ScramAcceptorOf<MethodClass>::checkProof(const void* inputData, size_t inputLength) {
    ubxc::allocator& allocator = this->m_Allocator;
    const size_t hashLength = this->m_Traits.proofLength;
    this->m_pCodec = Codec::create(inputData, inputLength, allocator);
    if (!this->m_pCodec || this->m_pCodec->getParameterCount() != 2) return false;
    Common::Buffer name, nestedBytes;
    if (!this->m_pCodec->getParameter(name) || !name.equals(this->m_Traits.name)) return false;
    if (!this->m_pCodec->getParameter(nestedBytes)) return false;
    ubxc::smart_ptr<Codec> nested = Codec::create(allocator);
    if (!nested->assign(nestedBytes)) return false;

    StepScram calculator(this->m_Traits.hashType, allocator);
    if (calculator.get() == nullptr) return false;
    // The calculator reads a whole digest of the stored verifier: a record
    // with a shorter one can prove nothing.
    if (this->m_HashedVerifier.m_Length != hashLength) return false;
    size_t proofLength = 0;
    // The proof's length is read first and must match exactly, because the block that receives the
    // bytes holds just hashLength of them. With SHA-256 that is 32, so proofs of 31 or 33 bytes
    // are refused before anything is copied.
    if (!nested->readParameter(proofLength) || proofLength != hashLength) return false;
    // Both blocks are wiped by their destructors, so each return below, early or not, leaves
    // neither the proof nor the scratch data behind.
    SecretBlock proof(allocator, hashLength);
    SecretBlock scratch(allocator, hashLength);
    Common::Buffer proofBuffer(proof.data(), hashLength);
    if (!nested->readParameter(proofBuffer)) return false;

    // The nonces and the salt are the ones kept from the first step, which ties the proof to this
    // conversation. Zero means that the proof matches the stored verifier.
    const int verdict = calculator.get()->verify(
        proof.data(), nullptr, this->m_ClientNounce.m_pData, this->m_ClientNounce.m_Length, this->m_Salt.m_pData,
        this->m_Salt.m_Length, this->m_ServerNounce.m_pData, this->m_ServerNounce.m_Length,
        this->m_HashedVerifier.m_pData, scratch.data());
    if (verdict != 0) return false;

    this->m_pCodec = Codec::create(allocator);
    // The closing reply has an empty second field. The static byte gives the writer a valid
    // address to go with the length of zero.
    static const char empty = 0;
    return this->m_pCodec->writeParameter(this->m_Traits.name) && this->m_pCodec->writeParameter(&empty, 0);
}

template <class MethodClass>
bool ScramAcceptorOf<MethodClass>::handOut(void*& outputData, size_t& outputLength) {
    return this->m_pCodec && this->m_pCodec->get(outputData, outputLength);
}

// Clears the output along with setting the state, so a caller never sees part of a reply next to
// StatusError. It returns false so that evaluate can return its result directly.
template <class MethodClass>
bool ScramAcceptorOf<MethodClass>::fail(void*& outputData, size_t& outputLength, Manager::Status& evalStatus) {
    outputData = nullptr;
    outputLength = 0;
    this->m_InternalStatus = MethodSCRAM::Error;
    evalStatus = Manager::StatusError;
    return false;
}

template <class MethodClass>
bool ScramAcceptorOf<MethodClass>::setPlainVerifier(const void* pData, size_t length) {
    if (pData == nullptr || length == 0) return false;
    // A logon conversation under way (the server nonce is out) keeps its
    // state. Otherwise the password is replaced: a verifier checker or
    // generator asked again must work on the new password, never answer
    // from the one it was given first.
    if (this->m_ServerNounce.m_pData != nullptr) return true;
    return Common::assignOwnedCopy(this->m_PlainVerifier, pData, length, this->m_Allocator);
}

// A null text becomes length zero, which the other overload refuses. The terminator is not part of
// the password.
template <class MethodClass>
bool ScramAcceptorOf<MethodClass>::setPlainVerifier(const char* pText) {
    return setPlainVerifier(pText, pText == nullptr ? 0 : std::strlen(pText));
}

// The member templates are defined in this source file, so each variant has to be instantiated
// here. Another method class without its own line would fail at link time.
template class ScramAcceptorOf<MethodSCRAMSHA256>;
template class ScramAcceptorOf<MethodSCRAMMD5>;

} // namespace Authentication

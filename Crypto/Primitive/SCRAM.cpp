// The password logon's proof calculator.
#include "Crypto/Primitive/SCRAM.hpp"

#include <cstring>
#include <new>

namespace Crypto::Primitive {

// Computes both sides of the password proof exchange with one HMAC object and one plain digest
// object of the same hash. The client side derives keys from the password, turns them into a proof
// and can also give the server proof to expect; the server side recovers the client key from a
// proof and checks it against a stored verifier. Both sides go through the same two digest helpers
// and share one scratch block of four digest-sized slots, so calls on one object must not overlap.
SCRAM::SCRAM(HashType type, ubxc::allocator& allocator)
    : m_Allocator(allocator), m_Type(type), m_HashSize(0), m_pHMAC(nullptr), m_pMAC(nullptr),
      m_pClientKey(nullptr), m_pClientVerifier(nullptr), m_pSharedKey(nullptr), m_pServerVerifier(nullptr) {
    try {
        // The casts need MAC::Type and HMAC::Type to number the hashes as HashType does.
        m_pMAC = MAC::create(static_cast<MAC::Type>(type), allocator);
        m_pHMAC = HMAC::create(static_cast<HMAC::Type>(type), allocator);
        m_HashSize = m_pMAC->getLength();
        // One allocation holds four slots, so m_pClientKey is also the pointer to free. With
        // SHA-256 the slots start at 0, 32, 64 and 96 of 128 bytes.
        auto* block = static_cast<unsigned char*>(allocator.allocate(4 * m_HashSize));
        std::memset(block, 0, 4 * m_HashSize);
        m_pClientKey = block;
        m_pClientVerifier = block + m_HashSize;
        m_pSharedKey = block + 2 * m_HashSize;
        m_pServerVerifier = block + 3 * m_HashSize;
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so both helpers are
        // released here.
        HMAC::destroy(m_pHMAC);
        MAC::destroy(m_pMAC);
        throw;
    }
}

SCRAM::~SCRAM() {
    HMAC::destroy(m_pHMAC);
    MAC::destroy(m_pMAC);
    if (m_pClientKey != nullptr) {
        ::explicit_bzero(m_pClientKey, 4 * m_HashSize);
        m_Allocator.deallocate(m_pClientKey);
    }
}

SCRAM* SCRAM::create(HashType type, ubxc::allocator& allocator) {
    if (type != TypeMD5 && type != TypeSHA1 && type != TypeSHA256) return nullptr;
    void* block = allocator.allocate(sizeof(SCRAM));
    // Placement new does not give the block back by itself when the constructor throws.
    try {
        return new (block) SCRAM(type, allocator);
    } catch (...) {
        allocator.deallocate(block);
        throw;
    }
}

void SCRAM::destroy(SCRAM*& pSCRAM) {
    // The allocator reference is taken out first, because the object that holds it is gone by the
    // time its memory is freed.
    ubxc::allocator& allocator = pSCRAM->m_Allocator;
    pSCRAM->~SCRAM();
    allocator.deallocate(pSCRAM);
    pSCRAM = nullptr;
}

// The parts are hashed back to back without separators or lengths, so their order decides the
// result. Unused parts arrive as null with length 0.
void SCRAM::keyedDigest(const void* key, void* out, const void* p1, size_t l1, const void* p2, size_t l2,
                        const void* p3, size_t l3) {
    m_pHMAC->initialize(key, m_HashSize);
    m_pHMAC->update(p1, l1);
    m_pHMAC->update(p2, l2);
    m_pHMAC->update(p3, l3);
    m_pHMAC->final(out, m_HashSize);
}

void SCRAM::digest(const void* in, void* out) {
    m_pMAC->initialize();
    m_pMAC->update(in, m_HashSize);
    m_pMAC->final(out, m_HashSize);
}

void SCRAM::generateVerifier(void* ClientData, void* ServerData, const void* Salt, size_t SaltLength,
                             const void* Password, size_t PasswordLength, void* CliKey) {
    // K = HMAC(password, salt), kept in ClientData until it is replaced.
    m_pHMAC->initialize(Password, PasswordLength);
    m_pHMAC->update(Salt, SaltLength);
    m_pHMAC->final(ClientData, m_HashSize);
    // The server verifier has to be taken now, while ClientData still holds K; the last digest
    // below overwrites it.
    keyedDigest(ClientData, ServerData, Salt, SaltLength);
    // Without CliKey the client key passes through ClientData as well. Digesting in place works
    // because digest takes in all its input before it writes the result.
    void* clientKey = CliKey != nullptr ? CliKey : ClientData;
    digest(ClientData, clientKey);
    digest(clientKey, ClientData);
}

void SCRAM::computeClient(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen,
                          const void* Salt, size_t SaltLength, const void* schal, size_t schallen,
                          const void* password, size_t pwdlen) {
    generateVerifier(m_pClientVerifier, m_pServerVerifier, Salt, SaltLength, password, pwdlen, m_pClientKey);
    keyedDigest(m_pClientVerifier, m_pSharedKey, Salt, SaltLength, schal, schallen, cchal, cchallen);
    auto* proof = static_cast<unsigned char*>(ClientProof);
    // Xor lets the holder of the verifier undo this step: key byte 0x3C with shared byte 0x5A
    // gives 0x66, and 0x66 xor 0x5A gives 0x3C again.
    for (size_t i = 0; i < m_HashSize; ++i) proof[i] = m_pClientKey[i] ^ m_pSharedKey[i];
    ::explicit_bzero(m_pClientKey, m_HashSize);
    ::explicit_bzero(m_pSharedKey, m_HashSize);
    if (ServerProof != nullptr) keyedDigest(m_pServerVerifier, ServerProof, cchal, cchallen, Salt, SaltLength, schal, schallen);
    ::explicit_bzero(m_pServerVerifier, m_HashSize);
    ::explicit_bzero(m_pClientVerifier, m_HashSize);
}

int SCRAM::generateClient(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen, const void* Salt,
                          size_t SaltLength, const void* schal, size_t schallen, const void* password, size_t pwdlen) {
    computeClient(ClientProof, ServerProof, cchal, cchallen, Salt, SaltLength, schal, schallen, password, pwdlen);
    return 0;
}

int SCRAM::verify(const void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen, const void* Salt,
                  size_t SaltLength, const void* schal, size_t schallen, const void* CliVerifier,
                  const void* SrvVerifier) {
    keyedDigest(CliVerifier, m_pSharedKey, Salt, SaltLength, schal, schallen, cchal, cchallen);
    const auto* proof = static_cast<const unsigned char*>(ClientProof);
    // Undoes the client's xor. Only the right proof yields the key whose digest is the stored
    // verifier, so the password is not needed here.
    for (size_t i = 0; i < m_HashSize; ++i) m_pClientKey[i] = proof[i] ^ m_pSharedKey[i];
    digest(m_pClientKey, m_pSharedKey);
    // Every byte is compared, so the time taken does not tell where a
    // wrong proof differs.
    const auto* expected = static_cast<const unsigned char*>(CliVerifier);
    unsigned char difference = 0;
    // Or-ing keeps any differing bit set, so the result is 0 only if all bytes match.
    for (size_t i = 0; i < m_HashSize; ++i) difference |= static_cast<unsigned char>(m_pSharedKey[i] ^ expected[i]);
    ::explicit_bzero(m_pClientKey, m_HashSize);
    ::explicit_bzero(m_pSharedKey, m_HashSize);
    if (difference != 0) return -1;
    if (ServerProof != nullptr) keyedDigest(SrvVerifier, ServerProof, cchal, cchallen, Salt, SaltLength, schal, schallen);
    return 0;
}

int SCRAM::generate(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen, const void* Salt,
                    size_t SaltLength, const void* schal, size_t schallen, const void* Secret, size_t SecretLength,
                    ActionType action) {
    // A CREDENTIAL must be exactly one digest long, such as 32 bytes for SHA-256. Apart from this
    // check both actions are computed alike.
    if (action == CREDENTIAL && SecretLength != m_HashSize) return -2;
    computeClient(ClientProof, ServerProof, cchal, cchallen, Salt, SaltLength, schal, schallen, Secret, SecretLength);
    return 0;
}

} // namespace Crypto::Primitive

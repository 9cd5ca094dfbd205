// The proof calculator of the password logon's challenge-response exchange.
//
// With H the digest length, HMAC and D the keyed and plain digest of the
// chosen hash:
//   K = HMAC(password, salt)                       (one HMAC, no iterations)
//   client key = D(K); client verifier = D(client key)
//   server verifier = HMAC(K, salt)
//   shared key = HMAC(client verifier, salt || server challenge || client challenge)
//   client proof = client key xor shared key
//   server proof = HMAC(server verifier, client challenge || salt || server challenge)
// Intermediate secrets live in one work block that is wiped before every
// public call returns. One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Crypto/Primitive/HMAC.hpp"

namespace Crypto::Primitive {

class SCRAM {
public:
    enum HashType { TypeMD5 = 1, TypeSHA1 = 2, TypeSHA256 = 3 };
    enum ActionType { CREDENTIAL = 0, PLAINTEXT = 1 };

    // Null for an unknown type.
    static SCRAM* create(HashType type, ubxc::allocator& allocator);
    // pSCRAM must not be null; it is set to null.
    static void destroy(SCRAM*& pSCRAM);

    size_t getHashSize() const { return m_HashSize; }

    // Client verifier to ClientData, server verifier to ServerData (H bytes
    // each); the client key to CliKey when it is not null.
    void generateVerifier(void* ClientData, void* ServerData, const void* Salt, size_t SaltLength,
                          const void* Password, size_t PasswordLength, void* CliKey);
    // The client proof; the server proof to expect when ServerProof is not
    // null. Returns 0.
    int generateClient(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen, const void* Salt,
                       size_t SaltLength, const void* schal, size_t schallen, const void* password, size_t pwdlen);
    // 0 when ClientProof matches CliVerifier (then the server proof is
    // written when ServerProof is not null); -1 otherwise.
    int verify(const void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen, const void* Salt,
               size_t SaltLength, const void* schal, size_t schallen, const void* CliVerifier,
               const void* SrvVerifier);
    // generateClient with Secret as the password; -2 for a CREDENTIAL whose
    // length is not H.
    int generate(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen, const void* Salt,
                 size_t SaltLength, const void* schal, size_t schallen, const void* Secret, size_t SecretLength,
                 ActionType action);

private:
    SCRAM(HashType type, ubxc::allocator& allocator);
    ~SCRAM();
    SCRAM(const SCRAM&) = delete;
    SCRAM& operator=(const SCRAM&) = delete;

    // HMAC(key of H bytes, parts...) into out.
    void keyedDigest(const void* key, void* out, const void* p1, size_t l1, const void* p2 = nullptr, size_t l2 = 0,
                     const void* p3 = nullptr, size_t l3 = 0);
    void digest(const void* in, void* out);
    void computeClient(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen, const void* Salt,
                       size_t SaltLength, const void* schal, size_t schallen, const void* password, size_t pwdlen);

    ubxc::allocator& m_Allocator;
    HashType m_Type;
    uint64_t m_HashSize;
    HMAC* m_pHMAC;
    MAC* m_pMAC;
    unsigned char* m_pClientKey;
    unsigned char* m_pClientVerifier;
    unsigned char* m_pSharedKey;
    unsigned char* m_pServerVerifier;
};

} // namespace Crypto::Primitive

// The two password logon methods, "SCRAMSHA256" and "SCRAMMD5": the client
// proves knowledge of the password without sending it, and checks the
// server's proof when the server sends one. They differ only in the
// digest and a few lengths (MethodSCRAM::Traits). Each class also carries
// the stored form of a password, the verifier record, for the server side.
//
// One method object per logon attempt, used by one thread.
#pragma once

#include "Authentication/Common/Codec.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Crypto/Primitive/SCRAM.hpp"

namespace Authentication {

extern const char MethodSCRAMSHA256_Name[];
extern const char MethodSCRAMMD5_Name[];
extern const char MethodSCRAMSHA256_Identifier[];

class MethodSCRAM : public Method {
public:
    struct Traits {
        MethodType type;
        const char* name;
        Crypto::Primitive::SCRAM::HashType hashType;
        size_t proofLength;       // H
        size_t nestedBase;        // step-2 nested payload: base + step * k bytes
        size_t nestedStep;
        size_t recordSaltLength;  // salt of a verifier record
        const char* recordIdentifier;  // first record parameter, or null
    };

    enum InternalStatus {
        Initial = 0,
        VerifierRequest = 1,
        ClientNounceSent = 2,
        ServerNounceSent = 3,
        Complete = 4,
        Authenticated = 5,
        Error = 6
    };

    static constexpr size_t ClientNonceLength = 64;

    ~MethodSCRAM() override;

    MethodType getType() const override { return m_Traits.type; }
    const char* getMethodName() const override { return m_Traits.name; }
    const char* getMethodNameForView() const override { return "PASSWORD"; }
    bool isApplicableToken(const void* data, size_t length) override;
    bool isApplicableToken(const Common::Buffer& buffer) override {
        return isApplicableToken(buffer.m_pData, buffer.m_Length);
    }
    bool isCompleted() override { return m_InternalStatus == Complete || m_InternalStatus == Authenticated; }
    bool isAuthenticated() override { return m_InternalStatus == Authenticated; }
    bool setDatabaseName(const char*) override { return true; }
    bool setDatabaseName(const void*, size_t) override { return true; }
    void getError(ubxc::string& text) override;

    // Verifier records (server use). Loading a record and writing one both
    // replace the held salt and client verifier by those of that record, so
    // that checkVerifier and the acceptor's proof check read one record.
    bool isApplicableVerifier(const void* data, size_t length) override;
    bool setHashedVerifier(const void* data, size_t length) override;
    // A new record for the held password, owned by the method and valid
    // until the next record is written or the method ends.
    bool getHashedVerifier(void*& data, size_t& length) override;
    // A new record for the held password in a block from allocator, owned
    // by the caller.
    bool getHashedVerifier(void*& data, size_t& length, ubxc::allocator& allocator);
    bool checkVerifier() override;

    InternalStatus getInternalStatus() const { return m_InternalStatus; }

protected:
    MethodSCRAM(const Traits& traits, const void* logonName, size_t length, ubxc::allocator& allocator);

    // The client's side of the exchange.
    bool storePlainVerifier(const void* data, size_t length);
    bool evaluateInitiator(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                           Manager::Status& status);

private:
    bool sendClientNonce(void*& output, size_t& outputLength, Manager::Status& status);
    bool answerServerChallenge(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                               Manager::Status& status);
    bool checkServerProof(const void* input, size_t inputLength, Manager::Status& status);
    bool fail(Manager::Status& status);
    // Whether the payload names this method in the first of exactly two
    // parameters; m_pCodec then reads it, positioned at the second.
    bool readOwnReply(const void* input, size_t inputLength);
    bool fillRandom(void* data, size_t length);
    // The verifier record for the held password with a fresh salt, and its
    // fields; the callers hold the fields only once the record is handed
    // out, so that a failure keeps the record held before.
    struct RecordFields;
    bool makeRecord(ubxc::smart_ptr<Codec>& record, RecordFields& fields);
    // Replaces the held salt and client verifier by copies of these; on
    // failure both stay as they were.
    bool holdSaltAndVerifier(const Common::Buffer& salt, const Common::Buffer& verifier);

protected:
    // The conversation state, shared with the server side's acceptors.
    const Traits& m_Traits;
    InternalStatus m_InternalStatus;
    ubxc::smart_ptr<Codec> m_pCodec;
    Common::Buffer m_ClientNounce;
    Common::Buffer m_ServerNounce;
    Common::Buffer m_PlainVerifier;
    // The client verifier (H bytes) and the salt of the one record held.
    Common::Buffer m_HashedVerifier;
    Common::Buffer m_Salt;

private:
    // The server proof the server must send, computed with the client proof.
    Common::Buffer m_ExpectedServerProof;
    // The last record handed out by getHashedVerifier without an allocator.
    Common::Buffer m_Record;
    const char* m_ErrorText;
};

class MethodSCRAMSHA256 : public MethodSCRAM {
public:
    class Initiator;
    class Acceptor; // the server side's
    static const Traits s_Traits;

protected:
    MethodSCRAMSHA256(const void* logonName, size_t length, ubxc::allocator& allocator)
        : MethodSCRAM(s_Traits, logonName, length, allocator) {}
};

class MethodSCRAMMD5 : public MethodSCRAM {
public:
    class Initiator;
    class Acceptor; // the server side's
    static const Traits s_Traits;

protected:
    MethodSCRAMMD5(const void* logonName, size_t length, ubxc::allocator& allocator)
        : MethodSCRAM(s_Traits, logonName, length, allocator) {}
};

class MethodSCRAMSHA256::Initiator : public MethodSCRAMSHA256 {
public:
    Initiator(const void* logonName, size_t length, ubxc::allocator& allocator)
        : MethodSCRAMSHA256(logonName, length, allocator) {}
    bool setPlainVerifier(const void* data, size_t length) override { return storePlainVerifier(data, length); }
    bool setPlainVerifier(const char* text) override;
    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                  Manager::Status& status) override {
        return evaluateInitiator(input, inputLength, output, outputLength, status);
    }
};

class MethodSCRAMMD5::Initiator : public MethodSCRAMMD5 {
public:
    Initiator(const void* logonName, size_t length, ubxc::allocator& allocator)
        : MethodSCRAMMD5(logonName, length, allocator) {}
    bool setPlainVerifier(const void* data, size_t length) override { return storePlainVerifier(data, length); }
    bool setPlainVerifier(const char* text) override;
    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                  Manager::Status& status) override {
        return evaluateInitiator(input, inputLength, output, outputLength, status);
    }
};

} // namespace Authentication

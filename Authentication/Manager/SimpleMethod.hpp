// The common ground of the methods whose exchange is a fixed number of
// two-field payloads (method name and one field): ticket, session-cookie
// and in-process certificate logons. They keep no hashed verifier, ignore
// the database name, and recognise a reply by its two fields naming them.
#pragma once

#include "Authentication/Common/Codec.hpp"
#include "Authentication/Manager/Method.hpp"

namespace Authentication {

class SimpleMethod : public Method {
public:
    enum InternalStatus { Initialized = 0, Authenticated = 1, Completed = 2, Error = 3 };

    bool isApplicableVerifier(const void*, size_t) override { return false; }
    bool isApplicableToken(const void* data, size_t length) override {
        return isTwoFieldPayloadForThisMethod(data, length);
    }
    bool isApplicableToken(const Common::Buffer& buffer) override {
        return isApplicableToken(buffer.m_pData, buffer.m_Length);
    }
    bool isCompleted() override { return m_status == Completed; }
    bool isAuthenticated() override { return m_status == Authenticated; }
    bool setHashedVerifier(const void*, size_t) override { return true; }
    bool getHashedVerifier(void*&, size_t&) override { return false; }
    bool checkVerifier() override { return false; }
    bool setDatabaseName(const char*) override { return true; }
    bool setDatabaseName(const void*, size_t) override { return true; }

protected:
    explicit SimpleMethod(ubxc::allocator& allocator) : Method(allocator), m_status(Initialized) {}

    // The session-cookie and certificate exchange: the first call sends
    // the method name and firstField (StatusContinue, then Completed), every
    // later one the name and an empty field (StatusFinal, Authenticated).
    // The first call needs a logon name exactly when nameRequired says so.
    bool evaluateTwoSteps(const Common::Buffer& firstField, bool nameRequired, void*& output, size_t& outputLength,
                          Manager::Status& status);

    InternalStatus m_status;
    ubxc::smart_ptr<Codec> m_outCodec;
};

} // namespace Authentication

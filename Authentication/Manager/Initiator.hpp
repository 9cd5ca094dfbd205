// The client's authentication manager: builds the AUTHENTICATE request from
// the offered methods, hands each server reply to the method it names and
// collects the methods' error texts.
#pragma once

#include "Authentication/Manager/Manager.hpp"
#include "ubx/ext/vector.hpp"

namespace Authentication {

class Manager::Initiator : public Manager {
public:
    explicit Initiator(ubxc::allocator& allocator);
    ~Initiator() override;

    Type getType() const override { return TypeInitiator; }
    // Hands the verifier to every method; true before initialize.
    virtual bool setPlainVerifier(const char* text);
    // The same, setting the manager's logon name on each method first.
    virtual bool setPlainVerifier(const void* data, size_t length);

    // One step; output points into the manager's payload until the next step.
    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength, Status& status);
    // The collected error texts joined by line feeds.
    void getError(ubxc::string& text);
    // The cookie of the method that handled the last reply, or null.
    const unsigned char* getSessionCookieStr() const;
    Method* getActualMethod() const { return m_ActualMethod; }

private:
    bool sendInitialRequest(void*& output, size_t& outputLength, Status& status);
    bool evaluateFollowUpRequest(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                 Status& status);
    // Parameter 1 of every request: the logon name or an empty parameter.
    bool writeLogonName();
    void collectError(Method& method);

    ubxc::vector<ubxc::basic_string<char>> m_ErrorStringList;
};

} // namespace Authentication

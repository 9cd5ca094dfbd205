// The client's authentication manager: builds the AUTHENTICATE request from
// the offered methods, hands each server reply to the method it names and
// collects the methods' error texts.
#pragma once

#include "Authentication/Common/ShortageNotingAllocator.hpp"
#include "Authentication/Manager/Manager.hpp"
#include "ubx/ext/vector.hpp"

namespace Authentication {

// The allocator an initiator hands its methods and codecs, held in a base
// class of its own so that it is built before the Manager base that keeps
// a reference to it.
struct InitiatorMemory {
    explicit InitiatorMemory(ubxc::allocator& allocator) : m_MethodMemory(allocator) {}
    Common::ShortageNotingAllocator m_MethodMemory;
};

class Manager::Initiator : private InitiatorMemory, public Manager {
public:
    explicit Initiator(ubxc::allocator& allocator);
    ~Initiator() override;

    Type getType() const override { return TypeInitiator; }
    // Hands the verifier to every method; true before initialize.
    virtual bool setPlainVerifier(const char* text);
    // The same, setting the manager's logon name on each method first.
    virtual bool setPlainVerifier(const void* data, size_t length);

    // One step; output points into the manager's payload until the next step.
    // A step that found no memory fails (status StatusError) with the error
    // text "Memory allocation failed": a method left out of the initial
    // request for want of memory would let the server pick a weaker one.
    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength, Status& status);
    // The collected error texts joined by line feeds.
    void getError(ubxc::string& text);
    // Whether the last step failed for want of memory, also memory a
    // method took from elsewhere than this manager's allocator.
    bool stepFoundNoMemory() const { return m_MethodMemory.sawShortage() || m_MethodFoundNoMemory; }
    // The cookie of the method that handled the last reply, or null.
    const unsigned char* getSessionCookieStr() const;
    Method* getActualMethod() const { return m_ActualMethod; }

private:
    bool sendInitialRequest(void*& output, size_t& outputLength, Status& status);
    bool evaluateFollowUpRequest(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                 Status& status);
    // Parameter 1 of every request: the logon name or an empty parameter.
    bool writeLogonName();
    // Collects the error of a method whose step failed and notes whether it
    // failed for want of memory; true when it did.
    bool collectFailure(Method& method);
    void collectError(Method& method);
    // Ends a step that found no memory: its text in the error list.
    bool failForShortage(Status& status);

    ubxc::vector<ubxc::basic_string<char>> m_ErrorStringList;
    bool m_MethodFoundNoMemory = false;
};

} // namespace Authentication

// The logon-ticket manager that a hosting server installs, and its
// process-wide slot (the object with the allocator that frees it). The
// library holds none: with the slot empty every logon-ticket logon fails.
// The host installs or resets the manager while no logon runs.
#pragma once

#include <cstddef>

#include "Authentication/QEVLogon/QEVLogonOutcome.hpp"
#include "ubx/impl/memory.hpp"

namespace Authentication::QEVLogon {

class AbstractQEVLogonManager {
public:
    using String = ubxc::basic_string<char>;

    virtual ~AbstractQEVLogonManager();
    // Checks a logon or assertion ticket: OK with the database user in user
    // and the ticket's kind in type, else FAILURE with errorMessage.
    virtual ErrorCode authenticate(bool forcedActivation, const void* ticket, size_t length,
                                   String& user, LogonType& type, AuthenticationInfo& info,
                                   String& errorMessage) = 0;
    virtual ErrorCode createAssertionTicket(const String& user, const String& systemId,
                                            const String& client, const String& audience,
                                            String& ticket) = 0;
    virtual bool isInitialized() = 0;

    // The installed manager, or null.
    static AbstractQEVLogonManager* getQEVLogonManager();
    // Takes ownership of manager, allocated from allocator; the one held
    // before is destroyed and freed with its own allocator.
    static void setQEVLogonManager(AbstractQEVLogonManager* manager, ubxc::allocator& allocator);
    // Empties the slot and destroys the manager it held.
    static void resetQEVLogonManager();
};

}  // namespace Authentication::QEVLogon

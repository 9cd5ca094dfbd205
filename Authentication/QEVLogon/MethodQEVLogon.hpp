// The logon-ticket logon ("QEVLogon"); tickets start with "Aj".
#pragma once

#include "Authentication/Common/MethodExternalBase.hpp"

namespace Authentication {

namespace QEVLogon {
// Describes the logon-ticket method to the rest of the logon layer: its type, wire name, display
// name and ticket prefix. One class serves two kinds of ticket, told apart by m_assertionType,
// which affects the display name but not the wire name.
enum LogonType { QEVLOGON = 0, QEVASSERTION = 1 };
}

extern const char MethodNameQEVLogon[];

class MethodQEVLogon : public MethodExternalBase {
public:
    // Both halves derive from the enclosing class, so they can only be declared here and are
    // defined once it is complete.
    class Initiator;
    class Acceptor;
    MethodType getType() const override { return TypeQEVLogon; }
    const char* getMethodName() const override { return MethodNameQEVLogon; }
    const char* getMethodNameForView() const override {
        switch (m_assertionType) {
        case QEVLogon::QEVLOGON:
            return "QEVLOGON";
        case QEVLogon::QEVASSERTION:
            return "QEVASSERTION";
        default:
            return "QEV*";
        }
    }
    const char* getTicketPrefix() const override { return "Aj"; }

protected:
    explicit MethodQEVLogon(ubxc::allocator& allocator)
        : MethodExternalBase(allocator), m_assertionType(QEVLogon::QEVLOGON) {}

    // Starts as QEVLOGON; the acceptor overwrites it with the kind its manager reports.
    QEVLogon::LogonType m_assertionType;
};

class MethodQEVLogon::Initiator : public MethodQEVLogon {
public:
    // The logon name arrives later through setLogonName.
    Initiator(const void*, size_t, ubxc::allocator& allocator) : MethodQEVLogon(allocator) {}
};

} // namespace Authentication

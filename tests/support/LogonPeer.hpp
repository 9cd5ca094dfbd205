// The test server's logon acceptor (tests/server/logon.py) as a running
// peer: its payload codec and its SCRAM, ticket and session-cookie logic
// answer what the client code writes, message by message.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/Hex.hpp"

namespace keldor::test {

using Bytes = std::vector<unsigned char>;


std::string peerHex(const Bytes& bytes);   // "-" for no bytes
Bytes peerUnhex(const std::string& text);  // "-" gives no bytes

class LogonPeer {
public:
    // Starts tests/server/logon_peer.py; a failure fails the calling test.
    LogonPeer();
    ~LogonPeer();
    LogonPeer(const LogonPeer&) = delete;
    LogonPeer& operator=(const LogonPeer&) = delete;

    // One command line (see logon_peer.py); returns the answer line.
    std::string call(const std::string& line);

    // The payload logon.py writes for these parameters.
    Bytes encode(const std::vector<Bytes>& params);
    // Whether logon.py reads the payload, and its parameters when it does.
    bool decode(const Bytes& payload, std::vector<Bytes>& params);
    void addUser(const std::string& name, const std::string& password);
    void addTicket(const std::string& ticket, const std::string& user);
    void addCookie(const std::string& user, const std::string& cookie, const std::string& host, int pid);
    // methods: comma-separated; proof: "real", "empty" or "wrong".
    void startConversation(const std::string& methods, const std::string& proof = "real");
    // The reply payload, or false when the server refuses.
    bool authenticate(const Bytes& payload, Bytes& reply);
    bool connect(const Bytes& payload, Bytes& reply);

private:
    bool exchange(const char* op, const Bytes& payload, Bytes& reply);

    pid_t m_pid = -1;
    int m_toPeer = -1;
    int m_fromPeer = -1;
    std::string m_pending;
};

}  // namespace keldor::test

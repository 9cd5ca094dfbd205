// Start, control and stop of a test program's own loopback test server.
#include "tests/support/LoopbackServer.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.hpp"
#include "tests/support/WirePeer.hpp"

namespace keldor::test {

namespace {

std::string harness() { return std::string(sourceDir()) + "/tests/server/harness.py"; }

}  // namespace

LoopbackServer::LoopbackServer(int portCount) {
    char dir[] = "/tmp/keldor-loopback-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "cannot make a directory for the server state";
        return;
    }
    m_state = std::string(dir) + "/state.json";
    // The lifetime stops a server that its test left behind; the complete
    // run of a sweep (KELDOR_SWEEP_DEPTH=deep) may take most of an hour.
    const char* depth = std::getenv("KELDOR_SWEEP_DEPTH");
    const char* lifetime = depth != nullptr && std::string(depth) == "deep" ? "7200" : "600";
    runCommand(std::string(pythonPath()) + " " + harness() + " start --lifetime " + lifetime + " --state " +
               m_state + " --ports " + std::to_string(portCount));
    std::string fields = runPython("import json\ns = json.load(open('" + m_state +
                                   "'))\nprint(s['control'], s['token'], s['user'], *s['ports'])\n");
    std::istringstream in(fields);
    in >> controlPort >> m_token >> user;
    int port;
    while (in >> port) ports.push_back(port);
    if (ports.empty()) ADD_FAILURE() << "the loopback test server did not start";
}

std::string LoopbackServer::databasePath() const {
    return m_state.substr(0, m_state.rfind('/')) + "/keldor-test-server.db";
}

LoopbackServer::~LoopbackServer() {
    if (m_state.empty()) return;
    runCommand(std::string(pythonPath()) + " " + harness() + " stop --state " + m_state);
    std::string dir = m_state.substr(0, m_state.rfind('/'));
    ::unlink((m_state + ".stderr").c_str());
    ::unlink((dir + "/keldor-test-server.db").c_str());
    ::rmdir(dir.c_str());
}

std::string LoopbackServer::control(const std::string& fields) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(controlPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string line = "{\"token\": \"" + m_token + "\", " + fields + "}\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char buffer[4096];
            ssize_t n;
            while (answer.find('\n') == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (answer.find("\"ok\": true") == std::string::npos) ADD_FAILURE() << "control command failed: " << answer;
    return answer;
}

std::string LoopbackServer::fault(const std::string& action, const std::string& fields) {
    return control("\"cmd\": \"fault\", \"action\": \"" + action + "\"" + (fields.empty() ? "" : ", " + fields));
}

std::vector<unsigned char> tenantLookupRequest(const std::string& database) {
    return wireBytes(
        "wire.encode_packet(wire.Packet([wire.Segment(wire.SegmentKind.Request, "
        "[wire.Part(wire.PartKind.DBConnectInfo, wire.encode_options([(wire.DBConnectInfo.DatabaseName, "
        "wire.TypeCode.STRING, b'" + database + "')]), 1)], "
        "message_type=wire.MessageType.DBConnectInfo)]), '<', request=True)");
}

}  // namespace keldor::test

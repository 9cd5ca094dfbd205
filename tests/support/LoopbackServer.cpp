// Start, control and stop of a test program's own loopback test server.
#include "tests/support/LoopbackServer.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.hpp"
#include "tests/support/WirePeer.hpp"

namespace keldor::test {

namespace {

std::string harness() { return std::string(sourceDir()) + "/tests/server/harness.py"; }

// The lifetime stops a server that its test left behind; the complete run
// of a sweep (KELDOR_SWEEP_DEPTH=deep) may take most of an hour.
std::string serverLifetime() {
    const char* depth = std::getenv("KELDOR_SWEEP_DEPTH");
    return depth != nullptr && std::string(depth) == "deep" ? "7200" : "600";
}

// The harness's default logon of a server it starts.
constexpr const char* kDefaultUser = "KELDOR_TEST";
constexpr const char* kDefaultPassword = "Loopback-Secret-1";

// The lines a server started through the starter sends until "READY"; an
// empty text when they do not come within 20 seconds.
std::string bannerOf(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find("READY\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return "";
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

LoopbackServer::LoopbackServer(int portCount) {
    char dir[] = "/tmp/keldor-loopback-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "cannot make a directory for the server state";
        return;
    }
    m_state = std::string(dir) + "/state.json";
    if (const char* starter = std::getenv("KELDOR_TEST_SERVER_STARTER"); starter != nullptr && *starter != '\0') {
        startThroughStarter(starter, portCount);
        return;
    }
    runCommand(std::string(pythonPath()) + " " + harness() + " start --lifetime " + serverLifetime() + " --state " +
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

void LoopbackServer::startThroughStarter(const char* socketPath, int portCount) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath, sizeof addr.sun_path - 1);
    const std::string request = "[\"--db\", \"" + database() + "\", \"--ports\", \"" + std::to_string(portCount) +
                                "\", \"--user\", \"" + kDefaultUser + "\", \"--password\", \"" + kDefaultPassword +
                                "\", \"--lifetime\", \"" + serverLifetime() + "\"]\n";
    // Closed however the exchange ends: a banner that finds no memory throws.
    struct Socket {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ~Socket() {
            if (fd >= 0) ::close(fd);
        }
    } starter;
    const int fd = starter.fd;
    std::string banner;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        banner = bannerOf(fd);
    std::istringstream lines(banner);
    std::string word;
    while (lines >> word) {
        if (word == "PID") {
            lines >> m_pid;
        } else if (word == "CONTROL") {
            lines >> controlPort >> m_token;
        } else if (word == "PORTS") {
            std::string rest;
            std::getline(lines, rest);
            std::istringstream numbers(rest);
            int port;
            while (numbers >> port) ports.push_back(port);
        }
    }
    user = kDefaultUser;
    if (ports.empty()) ADD_FAILURE() << "the loopback test server did not start through " << socketPath;
}

void LoopbackServer::stopStartedServer() {
    if (controlPort != 0) control("\"cmd\": \"shutdown\"");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(m_pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (::kill(m_pid, 0) == 0) ::kill(m_pid, SIGKILL);
}

// Under the allocation failure sweep a request of the stop or the clean-up
// may find no memory; no exception may leave a destructor, and the heap
// fails one request only, so the stop, which may run twice, is tried again.
LoopbackServer::~LoopbackServer() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            stopAndRemove();
            return;
        } catch (const std::bad_alloc&) {
        }
    }
}

void LoopbackServer::stopAndRemove() {
    if (m_state.empty()) return;
    if (m_pid != 0)
        stopStartedServer();
    else
        runCommand(std::string(pythonPath()) + " " + harness() + " stop --state " + m_state);
    // The directory is this server's own: its database, the files of the
    // database's schemas and the harness's error output go with it.
    std::string dir = m_state.substr(0, m_state.rfind('/'));
    if (DIR* d = ::opendir(dir.c_str())) {
        // No allocation while the directory is open.
        char path[4096];
        while (const dirent* entry = ::readdir(d)) {
            if (entry->d_name[0] == '.') continue;
            std::snprintf(path, sizeof path, "%s/%s", dir.c_str(), entry->d_name);
            ::unlink(path);
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

std::string LoopbackServer::control(const std::string& fields) {
    const std::string line = "{\"token\": \"" + m_token + "\", " + fields + "}\n";
    std::string answer;
    // Closed also when the answer finds no memory to grow.
    struct Socket {
        int fd;
        ~Socket() {
            if (fd >= 0) ::close(fd);
        }
    } channel{::socket(AF_INET, SOCK_STREAM, 0)};
    const int fd = channel.fd;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(controlPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char buffer[4096];
            ssize_t n;
            while (answer.find('\n') == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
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

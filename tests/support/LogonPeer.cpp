// Runs the test server's logon acceptor as a line-driven child process.
#include "tests/support/LogonPeer.hpp"

#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keldor::test {


// The "-" keeps an empty value visible as a word of its own; otherwise it would vanish between the
// blanks that separate the words of a line.
std::string peerHex(const Bytes& bytes) { return bytes.empty() ? "-" : toHex(bytes); }

Bytes peerUnhex(const std::string& text) { return text == "-" ? Bytes{} : fromHex(text); }

namespace {

// Words joined by blanks (appending, which keeps g++ 12's restrict
// warning about chained string additions quiet).
std::string words(std::initializer_list<std::string> parts) {
    std::string line;
    for (const std::string& part : parts) {
        if (!line.empty()) line.append(1, ' ');
        line.append(part);
    }
    return line;
}

}  // namespace

LogonPeer::LogonPeer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        ADD_FAILURE() << "cannot create pipes";
        return;
    }
    // Built before the fork, so that the child has only descriptor calls and execl left to do.
    std::string script = sourceDir();
    script.append("/tests/server/logon_peer.py");
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child drops the original pipe ends after dup2; its own copy of in[1] would keep its
        // standard input from ever reaching end of file.
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl(pythonPath(), pythonPath(), script.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit leaves the exit handlers and stdio buffers copied
        // from the test program alone.
        _exit(127);
    }
    // With the parent's copy of out[1] closed, read in call() returns 0 once the peer has ended,
    // instead of blocking.
    close(in[0]);
    close(out[1]);
    m_toPeer = in[1];
    m_fromPeer = out[0];
    if (m_pid < 0) ADD_FAILURE() << "cannot start the logon peer";
}

LogonPeer::~LogonPeer() {
    // The pipes close before the wait, since a peer still waiting for input would otherwise never
    // see its end and waitpid could block.
    if (m_toPeer >= 0) close(m_toPeer);
    if (m_fromPeer >= 0) close(m_fromPeer);
    if (m_pid > 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::string LogonPeer::call(const std::string& line) {
    std::string text = line;
    text.append(1, '\n');
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = write(m_toPeer, text.data() + sent, text.size() - sent);
        if (n <= 0) {
            ADD_FAILURE() << "logon peer does not take input";
            return {};
        }
        sent += static_cast<std::size_t>(n);
    }
    // The buffer is searched before each read, as one read may bring part of an answer or more
    // than one: "ok\nre" returns "ok" and leaves "re" for the next call.
    for (;;) {
        std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string answer = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return answer;
        }
        char chunk[65536];
        ssize_t n = read(m_fromPeer, chunk, sizeof chunk);
        if (n <= 0) {
            ADD_FAILURE() << "logon peer ended";
            return {};
        }
        m_pending.append(chunk, static_cast<std::size_t>(n));
    }
}

Bytes LogonPeer::encode(const std::vector<Bytes>& params) {
    std::string line = "encode";
    for (const Bytes& p : params) line = words({line, peerHex(p)});
    return peerUnhex(call(line));
}

bool LogonPeer::decode(const Bytes& payload, std::vector<Bytes>& params) {
    std::string answer = call(words({"decode", peerHex(payload)}));
    params.clear();
    if (answer.rfind("params", 0) != 0) return false;
    // pos stands on the blank before a word, first right after "params". For "params 0102 -" the
    // words are cut at 7 to 10 and at 12, giving two bytes and then an empty parameter. A bare
    // "params" is a success with no parameters.
    std::size_t pos = 6;
    while (pos < answer.size()) {
        std::size_t next = answer.find(' ', pos + 1);
        if (next == std::string::npos) next = answer.size();
        params.push_back(peerUnhex(answer.substr(pos + 1, next - pos - 1)));
        pos = next;
    }
    return true;
}

void LogonPeer::addUser(const std::string& name, const std::string& password) {
    EXPECT_EQ(call(words({"user", peerHex(bytesOf(name)), peerHex(bytesOf(password))})), "ok");
}

void LogonPeer::addTicket(const std::string& ticket, const std::string& user) {
    EXPECT_EQ(call(words({"ticket", peerHex(bytesOf(ticket)), peerHex(bytesOf(user))})), "ok");
}

void LogonPeer::addCookie(const std::string& user, const std::string& cookie, const std::string& host, int pid) {
    EXPECT_EQ(call(words({"cookie", peerHex(bytesOf(user)), peerHex(bytesOf(cookie)), peerHex(bytesOf(host)),
                          std::to_string(pid)})),
              "ok");
}

void LogonPeer::startConversation(const std::string& methods, const std::string& proof) {
    EXPECT_EQ(call(words({"conversation", methods, proof})), "ok");
}

bool LogonPeer::exchange(const char* op, const Bytes& payload, Bytes& reply) {
    std::string answer = call(words({op, peerHex(payload)}));
    reply.clear();
    // A failed call() returns an empty line and so counts as a refusal here too, with reply left
    // empty. "reply -" is a success with an empty payload.
    if (answer.rfind("reply ", 0) != 0) return false;
    reply = peerUnhex(answer.substr(6));
    return true;
}

bool LogonPeer::authenticate(const Bytes& payload, Bytes& reply) { return exchange("authenticate", payload, reply); }

bool LogonPeer::connect(const Bytes& payload, Bytes& reply) { return exchange("connect", payload, reply); }

}  // namespace keldor::test

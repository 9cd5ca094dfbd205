// The TLS filter's send and receive over loopback against plain OpenSSL
// (SSL_write and SSL_read on a socket BIO), both talking to one OpenSSL
// echo server pinned to AES-128-GCM. One iteration sends a message of the
// given size and reads it back.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Filter.hpp"
#include "tests/support/SocketStream.hpp"

namespace {

// A key and self-signed certificate in one PEM file, made once.
const std::string& keyStore() {
    // The lambda runs on the first call only; later calls return the same path, so the server and
    // the filter's configuration use one key and certificate.
    static const std::string path = [] {
        char dir[] = "/tmp/keldor-tls-bench-XXXXXX";
        if (::mkdtemp(dir) == nullptr) std::abort();
        const std::string pem = std::string(dir) + "/store.pem";
        // The key goes to store.pem and the certificate to cert.pem, which cat then appends, so
        // one path serves as key file, certificate file and trust store. -nodes leaves the key
        // without a passphrase, which would otherwise have to be asked for. The && makes a failure
        // of either command show in the exit status.
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " +
                                    pem + " -out " + std::string(dir) + "/cert.pem 2>/dev/null && cat " +
                                    std::string(dir) + "/cert.pem >> " + pem;
        if (std::system(command.c_str()) != 0) std::abort();
        return pem;
    }();
    return path;
}

// Loops because SSL_read returns at most one record's data, so a 1 MiB message takes many calls. A
// closed connection and an error both give false; n = 0 succeeds without touching the connection.
bool readAll(SSL* ssl, void* data, size_t n) {
    for (size_t got = 0; got < n;) {
        const int r = SSL_read(ssl, static_cast<char*>(data) + got, static_cast<int>(n - got));
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Zero bytes are skipped because SSL_write is not defined for an empty buffer. On these blocking
// sockets, without partial writes enabled, SSL_write returns after the whole buffer is written, so
// one comparison is enough.
bool writeAll(SSL* ssl, const void* data, size_t n) {
    return n == 0 || SSL_write(ssl, data, static_cast<int>(n)) == static_cast<int>(n);
}

// An OpenSSL server on 127.0.0.1 that answers every message (a 4-byte
// length, then the bytes) with the same bytes, one client after another.
class EchoServer {
public:
    EchoServer() {
        m_Context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_Context, keyStore().c_str());
        SSL_CTX_use_PrivateKey_file(m_Context, keyStore().c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_set_ciphersuites(m_Context, "TLS_AES_128_GCM_SHA256");
        // Without this a TLS 1.3 server sends session tickets after the handshake, which the
        // client would have to process during its first reads.
        SSL_CTX_set_num_tickets(m_Context, 0);
        m_Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_Listener, 4);
        // The address was bound with port 0, so the kernel chose a free port; getsockname is how
        // the server learns it, in network byte order.
        socklen_t length = sizeof address;
        ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
        // Started last, because serve() uses the context and the listener at once. A client that
        // connects before the thread reaches accept waits in the listen backlog.
        m_Thread = std::thread([this] { serve(); });
    }
    ~EchoServer() {
        ::shutdown(m_Listener, SHUT_RDWR);
        ::close(m_Listener);
        // Shutting down the listener makes accept fail, which ends serve(). The join comes before
        // the context is freed because the thread still creates sessions from it. It also waits
        // for a client being served, so clients must have disconnected by then.
        m_Thread.join();
        SSL_CTX_free(m_Context);
    }
    // Returns a connected socket that the caller has to close or hand on.
    int connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_Port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
        // Turns off Nagle's algorithm, so a short last segment is not held back until earlier data
        // is acknowledged, which would dominate the round trip.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }

private:
    // Serves one client until it disconnects. A second one can connect meanwhile, but its
    // handshake gets no answer before the first is gone, so a benchmark must give up its
    // connection before the next can start.
    void serve() {
        std::vector<char> buffer;
        for (;;) {
            const int fd = ::accept(m_Listener, nullptr, nullptr);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            SSL* ssl = SSL_new(m_Context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                uint32_t size = 0;
                // The length is in host byte order, which works because both ends run in this
                // process. A failed read here is the normal end of a client.
                while (readAll(ssl, &size, sizeof size)) {
                    buffer.resize(size);
                    // The whole message is read before any of it is echoed. Echoing while the
                    // client is still sending could block both sides on full socket buffers with
                    // the 1 MiB message.
                    if (!readAll(ssl, buffer.data(), size) || !writeAll(ssl, buffer.data(), size)) break;
                }
            }
            // SSL_set_fd does not give the descriptor to the SSL object, so the socket is closed
            // separately.
            SSL_free(ssl);
            ::close(fd);
        }
    }

    SSL_CTX* m_Context;
    int m_Listener;
    unsigned short m_Port = 0;
    std::thread m_Thread;
};

// Started on first use and shared by both benchmarks, so they talk to the same server until the
// program exits.
EchoServer& server() {
    static EchoServer echo;
    return echo;
}

void BM_FilterEcho(benchmark::State& state) {
    ubxc::allocator& allocator = Crypto::getAllocator();
    Crypto::ConfigurationHndl configuration = Crypto::Configuration::create(allocator);
    configuration->setProviderType(Crypto::Provider::ProviderTypes::TypeOpenSSL);
    configuration->setExternalKeyStoreName(keyStore().c_str());
    configuration->setExternalTrustStoreName(keyStore().c_str());
    configuration->setExternalCertificateVerificationRequired(false);
    configuration->setExternalValid();
    keldor::test::SocketStream socket(server().connect());
    Crypto::SSL::Filter* filter = Crypto::SSL::Filter::create(&socket, Crypto::SSL::Filter::TypeInitiator,
                                                              Crypto::SSL::EXTERNAL, configuration, allocator);
    filter->setTimeout(0xFFFFFFFF);
    filter->connect();
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    // The message is a 4-byte length and then the body: 1,028 bytes for size 1024. The reply
    // buffer has room for the body alone, since the server does not send the length back.
    std::vector<char> message(sizeof size + size, 'm');
    std::memcpy(message.data(), &size, sizeof size);
    std::vector<char> reply(size);
    int64_t time = 0;
    for (auto _ : state) {
        filter->send(message.data(), message.size(), time);
        // One receive may deliver only part of the reply, so got advances until the body is
        // complete. A result of zero would repeat this loop forever, hence the abort.
        for (size_t got = 0; got < size;) {
            const size_t n = filter->receive(reply.data() + got, size - got, time);
            if (n == 0) std::abort();
            got += n;
        }
    }
    // Counts the body once in each direction, without the length prefix: 2,048 bytes per iteration
    // for size 1024.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * size);
    // Destroyed with the allocator that created it, and before socket goes out of scope, since the
    // filter was given its address.
    Crypto::impl::destroyIn(filter, allocator);
}

void BM_PlainOpenSSLEcho(benchmark::State& state) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    const int fd = server().connect();
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    // An OpenSSL client does not verify the peer by default, so the self-signed certificate is
    // accepted, matching the filter's configuration with verification switched off.
    if (SSL_connect(ssl) != 1) std::abort();
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::vector<char> message(sizeof size + size, 'm');
    std::memcpy(message.data(), &size, sizeof size);
    std::vector<char> reply(size);
    for (auto _ : state) {
        // In pieces of one record, as the filter sends.
        for (size_t sent = 0; sent < message.size();) {
            // 16384 bytes is the most plaintext a TLS record holds. The 16 KiB case with its
            // prefix is 16,388 bytes, so it goes out as 16,384 and then 4.
            const size_t piece = std::min<size_t>(16384, message.size() - sent);
            if (!writeAll(ssl, message.data() + sent, piece)) std::abort();
            sent += piece;
        }
        if (!readAll(ssl, reply.data(), size)) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * size);
    // Sends the close notification; the server's next read then fails and it returns to accept.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
}

} // namespace

BENCHMARK(BM_FilterEcho)->Arg(1024)->Arg(16 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_PlainOpenSSLEcho)->Arg(1024)->Arg(16 * 1024)->Arg(1024 * 1024);

BENCHMARK_MAIN();

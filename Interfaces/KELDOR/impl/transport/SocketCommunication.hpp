// The channel over TCP: reads the communication URL, connects, exchanges
// the initial request and reply, sends requests and reads framed replies.
#pragma once

#include <mutex>

#include "Interfaces/KELDOR/impl/transport/ClientCommunication.hpp"
#include "Interfaces/KELDOR/impl/transport/RawStream.hpp"
#include "Interfaces/KELDOR/impl/transport/StopWatch.hpp"

namespace KELDOR {

// The 14-byte request that opens every session.
struct InfoRequest {
    enum ByteOrder { BYTEORDER_BIG_ENDIAN = 0, BYTEORDER_LITTLE_ENDIAN = 1, BYTEORDER_NATIVE = 1 };
    explicit InfoRequest(ByteOrder order);
    unsigned char m_data[14];
    size_t m_size = 14;
};

class SocketCommunication : public ClientCommunication {
public:
    static constexpr size_t DefaultPacketSize = 1048576;
    // Largest VarpartLength: the whole message stays within 2147483647 bytes.
    static constexpr uint32_t MaxVarpartLength = 0x7FFFFFDF;

    // Throws ERR_KELDOR_INVALID_COMMUNICATIONURI for another scheme or protocol.
    SocketCommunication(const char* uri, Runtime& runtime, ubxc::allocator& allocator);
    ~SocketCommunication() override;

    void getRemoteAddress(ubxc::basic_string<char>& address) override;
    size_t getPacketSize() override { return m_packetsize; }
    void getVersionInfo(ServerVersionInfo& info) override;
    void open(unsigned int timeout) override;
    void close() override;
    void request(void** buffers, size_t* sizes, size_t numbuffers, unsigned int timeout, int64_t& sendtime) override;
    void receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes, unsigned int timeout,
                 int64_t& receivetime, ubxc::allocator& alloc) override;
    const ConnectionURI& getConnectionURI() const override { return m_uri; }
    void abort() override;
    void breakChannel() override;

    const ubxc::basic_string<char>& getHost() const { return m_host; }
    unsigned short getPort() const { return m_port; }
    bool isConnected() const { return m_stream != nullptr; }
    // Runs requests and replies over a stream the caller owns and keeps
    // alive, in place of a socket (lets tests script what the stream does).
    void useStream(Communication::Raw::Stream& stream);

private:
    void readLocation();
    void readPacketSize();
    // Encrypted sessions are handed to the TLS filter here.
    void startEncryption(const support::StopWatch& stopwatch);
    int64_t receiveBuffer(void* buffer, size_t size, const support::StopWatch& stopwatch);
    // Reads and discards size bytes of the current message.
    int64_t skipBytes(size_t size, const support::StopWatch& stopwatch);
    void dropStream();
    // Closes the socket's descriptor, ordered with breakChannel.
    void closeDescriptor();

    Communication::Raw::Stream* m_stream = nullptr;
    Communication::Raw::ClientSocket* m_socket = nullptr;
    Communication::Raw::Stream* m_ssl = nullptr;
    // `abort` and `breakChannel` come from other threads while the owner
    // may be dropping the socket after a failure or closing it: the socket
    // is made and destroyed, and its descriptor closed, under this lock, and
    // they use it only while holding it.
    std::mutex m_socketLifetime;
    size_t m_packetsize = DefaultPacketSize;
    ConnectionURI m_uri;
    ubxc::basic_string<char> m_host;
    unsigned short m_port = 0;
    Info m_info;
    // The process's fork count when the channel was made: a different count
    // means this is a forked child that shares the parent's socket.
    const uint32_t m_forkStamp;
};

}  // namespace KELDOR

// One session of a logical connection with one server location: opens it
// through the session services, serialises its requests and replies under
// its own mutex, refuses use in a forked child and reports connect errors.
#pragma once

#include <cstdint>
#include <mutex>

#include "Interfaces/KELDOR/impl/errors/ErrorOwner.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "Interfaces/KELDOR/impl/transport/StopWatch.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "api/Communication/Protocol/ConnectionServices.hpp"

namespace KELDOR {

class Error;
struct TransportTesting;
using ClientConnectionID = int;

// open, authenticate, request, receive, abort and close take the mutex;
// breakConnection does not, so that it can interrupt a blocked exchange.
// The wall-clock stamps of the last send and receive are kept unless the
// environment variable "ZRNSQL_TCPTIMESTAMPS_OFF" is set.
bool tcpTimestampsOn();

class PhysicalConnection : public RuntimeItem, public PhysicalSession {
public:
    // owner is the logical connection: the session takes its runtime and
    // allocator, traces through it and records errors for it. namedHost is
    // the host the application named for the connect, the name TLS and
    // Kerberos check the server against. owner, namedHost and `services`
    // must outlive the object.
    PhysicalConnection(int clientconnection_id, ErrorOwner* owner, const EncodedString& namedHost,
                       LocationManager& locationManager, int systemindex, LocationPtr location, Error& error,
                       SessionServices& services);
    // Looks the location of `volumeid` up; without one it reports "no reachable host".
    PhysicalConnection(int clientconnection_id, ErrorOwner* owner, const EncodedString& namedHost,
                       LocationManager& locationManager, int systemindex, unsigned volumeid, Error& error,
                       SessionServices& services);
    ~PhysicalConnection();
    PhysicalConnection(const PhysicalConnection&) = delete;
    PhysicalConnection& operator=(const PhysicalConnection&) = delete;

    KELDOR_Retcode open(const EncodedString& sid, const ConnectProperties& connectProperties,
                        ServerVersionInfo& versionInfo, Error& error, support::StopWatch& stopwatch);
    // Logs the session on. cookie: cookieLength bytes of a session cookie to
    // log on with (0: the password); a logon that issues a new 32-byte
    // cookie writes it there when cookieCapacity is at least 32.
    KELDOR_Retcode authenticate(EncodedString& username, const EncodedString& password, char* cookie,
                                size_t cookieLength, size_t cookieCapacity, void** reply,
                                support::StopWatch& stopwatch, Error& error, const char* replayContextInfo);
    bool request(void** requestData, size_t* requestDataLength, size_t numDataPieces, Runtime::Error& error);
    bool receive(void** replyData, size_t& replyDataLength, ubxc::allocator& allocator, Runtime::Error& error);
    void abort();
    void breakConnection();
    void close();
    bool isForkCountValid() { return m_process_stamp == m_services.getForkCount(); }
    void updateLocation(unsigned volumeId);
    // "omra:remote://" host[:port] "/" sid, then "?" and the properties with
    // keys and values percent-encoded.
    KELDOR_Retcode getConnectionURL(ubxc::basic_string<char>& url, const EncodedString& sid,
                                    const ConnectProperties& properties, Error& error);
    // Asks the server which node serves the tenant database `dbname`. An
    // unreadable reply throws ERR_KELDOR_PROTOCOL_ERROR.
    KELDOR_Retcode getMasterIndexServerByDBName(const EncodedString& dbname, bool& onCorrectDatabase, int& port,
                                                ubxc::basic_string<char>& host, ubxc::allocator& allocator,
                                                Error& error);
    void sqlTrace(ubxc::basic_ostream<char>& os) const;
    // The server's ids of this session and its host, for the session context.
    SessionEndpoint endpoint(ubxc::basic_string<char>& hostStorage) const override;

    bool hasSession() const { return static_cast<bool>(m_session_handle); }
    ClientConnectionID getClientConnectionID() const { return m_clientconnection_id; }
    const LocationPtr& getLocation() const { return m_location; }
    VolumeID getVolumeID() const { return m_location ? m_location->getVolumeID() : UnknownVolume; }
    const SessionHandle& getSessionHandle() const { return m_session_handle; }
    uint64_t getSessionID() const { return m_sessionid; }
    size_t getPacketSize() const { return m_packetsize; }
    int getServerConnectionID() const { return m_server_connection_id; }
    // Left behind by its connection; closed without a disconnect exchange.
    bool isAbandoned() const { return m_abandoned; }
    void abandon() { m_abandoned = true; }
    // Microseconds spent in the last send and receive.
    int64_t getLastSendTime() const { return m_last_sendtime; }
    int64_t getLastReceiveTime() const { return m_last_receivetime; }
    // Seconds; 0 means none.
    void setCommunicationTimeout(unsigned seconds) { m_communicationtimeout = seconds; }
    // The number of the next request packet of the session (counts up).
    uint32_t nextPacketCount() { return m_packetcount++; }
    // The id the server gave this session's connection.
    void setServerConnectionID(int id) { m_server_connection_id = id; }
    // The location the topology names for this session.
    void setLocation(const LocationPtr& location) { m_location = location; }

private:
    friend struct TransportTesting;

    ErrorOwner* m_owner;
    const EncodedString& m_namedhost;
    LocationPtr m_location;
    std::recursive_mutex m_lock;
    SessionHandle m_session_handle;
    bool m_own_location = false;
    ClientConnectionID m_clientconnection_id;
    uint64_t m_sessionid = 0;
    uint32_t m_packetcount = 0;
    size_t m_packetsize = 0;
    int m_server_connection_id = -1;
    bool m_abandoned = false;
    LocationManager* m_locationmanager;
    unsigned m_systemindex;
    int64_t m_last_sendtime = 0;
    int64_t m_last_receivetime = 0;
    internal::trace_ts m_last_sendtimestamp;
    internal::trace_ts m_last_receivetimestamp;
    internal::trace_ts m_connect_time;
    internal::trace_ts m_disconnect_time;
    unsigned m_communicationtimeout = 0;
    uint32_t m_process_stamp;

    void reportRuntimeFailure(Error& error, const Runtime::Error& rte);
    // The distribution trace's lines of an open or logon that failed or
    // succeeded; the failure also reaches an external trace writer.
    void traceOpenFailed(Error& error);
    void traceOpened();
    // The refusal in a process forked after this session was created.
    static bool refuseInForkedChild(Runtime::Error& error);

    SessionServices& m_services;
};

}  // namespace KELDOR

// One logical connection to a database system: its connect properties and
// client info, logon data, physical connections, evaluated settings and
// locks; the connect sequence, secondary connections, reconnect and close.
#pragma once

#include <atomic>
#include <cstdint>

#include "Interfaces/KELDOR/impl/RuntimeItem.hpp"

namespace KELDOR {
class Connection;
}

#include "Authentication/SessionCookie/Cookie.hpp"
#include "Interfaces/KELDOR/impl/ConnectProperties.hpp"
#include "Interfaces/KELDOR/impl/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/PhysicalConnectionSet.hpp"
#include "Interfaces/KELDOR/impl/ReplyErrors.hpp"
#include "Interfaces/KELDOR/impl/TraceController.hpp"
#include "api/Communication/Protocol/ConnectionServices.hpp"
#include "ubx/ext/vector.hpp"

namespace Communication::Protocol {
class ConnectOptionsPart;
}

namespace KELDOR {

class ReplySegment;
class LocationManager;
class SessionServices;

// The event counters of one connection; plain integers without a lock.
class ConnectionProfile {
public:
    enum LargeCounter { SENDSIZE_ENV, RECEIVESIZE_ENV, DATAREADSIZE_ENV, DATAWRITESIZE_ENV, LONGDATAREADSIZE_ENV,
                        LONGDATAWRITESIZE_ENV, LARGE_COUNTER_COUNT };
    enum Counter { CONNECTIONCOUNT_ENV, COMMITCOUNT_ENV, ROLLBACKCOUNT_ENV, SETISOLATIONCOUNT_ENV, SENDCOUNT_ENV,
                   CANCELCOUNT_ENV, STATEMENTCOUNT_ENV, PREPAREDSTATEMENTCOUNT_ENV, NOTSELECTFETCHOPTIMIZED_ENV,
                   DROPPARSEIDCOUNT_ENV, DROPCURSORCOUNT_ENV, DROPLONGDESCCOUNT_ENV, PREPARECOUNT_ENV,
                   PARSEINFOHITCOUNT_ENV, PARSINFOMISSCOUNT_ENV, PARSEAGAINCOUNT_ENV, PARSEINFOSQUEEZECOUNT_ENV,
                   EXECUTECOUNT_ENV, INSERTCOUNT_ENV, UPDATECOUNT_ENV, SELECTCOUNT_ENV, CALLDBPROCEDURECOUNT_ENV,
                   DELETECOUNT_ENV, FETCHCOUNT_ENV, SQLERRORCOUNT_ENV, ROWNOTFOUNDCOUNT_ENV, FETCHROWCOUNT_ENV,
                   DISTRIBUTEDTRANSCOUNT_ENV, COUNTER_COUNT };

    void resetCounters();
    // Adds the counters to large[] and counts[], then resets them.
    void submitCounters(uint64_t* large, unsigned* counts);

    uint64_t m_counter_8[LARGE_COUNTER_COUNT] = {};
    unsigned m_counter_4[COUNTER_COUNT] = {};
};

// Thread rules: several threads may use one connection; the locks below say
// what each guards. Connect, reconnect and close expect the caller not to
// run them concurrently with each other on one object.
class Connection : public ConnectionItem, public RuntimeItem, public ConnectionProfile {
public:
    enum PartitionSelectionStrategy { STRATEGY_FIRSTFIT = 1, STRATEGY_ROUNDROBIN = 2, STRATEGY_SELECTONE = 3 };
    enum SQLMode { KELDOR_INTERNAL = 2, KELDOR_QEVK9 = 6 };
    static const char* const isolationLevels[4];

    // environment is the trace controller of the connection and its items;
    // locations and services are what the connect sequence opens sessions
    // through (none: the connection cannot connect). All must outlive the
    // connection. ok false: the object must be destroyed again.
    Connection(TraceController& environment, Runtime& runtime, ubxc::allocator& allocator, bool& ok,
               LocationManager* locations = nullptr, SessionServices* services = nullptr);
    // A connection that cannot connect, for items that only need one to belong to.
    Connection(TraceController& environment, Runtime& runtime, ubxc::allocator& allocator);
    // A clone for a cancel request: same environment, system and distribution.
    Connection(const Connection* other, bool& ok);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    TraceController& getEnvironment() const { return m_environment; }
    // Whether the connection has a connected session.
    virtual bool isConnected() const { return m_physical_connections.isConnected(); }
    bool isClosed() const { return !isConnected(); }

    // Object lifecycle.
    void init(bool, bool resetConnectData, bool endTransaction);
    bool createMutexObjects();
    KELDOR_Retcode release(bool, bool forReconnect);
    void kill();
    void setError(const Error& error);
    void clearError() const;
    bool isSessionContextHandlingNecessary() const;

    // Connect property evaluation.
    void checkProperties();
    KELDOR_Retcode evaluateKey(const char* key);
    void setFlagsFromConnectionProperties(bool reconnect);
    void setIgnoreServerWarnings();
    bool isIgnoredServerWarning(int code) const;

    // Connect sequence. Lengths are in bytes, -3 for terminated text.
    KELDOR_Retcode connect(const char* servernode, long long servernodeLength, const char* sid, long long sidLength,
                           const char* username, long long usernameLength, const char* password,
                           long long passwordLength, KELDOR_StringEncodingType::Encoding userpwdEncoding,
                           const ConnectProperties& properties, bool reconnect, int* clientConnectionID);
    KELDOR_Retcode connect(const char* servernode, long long servernodeLength, const char* sid, long long sidLength,
                           const char* username, long long usernameLength, const char* password,
                           long long passwordLength, KELDOR_StringEncodingType::Encoding userpwdEncoding,
                           const ConnectProperties& properties, int* clientConnectionID) {
        return connect(servernode, servernodeLength, sid, sidLength, username, usernameLength, password,
                       passwordLength, userpwdEncoding, properties, false, clientConnectionID);
    }
    KELDOR_Retcode connect(const char* servernode, long long servernodeLength, const char* sid, long long sidLength,
                           const char* username, long long usernameLength, const char* password,
                           long long passwordLength, KELDOR_StringEncodingType::Encoding userpwdEncoding);
    // Connecting by URL and command is not supported.
    KELDOR_Retcode connect(const char* connectURI, long long connectURILength, const char* connectCommand,
                           long long connectCommandLength, KELDOR_StringEncodingType::Encoding encoding,
                           const ConnectProperties& properties);

    // Connect options and connection features.
    KELDOR_Retcode evaluateConnectOptions(const PhysicalConnectionPtr& pconn,
                                          Communication::Protocol::ConnectOptionsPart& connectOption,
                                          int numIndexServers, bool& forceReconnect, bool isPrimary);
    virtual void evaluateRequestedFeatures(const ConnectProperties& connectProperties);
    KELDOR_Retcode getConnectionFeatures(ConnectProperties& properties);
    int getKernelVersion() const { return m_kernelversion; }
    void updateDistributionMode(Communication::Protocol::DistributionMode distributionMode, int numIndexServers,
                                bool& forceReconnect);
    ClientConnectionID getPrimaryConnection();

    // Topology and the distribution trace.
    virtual KELDOR_Retcode updateTopology(PhysicalConnectionPtr& pconn, ReplySegment& segment, int& numIndexServers);
    ubxc::basic_ostream<char>& distTrace(ubxc::basic_ostream<char>& o);

    // Secondary physical connections.
    ClientConnectionID openConnection(VolumeID volumeID, Error& error);
    ClientConnectionID getOrOpenConnection(VolumeID volumeId);

    // Reconnect and close.
    KELDOR_Retcode close(bool doCommit, bool sessionclosed, bool forReconnect);
    KELDOR_Retcode reconnect(int clientConnectionID, int& newClientConnectionID);

    // Transaction and session settings the connect and close apply. The
    // transaction services of the connection replace these: here commit
    // and rollback leave the ending of an open transaction to the end of
    // the session, the isolation level and current schema are only kept.
    virtual KELDOR_Retcode commit() { return KELDOR_OK; }
    virtual KELDOR_Retcode rollback() { return KELDOR_OK; }
    virtual KELDOR_Retcode setTransactionIsolation(unsigned level, bool, bool) {
        m_isolationlevel = static_cast<uint16_t>(level);
        return KELDOR_OK;
    }
    virtual KELDOR_Retcode setCurrentSchema(bool) { return KELDOR_OK; }
    virtual void setAutoCommitInternal(bool autocommit) { m_autocommit = autocommit; }
    unsigned getTransactionIsolation() const { return m_isolationlevel; }

    // The settings a reply's errors are read with.
    ReplyErrorSettings replyErrorSettings() const;
    LocationManager* getLocationManager() const { return m_locationmanager; }
    const Authentication::SessionCookie::Cookie& getSessionCookie() const { return m_sessioncookie; }

    TraceController& m_environment;
    LocationManager* m_locationmanager;
    SessionServices* m_services;
    void* m_keldor_connection = nullptr;
    PhysicalConnectionSet m_physical_connections;
    ConnectProperties m_properties;
    ClientInfo m_clientInfo;
    EncodedString m_SID;
    EncodedString m_hostname;
    EncodedString m_currentlocation;
    EncodedString m_databasename;
    EncodedString m_username;
    EncodedString m_password;
    Authentication::SessionCookie::Cookie m_sessioncookie;
    unsigned m_connecttimeout = 0;
    unsigned m_communicationtimeout = 0;
    unsigned m_nodeconnecttimeout = 0;
    EncodedString m_connecturi;
    EncodedString m_currentschema;
    EncodedString m_cursorprefix;
    std::atomic<unsigned> m_cursorcount{0};
    bool m_avoidSlaveFirstConnection = false;
    int m_kernelversion = 0;
    unsigned m_systemindex = 0;
    Communication::Protocol::DistributionMode m_distributionmode = Communication::Protocol::DistributionMode_Off;
    bool m_distribute_update_statements = true;
    bool m_distribution_no_serversupport = false;
    bool m_isassociatedwithconnection = false;
    // Request mutex: one whole exchange with its reply bookkeeping.
    void* m_sqlaexecute_lock = nullptr;
    // Status mutex: transaction state, close, cancel, copying an error in.
    void* m_status_lock = nullptr;
    void* m_packetcache_lock = nullptr;
    // Held only while the error is cleared.
    void* m_serialize_conn = nullptr;
    void* m_statementpile_lock = nullptr;
    bool m_cancellationpoint = false;
    bool m_connection_closing = false;
    bool m_connection_reconnecting = false;
    bool m_accumulate_parseids = true;
    std::atomic<int> m_clientconnection_counter{0};
    uint16_t m_isolationlevel = 1;
    bool m_reconnect = false;
    bool m_7bitascii = false;
    bool m_chopblanks_input = false;
    bool m_spaceoption = false;
    bool m_decfloatscale = false;
    bool m_mapdatatypes = false;
    bool m_disablequibtime = false;
    bool m_simulate_nodatafound = true;
    bool m_chopblanks = false;
    bool m_quibtimeformat = false;
    bool m_quibvarcharmode = false;
    bool m_ignoreunknownparts = false;
    bool m_splitbatchcommands = true;
    bool m_quibitabparameter = false;
    bool m_fdaenabled = false;
    char m_decimalseparator = '.';
    int64_t m_splitbatchthreshold = 0;
    PartitionSelectionStrategy m_partitionselectionstrategy = STRATEGY_SELECTONE;
    // The physical connection inside a request, guarded by the spin lock.
    PhysicalConnectionPtr m_executing_connection;
    Runtime::Spinlock* m_executing_connection_lock = nullptr;
    bool m_autocommit = false;
    bool m_ddlautocommit = true;
    bool m_preparenontransactional = false;
    bool m_cancelWithDisconnect = false;
    unsigned char m_dataformatversion = 1;
    SQLMode m_client_sqlmode = KELDOR_INTERNAL;
    bool m_scrollableresultset = false;
    bool m_clientinfo_nullvaluesupported = false;
    bool m_spatialsupport = false;
    bool m_implicitlobstreaming = false;
    bool m_cachedviewts = true;
    bool m_ignoretopology = false;
    bool m_isServerBigEndian = false;
    int64_t m_fetchsize = 0;
    bool m_emptyTimestampIsNull = true;
    StatementContextInfo m_statementcontext;
    int m_maxNumberOfRecordsInBatch = 0x7FFF;
    // One cached request buffer, moved in and out by atomic exchange.
    std::atomic<void*> m_cachedpacket{nullptr};
    Runtime::Spinlock* m_spinlock = nullptr;
    internal::trace_ts m_connect_time;
    internal::trace_ts m_disconnect_time;
    internal::trace_ts m_lastcommerr_time;
    ubxc::basic_string<char> m_lastcommerr;
    ubxc::vector<int> m_ignored_server_warnings;
    bool m_sendSqlInCESU8 = false;

protected:
    // The secure user store's logon data for key on host: server nodes,
    // user, password and database name. Throws ubxc::exception when the
    // store fails; false when it has no such key.
    virtual bool getLoginInformation(const char* host, const char* key);

private:
    friend class ConnectSequence;
    struct MembersOnly {};
    // Builds the members with their initial values; the public
    // constructors then create the locks and reset the state.
    Connection(TraceController& environment, Runtime& runtime, ubxc::allocator& allocator, LocationManager* locations,
               SessionServices* services, MembersOnly);
    void construct(bool& ok, const char* traceName, bool countConnection);
    ClientConnectionID nextClientConnectionID() { return ++m_clientconnection_counter; }
    bool isQevk9Mode() const;
    // Connect-sequence steps.
    bool storeLogonData(const char* servernode, long long servernodeLength, const char* sid, long long sidLength,
                        const char* username, long long usernameLength, const char* password,
                        long long passwordLength, KELDOR_StringEncodingType::Encoding userpwdEncoding);
    KELDOR_Retcode finishConnect(const PhysicalConnectionPtr& pconn, const ConnectProperties& properties,
                                 bool reconnect, int* clientConnectionID, KELDOR_Retcode rcWarn);
    void traceConnectData();
    void traceConnectionReply(ubxc::basic_ostream<char>& os, const PhysicalConnectionPtr& pconn,
                              const ServerVersionInfo& version);
    // The waiting step of close: false when a request still runs after the budget.
    bool waitForRunningRequest();
};

}  // namespace KELDOR

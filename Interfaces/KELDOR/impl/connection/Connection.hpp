// One logical connection to a database system: its connect properties and
// client info, logon data, physical connections, evaluated settings and
// locks; the connect sequence, secondary connections, reconnect and close.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"

namespace KELDOR {
class Connection;
}

#include "Authentication/SessionCookie/Cookie.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"
#include "Interfaces/KELDOR/impl/connection/ClientInfo.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/connection/KeptAliveLOBs.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"
#include "Interfaces/KELDOR/impl/runtime/ProfileList.hpp"
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceController.hpp"
#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"
#include "Interfaces/KELDOR/impl/connection/Transaction.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"
#include "api/Communication/Protocol/ConnectionServices.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/impl/rng.hpp"

class KELDOR_StatementStorage;

namespace Communication::Protocol {
class ConnectOptionsPart;
class TransactionFlagPart;
}

namespace KELDOR {

class ReplySegment;
class LocationManager;
class Statement;
class PreparedStatement;
class BatchPreparedStatement;
class SessionServices;

// The event counters of one connection; atomic, since the threads that
// share a connection count into them without a common lock.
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
    // Adds counts gathered elsewhere (a statement's submitted counters).
    void addCounters(const uint64_t* large, const unsigned* counts);
    // Moves the counters of the statements in the statement list into these.
    void collectCounters();
    // Marks every statement in the statement list as invalidated by a
    // reconnect: what it holds of the old session is gone.
    void markStatementsReconnected();
    // Tells every statement in the statement list that the transaction was
    // rolled back, so that none waits for data the rollback discarded.
    void tellStatementsRolledBack();

    // n more events of kind c.
    void countEvent(Counter c, unsigned n = 1) { m_counter_4[c] += n; }
    // n more bytes of kind c.
    void addSize(LargeCounter c, uint64_t n) { m_counter_8[c] += n; }
    unsigned eventCount(Counter c) const { return m_counter_4[c]; }
    uint64_t sizeCount(LargeCounter c) const { return m_counter_8[c]; }
    // The number of statements in the statement list (0 without one),
    // counted under the list's mutex.
    size_t statementCount() const;
    // The statement list of the connection's handle; null without one.
    void setStatementList(ProfileList<KELDOR_StatementStorage>* statements) { m_statements = statements; }

private:
    std::atomic<uint64_t> m_counter_8[LARGE_COUNTER_COUNT] = {};
    std::atomic<unsigned> m_counter_4[COUNTER_COUNT] = {};
    ProfileList<KELDOR_StatementStorage>* m_statements = nullptr;
};

// Thread rules: several threads may use one connection; the locks below say
// what each guards. Connect, reconnect and close expect the caller not to
// run them concurrently with each other on one object. The evaluated
// settings (the flags and numbers the connect property evaluation and the
// server's connect options set) are atomic: a reconnect inside one
// thread's request evaluates them again while other threads' calls read
// them.
class Connection : public ConnectionItem,
                   public RuntimeItem,
                   public ConnectionProfile,
                   public RequestContext,
                   public PacketCache {
public:
    enum PartitionSelectionStrategy { STRATEGY_FIRSTFIT = 1, STRATEGY_ROUNDROBIN = 2, STRATEGY_SELECTONE = 3 };
    enum ExecuteFlags {
        EXECUTE_STATELESS_DEPRECATED = 1,
        EXECUTE_CONNECTIONBOUND = 2,
        EXECUTE_STREAMCONTEXT = 4,
        EXECUTE_DIRECT = 8,
        EXECUTE_PREPARE = 16,
        EXECUTE_PREPARED = 32,
        EXECUTE_COMMAND = 64,
        EXECUTE_NO_RECONNECT = 128,
        EXECUTE_LOCALONLY = 256,
    };
    struct ExecutionFlags {
        explicit ExecutionFlags(int flags = 0) : m_flags(flags) {}
        bool has(ExecuteFlags flag) const { return (m_flags & flag) != 0; }
        int32_t m_flags;
    };
    // A request sent in pieces; the first piece is the request packet's buffer.
    struct RequestDataDescriptor {
        void** requestData = nullptr;
        uint64_t* requestDataLength = nullptr;
        uint64_t numDataPieces = 0;
    };
    enum SQLMode { KELDOR_INTERNAL = 2, KELDOR_QEVK9 = 6 };
    // The levels 0 to 3; the text of each follows "SET TRANSACTION ISOLATION LEVEL ".
    static constexpr unsigned IsolationLevelCount = 4;
    static const char* const isolationLevels[IsolationLevelCount];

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
    bool updatePrimaryConnection(ClientConnectionID connectionId);

    // Choosing the physical connection of a request.
    ClientConnectionID selectPhysicalConnection(unsigned volumeId, bool isUpdateCommand, Error& error);
    ClientConnectionID selectPhysicalConnection(const ubxc::set<unsigned>& volumeIds, unsigned& locationIndex,
                                                bool isUpdateCommand, Error& error);
    ClientConnectionID selectPhysicalConnectionFirstFit(const ubxc::set<unsigned>& volumeIds,
                                                        unsigned& locationIndex, bool isUpdateCommand, Error& error);
    ClientConnectionID selectPhysicalConnectionRoundRobin(const ubxc::set<unsigned>& volumeIds,
                                                          unsigned& locationIndex, bool isUpdateCommand,
                                                          Error& error);
    ClientConnectionID selectPhysicalConnectionSelectOne(const ubxc::set<unsigned>& volumeIds,
                                                         unsigned& locationIndex, bool isUpdateCommand,
                                                         Error& error);
    bool getAllPhysicalConnections(ClientConnectionIDSet& connections, const ubxc::set<unsigned>& volumeIds,
                                   bool isUpdateCommand, Error& err);
    void nextLocationIndex(unsigned& locationIndex, const ubxc::set<unsigned>& volumeIds);
    void nextRandomLocationIndex(unsigned& locationIndex, const ubxc::set<unsigned>& volumeIds);
    void getRandomVolumeID(unsigned& volumeId, const ubxc::vector<unsigned>& volumeIds);

    // Request buffers and dispatch of one exchange.
    uint64_t getPacketSize() const;
    KELDOR_Retcode getRequestPacket(RequestPacket& result, Error& err, unsigned packetsize);
    void releasePacket(void* buffer, unsigned size) override;
    KELDOR_Retcode sqlaexecute(ClientConnectionID clientConnectionID, RequestPacket& requestPacket,
                               ReplyPacket& replyPacket, const ExecutionFlags& flags, Error& execError,
                               bool& receiveFailed, RequestDataDescriptor* requestDataDescr = nullptr,
                               bool forReconnect = false);
    KELDOR_Retcode sqlaexecute(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket, ReplyPacket& replyPacket,
                               const ExecutionFlags& flags, Error& execError, bool& receiveFailed,
                               RequestDataDescriptor* requestDataDescr = nullptr, bool forReconnect = false);
    // The split form: send now, receive the reply of that request later.
    KELDOR_Retcode sqlasend(ClientConnectionID clientConnectionID, RequestPacket& requestPacket,
                            const ExecutionFlags& flags, Error& execError,
                            RequestDataDescriptor* requestDataDescr = nullptr);
    KELDOR_Retcode sqlasend(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket, const ExecutionFlags& flags,
                            Error& execError, RequestDataDescriptor* requestDataDescr = nullptr);
    KELDOR_Retcode sqlareceive(ClientConnectionID clientConnectionID, RequestPacket& requestPacket,
                               ReplyPacket& replyPacket, const ExecutionFlags& flags,
                               Communication::Protocol::MessageTypeEnum requestMessageType, bool isautocommit,
                               Error& execError);
    KELDOR_Retcode sqlareceive(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket, ReplyPacket& replyPacket,
                               const ExecutionFlags& flags,
                               Communication::Protocol::MessageTypeEnum requestMessageType, bool isautocommit,
                               Error& execError);

    // Cancel of the request another thread waits for; 100 when none runs.
    KELDOR_Retcode cancel(bool force);

    // The transaction record's events.
    ClientConnectionID startTransaction(int connectionId, bool isForWriteCommand, Error& error);
    ClientConnectionID joinToCurrentTransaction(int connectionId, bool isForWriteCommand, Error& error);
    ClientConnectionID joinToReadTransaction(int connectionId, bool isForWriteCommand, Error& error);
    ClientConnectionID joinToWriteTransaction(int connectionId, bool isForWriteCommand, Error& error);
    KELDOR_Retcode updateTransactionStatus(int connectionId, TransactionAction action, Error& localError,
                                           bool& receiveFailed);
    void updateTransactionFlags(Communication::Protocol::TransactionFlagPart& flags);
    // A command that fails before its request goes, after the choice of its
    // physical connection joined that connection to the transaction: the
    // record is left as the reply of a failed command would leave it, unless
    // a write transaction was open before the command (noted before that
    // choice): then it stays open.
    void settleUnsentCommand(bool writeTransactionWasOpen);
    void onCommit();
    void onRollback();
    // Before a reply's start of a transaction is recorded: its physical
    // connection becomes the primary when the record holds no transaction.
    void followReplyToPrimary(int connectionId);

    // Distributed transactions: start on the primary, join another session.
    KELDOR_Retcode xaStart(Error& error);
    KELDOR_Retcode xaJoin(int& connectionId, Error& error);

    // Internal SQL on one or on all open sessions. Failures go into this
    // connection's error, or into `failures` where it is given.
    KELDOR_Retcode executeSqlInternal(Connection& connection, const char* sql, int clientConnectionId,
                                      bool dispatchFlag);
    KELDOR_Retcode executeSqlInternal(Connection& connection, const char* sql, int clientConnectionId,
                                      bool dispatchFlag, Error& failures);
    KELDOR_Retcode executeSqlInternalOnAllOpenSessions(Connection& connection, const char* sql, bool skipPrimary,
                                                       bool skipHintRoutedConnection, bool dispatchFlag);
    KELDOR_Retcode executeSqlInternalOnAllOpenSessions(Connection& connection, const char* sql, bool skipPrimary,
                                                       bool skipHintRoutedConnection, bool dispatchFlag,
                                                       Error& failures);

    // SQL mode and the current schema.
    void setSQLMode(SQLMode sqlmode);
    void getCurrentSchema(char* currentSchema, KELDOR_StringEncodingType::Encoding encoding, long long bufferSize,
                          long long* bufferLength) const;

    // Statement and cursor services.
    enum HoldabilityType { CURSOR_HOLD_OVER_COMMIT = 20, CURSOR_CLOSE_ON_COMMIT = 21 };
    // A statement on this connection, counted in its profile; null (and a
    // memory failure in the connection's error) when memory runs out.
    Statement* createStatement();
    // A prepared statement on this connection, counted as one; null (and a
    // memory failure in the connection's error) when memory runs out.
    PreparedStatement* createPreparedStatement();
    // Submits the statement's counters, then destroys it; null does nothing.
    void releaseStatement(Statement* statement);
    // A batch prepared statement on this connection (BatchPreparedStatement.cpp);
    // null (and a memory failure in the connection's error) when memory runs out.
    BatchPreparedStatement* createBatchPreparedStatement();
    // Destroys it and its results not taken; null does nothing.
    void releaseBatchPreparedStatement(BatchPreparedStatement* batch);
    void getNextCursorName(EncodedString& target);
    ClientInfo* getClientInfo();
    bool checkResultValidity(HoldabilityType holdability, long transactionCount) const;
    bool isValidForConnection(const ResultSetID& id) const;
    bool isValidForConnection(const StatementID& id) const;
    // Drops at once, or piles the id while a reply is awaited; never reports.
    void dropStatement(const StatementID& id);
    KELDOR_Retcode dropCursor(const ResultSetID& id, Error& error);
    KELDOR_Retcode closeCursor(const ResultSetID& id, Error& error);

    // Result sets kept open for LOBs that outlive them.
    struct KeepAliveResultSetInfo {
        int64_t refcount = 0;
        bool closed = false;
    };
    int64_t getNextLOBIndex();
    unsigned getPreferredLOBSize() const { return 1047552; }
    // A kept-alive LOB of the result set id was registered / closed; the
    // last close of a result set its statement already closed drops it.
    void addKeepAliveReference(const ResultSetID& id);
    KELDOR_Retcode releaseKeepAliveReference(const ResultSetID& id);
    // The steps of dropStatement (true: the connection's error is to be
    // cleared) and of dropCursor, which keep their exceptions inside.
    bool sendOrPileStatementDrop(const StatementID& id);
    KELDOR_Retcode sendCursorDrop(const ResultSetID& id, Error& error);

    // Commit and rollback end every kept-alive LOB: their handles and read
    // states go, and a result set they alone kept open is dropped.
    void releaseKeptAliveLOBs();

    // The lock over the connection's status, which also guards the LOBs kept
    // alive beyond their result set.
    void* statusLock() const { return m_status_lock; }
    // The read host of the LOBs kept alive beyond their result set (the
    // LOB layer's ConnectionLOBServices); null only when the connection
    // could not be built.
    ReadLOBHost* getGetvalHost() override {
        return m_keptAliveLOBs != nullptr ? m_keptAliveLOBs->readHost() : nullptr;
    }

    // Request-packet view of the connection.
    PhysicalSession* findSession(int clientConnectionId) override;
    bool isSessionContextHandlingNecessary() const override;
    int anchorConnectionId() const override { return m_physical_connections.getAnchorConnectionID(); }
    int primaryConnectionId() const override { return m_transaction.primaryConnection; }
    const StatementContextInfo& statementContext() const override { return m_statementcontext; }
    std::size_t clientInfoCount() override;
    ClientInfoEntry clientInfoAt(std::size_t index) const override;
    bool clientInfoNullValueSupported() const override { return m_clientinfo_nullvaluesupported; }
    bool ignoreUnknownParts() const override { return m_ignoreunknownparts; }
    // The session context lines go to the SQL trace (flag 0x10), the
    // segment's call to the call trace.
    bool distributionTraceOn() const override;
    void traceDistribution(const char* line) override;
    void runTraced(const char* scope, TracedStep step, void* context) override;

    // Topology and the distribution trace.
    virtual KELDOR_Retcode updateTopology(PhysicalConnectionPtr& pconn, ReplySegment& segment, int& numIndexServers);
    ubxc::basic_ostream<char>& distTrace(ubxc::basic_ostream<char>& o);

    // Secondary physical connections.
    ClientConnectionID openConnection(VolumeID volumeID, Error& error);
    ClientConnectionID getOrOpenConnection(VolumeID volumeId);

    // Reconnect and close.
    KELDOR_Retcode close(bool doCommit, bool sessionclosed, bool forReconnect);
    KELDOR_Retcode reconnect(int clientConnectionID, int& newClientConnectionID);

    // Transaction controls: commit and rollback on the primary session,
    // autocommit as a request flag, isolation on every open session.
    virtual KELDOR_Retcode commit();
    virtual KELDOR_Retcode rollback();
    virtual KELDOR_Retcode setTransactionIsolation(unsigned level, bool skipPrimaryConnection, bool forReconnect);
    virtual KELDOR_Retcode setCurrentSchema(bool forReconnect);
    void setAutoCommit(bool autocommit);
    virtual void setAutoCommitInternal(bool autocommit);
    // The level of the sessions; without a session, the level the
    // application asked for, which the next session gets. Traced with the
    // level as its result.
    unsigned getTransactionIsolation() const;

    // The settings a reply's errors are read with.
    ReplyErrorSettings replyErrorSettings() const;
    LocationManager* getLocationManager() const { return m_locationmanager; }
    const Authentication::SessionCookie::Cookie& getSessionCookie() const { return m_sessioncookie; }

    // The evaluated settings the statement, result set and translator
    // layers read; set by the connect property evaluation and the connect
    // options of the server.
    bool isAutoCommit() const { return m_autocommit; }
    bool isDDLAutoCommit() const { return m_ddlautocommit; }
    bool isScrollableResultSetSupported() const { return m_scrollableresultset; }
    bool isChopBlanks() const { return m_chopblanks; }
    bool isChopBlanksInput() const { return m_chopblanks_input; }
    bool isSpaceOption() const { return m_spaceoption; }
    bool isDecfloatScale() const { return m_decfloatscale; }
    bool isMapDataTypes() const { return m_mapdatatypes; }
    bool isCachedViewTs() const { return m_cachedviewts; }
    bool isQuibTimeFormat() const { return m_quibtimeformat; }
    // Whether the date to character conversion is switched off.
    bool isQuibTimeDisabled() const { return m_disablequibtime; }
    bool isQuibItabParameter() const { return m_quibitabparameter; }
    SQLMode getClientSqlMode() const { return m_client_sqlmode; }
    char getDecimalSeparator() const { return m_decimalseparator; }
    unsigned char getDataFormatVersion() const { return m_dataformatversion; }
    bool isServerBigEndian() const { return m_isServerBigEndian; }
    bool isSimulateNoDataFound() const { return m_simulate_nodatafound; }
    bool isSplitBatchCommands() const { return m_splitbatchcommands; }
    int64_t getSplitBatchThreshold() const { return m_splitbatchthreshold; }
    int getMaxNumberOfRecordsInBatch() const { return m_maxNumberOfRecordsInBatch; }
    bool isImplicitLOBStreaming() const { return m_implicitlobstreaming; }
    bool isSpatialSupport() const { return m_spatialsupport; }
    bool isEmptyTimestampNull() const { return m_emptyTimestampIsNull; }
    bool isSendSqlInCESU8() const { return m_sendSqlInCESU8; }
    Communication::Protocol::DistributionMode getDistributionMode() const { return m_distributionmode; }
    // The FETCHSIZE connect property; 0 when not given.
    int64_t getFetchSize() const { return m_fetchsize; }
    const EncodedString& getHostname() const { return m_hostname; }
    const Transaction& getTransaction() const { return m_transaction; }
    // The sessions of the connection, for callers that take a snapshot of
    // them or act on one.
    PhysicalConnectionSet& getPhysicalConnections() { return m_physical_connections; }
    // The client info itself, without the traced call of getClientInfo.
    ClientInfo& clientInfoRecord() { return m_clientInfo; }

    // The application's handle of this connection; null without one.
    void* getHandle() const { return m_keldor_connection; }
    void attachHandle(void* handle) { m_keldor_connection = handle; }
    void detachHandle() { m_keldor_connection = nullptr; }
    // The application's table-type cache: the first cache offered stays.
    void offerTableTypeCache(void* cache);
    void* getTableTypeCache();

private:
    friend class RequestHold;
    friend class ConnectionTesting;

    TraceController& m_environment;
    LocationManager* m_locationmanager;
    SessionServices* m_services;
    void* m_keldor_connection = nullptr;
    // The application's table-type cache: the first pointer stored stays
    // (set and read under m_serialize_conn).
    void* m_TableTypeCache = nullptr;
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
    std::atomic<unsigned> m_connecttimeout{0};
    std::atomic<unsigned> m_communicationtimeout{0};
    std::atomic<unsigned> m_nodeconnecttimeout{0};
    EncodedString m_connecturi;
    EncodedString m_currentschema;
    // m_currentschema is the server's exact name, as a reply reported it,
    // rather than the property's text.
    bool m_currentschema_reported = false;
    EncodedString m_cursorprefix;
    std::atomic<unsigned> m_cursorcount{0};
    std::atomic<bool> m_avoidSlaveFirstConnection{false};
    std::atomic<int> m_kernelversion{0};
    std::atomic<unsigned> m_systemindex{0};
    std::atomic<Communication::Protocol::DistributionMode> m_distributionmode{Communication::Protocol::DistributionMode_Off};
    std::atomic<bool> m_distribute_update_statements{true};
    std::atomic<bool> m_distribution_no_serversupport{false};
    std::atomic<bool> m_isassociatedwithconnection{false};
    // Request mutex: one whole exchange with its reply bookkeeping.
    void* m_sqlaexecute_lock = nullptr;
    // Status mutex: transaction state, close, cancel, copying an error in.
    void* m_status_lock = nullptr;
    void* m_packetcache_lock = nullptr;
    // Held only while the error is cleared.
    void* m_serialize_conn = nullptr;
    void* m_statementpile_lock = nullptr;
    // Set only while the exchanging thread waits for a reply; read by cancel.
    std::atomic<bool> m_cancellationpoint{false};
    std::atomic<bool> m_connection_closing{false};
    std::atomic<bool> m_connection_reconnecting{false};
    std::atomic<bool> m_accumulate_parseids{true};
    std::atomic<int> m_clientconnection_counter{0};
    // The level the sessions have, and the level the application asked for:
    // a reconnect that fails leaves no session, and the session that comes
    // after it is set to the asked level again. Written under the request
    // mutex, read by any thread without it.
    std::atomic<uint16_t> m_isolationlevel{1};
    std::atomic<uint16_t> m_requestedisolation{1};
    std::atomic<bool> m_reconnect{false};
    std::atomic<bool> m_7bitascii{false};
    std::atomic<bool> m_chopblanks_input{false};
    std::atomic<bool> m_spaceoption{false};
    std::atomic<bool> m_decfloatscale{false};
    std::atomic<bool> m_mapdatatypes{false};
    std::atomic<bool> m_disablequibtime{false};
    std::atomic<bool> m_simulate_nodatafound{true};
    std::atomic<bool> m_chopblanks{false};
    std::atomic<bool> m_quibtimeformat{false};
    std::atomic<bool> m_quibvarcharmode{false};
    std::atomic<bool> m_ignoreunknownparts{false};
    std::atomic<bool> m_splitbatchcommands{true};
    std::atomic<bool> m_quibitabparameter{false};
    std::atomic<bool> m_fdaenabled{false};
    std::atomic<char> m_decimalseparator{'.'};
    std::atomic<int64_t> m_splitbatchthreshold{0};
    std::atomic<PartitionSelectionStrategy> m_partitionselectionstrategy{STRATEGY_SELECTONE};
    // The physical connection inside a request, guarded by the spin lock.
    PhysicalConnectionPtr m_executing_connection;
    Runtime::Spinlock* m_executing_connection_lock = nullptr;
    // Set by any thread (setAutoCommit), read by every request.
    std::atomic<bool> m_autocommit{false};
    std::atomic<bool> m_ddlautocommit{true};
    std::atomic<bool> m_preparenontransactional{false};
    std::atomic<bool> m_cancelWithDisconnect{false};
    std::atomic<unsigned char> m_dataformatversion{1};
    // Set by any thread (setSQLMode), read by the translators.
    std::atomic<SQLMode> m_client_sqlmode{KELDOR_INTERNAL};
    std::atomic<bool> m_scrollableresultset{false};
    std::atomic<bool> m_clientinfo_nullvaluesupported{false};
    std::atomic<bool> m_spatialsupport{false};
    std::atomic<bool> m_implicitlobstreaming{false};
    std::atomic<bool> m_cachedviewts{true};
    std::atomic<bool> m_ignoretopology{false};
    std::atomic<bool> m_isServerBigEndian{false};
    std::atomic<int64_t> m_fetchsize{0};
    std::atomic<bool> m_emptyTimestampIsNull{true};
    StatementContextInfo m_statementcontext;
    Transaction m_transaction;
    ubxc::vector<StatementID> m_statementpile;
    ubxc::map<ResultSetID, KeepAliveResultSetInfo> m_keepalive_results;
    KeptAliveLOBs* m_keptAliveLOBs = nullptr;
    // The client info as the last request packet read it (under the
    // request mutex), the values held.
    std::vector<std::unique_ptr<EncodedString>> m_clientinfo_names;
    std::vector<ConnectProperties::Value> m_clientinfo_values;
    std::atomic<int64_t> m_keepalive_rowindex{0};
    // Random positions of the partition strategies; selections of several
    // threads share the generator, so it is drawn from under its own lock.
    ubxc::rng_mt m_rng;
    std::mutex m_rng_lock;
    std::atomic<int> m_maxNumberOfRecordsInBatch{0x7FFF};
    // One cached request buffer, moved in and out by atomic exchange.
    std::atomic<void*> m_cachedpacket{nullptr};
    Runtime::Spinlock* m_spinlock = nullptr;
    internal::trace_ts m_connect_time;
    internal::trace_ts m_disconnect_time;
    internal::trace_ts m_lastcommerr_time;
    ubxc::basic_string<char> m_lastcommerr;
    ubxc::vector<int> m_ignored_server_warnings;
    std::atomic<bool> m_sendSqlInCESU8{false};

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
    // The evaluated settings back to their values before any logon.
    void resetSettings();
    // The lock for the connection's services defined with the statement,
    // prepared statement and LOB layers.
    void* serializeLock() const { return m_serialize_conn; }
    ClientConnectionID nextClientConnectionID() { return ++m_clientconnection_counter; }
    bool isQevk9Mode() const;
    // Dispatch steps: the decision after a failed send or receive, and the
    // handing over of a received buffer to the reply packet.
    KELDOR_Retcode communicationFailure(PhysicalConnectionPtr& pconn, const ExecutionFlags& flags, Error& execError,
                                        Runtime::Error& runtimeerror, bool receiveFailed, bool isautocommit,
                                        Communication::Protocol::MessageTypeEnum requestMessageType,
                                        const char* where);
    // After a fatal server error: the trace, and in a write transaction the close.
    void fatalServerError(Error& execError, const char* where);
    KELDOR_Retcode evaluateReply(PhysicalConnectionPtr& pconn, ReplyPacket& replyPacket, size_t replylen,
                                 const ExecutionFlags& flags,
                                 Communication::Protocol::MessageTypeEnum requestMessageType, bool isautocommit,
                                 Error& execError, bool& receiveFailed, bool wholeExchange,
                                 int64_t& pendingIsolation);
    // The whole exchange under the request mutex; a new isolation level the
    // reply reports comes back in pendingIsolation (-1: none).
    KELDOR_Retcode exchange(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket, ReplyPacket& replyPacket,
                            const ExecutionFlags& flags, Error& execError, bool& receiveFailed,
                            RequestDataDescriptor* requestDataDescr, bool forReconnect, int64_t& pendingIsolation);
    void adoptReply(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket, ReplyPacket& replyPacket,
                    void* rawreply, void* rawrequest, unsigned requestsize, size_t replylen);
    void dropPiledStatements();
    // createStatement and createPreparedStatement: the error reset, the
    // object on the connection's allocator, its count (StatementObjectCreation.hpp).
    template <class S>
    S* newStatementObject(const char* traceName, Counter counter);
    enum class SendOutcome { Sent, NotConnected, Failed };
    SendOutcome stampAndSend(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket,
                             RequestDataDescriptor* requestDataDescr, Error& execError,
                             Runtime::Error& runtimeerror, bool registerForCancel);
    enum class EndKind { Commit, Rollback };
    KELDOR_Retcode endTransaction(EndKind kind);
    // setTransactionIsolation with its failures recorded in `failures`.
    KELDOR_Retcode changeIsolationLevel(unsigned level, bool skipPrimaryConnection, bool forReconnect,
                                        Error& failures);
    // A level a reply reported, taken to the other sessions after the exchange.
    void applyReportedIsolation(unsigned level);
    void recordCommunicationError(const Runtime::Error& runtimeerror, const char* where);
    bool choosePhysicalConnection(ClientConnectionID clientConnectionID, PhysicalConnectionPtr& pconn);
    KELDOR_Retcode reconnectBeforeSend(Error& execError, bool& receiveFailed, const char* where);
    // Connect-sequence steps. storeLogonData: false, with the error set, for
    // a user or password holding a NUL character.
    bool storeLogonData(const char* servernode, long long servernodeLength, const char* sid, long long sidLength,
                        const char* username, long long usernameLength, const char* password,
                        long long passwordLength, KELDOR_StringEncodingType::Encoding userpwdEncoding);
    KELDOR_Retcode finishConnect(const PhysicalConnectionPtr& pconn, const ConnectProperties& properties,
                                 bool reconnect, int* clientConnectionID, KELDOR_Retcode rcWarn);
    void traceConnectData();
    void traceConnectionReply(ubxc::basic_ostream<char>& os, const PhysicalConnectionPtr& pconn,
                              const ServerVersionInfo& version);
};

}  // namespace KELDOR

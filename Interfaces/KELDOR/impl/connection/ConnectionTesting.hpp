// Test access to the settings a connection takes from its server and its
// connect properties: tests of the layers above set them directly instead
// of connecting with each combination.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"

namespace KELDOR {

class ConnectionTesting {
public:
    // Connect options of the server.
    static void setDataFormatVersion(Connection& c, unsigned char version) { c.m_dataformatversion = version; }
    static void setMaxNumberOfRecordsInBatch(Connection& c, int rows) { c.m_maxNumberOfRecordsInBatch = rows; }
    static void setSpatialSupport(Connection& c, bool on) { c.m_spatialsupport = on; }
    static void setScrollableResultSetSupported(Connection& c, bool on) { c.m_scrollableresultset = on; }
    static void setDistributeUpdateStatements(Connection& c, bool on) { c.m_distribute_update_statements = on; }
    // As a change the server took: the sessions' level and the asked one.
    static void setIsolationLevel(Connection& c, unsigned level) {
        c.m_isolationlevel = c.m_requestedisolation = static_cast<uint16_t>(level);
    }
    static void setDDLAutoCommit(Connection& c, bool on) { c.m_ddlautocommit = on; }
    static void setDistributionMode(Connection& c, Communication::Protocol::DistributionMode mode) {
        c.m_distributionmode = mode;
    }

    // Evaluated connect properties.
    static void setDecimalSeparator(Connection& c, char separator) { c.m_decimalseparator = separator; }
    static void setQuibTimeFormat(Connection& c, bool on) { c.m_quibtimeformat = on; }
    static void setQuibTimeDisabled(Connection& c, bool on) { c.m_disablequibtime = on; }
    static void setClientSqlMode(Connection& c, Connection::SQLMode mode) { c.m_client_sqlmode = mode; }
    static void setEmptyTimestampIsNull(Connection& c, bool on) { c.m_emptyTimestampIsNull = on; }
    static void setChopBlanks(Connection& c, bool on) { c.m_chopblanks = on; }
    static void setChopBlanksInput(Connection& c, bool on) { c.m_chopblanks_input = on; }
    static void setSpaceOption(Connection& c, bool on) { c.m_spaceoption = on; }
    static void setDecfloatScale(Connection& c, bool on) { c.m_decfloatscale = on; }
    static void setMapDataTypes(Connection& c, bool on) { c.m_mapdatatypes = on; }
    static void setCachedViewTs(Connection& c, bool on) { c.m_cachedviewts = on; }
    static void setSimulateNoDataFound(Connection& c, bool on) { c.m_simulate_nodatafound = on; }
    static void setFetchSize(Connection& c, int64_t rows) { c.m_fetchsize = rows; }
    static void setPartitionSelectionStrategy(Connection& c, Connection::PartitionSelectionStrategy strategy) {
        c.m_partitionselectionstrategy = strategy;
    }
    // The connect properties the evaluation reads.
    static ConnectProperties& properties(Connection& c) { return c.m_properties; }

    // The transaction record as the replies of a server would leave it.
    static void setTransactionState(Connection& c, TransactionStatus state) { c.m_transaction.state = state; }
    // An ended transaction, as a commit counts it.
    static void countEndedTransaction(Connection& c) { ++c.m_transaction.transactionCount; }
    static void uncountEndedTransaction(Connection& c) { --c.m_transaction.transactionCount; }
    static void setTransactionToken(Connection& c, const unsigned char* data, std::size_t length) {
        c.m_transaction.token.setData(data, length, c.allocator());
    }
    static void clearTransactionToken(Connection& c) { c.m_transaction.token.clear(); }
    // The record itself, for the tests that drive its transitions.
    static Transaction& transaction(Connection& c) { return c.m_transaction; }
    static void setPrimaryConnection(Connection& c, ClientConnectionID id) { setPrimaryConnection(c.m_transaction, id); }
    static void setPrimaryConnection(Transaction& t, ClientConnectionID id) { t.primaryConnection = id; }

    // Whether a thread waits for a reply on the connection.
    static bool isAtCancellationPoint(const Connection& c) { return c.m_cancellationpoint.load(); }
    static std::size_t keptAliveResultSetCount(const Connection& c) { return c.m_keepalive_results.size(); }

    // The connection's own state for the white-box tests of the connection:
    // logon data, time-outs, the system index, the request-buffer cache, the
    // statement pile and the cancel state.
    static EncodedString& username(Connection& c) { return c.m_username; }
    static const EncodedString& password(const Connection& c) { return c.m_password; }
    static const EncodedString& databaseName(const Connection& c) { return c.m_databasename; }
    static const EncodedString& currentSchema(const Connection& c) { return c.m_currentschema; }
    static const EncodedString& cursorPrefix(const Connection& c) { return c.m_cursorprefix; }
    static Authentication::SessionCookie::Cookie& sessionCookie(Connection& c) { return c.m_sessioncookie; }
    static std::atomic<unsigned>& connectTimeout(Connection& c) { return c.m_connecttimeout; }
    static unsigned nodeConnectTimeout(const Connection& c) { return c.m_nodeconnecttimeout; }
    static unsigned communicationTimeout(const Connection& c) { return c.m_communicationtimeout; }
    static std::atomic<unsigned>& systemIndex(Connection& c) { return c.m_systemindex; }
    static bool isReconnect(const Connection& c) { return c.m_reconnect; }
    static bool isIgnoreTopology(const Connection& c) { return c.m_ignoretopology; }
    static bool isAvoidSlaveFirstConnection(const Connection& c) { return c.m_avoidSlaveFirstConnection; }
    static std::atomic<bool>& fdaEnabled(Connection& c) { return c.m_fdaenabled; }
    static void setAssociatedWithConnection(Connection& c, bool on) { c.m_isassociatedwithconnection = on; }
    static Connection::PartitionSelectionStrategy partitionSelectionStrategy(const Connection& c) {
        return c.m_partitionselectionstrategy;
    }
    static const ubxc::vector<int>& ignoredServerWarnings(const Connection& c) { return c.m_ignored_server_warnings; }
    static std::atomic<void*>& cachedPacket(Connection& c) { return c.m_cachedpacket; }
    static const ubxc::vector<StatementID>& statementPile(const Connection& c) { return c.m_statementpile; }
    static std::atomic<bool>& cancelWithDisconnect(Connection& c) { return c.m_cancelWithDisconnect; }
    static void setCancellationPoint(Connection& c, bool waiting) { c.m_cancellationpoint = waiting; }
    // The physical connection inside a request, as an exchange sets and
    // clears it.
    static void markRequestRunning(Connection& c, const PhysicalConnectionPtr& pconn) {
        SpinlockScope guard(c.m_executing_connection_lock);
        c.m_executing_connection = pconn;
    }
    static void clearRunningRequest(Connection& c) {
        SpinlockScope guard(c.m_executing_connection_lock);
        c.m_executing_connection.reset();
    }
};

}  // namespace KELDOR

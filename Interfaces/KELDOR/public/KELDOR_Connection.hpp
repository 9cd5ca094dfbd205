// The connection handle and the base of every handle that stands for an
// object of a connection.
#pragma once

#include "KELDOR_Api.hpp"
#include "KELDOR_ConnectProperties.hpp"
#include "KELDOR_ErrorHndl.hpp"
#include "KELDOR_Retcode.hpp"
#include "KELDOR_StringEncodingType.hpp"

class KELDOR_PreparedStatement;
class KELDOR_BatchPreparedStatement;

enum KELDOR_SQLMode { KELDOR_INTERNAL = 2, KELDOR_ANSI = 3, KELDOR_DB2 = 4, KELDOR_ORACLE = 5, KELDOR_QEVK9 = 6 };

// Owns its storage record, which names the library object it stands for.
class KELDOR_API KELDOR_ConnectionItem {
public:
    // The error of the item's last call; never null. Without storage it
    // reads "Memory allocation failed." (-10760, HY001).
    KELDOR_ErrorHndl& error();
    void clearError();

    KELDOR_ConnectionItemStorage* m_citem;

protected:
    KELDOR_ConnectionItem(KELDOR::ConnectionItem* item, bool isConnection, KELDOR_Connection* connection);
    ~KELDOR_ConnectionItem();
    KELDOR_ConnectionItem(const KELDOR_ConnectionItem&) = delete;
    KELDOR_ConnectionItem& operator=(const KELDOR_ConnectionItem&) = delete;
};

// Made by KELDOR_Environment::createConnection and given back through
// releaseConnection; never deleted by the application. Several threads may
// call into one connection. Text lengths are in bytes; the forms without
// lengths take NUL-terminated texts.
class KELDOR_API KELDOR_Connection : public KELDOR_ConnectionItem {
public:
    enum TransactionStatus { NO_TRANSACTION = 0, READ_TRANSACTION = 1, WRITE_TRANSACTION = 2 };

    explicit KELDOR_Connection(KELDOR::Connection* connection);
    ~KELDOR_Connection();

    KELDOR_Retcode connect(const char* servernode, long long servernodeLength, const char* serverdb,
                           long long serverdbLength, const char* username, long long usernameLength,
                           const char* password, long long passwordLength,
                           KELDOR_StringEncodingType::Encoding userpwdEncoding,
                           const KELDOR_ConnectProperties& properties);
    KELDOR_Retcode connect(const KELDOR_ConnectProperties& properties);
    KELDOR_Retcode connect(const char* servernode, const char* serverdb, const char* username, const char* password,
                           KELDOR_StringEncodingType::Encoding userpwdEncoding,
                           const KELDOR_ConnectProperties& properties);
    KELDOR_Retcode connect(const char* servernode, const char* serverdb, const char* username, const char* password,
                           const KELDOR_ConnectProperties& properties);
    KELDOR_Retcode connect(const char* servernode, long long servernodeLength, const char* serverdb,
                           long long serverdbLength, const char* username, long long usernameLength,
                           const char* password, long long passwordLength,
                           KELDOR_StringEncodingType::Encoding userpwdEncoding);
    KELDOR_Retcode connect(const char* servernode, const char* serverdb, const char* username, const char* password,
                           KELDOR_StringEncodingType::Encoding userpwdEncoding);
    KELDOR_Retcode connect(const char* servernode, const char* serverdb, const char* username, const char* password);
    KELDOR_Retcode connect(const char* connectURL, long long connectURLLength, const char* connectCommand,
                           long long connectCommandLength, KELDOR_StringEncodingType::Encoding encoding,
                           KELDOR_ConnectProperties& properties);
    KELDOR_Retcode connect();

    KELDOR_Retcode commit();
    KELDOR_Retcode rollback();
    void setAutoCommit(bool autocommit);
    bool getAutoCommit();
    KELDOR_Retcode setTransactionIsolation(unsigned level);
    unsigned getTransactionIsolation();
    // NO_TRANSACTION, READ_TRANSACTION or WRITE_TRANSACTION.
    int getTransactionStatus();
    // True while the connection holds a distributed transaction's token.
    bool isDistributedTransaction();
    // A client-side setting; nothing is sent to the server.
    void setSQLMode(KELDOR_SQLMode sqlmode);
    // The schema the client last learned of, converted and terminated.
    void getCurrentSchema(char* buffer, KELDOR_StringEncodingType::Encoding encoding, long long bufferSize,
                          long long* bufferLength);
    int getKernelVersion();
    bool isConnected();
    bool isUnicodeDatabase();
    bool isScrollableCursorSupported();
    KELDOR_Retcode getConnectionFeatures(KELDOR_ConnectProperties& features);
    // Cancels the request another thread of this connection waits for;
    // KELDOR_NO_DATA_FOUND when none runs. force drops the busy session.
    KELDOR_Retcode cancel();
    KELDOR_Retcode cancel(bool force);

    // Rolls back, then closes.
    KELDOR_Retcode close();
    // Commits, then closes.
    KELDOR_Retcode commitWorkRelease();
    // Closes without commit or rollback.
    KELDOR_Retcode disconnect();
    bool checkConnection();
    KELDOR_ClientInfo* getClientInfo();

    // A cache the application may fill once per connection; the first
    // pointer stored stays, later ones are ignored.
    void setTableTypes(void* tabTypes);
    void* getTableTypes();

    // Statements live until released here or until their connection is
    // released; null on failure, with the reason in error().
    KELDOR_Statement* createStatement();
    KELDOR_PreparedStatement* createPreparedStatement();
    // Not listed with the statements: given back only through its own
    // releaseStatement. Must be called on a live handle.
    KELDOR_BatchPreparedStatement* createBatchPreparedStatement();
    // A prepared statement handle passed as a statement is released as one.
    void releaseStatement(KELDOR_Statement* statement);
    void releaseStatement(KELDOR_PreparedStatement* statement);
    void releaseStatement(KELDOR_BatchPreparedStatement* statement);
};

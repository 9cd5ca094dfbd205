// A client application of the C++ handle API, built against the installed
// library only: it connects to a database server with a password, commits,
// rolls back, reads an error through the error handle, inserts rows with a
// prepared statement, queries them with another and closes.
//
//   keldor_api_demo HOST:PORT USER              (password in KELDOR_DEMO_PASSWORD)
//   keldor_api_demo HOST:PORT USER CA.pem KEYSTORE.pem
//                                               the same over TLS ("ENCRYPT"), trusting
//                                               the CA in CA.pem, with the client's key store
#include <KELDOR/KELDOR.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* name(KELDOR_Retcode rc) {
    switch (rc) {
    case KELDOR_OK: return "KELDOR_OK";
    case KELDOR_NOT_OK: return "KELDOR_NOT_OK";
    case KELDOR_INVALID_OBJECT: return "KELDOR_INVALID_OBJECT";
    case KELDOR_NO_DATA_FOUND: return "KELDOR_NO_DATA_FOUND";
    default: return "other";
    }
}

void show(const char* what, KELDOR_Retcode rc) { std::printf("  %-44s -> %s\n", what, name(rc)); }

// Every error of the connection's last call, one per line.
void showErrors(KELDOR_Connection* connection) {
    KELDOR_ErrorHndl& error = connection->error();
    do {
        if (error.getErrorCode() != 0)
            std::printf("    error %d, SQLSTATE %s: %s\n", error.getErrorCode(), error.getSQLState(),
                        error.getErrorText());
    } while (error.nextError() == KELDOR_OK);
}

// The statement's error, one per line.
void showStatementErrors(KELDOR_Statement* statement) {
    KELDOR_ErrorHndl& error = statement->error();
    do {
        if (error.getErrorCode() != 0)
            std::printf("    error %d, SQLSTATE %s: %s\n", error.getErrorCode(), error.getSQLState(),
                        error.getErrorText());
    } while (error.nextError() == KELDOR_OK);
}

// A table made fresh, three rows inserted through one prepared INSERT with
// two bound parameters, and the rows from the second on read back through a
// prepared query with its column names from the result's metadata.
void preparedInsertAndQuery(KELDOR_Connection* connection) {
    std::printf("-- a prepared insert and a prepared query:\n");
    KELDOR_Statement* ddl = connection->createStatement();
    ddl->execute("DROP TABLE demo_items");  // absent on the first run
    show("execute(\"CREATE TABLE demo_items ...\")",
         ddl->execute("CREATE TABLE demo_items (k INTEGER, label NVARCHAR(20))"));
    connection->releaseStatement(ddl);

    KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
    show("prepare(\"INSERT INTO demo_items VALUES (?, ?)\")",
         insert->prepare("INSERT INTO demo_items VALUES (?, ?)"));
    KELDOR_ParameterMetaData* parameters = insert->getParameterMetaData();
    if (parameters != nullptr) std::printf("  %d parameters\n", parameters->getParameterCount());
    int key = 0;
    KELDOR_Length keyLength = sizeof key;
    char label[20] = {};
    KELDOR_Length labelLength = KELDOR_IND_NTS;
    insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false);
    insert->bindParameter(2, KELDOR_HOSTTYPE_UTF8, label, &labelLength, sizeof label, false);
    const char* labels[] = {"first", "second", "third"};
    for (key = 1; key <= 3; ++key) {
        std::snprintf(label, sizeof label, "%s", labels[key - 1]);
        KELDOR_Retcode rc = insert->execute();
        std::printf("  execute() with (%d, '%s') -> %s, %lld row\n", key, label, name(rc),
                    static_cast<long long>(insert->getRowsAffected()));
        if (rc != KELDOR_OK) showStatementErrors(insert);
    }
    connection->releaseStatement(insert);

    KELDOR_PreparedStatement* query = connection->createPreparedStatement();
    show("prepare(\"SELECT k, label ... WHERE k >= ?\")",
         query->prepare("SELECT k, label FROM demo_items WHERE k >= ? ORDER BY k"));
    int from = 2;
    KELDOR_Length fromLength = sizeof from;
    query->bindParameter(1, KELDOR_HOSTTYPE_INT4, &from, &fromLength, sizeof from, false);
    KELDOR_Retcode rc = query->execute();
    show("execute() with k >= 2", rc);
    KELDOR_ResultSet* rows = rc == KELDOR_OK ? query->getResultSet() : nullptr;
    if (rows == nullptr) {
        showStatementErrors(query);
        connection->releaseStatement(query);
        return;
    }
    KELDOR_ResultSetMetaData* columns = rows->getResultSetMetaData();
    char first[16] = "?";
    char second[16] = "?";
    long long length = 0;
    if (columns != nullptr) {
        columns->getColumnName(1, first, KELDOR_StringEncodingType::UTF8, sizeof first, &length);
        columns->getColumnName(2, second, KELDOR_StringEncodingType::UTF8, sizeof second, &length);
    }
    std::printf("  %-6s %s\n", first, second);
    while (rows->next() == KELDOR_OK) {
        int k = 0;
        KELDOR_Length kLength = 0;
        char text[32] = {};
        KELDOR_Length textLength = 0;
        rows->getObject(1, KELDOR_HOSTTYPE_INT4, &k, &kLength, sizeof k, false);
        rows->getObject(2, KELDOR_HOSTTYPE_UTF8, text, &textLength, sizeof text, true);
        std::printf("  %-6d %s\n", k, text);
    }
    connection->releaseStatement(query);
}

// A password logon over TLS: the server's certificate must chain to the CA
// in trustStore and name the host; the library asks for a key store of the
// client's whenever a trust store is named.
int connectEncrypted(KELDOR_Environment& environment, KELDOR_Connection* connection, const char* host,
                     const char* user, const char* password, const char* trustStore, const char* keyStore) {
    std::printf("-- the same logon over TLS (ENCRYPT=TRUE, trust store %s):\n", trustStore);
    KELDOR_ConnectProperties properties;
    properties.setProperty("ENCRYPT", "TRUE");
    properties.setProperty("sslCryptoProvider", "openssl");
    properties.setProperty("sslTrustStore", trustStore);
    properties.setProperty("sslKeyStore", keyStore);
    KELDOR_Retcode rc = connection->connect(host, "KELDOR", user, password, properties);
    show("connect(host, \"KELDOR\", user, password, props)", rc);
    if (rc != KELDOR_OK) showErrors(connection);
    else {
        std::printf("  connected: %s\n", connection->isConnected() ? "yes" : "no");
        show("commit()", connection->commit());
        show("close()", connection->close());
    }
    environment.releaseConnection(connection);
    return rc == KELDOR_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc != 3 && argc != 5) || std::getenv("KELDOR_DEMO_PASSWORD") == nullptr) {
        std::fprintf(stderr, "usage: KELDOR_DEMO_PASSWORD=... %s HOST:PORT USER [CA.pem KEYSTORE.pem]\n", argv[0]);
        return 2;
    }
    const char* host = argv[1];
    const char* user = argv[2];
    const char* password = std::getenv("KELDOR_DEMO_PASSWORD");

    KELDOR_Environment environment(KELDOR::GetClientRuntime(nullptr, 0));
    KELDOR_Connection* connection = environment.createConnection();
    if (connection == nullptr) {
        std::printf("no connection handle\n");
        return 1;
    }
    if (argc == 5) return connectEncrypted(environment, connection, host, user, password, argv[3], argv[4]);
    std::printf("== KELDOR C++ handle API (%s)\n", KELDOR_Environment::getLibraryVersion());

    std::printf("-- a logon with a wrong password fails; the error handle tells why:\n");
    show("connect(host, \"KELDOR\", user, wrong password)", connection->connect(host, "KELDOR", user, "not-it"));
    showErrors(connection);

    std::printf("-- logon with the password (SCRAM), then transactions:\n");
    KELDOR_ConnectProperties properties;
    properties.setProperty("CURRENTSCHEMA", user);
    KELDOR_Retcode rc = connection->connect(host, "KELDOR", user, password, properties);
    show("connect(host, \"KELDOR\", user, password, props)", rc);
    if (rc != KELDOR_OK) {
        showErrors(connection);
        environment.releaseConnection(connection);
        return 1;
    }
    std::printf("  connected: %s, isolation level %u\n", connection->isConnected() ? "yes" : "no",
                connection->getTransactionIsolation());
    KELDOR_ConnectProperties features;
    if (connection->getConnectionFeatures(features) == KELDOR_OK)
        std::printf("  server: %s, distribution: %s\n", features.getProperty("CURRENTLYCONNECTEDSERVER", "?"),
                    features.getProperty("DISTRIBUTION", "?"));
    show("commit()", connection->commit());
    show("rollback()", connection->rollback());

    preparedInsertAndQuery(connection);
    show("commit()", connection->commit());

    std::printf("-- close, and a call through a null handle:\n");
    show("close()", connection->close());
    std::printf("  connected: %s\n", connection->isConnected() ? "yes" : "no");
    KELDOR_Connection* none = nullptr;
    show("commit() on a null handle", none->commit());
    environment.releaseConnection(connection);
    std::printf("== done\n");
    return 0;
}

// A client application that shares one connection between threads, built
// against the installed library only. Four threads, each with its own
// prepared statement on the one connection, insert 10 chunks of 50 rows
// with unique keys by batch execution: once with autocommit on (each thread
// runs a query after each chunk) and once with autocommit off (each thread
// commits after each chunk). A second connection then reads every key: each
// chunk the library reported done must be stored exactly once, each chunk it
// reported failed must be absent, and no call may fail. The program ends
// with status 1 when a check fails or the logon is refused, 2 on a usage
// error.
//
//   keldor_api_threads_demo HOST:PORT USER [on|off]
//                     (password in KELDOR_DEMO_PASSWORD; without on or off,
//                     both modes run)
#include <KELDOR/KELDOR.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each mode inserts 4 * 10 * 50 = 2000 rows. keyOf() and the checks in runMode() are computed from
// these three constants, so a change here carries through.
constexpr int Threads = 4;
constexpr int Chunks = 10;
constexpr int RowsPerChunk = 50;

// Numbers the rows without gaps, so that no two rows of a mode share a key: thread 1, chunk 2, row
// 3 gives (1 * 10 + 2) * 50 + 3 = 603. This holds only while chunk stays below Chunks and row
// below RowsPerChunk.
int keyOf(int thread, int chunk, int row) { return (thread * Chunks + chunk) * RowsPerChunk + row; }

// Borrowed pointers into argv and the environment; nothing is copied, so those strings must
// outlive every use of the struct.
struct Logon {
    const char* host;
    const char* user;
    const char* password;
};

// What the threads report; written under its own lock.
struct Outcome {
    // Needed while the workers run; runMode() reads the fields without it once all of them are
    // joined.
    std::mutex lock;
    int failedCalls = 0;
    // Starts as all false, so a chunk that was never executed, for example after a failed prepare,
    // counts as reported failed.
    bool done[Threads][Chunks] = {};

    // Takes the lock itself. A caller that already holds it would deadlock, since std::mutex is
    // not recursive.
    void failed(int thread, const char* call, KELDOR_ErrorHndl& error) {
        std::lock_guard<std::mutex> guard(lock);
        ++failedCalls;
        std::printf("  thread %d: %s failed: error %d: %s\n", thread, call, error.getErrorCode(),
                    error.getErrorText());
    }
};

// Returns null when the logon is refused; otherwise the caller must give the connection back
// through the same environment.
KELDOR_Connection* connectTo(KELDOR_Environment& environment, const Logon& logon) {
    KELDOR_ConnectProperties properties;
    // The SQL names its tables without a schema, so the current schema is set to the user's name.
    properties.setProperty("CURRENTSCHEMA", logon.user);
    KELDOR_Connection* connection = environment.createConnection();
    if (connection == nullptr) return nullptr;
    if (connection->connect(logon.host, "KELDOR", logon.user, logon.password, properties) != KELDOR_OK) {
        std::printf("connect failed: error %d: %s\n", connection->error().getErrorCode(),
                    connection->error().getErrorText());
        // Released only after the error has been printed, because the error is read through the
        // connection.
        environment.releaseConnection(connection);
        return nullptr;
    }
    return connection;
}

// mayFail only silences the message; the result is still false when the statement fails.
bool runDirect(KELDOR_Connection* connection, const std::string& sql, bool mayFail = false) {
    KELDOR_Statement* statement = connection->createStatement();
    const bool ok = statement != nullptr && statement->execute(sql.c_str()) == KELDOR_OK;
    if (!ok && !mayFail && statement != nullptr)
        std::printf("  %s failed: error %d: %s\n", sql.c_str(), statement->error().getErrorCode(),
                    statement->error().getErrorText());
    if (statement != nullptr) connection->releaseStatement(statement);
    return ok;
}

// A query on the shared connection, read to its end.
bool queryToEnd(KELDOR_Statement* statement, const std::string& sql) {
    if (statement->execute(sql.c_str()) != KELDOR_OK) return false;
    KELDOR_ResultSet* result = statement->getResultSet();
    if (result == nullptr) return false;
    KELDOR_Retcode rc;
    while ((rc = result->next()) == KELDOR_OK) {
    }
    // Running out of rows is the one good ending. Any other code that stops the loop means the
    // result was not read completely.
    return rc == KELDOR_NO_DATA_FOUND;
}

// One thread's work: its chunks by batch execution on its own statement.
void insertChunks(KELDOR_Connection* connection, const std::string& table, int thread, bool autocommit,
                  Outcome& outcome) {
    KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
    KELDOR_Statement* query = connection->createStatement();
    if (insert == nullptr || query == nullptr) {
        // Without a statement there is no error object to hand to failed(), so the failure is
        // counted directly under the same lock.
        std::lock_guard<std::mutex> guard(outcome.lock);
        ++outcome.failedCalls;
        return;
    }
    const std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?)";
    if (insert->prepare(sql.c_str()) != KELDOR_OK) {
        outcome.failed(thread, "prepare", insert->error());
    } else {
        int keys[RowsPerChunk], threads[RowsPerChunk], chunks[RowsPerChunk];
        KELDOR_Length lengths[RowsPerChunk];
        // All three columns are plain ints, so one array of lengths serves the three bindings.
        for (KELDOR_Length& length : lengths) length = sizeof(int);
        // The arrays are bound once and refilled for each chunk, so they must stay in place until
        // the last execute.
        insert->setBatchSize(RowsPerChunk);
        insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, keys, lengths, sizeof(int), false);
        insert->bindParameter(2, KELDOR_HOSTTYPE_INT4, threads, lengths, sizeof(int), false);
        insert->bindParameter(3, KELDOR_HOSTTYPE_INT4, chunks, lengths, sizeof(int), false);
        // The count itself is not compared with anything; the query is there to mix reads with the
        // other threads' batches.
        const std::string check = "SELECT COUNT(*) FROM " + table + " WHERE t = " + std::to_string(thread);
        for (int chunk = 0; chunk < Chunks; ++chunk) {
            for (int row = 0; row < RowsPerChunk; ++row) {
                keys[row] = keyOf(thread, chunk, row);
                threads[row] = thread;
                chunks[row] = chunk;
            }
            const KELDOR_Retcode rc = insert->execute();
            bool done = KELDOR_Succeeded(rc);
            const int* status = insert->getRowStatus();
            // A good return code alone is not enough: each of the 50 rows must also report a count
            // of zero or more, or success without a count. The first bad row ends the loop, and a
            // missing status array fails the chunk.
            for (int row = 0; done && row < RowsPerChunk; ++row)
                done = status != nullptr && (status[row] >= 0 || status[row] == KELDOR_SUCCESS_NO_INFO);
            if (!done) outcome.failed(thread, "execute", insert->error());
            if (autocommit) {
                if (!queryToEnd(query, check)) outcome.failed(thread, "query", query->error());
            } else if (connection->commit() != KELDOR_OK) {
                outcome.failed(thread, "commit", connection->error());
            }
            // Taken only here, after the calls to failed(), which lock the same mutex.
            std::lock_guard<std::mutex> guard(outcome.lock);
            outcome.done[thread][chunk] = done;
        }
    }
    connection->releaseStatement(query);
    connection->releaseStatement(insert);
}

// The keys stored, read on a connection of its own.
std::map<int, int> storedKeys(KELDOR_Connection* reader, const std::string& table, bool& ok) {
    std::map<int, int> stored;
    KELDOR_Statement* statement = reader->createStatement();
    const std::string sql = "SELECT k FROM " + table;
    ok = statement->execute(sql.c_str()) == KELDOR_OK;
    KELDOR_ResultSet* result = ok ? statement->getResultSet() : nullptr;
    ok = result != nullptr;
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    while (ok && (rc = result->next()) == KELDOR_OK) {
        int key = 0;
        KELDOR_Length length = 0;
        result->getObject(1, KELDOR_HOSTTYPE_INT4, &key, &length, sizeof key, false);
        ++stored[key];
    }
    ok = ok && rc == KELDOR_NO_DATA_FOUND;
    if (!ok)
        std::printf("  reading the keys failed: error %d: %s\n", statement->error().getErrorCode(),
                    statement->error().getErrorText());
    reader->releaseStatement(statement);
    return stored;
}

// One mode: the threads' work, then the count from a second connection.
bool runMode(KELDOR_Environment& environment, const Logon& logon, bool autocommit) {
    const std::string table = autocommit ? "threads_autocommit" : "threads_commit";
    std::printf("-- four threads on one connection, autocommit %s\n", autocommit ? "on" : "off");
    KELDOR_Connection* shared = connectTo(environment, logon);
    KELDOR_Connection* reader = connectTo(environment, logon);
    if (shared == nullptr || reader == nullptr) return false;
    // The table is dropped and created under autocommit; the mode under test is set afterwards,
    // before a worker starts.
    shared->setAutoCommit(true);
    reader->setAutoCommit(true);
    // Clears what an earlier run left behind. On a first run the table does not exist, so this
    // failure is expected.
    runDirect(shared, "DROP TABLE " + table, true);
    bool ok = runDirect(shared, "CREATE TABLE " + table + " (k INTEGER, t INTEGER, c INTEGER)");
    shared->setAutoCommit(autocommit);

    // The workers hold a reference to this object, so they must be joined before it goes out of
    // scope.
    Outcome outcome;
    std::vector<std::thread> workers;
    for (int thread = 0; thread < Threads; ++thread)
        workers.emplace_back(insertChunks, shared, table, thread, autocommit, std::ref(outcome));
    for (std::thread& worker : workers) worker.join();
    // Closes whatever is still open on the shared connection before the reader looks; -1 stands
    // for the main thread in the message.
    if (!autocommit && shared->commit() != KELDOR_OK) outcome.failed(-1, "last commit", shared->error());

    bool read = false;
    const std::map<int, int> stored = storedKeys(reader, table, read);
    int lost = 0, duplicated = 0, failedButStored = 0, reportedFailed = 0, strays = 0;
    for (int thread = 0; thread < Threads; ++thread) {
        for (int chunk = 0; chunk < Chunks; ++chunk) {
            // Both count keys of one chunk, while the totals count chunks: a chunk with 49 of its
            // 50 keys adds 1 to lost, not 49.
            int present = 0, twice = 0;
            for (int row = 0; row < RowsPerChunk; ++row) {
                const auto it = stored.find(keyOf(thread, chunk, row));
                if (it == stored.end()) continue;
                ++present;
                if (it->second > 1) ++twice;
            }
            if (twice != 0) ++duplicated;
            if (outcome.done[thread][chunk]) {
                if (present != RowsPerChunk) ++lost;
            } else {
                ++reportedFailed;
                if (present != 0) ++failedButStored;
            }
        }
    }
    // keyOf(Threads, 0, 0) is 2000, the first number past the valid keys 0 to 1999.
    for (const auto& entry : stored)
        if (entry.first < 0 || entry.first >= keyOf(Threads, 0, 0)) ++strays;
    std::printf("  calls failed %d, chunks reported failed %d, lost %d, duplicated %d, "
                "reported failed but stored %d, stray keys %d\n",
                outcome.failedCalls, reportedFailed, lost, duplicated, failedButStored, strays);
    // reportedFailed needs no test of its own, since a chunk is left as failed only after
    // failedCalls was raised.
    ok = ok && read && outcome.failedCalls == 0 && lost == 0 && duplicated == 0 && failedButStored == 0 &&
         strays == 0;
    std::printf("  %s\n", ok ? "ok" : "FAILED");
    environment.releaseConnection(reader);
    environment.releaseConnection(shared);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* password = std::getenv("KELDOR_DEMO_PASSWORD");
    const bool modeGiven = argc == 4;
    if ((argc != 3 && !modeGiven) || password == nullptr ||
        (modeGiven && std::strcmp(argv[3], "on") != 0 && std::strcmp(argv[3], "off") != 0)) {
        std::fprintf(stderr, "usage: KELDOR_DEMO_PASSWORD=... %s HOST:PORT USER [on|off]\n", argv[0]);
        return 2;
    }
    const Logon logon{argv[1], argv[2], password};
    KELDOR_Environment environment(KELDOR::GetClientRuntime(nullptr, 0));
    std::printf("== KELDOR C++ handle API: threads sharing one connection (%s)\n",
                KELDOR_Environment::getLibraryVersion());
    bool ok = true;
    // runMode() stands to the left of &&, so the second mode still runs after the first has
    // failed.
    if (!modeGiven || std::strcmp(argv[3], "on") == 0) ok = runMode(environment, logon, true) && ok;
    if (!modeGiven || std::strcmp(argv[3], "off") == 0) ok = runMode(environment, logon, false) && ok;
    std::printf("== %s\n", ok ? "done, every check held" : "done, some checks FAILED");
    return ok ? 0 : 1;
}

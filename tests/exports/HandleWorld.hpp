// The live objects the handle rows call: one loopback test server, the
// environment over the process-wide client runtime, a connection logged on
// to the server with a few tables, a connection closed after its logon and
// one never opened, all made once per process; and, per case, a World that
// makes fresh handles over them and gives back what it made when the case
// ends. The sweep's errors are judged against the client error table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <KELDOR/KELDOR_Environment.hpp>
#include <KELDOR/KELDOR_Itab.hpp>
#include <KELDOR/KELDOR_ItabData.hpp>
#include <KELDOR/KELDOR_LOB.hpp>
#include <KELDOR/KELDOR_ParameterMetaData.hpp>
#include <KELDOR/KELDOR_PreparedStatement.hpp>
#include <KELDOR/KELDOR_ResultSet.hpp>
#include <KELDOR/KELDOR_ResultSetMetaData.hpp>
#include <KELDOR/KELDOR_Runtime.hpp>
#include <KELDOR/KELDOR_WorkloadReplayContext.hpp>

namespace keldor::exports {

// The tables of the sweep's connection: sweep_keys holds the keys 1 to 3
// with their names, sweep_lobs one row of a BLOB, an NCLOB and a CLOB of
// 3000 bytes or characters (lobValue), sweep_two_lobs two rows of a short
// BLOB each, sweep_rows takes inserted rows and sweep_lob_rows rows
// written through LOB handles.
inline constexpr const char* kKeysQuery = "SELECT k, t FROM sweep_keys ORDER BY k";
inline constexpr const char* kLobsQuery = "SELECT k, b, c, d FROM sweep_lobs";
inline constexpr const char* kInsert = "INSERT INTO sweep_rows (k, t) VALUES (?, ?)";

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    KELDOR::Runtime* runtime();
    KELDOR_Environment& environment();
    // The connection logged on for every case (do not close it).
    KELDOR_Connection* connection();

    // Connections made for this case and released with it: logged on,
    // never opened, or logged on and closed.
    KELDOR_Connection* loggedOn();
    KELDOR_Connection* neverOpened();
    KELDOR_Connection* closed();
    // A connection closed after its logon and one never opened, shared by
    // every case (for the statements and results made on them).
    KELDOR_Connection* sharedClosed();
    KELDOR_Connection* sharedNeverOpened();
    // A connection handle whose environment is gone: no storage. Kept to
    // the process's end (the application cannot free it).
    KELDOR_Connection* orphaned();

    // Statements of a connection (the shared one by default), released with
    // the case.
    KELDOR_Statement* statement(KELDOR_Connection* on = nullptr);
    KELDOR_PreparedStatement* prepared(const char* sql, KELDOR_Connection* on = nullptr);
    // The result set of a query on a fresh statement, scrollable when asked.
    KELDOR_ResultSet* query(const char* sql = kKeysQuery, bool scrollable = false, KELDOR_Connection* on = nullptr);
    // The same result set, closed.
    KELDOR_ResultSet* closedQuery();
    // The BLOB (column 2), NCLOB (column 3) or CLOB (column 4) of
    // sweep_lobs, read from the current row of a fresh query by the result
    // set's getObject (from a start position where asked); kept alive by
    // the indicator KELDOR_IND_KEEPALIVE where asked.
    KELDOR_LOB* lob(int column = 2, bool fromPosition = false, bool keptAlive = false, KELDOR_Connection* on = nullptr);
    // The same read by the result set's row set.
    KELDOR_LOB* lobOfRowSet(int column, bool fromPosition);
    // The same bound as a column (with a position indicator where asked)
    // and filled by the row set's fetch of the row.
    KELDOR_LOB* boundColumnLOB(int column, bool withPosition);
    // The same at a connection of the case, kept alive by setKeepAlive
    // (its connection in lastConnection).
    KELDOR_LOB* keptAliveLOB(int column);
    // The NCLOB (parameter 2) or BLOB (parameter 3) output of CALL
    // lob_out(3000, ?, ?) on a connection (the shared one by default), read
    // by the statement's getObject (outputValue).
    KELDOR_LOB* outputLOB(int parameter, KELDOR_Connection* on = nullptr);
    // How writeLOB binds its LOB handle: bindParameter, its long form with
    // precision and scale, bindParameterAddr, bindParameterAddrWorkloadReplay.
    enum class LOBBinding { Value, ValueWithScale, Address, AddressForReplay };
    // A LOB parameter to write: an insert of key 1 into the column of
    // sweep_lob_rows (2 BLOB, 3 NCLOB, 4 CLOB) at a connection of the case
    // without autocommit (in lastConnection), bound and executed (the
    // statement in lastWrite).
    KELDOR_LOB* writeLOB(int column, LOBBinding binding = LOBBinding::Value);
    // What the LOB of sweep_lobs' column reads, from its start, in the host
    // type lob() reads it in; what lob_out's output parameter reads.
    static std::string lobValue(int column);
    static std::string outputValue(int parameter);
    // The host type lob() reads a column of sweep_lobs in.
    static KELDOR_HostType lobHostType(int column);
    // Given up, another of its kind made after it: the BLOB of the first
    // row of sweep_two_lobs, whose cursor then moved to the second row and
    // read that row's BLOB (errors on lastResult); the first BLOB kept
    // alive at a connection of the case, ended by a commit, and then the
    // second kept alive (errors on lastConnection).
    KELDOR_LOB* lobOfRowLeft();
    KELDOR_LOB* lobKeptPastCommit();
    // Given up: the column description of a result that was closed, another
    // query described after it; the parameter description of a statement
    // prepared again and not asked for since.
    KELDOR_ResultSetMetaData* columnsOfClosedResult();
    KELDOR_ParameterMetaData* parametersOfStatementPreparedAgain();

    // A batch prepared statement of a connection, released with the case.
    KELDOR_BatchPreparedStatement* batch(KELDOR_Connection* on = nullptr);
    // A connection that a call released: the case does not.
    void forgetConnection(KELDOR_Connection* released);
    // A batch statement that a call released: the case does not.
    void forgetBatch(KELDOR_BatchPreparedStatement* released);

    // Table transfers: rows of a 4-byte key at 0 and 10 UTF-16 units of text
    // at 4 (24 bytes), in memory of the case's that holds a chunk header
    // and `rows` rows.
    KELDOR_ItabDescriptor& tableDescriptor();
    KELDOR_ShmDescriptor& tableMemory(std::uint32_t rows);
    ExecuteReadParamData_v0_0* readParameters(std::uint32_t rows);
    // The parameters of a table insert: the descriptor and a last chunk of
    // `rows` rows from key 100 (tableChunk).
    ExecuteModifyParamData_v0_0* modifyParameters(std::uint32_t rows);
    // The memory holding one chunk of count rows from key `first`, its
    // header first; `last` marks the table's last chunk.
    KELDOR_ShmDescriptor& tableChunk(int first, std::uint32_t count, bool last);
    KELDOR_ItabChunkMetadata& chunkHeader();
    // Makes the bytes of the table area past the extent its memory
    // descriptor states unreadable (under the address sanitizer) until the
    // area is made again: a call that reads or writes past a swept size or
    // offset is reported there.
    void guardTableArea();
    // A reader of sweep_keys in chunks of the case's memory; a writer into
    // sweep_rows; a read into shared memory with its first chunk read.
    KELDOR_ItabReader* tableReader();
    KELDOR_ItabWriter* tableWriter();
    KELDOR_ResultSetShm* sharedMemoryResult();

    // Buffers that live as long as the case.
    char* buffer(std::size_t size);
    KELDOR_Length* length(KELDOR_Length value = 0);
    // A handle of the application's own, deleted with the case.
    template <class T, class... A>
    T* own(A&&... arguments) {
        auto* made = new T(std::forward<A>(arguments)...);
        m_deleters.push_back([made] { delete made; });
        return made;
    }
    template <class T>
    T* hold(T value) {
        auto* kept = new T(value);
        m_deleters.push_back([kept] { delete kept; });
        return kept;
    }

    // The last result set query() made, which hosts the LOBs lob() reads.
    KELDOR_ResultSet* lastResult = nullptr;
    // The prepared statement of the last sharedMemoryResult(), which
    // reports the result's failures.
    KELDOR_PreparedStatement* lastTableRead = nullptr;
    // The connection of the LOBs lobKeptPastCommit() and keptAliveLOB()
    // keep alive.
    KELDOR_Connection* lastConnection = nullptr;
    // The item whose error reports the failures of the LOB made last: its
    // result set, row set, statement or (kept alive) connection.
    KELDOR_ConnectionItem* lobErrors = nullptr;
    // The statement of the LOB writeLOB() made.
    KELDOR_PreparedStatement* lastWrite = nullptr;

    // The cursors the loopback server holds open, over all its sessions.
    static long openCursors();
    static const std::string& host();
    static const char* user();
    static const char* password();

private:
    struct Table;
    std::shared_ptr<Table> m_table;
    std::vector<KELDOR_Connection*> m_connections;
    std::vector<std::pair<KELDOR_Connection*, KELDOR_BatchPreparedStatement*>> m_batches;
    std::vector<std::pair<KELDOR_Connection*, KELDOR_Statement*>> m_statements;
    std::vector<std::function<void()>> m_deleters;
};

// Whether code is an error the library documents: a row of the client
// error table (read from its source), the out-of-memory error, or an error
// of the server (a positive code).
bool isDocumentedError(int code);

}  // namespace keldor::exports

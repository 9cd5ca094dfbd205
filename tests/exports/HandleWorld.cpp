// The live objects of the handle rows: see HandleWorld.hpp.
#include "tests/exports/HandleWorld.hpp"

#include <sanitizer/asan_interface.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ServerLog.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace keldor::exports {

namespace {

constexpr const char* kUser = "EXPORTSWEEP";
constexpr const char* kPassword = "Export-Sweep-1";

// What every case shares, made on first use and kept to the process's end.
struct Shared {
    // Declared first so that it is up before the constructor body talks to it, and is destroyed
    // last, after the destructor has released the connections.
    keldor::test::LoopbackServer server{1};
    std::string host;
    KELDOR::Runtime* runtime = nullptr;
    KELDOR_Environment* environment = nullptr;
    KELDOR_Connection* connection = nullptr;
    // One closed and one never opened handle serve all cases; they differ from the handles a World
    // makes for itself, which go with that World.
    KELDOR_Connection* closed = nullptr;
    KELDOR_Connection* neverOpened = nullptr;
    // Handles left behind by their environments: the application cannot
    // free them, so they stay reachable to the process's end.
    std::vector<KELDOR_Connection*>* orphans = new std::vector<KELDOR_Connection*>;

    // Each step needs the one before: the server runs, the user exists, the runtime gives an
    // environment, and only then can logOn() work. An exception here leaves the static in shared()
    // unmade, so the next call starts again from the top.
    Shared() {
        if (!server.running()) throw std::runtime_error("the loopback test server did not start");
        server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(kUser) + "\", \"password\": \"" + kPassword + "\"");
        host = "127.0.0.1:" + std::to_string(server.ports[0]);
        char text[256] = {};
        runtime = KELDOR::GetClientRuntime(text, sizeof text);
        if (runtime == nullptr) throw std::runtime_error("no client runtime");
        environment = new KELDOR_Environment(runtime);
        connection = logOn();
        KELDOR_Statement* s = connection->createStatement();
        // Run in order, and the first failure throws with its statement. Each table is dropped
        // before it is created, so one that already exists does no harm. The two rows of
        // sweep_two_lobs hold different bytes, so a read through the wrong handle shows which row
        // it reached. The argument of lobValue is the column's position: 2 for b, 3 for c, 4 for
        // d.
        for (const std::string& sql :
             {std::string("DROP TABLE IF EXISTS sweep_keys"), std::string("DROP TABLE IF EXISTS sweep_lobs"),
              std::string("DROP TABLE IF EXISTS sweep_rows"), std::string("DROP TABLE IF EXISTS sweep_two_lobs"),
              std::string("CREATE TABLE sweep_two_lobs (k INTEGER, b BLOB)"),
              std::string("INSERT INTO sweep_two_lobs VALUES (1, X'11111111')"),
              std::string("INSERT INTO sweep_two_lobs VALUES (2, X'22222222')"),
              std::string("CREATE TABLE sweep_keys (k INTEGER NOT NULL, t NVARCHAR(20))"),
              std::string("CREATE TABLE sweep_lobs (k INTEGER, b BLOB, c NCLOB, d CLOB)"),
              std::string("DROP TABLE IF EXISTS sweep_lob_rows"),
              std::string("CREATE TABLE sweep_lob_rows (k INTEGER, b BLOB, c NCLOB, d CLOB)"),
              std::string("CREATE TABLE sweep_rows (k INTEGER, t NVARCHAR(20))"),
              std::string("INSERT INTO sweep_keys VALUES (1, 'one')"), std::string("INSERT INTO sweep_keys VALUES (2, 'two')"),
              std::string("INSERT INTO sweep_keys VALUES (3, 'three')"),
              "INSERT INTO sweep_lobs VALUES (1, '" + World::lobValue(2) + "', '" + World::lobValue(3) + "', '" +
                  World::lobValue(4) + "')"})
            if (s->execute(sql.c_str()) != KELDOR_OK)
                throw std::runtime_error("the sweep's tables: " + sql + ": " + s->error().getErrorText());
        connection->releaseStatement(s);
        // The tables and rows are committed before auto-commit goes on, so connections logged on
        // later can read them.
        connection->commit();
        connection->setAutoCommit(true);
        closed = logOn();
        closed->close();
        neverOpened = environment->createConnection();
    }

    // The connections go back to the environment, the environment goes,
    // and the server stops.
    ~Shared() {
        // Connections are released through the environment that made them, so this has to come
        // before the delete.
        for (KELDOR_Connection* c : {connection, closed, neverOpened}) environment->releaseConnection(c);
        delete environment;
    }

    // Returns a connected handle or throws, never null. The caller owns it and must have it
    // released by the environment. On failure the error text is copied out first, because it is
    // read through the handle that is then released.
    KELDOR_Connection* logOn() {
        KELDOR_Connection* c = environment->createConnection();
        KELDOR_ConnectProperties properties;
        properties.setProperty("SCROLLABLERESULT", "TRUE");
        if (c == nullptr) throw std::runtime_error("the sweep's logon failed: no connection handle");
        if (c->connect(host.c_str(), "KELDOR", kUser, kPassword, properties) != KELDOR_OK) {
            // The answer's error, so that a shortage it met is named.
            const std::string error = std::to_string(c->error().getErrorCode()) + " " + c->error().getErrorText();
            environment->releaseConnection(c);
            throw std::runtime_error("the sweep's logon failed: " + error);
        }
        return c;
    }
};

// Made on the first call, so a failure to start surfaces in the case that first needs the server.
// Destroyed at normal process exit.
Shared& shared() {
    static Shared everything;
    return everything;
}

// Collects the codes from the source text of the client error table. A row that begins
// {KELDOR_ERR_X, -10760, gives -10760, the number captured after the name.
std::set<int> documentedCodes() {
    std::ifstream in(std::string(keldor::test::sourceDir()) + "/Interfaces/KELDOR/impl/errors/ClientErrorTable.cpp");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::set<int> codes;
    static const std::regex row(R"(\{KELDOR_ERR_\w+,\s*(-?\d+),)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
        codes.insert(std::stoi((*it)[1]));
    // A missing file or a changed row layout would leave few or no codes, and every negative code
    // but -10760 would then look undocumented. Throwing here names the real cause.
    if (codes.size() < 50) throw std::runtime_error("the client error table was not read");
    return codes;
}

}  // namespace

// The memory and descriptors of a case's table transfer.
struct World::Table {
    // The two fields, and room for one more: a field count one past the
    // list reads a zeroed descriptor, not past the array.
    KELDOR_FieldDescriptor fields[3] = {{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}, {}};
    // Describes rows of 24 bytes: the key in bytes 0 to 3 and the text in bytes 4 to 23. It points
    // into this object's own fields array, so a Table must stay where it was made; World holds it
    // through a shared pointer.
    KELDOR_ItabDescriptor descriptor{};
    std::vector<unsigned char> area;
    KELDOR_ShmDescriptor memory{};
    ExecuteReadParamData_v0_0 parameters{};
    ExecuteModifyParamData_v0_0 modify{};
    KELDOR_ItabChunkMetadata header{};

    Table() {
        descriptor.lsize = 24;
        descriptor.flist = fields;
        descriptor.fcnt = 2;
    }
    // The poison is lifted before the vector gives its block back to the heap.
    ~Table() { unguard(); }

    // Covers the capacity and not just the size, because guardTableArea() poisons up to the
    // capacity. A vector without a block has nothing to lift.
    void unguard() {
        if (area.capacity() != 0) ASAN_UNPOISON_MEMORY_REGION(area.data(), area.capacity());
    }
};

World::World() : m_table(std::make_shared<Table>()) {}

// The order matters. Statements and batches go back to the connection that made them while it
// still exists, then the World's connections go, and only then the buffers that statements may
// have been given. A handle that a case released itself must have been taken off its list before,
// or it would be released twice.
World::~World() {
    for (auto& [connection, statement] : m_statements) connection->releaseStatement(statement);
    for (auto& [connection, batch] : m_batches) connection->releaseStatement(batch);
    for (KELDOR_Connection* c : m_connections) environment().releaseConnection(c);
    for (auto& deleter : m_deleters) deleter();
    // A case may leave a transaction open on the shared connection.
    shared().connection->rollback();
    // Shared() leaves auto-commit on, and the next case expects to find it so.
    shared().connection->setAutoCommit(true);
}

KELDOR::Runtime* World::runtime() {
    return shared().runtime;
}
KELDOR_Environment& World::environment() {
    return *shared().environment;
}
KELDOR_Connection* World::connection() {
    return shared().connection;
}
// Asks the server for its own counter, so the number does not depend on what the client library
// believes it has closed.
long World::openCursors() {
    return keldor::test::memberValue(shared().server.control("\"cmd\": \"counters\""), "open_cursors");
}

const std::string& World::host() {
    return shared().host;
}
const char* World::user() {
    return kUser;
}
const char* World::password() {
    return kPassword;
}

// A fresh connection for this case alone, released by ~World. Throws if the logon fails.
KELDOR_Connection* World::loggedOn() {
    m_connections.push_back(shared().logOn());
    return m_connections.back();
}

KELDOR_Connection* World::neverOpened() {
    m_connections.push_back(environment().createConnection());
    return m_connections.back();
}

// The handle is closed but not released: it stays on the World's list and is valid until ~World.
KELDOR_Connection* World::closed() {
    KELDOR_Connection* c = loggedOn();
    c->close();
    return c;
}

// The same handle for every case of the process. A call that connects or releases it would change
// what later cases get; those need closed().
KELDOR_Connection* World::sharedClosed() {
    return shared().closed;
}

KELDOR_Connection* World::sharedNeverOpened() {
    return shared().neverOpened;
}

// The connection is not put on m_connections, since ~World releases through the shared
// environment, which did not make this one.
KELDOR_Connection* World::orphaned() {
    auto* own = new KELDOR_Environment(runtime());
    KELDOR_Connection* c = own->createConnection();
    delete own;
    shared().orphans->push_back(c);
    return c;
}

// A null argument means the shared connection. The statement is recorded with its connection,
// because ~World must release it through that same one.
KELDOR_Statement* World::statement(KELDOR_Connection* on) {
    KELDOR_Connection* c = on != nullptr ? on : connection();
    KELDOR_Statement* s = c->createStatement();
    if (s != nullptr) m_statements.emplace_back(c, s);
    return s;
}

// With a null sql the statement stays unprepared. The result of prepare() is not checked: the
// handle is returned either way, and a failure has to be read from its error().
KELDOR_PreparedStatement* World::prepared(const char* sql, KELDOR_Connection* on) {
    KELDOR_Connection* c = on != nullptr ? on : connection();
    KELDOR_PreparedStatement* s = c->createPreparedStatement();
    if (s == nullptr) return nullptr;
    m_statements.emplace_back(c, s);
    if (sql != nullptr) s->prepare(sql);
    return s;
}

// The result set comes from a statement that the World keeps, so callers do not release it. The
// type is set before execute(), which creates the cursor. On failure null is returned and
// lastResult keeps its earlier value.
KELDOR_ResultSet* World::query(const char* sql, bool scrollable, KELDOR_Connection* on) {
    KELDOR_Statement* s = statement(on);
    if (scrollable) s->setResultSetType(KELDOR_Statement::SCROLL_INSENSITIVE);
    if (s->execute(sql) != KELDOR_OK) return nullptr;
    lastResult = s->getResultSet();
    return lastResult;
}

KELDOR_ResultSet* World::closedQuery() {
    KELDOR_ResultSet* rs = query();
    if (rs != nullptr) rs->close();
    return rs;
}

// Takes the LOB of row 1, moves to row 2 and takes that LOB into a second handle, then returns the
// first. Row 1 holds 11111111 and row 2 holds 22222222, so the bytes tell which object the first
// handle reaches. If the query or first fetch fails, the returned handle was never filled.
KELDOR_LOB* World::lobOfRowLeft() {
    KELDOR_ResultSet* rs = query("SELECT b FROM sweep_two_lobs ORDER BY k");
    lobErrors = rs;
    auto* first = hold(KELDOR_LOB());
    auto* second = hold(KELDOR_LOB());
    KELDOR_Length indicator = 0;
    if (rs == nullptr || rs->next() != KELDOR_OK) return first;
    rs->getObject(1, KELDOR_HOSTTYPE_BLOB, first, &indicator, sizeof *first, false);
    if (rs->next() == KELDOR_OK) rs->getObject(1, KELDOR_HOSTTYPE_BLOB, second, &indicator, sizeof *second, false);
    return first;
}

// Uses a connection of its own, so the commit does not touch the shared one. Both LOB handles are
// held by the World.
KELDOR_LOB* World::lobKeptPastCommit() {
    KELDOR_Connection* c = loggedOn();
    lastConnection = c;
    lobErrors = c;
    auto* first = hold(KELDOR_LOB());
    auto* second = hold(KELDOR_LOB());
    // The first pass fetches a LOB, sets keep-alive and commits; keep-alive must come before the
    // commit it is meant to outlast. The second pass runs the query again and fills the other
    // handle from the same row, without a commit. Any failure ends the loop, and the first handle
    // is returned as it stands.
    for (KELDOR_LOB* lob : {first, second}) {
        KELDOR_ResultSet* rs = query("SELECT b FROM sweep_two_lobs ORDER BY k", false, c);
        KELDOR_Length indicator = 0;
        if (rs == nullptr || rs->next() != KELDOR_OK ||
            rs->getObject(1, KELDOR_HOSTTYPE_BLOB, lob, &indicator, sizeof *lob, false) != KELDOR_OK ||
            lob->setKeepAlive(true) != KELDOR_OK)
            break;
        if (lob == first) c->commit();
    }
    return first;
}

// After the close, a second query makes new metadata with the columns in the order t, k, so an
// answer taken from the wrong object can be told by its column order. If that query succeeds,
// lastResult points to its result and no longer to the closed one.
KELDOR_ResultSetMetaData* World::columnsOfClosedResult() {
    KELDOR_ResultSet* rs = query();
    if (rs == nullptr) return nullptr;
    KELDOR_ResultSetMetaData* columns = rs->getResultSetMetaData();
    rs->close();
    if (KELDOR_ResultSet* other = query("SELECT t, k FROM sweep_keys")) other->getResultSetMetaData();
    return columns;
}

// The metadata is taken from the first prepare(), and the same statement is then prepared again.
// The statement itself stays open until ~World.
KELDOR_ParameterMetaData* World::parametersOfStatementPreparedAgain() {
    KELDOR_PreparedStatement* ps = prepared(kInsert);
    if (ps == nullptr) return nullptr;
    KELDOR_ParameterMetaData* parameters = ps->getParameterMetaData();
    ps->prepare(kInsert);
    return parameters;
}

KELDOR_BatchPreparedStatement* World::batch(KELDOR_Connection* on) {
    KELDOR_Connection* c = on != nullptr ? on : connection();
    KELDOR_BatchPreparedStatement* b = c->createBatchPreparedStatement();
    if (b != nullptr) m_batches.emplace_back(c, b);
    return b;
}

// For a case that has released a connection itself: without this ~World would release it again.
// Only the pointer is compared, so it may be called after the release. A pointer not on the list
// changes nothing.
void World::forgetConnection(KELDOR_Connection* released) {
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
        if (*it == released) {
            m_connections.erase(it);
            return;
        }
}

void World::forgetBatch(KELDOR_BatchPreparedStatement* released) {
    for (auto it = m_batches.begin(); it != m_batches.end(); ++it)
        if (it->second == released) {
            m_batches.erase(it);
            return;
        }
}

KELDOR_ItabDescriptor& World::tableDescriptor() {
    return m_table->descriptor;
}

// Makes a zeroed area for the chunk header and the rows: for 2 rows, the header's size plus 48
// bytes, and one byte over. Each call rewrites the same area and descriptor, so earlier contents
// are lost and earlier pointers into the area may dangle.
KELDOR_ShmDescriptor& World::tableMemory(std::uint32_t rows) {
    // One byte more than the descriptor states: a size or offset one past
    // the stated area stays inside the allocation.
    const std::size_t size = sizeof(KELDOR_ItabChunkMetadata) + rows * 24;
    // assign() may write to bytes that an earlier guard poisoned.
    m_table->unguard();
    m_table->area.assign(size + 1, 0);
    m_table->memory = KELDOR_ShmDescriptor{-1, m_table->area.data(), 0, size, 0};
    return m_table->memory;
}

// Poisons what lies behind the stated memory, so that AddressSanitizer reports an access past it.
// Call it after the case's last change to the descriptor, since the end is computed from shmOffset
// and shmSize as they are now. A descriptor that does not fit the area is left unguarded. The
// offset is checked first, so the subtraction cannot wrap.
void World::guardTableArea() {
    const KELDOR_ShmDescriptor& memory = m_table->memory;
    std::vector<unsigned char>& area = m_table->area;
    m_table->unguard();
    if (area.empty() || memory.shmPtr != area.data() || memory.shmOffset > area.size() ||
        memory.shmSize > area.size() - memory.shmOffset)
        return;
    // Up to the allocation's end: an area made again smaller keeps its
    // block.
    const std::size_t end = memory.shmOffset + memory.shmSize;
    ASAN_POISON_MEMORY_REGION(area.data() + end, area.capacity() - end);
}

// The returned structure points to the Table's descriptor and memory, so a later call for memory
// changes what it refers to.
ExecuteReadParamData_v0_0* World::readParameters(std::uint32_t rows) {
    m_table->parameters = ExecuteReadParamData_v0_0{{0, 0}, &m_table->descriptor, &tableMemory(rows)};
    return &m_table->parameters;
}

// One complete chunk with keys from 100: two rows carry 100 and 101.
ExecuteModifyParamData_v0_0* World::modifyParameters(std::uint32_t rows) {
    m_table->modify = ExecuteModifyParamData_v0_0{{0, 0}, &m_table->descriptor, &tableChunk(100, rows, true)};
    return &m_table->modify;
}

// Builds a chunk as header followed by rows. With first 100 and count 2, the rows hold 100 with
// "w100" and 101 with "w101", the second starting 24 bytes after the first. tableMemory() zeroes
// the area, so the header and rows can be written only after it.
KELDOR_ShmDescriptor& World::tableChunk(int first, std::uint32_t count, bool last) {
    KELDOR_ItabChunkMetadata& h = m_table->header;
    h = KELDOR_ItabChunkMetadata{};
    h.row_cnt = count;
    h.box_complete = h.string_complete = last;
    h.table_seg_offset = sizeof h;
    h.table_seg_size = count * 24;
    tableMemory(count);
    std::memcpy(m_table->area.data(), &h, sizeof h);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char* row = m_table->area.data() + sizeof h + i * 24;
        const std::int32_t key = first + static_cast<std::int32_t>(i);
        std::memcpy(row, &key, 4);
        const std::string text = "w" + std::to_string(key);
        // Writes the low byte of ten two-byte characters, at row bytes 4, 6 and so on to 22; the
        // high bytes are already zero. Shorter text is filled with blanks, longer text is cut at
        // ten.
        for (std::size_t k = 0; k < 10; ++k) row[4 + 2 * k] = k < text.size() ? static_cast<unsigned char>(text[k]) : ' ';
    }
    return m_table->memory;
}

// The header kept beside the area. A change made here reaches the library's memory only when it is
// copied there.
KELDOR_ItabChunkMetadata& World::chunkHeader() {
    return m_table->header;
}

// The reader comes from a statement that the World releases. Null if the statement could not be
// made or its execution did not return KELDOR_OK.
KELDOR_ItabReader* World::tableReader() {
    KELDOR_PreparedStatement* ps = prepared(kKeysQuery);
    if (ps == nullptr || ps->executeItab(readParameters(2), false) != KELDOR_OK) return nullptr;
    return ps->getItabReader();
}

// Executes with the descriptor alone; the area has room for a header and no rows until a caller
// builds a chunk with tableChunk().
KELDOR_ItabWriter* World::tableWriter() {
    KELDOR_PreparedStatement* ps = prepared(kInsert);
    tableMemory(0);
    if (ps == nullptr || ps->executeInsertItab(m_table->descriptor, false) != KELDOR_OK) return nullptr;
    return ps->getItabWriter();
}

// The id replaces the -1 that tableMemory() sets, through a reference to the same descriptor.
// KELDOR_DATA_TRUNC is accepted as well, since the area has room for only two rows. lastTableRead
// is set before the execution, so the statement's error can be read even when null is returned.
KELDOR_ResultSetShm* World::sharedMemoryResult() {
    KELDOR_PreparedStatement* ps = prepared(kKeysQuery);
    KELDOR_ShmDescriptor& memory = tableMemory(2);
    memory.shmId = 999;
    if (ps == nullptr) return nullptr;
    lastTableRead = ps;
    const KELDOR_Retcode r = ps->executeItab(memory, m_table->descriptor, 2, false);
    if (r != KELDOR_OK && r != KELDOR_DATA_TRUNC) return nullptr;
    return ps->getResultSetShm();
}

// Zeroed, and freed in ~World after the statements are released, so a statement may keep the
// pointer until then.
char* World::buffer(std::size_t size) {
    auto* kept = new char[size]();
    m_deleters.push_back([kept] { delete[] kept; });
    return kept;
}

KELDOR_Length* World::length(KELDOR_Length value) {
    return hold(value);
}

// Positive codes pass without a look-up, and so does -10760; other codes, 0 among them, pass only
// if the table lists them. The table is read once, on the first call whatever the code, so an
// unreadable table throws even for a positive one.
bool isDocumentedError(int code) {
    static const std::set<int> codes = documentedCodes();
    return code > 0 || code == -10760 || codes.count(code) != 0;
}

}  // namespace keldor::exports

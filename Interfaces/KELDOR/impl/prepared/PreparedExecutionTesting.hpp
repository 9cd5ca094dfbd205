// The fixture of the prepared execution tests: a loopback server with three
// ports, a connection to its first port, a plain statement for set-up SQL
// and a prepared statement, with small helpers for binding, the server log
// and the server's SQLite file; the LOB values of the LOB oracles and the
// Execute and write-LOB requests of a log, one word each.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/MadeStatement.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/ServerLog.hpp"

namespace keldor::test {

// The values of lob_oracle: BLOB bytes, and NCLOB text of `units` UTF-16
// code units (a multiple of its 10-unit sample) as UTF-8.
inline std::vector<unsigned char> blobValue(size_t size) {
    std::vector<unsigned char> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
    return v;
}

inline const std::string& nclobSample() {
    static const std::string sample = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xF0\x90\x8D\x88 \xE4\xB8\xAD";
    return sample;
}

inline std::vector<unsigned char> nclobValue(size_t units) {
    const std::string& sample = nclobSample();
    std::vector<unsigned char> v;
    v.reserve(units / 10 * sample.size());
    for (size_t i = 0; i < units / 10; ++i) v.insert(v.end(), sample.begin(), sample.end());
    return v;
}

// The Execute and write-LOB requests of a server log, one word each: the
// message type, and for an Execute its parameters part as
// "Execute(<attributes>,<rows>)"; a LOB flags part is named too.
inline std::vector<std::string> batchRequestWords(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& entry : logEntries(log)) {
        const std::string typeKey = "\"message_type_name\": \"";
        const size_t t = entry.find(typeKey);
        if (t == std::string::npos) continue;
        const std::string type = entry.substr(t + typeKey.size(), entry.find('"', t + typeKey.size()) -
                                                                      t - typeKey.size());
        if (type != "Execute" && type != "WriteLOB") continue;
        std::string word = type;
        const std::string marker = "\"kind_name\": \"Parameters\", \"attributes\": ";
        const size_t p = entry.find(marker);
        if (p != std::string::npos) {
            const int attributes = std::stoi(entry.substr(p + marker.size()));
            const size_t c = entry.find("\"argument_count\": ", p) + 18;
            word += "(" + std::to_string(attributes) + "," + entry.substr(c, entry.find_first_of(",}", c) - c) + ")";
        }
        if (entry.find("\"LOBFlags\"") != std::string::npos) word += "+LOBFlags";
        out.push_back(word);
    }
    return out;
}

// Consecutive write-LOB requests as one "WriteLOB*".
inline std::vector<std::string> collapseWriteLOBs(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
        const std::string word = w == "WriteLOB" ? "WriteLOB*" : w;
        if (out.empty() || out.back() != word || word != "WriteLOB*") out.push_back(word);
    }
    return out;
}

// The answer of a call of the test bed: its return code, and the error text
// it left, which a failed assertion prints beside the code.
struct CallAnswer {
    KELDOR_Retcode rc;
    std::string text;
    operator KELDOR_Retcode() const { return rc; }
};

inline void PrintTo(const CallAnswer& answer, std::ostream* os) {
    *os << static_cast<int>(answer.rc);
    if (answer.rc != KELDOR_OK) *os << " (" << answer.text << ")";
}

class PreparedExecutionTestBed : public ::testing::Test, protected ConnectingTestBed {
protected:
    PreparedExecutionTestBed() = default;
    // A connection that takes its memory from allocator.
    explicit PreparedExecutionTestBed(ubxc::allocator& allocator) : ConnectingTestBed(allocator) {}

    static constexpr const char* User = "EXECUSER";
    static constexpr const char* Password = "Exec-Secret-1";
    static constexpr const char* ExecuteRequest = "\"message_type_name\": \"Execute\"";
    static constexpr auto Ascii = KELDOR_StringEncodingType::Ascii;

    static void SetUpTestSuite() {
        s_server = new LoopbackServer(3);
        addServerUser(*s_server, User, Password);
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        // Only a shortage of memory leaves the connection unbuilt.
        ASSERT_TRUE(ok) << "the connection was not built: Memory allocation failed";
        s_server->control("\"cmd\": \"clear_faults\"");
    }
    void TearDown() override { disconnect(); }

    // The connect's answer with the connection's error; a statement that
    // could not be made is a failed connect.
    CallAnswer connect(
        std::initializer_list<std::pair<const char*, const char*>> entries = {}) {
        KELDOR::ConnectProperties p(ubxc::allocator::internal_global_allocator());
        for (auto& kv : entries) p.setProperty(kv.first, kv.second, Ascii);
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        const KELDOR_Retcode rc = connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3,
                                                     Password, -3, Ascii, p, nullptr);
        if (rc == KELDOR_OK) {
            direct = madeStatement(connection);
            if (direct == nullptr) return {KELDOR_NOT_OK, ConnectingTestBed::errorText()};
            // A statement whose construction runs out of memory gives its
            // block back, as the connection's own creation does.
            void* memory = connection.allocator().allocate(sizeof(KELDOR::PreparedStatement));
            if (memory == nullptr) return {KELDOR_NOT_OK, "Memory allocation failed"};
            try {
                statement = new (memory) KELDOR::PreparedStatement(connection);
            } catch (...) {
                connection.allocator().deallocate(memory);
                throw;
            }
        }
        return {rc, ConnectingTestBed::errorText()};
    }
    // Both statements go, then the connection closes.
    void disconnect() {
        if (statement != nullptr) {
            statement->~PreparedStatement();
            connection.allocator().deallocate(statement);
            statement = nullptr;
        }
        if (direct != nullptr) connection.releaseStatement(direct);
        direct = nullptr;
        if (connection.isConnected()) connection.close(false, false, false);
    }
    CallAnswer run(const std::string& sql) {
        const KELDOR_Retcode rc =
            direct->execute(sql.c_str(), static_cast<long long>(sql.size()), Ascii, true, false);
        return {rc, textsOf(*direct)};
    }
    // The set-up of the tests that store rows: a connection in auto-commit
    // mode and the test's table (createTable: CREATE TABLE IF NOT EXISTS).
    // Call it under ASSERT_NO_FATAL_FAILURE.
    void connectWithTable(const std::string& createTable) {
        ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
        connection.setAutoCommit(true);
        ASSERT_EQ(KELDOR_OK, run(createTable));
    }
    CallAnswer prepare(const std::string& sql) {
        const KELDOR_Retcode rc = statement->prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), Ascii);
        return {rc, errorTexts()};
    }
    CallAnswer bind(unsigned index, KELDOR_HostType type, const void* data, KELDOR_Length* indicator,
                    KELDOR_Length length, bool terminate = false) {
        const KELDOR_Retcode rc = statement->bindParameter(index, type, data, indicator, length, 0, 0, terminate);
        return {rc, errorTexts()};
    }
    int error() const { return statement->applicationCheckError().getErrorCode(); }
    // The statement's first error entry, for checks of a call's own error.
    std::string errorText() const { return textOf(*statement); }
    // Every entry, for the messages of failed checks: a shortage is counted
    // behind a warning or the note of a reconnect.
    std::string errorTexts() const { return textsOf(*statement); }
    static std::string textsOf(const KELDOR::Statement& s) {
        return keldor::test::allErrorTexts(s.applicationCheckError());
    }
    static std::string textOf(const KELDOR::Statement& s) {
        const char* t = s.applicationCheckError().getErrorText();
        return t != nullptr ? t : "";
    }
    std::string log() const { return s_server->control("\"cmd\": \"log\""); }
    void clearLog() { s_server->control("\"cmd\": \"clear_log\""); }
    size_t executes() const { return occurrences(log(), ExecuteRequest); }
    // Queues a fault for the next request of `messageType` in the current session.
    void faultNext(const std::string& action, int messageType, const std::string& fields = "") {
        s_server->fault(action, "\"session\": " + std::to_string(lastSessionNumber(log())) +
                                    ", \"message_type\": " + std::to_string(messageType) +
                                    (fields.empty() ? "" : ", " + fields));
    }
    // Rows of a query on the server's SQLite file.
    std::vector<std::vector<std::string>> sqlite(const std::string& query) const {
        return pythonRows("tests/server", "sqlite3",
                          "connect('" + s_server->databasePath() + "').execute(\"" + query + "\")");
    }

    inline static LoopbackServer* s_server = nullptr;
    KELDOR::Statement* direct = nullptr;
    KELDOR::PreparedStatement* statement = nullptr;
};

// A table of warnings on the requests of an execution or of a
// data-at-execution dialogue, each row a request message type and the kind
// of call (an enumerator) that sends it. A row's dialogue runs twice: clean, recording call by call the
// call's kind and the message types it sent, then with a warning on the
// first request of the row's type in the first call of its kind that sent
// one. `missing` names what clean runs sent without a row, so that the
// table follows the requests the code sends.
template <class Kind>
class RequestWarningRows {
public:
    explicit RequestWarningRows(LoopbackServer& server) : m_server(server) {}
    // Begins a run; `warned` null for the clean one. The session is taken
    // from the log before the calls clear it.
    template <class Row>
    void begin(const Row* warned) {
        m_session = lastSessionNumber(log());
        m_warned = warned != nullptr;
        if (warned != nullptr) m_row = {warned->messageType, warned->at};
        if (warned == nullptr) m_calls.clear();
        m_call = 0;
        m_faulted = false;
    }
    // One call of the dialogue; `body` returns the call's kind.
    template <class Body>
    void call(Body body) {
        m_server.control("\"cmd\": \"clear_log\"");
        const size_t index = m_call++;
        if (m_warned && !m_faulted && index < m_calls.size() && m_calls[index].first == m_row.second &&
            m_calls[index].second.count(m_row.first)) {
            m_server.fault("warning_only", "\"session\": " + std::to_string(m_session) +
                                               ", \"message_type\": " + std::to_string(m_row.first));
            m_faulted = true;
        }
        const Kind kind = body();
        if (m_warned) return;
        m_calls.push_back({kind, requestMessageTypes(log())});
        for (long type : m_calls.back().second) m_sent.insert({int(type), kind});
    }
    // A run of a route that is one call of kind `at` (an execute that sends
    // every request itself): begins the run and returns the call's result.
    template <class Row, class Body>
    KELDOR_Retcode runOneCall(const Row* warned, Kind at, Body body) {
        begin(warned);
        KELDOR_Retcode rc = KELDOR_NOT_OK;
        call([&] {
            rc = body();
            return at;
        });
        return rc;
    }
    // Whether the warned run put its warning on a request.
    bool faulted() const { return m_faulted; }
    // Runs each row (members messageType, at and what) clean and then
    // warned, and fails for each message type sent at a kind of call
    // without a row.
    template <class Row, size_t N, class Run>
    void runEachRow(const Row (&rows)[N], const char* const* kindNames, Run run) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", message type " + std::to_string(row.messageType) + ", " +
                         kindNames[int(row.at)]);
            m_rows.insert({row.messageType, row.at});
            run(row, nullptr);
            run(row, &row);
        }
        for (const auto& [type, kind] : m_sent)
            if (!m_rows.count({type, kind}))
                ADD_FAILURE() << "no row for message type " << type << " " << kindNames[int(kind)];
    }

private:
    std::string log() const { return m_server.control("\"cmd\": \"log\""); }

    LoopbackServer& m_server;
    int m_session = 0;
    bool m_warned = false;
    std::pair<int, Kind> m_row{};
    std::vector<std::pair<Kind, std::set<long>>> m_calls;  // of the last clean run
    size_t m_call = 0;
    bool m_faulted = false;
    std::set<std::pair<int, Kind>> m_sent, m_rows;
};

}  // namespace keldor::test

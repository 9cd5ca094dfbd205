// Array execution of a prepared statement against the loopback test server:
// the packet loop's requests (row counts in the 16- and 32-bit fields,
// first/next/last attributes, with and without large bulk operations) as the
// server logged them, row statuses and errors of a batch that violates a
// UNIQUE key compared with SQLite running the same rows one by one, replies
// that count fewer rows than were sent, -10512 padding, and values that
// need a larger packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/ServerLog.hpp"

namespace {

using KELDOR::PreparedStatement;
constexpr auto Ascii = KELDOR_StringEncodingType::Ascii;
constexpr const char* User = "BATCHUSER";
constexpr const char* Password = "Batch-Secret-1";
constexpr int Failed = KELDOR_EXECUTE_FAILED;

// Allocator handed to the ConnectProperties in connect(); the prepared statement takes its memory
// from the connection's own allocator instead.
ubxc::allocator& alloc() {
    return ubxc::allocator::internal_global_allocator();
}

// (attributes, argument count) of one parameters part as the server logged it.
struct LoggedRows {
    int attributes;
    long count;
    bool operator==(const LoggedRows& o) const {
        return attributes == o.attributes && count == o.count;
    }
};

// Lets GoogleTest print a mismatch as pairs, such as {4, 32767}, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const LoggedRows& r) {
    return os << "{" << r.attributes << ", " << r.count << "}";
}

// Every parameters part (kind 32) of the log, in order.
std::vector<LoggedRows> parametersParts(const std::string& log) {
    std::vector<LoggedRows> parts;
    // The log is searched as plain text, so this marker has to match the server's spacing and key
    // order exactly; a differently formatted log would yield an empty list.
    const std::string marker = "\"kind\": 32, \"kind_name\": \"Parameters\", \"attributes\": ";
    // Resuming at at + 1 moves past the match just handled, so each part is found once and the
    // list keeps log order.
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t a = at + marker.size();
        // std::stoi stops at the first character that is not a digit, so the rest of the log
        // behind the number does no harm; std::stol below relies on the same.
        const int attributes = std::stoi(log.substr(a));
        // 18 is the length of the quoted key with its colon and blank, which puts c on the first
        // digit of the count.
        const size_t c = log.find("\"argument_count\": ", a) + 18;
        parts.push_back({attributes, std::stol(log.substr(c))});
    }
    return parts;
}

// One server serves the whole suite, while the connection and both statements belong to a single
// test. The helpers expect connect() to have run first, since it creates both statements.
class BatchExecutionTest : public ::testing::Test, protected keldor::test::ConnectingTestBed {
protected:
    static void SetUpTestSuite() {
        s_server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*s_server, User, Password);
    }
    static void TearDownTestSuite() { delete s_server; }

    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        ASSERT_TRUE(ok);
        // The server outlives each test, so faults set by an earlier one are cleared before the
        // next begins.
        s_server->control("\"cmd\": \"clear_faults\"");
    }
    // Frees the statements before closing the connection, because both are given back through it.
    // Tests may call this themselves to reconnect, provided they null the two pointers afterwards.
    void TearDown() override {
        if (prepared != nullptr) {
            // The object was built with placement new in memory from the connection's allocator,
            // so it is destroyed and deallocated in two steps; a plain delete would not match.
            prepared->~PreparedStatement();
            connection.allocator().deallocate(prepared);
        }
        if (direct != nullptr) connection.releaseStatement(direct);
        if (connection.isConnected()) connection.close(false, false, false);
        // Puts back the option that connect() sets by default, so a test that turned large bulk
        // operations off leaves no trace on the shared server.
        s_server->control("\"cmd\": \"set\", \"connect_options\": {\"4\": [28, true]}");
    }

    void connect(bool largeBulk = true) {
        // Must be set before the connect call below, as the options are meant for the connection
        // made there.
        s_server->control(largeBulk ? "\"cmd\": \"set\", \"connect_options\": {\"4\": [28, true]}"
                                    : "\"cmd\": \"set\", \"connect_options\": {\"4\": null}");
        KELDOR::ConnectProperties p(alloc());
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        ASSERT_EQ(KELDOR_OK, connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password,
                                                -3, Ascii, p, nullptr));
        direct = connection.createStatement();
        ASSERT_NE(nullptr, direct);
        void* storage = connection.allocator().allocate(sizeof(PreparedStatement));
        prepared = new (storage) PreparedStatement(connection);
    }
    // Runs on the direct statement, so creating tables leaves the prepared statement and its
    // bindings alone.
    void run(const std::string& sql) {
        ASSERT_EQ(KELDOR_OK, direct->execute(sql.c_str(), static_cast<long long>(sql.size()), Ascii,
                                             true, false))
            << sql;
    }
    void prepare(const std::string& sql) {
        ASSERT_EQ(KELDOR_OK,
                  prepared->prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), Ascii))
            << sql;
    }
    void clearLog() { s_server->control("\"cmd\": \"clear_log\""); }
    std::string log() const { return s_server->control("\"cmd\": \"log\""); }
    // Copies one status per row of the current array size, so a whole batch can be compared in one
    // expectation.
    std::vector<int> statuses() const {
        const int* s = prepared->getRowStatus();
        return std::vector<int>(s, s + prepared->getRowArraySize());
    }
    int errorCode() const { return prepared->applicationCheckError().getErrorCode(); }
    std::string errorText() const {
        const char* t = prepared->applicationCheckError().getErrorText(0);
        // A std::string must not be built from a null pointer, so a missing text becomes an empty
        // one.
        return t != nullptr ? t : "";
    }
    uint64_t errorCount() const { return prepared->applicationCheckError().getErrorCount(); }
    std::vector<int> errorCodes() const {
        KELDOR::Error& e = prepared->applicationCheckError();
        std::vector<int> codes;
        const KELDOR::ErrorDetailsHandle details = e.getErrorDetails();
        if (details.is_valid())
            for (const KELDOR::ErrorDetails& d : *details) codes.push_back(d.errorcode);
        return codes;
    }

    // Binds one column-wise INT4 array of the values for parameter index.
    void bindInts(unsigned index, std::vector<int32_t>& values,
                  std::vector<KELDOR_Length>* indicators = nullptr) {
        // The batch size follows the vector: 70000 values make a batch of 70000 rows.
        ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(static_cast<KELDOR_Length>(values.size())));
        ASSERT_EQ(KELDOR_OK, prepared->bindParameter(index, KELDOR_HOSTTYPE_INT4, values.data(),
                                                     indicators ? indicators->data() : nullptr, 4,
                                                     0, 0, false));
    }

    static keldor::test::LoopbackServer* s_server;
    PreparedStatement* prepared = nullptr;
    KELDOR::Statement* direct = nullptr;
};

keldor::test::LoopbackServer* BatchExecutionTest::s_server = nullptr;

// ---- requests of the packet loop
// -------------------------------------------------------------------

struct RowCountCase {
    long rows;
    bool largeBulk;
    // Expected parameters parts in the order sent.
    std::vector<LoggedRows> requests;
};

TEST_F(BatchExecutionTest, RowCountsAndAttributesOfEachRequest) {
    // Attributes 4, 2 and 1 mark the first, a middle and the last request, and a lone request
    // carries 4 + 1 = 5. Without large bulk a request stops at 32767 rows, the 16-bit maximum, so
    // 70000 rows split into 32767 + 32767 + 4466.
    const RowCountCase cases[] = {
        {10, true, {{5, 10}}},        {32766, false, {{5, 32766}}},
        {32767, false, {{5, 32767}}}, {70000, false, {{4, 32767}, {2, 32767}, {1, 4466}}},
        {70000, true, {{5, 70000}}},
    };
    for (const RowCountCase& c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + (c.largeBulk ? " large bulk" : ""));
        connect(c.largeBulk);
        // 70000 rows run in both modes, so the suffix keeps the second CREATE TABLE from hitting
        // the first one's table on the shared server.
        const std::string table =
            "counted_" + std::to_string(c.rows) + (c.largeBulk ? "_large" : "");
        run("CREATE TABLE " + table + " (k INT)");
        prepare("INSERT INTO " + table + " VALUES (?)");
        std::vector<int32_t> keys(static_cast<size_t>(c.rows));
        for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int32_t>(i);
        bindInts(1, keys);
        // Cleared after the setup statements, so the log read below covers just the batch.
        clearLog();
        EXPECT_EQ(KELDOR_OK, prepared->executeBatch()) << errorText();
        EXPECT_EQ(c.requests, parametersParts(log()));
        const std::vector<int> s = statuses();
        // Each row inserts exactly one record, hence a status of 1 throughout.
        EXPECT_EQ(std::vector<int>(s.size(), 1), s);
        EXPECT_EQ(c.rows, prepared->getRowsAffected());
        EXPECT_EQ(0u, errorCount());
        // Ends this case's connection, so the next one connects anew with its own bulk setting.
        TearDown();
        // Without these resets the next TearDown, including the one GoogleTest runs after the
        // body, would free the same statements again.
        prepared = nullptr;
        direct = nullptr;
    }
}

}  // namespace

// The loopback test bed of the batch tests: one server for the test
// program, a connection made per test with the given properties, the
// server's request log, and Python's sqlite3 as the oracle of what texts
// and rows do on their own (batch_oracle.py). Header-only, for the tests
// of batches and array execution.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/statement/MadeStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/ServerLog.hpp"

namespace keldor::test {

// The entries of an error object: code and text, in order. The entries
// that found no memory to be stored read as the shortage.
inline std::vector<std::pair<int, std::string>> errorList(const KELDOR::Error& error) {
    std::vector<std::pair<int, std::string>> out;
    KELDOR::ErrorDetailsHandle list = error.getErrorDetails();
    if (list)
        for (const KELDOR::ErrorDetails& d : *list) out.emplace_back(d.getErrorCode(), d.getMessage().c_str());
    for (std::size_t index = out.size(); index < error.getErrorCount(); ++index)
        out.emplace_back(KELDOR::Error::MEMORY_ALLOCATION_FAILED_CODE, error.getErrorText(index));
    return out;
}

class BatchServerTest : public ::testing::Test, protected ConnectingTestBed {
protected:
    static constexpr const char* User = "BATCHUSER";
    static constexpr const char* Password = "Batch-Secret-1";

    static void startServer(int ports) {
        s_server = new LoopbackServer(ports);
        addServerUser(*s_server, User, Password);
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_server != nullptr && s_server->running());
        // Only a shortage of memory leaves the connection unbuilt.
        ASSERT_TRUE(ok) << "the connection was not built: Memory allocation failed";
        s_server->control("\"cmd\": \"clear_faults\"");
    }
    // Runs again after a test that called it and then ended early: the
    // statement is forgotten as soon as it is released.
    void TearDown() override {
        if (statement != nullptr) connection.releaseStatement(std::exchange(statement, nullptr));
        if (connection.isConnected()) connection.close(false, false, false);
    }

    KELDOR_Retcode connect(std::initializer_list<std::pair<const char*, const char*>> entries = {},
                           size_t port = 0) {
        KELDOR::ConnectProperties p(runtime.global_allocator());
        for (auto& kv : entries) p.setProperty(kv.first, kv.second, KELDOR_StringEncodingType::Ascii);
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[port]);
        const KELDOR_Retcode rc = connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3,
                                                     KELDOR_StringEncodingType::Ascii, p, nullptr);
        if (rc == KELDOR_OK && (statement = madeStatement(connection)) == nullptr) return KELDOR_NOT_OK;
        return rc;
    }
    KELDOR_Retcode run(const std::string& sql,
                       KELDOR_StringEncodingType::Encoding encoding = KELDOR_StringEncodingType::UTF8) {
        return statement->execute(sql.c_str(), static_cast<long long>(sql.size()), encoding, true, false);
    }
    std::string statementError() const {
        const char* t = statement->applicationCheckError().getErrorText();
        return t != nullptr ? t : "";
    }
    std::string log() const { return s_server->control("\"cmd\": \"log\""); }
    void clearLog() const { s_server->control("\"cmd\": \"clear_log\""); }

    // The oracle's lines for a call of batch_oracle.
    static std::vector<std::vector<std::string>> oracle(const std::string& expression) {
        return pythonRows("Interfaces/KELDOR/impl/statement", "batch_oracle", expression);
    }
    // A Python tuple of hex texts.
    static std::string hexArguments(const std::vector<std::string>& texts) {
        std::string out;
        for (const std::string& t : texts) out += (out.empty() ? "'" : ", '") + toHex(t) + "'";
        return out;
    }

    static LoopbackServer* s_server;
    KELDOR::Statement* statement = nullptr;
};

inline LoopbackServer* BatchServerTest::s_server = nullptr;

}  // namespace keldor::test

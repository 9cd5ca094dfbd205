// The row statuses of an execution that the server refuses, on every way a
// prepared INSERT goes out (single or array execution, each with and without
// data at execution), crossed with the replies that refuse it. A clean run
// of the same way shows that every row can read as done (a count, or
// KELDOR_SUCCESS_NO_INFO); a refused one must read KELDOR_EXECUTE_FAILED on
// every row, never a success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"

namespace {

constexpr int ExecuteMessage = 13;
constexpr int WriteLOBMessage = 17;
constexpr size_t ArrayRows = 3;

// One way of executing: its row count and whether row 1 (the second, or
// the only one) gives its second value at execution.
struct Route {
    const char* name;
    size_t rows;
    bool atExecution;
};

const Route Routes[] = {
    {"single execution", 1, false},
    {"single execution, data at execution", 1, true},
    {"array execution", ArrayRows, false},
    {"array execution, data at execution", ArrayRows, true},
};

// A reply the server sends in place of the Execute reply; none for the
// clean run. An array execution that fails ends with KELDOR_NOT_OK
// whatever its rows' errors.
struct Reply {
    const char* name;
    const char* fault;  // fields of the "error" fault, or nullptr
    KELDOR_Retcode singleResult;
    KELDOR_Retcode arrayResult;
    int errorCode;
};

const Reply Replies[] = {
    {"the reply of the server", nullptr, KELDOR_OK, KELDOR_OK, 0},
    {"an error", "\"code\": 4711, \"text\": \"refused\"", KELDOR_NOT_OK, KELDOR_NOT_OK, 4711},
    {"a numeric overflow", "\"code\": 314, \"text\": \"numeric overflow\"", KELDOR_OVERFLOW, KELDOR_NOT_OK,
     314},
};

class RefusedExecutionRowStatusTest : public keldor::test::PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(connectWithTable("CREATE TABLE IF NOT EXISTS rr_rows (k INTEGER, a INTEGER)"));
        ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO rr_rows VALUES (?, ?)")) << errorTexts();
    }

    // Binds the route's rows column-wise and runs the execution to its end,
    // giving each value asked for at execution.
    KELDOR_Retcode execute(const Route& route) {
        keys.assign(route.rows, 0);
        values.assign(route.rows, 0);
        keyLengths.assign(route.rows, 4);
        valueLengths.assign(route.rows, 4);
        for (size_t r = 0; r < route.rows; ++r) {
            keys[r] = int(r) + 1;
            values[r] = 10 * (int(r) + 1);
        }
        const size_t waitingRow = route.rows == 1 ? 0 : 1;
        if (route.atExecution) valueLengths[waitingRow] = KELDOR_IND_DATA_AT_EXEC;
        EXPECT_EQ(KELDOR_OK, statement->setRowArraySize(KELDOR_Length(route.rows))) << errorTexts();
        EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, keys.data(), keyLengths.data(), 4));
        EXPECT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, values.data(), valueLengths.data(), 4));
        KELDOR_Retcode rc = route.rows == 1 ? statement->execute() : statement->executeBatchSelector();
        for (int guard = 0; rc == KELDOR_NEED_DATA && guard < 10; ++guard) {
            short index = 0;
            void* data = nullptr;
            rc = statement->nextParameter(index, data);
            if (rc != KELDOR_NEED_DATA) break;
            int given = 1000 + index;
            KELDOR_Length length = 4;
            rc = statement->putData(&given, &length);
            if (rc == KELDOR_OK) rc = KELDOR_NEED_DATA;
        }
        return rc;
    }
    // Each row's status as "failed", "done" (a count or no information) or
    // its unexpected value.
    std::vector<std::string> outcomes(size_t rows) const {
        const int* status = statement->getRowStatus();
        std::vector<std::string> out;
        for (size_t r = 0; status != nullptr && r < rows; ++r)
            out.push_back(status[r] == KELDOR_EXECUTE_FAILED                        ? "failed"
                          : status[r] >= 0 || status[r] == KELDOR_SUCCESS_NO_INFO ? "done"
                                                                                   : std::to_string(status[r]));
        return out;
    }

    std::vector<int> keys, values;
    std::vector<KELDOR_Length> keyLengths, valueLengths;
};

TEST_F(RefusedExecutionRowStatusTest, EveryRowOfARefusedExecutionReadsFailed) {
    for (const Route& route : Routes) {
        for (const Reply& reply : Replies) {
            SCOPED_TRACE(std::string(route.name) + ", " + reply.name);
            s_server->control("\"cmd\": \"clear_faults\"");
            // One refusal for each Execute request the rows may take.
            for (size_t r = 0; reply.fault != nullptr && r < route.rows; ++r)
                faultNext("error", ExecuteMessage, reply.fault);
            const KELDOR_Retcode rc = execute(route);
            EXPECT_EQ(route.rows == 1 ? reply.singleResult : reply.arrayResult, rc) << errorTexts();
            const char* expected = reply.fault != nullptr ? "failed" : "done";
            EXPECT_EQ(std::vector<std::string>(route.rows, expected), outcomes(route.rows));
            if (reply.fault != nullptr) {
                EXPECT_EQ(reply.errorCode, error()) << errorTexts();
            }
        }
    }
}

// A LOB value larger than the Execute request goes on in write-LOB requests
// after the execute reply counted the row: when the server refuses that
// data the row is not stored, and it reads failed, not counted.
TEST_F(RefusedExecutionRowStatusTest, ARowWhoseLOBDataIsRefusedReadsFailed) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS rr_lobs (k INTEGER, b BLOB)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO rr_lobs VALUES (?, ?)")) << errorTexts();
    const int key = 7;
    const std::vector<unsigned char> blob = keldor::test::blobValue(3 * 1024 * 1024);
    KELDOR_Length length = KELDOR_Length(blob.size());
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, blob.data(), &length, length));
    faultNext("error", WriteLOBMessage, "\"code\": 4711, \"text\": \"refused\"");
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(4711, error()) << errorTexts();
    EXPECT_NE(std::string::npos, log().find("\"message_type_name\": \"WriteLOB\"")) << "the data went after the execute";
    EXPECT_TRUE(sqlite("SELECT k FROM rr_lobs WHERE k = 7").empty());
    EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[0]);
}

}  // namespace

// What the live round trips of values share: the Python oracle's tables of
// column types and the values written, and a connection to the loopback
// test server that writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/PythonRows.hpp"

namespace keldor::test::roundtrip {

constexpr const char* RoundTripUser = "ROUNDTRIP";
constexpr const char* RoundTripPassword = "Round-Trip-1";
constexpr const char* OracleDirectory = "tests/support";
constexpr const char* Oracle = "round_trip_oracle";
constexpr KELDOR_Length ReadRoom = 256;
// The data format version the library asks for when no property names one.
constexpr const char* DefaultDataFormat = "6";

using Rows = std::vector<std::vector<std::string>>;

inline Rows oracle(const std::string& expression) { return pythonRows(OracleDirectory, Oracle, expression); }

inline std::string fromHexText(const std::string& hex) {
    std::vector<std::uint8_t> bytes = fromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// The bytes a fixed-size host type fills; 0 for the text and binary ones,
// whose length is the indicator.
inline size_t fixedSize(KELDOR_HostType host) {
    switch (host) {
    case KELDOR_HOSTTYPE_UINT1: case KELDOR_HOSTTYPE_INT1: return 1;
    case KELDOR_HOSTTYPE_UINT2: case KELDOR_HOSTTYPE_INT2: return 2;
    case KELDOR_HOSTTYPE_UINT4: case KELDOR_HOSTTYPE_INT4: case KELDOR_HOSTTYPE_FLOAT: return 4;
    case KELDOR_HOSTTYPE_UINT8: case KELDOR_HOSTTYPE_INT8: case KELDOR_HOSTTYPE_DOUBLE: return 8;
    case KELDOR_HOSTTYPE_ODBCDATE: return sizeof(SQL_DATE_STRUCT);
    case KELDOR_HOSTTYPE_ODBCTIME: return sizeof(SQL_TIME_STRUCT);
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case KELDOR_HOSTTYPE_ODBCNUMERIC: return 19;  // SQL_NUMERIC_STRUCT: precision, scale, sign, 16 bytes
    default: return 0;
    }
}

// One column type of the oracle's table: its table, declared type and the
// host types its values are read into.
struct ColumnCase {
    std::string table;
    std::string declared;
    std::vector<KELDOR_HostType> readers;
};

// The values of one table written from one host type: keys, host bytes
// and indicators (the byte length, or KELDOR_IND_NULL).
struct WriteBatch {
    std::vector<int> keys;
    std::vector<std::string> values;
    std::vector<KELDOR_Length> indicators;
};

// The column types of `tables` (an oracle expression such as "tables()").
inline std::vector<ColumnCase> columnCases(const std::string& tables = "tables()") {
    std::vector<ColumnCase> cases;
    for (const auto& row : oracle(tables)) {
        ColumnCase c{row.at(0), fromHexText(row.at(1)), {}};
        std::istringstream codes(row.at(2));
        for (std::string code; std::getline(codes, code, ',');)
            c.readers.push_back(static_cast<KELDOR_HostType>(std::stoi(code)));
        cases.push_back(c);
    }
    return cases;
}

// table -> host type -> batch of `writes` (an oracle expression such as
// "writes()"), in the oracle's order.
inline std::map<std::string, std::map<int, WriteBatch>> writeBatches(const std::string& writes = "writes()") {
    std::map<std::string, std::map<int, WriteBatch>> batches;
    for (const auto& row : oracle(writes)) {
        WriteBatch& batch = batches[row.at(0)][std::stoi(row.at(1))];
        batch.keys.push_back(std::stoi(row.at(2)));
        batch.values.push_back(row.at(3) == "-" ? std::string() : fromHexText(row.at(3)));
        batch.indicators.push_back(std::stoll(row.at(4)));
    }
    return batches;
}

// A connection to a loopback server that knows the round trip's user.
class RoundTripBed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(RoundTripUser) + "\", \"password\": \"" +
                       RoundTripPassword + "\"");
        connection = environment.createConnection();
        ASSERT_NE(nullptr, connection);
    }
    void TearDown() override { environment.releaseConnection(connection); }

    KELDOR_Retcode connect(const KELDOR_ConnectProperties& properties = KELDOR_ConnectProperties()) {
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        return connection->connect(host.c_str(), "KELDOR", RoundTripUser, RoundTripPassword, properties);
    }
    void run(const std::string& sql) {
        KELDOR_Statement* s = connection->createStatement();
        ASSERT_NE(nullptr, s) << connection->error().getErrorText();
        EXPECT_EQ(KELDOR_OK, s->execute(sql.c_str())) << sql << ": " << s->error().getErrorText();
        connection->releaseStatement(s);
    }

    // Inserts one batch column-wise: the keys as INT4, the values from
    // `host`, each in a slot of the longest value's size.
    void insertColumnWise(const std::string& table, KELDOR_HostType host, const WriteBatch& batch) {
        SCOPED_TRACE(table + " from host type " + std::to_string(host));
        const size_t rows = batch.keys.size();
        size_t slot = 1;
        for (const std::string& v : batch.values) slot = std::max(slot, v.size());
        std::vector<char> values(rows * slot, '\0');
        std::vector<KELDOR_Length> valueLengths(rows);
        std::vector<std::int32_t> keys(batch.keys.begin(), batch.keys.end());
        std::vector<KELDOR_Length> keyLengths(rows, sizeof(std::int32_t));
        for (size_t r = 0; r < rows; ++r) {
            std::memcpy(&values[r * slot], batch.values[r].data(), batch.values[r].size());
            valueLengths[r] = batch.indicators[r];
        }
        KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
        ASSERT_NE(nullptr, insert) << connection->error().getErrorText();
        const std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
        ASSERT_EQ(KELDOR_OK, insert->prepare(sql.c_str())) << insert->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, keys.data(),
                                                   keyLengths.data(), sizeof(std::int32_t), false))
            << insert->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, insert->bindParameter(2, host, values.data(), valueLengths.data(),
                                                   static_cast<KELDOR_Length>(slot), false))
            << insert->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, insert->setBatchSize(static_cast<KELDOR_Length>(rows)))
            << insert->error().getErrorText();
        EXPECT_EQ(KELDOR_OK, insert->execute()) << insert->error().getErrorText();
        EXPECT_EQ(static_cast<KELDOR_Length>(rows), insert->getRowsAffected());
        connection->releaseStatement(insert);
    }

    TestRuntime runtime;
    LoopbackServer server{1};
    KELDOR_Environment environment{&runtime};
    KELDOR_Connection* connection = nullptr;
};

}  // namespace keldor::test::roundtrip

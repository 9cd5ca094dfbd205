// The conversion matrix: every value of every column type the loopback
// server sends (the oracle's MATRIX_TYPES, large objects and values on both
// sides of a length indicator's growth included) read into every host type
// through every read path of the handles: getObject on the result set, the
// bound columns of a row set, getObject on the row set, getData on the LOB
// handle of a LOB column (for the host types with a LOB form) and an output
// parameter of a procedure that returns the stored value. Each path's reads
// are judged by the same Python oracle (tests/support/round_trip_oracle.py),
// and every path must deliver exactly the bytes the result set's getObject
// delivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/RoundTripBed.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using namespace keldor::test::roundtrip;

// Room of every read: more than the longest value of the matrix.
constexpr KELDOR_Length MatrixRoom = 4096;

// One read, as the oracle's check() takes it: table key host rc length hex.
struct Read {
    std::string table;
    std::int32_t key;
    KELDOR_HostType host;
    KELDOR_Retcode rc;
    KELDOR_Length length;
    const unsigned char* data;
};

std::string readLine(const Read& read) {
    size_t bytes = fixedSize(read.host);
    if (bytes == 0) bytes = read.length < 0 ? 0 : static_cast<size_t>(std::min(read.length, MatrixRoom));
    if (read.rc != KELDOR_OK && read.rc != KELDOR_DATA_TRUNC) bytes = 0;
    const std::string hex = keldor::test::toHex(read.data, bytes);
    return read.table + ' ' + std::to_string(read.key) + ' ' + std::to_string(read.host) + ' ' +
           std::to_string(read.rc) + ' ' + std::to_string(read.length) + ' ' + (hex.empty() ? "-" : hex) + '\n';
}

// What two paths must agree on: whether a value came, its length and bytes.
std::string outcome(const std::string& line) {
    std::istringstream fields(line);
    std::string table, key, host, rc, length, hex;
    fields >> table >> key >> host >> rc >> length >> hex;
    const bool delivered = rc == std::to_string(KELDOR_OK) || rc == std::to_string(KELDOR_DATA_TRUNC);
    return delivered ? "value " + length + " " + hex : "error";
}

bool isLOB(const std::string& declared) {
    for (const char* lob : {"CLOB", "NCLOB", "BLOB", "TEXT", "BINTEXT"})
        if (declared == lob) return true;
    return false;
}

class ConversionMatrix : public RoundTripBed {
public:
    // The keys of a table's rows in ascending order.
    static std::vector<std::int32_t> keysOf(const std::map<int, WriteBatch>& batches) {
        std::vector<std::int32_t> keys;
        for (const auto& [host, batch] : batches) keys.insert(keys.end(), batch.keys.begin(), batch.keys.end());
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    KELDOR_PreparedStatement* selectAll(const ColumnCase& column) {
        KELDOR_PreparedStatement* query = connection->createPreparedStatement();
        if (query == nullptr) {
            ADD_FAILURE() << connection->error().getErrorText();
            return nullptr;
        }
        const std::string sql = "SELECT k, v FROM " + column.table + " ORDER BY k";
        EXPECT_EQ(KELDOR_OK, query->prepare(sql.c_str())) << query->error().getErrorText();
        EXPECT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
        return query;
    }

    // Runs read(rows, key) with the result set of the column's table on
    // each of its rows in key order; there must be a row for every key.
    template <class Read>
    void forEachRow(const ColumnCase& column, const std::vector<std::int32_t>& keys, Read read) {
        KELDOR_PreparedStatement* query = selectAll(column);
        ASSERT_NE(nullptr, query);
        KELDOR_ResultSet* rows = query->getResultSet();
        ASSERT_NE(nullptr, rows) << query->error().getErrorText();
        for (const std::int32_t key : keys) {
            ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
            read(*rows, key);
        }
        connection->releaseStatement(query);
    }

    // getObject on the result set, row by row.
    void readByGetObject(const ColumnCase& column, const std::vector<std::int32_t>& keys, std::ostream& out) {
        forEachRow(column, keys,
                   [&](KELDOR_ResultSet& rows, std::int32_t key) { readCurrentRow(rows, column, key, out); });
    }

    // The key and value of the current row of `source` (a result set or a
    // row set), the value into every host type. Reading the key first
    // starts each read of the value at its beginning: reads of one column
    // in a row go on piecewise.
    template <class Source>
    static void readCurrentRow(Source& source, const ColumnCase& column, std::int32_t expectedKey,
                               std::ostream& out) {
        for (KELDOR_HostType host : column.readers) {
            std::int32_t key = 0;
            KELDOR_Length keyLength = 0;
            ASSERT_EQ(KELDOR_OK, source.getObject(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false));
            EXPECT_EQ(expectedKey, key);
            std::vector<unsigned char> buffer(MatrixRoom, 0);
            KELDOR_Length length = -99;
            const KELDOR_Retcode rc = source.getObject(2, host, buffer.data(), &length, MatrixRoom, false);
            out << readLine({column.table, expectedKey, host, rc, length, buffer.data()});
        }
    }

    // Both columns bound column-wise, the whole result one row set, filled
    // by the row set's fetch; a row's outcome is its row status. A row's
    // value lies one element further: a fixed-size host type's size, else
    // the bound length.
    void readByBoundColumns(const ColumnCase& column, const std::vector<std::int32_t>& keys, std::ostream& out) {
        const size_t count = keys.size();
        for (KELDOR_HostType host : column.readers) {
            SCOPED_TRACE("host type " + std::to_string(host));
            KELDOR_PreparedStatement* query = selectAll(column);
            ASSERT_NE(nullptr, query);
            KELDOR_ResultSet* rows = query->getResultSet();
            ASSERT_NE(nullptr, rows) << query->error().getErrorText();
            std::vector<std::int32_t> boundKeys(count, 0);
            std::vector<KELDOR_Length> keyLengths(count, 0);
            const size_t stride = fixedSize(host) != 0 ? fixedSize(host) : static_cast<size_t>(MatrixRoom);
            std::vector<unsigned char> values(count * stride, 0);
            std::vector<KELDOR_Length> lengths(count, -99);
            ASSERT_EQ(KELDOR_OK, rows->bindColumn(1, KELDOR_HOSTTYPE_INT4, boundKeys.data(), keyLengths.data(),
                                                  sizeof(std::int32_t), false))
                << rows->error().getErrorText();
            ASSERT_EQ(KELDOR_OK,
                      rows->bindColumn(2, host, values.data(), lengths.data(), MatrixRoom, false))
                << rows->error().getErrorText();
            rows->setRowSetSize(static_cast<unsigned int>(count));
            ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
            KELDOR_RowSet* rowSet = rows->getRowSet();
            ASSERT_NE(nullptr, rowSet) << rows->error().getErrorText();
            const KELDOR_Retcode fetched = rowSet->fetch();
            // A fill that found no memory ends before the statuses of its rows.
            ASSERT_FALSE(fetched == KELDOR_NOT_OK && rowSet->error().getErrorCode() == -10760)
                << rowSet->error().getErrorText();
            const int* status = rowSet->getRowStatus();
            for (size_t r = 0; r < count; ++r) {
                EXPECT_EQ(keys[r], boundKeys[r]) << "row " << r;
                out << readLine({column.table, keys[r], host, static_cast<KELDOR_Retcode>(status[r]), lengths[r],
                                 &values[r * stride]});
            }
            connection->releaseStatement(query);
        }
    }

    // getObject on the row set of each row (a row set moves with the
    // cursor; there is no moving inside one).
    void readByRowSet(const ColumnCase& column, const std::vector<std::int32_t>& keys, std::ostream& out) {
        forEachRow(column, keys, [&](KELDOR_ResultSet& rows, std::int32_t key) {
            KELDOR_RowSet* rowSet = rows.getRowSet();
            ASSERT_NE(nullptr, rowSet);
            readCurrentRow(*rowSet, column, key, out);
        });
    }

    // The LOB form of a host type, or 0 for one without.
    static KELDOR_HostType lobFormOf(KELDOR_HostType host) {
        switch (host) {
        case KELDOR_HOSTTYPE_BINARY: return KELDOR_HOSTTYPE_BLOB;
        case KELDOR_HOSTTYPE_ASCII: return KELDOR_HOSTTYPE_ASCII_CLOB;
        case KELDOR_HOSTTYPE_UTF8: return KELDOR_HOSTTYPE_UTF8_CLOB;
        case KELDOR_HOSTTYPE_UCS2: return KELDOR_HOSTTYPE_UCS2_CLOB;
        case KELDOR_HOSTTYPE_UCS2_SWAPPED: return KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB;
        case KELDOR_HOSTTYPE_CESU8: return KELDOR_HOSTTYPE_CESU8_CLOB;
        default: return static_cast<KELDOR_HostType>(0);
        }
    }

    // A LOB column read through a LOB handle of the host type's LOB form,
    // whole with one getData; the other columns and host types have no
    // such read.
    void readByLOBHandle(const ColumnCase& column, const std::vector<std::int32_t>& keys, std::ostream& out) {
        if (!isLOB(column.declared)) return;
        forEachRow(column, keys, [&](KELDOR_ResultSet& rows, std::int32_t key) {
            for (KELDOR_HostType host : column.readers) {
                const KELDOR_HostType lobForm = lobFormOf(host);
                if (lobForm == 0) continue;
                KELDOR_LOB lob;
                KELDOR_Length length = -99;
                std::vector<unsigned char> buffer(MatrixRoom, 0);
                KELDOR_Retcode rc = rows.getObject(2, lobForm, &lob, &length, sizeof lob, false);
                if (rc == KELDOR_OK && length != KELDOR_IND_NULL) {
                    rc = lob.getData(buffer.data(), &length, MatrixRoom, 1, false);
                    lob.close();
                }
                out << readLine({column.table, key, host, rc, length, buffer.data()});
            }
        });
    }

    // The OUT parameter of COLUMN_VALUE, the stored value with the column's
    // declared type, read after each call. Reading the other OUT parameter
    // (the key) in between starts each read of the value at its beginning.
    void readByOutputParameter(const ColumnCase& column, const std::vector<std::int32_t>& keys, std::ostream& out) {
        KELDOR_PreparedStatement* call = connection->createPreparedStatement();
        ASSERT_NE(nullptr, call) << connection->error().getErrorText();
        const std::string sql = "CALL column_value('" + column.table + "', ?, ?, ?)";
        ASSERT_EQ(KELDOR_OK, call->prepare(sql.c_str())) << call->error().getErrorText();
        std::int32_t key = 0;
        KELDOR_Length keyLength = sizeof key;
        ASSERT_EQ(KELDOR_OK,
                  call->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false))
            << call->error().getErrorText();
        // A LOB output parameter is read through the read-LOB that the
        // execution makes for a bound one only.
        std::vector<unsigned char> scratch(MatrixRoom, 0);
        KELDOR_Length scratchLength = 0;
        if (isLOB(column.declared)) {
            ASSERT_EQ(KELDOR_OK, call->bindParameter(2, column.readers.front(), scratch.data(),
                                                     &scratchLength, MatrixRoom, false))
                << call->error().getErrorText();
        }
        for (std::int32_t k : keys) {
            key = k;
            ASSERT_EQ(KELDOR_OK, call->execute()) << call->error().getErrorText();
            for (KELDOR_HostType host : column.readers) {
                std::int32_t echoed = 0;
                KELDOR_Length echoedLength = 0;
                ASSERT_EQ(KELDOR_OK, call->getObject(3, KELDOR_HOSTTYPE_INT4, &echoed,
                                                     &echoedLength, sizeof echoed, false))
                    << call->error().getErrorText();
                EXPECT_EQ(k, echoed) << call->error().getErrorText();
                std::vector<unsigned char> buffer(MatrixRoom, 0);
                KELDOR_Length length = -99;
                const KELDOR_Retcode rc = call->getObject(2, host, buffer.data(), &length, MatrixRoom, false);
                out << readLine({column.table, k, host, rc, length, buffer.data()});
            }
        }
        connection->releaseStatement(call);
    }
    // The OUT parameter of COLUMN_VALUE bound: the execution writes it.
    void readByBoundOutputParameter(const ColumnCase& column, const std::vector<std::int32_t>& keys,
                                    std::ostream& out) {
        for (KELDOR_HostType host : column.readers) {
            KELDOR_PreparedStatement* call = connection->createPreparedStatement();
            ASSERT_NE(nullptr, call) << connection->error().getErrorText();
            const std::string sql = "CALL column_value('" + column.table + "', ?, ?, ?)";
            ASSERT_EQ(KELDOR_OK, call->prepare(sql.c_str())) << call->error().getErrorText();
            std::int32_t key = 0;
            KELDOR_Length keyLength = sizeof key;
            std::vector<unsigned char> buffer(MatrixRoom, 0);
            KELDOR_Length length = -99;
            ASSERT_EQ(KELDOR_OK, call->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength,
                                                     sizeof key, false))
                << call->error().getErrorText();
            ASSERT_EQ(KELDOR_OK,
                      call->bindParameter(2, host, buffer.data(), &length, MatrixRoom, false))
                << call->error().getErrorText();
            std::int32_t echoed = 0;
            KELDOR_Length echoedLength = 0;
            ASSERT_EQ(KELDOR_OK, call->bindParameter(3, KELDOR_HOSTTYPE_INT4, &echoed,
                                                     &echoedLength, sizeof echoed, false))
                << call->error().getErrorText();
            for (std::int32_t k : keys) {
                key = k;
                std::fill(buffer.begin(), buffer.end(), 0);
                length = -99;
                const KELDOR_Retcode rc = call->execute();
                EXPECT_EQ(k, echoed) << call->error().getErrorText();
                out << readLine({column.table, k, host, rc, length, buffer.data()});
            }
            connection->releaseStatement(call);
        }
    }
};

using ReadPath = void (ConversionMatrix::*)(const ColumnCase&, const std::vector<std::int32_t>&, std::ostream&);

// A path reads result columns or output parameters: a parameter may travel
// with another wire type than a column of the same declared type (BOOLEAN
// before data format 7), so the oracle judges each by its own, and paths of
// one kind must agree byte for byte.
struct PathCase {
    const char* name;
    ReadPath read;
    bool output;
    bool everyRead;  // reads every value into every reader host type
};

const PathCase Paths[] = {
    {"result set getObject", &ConversionMatrix::readByGetObject, false, true},
    {"bound columns", &ConversionMatrix::readByBoundColumns, false, true},
    {"row set getObject", &ConversionMatrix::readByRowSet, false, true},
    {"LOB handle getData", &ConversionMatrix::readByLOBHandle, false, false},
    {"output parameter getObject", &ConversionMatrix::readByOutputParameter, true, true},
    {"bound output parameter", &ConversionMatrix::readByBoundOutputParameter, true, true},
};

TEST_F(ConversionMatrix, EveryPathReadsEveryValueIntoEveryHostTypeAlike) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection->error().getErrorText();
    const std::vector<ColumnCase> columns = columnCases("tables(round_trip_oracle.MATRIX_TYPES)");
    const auto batches = writeBatches("matrix_writes()");
    for (const ColumnCase& column : columns) {
        run("CREATE TABLE " + column.table + " (k INTEGER, v " + column.declared + ")");
        for (const auto& [host, batch] : batches.at(column.table))
            insertColumnWise(column.table, static_cast<KELDOR_HostType>(host), batch);
    }
    // Every path reads every row written: tables that are not complete
    // leave nothing to compare.
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(KELDOR_OK, connection->commit()) << connection->error().getErrorText();

    keldor::test::ScratchDirectory scratch("keldor-matrix-");
    // "table key host", output or not -> outcome of the first path of that kind
    std::map<std::pair<std::string, bool>, std::string> firstOutcome;
    for (const PathCase& path : Paths) {
        SCOPED_TRACE(path.name);
        std::ostringstream out;
        size_t expectedReads = 0;
        for (const ColumnCase& column : columns) {
            SCOPED_TRACE(column.table);
            const std::vector<std::int32_t> keys = keysOf(batches.at(column.table));
            expectedReads += keys.size() * column.readers.size();
            (this->*path.read)(column, keys, out);
        }
        const std::string lines = out.str();
        EXPECT_FALSE(lines.empty());
        if (path.everyRead) {
            EXPECT_EQ(expectedReads, static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));
        }
        const std::string file = scratch.path(std::string("reads-") + std::to_string(&path - Paths) + ".txt");
        std::ofstream(file) << lines;
        for (auto verdict : oracle("check('" + file + "', 6, output=" + (path.output ? "True" : "False") + ")")) {
            verdict.resize(7);  // an empty text prints as no field
            ADD_FAILURE() << path.name << ": " << verdict.at(0) << " " << fromHexText(verdict.at(2)) << ": value '"
                          << fromHexText(verdict.at(3)) << "' read into " << verdict.at(4) << ": expected "
                          << fromHexText(verdict.at(5)) << ", got " << fromHexText(verdict.at(6));
        }
        std::istringstream each(lines);
        for (std::string line; std::getline(each, line);) {
            std::istringstream fields(line);
            std::string table, key, host;
            fields >> table >> key >> host;
            const std::string read = table + " " + key + " " + host;
            const auto [first, isFirst] = firstOutcome.emplace(std::make_pair(read, path.output), outcome(line));
            if (!isFirst) {
                EXPECT_EQ(first->second, outcome(line)) << path.name << " differs: " << read;
            }
        }
    }
}

}  // namespace

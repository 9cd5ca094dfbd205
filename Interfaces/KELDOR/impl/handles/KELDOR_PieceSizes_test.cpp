// Values given in pieces, with pieces whose sizes sit at the edges of the
// request packet (1 MiB, the smallest a session has): pieces that sum to
// exactly the packet, one byte over it, many tiny pieces and one huge
// piece, through every way a value goes out in pieces: data at execution
// into a character or binary column and into a LOB column, writes through
// a LOB handle, a batch whose rows grow the request packet, and the chunks
// of a table written through the table writer (a piece is a chunk there,
// of as many 64 KiB rows as its bytes fill). Text and
// binary values of the same sizes must behave alike. The oracle is what
// the server stored (its SHA-256 and length of each value) and, where a
// lost row would be silent, the row count a second connection sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/RoundTripBed.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ItabData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/StoredDigest.hpp"

namespace {

using namespace keldor::test::roundtrip;

constexpr size_t PacketSize = 1u << 20;

// The row image of the table writer: a key INT, then 65532 bytes of value,
// 32766 UTF-16 units of text or raw bytes.
constexpr size_t RowSize = 65536;
constexpr size_t RowValueSize = RowSize - 4;
constexpr std::int8_t TableText = 0, TableRaw = 4, TableInt = 8;
// Tiny chunks, one row each, are this many: each is a request of its own.
constexpr size_t TinyChunks = 10;

// The rows of each chunk a table write sends for `pieces`: as many rows as
// the piece's bytes fill, at least one.
std::vector<size_t> chunkRows(const std::vector<size_t>& pieces) {
    std::vector<size_t> rows;
    for (size_t piece : pieces) rows.push_back(std::max<size_t>(1, (piece + RowSize - 1) / RowSize));
    if (rows.size() > TinyChunks) rows.resize(TinyChunks);
    return rows;
}

// How a value is cut into pieces: the piece sizes in order.
struct SizeCase {
    const char* name;
    std::vector<size_t> pieces;
};

std::vector<SizeCase> sizeCases() {
    return {
        {"pieces summing to the packet", std::vector<size_t>(4, PacketSize / 4)},
        {"one byte over the packet", {PacketSize, 1}},
        {"many tiny pieces", std::vector<size_t>(3000, 1)},
        {"one huge piece", {2 * PacketSize + 5}},
    };
}

// A text value (ASCII letters) or a binary one (every byte value) of `size` bytes.
std::string valueOf(size_t size, bool text, size_t seed) {
    std::string value(size, '\0');
    for (size_t i = 0; i < size; ++i)
        value[i] = text ? static_cast<char>('a' + (i + seed) % 26) : static_cast<char>((i * 31 + seed) % 256);
    return value;
}

// One way a value goes out in pieces, with the column types of its text
// and binary tables.
struct PathCase {
    const char* name;
    const char* textColumn;
    const char* binaryColumn;
    enum Way { DataAtExecution, LOBHandle, BatchRows, TableChunks } way;
};

const PathCase Paths[] = {
    {"data at execution into a character or binary column", "VARCHAR(4000000)", "VARBINARY(4000000)",
     PathCase::DataAtExecution},
    {"data at execution into a LOB column", "CLOB", "BLOB", PathCase::DataAtExecution},
    {"writes through a LOB handle", "CLOB", "BLOB", PathCase::LOBHandle},
    {"a batch whose rows grow the request packet", "VARCHAR(4000000)", "VARBINARY(4000000)", PathCase::BatchRows},
    {"the chunks of a table write", "NVARCHAR(32766)", "VARBINARY(65532)", PathCase::TableChunks},
};

// The value of row r (from 0) of a table write: text as ASCII letters.
std::string tableRowValue(size_t r, bool text) {
    return valueOf(text ? RowValueSize / 2 : RowValueSize, text, r);
}

class PieceSizes : public RoundTripBed {
protected:
    // Sends `value` in `pieces` as row `key` of `table` the path's way;
    // returns the first result that is not the expected one (OK when all were).
    KELDOR_Retcode send(const PathCase& path, const std::string& table, bool text, std::int32_t key,
                        const std::string& value, const std::vector<size_t>& pieces) {
        KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
        if (insert == nullptr) {
            ADD_FAILURE() << connection->error().getErrorText();
            return KELDOR_NOT_OK;
        }
        KELDOR_Retcode rc = insert->prepare(("INSERT INTO " + table + " VALUES (?, ?)").c_str());
        KELDOR_Length keyLength = sizeof key;
        // A table write takes its keys from the rows, with no parameter bound.
        if (rc == KELDOR_OK && path.way != PathCase::TableChunks)
            rc = insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false);
        if (rc == KELDOR_OK) {
            switch (path.way) {
            case PathCase::DataAtExecution: rc = atExecution(*insert, text, value, pieces); break;
            case PathCase::LOBHandle: rc = throughLOBHandle(*insert, text, value, pieces); break;
            case PathCase::BatchRows: rc = asBatch(*insert, text, key, value, pieces); break;
            case PathCase::TableChunks: rc = asTableChunks(*insert, text, key, pieces); break;
            }
        }
        if (rc != KELDOR_OK) ADD_FAILURE() << insert->error().getErrorText();
        connection->releaseStatement(insert);
        return rc;
    }

    static KELDOR_Retcode atExecution(KELDOR_PreparedStatement& insert, bool text, const std::string& value,
                                      const std::vector<size_t>& pieces) {
        KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
        KELDOR_Retcode rc = insert.bindParameter(2, text ? KELDOR_HOSTTYPE_ASCII : KELDOR_HOSTTYPE_BINARY, nullptr,
                                                 &atExecution, 0, false);
        if (rc != KELDOR_OK) return rc;
        if ((rc = insert.execute()) != KELDOR_NEED_DATA) return rc;
        short index = 0;
        void* data = nullptr;
        if ((rc = insert.nextParameter(index, data)) != KELDOR_NEED_DATA || index != 2) return KELDOR_NOT_OK;
        size_t at = 0;
        for (size_t piece : pieces) {
            KELDOR_Length n = static_cast<KELDOR_Length>(piece);
            if ((rc = insert.putData(const_cast<char*>(value.data() + at), &n)) != KELDOR_OK) return rc;
            at += piece;
        }
        return insert.nextParameter(index, data);
    }

    static KELDOR_Retcode throughLOBHandle(KELDOR_PreparedStatement& insert, bool text, const std::string& value,
                                           const std::vector<size_t>& pieces) {
        KELDOR_LOB lob;
        KELDOR_Retcode rc = insert.bindParameter(2, text ? KELDOR_HOSTTYPE_ASCII_CLOB : KELDOR_HOSTTYPE_BLOB, &lob,
                                                 nullptr, sizeof lob, false);
        if (rc != KELDOR_OK || (rc = insert.execute()) != KELDOR_OK) return rc;
        size_t at = 0;
        for (size_t piece : pieces) {
            KELDOR_Length n = static_cast<KELDOR_Length>(piece);
            if ((rc = lob.putData(const_cast<char*>(value.data() + at), &n)) != KELDOR_OK) return rc;
            at += piece;
        }
        return lob.close();
    }

    // Each piece is the value of one row, keys key, key + 1, ...
    static KELDOR_Retcode asBatch(KELDOR_PreparedStatement& insert, bool text, std::int32_t key,
                                  const std::string& value, const std::vector<size_t>& pieces) {
        const size_t rows = pieces.size();
        const size_t slot = *std::max_element(pieces.begin(), pieces.end());
        std::vector<char> values(rows * slot, '\0');
        std::vector<KELDOR_Length> lengths(rows);
        std::vector<std::int32_t> keys(rows);
        std::vector<KELDOR_Length> keyLengths(rows, sizeof(std::int32_t));
        size_t at = 0;
        for (size_t r = 0; r < rows; ++r) {
            std::memcpy(&values[r * slot], value.data() + at, pieces[r]);
            lengths[r] = static_cast<KELDOR_Length>(pieces[r]);
            keys[r] = key + static_cast<std::int32_t>(r);
            at += pieces[r];
        }
        KELDOR_Retcode rc = insert.bindParameter(1, KELDOR_HOSTTYPE_INT4, keys.data(), keyLengths.data(),
                                                 sizeof(std::int32_t), false);
        if (rc == KELDOR_OK)
            rc = insert.bindParameter(2, text ? KELDOR_HOSTTYPE_ASCII : KELDOR_HOSTTYPE_BINARY, values.data(),
                                      lengths.data(), static_cast<KELDOR_Length>(slot), false);
        if (rc == KELDOR_OK) rc = insert.setBatchSize(static_cast<KELDOR_Length>(rows));
        if (rc == KELDOR_OK) rc = insert.execute();
        if (rc == KELDOR_OK && insert.getRowsAffected() != static_cast<KELDOR_Length>(rows)) rc = KELDOR_NOT_OK;
        return rc;
    }

    // The rows key, key + 1, ... in chunks of chunkRows(pieces) rows, the
    // last chunk marked complete.
    static KELDOR_Retcode asTableChunks(KELDOR_PreparedStatement& insert, bool text, std::int32_t key,
                                        const std::vector<size_t>& pieces) {
        const KELDOR_FieldDescriptor fields[] = {{false, TableInt, 0, 4, 0, 0},
                                                 {false, text ? TableText : TableRaw, 0, RowValueSize, 4, 1}};
        KELDOR_ItabDescriptor table{};
        table.lsize = RowSize;
        table.flist = fields;
        table.fcnt = 2;
        KELDOR_Retcode rc = insert.executeInsertItab(table, false);
        KELDOR_ItabWriter* writer = insert.getItabWriter();
        if (rc != KELDOR_OK || writer == nullptr) return rc == KELDOR_OK ? KELDOR_NOT_OK : rc;
        const std::vector<size_t> chunks = chunkRows(pieces);
        size_t row = 0;
        for (size_t c = 0; c < chunks.size() && rc == KELDOR_OK; ++c) {
            const size_t header = sizeof(KELDOR_ItabChunkMetadata);
            std::vector<unsigned char> chunk(header + chunks[c] * RowSize, 0);
            KELDOR_ItabChunkMetadata h{};
            h.row_cnt = static_cast<std::uint32_t>(chunks[c]);
            h.box_complete = h.string_complete = c + 1 == chunks.size();
            h.table_seg_offset = header;
            h.table_seg_size = chunks[c] * RowSize;
            std::memcpy(chunk.data(), &h, sizeof h);
            for (size_t i = 0; i < chunks[c]; ++i, ++row) {
                unsigned char* image = chunk.data() + header + i * RowSize;
                const std::int32_t k = key + static_cast<std::int32_t>(row);
                std::memcpy(image, &k, 4);
                const std::string value = tableRowValue(row, text);
                for (size_t b = 0; b < value.size(); ++b) {
                    if (text) {
                        image[4 + 2 * b] = static_cast<unsigned char>(value[b]);  // UTF-16LE of ASCII
                    } else {
                        image[4 + b] = static_cast<unsigned char>(value[b]);
                    }
                }
            }
            KELDOR_ShmDescriptor memory{-1, chunk.data(), 0, chunk.size(), 0};
            rc = writer->write(memory);
        }
        if (rc == KELDOR_OK && insert.getRowsAffected() != static_cast<KELDOR_Length>(row)) rc = KELDOR_NOT_OK;
        writer->close();
        return rc;
    }

    // The rows of `table` as a second connection counts them.
    std::int64_t countElsewhere(const std::string& table) {
        KELDOR_Connection* other = environment.createConnection();
        EXPECT_NE(nullptr, other);
        if (other == nullptr) return -1;
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        std::int64_t count = -1;
        // A step that fails is a failure of the test, with its reason.
        if (other->connect(host.c_str(), "KELDOR", RoundTripUser, RoundTripPassword) != KELDOR_OK) {
            ADD_FAILURE() << other->error().getErrorText();
        } else if (KELDOR_Statement* s = other->createStatement(); s == nullptr) {
            ADD_FAILURE() << other->error().getErrorText();
        } else {
            KELDOR_Length length = 0;
            KELDOR_ResultSet* rows = nullptr;
            if (s->execute(("SELECT COUNT(*) FROM " + table).c_str()) != KELDOR_OK ||
                (rows = s->getResultSet()) == nullptr)
                ADD_FAILURE() << s->error().getErrorText();
            else if (rows->next() != KELDOR_OK ||
                     rows->getObject(1, KELDOR_HOSTTYPE_INT8, &count, &length, sizeof count, false) != KELDOR_OK)
                ADD_FAILURE() << rows->error().getErrorText();
            other->releaseStatement(s);
        }
        environment.releaseConnection(other);
        return count;
    }
};

TEST_F(PieceSizes, EveryPieceSizeAtThePacketsEdgeStoresTheWholeValueForTextAndBinary) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection->error().getErrorText();
    const std::vector<SizeCase> cases = sizeCases();
    int tableNumber = 0;
    for (const PathCase& path : Paths) {
        for (const bool text : {true, false}) {
            SCOPED_TRACE(std::string(path.name) + (text ? ", text" : ", binary"));
            const std::string table = "sz_" + std::to_string(++tableNumber);
            run("CREATE TABLE " + table + " (k INTEGER, v " + (text ? path.textColumn : path.binaryColumn) + ")");
            std::vector<std::string> expected;  // SHA-256 of each stored value, in the order of insertion
            std::vector<long> expectedLengths;
            std::int32_t key = 1;
            for (const SizeCase& size : cases) {
                SCOPED_TRACE(size.name);
                const size_t total = std::accumulate(size.pieces.begin(), size.pieces.end(), size_t(0));
                const std::string value = valueOf(total, text, static_cast<size_t>(key));
                EXPECT_EQ(KELDOR_OK, send(path, table, text, key, value, size.pieces));
                ASSERT_EQ(KELDOR_OK, connection->commit()) << connection->error().getErrorText();
                if (path.way == PathCase::TableChunks) {
                    const std::vector<size_t> chunks = chunkRows(size.pieces);
                    const size_t rows = std::accumulate(chunks.begin(), chunks.end(), size_t(0));
                    for (size_t r = 0; r < rows; ++r) {
                        const std::string stored = tableRowValue(r, text);
                        expected.push_back(keldor::test::sha256Hex(stored.data(), stored.size()));
                        expectedLengths.push_back(static_cast<long>(stored.size()));
                    }
                    key += static_cast<std::int32_t>(rows);
                } else if (path.way == PathCase::BatchRows) {
                    size_t at = 0;
                    for (size_t piece : size.pieces) {
                        expected.push_back(keldor::test::sha256Hex(value.data() + at, piece));
                        expectedLengths.push_back(static_cast<long>(piece));
                        at += piece;
                    }
                    key += static_cast<std::int32_t>(size.pieces.size());
                } else {
                    expected.push_back(keldor::test::sha256Hex(value.data(), value.size()));
                    expectedLengths.push_back(static_cast<long>(value.size()));
                    ++key;
                }
            }
            EXPECT_EQ(static_cast<std::int64_t>(expected.size()), countElsewhere(table));
            const std::vector<keldor::test::StoredDigest> stored = keldor::test::storedDigests(server, table, "v");
            ASSERT_EQ(expected.size(), stored.size());
            for (size_t i = 0; i < stored.size(); ++i) {
                EXPECT_EQ(expectedLengths[i], stored[i].length) << "row " << i;
                EXPECT_EQ(expected[i], stored[i].sha256) << "row " << i;
            }
        }
    }
}

}  // namespace

// A BLOB parameter many packets long, bound as one buffer and supplied at
// execution in 64 KB pieces: it travels one packet at a time and the server
// reports the stored value's SHA-256 equal to the client's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "tests/support/StoredDigest.hpp"

namespace {

using keldor::test::logEntries;
using keldor::test::memberValue;

constexpr size_t LargeValueSize = (20u << 20) + 1000;  // the last piece a short one
constexpr size_t LargePieceSize = 64u << 10;

class LargeLOBParameterTest : public keldor::test::PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(connectWithTable("CREATE TABLE IF NOT EXISTS large_lobs (k INTEGER, b BLOB)"));
    }

    // Executes the prepared insert, giving the value in pieces when the
    // statement asks for data.
    KELDOR_Retcode executeWith(const std::vector<unsigned char>& value) {
        KELDOR_Retcode rc = statement->execute();
        if (rc != KELDOR_NEED_DATA) return rc;
        short index = 0;
        void* data = nullptr;
        rc = statement->nextParameter(index, data);
        if (rc != KELDOR_NEED_DATA || index != 2) return KELDOR_NOT_OK;
        for (size_t at = 0; at < value.size(); at += LargePieceSize) {
            KELDOR_Length n = KELDOR_Length(std::min(LargePieceSize, value.size() - at));
            rc = statement->putData(const_cast<unsigned char*>(value.data()) + at, &n);
            if (rc != KELDOR_OK) return rc;
        }
        return statement->nextParameter(index, data);
    }
};

TEST_F(LargeLOBParameterTest, StoredValueMatchesTheClientsDigest) {
    std::vector<unsigned char> value(LargeValueSize);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>((i * 31 + i / 4093) % 256);
    const std::string expected = keldor::test::sha256Hex(value.data(), value.size());
    ASSERT_EQ(64u, expected.size());
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO large_lobs VALUES (?, ?)")) << errorTexts();

    struct Case {
        const char* name;
        bool inPieces;
    };
    const Case cases[] = {{"one bound buffer", false}, {"64 KB pieces at execution", true}};
    int key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++key;
        KELDOR_Length length = c.inPieces ? KELDOR_IND_DATA_AT_EXEC : KELDOR_Length(value.size());
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, c.inPieces ? nullptr : value.data(), &length,
                                  KELDOR_Length(value.size())));
        clearLog();
        ASSERT_EQ(KELDOR_OK, executeWith(value)) << errorTexts();
        EXPECT_EQ(1, statement->rowsAffectedCount());
        EXPECT_EQ(1u, executes());

        // One packet at a time: the value is spread over write-LOB requests
        // none of which exceeds the connection's packet size, and each but
        // the last goes out full (not a full one followed by the rest of
        // the piece that overflowed it).
        size_t requests = 0;
        long largest = 0;
        for (const std::string& entry : logEntries(log())) {
            if (entry.find("\"message_type_name\": \"WriteLOB\"") == std::string::npos) continue;
            ++requests;
            largest = std::max(largest, memberValue(entry, "varpart_length"));
        }
        const uint64_t packetSize = connection.getPacketSize();
        EXPECT_GE(requests, LargeValueSize / packetSize);
        EXPECT_LE(requests, LargeValueSize / packetSize + 2);
        EXPECT_LE(uint64_t(largest), packetSize);
    }

    const std::vector<keldor::test::StoredDigest> stored = keldor::test::storedDigests(*s_server, "large_lobs", "b");
    ASSERT_EQ(2u, stored.size());
    for (const keldor::test::StoredDigest& row : stored) {
        SCOPED_TRACE("row " + std::to_string(row.rowid));
        EXPECT_EQ(long(LargeValueSize), row.length);
        EXPECT_EQ(expected, row.sha256);
    }
}

}  // namespace

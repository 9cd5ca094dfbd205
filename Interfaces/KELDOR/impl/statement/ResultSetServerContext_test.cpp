// What fetch replies carry besides rows, read end to end: the loopback test
// server reports its processing time and the hash of the rows of every
// fetch reply; a forward-only result set adds up the times of its FetchNext
// replies and appends each reply's hash to that of the execute reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

using namespace KELDOR;

constexpr const char* ServerContextUser = "CONTEXTS";
constexpr const char* ServerContextPassword = "Secret-Context-1";

std::vector<std::string> splitHashes(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
        out.push_back(text.substr(from, comma - from));
    out.push_back(text.substr(from));
    return out;
}

class ResultSetServerContext : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*server, ServerContextUser, ServerContextPassword);
        // Three rows come with the execute reply, the rest with fetches.
        server->control("\"cmd\": \"set\", \"fetch_size\": 3");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server->running());
        ConnectProperties p(bed.runtime.global_allocator());
        const std::string host = "127.0.0.1:" + std::to_string(server->ports[0]);
        ASSERT_EQ(KELDOR_OK, bed.connection.connect(host.c_str(), -3, "KELDOR", -3, ServerContextUser, -3,
                                                    ServerContextPassword, -3, KELDOR_StringEncodingType::Ascii, p,
                                                    nullptr))
            << bed.errorText();
        statement = bed.connection.createStatement();
        ASSERT_NE(nullptr, statement) << bed.errorText();
        // A delete that finds no rows answers KELDOR_NO_DATA_FOUND.
        for (const char* sql : {"CREATE TABLE IF NOT EXISTS ten (n INTEGER)", "DELETE FROM ten",
                                "INSERT INTO ten VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9), (10)"}) {
            const KELDOR_Retcode rc = run(sql);
            ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND)
                << sql << ": " << rc << " " << errorTexts(statement);
        }
        ASSERT_EQ(KELDOR_OK, bed.connection.commit()) << bed.errorText();
    }
    void TearDown() override {
        if (statement != nullptr) bed.connection.releaseStatement(statement);
        bed.connection.close(false, false, false);
    }
    static std::string errorTexts(const ConnectionItem* item) {
        return keldor::test::allErrorTexts(item->applicationCheckError());
    }
    KELDOR_Retcode run(const std::string& sql) {
        return statement->execute(sql.c_str(), -3, KELDOR_StringEncodingType::Ascii, true, false);
    }

    static keldor::test::LoopbackServer* server;
    keldor::test::ConnectingTestBed bed;
    Statement* statement = nullptr;
};

keldor::test::LoopbackServer* ResultSetServerContext::server = nullptr;

TEST_F(ResultSetServerContext, FetchNextRepliesAddTheirTimeAndRowHash) {
    statement->setFetchSize(3);
    ASSERT_EQ(KELDOR_OK, run("SELECT n FROM ten ORDER BY n")) << errorTexts(statement);
    ResultSet* rs = statement->getResultSet();
    ASSERT_NE(nullptr, rs) << errorTexts(statement);
    ASSERT_TRUE(rs->hasWorkloadReplayResultHash());
    EXPECT_EQ(1u, splitHashes(rs->getWorkloadReplayResultHash().c_str()).size());
    EXPECT_EQ(0, rs->getServerProcessingTime()) << "the execute reply's time is the statement's";
    int64_t time = 0;
    int rows = 0;
    KELDOR_Retcode rc;
    while ((rc = rs->next()) == KELDOR_OK) {
        ++rows;
        const int64_t now = rs->getServerProcessingTime();
        EXPECT_GE(now, time);
        time = now;
    }
    ASSERT_EQ(KELDOR_NO_DATA_FOUND, rc) << errorTexts(rs);
    ASSERT_EQ(10, rows);

    EXPECT_GT(time, 0);
    // Three rows came with the execute reply; three FetchNext replies
    // brought 3, 3 and 1 more, each with the hash of its rows.
    const std::vector<std::string> hashes = splitHashes(rs->getWorkloadReplayResultHash().c_str());
    ASSERT_EQ(4u, hashes.size()) << rs->getWorkloadReplayResultHash().c_str();
    for (size_t k = 0; k < hashes.size(); ++k) {
        EXPECT_EQ(32u, hashes[k].size()) << k;
        EXPECT_EQ(std::string::npos, hashes[k].find_first_not_of("0123456789abcdef")) << k;
        for (size_t j = 0; j < k; ++j) EXPECT_NE(hashes[j], hashes[k]) << "rows differ, so do their hashes";
    }
}

}  // namespace

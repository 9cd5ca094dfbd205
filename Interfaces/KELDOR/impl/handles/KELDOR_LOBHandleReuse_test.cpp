// LOB handles their host has given up, used after another LOB was made in
// the given-up LOB's block: the row left behind, the LOB kept alive past a
// commit, and the source of a LOB copy. Each must fail with "Invalid LOB
// object" and never deliver the other LOB's value. The program runs where
// the heap hands a freed block out again at once: the release build, and
// under AddressSanitizer without its quarantine (set below); each case
// checks that the block was reused, so that it tests what it names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/handles/LOBHandleValue.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KELDOR_LOB_REUSE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDOR_LOB_REUSE_SANITIZED 1
#endif
#endif

#ifdef KELDOR_LOB_REUSE_SANITIZED
// A freed block goes back to the heap at once, as without the sanitizer.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
#endif

namespace {

constexpr const char* User = "LOBREUSE";
constexpr const char* Password = "Lob-Reuse-1";

// The library's LOB object behind a live handle, as its host knows it.
const void* objectOf(const KELDOR_LOB& lob) {
    KELDOR::ConnectionItem* item = lob.m_citem;
    KELDOR::LOBHost* registry = item != nullptr ? static_cast<KELDOR::LOBHost*>(item->getGetvalHost()) : nullptr;
    return registry != nullptr ? registry->findLOB(KELDOR::handles::lobNumberOf(lob)) : nullptr;
}

class LOBHandleReuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" +
                       Password + "\"");
        c = environment.createConnection();
        ASSERT_NE(nullptr, c);
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        ASSERT_EQ(KELDOR_OK, c->connect(host.c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
        run("CREATE TABLE reuse_lobs (k INTEGER, b BLOB)");
        run("INSERT INTO reuse_lobs VALUES (1, X'11111111')");
        run("INSERT INTO reuse_lobs VALUES (2, X'22222222')");
        run("CREATE TABLE reuse_copies (k INTEGER, b BLOB)");
        ASSERT_EQ(KELDOR_OK, c->commit());
    }
    void TearDown() override { environment.releaseConnection(c); }

    KELDOR_Statement* run(const std::string& sql) {
        KELDOR_Statement* s = c->createStatement();
        EXPECT_NE(nullptr, s) << c->error().getErrorText();
        if (s != nullptr) {
            EXPECT_EQ(KELDOR_OK, s->execute(sql.c_str())) << sql << ": " << s->error().getErrorText();
        }
        return s;
    }
    // The BLOB of the current row of rs.
    static KELDOR_LOB blob(KELDOR_ResultSet* rs) {
        KELDOR_LOB lob;
        KELDOR_Length indicator = 0;
        EXPECT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &lob, &indicator, sizeof lob, false))
            << rs->error().getErrorText();
        return lob;
    }
    // The four bytes a read of lob delivers, or "" when it fails.
    static std::string read(KELDOR_LOB& lob) {
        unsigned char piece[4] = {};
        KELDOR_Length indicator = 0;
        if (lob.getData(piece, &indicator, sizeof piece, 1, false) != KELDOR_OK) return "";
        return std::string(reinterpret_cast<const char*>(piece), 4);
    }
    // Every call of a given-up handle fails; errors, the item its failures
    // are recorded on.
    static void expectRefused(KELDOR_LOB& stale, KELDOR_ConnectionItem& errors) {
        unsigned char piece[4] = {};
        KELDOR_Length indicator = 0;
        KELDOR_Length found = 0;
        char pattern[] = "\x22";
        EXPECT_EQ(KELDOR_NOT_OK, stale.getData(piece, &indicator, sizeof piece, 1, false));
        EXPECT_EQ(-10318, errors.error().getErrorCode()) << errors.error().getErrorText();
        EXPECT_EQ(KELDOR_NOT_OK, stale.getData(piece, &indicator, sizeof piece, false));
        EXPECT_EQ(KELDOR_NOT_OK, stale.getData(piece, &indicator, sizeof piece, 1, pattern, 1, &found, false));
        EXPECT_EQ(0, found);
        EXPECT_EQ(-1, stale.getLength());
        EXPECT_EQ(0, stale.getPosition());
        EXPECT_EQ(KELDOR_NOT_OK, stale.setKeepAlive(true));
        EXPECT_EQ(KELDOR_INVALID_OBJECT, stale.close());
        EXPECT_EQ(0, std::memcmp(piece, "\0\0\0\0", 4)) << "nothing was delivered";
    }

    keldor::test::TestRuntime runtime;
    keldor::test::LoopbackServer server{1};
    KELDOR_Environment environment{&runtime};
    KELDOR_Connection* c = nullptr;
};

// The first row's LOB, read, then left behind for the second row, whose
// LOB the heap placed in the first one's block.
class RowLeftBehindTest : public LOBHandleReuseTest {
protected:
    void SetUp() override {
        LOBHandleReuseTest::SetUp();
        if (HasFatalFailure()) return;
        KELDOR_Statement* s = run("SELECT b FROM reuse_lobs ORDER BY k");
        ASSERT_NE(nullptr, s) << c->error().getErrorText();
        rs = s->getResultSet();
        ASSERT_NE(nullptr, rs) << s->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
        first = blob(rs);
        ASSERT_EQ("\x11\x11\x11\x11", read(first));
        const void* firstObject = objectOf(first);
        ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
        second = blob(rs);
        ASSERT_EQ(firstObject, objectOf(second)) << "the heap did not hand the block out again";
    }

    KELDOR_ResultSet* rs = nullptr;
    KELDOR_LOB first;
    KELDOR_LOB second;
};

TEST_F(RowLeftBehindTest, TheHandleOfARowLeftBehindIsRefused) {
    expectRefused(first, *rs);
    EXPECT_EQ("\x22\x22\x22\x22", read(second)) << "the live handle reads its own value";
}

TEST_F(LOBHandleReuseTest, AKeptAliveHandleEndedByACommitIsRefused) {
    KELDOR_Statement* s = run("SELECT b FROM reuse_lobs WHERE k = 1");
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_LOB first = blob(rs);
    ASSERT_EQ(KELDOR_OK, first.setKeepAlive(true)) << rs->error().getErrorText();
    const void* firstObject = objectOf(first);
    ASSERT_EQ(KELDOR_OK, c->commit()) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->execute("SELECT b FROM reuse_lobs WHERE k = 2")) << s->error().getErrorText();
    rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_LOB second = blob(rs);
    ASSERT_EQ(KELDOR_OK, second.setKeepAlive(true)) << rs->error().getErrorText();
    ASSERT_EQ(firstObject, objectOf(second)) << "the heap did not hand the block out again";
    expectRefused(first, *c);
    EXPECT_EQ("\x22\x22\x22\x22", read(second));
}

// The copy of a LOB whose row was left behind: the execution fails and
// stores nothing, rather than the value of the LOB in its place.
TEST_F(RowLeftBehindTest, AGivenUpHandleIsNoSourceOfACopy) {
    KELDOR_PreparedStatement* insert = c->createPreparedStatement();
    ASSERT_NE(nullptr, insert) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, insert->prepare("INSERT INTO reuse_copies VALUES (?, ?)")) << insert->error().getErrorText();
    int key = 1;
    KELDOR_Length keyLength = 4, copy = KELDOR_IND_LOB_COPY;
    ASSERT_EQ(KELDOR_OK, insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, 4, false))
        << insert->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, insert->bindParameter(2, KELDOR_HOSTTYPE_BLOB, &first, &copy, sizeof first, false))
        << insert->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, insert->execute());
    EXPECT_EQ(-10318, insert->error().getErrorCode()) << insert->error().getErrorText();

    // The live handle is a source.
    key = 2;
    ASSERT_EQ(KELDOR_OK, insert->bindParameter(2, KELDOR_HOSTTYPE_BLOB, &second, &copy, sizeof second, false))
        << insert->error().getErrorText();
    EXPECT_EQ(KELDOR_OK, insert->execute()) << insert->error().getErrorText();
    KELDOR_Statement* stored = run("SELECT k, LENGTH(b), HEX(b) FROM reuse_copies ORDER BY k");
    ASSERT_NE(nullptr, stored) << c->error().getErrorText();
    KELDOR_ResultSet* rows = stored->getResultSet();
    ASSERT_NE(nullptr, rows) << stored->error().getErrorText();
    std::vector<std::string> seen;
    KELDOR_Retcode moved;
    while ((moved = rows->next()) == KELDOR_OK) {
        char text[32] = {};
        KELDOR_Length length = 0;
        EXPECT_EQ(KELDOR_OK, rows->getObject(3, KELDOR_HOSTTYPE_ASCII, text, &length, sizeof text, true))
            << rows->error().getErrorText();
        seen.emplace_back(text);
    }
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, moved) << rows->error().getErrorText();
    EXPECT_EQ(std::vector<std::string>{"22222222"}, seen);
}

}  // namespace

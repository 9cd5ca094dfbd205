// Batches of SQL texts against the loopback test server: DDL and DML texts
// with failures among them give the statuses, row counts and errors that
// Python's sqlite3 gives for each text on its own, one request per text;
// queries are refused when queued, and an empty or cleared batch sends
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContextTesting.hpp"
#include "Interfaces/KELDOR/impl/statement/BatchServerTesting.hpp"
#include "Interfaces/KELDOR/impl/statement/StatementTesting.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"

namespace {

using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;
using keldor::test::occurrences;
using keldor::test::textFromHex;
using keldor::test::Ascii;

// Fixture whose tests share one server, started once for the suite, so each test works on table
// names of its own. A test connects, queues texts with add and runs the batch. It then compares
// the statuses, row total and errors held by the statement with what it expects, and counts the
// requests in the server's log. clearLog has to come just before the step under test, or requests
// sent earlier are counted too.
class StatementBatchTest : public keldor::test::BatchServerTest {
protected:
    static void SetUpTestSuite() { startServer(1); }

    // The length is passed in bytes and no terminator is relied on, so UCS-2 texts, whose ASCII
    // characters carry zero bytes, go through the same helper.
    KELDOR_Retcode add(const std::string& sql, KELDOR_StringEncodingType::Encoding encoding = Ascii) {
        return statement->addBatch(sql.data(), static_cast<long long>(sql.size()), encoding);
    }
    int error() const { return statement->applicationCheckError().getErrorCode(); }
    // Every error text of the statement, to show what a failed check met.
    std::string allErrors() const { return keldor::test::allErrorTexts(statement->applicationCheckError()); }
    // The statement's errors, code and text, in order.
    std::vector<std::pair<int, std::string>> errors() const {
        return keldor::test::errorList(statement->applicationCheckError());
    }
};

TEST_F(StatementBatchTest, TextsRunOneByOneAsSqliteRunsThem) {
    // Worked through: after the CREATE, the inserts and changes touch 1, 2, 2, 0 and 1 rows, 6 in
    // all. Four texts fail among them: the repeated k 1, the missing table, the second CREATE and
    // the NULL key. Texts that follow a failure must still run.
    const std::vector<std::string> texts = {
        "CREATE TABLE sb_items (k INTEGER NOT NULL UNIQUE, s VARCHAR(10))",
        "INSERT INTO sb_items VALUES (1, 'a')",
        "INSERT INTO sb_items VALUES (1, 'b')",
        "INSERT INTO sb_items SELECT 2, 'c' UNION ALL SELECT 3, 'd'",
        "UPDATE sb_items SET s = 'z' WHERE k >= 2",
        "INSERT INTO sb_missing VALUES (1)",
        "DELETE FROM sb_items WHERE k = 9",
        "CREATE TABLE sb_items (k INTEGER)",
        "INSERT INTO sb_items VALUES (NULL, 'n')",
        "DELETE FROM sb_items WHERE k = 3",
    };
    // For each text the oracle gives the outcome, the status and, for a failure, the error text in
    // hex. The size check guards the indexing by text further down.
    const auto expected = oracle("texts(" + hexArguments(texts) + ")");
    ASSERT_EQ(texts.size(), expected.size());

    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    // Each text commits on its own, as the oracle's do.
    connection.setAutoCommit(true);
    for (const std::string& t : texts) ASSERT_EQ(KELDOR_OK, add(t)) << statementError();
    // Each addBatch sets the row array size to the number of queued texts, so there is one status
    // slot per text.
    EXPECT_EQ(static_cast<KELDOR_Length>(texts.size()), statement->getRowArraySize());
    clearLog();
    EXPECT_EQ(KELDOR_OK, statement->executeBatch()) << allErrors();

    const std::string requests = log();
    int64_t total = 0;
    std::vector<std::string> failures;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const int status = std::stoi(expected[i][1]);
        EXPECT_EQ(status, statement->getRowStatus()[i]) << allErrors();
        // A negative status is a marker and not a row count, so it stays out of the total, just as
        // executeBatch adds only counts of zero or more.
        if (status >= 0) total += status;
        if (expected[i][0] == "failed") failures.push_back(textFromHex(expected[i][2]));
        // The quotes on both sides make this match a whole text and not a part of a longer one. A
        // failing text counts as well: it is sent once and not tried again.
        EXPECT_EQ(1u, occurrences(requests, "\"text\": \"" + texts[i] + "\"")) << allErrors();
    }
    EXPECT_EQ(total, statement->getRowsAffected()) << allErrors();
    const auto got = errors();
    ASSERT_EQ(failures.size(), got.size()) << allErrors();
    for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], got[i].second);
    // The first failure is the second insert, whose k 1 is already taken, so its code heads the
    // list. Errors are gathered in the order of the texts.
    EXPECT_EQ(301, got[0].first);

    // The texts stay queued: a second run runs them again.
    clearLog();
    // The batch still gives KELDOR_OK because one text that succeeds is enough: the UPDATE and the
    // DELETEs run without error on the rows left over.
    EXPECT_EQ(KELDOR_OK, statement->executeBatch()) << allErrors();
    EXPECT_EQ(1u, occurrences(log(), "\"text\": \"" + texts[1] + "\"")) << allErrors();
    // Text 1 gave status 1 in the first run. Its row is still there, so now the same insert breaks
    // the UNIQUE rule and the status has to change.
    EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[1]);
}

TEST_F(StatementBatchTest, EveryTextFailingGivesNotOkAndAllErrorsInOrder) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    const std::vector<std::string> texts = {"INSERT INTO sb_none VALUES (1)", "UPDATE sb_none2 SET k = 1",
                                            "DELETE FROM sb_none3"};
    const auto expected = oracle("texts(" + hexArguments(texts) + ")");
    for (const std::string& t : texts) ASSERT_EQ(KELDOR_OK, add(t)) << statementError();
    // KELDOR_NOT_OK comes back only when no text at all succeeded; a mixed batch reports KELDOR_OK
    // and leaves the failures to the statuses and the error list.
    EXPECT_EQ(KELDOR_NOT_OK, statement->executeBatch());
    const auto got = errors();
    ASSERT_EQ(3u, got.size()) << allErrors();
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[i]);
        EXPECT_EQ(textFromHex(expected[i][2]), got[i].second);
        EXPECT_EQ(259, got[i].first);
    }
    // The total starts at 0 and failed texts add nothing to it, so it is 0 here and not a negative
    // marker.
    EXPECT_EQ(0, statement->getRowsAffected());
}

TEST_F(StatementBatchTest, TextAnsweredWithAWarningCountsAsDone) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE sb_warned (k INTEGER)")) << statementError();
    ASSERT_EQ(KELDOR_OK, add("INSERT INTO sb_warned VALUES (1)")) << statementError();
    ASSERT_EQ(KELDOR_OK, add("INSERT INTO sb_warned VALUES (2)")) << statementError();
    // The first text's reply carries a warning beside its parts.
    s_server->fault("warning_only", "\"session\": " + std::to_string(keldor::test::lastSessionNumber(log())) +
                                        ", \"message_type\": 2");
    // The return code is plain KELDOR_OK even though a text was answered with a warning. A caller
    // learns of the warning only from the statement's error list.
    EXPECT_EQ(KELDOR_OK, statement->executeBatch()) << statementError();
    EXPECT_EQ(1, statement->getRowStatus()[0]) << allErrors();
    EXPECT_EQ(1, statement->getRowStatus()[1]) << allErrors();
    EXPECT_EQ(2, statement->getRowsAffected()) << allErrors();
    // Only the first text's warning is gathered. The second text returns without one, and the
    // gathered list replaces the statement's own error at the end.
    EXPECT_EQ(1u, errors().size()) << allErrors();
    EXPECT_TRUE(statement->applicationCheckError().isWarning()) << allErrors();
}

TEST_F(StatementBatchTest, QueriesAreRefusedWhenQueued) {
    struct Case {
        const char* sql;
        bool cesu8;
        KELDOR_Retcode rc;
    };
    // The refused texts show that leading blanks, an opening parenthesis and mixed case do not
    // hide a query. The last one is a query too, but it is held in CESU-8, which isQuery does not
    // read, so it is queued.
    const Case cases[] = {
        {"  (select 1 FROM dummy)", false, KELDOR_NOT_OK},
        {"SeLeCt * FROM dummy", false, KELDOR_NOT_OK},
        {"INSERT INTO sb_q VALUES (1)", false, KELDOR_OK},
        {"SELECT 1 FROM dummy", true, KELDOR_OK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        // The encoding in which a statement holds its texts is chosen by a connect property, so
        // each case needs a connection of its own.
        ASSERT_EQ(KELDOR_OK, connect({{"CESU8SQL", k.cesu8 ? "1" : "0"}})) << errorText();
        EXPECT_EQ(k.rc, add(k.sql)) << allErrors();
        EXPECT_EQ(k.rc == KELDOR_OK ? 0 : -10603, error()) << allErrors();
        // A refused text is released before it reaches the list, so the count stays 0.
        EXPECT_EQ(k.rc == KELDOR_OK ? 1u : 0u, statement->getBatchCount()) << allErrors();
        // Called by hand to end this case's connection. The test framework calls TearDown again
        // after the body, so the pointer is nulled and neither that call nor the next connect
        // finds the old statement.
        TearDown();
        statement = nullptr;
    }
}

TEST_F(StatementBatchTest, EmptyOrClearedBatchSendsNothing) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    clearLog();
    // No list exists until the first addBatch, and that gives KELDOR_NO_DATA_FOUND, not an error.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, statement->executeBatch());
    ASSERT_EQ(KELDOR_OK, add("INSERT INTO sb_cleared VALUES (1)")) << statementError();
    ASSERT_EQ(KELDOR_OK, add("INSERT INTO sb_cleared VALUES (2)")) << statementError();
    EXPECT_EQ(2, statement->getRowArraySize());
    EXPECT_EQ(KELDOR_OK, statement->clearBatch());
    EXPECT_EQ(1, statement->getRowArraySize());
    // clearBatch destroys the list itself and not just its texts, so the statement is back in the
    // state it had before the first add.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, statement->executeBatch());
    EXPECT_EQ(0u, occurrences(log(), "sb_cleared"));
}

// What executeBatch reports before running any text is its own: nothing
// of the execution before it.
TEST_F(StatementBatchTest, ABatchThatRunsNoTextKeepsNoErrorOfTheRunBefore) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_NOT_OK, run("INSERT INTO sb_no_such_table VALUES (1)"));
    ASSERT_NE(0, error());
    // The errors are cleared before the check for a missing list, so even this early return leaves
    // none of the failed insert's errors.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, statement->executeBatch()) << allErrors();
    EXPECT_EQ(0, error()) << statementError();

    ASSERT_EQ(KELDOR_OK, add("INSERT INTO sb_after_close VALUES (1)")) << statementError();
    // addBatch clears the errors as well, so a failure is needed after it for the next
    // executeBatch to have something old to drop.
    ASSERT_EQ(KELDOR_NOT_OK, run("INSERT INTO sb_no_such_table VALUES (1)"));
    connection.close(false, false, false);
    EXPECT_EQ(KELDOR_NOT_OK, statement->executeBatch());
    EXPECT_EQ(-10821, error()) << statementError();
    // Exactly one error: the one for the closed connection, without that of the failed insert.
    EXPECT_EQ(1u, statement->applicationCheckError().getErrorCount()) << allErrors();
}

// A statement whose every parsed reply carries the workload figures 5, 6, ...
class StatementWithFigures : public KELDOR::Statement {
public:
    using Statement::Statement;
    // The figures are filled in after the base class has parsed the reply, so that parsing cannot
    // overwrite them. A text that gets no reply never comes here.
    KELDOR_Retcode parseResult(KELDOR::ReplyPacket& reply, const TranslatorCollection* columns) override {
        const KELDOR_Retcode rc = Statement::parseResult(reply, columns);
        KELDOR::WorkloadReplayContextTesting::fill(KELDOR::StatementTesting::workloadReplayContext(*this), 5);
        return rc;
    }
};

TEST_F(StatementBatchTest, ATextFailingBeforeItIsSentAddsNoFiguresOfTheTextBefore) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE sb_figures (k INTEGER)")) << statementError();
    StatementWithFigures figures(connection);
    const std::string insert = "INSERT INTO sb_figures VALUES (1)";
    ASSERT_EQ(KELDOR_OK, figures.addBatch(insert.data(), static_cast<long long>(insert.size()), Ascii))
        << figures.applicationCheckError().getErrorText();
    // An empty text is refused by its execution, before any request.
    ASSERT_EQ(KELDOR_OK, figures.addBatch("", 0, Ascii)) << figures.applicationCheckError().getErrorText();
    const auto figuresErrors = [&] { return keldor::test::allErrorTexts(figures.applicationCheckError()); };
    EXPECT_EQ(KELDOR_OK, figures.executeBatch()) << figuresErrors();
    EXPECT_EQ(1, figures.getRowStatus()[0]) << figuresErrors();
    EXPECT_EQ(KELDOR_EXECUTE_FAILED, figures.getRowStatus()[1]);
    // Only the one reply counts.
    EXPECT_EQ(5, figures.getWorkloadReplayContext().getCpuTime()) << figuresErrors();
    EXPECT_EQ(12, figures.getWorkloadReplayContext().getStatementDependencyWaitTime()) << figuresErrors();
}

// A connection to the suite's server over a fault allocator.
struct FaultyConnectionBed : keldor::test::ConnectingTestBed {
    explicit FaultyConnectionBed(ubxc::allocator& allocator) : ConnectingTestBed(allocator) {}
};

// A second run that stops for memory half-way shows no row count of the
// first run for a text that did not run again.
TEST_F(StatementBatchTest, ABatchStoppedForMemoryShowsNoStatusOfATextNotRun) {
    // Declared before the bed, so it is destroyed after it: the bed may still give memory back to
    // this allocator while it goes.
    keldor::test::FaultAllocator faults;
    FaultyConnectionBed bed(faults);
    ASSERT_TRUE(bed.ok) << bed.errorText();
    ASSERT_EQ(KELDOR_OK, bed.connectTo(s_server->ports[0], User, Password)) << bed.errorText();
    bed.connection.setAutoCommit(true);
    KELDOR::Statement* s = bed.connection.createStatement();
    ASSERT_NE(nullptr, s) << bed.errorText();
    // The statement goes also when an assertion ends the test.
    struct Release {
        KELDOR::Connection& connection;
        KELDOR::Statement* statement;
        // Being declared after the bed, this object goes first, so the statement is released while
        // its connection still exists.
        ~Release() { connection.releaseStatement(statement); }
    } release{bed.connection, s};
    const std::string create = "CREATE TABLE sb_memory (k INTEGER)";
    ASSERT_EQ(KELDOR_OK, s->execute(create.data(), static_cast<long long>(create.size()), Ascii, true, false))
        << keldor::test::allErrorTexts(s->applicationCheckError());
    // The failing text makes the batch gather an error.
    const std::vector<std::string> texts = {"INSERT INTO sb_memory VALUES (1)",
                                            "INSERT INTO sb_memory_none VALUES (2)",
                                            "INSERT INTO sb_memory VALUES (3)"};
    for (const std::string& t : texts)
        ASSERT_EQ(KELDOR_OK, s->addBatch(t.data(), static_cast<long long>(t.size()), Ascii))
            << keldor::test::allErrorTexts(s->applicationCheckError());
    ASSERT_EQ(KELDOR_OK, s->executeBatch()) << keldor::test::allErrorTexts(s->applicationCheckError());
    // The third text must hold a row count from this run, or the rounds below would have no old
    // status that could show through.
    ASSERT_EQ(1, s->getRowStatus()[2]) << keldor::test::allErrorTexts(s->applicationCheckError());
    bool stoppedAfterTheFirstText = false;
    // A block that the heap beneath refused (no failure of this test's
    // making) can stop a run where none of its points would.
    bool heapRefused = false;
    // Each round runs the same batch again with another allocation failing. The table has no
    // UNIQUE column, so the inserts succeed however often they are repeated.
    failEachAllocationInTurn(faults, 5000, [&](AllocationPoint& point) {
        clearLog();
        point.failing([&] {
            // The return code is ignored because it depends on where the memory ran out: a run
            // that stops half-way gives KELDOR_NOT_OK even if its first text was done.
            s->executeBatch();
            heapRefused = heapRefused || faults.heapRefused();
        });
        const std::string sent = log();
        const auto wasSent = [&](size_t i) { return occurrences(sent, "\"text\": \"" + texts[i] + "\"") == 1; };
        // Notes that some round stopped between the first and the last text. Without such a round
        // the status checks below would pass without having tested anything.
        stoppedAfterTheFirstText = stoppedAfterTheFirstText || (wasSent(0) && !wasSent(2));
        for (size_t i = 0; i < texts.size(); ++i) {
            // A failed status is right for a text that was not sent and possible for one that was.
            // Any other status claims that the text ran, so this round's log must show it.
            if (s->getRowStatus()[i] == KELDOR_EXECUTE_FAILED) continue;
            EXPECT_TRUE(wasSent(i)) << "text " << i;
        }
    });
    EXPECT_TRUE(stoppedAfterTheFirstText)
        << (heapRefused ? "the heap refused a block: Memory allocation failed" : "");
    bed.connection.close(false, false, false);
}

// Clearing a batch whose run left errors needs no memory: with every
// allocation failing it still drops the texts and the errors. Texts left
// queued would run again ahead of the next batch's, each with a status of
// its own.
TEST_F(StatementBatchTest, ABatchClearedWithoutMemoryRunsNoneOfItsTextsAgain) {
    keldor::test::FaultAllocator faults;
    FaultyConnectionBed bed(faults);
    ASSERT_TRUE(bed.ok) << bed.errorText();
    ASSERT_EQ(KELDOR_OK, bed.connectTo(s_server->ports[0], User, Password)) << bed.errorText();
    KELDOR::Statement* s = bed.connection.createStatement();
    ASSERT_NE(nullptr, s) << bed.errorText();
    struct Release {
        KELDOR::Connection& connection;
        KELDOR::Statement* statement;
        ~Release() { connection.releaseStatement(statement); }
    } release{bed.connection, s};
    const auto errors = [&] { return keldor::test::allErrorTexts(s->applicationCheckError()); };
    const auto add = [&](const std::string& t) {
        return s->addBatch(t.data(), static_cast<long long>(t.size()), Ascii);
    };
    const std::string stale = "INSERT INTO sb_cleared_none VALUES (1)";
    const std::string next = "INSERT INTO sb_cleared_none VALUES (2)";
    ASSERT_EQ(KELDOR_OK, add(stale)) << errors();
    // Queued twice so that the row array size is 2 before the clearing, and the later check for 1
    // shows a real change.
    ASSERT_EQ(KELDOR_OK, add(stale)) << errors();
    // Both texts fail: the statement holds their errors.
    ASSERT_EQ(KELDOR_NOT_OK, s->executeBatch());
    ASSERT_NE(0u, s->applicationCheckError().getErrorCount());
    faults.failFrom(1);
    const KELDOR_Retcode cleared = s->clearBatch();
    // Failures are switched off before the checks, since the next add needs memory for its text
    // and its list.
    faults.failAt(0);
    EXPECT_EQ(KELDOR_OK, cleared) << errors();
    EXPECT_EQ(0u, s->applicationCheckError().getErrorCount()) << errors();
    EXPECT_EQ(1, s->getRowArraySize());
    ASSERT_EQ(KELDOR_OK, add(next)) << errors();
    // Only the new text is counted; with both old ones still queued the size would be 3.
    EXPECT_EQ(1, s->getRowArraySize());
    clearLog();
    // The table was never created, so this text fails too. The log, not the return code, tells
    // which texts were sent.
    EXPECT_EQ(KELDOR_NOT_OK, s->executeBatch());
    EXPECT_EQ(0u, occurrences(log(), stale)) << errors();
    EXPECT_EQ(1u, occurrences(log(), next)) << errors();
    bed.connection.close(false, false, false);
}

TEST_F(StatementBatchTest, UcsTwoTextsArriveAsTheirCharacters) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE sb_text (s VARCHAR(10))")) << statementError();
    // "INSERT INTO sb_text VALUES ('\u00e4\u20ac')" in UCS-2, little-endian.
    const std::u16string text = u"INSERT INTO sb_text VALUES ('\u00e4\u20ac')";
    std::string bytes;
    for (char16_t c : text) {
        // The low byte goes first: U+20AC becomes AC 20 and U+00E4 becomes E4 00. Every character
        // here fits in one 16-bit unit, so no surrogate pairs arise.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    ASSERT_EQ(KELDOR_OK, add(bytes, KELDOR_StringEncodingType::UCS2LE)) << statementError();
    EXPECT_EQ(KELDOR_OK, statement->executeBatch()) << statementError();
    EXPECT_EQ(1, statement->getRowStatus()[0]);
    // The same two characters written as UTF-8 bytes. The DELETE finds the row only if the UCS-2
    // text reached the server as those characters, so one affected row proves the conversion.
    EXPECT_EQ(KELDOR_OK, run("DELETE FROM sb_text WHERE s = '\xc3\xa4\xe2\x82\xac'")) << allErrors();
    EXPECT_EQ(1, statement->getRowsAffected()) << allErrors();
}

}  // namespace

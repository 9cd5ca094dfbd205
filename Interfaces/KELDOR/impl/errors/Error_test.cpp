// The error object: readers and return codes, appending, copy-on-write
// snapshots, counting without details when allocations fail (with the
// fault-injecting allocator), server messages in CESU-8, the SQL trace
// form and the stop-on-error count.
#include "Interfaces/KELDOR/impl/errors/Error.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionErrors.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/TestErrorOwner.hpp"
#include "ubx/base/new.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;

using keldor::test::alloc;

// Shared ground of the error tests. The owner stands for the connection item: recording through it
// reaches the runtime, where tests read the counted codes back. The helpers compare the two things
// an error keeps apart, the number of errors recorded and the list of details that found memory.
class ErrorTest : public ::testing::Test {
protected:
    // The order of these three matters: the controller is built from the runtime and the owner
    // from both, and they are destroyed in reverse, so no member outlives what it refers to.
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestErrorOwner owner{controller, runtime, alloc()};

    // The lock of a new error; a lock that finds no memory ends the test as
    // a shortage.
    Runtime::Spinlock* lock() {
        Runtime::Spinlock* made = runtime.createSpinlock(alloc());
        if (made == nullptr) throw std::bad_alloc();
        return made;
    }
    // Length of the published list, with an absent list read as 0. Subtracted from getErrorCount()
    // it gives the unstored errors: a count of 4 with 1 stored means three errors without details.
    // The local handle keeps the list alive while its size is read.
    std::size_t stored(const Error& e) {
        ErrorDetailsHandle list = e.getErrorDetails();
        return list.is_valid() ? list->size() : 0;
    }
    // An error that was counted without details must read as the memory failure at its own index.
    // The code is not checked here because getErrorCode() takes no index; tests that want it step
    // to the position first.
    void expectUnstoredAt(const Error& e, std::size_t index) {
        EXPECT_STREQ(e.getErrorText(index), "Memory allocation failed.");
        EXPECT_STREQ(e.getSQLState(index), "HY001");
        EXPECT_EQ(e.getSeverity(index), KELDOR_ERROR_SEVERITY_FATAL);
    }
};

// What every getter reads of an error that holds none.
void expectReadsAsNoError(Error& e) {
    // Takes the error by non-const reference because nextError() at the end may move the position.
    // Each reader has its own neutral value, and they differ in kind: an empty text, but "0000" as
    // the SQLSTATE and NONE as the severity, which is not the same as a warning's 0.
    EXPECT_FALSE(e);
    EXPECT_EQ(e.getErrorCode(), 0);
    EXPECT_STREQ(e.getErrorText(), "");
    EXPECT_STREQ(e.getSQLState(), "0000");
    EXPECT_EQ(e.getSeverity(), KELDOR_ERROR_SEVERITY_NONE);
    EXPECT_EQ(e.getReturnCode(), KELDOR_OK);
    EXPECT_FALSE(e.isWarning());
    EXPECT_FALSE(e.hasErrorAboveWarning());
    EXPECT_FALSE(e.nextError());
}

// A new error has no list at all, not an empty one, so this also covers the readers' path through
// an invalid handle.
TEST_F(ErrorTest, FreshErrorReadsAsNoError) {
    Error e(lock(), alloc());
    expectReadsAsNoError(e);
}

// The rows separate what the number decides from what the level decides. 314 and -10811 both
// become KELDOR_OVERFLOW; 0 is no error even at error level; 129 ends the transaction only as a
// fatal error, while -10807 does so at plain error level.
TEST_F(ErrorTest, ReturnCodeAndTruthByCurrentError) {
    struct Case {
        int number;
        ErrorLevelEnum level;
        KELDOR_Retcode code;
        bool set;
        bool warning;
        bool transactionEnd;
    } cases[] = {
        {1000, ErrorLevel_Warning, KELDOR_SUCCESS_WITH_INFO, false, true, false},
        {314, ErrorLevel_Error, KELDOR_OVERFLOW, true, false, false},
        {-10811, ErrorLevel_Error, KELDOR_OVERFLOW, true, false, false},
        {0, ErrorLevel_Error, KELDOR_OK, false, false, false},
        {-10807, ErrorLevel_Error, KELDOR_NOT_OK, true, false, true},
        {129, ErrorLevel_FatalError, KELDOR_NOT_OK, true, false, true},
        {129, ErrorLevel_Error, KELDOR_NOT_OK, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Recording appends and the readers report position 0, so a shared error would keep
        // showing the first row. Each case therefore gets its own.
        Error e(lock(), alloc());
        e.addSQLError(c.number, c.level, 7, "01000", "text", 4, KELDOR_StringEncodingType::UTF8);
        SCOPED_TRACE(keldor::test::recordedErrors(e));
        EXPECT_EQ(e.getReturnCode(), c.code);
        EXPECT_EQ(static_cast<bool>(e), c.set);
        EXPECT_EQ(e.isWarning(), c.warning);
        EXPECT_EQ(e.isTransactionEnd(), c.transactionEnd);
        // The cast works because the server's warning, error and fatal levels have the same values
        // as the first three severities. Reordering either enum would break addSQLError's mapping.
        EXPECT_EQ(e.getSeverity(), static_cast<Severity>(c.level));
    }
}

// Follows the position through two errors: it starts at 0 and recording the second error does not
// move it, so the plain readers still report the first one.
TEST_F(ErrorTest, RecordingAppendsAndTheHandleSteps) {
    Error e(lock(), alloc());
    e.setRuntimeError(owner, KELDOR_ERR_INVALID_PARAMETERINDEX_I, 4);
    e.setRuntimeError(owner, KELDOR_ERR_SESSION_NOT_CONNECTED);
    SCOPED_TRACE(keldor::test::recordedErrors(e));
    EXPECT_EQ(e.getErrorCount(), 2u);
    EXPECT_EQ(stored(e), 2u);
    EXPECT_STREQ(e.getErrorText(), "Invalid parameter index 4");
    EXPECT_STREQ(e.getSQLState(), "07009");
    EXPECT_STREQ(e.getErrorText(1), "Session not connected");
    // Position goes from 0 to 1, which is below the count of 2, so there is an error to read.
    EXPECT_TRUE(e.nextError());
    EXPECT_EQ(e.getErrorCode(), -10821);
    // Position reaches 2, the count, and the answer is false. Reading there is allowed and gives
    // the values of no error rather than repeating the last entry.
    EXPECT_FALSE(e.nextError());
    EXPECT_EQ(e.getErrorCode(), 0);
    EXPECT_STREQ(e.getSQLState(), "0000");
    e.clear();
    EXPECT_EQ(e.getErrorCount(), 0u);
    EXPECT_EQ(e.getPosition(), 0u);
    EXPECT_EQ(stored(e), 0u);
}

// A reader's handle must stay usable while other threads change the error. The handle taken after
// the first recording keeps its one entry although the error then grows to two and is cleared.
TEST_F(ErrorTest, SnapshotSurvivesLaterChanges) {
    Error e(lock(), alloc());
    e.setRuntimeError(owner, KELDOR_ERR_EMPTY_SQL_STATEMENT);
    ErrorDetailsHandle before = e.getErrorDetails();
    // Must stop the test here: if the first recording found no memory there is no list, and the
    // dereferences below would have nothing to point at.
    ASSERT_TRUE(before.is_valid()) << keldor::test::recordedErrors(e);
    e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
    e.clear();
    ASSERT_EQ(before->size(), 1u);
    EXPECT_EQ((*before)[0].getErrorCode(), -10601);
    // A count of 1 means the error let go of the old list when it published the next one. A higher
    // count would be a reference left behind in the error.
    EXPECT_EQ(before.use_count(), 1u);
}

TEST_F(ErrorTest, FailedAllocationCountsWithoutDetailsUntilClear) {
    keldor::test::FaultAllocator fa;
    {
        // Only the list is put on the fault allocator. The lock and the owner's texts come from
        // the ordinary one, so the injected failures hit the storing of details and not the setup.
        Error e(lock(), fa);
        e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
        // From here every request fails until failAt(0) turns the failures off again.
        fa.failFrom(1);
        // Storing this error takes a new list holding both entries. That fails, so the list with
        // the first entry stays published and only the count grows.
        e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
        fa.failAt(0);
        SCOPED_TRACE(keldor::test::recordedErrors(e));
        EXPECT_EQ(e.getErrorCount(), 2u);
        EXPECT_EQ(stored(e), 1u);
        // The position is still 0, and the entry stored there is untouched by the later failure.
        EXPECT_EQ(e.getErrorCode(), -10318);
        expectUnstoredAt(e, 1);
        EXPECT_TRUE(e.nextError());
        EXPECT_EQ(e.getErrorCode(), -10760);
        EXPECT_EQ(e.getReturnCode(), KELDOR_NOT_OK);
        // Memory is back, but the error keeps counting only.
        e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
        e.addSQLError(1, ErrorLevel_Error, 1, "", "x", 1, KELDOR_StringEncodingType::UTF8);
        // Two more recordings raise the count from 2 to 4 while one entry stays stored. Storing
        // the third error now would place it at index 1, which belongs to the lost second one, and
        // every later index would name the wrong error.
        EXPECT_EQ(e.getErrorCount(), 4u);
        EXPECT_EQ(stored(e), 1u);
        // The stop-on-error count sees the memory failure.
        runtime.counted.clear();
        e.traceErrorAndEvaluateTraceStopping(owner);
        // The newest error is at index 3, beyond the single stored entry, so the code counted is
        // the memory failure and not the -10318 that was passed in. The counter is emptied first
        // because the recordings above have already added to it.
        EXPECT_EQ(runtime.counted, std::vector<int>{-10760});
        e.clear();
        e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
        // Clearing also ends the counting-only state: the next error is stored again at index 0.
        EXPECT_EQ(e.getErrorCount(), 1u);
        EXPECT_EQ(stored(e), 1u);
    }
    // Checked after the inner scope, since the error holds its list until it is destroyed.
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

// Every allocation of a sequence of recordings fails in turn: the count is
// always right, what is stored is a prefix of what was recorded, and
// nothing leaks.
TEST_F(ErrorTest, EveryAllocationFailureKeepsCountAndPrefix) {
    keldor::test::FaultAllocator fa;
    // The batch is built on the ordinary allocator and outside the sweep, so its own construction
    // adds no failure points and its source entries are intact in each run.
    ErrorDetailsList batch(alloc());
    batch.push_back(ErrorDetails(11, KELDOR_ERROR_SEVERITY_ERROR, 1, "HY000", "batch 1", 7, alloc()));
    batch.push_back(ErrorDetails(12, KELDOR_ERROR_SEVERITY_ERROR, 1, "HY000", "batch 2", 7, alloc()));
    // The sweep swallows what a run throws and sees only the failures that
    // it armed: a shortage of the heap beneath (a lock, or the blocks of
    // the fault allocator itself) is kept to end the test as one.
    bool heapShortage = false;
    const size_t points = keldor::test::sweepAllocationFailures(fa, [&] {
        // A lock that cannot be had shows as null or as an exception. Both end up as a null
        // pointer here, so the one check below handles them and no error is built around a missing
        // lock.
        Runtime::Spinlock* spinlock = nullptr;
        try {
            spinlock = runtime.createSpinlock(alloc());
        } catch (const ubxc::bad_alloc&) {
        }
        if (spinlock == nullptr) {
            heapShortage = true;
            return;
        }
        Error e(spinlock, fa);
        // The codes in recording order, the batch counting as two: one client error, one server
        // warning, 11 and 12, one client error. That makes five, whatever was stored.
        const int expected[] = {-10318, 100, 11, 12, -10821};
        e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
        e.addSQLError(100, ErrorLevel_Warning, 1, "02000", "Row not found", 13, KELDOR_StringEncodingType::UTF8);
        e.addErrorCollection(batch);
        e.setRuntimeError(owner, KELDOR_ERR_SESSION_NOT_CONNECTED);
        // Details missing although the armed failure was not reached can only come from a real
        // shortage, which says nothing about the error class. It is noted, not judged.
        if (!fa.failureHit() && stored(e) < e.getErrorCount()) heapShortage = true;
        SCOPED_TRACE(keldor::test::recordedErrors(e));
        EXPECT_EQ(e.getErrorCount(), 5u);
        const std::size_t n = stored(e);
        // Checks the prefix rule index by index. With n = 2, indexes 0 and 1 must hold -10318 and
        // 100, and indexes 2 to 4 must read as the memory failure; a gap or a swapped entry would
        // fail here.
        for (std::size_t i = 0; i < 5; ++i) {
            if (i < n) EXPECT_EQ(e.getErrorDetails()->at(i).getErrorCode(), expected[i]);
            else expectUnstoredAt(e, i);
        }
    });
    // Thrown out here because the sweep would swallow it inside the lambda.
    if (heapShortage) throw std::bad_alloc();
    // Guards against an empty success: a sweep that met hardly any allocations would have tested
    // nothing.
    EXPECT_GT(points, 4u);
}

// Clearing needs no memory: with every allocation failing, an error that
// holds stored errors, unstored ones or both reads as a new error after the
// clear. Errors counted for want of memory after it are seen as the
// shortage by every reader, the stop-on-error count and a copy included.
TEST_F(ErrorTest, ClearNeedsNoMemory) {
    // Checked at compile time, without calling anything: callers may clear on paths where an
    // exception could not be handled.
    static_assert(noexcept(std::declval<Error&>().clear()));
    // The three states a clear can meet: a list alone, a list with a longer count, and a count
    // with no list. In the middle row one error is stored and two follow uncounted in the list,
    // giving a total of 3.
    const struct {
        const char* what;
        int stored;
        int unstored;
    } cases[] = {{"stored errors", 2, 0}, {"stored, then unstored errors", 1, 2}, {"unstored errors", 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keldor::test::FaultAllocator fa;
        {
            Error e(lock(), fa);
            for (int i = 0; i < c.stored; ++i) e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
            fa.failFrom(1);
            for (int i = 0; i < c.unstored; ++i) e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
            ASSERT_EQ(e.getErrorCount(), static_cast<uint64_t>(c.stored + c.unstored))
                << keldor::test::recordedErrors(e);
            ASSERT_EQ(stored(e), static_cast<std::size_t>(c.stored)) << keldor::test::recordedErrors(e);
            // Moves the position off 0. Without this step a clear that forgot to reset the
            // position would pass unnoticed.
            e.nextError();

            // Armed anew so that failureHit() speaks for the clear alone; in two of the cases the
            // recordings above have already run into failures.
            fa.failFrom(1);
            e.clear();
            EXPECT_FALSE(fa.failureHit()) << "the clear asked for memory";
            SCOPED_TRACE(keldor::test::recordedErrors(e));
            EXPECT_EQ(e.getErrorCount(), 0u);
            EXPECT_EQ(e.getPosition(), 0u);
            EXPECT_EQ(stored(e), 0u);
            expectReadsAsNoError(e);

            runtime.counted.clear();
            // Memory is still failing, so the first error after the clear has no list to go into.
            // It must be seen all the same, with the count of 1 as the only trace of it.
            e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
            EXPECT_EQ(e.getErrorCount(), 1u);
            expectUnstoredAt(e, 0);
            EXPECT_EQ(e.getReturnCode(), KELDOR_NOT_OK);
            // Recording through the owner runs the trace step by itself, and with no stored detail
            // it counts the memory failure's code.
            EXPECT_EQ(runtime.counted, std::vector<int>{-10760});
            // The copy has working memory but there is no list to share. It must take the shortage
            // over from the count alone, or it would look like an error that holds nothing.
            Error copy(e, lock(), alloc());
            EXPECT_EQ(copy.getErrorCount(), 1u);
            expectUnstoredAt(copy, 0);

            fa.failAt(0);
            e.clear();
            e.setRuntimeError(owner, KELDOR_ERR_SESSION_NOT_CONNECTED);
            EXPECT_EQ(e.getErrorCount(), 1u) << keldor::test::recordedErrors(e);
            EXPECT_EQ(stored(e), 1u) << keldor::test::recordedErrors(e);
            EXPECT_EQ(e.getErrorCode(), -10821) << keldor::test::recordedErrors(e);
        }
        EXPECT_EQ(fa.liveBlocks(), 0u);
    }
}

TEST_F(ErrorTest, AddCopiesIntoEmptyAndDropsTheListWhenMemoryRunsOut) {
    // Declared before the errors that draw from it, so that it is destroyed after they have
    // returned their blocks.
    keldor::test::FaultAllocator fa;
    Error other(lock(), alloc());
    other.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
    other.setRuntimeError(owner, KELDOR_ERR_ROW_NOT_FOUND);
    // Leaves the source at position 1, so that the checks below can tell whether the position is
    // taken over along with the errors.
    other.nextError();

    Error empty(lock(), fa);
    // An error that holds nothing takes the other's position as well as its entries, so the
    // current error is the second one, 100, and not -10318 at index 0.
    empty.add(other);
    EXPECT_EQ(empty.getErrorCount(), 2u);
    EXPECT_EQ(empty.getPosition(), 1u);
    EXPECT_EQ(empty.getErrorCode(), 100);
    // Adding an error to itself changes nothing; a plain append would have doubled the count to 4.
    empty.add(empty);
    EXPECT_EQ(empty.getErrorCount(), 2u);
    // A cleared error takes the other's errors as a new one does.
    empty.clear();
    empty.add(other);
    EXPECT_EQ(empty.getErrorCount(), 2u);
    EXPECT_EQ(empty.getPosition(), 1u);
    EXPECT_EQ(empty.getErrorCode(), 100);

    Error some(lock(), fa);
    some.setRuntimeError(owner, KELDOR_ERR_EMPTY_SQL_STATEMENT);
    fa.failFrom(1);
    some.add(other);
    fa.failAt(0);
    // One error of its own plus two added make 3, and none of them is stored: a failed add gives
    // up the list already held, unlike a failed single recording, which keeps it. All three
    // indexes then read as the memory failure.
    EXPECT_EQ(some.getErrorCount(), 3u);
    EXPECT_EQ(stored(some), 0u);
    for (std::size_t i = 0; i < 3; ++i) expectUnstoredAt(some, i);
}

TEST_F(ErrorTest, ServerTextsAreStoredAsUtf8WithWhatCannotBeReadReplaced) {
    // A server error whose text is malformed is still the server's error:
    // its code, SQLSTATE, level and position stay, and only what cannot be
    // read becomes U+FFFD (EF BF BD).
    struct Case {
        const char* what;
        KELDOR_StringEncodingType::Encoding encoding;
        std::string text;
        std::string stored;
    };
    constexpr auto Cesu8 = KELDOR_StringEncodingType::CESU8;
    constexpr auto Utf8 = KELDOR_StringEncodingType::UTF8;
    const std::string fffd = "\xEF\xBF\xBD";
    // Two examples. ED A0 BD and ED B8 80 are the surrogates D83D and DE00; together they are
    // U+1F600, stored as F0 9F 98 80. In the pair cut by the end the high surrogate stands alone
    // and ED B8 is incomplete, so each becomes one U+FFFD. Text announced as UTF-8 is not
    // examined, so even a cut sequence stays byte for byte.
    const Case cases[] = {
        {"a surrogate pair", Cesu8, "t\xED\xA0\xBD\xED\xB8\x80!", "t\xF0\x9F\x98\x80!"},
        {"the four-byte form", Cesu8, "t\xF0\x9F\x98\x80!", "t" + fffd + "!"},
        {"a lone high surrogate", Cesu8, "t\xED\xA0\xBD!", "t" + fffd + "!"},
        {"a lone high surrogate at the end", Cesu8, "t\xED\xA0\xBD", "t" + fffd},
        {"a high surrogate before a BMP character", Cesu8, "t\xED\xA0\xBD\xE2\x82\xAC", "t" + fffd + "\xE2\x82\xAC"},
        {"a lone low surrogate", Cesu8, "t\xED\xB8\x80!", "t" + fffd + "!"},
        {"a pair cut by the end", Cesu8, "t\xED\xA0\xBD\xED\xB8", "t" + fffd + fffd},
        {"a sequence cut by the end", Cesu8, "t\xE2\x82", "t" + fffd},
        {"a continuation byte first", Cesu8, "\x80t", fffd + "t"},
        {"an empty text", Cesu8, "", ""},
        {"UTF-8 as it stands", Utf8, "t\xF0\x9F\x98\x80!", "t\xF0\x9F\x98\x80!"},
        {"malformed UTF-8 as it stands", Utf8, "t\xE2\x82", "t\xE2\x82"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Error e(lock(), alloc());
        // The length is passed apart from the pointer and decides where the text ends, which is
        // what makes the cut sequences at the end meaningful.
        e.addSQLError(259, ErrorLevel_Warning, 12, "42S02", k.text.data(), k.text.size(), k.encoding);
        ASSERT_EQ(stored(e), 1u) << keldor::test::recordedErrors(e);
        EXPECT_EQ(e.getErrorCode(), 259);
        EXPECT_EQ(std::string(e.getErrorText()), k.stored);
        EXPECT_STREQ(e.getSQLState(), "42S02");
        EXPECT_EQ(e.getSeverity(), KELDOR_ERROR_SEVERITY_WARNING);
        EXPECT_EQ(e.getErrorDetails()->front().getPosition(), 12);
    }
}

// A text that is neither CESU-8 nor UTF-8 yields no detail at all, not a detail with an empty
// text. The error is not lost, though: the count says 1, and a reader finds the memory failure in
// place of -2.
TEST_F(ErrorTest, ServerTextInAnotherEncodingIsCountedNotStored) {
    Error e(lock(), alloc());
    e.addSQLError(-2, ErrorLevel_Error, 3, "42000", "abc", 3, KELDOR_StringEncodingType::Ascii);
    EXPECT_EQ(e.getErrorCount(), 1u);
    EXPECT_EQ(stored(e), 0u);
}

TEST_F(ErrorTest, UnexpectedExceptionDescribesItsFirstMessage) {
    Error e(lock(), alloc());
    // Two numbers are in play: the exception's own, 200104, ends up inside the text together with
    // its file and line, while the recorded error carries -10910.
    ubxc::exception ex("Source.cpp", 17, KELDOR__ERR_KELDOR_PROTOCOL_ERROR());
    // An exception that found no memory for its message holds none.
    if (ex.begin() == ex.end()) throw std::bad_alloc();
    e.setUnexpectedException(owner, ex, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
    SCOPED_TRACE(keldor::test::recordedErrors(e));
    EXPECT_STREQ(e.getErrorText(), "Internal Error: Unhandled exception Source.cpp:17 - (200104) Protocol error");
    EXPECT_EQ(e.getSeverity(), KELDOR_ERROR_SEVERITY_FATAL);
    // The SQLSTATE and severity are the same as those of a memory failure; only the code tells the
    // two apart.
    EXPECT_STREQ(e.getSQLState(), "HY001");
    EXPECT_EQ(e.getErrorCode(), -10910);
}

// An exception whose message found no memory keeps its number in the
// detail, and its fallback text names the loss: a shortage (or the store's
// refusal of a key) stays what it was, never "(0) unknown". An exception
// that carries no number is described as unknown.
TEST_F(ErrorTest, UnexpectedExceptionThatLostItsMessageKeepsItsNumber) {
    keldor::test::FaultAllocator fa;
    // The fallback text names the exception's number and where it was
    // raised, then the loss.
    const struct {
        bool numbered;
        const char* begins;
        const char* ends;
    } cases[] = {
        {true, "Internal Error: Unhandled exception unknown:0 - (200104) ",
         "No further info because of bad allocation in exception object."},
        {false, "Internal Error: Unhandled exception unknown:0 - (0) unknown", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.numbered ? "numbered" : "without a number");
        Error e(lock(), alloc());
        {
            // Fails the exception's first request, the one for its message, and is turned off
            // right after so that recording the error itself has memory.
            fa.failAt(1);
            ubxc::exception numbered(fa, __FILE__, __LINE__, KELDOR__ERR_KELDOR_PROTOCOL_ERROR(), nullptr);
            fa.failAt(0);
            // The case is only reached if the message is really missing; otherwise the ordinary
            // path of the test above would be tested again.
            ASSERT_EQ(numbered.begin(), numbered.end());
            // Built without an error code, so there is no number to keep and the text must say (0)
            // unknown.
            const ubxc::exception plain;
            e.setUnexpectedException(owner, k.numbered ? numbered : plain, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
        }
        // The exceptions are gone by now. The recorded text must be the error's own copy, not a
        // view into them.
        SCOPED_TRACE(keldor::test::recordedErrors(e));
        const std::string text = e.getErrorText();
        EXPECT_EQ(0u, text.find(k.begins));
        EXPECT_TRUE(text.ends_with(k.ends));
        EXPECT_EQ(-10910, e.getErrorCode());
        EXPECT_EQ(0u, fa.liveBlocks());
    }
}

TEST_F(ErrorTest, ConversionFailuresBecomeClientErrorsByTheirCode) {
    using namespace KELDOR::Conversion;
    // The conversion's code picks the client error, and two codes may share one: illegal date and
    // failed conversion both give -10427. Type codes without a name still produce a message, 200
    // as INVALID(200) and host type 99 as UNKNOWN, and an overflow without a value says 'unknown'
    // in its place.
    const struct {
        const ubxc::impl::ErrorCodeImpl& (*code)();
        bool fixed;  // a packed-decimal target of precision 5 and scale 2
        unsigned char sourceType;
        int32_t hostType;
        const char* value;
        int number;
        const char* sqlstate;
        const char* message;
    } cases[] = {
        {Conversion__ERR_CONVERSION_NOT_SUPPORTED, false, 2, 15, nullptr, -10301, "",
         "Invalid host type (DATE) for parameter (3)"},
        {Conversion__ERR_DATAOFFSET_UNSUPPORTED, false, 2, 15, nullptr, -10323, "HY019",
         "Non-character and non-binary data for parameter/column (3) was tried to read piecewise"},
        {Conversion__ERR_NUMERIC_OVERFLOW, true, 5, 30, ".12345E3", -10811, "",
         "Numeric overflow for parameter/column (3) source type DECIMAL, target type PACKED(8,3), "
         "value '.12345E3', target precision 5, target scale 2"},
        {Conversion__ERR_NUMERIC_OVERFLOW, true, 5, 30, nullptr, -10811, "",
         "Numeric overflow for parameter/column (3) source type DECIMAL, target type PACKED(8,3), "
         "value 'unknown', target precision 5, target scale 2"},
        {Conversion__ERR_NUMERIC_OVERFLOW, false, 4, 6, "300", -10811, "",
         "Numeric overflow for parameter/column (3) source type BIGINT, target type INT1, value '300'"},
        {Conversion__ERR_NUMERIC_OVERFLOW, false, 4, 6, nullptr, -10811, "",
         "Numeric overflow for parameter/column (3) source type BIGINT, target type INT1, value 'unknown'"},
        {Conversion__ERR_INVALID_NUMERIC_VALUE, false, 128 + 28, 10, "x", -10802, "",
         "Invalid numeric value for parameter/column (3) source type BOOLEAN_NULL, target type INT4"},
        {Conversion__ERR_ILLEGAL_DATE_VALUE, false, 29, 15, "2024-13-01", -10427, "",
         "Conversion of parameter/column (3) from data type STRING to DATE failed"},
        {Conversion__ERR_CONVERSION_FAILED, false, 200, 99, nullptr, -10427, "",
         "Conversion of parameter/column (3) from data type INVALID(200) to UNKNOWN failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Error e(lock(), alloc());
        const auto type = static_cast<DataTypeCodeEnum>(c.sourceType);
        // Takes the base class so that both kinds of exception go through the same call.
        // setConversionError must find the precision and scale from the object itself.
        auto record = [&](OutputConversionException& ex) {
            ex.setSourceType(type);
            ex.setTargetType(c.hostType);
            e.setConversionError(owner, ex, 3);
        };
        // The kind of exception, not its code, adds the precision and scale: both branches can
        // raise a numeric overflow, but only this one has 5 and 2 to append to the message.
        if (c.fixed) {
            FixedPrecisionScaleOutputConversionException ex(__FILE__, __LINE__, c.code(), c.value, KELDOR_NOT_OK, 5, 2);
            record(ex);
        } else {
            OutputConversionException ex(__FILE__, __LINE__, c.code(), c.value, KELDOR_NOT_OK);
            record(ex);
        }
        SCOPED_TRACE(keldor::test::recordedErrors(e));
        EXPECT_EQ(e.getErrorCount(), 1u);
        EXPECT_EQ(e.getErrorCode(), c.number);
        EXPECT_STREQ(e.getSQLState(), c.sqlstate);
        EXPECT_STREQ(e.getErrorText(), c.message);
    }
}

// The source type's name built without memory, at each request in turn:
// the error is the shortage, never a message with a cut name.
TEST_F(ErrorTest, AConversionErrorWhoseSourceNameFindsNoMemoryIsTheShortage) {
    using namespace KELDOR::Conversion;
    keldor::test::FaultAllocator fa;
    // Shares runtime and controller with the fixture but hands out failing memory. The error below
    // keeps the ordinary allocator, so what fails is the building of texts for the owner, not the
    // storing of the entry.
    keldor::test::TestErrorOwner faulty{controller, runtime, fa};
    keldor::test::failEachAllocationInTurn(fa, 50, [&](keldor::test::AllocationPoint& point) {
        Error e(lock(), alloc());
        OutputConversionException ex(__FILE__, __LINE__, Conversion__ERR_NUMERIC_OVERFLOW(), "300", KELDOR_NOT_OK);
        ex.setSourceType(static_cast<DataTypeCodeEnum>(4));
        ex.setTargetType(6);
        // Only this call runs under the armed failure; the exception and the error are prepared
        // outside it.
        point.failing([&] { e.setConversionError(faulty, ex, 3); });
        EXPECT_EQ(e.getErrorCount(), 1u);
        // One error is counted either way. A run whose failure was reached must show the shortage,
        // and one that got through must show the whole message, so a message with a shortened type
        // name fits neither branch.
        if (point.hit()) {
            EXPECT_EQ(e.getErrorCode(), -10760);
        } else {
            EXPECT_STREQ(e.getErrorText(),
                         "Numeric overflow for parameter/column (3) source type BIGINT, target type INT1, value '300'");
        }
    });
}

// A conversion error that is recorded but whose trace step then runs out of
// memory is one error, not two.
TEST_F(ErrorTest, AConversionErrorWhoseTraceFailsIsCountedOnce) {
    using namespace KELDOR::Conversion;
    Error e(lock(), alloc());
    OutputConversionException ex(__FILE__, __LINE__, Conversion__ERR_CONVERSION_FAILED(), nullptr, KELDOR_NOT_OK);
    ex.setSourceType(static_cast<DataTypeCodeEnum>(29));
    ex.setTargetType(15);
    // Makes the step after recording fail, when the entry is already published. Handling that
    // failure by counting another error would give 2 for one failed conversion.
    runtime.failCounting = true;
    EXPECT_NO_THROW(e.setConversionError(owner, ex, 3));
    runtime.failCounting = false;
    EXPECT_EQ(e.getErrorCount(), 1u);
    EXPECT_EQ(e.getErrorCode(), -10427);
}

// Covers one heading for each of three levels. An error without an SQLSTATE still prints its line,
// so each entry keeps its four lines and the output can be split by counting them.
TEST_F(ErrorTest, SqlTraceWritesFourLinesPerError) {
    Error e(lock(), alloc());
    e.addSQLError(100, ErrorLevel_Warning, 1, "02000", "Row not found", 13, KELDOR_StringEncodingType::UTF8);
    e.addSQLError(-10807, ErrorLevel_FatalError, 1, "", "down", 4, KELDOR_StringEncodingType::UTF8);
    e.setRuntimeError(owner, KELDOR_ERR_INVALID_LOB);
    ubxc::basic_ostringstream<char> s(alloc());
    e.sqltrace(s);
    // A stream whose buffer finds no memory marks itself bad.
    if (!s.good()) throw std::bad_alloc();
    SCOPED_TRACE(keldor::test::recordedErrors(e));
    EXPECT_STREQ(s.c_str(),
                 "SQL WARNING  :\n  SQLCODE  : 100\n  SQLSTATE : 02000\n  MESSAGE  : Row not found\n"
                 "SQL ERROR (CONNECTION RELEASING)  :\n  SQLCODE  : -10807\n  SQLSTATE : \n  MESSAGE  : down\n"
                 "SQL ERROR  :\n  SQLCODE  : -10318\n  SQLSTATE : HY010\n  MESSAGE  : Invalid LOB object\n");
}

TEST_F(ErrorTest, StopOnErrorCountsTheNewestCode) {
    Error e(lock(), alloc());
    e.addSQLError(0, ErrorLevel_Error, 1, "", "", 0, KELDOR_StringEncodingType::UTF8);
    // A server error is not traced by addSQLError, so the step is called by hand. Code 0 is no
    // error, and nothing may be counted for it.
    e.traceErrorAndEvaluateTraceStopping(owner);
    EXPECT_TRUE(runtime.counted.empty()) << keldor::test::recordedErrors(e);
    runtime.stopCode = -10821;
    e.setRuntimeError(owner, KELDOR_ERR_SESSION_NOT_CONNECTED);
    SCOPED_TRACE(keldor::test::recordedErrors(e));
    // The position is still 0, at the entry with code 0, yet -10821 is counted: the step looks at
    // the newest entry, not the current one. It appears once, because recording through the owner
    // has already run the step.
    EXPECT_EQ(runtime.counted, std::vector<int>{-10821});
    EXPECT_EQ(runtime.stops, 1);
}

// The process-wide error serves every handle that falls back to it: a
// handle stepping to a next error or clearing it leaves it as it is for the
// others.
TEST(ErrorOutOfMemory, ProcessWideErrorNeedsNoMemory) {
    Error& e = Error::getOutOfMemoryError();
    EXPECT_EQ(&e, &Error::getOutOfMemoryError());
    // An ordinary error with one entry would answer false too, but its position would then be past
    // the end and its code 0. The code read after this call and the clear shows that neither took
    // effect.
    EXPECT_FALSE(e.nextError());
    e.clear();
    EXPECT_EQ(e.getErrorCount(), 1u);
    EXPECT_EQ(e.getErrorCode(), -10760);
    EXPECT_STREQ(e.getErrorText(), "Memory allocation failed.");
    EXPECT_STREQ(e.getSQLState(), "HY001");
    EXPECT_EQ(e.getSeverity(), KELDOR_ERROR_SEVERITY_FATAL);
    EXPECT_EQ(e.getReturnCode(), KELDOR_NOT_OK);
    // Nothing is stored: the count of 1 with no list is enough for the readers to report the
    // shortage, which is why this error works when there is no memory left.
    EXPECT_FALSE(e.getErrorDetails().is_valid());
}

} // namespace

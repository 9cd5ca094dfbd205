// The error state of one connection item: an ordered list of error details
// (number, severity, position, SQLSTATE, UTF-8 message), the count of errors
// recorded since the last clear, and the position the single-error readers
// report.
//
// The list is never changed in place: every change builds a new list and
// publishes it with one pointer swap under the error's lock, and readers work
// on a counted reference to the list they found. When memory runs out the
// error is still counted; the positions beyond the stored list then read as
// "Memory allocation failed." (-10760, HY001, fatal), and later errors are
// only counted until the next clear.
//
// An error belongs to one item. The threads that share an item (a
// connection) may record, read and clear its error at once: readers see a
// consistent list and count, and each reads what the last change left.
// Recording appends: callers clear the error first when they want a fresh
// state.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/StringEncodingType.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class ErrorOwner;

enum Severity : int32_t {
    KELDOR_ERROR_SEVERITY_WARNING = 0,
    KELDOR_ERROR_SEVERITY_ERROR = 1,
    KELDOR_ERROR_SEVERITY_FATAL = 2,
    KELDOR_ERROR_SEVERITY_NONE = 3,
};

// One error. Copied only together with the allocator of the list that
// receives the copy.
class ErrorDetails {
public:
    // A client error of the table row of errorCode, its message formatted
    // from the arguments; severity error, position 1.
    ErrorDetails(ErrorOwner& owner, ErrorCode errorCode, ...);
    // The values as given; message is messagelength bytes; a null or empty
    // sqlstate leaves the SQLSTATE empty, else its first five bytes count.
    ErrorDetails(int errorcode, Severity severity, int position, const char* sqlstate, const char* message,
                 std::size_t messagelength, ubxc::allocator& allocator);
    ErrorDetails(const ErrorDetails& other, ubxc::allocator& allocator);
    ErrorDetails(const ErrorDetails&) = delete;
    ErrorDetails& operator=(const ErrorDetails&) = delete;

    int32_t getErrorCode() const { return errorcode; }
    Severity getSeverity() const { return severity; }
    int32_t getPosition() const { return position; }
    // Five characters and a terminating zero; empty when none was given.
    const char* getSQLState() const { return sqlstate; }
    const ubxc::string& getMessage() const { return message; }

private:
    int32_t errorcode;
    Severity severity;
    int32_t position;
    char sqlstate[6];
    ubxc::string message;
};

using ErrorDetailsList = ubxc::vector<ErrorDetails>;
using ErrorDetailsHandle = ubxc::smart_ptr<ErrorDetailsList>;

class Error {
public:
    struct OutOfMemoryTag {};
    static const char* const MEMORY_ALLOCATION_FAILED_MESSAGE;  // "Memory allocation failed."
    static constexpr int32_t MEMORY_ALLOCATION_FAILED_CODE = -10760;

    // An empty error that owns lock (deleted with the error).
    Error(Runtime::Spinlock* lock, ubxc::allocator& allocator);
    // Shares e's list (no copy) and takes over its count and position.
    Error(const Error& e, Runtime::Spinlock* lock, ubxc::allocator& allocator);
    explicit Error(const OutOfMemoryTag&);
    ~Error();
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    // The process-wide error that needs no memory: one unstored error.
    static Error& getOutOfMemoryError();

    // Reading. An index of all ones means the current position.
    ErrorDetailsHandle getErrorDetails() const;
    int getErrorCode() const;
    // Valid until the error's next change or clear.
    const char* getErrorText(std::size_t index = static_cast<std::size_t>(-1)) const;
    Severity getSeverity(std::size_t index = static_cast<std::size_t>(-1)) const;
    const char* getSQLState(std::size_t index = static_cast<std::size_t>(-1)) const;
    bool isWarning() const;
    // Whether any entry, not only the current one, is an error: a code
    // other than 0 with a severity above warning (an unstored one counts).
    bool hasErrorAboveWarning() const;
    // Set: an error other than a warning, with a number other than 0.
    explicit operator bool() const;
    KELDOR_Retcode getReturnCode() const;
    bool isTransactionEnd() const;
    uint64_t getErrorCount() const { return m_total_errors; }
    uint64_t getPosition() const { return m_it_position; }
    // Steps the current position; false once it reaches the count.
    bool nextError();

    // Recording; all append and count.
    void setRuntimeError(ErrorOwner& owner, ErrorCode error, ...);
    void setRuntimeError(ErrorCode error, va_list ap);
    void setFromRuntimeError(ErrorCode errorcode, Runtime::Error& error);
    // One client error for a failed output conversion of column or
    // parameter index, chosen by the conversion's error code. Throws nothing:
    // when even the type names cannot be built, the error is only counted.
    void setConversionError(ErrorOwner& owner, const Conversion::OutputConversionException& ex, int index);
    void setUnexpectedException(ErrorOwner& owner, const ubxc::exception& ex, ErrorCode ec);
    // The server's error level maps onto the first three severities by value.
    void addSQLError(int errorcode, Communication::Protocol::ErrorLevelEnum severity, int errorposition, const char* sqlstate, const char* message,
                     std::size_t messagelength, KELDOR_StringEncodingType::Encoding encoding);
    void addErrorCollection(const ErrorDetailsList& details);
    void add(const Error& other);
    void assign(const Error& other);
    // Forgets all errors and sets the position to 0. Needs no memory and
    // throws nothing: the empty state is no list with count 0, the state of
    // a new error. The out-of-memory error stays as it is.
    void clear() noexcept;
    void addMemoryAllocationFailed(std::size_t count);

    // Primitives.
    void setErrorDetails(const ErrorDetailsHandle& details);
    static ErrorDetailsHandle cloneErrorDetails(const ErrorDetailsHandle& details, ubxc::allocator& allocator);

    // Trace output: one error as four lines, or all of them.
    void sqltrace(ubxc::basic_ostream<char>& s, std::size_t index) const;
    void sqltrace(ubxc::basic_ostream<char>& s) const;
    // Writes the error into the SQL or debug trace and counts its newest
    // error code for the runtime's stop-on-error rule.
    void traceErrorAndEvaluateTraceStopping(ErrorOwner& owner);

private:
    // What the readers report at one position.
    struct View {
        int32_t errorcode;
        Severity severity;
        const char* sqlstate;
        const char* message;
    };
    // The list and the count as one change left them, read together.
    struct State {
        ErrorDetailsHandle list;
        uint64_t total;
    };
    State state() const;
    static View view(const State& state, std::size_t index);
    std::size_t resolve(std::size_t index) const {
        return index == static_cast<std::size_t>(-1) ? static_cast<std::size_t>(m_it_position) : index;
    }
    // Unstored errors exist: the count exceeds the stored list.
    static bool hasUnstored(const State& state);
    // Publishes list with the count grown by added, when list and count are
    // still the expected ones; false when another change came in between.
    bool publishIf(const State& expected, const ErrorDetailsHandle& list, uint64_t added);
    // Publishes list and total whatever came before.
    void publish(const ErrorDetailsHandle& list, uint64_t total);
    // Counts errors that are not stored.
    void countUnstored(uint64_t count);
    // Appends one detail built by make (on the list's allocator), or counts
    // the error only when memory runs out or errors are already unstored.
    template <class Make>
    void recordOne(Make make);
    // Appends count details by append to a copy of the list and publishes it.
    template <class Append>
    void appendAll(uint64_t count, Append append);
    static void sqltrace(ubxc::basic_ostream<char>& s, const State& state, std::size_t index);

    Runtime::Spinlock* m_error_details_lock;
    ErrorDetailsHandle m_error_details;
    ubxc::allocator& m_allocator;
    // The threads that share an item (a connection's) record, read and
    // clear its error: the list is read and replaced under the spin lock,
    // the count and the position are atomic.
    std::atomic<uint64_t> m_total_errors;
    std::atomic<uint64_t> m_it_position;
};

} // namespace KELDOR

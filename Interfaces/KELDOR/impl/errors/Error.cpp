// The error object: copy-on-write detail lists, counting without details
// when memory runs out, the readers, and the error side of the trace.
#include "Interfaces/KELDOR/impl/errors/Error.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorTable.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorOwner.hpp"
#include "Interfaces/KELDOR/impl/errors/ServerErrorText.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionErrors.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "ubx/base/exception_note.hpp"
#include "ubx/base/new.hpp"
#include "ubx/sstream.hpp"
#include "ubx/ostream.hpp"

#ifdef __clang__
// The error codes, an enumeration fixed as int, are the last named argument
// before the message arguments; clang warns about any enumeration there.
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace KELDOR {

namespace {

void copySqlState(char (&target)[6], const char* sqlstate) {
    std::memset(target, 0, sizeof target);
    if (sqlstate != nullptr) std::strncpy(target, sqlstate, 5);
}

// Holds the error's lock for one scope; an error without lock needs none.
class DetailsLock {
public:
    explicit DetailsLock(Runtime::Spinlock* lock) : m_lock(lock) {
        if (m_lock != nullptr) m_lock->lock();
    }
    ~DetailsLock() {
        if (m_lock != nullptr) m_lock->unlock();
    }
    DetailsLock(const DetailsLock&) = delete;
    DetailsLock& operator=(const DetailsLock&) = delete;

private:
    Runtime::Spinlock* m_lock;
};

} // namespace

// ---------------------------------------------------------------- details

ErrorDetails::ErrorDetails(int code, Severity sev, int pos, const char* state, const char* text,
                           std::size_t textlength, ubxc::allocator& allocator)
    : errorcode(code), severity(sev), position(pos), message(text, textlength, allocator) {
    copySqlState(sqlstate, state);
}

ErrorDetails::ErrorDetails(ErrorOwner& owner, ErrorCode errorCode, ...)
    : errorcode(0), severity(KELDOR_ERROR_SEVERITY_ERROR), position(1), message(owner.errorAllocator()) {
    const internal::ErrorData& row = internal::findErrorData(errorCode);
    char text[internal::errorMessageBufferSize];
    va_list ap;
    va_start(ap, errorCode);
    const std::size_t length = internal::formatErrorMessage(row, text, ap);
    va_end(ap);
    errorcode = row.errorcode;
    copySqlState(sqlstate, row.sqlstate);
    message.assign(text, length);
}

ErrorDetails::ErrorDetails(const ErrorDetails& other, ubxc::allocator& allocator)
    : errorcode(other.errorcode), severity(other.severity), position(other.position),
      message(other.message, allocator) {
    std::memcpy(sqlstate, other.sqlstate, sizeof sqlstate);
}

// ---------------------------------------------------------------- error

const char* const Error::MEMORY_ALLOCATION_FAILED_MESSAGE = "Memory allocation failed.";

Error::Error(Runtime::Spinlock* lock, ubxc::allocator& allocator)
    : m_error_details_lock(lock), m_allocator(allocator), m_total_errors(0), m_it_position(0) {}

Error::Error(const Error& e, Runtime::Spinlock* lock, ubxc::allocator& allocator)
    : m_error_details_lock(lock), m_allocator(allocator), m_total_errors(0), m_it_position(0) {
    // A list-less error with a count holds unstored errors: they are copied
    // as the count.
    const State theirs = e.state();
    m_error_details = theirs.list;
    m_total_errors = theirs.total;
    m_it_position = e.m_it_position.load();
}

Error::Error(const OutOfMemoryTag&)
    : m_error_details_lock(nullptr), m_allocator(ubxc::allocator::null_allocator()), m_total_errors(1),
      m_it_position(0) {}

Error::~Error() {
    if (m_error_details_lock != nullptr) m_error_details_lock->deleteLock();
}

Error& Error::getOutOfMemoryError() {
    static Error outOfMemory{OutOfMemoryTag{}};
    return outOfMemory;
}

ErrorDetailsHandle Error::getErrorDetails() const { return state().list; }

Error::State Error::state() const {
    if (m_error_details_lock == nullptr) return {ErrorDetailsHandle(), m_total_errors.load()};
    DetailsLock hold(m_error_details_lock);
    return {m_error_details, m_total_errors.load()};
}

bool Error::publishIf(const State& expected, const ErrorDetailsHandle& list, uint64_t added) {
    if (m_error_details_lock == nullptr) {
        m_total_errors += added;
        return true;
    }
    ErrorDetailsHandle old;
    {
        DetailsLock hold(m_error_details_lock);
        // The list alone does not tell every change: a clear and a shortage
        // without a list both leave the null list, and an unstored error
        // keeps the list it found; the count tells them.
        if (m_error_details.get() != expected.list.get() || m_total_errors != expected.total) return false;
        old = m_error_details;
        m_error_details = list;
        m_total_errors += added;
    }
    // old drops the previous list outside the lock.
    return true;
}

void Error::publish(const ErrorDetailsHandle& list, uint64_t total) {
    if (m_error_details_lock == nullptr) {
        m_total_errors = total;
        return;
    }
    ErrorDetailsHandle old;
    {
        DetailsLock hold(m_error_details_lock);
        old = m_error_details;
        m_error_details = list;
        m_total_errors = total;
    }
}

void Error::countUnstored(uint64_t count) {
    DetailsLock hold(m_error_details_lock);
    m_total_errors += count;
}

void Error::setErrorDetails(const ErrorDetailsHandle& details) {
    if (m_error_details_lock == nullptr) {
        ++m_total_errors;
        return;
    }
    ErrorDetailsHandle old;
    {
        DetailsLock hold(m_error_details_lock);
        old = m_error_details;
        m_error_details = details;
    }
    // old drops the previous list outside the lock.
}

ErrorDetailsHandle Error::cloneErrorDetails(const ErrorDetailsHandle& details, ubxc::allocator& allocator) {
    ErrorDetailsHandle copy;
    new (copy, allocator) ErrorDetailsList(allocator);
    if (details.is_valid()) {
        copy->reserve(details->size() + 1);
        for (const ErrorDetails& d : *details) copy->push_back(d);
    }
    return copy;
}

bool Error::hasUnstored(const State& state) {
    return state.total > (state.list.is_valid() ? state.list->size() : 0);
}

Error::View Error::view(const State& state, std::size_t index) {
    if (state.list.is_valid() && index < state.list->size()) {
        const ErrorDetails& d = (*state.list)[index];
        return {d.getErrorCode(), d.getSeverity(), d.getSQLState(), d.getMessage().c_str()};
    }
    if (index < state.total) {
        return {MEMORY_ALLOCATION_FAILED_CODE, KELDOR_ERROR_SEVERITY_FATAL, "HY001", MEMORY_ALLOCATION_FAILED_MESSAGE};
    }
    return {0, KELDOR_ERROR_SEVERITY_NONE, "0000", ""};
}

int Error::getErrorCode() const {
    const State s = state();
    if (s.total == 0) return 0;
    return view(s, resolve(static_cast<std::size_t>(-1))).errorcode;
}

const char* Error::getErrorText(std::size_t index) const {
    // The published list outlives the snapshot until the next change.
    return view(state(), resolve(index)).message;
}

Severity Error::getSeverity(std::size_t index) const {
    const State s = state();
    if (s.total == 0) return KELDOR_ERROR_SEVERITY_NONE;
    return view(s, resolve(index)).severity;
}

const char* Error::getSQLState(std::size_t index) const { return view(state(), resolve(index)).sqlstate; }

bool Error::isWarning() const { return getSeverity() == KELDOR_ERROR_SEVERITY_WARNING; }

bool Error::hasErrorAboveWarning() const {
    const State s = state();
    for (uint64_t i = 0; i < s.total; ++i) {
        const View v = view(s, static_cast<std::size_t>(i));
        if (v.errorcode != 0 && v.severity != KELDOR_ERROR_SEVERITY_WARNING) return true;
    }
    return false;
}

Error::operator bool() const {
    const State s = state();
    if (s.total == 0) return false;
    const View v = view(s, resolve(static_cast<std::size_t>(-1)));
    return v.errorcode != 0 && v.severity != KELDOR_ERROR_SEVERITY_WARNING;
}

KELDOR_Retcode Error::getReturnCode() const {
    const State s = state();
    if (s.total == 0) return KELDOR_OK;
    const View v = view(s, resolve(static_cast<std::size_t>(-1)));
    if (v.severity == KELDOR_ERROR_SEVERITY_WARNING) return KELDOR_SUCCESS_WITH_INFO;
    if (v.errorcode == 0) return KELDOR_OK;
    if (v.errorcode == 314 || v.errorcode == -10811) return KELDOR_OVERFLOW;
    return KELDOR_NOT_OK;
}

bool Error::isTransactionEnd() const {
    const State s = state();
    if (s.total == 0) return false;
    const View v = view(s, resolve(static_cast<std::size_t>(-1)));
    return v.errorcode == -10807 || v.severity == KELDOR_ERROR_SEVERITY_FATAL;
}

bool Error::nextError() {
    // The out-of-memory error (the one without a lock) is shared by every
    // handle that falls back to it and never changes: stepping past its one
    // error would make it read as no error for all of them.
    if (m_error_details_lock == nullptr) return false;
    if (m_it_position >= m_total_errors) return false;
    ++m_it_position;
    return m_it_position < m_total_errors;
}

// ---------------------------------------------------------------- recording

template <class Make>
void Error::recordOne(Make make) {
    appendAll(1, [&](ErrorDetailsList& list) { make(list); });
}

// The list grows by a copy: another thread's change between the copy and
// its publication makes it copy again, so that no change is lost and the
// count never runs ahead of the list.
template <class Append>
void Error::appendAll(uint64_t count, Append append) {
    for (;;) {
        const State before = state();
        if (hasUnstored(before)) return countUnstored(count);
        try {
            ErrorDetailsHandle list = cloneErrorDetails(before.list, m_allocator);
            append(*list);
            if (publishIf(before, list, count)) return;
        } catch (const ubxc::bad_alloc&) {
            // The published list stays; the new errors are counted, not stored.
            return countUnstored(count);
        }
    }
}

void Error::setRuntimeError(ErrorCode error, va_list ap) {
    const internal::ErrorData& row = internal::findErrorData(error);
    char text[internal::errorMessageBufferSize];
    const std::size_t length = internal::formatErrorMessage(row, text, ap);
    recordOne([&](ErrorDetailsList& list) {
        list.push_back(ErrorDetails(row.errorcode, KELDOR_ERROR_SEVERITY_ERROR, 1, row.sqlstate, text, length,
                                    m_allocator));
    });
}

void Error::setRuntimeError(ErrorOwner& owner, ErrorCode error, ...) {
    CallStackInfoHolder holder;
    CallStackInfo frame;
    if (anyTraceEnabled()) {
        holder.data = &frame;
        trace_enter(&owner, frame, "Error::setRuntimeError", 1);
        if (frame.isActive() && (frame.taskContext()->flags & TRACE_CALL) != 0) {
            if (auto* s = get_tracestream(&frame, TRACE_CALL)) *s << "error=" << static_cast<int>(error) << ubxc::endl;
        }
    }
    va_list ap;
    va_start(ap, error);
    setRuntimeError(error, ap);
    va_end(ap);
    traceErrorAndEvaluateTraceStopping(owner);
}

void Error::setFromRuntimeError(ErrorCode errorcode, Runtime::Error& error) {
    const internal::ErrorData& row = internal::findErrorData(errorcode);
    recordOne([&](ErrorDetailsList& list) {
        list.push_back(ErrorDetails(row.errorcode, KELDOR_ERROR_SEVERITY_ERROR, 1, row.sqlstate, error.errortext,
                                    ::strnlen(error.errortext, sizeof error.errortext), m_allocator));
    });
}

namespace {
// printf-style formatting of a row's message into a detail.
// The buffer comes by pointer: va_start after a reference parameter is undefined.
std::size_t formatRow(const internal::ErrorData& row, char (*text)[internal::errorMessageBufferSize], ...) {
    va_list ap;
    va_start(ap, text);
    const std::size_t length = internal::formatErrorMessage(row, *text, ap);
    va_end(ap);
    return length;
}
} // namespace

void Error::setUnexpectedException(ErrorOwner& owner, const ubxc::exception& ex, ErrorCode ec) {
    const internal::ErrorData& row = internal::findErrorData(ec);
    char text[internal::errorMessageBufferSize];
    std::size_t length;
    auto first = ex.begin();
    if (first == ex.end()) {
        // An exception that lost its message to a shortage still carries its
        // number, and its fallback text names the loss: "(0) unknown" would
        // hide the shortage from the caller. Only an exception without a
        // number is described as unknown.
        const bool numbered = ubxc::carries_number(ex);
        length = formatRow(row, &text, "unknown", 0, numbered ? static_cast<int>(ex.error_no()) : 0,
                           numbered ? ex.what() : "unknown");
    } else {
        char message[internal::errorMessageBufferSize];
        first->expand(message, sizeof message);
        const char* file = first->file_.get();
        length = formatRow(row, &text, file != nullptr ? file : "unknown", static_cast<int>(first->line_),
                           static_cast<int>(first->err_no_), message);
    }
    recordOne([&](ErrorDetailsList& list) {
        list.push_back(ErrorDetails(row.errorcode, KELDOR_ERROR_SEVERITY_FATAL, 1, row.sqlstate, text, length,
                                    m_allocator));
    });
    traceErrorAndEvaluateTraceStopping(owner);
}

void Error::setConversionError(ErrorOwner& owner, const Conversion::OutputConversionException& ex, int index) {
    using namespace Conversion;
    const uint64_t before = m_total_errors.load();
    try {
        const char* host = hosttype_tostr(ex.getTargetType());
        ubxc::basic_ostringstream<char> sourceName(owner.errorAllocator());
        sourceName << static_cast<Communication::Protocol::DataTypeCodeType>(ex.getSourceType());
        // A stream that found no memory keeps a part of the name and marks
        // itself bad: a message with a cut name is no answer, the shortage is.
        if (!sourceName.good()) {
            addMemoryAllocationFailed(1);
            return;
        }
        const char* source = sourceName.c_str();
        const char* value = ex.valueAvailable ? ex.value : "unknown";
        if (ex.is_identified_by(Conversion__ERR_CONVERSION_NOT_SUPPORTED())) {
            setRuntimeError(owner, KELDOR_ERR_INVALID_HOSTTYPE_SI, host, index);
        } else if (ex.is_identified_by(Conversion__ERR_DATAOFFSET_UNSUPPORTED())) {
            setRuntimeError(owner, KELDOR_ERR_NOPIECEWISE_DATA_READ_I, index);
        } else if (ex.is_identified_by(Conversion__ERR_NUMERIC_OVERFLOW())) {
            if (const auto* fixed = dynamic_cast<const FixedPrecisionScaleOutputConversionException*>(&ex))
                setRuntimeError(owner, KELDOR_ERR_NUMERIC_OVERFLOW_ISSSII, index, source, host, value,
                                static_cast<int>(fixed->targetPrecision), static_cast<int>(fixed->targetScale));
            else
                setRuntimeError(owner, KELDOR_ERR_NUMERIC_OVERFLOW_ISSS, index, source, host, value);
        } else if (ex.is_identified_by(Conversion__ERR_INVALID_NUMERIC_VALUE())) {
            setRuntimeError(owner, KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, index, source, host);
        } else {
            setRuntimeError(owner, KELDOR_ERR_CONVERSION_FAILED_ISS, index, source, host);
        }
    } catch (...) {
        // Building the source type's name can fail (memory), and so can the
        // trace of an error already recorded: that one is not counted again.
        if (m_total_errors == before) addMemoryAllocationFailed(1);
    }
}

void Error::addSQLError(int errorcode, Communication::Protocol::ErrorLevelEnum severity, int errorposition,
                        const char* sqlstate, const char* message, std::size_t messagelength,
                        KELDOR_StringEncodingType::Encoding encoding) {
    if (encoding == KELDOR_StringEncodingType::UTF8) {
        recordOne([&](ErrorDetailsList& list) {
            list.push_back(ErrorDetails(errorcode, static_cast<Severity>(severity), errorposition, sqlstate, message,
                                        messagelength, m_allocator));
        });
        return;
    }
    if (encoding != KELDOR_StringEncodingType::CESU8 || hasUnstored(state())) {
        countUnstored(1);
        return;
    }
    // CESU-8 becomes UTF-8 first. A malformed text keeps the server's error
    // with U+FFFD in place of what could not be read: counting it without
    // its details would report the server's error as a memory shortage.
    try {
        const Utf8ErrorText utf8(message, messagelength, m_allocator);
        recordOne([&](ErrorDetailsList& list) {
            list.push_back(ErrorDetails(errorcode, static_cast<Severity>(severity), errorposition, sqlstate,
                                        utf8.data(), utf8.size(), m_allocator));
        });
    } catch (const ubxc::exception&) {
        countUnstored(1);
    }
}

void Error::addErrorCollection(const ErrorDetailsList& details) {
    appendAll(details.size(), [&](ErrorDetailsList& list) {
        list.reserve(list.size() + details.size());
        for (const ErrorDetails& d : details) list.push_back(d);
    });
}

void Error::add(const Error& other) {
    if (&other == this) return;
    const State theirs = other.state();
    for (;;) {
        const State before = state();
        if (!before.list.is_valid() && before.total == 0) {
            assign(other);
            return;
        }
        if (hasUnstored(before)) return countUnstored(theirs.total);
        try {
            // Without a list their errors are unstored here too.
            ErrorDetailsHandle list;
            if (theirs.list.is_valid()) {
                list = cloneErrorDetails(before.list, m_allocator);
                list->reserve(list->size() + theirs.list->size());
                for (const ErrorDetails& d : *theirs.list) list->push_back(d);
            } else {
                list = before.list;
            }
            if (publishIf(before, list, theirs.total)) return;
        } catch (const ubxc::bad_alloc&) {
            // Rather every position unstored than a partial, misleading list.
            return publish(ErrorDetailsHandle(), before.total + theirs.total);
        }
    }
}

void Error::assign(const Error& other) {
    if (&other == this) return;
    const State theirs = other.state();
    m_it_position = other.m_it_position.load();
    try {
        publish(cloneErrorDetails(theirs.list, m_allocator), theirs.total);
    } catch (const ubxc::bad_alloc&) {
        publish(ErrorDetailsHandle(), theirs.total);
    }
}

void Error::clear() noexcept {
    // The out-of-memory error (the one without a lock) is shared and keeps
    // its one error, as in nextError.
    if (m_error_details_lock == nullptr || m_total_errors == 0) return;
    // No list and no count is the empty state a new error starts in: every
    // reader takes it as an empty list, and publishing it allocates nothing.
    publish(ErrorDetailsHandle(), 0);
    m_it_position = 0;
}

void Error::addMemoryAllocationFailed(std::size_t count) { countUnstored(count); }

// ---------------------------------------------------------------- trace

void Error::sqltrace(ubxc::basic_ostream<char>& s, std::size_t index) const { sqltrace(s, state(), index); }

void Error::sqltrace(ubxc::basic_ostream<char>& s, const State& state, std::size_t index) {
    const View v = view(state, index);
    const Severity heading = v.severity == KELDOR_ERROR_SEVERITY_NONE ? KELDOR_ERROR_SEVERITY_ERROR : v.severity;
    if (heading == KELDOR_ERROR_SEVERITY_FATAL) s << "SQL ERROR (CONNECTION RELEASING)  :";
    else if (heading == KELDOR_ERROR_SEVERITY_WARNING) s << "SQL WARNING  :";
    else s << "SQL ERROR  :";
    s << ubxc::endl;
    s << "  SQLCODE  : " << v.errorcode << ubxc::endl;
    s << "  SQLSTATE : " << v.sqlstate << ubxc::endl;
    // Messages are UTF-8 already: the text printer writes them unchanged.
    s << "  MESSAGE  : " << v.message << ubxc::endl;
}

void Error::sqltrace(ubxc::basic_ostream<char>& s) const {
    const State now = state();
    for (uint64_t i = 0; i < now.total; ++i) sqltrace(s, now, static_cast<std::size_t>(i));
}

void Error::traceErrorAndEvaluateTraceStopping(ErrorOwner& owner) {
    CallStackInfoHolder holder;
    CallStackInfo frame;
    if (anyTraceEnabled()) {
        holder.data = &frame;
        trace_enter(&owner, frame, "Error::traceErrorAndEvaluateTraceStopping", 1);
        if (frame.isActive()) {
            const unsigned flags = frame.taskContext()->flags;
            ubxc::basic_ostream<char>* s = nullptr;
            if ((flags & TRACE_SQL) != 0) s = get_tracestream(&frame, TRACE_SQL);
            else if ((flags & TRACE_DEBUG) != 0) s = get_tracestream(&frame, TRACE_DEBUG);
            if (s != nullptr) sqltrace(*s);
        }
    }
    const State now = state();
    int code;
    if (hasUnstored(now)) {
        // Also without a list: errors counted after a clear found no memory.
        code = MEMORY_ALLOCATION_FAILED_CODE;
    } else {
        if (!now.list.is_valid() || now.list->empty() || now.list->back().getErrorCode() == 0) return;
        code = now.list->back().getErrorCode();
    }
    Runtime& runtime = owner.errorRuntime();
    if (runtime.incrementErrorCounter(code)) runtime.stopTraceWriting();
}

} // namespace KELDOR

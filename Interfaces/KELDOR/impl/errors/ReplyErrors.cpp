// Recording a reply's errors into a connection item's error object.
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorOwner.hpp"
#include "Interfaces/KELDOR/impl/errors/ServerErrorText.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

// Moves the errors of a server reply into the error object of a connection item and answers
// questions about the outcome. The recorder methods reach the runtime and the allocator through
// the item, and store either a single error or a whole collection. The free functions at the end
// work on the reply segment itself: they walk its error part entry by entry to decide whether the
// request failed or the session is over.
Runtime& ReplyErrors::runtime() const { return m_item.errorRuntime(); }

bool ReplyErrors::isIgnoredServerWarning(int code) const {
    // With a count of zero the loop never touches the array pointer, which is null by default.
    for (std::size_t i = 0; i < m_settings.ignoredWarningCount; ++i)
        if (m_settings.ignoredWarnings[i] == code) return true;
    return false;
}

bool ReplyErrors::incrementErrorCounter(int code) { return runtime().incrementErrorCounter(code); }

void ReplyErrors::stopTraceWriting() { runtime().stopTraceWriting(); }

void ReplyErrors::traceSqlErrors() {
    if (!anyTraceEnabled()) return;
    const TraceTarget target = traceTargetOf(&m_item);
    if (target.context == nullptr || target.flags == nullptr) return;
    // The SQL trace when it is on, else the debug trace.
    const unsigned flags = target.flags->flags;
    ubxc::basic_ostream<char>* s = nullptr;
    // The SQL flag wins even if its stream turns out null; the debug stream is not tried then, and
    // nothing is written.
    if ((flags & TRACE_SQL) != 0) s = target.context->getTraceStream(TRACE_SQL);
    else if ((flags & TRACE_DEBUG) != 0) s = target.context->getTraceStream(TRACE_DEBUG);
    if (s != nullptr) m_error.sqltrace(*s);
}

// The caller names the text's encoding here, whereas addErrorCollection goes by the connection
// setting.
void ReplyErrors::addSQLError(const ReplyErrorDetails& error, KELDOR_StringEncodingType::Encoding encoding) {
    m_error.addSQLError(error.errorcode, error.severity, static_cast<int>(error.position), error.sqlstate,
                        error.message, error.messageLength, encoding);
}

void ReplyErrors::addErrorCollection(const ReplyErrorDetails* errors, std::size_t count) {
    ubxc::allocator& allocator = m_item.errorAllocator();
    // The try block spans reserving, text conversion and appending, so running out of memory at
    // any entry drops the partial list and counts all the errors instead.
    try {
        ErrorDetailsList list(allocator);
        list.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const ReplyErrorDetails& e = errors[i];
            const auto add = [&](const char* text, std::size_t length) {
                list.push_back(ErrorDetails(e.errorcode, static_cast<Severity>(e.severity),
                                            static_cast<int>(e.position), e.sqlstate, text, length, allocator));
            };
            // The server writes every entry's text in the session's form,
            // however many entries the reply holds.
            if (m_settings.sendSqlInCESU8) {
                // The length must come from the converted text: a character beyond the basic plane
                // takes six bytes in CESU-8 but four in UTF-8.
                const Utf8ErrorText utf8(e.message, e.messageLength, allocator);
                add(utf8.data(), utf8.size());
            } else {
                add(e.message, e.messageLength);
            }
        }
        m_error.addErrorCollection(list);
    } catch (const ubxc::bad_alloc&) {
        // The list could not be built: the errors are counted, not stored.
        m_error.addMemoryAllocationFailed(count);
    }
}

void ReplyErrors::setUnknownServerErrorMissing() {
    m_error.setRuntimeError(m_item, KELDOR_ERR_UNKNOWN_SERVER_ERROR_MISSING);
}

bool ReplyErrors::currentError(int& code, Communication::Protocol::ErrorLevelEnum& severity) const {
    const Severity current = m_error.getSeverity();
    // On false both output parameters are left untouched.
    if (m_error.getErrorCount() == 0 || current == KELDOR_ERROR_SEVERITY_NONE) return false;
    code = m_error.getErrorCode();
    severity = static_cast<Communication::Protocol::ErrorLevelEnum>(current);
    return true;
}

namespace {

namespace P = Communication::Protocol;

// How a walk over the entries of an error part ended.
enum class EntryWalk { Found, AllRead, Unreadable };

// Reads the part's announced entries in order until `wanted` takes one.
template <class Wanted>
EntryWalk findEntry(const P::ErrorPart& part, Wanted wanted) {
    const int count = part.getArgumentCount();
    P::ErrorEntry entry;
    unsigned long offset = 0, next = 0;
    // An entry's start is known only from reading the one before it, so offset moves to next after
    // each entry that was read but not wanted. A count of zero or less skips the loop and ends as
    // AllRead.
    for (int i = 0; i < count; ++i, offset = next) {
        // Without a valid next offset the later entries cannot be located, so the walk stops here.
        if (!part.readEntry(offset, entry, next)) return EntryWalk::Unreadable;
        if (wanted(entry)) return EntryWalk::Found;
    }
    return EntryWalk::AllRead;
}

} // namespace

bool reportsErrorAboveWarning(const Communication::Protocol::ReplySegment& segment) {
    const P::ErrorPart part(segment.FindPart(P::PartKind_Error));
    if (part.isEmpty()) return false;
    const EntryWalk walk = findEntry(part, [](const P::ErrorEntry& e) { return e.level != P::ErrorLevel_Warning; });
    // Found and Unreadable both count as an error. Two warnings give AllRead with count 2, hence
    // false; a non-empty part announcing 0 entries also gives AllRead, but returns true because
    // nothing showed it to be a mere warning.
    return walk != EntryWalk::AllRead || part.getArgumentCount() <= 0;
}

bool endsSession(const Error& error, const Communication::Protocol::ReplySegment& segment) {
    if (error.getSeverity() != KELDOR_ERROR_SEVERITY_FATAL) return false;
    const ErrorDetailsHandle stored = error.getErrorDetails();
    // Details stored at the current position mean the fatal severity belongs to a recorded entry.
    // With one stored entry, position 0 qualifies, while position 1 falls through to the segment.
    if (stored.is_valid() && error.getPosition() < stored->size()) return true;
    const P::ErrorPart part(segment.FindPart(P::PartKind_Error));
    // Unlike in reportsErrorAboveWarning, an unreadable entry does not count: only a fatal entry
    // actually read ends the session.
    return !part.isEmpty() &&
           findEntry(part, [](const P::ErrorEntry& e) { return e.level == P::ErrorLevel_FatalError; }) ==
               EntryWalk::Found;
}

} // namespace KELDOR

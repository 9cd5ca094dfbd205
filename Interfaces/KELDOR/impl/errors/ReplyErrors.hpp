// The error object of a connection item as the reply evaluation sees it:
// the server's errors and warnings of a reply go into the item's error,
// their codes into the runtime's stop-on-error count, and the error into
// the SQL (or debug) trace.
#pragma once

#include <cstddef>

#include "api/Communication/Protocol/ConnectionServices.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"

namespace KELDOR {

// The connection's settings that decide how a reply's errors are read.
struct ReplyErrorSettings {
    // Warning codes the application asked to ignore.
    const int* ignoredWarnings = nullptr;
    std::size_t ignoredWarningCount = 0;
    // The texts of the reply's error entries are CESU-8, else UTF-8.
    bool sendSqlInCESU8 = false;
};

// Records into `error` for `item`, whose connection must be set. Error,
// item and the ignored codes must outlive the recorder; one thread at a time.
class ReplyErrors : public ReplyErrorSink {
public:
    ReplyErrors(Error& error, ErrorOwner& item, const ReplyErrorSettings& settings)
        : m_error(error), m_item(item), m_settings(settings) {}
    ReplyErrors(const ReplyErrors&) = delete;
    ReplyErrors& operator=(const ReplyErrors&) = delete;

    bool isIgnoredServerWarning(int code) const override;
    bool sendsSqlInCESU8() const override { return m_settings.sendSqlInCESU8; }
    bool incrementErrorCounter(int code) override;
    void stopTraceWriting() override;
    void traceSqlErrors() override;
    void addSQLError(const ReplyErrorDetails& error, KELDOR_StringEncodingType::Encoding encoding) override;
    void addErrorCollection(const ReplyErrorDetails* errors, std::size_t count) override;
    void setUnknownServerErrorMissing() override;
    void addMemoryAllocationFailed() override { m_error.addMemoryAllocationFailed(1); }
    bool currentError(int& code, Communication::Protocol::ErrorLevelEnum& severity) const override;

private:
    Runtime& runtime() const;

    Error& m_error;
    ErrorOwner& m_item;
    ReplyErrorSettings m_settings;
};

// Whether a reply segment reports an error that ends what the request
// asked for: an error part with an entry above warning level, or one whose
// entries cannot be read. A segment with warnings alone answered the
// request, and its other parts are to be read as without them.
bool reportsErrorAboveWarning(const Communication::Protocol::ReplySegment& segment);

// Whether the current error of `error`, recorded from `segment`, is a fatal
// error of the server, which ends the session. An error counted without its
// details for want of memory reads as fatal, yet it is the client's
// shortage: then the segment decides, ending the session when any of its
// entries is fatal (the server releases the session whatever came first).
bool endsSession(const Error& error, const Communication::Protocol::ReplySegment& segment);

} // namespace KELDOR

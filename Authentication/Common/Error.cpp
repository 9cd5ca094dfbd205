// Text forms of the logon framework's error value.
#include "Authentication/Common/Error.hpp"

#include <cstdio>

#include "Authentication/Common/Trace.hpp"

namespace Authentication {

namespace {

void codeAsString(uint32_t code, ubxc::string& text) {
    text.clear();
    if (code == 0) return;
    // The longest text is ten digits, a slash, a minus sign and ten more digits: 22 characters
    // plus the terminating zero, which fits.
    char digits[32];
    int32_t asSigned = static_cast<int32_t>(code);
    // A code with its top bit set prints in both readings: 0xFFFFFFFF gives 4294967295/-1, while 7
    // gives just 7.
    if (asSigned < 0)
        std::snprintf(digits, sizeof digits, "%u/%d", code, asSigned);
    else
        std::snprintf(digits, sizeof digits, "%u", code);
    text.assign(digits);
}

} // namespace

Error::Error(ubxc::allocator& allocator)
    : m_Major(0), m_Minor(0), m_Allocator(allocator), m_Prefix("Authentication error: ", allocator) {}

Error::~Error() = default;

void Error::getMajorCodeAsString(ubxc::string& text) { codeAsString(getMajor(), text); }

void Error::getMinorCodeAsString(ubxc::string& text) { codeAsString(getMinor(), text); }

void Error::toString(ubxc::string& text) {
    // Returns before text is touched; past this point getPrefix replaces whatever the caller had
    // in it.
    if (getMajor() == 0 && getMinor() == 0) return;
    ubxc::string part(m_Allocator);
    ubxc::string code(m_Allocator);
    getPrefix(text);
    text.append("Major: \"");
    getMajorString(part);
    text.append(part).append(" [");
    getMajorCodeAsString(code);
    text.append(code).append("]\", minor: \"");
    getMinorString(part);
    text.append(part).append(" [");
    getMinorCodeAsString(code);
    text.append(code).append("]\"");
}

void Error::trace(Diagnose::TraceLevel level, const char* subject, const char* file, unsigned int line) {
    if (!TRACE_AUTHENTICATION.isTraceOn(level)) return;
    // The subject replaces m_Prefix and stays there, so a later toString starts with it as well; a
    // null subject leaves an empty prefix.
    m_Prefix.assign(subject != nullptr ? subject : "");
    ubxc::string text(m_Allocator);
    toString(text);
    Diagnose::TraceStream stream(TRACE_AUTHENTICATION, level, file, static_cast<int>(line));
    stream << text.c_str();
}

} // namespace Authentication

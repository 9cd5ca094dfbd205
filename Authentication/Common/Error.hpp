// The logon framework's error value: major and minor code with a text form
// (the GSS-API error derives from it and names its codes).
#pragma once

#include <cstdint>

#include "Grundix/Diagnose/TraceTopic.hpp"
#include "ubx/string.hpp"

namespace Authentication {

class Error {
public:
    // Both codes 0, prefix "Authentication error: ".
    explicit Error(ubxc::allocator& allocator);
    virtual ~Error();

    virtual uint32_t getMajor() const { return m_Major; }
    virtual uint32_t getMinor() const { return m_Minor; }
    virtual void getPrefix(ubxc::string& text) { text.assign(m_Prefix); }
    virtual void getMajorString(ubxc::string& text) { getMajorCodeAsString(text); }
    virtual void getMinorString(ubxc::string& text) { getMinorCodeAsString(text); }
    // Unchanged when both codes are 0; else prefix, then
    // Major: "<string> [<code>]", minor: "<string> [<code>]".
    virtual void toString(ubxc::string& text);
    // Writes the text form to the "Authentication" topic with subject as
    // prefix, when the topic is at level.
    virtual void trace(Diagnose::TraceLevel level, const char* subject, const char* file, unsigned int line);

    // Empty for 0; the unsigned value, then "/" and the signed one when
    // that is negative.
    void getMajorCodeAsString(ubxc::string& text);
    void getMinorCodeAsString(ubxc::string& text);

    void setCodes(uint32_t major, uint32_t minor) {
        m_Major = major;
        m_Minor = minor;
    }

protected:
    uint32_t m_Major;
    uint32_t m_Minor;
    ubxc::allocator& m_Allocator;
    ubxc::string m_Prefix;
};

} // namespace Authentication

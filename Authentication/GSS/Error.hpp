// The status object of every GSS operation: major and minor status with the
// mechanism they belong to, or a plain text; rendered with the library's own
// message texts when a mechanism is known, else with fixed English texts.
#pragma once

#include "Authentication/Common/Error.hpp"
#include "Authentication/GSS/Oid.hpp"

namespace Authentication::GSS {

class Error : public Authentication::Error {
public:
    enum MessageType { NullMessage = 0, WindowsMessage = 1, GSSAPIMessage = 2, TextMessage = 3 };

    // Cleared, with the prefix "Kerberos error. ".
    explicit Error(ubxc::allocator& allocator);
    ~Error() override;

    // A report of the library's codes; an empty or null mechanism stores none.
    void assign(const Oid* mechanism, uint32_t major, uint32_t minor);
    // A text report (major GSS_S_FAILURE); a null text reads as no error.
    void assign(const Oid* mechanism, const char* text);
    void clear();
    bool hasError() const { return getMajor() != 0 || getMinor() != 0; }
    // Writes the binding's report of a shortage of memory over any earlier report.
    void reportShortage();
    // Whether this is that report: GSS_S_FAILURE, minor 0, no mechanism (so
    // that it renders with the fixed texts, not the library's) and no text.
    bool reportsShortage() const;
    MessageType getMessageType() const { return m_MessageType; }
    const Oid* getMechanism() const { return m_Mechanism.get(); }

    void getMajorString(ubxc::string& text) override;
    void getMinorString(ubxc::string& text) override;
    void toString(ubxc::string& text) override;
    // The rendered text on the error's allocator (empty without memory), for
    // traces and messages.
    ubxc::string toText();

    // The fixed text of a major status's routine error, or nullptr above 18.
    static const char* majorErrorText(uint32_t major);

private:
    void initMajorTextFromErrorCode();
    void initMajorTextFromGssLib();
    void initMinorTextFromGssLib();

    // Replaces the mechanism with a copy of mechanism (none for null or the
    // empty identifier, or without memory for the copy).
    void assignMechanism(const Oid* mechanism);

    MessageType m_MessageType;
    ubxc::auto_ptr<Oid> m_Mechanism;
    ubxc::string m_Text;
    bool m_HasText;
    ubxc::string m_MajorString;
    ubxc::string m_MinorString;
};

} // namespace Authentication::GSS

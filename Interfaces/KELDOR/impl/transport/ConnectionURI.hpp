// The communication URL: scheme ":" protocol "://" location "/" path, then
// optional "?" key "=" value arguments joined by "&". The writer
// percent-encodes the location, the path and the argument keys and values
// (encodeUrlComponent) so that none of them can end its part early and add
// an argument of its own; the parser decodes them.
#pragma once

#include <cstddef>

#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class ConnectionURI {
public:
    // An empty URL: no components, no arguments.
    explicit ConnectionURI(ubxc::allocator& allocator);
    // Throws ERR_KELDOR_INVALID_COMMUNICATIONURI when a separator is missing.
    ConnectionURI(const char* text, ubxc::allocator& allocator);
    // Reads text into the components (appending arguments); m_text holds it
    // once the parse succeeded. Throws as the constructor does.
    void parse(const char* text);
    ConnectionURI(const ConnectionURI& other, ubxc::allocator& allocator);

    // Value of the first argument whose key matches without regard to case; null when absent.
    const char* getArgument(const char* key) const;
    // "1", "TRUE", "YES" in any case are true; other values false; absent: defaultValue.
    bool getBooleanArgument(const char* key, bool defaultValue) const;

    // The whole text of the last successful parse.
    const ubxc::basic_string<char>& getText() const { return m_text; }
    const ubxc::basic_string<char>& getScheme() const { return m_scheme; }
    const ubxc::basic_string<char>& getProtocol() const { return m_protocol; }
    const ubxc::basic_string<char>& getLocation() const { return m_location; }
    const ubxc::basic_string<char>& getPath() const { return m_path; }
    // The arguments' keys and values, in the order of the text.
    const ubxc::vector<ubxc::basic_string<char>>& getKeys() const { return m_keys; }
    const ubxc::vector<ubxc::basic_string<char>>& getValues() const { return m_values; }

private:
    ubxc::basic_string<char> m_text;
    ubxc::basic_string<char> m_scheme;
    ubxc::basic_string<char> m_protocol;
    ubxc::basic_string<char> m_location;
    ubxc::basic_string<char> m_path;
    ubxc::vector<ubxc::basic_string<char>> m_keys;
    ubxc::vector<ubxc::basic_string<char>> m_values;
};

// Appends bytes to out with "%", "&", "=", "?", "#", "+", blanks, control
// and non-ASCII bytes written as "%XX"; with escapeSlash also "/", which
// ends the location.
void encodeUrlComponent(ubxc::basic_string<char>& out, const char* bytes, size_t length, bool escapeSlash = false);
// Appends the decoded bytes to out; a "%" not followed by two hexadecimal
// digits stays as it is.
void decodeUrlComponent(ubxc::basic_string<char>& out, const char* bytes, size_t length);

}  // namespace KELDOR

// Parser of the communication URL and the percent coding of its arguments.
#include "Interfaces/KELDOR/impl/transport/ConnectionURI.hpp"

#include <cstring>
#include <strings.h>

#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR {

namespace {

// Splits a communication URL at its separators into scheme, protocol, location, path and
// arguments, and offers the percent coding that keeps separators out of the data. The parser looks
// for separators in the still encoded text and decodes location, path, keys and values only after
// cutting them out, so an encoded "&" or "/" splits nothing. Keys and values go into two parallel
// vectors, and the lookups pair them by index.
[[noreturn]] void throwInvalid(const char* text) {
    ubxc::exception e(__FILE__, __LINE__, KELDOR__ERR_KELDOR_INVALID_COMMUNICATIONURI());
    e << ubxc::msgarg_text("uri", text ? text : "(null pointer)");
    ubxc::tThrow(e);
}

// The -1 tells the decoder that c is no hexadecimal digit; 'b' gives 1 + 10 = 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The range tests come first because strchr would also match byte 0, the end of its own list. "/"
// is left alone by default since a path may hold it, as in "ABC/05".
bool needsEscape(unsigned char c, bool escapeSlash) {
    return c <= 0x20 || c >= 0x7F || std::strchr("%&=?#+", c) != nullptr || (escapeSlash && c == '/');
}

}  // namespace

void encodeUrlComponent(ubxc::basic_string<char>& out, const char* bytes, size_t length, bool escapeSlash) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and c >> 4 would index
        // before digits. As unsigned it gives digits[12] and digits[3], so "%C3".
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (needsEscape(c, escapeSlash)) {
            char escaped[3] = {'%', digits[c >> 4], digits[c & 15]};
            out.append(escaped, 3);
        } else {
            out.append(1, static_cast<char>(c));
        }
    }
}

void decodeUrlComponent(ubxc::basic_string<char>& out, const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // Both digits must lie within length: "%41" at i = 0 has 2 < 3 and gives 4 * 16 + 1 = 65,
        // "A", while a final "%4" is copied as it is.
        if (bytes[i] == '%' && i + 2 < length) {
            int hi = hexValue(bytes[i + 1]), lo = hexValue(bytes[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(1, static_cast<char>(hi * 16 + lo));
                // Skips the digits, and the loop's ++i the "%". Decoded bytes are not looked at
                // again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out.append(1, bytes[i]);
    }
}

ConnectionURI::ConnectionURI(ubxc::allocator& allocator)
    : m_text(allocator), m_scheme(allocator), m_protocol(allocator), m_location(allocator), m_path(allocator),
      m_keys(allocator), m_values(allocator) {}

ConnectionURI::ConnectionURI(const char* text, ubxc::allocator& allocator) : ConnectionURI(allocator) { parse(text); }

void ConnectionURI::parse(const char* text) {
    if (text == nullptr) throwInvalid(text);
    ubxc::allocator& allocator = m_text.get_allocator();
    const char* colon1 = std::strchr(text, ':');
    if (colon1 == nullptr) throwInvalid(text);
    const char* colon2 = std::strchr(colon1 + 1, ':');
    if (colon2 == nullptr) throwInvalid(text);
    if (std::strncmp(colon2 + 1, "//", 2) != 0) throwInvalid(text);
    const char* location = colon2 + 3;
    const char* slash = std::strchr(location, '/');
    if (slash == nullptr) throwInvalid(text);
    // Nothing is assigned before the last separator check, so a refused text leaves the earlier
    // components as they were.
    m_scheme.assign(text, static_cast<size_t>(colon1 - text));
    m_protocol.assign(colon1 + 1, static_cast<size_t>(colon2 - colon1 - 1));
    m_location.clear();
    decodeUrlComponent(m_location, location, static_cast<size_t>(slash - location));
    const char* path = slash + 1;
    const char* query = std::strchr(path, '?');
    m_path.clear();
    decodeUrlComponent(m_path, path, query ? static_cast<size_t>(query - path) : std::strlen(path));
    const char* p = query != nullptr ? query + 1 : path + std::strlen(path);
    while (*p) {
        const char* end = std::strchr(p, '&');
        if (end == nullptr) end = p + std::strlen(p);
        // The search is bounded by end, so in "flag&a=1" the "=" of "a" is not taken for "flag".
        // Only the first "=" splits: "x=a=b" has the value "a=b".
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
        ubxc::basic_string<char> key(allocator), value(allocator);
        decodeUrlComponent(key, p, static_cast<size_t>((eq ? eq : end) - p));
        if (eq) decodeUrlComponent(value, eq + 1, static_cast<size_t>(end - eq - 1));
        // An empty segment ("&&") is an argument with empty key and value.
        m_keys.push_back(key);
        m_values.push_back(value);
        // Steps over the "&" or stays on the terminating zero, which ends the loop; a trailing "&"
        // therefore adds no empty argument.
        p = *end ? end + 1 : end;
    }
    m_text = text;
}

ConnectionURI::ConnectionURI(const ConnectionURI& other, ubxc::allocator& allocator)
    : m_text(other.m_text.c_str(), allocator), m_scheme(other.m_scheme.c_str(), allocator),
      m_protocol(other.m_protocol.c_str(), allocator), m_location(other.m_location.c_str(), allocator),
      m_path(other.m_path.c_str(), allocator), m_keys(other.m_keys, allocator), m_values(other.m_values, allocator) {}

// The result points into m_values, so it must not be used after the object is parsed again or
// destroyed.
const char* ConnectionURI::getArgument(const char* key) const {
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (Grundix::strcasecmp(m_keys[i].c_str(), key) == 0) return m_values[i].c_str();
    return nullptr;
}

// A key without "=" has the value "" and so counts as false, even when defaultValue is true.
bool ConnectionURI::getBooleanArgument(const char* key, bool defaultValue) const {
    const char* value = getArgument(key);
    if (value == nullptr) return defaultValue;
    return Grundix::strcasecmp(value, "1") == 0 || Grundix::strcasecmp(value, "TRUE") == 0 || Grundix::strcasecmp(value, "YES") == 0;
}

}  // namespace KELDOR

// Connect properties: an ordered map of text keys to encoded values that
// configures one connection, and the names of the distribution modes.
#pragma once

#include "Encoding/ClientRetcode.hpp"
#include "Encoding/EncodedString.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

// Keys are ASCII and compared exactly (case-sensitive); each occurs once;
// iteration runs in key order. A value keeps the encoding it was set in;
// a null value and an empty one both read back as "no value". Not
// synchronised: one thread at a time.
class ConnectProperties {
public:
    using Value = ubxc::smart_ptr<EncodedString>;
    using Map = ubxc::map<ubxc::basic_string<char>, Value>;
    using const_iterator = Map::const_iterator;

    // Values of these keys (and of any key ending in one of them, ignoring
    // case) are never written to the trace; nor are those of keys that
    // contain PASSWORD, SECRET, TOKEN or COOKIE in any case.
    static const char* SENSITIVE_PROPERTIES[];
    static const int SENSITIVE_PROPERTIES_SZ;

    explicit ConnectProperties(ubxc::allocator& allocator);
    ConnectProperties(const ConnectProperties& other);
    ConnectProperties(const ConnectProperties& other, ubxc::allocator& allocator);
    // Builds the whole copy first: a failed copy leaves this map unchanged.
    ConnectProperties& operator=(const ConnectProperties& other);
    virtual ~ConnectProperties() = default;

    // A null or empty key throws ERR_KELDOR_INVALID_PROPKEY. A null value
    // stores a null entry.
    virtual void setProperty(const char* key, const char* value, KELDOR_StringEncodingType::Encoding encoding);
    // length in bytes, or -3 for a terminated text; the key is not checked.
    virtual void setProperty(const char* key, const char* value, long long length,
                             KELDOR_StringEncodingType::Encoding encoding);
    // Stores a copy of value in its own encoding; the key is not checked.
    void setProperty(const char* key, const EncodedString& value);
    virtual void put(const char* key, const char* value) { setProperty(key, value, KELDOR_StringEncodingType::Ascii); }
    void setBooleanProperty(const char* key, bool value) {
        setProperty(key, value ? "1" : "0", KELDOR_StringEncodingType::Ascii);
    }
    // A null or empty key throws ERR_KELDOR_INVALID_PROPKEY; a missing key is no error.
    virtual void erase(const char* key);
    void clear() { m_properties.clear(); }

    // defaultValue when absent; null when present without bytes; else the
    // stored bytes (terminated), valid until the entry changes.
    const char* getProperty(const char* key, const char* defaultValue = nullptr) const;
    virtual const char* get(const char* key, const char* defaultValue) const { return getProperty(key, defaultValue); }
    // The stored value of key, or null when absent.
    const EncodedString* getValue(const char* key) const;
    bool containsProperty(const char* key) const;
    // "1", "TRUE", "YES" in any case are true, other texts false; no value: defaultValue.
    bool getBooleanProperty(const char* key, bool defaultValue) const;
    // The truth of a boolean property's text (non-null), as above.
    static bool isTrueText(const char* text);

    static bool isSensitiveProperty(const EncodedString& key);
    static bool isSensitiveProperty(const char* key);
    // One line per entry: two blanks, key, ": " and the value, or ": ***"
    // for a sensitive key.
    void trace(ubxc::basic_ostream<char>& os) const;

    static const char* DistributionModeToString(Communication::Protocol::DistributionMode mode);
    static Communication::Protocol::DistributionMode StringToDistributionMode(
        const char* text, Communication::Protocol::DistributionMode defaultMode);

    bool empty() const { return m_properties.size() == 0; }
    size_t size() const { return m_properties.size(); }
    const_iterator begin() const { return m_properties.begin(); }
    const_iterator end() const { return m_properties.end(); }
    ubxc::allocator& getAllocator() const { return m_allocator; }

protected:
    void replace(const char* key, size_t keyLength, Value& value);
    // The common step of the text forms of setProperty (not virtual, so that
    // a subclass sees one call per change).
    void store(const char* key, const char* value, long long length, KELDOR_StringEncodingType::Encoding encoding);
    static void throwInvalidKey(const char* file, int line);

    ubxc::allocator& m_allocator;
    Map m_properties;
};

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const ConnectProperties& properties);

}  // namespace KELDOR

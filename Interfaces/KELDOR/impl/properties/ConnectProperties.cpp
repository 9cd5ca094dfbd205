// Connect properties: entries, lookups, the masked trace and the
// distribution mode names.
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"

#include <cstring>
#include <strings.h>

#include "Crypto/Configuration/Configuration.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using Communication::Protocol::DistributionMode;

// The first two names are ours; the others are the TLS configuration's names of
// the key and trust stores, taken over when the library loads.
const char* ConnectProperties::SENSITIVE_PROPERTIES[] = {
    PropertyKey::Key,
    "PWD",
    Crypto::Configuration::cSslExternalKeyStoreNameIniStr,
    Crypto::Configuration::cSslInternalKeyStoreNameIniStr,
    Crypto::Configuration::cSslExternalTrustStoreNameIniStr,
    Crypto::Configuration::cSslInternalTrustStoreNameIniStr,
};
// Must equal the number of names in the array above, because isSensitiveProperty loops by this
// count. A name added without raising it would never be compared, and its values would appear in
// the trace.
const int ConnectProperties::SENSITIVE_PROPERTIES_SZ = 6;

namespace {

// The one allocator serves both the object and the text it will hold, so a value in the map
// depends on the map's allocator alone.
ConnectProperties::Value newValue(ubxc::allocator& allocator) {
    ConnectProperties::Value value;
    new (value, allocator) EncodedString(allocator);
    return value;
}

// The length test comes first, since text + length - n would otherwise point before the text. For
// "USERPWD" and "PWD" the comparison starts at 7 - 3 = 4.
bool endsWithIgnoringCase(const char* text, size_t length, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return length >= n && Grundix::strncasecmp(text + length - n, suffix, n) == 0;
}

// The loop bound keeps each comparison inside the text: "dbPassWord2" has 11 characters and
// "PASSWORD" 8, so at runs from 0 to 3 and matches at 2. A word longer than the text is never
// compared.
bool containsIgnoringCase(const char* text, size_t length, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t at = 0; at + n <= length; ++at)
        if (Grundix::strncasecmp(text + at, word, n) == 0) return true;
    return false;
}

// Keys that name a secret wherever the word stands in them.
const char* const SecretWords[] = {"PASSWORD", "SECRET", "TOKEN", "COOKIE"};

}  // namespace

// Does not return: the callers go on to use the key without a branch of their own. They pass their
// own file and line, so the exception names the check that failed.
void ConnectProperties::throwInvalidKey(const char* file, int line) {
    ubxc::tThrow(ubxc::exception(file, line, KELDOR__ERR_KELDOR_INVALID_PROPKEY()));
}

ConnectProperties::ConnectProperties(ubxc::allocator& allocator) : m_allocator(allocator), m_properties(allocator) {}

// A plain copy stays on the source's allocator. The form below takes another one, which assignment
// needs to build its copy on the target's side.
ConnectProperties::ConnectProperties(const ConnectProperties& other) : ConnectProperties(other, other.m_allocator) {}

ConnectProperties::ConnectProperties(const ConnectProperties& other, ubxc::allocator& allocator)
    : m_allocator(allocator), m_properties(allocator) {
    // Key and value are both rebuilt on the given allocator. Copying the smart pointer instead
    // would share one value object between two maps and tie this map to the other's allocator.
    for (const_iterator it = other.begin(); it != other.end(); ++it) {
        Value value;
        new (value, allocator) EncodedString(*it->second, allocator);
        m_properties.insert(ubxc::basic_string<char>(it->first.c_str(), it->first.size(), allocator), value);
    }
}

// The copy is built whole first. Its keys missing here are then inserted,
// the only step that allocates, and taken out again when one fails; after
// that, values are exchanged and the surplus keys erased, which cannot fail.
ConnectProperties& ConnectProperties::operator=(const ConnectProperties& other) {
    // Returns before anything is allocated, so assigning a map to itself cannot fail.
    if (this == &other) return *this;
    // Built on this map's allocator because its values end up in this map. If the copy throws,
    // nothing here has been touched yet.
    ConnectProperties copy(other, m_allocator);
    try {
        // A key already present keeps its old value in this loop. With KEPT and OLD here and A,
        // KEPT and Z in the copy, A and Z are added while KEPT still reads as before.
        for (const_iterator it = copy.begin(); it != copy.end(); ++it) m_properties.insert(it->first, it->second);
    } catch (...) {
        // An entry holding one of the copy's values was inserted above.
        for (const_iterator it = copy.begin(); it != copy.end(); ++it) {
            // Comparing the value objects' addresses tells entries added above from those that
            // were here before: an old entry still holds its own object, even if the texts are
            // equal. A key whose insertion failed is not found at all.
            Map::iterator own = m_properties.find(it->first);
            if (own != m_properties.end() && own->second.get() == it->second.get()) m_properties.erase(own);
        }
        throw;
    }
    // The iterator moves on before the entry is handled, since erasing an entry invalidates the
    // iterator that points to it.
    for (Map::iterator it = m_properties.begin(); it != m_properties.end();) {
        Map::iterator current = it++;
        const_iterator copied = copy.m_properties.find(current->first);
        // In the example above OLD is erased and KEPT takes the copy's value; A and Z are given
        // the value they already hold.
        if (copied == copy.end())
            m_properties.erase(current);
        else
            current->second = copied->second;
    }
    return *this;
}

// A null key is filed under the empty key, so keyLength must be 0 with it, as the callers ensure.
// The map shares the value object passed in and makes no copy of its text.
void ConnectProperties::replace(const char* key, size_t keyLength, Value& value) {
    ubxc::basic_string<char> k(key != nullptr ? key : "", keyLength, m_allocator);
    // A key already present takes the new value in its node: nothing is
    // allocated there, so a shortage of memory cannot lose the old value.
    Map::iterator present = m_properties.find(k);
    if (present != m_properties.end()) {
        // Lets go of the old value, so pointers that getValue or getProperty returned for this key
        // must not be used afterwards.
        present->second = value;
        return;
    }
    m_properties.insert(k, value);
}

void ConnectProperties::setProperty(const char* key, const char* value, KELDOR_StringEncodingType::Encoding encoding) {
    if (key == nullptr || *key == '\0') throwInvalidKey(__FILE__, __LINE__);
    store(key, value, -3, encoding);
}

void ConnectProperties::setProperty(const char* key, const char* value, long long length,
                                    KELDOR_StringEncodingType::Encoding encoding) {
    store(key, value, length, encoding);
}

void ConnectProperties::store(const char* key, const char* value, long long length,
                              KELDOR_StringEncodingType::Encoding encoding) {
    // The new value is built before anything is removed, so a value that
    // cannot be stored leaves the map as it was.
    Value stored = newValue(m_allocator);
    // Null and "" are stored differently: clear leaves a null value that still carries the
    // encoding, while "" goes through set and has length 0. Only isEmpty on the stored value tells
    // them apart.
    if (value != nullptr) stored->set(value, length, encoding);
    else stored->clear(encoding);
    replace(key, key != nullptr ? std::strlen(key) : 0, stored);
}

void ConnectProperties::setProperty(const char* key, const EncodedString& value) {
    Value stored;
    // Copied before the old entry is released, so value may be the very object this map holds for
    // the key.
    new (stored, m_allocator) EncodedString(value, m_allocator);
    replace(key, key != nullptr ? std::strlen(key) : 0, stored);
}

void ConnectProperties::erase(const char* key) {
    if (key == nullptr || *key == '\0') throwInvalidKey(__FILE__, __LINE__);
    // The lookup needs a string object, so removing an entry may itself ask the allocator for
    // memory.
    m_properties.erase(ubxc::basic_string<char>(key, m_allocator));
}

const EncodedString* ConnectProperties::getValue(const char* key) const {
    // A null key counts as absent here, whereas erase throws for it.
    if (key == nullptr) return nullptr;
    const_iterator it = m_properties.find(ubxc::basic_string<char>(key, m_allocator));
    return it == m_properties.end() ? nullptr : it->second.get();
}

const char* ConnectProperties::getProperty(const char* key, const char* defaultValue) const {
    const EncodedString* value = getValue(key);
    if (value == nullptr) return defaultValue;
    // Catches the null entry as well as the one of length 0. The default is not used for either:
    // it stands in only for a key that is absent.
    if (value->isEmpty() || value->length() == 0) return nullptr;
    // The bytes are not converted. A UCS2 value read as a char text seems to end at its first zero
    // byte, so such callers need getValue with its encoding and length.
    return value->buffer();
}

bool ConnectProperties::containsProperty(const char* key) const { return getValue(key) != nullptr; }

bool ConnectProperties::isTrueText(const char* text) {
    // The whole text must match, so " 1" and "on" are false.
    return Grundix::strcasecmp(text, "1") == 0 || Grundix::strcasecmp(text, "TRUE") == 0 || Grundix::strcasecmp(text, "YES") == 0;
}

bool ConnectProperties::getBooleanProperty(const char* key, bool defaultValue) const {
    // With null as the default, an absent key and one without bytes look the same here, and both
    // give defaultValue.
    const char* text = getProperty(key, nullptr);
    return text == nullptr ? defaultValue : isTrueText(text);
}

bool ConnectProperties::isSensitiveProperty(const EncodedString& key) {
    ubxc::basic_string<char> text(key.getAllocator());
    // The tests below compare single bytes, so a key held in another encoding is turned into ASCII
    // first.
    key.convert(text, KELDOR_StringEncodingType::Ascii);
    return isSensitiveProperty(text.c_str());
}

bool ConnectProperties::isSensitiveProperty(const char* key) {
    if (key == nullptr) return false;
    const size_t length = std::strlen(key);
    // The listed names count only at the end of the key, the words below anywhere: "PWDS" is shown
    // in the trace, "PASSWORD_FILE" is masked.
    for (int i = 0; i < SENSITIVE_PROPERTIES_SZ; ++i)
        if (endsWithIgnoringCase(key, length, SENSITIVE_PROPERTIES[i])) return true;
    for (const char* word : SecretWords)
        if (containsIgnoringCase(key, length, word)) return true;
    return false;
}

void ConnectProperties::trace(ubxc::basic_ostream<char>& os) const {
    for (const_iterator it = begin(); it != end(); ++it) {
        os << "  ";
        os.write(it->first.c_str(), static_cast<long>(it->first.size()));
        // The key alone decides, so a sensitive key without a value is masked too and the trace
        // does not reveal that it is unset.
        if (isSensitiveProperty(it->first.c_str())) {
            os << ": ***" << ubxc::endl;
        } else {
            // Values come from the public interface: their bytes are
            // written once, as given (an ASCII-tagged value holds the
            // application's UTF-8).
            const EncodedString& v = *it->second;
            os << ": "
               << keldor_traceencodedstring{v.encoding(), v.buffer(), static_cast<int64_t>(v.length()),
                                            static_cast<uint64_t>(-1)}
               << ubxc::endl;
        }
    }
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const ConnectProperties& properties) {
    properties.trace(os);
    return os;
}

const char* ConnectProperties::DistributionModeToString(DistributionMode mode) {
    // Each name returned here is read back as the same mode by StringToDistributionMode, so the
    // two functions must change together. A number outside the known modes reads as "OFF".
    switch (mode) {
    case Communication::Protocol::DistributionMode_Connection: return "CONNECTION";
    case Communication::Protocol::DistributionMode_Statement: return "STATEMENT";
    case Communication::Protocol::DistributionMode_Statement_Connection: return "ALL";
    default: return "OFF";
    }
}

DistributionMode ConnectProperties::StringToDistributionMode(const char* text, DistributionMode defaultMode) {
    if (text == nullptr) return defaultMode;
    if (Grundix::strcasecmp(text, "statement") == 0 || Grundix::strcasecmp(text, "statement_only") == 0)
        return Communication::Protocol::DistributionMode_Statement;
    if (Grundix::strcasecmp(text, "connection") == 0) return Communication::Protocol::DistributionMode_Connection;
    if (Grundix::strcasecmp(text, "all") == 0) return Communication::Protocol::DistributionMode_Statement_Connection;
    // Reached by "OFF" and by any unknown text alike. A misspelt mode thus switches distribution
    // off and does not fall back to defaultMode, which serves null only.
    return Communication::Protocol::DistributionMode_Off;
}

}  // namespace KELDOR

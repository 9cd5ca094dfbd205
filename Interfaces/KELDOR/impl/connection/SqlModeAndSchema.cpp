// Two session settings of a connection: the client-side SQL mode and the
// current schema, which is set on the server at connect.
#include <cstring>

#include "Encoding/WellFormedUtf8.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

constexpr long long MaximumSchemaLength = 128;

// True when text is a plain identifier: ASCII letters, digits, '_', '#'
// and '$', not starting with a digit. The server reads such a name by its
// rule for undelimited names (folded to upper case).
bool isPlainIdentifier(const char* text, size_t length) {
    if (length == 0 || (text[0] >= '0' && text[0] <= '9')) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '#' && c != '$') return false;
    }
    return true;
}

// True when text is one delimited identifier: enclosed in double quotes,
// every quote inside doubled.
bool isDelimitedIdentifier(const char* text, size_t length) {
    if (length < 2 || text[0] != '"' || text[length - 1] != '"') return false;
    for (size_t i = 1; i + 1 < length; ++i) {
        if (text[i] != '"') continue;
        if (i + 2 >= length || text[i + 1] != '"') return false;
        ++i;
    }
    return true;
}

// "SET SCHEMA " and the schema as exactly one name. A name the property
// gives as a plain identifier or as one delimited identifier goes as it
// stands, so that the server applies its own rule to it (myschema names
// MYSCHEMA). Any other text, and a name a reply reported (the server's
// exact name), is enclosed in double quotes with its quotes doubled: no
// property or reported name can change what the statement does.
ubxc::basic_string<char> setSchemaStatement(const char* schema, size_t length, bool exactName,
                                            ubxc::allocator& allocator) {
    ubxc::basic_string<char> statement("SET SCHEMA ", allocator);
    if (!exactName && (isPlainIdentifier(schema, length) || isDelimitedIdentifier(schema, length))) {
        statement.append(schema, length);
        return statement;
    }
    statement.push_back('"');
    for (size_t i = 0; i < length; ++i) {
        if (schema[i] == '"') statement.push_back('"');
        statement.push_back(schema[i]);
    }
    statement.push_back('"');
    return statement;
}

}  // namespace

void Connection::setSQLMode(SQLMode sqlmode) {
    clearError();
    m_client_sqlmode = sqlmode;
}

KELDOR_Retcode Connection::setCurrentSchema(bool forReconnect) {
    TracedCall call(m_environment, "Connection::setCurrentSchema");
    if (m_currentschema.isEmpty() || m_currentschema.length() == 0) return call.result(KELDOR_OK);
    // The statement text is UTF-8. A name the property gave holds the
    // application's bytes (UTF-8 from the Python module) and goes as it
    // stands: converted, each of its bytes would count as a character of
    // its own. Other bytes, and a name a reply reported (CESU-8), are
    // converted.
    ubxc::basic_string<char> schema(allocator());
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_currentschema.buffer());
    if (m_currentschema.encoding() == KELDOR_StringEncodingType::Ascii &&
        isWellFormedUtf8(bytes, bytes + m_currentschema.length()))
        schema.assign(m_currentschema.buffer(), static_cast<size_t>(m_currentschema.length()));
    else
        m_currentschema.convert(schema, KELDOR_StringEncodingType::UTF8);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "CURRENT SCHEMA: " << schema.c_str() << ubxc::endl;
    if (m_currentschema.length() >= MaximumSchemaLength) {
        m_error.setRuntimeError(*this, KELDOR_ERR_CONNECTFAILED_INVALID_SCHEMA_S, schema.c_str());
        return call.result(KELDOR_NOT_OK);
    }
    const ubxc::basic_string<char> statement =
        setSchemaStatement(schema.c_str(), schema.size(), m_currentschema_reported, allocator());
    const KELDOR_Retcode rc = executeSqlInternal(*this, statement.c_str(), getPrimaryConnection(), forReconnect);
    if (!KELDOR_Succeeded(rc)) return call.result(KELDOR_NOT_OK);
    return call.result(KELDOR_OK);
}

void Connection::getCurrentSchema(char* currentSchema, KELDOR_StringEncodingType::Encoding encoding,
                                  long long bufferSize, long long* bufferLength) const {
    // A reply of another thread's request replaces the schema under the
    // request mutex: read under it, the schema is one a reply reported.
    MutexScope request(m_runtime, m_sqlaexecute_lock);
    m_currentschema.convert(currentSchema, encoding, bufferSize, bufferLength, nullptr, true);
    // The trace names the schema itself: the caller's buffer may hold it in
    // a wide encoding, cut short, or unterminated when it has no room.
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        ubxc::basic_string<char> schema(allocator());
        m_currentschema.convert(schema, KELDOR_StringEncodingType::UTF8);
        *os << "GET CURRENT SCHEMA: " << schema.c_str() << " " << currenttime << " ["
            << static_cast<const void*>(this) << "]" << ubxc::endl;
    }
}

}  // namespace KELDOR

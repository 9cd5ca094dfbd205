// The route generator's peer of the handle API: runs the statements that
// zovarod_routes.py sends it through the exported handles, one line a
// command, and answers each with the values, counts and errors it got, so
// that the generator compares them with what the module gets for the same
// operation. Texts and values travel hexadecimal; host types by number.
//
//   zovarod_routes_peer     (password in KELDOR_ROUTES_PASSWORD)
//   connect ADDRESS USER [KEY=VALUE...]        -> ok | error CODE TEXT
//   direct SQL                                  -> ok ROWS | error CODE TEXT
//   prepared SQL N {HOSTTYPE INDICATOR DATA}*N  -> ok ROWS | error CODE TEXT
//   query SQL N {HOSTTYPE}*N                    -> row {VALUE}*N lines, then end | error CODE TEXT
//   commit                                      -> ok | error CODE TEXT
// A VALUE is "null", "data:HEX" or "error:CODE:TEXT".
#include "KELDOR.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string hex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// An execution failed: refused, or the server's numeric overflow, which the
// module raises as an error too.
bool failed(KELDOR_Retcode rc) { return rc == KELDOR_NOT_OK || rc == KELDOR_OVERFLOW; }

// The error an item's last call left, as the module raises it: code and text.
std::string errorOf(KELDOR_ConnectionItem& item) {
    KELDOR_ErrorHndl& error = item.error();
    const char* text = error.getErrorText();
    const std::string message = text != nullptr ? text : "";
    return std::to_string(error.getErrorCode()) + " " + hex(message.data(), message.size());
}

bool isFixed(KELDOR_HostType type, KELDOR_Length& size) {
    switch (type) {
    case KELDOR_HOSTTYPE_INT8:
    case KELDOR_HOSTTYPE_DOUBLE: size = 8; return true;
    case KELDOR_HOSTTYPE_ODBCDATE:
    case KELDOR_HOSTTYPE_ODBCTIME: size = 6; return true;
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP: size = 16; return true;
    default: return false;
    }
}

// Bytes per position of a LOB host type; 0 for a type that is no LOB.
KELDOR_Length lobUnit(KELDOR_HostType type) {
    switch (type) {
    case KELDOR_HOSTTYPE_BLOB:
    case KELDOR_HOSTTYPE_ASCII_CLOB:
    case KELDOR_HOSTTYPE_UTF8_CLOB:
    case KELDOR_HOSTTYPE_CESU8_CLOB: return 1;
    case KELDOR_HOSTTYPE_UCS2_CLOB:
    case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB:
    case KELDOR_HOSTTYPE_UTF16_BE_CLOB:
    case KELDOR_HOSTTYPE_UTF16_LE_CLOB: return 2;
    default: return 0;
    }
}

std::string valueError(KELDOR_ConnectionItem& item) {
    std::string error = errorOf(item);
    error[error.find(' ')] = ':';
    return "error:" + error;
}

// A LOB column read whole through its handle, piece by piece: each piece's
// bytes are those the handle's position moved over.
std::string lobValue(KELDOR_ResultSet& rows, int column, KELDOR_HostType type) {
    KELDOR_LOB handle;
    KELDOR_Length indicator = 0;
    if (rows.getObject(column, type, &handle, &indicator, sizeof handle, false) != KELDOR_OK) return valueError(rows);
    if (indicator == KELDOR_IND_NULL) return "null";
    const KELDOR_Length unit = lobUnit(type);
    std::string data;
    std::vector<char> piece(65536);
    KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
    while (rc == KELDOR_DATA_TRUNC) {
        const KELDOR_Length before = handle.getPosition();
        KELDOR_Length got = 0;
        rc = handle.getData(piece.data(), &got, static_cast<KELDOR_Length>(piece.size()), false);
        if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC && rc != KELDOR_NO_DATA_FOUND) return valueError(rows);
        const KELDOR_Length written = (handle.getPosition() - before) * unit;
        if (written <= 0) break;
        data.append(piece.data(), static_cast<size_t>(written));
    }
    handle.close();
    return "data:" + hex(data.data(), data.size());
}

std::string columnValue(KELDOR_ResultSet& rows, int column, KELDOR_HostType type) {
    if (lobUnit(type) != 0) return lobValue(rows, column, type);
    KELDOR_Length size = 0;
    KELDOR_Length indicator = 0;
    if (isFixed(type, size)) {
        unsigned char fixed[16] = {};
        if (rows.getObject(column, type, fixed, &indicator, size, false) != KELDOR_OK) return valueError(rows);
        return indicator == KELDOR_IND_NULL ? "null" : "data:" + hex(fixed, static_cast<size_t>(size));
    }
    std::vector<char> buffer(256);
    KELDOR_Retcode rc = rows.getObject(column, type, buffer.data(), &indicator, 256, false);
    if (rc == KELDOR_DATA_TRUNC || (rc == KELDOR_OK && indicator > 256)) {
        buffer.resize(static_cast<size_t>(indicator));
        KELDOR_Length start = 1;
        rc = rows.getObject(column, type, buffer.data(), &indicator, indicator, &start, false);
    }
    if (rc != KELDOR_OK) return valueError(rows);
    if (indicator == KELDOR_IND_NULL) return "null";
    return "data:" + hex(buffer.data(), static_cast<size_t>(indicator));
}

class Peer {
public:
    Peer() : m_environment(KELDOR::GetClientRuntime(nullptr, 0)) {}
    ~Peer() {
        if (m_connection == nullptr) return;
        if (m_prepared != nullptr) m_connection->releaseStatement(m_prepared);
        if (m_statement != nullptr) m_connection->releaseStatement(m_statement);
        m_environment.releaseConnection(m_connection);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string run(std::istringstream& words) {
        std::string command;
        words >> command;
        if (command == "connect") return connect(words);
        if (m_connection == nullptr) return "error 0 " + hex("not connected", 13);
        if (command == "commit") {
            return m_connection->commit() == KELDOR_OK ? "ok" : "error " + errorOf(*m_connection);
        }
        std::string sql;
        words >> sql;
        sql = unhex(sql);
        if (command == "direct") return direct(sql);
        if (command == "prepared") return prepared(sql, words);
        if (command == "query") return query(sql, words);
        return "error 0 " + hex(command.data(), command.size());
    }

private:
    std::string connect(std::istringstream& words) {
        std::string address, user, property;
        words >> address >> user;
        KELDOR_ConnectProperties properties;
        while (words >> property) {
            const size_t equals = property.find('=');
            properties.setProperty(property.substr(0, equals).c_str(), property.substr(equals + 1).c_str());
        }
        const char* password = std::getenv("KELDOR_ROUTES_PASSWORD");
        m_connection = m_environment.createConnection();
        if (m_connection->connect(address.c_str(), "KELDOR", user.c_str(), password != nullptr ? password : "",
                                  properties) != KELDOR_OK)
            return "error " + errorOf(*m_connection);
        m_statement = m_connection->createStatement();
        m_prepared = m_connection->createPreparedStatement();
        return "ok";
    }

    std::string direct(const std::string& sql) {
        if (failed(m_statement->execute(sql.data(), static_cast<KELDOR_Length>(sql.size()),
                                        KELDOR_StringEncodingType::UTF8)))
            return "error " + errorOf(*m_statement);
        return "ok " + std::to_string(m_statement->getRowsAffected());
    }

    // One row bound value by value (bindParameter), prepared again only for
    // another text.
    std::string prepared(const std::string& sql, std::istringstream& words) {
        if (sql != m_preparedText) {
            m_preparedText.clear();
            if (m_prepared->prepare(sql.data(), static_cast<KELDOR_Length>(sql.size()),
                                    KELDOR_StringEncodingType::UTF8) == KELDOR_NOT_OK)
                return "error " + errorOf(*m_prepared);
            m_preparedText = sql;
        }
        size_t count = 0;
        words >> count;
        std::vector<std::string> values(count);
        std::vector<KELDOR_Length> indicators(count);
        m_prepared->clearParameters();
        for (size_t i = 0; i < count; ++i) {
            int type = 0;
            std::string data;
            words >> type >> indicators[i] >> data;
            values[i] = unhex(data == "-" ? "" : data);
            values[i].reserve(1);
            if (m_prepared->bindParameter(static_cast<unsigned>(i + 1), static_cast<KELDOR_HostType>(type),
                                          values[i].data(), &indicators[i],
                                          static_cast<KELDOR_Length>(values[i].size()), false) == KELDOR_NOT_OK)
                return "error " + errorOf(*m_prepared);
        }
        if (failed(m_prepared->execute())) return "error " + errorOf(*m_prepared);
        return "ok " + std::to_string(m_prepared->getRowsAffected());
    }

    std::string query(const std::string& sql, std::istringstream& words) {
        size_t count = 0;
        words >> count;
        std::vector<int> types(count);
        for (int& type : types) words >> type;
        if (m_statement->execute(sql.data(), static_cast<KELDOR_Length>(sql.size()), KELDOR_StringEncodingType::UTF8) ==
            KELDOR_NOT_OK)
            return "error " + errorOf(*m_statement);
        KELDOR_ResultSet* rows = m_statement->getResultSet();
        if (rows == nullptr) return "error " + errorOf(*m_statement);
        std::string out;
        KELDOR_Retcode rc;
        while ((rc = rows->next()) == KELDOR_OK) {
            out += "row";
            for (size_t i = 0; i < count; ++i) {
                out += ' ';
                out += columnValue(*rows, static_cast<int>(i + 1), static_cast<KELDOR_HostType>(types[i]));
            }
            out += '\n';
        }
        if (rc != KELDOR_NO_DATA_FOUND) return out + "error " + errorOf(*rows);
        return out + "end";
    }

    KELDOR_Environment m_environment;
    KELDOR_Connection* m_connection = nullptr;
    KELDOR_Statement* m_statement = nullptr;
    KELDOR_PreparedStatement* m_prepared = nullptr;
    std::string m_preparedText;
};

}  // namespace

int main() {
    Peer peer;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::cout << peer.run(words) << std::endl;
    }
    return 0;
}

// Statement work of the executor: the prepare-once rule, direct execution
// and prepared execution, each without the interpreter lock.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zovarod_cursor.hpp"
#include "zovarod_executor.hpp"

namespace {

// The bytes of a SQL text: a str as UTF-8, bytes as they are (all of them,
// zero bytes included).
struct SqlText {
    PyRef holder;
    const char* data = nullptr;
    Py_ssize_t size = 0;
    bool unicode = false;

    bool read(PyObject* text) {
        if (PyUnicode_Check(text)) {
            unicode = true;
            data = PyUnicode_AsUTF8AndSize(text, &size);
            return data != nullptr;
        }
        if (PyBytes_Check(text)) {
            data = PyBytes_AS_STRING(text);
            size = PyBytes_GET_SIZE(text);
            return true;
        }
        zovarod_set_exception(0, "Operation(query) must be string");
        return false;
    }
    KELDOR_StringEncodingType::Encoding encoding() const {
        return unicode ? KELDOR_StringEncodingType::UTF8 : KELDOR_StringEncodingType::Ascii;
    }
};

void forget_prepared_text(ZoVAROD_Cursor* cursor) {
    std::free(cursor->prepared_sql);
    cursor->prepared_sql = nullptr;
    cursor->prepared_sql_length = 0;
}

void close_result_set(ZoVAROD_Cursor* cursor) {
    if (cursor->result_set != nullptr) cursor->result_set->close();
    zovarod_set_result_set(cursor, nullptr);
}

// Whether the text prepared last is this one: the same bytes, read the same
// way. A str's bytes are UTF-8 and a bytes text's are Latin-1, so bytes
// beyond ASCII name other characters in the other kind of text.
bool is_prepared_text(const ZoVAROD_Cursor* cursor, const SqlText& sql) {
    if (cursor->prepared_sql == nullptr || cursor->prepared_sql_length != sql.size ||
        std::memcmp(cursor->prepared_sql, sql.data, static_cast<size_t>(sql.size)) != 0)
        return false;
    if (cursor->prepared_sql_unicode == sql.unicode) return true;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(sql.data);
    return std::all_of(bytes, bytes + sql.size, [](unsigned char byte) { return byte < 0x80; });
}

KELDOR_Statement::ResultSetType result_set_type(bool scrollable) {
    return scrollable ? KELDOR_Statement::SCROLL_INSENSITIVE : KELDOR_Statement::FORWARD_ONLY;
}

}  // namespace

bool zovarod_check_statement_result(ZoVAROD_Cursor* cursor, KELDOR_Statement* statement, KELDOR_Retcode result) {
    switch (result) {
    case KELDOR_SUCCESS_WITH_INFO: zovarod_set_warning(cursor, statement->error()); return true;
    case KELDOR_NOT_OK:
    case KELDOR_OVERFLOW:
        // An exception already raised (a text UTF-8 cannot hold) is the
        // failure: the statement's error would be that of an earlier one.
        if (!PyErr_Occurred()) zovarod_set_exception(statement->error());
        return false;
    case KELDOR_INVALID_OBJECT: zovarod_set_exception(0, "Internal error: invalid statement object"); return false;
    default: return true;
    }
}

KELDOR_Retcode QueryExecutor::prepare(PyObject* text) {
    close_result_set(_cursor);
    // The results of the statement that ran before are left behind for
    // good: nextset does not move back into them.
    _cursor->executed = _cursor->prepared_statement;
    SqlText sql;
    if (!sql.read(text)) return KELDOR_NOT_OK;
    if (is_prepared_text(_cursor, sql)) return KELDOR_OK;
    forget_prepared_text(_cursor);
    KELDOR_Retcode rc;
    {
        // The length is passed for bytes too: the whole text is prepared,
        // as the comparison above is over all its bytes.
        ReleasedInterpreter unlocked;
        rc = _cursor->prepared_statement->prepare(sql.data, sql.size, sql.encoding());
    }
    bool remember = sql.unicode ? rc == KELDOR_OK : rc != KELDOR_NOT_OK;
    if (remember) {
        _cursor->prepared_sql = static_cast<char*>(std::malloc(sql.size == 0 ? 1 : static_cast<size_t>(sql.size)));
        if (_cursor->prepared_sql == nullptr) {
            // A text the cursor cannot remember would be prepared again by
            // the next call with it: the shortage is the answer.
            PyErr_NoMemory();
            return KELDOR_NOT_OK;
        }
        std::memcpy(_cursor->prepared_sql, sql.data, static_cast<size_t>(sql.size));
        _cursor->prepared_sql_length = sql.size;
        _cursor->prepared_sql_unicode = sql.unicode;
    }
    return rc;
}

KELDOR_Retcode QueryExecutor::execute(PyObject* text) {
    forget_prepared_text(_cursor);
    close_result_set(_cursor);
    KELDOR_Statement* statement = _cursor->statement;
    _cursor->executed = statement;
    statement->clearBatch();
    SqlText sql;
    if (!sql.read(text)) return KELDOR_NOT_OK;
    KELDOR_Retcode rc;
    int64_t rows;
    {
        ReleasedInterpreter unlocked;
        statement->setResultSetType(result_set_type(_is_scrollable));
        rc = statement->execute(sql.data, sql.size, sql.encoding());
        rows = statement->getRowsAffected();
    }
    // A failed execution leaves the count at -1.
    if (rc != KELDOR_NOT_OK) _cursor->rowcount = rows;
    return rc;
}

KELDOR_Retcode QueryExecutor::execute() {
    KELDOR_PreparedStatement* statement = _cursor->prepared_statement;
    _cursor->executed = statement;
    if (_params == nullptr) {
        // Nothing bound by this call: the addresses an earlier call bound
        // point into buffers freed since, so they are cleared. Without a
        // batch of this call the statement runs once; rows of a statement
        // without parameters keep their count.
        statement->clearParameters();
        if (!_batch_prepared) statement->setBatchSize(1);
    }
    KELDOR_Retcode rc;
    int64_t rows;
    {
        ReleasedInterpreter unlocked;
        statement->setResultSetType(result_set_type(_is_scrollable));
        rc = statement->execute();
        rows = statement->getRowsAffected();
    }
    if (rc != KELDOR_NOT_OK) _cursor->rowcount = rows;
    return rc;
}

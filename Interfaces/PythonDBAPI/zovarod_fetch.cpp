// Fetching from a cursor: fetchone with its conversion of each column by
// SQL type, the scroll methods, and the small result-set state methods.
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "KELDOR_RowRead.hpp"
#include "KELDOR_Scroll.hpp"
#include "zovarod_cursor.hpp"
#include "zovarod_datetime.hpp"
#include "zovarod_executor.hpp"
#include "zovarod_typecodes.hpp"

namespace {

enum class ColumnKind { Integer, Boolean, Decimal, Real, Double, Text, Binary, Date, Time, Timestamp, Clob, Nclob,
                        Blob, Other };

ColumnKind column_kind(KELDOR_SQLType type) {
    if (zovarod_is_binary_type(type)) return ColumnKind::Binary;
    switch (zovarod_classic_type(type)) {
    case KELDOR_SQLTYPE_TINYINT:
    case KELDOR_SQLTYPE_SMALLINT:
    case KELDOR_SQLTYPE_INT:
    case KELDOR_SQLTYPE_BIGINT: return ColumnKind::Integer;
    case KELDOR_SQLTYPE_BOOLEAN: return ColumnKind::Boolean;
    case KELDOR_SQLTYPE_DECIMAL: return ColumnKind::Decimal;
    case KELDOR_SQLTYPE_REAL: return ColumnKind::Real;
    case KELDOR_SQLTYPE_DOUBLE: return ColumnKind::Double;
    // Every character type is text, read through UTF-16 so that any str
    // written reads back equal; SHORTTEXT and ALPHANUM read as NVARCHAR.
    case KELDOR_SQLTYPE_CHAR:
    case KELDOR_SQLTYPE_VARCHAR1:
    case KELDOR_SQLTYPE_STRING:
    case KELDOR_SQLTYPE_VARCHAR2:
    case KELDOR_SQLTYPE_NCHAR:
    case KELDOR_SQLTYPE_NVARCHAR:
    case KELDOR_SQLTYPE_NSTRING:
    case KELDOR_SQLTYPE_SHORTTEXT:
    case KELDOR_SQLTYPE_ALPHANUM: return ColumnKind::Text;
    case KELDOR_SQLTYPE_DATE: return ColumnKind::Date;
    case KELDOR_SQLTYPE_TIME: return ColumnKind::Time;
    case KELDOR_SQLTYPE_TIMESTAMP: return ColumnKind::Timestamp;
    case KELDOR_SQLTYPE_CLOB: return ColumnKind::Clob;
    // TEXT and BINTEXT read as NCLOB.
    case KELDOR_SQLTYPE_NCLOB:
    case KELDOR_SQLTYPE_NLOCATOR:
    case KELDOR_SQLTYPE_TEXT:
    case KELDOR_SQLTYPE_BINTEXT: return ColumnKind::Nclob;
    case KELDOR_SQLTYPE_BLOB:
    case KELDOR_SQLTYPE_LOCATOR: return ColumnKind::Blob;
    default: return ColumnKind::Other;
    }
}

// The character at `bytes` (of which `left` bytes remain) when it is in
// the Basic Multilingual Plane outside the surrogates and in its one valid
// form, where CESU-8 and UTF-8 agree: its size in bytes; 0 otherwise.
Py_ssize_t plain_character(const unsigned char* bytes, Py_ssize_t left, Py_UCS4& c) {
    const unsigned char lead = bytes[0];
    auto follows = [&](Py_ssize_t at) { return at < left && (bytes[at] & 0xC0) == 0x80; };
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF && follows(1)) {
        c = (static_cast<Py_UCS4>(lead & 0x1F) << 6) | (bytes[1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && follows(1) && follows(2)) {
        c = (static_cast<Py_UCS4>(lead & 0x0F) << 12) | (static_cast<Py_UCS4>(bytes[1] & 0x3F) << 6) |
            (bytes[2] & 0x3F);
        return c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? 0 : 3;
    }
    return 0;
}

// Writes the characters of plain CESU-8 (checked before) of which the
// first `ascii` bytes are ASCII.
template <class Unit>
void write_plain(Unit* out, const unsigned char* bytes, Py_ssize_t length, Py_ssize_t ascii) {
    for (Py_ssize_t at = 0; at < ascii; ++at) out[at] = bytes[at];
    for (Py_ssize_t i = ascii, at = ascii; i < length; ++at) {
        if (bytes[i] < 0x80) {
            out[at] = bytes[i++];
            continue;
        }
        Py_UCS4 c = 0;
        i += plain_character(bytes + i, length - i, c);
        out[at] = static_cast<Unit>(c);
    }
}

// Count of the leading bytes below 0x80, eight at a time where it can.
Py_ssize_t ascii_prefix(const unsigned char* bytes, Py_ssize_t length) {
    Py_ssize_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < length && bytes[i] < 0x80) ++i;
    return i;
}

// The text of `length` bytes of CESU-8 made only of plain characters (see
// above), none above `widest`; null, with no Python error set, for any
// other bytes, and with one when memory ran out.
PyObject* text_from_plain_cesu8(const unsigned char* bytes, Py_ssize_t length, Py_UCS4 widest) {
    const Py_ssize_t ascii = ascii_prefix(bytes, length);
    if (ascii == length) {  // the bytes are the characters
        PyObject* text = PyUnicode_New(length, 0x7F);
        if (text != nullptr && length > 0) std::memcpy(PyUnicode_DATA(text), bytes, static_cast<size_t>(length));
        return text;
    }
    // Behind the ASCII prefix: check every character and find the widest,
    // which sets the kind of the str, then write them.
    Py_ssize_t count = ascii;
    Py_UCS4 widestFound = 0;
    for (Py_ssize_t i = ascii; i < length; ++count) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        Py_UCS4 c = 0;
        const Py_ssize_t size = plain_character(bytes + i, length - i, c);
        if (size == 0) return nullptr;
        if (c > widestFound) widestFound = c;
        i += size;
    }
    if (widestFound > widest) return nullptr;
    PyObject* text = PyUnicode_New(count, widestFound);
    if (text == nullptr) return nullptr;
    // Characters above 0x7F and at most 0xFFFF: one or two bytes each.
    if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND)
        write_plain(PyUnicode_1BYTE_DATA(text), bytes, length, ascii);
    else
        write_plain(PyUnicode_2BYTE_DATA(text), bytes, length, ascii);
    return text;
}

}  // namespace

// The columns of the current result set as fetchone reads them, asked of
// the result set once instead of on every row, and the buffer of the
// variable-length values, kept from row to row.
struct ZoVAROD_FetchColumns {
    struct Column {
        KELDOR_SQLType type;
        ColumnKind kind;
        int declared_length;
    };
    bool known = false;
    // No LOB column: the rows may be read through the whole-row read (a LOB
    // read may talk to the server, which the row's checks do not cover).
    bool row_readable = false;
    std::vector<Column> columns;
    std::vector<char> buffer;
};

namespace {

// Reads one column of the current row of a result set.
class ColumnReader {
public:
    // With row_read the value is first read through the whole-row read,
    // and through getObject when that does not deliver it whole.
    ColumnReader(ZoVAROD_Cursor* cursor, KELDOR_ResultSet* rs, const ZoVAROD_FetchColumns::Column& described,
                 int column, bool uselob, bool row_read, std::vector<char>& buffer)
        : m_cursor(cursor), m_rs(rs), m_described(described), m_column(column), m_uselob(uselob),
          m_row_read(row_read), m_buffer(buffer) {}

    PyObject* value() {
        KELDOR_SQLType type = m_described.type;
        switch (m_described.kind) {
        case ColumnKind::Integer:
        case ColumnKind::Boolean: {
            long long number = 0;
            if (!fixed(KELDOR_HOSTTYPE_INT8, &number, 8)) return nullptr;
            if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
            if (type == KELDOR_SQLTYPE_BOOLEAN) return PyBool_FromLong(number == 1);
            return PyLong_FromLongLong(number);
        }
        case ColumnKind::Real:
        case ColumnKind::Double: {
            double number = 0;
            if (!fixed(KELDOR_HOSTTYPE_DOUBLE, &number, 8)) return nullptr;
            if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
            return PyFloat_FromDouble(type == KELDOR_SQLTYPE_REAL ? static_cast<float>(number) : number);
        }
        case ColumnKind::Decimal: return decimal();
        case ColumnKind::Text: return text();
        case ColumnKind::Binary: return binary();
        case ColumnKind::Date: {
            ZoVAROD_OdbcDate d{};
            if (!fixed(KELDOR_HOSTTYPE_ODBCDATE, &d, sizeof d)) return nullptr;
            if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
            // A stored year, month or day 0 is a value, not NULL: the check
            // names it, as it names every date Python cannot hold.
            return zovarod_checked_date({"column", m_column}, d.year, d.month, d.day);
        }
        case ColumnKind::Time: {
            ZoVAROD_OdbcTime t{};
            if (!fixed(KELDOR_HOSTTYPE_ODBCTIME, &t, sizeof t)) return nullptr;
            if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
            return zovarod_checked_time({"column", m_column}, t.hour, t.minute, t.second);
        }
        case ColumnKind::Timestamp: {
            ZoVAROD_OdbcTimestamp s{};
            if (!fixed(KELDOR_HOSTTYPE_ODBCTIMESTAMP, &s, sizeof s)) return nullptr;
            if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
            return zovarod_checked_datetime({"column", m_column}, s.year, s.month, s.day, s.hour, s.minute, s.second,
                                            static_cast<int>(s.fraction / 1000));
        }
        // CLOB is text like NCLOB, read through UTF-16, which holds every
        // character written.
        case ColumnKind::Clob:
            return lob(type, KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, "Invalid CLOB Column(%d) Length(%lld)");
        case ColumnKind::Nclob:
            return lob(type, KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, "Invalid NCLOB Column(%d) Length(%lld)");
        case ColumnKind::Blob: return lob(type, KELDOR_HOSTTYPE_BLOB, "Invalid BLOB Column(%d) Length(%lld)");
        case ColumnKind::Other: break;
        }
        return zovarod_set_exception(0, "Unsupported SQLTYPE[%d]", static_cast<int>(type));
    }

private:
    // Raises for a read that did not give KELDOR_OK; false when it raised.
    bool checked(KELDOR_Retcode rc) {
        if (rc == KELDOR_OK) return true;
        if (rc == KELDOR_DATA_TRUNC) {
            zovarod_set_exception(0, "The data is truncated at column %d", m_column);
        } else {
            zovarod_set_exception(m_rs->error());
        }
        return false;
    }

    bool fixed(KELDOR_HostType type, void* buffer, KELDOR_Length size) {
        if (m_row_read && KELDOR_ReadRowValue(*m_rs, m_column, type, buffer, &m_indicator, size) == KELDOR_OK)
            return true;
        return checked(m_rs->getObject(m_column, type, buffer, &m_indicator, size, false));
    }

    // Reads into m_buffer of size bytes; a value that does not fit is read
    // again, whole, from its start. Returns the result of the last read.
    KELDOR_Retcode read_growing(KELDOR_HostType type, size_t size, bool terminate, size_t fitsBelow) {
        m_buffer.resize(size);
        // The whole-row read writes no terminator: a value of up to size
        // bytes is whole.
        if (m_row_read && KELDOR_ReadRowValue(*m_rs, m_column, type, m_buffer.data(), &m_indicator,
                                              static_cast<KELDOR_Length>(size)) == KELDOR_OK &&
            m_indicator <= static_cast<KELDOR_Length>(size))
            return KELDOR_OK;
        KELDOR_Retcode rc = m_rs->getObject(m_column, type, m_buffer.data(), &m_indicator,
                                            static_cast<KELDOR_Length>(size), terminate);
        if (rc == KELDOR_DATA_TRUNC || (rc == KELDOR_OK && m_indicator > static_cast<KELDOR_Length>(fitsBelow))) {
            size_t whole = static_cast<size_t>(m_indicator) + (terminate ? 1 : 0);
            m_buffer.resize(whole);
            KELDOR_Length start = 1;
            rc = m_rs->getObject(m_column, type, m_buffer.data(), &m_indicator, static_cast<KELDOR_Length>(whole),
                                 &start, terminate);
        }
        return rc;
    }

    // Bytes of the value read, never more than the buffer holds.
    size_t read_length() const {
        if (m_indicator <= 0) return 0;
        return static_cast<size_t>(m_indicator) < m_buffer.size() ? static_cast<size_t>(m_indicator) : m_buffer.size();
    }

    // A variable-length value of `unit`-byte units read into m_buffer,
    // sized by the declared length; false when it raised.
    bool variable(KELDOR_HostType type, size_t unit) {
        int declared = m_described.declared_length;
        size_t size = (declared < 1 || declared > 32768) ? unit : static_cast<size_t>(declared) * unit;
        return checked(read_growing(type, size, false, size));
    }

    // A character value: decoded from the bytes as sent where the whole-row
    // read has them, else read through UTF-16, which holds every character.
    PyObject* text() {
        PyObject* made = nullptr;
        if (m_row_read && text_as_sent(0xFFFF, made)) return made;
        if (!variable(KELDOR_HOSTTYPE_UCS2_LE, 2)) return nullptr;
        if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
        return zovarod_unicode_from_utf16(m_buffer.data(), static_cast<long long>(read_length() / 2 * 2));
    }

    PyObject* binary() {
        if (!variable(KELDOR_HOSTTYPE_BINARY, 1)) return nullptr;
        if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
        return PyBytes_FromStringAndSize(m_buffer.data(), static_cast<Py_ssize_t>(read_length()));
    }

    // A character value decoded straight from the bytes the server sent,
    // where that gives what the conversion into UTF-16 gives: its
    // characters up to `widest` (0xFFFF: wider ones are pairs, left to the
    // conversion). True with the str or None in `made` (or with made null
    // and a Python error when memory ran out); false, with no error set,
    // for the conversion to deliver it.
    bool text_as_sent(Py_UCS4 widest, PyObject*& made) {
        const char* bytes = nullptr;
        KELDOR_Length length = 0;
        if (KELDOR_ReadRowText(*m_rs, m_column, &bytes, &length) != KELDOR_OK) return false;
        if (length == KELDOR_IND_NULL) {
            made = Py_NewRef(Py_None);
            return true;
        }
        if (length < 0) return false;
        made = text_from_plain_cesu8(reinterpret_cast<const unsigned char*>(bytes), static_cast<Py_ssize_t>(length),
                                     widest);
        return made != nullptr || PyErr_Occurred() != nullptr;
    }

    PyObject* decimal() {
        if (!checked(read_growing(KELDOR_HOSTTYPE_ASCII, 64, true, 63))) return nullptr;
        if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
        const char* text = m_buffer.data();
        size_t length = read_length();
        // Zeros after the last significant decimal digit go (12.5000 is
        // 12.5); exponent forms and integers keep theirs.
        if (std::memchr(text, '.', length) != nullptr && std::memchr(text, 'e', length) == nullptr &&
            std::memchr(text, 'E', length) == nullptr) {
            while (length > 0 && text[length - 1] == '0') --length;
        }
        // The conversion writes ASCII: copied as it is, without the codec.
        PyRef textObject(text_from_plain_cesu8(reinterpret_cast<const unsigned char*>(text),
                                               static_cast<Py_ssize_t>(length), 0x7F));
        if (!textObject && !PyErr_Occurred())
            textObject.reset(PyUnicode_DecodeLatin1(text, static_cast<Py_ssize_t>(length), "strict"));
        if (!textObject) return nullptr;
        PyObject* number = PyObject_CallOneArg(DecimalClass, textObject.get());
        if (number == nullptr) {
            PyErr_Clear();  // a text Decimal refuses gives None
            Py_RETURN_NONE;
        }
        return number;
    }

    PyObject* lob(KELDOR_SQLType sqltype, KELDOR_HostType hosttype, const char* lengthText) {
        if (m_uselob) return lob_object(sqltype, hosttype);
        KELDOR_LOB handle;
        if (!checked(m_rs->getObject(m_column, hosttype, &handle, &m_indicator, sizeof handle, false))) return nullptr;
        if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
        return zovarod_lob_value(handle, hosttype == KELDOR_HOSTTYPE_BLOB, *m_rs, lengthText, m_column);
    }

    // A LOB object of the static LOB type, bound to the cursor for this
    // column until the cursor's next fetch, execution or close.
    PyObject* lob_object(KELDOR_SQLType sqltype, KELDOR_HostType hosttype) {
        PyRef object(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&ZoVAROD_LOB_Type)));
        if (!object) return nullptr;
        ZoVAROD_LOB* lob = reinterpret_cast<ZoVAROD_LOB*>(object.get());
        KELDOR_Retcode rc = m_rs->getObject(m_column, hosttype, lob->lob, &m_indicator, sizeof(KELDOR_LOB), false);
        if (rc != KELDOR_OK) return zovarod_set_exception(m_rs->error());
        if (m_indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
        zovarod_bind_lob_to_cursor(m_cursor, sqltype, m_column, lob);
        return object.release();
    }

    ZoVAROD_Cursor* m_cursor;
    KELDOR_ResultSet* m_rs;
    const ZoVAROD_FetchColumns::Column& m_described;
    int m_column;
    bool m_uselob;
    bool m_row_read;
    KELDOR_Length m_indicator = 0;
    std::vector<char>& m_buffer;
};

// The columns of the cursor's result set, asked of its description at the
// first row; null when the result set gives no description (the row then
// has no columns, unless the result set's error tells why it gave none),
// or with a Python error set when memory ran out.
ZoVAROD_FetchColumns* fetch_columns(ZoVAROD_Cursor* cursor, KELDOR_ResultSet* rs) {
    if (cursor->fetch_columns == nullptr) {
        cursor->fetch_columns = new (std::nothrow) ZoVAROD_FetchColumns();
        if (cursor->fetch_columns == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
    }
    ZoVAROD_FetchColumns* columns = cursor->fetch_columns;
    if (columns->known) return columns;
    KELDOR_ResultSetMetaData* md = rs->getResultSetMetaData();
    if (md == nullptr) return nullptr;
    const int count = md->getColumnCount();
    columns->columns.clear();
    columns->columns.reserve(static_cast<size_t>(count > 0 ? count : 0));
    columns->row_readable = true;
    for (int column = 1; column <= count; ++column) {
        const KELDOR_SQLType type = md->getColumnType(column);
        const ColumnKind kind = column_kind(type);
        if (kind == ColumnKind::Clob || kind == ColumnKind::Nclob || kind == ColumnKind::Blob)
            columns->row_readable = false;
        columns->columns.push_back({type, kind, md->getColumnLength(column)});
    }
    columns->known = true;
    return columns;
}

// absolute and relative, moved without the interpreter lock. A move that
// reaches a row answers True, and the next fetchone returns that row
// without moving again. A move that reaches no row answers None and leaves
// the cursor before the first row (a move to row 0 or before it: absolute(0),
// absolute(-n) beyond the row count, relative back past row 1) or after the
// last row (a move past it); the next fetchone goes on from there as always,
// with row 1 or None. Any other refusal raises the result set's error and
// leaves the cursor where it was.
PyObject* scroll(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, bool absolute) {
    static const char* keywords[] = {"value", nullptr};
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    if (cursor->result_set == nullptr) Py_RETURN_NONE;
    int value = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &value)) return nullptr;
    // While the move runs the cursor is busy, and its LOB objects refuse
    // their calls. A move gives up the LOBs of the row left behind, whose
    // objects are closed then; a refused move stays on the row and leaves
    // them readable.
    KELDOR_ResultSet* rs = cursor->result_set;
    KELDOR_Retcode rc;
    {
        ReleasedInterpreter unlocked;
        rc = absolute ? KELDOR_ScrollAbsolute(*rs, value) : KELDOR_ScrollRelative(*rs, value);
    }
    if (rc != KELDOR_OK && rc != KELDOR_NO_DATA_FOUND) return zovarod_set_exception(rs->error());
    zovarod_close_lobs(cursor);
    cursor->is_after_scroll = rc == KELDOR_OK;
    if (rc == KELDOR_NO_DATA_FOUND) Py_RETURN_NONE;
    Py_RETURN_TRUE;
}

}  // namespace

PyObject* zovarod_fetchone(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"uselob", nullptr};
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    if (cursor->result_set == nullptr) Py_RETURN_NONE;
    // The arguments are checked before the move, so that a wrong argument
    // loses no row.
    // A call without arguments, the loop's usual one, needs no parsing.
    char uselob = 0;
    const bool bare = PyTuple_GET_SIZE(args) == 0 && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0);
    if (!bare && !PyArg_ParseTupleAndKeywords(args, kwargs, "|b:fetchone", const_cast<char**>(keywords), &uselob))
        return nullptr;
    zovarod_close_lobs(cursor);
    KELDOR_ResultSet* rs = cursor->result_set;
    KELDOR_Retcode rc = KELDOR_OK;
    const bool after_scroll = cursor->is_after_scroll;
    if (after_scroll) {
        cursor->is_after_scroll = false;
        // No move checked the result set: its description is asked again,
        // as it gives none once the result set is closed.
        if (cursor->fetch_columns != nullptr) cursor->fetch_columns->known = false;
    } else if (KELDOR_NextRowInMemory(*rs)) {
        // The row is in memory: no request goes out, so the interpreter
        // stays with this thread.
        rc = rs->next();
    } else {
        ReleasedInterpreter unlocked;
        rc = rs->next();
    }
    if (rc == KELDOR_NO_DATA_FOUND) Py_RETURN_NONE;
    if (rc != KELDOR_OK) return zovarod_set_exception(rs->error());
    ZoVAROD_FetchColumns* columns = fetch_columns(cursor, rs);
    if (columns == nullptr) {
        if (PyErr_Occurred()) return nullptr;
        // A result set closed since the scroll that reached the row (a
        // transaction end) refuses its description and says why: its row
        // is gone.
        if (rs->error()) return zovarod_set_exception(rs->error());
        return PyTuple_New(0);
    }
    const Py_ssize_t count = static_cast<Py_ssize_t>(columns->columns.size());
    PyRef row(PyTuple_New(count));
    if (!row) return nullptr;
    // The row reached by a scroll is read value by value, as are the rows
    // of a result set with a LOB column.
    const bool row_read = !after_scroll && columns->row_readable && KELDOR_BeginRowRead(*rs);
    for (Py_ssize_t index = 0; index < count; ++index) {
        PyObject* value = ColumnReader(cursor, rs, columns->columns[static_cast<size_t>(index)],
                                       static_cast<int>(index) + 1, uselob != 0, row_read, columns->buffer)
                              .value();
        if (value == nullptr) return nullptr;
        PyTuple_SET_ITEM(row.get(), index, value);
    }
    return row.release();
}

void zovarod_set_result_set(ZoVAROD_Cursor* cursor, KELDOR_ResultSet* result_set) {
    cursor->result_set = result_set;
    // A scroll's mark belongs to the result set it moved: the next result
    // set starts before its first row.
    cursor->is_after_scroll = false;
    if (cursor->fetch_columns != nullptr) cursor->fetch_columns->known = false;
}

bool zovarod_take_result_set(ZoVAROD_Cursor* cursor, KELDOR_Statement* statement) {
    KELDOR_ResultSet* result_set = statement->getResultSet();
    zovarod_set_result_set(cursor, result_set);
    if (result_set != nullptr) return true;
    // The shortage is counted behind any warning the execution left.
    return !zovarod_raise_shortage(statement->error());
}

void zovarod_free_fetch_columns(ZoVAROD_Cursor* cursor) {
    delete cursor->fetch_columns;
    cursor->fetch_columns = nullptr;
}

PyObject* zovarod_absolute(PyObject* self, PyObject* args, PyObject* kwargs) {
    return scroll(self, args, kwargs, "i|:absolute", true);
}

PyObject* zovarod_relative(PyObject* self, PyObject* args, PyObject* kwargs) {
    return scroll(self, args, kwargs, "i|:relative", false);
}

PyObject* zovarod_close_cursor(PyObject* self, PyObject*) {
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    if (cursor->result_set != nullptr) cursor->result_set->close();
    zovarod_set_result_set(cursor, nullptr);
    zovarod_close_lobs(cursor);
    Py_RETURN_NONE;
}

PyObject* zovarod_has_result_set(PyObject* self, PyObject*) {
    return PyBool_FromLong(zovarod_cursor_of(self)->result_set != nullptr);
}

PyObject* zovarod_isconnected(PyObject* self, PyObject*) {
    return PyBool_FromLong(zovarod_cursor_of(self)->pyconn->isconnected);
}

PyObject* zovarod_set_fetchsize(PyObject* self, PyObject* args) {
    // Read wider than the handle's int, so that a size out of its range is
    // the module's error rather than the argument parser's OverflowError.
    long long size = 0;
    if (!PyArg_ParseTuple(args, "L:setfetchsize", &size)) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return nullptr;
        PyErr_Clear();
        return zovarod_set_exception(0, "Invalid fetch size: out of the range of a 32-bit integer");
    }
    if (size < INT_MIN || size > INT_MAX)
        return zovarod_set_exception(0, "Invalid fetch size[%lld]: out of the range of a 32-bit integer", size);
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    if (cursor->result_set != nullptr) cursor->result_set->setFetchSize(static_cast<int>(size));
    Py_RETURN_NONE;
}

PyObject* zovarod_get_resultset_holdability(PyObject* self, PyObject*) {
    switch (zovarod_cursor_of(self)->statement->getResultSetHoldability()) {
    case KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT: return PyLong_FromLong(0);
    case KELDOR_Statement::CURSOR_CLOSE_ON_COMMIT: return PyLong_FromLong(1);
    default: Py_RETURN_NONE;
    }
}

PyObject* zovarod_set_resultset_holdability(PyObject* self, PyObject* args) {
    int kind = 0;
    if (!PyArg_ParseTuple(args, "i:set_resultset_holdability", &kind)) return nullptr;
    KELDOR_Statement::HoldabilityType holdability;
    if (kind == 0) {
        holdability = KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT;
    } else if (kind == 1) {
        holdability = KELDOR_Statement::CURSOR_CLOSE_ON_COMMIT;
    } else {
        return zovarod_set_exception(0, "Invalid holdability type[%d]", kind);
    }
    ZoVAROD_Cursor* cursor = zovarod_cursor_of(self);
    cursor->statement->setResultSetHoldability(holdability);
    cursor->prepared_statement->setResultSetHoldability(holdability);
    Py_RETURN_NONE;
}

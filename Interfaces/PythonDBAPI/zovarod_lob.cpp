// "dirodiru.LOB": a LOB handle bound to a cursor, its states, and read,
// write, find and close.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "zovarod.hpp"
#include "zovarod_cursor_use.hpp"

namespace {

ZoVAROD_LOB* lob_of(PyObject* self) { return reinterpret_cast<ZoVAROD_LOB*>(self); }

// TEXT and BINTEXT columns (reported as such without compatible metadata)
// are read as NCLOB, by fetchone and by the objects it hands out alike.
bool is_nclob(KELDOR_SQLType type) {
    switch (type) {
    case KELDOR_SQLTYPE_NCLOB:
    case KELDOR_SQLTYPE_NLOCATOR:
    case KELDOR_SQLTYPE_TEXT:
    case KELDOR_SQLTYPE_BINTEXT: return true;
    default: return false;
    }
}

// CLOB and NCLOB values are text, read and written through UTF-16, so that
// every character written reads back.
bool is_text_lob(KELDOR_SQLType type) { return type == KELDOR_SQLTYPE_CLOB || is_nclob(type); }

// A failed handle operation of a LOB object. The error is that of the
// cursor's current result set for reads and searches, of its prepared
// statement for writes and closes; the other item's error when the first
// has none (a LOB of a result column refuses a write on its result set).
// Without an error on either, a text of the module says what is known, so
// that no failure is raised without a reason.
enum class LobCall { Read, Write };

PyObject* raise_lob_error(ZoVAROD_Cursor* cursor, LobCall call) {
    KELDOR_ConnectionItem* resultSet = cursor->result_set;
    KELDOR_ConnectionItem* statement = cursor->prepared_statement;
    KELDOR_ConnectionItem* first = call == LobCall::Read ? resultSet : statement;
    KELDOR_ConnectionItem* second = call == LobCall::Read ? statement : resultSet;
    for (KELDOR_ConnectionItem* item : {first, second}) {
        if (item != nullptr && item->error().getErrorCode() != 0) return zovarod_set_exception(item->error());
    }
    if (!cursor->pyconn->connection->isConnected())
        return zovarod_set_exception(0, "LOB object cannot be used: its connection is closed");
    return zovarod_set_exception(0, "LOB operation failed; the client reported no reason");
}

// A LOB handle's length asked for in vain (-1): when the call found no
// memory, the cursor's item holds the shortage, counted behind any error an
// earlier call left there, and it is raised. False, with nothing raised,
// for a LOB that is not valid.
bool raised_shortage(ZoVAROD_Cursor* cursor) {
    for (KELDOR_ConnectionItem* item : {static_cast<KELDOR_ConnectionItem*>(cursor->result_set),
                                        static_cast<KELDOR_ConnectionItem*>(cursor->prepared_statement)}) {
        if (item != nullptr && zovarod_raise_shortage(item->error())) return true;
    }
    return false;
}

// The most one request of a whole read asks for.
constexpr KELDOR_Length kReadPiece = KELDOR_Length(1) << 20;
// The room of the widest character of a read: a surrogate pair of UTF-16.
constexpr KELDOR_Length kWidestCharacter = 4;

PyObject* not_bound() { return zovarod_set_exception(0, "LOB is not bound to a Cursor object."); }

// A LOB object works through its cursor's statement and result set, which
// a call of the cursor running in another thread uses without the
// interpreter lock (an execution binding this very object as a parameter):
// while the cursor is busy, the object's calls are refused as the cursor's
// own are. False with that error raised.
bool cursor_free(ZoVAROD_Cursor* cursor) {
    CursorUse use(cursor);
    return static_cast<bool>(use);
}

// Forgets the binding and gives the handle its initial, empty state.
void reset(ZoVAROD_LOB* lob) {
    lob->column_type = KELDOR_SQLTYPE_UNKNOWN;
    lob->column_index = 0;
    lob->lob_state = ZoVAROD_LOB::LOB_INITIALIZED;
    lob->cut_character_length = 0;
    *lob->lob = KELDOR_LOB();
}

// The count of bytes at the end of CESU-8 that begin a character without
// ending it: a sequence cut short, or the whole first half of a surrogate
// pair (CESU-8 writes a pair as two sequences), which waits for its second.
size_t unfinished_character(const unsigned char* bytes, size_t size) {
    size_t start = size;
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        if ((bytes[size - back] & 0xC0) != 0x80) {
            start = size - back;
            break;
        }
    }
    if (start == size) return 0;
    const unsigned char lead = bytes[start];
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const size_t present = size - start;
    if (present < length) return present;
    const bool firstHalf = present == 3 && lead == 0xED && (bytes[start + 1] & 0xF0) == 0xA0;
    return firstHalf ? present : 0;
}

// Writes CESU-8 to an NCLOB in whole characters: a character that the bytes
// cut short waits for the next write (or the close), so that a value written
// in pieces cut anywhere stores what it stores written whole.
KELDOR_Retcode put_cesu8(ZoVAROD_LOB& lob, const unsigned char* data, size_t size) {
    std::string joined;
    if (lob.cut_character_length > 0) {
        joined.assign(reinterpret_cast<const char*>(lob.cut_character), lob.cut_character_length);
        joined.append(reinterpret_cast<const char*>(data), size);
        data = reinterpret_cast<const unsigned char*>(joined.data());
        size = joined.size();
    }
    const size_t cut = unfinished_character(data, size);
    KELDOR_Length whole = static_cast<KELDOR_Length>(size - cut);
    KELDOR_Retcode rc = KELDOR_OK;
    if (whole > 0)
        rc = lob.lob->putData(const_cast<unsigned char*>(data), &whole, KELDOR_StringEncodingType::CESU8);
    if (rc != KELDOR_OK) return rc;
    std::memcpy(lob.cut_character, data + size - cut, cut);
    lob.cut_character_length = static_cast<unsigned char>(cut);
    return KELDOR_OK;
}

// Sends the bytes the last write held back, the start of a character it cut
// short, which nothing can finish any more: the library refuses them as it
// refuses them in a value written whole. KELDOR_OK when none are held.
KELDOR_Retcode put_cut_character(ZoVAROD_LOB& lob) {
    if (lob.cut_character_length == 0) return KELDOR_OK;
    KELDOR_Length held = lob.cut_character_length;
    lob.cut_character_length = 0;
    return lob.lob->putData(lob.cut_character, &held, KELDOR_StringEncodingType::CESU8);
}

// The handle is made with the object, so that every object has one, also
// when its initialisation does not run (LOB.__new__, or a subclass whose
// __init__ leaves LOB's out).
PyObject* lob_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyRef self(PyType_GenericNew(type, args, kwargs));
    if (!self) return nullptr;
    ZoVAROD_LOB* lob = lob_of(self.get());
    lob->lob = new (std::nothrow) KELDOR_LOB();
    if (lob->lob == nullptr) return PyErr_NoMemory();
    reset(lob);
    return self.release();
}

int lob_init(PyObject* self, PyObject*, PyObject*) {
    ZoVAROD_LOB* lob = lob_of(self);
    if (lob->pycur != nullptr) {
        if (!cursor_free(lob->pycur)) return -1;
        zovarod_close_lob(lob, true);
    }
    reset(lob);
    return 0;
}

void lob_dealloc(PyObject* self) {
    ZoVAROD_LOB* lob = lob_of(self);
    if (lob->pycur != nullptr) {
        lob->pycur->lob_set->erase(lob);
        Py_DECREF(reinterpret_cast<PyObject*>(lob->pycur));
        lob->pycur = nullptr;
    }
    delete lob->lob;
    Py_TYPE(self)->tp_free(self);
}

PyObject* lob_close(PyObject* self, PyObject*) {
    ZoVAROD_LOB* lob = lob_of(self);
    // The cursor stays referenced until its error has been read.
    if (lob->pycur != nullptr && !cursor_free(lob->pycur)) return nullptr;
    PyRef cursor(reinterpret_cast<PyObject*>(lob->pycur));
    Py_XINCREF(cursor.get());
    // A character the last write cut short is refused here with its
    // reason, which the close of the handle that follows would clear.
    if (lob->lob_state == ZoVAROD_LOB::LOB_BOUND_TO_CURSOR && cursor) {
        const KELDOR_Retcode cut = put_cut_character(*lob);
        if (cut != KELDOR_OK) {
            if (cut == KELDOR_INVALID_OBJECT) zovarod_set_exception(KELDOR_INVALID_OBJECT, "LOB object is not valid");
            else raise_lob_error(reinterpret_cast<ZoVAROD_Cursor*>(cursor.get()), LobCall::Write);
            zovarod_close_lob(lob, true);
            return nullptr;
        }
    }
    KELDOR_Retcode rc = zovarod_close_lob(lob, true);
    // A handle that was never filled has no error of its own: the
    // statement's error belongs to the call that left it, not to this close.
    if (rc == KELDOR_INVALID_OBJECT) return zovarod_set_exception(KELDOR_INVALID_OBJECT, "LOB object is not valid");
    if (rc != KELDOR_OK && cursor)
        return raise_lob_error(reinterpret_cast<ZoVAROD_Cursor*>(cursor.get()), LobCall::Write);
    Py_RETURN_NONE;
}

// The UTF-16LE unit at `index` of a read's bytes (there must be one).
unsigned utf16_unit_at(PyRef& bytes, Py_ssize_t index) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes.get()));
    return data[2 * index] | static_cast<unsigned>(data[2 * index + 1]) << 8;
}

bool is_low_surrogate(unsigned unit) { return (unit & 0xFC00) == 0xDC00; }

bool begins_with_low_surrogate(PyRef& bytes) {
    return PyBytes_GET_SIZE(bytes.get()) >= 2 && is_low_surrogate(utf16_unit_at(bytes, 0));
}

bool begins_with_pair(PyRef& bytes) {
    return PyBytes_GET_SIZE(bytes.get()) >= 4 && (utf16_unit_at(bytes, 0) & 0xFC00) == 0xD800 &&
           is_low_surrogate(utf16_unit_at(bytes, 1));
}

// A read's bytes as the column type's Python value.
PyObject* read_value(KELDOR_SQLType type, PyRef& bytes) {
    if (is_text_lob(type)) return zovarod_unicode_from_utf16(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
    return bytes.release();
}

}  // namespace

// Each piece's bytes are those the read wrote: as many units as the
// handle's position moved. A piece of text ends before a surrogate pair it
// has no room for; one that delivers nothing at the start of a read gets
// room for the pair once, so that a read always makes progress, and later
// in a read ends it.
KELDOR_Retcode zovarod_read_lob(KELDOR_LOB& handle, KELDOR_Length units, KELDOR_Length unit, KELDOR_Length position,
                                PyRef& bytes) {
    if (units < 0 || units > (PY_SSIZE_T_MAX - kWidestCharacter) / unit) {
        zovarod_set_exception(0, "LOB length %lld is too large to read", static_cast<long long>(units));
        return KELDOR_NOT_OK;
    }
    const KELDOR_Length wanted = units * unit;
    bytes.reset(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(std::min(wanted, kReadPiece))));
    if (!bytes) return KELDOR_NOT_OK;
    KELDOR_Length got = 0;
    KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
    bool first = true, stalled = false;
    // DATA_TRUNC: the value goes on after the piece.
    while (rc == KELDOR_DATA_TRUNC && got < wanted) {
        KELDOR_Length piece = std::min(wanted - got, kReadPiece);
        if (stalled) piece = std::max(piece, kWidestCharacter);
        if (got + piece > PyBytes_GET_SIZE(bytes.get())) {
            PyObject* grown = bytes.release();
            const Py_ssize_t size = static_cast<Py_ssize_t>(std::max(got + piece, std::min(wanted, 2 * got)));
            if (_PyBytes_Resize(&grown, size) < 0) return KELDOR_NOT_OK;
            bytes.reset(grown);
        }
        char* at = PyBytes_AS_STRING(bytes.get()) + got;
        KELDOR_Length indicator = 0;
        // Only the first request goes to the caller's position; the rest go
        // on from where the handle stands.
        const bool atPosition = first && position > 0;
        const KELDOR_Length start = atPosition ? position : handle.getPosition();
        rc = atPosition ? handle.getData(at, &indicator, piece, position, false)
                        : handle.getData(at, &indicator, piece, false);
        first = false;
        if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return rc;
        // A count beyond the piece would take bytes nobody wrote.
        const KELDOR_Length written = (handle.getPosition() - start) * unit;
        if (written < 0 || written > piece) {
            zovarod_set_exception(0, "LOB read reported %lld bytes for a piece of %lld bytes",
                                  static_cast<long long>(written), static_cast<long long>(piece));
            return KELDOR_NOT_OK;
        }
        if (rc == KELDOR_DATA_TRUNC && written == 0) {
            if (got > 0) break;
            if (stalled) {
                zovarod_set_exception(0, "LOB read at position %lld delivers nothing", static_cast<long long>(start));
                return KELDOR_NOT_OK;
            }
            stalled = true;
        }
        got += written;
    }
    PyObject* exact = bytes.release();
    if (_PyBytes_Resize(&exact, static_cast<Py_ssize_t>(got)) < 0) return KELDOR_NOT_OK;
    bytes.reset(exact);
    return KELDOR_OK;
}

PyObject* zovarod_lob_value(KELDOR_LOB& handle, bool binary, KELDOR_ConnectionItem& item, const char* lengthText,
                            int number) {
    const KELDOR_Length length = handle.getLength();
    if (length < 0) return zovarod_set_exception(item.error());
    if (length > 4294967295LL) return zovarod_set_exception(0, lengthText, number, static_cast<long long>(length));
    if (length == 0) return binary ? PyBytes_FromStringAndSize(nullptr, 0) : PyUnicode_New(0, 0);
    PyRef bytes;
    const KELDOR_Retcode rc = zovarod_read_lob(handle, length, binary ? 1 : 2, handle.getPosition(), bytes);
    if (rc != KELDOR_OK) return PyErr_Occurred() ? nullptr : zovarod_set_exception(item.error());
    if (binary) return bytes.release();
    return zovarod_unicode_from_utf16(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
}

namespace {

PyObject* lob_read(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"size", "position", nullptr};
    ZoVAROD_LOB* lob = lob_of(self);
    ZoVAROD_Cursor* cursor = lob->pycur;
    if (cursor == nullptr) return not_bound();
    if (!cursor_free(cursor)) return nullptr;
    KELDOR_Length total = lob->lob->getLength();
    if (total == 0) Py_RETURN_NONE;
    if (total < 0 || lob->lob->getPosition() < 1) {
        if (raised_shortage(cursor)) return nullptr;
        return zovarod_set_exception(0, "LOB object is not valid");
    }
    Py_ssize_t size = static_cast<Py_ssize_t>(total);
    Py_ssize_t position = static_cast<Py_ssize_t>(lob->lob->getPosition());
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|nn:read", const_cast<char**>(keywords), &size, &position))
        return nullptr;
    if (size == 0) Py_RETURN_NONE;
    // Negative sizes and positions would reach the buffers.
    if (size < 0) return zovarod_set_exception(0, "Invalid size[%zd]", size);
    if (position < 1) return zovarod_set_exception(0, "Invalid position[%zd]", position);
    KELDOR_Length n = size < total ? size : total;
    // Sizes and positions count bytes of binary LOBs and UTF-16 code units
    // of text.
    KELDOR_Length unit;
    switch (lob->column_type) {
    case KELDOR_SQLTYPE_BLOB:
    case KELDOR_SQLTYPE_LOCATOR: unit = 1; break;
    case KELDOR_SQLTYPE_CLOB:
    case KELDOR_SQLTYPE_NCLOB:
    case KELDOR_SQLTYPE_NLOCATOR:
    case KELDOR_SQLTYPE_TEXT:
    case KELDOR_SQLTYPE_BINTEXT: unit = 2; break;
    case KELDOR_SQLTYPE_UNKNOWN: return zovarod_set_exception(0, "LOB is readable only after fetch");
    default: return zovarod_set_exception(0, "Unsupported column type[%d]", static_cast<int>(lob->column_type));
    }
    PyRef bytes;
    KELDOR_Retcode rc = zovarod_read_lob(*lob->lob, n, unit, position, bytes);
    if (rc == KELDOR_OK && unit == 2 && position > 1 && begins_with_low_surrogate(bytes)) {
        // A read never begins with half a character: one that begins at the
        // second half of a pair begins a unit earlier, with the whole pair,
        // and ends where it would have ended. A lone second half stays as
        // the value holds it.
        PyRef earlier;
        rc = zovarod_read_lob(*lob->lob, n + 1, unit, position - 1, earlier);
        if (rc == KELDOR_OK && begins_with_pair(earlier)) bytes.reset(earlier.release());
    }
    if (rc == KELDOR_OK) {
        if (PyBytes_GET_SIZE(bytes.get()) == 0) Py_RETURN_NONE;
        return read_value(lob->column_type, bytes);
    }
    if (PyErr_Occurred()) return nullptr;
    if (rc == KELDOR_NO_DATA_FOUND) Py_RETURN_NONE;
    if (rc == KELDOR_INVALID_OBJECT) return zovarod_set_exception(KELDOR_INVALID_OBJECT, "LOB object is not valid");
    return raise_lob_error(cursor, LobCall::Read);
}

PyObject* lob_write(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", nullptr};
    PyObject* data = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:write", const_cast<char**>(keywords), &data)) return nullptr;
    ZoVAROD_LOB* lob = lob_of(self);
    ZoVAROD_Cursor* cursor = lob->pycur;
    if (cursor == nullptr) return not_bound();
    if (!cursor_free(cursor)) return nullptr;
    const bool nclob = is_nclob(lob->column_type);
    KELDOR_Length indicator = 0;
    KELDOR_Retcode rc;
    if (PyBytes_Check(data) || Py_IS_TYPE(data, &PyMemoryView_Type)) {
        // A memoryview is written as the bytes it shows: in place where it
        // can be, else from a copy of them, as parameters take it.
        const bool scattered = Py_IS_TYPE(data, &PyMemoryView_Type) && !zovarod_view_in_place(data);
        PyRef shown(scattered ? zovarod_bytes_of_view(data) : Py_NewRef(data));
        if (!shown) return nullptr;
        Py_buffer view;
        if (PyObject_GetBuffer(shown.get(), &view, PyBUF_SIMPLE) < 0) return nullptr;
        indicator = view.len;
        rc = nclob ? put_cesu8(*lob, static_cast<const unsigned char*>(view.buf), static_cast<size_t>(view.len))
                   : lob->lob->putData(view.buf, &indicator);
        PyBuffer_Release(&view);
    } else if (PyUnicode_Check(data)) {
        PyRef units(zovarod_unicode_as_utf16(data));
        if (!units) return nullptr;
        indicator = PyBytes_GET_SIZE(units.get());
        // Bytes held back from the last write begin a character that text
        // cannot finish: they go first, in the order written, and the
        // library refuses them as it refuses them at the close.
        rc = put_cut_character(*lob);
        if (rc == KELDOR_INVALID_OBJECT) return zovarod_set_exception(KELDOR_INVALID_OBJECT, "LOB object is not valid");
        if (rc != KELDOR_OK) return raise_lob_error(cursor, LobCall::Write);
        // Given as text whatever the column: the library converts it as it
        // converts a str parameter, so a BLOB stores the bytes a str
        // parameter stores (its CESU-8), not the UTF-16 units.
        rc = lob->lob->putData(PyBytes_AS_STRING(units.get()), &indicator, KELDOR_StringEncodingType::UCS2LE);
    } else if (data == Py_None) {
        rc = lob->lob->putData(nullptr, &indicator);
    } else {
        return zovarod_set_exception(0, "Unsupported data type; cannot write data to LOB column[%i]", lob->column_index);
    }
    // A LOB the transaction end invalidated says so, as in read and find.
    if (rc == KELDOR_INVALID_OBJECT) return zovarod_set_exception(KELDOR_INVALID_OBJECT, "LOB object is not valid");
    if (rc != KELDOR_OK) return raise_lob_error(cursor, LobCall::Write);
    return PyLong_FromLongLong(indicator);
}

PyObject* lob_find(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"pattern", "length", "position", nullptr};
    ZoVAROD_LOB* lob = lob_of(self);
    ZoVAROD_Cursor* cursor = lob->pycur;
    if (cursor == nullptr) return not_bound();
    if (!cursor_free(cursor)) return nullptr;
    if (lob->lob->getPosition() < 1) return zovarod_set_exception(0, "LOB object is not valid");
    PyObject* patternObject = nullptr;
    Py_ssize_t length = 0;
    Py_ssize_t position = static_cast<Py_ssize_t>(lob->lob->getPosition());
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "On|n:find", const_cast<char**>(keywords), &patternObject, &length,
                                     &position))
        return nullptr;
    // A negative length would reach the search.
    if (length < 0) return zovarod_set_exception(0, "Invalid pattern length[%zd]", length);
    PyRef viewed(zovarod_bytes_of_view(patternObject));
    if (!viewed) return nullptr;
    patternObject = viewed.get();
    static const char* tooLong =
        "Invalid pattern length specified; pattern length should be lesser or equal to the length of the given "
        "pattern string";
    PyRef pattern;  // bytes of the pattern, or none
    if (PyBytes_Check(patternObject)) {
        if (PyBytes_GET_SIZE(patternObject) < length) return zovarod_set_exception(0, tooLong);
        if (length > 256)
            return zovarod_set_exception(
                0, "Invalid pattern length specified; pattern length should be lesser or equal to 256");
        Py_INCREF(patternObject);
        pattern.reset(patternObject);
    } else if (PyUnicode_Check(patternObject)) {
        pattern.reset(zovarod_unicode_as_utf16(patternObject));
        if (!pattern) return nullptr;
        // Lengths of text patterns count UTF-16 code units.
        if (PyBytes_GET_SIZE(pattern.get()) / 2 < length) return zovarod_set_exception(0, tooLong);
    } else if (patternObject == Py_None) {
        length = 0;
    } else {
        return zovarod_set_exception(0, "Pattern should be a string object");
    }
    if (position < 1) return zovarod_set_exception(0, "Invalid position[%zd]", position);
    switch (lob->column_type) {
    case KELDOR_SQLTYPE_BLOB:
    case KELDOR_SQLTYPE_LOCATOR: break;
    // Text LOBs are searched in UTF-16 like their reads: the position (and
    // the one found) counts UTF-16 code units, as the server does; the
    // length counts the pattern's code units and goes to the search as the
    // byte length of its UTF-16 form.
    case KELDOR_SQLTYPE_CLOB:
        // A bytes pattern is Latin-1 characters, one per byte.
        if (PyBytes_Check(patternObject)) {
            pattern.reset(zovarod_latin1_as_utf16(patternObject));
            if (!pattern) return nullptr;
        }
        length *= 2;
        break;
    case KELDOR_SQLTYPE_NCLOB:
    case KELDOR_SQLTYPE_NLOCATOR:
    case KELDOR_SQLTYPE_TEXT:
    case KELDOR_SQLTYPE_BINTEXT:
        if (!PyUnicode_Check(patternObject)) {
            pattern.reset(zovarod_ascii_as_utf16(patternObject));
            if (!pattern) {
                PyErr_Clear();
                return zovarod_set_exception(0, "Couldn't convert pattern into utf16_le object");
            }
        }
        if (length > 128)
            return zovarod_set_exception(0,
                                         "Invalid pattern length specified; pattern length should be lesser or equal "
                                         "to 128 for search on NCLOB");
        length *= 2;
        break;
    case KELDOR_SQLTYPE_UNKNOWN: return zovarod_set_exception(0, "LOB is readable only after fetch");
    default: return zovarod_set_exception(0, "Unsupported column type[%d]", static_cast<int>(lob->column_type));
    }
    KELDOR_Length found = 0;
    KELDOR_Retcode rc = lob->lob->getData(nullptr, nullptr, 0, position,
                                          pattern ? PyBytes_AS_STRING(pattern.get()) : nullptr, length, &found, false);
    if (rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) return PyLong_FromLongLong(found);
    if (rc == KELDOR_NO_DATA_FOUND) Py_RETURN_NONE;
    if (rc == KELDOR_INVALID_OBJECT) return zovarod_set_exception(KELDOR_INVALID_OBJECT, "LOB object is not valid");
    return raise_lob_error(cursor, LobCall::Read);
}

PyMethodDef lob_methods[] = {
    {"write", zovarod_keywords_method(zovarod_entry<lob_write>), METH_VARARGS | METH_KEYWORDS, "Write the data to the LOB object"},
    {"read", zovarod_keywords_method(zovarod_entry<lob_read>), METH_VARARGS | METH_KEYWORDS,
     "Return a portion (or all) of the data in the LOB object"},
    {"close", zovarod_entry<lob_close>, METH_NOARGS, "Close LOB object"},
    {"find", zovarod_keywords_method(zovarod_entry<lob_find>), METH_VARARGS | METH_KEYWORDS,
     "Return the offset of the given pattern in the LOB object"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject ZoVAROD_LOB_Type{};

bool zovarod_lob_type_ready() {
    PyTypeObject& type = ZoVAROD_LOB_Type;
    type.tp_init = lob_init;
    type.tp_new = lob_new;
    return zovarod_ready_static_type(type, "dirodiru.LOB", sizeof(ZoVAROD_LOB), lob_dealloc, "LOB objects", lob_methods);
}

void zovarod_bind_lob_to_cursor(ZoVAROD_Cursor* cursor, KELDOR_SQLType sqltype, int index, ZoVAROD_LOB* lob) {
    if (lob->pycur != nullptr) zovarod_close_lob(lob, true);
    if (lob->lob_state != ZoVAROD_LOB::LOB_INITIALIZED) reset(lob);
    // Entering the set is the step that can fail (std::bad_alloc): the
    // object counts as bound, and holds its reference to the cursor, only
    // once it is in, so that its deallocation never gives back a reference
    // it did not take.
    cursor->lob_set->insert(lob);
    lob->column_type = sqltype;
    lob->column_index = index;
    lob->lob_state = ZoVAROD_LOB::LOB_BOUND_TO_CURSOR;
    lob->pycur = cursor;
    Py_INCREF(reinterpret_cast<PyObject*>(cursor));
}

KELDOR_Retcode zovarod_close_lob(ZoVAROD_LOB* lob, bool erase_from_lobset) {
    KELDOR_Retcode rc = KELDOR_OK;
    if (lob->lob_state == ZoVAROD_LOB::LOB_BOUND_TO_CURSOR) {
        // A character the last write cut short ends the value as it is.
        const KELDOR_Retcode cut = put_cut_character(*lob);
        rc = lob->lob->close();
        if (rc == KELDOR_OK) rc = cut;
        lob->lob_state = ZoVAROD_LOB::LOB_CLOSED;
    }
    if (ZoVAROD_Cursor* cursor = lob->pycur) {
        if (erase_from_lobset) cursor->lob_set->erase(lob);
        lob->pycur = nullptr;
        Py_DECREF(reinterpret_cast<PyObject*>(cursor));
    }
    return rc;
}

void zovarod_close_lobs(ZoVAROD_Cursor* cursor) {
    if (cursor->lob_set == nullptr || cursor->lob_set->empty()) return;
    // Unbinding drops the objects' references to the cursor; the caller
    // holds its own, so the cursor outlives the loop.
    LobPtrSet lobs;
    lobs.swap(*cursor->lob_set);
    for (ZoVAROD_LOB* lob : lobs) zovarod_close_lob(lob, false);
}

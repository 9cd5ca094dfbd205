// What the sources of the Python module "dirodiru" share: the process-wide
// module state, the object structures of its types, error and warning
// raising, text conversions and the interpreter-lock guard.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <set>

#include "KELDOR.hpp"

struct ZoVAROD_Cursor;
struct ZoVAROD_LOB;

// ---------------------------------------------------------------- state
// Created once by the module's init function and never released.
extern PyObject* ThisModule;
extern PyObject* DecimalModule;
extern PyObject* DecimalClass;
extern PyObject* CodecsModule;
extern KELDOR::Runtime* KELDOR_RT;
extern KELDOR_Environment* KELDOR_ENV;
extern char* KELDOR_ERR_TEXT;

extern PyObject* zovarod_error;
extern PyObject* zovarod_warning;
extern PyObject* zovarod_interface_error;
extern PyObject* zovarod_database_error;
extern PyObject* zovarod_internal_error;
extern PyObject* zovarod_operational_error;
extern PyObject* zovarod_programming_error;
extern PyObject* zovarod_integrity_error;
extern PyObject* zovarod_data_error;
extern PyObject* zovarod_not_supported_error;

extern PyTypeObject ZoVAROD_Connection_Type;
extern PyTypeObject ZoVAROD_Cursor_Type;
extern PyTypeObject ZoVAROD_LOB_Type;

// ---------------------------------------------------------------- objects
// "dirodiru.Connection": owns its connection handle, which goes back to
// KELDOR_ENV when the object is destroyed. Every cursor holds a reference.
struct ZoVAROD_Connection {
    PyObject_HEAD
    KELDOR_Connection* connection;
    // The module's own idea of the state: true after connect, false after
    // close, refreshed by checkconnection.
    bool isconnected;
    // Set by close() for good (a session lost meanwhile is re-established
    // by the connection): no cursor is made for a closed connection.
    bool closed;
};

class KELDOR_PreparedStatement;
class KELDOR_ResultSet;
// What fetchone keeps of the current result set's columns between rows
// (zovarod_fetch.cpp).
struct ZoVAROD_FetchColumns;

// The LOB objects bound to one cursor, by address; holds no references.
typedef std::set<ZoVAROD_LOB*> LobPtrSet;

// "dirodiru.Cursor": one plain and one prepared statement handle of its
// connection, given back through the connection when the cursor goes.
struct ZoVAROD_Cursor {
    PyObject_HEAD
    ZoVAROD_Connection* pyconn;
    KELDOR_PreparedStatement* prepared_statement;
    KELDOR_Statement* statement;
    // The text prepared last on prepared_statement (not terminated), so an
    // equal text is not prepared again, and whether it came as str (its
    // bytes UTF-8) or as bytes (Latin-1).
    char* prepared_sql;
    long long prepared_sql_length;
    bool prepared_sql_unicode;
    // The statement (plain or prepared) that ran last: nextset moves
    // through its results, whether or not its text is remembered.
    KELDOR_Statement* executed;
    // Owned by the statement that produced it. Changed only through
    // zovarod_set_result_set, which forgets the columns fetchone kept.
    KELDOR_ResultSet* result_set;
    // Made at the first fetchone, freed with the cursor.
    ZoVAROD_FetchColumns* fetch_columns;
    LobPtrSet* lob_set;
    long long rowcount;
    // Set by a scroll that reached a row: the next fetchone returns that
    // row without moving.
    bool is_after_scroll;
    bool has_warning;
    // Set while one of its methods runs (zovarod_cursor_use.hpp).
    bool in_use;
    // The cursor's own warning class, made at its first warning.
    PyObject* warning;
};

// "dirodiru.LOB": one LOB handle tied to a cursor, for a result column
// (fetchone with uselob) or an input parameter (written after execution).
struct ZoVAROD_LOB {
    enum ZoVAROD_LOB_STATE { LOB_INITIALIZED = 0, LOB_BOUND_TO_CURSOR = 1, LOB_CLOSED = 2 };
    PyObject_HEAD
    // The cursor it is bound to; one reference held while bound.
    ZoVAROD_Cursor* pycur;
    KELDOR_SQLType column_type;
    int column_index;  // 1-based; 0 when not bound
    KELDOR_LOB* lob;   // owned
    ZoVAROD_LOB_STATE lob_state;
    // The first bytes of a CESU-8 character that the last write of bytes to
    // an NCLOB cut short (the library takes whole characters only): written
    // ahead of the next write's bytes, or at the close.
    unsigned char cut_character[6];
    unsigned char cut_character_length;
};

// Binds lob to the cursor for a column or parameter, closing an earlier
// binding first.
void zovarod_bind_lob_to_cursor(ZoVAROD_Cursor* cursor, KELDOR_SQLType sqltype, int index, ZoVAROD_LOB* lob);
// Closes the handle of a bound object and unbinds it.
KELDOR_Retcode zovarod_close_lob(ZoVAROD_LOB* lob, bool erase_from_lobset);
// Closes every LOB object bound to the cursor.
void zovarod_close_lobs(ZoVAROD_Cursor* cursor);
class PyRef;
// Reads up to `units` units of `unit` bytes from a LOB handle, from
// `position` (0: where the handle stands), into a new bytes object holding
// exactly what arrived. Text arrives in whole characters: the read ends
// before a surrogate pair it has room for half of, and a read that begins
// at a pair returns it whole, one unit more than asked for a single unit.
// The read asks for at most 1 MiB at a time and grows the result with what
// comes, so a length a LOB descriptor claims never sizes an allocation.
// Returns KELDOR_OK (bytes set) or the library's failure code; a Python
// error (memory, a byte count beyond Py_ssize_t) is raised and gives
// KELDOR_NOT_OK with PyErr_Occurred().
KELDOR_Retcode zovarod_read_lob(KELDOR_LOB& handle, KELDOR_Length units, KELDOR_Length unit, KELDOR_Length position,
                                PyRef& bytes);
// The whole value behind a LOB handle that `item` handed out (a result
// column's or an output parameter's): bytes of a BLOB, str of a CLOB or
// NCLOB (read through UTF-16), read by zovarod_read_lob. A length beyond
// 2^32 - 1 raises lengthText with `number` and the length; a failure of
// the handle raises the error of `item`. Null with the error raised.
PyObject* zovarod_lob_value(KELDOR_LOB& handle, bool binary, KELDOR_ConnectionItem& item, const char* lengthText,
                            int number);
inline bool zovarod_is_lob(PyObject* object) { return PyObject_TypeCheck(object, &ZoVAROD_LOB_Type); }

// Module functions and connection-side helpers.
// The connection's cursor(): a new cursor over two new statement handles.
PyObject* zovarod_create_cursor(PyObject* connection, PyObject* unused);
PyObject* zovarod_connect(PyObject* self, PyObject* args);
// Ready each type; false with a Python error set on failure.
bool zovarod_connection_type_ready();
bool zovarod_cursor_type_ready();
bool zovarod_lob_type_ready();

// ---------------------------------------------------------------- errors
// The client's "Memory allocation failed." code, which the error handles
// answer for a shortage (KELDOR::Error::MEMORY_ALLOCATION_FAILED_CODE of
// the library, which the public headers document but do not name).
constexpr int zovarod_memory_allocation_failed_code = -10760;

// Raises "dirodiru.Error" with (code, text) and records both on the class;
// the reference to text passes to the exception. Returns null for the
// caller to hand back to Python.
PyObject* zovarod_set_exception(int errorcode, PyObject* errortext);
PyObject* zovarod_set_exception(KELDOR_ErrorHndl& error);
PyObject* zovarod_set_exception(int errorcode, const char* format, ...);
// Raises the shortage of memory (zovarod_memory_allocation_failed_code)
// when `error` holds one among its entries, which a call counts behind any
// error or warning an earlier step left there; true when raised, false
// (nothing raised) otherwise.
bool zovarod_raise_shortage(KELDOR_ErrorHndl& error);

// Records a warning on the cursor's own warning class; never raises (a
// failure to record is swallowed so that the operation goes on).
void zovarod_set_warning(ZoVAROD_Cursor* cursor, int warningcode, PyObject* text);
void zovarod_set_warning(ZoVAROD_Cursor* cursor, KELDOR_ErrorHndl& error);
void zovarod_set_warning(ZoVAROD_Cursor* cursor, int warningcode, const char* format, ...);

// Writes the formatted text to standard error.
void zovarod_trace(const char* format, ...);

// A text of the client (error texts, names, property values) as str:
// UTF-8, undecodable bytes replaced.
PyObject* zovarod_text_from_client(const char* text, Py_ssize_t length);

// ---------------------------------------------------------------- texts
// Each returns a new bytes object, or null with a Python error set when the
// argument has the wrong type or the conversion fails.
// bytes of ASCII text: its UTF-16LE encoding.
PyObject* zovarod_ascii_as_utf16(PyObject* object);
// bytes taken as Latin-1, one character per byte: their UTF-16LE encoding.
PyObject* zovarod_latin1_as_utf16(PyObject* object);
// str: UTF-16LE, lone surrogates kept ("surrogatepass").
PyObject* zovarod_unicode_as_utf16(PyObject* object);
// str: UTF-8.
PyObject* zovarod_unicode_as_utf8(PyObject* object);
// str decoded from UTF-16LE ("surrogatepass") or UTF-8 bytes.
PyObject* zovarod_unicode_from_utf16(const char* data, long long size);
PyObject* zovarod_unicode_from_utf8(const char* data, long long size);
// A memoryview is taken as bytes are by parameters and LOB objects: the
// bytes it shows as a new object (null with an error set); any other
// object comes back as it is, with a new reference.
PyObject* zovarod_bytes_of_view(PyObject* object);
// Whether a memoryview's bytes can be taken in place as one simple buffer:
// C-contiguous and not empty. An empty view with a stride counts as
// contiguous to the buffer protocol, yet refuses a simple buffer.
bool zovarod_view_in_place(PyObject* view);

// ---------------------------------------------------------------- lock
// Gives up the interpreter lock for the life of the guard (a client call
// that may reach the server); taken again on every way out, exceptions
// included. No Python object may be touched meanwhile.
class ReleasedInterpreter {
public:
    ReleasedInterpreter() : m_state(PyEval_SaveThread()) {}
    ~ReleasedInterpreter() { PyEval_RestoreThread(m_state); }
    ReleasedInterpreter(const ReleasedInterpreter&) = delete;
    ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;

private:
    PyThreadState* m_state;
};

// Owns one Python reference; drops it when it goes out of scope.
class PyRef {
public:
    PyRef() : m_object(nullptr) {}
    explicit PyRef(PyObject* object) : m_object(object) {}
    ~PyRef() { Py_XDECREF(m_object); }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyObject* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    PyObject* release() {
        PyObject* object = m_object;
        m_object = nullptr;
        return object;
    }
    void reset(PyObject* object) {
        Py_XDECREF(m_object);
        m_object = object;
    }

private:
    PyObject* m_object;
};

// A static type object starts zero-filled; this sets the fields the
// module's types share, gives it the one reference a static object holds
// and readies it.
inline bool zovarod_ready_static_type(PyTypeObject& type, const char* name, Py_ssize_t size, destructor dealloc,
                                      const char* doc, PyMethodDef* methods) {
    type.tp_name = name;
    type.tp_basicsize = size;
    type.tp_dealloc = dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_doc = doc;
    type.tp_methods = methods;
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    return PyType_Ready(&type) == 0;
}

// Every function and method the interpreter calls enters through
// zovarod_entry: an allocation failure of the module's own C++ code (a
// std::string or std::vector that cannot grow) raises MemoryError instead of
// leaving through the interpreter's C frames.
template <PyObject* (*Function)(PyObject*, PyObject*)>
PyObject* zovarod_entry(PyObject* self, PyObject* args) noexcept {
    try {
        return Function(self, args);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

template <PyObject* (*Function)(PyObject*, PyObject*, PyObject*)>
PyObject* zovarod_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    try {
        return Function(self, args, kwargs);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// A method taking positional and keyword arguments, as a method table
// entry holds it.
inline PyCFunction zovarod_keywords_method(PyObject* (*function)(PyObject*, PyObject*, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// "dirodiru.Connection": connect with its logon data and connect
// properties, and the methods over the connection handle.
#include <cstring>
#include <string>

#include "zovarod.hpp"

namespace {

// The bytes of a text argument: a str as UTF-8, bytes as they are. The
// object that holds the bytes lives as long as this view.
struct TextBytes {
    PyRef holder;
    const char* data = nullptr;
    Py_ssize_t size = 0;
};

bool connection_text_bytes(PyObject* object, TextBytes& out) {
    if (PyUnicode_Check(object)) {
        out.holder.reset(PyUnicode_AsUTF8String(object));
        if (!out.holder) return false;
    } else if (PyBytes_Check(object)) {
        Py_INCREF(object);
        out.holder.reset(object);
    } else {
        return false;
    }
    out.data = PyBytes_AS_STRING(out.holder.get());
    out.size = PyBytes_GET_SIZE(out.holder.get());
    return true;
}

// A key of setclientinfo or getproperty: bytes, or a str of ASCII only.
bool connection_ascii_key(PyObject* object, std::string& key) {
    if (PyBytes_Check(object)) {
        key.assign(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object)));
        return true;
    }
    if (PyUnicode_Check(object) && PyUnicode_IS_ASCII(object)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        if (data == nullptr) return false;
        key.assign(data, static_cast<size_t>(size));
        return true;
    }
    return false;
}

// Copies the properties dictionary into properties, keys upper-cased byte
// by byte. A key that is not a text or is empty raises (code 0) instead of
// silently ending the reading, which would drop later keys such as
// "ENCRYPT". A value of None sets the key with a null value.
bool connection_read_properties(PyObject* dictionary, KELDOR_ConnectProperties& properties) {
    PyRef keys(PyMapping_Keys(dictionary));
    if (!keys) return false;
    Py_ssize_t count = PyList_GET_SIZE(keys.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* key = PyList_GET_ITEM(keys.get(), i);
        TextBytes keyBytes;
        if (!connection_text_bytes(key, keyBytes) || keyBytes.size == 0) {
            PyErr_Clear();
            zovarod_set_exception(0, "Connect property keys must be non-empty strings");
            return false;
        }
        // Names and values travel as terminated texts: a NUL would cut them.
        if (std::memchr(keyBytes.data, 0, static_cast<size_t>(keyBytes.size)) != nullptr) {
            zovarod_set_exception(0, "Connect property name must not contain a NUL character");
            return false;
        }
        std::string upper(keyBytes.data, static_cast<size_t>(keyBytes.size));
        // ASCII letters only: the keys are ASCII, and the C library's toupper
        // would follow the application's locale ("i" stays "i" in Turkish).
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        PyRef value(PyObject_GetItem(dictionary, key));
        if (!value) return false;
        if (value.get() == Py_None) {
            properties.setProperty(upper.c_str(), nullptr);
            continue;
        }
        const char* text = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_Check(value.get())) {
            text = PyBytes_AS_STRING(value.get());
            size = PyBytes_GET_SIZE(value.get());
        } else {
            // A str gives its UTF-8 form; anything else has no string form
            // and raises the Python type error.
            text = PyUnicode_AsUTF8AndSize(value.get(), &size);
        }
        if (text == nullptr) return false;
        if (std::memchr(text, 0, static_cast<size_t>(size)) != nullptr) {
            zovarod_set_exception(0, "Connect property value must not contain a NUL character");
            return false;
        }
        properties.setProperty(upper.c_str(), text);
        // The handle's setProperty answers nothing: a value that found no
        // memory is missing, and connecting without it (ENCRYPT, say)
        // would not be the connection asked for.
        if (size > 0 && properties.getProperty(upper.c_str(), nullptr) == nullptr) {
            PyErr_NoMemory();
            return false;
        }
    }
    return true;
}

ZoVAROD_Connection* connection_of(PyObject* self) { return reinterpret_cast<ZoVAROD_Connection*>(self); }

// The handle's error when result is a failure, else None. A result with
// warnings (KELDOR_SUCCESS_WITH_INFO) did what was asked: raising its
// warning would report a commit that was made as failed.
PyObject* connection_result(ZoVAROD_Connection* self, KELDOR_Retcode result) {
    if (!KELDOR_Succeeded(result))
        return zovarod_set_exception(self->connection->error());
    Py_RETURN_NONE;
}

// Runs one transaction call of the handle without the interpreter lock.
KELDOR_Retcode connection_call_unlocked(ZoVAROD_Connection* self, KELDOR_Retcode (KELDOR_Connection::*call)()) {
    ReleasedInterpreter unlocked;
    return (self->connection->*call)();
}

PyObject* connection_close(PyObject* object, PyObject*) {
    ZoVAROD_Connection* self = connection_of(object);
    KELDOR_Retcode result = connection_call_unlocked(self, &KELDOR_Connection::close);
    self->isconnected = false;
    self->closed = true;
    return connection_result(self, result);
}

PyObject* connection_commit(PyObject* object, PyObject*) {
    ZoVAROD_Connection* self = connection_of(object);
    return connection_result(self, connection_call_unlocked(self, &KELDOR_Connection::commit));
}

PyObject* connection_rollback(PyObject* object, PyObject*) {
    ZoVAROD_Connection* self = connection_of(object);
    return connection_result(self, connection_call_unlocked(self, &KELDOR_Connection::rollback));
}

PyObject* connection_setautocommit(PyObject* object, PyObject* args) {
    char flag = 0;
    if (!PyArg_ParseTuple(args, "b:setautocommit", &flag)) return nullptr;
    ZoVAROD_Connection* self = connection_of(object);
    {
        ReleasedInterpreter unlocked;
        self->connection->setAutoCommit(flag != 0);
    }
    Py_RETURN_NONE;
}

PyObject* connection_getautocommit(PyObject* object, PyObject*) {
    ZoVAROD_Connection* self = connection_of(object);
    bool autocommit;
    {
        ReleasedInterpreter unlocked;
        autocommit = self->connection->getAutoCommit();
    }
    return PyBool_FromLong(autocommit);
}

// True when the server accepted the cancel, with or without warnings.
PyObject* connection_cancel(PyObject* object, PyObject*) {
    KELDOR_Retcode (KELDOR_Connection::*cancel)() = &KELDOR_Connection::cancel;
    const KELDOR_Retcode rc = connection_call_unlocked(connection_of(object), cancel);
    return PyBool_FromLong(KELDOR_Succeeded(rc));
}

// The handle's setProperty answers nothing: reading the value back tells
// whether it was stored, and a value that is not there as asked (the old
// one, or none) found no memory.
PyObject* clientinfo_set(KELDOR_ClientInfo* info, const std::string& key, const char* value, Py_ssize_t length,
                         KELDOR_StringEncodingType::Encoding encoding) {
    if (info == nullptr) Py_RETURN_NONE;
    info->setProperty(key.c_str(), value, length, encoding);
    std::string stored(static_cast<size_t>(length) + 1, '\0');
    long long indicator = 0;
    const KELDOR_Retcode rc = info->getProperty(key.c_str(), stored.data(), &indicator,
                                                static_cast<long long>(stored.size()), encoding, false);
    const bool asked = rc == KELDOR_OK && (length == 0 ? indicator <= 0
                                                       : indicator == length &&
                                                             std::memcmp(stored.data(), value, static_cast<size_t>(length)) == 0);
    if (!asked) return PyErr_NoMemory();
    Py_RETURN_NONE;
}

PyObject* connection_setclientinfo(PyObject* object, PyObject* args) {
    PyObject* keyObject = nullptr;
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "OO:setclientinfo", &keyObject, &value)) return nullptr;
    std::string key;
    if (!connection_ascii_key(keyObject, key)) {
        PyErr_Clear();
        return zovarod_set_exception(0, "The key must be ASCII");
    }
    KELDOR_ClientInfo* info = connection_of(object)->connection->getClientInfo();
    if (value == Py_None) return clientinfo_set(info, key, nullptr, 0, KELDOR_StringEncodingType::Ascii);
    if (PyBytes_Check(value))
        return clientinfo_set(info, key, PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value),
                              KELDOR_StringEncodingType::Ascii);
    if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(value, &size);
        if (text == nullptr) return nullptr;
        return clientinfo_set(info, key, text, size, KELDOR_StringEncodingType::UTF8);
    }
    if (Py_IS_TYPE(value, &PyMemoryView_Type)) {
        // The bytes the view shows: in place, or from a copy of them.
        PyRef shown(zovarod_view_in_place(value) ? Py_NewRef(value) : zovarod_bytes_of_view(value));
        if (!shown) return nullptr;
        Py_buffer view;
        if (PyObject_GetBuffer(shown.get(), &view, PyBUF_SIMPLE) < 0) return nullptr;
        PyObject* answer = clientinfo_set(info, key, static_cast<const char*>(view.buf), view.len,
                                          KELDOR_StringEncodingType::CESU8);
        PyBuffer_Release(&view);
        return answer;
    }
    return zovarod_set_exception(0, "The value must be a string, bytes, a memoryview or None");
}

PyObject* connection_getproperty(PyObject* object, PyObject* args) {
    PyObject* keyObject = nullptr;
    if (!PyArg_ParseTuple(args, "O:getproperty", &keyObject)) return nullptr;
    std::string key;
    if (!connection_ascii_key(keyObject, key)) {
        PyErr_Clear();
        return zovarod_set_exception(0, "The key must be ASCII");
    }
    ZoVAROD_Connection* self = connection_of(object);
    KELDOR_ConnectProperties features;
    if (self->connection->getConnectionFeatures(features) != KELDOR_OK)
        return zovarod_set_exception(self->connection->error());
    const char* value = features.getProperty(key.c_str(), nullptr);
    if (value == nullptr) Py_RETURN_NONE;
    return zovarod_text_from_client(value, -1);
}

PyObject* connection_checkconnection(PyObject* object, PyObject*) {
    ZoVAROD_Connection* self = connection_of(object);
    self->isconnected = self->connection->isConnected();
    return PyBool_FromLong(self->isconnected);
}

void connection_dealloc(PyObject* object) {
    ZoVAROD_Connection* self = connection_of(object);
    if (self->connection != nullptr) {
        ReleasedInterpreter unlocked;
        KELDOR_ENV->releaseConnection(self->connection);
    }
    Py_TYPE(object)->tp_free(object);
}

PyMethodDef connection_methods[] = {
    {"cursor", zovarod_entry<zovarod_create_cursor>, METH_NOARGS, "Return a new Cursor Object using the connection."},
    {"close", zovarod_entry<connection_close>, METH_NOARGS, "Close the connection."},
    {"commit", zovarod_entry<connection_commit>, METH_NOARGS, "Commit any pending transaction to the database."},
    {"rollback", zovarod_entry<connection_rollback>, METH_NOARGS, "Roll back to the start of any pending transaction."},
    {"setautocommit", zovarod_entry<connection_setautocommit>, METH_VARARGS, "Sets this connection's auto-commit mode."},
    {"getautocommit", zovarod_entry<connection_getautocommit>, METH_NOARGS, "Gets this connection's auto-commit mode."},
    {"cancel", zovarod_entry<connection_cancel>, METH_NOARGS,
     "Cancels the running database request that is executed on the connection."},
    {"setclientinfo", zovarod_entry<connection_setclientinfo>, METH_VARARGS, "Sets this connection's client information."},
    {"getproperty", zovarod_entry<connection_getproperty>, METH_VARARGS, "Gets this connection's property."},
    {"checkconnection", zovarod_entry<connection_checkconnection>, METH_NOARGS,
     "Checks the state of the connection with which the cursor is bound"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject ZoVAROD_Connection_Type{};

bool zovarod_connection_type_ready() {
    PyTypeObject& type = ZoVAROD_Connection_Type;
    type.tp_getattro = PyObject_GenericGetAttr;
    return zovarod_ready_static_type(type, "dirodiru.Connection", sizeof(ZoVAROD_Connection), connection_dealloc, "Connection objects", connection_methods);
}

PyObject* zovarod_connect(PyObject*, PyObject* args) {
    const char* address = nullptr;
    const char* database = nullptr;
    PyObject* user = nullptr;
    PyObject* password = nullptr;
    PyObject* properties = nullptr;
    if (!PyArg_ParseTuple(args, "ssOOO:connect", &address, &database, &user, &password, &properties))
        return nullptr;
    TextBytes userBytes;
    if (!connection_text_bytes(user, userBytes)) {
        PyErr_Clear();
        return zovarod_set_exception(0, "'user' argument must be a string.");
    }
    TextBytes passwordBytes;
    if (!connection_text_bytes(password, passwordBytes)) {
        PyErr_Clear();
        return zovarod_set_exception(0, "'password' argument must be a string.");
    }

    KELDOR_ConnectProperties connectProperties;
    if (properties != Py_None && !connection_read_properties(properties, connectProperties)) return nullptr;

    KELDOR_Connection* connection = nullptr;
    KELDOR_Retcode result = KELDOR_NOT_OK;
    bool propertyLost = false;
    {
        ReleasedInterpreter unlocked;
        connection = KELDOR_ENV->createConnection();
        if (connection != nullptr) {
            if (connectProperties.getProperty("COMPATIBLEMETADATA", nullptr) == nullptr) {
                connectProperties.setProperty("COMPATIBLEMETADATA", "1");
                propertyLost = connectProperties.getProperty("COMPATIBLEMETADATA", nullptr) == nullptr;
            }
            // The forms with lengths, so that logon data with zero bytes
            // reaches the connection whole.
            if (!propertyLost)
                result = connection->connect(
                    address, static_cast<long long>(std::char_traits<char>::length(address)), database,
                    static_cast<long long>(std::char_traits<char>::length(database)), userBytes.data, userBytes.size,
                    passwordBytes.data, passwordBytes.size, KELDOR_StringEncodingType::UTF8, connectProperties);
        }
    }
    if (connection == nullptr) return PyErr_NoMemory();
    if (propertyLost) {
        {
            ReleasedInterpreter unlocked;
            KELDOR_ENV->releaseConnection(connection);
        }
        return PyErr_NoMemory();
    }
    if (result == KELDOR_NOT_OK) {
        zovarod_set_exception(connection->error());
        // The failed handle goes back at once rather than with the process.
        ReleasedInterpreter unlocked;
        KELDOR_ENV->releaseConnection(connection);
        return nullptr;
    }
    ZoVAROD_Connection* self = PyObject_New(ZoVAROD_Connection, &ZoVAROD_Connection_Type);
    if (self == nullptr) {
        ReleasedInterpreter unlocked;
        KELDOR_ENV->releaseConnection(connection);
        return nullptr;
    }
    self->connection = connection;
    self->isconnected = true;
    self->closed = false;
    return reinterpret_cast<PyObject*>(self);
}

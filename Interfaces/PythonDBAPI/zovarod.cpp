// The module "dirodiru" itself: its init function, the process-wide state,
// the exception classes and the module's method table.
#include "zovarod.hpp"

#include "zovarod_cursor.hpp"
#include "zovarod_datetime.hpp"

// Builds the Python module when it is imported and defines the globals that the module's other
// sources use. The init function creates the module, then the exception classes, the imported
// helper objects and the three types, and last the client runtime and the environment made from
// it. Each step runs only if the one before it succeeded, and a failure returns null with a Python
// error set, so the import fails. Every global is null until its step has run.
PyObject* ThisModule = nullptr;
PyObject* DecimalModule = nullptr;
PyObject* DecimalClass = nullptr;
PyObject* CodecsModule = nullptr;
KELDOR::Runtime* KELDOR_RT = nullptr;
// Connecting and destroying a connection use this pointer without a null check; they rely on an
// import that ended well.
KELDOR_Environment* KELDOR_ENV = nullptr;
char* KELDOR_ERR_TEXT = nullptr;

PyObject* zovarod_error = nullptr;
PyObject* zovarod_warning = nullptr;
PyObject* zovarod_interface_error = nullptr;
PyObject* zovarod_database_error = nullptr;
PyObject* zovarod_internal_error = nullptr;
PyObject* zovarod_operational_error = nullptr;
PyObject* zovarod_programming_error = nullptr;
PyObject* zovarod_integrity_error = nullptr;
PyObject* zovarod_data_error = nullptr;
PyObject* zovarod_not_supported_error = nullptr;

// Cursors, commits and the rest are methods of the objects that connect leads to. The wrapper
// turns a std::bad_alloc into MemoryError, and the null entry ends the table.
static PyMethodDef zovarod_methods[] = {
    {"connect", zovarod_entry<zovarod_connect>, METH_VARARGS, "connect(parameters...) : connect to a database"},
    {nullptr, nullptr, 0, nullptr},
};

static PyModuleDef zovarod_module = {
    PyModuleDef_HEAD_INIT,
    "dirodiru",
    nullptr,  // no doc string
    -1,       // state in statics: one module per process
    zovarod_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Makes one exception class and enters it under its short name.
static PyObject* zovarod_new_exception(PyObject* dictionary, const char* name, const char* shortName,
                                       PyObject* base) {
    PyObject* klass = PyErr_NewException(name, base, nullptr);
    if (klass == nullptr) return nullptr;
    // The dictionary takes a reference of its own, so the one from PyErr_NewException stays with
    // the caller's global and the class outlives a deletion of its name from the module.
    if (PyDict_SetItemString(dictionary, shortName, klass) < 0) return nullptr;
    return klass;
}

static bool zovarod_make_exceptions(PyObject* dictionary) {
    zovarod_error = zovarod_new_exception(dictionary, "dirodiru.Error", "Error", PyExc_Exception);
    if (zovarod_error == nullptr) return false;
    zovarod_warning = zovarod_new_exception(dictionary, "dirodiru.Warning", "Warning", PyExc_Exception);
    if (zovarod_warning == nullptr) return false;
    // Set on the two root classes only: the others find both attributes by inheritance, so
    // DataError.errorcode reads as None through DatabaseError and Error until a value is recorded.
    for (PyObject* klass : {zovarod_error, zovarod_warning}) {
        if (PyObject_SetAttrString(klass, "errorcode", Py_None) < 0) return false;
        if (PyObject_SetAttrString(klass, "errortext", Py_None) < 0) return false;
    }
    zovarod_interface_error =
        zovarod_new_exception(dictionary, "dirodiru.InterfaceError", "InterfaceError", zovarod_error);
    zovarod_database_error = zovarod_new_exception(dictionary, "dirodiru.DatabaseError", "DatabaseError", zovarod_error);
    // DatabaseError must exist before the loop below. PyErr_NewException takes a null base as
    // Exception, which would put the subclasses outside Error.
    if (zovarod_interface_error == nullptr || zovarod_database_error == nullptr) return false;
    struct Subclass {
        PyObject** slot;
        const char* name;
        const char* shortName;
    };
    // Pairs each global's address with its names, so the loop can fill the global and enter the
    // class in one pass.
    const Subclass subclasses[] = {
        {&zovarod_internal_error, "dirodiru.InternalError", "InternalError"},
        {&zovarod_operational_error, "dirodiru.OperationalError", "OperationalError"},
        {&zovarod_programming_error, "dirodiru.ProgrammingError", "ProgrammingError"},
        {&zovarod_integrity_error, "dirodiru.IntegrityError", "IntegrityError"},
        {&zovarod_data_error, "dirodiru.DataError", "DataError"},
        {&zovarod_not_supported_error, "dirodiru.NotSupportedError", "NotSupportedError"},
    };
    for (const Subclass& sub : subclasses) {
        *sub.slot = zovarod_new_exception(dictionary, sub.name, sub.shortName, zovarod_database_error);
        if (*sub.slot == nullptr) return false;
    }
    return true;
}

// On false the interpreter's own import or attribute error stays pending for the init function to
// pass on.
static bool zovarod_import_helpers() {
    PyRef sys(PyImport_ImportModule("sys"));
    if (!sys) return false;
    DecimalModule = PyImport_ImportModule("decimal");
    if (DecimalModule == nullptr) return false;
    DecimalClass = PyObject_GetAttrString(DecimalModule, "Decimal");
    if (DecimalClass == nullptr) return false;
    CodecsModule = PyImport_ImportModule("codecs");
    return CodecsModule != nullptr;
}

// Replaces whatever error is pending by ImportError with text.
static PyObject* zovarod_import_error(const char* text) {
    // Returns null so that the init function can raise and leave in one statement.
    PyErr_Clear();
    PyErr_SetString(PyExc_ImportError, text);
    return nullptr;
}

PyMODINIT_FUNC PyInit_dirodiru() {
    ThisModule = PyModule_Create(&zovarod_module);
    if (ThisModule == nullptr) return zovarod_import_error("dirodiru : init failure");
    // A borrowed reference, valid as long as the module; it is not released here.
    PyObject* dictionary = PyModule_GetDict(ThisModule);
    if (dictionary == nullptr) return zovarod_import_error("dirodiru : init failure");

    // Returns null without replacing the error, so the import shows the actual cause, such as a
    // failed import of decimal.
    if (!zovarod_make_exceptions(dictionary) || !zovarod_import_helpers()) return nullptr;
    // Without the datetime C interface no date or time value could be
    // converted: the import fails instead of crashing later.
    if (!zovarod_datetime_import()) return zovarod_import_error("dirodiru : datetime C interface is not available");

    // All three types are readied; only "LOB" is entered, connections and
    // cursors come from connect and cursor.
    if (!zovarod_connection_type_ready()) return nullptr;
    if (!zovarod_lob_type_ready()) return zovarod_import_error("dirodiru : LOB type is not ready");
    // PyModule_AddObject takes over a reference only when it succeeds. This one is for the module,
    // and the failure path has to drop it again.
    Py_INCREF(&ZoVAROD_LOB_Type);
    if (PyModule_AddObject(ThisModule, "LOB", reinterpret_cast<PyObject*>(&ZoVAROD_LOB_Type)) < 0) {
        Py_DECREF(&ZoVAROD_LOB_Type);
        return nullptr;
    }
    if (!zovarod_cursor_type_ready()) return nullptr;

    // One zeroed byte more than the length passed on the next line, so a text that fills all 8192
    // bytes is still terminated.
    KELDOR_ERR_TEXT = new char[8193]();
    KELDOR_RT = KELDOR::GetClientRuntime(KELDOR_ERR_TEXT, 8192);
    if (KELDOR_RT == nullptr) return zovarod_import_error("dirodiru : client runtime is not available");
    try {
        KELDOR_ENV = new KELDOR_Environment(KELDOR_RT);
    } catch (...) {
        // No C++ exception may cross into the interpreter.
        return zovarod_import_error("dirodiru : client environment cannot be created");
    }
    return ThisModule;
}

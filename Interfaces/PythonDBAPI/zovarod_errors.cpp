// Raising "dirodiru.Error" and recording warnings on a cursor: the one way
// every operation of the module reports a failure or a warning.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zovarod.hpp"

// Turns client error codes and texts into Python state, in two funnels that both record code and
// text on a class. The raising overloads end in the one taking a text object and return null, so a
// caller can return their result directly. The warning overloads end in their text-object form,
// which clears Python errors instead of passing them on.
PyObject* zovarod_text_from_client(const char* text, Py_ssize_t length) {
    if (text == nullptr) return PyUnicode_FromStringAndSize("", 0);
    // A negative length means a zero-terminated text.
    if (length < 0) length = static_cast<Py_ssize_t>(std::strlen(text));
    // Malformed UTF-8 becomes U+FFFD, so a damaged message is still reported.
    return PyUnicode_DecodeUTF8(text, length, "replace");
}

// The class attributes "errorcode" and "errortext" describe the latest
// error or warning of the class.
static void zovarod_record_on_class(PyObject* klass, PyObject* code, PyObject* text) {
    PyObject_SetAttrString(klass, "errorcode", code);
    PyObject_SetAttrString(klass, "errortext", text);
}

// Takes over the reference to errortext, on failure too.
PyObject* zovarod_set_exception(int errorcode, PyObject* errortext) {
    PyRef text(errortext);
    if (!text) return nullptr;  // making the text failed; that error stands
    PyRef code(PyLong_FromLong(errorcode));
    if (!code) return nullptr;
    // PyErr_SetObject unpacks the tuple into the exception's args: code 10 with text "x" gives
    // args (10, "x").
    PyRef value(PyTuple_Pack(2, code.get(), text.get()));
    if (!value) return nullptr;
    zovarod_record_on_class(zovarod_error, code.get(), text.get());
    PyErr_SetObject(zovarod_error, value.get());
    return nullptr;
}

PyObject* zovarod_set_exception(KELDOR_ErrorHndl& error) {
    return zovarod_set_exception(error.getErrorCode(), zovarod_text_from_client(error.getErrorText(), -1));
}

// Checks the current error first, then moves the handle along its chain; false leaves no exception
// set.
bool zovarod_raise_shortage(KELDOR_ErrorHndl& error) {
    do {
        if (error.getErrorCode() == zovarod_memory_allocation_failed_code) {
            zovarod_set_exception(error);
            return true;
        }
    } while (error.nextError() == KELDOR_OK);
    return false;
}

// The format follows PyUnicode_FromFormat, not printf.
PyObject* zovarod_set_exception(int errorcode, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyObject* text = PyUnicode_FromFormatV(format, arguments);
    va_end(arguments);
    return zovarod_set_exception(errorcode, text);
}

// Takes over text, and leaves has_warning to the overloads below.
void zovarod_set_warning(ZoVAROD_Cursor* cursor, int warningcode, PyObject* text) {
    PyRef owned(text);
    if (!owned) {
        PyErr_Clear();
        return;
    }
    PyRef code(PyLong_FromLong(warningcode));
    if (!code) {
        PyErr_Clear();
        return;
    }
    if (cursor->warning == nullptr) {
        // A class of the cursor's own, apart from the module's "Warning".
        cursor->warning = PyErr_NewException("dirodiru.Warning", PyExc_Exception, nullptr);
        if (cursor->warning == nullptr) {
            PyErr_Clear();
            return;
        }
    }
    zovarod_record_on_class(cursor->warning, code.get(), owned.get());
    // An exception left pending would turn the successful call into a failure.
    if (PyErr_Occurred()) PyErr_Clear();
}

void zovarod_set_warning(ZoVAROD_Cursor* cursor, KELDOR_ErrorHndl& error) {
    // Set first, so the flag stands even when the text cannot be made.
    cursor->has_warning = true;
    zovarod_set_warning(cursor, error.getErrorCode(), zovarod_text_from_client(error.getErrorText(), -1));
}

void zovarod_set_warning(ZoVAROD_Cursor* cursor, int warningcode, const char* format, ...) {
    cursor->has_warning = true;
    va_list arguments;
    va_start(arguments, format);
    PyObject* text = PyUnicode_FromFormatV(format, arguments);
    va_end(arguments);
    zovarod_set_warning(cursor, warningcode, text);
}

// Takes printf formats, unlike the functions above.
void zovarod_trace(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

// Conversions between Python text objects and the byte encodings the
// handle classes take: UTF-16LE (16-bit code units, lone surrogates kept)
// and UTF-8.
#include "zovarod.hpp"

PyObject* zovarod_ascii_as_utf16(PyObject* object) {
    if (!PyBytes_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "bytes expected");
        return nullptr;
    }
    PyRef text(PyUnicode_DecodeASCII(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object), "strict"));
    if (!text) return nullptr;
    return PyUnicode_AsEncodedString(text.get(), "utf-16-le", "surrogatepass");
}

PyObject* zovarod_unicode_as_utf16(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "str expected");
        return nullptr;
    }
    return PyUnicode_AsEncodedString(object, "utf-16-le", "surrogatepass");
}

PyObject* zovarod_unicode_as_utf8(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "str expected");
        return nullptr;
    }
    return PyUnicode_AsUTF8String(object);
}

PyObject* zovarod_unicode_from_utf16(const char* data, long long size) {
    int byteorder = -1;  // little-endian
    return PyUnicode_DecodeUTF16(data, static_cast<Py_ssize_t>(size), "surrogatepass", &byteorder);
}

PyObject* zovarod_unicode_from_utf8(const char* data, long long size) {
    return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
}

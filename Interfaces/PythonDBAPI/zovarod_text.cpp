// Conversions between Python text objects and the byte encodings the
// handle classes take: UTF-16LE (16-bit code units, lone surrogates kept)
// and UTF-8.
#include "zovarod.hpp"

namespace {

// The UTF-16LE encoding of bytes decoded by `decode`.
PyObject* bytes_as_utf16(PyObject* object, PyObject* (*decode)(const char*, Py_ssize_t, const char*)) {
    if (!PyBytes_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "bytes expected");
        return nullptr;
    }
    PyRef text(decode(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object), "strict"));
    if (!text) return nullptr;
    return PyUnicode_AsEncodedString(text.get(), "utf-16-le", "surrogatepass");
}

}  // namespace

PyObject* zovarod_ascii_as_utf16(PyObject* object) { return bytes_as_utf16(object, PyUnicode_DecodeASCII); }

PyObject* zovarod_latin1_as_utf16(PyObject* object) { return bytes_as_utf16(object, PyUnicode_DecodeLatin1); }

PyObject* zovarod_unicode_as_utf16(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "str expected");
        return nullptr;
    }
    return PyUnicode_AsEncodedString(object, "utf-16-le", "surrogatepass");
}

PyObject* zovarod_bytes_of_view(PyObject* object) {
    if (Py_IS_TYPE(object, &PyMemoryView_Type)) return PyBytes_FromObject(object);
    return Py_NewRef(object);
}

bool zovarod_view_in_place(PyObject* view) {
    const Py_buffer* shown = PyMemoryView_GET_BUFFER(view);
    return shown->len > 0 && PyBuffer_IsContiguous(shown, 'C');
}

PyObject* zovarod_unicode_as_utf8(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "str expected");
        return nullptr;
    }
    return PyUnicode_AsUTF8String(object);
}

namespace {

unsigned int utf16_unit(const unsigned char* bytes, Py_ssize_t index) {
    return bytes[2 * index] | (static_cast<unsigned int>(bytes[2 * index + 1]) << 8);
}

// A text of count characters, one per unit, none above widest.
PyObject* make_text(const unsigned char* bytes, Py_ssize_t count, unsigned int widest) {
    PyObject* text = PyUnicode_New(count, static_cast<Py_UCS4>(widest));
    if (text == nullptr || count == 0) return text;
    if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) {
        Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
        for (Py_ssize_t i = 0; i < count; ++i) out[i] = static_cast<Py_UCS1>(bytes[2 * i]);
    } else {
        Py_UCS2* out = PyUnicode_2BYTE_DATA(text);
        for (Py_ssize_t i = 0; i < count; ++i) out[i] = static_cast<Py_UCS2>(utf16_unit(bytes, i));
    }
    return text;
}

// Text without surrogates, the usual case, made without the codec: each
// unit is one character. False, and nothing made, for text with a
// surrogate.
bool unicode_from_units(const unsigned char* bytes, Py_ssize_t count, PyObject*& made) {
    unsigned int widest = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        const unsigned int unit = utf16_unit(bytes, i);
        if ((unit & 0xF800) == 0xD800) return false;
        if (unit > widest) widest = unit;
    }
    made = make_text(bytes, count, widest);
    return true;
}

}  // namespace

PyObject* zovarod_unicode_from_utf16(const char* data, long long size) {
    if (size >= 0 && size % 2 == 0) {
        PyObject* text = nullptr;
        if (unicode_from_units(reinterpret_cast<const unsigned char*>(data), static_cast<Py_ssize_t>(size / 2), text))
            return text;
    }
    // Pairs, lone halves (kept) and an odd byte (refused) go through the codec.
    int byteorder = -1;  // little-endian
    return PyUnicode_DecodeUTF16(data, static_cast<Py_ssize_t>(size), "surrogatepass", &byteorder);
}

PyObject* zovarod_unicode_from_utf8(const char* data, long long size) {
    return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
}

// Cursor and LOB types until the statement, result and LOB handles exist.
#include "zovarod.hpp"

// Supplies the module's cursor and LOB type objects, which start out zeroed and are filled in by
// their ready functions, while a request for a cursor only raises an error.
PyTypeObject ZoVAROD_Cursor_Type{};
PyTypeObject ZoVAROD_LOB_Type{};

bool zovarod_cursor_type_ready() {
    return zovarod_ready_static_type(ZoVAROD_Cursor_Type, "dirodiru.Cursor", sizeof(ZoVAROD_Cursor), nullptr,
                                     "Cursor objects", nullptr);
}

bool zovarod_lob_type_ready() {
    // A static type based directly on object does not inherit tp_new, so it is set explicitly.
    ZoVAROD_LOB_Type.tp_new = PyType_GenericNew;
    return zovarod_ready_static_type(ZoVAROD_LOB_Type, "dirodiru.LOB", sizeof(PyObject), nullptr, "LOB objects",
                                     nullptr);
}

PyObject* zovarod_create_cursor(PyObject*, PyObject*) {
    return zovarod_set_exception(0, "Cursors are not available yet");
}

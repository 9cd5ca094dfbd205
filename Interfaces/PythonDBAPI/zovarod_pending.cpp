// Cursor and LOB types until the statement, result and LOB handles exist.
#include "zovarod.hpp"

PyTypeObject ZoVAROD_Cursor_Type{};
PyTypeObject ZoVAROD_LOB_Type{};

bool zovarod_cursor_type_ready() {
    ZoVAROD_Cursor_Type.tp_name = "dirodiru.Cursor";
    ZoVAROD_Cursor_Type.tp_basicsize = sizeof(ZoVAROD_Cursor);
    ZoVAROD_Cursor_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    ZoVAROD_Cursor_Type.tp_doc = "Cursor objects";
    return zovarod_ready_static_type(ZoVAROD_Cursor_Type);
}

bool zovarod_lob_type_ready() {
    ZoVAROD_LOB_Type.tp_name = "dirodiru.LOB";
    ZoVAROD_LOB_Type.tp_basicsize = sizeof(PyObject);
    ZoVAROD_LOB_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    ZoVAROD_LOB_Type.tp_doc = "LOB objects";
    ZoVAROD_LOB_Type.tp_new = PyType_GenericNew;
    return zovarod_ready_static_type(ZoVAROD_LOB_Type);
}

PyObject* zovarod_create_cursor(PyObject*, PyObject*) {
    return zovarod_set_exception(0, "Cursors are not available yet");
}

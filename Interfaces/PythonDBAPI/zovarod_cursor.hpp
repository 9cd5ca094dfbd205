// The cursor's fetch, scroll, description and state methods
// (zovarod_fetch.cpp, zovarod_description.cpp), entered in the cursor's
// method table (zovarod_cursor.cpp).
#pragma once

#include "zovarod.hpp"

PyObject* zovarod_fetchone(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* zovarod_absolute(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* zovarod_relative(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* zovarod_close_cursor(PyObject* self, PyObject* unused);
PyObject* zovarod_has_result_set(PyObject* self, PyObject* unused);
PyObject* zovarod_isconnected(PyObject* self, PyObject* unused);
PyObject* zovarod_set_fetchsize(PyObject* self, PyObject* args);
PyObject* zovarod_get_resultset_holdability(PyObject* self, PyObject* unused);
PyObject* zovarod_set_resultset_holdability(PyObject* self, PyObject* args);
PyObject* zovarod_get_description(PyObject* self, PyObject* unused);
PyObject* zovarod_get_description_ext(PyObject* self, PyObject* unused);
PyObject* zovarod_get_parameter_description(PyObject* self, PyObject* unused);

inline ZoVAROD_Cursor* zovarod_cursor_of(PyObject* self) { return reinterpret_cast<ZoVAROD_Cursor*>(self); }

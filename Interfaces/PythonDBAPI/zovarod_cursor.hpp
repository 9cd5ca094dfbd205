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

// Makes result_set the cursor's current result set (null for none); the
// column types fetchone kept of the one before, and the mark of a scroll
// on it, are forgotten.
void zovarod_set_result_set(ZoVAROD_Cursor* cursor, KELDOR_ResultSet* result_set);
// Makes the statement's result set the cursor's current one (none when the
// statement left none). False, with the statement's error raised, when the
// library could not hand out a result set for lack of memory.
bool zovarod_take_result_set(ZoVAROD_Cursor* cursor, KELDOR_Statement* statement);
// Frees what fetchone kept; for the cursor's destruction.
void zovarod_free_fetch_columns(ZoVAROD_Cursor* cursor);

inline ZoVAROD_Cursor* zovarod_cursor_of(PyObject* self) { return reinterpret_cast<ZoVAROD_Cursor*>(self); }

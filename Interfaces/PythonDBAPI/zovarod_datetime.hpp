// Dates and times through the datetime module's C interface, which this
// one translation unit imports at module init and keeps.
#pragma once

#include "zovarod.hpp"

// Imports the C interface; false with a Python error set when it is absent.
bool zovarod_datetime_import();

bool zovarod_is_datetime(PyObject* object);
bool zovarod_is_date(PyObject* object);  // a datetime is a date too
bool zovarod_is_time(PyObject* object);

struct ZoVAROD_DateTimeFields {
    int year, month, day, hour, minute, second, microsecond;
};
// Fields of a date, time or datetime; the others stay 0.
ZoVAROD_DateTimeFields zovarod_datetime_fields(PyObject* object);

// New naive objects, or null with the datetime module's error set.
PyObject* zovarod_make_date(int year, int month, int day);
PyObject* zovarod_make_time(int hour, int minute, int second, int microsecond);
PyObject* zovarod_make_datetime(int year, int month, int day, int hour, int minute, int second, int microsecond);

// The objects fetchone makes of a column's value. A value that Python's
// types cannot hold (an hour of 24, a year 0 or beyond 9999) raises
// "dirodiru.Error" naming the column and the value instead of the datetime
// module's bare error.
PyObject* zovarod_fetched_date(int column, int year, int month, int day);
PyObject* zovarod_fetched_time(int column, int hour, int minute, int second);
PyObject* zovarod_fetched_datetime(int column, int year, int month, int day, int hour, int minute, int second,
                                   int microsecond);

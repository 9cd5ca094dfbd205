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

// Where a value from the server comes from, as its errors name it: "column"
// (fetchone) or "parameter" (output parameters of callproc), 1-based.
struct ZoVAROD_ValueOrigin {
    const char* holder;
    int index;
};

// The objects made of a date or time value from the server. A value that
// Python's types cannot hold (an hour of 24, a year 0 or beyond 9999) raises
// "dirodiru.Error" naming its column or parameter and the value instead of
// the datetime module's bare error.
PyObject* zovarod_checked_date(ZoVAROD_ValueOrigin origin, int year, int month, int day);
PyObject* zovarod_checked_time(ZoVAROD_ValueOrigin origin, int hour, int minute, int second);
PyObject* zovarod_checked_datetime(ZoVAROD_ValueOrigin origin, int year, int month, int day, int hour, int minute,
                                   int second, int microsecond);

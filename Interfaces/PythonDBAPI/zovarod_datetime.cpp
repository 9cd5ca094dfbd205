// The datetime C interface of the module: imported once, shared by every
// conversion of dates and times.
#include "zovarod_datetime.hpp"

#include <datetime.h>

#include <cstdarg>
#include <cstdio>

bool zovarod_datetime_import() {
    PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

bool zovarod_is_datetime(PyObject* object) { return PyDateTime_Check(object); }

bool zovarod_is_date(PyObject* object) { return PyDate_Check(object); }

bool zovarod_is_time(PyObject* object) { return PyTime_Check(object); }

ZoVAROD_DateTimeFields zovarod_datetime_fields(PyObject* object) {
    ZoVAROD_DateTimeFields fields{};
    if (PyDate_Check(object)) {
        fields.year = PyDateTime_GET_YEAR(object);
        fields.month = PyDateTime_GET_MONTH(object);
        fields.day = PyDateTime_GET_DAY(object);
    }
    if (PyDateTime_Check(object)) {
        fields.hour = PyDateTime_DATE_GET_HOUR(object);
        fields.minute = PyDateTime_DATE_GET_MINUTE(object);
        fields.second = PyDateTime_DATE_GET_SECOND(object);
        fields.microsecond = PyDateTime_DATE_GET_MICROSECOND(object);
    } else if (PyTime_Check(object)) {
        fields.hour = PyDateTime_TIME_GET_HOUR(object);
        fields.minute = PyDateTime_TIME_GET_MINUTE(object);
        fields.second = PyDateTime_TIME_GET_SECOND(object);
        fields.microsecond = PyDateTime_TIME_GET_MICROSECOND(object);
    }
    return fields;
}

namespace {

// Replaces the datetime module's range error of a value from the server
// with the module's error; other errors (memory) pass unchanged. Returns made.
// The value is named as the translators write it: a year before 1 with its
// sign in front of four places (-0001).
PyObject* in_range(PyObject* made, ZoVAROD_ValueOrigin origin, const char* pytype, const char* format, ...) {
    if (made != nullptr || !(PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_OverflowError)))
        return made;
    PyErr_Clear();
    char value[96];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(value, sizeof value, format, arguments);
    va_end(arguments);
    return zovarod_set_exception(0, "The value %s of %s %d is out of the range of Python's datetime.%s", value,
                                 origin.holder, origin.index, pytype);
}

}  // namespace

PyObject* zovarod_checked_date(ZoVAROD_ValueOrigin origin, int year, int month, int day) {
    return in_range(PyDate_FromDate(year, month, day), origin, "date", "%.4d-%02d-%02d", year, month, day);
}

PyObject* zovarod_checked_time(ZoVAROD_ValueOrigin origin, int hour, int minute, int second) {
    return in_range(PyTime_FromTime(hour, minute, second, 0), origin, "time", "%02d:%02d:%02d", hour, minute, second);
}

PyObject* zovarod_checked_datetime(ZoVAROD_ValueOrigin origin, int year, int month, int day, int hour, int minute, int second,
                                   int microsecond) {
    return in_range(PyDateTime_FromDateAndTime(year, month, day, hour, minute, second, microsecond), origin, "datetime",
                    "%.4d-%02d-%02d %02d:%02d:%02d.%06d", year, month, day, hour, minute, second, microsecond);
}

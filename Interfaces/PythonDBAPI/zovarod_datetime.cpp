// The datetime C interface of the module: imported once, shared by every
// conversion of dates and times.
#include "zovarod_datetime.hpp"

#include <datetime.h>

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

PyObject* zovarod_make_date(int year, int month, int day) { return PyDate_FromDate(year, month, day); }

PyObject* zovarod_make_time(int hour, int minute, int second, int microsecond) {
    return PyTime_FromTime(hour, minute, second, microsecond);
}

PyObject* zovarod_make_datetime(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    return PyDateTime_FromDateAndTime(year, month, day, hour, minute, second, microsecond);
}

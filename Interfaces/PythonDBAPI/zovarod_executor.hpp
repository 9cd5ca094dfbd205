// The executor of one execute, executemany or callproc call of a cursor:
// the prepare-once rule and the executions (zovarod_execute.cpp), and the
// host-typed parameter arrays it binds and reads back
// (zovarod_parameters.cpp).
#pragma once

#include <cstdint>

#include "zovarod.hpp"

// Fixed host value layouts of the date and time host types.
struct ZoVAROD_OdbcDate {
    int16_t year;
    uint16_t month;
    uint16_t day;
};
struct ZoVAROD_OdbcTime {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};
struct ZoVAROD_OdbcTimestamp {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;  // nanoseconds
};
static_assert(sizeof(ZoVAROD_OdbcDate) == 6 && sizeof(ZoVAROD_OdbcTime) == 6 && sizeof(ZoVAROD_OdbcTimestamp) == 16);

// The values of one parameter over the rows of a batch; arrays of n
// entries, allocated together and zero-filled.
struct QueryParameter {
    size_t _batch_size = 0;
    KELDOR_HostType* _type = nullptr;
    void** _value = nullptr;
    // The buffer belongs to a Python object (bytes, a memoryview, a LOB
    // object) that the call keeps alive; the executor does not free it.
    bool* _ispyobj = nullptr;
    KELDOR_Length* _length = nullptr;
    KELDOR_Length* _indicator = nullptr;
    // A memoryview value's buffer, held until the call returns; made at
    // the parameter's first memoryview.
    Py_buffer* _view = nullptr;
    // One 16-byte slot per row for the fixed-size host values (numbers,
    // dates, times), made at the parameter's first such value: one block
    // instead of one allocation per row.
    unsigned char* _fixed = nullptr;
    // The host type all rows are bound with, that of the first non-NULL
    // row, and that row and its value's Python type for the message when
    // a later row disagrees. The type object is borrowed: the rows keep it.
    KELDOR_HostType _batch_type = KELDOR_HOSTTYPE_PARAMETER_NOTSET;
    size_t _batch_type_row = 0;
    PyTypeObject* _batch_pytype = nullptr;

    static constexpr size_t kFixedSlot = 16;

    bool allocate(size_t rows);
    // The row's memoryview buffer or fixed slot; null when out of memory.
    Py_buffer* view_slot(size_t row);
    void* fixed_slot(size_t row);
    void deallocate_value(size_t row);
    void deallocate();
};

// Lives on the stack of one call; frees every buffer it made on the way
// out, errors included.
class QueryExecutor {
public:
    QueryExecutor(ZoVAROD_Cursor* cursor, bool scrollable);
    ~QueryExecutor();
    QueryExecutor(const QueryExecutor&) = delete;
    QueryExecutor& operator=(const QueryExecutor&) = delete;

    // Statement work.
    KELDOR_Retcode prepare(PyObject* text);
    KELDOR_Retcode execute(PyObject* text);
    KELDOR_Retcode execute();

    // Parameter work (index from 0, row = batch row).
    KELDOR_Retcode prepare_batch(size_t rows);
    int prepare_parameters(PyObject* params, size_t row);
    int prepare_in_parameter(int index, size_t row, PyObject* value);
    int prepare_out_parameter(int index, size_t row, PyObject* value);
    KELDOR_Retcode bind_parameters();
    KELDOR_Retcode fetch_truncated_output_parameters(PyObject* params, size_t row);
    PyObject* get_parameters(PyObject* params, size_t row);
    PyObject* get_out_parameter(int index, size_t row);

private:
    int prepare_lob_parameter(int index, size_t row, PyObject* value, KELDOR_SQLType sqltype);
    PyObject* read_lob_output(int index);
    int agree_with_batch(int index, size_t row, PyObject* value);
    void settle_null_rows(int index);
    KELDOR_ParameterMetaData* metadata() const;
    // The parameter's SQL type and mode, read once per call.
    KELDOR_SQLType sql_type(int index) const { return _sqltypes[index]; }
    KELDOR_ParameterMetaData::ParameterMode mode(int index) const { return _modes[index]; }

    ZoVAROD_Cursor* _cursor;
    int _param_count = 0;
    // prepare_batch ran: the statement's batch size is this call's.
    bool _batch_prepared = false;
    QueryParameter* _params = nullptr;
    KELDOR_SQLType* _sqltypes = nullptr;
    KELDOR_ParameterMetaData::ParameterMode* _modes = nullptr;
    bool _is_scrollable;
};

// Treats a handle result as the cursor's execution methods do: a warning is
// recorded, a failure raised (the statement's error, unless a Python
// exception is set already). Returns false on a failure.
bool zovarod_check_statement_result(ZoVAROD_Cursor* cursor, KELDOR_Statement* statement, KELDOR_Retcode result);

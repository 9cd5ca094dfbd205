// Parameter conversion of the executor: Python values into host-typed row
// buffers bound by address, and output buffers back into Python values.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "zovarod_datetime.hpp"
#include "zovarod_executor.hpp"
#include "zovarod_typecodes.hpp"

namespace {

// The SQL type groups of parameters. Text and Unicode, Clob and Nclob
// read their outputs through UTF-16; each pair differs in the in-out values
// it takes.
enum class ParamGroup { Integer, Boolean, Decimal, Real, Double, Text, Unicode, Binary, Date, Time, Timestamp,
                        Clob, Nclob, Blob, Other };

ParamGroup param_group(KELDOR_SQLType type) {
    if (zovarod_is_binary_type(type)) return ParamGroup::Binary;
    switch (zovarod_classic_type(type)) {
    case KELDOR_SQLTYPE_TINYINT:
    case KELDOR_SQLTYPE_SMALLINT:
    case KELDOR_SQLTYPE_INT:
    case KELDOR_SQLTYPE_BIGINT: return ParamGroup::Integer;
    case KELDOR_SQLTYPE_BOOLEAN: return ParamGroup::Boolean;
    case KELDOR_SQLTYPE_DECIMAL: return ParamGroup::Decimal;
    case KELDOR_SQLTYPE_REAL: return ParamGroup::Real;
    case KELDOR_SQLTYPE_DOUBLE: return ParamGroup::Double;
    case KELDOR_SQLTYPE_CHAR:
    case KELDOR_SQLTYPE_VARCHAR1:
    case KELDOR_SQLTYPE_STRING:
    case KELDOR_SQLTYPE_VARCHAR2: return ParamGroup::Text;
    case KELDOR_SQLTYPE_NCHAR:
    case KELDOR_SQLTYPE_NVARCHAR:
    case KELDOR_SQLTYPE_NSTRING:
    case KELDOR_SQLTYPE_SHORTTEXT:
    case KELDOR_SQLTYPE_ALPHANUM: return ParamGroup::Unicode;
    case KELDOR_SQLTYPE_DATE: return ParamGroup::Date;
    case KELDOR_SQLTYPE_TIME: return ParamGroup::Time;
    case KELDOR_SQLTYPE_TIMESTAMP: return ParamGroup::Timestamp;
    case KELDOR_SQLTYPE_CLOB: return ParamGroup::Clob;
    case KELDOR_SQLTYPE_NCLOB:
    case KELDOR_SQLTYPE_NLOCATOR:
    case KELDOR_SQLTYPE_TEXT: return ParamGroup::Nclob;
    case KELDOR_SQLTYPE_BLOB:
    case KELDOR_SQLTYPE_LOCATOR: return ParamGroup::Blob;
    default: return ParamGroup::Other;
    }
}

// SQL types whose bytes values bind as BINARY rather than ASCII: the
// binary family and the Unicode and LOB types.
bool binds_bytes_as_binary(KELDOR_SQLType type) {
    if (zovarod_is_binary_type(type)) return true;
    switch (type) {
    case KELDOR_SQLTYPE_NCHAR:
    case KELDOR_SQLTYPE_NVARCHAR:
    case KELDOR_SQLTYPE_NCLOB:
    case KELDOR_SQLTYPE_BLOB:
    case KELDOR_SQLTYPE_NSTRING:
    case KELDOR_SQLTYPE_LOCATOR:
    case KELDOR_SQLTYPE_NLOCATOR:
    case KELDOR_SQLTYPE_TEXT:
    case KELDOR_SQLTYPE_SHORTTEXT:
    case KELDOR_SQLTYPE_BINTEXT:
    case KELDOR_SQLTYPE_ALPHANUM: return true;
    default: return false;
    }
}

bool is_lob_group(ParamGroup group) {
    return group == ParamGroup::Clob || group == ParamGroup::Nclob || group == ParamGroup::Blob;
}

bool is_decimal(PyObject* value) { return PyObject_IsInstance(value, DecimalClass) == 1; }

bool is_memoryview(PyObject* value) { return Py_IS_TYPE(value, &PyMemoryView_Type); }

// The shortest text that reads back as the same double (Python's repr):
// the decimal a DOUBLE parameter becomes, without the digits of its binary
// expansion that "%.17g" would show. A new bytes object, or null with an
// error set.
PyObject* float_text(double value) {
    char* text = PyOS_double_to_string(value, 'r', 0, 0, nullptr);
    if (text == nullptr) return nullptr;
    PyObject* bytes = PyBytes_FromString(text);
    PyMem_Free(text);
    return bytes;
}

// The text of a Decimal's to_eng_string(), or null with an error set.
PyObject* decimal_text(PyObject* value, int index) {
    PyRef text(PyObject_CallMethod(value, "to_eng_string", nullptr));
    if (text && PyUnicode_Check(text.get())) return PyUnicode_AsUTF8String(text.get());
    PyErr_Clear();
    zovarod_set_exception(0, "Invalid value for Decimal parameter [%d]", index + 1);
    return nullptr;
}

// The text of a Decimal given for a timestamp, which stands for the number
// YYYYMMDDHHMMSS: written out without an exponent, and a whole number of
// fewer than 14 digits (the years 1 to 999) with the zeros in front that
// are its year's. A new bytes object, or null with an error set.
PyObject* decimal_timestamp_text(PyObject* value, int index) {
    PyRef text(PyObject_Format(value, PyRef(PyUnicode_FromString("f")).get()));
    if (!text || !PyUnicode_Check(text.get())) {
        PyErr_Clear();
        zovarod_set_exception(0, "Invalid value for Decimal parameter [%d]", index + 1);
        return nullptr;
    }
    PyRef bytes(PyUnicode_AsUTF8String(text.get()));
    if (!bytes) return nullptr;
    const std::string_view digits(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
    constexpr size_t kTimestampDigits = 14;
    const bool whole = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!whole || digits.size() >= kTimestampDigits) return bytes.release();
    std::string padded(kTimestampDigits - digits.size(), '0');
    padded.append(digits);
    return PyBytes_FromStringAndSize(padded.data(), static_cast<Py_ssize_t>(padded.size()));
}

// The conversion of an int that failed: its OverflowError becomes the
// module's error, naming the parameter and the range the value left.
int int_out_of_range(int index, const char* range) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        zovarod_set_exception(0, "Numeric overflow for parameter [%d]: the int is out of the range of %s", index + 1,
                              range);
    }
    return KELDOR_NOT_OK;
}

constexpr const char* kInt64Range = "a signed 64-bit integer";
constexpr const char* kDoubleRange = "a double";

void* copy_of(const void* data, size_t size) {
    void* buffer = std::malloc(size == 0 ? 1 : size);
    if (buffer != nullptr && size > 0) std::memcpy(buffer, data, size);
    return buffer;
}

// One parameter row's value: buffer, ownership, sizes and host type.
void set_row(QueryParameter& param, size_t row, KELDOR_HostType type, void* buffer, bool ispyobj,
             KELDOR_Length length, KELDOR_Length indicator) {
    param._type[row] = type;
    param._value[row] = buffer;
    param._ispyobj[row] = ispyobj;
    param._length[row] = length;
    param._indicator[row] = indicator;
}

// A fixed-size value in the row's slot of the parameter's block.
int fixed_value(QueryParameter& param, size_t row, KELDOR_HostType type, const void* value, size_t size) {
    void* slot = param.fixed_slot(row);
    if (slot == nullptr) return PyErr_NoMemory(), KELDOR_NOT_OK;
    std::memcpy(slot, value, size);
    set_row(param, row, type, slot, false, static_cast<KELDOR_Length>(size), static_cast<KELDOR_Length>(size));
    return KELDOR_OK;
}

ZoVAROD_OdbcDate odbc_date(const ZoVAROD_DateTimeFields& f) {
    return {static_cast<int16_t>(f.year), static_cast<uint16_t>(f.month), static_cast<uint16_t>(f.day)};
}

ZoVAROD_OdbcTime odbc_time(const ZoVAROD_DateTimeFields& f) {
    return {static_cast<uint16_t>(f.hour), static_cast<uint16_t>(f.minute), static_cast<uint16_t>(f.second)};
}

ZoVAROD_OdbcTimestamp odbc_timestamp(const ZoVAROD_DateTimeFields& f) {
    return {static_cast<int16_t>(f.year), static_cast<uint16_t>(f.month),  static_cast<uint16_t>(f.day),
            static_cast<uint16_t>(f.hour), static_cast<uint16_t>(f.minute), static_cast<uint16_t>(f.second),
            static_cast<uint32_t>(f.microsecond) * 1000u};
}

}  // namespace

// ---------------------------------------------------------------- arrays

bool QueryParameter::allocate(size_t rows) {
    _batch_size = rows;
    _type = static_cast<KELDOR_HostType*>(std::calloc(rows, sizeof(KELDOR_HostType)));
    _value = static_cast<void**>(std::calloc(rows, sizeof(void*)));
    _ispyobj = static_cast<bool*>(std::calloc(rows, sizeof(bool)));
    _length = static_cast<KELDOR_Length*>(std::calloc(rows, sizeof(KELDOR_Length)));
    _indicator = static_cast<KELDOR_Length*>(std::calloc(rows, sizeof(KELDOR_Length)));
    return _type && _value && _ispyobj && _length && _indicator;
}

Py_buffer* QueryParameter::view_slot(size_t row) {
    if (_view == nullptr) _view = static_cast<Py_buffer*>(std::calloc(_batch_size, sizeof(Py_buffer)));
    return _view != nullptr ? &_view[row] : nullptr;
}

void* QueryParameter::fixed_slot(size_t row) {
    if (_fixed == nullptr) _fixed = static_cast<unsigned char*>(std::calloc(_batch_size, kFixedSlot));
    return _fixed != nullptr ? _fixed + row * kFixedSlot : nullptr;
}

void QueryParameter::deallocate_value(size_t row) {
    if (_value == nullptr) return;
    unsigned char* value = static_cast<unsigned char*>(_value[row]);
    const bool inSlab = _fixed != nullptr && value >= _fixed && value < _fixed + _batch_size * kFixedSlot;
    if (value != nullptr && !_ispyobj[row] && !inSlab) std::free(value);
    _value[row] = nullptr;
    if (_view != nullptr && _view[row].obj != nullptr) PyBuffer_Release(&_view[row]);
}

void QueryParameter::deallocate() {
    for (size_t row = 0; row < _batch_size; ++row) deallocate_value(row);
    std::free(_type);
    std::free(_value);
    std::free(_ispyobj);
    std::free(_length);
    std::free(_indicator);
    std::free(_view);
    std::free(_fixed);
    *this = QueryParameter();
}

// ---------------------------------------------------------------- executor

QueryExecutor::QueryExecutor(ZoVAROD_Cursor* cursor, bool scrollable) : _cursor(cursor), _is_scrollable(scrollable) {}

QueryExecutor::~QueryExecutor() {
    for (int i = 0; i < _param_count; ++i) _params[i].deallocate();
    delete[] _params;
    delete[] _sqltypes;
    delete[] _modes;
}

KELDOR_ParameterMetaData* QueryExecutor::metadata() const {
    return _cursor->prepared_statement->getParameterMetaData();
}

KELDOR_Retcode QueryExecutor::prepare_batch(size_t rows) {
    _batch_prepared = true;
    // A LOB parameter of the statement's last execution may still wait for
    // its data: its object was dropped unclosed, or the server refused its
    // close. The cursor gave up that execution's LOB objects when this call
    // began; the statement gives up their writing too, else it would refuse
    // every later binding (-10200).
    _cursor->prepared_statement->clearParameters();
    KELDOR_ParameterMetaData* md = metadata();
    int count = md != nullptr ? md->getParameterCount() : 0;
    if (count > 0) {
        _params = new (std::nothrow) QueryParameter[count];
        _sqltypes = new (std::nothrow) KELDOR_SQLType[count];
        _modes = new (std::nothrow) KELDOR_ParameterMetaData::ParameterMode[count];
        if (_params == nullptr || _sqltypes == nullptr || _modes == nullptr) {
            PyErr_NoMemory();
            return KELDOR_NOT_OK;
        }
        _param_count = count;
        for (int i = 0; i < count; ++i) {
            _sqltypes[i] = md->getParameterType(i + 1);
            _modes[i] = md->getParameterMode(i + 1);
        }
        for (int i = 0; i < count; ++i) {
            if (!_params[i].allocate(rows)) {
                PyErr_NoMemory();
                return KELDOR_NOT_OK;
            }
        }
    }
    KELDOR_PreparedStatement* ps = _cursor->prepared_statement;
    KELDOR_Retcode rc = ps->setBatchSize(static_cast<KELDOR_Length>(rows));
    if (rc == KELDOR_SUCCESS_WITH_INFO) zovarod_set_warning(_cursor, ps->error());
    if (rc == KELDOR_NOT_OK) zovarod_set_exception(ps->error());
    return rc;
}

int QueryExecutor::prepare_parameters(PyObject* params, size_t row) {
    // A value without its marker would be lost without a word.
    if (PyTuple_Check(params) && PyTuple_GET_SIZE(params) > _param_count) {
        zovarod_set_exception(0, "Too many parameters: %zd values for %d parameter markers", PyTuple_GET_SIZE(params),
                              _param_count);
        return KELDOR_NOT_OK;
    }
    for (int i = 0; i < _param_count; ++i) {
        KELDOR_ParameterMetaData::ParameterMode mode = this->mode(i);
        PyObject* item = nullptr;
        if (PyTuple_Check(params) && i < PyTuple_GET_SIZE(params)) item = PyTuple_GET_ITEM(params, i);
        if (item == nullptr) {
            zovarod_set_exception(0, "Parameter[%d] is required", i + 1);
            return KELDOR_NOT_OK;
        }
        int failed;
        if (mode == KELDOR_ParameterMetaData::parameterModeOut) {
            failed = prepare_out_parameter(i, row, nullptr);
        } else if (mode == KELDOR_ParameterMetaData::parameterModeInOut) {
            failed = prepare_out_parameter(i, row, item);
        } else {
            failed = prepare_in_parameter(i, row, item) || agree_with_batch(i, row, item);
        }
        if (failed) return KELDOR_NOT_OK;
    }
    return KELDOR_OK;
}

int QueryExecutor::prepare_lob_parameter(int index, size_t row, PyObject* value, KELDOR_SQLType sqltype) {
    KELDOR_HostType type;
    switch (sqltype) {
    case KELDOR_SQLTYPE_CLOB: type = KELDOR_HOSTTYPE_ASCII_CLOB; break;
    case KELDOR_SQLTYPE_NCLOB:
    case KELDOR_SQLTYPE_NLOCATOR: type = KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB; break;
    case KELDOR_SQLTYPE_BLOB:
    case KELDOR_SQLTYPE_LOCATOR: type = KELDOR_HOSTTYPE_BLOB; break;
    default: zovarod_set_exception(0, "LOB parameter should be bound to LOB column"); return KELDOR_NOT_OK;
    }
    ZoVAROD_LOB* lob = reinterpret_cast<ZoVAROD_LOB*>(value);
    // Every execution first unbinds the cursor's LOB objects: one still
    // bound to it was bound by this call already.
    if (lob->pycur == _cursor) {
        zovarod_set_exception(0, "LOB object cannot be bound more than once");
        return KELDOR_NOT_OK;
    }
    zovarod_bind_lob_to_cursor(_cursor, sqltype, index + 1, lob);
    set_row(_params[index], row, type, lob->lob, true, sizeof(KELDOR_LOB), sizeof(KELDOR_LOB));
    return KELDOR_OK;
}

int QueryExecutor::prepare_in_parameter(int index, size_t row, PyObject* value) {
    QueryParameter& param = _params[index];
    KELDOR_SQLType sqltype = sql_type(index);
    if (PyBytes_Check(value)) {
        KELDOR_Length size = PyBytes_GET_SIZE(value);
        set_row(param, row, binds_bytes_as_binary(sqltype) ? KELDOR_HOSTTYPE_BINARY : KELDOR_HOSTTYPE_ASCII,
                PyBytes_AS_STRING(value), true, size, size);
        return KELDOR_OK;
    }
    if (PyUnicode_Check(value)) {
        PyRef units(zovarod_unicode_as_utf16(value));
        if (!units) return KELDOR_NOT_OK;
        KELDOR_Length size = PyBytes_GET_SIZE(units.get());
        void* buffer = copy_of(PyBytes_AS_STRING(units.get()), static_cast<size_t>(size));
        if (buffer == nullptr) return PyErr_NoMemory(), KELDOR_NOT_OK;
        set_row(param, row, KELDOR_HOSTTYPE_UCS2_LE, buffer, false, size, size);
        return KELDOR_OK;
    }
    if (PyLong_Check(value)) {
        // Out of the signed 64-bit range: refused rather than sending -1.
        long long number = PyLong_AsLongLong(value);
        if (number == -1 && PyErr_Occurred()) return int_out_of_range(index, kInt64Range);
        return fixed_value(param, row, KELDOR_HOSTTYPE_INT8, &number, sizeof number);
    }
    if (PyFloat_Check(value)) {
        double number = PyFloat_AS_DOUBLE(value);
        return fixed_value(param, row, KELDOR_HOSTTYPE_DOUBLE, &number, sizeof number);
    }
    if (zovarod_is_datetime(value)) {
        ZoVAROD_OdbcTimestamp stamp = odbc_timestamp(zovarod_datetime_fields(value));
        return fixed_value(param, row, KELDOR_HOSTTYPE_ODBCTIMESTAMP, &stamp, sizeof stamp);
    }
    if (zovarod_is_date(value)) {
        ZoVAROD_OdbcDate date = odbc_date(zovarod_datetime_fields(value));
        return fixed_value(param, row, KELDOR_HOSTTYPE_ODBCDATE, &date, sizeof date);
    }
    if (zovarod_is_time(value)) {
        ZoVAROD_OdbcTime time = odbc_time(zovarod_datetime_fields(value));
        return fixed_value(param, row, KELDOR_HOSTTYPE_ODBCTIME, &time, sizeof time);
    }
    if (is_memoryview(value)) {
        // Bound as bytes are, by the parameter's type; the view's buffer is
        // bound in place and held until the call ends. Any other view binds
        // a copy of the bytes it shows.
        const KELDOR_HostType type = binds_bytes_as_binary(sqltype) ? KELDOR_HOSTTYPE_BINARY : KELDOR_HOSTTYPE_ASCII;
        if (!zovarod_view_in_place(value)) {
            PyRef bytes(zovarod_bytes_of_view(value));
            if (!bytes) return KELDOR_NOT_OK;
            KELDOR_Length size = PyBytes_GET_SIZE(bytes.get());
            void* buffer = copy_of(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(size));
            if (buffer == nullptr) return PyErr_NoMemory(), KELDOR_NOT_OK;
            set_row(param, row, type, buffer, false, size, size);
            return KELDOR_OK;
        }
        Py_buffer* view = param.view_slot(row);
        if (view == nullptr) return PyErr_NoMemory(), KELDOR_NOT_OK;
        if (PyObject_GetBuffer(value, view, PyBUF_SIMPLE) < 0) return KELDOR_NOT_OK;
        set_row(param, row, type, view->buf, true, view->len, view->len);
        return KELDOR_OK;
    }
    if (zovarod_is_lob(value)) return prepare_lob_parameter(index, row, value, sqltype);
    if (is_decimal(value)) {
        PyRef text(param_group(sqltype) == ParamGroup::Timestamp ? decimal_timestamp_text(value, index)
                                                                 : decimal_text(value, index));
        if (!text) return KELDOR_NOT_OK;
        KELDOR_Length size = PyBytes_GET_SIZE(text.get());
        void* buffer = copy_of(PyBytes_AS_STRING(text.get()), static_cast<size_t>(size));
        if (buffer == nullptr) return PyErr_NoMemory(), KELDOR_NOT_OK;
        set_row(param, row, KELDOR_HOSTTYPE_ASCII, buffer, false, size, size);
        return KELDOR_OK;
    }
    if (value == Py_None) {
        // The host type is settled when the rows are bound: that of the
        // parameter's first non-NULL row.
        set_row(param, row, KELDOR_HOSTTYPE_PARAMETER_NOTSET, nullptr, false, 0, KELDOR_IND_NULL);
        return KELDOR_OK;
    }
    zovarod_set_exception(0, "Invalid parameter [%d]", index + 1);
    return KELDOR_NOT_OK;
}

namespace {

// The out or in-out buffer of a fixed-size host type.
int out_fixed(QueryParameter& param, size_t row, KELDOR_HostType type, const void* value, size_t size) {
    void* buffer = std::calloc(1, size);
    if (buffer == nullptr) return PyErr_NoMemory(), KELDOR_NOT_OK;
    if (value != nullptr) std::memcpy(buffer, value, size);
    set_row(param, row, type, buffer, false, static_cast<KELDOR_Length>(size), static_cast<KELDOR_Length>(size));
    return KELDOR_OK;
}

// A zero-filled out buffer of size bytes; an in-out value's first bytes
// (at most size) go in and the indicator becomes their length. Callers size
// the buffer for all of the value.
int out_sized(QueryParameter& param, size_t row, KELDOR_HostType type, size_t size, const char* data,
              Py_ssize_t dataSize) {
    void* buffer = std::calloc(1, size == 0 ? 1 : size);
    if (buffer == nullptr) return PyErr_NoMemory(), KELDOR_NOT_OK;
    KELDOR_Length indicator = static_cast<KELDOR_Length>(size);
    if (data != nullptr) {
        size_t copied = static_cast<size_t>(dataSize) < size ? static_cast<size_t>(dataSize) : size;
        std::memcpy(buffer, data, copied);
        indicator = static_cast<KELDOR_Length>(copied);
    }
    set_row(param, row, type, buffer, false, static_cast<KELDOR_Length>(size), indicator);
    return KELDOR_OK;
}

// The out or in-out buffer of a value of variable length: room for `room`
// bytes back, or for all of the in-out `value` (a bytes object, or null)
// when that is longer. The value goes whole: one the server cannot take is
// the server's error, and one read back longer than the buffer is read
// again whole.
int out_variable(QueryParameter& param, size_t row, KELDOR_HostType type, size_t room, PyObject* value) {
    const Py_ssize_t size = value != nullptr ? PyBytes_GET_SIZE(value) : 0;
    return out_sized(param, row, type, std::max(room, static_cast<size_t>(size)),
                     value != nullptr ? PyBytes_AS_STRING(value) : nullptr, size);
}

// The UTF-16 buffer of a text parameter of `length` characters; an in-out
// value's UTF-16LE `units` (a bytes object, or null) go in.
int out_utf16(QueryParameter& param, size_t row, long long length, PyObject* units) {
    return out_variable(param, row, KELDOR_HOSTTYPE_UCS2_LE, static_cast<size_t>(2 * length), units);
}

// A LOB-typed in-out value: a copy of all its bytes; none for out.
int out_whole(QueryParameter& param, size_t row, KELDOR_HostType type, const char* data, Py_ssize_t dataSize) {
    if (data == nullptr) {
        set_row(param, row, type, nullptr, false, 0, 0);
        return KELDOR_OK;
    }
    void* buffer = copy_of(data, static_cast<size_t>(dataSize));
    if (buffer == nullptr) return PyErr_NoMemory(), KELDOR_NOT_OK;
    set_row(param, row, type, buffer, false, dataSize, dataSize);
    return KELDOR_OK;
}

}  // namespace

int QueryExecutor::prepare_out_parameter(int index, size_t row, PyObject* value) {
    QueryParameter& param = _params[index];
    param._ispyobj[row] = false;
    KELDOR_ParameterMetaData* md = metadata();
    KELDOR_SQLType sqltype = sql_type(index);
    const int number = index + 1;
    // An in-out None leaves the value zero with indicator 0 (not NULL).
    const bool none = value == Py_None;
    if (none) value = nullptr;
    PyRef viewed;
    if (value != nullptr) {
        viewed.reset(zovarod_bytes_of_view(value));
        if (!viewed) return KELDOR_NOT_OK;
        value = viewed.get();
    }
    int rc = KELDOR_NOT_OK;
    auto checkedLength = [&](long long& length) {
        length = md->getParameterLength(number);
        if (length > 32768) {
            zovarod_set_exception(0, "Invalid Parameter(%d) Length(%d)", number, static_cast<int>(length));
            return false;
        }
        if (length < 0) length = 0;
        return true;
    };
    switch (param_group(sqltype)) {
    case ParamGroup::Integer: {
        long long number64 = 0;
        if (value != nullptr) {
            if (!PyLong_Check(value)) return zovarod_set_exception(0, "INOUT parameter(%d) must be python int", number), 1;
            number64 = PyLong_AsLongLong(value);
            if (number64 == -1 && PyErr_Occurred()) return int_out_of_range(index, kInt64Range);
        }
        rc = out_fixed(param, row, KELDOR_HOSTTYPE_INT8, &number64, 8);
        break;
    }
    case ParamGroup::Boolean: {
        long long flag = 0;
        if (value != nullptr) {
            if (!PyBool_Check(value)) return zovarod_set_exception(0, "INOUT parameter(%d) must be python bool", number), 1;
            flag = value == Py_True ? 1 : 0;
        }
        rc = out_fixed(param, row, KELDOR_HOSTTYPE_INT8, &flag, 8);
        break;
    }
    case ParamGroup::Decimal: {
        // The value's text, sent whole; 64 bytes hold the text of every
        // decimal read back.
        PyRef text;
        if (value != nullptr) {
            if (PyBytes_Check(value)) {
                text.reset(Py_NewRef(value));
            } else if (is_decimal(value)) {
                text.reset(decimal_text(value, index));
            } else if (PyFloat_Check(value)) {
                text.reset(float_text(PyFloat_AS_DOUBLE(value)));
            } else if (PyLong_Check(value)) {
                long long n = PyLong_AsLongLong(value);
                if (n == -1 && PyErr_Occurred()) return int_out_of_range(index, kInt64Range);
                char digits[24];
                std::snprintf(digits, sizeof digits, "%lld", n);
                text.reset(PyBytes_FromString(digits));
            } else {
                return zovarod_set_exception(
                           0, "INOUT parameter(%d) must be Decimal, string, int or float type of Python )", number),
                       1;
            }
            if (!text) return KELDOR_NOT_OK;
        }
        rc = out_variable(param, row, KELDOR_HOSTTYPE_ASCII, 64, text.get());
        break;
    }
    case ParamGroup::Real:
    case ParamGroup::Double: {
        double number64 = 0;
        if (value != nullptr) {
            if (PyFloat_Check(value)) {
                number64 = PyFloat_AS_DOUBLE(value);
            } else if (PyLong_Check(value)) {
                number64 = PyLong_AsDouble(value);
                if (number64 == -1.0 && PyErr_Occurred()) return int_out_of_range(index, kDoubleRange);
            } else {
                return zovarod_set_exception(0, "INOUT parameter(%d) must be python float or int", number), 1;
            }
        }
        rc = out_fixed(param, row, KELDOR_HOSTTYPE_DOUBLE, &number64, 8);
        break;
    }
    case ParamGroup::Text: {
        // Read back through UTF-16 like NVARCHAR, so that every character
        // the column holds arrives; a bytes value goes in as the same
        // characters the ASCII host type would send (one per byte).
        long long length;
        if (!checkedLength(length)) return KELDOR_NOT_OK;
        PyRef units;
        if (value != nullptr) {
            if (PyBytes_Check(value)) {
                units.reset(zovarod_latin1_as_utf16(value));
            } else if (PyUnicode_Check(value)) {
                units.reset(zovarod_unicode_as_utf16(value));
            } else {
                return zovarod_set_exception(0, "INOUT parameter(%d) must be python string", number), 1;
            }
            if (!units) return KELDOR_NOT_OK;
        }
        rc = out_utf16(param, row, length, units.get());
        break;
    }
    case ParamGroup::Unicode: {
        long long length;
        if (!checkedLength(length)) return KELDOR_NOT_OK;
        PyRef units;
        if (value != nullptr) {
            if (!PyUnicode_Check(value))
                return zovarod_set_exception(0, "INOUT parameter(%d) must be python unicode string", number), 1;
            units.reset(zovarod_unicode_as_utf16(value));
            if (!units) return KELDOR_NOT_OK;
        }
        rc = out_utf16(param, row, length, units.get());
        break;
    }
    case ParamGroup::Binary: {
        long long length;
        if (!checkedLength(length)) return KELDOR_NOT_OK;
        if (value != nullptr && !PyBytes_Check(value))
            return zovarod_set_exception(0, "INOUT parameter(%d) must be python buffer obejct", number), 1;
        rc = out_variable(param, row, KELDOR_HOSTTYPE_BINARY, static_cast<size_t>(length), value);
        break;
    }
    case ParamGroup::Date: {
        ZoVAROD_OdbcDate date{};
        if (value != nullptr) {
            if (!zovarod_is_date(value))
                return zovarod_set_exception(0, "INOUT parameter(%d) must be python date obejct", number), 1;
            date = odbc_date(zovarod_datetime_fields(value));
        }
        rc = out_fixed(param, row, KELDOR_HOSTTYPE_ODBCDATE, &date, 6);
        break;
    }
    case ParamGroup::Time: {
        ZoVAROD_OdbcTime time{};
        if (value != nullptr) {
            if (!zovarod_is_time(value))
                return zovarod_set_exception(0, "INOUT parameter(%d) must be python time obejct", number), 1;
            time = odbc_time(zovarod_datetime_fields(value));
        }
        rc = out_fixed(param, row, KELDOR_HOSTTYPE_ODBCTIME, &time, 6);
        break;
    }
    case ParamGroup::Timestamp: {
        ZoVAROD_OdbcTimestamp stamp{};
        if (value != nullptr) {
            if (!zovarod_is_datetime(value))
                return zovarod_set_exception(0, "INOUT parameter(%d) must be python timestamp obejct", number), 1;
            stamp = odbc_timestamp(zovarod_datetime_fields(value));
        }
        rc = out_fixed(param, row, KELDOR_HOSTTYPE_ODBCTIMESTAMP, &stamp, 16);
        break;
    }
    case ParamGroup::Clob:
    case ParamGroup::Nclob: {
        // Both read back through UTF-16, so that every character the server
        // holds arrives. A CLOB takes bytes, which go in as the same
        // characters the ASCII host type would send (one per byte); an
        // NCLOB takes str.
        const bool clob = param_group(sqltype) == ParamGroup::Clob;
        PyRef units;
        if (value != nullptr) {
            if (clob ? !PyBytes_Check(value) : !PyUnicode_Check(value))
                return zovarod_set_exception(0,
                                             clob ? "INOUT parameter(%d) must be string object"
                                                  : "INOUT parameter(%d) must be unicode string object",
                                             number),
                       1;
            units.reset(clob ? zovarod_latin1_as_utf16(value) : zovarod_unicode_as_utf16(value));
            if (!units) return KELDOR_NOT_OK;
        }
        rc = out_whole(param, row, KELDOR_HOSTTYPE_UCS2_LE, units ? PyBytes_AS_STRING(units.get()) : nullptr,
                       units ? PyBytes_GET_SIZE(units.get()) : 0);
        break;
    }
    case ParamGroup::Blob: {
        if (value == nullptr) {
            rc = out_whole(param, row, KELDOR_HOSTTYPE_BINARY, nullptr, 0);
        } else if (PyBytes_Check(value)) {
            rc = out_whole(param, row, KELDOR_HOSTTYPE_BINARY, PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value));
        } else {
            return zovarod_set_exception(0, "INOUT parameter(%d) must be string or buffer object", number), 1;
        }
        break;
    }
    case ParamGroup::Other: zovarod_set_exception(0, "Unsupported SQLTYPE[%d]", static_cast<int>(sqltype)); return 1;
    }
    if (rc == KELDOR_OK && none) param._indicator[row] = 0;
    return rc;
}

namespace {

// A REAL or DOUBLE parameter takes ints beside floats, as Python mixes
// them in arithmetic: the ints go as doubles.
bool mixes_as_double(KELDOR_SQLType sqltype, KELDOR_HostType a, KELDOR_HostType b) {
    const ParamGroup group = param_group(sqltype);
    if (group != ParamGroup::Real && group != ParamGroup::Double) return false;
    return (a == KELDOR_HOSTTYPE_INT8 && b == KELDOR_HOSTTYPE_DOUBLE) ||
           (a == KELDOR_HOSTTYPE_DOUBLE && b == KELDOR_HOSTTYPE_INT8);
}

// An INT8 row's value, in its fixed slot, as Python's float() of it.
void int_row_as_double(QueryParameter& param, size_t row) {
    long long number;
    std::memcpy(&number, param._value[row], sizeof number);
    const double converted = static_cast<double>(number);
    std::memcpy(param._value[row], &converted, sizeof converted);
    param._type[row] = KELDOR_HOSTTYPE_DOUBLE;
}

}  // namespace

// All rows of a parameter are bound with one host type, that of its first
// non-NULL row: a row of another type is refused before anything is sent,
// rather than being read as the wrong type, except ints and floats for a
// floating parameter, which all go as doubles.
int QueryExecutor::agree_with_batch(int index, size_t row, PyObject* value) {
    QueryParameter& param = _params[index];
    const KELDOR_HostType type = param._type[row];
    if (type == KELDOR_HOSTTYPE_PARAMETER_NOTSET || type == param._batch_type) return KELDOR_OK;
    if (param._batch_type == KELDOR_HOSTTYPE_PARAMETER_NOTSET) {
        param._batch_type = type;
        param._batch_type_row = row;
        param._batch_pytype = Py_TYPE(value);
        return KELDOR_OK;
    }
    if (mixes_as_double(sql_type(index), param._batch_type, type)) {
        if (type == KELDOR_HOSTTYPE_INT8) {
            int_row_as_double(param, row);
        } else {
            for (size_t earlier = param._batch_type_row; earlier < row; ++earlier)
                if (param._type[earlier] == KELDOR_HOSTTYPE_INT8) int_row_as_double(param, earlier);
            param._batch_type = KELDOR_HOSTTYPE_DOUBLE;
        }
        return KELDOR_OK;
    }
    zovarod_set_exception(0,
                          "Parameter %d of row %zu is %s; row %zu gave %s for it, "
                          "and a batch takes one type per parameter",
                          index + 1, row + 1, Py_TYPE(value)->tp_name, param._batch_type_row + 1,
                          param._batch_pytype->tp_name);
    return KELDOR_NOT_OK;
}

// NULL rows take the parameter's batch type (ASCII when all rows are NULL).
void QueryExecutor::settle_null_rows(int index) {
    QueryParameter& param = _params[index];
    KELDOR_HostType type = param._batch_type;
    for (size_t row = 0; row < param._batch_size && type == KELDOR_HOSTTYPE_PARAMETER_NOTSET; ++row)
        type = param._type[row];
    if (type == KELDOR_HOSTTYPE_PARAMETER_NOTSET) type = KELDOR_HOSTTYPE_ASCII;
    for (size_t row = 0; row < param._batch_size; ++row)
        if (param._type[row] == KELDOR_HOSTTYPE_PARAMETER_NOTSET) param._type[row] = type;
}

KELDOR_Retcode QueryExecutor::bind_parameters() {
    KELDOR_PreparedStatement* ps = _cursor->prepared_statement;
    for (int i = 0; i < _param_count; ++i) {
        settle_null_rows(i);
        QueryParameter& param = _params[i];
        // The size of the largest row's buffer, so that no row is cut.
        KELDOR_Length size = 0;
        for (size_t row = 0; row < param._batch_size; ++row)
            if (param._length[row] > size) size = param._length[row];
        KELDOR_Retcode rc = ps->bindParameterAddr(static_cast<unsigned>(i + 1), param._type[0], param._value,
                                                  param._indicator, size, false);
        if (rc == KELDOR_SUCCESS_WITH_INFO) zovarod_set_warning(_cursor, ps->error());
        if (rc == KELDOR_NOT_OK) {
            zovarod_set_exception(ps->error());
            return rc;
        }
    }
    return KELDOR_OK;
}

KELDOR_Retcode QueryExecutor::fetch_truncated_output_parameters(PyObject*, size_t row) {
    KELDOR_PreparedStatement* ps = _cursor->prepared_statement;
    for (int i = 0; i < _param_count; ++i) {
        QueryParameter& param = _params[i];
        if (mode(i) == KELDOR_ParameterMetaData::parameterModeIn) continue;
        // LOB outputs are read whole afterwards (get_out_parameter).
        KELDOR_SQLType sqltype = sql_type(i);
        if (is_lob_group(param_group(sqltype))) continue;
        if (param._indicator[row] < 0 || param._indicator[row] <= param._length[row]) continue;
        KELDOR_HostType type;
        bool grows = true;
        switch (param_group(sqltype)) {
        case ParamGroup::Integer:
        case ParamGroup::Boolean: type = KELDOR_HOSTTYPE_INT8; grows = false; break;
        case ParamGroup::Real:
        case ParamGroup::Double: type = KELDOR_HOSTTYPE_DOUBLE; grows = false; break;
        case ParamGroup::Date: type = KELDOR_HOSTTYPE_ODBCDATE; grows = false; break;
        case ParamGroup::Time: type = KELDOR_HOSTTYPE_ODBCTIME; grows = false; break;
        case ParamGroup::Timestamp: type = KELDOR_HOSTTYPE_ODBCTIMESTAMP; grows = false; break;
        case ParamGroup::Decimal: type = KELDOR_HOSTTYPE_ASCII; break;
        case ParamGroup::Text:
        case ParamGroup::Unicode: type = KELDOR_HOSTTYPE_UCS2_LE; break;
        case ParamGroup::Binary: type = KELDOR_HOSTTYPE_BINARY; break;
        default:
            zovarod_set_exception(0, "Unsupported SQLTYPE[%d]", static_cast<int>(sqltype));
            return KELDOR_NOT_OK;
        }
        if (grows) {
            param.deallocate_value(row);
            param._value[row] = std::malloc(static_cast<size_t>(param._indicator[row]));
            if (param._value[row] == nullptr) {
                PyErr_NoMemory();
                return KELDOR_NOT_OK;
            }
            param._ispyobj[row] = false;
            param._length[row] = param._indicator[row];
        }
        KELDOR_Length indicator = 0;
        const KELDOR_Retcode rc = ps->getObject(i + 1, type, param._value[row], &indicator, param._length[row], false);
        if (rc != KELDOR_OK) {
            zovarod_set_exception(ps->error());
            return rc;
        }
    }
    return KELDOR_OK;
}

// A LOB output's value, read through a LOB handle as a result column's is,
// whatever part of it the reply carried.
PyObject* QueryExecutor::read_lob_output(int index) {
    KELDOR_PreparedStatement* ps = _cursor->prepared_statement;
    const bool binary = param_group(sql_type(index)) == ParamGroup::Blob;
    KELDOR_LOB handle;
    KELDOR_Length indicator = 0;
    if (ps->getObject(index + 1, binary ? KELDOR_HOSTTYPE_BLOB : KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, &handle,
                      &indicator, sizeof handle, false) != KELDOR_OK)
        return zovarod_set_exception(ps->error());
    return zovarod_lob_value(handle, binary, *ps, "Invalid LOB Parameter(%d) Length(%lld)", index + 1);
}

PyObject* QueryExecutor::get_out_parameter(int index, size_t row) {
    QueryParameter& param = _params[index];
    KELDOR_SQLType sqltype = sql_type(index);
    const void* buffer = param._value[row];
    KELDOR_Length indicator = param._indicator[row];
    ParamGroup group = param_group(sqltype);
    if (group == ParamGroup::Other) return zovarod_set_exception(0, "Unsupported SQLTYPE[%d]", static_cast<int>(sqltype));
    if (indicator == KELDOR_IND_NULL) Py_RETURN_NONE;
    // A buffer never holds more than its size, whatever the indicator says.
    KELDOR_Length length = indicator < 0 ? 0 : (indicator > param._length[row] ? param._length[row] : indicator);
    const char* bytes = static_cast<const char*>(buffer);
    if (bytes == nullptr) length = 0;
    const ZoVAROD_ValueOrigin origin{"parameter", index + 1};
    switch (group) {
    case ParamGroup::Integer: return PyLong_FromLongLong(*static_cast<const long long*>(buffer));
    case ParamGroup::Boolean: return PyBool_FromLong(*static_cast<const long long*>(buffer) == 1);
    case ParamGroup::Decimal: {
        PyRef text(PyUnicode_DecodeLatin1(bytes, length, "strict"));
        if (!text) return nullptr;
        return PyObject_CallOneArg(DecimalClass, text.get());
    }
    case ParamGroup::Real: return PyFloat_FromDouble(static_cast<float>(*static_cast<const double*>(buffer)));
    case ParamGroup::Double: return PyFloat_FromDouble(*static_cast<const double*>(buffer));
    case ParamGroup::Text:
    case ParamGroup::Unicode: return zovarod_unicode_from_utf16(bytes, length / 2 * 2);
    case ParamGroup::Binary: return PyBytes_FromStringAndSize(bytes, length);
    case ParamGroup::Clob:
    case ParamGroup::Nclob:
    case ParamGroup::Blob: return read_lob_output(index);
    case ParamGroup::Date: {
        const ZoVAROD_OdbcDate* d = static_cast<const ZoVAROD_OdbcDate*>(buffer);
        return zovarod_checked_date(origin, d->year, d->month, d->day);
    }
    case ParamGroup::Time: {
        const ZoVAROD_OdbcTime* t = static_cast<const ZoVAROD_OdbcTime*>(buffer);
        return zovarod_checked_time(origin, t->hour, t->minute, t->second);
    }
    case ParamGroup::Timestamp: {
        const ZoVAROD_OdbcTimestamp* s = static_cast<const ZoVAROD_OdbcTimestamp*>(buffer);
        return zovarod_checked_datetime(origin, s->year, s->month, s->day, s->hour, s->minute, s->second,
                                        static_cast<int>(s->fraction / 1000));
    }
    case ParamGroup::Other: break;
    }
    return zovarod_set_exception(0, "Unsupported SQLTYPE[%d]", static_cast<int>(sqltype));
}

PyObject* QueryExecutor::get_parameters(PyObject* params, size_t row) {
    if (params == nullptr) Py_RETURN_NONE;
    PyRef result(PyTuple_New(_param_count));
    if (!result) return nullptr;
    for (int i = 0; i < _param_count; ++i) {
        const KELDOR_ParameterMetaData::ParameterMode mode = this->mode(i);
        PyObject* item;
        if (mode == KELDOR_ParameterMetaData::parameterModeOut || mode == KELDOR_ParameterMetaData::parameterModeInOut) {
            item = get_out_parameter(i, row);
            if (item == nullptr) return nullptr;
        } else {
            item = PyTuple_GET_ITEM(params, i);
            Py_INCREF(item);
        }
        PyTuple_SET_ITEM(result.get(), i, item);
    }
    return result.release();
}

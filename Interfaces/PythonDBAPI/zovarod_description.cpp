// Descriptions of a cursor's result columns and of the parameters of the
// statement it prepared last.
#include <cstring>

#include "zovarod_cursor.hpp"
#include "zovarod_typecodes.hpp"

namespace {

// A name a metadata getter wrote into a zeroed buffer: up to its first
// zero byte, decoded from UTF-8.
PyObject* name_from(const char* buffer, size_t size) {
    return zovarod_text_from_client(buffer, static_cast<Py_ssize_t>(strnlen(buffer, size)));
}

// The type code description() reports: the newer date and time types as
// the older ones whose values they carry.
int reported_type(KELDOR_SQLType type) { return zovarod_classic_type(type); }

KELDOR_ResultSetMetaData* result_metadata(ZoVAROD_Cursor* cursor) {
    return cursor->result_set != nullptr ? cursor->result_set->getResultSetMetaData() : nullptr;
}

const char* mode_text(KELDOR_ParameterMetaData::ParameterMode mode) {
    switch (mode) {
    case KELDOR_ParameterMetaData::parameterModeIn: return "In";
    case KELDOR_ParameterMetaData::parameterModeInOut: return "InOut";
    case KELDOR_ParameterMetaData::parameterModeOut: return "Out";
    default: return "Unknown";
    }
}

// A tuple of one item per column or parameter 1..count, each made by item;
// null when an item fails.
template <typename Item>
PyObject* tuple_of(int count, Item item) {
    PyRef result(PyTuple_New(count > 0 ? count : 0));
    if (!result) return nullptr;
    for (int i = 1; i <= count; ++i) {
        PyObject* value = item(i);
        if (value == nullptr) return nullptr;
        PyTuple_SET_ITEM(result.get(), i - 1, value);
    }
    return result.release();
}

}  // namespace

PyObject* zovarod_get_description(PyObject* self, PyObject*) {
    KELDOR_ResultSetMetaData* md = result_metadata(zovarod_cursor_of(self));
    if (md == nullptr) return PyTuple_New(0);
    return tuple_of(md->getColumnCount(), [md](int c) -> PyObject* {
        char label[512] = {};
        long long length = 0;
        md->getColumnLabel(c, label, KELDOR_StringEncodingType::UTF8, sizeof label, &length);
        PyRef name(name_from(label, sizeof label));
        if (!name) return nullptr;
        return Py_BuildValue("(OiiiiiN)", name.get(), reported_type(md->getColumnType(c)), md->getColumnLength(c),
                             md->getPhysicalLength(c), md->getPrecision(c), md->getScale(c),
                             PyBool_FromLong(md->isNullable(c) == KELDOR_ResultSetMetaData::columnNullable));
    });
}

PyObject* zovarod_get_description_ext(PyObject* self, PyObject*) {
    KELDOR_ResultSetMetaData* md = result_metadata(zovarod_cursor_of(self));
    if (md == nullptr) return PyTuple_New(0);
    return tuple_of(md->getColumnCount(), [md](int c) -> PyObject* {
        char table[256] = {};
        long long length = 0;
        md->getTableName(c, table, KELDOR_StringEncodingType::UTF8, sizeof table, &length);
        PyRef name(name_from(table, sizeof table));
        if (!name) return nullptr;
        return PyTuple_Pack(1, name.get());
    });
}

PyObject* zovarod_get_parameter_description(PyObject* self, PyObject*) {
    KELDOR_ParameterMetaData* md = zovarod_cursor_of(self)->prepared_statement->getParameterMetaData();
    if (md == nullptr) return PyTuple_New(0);
    return tuple_of(md->getParameterCount(), [md](int p) -> PyObject* {
        char buffer[512] = {};
        long long length = 0;
        md->getParameterName(p, buffer, KELDOR_StringEncodingType::UTF8, sizeof buffer, &length);
        PyRef name(name_from(buffer, sizeof buffer));
        if (!name) return nullptr;
        return Py_BuildValue("(OisiiiiN)", name.get(), static_cast<int>(md->getParameterType(p)),
                             mode_text(md->getParameterMode(p)), md->getParameterLength(p), md->getPhysicalLength(p),
                             md->getPrecision(p), md->getScale(p),
                             PyBool_FromLong(md->isNullable(p) == KELDOR_ParameterMetaData::parameterNullable));
    });
}

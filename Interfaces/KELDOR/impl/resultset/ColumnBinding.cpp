// The binding table of a result set: checks and writes of one binding, the
// table's growth and copy, and the addressing of row values.
#include "Interfaces/KELDOR/impl/resultset/ColumnBinding.hpp"

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

bool ColumnBinding::ensureEntries(Table& table, std::size_t count) {
    const std::size_t size = table.size();
    if (size >= count) return true;
    try {
        // The vector grows to size + max(size, missing entries), allocating
        // before it moves anything.
        table.resize(count, Parameter());
    } catch (const ubxc::bad_alloc&) {
        return false;
    }
    return true;
}

KELDOR_Retcode ColumnBinding::bind(Table& table, const Request& request, ConnectionItem& item, Error& error) {
    const int column = static_cast<int>(request.index);
    if (request.index == 0) {
        error.setRuntimeError(item, KELDOR_ERR_INVALID_PARAMETERINDEX);
        return KELDOR_NOT_OK;
    }
    // Either the buffer or the indicator suffices (a column read only for
    // its length or NULL state needs no buffer).
    if (request.data == nullptr && request.lengthIndicator == nullptr) {
        error.setRuntimeError(item, KELDOR_ERR_NULL_PARAMETERADDR_I, column);
        return KELDOR_NOT_OK;
    }
    if (request.byteLength < 0) {
        error.setRuntimeError(item, KELDOR_ERR_NEGATIVE_BUFFERLEN_II, column, static_cast<int>(request.byteLength));
        return KELDOR_NOT_OK;
    }
    if (!ensureEntries(table, request.index)) {
        error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
    table[request.index - 1] =
        Parameter(request.hostType, request.terminate, request.data, request.lengthIndicator, request.byteLength,
                  Parameter::DEFAULT_SCALE, request.positionIndicator);
    return KELDOR_OK;
}

bool ColumnBinding::copy(Table& target, const Table& source) {
    if (&target == &source) return true;
    try {
        // Assignment allocates before it changes anything and copying an
        // entry allocates nothing, so a failure leaves the target intact.
        target = source;
    } catch (const ubxc::bad_alloc&) {
        return false;
    }
    return true;
}

const Parameter* ColumnBinding::boundColumn(const Table& table, std::size_t column) {
    if (column == 0 || column > table.size()) return nullptr;
    const Parameter& entry = table[column - 1];
    return entry.getHostType() == KELDOR_HOSTTYPE_PARAMETER_NOTSET ? nullptr : &entry;
}

void* ColumnBinding::valueAddress(const Parameter& binding, std::size_t bindingType, std::size_t row) {
    return binding.data(static_cast<KELDOR_Length>(row), static_cast<KELDOR_Length>(bindingType));
}

KELDOR_Length* ColumnBinding::indicatorAddress(const Parameter& binding, std::size_t bindingType, std::size_t row) {
    return binding.getLengthIndicator(static_cast<KELDOR_Length>(row), static_cast<KELDOR_Length>(bindingType));
}

} // namespace KELDOR

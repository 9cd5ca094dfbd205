// The binding table of a result set: the application's buffers bound to
// result columns (entry k-1 binds column k), how entries are added, replaced
// and copied, and where row r's value and length indicator lie in the
// application's memory for column-wise and row-wise binding.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "ubx/ext/vector.hpp"

namespace KELDOR {

class ConnectionItem;
class Error;

// Operations on a table owned by someone else (the result set); they keep
// no state. A failed operation leaves the table as it was.
class ColumnBinding {
public:
    using Table = ubxc::vector<Parameter>;

    // What one bindColumn call asks for.
    struct Request {
        unsigned int index = 0;  // column number, from 1
        KELDOR_HostType hostType = KELDOR_HOSTTYPE_PARAMETER_NOTSET;
        void* data = nullptr;
        KELDOR_Length* lengthIndicator = nullptr;
        KELDOR_Length* positionIndicator = nullptr;
        KELDOR_Length byteLength = 0;
        bool terminate = true;
    };

    // Checks the request and writes its entry, lengthening the table with
    // unbound entries in front of it. Errors go into `error` (reported by
    // `item`): column 0, no buffer and no indicator, a negative length, and
    // an allocation failure (counted once).
    static KELDOR_Retcode bind(Table& table, const Request& request, ConnectionItem& item, Error& error);

    // Makes `target` a copy of `source`; false (target unchanged) when the
    // memory for it cannot be had.
    static bool copy(Table& target, const Table& source);

    // The bound entry of column `column` (from 1), or null when the column
    // is beyond the table or its entry is a gap.
    static const Parameter* boundColumn(const Table& table, std::size_t column);

    // Where row `row` (0-based offset in the row set) of a binding keeps
    // its value and its length indicator. bindingType 0 is column-wise,
    // anything else the byte size of one row record. The value address is
    // null when the binding has no buffer, and for rows after the first of
    // a column-wise array whose host type has no element size.
    static void* valueAddress(const Parameter& binding, std::size_t bindingType, std::size_t row);
    static KELDOR_Length* indicatorAddress(const Parameter& binding, std::size_t bindingType, std::size_t row);

private:
    // Lengthens the table to `count` entries with unbound ones; false
    // (table unchanged) when the storage cannot be had.
    static bool ensureEntries(Table& table, std::size_t count);
};

} // namespace KELDOR

// The kinds of a result: scrolling, concurrency, holdability and the layout
// of the row data read last. The statement and result set handles carry the
// same enumerators; they derive from this to share one set of types.
#pragma once

namespace KELDOR {

struct ResultSetTypes {
    enum ResultSetType { FORWARD_ONLY = 1, SCROLL_SENSITIVE = 2, SCROLL_INSENSITIVE = 3 };
    enum ConcurrencyType { CONCUR_UPDATABLE = 10, CONCUR_READ_ONLY = 11 };
    enum HoldabilityType { CURSOR_HOLD_OVER_COMMIT = 20, CURSOR_CLOSE_ON_COMMIT = 21 };
    enum RecordFormat { ROW_WISE = 1, DIRECT_RECORD_COLUMN_WISE = 2, DIRECT_RECORD_ROW_WISE = 3 };
};

}  // namespace KELDOR

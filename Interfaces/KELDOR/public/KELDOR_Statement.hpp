// The settings a statement's results are made with and the per-row status
// codes of a statement, as the application names them. The statement
// handle's methods join this class when the handle is built.
#pragma once

// Per-row status of an execution with a row array; a value of 0 or more is
// a row count.
enum KELDOR_Rowstatus {
    KELDOR_EXECUTE_FAILED = -2,
    KELDOR_SUCCESS_NO_INFO = -3,
    KELDOR_DELETED = -4,
    KELDOR_UPDATED = -5,
    KELDOR_NOROW = -6,
    KELDOR_ADDED = -7,
    KELDOR_ROW_IGNORE = -8,
};

class KELDOR_Statement {
public:
    enum ResultSetType { FORWARD_ONLY = 1, SCROLL_SENSITIVE = 2, SCROLL_INSENSITIVE = 3 };
    enum ConcurrencyType { CONCUR_UPDATABLE = 10, CONCUR_READ_ONLY = 11 };
    enum HoldabilityType { CURSOR_HOLD_OVER_COMMIT = 20, CURSOR_CLOSE_ON_COMMIT = 21 };
    // What getMoreResults closes on its way to the next result set.
    enum MultipleResultSetIterationMode { CLOSE_CURRENT_RESULT = 1, KEEP_CURRENT_RESULT = 2, CLOSE_ALL_RESULTSETS = 3 };
};

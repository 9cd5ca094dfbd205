// The layouts of row data a result set reports, as the application names
// them. The result set handle's methods join this class when the handle is
// built.
#pragma once

class KELDOR_ResultSet {
public:
    enum RecordFormat { ROW_WISE = 1, DIRECT_RECORD_COLUMN_WISE = 2, DIRECT_RECORD_ROW_WISE = 3 };
};

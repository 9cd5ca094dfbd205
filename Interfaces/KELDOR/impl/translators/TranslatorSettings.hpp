// The connection settings that the translators read: spatial type support
// ("SPATIALTYPES") and empty date-time values read as NULL
// ("EMPTYTIMESTAMPISNULL").
#pragma once

namespace KELDOR {
class ConnectionItem;
}

namespace KELDOR::Conversion {

bool spatialSupportOf(const ConnectionItem& citem);
bool emptyTimestampIsNullOf(const ConnectionItem& citem);

} // namespace KELDOR::Conversion

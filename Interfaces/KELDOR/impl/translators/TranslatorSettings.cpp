// The translators' view of their connection's settings: the connect
// properties "SPATIALTYPES" and "EMPTYTIMESTAMPISNULL" as the connection
// evaluated them; their defaults for an item without a connection.
#include "Interfaces/KELDOR/impl/translators/TranslatorSettings.hpp"

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

namespace KELDOR::Conversion {

bool spatialSupportOf(const ConnectionItem& citem) {
    const Connection* connection = citem.getConnection();
    return connection != nullptr && connection->isSpatialSupport();
}

bool emptyTimestampIsNullOf(const ConnectionItem& citem) {
    const Connection* connection = citem.getConnection();
    return connection == nullptr || connection->isEmptyTimestampNull();
}

} // namespace KELDOR::Conversion

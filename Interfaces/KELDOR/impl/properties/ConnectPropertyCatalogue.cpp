// The table of connect properties the connection evaluates.
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyCatalogue.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"

namespace KELDOR {

using P = ConnectPropertyInfo;

// Holds one constant row per connect property and finds a row by its key text. A caller passes a
// key to findConnectProperty, which walks the rows up to ConnectPropertyCatalogueSize and returns
// a pointer into the table, or null. The rows are sorted by key text, not by constant name, so
// "CS" stands before "CURRENTSCHEMA"; the lookup itself does not rely on that order. Both
// constants are visible to other sources only because the included header declares them extern,
// since a namespace-scope const is otherwise local to its source.
const ConnectPropertyInfo ConnectPropertyCatalogue[] = {
    {PropertyKey::AssociatedConnectionId, P::Text, P::NotSet, nullptr},
    {PropertyKey::Autocommit, P::Boolean, P::NotSet, nullptr},  // absent: the connection's current autocommit
    {PropertyKey::CachedViewTs, P::Boolean, P::Forced, "1"},    // rewritten to "1" or "0"; absent: "1"
    {PropertyKey::Cesu8Sql, P::Boolean, P::NotSet, "0"},
    {PropertyKey::ChopBlanks, P::Boolean, P::NotSet, "0"},
    {PropertyKey::ChopBlanksInput, P::Boolean, P::NotSet, "0"},
    {PropertyKey::CommunicationTimeout, P::BasePrefixed, P::NotSet, "0"},
    {PropertyKey::CompatibleMetadata, P::Boolean, P::NotSet, "0"},
    {PropertyKey::CompleteArrayExecution, P::Boolean, P::Forced, "1"},
    {PropertyKey::ConnectTimeout, P::BasePrefixed, P::NotSet, "0"},
    {PropertyKey::CurrentSchemaShort, P::Text, P::NotSet, nullptr},
    {PropertyKey::CurrentSchema, P::Text, P::NotSet, nullptr},
    {PropertyKey::DatabaseName, P::Text, P::NotSet, nullptr},
    {PropertyKey::DataFormatSupport, P::Decimal, P::NotSet, nullptr},
    {PropertyKey::DecimalPointSeparator, P::Character, P::NotSet, "."},
    {PropertyKey::DescribeTableOutputParameter, P::Boolean, P::NotSet, nullptr},
    {PropertyKey::DisableDateToCharacter, P::Boolean, P::NotSet, "0"},
    {PropertyKey::Distribution, P::DistributionName, P::Added, "STATEMENT"},
    {PropertyKey::EmptyTimestampIsNull, P::Boolean, P::NotSet, "1"},
    {PropertyKey::FetchSize, P::Decimal, P::NotSet, "0"},
    {PropertyKey::IgnoreServerWarnings, P::Text, P::NotSet, nullptr},
    {PropertyKey::IgnoreTopology, P::Boolean, P::NotSet, "0"},
    {PropertyKey::IsolationLevel, P::BasePrefixed, P::Added, "1"},
    {PropertyKey::Key, P::Text, P::NotSet, nullptr},
    {PropertyKey::LargeNumberOfParameterSupport, P::Boolean, P::Forced, "1"},
    {PropertyKey::NodeConnectTimeout, P::BasePrefixed, P::NotSet, "0"},
    {PropertyKey::PartitionSelectStrategy, P::StrategyName, P::NotSet, "ROUNDROBIN"},
    {PropertyKey::QuibTimeFormat, P::Boolean, P::NotSet, "0"},
    {PropertyKey::Reconnect, P::Boolean, P::Added, "1"},
    {PropertyKey::ReplayContextInfo, P::Text, P::NotSet, nullptr},
    {PropertyKey::ReportDecfloatScale, P::Boolean, P::NotSet, "0"},
    {PropertyKey::ScrollableResult, P::Boolean, P::NotSet, "0"},
    {PropertyKey::SimulateNoDataFound, P::Boolean, P::NotSet, "1"},
    {PropertyKey::SpaceOption, P::Boolean, P::NotSet, "0"},
    {PropertyKey::SpatialTypes, P::Boolean, P::NotSet, "0"},
    {PropertyKey::SplitBatchCommands, P::Boolean, P::NotSet, "1"},
    {PropertyKey::SplitBatchThreshold, P::Decimal, P::NotSet, "0"},
    {PropertyKey::SqlMode, P::SqlModeName, P::NotSet, "INTERNAL"},
    {PropertyKey::TableOutputParameterSupport, P::Boolean, P::NotSet, nullptr},
    {PropertyKey::VirtualHostName, P::Text, P::NotSet, nullptr},
};
// The division must stand here, where the array's bound is known: the header declares the array
// without one, so sizeof cannot be applied to it elsewhere. A new row is counted without any other
// change.
const size_t ConnectPropertyCatalogueSize = sizeof ConnectPropertyCatalogue / sizeof ConnectPropertyCatalogue[0];

// The match is exact and case-sensitive: "AUTOCOMMIT" finds its row, "autocommit" does not. The
// null check comes first because strcmp must not be given a null pointer. The result points at
// static storage, so it stays valid and must not be freed.
const ConnectPropertyInfo* findConnectProperty(const char* key) {
    if (key == nullptr) return nullptr;
    for (size_t i = 0; i < ConnectPropertyCatalogueSize; ++i)
        if (std::strcmp(ConnectPropertyCatalogue[i].key, key) == 0) return &ConnectPropertyCatalogue[i];
    // Null means that no row has this key, as for "PACKETSIZE". That differs from a row whose
    // defaultValue is null, such as "KEY", so callers must test the row before they read its
    // default.
    return nullptr;
}

}  // namespace KELDOR

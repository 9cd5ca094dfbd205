// The vocabulary of connect properties that the connection evaluates: each
// key with its value kind and what the connection does when it is absent.
// Keys that are not listed (transport and TLS settings, connect options the
// runtime reads, anything unknown) pass unchanged into the communication URL.
#pragma once

#include <cstddef>

namespace KELDOR {

struct ConnectPropertyInfo {
    enum Kind { Boolean, Decimal, BasePrefixed, Character, Text, DistributionName, StrategyName, SqlModeName };
    enum Absent {
        NotSet,    // stays absent; the evaluation uses `defaultValue`
        Added,     // the connection writes `defaultValue` into its map
        Forced,    // the connection always writes `defaultValue`
    };
    const char* key;
    Kind kind;
    Absent absent;
    // The value used (or written) when the key is absent or has no value;
    // null when there is none.
    const char* defaultValue;
};

// In key order.
extern const ConnectPropertyInfo ConnectPropertyCatalogue[];
extern const size_t ConnectPropertyCatalogueSize;

// The entry of key (compared exactly), or null for a key the connection
// does not evaluate itself.
const ConnectPropertyInfo* findConnectProperty(const char* key);

}  // namespace KELDOR

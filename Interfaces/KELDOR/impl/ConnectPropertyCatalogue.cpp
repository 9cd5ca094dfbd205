// The table of connect properties the connection evaluates.
#include "Interfaces/KELDOR/impl/ConnectPropertyCatalogue.hpp"

#include <cstring>

namespace KELDOR {

using P = ConnectPropertyInfo;

// Keeps the known connect properties as constant rows and finds a row by its key. A row joins the
// key to the form of its value, a presence rule and a default text. The default is null where the
// table has none to offer, as in all Text rows, so it has to be tested before it is used as a
// string. Rows marked Added or Forced all carry a default. The keys stand in ascending order, but
// the lookup does not depend on it.
const ConnectPropertyInfo ConnectPropertyCatalogue[] = {
    {"ASSOCIATEDCONNECTIONID", P::Text, P::NotSet, nullptr},
    {"AUTOCOMMIT", P::Boolean, P::NotSet, nullptr},  // absent: the connection's current autocommit
    {"CACHEDVIEWTS", P::Boolean, P::Forced, "1"},    // rewritten to "1" or "0"; absent: "1"
    {"CESU8SQL", P::Boolean, P::NotSet, "0"},
    {"CHOPBLANKS", P::Boolean, P::NotSet, "0"},
    {"CHOPBLANKSINPUT", P::Boolean, P::NotSet, "0"},
    {"COMMUNICATIONTIMEOUT", P::BasePrefixed, P::NotSet, "0"},
    {"COMPATIBLEMETADATA", P::Boolean, P::NotSet, "0"},
    {"COMPLETEARRAYEXECUTION", P::Boolean, P::Forced, "1"},
    {"CONNECTTIMEOUT", P::BasePrefixed, P::NotSet, "0"},
    {"CS", P::Text, P::NotSet, nullptr},
    {"CURRENTSCHEMA", P::Text, P::NotSet, nullptr},
    {"DATABASENAME", P::Text, P::NotSet, nullptr},
    {"DATAFORMATSUPPORT", P::Decimal, P::NotSet, nullptr},
    {"DECIMALPOINTSEPARATOR", P::Character, P::NotSet, "."},
    {"DESCRIBETABLEOUTPUTPARAMETER", P::Boolean, P::NotSet, nullptr},
    {"DISABLEDATETOCHARACTER", P::Boolean, P::NotSet, "0"},
    {"DISTRIBUTION", P::DistributionName, P::Added, "STATEMENT"},
    {"EMPTYTIMESTAMPISNULL", P::Boolean, P::NotSet, "1"},
    {"FETCHSIZE", P::Decimal, P::NotSet, "0"},
    {"IGNORESERVERWARNINGS", P::Text, P::NotSet, nullptr},
    {"IGNORETOPOLOGY", P::Boolean, P::NotSet, "0"},
    {"ISOLATIONLEVEL", P::BasePrefixed, P::Added, "1"},
    {"KEY", P::Text, P::NotSet, nullptr},
    {"LARGENUMBEROFPARAMETERSUPPORT", P::Boolean, P::Forced, "1"},
    {"NODECONNECTTIMEOUT", P::BasePrefixed, P::NotSet, "0"},
    {"PARTITIONSELECTSTRATEGY", P::StrategyName, P::NotSet, "ROUNDROBIN"},
    {"QUIBTIMEFORMAT", P::Boolean, P::NotSet, "0"},
    {"RECONNECT", P::Boolean, P::Added, "1"},
    {"REPLAYCONTEXTINFO", P::Text, P::NotSet, nullptr},
    {"REPORTDECFLOATSCALE", P::Boolean, P::NotSet, "0"},
    {"SCROLLABLERESULT", P::Boolean, P::NotSet, "0"},
    {"SIMULATE_NODATAFOUND", P::Boolean, P::NotSet, "1"},
    {"SPACEOPTION", P::Boolean, P::NotSet, "0"},
    {"SPATIALTYPES", P::Boolean, P::NotSet, "0"},
    {"SPLITBATCHCOMMANDS", P::Boolean, P::NotSet, "1"},
    {"SPLITBATCHTHRESHOLD", P::Decimal, P::NotSet, "0"},
    {"SQLMODE", P::SqlModeName, P::NotSet, "INTERNAL"},
    {"TABLEOUTPUTPARAMETERSUPPORT", P::Boolean, P::NotSet, nullptr},
    {"VIRTUALHOSTNAME", P::Text, P::NotSet, nullptr},
};
// Counted from the initialiser, so a new row is included without a second edit. The division needs
// the complete array type, which is known here.
const size_t ConnectPropertyCatalogueSize = sizeof ConnectPropertyCatalogue / sizeof ConnectPropertyCatalogue[0];

// Scans from the front and compares whole keys with case: "CHOPBLANKS" does not stop at
// "CHOPBLANKSINPUT", and "autocommit" finds nothing. The result points into the constant table, so
// it stays valid and must not be freed.
const ConnectPropertyInfo* findConnectProperty(const char* key) {
    // strcmp must not be given a null pointer, so a null key is answered like an unknown one.
    if (key == nullptr) return nullptr;
    for (size_t i = 0; i < ConnectPropertyCatalogueSize; ++i)
        if (std::strcmp(ConnectPropertyCatalogue[i].key, key) == 0) return &ConnectPropertyCatalogue[i];
    return nullptr;
}

}  // namespace KELDOR

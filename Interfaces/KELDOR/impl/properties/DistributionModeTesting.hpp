// The statement distribution modes of the DISTRIBUTION connect property as
// the routing tests cross them: each text the property takes, and whether
// the mode it gives routes statements to the volumes of their rows.
#pragma once

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"

namespace keldor::test {

struct DistributionModeRow {
    const char* property;
    bool routesStatements;
};

inline const std::vector<DistributionModeRow>& distributionModeRows() {
    static const std::vector<DistributionModeRow> rows = {
        {"OFF", false}, {"CONNECTION", false}, {"STATEMENT", true}, {"STATEMENT_ONLY", true}, {"ALL", true},
    };
    return rows;
}

inline Communication::Protocol::DistributionMode modeOf(const DistributionModeRow& row) {
    return KELDOR::ConnectProperties::StringToDistributionMode(row.property,
                                                               Communication::Protocol::DistributionMode_Off);
}

// The names of the modes the code knows that no row gives; empty when the
// rows cover them all.
inline std::vector<std::string> distributionModesWithoutRow() {
    std::vector<std::string> missing;
    for (int m = Communication::Protocol::DistributionMode_Off;
         m <= Communication::Protocol::DistributionMode_Statement_Connection; ++m) {
        const auto mode = static_cast<Communication::Protocol::DistributionMode>(m);
        bool found = false;
        for (const DistributionModeRow& row : distributionModeRows()) found = found || modeOf(row) == mode;
        if (!found) missing.push_back(KELDOR::ConnectProperties::DistributionModeToString(mode));
    }
    return missing;
}

}  // namespace keldor::test

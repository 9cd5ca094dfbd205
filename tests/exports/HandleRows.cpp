// Every family's rows of the exported C++ functions, in one list.
#include "tests/exports/HandleRows.hpp"

namespace keldor::exports {

Rows handleRows() {
    Rows all;
    for (Rows (*family)() : {environmentHandleRows, connectionHandleRows, statementHandleRows, resultHandleRows,
                             lobAndTableHandleRows, constructionRows}) {
        Rows rows = family();
        for (Row& row : rows) all.push_back(std::move(row));
    }
    return all;
}

}  // namespace keldor::exports

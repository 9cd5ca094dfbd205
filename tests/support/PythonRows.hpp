// Tables that a Python oracle prints: one row a line, fields separated by
// blanks. Texts that may hold blanks travel as hexadecimal (see Hex.hpp).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.hpp"

namespace keldor::test {

// Imports `module` from `directory` (relative to the source tree), prints
// what `expression` returns (an iterable of rows, each an iterable of
// fields) and returns the rows.
inline std::vector<std::vector<std::string>> pythonRows(const std::string& directory, const std::string& module,
                                                        const std::string& expression) {
    const std::string program = "import sys\nsys.path.insert(0, '" + std::string(sourceDir()) + "/" + directory +
                                "')\nimport " + module + "\nfor row in " + module + "." + expression +
                                ":\n    print(' '.join(str(f) for f in row))\n";
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(runPython(program));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// The same rows handed to `visit` one at a time as the program prints
// them, for tables too long to hold whole.
template <class Visit>
void forEachPythonRow(const std::string& directory, const std::string& module, const std::string& expression,
                      Visit visit) {
    const std::string program = "import sys\nsys.path.insert(0, '" + std::string(sourceDir()) + "/" + directory +
                                "')\nimport " + module + "\nfor row in " + module + "." + expression +
                                ":\n    print(' '.join(str(f) for f in row))\n";
    runPythonLines(program, [&](const std::string& line) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        if (!row.empty()) visit(row);
    });
}

}  // namespace keldor::test

// Test kit of the date and time translator tests: the text outputs by
// encoding, and parameter fields checked by the test server's codec
// against datetime. Test-only.
#pragma once

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/datetime/TimestampTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace keldor::test {

// The text output of encoding n.
inline KELDOR_Retcode outputText(KELDOR::Conversion::Translator& t, int n, const unsigned char* readdata, char* data,
                                 KELDOR_Length datalength, KELDOR_Length* indicator, bool terminate,
                                 KELDOR::ConnectionItem& citem) {
    switch (n) {
    case 1: return t.translateAsciiOutput(readdata, data, datalength, indicator, terminate, false, citem, nullptr);
    case 2: return t.translateUCS2Output(readdata, data, false, datalength, indicator, terminate, citem);
    case 3: return t.translateUCS2Output(readdata, data, true, datalength, indicator, terminate, citem);
    case 4: return t.translateUTF8Output(readdata, data, datalength, indicator, terminate, citem);
    case 8: return t.translateUCS4BEOutput(readdata, data, datalength, indicator, terminate, citem);
    default: return t.translateUCS4LEOutput(readdata, data, datalength, indicator, terminate, citem);
    }
}

// One written parameter row and the field it must hold, as the oracle
// names it: ('date', 'YYYY-MM-DD'), ('time', 'HH:MM:SS'),
// ('timestamp', 'YYYY-MM-DD HH:MM:SS[.fff]'), ('daydate0',), ('longdate0',).
struct ExpectedField {
    std::string name;
    std::vector<unsigned char> row;
    std::string spec;
};

// The cases whose rows the server's codec does not decode to the expected
// field, one a line (empty when all agree).
inline std::string fieldMismatches(const std::vector<ExpectedField>& cases) {
    std::string program = "import sys\nsys.path.insert(0, '" + std::string(sourceDir()) +
                          "/Interfaces/KELDOR/impl/translators/datetime')\nimport datetime_oracle\ncases = [\n";
    for (const ExpectedField& c : cases)
        program += "  (bytes.fromhex('" + toHex(c.name) + "').decode(), '" + toHex(c.row.data(), c.row.size()) + "', " +
                   c.spec + "),\n";
    program += "]\nfor r in datetime_oracle.field_mismatches(cases):\n    print(*r)\n";
    return runPython(program);
}

} // namespace keldor::test

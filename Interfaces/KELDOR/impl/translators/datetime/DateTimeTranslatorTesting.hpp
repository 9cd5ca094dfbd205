// Test kit of the date and time translator tests: host text in each of the
// six encodings, the text inputs and outputs by encoding, and parameter
// fields checked by the test server's codec against datetime. Test-only.
#pragma once

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/datetime/TimestampTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace keldor::test {

// The text encodings in the translators' numbering, with their names and
// code unit widths.
struct TextEncoding {
    int n;
    const char* name;
    unsigned unit;
};
inline const std::vector<TextEncoding>& textEncodings() {
    static const std::vector<TextEncoding> all = {{1, "ASCII", 1},    {4, "UTF-8", 1},    {2, "UCS-2 BE", 2},
                                                  {3, "UCS-2 LE", 2}, {8, "UCS-4 BE", 4}, {9, "UCS-4 LE", 4}};
    return all;
}

// ASCII text widened to the code units of encoding n.
inline std::vector<unsigned char> encodedText(const std::string& text, int n) {
    const unsigned unit = n == 2 || n == 3 ? 2 : n == 8 || n == 9 ? 4 : 1;
    const bool bigEndian = n == 2 || n == 8;
    std::vector<unsigned char> out;
    for (char c : text) {
        for (unsigned i = 0; i < unit; ++i) {
            const bool low = bigEndian ? i == unit - 1 : i == 0;
            out.push_back(low ? static_cast<unsigned char>(c) : 0);
        }
    }
    return out;
}

// The text input of encoding n.
inline KELDOR_Retcode inputText(KELDOR::Conversion::Translator& t, int n, Communication::Protocol::ParametersPart& part,
                                KELDOR::ConnectionItem& citem, const unsigned char* data, KELDOR_Length* indicator,
                                KELDOR_Length datalength, bool terminate = false) {
    switch (n) {
    case 1: return t.translateAsciiInput(part, citem, data, indicator, datalength, terminate, false);
    case 2: return t.translateUCS2BEInput(part, citem, data, indicator, datalength, terminate);
    case 3: return t.translateUCS2LEInput(part, citem, data, indicator, datalength, terminate);
    case 4: return t.translateUTF8Input(part, citem, data, indicator, datalength, terminate);
    case 8: return t.translateUCS4BEInput(part, citem, data, indicator, datalength, terminate);
    default: return t.translateUCS4LEInput(part, citem, data, indicator, datalength, terminate);
    }
}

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

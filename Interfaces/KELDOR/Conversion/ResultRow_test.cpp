// A result row of every non-LOB type, encoded by the test server's own
// encoder from its all-types table, converted value by value through the
// result-part dispatcher into ASCII, UTF-8 and UCS-2 text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR::Conversion;

// Takes two digits at a time, so "0A20" gives the bytes 0x0A and 0x20. An empty string gives an
// empty vector, and a single digit left at the end is dropped.
std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(ServerResultRow, EveryValueConvertsToItsText) {
    const std::string source = keldor::test::sourceDir();
    // The script prints the whole row in hex on its first line and then one case per line, its
    // fields separated by white space.
    std::istringstream lines(keldor::test::runPython(
        "import sys, runpy\nsys.path.insert(0, '" + source + "/tests/server')\nrunpy.run_path('" + source +
        "/Interfaces/KELDOR/Conversion/result_row_cases.py')\n"));
    std::string rowHex;
    ASSERT_TRUE(std::getline(lines, rowHex));
    const std::vector<unsigned char> row = fromHex(rowHex);
    int values = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        int code = 0, precision = 0, scale = 0, host = 0;
        std::size_t offset = 0, size = 0;
        std::string text;
        f >> code >> precision >> scale >> offset >> size >> host >> text;
        // Checked before the iterators below are formed, since a range past the end of the row
        // would be undefined behaviour.
        ASSERT_LE(offset + size, row.size());
        // The value alone, so that a read beyond it shows under ASan.
        std::vector<unsigned char> value(row.begin() + offset, row.begin() + offset + size);
        // The type code goes in twice, here and as the dispatcher's argument. Precision and scale
        // reach the conversion only through this description.
        ValueMetaData meta;
        meta.datatype = static_cast<Communication::Protocol::DataTypeCodeEnum>(code);
        meta.length = precision;
        meta.fraction = static_cast<uint16_t>(scale);
        DataConversion::ConversionOptions options;
        options.terminateString = false;
        options.valueMetaData = &meta;
        // The fill is not zero because UCS-2 text holds zero bytes of its own: a zero that the
        // conversion failed to write would otherwise compare equal.
        std::vector<unsigned char> buffer(2048, 0xEE);
        KELDOR_Length indicator = 0;
        DataConversion::DatabaseValue dv{value.data(), static_cast<uint32_t>(value.size())};
        DataConversion::HostValue hv{buffer.data(), static_cast<int64_t>(buffer.size()), &indicator};
        const KELDOR_Retcode rc = DataConversion::convertDatabaseToHostValue(
            static_cast<Communication::Protocol::DataTypeCodeEnum>(code), dv, static_cast<KELDOR_HostType>(host),
            hv, options);
        EXPECT_EQ(rc, KELDOR_OK) << line;
        if (text == "null") {
            EXPECT_EQ(indicator, -1) << line;
        } else {
            const std::vector<unsigned char> expected = fromHex(text);
            // The indicator counts bytes, not characters, and must match before the contents are
            // compared.
            ASSERT_EQ(indicator, static_cast<int64_t>(expected.size())) << line;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << line;
        }
        ++values;
    }
    // Guards against a script that ends early: with fewer lines the loop would just run less often
    // and still pass.
    EXPECT_EQ(values, 26 * 3 - 1);
}

} // namespace

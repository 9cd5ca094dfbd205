// Test kit of the numeric translator tests: the oracle tables, wire value
// builders and name lookups. Test-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/WirePeer.hpp"

namespace keldor::test {

inline std::vector<std::vector<std::string>> numericOracle(const std::string& call) {
    auto rows = pythonRows("Interfaces/KELDOR/impl/translators/numeric", "numeric_oracle", call);
    EXPECT_FALSE(rows.empty()) << call;
    return rows;
}

inline KELDOR_Retcode retcodeNamed(const std::string& name) {
    if (name == "OK") return KELDOR_OK;
    if (name == "TRUNC") return KELDOR_DATA_TRUNC;
    if (name == "OVERFLOW") return KELDOR_OVERFLOW;
    return KELDOR_NOT_OK;
}

// An integer wire value: indicator byte 1, then `width` bytes little-endian.
inline std::vector<unsigned char> integerWire(long long value, unsigned width) {
    std::vector<unsigned char> bytes(1 + width);
    bytes[0] = 1;
    std::memcpy(bytes.data() + 1, &value, width);
    return bytes;
}

// The fields of a parameters row as the test server's codec reads them:
// [[type code, text]] with CESU-8 decoded per UTF-16 unit.
inline std::string decodedFields(const std::vector<unsigned char>& row) {
    return wirePeer("[[t, v.decode('utf-8', 'surrogatepass') if t == 29 else v.hex()] "
                    "for t, v in wire.decode_parameter_fields(data)]",
                    row);
}

// Converts one value into an integer host variable of type T and gives its
// decimal text.
template <class T>
KELDOR_Retcode intoHost(KELDOR::Conversion::Translator& t, const unsigned char* readdata, KELDOR::ConnectionItem& c,
                        std::string& text, KELDOR_Length& lengthindicator) {
    T value{};
    const KELDOR_Retcode rc = t.translateOutput(readdata, value, &lengthindicator, c);
    text = std::to_string(value);
    return rc;
}
using IntoHost = KELDOR_Retcode (*)(KELDOR::Conversion::Translator&, const unsigned char*, KELDOR::ConnectionItem&,
                                    std::string&, KELDOR_Length&);

// The eight integer host types by name, with their sizes.
inline const std::map<std::string, std::pair<IntoHost, KELDOR_Length>>& integerHosts() {
    static const std::map<std::string, std::pair<IntoHost, KELDOR_Length>> hosts = {
        {"INT1", {intoHost<signed char>, 1}},    {"INT2", {intoHost<short>, 2}},
        {"INT4", {intoHost<int>, 4}},            {"INT8", {intoHost<std::int64_t>, 8}},
        {"UINT1", {intoHost<unsigned char>, 1}}, {"UINT2", {intoHost<unsigned short>, 2}},
        {"UINT4", {intoHost<unsigned int>, 4}},  {"UINT8", {intoHost<std::uint64_t>, 8}}};
    return hosts;
}

} // namespace keldor::test

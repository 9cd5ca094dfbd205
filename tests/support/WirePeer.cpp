// Runs expressions over the test server's wire codec in Python.
#include "tests/support/WirePeer.hpp"

#include "tests/support/TestEnvironment.hpp"

#include <cstdio>

namespace keldor::test {

namespace {

// Writes two lowercase digits for each byte, so the text can stand inside a quoted Python literal
// and bytes.fromhex restores it: the bytes 10 and 255 give "0aff".
std::string hex(const std::vector<unsigned char>& data) {
    std::string out;
    char pair[3];
    for (unsigned char b : data) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// The body is appended as top-level Python after `data` is bound, so it must be whole statements.
// `plain` recurses because json.dumps takes no bytes, and it tests bool before int because
// Python's bool is an int and int(True) would print 1, not true.
std::string program(const std::string& data, const std::string& body) {
    return "import json, struct, sys\n"
           "sys.path.insert(0, '" + std::string(sourceDir()) + "/tests/server')\n"
           "import wire\n"
           "def plain(x):\n"
           "    if isinstance(x, (bytes, bytearray)): return wire.jsonable(bytes(x))\n"
           "    if isinstance(x, (list, tuple)): return [plain(v) for v in x]\n"
           "    if isinstance(x, dict): return {str(k): plain(v) for k, v in x.items()}\n"
           "    if isinstance(x, bool) or x is None or isinstance(x, (str, float)): return x\n"
           "    if isinstance(x, int): return int(x)\n"
           "    return x\n"
           "def accepts(decode, data):\n"
           "    try:\n"
           "        decode(data)\n"
           "        return True\n"
           "    except wire.WireError:\n"
           "        return False\n"
           "data = bytes.fromhex('" + data + "')\n" + body;
}

}  // namespace

std::string wirePeer(const std::string& expression, const std::vector<unsigned char>& data) {
    // Sorted keys and tight separators give equal values one spelling that a test can compare
    // literally: {'b': 1, 'a': (2, 3)} prints {"a":[2,3],"b":1}.
    std::string out = runPython(program(hex(data), "print(json.dumps(plain(" + expression +
                                                       "), separators=(',', ':'), sort_keys=True))\n"));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<unsigned char> wireBytes(const std::string& expression) {
    const std::string out = runPython(program("", "print(bytes(" + expression + ").hex())\n"));
    std::vector<unsigned char> bytes;
    // Needs two digits per step, so "0aff" and its line end yield two bytes, and a run without
    // output yields none.
    for (std::size_t i = 0; i + 1 < out.size() && out[i] != '\n'; i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(out.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace keldor::test

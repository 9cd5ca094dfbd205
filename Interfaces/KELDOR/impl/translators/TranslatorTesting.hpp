// Test kit of the translator tests: host text in each of the six
// encodings and the text inputs by encoding, a connection and statement
// item, a translator that keeps every base body, parameters-part buffers,
// description builders, a read through the output conversion in one
// layout, the generators' report of differences and the names the tests
// share. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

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

// The item whose error object receives the translators' errors.
class TestStatement : public KELDOR::ConnectionItem {
public:
    explicit TestStatement(KELDOR::Connection* c) : KELDOR::ConnectionItem(c) {}
    KELDOR::Error& error() { return m_error; }
};

// Runtime, connection and statement for one test.
struct TranslatorTestBed {
    TestRuntime runtime;
    FaultAllocator allocator;
    TestController controller{runtime};
    TestConnection connection{controller, runtime, allocator};
    TestStatement statement{&connection};

    KELDOR::Error& error() { return statement.error(); }
    int errorCode() { return statement.error().getErrorCode(); }
    std::string errorText() {
        const char* t = statement.error().getErrorText();
        return t != nullptr ? t : "";
    }
};

// Hands a translator made on `allocator` to a collection that owns it; one
// the collection could not take (no memory for its lists) is destroyed, as
// the library's own callers do, and the shortage goes on.
inline void adopt(KELDOR::Conversion::TranslatorCollection& collection, KELDOR::Conversion::Translator* translator,
                  ubxc::allocator& allocator) {
    try {
        collection.add(translator);
    } catch (...) {
        translator->~Translator();
        allocator.deallocate(translator);
        throw;
    }
}

// A translator with only the base bodies (the factory's classes come later).
class BaseOnlyTranslator : public KELDOR::Conversion::Translator {
public:
    using Translator::Translator;
    void traceReadData(const unsigned char*, KELDOR::ConnectionItem&) override {}
};

// A generic translator with nothing of its own.
class PlainGenericTranslator : public KELDOR::Conversion::GenericTranslator {
public:
    using GenericTranslator::GenericTranslator;
    void traceReadData(const unsigned char*, KELDOR::ConnectionItem&) override {}
};

inline Communication::Protocol::ParameterMetaData parameterDescription(unsigned char type, short length = 0,
                                                                       short frac = 0, unsigned char mode = 1) {
    Communication::Protocol::ParameterMetaData m;
    m.datatype = type;
    m.length = length;
    m.frac = frac;
    m.mode = mode;
    return m;
}

inline Communication::Protocol::ResultSetMetaData columnDescription(unsigned char type, short length = 0,
                                                                   short frac = 0) {
    Communication::Protocol::ResultSetMetaData m;
    m.datatype = type;
    m.length = length;
    m.frac = frac;
    return m;
}

// A parameters part over its own buffer with `room` data bytes; a test
// fixture whose part the tests write through directly.
struct ParametersBuffer {
    explicit ParametersBuffer(unsigned room) : m_bytes(16 + room + 8) {
        part = Communication::Protocol::ParametersPart(
            Communication::Protocol::Part(reinterpret_cast<Communication::Protocol::RawPart*>(m_bytes.data())));
        part.Init(Communication::Protocol::PartKind_Parameters, 0, 16 + room);
    }
    ParametersBuffer(const ParametersBuffer&) = delete;
    ParametersBuffer& operator=(const ParametersBuffer&) = delete;

    // The bytes of the row written so far (committed or not).
    std::vector<unsigned char> row() const {
        const unsigned char* start = m_bytes.data() + 16 + part.getBufferLength();
        return std::vector<unsigned char>(start, start + part.m_rowOffset);
    }
    std::vector<unsigned char> committed() const {
        return std::vector<unsigned char>(m_bytes.data() + 16, m_bytes.data() + 16 + part.getBufferLength());
    }
    // Every byte of the data area, for "unchanged" checks.
    std::vector<unsigned char> image() const { return m_bytes; }

    Communication::Protocol::ParametersPart part;

private:
    std::vector<unsigned char> m_bytes;
};

// Checks parameter rows against the test server's codec: each case's bytes
// are decoded by wire.decode_parameter_fields and compared with a Python
// expression (struct, decimal and codecs at hand, with cesu8(text) encoding
// each UTF-16 unit through 'utf-8'/'surrogatepass' and dec128(text) giving
// the 16 wire bytes of a decimal). Returns the mismatches, one a line.
struct FieldCase {
    std::string name;
    std::vector<unsigned char> row;
    std::string expected;
};

inline std::string mismatchedFields(const std::vector<FieldCase>& cases) {
    std::string program = "import sys, struct, decimal, codecs\n"
                          "sys.path.insert(0, '" + std::string(sourceDir()) + "/tests/server')\n"
                          "import wire\n"
                          "def cesu8(s):\n"
                          "    u = s.encode('utf-16-be')\n"
                          "    units = struct.unpack('>%dH' % (len(u) // 2), u)\n"
                          "    return b''.join(chr(x).encode('utf-8', 'surrogatepass') for x in units)\n"
                          "def dec128(text):\n"
                          "    t = decimal.Decimal(text).as_tuple()\n"
                          "    c = int(''.join(map(str, t.digits)))\n"
                          "    hi = (t.sign << 63) | ((t.exponent + 6176) << 49) | (c >> 64)\n"
                          "    return struct.pack('<QQ', c & (2**64 - 1), hi)\n"
                          "def check(name, data, expected):\n"
                          "    got = wire.decode_parameter_fields(bytes.fromhex(data))\n"
                          "    if got != expected:\n"
                          "        print(name, got[:4], expected[:4])\n";
    for (const FieldCase& c : cases)
        program += "check('" + c.name + "', '" + toHex(c.row.data(), c.row.size()) + "', " + c.expected + ")\n";
    return runPython(program);
}

// Reads one value through the output conversion in `layout`, as the row sets
// do, with `t` as the translator it falls back to: `part` is the value as a
// result part carries it (from its indicator byte where the type has one),
// `bare` the value alone, as a row slot or a column carries it. The
// conversion's exceptions pass through. Texts are terminated unless
// `terminate` says otherwise.
inline KELDOR_Retcode convertInLayout(TranslatorTestBed& bed, KELDOR::Conversion::Translator& t, unsigned char code,
                                      const unsigned char* part, const unsigned char* bare, std::size_t bareSize,
                                      KELDOR::Conversion::DataConversion::Layout layout, KELDOR_HostType host,
                                      KELDOR::Conversion::DataConversion::HostValue& hostValue,
                                      bool terminate = true) {
    using KELDOR::Conversion::DataConversion;
    DataConversion::ConversionOptions options;
    options.terminateString = terminate;
    options.translator = &t;
    options.citem = &bed.statement;
    options.valueMetaData = &t;
    DataConversion::DatabaseValue value;
    const auto type = static_cast<Communication::Protocol::DataTypeCodeEnum>(code);
    switch (layout) {
    case DataConversion::Layout::ResultPart:
        value.data = part;
        return DataConversion::convertDatabaseToHostValue(type, value, host, hostValue, options);
    case DataConversion::Layout::RowSlot:
        value.data = bare;
        value.size = static_cast<std::uint32_t>(bareSize);
        return DataConversion::convertRowSlotDatabaseToHostValue(type, value, host, hostValue, options);
    case DataConversion::Layout::Columnar:
        break;
    }
    value.data = bare;
    value.size = static_cast<std::uint32_t>(bareSize);
    return DataConversion::convertColumnarDatabaseToHostValue(type, value, host, hostValue, options);
}

// A result code by the name the generators' tables give it.
inline const char* retcodeName(KELDOR_Retcode rc) {
    switch (rc) {
    case KELDOR_OK: return "OK";
    case KELDOR_DATA_TRUNC: return "TRUNC";
    case KELDOR_OVERFLOW: return "OVERFLOW";
    case KELDOR_NOT_OK: return "NOT_OK";
    default: return "other";
    }
}

// A generator's differences from its rules: the first case of each kind
// fails the test with its details, the others are counted; summarise()
// prints each kind's count.
class DifferenceKinds {
public:
    void add(const std::string& kind, const std::string& details) {
        auto [it, added] = m_kinds.emplace(kind, 0);
        if (added) ADD_FAILURE() << details;
        ++it->second;
    }
    void summarise() const {
        for (const auto& [kind, count] : m_kinds) std::fprintf(stderr, "%8zu  %s\n", count, kind.c_str());
    }

private:
    std::map<std::string, std::size_t> m_kinds;
};

} // namespace keldor::test

// The names the translator tests share, taken in with one
// `using namespace keldor::test::translator_tests;`.
namespace keldor::test::translator_tests {
using namespace KELDOR;
using namespace KELDOR::Conversion;
using namespace Communication::Protocol;
using keldor::test::ParametersBuffer;
using keldor::test::TranslatorTestBed;
using Bytes = std::vector<unsigned char>;
} // namespace keldor::test::translator_tests

// Canonical texts of numeric routing values over the table of
// routing_number_grammar.py: a slice of every form of the number grammar
// in every text host encoding, and every host number at the edges of its
// range (-0.0 and 0.0 among them) for every column letter it has a rule
// for, in both modes. Each text is the rule's (Python's % formatting and
// decimal), and a hashed text is the one the test server hashes for the
// value it stores, or none. The completeness checks fail on a grammar form
// without a row, and on a host type and letter that take a number without
// rows.
#include "Interfaces/KELDOR/impl/routing/RoutingValueText.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/routing/ValueHash.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"

namespace {

using namespace KELDOR;

constexpr const char* Directory = "Interfaces/KELDOR/impl/routing";
constexpr const char* Module = "routing_number_grammar";
constexpr std::uint32_t Untouched = 0x12345678;
// Every letter of a partitioning column.
constexpr char Letters[] = "@ABCDFILMRSTVdestu";

using keldor::test::alloc;

// "x<hex>" is a text, "-" none.
bool hasText(const std::string& field) { return field != "-"; }
std::string textOf(const std::string& field) {
    const std::vector<std::uint8_t> bytes = keldor::test::fromHex(field.substr(1));
    return std::string(bytes.begin(), bytes.end());
}

std::uint32_t hashOf(const std::string& text) {
    return ValueHash::getHash(text.data(), static_cast<KELDOR_Length>(text.size()));
}

struct Outcome {
    bool ok = false;
    std::uint32_t hash = Untouched;
    std::string text;
};

Outcome computeText(KELDOR_HostType host, std::vector<unsigned char> bytes, KELDOR_Length indicator, char letter,
                    std::uint16_t fraction, std::int32_t length, RoutingTextMode mode) {
    bytes.resize(bytes.size() + 8, 0);  // room past the value, never read as part of it
    Conversion::ValueMetaData column;
    column.fraction = fraction;
    column.length = length;
    const Parameter param(host, false, bytes.data(), &indicator, static_cast<KELDOR_Length>(bytes.size() - 8));
    const RoutingValue value{param, 0, 0, static_cast<unsigned char>(letter), 0, &column, true};
    ubxc::string ppbuf("stale", alloc());
    Outcome out;
    out.ok = computeHash(out.hash, value, ppbuf, mode);
    out.text.assign(ppbuf.data(), ppbuf.size());
    return out;
}

std::string seed() { return keldor::test::pythonRows(Directory, Module, "seed()").at(0).at(0); }

TEST(RoutingNumberText, EveryFormAndEdgeGivesTheRulesTextAndTheServersHash)
{
    SCOPED_TRACE("sample seed " + seed() + " (replay: KELDOR_SWEEP_SEED=" + seed() + ")");
    std::set<std::string> forms;
    std::set<std::pair<int, char>> pairs;
    std::size_t rows = 0;
    keldor::test::forEachPythonRow(Directory, Module, "cases()", [&](const std::vector<std::string>& row) {
        ASSERT_EQ(row.size(), 10u);
        ++rows;
        const auto host = static_cast<KELDOR_HostType>(std::stoi(row[1]));
        const std::vector<std::uint8_t> bytes = row[2] == "-" ? std::vector<std::uint8_t>{} : keldor::test::fromHex(row[2]);
        const char letter = static_cast<char>(std::stoi(row[4]));
        const auto fraction = static_cast<std::uint16_t>(std::stoi(row[5]));
        const RoutingTextMode mode = row[7] == "T" ? RoutingTextMode::TextOnly : RoutingTextMode::Hash;
        const std::string& expected = row[8];
        const std::string& server = row[9];
        forms.insert(row[0]);
        pairs.insert({host, letter});
        SCOPED_TRACE(row[0] + " host " + row[1] + " value " + row[2] + " indicator " + row[3] + " letter " + letter +
                     " fraction " + row[5] + " length " + row[6] + " mode " + row[7]);
        const Outcome got = computeText(host, std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                        std::stoll(row[3]), letter, fraction, std::stoi(row[6]), mode);
        if (!hasText(expected)) {
            EXPECT_FALSE(got.ok) << "text " << got.text;
            EXPECT_EQ(got.hash, Untouched);
            return;
        }
        ASSERT_TRUE(got.ok) << "wanted " << textOf(expected);
        if (mode == RoutingTextMode::TextOnly) {
            EXPECT_EQ(got.text, textOf(expected));
            return;
        }
        EXPECT_EQ(got.hash, hashOf(textOf(expected))) << "wanted " << textOf(expected);
        // A routed row must land where the server keeps it.
        if (hasText(server)) {
            EXPECT_EQ(got.hash, hashOf(textOf(server))) << "the server hashes " << textOf(server);
        }
    });
    EXPECT_GT(rows, 0u);
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "forms()")) {
        EXPECT_TRUE(forms.count(row[0])) << "no row of the grammar form " << row[0];
    }
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "host_types()")) {
        for (char letter : row[2]) {
            EXPECT_TRUE(pairs.count({std::stoi(row[0]), letter}))
                << "no row of KELDOR_HOSTTYPE_" << row[1] << " with letter " << letter;
        }
    }
}

// Probe values of the layouts a rule reads: the digit 1 as one-byte text,
// as UCS-2 of either order and as a little-endian integer (text-only mode
// takes any double's bytes). A packed decimal carries its form in the
// indicator, which to any other host type is a length far past the buffer:
// that probe is for DECIMAL only.
struct Probe {
    std::vector<unsigned char> bytes;
    KELDOR_Length indicator;
};

const Probe Probes[] = {{{'1'}, 1}, {{0, '1'}, 2}, {{'1', 0}, 2}, {{1, 0, 0, 0, 0, 0, 0, 0}, 8}};
const Probe PackedProbe{{0x1C}, 0x40000100};

bool takesProbes(KELDOR_HostType host, char letter) {
    for (RoutingTextMode mode : {RoutingTextMode::Hash, RoutingTextMode::TextOnly}) {
        if (host == KELDOR_HOSTTYPE_DECIMAL && computeText(host, PackedProbe.bytes, PackedProbe.indicator, letter, 2,
                                                           10, mode).ok)
            return true;
        for (const Probe& probe : Probes)
            if (computeText(host, probe.bytes, probe.indicator, letter, 2, 10, mode).ok) return true;
    }
    return false;
}

// The pairs of host type and letter that take a number come from the
// code: every value of the public header with every letter, in both
// modes. A host number must have rows for every letter it takes; any host
// type that takes a number letter (I, B, F) must have rows for it.
TEST(RoutingNumberText, EveryHostTypeAndLetterThatTakesANumberHasRows)
{
    std::map<int, std::vector<std::string>> listed;
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "host_types()")) listed[std::stoi(row[0])] = row;
    std::size_t taken = 0;
    for (const auto& row : keldor::test::pythonRows("Interfaces/KELDOR/impl/translators/character",
                                                    "text_number_grammar", "host_types()")) {
        const int host = std::stoi(row[0]);
        const auto found = listed.find(host);
        const bool hostNumber = found != listed.end() && found->second[3] == "number";
        for (const char* l = Letters; *l != '\0'; ++l) {
            if (!(hostNumber || *l == 'I' || *l == 'B' || *l == 'F')) continue;
            if (!takesProbes(static_cast<KELDOR_HostType>(host), *l)) continue;
            ++taken;
            EXPECT_TRUE(found != listed.end() && found->second[2].find(*l) != std::string::npos)
                << "KELDOR_HOSTTYPE_" << row[1] << " takes a number for letter " << *l << " without rows";
        }
    }
    EXPECT_GT(taken, 0u);
}

} // namespace

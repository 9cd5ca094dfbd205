// Partition information and routing against the test server: parts made by
// its encoder (and damaged as its reply faults damage them) are read, and
// the volume computed for each row equals the volume the server's routing
// oracle computes. Range votes and the parse information's own rules are
// checked on small hand-made parts.
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/routing/PartitionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;
using keldor::test::BaseOnlyTranslator;
using keldor::test::PartBytes;
using keldor::test::TranslatorTestBed;

// A part of kind 40 over its own 8-aligned buffer.
std::string fromHex(const std::string& hex) {
    // Two hex digits make one byte, so "0a10" gives the bytes 10 and 16, and a lone last digit is
    // dropped. The bound is written i + 1 < size() because size() - 1 would wrap around for an
    // empty string. A pair that does not start as a number makes std::stoi throw, which fails the
    // test that asked for it.
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// What the server's routing says about a partitioned table.
struct OracleAnswer {
    // The raw bytes of the partition information part, decoded from the hex text on the first
    // output line.
    std::string part;
    // One volume for each row of the spec, in the order of the rows, so tests index it with the
    // number of the row.
    std::vector<unsigned> volumes;
};

// Runs the Python oracle with the JSON spec as its one argument and reads two lines back: the
// encoded part as hex, then the volumes separated by blanks. Part and volumes come from the same
// run, so they describe the same table.
OracleAnswer askOracle(const std::string& spec) {
    std::string quoted;
    // A single quote cannot be escaped inside a single-quoted shell word, so it closes the word,
    // adds an escaped quote and opens the word again: a'b becomes a'\''b. The double quotes of the
    // JSON need no treatment there.
    for (char c : spec) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::istringstream out(keldor::test::runCommand(std::string(keldor::test::pythonPath()) + " " +
                                                    keldor::test::sourceDir() +
                                                    "/Interfaces/KELDOR/impl/routing/routing_oracle.py '" + quoted + "'"));
    OracleAnswer answer;
    std::string hex, volumes;
    std::getline(out, hex);
    std::getline(out, volumes);
    answer.part = fromHex(hex);
    std::istringstream v(volumes);
    // Reading stops at the first token that is not a number, and an empty line gives no volumes.
    // Tests therefore assert the size of the answer before they index it.
    unsigned volume;
    while (v >> volume) answer.volumes.push_back(volume);
    return answer;
}

// Hands a translator of the test to the owner that take() gives it to: the
// owner holds it once taken; one it could not take is the test's to free.
template <class Take>
void handOver(ubxc::allocator& allocator, BaseOnlyTranslator* translator, Take take) {
    // If take() throws, the translator must not have been stored by the owner, or it would be
    // destroyed twice. It was built with placement new in memory of the allocator, so the
    // destructor and the deallocation are separate steps here, and the exception then goes on to
    // the test.
    try {
        take();
    } catch (...) {
        translator->~BaseOnlyTranslator();
        allocator.deallocate(translator);
        throw;
    }
}

// A parse information with parameter translators described by
// (type code, length, fraction).
struct Statement {
    // The order of these members matters: sql allocates from the bed's allocator, and info is
    // built from the bed's connection and from sql. Members are destroyed in reverse, so info goes
    // first and the bed last.
    TranslatorTestBed bed;
    EncodedString sql{"INSERT INTO T VALUES (?)", KELDOR_StringEncodingType::Ascii, bed.allocator};
    ParseInfo info{&bed.connection, sql, FunctionCode_Insert};

    void addParameter(unsigned char type, short length, short frac, unsigned char mode = ParameterMode_input) {
        // Parameter indexes start at 1, so the next one is the current count plus one. Parts refer
        // to parameters by this index, which makes the order of the addParameter calls part of
        // each test.
        const unsigned index = info.getParameterCount() + 1;
        void* at = bed.allocator.allocate(sizeof(BaseOnlyTranslator));
        auto* t = new (at) BaseOnlyTranslator(index, index, keldor::test::parameterDescription(type, length, frac, mode),
                                              bed.statement);
        // From here on info owns the translator, and handOver frees it only if adding it throws.
        handOver(bed.allocator, t, [&] { info.addParameterTranslator(t); });
    }
    // Feeds one part to info. Pass first = false for a further part of the same reply, which info
    // ignores as excessive if it already holds partition information.
    void read(const std::string& partData, bool first = true) {
        // The buffer lives only until this method returns, while tests route rows afterwards, so
        // info must not keep pointers into the part.
        PartBytes bytes(partData);
        PartitionInformationPart part = bytes.part();
        info.setPartitionInformation(part, first);
    }
};

// One row's bound values, kept alive with their bindings.
struct Row {
    // The bindings in params point into the strings of storage and at the entries of indicators. A
    // copied Row would still point at the buffers of the one it was copied from, so rows are built
    // in place.
    std::vector<std::string> storage;
    std::vector<KELDOR_Length> indicators;
    std::vector<Parameter> params;

    Row() {
        // Growing either vector past its capacity would move its elements and leave earlier
        // bindings dangling; short strings keep their bytes inside the string object, so even
        // moving them changes their address. With room for eight, a row may hold at most eight
        // values.
        storage.reserve(8);
        indicators.reserve(8);
    }
    // The indicator is the length in bytes, not in characters: the euro sign followed by "uro"
    // counts 6. Embedded zero bytes are kept, since the length comes from the string and not from
    // a terminator.
    void text(KELDOR_HostType type, const std::string& value) {
        storage.push_back(value);
        indicators.push_back(static_cast<KELDOR_Length>(value.size()));
        params.emplace_back(type, false, storage.back().data(), &indicators.back(), indicators.back());
    }
    // Stores the four bytes of the number in host order, as an application's own variable would
    // hold them.
    void int4(std::int32_t value) {
        storage.emplace_back(reinterpret_cast<const char*>(&value), sizeof value);
        indicators.push_back(4);
        params.emplace_back(KELDOR_HOSTTYPE_INT4, false, storage.back().data(), &indicators.back(), 4);
    }
    void int8(std::int64_t value) {
        storage.emplace_back(reinterpret_cast<const char*>(&value), sizeof value);
        indicators.push_back(8);
        params.emplace_back(KELDOR_HOSTTYPE_INT8, false, storage.back().data(), &indicators.back(), 8);
    }
    void float8(double value) {
        storage.emplace_back(reinterpret_cast<const char*>(&value), sizeof value);
        indicators.push_back(8);
        params.emplace_back(KELDOR_HOSTTYPE_DOUBLE, false, storage.back().data(), &indicators.back(), 8);
    }
    // Keeps the indicator apart from the buffer size, so a test can bind an indicator that is not
    // the byte count of the value.
    void raw(KELDOR_HostType type, const std::string& bytes, KELDOR_Length indicator) {
        storage.push_back(bytes);
        indicators.push_back(indicator);
        params.emplace_back(type, false, storage.back().data(), &indicators.back(),
                            static_cast<KELDOR_Length>(bytes.size()));
    }
    // The indicator alone makes the value NULL. The eight zero bytes only give the binding a valid
    // buffer.
    void null(KELDOR_HostType type) {
        storage.emplace_back(8, '\0');
        indicators.push_back(KELDOR_IND_NULL);
        params.emplace_back(type, false, storage.back().data(), &indicators.back(), 8);
    }
    // A view of params, valid until another value is added or the row goes away.
    ParseInfo::Bindings bindings() const { return {params.data(), params.size()}; }
};

// Computes the volume of one row and returns it, with the result code and the local-only flag in
// the output arguments. Both are set here, so callers may pass them uninitialised.
unsigned route(const ParseInfo& info, const Row& row, bool& localonly, int& rc) {
    ubxc::string ppbuf(ubxc::allocator::internal_global_allocator());
    // All ones marks a volume that routing did not write, which the round robin test looks for.
    unsigned volume = 0xFFFFFFFFu;
    localonly = false;
    rc = info.computeVolumeID(volume, row.bindings(), 0, 0, ppbuf, localonly);
    return volume;
}

// Routes the row where the text order may not tell its range: routing may
// give up (the caller then chooses from the location set), but a volume it
// gives as local-only must be the row's, as the server placed it. With
// mustRoute, the value is one the order places: routing must answer
// local-only.
void expectNoWrongVolume(const ParseInfo& info, const Row& row, unsigned serversVolume, bool mustRoute) {
    bool localonly;
    int rc;
    const unsigned volume = route(info, row, localonly, rc);
    // mustRoute guards against routing that passes by giving up. With it set, both conditions of
    // the comparison below have to hold, so the volume is compared too.
    if (mustRoute) {
        EXPECT_EQ(rc, KELDOR_OK);
        EXPECT_TRUE(localonly);
    }
    // A result that is not local-only makes no promise about the volume, so nothing is compared
    // then.
    if (rc == KELDOR_OK && localonly) {
        EXPECT_EQ(volume, serversVolume);
    }
}

// ------------------------------------------------------------ against the oracle

TEST(PartitionRouting, HashVolumesEqualTheServersForIntDateYearAndUnicodeText)
{
    // The texts take one, two, three and four bytes for a character in UTF-8, and one starts with
    // blanks, so a hash over the wrong encoding or over trimmed text would differ. The literal
    // with the sharp s is split because the "e" after it would be read as a further digit of the
    // hex escape.
    const std::vector<std::string> texts = {"x", "caf\xC3\xA9", "\xE2\x82\xAC" "uro", "na\xC3\xAFve", "Stra\xC3\x9F" "e",
                                            "\xF0\x9F\x98\x80", "plain", "  lead"};
    std::string rows;
    // Keys run from -7 to 32 and so include negative numbers and zero. The years run from 2000 to
    // 2029 and start again at k = 30, and the eight texts repeat every eight rows, so the rows
    // combine the three hash inputs in different ways.
    for (int k = 0; k < 40; ++k) {
        char row[128];
        std::snprintf(row, sizeof row, "%s[%d, \"20%02d-03-04 05:06:07\", \"%s\"]", k == 0 ? "" : ",", k - 7, k % 30,
                      texts[static_cast<std::size_t>(k) % texts.size()].c_str());
        rows += row;
    }
    const OracleAnswer oracle = askOracle(
        R"J({"ports": 3, "columns": [["k", "INT"], ["d", "TIMESTAMP"], ["v", "NVARCHAR(10)"]],
            "clause": "HASH (k, YEAR(d), v) PARTITIONS 5", "rows": [)J" + rows + "]}");
    Statement s;
    // The parameters have to exist before the part is read, because the part names them by index
    // and an index without a parameter is rejected. Their types and order follow the columns of
    // the HASH clause.
    s.addParameter(TypeCode_INT, 10, 0);
    s.addParameter(TypeCode_TIMESTAMP, 27, 0);
    s.addParameter(TypeCode_NVARCHAR, 10, 0);
    s.read(oracle.part);
    ASSERT_EQ(s.info.getPartitionMethod(), PartitionMethod_Hash);
    // Five partitions lie on three ports, and locations count distinct volumes rather than
    // partitions.
    EXPECT_EQ(s.info.getLocationCount(), 3u);
    ASSERT_EQ(oracle.volumes.size(), 40u);
    for (int k = 0; k < 40; ++k) {
        // Binds the values by the same formulas that wrote the JSON rows above; a change to one
        // side must be made on the other, or client and server would hash different rows.
        Row row;
        row.int4(k - 7);
        char d[32];
        std::snprintf(d, sizeof d, "20%02d-03-04 05:06:07", k % 30);
        // The whole timestamp is bound as text although the clause uses only YEAR(d), so the
        // client has to take the year out of it before hashing.
        row.text(KELDOR_HOSTTYPE_ASCII, d);
        row.text(KELDOR_HOSTTYPE_UTF8, texts[static_cast<std::size_t>(k) % texts.size()]);
        bool localonly;
        int rc;
        EXPECT_EQ(route(s.info, row, localonly, rc), oracle.volumes[static_cast<std::size_t>(k)]) << "row " << k;
        EXPECT_EQ(rc, KELDOR_OK);
        EXPECT_TRUE(localonly);
    }
}

TEST(PartitionRouting, HashVolumesEqualTheServersForDecimalsAndNull)
{
    // The values have no, one or two fraction digits for a column of scale 2. The volumes can only
    // agree if the client hashes the same text for 7 or 12.5 as the server does.
    const std::vector<const char*> values = {"12.5", "7", "-3.1", "0.25", "100", "99.99"};
    std::string rows;
    for (const char* v : values) rows += std::string("[\"") + v + "\"],";
    // The NULL row closes the JSON list after the trailing comma of the loop, and its volume is
    // therefore the last one.
    rows += "[null]";
    const OracleAnswer oracle = askOracle(R"J({"ports": 4, "columns": [["p", "DECIMAL(10,2)"]],
        "clause": "HASH (p) PARTITIONS 7", "rows": [)J" + rows + "]}");
    Statement s;
    s.addParameter(TypeCode_DECIMAL, 10, 2);
    s.read(oracle.part);
    ASSERT_EQ(oracle.volumes.size(), values.size() + 1);
    // Runs one step past the values: the step i == values.size() binds the NULL row.
    for (std::size_t i = 0; i <= values.size(); ++i) {
        Row row;
        if (i < values.size())
            row.text(KELDOR_HOSTTYPE_ASCII, values[i]);
        else
            row.null(KELDOR_HOSTTYPE_ASCII);
        bool localonly;
        int rc;
        EXPECT_EQ(route(s.info, row, localonly, rc), oracle.volumes[i]) << i;
    }
}

TEST(PartitionRouting, RangeVolumesEqualTheServersForEqualityRouting)
{
    // The rows sit on both sides of the bounds: 19 and 20 part the first two ranges, 29 and 30 end
    // the second, 99 and 100 as well as 999 and 1000 enclose the fourth. 42 hits the single value,
    // and 0, 5 and NULL go to the rest partition.
    const OracleAnswer oracle = askOracle(R"J({"ports": 4, "columns": [["k", "INT"]],
        "clause": "RANGE (k) (PARTITION 10 <= VALUES < 20, PARTITION 20 <= VALUES < 30, PARTITION VALUE = 42, PARTITION 100 <= VALUES < 1000, PARTITION OTHERS)",
        "rows": [[5], [10], [19], [20], [29], [30], [42], [99], [100], [999], [1000], [0], [null]]})J");
    // The same keys in the same order as the rows of the spec, without the NULL, which the loop
    // below adds as its last step.
    const std::vector<int> keys = {5, 10, 19, 20, 29, 30, 42, 99, 100, 999, 1000, 0};
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0);
    s.read(oracle.part);
    ASSERT_EQ(s.info.getPartitionMethod(), PartitionMethod_Range);
    ASSERT_EQ(s.info.getRangeSpecs().size(), 5u);
    EXPECT_TRUE(s.info.getRangeSpecs()[4].isRestRange);
    ASSERT_EQ(oracle.volumes.size(), keys.size() + 1);
    for (std::size_t i = 0; i <= keys.size(); ++i) {
        Row row;
        if (i < keys.size())
            row.int4(keys[i]);
        else
            row.null(KELDOR_HOSTTYPE_INT4);
        bool localonly;
        int rc;
        EXPECT_EQ(route(s.info, row, localonly, rc), oracle.volumes[i]) << "row " << i;
        // Even NULL and keys outside the bounds are local-only here, because the OTHERS partition
        // takes them.
        EXPECT_TRUE(localonly) << i;
    }
}

// Numbers compare as texts by length first, and a negative number has the
// empty text. Below bounds that are all non-negative a negative key belongs
// to the rest range; once a bound is negative the text order tells no
// key's range, and a volume given as local-only must still be the row's.
TEST(PartitionRouting, NegativeKeysAgainstNegativeAndNonNegativeBounds)
{
    // In the second table -50, -1 and 5 lie in [-100, 10), 15 lies in [10, 20), and -200 and 25 go
    // to the rest. A text order that treats negative numbers alike cannot tell -50 from -200, so
    // only the first table demands an answer.
    const struct {
        const char* clause;
        bool negativeBound;
    } tables[] = {
        {"RANGE (k) (PARTITION 10 <= VALUES < 20, PARTITION 20 <= VALUES < 30, PARTITION OTHERS)", false},
        {"RANGE (k) (PARTITION -100 <= VALUES < 10, PARTITION 10 <= VALUES < 20, PARTITION OTHERS)", true},
    };
    const std::vector<int> keys = {-50, -200, -1, 5, 15, 25};
    for (const auto& table : tables) {
        SCOPED_TRACE(table.clause);
        const OracleAnswer oracle = askOracle(std::string(R"J({"ports": 3, "columns": [["k", "INT"]], "clause": ")J") +
                                              table.clause + R"J(", "rows": [[-50], [-200], [-1], [5], [15], [25]]})J");
        ASSERT_EQ(oracle.volumes.size(), keys.size());
        Statement s;
        s.addParameter(TypeCode_INT, 10, 0);
        s.read(oracle.part);
        ASSERT_EQ(s.info.getRangeSpecs().size(), 3u);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(keys[i]);
            Row row;
            row.int4(keys[i]);
            expectNoWrongVolume(s.info, row, oracle.volumes[i], !table.negativeBound);
        }
    }
}

// A whole DOUBLE beyond 32 bits bound to a BIGINT column: a volume given as
// local-only is the row's.
TEST(PartitionRouting, LargeDoublesOfABigintRangeColumn)
{
    const OracleAnswer oracle = askOracle(R"J({"ports": 3, "columns": [["k", "BIGINT"]],
        "clause": "RANGE (k) (PARTITION 0 <= VALUES < 1000000000, PARTITION 1000000000 <= VALUES < 10000000000, PARTITION OTHERS)",
        "rows": [[5], [3000000000], [20000000000]]})J");
    // The rows of the spec as doubles, in the same order. 5 lies in the first range, 3e9 in the
    // second and 2e10 in the rest; the last two do not fit in 32 bits.
    const double keys[] = {5.0, 3e9, 2e10};
    ASSERT_EQ(oracle.volumes.size(), 3u);
    Statement s;
    s.addParameter(TypeCode_BIGINT, 19, 0);
    s.read(oracle.part);
    ASSERT_EQ(s.info.getRangeSpecs().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(keys[i]);
        Row row;
        row.float8(keys[i]);
        // Only the small key must be routed; for the two large ones routing may give up.
        expectNoWrongVolume(s.info, row, oracle.volumes[i], i == 0);
    }
}

// Integer texts keep their sign and leading zeros, which the length-first
// order of numbers does not allow for: a volume given as local-only for
// such a text is still the row's.
TEST(PartitionRouting, SignedAndZeroPaddedIntegerTextsOfARangeColumn)
{
    // Compared by length first, "015" has three characters and would count as larger than "20",
    // although its value 15 lies in the first range. The spec binds the same texts, so the
    // server's own reading of them decides the volume.
    const std::vector<std::string> keys = {"15", "015", "+15", "+5", "05", " 25 "};
    std::string rows;
    for (const std::string& k : keys) rows += std::string(rows.empty() ? "" : ",") + "[\"" + k + "\"]";
    const OracleAnswer oracle = askOracle(R"J({"ports": 3, "columns": [["k", "INT"]],
        "clause": "RANGE (k) (PARTITION 10 <= VALUES < 20, PARTITION 20 <= VALUES < 30, PARTITION OTHERS)",
        "rows": [)J" + rows + "]}");
    ASSERT_EQ(oracle.volumes.size(), keys.size());
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0);
    s.read(oracle.part);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        Row row;
        row.text(KELDOR_HOSTTYPE_ASCII, keys[i]);
        // Only the plain "15" and the text with blanks around it must be routed, so routing has to
        // cope with the blanks around a number. For signs and leading zeros it may give up.
        expectNoWrongVolume(s.info, row, oracle.volumes[i], keys[i] == "15" || keys[i] == " 25 ");
    }
}

// DOUBLE keys of DECIMAL range columns. Of a fixed scale, the key's text
// has the scale of the bounds and is placed among them. Of floating scale,
// texts with fraction digits have any length, which the length-first order
// cannot place among integer bounds: a volume given as local-only is still
// the row's.
TEST(PartitionRouting, DoublesOfFixedAndFloatingDecimalRangeColumns)
{
    // With scale 2 the bounds become "10.00" and "20.00", and 12.5 becomes "12.50", which has the
    // same length and falls between them. With floating scale "12.5" has four characters against
    // two in "20" and would count as larger, so only the first column requires an answer.
    const struct {
        const char* type;
        short length;
        short fraction;
        bool routed;
    } columns[] = {{"DECIMAL(10,2)", 10, 2, true}, {"DECIMAL", 38, 0x7FFF, false}};
    // 12.5 and 15 lie in the first range, 25.25 in the second and 35 in the rest; the spec lists
    // the same values as texts in this order.
    const double keys[] = {12.5, 15.0, 25.25, 35.0};
    for (const auto& column : columns) {
        SCOPED_TRACE(column.type);
        const OracleAnswer oracle = askOracle(std::string(R"J({"ports": 3, "columns": [["k", ")J") + column.type +
                                              R"J("]], "clause": "RANGE (k) (PARTITION 10 <= VALUES < 20, PARTITION 20 <= VALUES < 30, PARTITION OTHERS)",
            "rows": [["12.5"], ["15"], ["25.25"], ["35"]]})J");
        ASSERT_EQ(oracle.volumes.size(), 4u);
        Statement s;
        s.addParameter(TypeCode_DECIMAL, column.length, column.fraction);
        s.read(oracle.part);
        ASSERT_EQ(s.info.getRangeSpecs().size(), 3u);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(keys[i]);
            Row row;
            row.float8(keys[i]);
            expectNoWrongVolume(s.info, row, oracle.volumes[i], column.routed);
        }
    }
}

// Numbers of every form of the number grammar, and host numbers at the
// edges of their types, bound to an INT and a DECIMAL(10,2) range column
// (routing_number_grammar.py): a volume given as local-only is the one the
// server stores the value on.
TEST(PartitionRouting, RangeVolumesOfGeneratedNumbersAreTheServers)
{
    const char* const directory = "Interfaces/KELDOR/impl/routing";
    // The trace line below shows the seed, so a failing sample can be drawn again. The calls of
    // at() throw if the script gives no row.
    const std::string seed = keldor::test::pythonRows(directory, "routing_number_grammar", "seed()").at(0).at(0);
    SCOPED_TRACE("sample seed " + seed + " (replay: KELDOR_SWEEP_SEED=" + seed + ")");
    const struct {
        const char* name;
        unsigned char type;
        short length;
        short fraction;
    } columns[] = {{"int", TypeCode_INT, 10, 0}, {"fixed", TypeCode_DECIMAL, 10, 2}};
    // Each row holds, in this order, the name of the column, the host type, the bytes of the value
    // as hex, the indicator and the server's volume.
    const auto rows = keldor::test::pythonRows(directory, "routing_number_grammar", "range_cases()");
    std::size_t routed = 0;
    for (const auto& column : columns) {
        Statement s;
        s.addParameter(column.type, column.length, column.fraction);
        // Each column has its own part from the script, read once and used for the rows that carry
        // its name.
        s.read(fromHex(keldor::test::pythonRows(directory, "routing_number_grammar",
                                                std::string("range_part('") + column.name + "')")
                           .at(0)
                           .at(0)));
        ASSERT_EQ(s.info.getPartitionMethod(), PartitionMethod_Range);
        for (const auto& r : rows) {
            if (r[0] != column.name) continue;
            SCOPED_TRACE(r[0] + " host " + r[1] + " value " + r[2] + " indicator " + r[3]);
            Row row;
            // A "-" stands for a value without bytes. The indicator is passed as the script gives
            // it and need not match the number of bytes.
            row.raw(static_cast<KELDOR_HostType>(std::stoi(r[1])), r[2] == "-" ? std::string() : fromHex(r[2]),
                    std::stoll(r[3]));
            bool localonly;
            int rc;
            const unsigned volume = route(s.info, row, localonly, rc);
            const unsigned serversVolume = static_cast<unsigned>(std::stoul(r[4]));
            // Cases that routing leaves undecided are skipped, and so are those for which the
            // server gives volume 0, which is no valid volume id.
            if (rc != KELDOR_OK || !localonly || serversVolume == 0) continue;
            ++routed;
            EXPECT_EQ(volume, serversVolume);
        }
    }
    // Without this count the test would also pass if routing gave up on every value.
    EXPECT_GT(routed, 50u) << "plain numbers are routed";
}

TEST(PartitionRouting, RoundRobinGivesLocationsAndNoRouting)
{
    // The spec has no rows, because round robin ties no row to a volume; only the part is used.
    const OracleAnswer oracle =
        askOracle(R"J({"ports": 3, "columns": [["k", "INT"]], "clause": "ROUNDROBIN PARTITIONS 3"})J");
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0);
    s.read(oracle.part);
    EXPECT_EQ(s.info.getPartitionMethod(), PartitionMethod_RoundRobin);
    // The locations are still known although no row can be routed, so the caller can choose among
    // them.
    EXPECT_EQ(s.info.getLocationCount(), 3u);
    EXPECT_FALSE(s.info.hasPartitioningParameter());
    Row row;
    row.int4(1);
    bool localonly;
    int rc;
    EXPECT_EQ(route(s.info, row, localonly, rc), 0xFFFFFFFFu);  // untouched
    EXPECT_EQ(rc, KELDOR_NOT_OK);
}

TEST(PartitionRouting, DamagedPartsOfTheServerLeaveNoRouting)
{
    // Each fault spoils a part that would otherwise be read. The part has to be refused as a
    // whole: neither a method nor a location nor a routing parameter may be left from the entries
    // that were still good.
    for (const char* fault : {"volume0", "index9", "truncate30"}) {
        SCOPED_TRACE(fault);
        const OracleAnswer oracle = askOracle(std::string(R"J({"ports": 2, "columns": [["k", "INT"]],
            "clause": "HASH (k) PARTITIONS 2", "fault": ")J") + fault + "\"}");
        Statement s;
        s.addParameter(TypeCode_INT, 10, 0);
        s.read(oracle.part);
        EXPECT_EQ(s.info.getPartitionMethod(), PartitionMethod_None);
        EXPECT_EQ(s.info.getLocationCount(), 0u);
        EXPECT_FALSE(s.info.hasPartitioningParameter());
    }
}

// ------------------------------------------------------------ hand-made parts

std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The fixed start of a part has 16 bytes: the method, three filler bytes and the three counts of
// ranges, parameters and partitions. The counts are written as given, so a test can claim more
// entries than follow.
std::string header(unsigned char method, unsigned ranges, unsigned params, unsigned partitions) {
    return std::string(1, static_cast<char>(method)) + std::string(3, '\0') + u32(ranges) + u32(params) +
           u32(partitions);
}

// One routing parameter in 8 bytes: the index of the statement's parameter, starting at 1, then
// one byte each for function, type letter, comparison and filler. The letter selects how texts
// compare: 'S' lexicographically, 'I' by length first.
std::string parameter(int index, char letter, unsigned char comparison, unsigned char function = 0) {
    return u32(static_cast<std::uint32_t>(index)) + std::string{static_cast<char>(function), letter,
                                                                 static_cast<char>(comparison), '\0'};
}

// A value field: text with the header for its length, or NULL.
std::string field(const std::string* value, int form = 0) {
    // NULL is one byte without a length, and so differs from the empty text, which is written as a
    // length of 0.
    if (value == nullptr) return "\xff";
    const std::size_t n = value->size();
    // The marker byte is followed by the length in two bytes, the low one first: 300 is written as
    // 2C 01.
    if (form == 246) return "\xf6" + std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)} + *value;
    if (form == 247) return "\xf7" + u32(static_cast<std::uint32_t>(n)) + *value;
    // The short form keeps only the low byte of the length, so 300 would be written as 44. Long
    // texts therefore have to ask for form 246 or 247.
    return std::string(1, static_cast<char>(n)) + *value;
}

std::string range(std::uint32_t volume, bool multi, const std::string* floor, const std::string* ceiling,
                  int form = 0) {
    std::string e = u32(volume) + std::string(1, multi ? '\1' : '\0') + field(floor, form) + field(ceiling, form);
    // Entries start on multiples of 8 bytes. The entry [10, 20) takes 4 + 1 + 3 + 3 = 11 bytes and
    // gets 5 zeros; the outer remainder keeps an entry that already fits from getting 8 more.
    return e + std::string((8 - e.size() % 8) % 8, '\0');
}

// Callers pass pointers so that nullptr can mean NULL. Each string has its own heap object, so
// earlier pointers stay valid while the vector grows, and the strings live until the program ends.
const std::string* str(const char* s) {
    static std::vector<std::unique_ptr<std::string>> keep;
    keep.push_back(std::make_unique<std::string>(s));
    return keep.back().get();
}

// Ranges [10, 20) on volume 11, [20, 30) on 12, rest on 13.
std::string threeRanges(const std::string& params, unsigned nparams) {
    // The last entry is the rest range: marked as multi-value, with NULL as its floor and an empty
    // ceiling.
    return header(PartitionMethod_Range, 3, nparams, 0) + params + range(11, true, str("10"), str("20")) +
           range(12, true, str("20"), str("30")) + range(13, true, nullptr, str(""));
}

TEST(RangeRouting, VotesOfTheComparisonFunctions)
{
    // Each parameter votes for the ranges that can hold a matching key; the most votes win, the
    // first range wins a tie, and a tie is not local-only. GE 12 votes for [10, 20) and [20, 30),
    // LE 18 only for [10, 20), so volume 11 wins with 2 votes to 1. With a rest range, which also
    // gets both votes, it ties.
    struct {
        const char* name;
        std::string params;
        unsigned nparams;
        std::vector<std::int64_t> values;  // -1: NULL
        unsigned volume;
        bool localonly;
        // If false, the part ends after the two bounded ranges and has no rest range.
        bool rest = true;
    } const cases[] = {
        {"EQ 25", parameter(1, 'I', RangeComparisonFunction_EQ), 1, {25}, 12, true},
        {"GE 25", parameter(1, 'I', RangeComparisonFunction_GE), 1, {25}, 12, false},
        {"LT 5", parameter(1, 'I', RangeComparisonFunction_LT), 1, {5}, 13, true},
        {"EQ NULL", parameter(1, 'I', RangeComparisonFunction_EQ), 1, {-1}, 13, true},
        {"GE 12 and LE 18",
         parameter(1, 'I', RangeComparisonFunction_GE) + parameter(2, 'I', RangeComparisonFunction_LE), 2, {12, 18},
         11, true, false},
        {"GE 12 and LE 18 with rest",
         parameter(1, 'I', RangeComparisonFunction_GE) + parameter(2, 'I', RangeComparisonFunction_LE), 2, {12, 18},
         11, false},
        {"GT 19", parameter(1, 'I', RangeComparisonFunction_GT), 1, {19}, 12, false},
        // Nothing is greater: the step up from the largest value must not
        // wrap to the smallest, which would give every range a vote.
        {"GT largest", parameter(1, 'I', RangeComparisonFunction_GT), 1, {INT64_MAX}, 13, true},
        {"None", parameter(1, 'I', RangeComparisonFunction_None), 1, {25}, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Statement s;
        for (unsigned i = 0; i < c.nparams; ++i) s.addParameter(TypeCode_INT, 10, 0);
        s.read(c.rest ? threeRanges(c.params, c.nparams)
                      : header(PartitionMethod_Range, 2, c.nparams, 0) + c.params +
                            range(11, true, str("10"), str("20")) + range(12, true, str("20"), str("30")));
        // Makes sure that the part was accepted; a refused part would leave nothing to vote on.
        ASSERT_EQ(s.info.getRangeSpecs().size(), c.rest ? 3u : 2u);
        Row row;
        for (std::int64_t v : c.values) {
            // A value beyond 32 bits is bound as INT8, since INT4 would cut off its upper half.
            // This is how the largest 64-bit key reaches a parameter declared as INT.
            if (v < 0) row.null(KELDOR_HOSTTYPE_INT4);
            else if (v <= INT32_MAX) row.int4(static_cast<std::int32_t>(v));
            else row.int8(v);
        }
        bool localonly;
        int rc;
        EXPECT_EQ(route(s.info, row, localonly, rc), c.volume);
        EXPECT_EQ(localonly, c.localonly);
        EXPECT_EQ(rc, KELDOR_OK);
    }
}

TEST(RangeRouting, RestPartitionWithAFourByteNullTakesTheOtherValues)
{
    // The rest entry's NULL first value as indicator 247 with a length of
    // all ones: the entry steps over those five bytes and the empty ceiling.
    std::string rest = u32(13) + "\1\xf7" + u32(0xFFFFFFFFu) + field(str(""));
    // The rest entry has 4 + 1 + 5 + 1 = 11 bytes, so 5 zeros bring it to 16.
    rest += std::string((8 - rest.size() % 8) % 8, '\0');
    const std::string part = header(PartitionMethod_Range, 4, 1, 0) + parameter(1, 'I', RangeComparisonFunction_EQ) +
                             range(11, true, str("10"), str("20")) + range(12, true, str("20"), str("30")) +
                             range(14, false, str("42"), str("")) + rest;
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0);
    s.read(part);
    // Taking the all-ones length for the length of a text would run past the part and void it, so
    // the range method still being set shows that the field was read as NULL.
    ASSERT_EQ(s.info.getPartitionMethod(), PartitionMethod_Range);
    ASSERT_EQ(s.info.getRangeSpecs().size(), 4u);
    EXPECT_TRUE(s.info.getRangeSpecs()[3].isRestRange);
    EXPECT_EQ(s.info.getLocationCount(), 4u);
    // 42 goes to the single-value range, while 5 and NULL match no bound and both go to the rest.
    const struct {
        int value;  // -1: NULL
        unsigned volume;
    } rows[] = {{15, 11}, {25, 12}, {42, 14}, {5, 13}, {-1, 13}};
    for (const auto& r : rows) {
        Row row;
        r.value < 0 ? row.null(KELDOR_HOSTTYPE_INT4) : row.int4(r.value);
        bool localonly;
        int rc;
        EXPECT_EQ(route(s.info, row, localonly, rc), r.volume) << r.value;
        EXPECT_TRUE(localonly) << r.value;
        EXPECT_EQ(rc, KELDOR_OK);
    }
}

TEST(RangeRouting, NullWithoutRestRangeGoesToTheFirstRangeNotLocalOnly)
{
    // NULL lies in no bounded range, and no rest range is there to take it. Routing still names a
    // volume, but the caller must not treat it as the only one that matters.
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0);
    s.read(header(PartitionMethod_Range, 1, 1, 0) + parameter(1, 'I', RangeComparisonFunction_EQ) +
           range(11, true, str("10"), str("20")));
    Row row;
    row.null(KELDOR_HOSTTYPE_INT4);
    bool localonly;
    int rc;
    EXPECT_EQ(route(s.info, row, localonly, rc), 11u);
    EXPECT_FALSE(localonly);
}

// A double zero goes where the number 0 goes, whatever the sign of the
// zero: with ranges [5, 50) and the rest, both zeros belong to the rest.
TEST(RangeRouting, NegativeZeroDoubleIsRoutedAsZero)
{
    // The bounds are chosen so that a kept sign would show: "-0" has two characters, so by length
    // it is above "5", and it sorts below "50", which would put it into the first range. With
    // scale 2, "-0.00" would do the same between "5.00" and "50.00".
    const struct {
        short fraction;
        const char* floor;
        const char* ceiling;
    } columns[] = {{0, "5", "50"}, {2, "5.00", "50.00"}};
    for (const auto& column : columns) {
        Statement s;
        s.addParameter(TypeCode_DECIMAL, 10, column.fraction);
        s.read(header(PartitionMethod_Range, 2, 1, 0) + parameter(1, 'B', RangeComparisonFunction_EQ) +
               range(11, true, str(column.floor), str(column.ceiling)) + range(13, true, nullptr, str("")));
        for (double zero : {0.0, -0.0}) {
            // signbit is needed for the label, since -0.0 compares equal to 0.0.
            SCOPED_TRACE(std::to_string(column.fraction) + (std::signbit(zero) ? " -0.0" : " 0.0"));
            Row row;
            row.float8(zero);
            bool localonly;
            int rc;
            EXPECT_EQ(route(s.info, row, localonly, rc), 13u);
            EXPECT_TRUE(localonly);
            EXPECT_EQ(rc, KELDOR_OK);
        }
    }
}

// Range routing's lines in the distribution trace: the value text as it
// is compared (every byte of it), each vote and the decision.
TEST(RangeRouting, WritesTheValueItsVotesAndTheDecisionToTheTrace)
{
    Statement s;
    s.addParameter(TypeCode_VARBINARY, 10, 0);
    keldor::test::TraceCapture trace(s.bed.runtime);
    trace.start("a");
    s.read(header(PartitionMethod_Range, 2, 1, 0) + parameter(1, 'R', RangeComparisonFunction_GE) +
           range(11, true, str("a"), str("b")) + range(13, true, nullptr, str("")));
    Row row;
    // The length is given because a string made from the literal alone would end at the zero byte.
    // The value lies between "a" and "b", so GE votes for the first range and also for the rest,
    // and the tie is not local-only.
    row.text(KELDOR_HOSTTYPE_BINARY, std::string("a\0z", 3));
    bool localonly;
    int rc;
    EXPECT_EQ(route(s.info, row, localonly, rc), 11u);
    EXPECT_FALSE(localonly);
    const std::string text = trace.stop();
    // The first expected line needs its length of 53 for the same reason: it holds a zero byte
    // between the quotes, and the trace has to show what follows it.
    for (const std::string& line :
         {std::string("Normalized parameter value for range searching:\"a\0z\"\n", 53), std::string("Voting range[0]\n"),
          std::string("Voting range[1]\n"), std::string("VOLUME ID(DECIDED):11 containing range[0], LOCAL ONLY:0\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// GT asks whether a range holds a number above the value: its ceiling must
// exceed the value by more than one step of the column's scale. Decimal
// arithmetic (Python's decimal) decides it, also where a double has no
// room for the digits.
TEST(RangeRouting, GreaterThanStepsByTheScaleExactly)
{
    // The cases come in pairs on either side of one step. With the ceiling 20.00, the value 19.98
    // leaves 0.02, more than the step of 0.01, so a larger key fits; 19.99 leaves exactly 0.01 and
    // none does. In the last pair 9007199254740993 has no exact double, so arithmetic in doubles
    // could not tell the two apart.
    const struct {
        short fraction;
        const char* floor;
        const char* ceiling;
        const char* value;
    } cases[] = {
        {2, "1000000000000000.00", "10000000000000000.00", "9999999999999999.98"},
        {2, "1000000000000000.00", "10000000000000000.00", "9999999999999999.99"},
        {2, "10.00", "20.00", "19.98"},
        {2, "10.00", "20.00", "19.99"},
        {0, "10", "9007199254740994", "9007199254740992"},
        {0, "10", "9007199254740994", "9007199254740993"},
    };
    // A precision of 60 digits keeps the subtraction exact for these numbers. scaleb(-2) turns 1
    // into 0.01, the step of scale 2.
    std::string program = "import decimal\ndecimal.getcontext().prec = 60\nD = decimal.Decimal\n";
    for (const auto& c : cases)
        program += std::string("print(int(D('") + c.ceiling + "') - D('" + c.value + "') > D(1).scaleb(-" +
                   std::to_string(c.fraction) + ")))\n";
    // The program prints 1 or 0 for each case on its own line, read below in the same order.
    std::istringstream expected(keldor::test::runPython(program));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Starts at -1 so that a missing line of output fails the assertion instead of passing as
        // an answer.
        int holds = -1;
        expected >> holds;
        ASSERT_TRUE(holds == 0 || holds == 1);
        Statement s;
        s.addParameter(TypeCode_DECIMAL, 20, c.fraction);
        s.read(header(PartitionMethod_Range, 2, 1, 0) + parameter(1, 'B', RangeComparisonFunction_GT) +
               range(11, true, str(c.floor), str(c.ceiling)) + range(13, true, nullptr, str("")));
        Row row;
        row.text(KELDOR_HOSTTYPE_ASCII, c.value);
        bool localonly;
        int rc;
        const unsigned volume = route(s.info, row, localonly, rc);
        ASSERT_EQ(rc, KELDOR_OK);
        // A vote for the range turns on votes for every later one: a tie.
        EXPECT_EQ(volume, holds ? 11u : 13u);
        // If no larger key fits in the bounded range, only the rest has a vote and the answer is
        // local-only.
        EXPECT_EQ(localonly, !holds);
    }
}

// Every comparison function at the edges of a 64-bit key: a volume given
// as local-only must hold every key k for which "k op v" holds. Keys below
// the bounds, the negative ones included, lie in the rest range.
TEST(RangeRouting, EveryComparisonFunctionAtTheIntegerEdgesKeepsItsKeysLocal)
{
    // The placement of the three ranges restated as plain arithmetic, so the expected volume does
    // not depend on the text comparison under test.
    auto volumeOf = [](std::int64_t k) -> unsigned { return k >= 10 && k < 20 ? 11 : k >= 20 && k < 30 ? 12 : 13; };
    // The meaning of each comparison for a key k and a bound value v. None has no meaning to check
    // and falls into the default, so it never demands a volume.
    auto holds = [](unsigned char function, std::int64_t k, std::int64_t v) {
        switch (function) {
        case RangeComparisonFunction_GT: return k > v;
        case RangeComparisonFunction_GE: return k >= v;
        case RangeComparisonFunction_EQ: return k == v;
        case RangeComparisonFunction_NE: return k != v;
        case RangeComparisonFunction_LE: return k <= v;
        case RangeComparisonFunction_LT: return k < v;
        default: return false;
        }
    };
    // The neighbours of each bound and the ends of the 64-bit type, where a step of one up or down
    // could wrap. The list serves both as values and as keys.
    const std::vector<std::int64_t> edges = {INT64_MIN, INT64_MIN + 1, -1, 0, 9, 10, 15, 19, 20, 28, 29, 30,
                                             INT64_MAX - 1, INT64_MAX};
    std::size_t local = 0;
    // Relies on the comparison functions being numbered without gaps from GT to None.
    for (unsigned char function = RangeComparisonFunction_GT; function <= RangeComparisonFunction_None; ++function) {
        Statement s;
        s.addParameter(TypeCode_BIGINT, 19, 0);
        s.read(header(PartitionMethod_Range, 3, 1, 0) + parameter(1, 'I', function) +
               range(11, true, str("10"), str("20")) + range(12, true, str("20"), str("30")) +
               range(13, true, nullptr, str("")));
        for (std::int64_t v : edges) {
            SCOPED_TRACE("function " + std::to_string(function) + " value " + std::to_string(v));
            Row row;
            row.int8(v);
            bool localonly;
            int rc;
            const unsigned volume = route(s.info, row, localonly, rc);
            if (rc != KELDOR_OK || !localonly) continue;
            ++local;
            // One matching key on another volume disproves local-only. For GT 28 the keys 29 and
            // 30 both match but lie on volumes 12 and 13, so no volume could be given as
            // local-only there.
            for (std::int64_t k : edges) {
                if (holds(function, k, v)) {
                    EXPECT_EQ(volume, volumeOf(k)) << "key " << k;
                }
            }
        }
    }
    // Keeps the test from passing because nothing was routed local-only.
    EXPECT_GT(local, 10u) << "keys are routed local-only";
}

TEST(RangeRouting, NumbersCompareByLengthFirstAndTextsLexicographically)
{
    ubxc::allocator& heap = ubxc::allocator::internal_global_allocator();
    // A range with a single value keeps it in floor; isMultiValueRange stays unset and no ceiling
    // is needed.
    ParseInfo::RangeSpec single(heap);
    single.floor.assign("10", 2);
    const ubxc::string nine("9", heap);
    EXPECT_TRUE(single.contains_lt(nine, 'S'));   // "10" < "9" as text
    EXPECT_FALSE(single.contains_lt(nine, 'I'));  // 10 > 9 as number
    ParseInfo::RangeSpec multi(heap);
    multi.isMultiValueRange = true;
    multi.floor.assign("10", 2);
    multi.ceiling.assign("20", 2);
    const ubxc::string nineteen("19", heap), empty(heap), seventeen("17", heap);
    EXPECT_FALSE(multi.contains_gt(nineteen, 'I', 0));  // 20 is not more than 19 + 1
    EXPECT_TRUE(multi.contains_gt(seventeen, 'I', 0));
    // The empty text, which stands for negative numbers, is below any bound, so the range holds
    // larger keys.
    EXPECT_TRUE(multi.contains_gt(empty, 'I', 0));
    EXPECT_TRUE(multi.contains_eq(nineteen, 'I'));
    // As a number "9" is shorter than the floor "10" and so lies below it, although it would sort
    // after it as text.
    EXPECT_FALSE(multi.contains_eq(nine, 'I'));
}

// ------------------------------------------------------------ partition information

TEST(PartitionInformation, RangeHeadersAndBoundedEntries)
{
    // The two lengths force the longer headers: 300 does not fit into one byte, and 70000 does not
    // fit into the two bytes of form 246.
    const std::string big(300, '7');
    const std::string huge(70000, '8');
    Statement s;
    s.addParameter(TypeCode_NVARCHAR, 32767, 0);
    s.read(header(PartitionMethod_Range, 4, 1, 0) + parameter(1, 'S', RangeComparisonFunction_EQ) +
           range(1, false, str("single"), str("")) + range(2, true, &big, &big, 246) +
           range(3, true, &huge, &huge, 247) + range(4, true, nullptr, str("")));
    ASSERT_EQ(s.info.getRangeSpecs().size(), 4u);
    EXPECT_FALSE(s.info.getRangeSpecs()[0].isMultiValueRange);
    // A single-value entry carries its value as the floor, and its ceiling is sent empty.
    EXPECT_EQ(std::string(s.info.getRangeSpecs()[0].floor.c_str()), "single");
    EXPECT_EQ(s.info.getRangeSpecs()[1].floor.size(), 300u);
    EXPECT_EQ(s.info.getRangeSpecs()[2].ceiling.size(), 70000u);
    EXPECT_TRUE(s.info.getRangeSpecs()[3].isRestRange);
    EXPECT_EQ(s.info.getLocationCount(), 4u);

    // Entries that cannot route make the whole information invalid.
    const struct {
        // "Entry past the part" announces 64 bytes and carries 3. "Hash entries missing" counts
        // three partitions and carries one, and "short part" is one byte less than the fixed
        // header of 16.
        const char* what;
        std::string part;
    } invalid[] = {
        {"NULL single value", header(PartitionMethod_Range, 1, 1, 0) + parameter(1, 'S', 2) +
                                  range(1, false, nullptr, str(""))},
        {"NULL ceiling", header(PartitionMethod_Range, 1, 1, 0) + parameter(1, 'S', 2) +
                             range(1, true, str("a"), nullptr)},
        {"entry past the part", header(PartitionMethod_Range, 1, 1, 0) + parameter(1, 'S', 2) +
                                    (u32(1) + "\1\x40" "abc")},
        {"more ranges than entries", header(PartitionMethod_Range, 2, 1, 0) + parameter(1, 'S', 2) +
                                         range(1, true, str("a"), str("b"))},
        {"volume 0", header(PartitionMethod_Range, 1, 1, 0) + parameter(1, 'S', 2) +
                         range(0, true, str("a"), str("b"))},
        {"hash entries missing", header(PartitionMethod_Hash, 0, 1, 3) + parameter(1, 'S', 6) + u32(1) + u32(5)},
        {"parameter index 0", header(PartitionMethod_Hash, 0, 1, 1) + parameter(0, 'S', 6) + u32(1) + u32(5)},
        {"unknown method", header(9, 0, 0, 0)},
        {"short part", std::string(15, '\0')},
    };
    // A fresh statement for each part, so that nothing is left from the one before.
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.what);
        Statement t;
        t.addParameter(TypeCode_NVARCHAR, 10, 0);
        t.read(c.part);
        EXPECT_EQ(t.info.getPartitionMethod(), PartitionMethod_None);
        EXPECT_EQ(t.info.getLocationCount(), 0u);
        // Where a good entry comes before the failure, as in "more ranges than entries", that
        // entry has to be dropped as well.
        EXPECT_EQ(t.info.getRangeSpecs().size(), 0u);
        EXPECT_FALSE(t.info.hasPartitioningParameter());
    }
}

TEST(PartitionInformation, HashAssignmentFirstWinsAndExcessivePartsAreIgnored)
{
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0);
    // Partition 1 is assigned twice, first to volume 5 and then to 6, and partition 2 to volume 7.
    const std::string part = header(PartitionMethod_Hash, 0, 1, 3) + parameter(1, 'I', 6) + u32(1) + u32(5) + u32(1) +
                             u32(6) + u32(2) + u32(7);
    s.read(part);
    EXPECT_EQ(s.info.getHashPartitionAssignment().size(), 2u);
    EXPECT_EQ(s.info.getHashPartitionAssignment().find(1)->second, 5u);
    // Volume 6 counts as a location although its assignment lost to the earlier one: the locations
    // are 5, 6 and 7.
    EXPECT_EQ(s.info.getLocationCount(), 3u);
    // The second part is read with first = false, so it is only noted as excessive and the hash
    // information stays in force.
    s.read(header(PartitionMethod_RoundRobin, 0, 0, 1) + u32(1) + u32(0), false);
    EXPECT_TRUE(s.info.hasIgnoredExcessivePartitionInfo());
    EXPECT_EQ(s.info.getPartitionMethod(), PartitionMethod_Hash);

    // A routed row with the excessive flag set keeps the caller's local-only flag.
    Row row;
    row.int4(7);
    bool localonly;
    int rc;
    route(s.info, row, localonly, rc);
    EXPECT_FALSE(localonly);
}

// A partition count from the reply that the part's bytes do not carry (as
// when another part of an execute reply is read as partition information)
// leaves no routing at once instead of walking the count.
TEST(PartitionInformation, CountsPastThePartLeaveNoRoutingWithoutWalkingThem)
{
    // Two entries of 8 bytes, a number and a volume each. The counts in the cases claim more:
    // three entries need 24 bytes, and so does one parameter of 8 bytes followed by two entries.
    const std::string twoEntries = u32(1) + u32(5) + u32(2) + u32(6);
    const struct {
        const char* name;
        std::string part;
    } cases[] = {
        {"round robin, count UINT32_MAX", header(PartitionMethod_RoundRobin, 0, 0, 0xFFFFFFFFu) + twoEntries},
        {"round robin, one entry past", header(PartitionMethod_RoundRobin, 0, 0, 3) + twoEntries},
        {"round robin, parameters push it past", header(PartitionMethod_RoundRobin, 0, 1, 2) + twoEntries},
        {"hash, count UINT32_MAX", header(PartitionMethod_Hash, 0, 1, 0xFFFFFFFFu) + parameter(1, 'I', 6) + twoEntries},
        {"hash, parameter count UINT32_MAX", header(PartitionMethod_Hash, 0, 0xFFFFFFFFu, 2) + twoEntries},
        {"range, count UINT32_MAX", header(PartitionMethod_Range, 0xFFFFFFFFu, 0, 0) + range(11, false, str("1"), nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Statement s;
        s.addParameter(TypeCode_INT, 10, 0);
        s.read(c.part);
        EXPECT_EQ(s.info.getPartitionMethod(), PartitionMethod_None);
        EXPECT_EQ(s.info.getLocationCount(), 0u);
        EXPECT_FALSE(s.info.hasPartitioningParameter());
    }
    // The same entries with the counts they carry are read.
    Statement s;
    // Round robin needs no parameters, so this statement has none.
    s.read(header(PartitionMethod_RoundRobin, 0, 0, 2) + twoEntries);
    EXPECT_EQ(s.info.getPartitionMethod(), PartitionMethod_RoundRobin);
    EXPECT_EQ(s.info.getLocationCount(), 2u);
}

TEST(PartitionInformation, EnsureScaleOfFixedPointBounds)
{
    // ensureScale works on the text in place: it adds zeros up to the scale or cuts the digits
    // beyond it. With scale 0 the point stays, so "12.5" becomes "12.", and an empty text stays
    // empty, as the unused ceiling of a single value needs.
    ubxc::allocator& heap = ubxc::allocator::internal_global_allocator();
    const struct {
        const char* in;
        int scale;
        const char* out;
    } cases[] = {
        {"1.5", 3, "1.500"}, {"2.71828", 3, "2.718"}, {"4.000", 3, "4.000"}, {"12.5", 0, "12."},
        {"10", 2, "10.00"},  // a bound without a point gets one first
        {"-7", 1, "-7.0"},   {"", 2, ""},
    };
    for (const auto& c : cases) {
        ubxc::string v(c.in, heap);
        ensureScale(v, c.scale);
        EXPECT_EQ(std::string(v.c_str()), c.out) << c.in;
    }

    // Only the first routing parameter of type FIXED scales the bounds.
    Statement s;
    s.addParameter(TypeCode_DECIMAL, 10, 2);
    s.read(header(PartitionMethod_Range, 2, 1, 0) + parameter(1, 'B', RangeComparisonFunction_EQ) +
           range(1, true, str("10"), str("20.5")) + range(2, false, str("7.125"), str("")));
    ASSERT_EQ(s.info.getRangeSpecs().size(), 2u);
    EXPECT_EQ(std::string(s.info.getRangeSpecs()[0].floor.c_str()), "10.00");
    EXPECT_EQ(std::string(s.info.getRangeSpecs()[0].ceiling.c_str()), "20.50");
    EXPECT_EQ(std::string(s.info.getRangeSpecs()[1].floor.c_str()), "7.12");
    // "10" as bound value now routes like the value's own text "10.00".
    Row row;
    // The value is compared as "10.00", five characters long. Against a bound left as "20" it
    // would count as larger by its length and miss the range, which is why the bounds are brought
    // to the same scale.
    row.text(KELDOR_HOSTTYPE_ASCII, "10");
    bool localonly;
    int rc;
    EXPECT_EQ(route(s.info, row, localonly, rc), 1u);

    Statement floating;
    floating.addParameter(TypeCode_DECIMAL, 34, 0x7FFF);
    floating.read(header(PartitionMethod_Range, 1, 1, 0) + parameter(1, 'B', RangeComparisonFunction_EQ) +
                  range(1, false, str("3.25"), str("")));
    // The floating column cuts its bound as scale 0 does and keeps the point.
    EXPECT_EQ(std::string(floating.info.getRangeSpecs()[0].floor.c_str()), "3.");
}

// rfind with position 0 can match only at the start, so the rest of the text is not searched.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(PartitionInformation, SqlTraceForms)
{
    // Prints any of the trace forms through the library's own stream and returns the text as a
    // std::string to compare.
    auto print = [](const auto& form) {
        ubxc::basic_ostringstream<char> out(ubxc::allocator::internal_global_allocator());
        out << form;
        return std::string(out.c_str());
    };
    Statement ranged;
    ranged.addParameter(TypeCode_INT, 10, 0);
    // This parameter takes no part in the routing; it is here for the parameter table, where a
    // scale of 0x7FFF prints as 0 and the mode as I/O.
    ranged.addParameter(TypeCode_DECIMAL, 10, 0x7FFF, ParameterMode_inoutput);
    ranged.read(header(PartitionMethod_Range, 3, 1, 0) + parameter(1, 'I', RangeComparisonFunction_EQ) +
               range(11, true, str("10"), str("20")) + range(12, false, str("42"), str("")) +
               range(13, true, nullptr, str("")));
    // Only the beginning is compared, since the partition parameter section, looked for below,
    // follows the ranges.
    EXPECT_PRED2(startsWith, print(sqltracelocation{&ranged.info}),
              "RANGE PARTITIONING\n"
              "INDEX    VOLUME ID    RANGE\n"
              "------------------------------------------------\n"
              "0        11           [10, 20)\n"
              "1        12           {42}\n"
              "2        13           REST\n");
    EXPECT_NE(print(sqltracelocation{&ranged.info}).find("PARTITION PARAMETER INFORMATION:\n"), std::string::npos);
    EXPECT_EQ(print(sqltraceparameter{&ranged.info}),
              "PARAMETERS:\n"
              "INDEX TYPE            LENGTH PREC  I/O NULLABLE\n"
              "1     INT             10     0     IN \n"
              "2     DECIMAL         10     0     I/O\n");
    // An INSERT without result columns prints nothing, not even a heading.
    EXPECT_EQ(print(sqltracecolumn{&ranged.info}), "");

    Statement hash;
    hash.addParameter(TypeCode_INT, 10, 0);
    // The entries are sent with partition 2 before partition 1, while the trace lists them by
    // rising partition index.
    hash.read(header(PartitionMethod_Hash, 0, 1, 2) + parameter(1, 'I', 6) + u32(2) + u32(8) + u32(1) + u32(7));
    EXPECT_PRED2(startsWith, print(sqltracelocation{&hash.info}),
              "HASH PARTITIONING\n"
              "PARTITION ASSIGNMENT:\n"
              "INDEX     VOLUME ID \n"
              "--------------------\n"
              "1         7         \n"
              "2         8         \n");

    Statement located;
    // The ids are given as 9 and 3 and print as [3, 9], since locations are kept in order.
    const std::string ids = u32(9) + u32(3);
    located.info.setLocations(reinterpret_cast<const unsigned char*>(ids.data()), 2, 8);
    EXPECT_EQ(print(sqltracelocation{&located.info}), "LOCATION: [3, 9]\n");
}

// The routing's own lines in the SQL and distribution trace.
TEST(PartitionInformation, RoutingWritesItsDecisionsToTheTrace)
{
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0);
    s.addParameter(TypeCode_DECIMAL, 10, 2);
    keldor::test::TraceCapture trace(s.bed.runtime);
    trace.start("a");
    std::string assignment;
    // Assigns partitions 1 to 4 to the volumes 11 to 14. The remainder 2 noted below counts from 0
    // while partition numbers count from 1, so the row goes to partition 3 and volume 13.
    for (unsigned n = 1; n <= 4; ++n) assignment += u32(n) + u32(10 + n);
    s.read(header(PartitionMethod_Hash, 0, 1, 4) + parameter(1, 'I', 6) + assignment);
    Row row;
    row.int4(7);
    bool localonly;
    int rc;
    EXPECT_EQ(route(s.info, row, localonly, rc), 13u);  // "7" hashes to 0x14D0D63A, mod 4 = 2
    // Read as a further part while hash information is in force, which writes the line about
    // excessive information.
    s.read(header(PartitionMethod_RoundRobin, 0, 0, 0), false);
    // Volume 0 and, in the next part, parameter index 3 of a statement with two parameters are
    // each refused with a line of their own.
    s.read(header(PartitionMethod_Hash, 0, 1, 1) + parameter(1, 'I', 6) + u32(1) + u32(0));
    s.read(header(PartitionMethod_Hash, 0, 1, 1) + parameter(3, 'I', 6) + u32(1) + u32(4));
    // A rejected big-endian UCS-2 fixed-point value notes why in the trace.
    s.read(header(PartitionMethod_Hash, 0, 1, 1) + parameter(2, 'B', 6) + u32(1) + u32(4));
    Row wide;
    // The part routes by parameter 2 only, but bindings are found by position, so parameter 1
    // needs a value in front of it.
    wide.int4(1);
    // The bytes spell 1.555 with the high byte first, three fraction digits for a column of scale
    // 2. The literal is split so that a digit after \0 is not read as part of an octal escape.
    wide.text(KELDOR_HOSTTYPE_UCS2, std::string("\0" "1\0.\0" "5\0" "5\0" "5", 10));
    route(s.info, wide, localonly, rc);
    EXPECT_EQ(rc, KELDOR_NOT_OK);
    const std::string text = trace.stop();
    for (const char* line : {"HASH PARTITIONING\n", "VOLUME ID(DECIDED):13, LOCAL ONLY:1\n",
                             "IGNORING EXCESSIVE PARTITIONING INFORMATION\n", "*** INVALID VOLUME ID 0 FOUND\n",
                             "*** INVALID PARAMETER INDEX FOUND: 3\n", "e-s\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// Hash and range routing show in the call trace with their result.
TEST(PartitionInformation, RoutingCallsAreTracedWithTheirResult)
{
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0);
    keldor::test::TraceCapture trace(s.bed.runtime);
    trace.start("d");
    s.read(header(PartitionMethod_Hash, 0, 1, 1) + parameter(1, 'I', 6) + u32(1) + u32(11));
    Row row;
    row.int4(7);
    bool localonly;
    int rc;
    EXPECT_EQ(route(s.info, row, localonly, rc), 11u);
    // Read as a first part, this replaces the hash information, and the same row now goes through
    // range routing: 7 is below 10 and lies in no bounded range.
    s.read(threeRanges(parameter(1, 'I', RangeComparisonFunction_EQ), 1));
    EXPECT_EQ(route(s.info, row, localonly, rc), 13u);  // the rest range
    Row unbound;  // no binding for parameter 1: no text, no volume
    route(s.info, unbound, localonly, rc);
    EXPECT_EQ(rc, KELDOR_NOT_OK);
    const std::string text = trace.stop();
    // Each frame expects the line of the result directly after the line of the call, so a trace
    // line written between the two would fail the test.
    for (const char* frame : {">ParseInfo::computeVolumeIDByHash\n<=KELDOR_OK\n",
                              ">ParseInfo::computeVolumeIDByRange\n<=KELDOR_OK\n",
                              ">ParseInfo::computeVolumeIDByRange\n<=KELDOR_NOT_OK\n"})
        EXPECT_NE(text.find(frame), std::string::npos) << frame << " in\n" << text;
}

// A part read while memory runs out leaves no half of its routing behind:
// routing by some of the routing parameters, or over some of the ranges,
// would send a row to a volume that does not hold it.
TEST(PartitionInformation, EveryAllocationFailureLeavesNoPartOfTheRouting)
{
    const std::string fourPartitions = u32(1) + u32(11) + u32(2) + u32(12) + u32(3) + u32(13) + u32(4) + u32(14);
    const struct {
        const char* name;
        std::string part;
    } cases[] = {
        {"hash", header(PartitionMethod_Hash, 0, 2, 4) + parameter(1, 'I', RangeComparisonFunction_None) +
                     parameter(2, 'I', RangeComparisonFunction_None) + fourPartitions},
        {"range", threeRanges(parameter(1, 'I', RangeComparisonFunction_EQ) +
                                  parameter(2, 'I', RangeComparisonFunction_EQ),
                              2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Statement s;
        s.addParameter(TypeCode_INT, 10, 0);
        s.addParameter(TypeCode_INT, 10, 0);
        // Lets the first allocation fail, then the second, and so on, until a read gets through
        // without reaching the failing point. The same statement is used throughout, so each
        // attempt starts from what the failed one before it left.
        for (std::uint64_t point = 1;; ++point) {
            // Ends the loop if reading never succeeds or the point never moves on.
            ASSERT_LT(point, 100u);
            s.bed.allocator.failAt(point);
            bool threw = false;
            try {
                s.read(c.part);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Taken before the failure is switched off in the next line, so that it speaks of this
            // attempt.
            const bool hit = s.bed.allocator.failureHit();
            s.bed.allocator.failAt(0);
            // The read needed fewer allocations than the chosen point, so every one of them has
            // been tried; the complete part must now route.
            if (!hit && !threw) {
                EXPECT_TRUE(s.info.hasPartitioningParameter());
                break;
            }
            // A shortage of the heap beneath the allocator is a failure all
            // the same; the point is tried again once it has passed.
            if (!hit) --point;
            // A failure that was hit has to reach the caller; swallowed inside, it would look like
            // a successful read.
            EXPECT_TRUE(threw) << point;
            EXPECT_EQ(s.info.getPartitionMethod(), PartitionMethod_None) << point;
            EXPECT_FALSE(s.info.hasPartitioningParameter()) << point;
            EXPECT_EQ(s.info.getLocationCount(), 0u) << point;
            EXPECT_TRUE(s.info.getHashPartitionAssignment().empty()) << point;
            EXPECT_TRUE(s.info.getRangeSpecs().empty()) << point;
        }
    }
}

// ------------------------------------------------------------ parse information

TEST(ParseInfo, TranslatorIndexesCountsAndLocations)
{
    // An input/output parameter counts on both sides, so three parameters give two inputs and two
    // outputs.
    Statement s;
    s.addParameter(TypeCode_INT, 10, 0, ParameterMode_input);
    s.addParameter(TypeCode_INT, 10, 0, ParameterMode_inoutput);
    s.addParameter(TypeCode_BLOB, 10, 0, ParameterMode_output);
    EXPECT_EQ(s.info.getInputParameterCount(), 2u);
    EXPECT_EQ(s.info.getOutputParameterCount(), 2u);
    EXPECT_EQ(s.info.getOutputParameterTypes().size(), 2u);
    EXPECT_FALSE(s.info.hasLOB());  // a LOB OUT parameter does not count
    // Indexes start at 1, so 0, one past the last parameter and the largest number have no
    // translator and must give null rather than read outside the list.
    for (std::uint32_t index : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(s.info.getParameterTranslator(index), nullptr) << index;
        EXPECT_EQ(s.info.getColumnTranslator(index), nullptr) << index;
    }
    EXPECT_NE(s.info.getParameterTranslator(3), nullptr);
    EXPECT_EQ(s.info.getParameterTranslatorDirectly(1), s.info.getParameterTranslator(1));

    const std::string ids = u32(7) + u32(3) + u32(7);
    // The last argument is the number of bytes, and only whole ids within it are taken: 10 bytes
    // hold the ids 7 and 3, and 2 bytes are left over.
    s.info.setLocations(reinterpret_cast<const unsigned char*>(ids.data()), 3, 10);
    EXPECT_EQ(s.info.getLocationCount(), 2u);
    s.info.setLocations(reinterpret_cast<const unsigned char*>(ids.data()), 3, 12);
    EXPECT_EQ(s.info.getLocationCount(), 2u);  // repeated ids collapse
    EXPECT_EQ(*s.info.getLocations().begin(), 3u);
    // Three bytes hold no whole id, and the earlier locations are replaced rather than kept, so
    // none remain.
    s.info.setLocations(reinterpret_cast<const unsigned char*>(ids.data()), 3, 3);
    EXPECT_EQ(s.info.getLocationCount(), 0u);
}

TEST(ParseInfo, UpdateColumnMetaDataMovesOwnership)
{
    TranslatorTestBed bed;
    EncodedString sql("SELECT * FROM T", KELDOR_StringEncodingType::Ascii, bed.allocator);
    ParseInfo select(&bed.connection, sql, FunctionCode_Select);
    // A collection outside the parse information that owns its column at first, as column
    // information from a later reply would.
    Conversion::TranslatorCollection given(bed.allocator);
    void* at = bed.allocator.allocate(sizeof(BaseOnlyTranslator));
    auto* column = new (at) BaseOnlyTranslator(1, keldor::test::columnDescription(TypeCode_INT, 10), bed.statement);
    handOver(bed.allocator, column, [&] { given.add(column); });
    EXPECT_EQ(select.updateColumnMetaData(&given), &select.getColumnMetaData());
    // After the move the given collection only refers to the column and the parse information owns
    // it, so the column is destroyed once.
    EXPECT_TRUE(given.isReference());
    EXPECT_FALSE(select.getColumnMetaData().isReference());
    EXPECT_EQ(select.getColumnCount(), 1u);
    // Passing the statement's own collection must leave it as it is; moving it onto itself could
    // lose the columns.
    EXPECT_EQ(select.updateColumnMetaData(&select.getColumnMetaData()), &select.getColumnMetaData());

    ParseInfo direct(&bed.connection, sql, ParseInfo::MdxTag());
    EXPECT_TRUE(direct.isExecDirectOnly());
    EXPECT_EQ(direct.getFunctionCode(), FunctionCode_Select);

    ParseInfo insert(&bed.connection, sql, FunctionCode_Insert);
    // An INSERT takes no column information, which the null result tells the caller.
    EXPECT_EQ(insert.updateColumnMetaData(&insert.getColumnMetaData()), nullptr);
}

// Numeric bounds are the server's texts ("." and no grouping): an
// application's global locale with a decimal comma and "." between digit
// groups must not change which range a value falls into.
TEST(RangeRouting, NumericBoundsReadTheSameInAHostileLocale)
{
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    ubxc::allocator& a = ubxc::allocator::internal_global_allocator();
    ParseInfo::RangeSpec spec(a);
    spec.isMultiValueRange = true;
    // Floor and ceiling have different numbers of fraction digits, so they must be compared by
    // value and not by the length of their texts.
    spec.floor.assign("1000.5", 6);
    spec.ceiling.assign("2000.25", 7);
    // Gathers the answers as a list, so the same questions can be asked under both locales. Each
    // value gives four entries: contains_gt for the scales 0, 1 and 2, then contains_eq.
    const auto answers = [&] {
        std::vector<int> out;
        for (const char* v : {"1998.5", "2000.2", "1000.25", "1500", "2000.24"}) {
            const ubxc::string value(v, a);
            // The scale sets the step: 2000.2 + 0.1 is above the ceiling 2000.25, but 2000.2 +
            // 0.01 is below it, so the answer changes between scale 1 and scale 2. A point that
            // was skipped or ended the number would upset such close cases.
            for (int scale : {0, 1, 2}) out.push_back(spec.contains_gt(value, 'B', scale));
            out.push_back(spec.contains_eq(value, 'B'));
        }
        return out;
    };
    const std::vector<int> c = keldor::test::inCLocale(answers);
    // Checks one answer by its value, since two lists could also agree by being wrong in the same
    // way.
    EXPECT_EQ(c[0], 1);  // 2000.25 > 1998.5 + 1
    EXPECT_EQ(c, keldor::test::inHostileLocale(answers));
}

} // namespace

// The parse information's metadata interfaces, translators made by the
// factory, statement ids and its choice of the physical connection, the
// last against the loopback test server's ports (one volume each).
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/properties/DistributionModeTesting.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;
using keldor::test::TranslatorTestBed;
// Exercises ParseInfo at two levels. The first tests build it on a TranslatorTestBed, add
// hand-made parameter and column descriptions and read counts, translators and statement ids back.
// The ParseInfoRoutingTest fixture connects to a loopback server with three ports and mostly
// judges a choice by the port its connection id leads to, so volume numbers and ports must
// correspond. Expected values come from tables, or from a second ParseInfo filled one description
// at a time. Two tests repeat their work under failing allocations through
// sweepAllocationFailures.
constexpr auto ParseInfoTestAscii = KELDOR_StringEncodingType::Ascii;

// Writes each volume as four bytes, least significant first, with nothing between them: {2, 3}
// becomes 02 00 00 00 03 00 00 00.
std::string locationBytes(std::initializer_list<std::uint32_t> volumes) {
    std::string bytes;
    for (std::uint32_t v : volumes)
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((v >> shift) & 0xFF);
    return bytes;
}

// The number of volumes and the number of bytes are passed separately, 2 and 8 for {2, 3}. The
// byte string ends with this helper, so the routing tests also depend on ParseInfo not reading
// through the pointer later.
void setLocations(ParseInfo& info, std::initializer_list<std::uint32_t> volumes) {
    const std::string bytes = locationBytes(volumes);
    info.setLocations(reinterpret_cast<const unsigned char*>(bytes.data()), volumes.size(),
                      static_cast<unsigned>(bytes.size()));
}

// Both interfaces count from 1, so translator 2 is element 1 of the list. With two parameters and
// one column, the first indexes past the end are 3 and 2.
TEST(ParseInfoMetaData, BothInterfacesAnswer1BasedWithNullOutsideTheCount) {
    TranslatorTestBed bed;
    EncodedString sql("SELECT A FROM T WHERE B = ? AND C = ?", ParseInfoTestAscii, bed.allocator);
    ParseInfo info(&bed.connection, sql, FunctionCode_Select);
    ASSERT_TRUE(info.addParameter(keldor::test::parameterDescription(TypeCode_INT, 10), bed.statement, bed.error()));
    ASSERT_TRUE(info.addParameter(keldor::test::parameterDescription(TypeCode_VARCHAR1, 20), bed.statement,
                                  bed.error()));
    ASSERT_TRUE(info.addColumn(keldor::test::columnDescription(TypeCode_BIGINT, 19), bed.statement, bed.error()));
    EXPECT_EQ(std::string(info.getSQL().buffer(), info.getSQL().length()), "SELECT A FROM T WHERE B = ? AND C = ?");

    // The same object seen through its two base interfaces; the results are compared with
    // ParseInfo's own accessors and lists.
    KELDOR::ParameterMetaData& parameters = info;
    KELDOR::ResultSetMetaData& columns = info;
    EXPECT_EQ(parameters.getParameterCount(), 2u);
    EXPECT_EQ(columns.getColumnCount(), 1u);
    EXPECT_EQ(parameters.getCodePage(), 0);
    EXPECT_EQ(columns.getCodePage(), nullptr);
    EXPECT_EQ(parameters.getParameterTranslator(2), info.getParameterTranslators()[1]);
    EXPECT_EQ(parameters.getParameterTranslator(2), info.getParameterTranslatorDirectly(2));
    EXPECT_EQ(columns.getColumnTranslator(1), info.getColumnMetaData()[0]);
    // The public metadata handles pass the application's index unchecked.
    for (std::uint32_t index : {0u, 3u, 0xFFFFFFFFu}) {
        // Index 0 matters most for a 1-based lookup: 0 - 1 wraps to the largest unsigned value,
        // and the bounds check must still refuse it.
        EXPECT_EQ(parameters.getParameterTranslator(index), nullptr) << index;
        EXPECT_EQ(info.getParameterTranslatorDirectly(index), nullptr) << index;
    }
    for (std::size_t index : {std::size_t(0), std::size_t(2), ~std::size_t(0)})
        EXPECT_EQ(columns.getColumnTranslator(index), nullptr) << index;
}

TEST(ParseInfoMetaData, TheColumnListIsReadThroughTheInterface) {
    TranslatorTestBed bed;
    EncodedString sql("SELECT A, B FROM T", ParseInfoTestAscii, bed.allocator);
    ParseInfo info(&bed.connection, sql, FunctionCode_Select);
    // Formats the list afresh at each call, so the same lambda shows the empty list first and the
    // two columns later.
    auto print = [&] {
        ubxc::basic_ostringstream<char> out(bed.allocator);
        out << sqltracecolumn{&info};
        return std::string(out.c_str());
    };
    // Without columns even the heading is left out.
    EXPECT_EQ(print(), "");
    ASSERT_TRUE(info.addColumn(keldor::test::columnDescription(TypeCode_BIGINT, 19), bed.statement, bed.error()));
    ASSERT_TRUE(info.addColumn(keldor::test::columnDescription(TypeCode_DECIMAL, 12, 3), bed.statement,
                               bed.error()));
    // The padding is part of the expectation, trailing blanks included. The BIGINT was described
    // without a fraction and prints 0 as its precision.
    EXPECT_EQ(print(),
              "COLUMNS:\n"
              "INDEX TYPE            LENGTH PREC\n"
              "1     BIGINT          19     0     \n"
              "2     DECIMAL         12     3     \n");
}

// The four cases run through all combinations of decfloatscale and mapdatatypes, so two getters
// that had these settings swapped would fail.
TEST(ParseInfoMetaData, FlagsAreTheConnectionSettingsAtConstruction) {
    struct Case {
        bool decfloatscale, mapdatatypes, cachedviewts;
    };
    for (const Case& k : {Case{false, false, false}, Case{true, false, true}, Case{false, true, false},
                          Case{true, true, true}}) {
        TranslatorTestBed bed;
        KELDOR::ConnectionTesting::setDecfloatScale(bed.connection, k.decfloatscale);
        KELDOR::ConnectionTesting::setMapDataTypes(bed.connection, k.mapdatatypes);
        KELDOR::ConnectionTesting::setCachedViewTs(bed.connection, k.cachedviewts);
        EncodedString sql("SELECT 1", ParseInfoTestAscii, bed.allocator);
        ParseInfo info(&bed.connection, sql, FunctionCode_Select);
        // Flipped after the construction: a getter that asked the connection again would now
        // answer the opposite of k.decfloatscale.
        KELDOR::ConnectionTesting::setDecfloatScale(bed.connection, !k.decfloatscale);  // read once only
        const KELDOR::ParameterMetaData& parameters = info;
        const KELDOR::ResultSetMetaData& columns = info;
        EXPECT_EQ(parameters.decfloatscale(), k.decfloatscale);
        EXPECT_EQ(parameters.mapdatatypes(), k.mapdatatypes);
        EXPECT_EQ(columns.decfloatscale(), k.decfloatscale);
        EXPECT_EQ(columns.mapdatatypes(), k.mapdatatypes);
        // hasmetacolumns has no setting of its own name; it follows the one made by
        // setCachedViewTs.
        EXPECT_EQ(columns.hasmetacolumns(), k.cachedviewts);
    }
}

TEST(ParseInfoTranslators, ModesGiveIndexesOutputIndexesAndCounts) {
    TranslatorTestBed bed;
    EncodedString sql("CALL P(?, ?, ?, ?)", ParseInfoTestAscii, bed.allocator);
    ParseInfo info(&bed.connection, sql, FunctionCode_DBProcedureCall);
    struct Case {
        unsigned char type, mode;
        std::uint32_t index, outputindex;
    };
    // An input parameter's output index repeats its own index, as 4 gives 4. Output and in/out
    // parameters get a running number of their own, so parameters 2, 3 and 5 get 1, 2 and 3.
    const Case cases[] = {{TypeCode_INT, ParameterMode_input, 1, 1},
                          {TypeCode_INT, ParameterMode_inoutput, 2, 1},
                          {TypeCode_BIGINT, ParameterMode_output, 3, 2},
                          {TypeCode_VARCHAR1, ParameterMode_input, 4, 4},
                          {TypeCode_DOUBLE, ParameterMode_inoutput, 5, 3}};
    for (const Case& k : cases) {
        ASSERT_TRUE(info.addParameter(keldor::test::parameterDescription(k.type, 10, 0, k.mode), bed.statement,
                                      bed.error()))
            << bed.errorText();
        // The parameter just added is the last one, so the count is its 1-based index.
        const Conversion::Translator* t = info.getParameterTranslatorDirectly(info.getParameterCount());
        EXPECT_EQ(t->index(), k.index);
        EXPECT_EQ(t->outputIndex(), k.outputindex) << "parameter " << k.index;
    }
    // In/out parameters count on both sides: 1, 2, 4 and 5 are inputs, 2, 3 and 5 are outputs,
    // which makes 4 + 3 for five parameters.
    EXPECT_EQ(info.getInputParameterCount(), 4u);
    EXPECT_EQ(info.getOutputParameterCount(), 3u);
    ASSERT_EQ(info.getOutputParameterTypes().size(), 3u);
    // Element 1 is the second output, which is parameter 3; the list skips pure inputs.
    EXPECT_EQ(info.getOutputParameterTypes()[1], TypeCode_BIGINT);
    EXPECT_FALSE(info.hasLOB());
}

// A good parameter goes first, so the final counts also show that a refusal leaves earlier ones
// alone. The refused one has output mode: an output count or type stored before its translator was
// made would show up.
TEST(ParseInfoTranslators, AnUnsupportedTypeLeavesTheFactorysErrorAndNothingAdded) {
    TranslatorTestBed bed;
    EncodedString sql("SELECT ? FROM T", ParseInfoTestAscii, bed.allocator);
    ParseInfo info(&bed.connection, sql, FunctionCode_Select);
    ASSERT_TRUE(info.addParameter(keldor::test::parameterDescription(TypeCode_INT, 10), bed.statement, bed.error()));
    EXPECT_FALSE(info.addParameter(keldor::test::parameterDescription(200, 10, 0, ParameterMode_output),
                                   bed.statement, bed.error()));
    EXPECT_EQ(bed.errorCode(), -10333);
    // Cleared so that the next check sees the error of addColumn and not the one left by
    // addParameter.
    bed.error().clear();
    EXPECT_FALSE(info.addColumn(keldor::test::columnDescription(200, 10), bed.statement, bed.error()));
    EXPECT_EQ(bed.errorCode(), -10333);
    EXPECT_EQ(info.getParameterCount(), 1u);
    EXPECT_EQ(info.getOutputParameterCount(), 0u);
    EXPECT_TRUE(info.getOutputParameterTypes().empty());
    EXPECT_EQ(info.getColumnCount(), 0u);
}

// The parameters' descriptions as the statement reads them: counts, output
// types and each translator's type and indexes.
std::string parameterShape(ParseInfo& info) {
    // For an INT input and a BIGINT output the text begins "2 in 1 out 1 types", goes on with the
    // code of BIGINT, and ends with one group of type, index and output index per parameter.
    // Comparing two such texts compares all of this at once.
    std::string shape = std::to_string(info.getParameterCount()) + " in " +
                        std::to_string(info.getInputParameterCount()) + " out " +
                        std::to_string(info.getOutputParameterCount()) + (info.hasLOB() ? " lob" : "") + " types";
    for (const DataTypeCodeEnum type : info.getOutputParameterTypes()) shape += " " + std::to_string(type);
    for (std::uint32_t i = 1; i <= info.getParameterCount(); ++i) {
        const Conversion::Translator* t = info.getParameterTranslatorDirectly(i);
        shape += " | " + std::to_string(t->datatype) + ":" + std::to_string(t->index()) + ":" +
                 std::to_string(t->outputIndex());
    }
    return shape;
}

// A reply that describes the parameters again replaces them in one step:
// as if they had been added one by one to a new statement, or not at all
// when a description is refused or memory runs short.
TEST(ParseInfoTranslators, ReplacedDescriptionsTakeTheOldOnesPlaceWholeOrNotAtAll) {
    TranslatorTestBed bed;
    EncodedString sql("CALL P(?, ?, ?, ?)", ParseInfoTestAscii, bed.allocator);
    using Entry = std::pair<unsigned char, unsigned char>;
    // The two lists differ in length, types and modes, so a mixture of old and new descriptions
    // matches neither shape.
    const std::vector<Entry> before = {{TypeCode_INT, ParameterMode_input}, {TypeCode_BIGINT, ParameterMode_output}};
    const std::vector<Entry> after = {{TypeCode_VARCHAR1, ParameterMode_input},
                                      {TypeCode_INT, ParameterMode_inoutput},
                                      {TypeCode_DOUBLE, ParameterMode_output},
                                      {TypeCode_BLOB, ParameterMode_input}};
    // Uses the same arguments as addedOneByOne, length 10 and scale 0, so the two ways differ only
    // in how the descriptions reach the ParseInfo.
    auto describe = [&](const std::vector<Entry>& entries) {
        ubxc::vector<Communication::Protocol::ParameterMetaData> d(bed.allocator);
        for (const auto& [type, mode] : entries) d.push_back(keldor::test::parameterDescription(type, 10, 0, mode));
        return d;
    };
    // The oracle: the same descriptions added one by one.
    auto addedOneByOne = [&](ParseInfo& info, const std::vector<Entry>& entries) {
        // Stops at the first refusal, leaving its error in the bed and the parameters before it in
        // info.
        for (const auto& [type, mode] : entries)
            if (!info.addParameter(keldor::test::parameterDescription(type, 10, 0, mode), bed.statement, bed.error()))
                return false;
        return true;
    };
    std::string beforeShape, afterShape;
    {
        ParseInfo a(&bed.connection, sql, FunctionCode_DBProcedureCall);
        ParseInfo b(&bed.connection, sql, FunctionCode_DBProcedureCall);
        ASSERT_TRUE(addedOneByOne(a, before)) << bed.errorText();
        ASSERT_TRUE(addedOneByOne(b, after)) << bed.errorText();
        beforeShape = parameterShape(a);
        afterShape = parameterShape(b);
        // Were the two shapes equal, the comparisons below could not tell a replacement from a
        // refusal.
        ASSERT_NE(beforeShape, afterShape);
    }

    // Each refusal answers the error that adding its descriptions one by one
    // answers.
    const struct {
        // In both rows a valid INT input comes before the refused entry, so a replacement that
        // worked directly on the live lists would leave a visible change.
        const char* name;
        std::vector<Entry> entries;
    } refusals[] = {
        {"a type without a translator", {{TypeCode_INT, ParameterMode_input}, {200, ParameterMode_output}}},
        {"an unknown mode", {{TypeCode_INT, ParameterMode_input}, {TypeCode_INT, 7}}},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        int expected = 0;
        {
            // The oracle shares the bed's error object with the ParseInfo checked below, so its
            // code is saved and the error cleared before the real call.
            ParseInfo oracle(&bed.connection, sql, FunctionCode_DBProcedureCall);
            ASSERT_FALSE(addedOneByOne(oracle, r.entries));
            expected = bed.errorCode();
            ASSERT_NE(0, expected);
            bed.error().clear();
        }
        ParseInfo info(&bed.connection, sql, FunctionCode_DBProcedureCall);
        ASSERT_TRUE(addedOneByOne(info, before)) << bed.errorText();
        // The address is kept because an equal shape is not enough: after a refusal the old
        // translator itself must still be in place, not a new one like it. Pointers handed out
        // earlier therefore stay valid.
        const Conversion::Translator* first = info.getParameterTranslatorDirectly(1);
        EXPECT_FALSE(info.replaceParameterDescriptions(describe(r.entries), bed.statement, bed.error()));
        EXPECT_EQ(expected, bed.errorCode());
        bed.error().clear();
        EXPECT_EQ(beforeShape, parameterShape(info));
        EXPECT_EQ(first, info.getParameterTranslatorDirectly(1));
        // The same object must still accept a good list after the refusal, which shows that
        // nothing of the failed attempt lingers.
        ASSERT_TRUE(info.replaceParameterDescriptions(describe(after), bed.statement, bed.error())) << bed.errorText();
        EXPECT_EQ(afterShape, parameterShape(info));
    }

    // Built before the sweep, so the failing allocations fall on the ParseInfo and its replacement
    // rather than on the making of the input.
    const ubxc::vector<Communication::Protocol::ParameterMetaData> replacement = describe(after);
    const size_t points = keldor::test::sweepAllocationFailures(bed.allocator, [&] {
        ParseInfo info(&bed.connection, sql, FunctionCode_DBProcedureCall);
        // A round whose setup already failed has no old descriptions to compare with and says
        // nothing about the replacement.
        if (!addedOneByOne(info, before)) return;
        ASSERT_EQ(beforeShape, parameterShape(info));
        // Stays false when the replacement throws, so a returned false and a bad_alloc both demand
        // the old shape afterwards, and only a returned true demands the new one.
        bool replaced = false;
        try {
            replaced = info.replaceParameterDescriptions(replacement, bed.statement, bed.error());
        } catch (const ubxc::bad_alloc&) {
        }
        EXPECT_EQ(replaced ? afterShape : beforeShape, parameterShape(info));
    });
    // The lower bound keeps the sweep from passing when it met hardly any allocations.
    EXPECT_GT(points, 8u);
}

// One body takes in a parameter that is both input and output, a column and a statement id, so
// failures can strike while any of the three is being stored.
TEST(ParseInfoTranslators, AllocationFailuresLeakNothing) {
    TranslatorTestBed bed;
    EncodedString sql("SELECT A FROM T WHERE B = ?", ParseInfoTestAscii, bed.allocator);
    const size_t points = keldor::test::sweepAllocationFailures(bed.allocator, [&] {
        ParseInfo info(&bed.connection, sql, FunctionCode_Select);
        info.addParameter(keldor::test::parameterDescription(TypeCode_INT, 10, 0, ParameterMode_inoutput),
                          bed.statement, bed.error());
        info.addColumn(keldor::test::columnDescription(TypeCode_VARCHAR1, 20), bed.statement, bed.error());
        info.recordStatementID(StatementID{{1, 2, 3, 4, 5, 6, 7, 8}, 4});
        // The results of the calls above are not looked at. A failed allocation has to leave the
        // body as an exception, because a parameter refused with false would arrive here with a
        // count of 0.
        EXPECT_EQ(info.getParameterCount(), 1u);
    });
    EXPECT_GT(points, 4u);
}

TEST(ParseInfoStatementIDs, OnePerPhysicalConnectionAndTheNilIDOtherwise) {
    TranslatorTestBed bed;
    EncodedString sql("SELECT 1", ParseInfoTestAscii, bed.allocator);
    ParseInfo info(&bed.connection, sql, FunctionCode_Select);
    // Fills the whole id with one byte value, so an entry that was copied or replaced only in part
    // shows in the byte loop below.
    auto id = [](unsigned char first, int cstamp) {
        StatementID s;
        std::memset(s.m_statementid, first, sizeof s.m_statementid);
        s.m_cstamp = cstamp;
        return s;
    };
    info.recordStatementID(id(0xA1, 3));
    info.recordStatementID(id(0xB2, 5));
    info.recordStatementID(id(0xC3, 3));  // a new prepare on connection 3
    // Three ids were recorded under two stamps; the second one for stamp 3 took the place of the
    // first.
    EXPECT_EQ(info.getStatementIDs().size(), 2u);
    struct Case {
        int cstamp;
        unsigned char first;
        int expectedcstamp;
    };
    // Stamp 3 must give the later id, C3 and not A1, while 5 is unaffected by that overwrite.
    // Stamp 7 was never recorded and gets the nil id with stamp 0, as does a search for 0 itself.
    for (const Case& k : {Case{3, 0xC3, 3}, Case{5, 0xB2, 5}, Case{7, 0, 0}, Case{0, 0, 0}}) {
        const StatementID& s = info.getStatementID(k.cstamp);
        EXPECT_EQ(s.m_cstamp, k.expectedcstamp) << k.cstamp;
        for (unsigned char byte : s.m_statementid) EXPECT_EQ(byte, k.first) << k.cstamp;
    }
    ParseInfo other(&bed.connection, sql, FunctionCode_Select);
    // Addresses are compared, not contents: two objects asked for two different unknown stamps
    // must return the same static object.
    EXPECT_EQ(&other.getStatementID(9), &info.getStatementID(7)) << "one shared nil id";
}

TEST(ParseInfoConnectionChoice, UpdateCommandsByFunctionCode) {
    TranslatorTestBed bed;
    EncodedString sql("X", ParseInfoTestAscii, bed.allocator);
    // Listed apart from the switch in isUpdateCommand, so the two have to be changed together when
    // a function code becomes an update.
    const std::set<int> updates = {FunctionCode_Insert, FunctionCode_Update, FunctionCode_Delete,
                                   FunctionCode_SelectForUpdate, FunctionCode_DBProcedureCall,
                                   FunctionCode_DBProcedureCallWithResultSet};
    // Trying the codes in between as well catches one that is wrongly taken for an update. Codes
    // above 40 are not tried, so a higher one would need a larger bound.
    for (int code = 0; code <= 40; ++code) {
        ParseInfo info(&bed.connection, sql, static_cast<FunctionCodeEnum>(code));
        EXPECT_EQ(info.isUpdateCommand(), updates.count(code) == 1) << code;
    }
    // This constructor is given no function code, and the statement must then not be routed as an
    // update.
    ParseInfo direct(&bed.connection, sql, ParseInfo::MdxTag());
    EXPECT_FALSE(direct.isUpdateCommand());
}

// A connection to the loopback server's three ports; port index i serves
// volume i + 1.
class ParseInfoRoutingTest : public ::testing::Test {
protected:
    // The user has to exist on the server before the connect. A failed ASSERT here is fatal, so
    // the test body does not run on an unconnected fixture.
    void SetUp() override {
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(bed.ok);
        keldor::test::addServerUser(server, "PIUSER", "Pi-Secret-1");
        ConnectProperties p(bed.runtime.global_allocator());
        // The first port serves volume 1, so the session opened here is on none of the volumes 2
        // and 3 that the routing tests ask for.
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        ASSERT_EQ(KELDOR_OK, c.connect(host.c_str(), -3, "KELDOR", -3, "PIUSER", -3, "Pi-Secret-1", -3,
                                       ParseInfoTestAscii, p, nullptr))
            << bed.errorText();
    }
    // The server port the physical connection `id` talks to.
    int portOf(int id) {
        // An unknown id or a session without a location answers 0, which is no port a server
        // listens on, so the comparison fails instead of dereferencing null.
        PhysicalConnectionPtr session = c.getPhysicalConnections().getConnection(id);
        return session && session->getLocation() ? session->getLocation()->getPort() : 0;
    }
    // Expects a volume from 1 to 3; volume 1 is ports[0], and 0 would index outside the ports.
    int portOfVolume(unsigned volume) { return server.ports[volume - 1]; }

    // The order of these members matters: c, sql and error are built from bed and must follow it.
    // Destruction runs backwards, so the connection goes before the server it talks to.
    keldor::test::LoopbackServer server{3};
    keldor::test::ConnectingTestBed bed;
    Connection& c = bed.connection;
    EncodedString sql{"SELECT * FROM T", ParseInfoTestAscii, bed.runtime.global_allocator()};
    Error error{bed.runtime.createSpinlock(bed.runtime.global_allocator()), bed.runtime.global_allocator()};
};

// Every statement distribution mode crossed with update statements
// distributed and kept: a mode that routes statements sends a query, and a
// write when updates are distributed, to the port of its volume; every
// other choice stays on the primary connection.
TEST_F(ParseInfoRoutingTest, AVolumeGoesToItsPortUnlessUpdatesStayOnThePrimary) {
    // Both have the same text and connection and differ only in the function code, so a different
    // choice comes from isUpdateCommand().
    ParseInfo select(&c, sql, FunctionCode_Select);
    ParseInfo insert(&c, sql, FunctionCode_Insert);
    const int primary = c.getPrimaryConnection();
    ASSERT_NE(primary, 0);
    // A distribution mode that has no row in the table would be skipped silently by the loop
    // below; it is reported here instead.
    EXPECT_EQ(std::vector<std::string>{}, keldor::test::distributionModesWithoutRow());
    struct Case {
        ParseInfo* info;
        bool distributeupdates;
        unsigned volume;
        unsigned portvolume;  // the port of a routed choice; 0: the primary connection
    };
    // A write on a volume may move the primary connection there, so the
    // distributed insert comes last.
    const Case cases[] = {{&select, false, 2, 2}, {&select, false, 3, 3}, {&select, true, 0xFFFFFFFFu, 0},
                          {&insert, false, 3, 0}, {&insert, false, 2, 0}, {&insert, true, 3, 3}};
    for (const keldor::test::DistributionModeRow& m : keldor::test::distributionModeRows()) {
        KELDOR::ConnectionTesting::setDistributionMode(c, keldor::test::modeOf(m));
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(m.property) +
                         (k.info == &insert ? ", insert" : ", select") +
                         (k.distributeupdates ? ", updates distributed" : ", updates kept"));
            KELDOR::ConnectionTesting::setDistributeUpdateStatements(c, k.distributeupdates);
            // Taken before the choice: a session chosen for a volume may
            // become the primary one.
            const int primaryBefore = c.getPrimaryConnection();
            const int id = k.info->selectPhysicalConnection(k.volume, error);
            ASSERT_NE(id, 0) << error.getErrorText();
            // A 0 has two sources: the case itself, such as a kept insert or volume 0xFFFFFFFF, or
            // a mode that does not route statements. For an insert on volume 3 with updates
            // distributed, a routing mode gives 3 and any other mode gives 0.
            const unsigned portvolume = m.routesStatements ? k.portvolume : 0;
            // The primary is checked by its id, which is known beforehand. A routed choice may
            // open a new session with an id nobody can predict, so its port is checked.
            if (portvolume == 0) EXPECT_EQ(id, primaryBefore) << k.volume;
            else EXPECT_EQ(portOf(id), portOfVolume(portvolume)) << k.volume;
        }
    }
}

TEST_F(ParseInfoRoutingTest, TheLocationSetIsWalkedRoundRobinAndServedWhole) {
    KELDOR::ConnectionTesting::setPartitionSelectionStrategy(c, Connection::STRATEGY_ROUNDROBIN);
    ParseInfo select(&c, sql, FunctionCode_Select);
    setLocations(select, {2, 3});
    std::set<int> ports;
    // Four choices over two volumes reach each of them twice when the walk alternates. The set
    // ignores the order, so the starting volume does not matter.
    for (int i = 0; i < 4; ++i) ports.insert(portOf(select.selectPhysicalConnection(error)));
    EXPECT_EQ(ports, (std::set<int>{portOfVolume(2), portOfVolume(3)}));
    // The index must stay inside the set of two volumes, so after the last one it has to wrap to
    // 0.
    EXPECT_LT(select.getCurrentLocationIndex(), 2u) << "the kept position advances";

    // One volume needs no distributed transaction: its own connection.
    ParseInfo single(&c, sql, FunctionCode_Select);
    setLocations(single, {3});
    ClientConnectionIDSet all(bed.runtime.global_allocator());
    ASSERT_TRUE(single.getAllPhysicalConnections(all, error)) << bed.errorCode() << bed.errorText();
    // The size is checked before all.begin() is dereferenced, which an empty set would not allow.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(portOf(*all.begin()), portOfVolume(3));
    // Several volumes start a distributed transaction first, then give the
    // connection of each volume.
    error.clear();
    all.clear();
    ASSERT_TRUE(select.getAllPhysicalConnections(all, error)) << error.getErrorText();
    // Ports are collected instead of ids, since the ids depend on which sessions were opened
    // before.
    std::set<int> allPorts;
    for (int id : all) allPorts.insert(portOf(id));
    EXPECT_EQ(allPorts, (std::set<int>{portOfVolume(2), portOfVolume(3)}));

    // An undistributed update, and an empty location set, stay on the primary.
    KELDOR::ConnectionTesting::setDistributeUpdateStatements(c, false);
    ParseInfo insert(&c, sql, FunctionCode_Insert);
    setLocations(insert, {2, 3});
    EXPECT_EQ(insert.selectPhysicalConnection(error), c.getPrimaryConnection());
    // The set still holds the two connections found for the select, so the expected single id also
    // requires that the call replaces the content and does not add to it.
    ASSERT_TRUE(insert.getAllPhysicalConnections(all, error));
    EXPECT_EQ(std::set<int>(all.begin(), all.end()), std::set<int>{c.getPrimaryConnection()});
    // Empties the location set of a statement that was routed to volumes 2 and 3 above, so the
    // primary is now the only answer left to it.
    select.clearLocation();
    EXPECT_EQ(select.selectPhysicalConnection(error), c.getPrimaryConnection());
}

TEST_F(ParseInfoRoutingTest, TheCallTraceEndsWithTheChoice) {
    ParseInfo select(&c, sql, FunctionCode_Select);
    setLocations(select, {3});
    ClientConnectionIDSet all(bed.runtime.global_allocator());
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("d");
    // The explicit volume 2 decides here; the stored location {3} is used only by the
    // getAllPhysicalConnections call that follows.
    const int id = select.selectPhysicalConnection(2, error);
    ASSERT_TRUE(select.getAllPhysicalConnections(all, error));
    const std::string traced = trace.stop();
    // Each frame closes with its own result, the select's right before the
    // next call begins.
    EXPECT_NE(traced.find(">ParseInfo::selectPhysicalConnection\n"), std::string::npos) << traced;
    // The result, the line end and the opening of the next call are searched as one string, so a
    // trace line between the two frames would make the search fail.
    EXPECT_NE(traced.find("<=" + std::to_string(id) + "\n>ParseInfo::getAllPhysicalConnections\n"), std::string::npos)
        << traced;
    const std::string last = "<=true\n";
    // Without this a trace shorter than the expected ending would make the subtraction below wrap
    // around, and substr would throw.
    ASSERT_GE(traced.size(), last.size());
    EXPECT_EQ(traced.substr(traced.size() - last.size()), last) << traced;
}

}  // namespace

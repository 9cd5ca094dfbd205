// The base bodies of the operation table: every refusal with its error,
// position and type names, and what the base answers for its queries.
#include <gtest/gtest.h>

#include <functional>

#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "api/Communication/Protocol/LobParts.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::BaseOnlyTranslator;
using L = KELDOR_Length;
using PP = Communication::Protocol::ParametersPart;

// One row of the refusal table: what to call and what the error must then say. The call is kept as
// a function object because the operations have many different signatures, and a lambda brings
// each down to a translator and an item.
struct Refusal {
    // Serves as the label in failure output, and is also searched for "LOBOutput" to decide
    // whether the handle is checked. The wording of a row's name therefore matters.
    const char* operation;
    std::function<KELDOR_Retcode(Translator&, ConnectionItem&)> call;
    const char* hosttype;  // null: the piecewise refusal
    // Gives the direction, and with it the side on which the column's INT is expected: true puts
    // INT first as source, false puts it last as target. It has no effect on piecewise rows.
    bool output;
};

// Runs the base bodies through a translator that adds no conversions of its own. Position 2 and
// type INT are fixed for all rows, so each expected text follows from the row's host type and
// direction alone.
TEST(TranslatorDefaults, EveryBaseBodyRefusesWithPositionAndTypeNames) {
    TranslatorTestBed bed;
    // Column 2 of type INT.
    BaseOnlyTranslator t(2, keldor::test::columnDescription(Communication::Protocol::TypeCode_INT, 10),
                         bed.statement);
    // Sixteen bytes stand in for row data as well as input data. The base bodies do not read them,
    // so the contents have no bearing on the result.
    static const unsigned char row[16] = {1};
    const unsigned char* rd = row;
    char buf[64];
    KELDOR_DecFloat df[16];
    // The length indicator and the two offsets are shared by all rows. The indicator gets a fresh
    // marker value before each call, so a write by an earlier row could not hide a later one.
    L li = 0, dataoffset = 0, offset = 1;
    LOBData lob{};
    // Two kinds of part are needed because appendBinaryInput and appendUTF8Input are overloaded on
    // the part type. Passing part or wl selects the overload under test.
    PP part;
    Communication::Protocol::WriteLOBRequestPart wl;
    // One variable per native type, since its declared type is what selects the translateOutput or
    // translateInput overload. They are passed by reference, and the base bodies neither read nor
    // write them, so they need no start value.
    signed char i1; short i2; int i4; std::int64_t i8; unsigned char u1; unsigned short u2; unsigned u4;
    std::uint64_t u8; float f; double d; tagDATE_STRUCT ds; tagSQL_TIME_STRUCT ts; tagSQL_TIMESTAMP_STRUCT tss;
    SQL_NUMERIC_STRUCT ns{}; GUID g{};
    const unsigned char* in = row;
    // The lambdas capture the locals by reference, so each call sees the values the loop has just
    // set and not those from when the table was built. It also means the table must not outlive
    // these locals. A row holds its label, the call, the host type as the message spells it, and
    // the direction. A new operation needs one more row and no change to the loop.
    const std::vector<Refusal> refusals = {
        {"translateOutput(char)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, i1, &li, c); }, "INT1", true},
        {"translateOutput(short)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, i2, &li, c); }, "INT2", true},
        {"translateOutput(int)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, i4, &li, c); }, "INT4", true},
        {"translateOutput(int64_t)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, i8, &li, c); }, "INT8", true},
        {"translateOutput(unsigned char)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, u1, &li, c); }, "UINT1", true},
        {"translateOutput(unsigned short)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, u2, &li, c); }, "UINT2", true},
        {"translateOutput(unsigned int)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, u4, &li, c); }, "UINT4", true},
        {"translateOutput(uint64_t)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, u8, &li, c); }, "UINT8", true},
        {"translateOutput(float)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, f, &li, c); }, "FLOAT", true},
        {"translateOutput(double)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, d, &li, c); }, "DOUBLE", true},
        {"translateOutput(date)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, ds, &li, c); }, "DATE", true},
        {"translateOutput(time)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, ts, &li, c); }, "TIME", true},
        {"translateOutput(timestamp)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, tss, &li, c); }, "TIMESTAMP", true},
        {"translateOutput(numeric)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, ns, &li, c); }, "NUMERIC", true},
        {"translateOutput(GUID)", [&](Translator& x, ConnectionItem& c) { return x.translateOutput(rd, g, &li, c); }, "GUID", true},
        {"translateBinaryOutput", [&](Translator& x, ConnectionItem& c) { return x.translateBinaryOutput(rd, buf, 64, &li, c); }, "BINARY", true},
        {"translateAsciiOutput", [&](Translator& x, ConnectionItem& c) { return x.translateAsciiOutput(rd, buf, 64, &li, true, false, c, nullptr); }, "ASCII", true},
        {"translateUCS2Output BE", [&](Translator& x, ConnectionItem& c) { return x.translateUCS2Output(rd, buf, false, 64, &li, true, c); }, "UCS2 (BE)", true},
        {"translateUCS2Output LE", [&](Translator& x, ConnectionItem& c) { return x.translateUCS2Output(rd, buf, true, 64, &li, true, c); }, "UCS2 (LE)", true},
        {"translateUTF8Output", [&](Translator& x, ConnectionItem& c) { return x.translateUTF8Output(rd, buf, 64, &li, true, c); }, "UTF8", true},
        {"translateUCS4LEOutput", [&](Translator& x, ConnectionItem& c) { return x.translateUCS4LEOutput(rd, buf, 64, &li, true, c); }, "UCS4 LE", true},
        {"translateUCS4BEOutput", [&](Translator& x, ConnectionItem& c) { return x.translateUCS4BEOutput(rd, buf, 64, &li, true, c); }, "UCS4 BE", true},
        {"translateIBMDecFloatOutput", [&](Translator& x, ConnectionItem& c) { return x.translateIBMDecFloatOutput(rd, df, 16, &li, c); }, "DECFLOAT(IBM)", true},
        {"translateIntelDecFloatOutput", [&](Translator& x, ConnectionItem& c) { return x.translateIntelDecFloatOutput(rd, df, 16, &li, c); }, "DECFLOAT(INTEL)", true},
        {"translateDecimalOutput", [&](Translator& x, ConnectionItem& c) { return x.translateDecimalOutput(rd, buf, 64, &li, c); }, "DECIMAL", true},
        {"translateOmsTimestampOutput", [&](Translator& x, ConnectionItem& c) { return x.translateOmsTimestampOutput(rd, buf, 64, &li, c); }, "OMSTIMESTAMP", true},
        {"translateOmsPacked_8_3_Output", [&](Translator& x, ConnectionItem& c) { return x.translateOmsPacked_8_3_Output(rd, buf, 64, &li, c); }, "PACKED(8,3)", true},
        {"translateOmsPacked_15_3_Output", [&](Translator& x, ConnectionItem& c) { return x.translateOmsPacked_15_3_Output(rd, buf, 64, &li, c); }, "PACKED(15,3)", true},
        {"appendBinaryOutput", [&](Translator& x, ConnectionItem& c) { return x.appendBinaryOutput(rd, buf, 64, &li, c, dataoffset, offset, nullptr); }, nullptr, true},
        {"appendAsciiOutput", [&](Translator& x, ConnectionItem& c) { return x.appendAsciiOutput(rd, buf, 64, &li, true, false, c, dataoffset, offset, nullptr, nullptr); }, nullptr, true},
        {"appendUTF8Output", [&](Translator& x, ConnectionItem& c) { return x.appendUTF8Output(rd, buf, 64, &li, true, c, dataoffset, offset, nullptr); }, nullptr, true},
        {"appendUCS4LEOutput", [&](Translator& x, ConnectionItem& c) { return x.appendUCS4LEOutput(rd, buf, 64, &li, true, c, dataoffset, offset, nullptr); }, nullptr, true},
        {"appendUCS4BEOutput", [&](Translator& x, ConnectionItem& c) { return x.appendUCS4BEOutput(rd, buf, 64, &li, true, c, dataoffset, offset, nullptr); }, nullptr, true},
        {"appendUCS2Output", [&](Translator& x, ConnectionItem& c) { return x.appendUCS2Output(rd, buf, false, 64, &li, true, c, dataoffset, offset, nullptr); }, nullptr, true},
        {"translateBinaryLOBOutput", [&](Translator& x, ConnectionItem& c) { return x.translateBinaryLOBOutput(rd, lob, &li, c, 0, nullptr); }, "BLOB", true},
        {"translateAsciiLOBOutput", [&](Translator& x, ConnectionItem& c) { return x.translateAsciiLOBOutput(rd, lob, &li, c, 0, nullptr); }, "ASCII CLOB", true},
        {"translateUCS2LOBOutput BE", [&](Translator& x, ConnectionItem& c) { return x.translateUCS2LOBOutput(rd, lob, false, &li, c, 0, nullptr); }, "UCS2 CLOB (BE)", true},
        {"translateUCS2LOBOutput LE", [&](Translator& x, ConnectionItem& c) { return x.translateUCS2LOBOutput(rd, lob, true, &li, c, 0, nullptr); }, "UCS2 CLOB (LE)", true},
        {"translateUTF8LOBOutput", [&](Translator& x, ConnectionItem& c) { return x.translateUTF8LOBOutput(rd, lob, &li, c, 0, nullptr); }, "UTF8 CLOB", true},
        {"translateBinaryInput", [&](Translator& x, ConnectionItem& c) { return x.translateBinaryInput(part, c, in, &li, 4); }, "BINARY", false},
        {"appendBinaryInput", [&](Translator& x, ConnectionItem& c) { return x.appendBinaryInput(part, c, in, &li, 4, offset, nullptr, false); }, "BINARY", false},
        {"appendBinaryInput(LOB)", [&](Translator& x, ConnectionItem& c) { return x.appendBinaryInput(wl, c, in, &li, 4, offset, nullptr); }, "BINARY", false},
        {"translateAsciiInput", [&](Translator& x, ConnectionItem& c) { return x.translateAsciiInput(part, c, in, &li, 4, true, false); }, "ASCII", false},
        {"appendAsciiInput(LOB)", [&](Translator& x, ConnectionItem& c) { return x.appendAsciiInput(wl, c, in, &li, 4, true, false, offset, nullptr); }, "ASCII", false},
        {"translateUCS2BEInput", [&](Translator& x, ConnectionItem& c) { return x.translateUCS2BEInput(part, c, in, &li, 4, true); }, "UCS2 (BE)", false},
        {"appendUCS2BEInput(LOB)", [&](Translator& x, ConnectionItem& c) { return x.appendUCS2BEInput(wl, c, in, &li, 4, true, offset, nullptr); }, "UCS2 (BE)", false},
        {"translateUCS2LEInput", [&](Translator& x, ConnectionItem& c) { return x.translateUCS2LEInput(part, c, in, &li, 4, true); }, "UCS2 (LE)", false},
        {"appendUCS2LEInput(LOB)", [&](Translator& x, ConnectionItem& c) { return x.appendUCS2LEInput(wl, c, in, &li, 4, true, offset, nullptr); }, "UCS2 (LE)", false},
        {"translateUCS4LEInput", [&](Translator& x, ConnectionItem& c) { return x.translateUCS4LEInput(part, c, in, &li, 4, true); }, "UCS4 LE", false},
        {"appendUCS4LEInput(LOB)", [&](Translator& x, ConnectionItem& c) { return x.appendUCS4LEInput(wl, c, in, &li, 4, true, offset, nullptr); }, "UCS4 LE", false},
        {"translateUCS4BEInput", [&](Translator& x, ConnectionItem& c) { return x.translateUCS4BEInput(part, c, in, &li, 4, true); }, "UCS4 BE", false},
        {"appendUCS4BEInput(LOB)", [&](Translator& x, ConnectionItem& c) { return x.appendUCS4BEInput(wl, c, in, &li, 4, true, offset, nullptr); }, "UCS4 BE", false},
        {"translateUTF8Input", [&](Translator& x, ConnectionItem& c) { return x.translateUTF8Input(part, c, in, &li, 4, true); }, "UTF8", false},
        {"appendUTF8Input", [&](Translator& x, ConnectionItem& c) { return x.appendUTF8Input(part, c, in, &li, 4, true, offset, nullptr, false); }, "UTF8", false},
        {"appendUTF8Input(LOB)", [&](Translator& x, ConnectionItem& c) { return x.appendUTF8Input(wl, c, in, &li, 4, true, offset, nullptr); }, "UTF8", false},
        {"translateInput(char)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, i1, nullptr); }, "INT1", false},
        {"translateInput(short)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, i2, nullptr); }, "INT2", false},
        {"translateInput(int)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, i4, nullptr); }, "INT4", false},
        {"translateInput(int64_t)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, i8, nullptr); }, "INT8", false},
        {"translateInput(unsigned char)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, u1, nullptr); }, "UINT1", false},
        {"translateInput(unsigned short)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, u2, nullptr); }, "UINT2", false},
        {"translateInput(unsigned int)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, u4, nullptr); }, "UINT4", false},
        {"translateInput(uint64_t)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, u8, nullptr); }, "UINT8", false},
        {"translateInput(double)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, d, nullptr); }, "DOUBLE", false},
        {"translateInput(float)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, f, nullptr); }, "FLOAT", false},
        {"translateInput(date)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, ds, nullptr); }, "DATE", false},
        {"translateInput(time)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, ts, nullptr); }, "TIME", false},
        {"translateInput(timestamp)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, tss, nullptr); }, "TIMESTAMP", false},
        {"translateInput(numeric)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, ns, 64u, nullptr); }, "NUMERIC", false},
        {"translateInput(GUID)", [&](Translator& x, ConnectionItem& c) { return x.translateInput(part, c, g, nullptr); }, "GUID", false},
        {"translateDecimalInput", [&](Translator& x, ConnectionItem& c) { return x.translateDecimalInput(part, c, in, &li, 4, nullptr); }, "DECIMAL", false},
        {"translateIBMDecFloatInput", [&](Translator& x, ConnectionItem& c) { return x.translateIBMDecFloatInput(part, c, df, &li, 8, nullptr); }, "DECFLOAT(IBM)", false},
        {"translateIntelDecFloatInput", [&](Translator& x, ConnectionItem& c) { return x.translateIntelDecFloatInput(part, c, df, &li, 8, nullptr); }, "DECFLOAT(INTEL)", false},
        {"translateOmsPacked_8_3_Input", [&](Translator& x, ConnectionItem& c) { return x.translateOmsPacked_8_3_Input(part, c, in, &li, 8, nullptr); }, "PACKED(8,3)", false},
        {"translateOmsPacked_15_3_Input", [&](Translator& x, ConnectionItem& c) { return x.translateOmsPacked_15_3_Input(part, c, in, &li, 8, nullptr); }, "PACKED(15,3)", false},
        {"translateOmsTimestampInput", [&](Translator& x, ConnectionItem& c) { return x.translateOmsTimestampInput(part, c, in, &li, 8, nullptr); }, "OMSTIMESTAMP", false},
        {"translateBinaryLOBInput", [&](Translator& x, ConnectionItem& c) { return x.translateBinaryLOBInput(part, c, lob, &li, 0); }, "BLOB", false},
        {"translateAsciiLOBInput", [&](Translator& x, ConnectionItem& c) { return x.translateAsciiLOBInput(part, c, lob, &li, 0); }, "ASCII CLOB", false},
        {"translateUCS2BELOBInput", [&](Translator& x, ConnectionItem& c) { return x.translateUCS2BELOBInput(part, c, lob, &li, 0); }, "UCS2 CLOB (BE)", false},
        {"translateUCS2LELOBInput", [&](Translator& x, ConnectionItem& c) { return x.translateUCS2LELOBInput(part, c, lob, &li, 0); }, "UCS2 CLOB (LE)", false},
        {"translateUTF8LOBInput", [&](Translator& x, ConnectionItem& c) { return x.translateUTF8LOBInput(part, c, lob, &li, 0); }, "UTF8 CLOB", false},
        {"translateCESU8LOBInput", [&](Translator& x, ConnectionItem& c) { return x.translateCESU8LOBInput(part, c, lob, &li, 0); }, "CESU8 CLOB", false},
        {"translateUTF16BELOBInput", [&](Translator& x, ConnectionItem& c) { return x.translateUTF16BELOBInput(part, c, lob, &li, 0); }, "UTF16 CLOB (BE)", false},
        {"translateUTF16LELOBInput", [&](Translator& x, ConnectionItem& c) { return x.translateUTF16LELOBInput(part, c, lob, &li, 0); }, "UTF16 CLOB (LE)", false},
        {"translateQUIBStreamInput", [&](Translator& x, ConnectionItem& c) { return x.translateQUIBStreamInput(part, c, nullptr, &li, 0); }, "QUIB STREAM", false},
    };
    for (const Refusal& r : refusals) {
        // All rows share the same checks, so without this label a failure would not show which
        // operation caused it.
        SCOPED_TRACE(r.operation);
        // Clears the error of the previous row. Almost all rows expect the same code, so a body
        // that reported nothing would otherwise pass on what its predecessor left behind.
        bed.error().clear();
        // Starts from a handle that is wrong in both fields, number 77 and no item. The later
        // check can then pass only if the body really set the number to none and filled in the
        // item.
        lob = LOBData{LOBNumber(77), nullptr};
        // A marker, not a length: still finding 77 after the call shows that the indicator was not
        // touched.
        li = 77;
        // The item is the same bed.statement whose error object the checks below read, because the
        // refusals report on the item they are given.
        EXPECT_EQ(r.call(t, bed.statement), KELDOR_NOT_OK);
        EXPECT_EQ(li, 77);  // nothing written
        // Rows without a host type expect the piecewise error, which has its own code, its own SQL
        // state and a text with the position but no types.
        if (r.hosttype == nullptr) {
            EXPECT_EQ(bed.errorCode(), -10323);
            EXPECT_STREQ(bed.error().getSQLState(), "HY019");
            EXPECT_EQ(bed.errorText(),
                      "Non-character and non-binary data for parameter/column (2) was tried to read piecewise");
            // The type name checks below do not apply to these rows, and building a string from
            // the null host type would be undefined.
            continue;
        }
        EXPECT_EQ(bed.errorCode(), -10404);
        // Puts the two names in the order of the data flow. For "translateOutput(short)" the text
        // must end in source type INT and target type INT2, for "translateInput(short)" in source
        // type INT2 and target type INT.
        const std::string source = r.output ? "INT" : r.hosttype;
        const std::string target = r.output ? r.hosttype : "INT";
        EXPECT_EQ(bed.errorText(), "Conversion not supported for parameter/column (2), source type " + source +
                                       " and target type " + target);
        // Matches the five LOB output rows, both UCS2 byte orders included. Rows such as
        // "appendBinaryInput(LOB)" or "translateBinaryLOBInput" do not contain the word and are
        // left out, since input bodies do not reset the handle.
        if (std::string(r.operation).find("LOBOutput") != std::string::npos) {
            EXPECT_EQ(lob.lobdata, LOBNumber::none);
            // The handle must point to the very item of the call, which also shows that the null
            // set before the call was replaced.
            EXPECT_EQ(lob.connectionitem, &bed.statement);
        }
    }
}

// Covers what the refusal table leaves out: the plain queries, and the bodies that take a
// Parameter, return a LOB object or report on another error object. The order matters, because
// several steps read the error left by the call just before them.
TEST(TranslatorDefaults, BaseQueriesAndTheBodiesThatRefuseElsewhere) {
    TranslatorTestBed bed;
    // Built from a parameter description this time, not a column description. Position 1 and type
    // VARCHAR1 return in the texts expected below.
    BaseOnlyTranslator t(1, 1, keldor::test::parameterDescription(Communication::Protocol::TypeCode_VARCHAR1, 20),
                         bed.statement);
    // Any value the query would not plausibly produce will do. It is compared again after the call
    // to show that the base body leaves its output argument alone.
    int kind = 5;
    static const unsigned char value[4] = {0};
    // The base answers false without regard to the data: four zero bytes are neither a null value
    // nor an empty date or time string to it. A class whose type has such values must override
    // these queries.
    EXPECT_FALSE(t.isNull(value, bed.statement));
    EXPECT_FALSE(t.isEmptyDateTimeString(value, bed.statement, kind));
    EXPECT_EQ(kind, 5);
    // Zero is the base answer for the aligned row size, and the next line expects false for null
    // output pointers.
    EXPECT_EQ(t.getAlignedStreamRowSize(), 0u);
    EXPECT_FALSE(t.isNullPointerForOutputParameterHandled());
    // Called with null pointers and zero lengths throughout, so the base has to fail without
    // needing any of its arguments.
    EXPECT_EQ(t.getTableLiteralName(nullptr, KELDOR_StringEncodingType::UTF8, 0, nullptr, nullptr), KELDOR_NOT_OK);

    // DEFAULT is refused in every class, naming the host type first.
    Parameter p(KELDOR_HOSTTYPE_INT4, false, nullptr, nullptr, 4);
    Communication::Protocol::ParametersPart none;
    // The parameter is of host type INT4, and the error takes its source name from there. The
    // target is the translator's own VARCHAR1, the same order as in the other input refusals.
    EXPECT_EQ(t.translateDefaultInput(none, p, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(),
              "Conversion not supported for parameter/column (1), source type INT4 and target type VARCHAR1");

    // The base write-LOB reports on the given error object, not the item's.
    bed.error().clear();
    // A second bed supplies an error object separate from that of the item. With the first one
    // just cleared, an error count of zero there and a code in the other one together show where
    // the report went.
    TranslatorTestBed other;
    // Starts as true so that the false expected afterwards proves the body wrote it. With false as
    // the start value the check would pass even if nothing happened.
    bool bufferfull = true;
    // The refusal shows as a null result here, as this operation returns an object and no return
    // code. A caller has to test the pointer and then look in the error object it passed.
    EXPECT_EQ(t.createWriteLOB(none, p, bed.statement, other.error(), 0, 0, bufferfull, false), nullptr);
    EXPECT_FALSE(bufferfull);
    EXPECT_EQ(bed.error().getErrorCount(), 0u);
    // The same code as for the table's type refusals, so a refused write-LOB is an ordinary
    // unsupported conversion to the application.
    EXPECT_EQ(other.errorCode(), -10404);

    // A result set part without rows is enough, because the base refuses the read-LOB whatever the
    // part contains.
    HeapResultSetPart empty;
    // In contrast to createWriteLOB there is no separate error object to pass, so the report goes
    // to the item itself. Its error was empty until this call, so the text read next can only come
    // from here.
    EXPECT_EQ(t.createReadLOB(empty, bed.statement, 1, 0, 0, false), nullptr);
    // Reading goes from column to host, so VARCHAR1 is the source. No particular host type is
    // known to this call, and the target is given by the general name "LOB TYPE".
    EXPECT_EQ(bed.errorText(),
              "Conversion not supported for parameter/column (1), source type VARCHAR1 and target type LOB TYPE");
}

} // namespace

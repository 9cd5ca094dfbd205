// The TIMESTAMP, DATE and TIME translators: wire layouts against Python's
// struct and datetime, ODBC structures both ways, ISO and compact texts in
// every text host type, parameter fields decoded by the test server's
// codec, the refusals, and the factory's choice of class.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorFactory.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/TimeTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/SweepPlan.hpp"
#include "tests/support/TraceCapture.hpp"
#include "tests/support/UnterminatedText.hpp"

namespace {

using namespace keldor::test::translator_tests;
using namespace keldor::test;
using L = KELDOR_Length;
using K = DateTimeTranslatorKind;
namespace TC = Communication::Protocol;

// Takes ints so that the tables can mix hex literals and expressions such as 0x30 | 0x80; the cast
// keeps the low eight bits of each.
std::vector<unsigned char> bytes(std::initializer_list<int> list) {
    std::vector<unsigned char> out;
    for (int b : list) out.push_back(static_cast<unsigned char>(b));
    return out;
}

// Holds one test bed and a translator of each byte-structured class. The translators copy
// connection settings when they are built, so a test that changes the SQL mode or the compact
// format has to call rebuild() before it uses them again.
class DateTimeTranslators : public ::testing::Test {
public:
    // Translators built after the connection's settings are made.
    void rebuild() {
        // The parameter translators get an input and an output index; each has a number of its
        // own, 1 to 3 here and 4 and 5 for the columns below.
        timestamp = std::make_unique<TimestampTranslator>(1, 1, parameterDescription(TC::TypeCode_TIMESTAMP),
                                                          bed.statement);
        date = std::make_unique<DateTranslator>(2, 2, parameterDescription(TC::TypeCode_DATE), bed.statement);
        time = std::make_unique<TimeTranslator>(3, 3, parameterDescription(TC::TypeCode_TIME), bed.statement);
        // The EvalType classes are built through the column constructor, which takes result set
        // metadata and no output index.
        evalDate = std::make_unique<EvalTypeDateTranslator>(4, columnDescription(TC::TypeCode_DATE), bed.statement);
        evalTime = std::make_unique<EvalTypeTimeTranslator>(5, columnDescription(TC::TypeCode_TIME), bed.statement);
    }
    void SetUp() override { rebuild(); }

    // Declared before the translators, so it is constructed first and destroyed last; they are
    // built on its statement.
    TranslatorTestBed bed;
    std::unique_ptr<TimestampTranslator> timestamp;
    std::unique_ptr<DateTranslator> date;
    std::unique_ptr<TimeTranslator> time;
    std::unique_ptr<EvalTypeDateTranslator> evalDate;
    std::unique_ptr<EvalTypeTimeTranslator> evalTime;
};

// ---- output ------------------------------------------------------------------

TEST_F(DateTimeTranslators, WireValuesIntoStructuresAndIsoText) {
    // The expected values come from Python and not from C++ code, so an error in the wire layout
    // cannot cancel itself out. In a row, field 0 is the wire value in hex, field 1 the ISO text
    // in hex, and fields 3 to 9 are year, month, day, hour, minute, second and fraction.
    const auto rows = pythonRows("Interfaces/KELDOR/impl/translators/datetime", "datetime_oracle", "wire_values()");
    // Without this check an oracle that returned no rows would let the loop run zero times and the
    // test pass.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const std::vector<unsigned char> raw = fromHex(row[0]);
        const std::string iso = [&] {
            const auto b = fromHex(row[1]);
            return std::string(b.begin(), b.end());
        }();
        SCOPED_TRACE(iso);
        ASSERT_FALSE(timestamp->isNull(raw.data(), bed.statement));
        SQL_TIMESTAMP_STRUCT ts{};
        L indicator = 0;
        EXPECT_EQ(timestamp->translateOutput(raw.data(), ts, &indicator, bed.statement), KELDOR_OK);
        // 16 is the size of SQL_TIMESTAMP_STRUCT: six 2-byte fields and the 4-byte fraction. The
        // indicator reports the structure's size, not that of the 8-byte wire value.
        EXPECT_EQ(indicator, 16);
        const unsigned long expected[7] = {std::stoul(row[3]), std::stoul(row[4]), std::stoul(row[5]),
                                           std::stoul(row[6]), std::stoul(row[7]), std::stoul(row[8]),
                                           std::stoul(row[9])};
        // Both sides are widened to unsigned long so that one loop can compare fields of different
        // types and name the field that differs by its position.
        const unsigned long got[7] = {static_cast<unsigned long>(ts.year), ts.month, ts.day, ts.hour, ts.minute,
                                      ts.second, ts.fraction};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i;

        // ISO text in every text host type, terminated.
        for (const TextEncoding& e : textEncodings()) {
            // The widest case is 29 characters and a terminator in UCS-4, which is 120 bytes, so
            // no encoding is cut here.
            char buffer[160];
            L length = 0;
            ASSERT_EQ(outputText(*timestamp, e.n, raw.data(), buffer, sizeof buffer, &length, true, bed.statement),
                      KELDOR_OK);
            const std::vector<unsigned char> want = encodedText(iso, e.n);
            EXPECT_EQ(length, L(want.size())) << e.name;
            // Compares one code unit past the text as well: the terminator must be a whole unit of
            // zeros, for example eight hex zeros in UCS-4. The indicator checked above leaves it
            // out.
            EXPECT_EQ(toHex(buffer, want.size() + e.unit), toHex(want) + std::string(2 * e.unit, '0')) << e.name;
        }
        // The DATE half and the TIME half read by the 4-byte translators.
        char text[32];
        L length = 0;
        EXPECT_EQ(evalDate->translateAsciiOutput(raw.data(), text, sizeof text, &length, false, false, bed.statement,
                                                 nullptr),
                  KELDOR_OK);
        // The text is unterminated, so its length has to come from the indicator. Characters 0 to
        // 9 of the ISO timestamp are the date.
        EXPECT_EQ(std::string(text, std::size_t(length)), iso.substr(0, 10));
        // The time half starts at byte 4 of the timestamp value, and its text is characters 11 to
        // 18 of the ISO form, which stops before the fraction.
        EXPECT_EQ(evalTime->translateAsciiOutput(raw.data() + 4, text, sizeof text, &length, false, false,
                                                 bed.statement, nullptr),
                  KELDOR_OK);
        EXPECT_EQ(std::string(text, std::size_t(length)), iso.substr(11, 8));
        SQL_TIME_STRUCT t{};
        EXPECT_EQ(evalTime->translateOutput(raw.data() + 4, t, &length, bed.statement), KELDOR_OK);
        // Three 2-byte fields make the 6 bytes of SQL_TIME_STRUCT. The same variable served as a
        // text length before, so the exact value also shows that the call set it.
        EXPECT_EQ(length, 6);
        EXPECT_EQ(t.second, expected[5]);
        tagDATE_STRUCT d{};
        EXPECT_EQ(evalDate->translateOutput(raw.data(), d, &length, bed.statement), KELDOR_OK);
        EXPECT_EQ(d.day, expected[2]);
    }
}

// Fields out of their ranges (a month byte of 255, 127 hours) widen the
// text beyond 30 characters; it stays whole and equal to snprintf's.
TEST_F(DateTimeTranslators, IsoTextOfAnyBytesEqualsSnprintf) {
    // The top bit of the second byte marks a date as present and is not part of the year: in the
    // last value 0x39 0xB0 is 0xB039, which gives year 12345. Its seconds 0x10 0x27 are 0x2710, or
    // 10000 milliseconds.
    const std::vector<std::vector<unsigned char>> values = {
        bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), bytes({0xE8, 0x87, 0x00, 0x1F, 0x97, 0x3B, 0x5F, 0xEA}),
        bytes({0x00, 0x80, 0x0B, 0x00, 0x80, 0x00, 0x00, 0x00}), bytes({0x39, 0x30 | 0x80, 0x63, 0x7F, 0xFF, 0xC8, 0x10, 0x27})};
    for (const auto& v : values) {
        SQL_TIMESTAMP_STRUCT ts{};
        timestamp->translateOutput(v.data(), ts, nullptr, bed.statement);
        char expected[96];
        // The expected text is made from the translator's own structure output, so this test
        // proves that the text and the structure agree on odd bytes. That the fields are decoded
        // rightly is left to the oracle test above.
        const int n = std::snprintf(expected, sizeof expected, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.9d", ts.year, ts.month,
                                    ts.day, ts.hour, ts.minute, ts.second, int(ts.fraction));
        char text[96];
        L length = 0;
        EXPECT_EQ(timestamp->translateAsciiOutput(v.data(), text, sizeof text, &length, false, false, bed.statement,
                                                  nullptr),
                  KELDOR_OK);
        EXPECT_EQ(std::string(text, std::size_t(length)), std::string(expected, std::size_t(n)));
    }
}

// The two halves of a timestamp carry separate presence bits: the top bit of byte 1 for the date
// and the top bit of byte 4 for the time. A timestamp is NULL when both are clear, so either half
// alone makes it a value.
TEST_F(DateTimeTranslators, NullTests) {
    const auto zero = bytes({0, 0, 0, 0, 0, 0, 0, 0});
    // The year bytes 0x00 0x80 are the presence bit with year 0; the time half is all zero.
    const auto dateOnly = bytes({0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
    // The hour byte 0x80 is the presence bit with hour 0, which is how a midnight differs from a
    // missing time.
    const auto timeOnly = bytes({0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00});
    EXPECT_TRUE(timestamp->isNull(zero.data(), bed.statement));
    EXPECT_FALSE(timestamp->isNull(dateOnly.data(), bed.statement));
    EXPECT_FALSE(timestamp->isNull(timeOnly.data(), bed.statement));
    EXPECT_TRUE(evalDate->isNull(zero.data(), bed.statement));
    EXPECT_FALSE(evalDate->isNull(bytes({0x02, 0x88, 0x04, 0x0F}).data(), bed.statement));
    // The two time values differ in one bit: 0x0E is hour 14 without the presence bit and
    // therefore NULL, whatever the other bytes hold, and 0x8E is hour 14 with it.
    EXPECT_TRUE(evalTime->isNull(bytes({0x0E, 0x1E, 0x88, 0x13}).data(), bed.statement));
    EXPECT_FALSE(evalTime->isNull(bytes({0x8E, 0x1E, 0x88, 0x13}).data(), bed.statement));
    EXPECT_TRUE(time->isNull(bytes({0x0E, 0x1E, 0x88, 0x13}).data(), bed.statement));
}

// The NULL test and the structure outputs trace under the name of the class
// that reads the value; the text outputs are the plain class's in both.
TEST_F(DateTimeTranslators, EachOperationTracesUnderItsClass) {
    // One value has to count as present for both DATE and TIME, or the outputs would take their
    // NULL path. Byte 1 is 0x88, whose top bit marks a date, and byte 0 is 0x8E, whose top bit
    // marks a time.
    const auto value = bytes({0x8E, 0x88, 0x04, 0x0F});
    using Operation = std::function<void(TimestampTranslator&)>;
    // Each entry pairs the method name expected in the trace with a call of that method, so that a
    // new operation needs one more entry and no further loop.
    const std::pair<const char*, Operation> operations[] = {
        {"isNull", [&](TimestampTranslator& t) { t.isNull(value.data(), bed.statement); }},
        {"translateOutput(SQL_DATE_STRUCT)",
         [&](TimestampTranslator& t) {
             tagDATE_STRUCT d{};
             t.translateOutput(value.data(), d, nullptr, bed.statement);
         }},
        {"translateOutput(SQL_TIME_STRUCT)",
         [&](TimestampTranslator& t) {
             SQL_TIME_STRUCT d{};
             t.translateOutput(value.data(), d, nullptr, bed.statement);
         }},
        {"translateOutput(SQL_TIMESTAMP_STRUCT)",
         [&](TimestampTranslator& t) {
             SQL_TIMESTAMP_STRUCT d{};
             t.translateOutput(value.data(), d, nullptr, bed.statement);
         }},
        {"traceReadData", [&](TimestampTranslator& t) { t.traceReadData(value.data(), bed.statement); }},
        {"translateAsciiOutput",
         [&](TimestampTranslator& t) {
             char text[16];
             t.translateAsciiOutput(value.data(), text, sizeof text, nullptr, false, false, bed.statement, nullptr);
         }},
    };
    // The pointers are to TimestampTranslator, the common base of the four classes, so the calls
    // go through its interface while the trace is expected to name the derived class.
    const struct Case {
        TimestampTranslator* translator;
        const char* reader;  // the class named by every operation but the text output
        const char* plain;   // the class named by the text output
    } cases[] = {
        {date.get(), "DateTranslator", "DateTranslator"},
        {evalDate.get(), "EvalTypeDateTranslator", "DateTranslator"},
        {time.get(), "TimeTranslator", "TimeTranslator"},
        {evalTime.get(), "EvalTypeTimeTranslator", "TimeTranslator"},
    };
    for (const Case& c : cases) {
        for (const auto& [operation, run] : operations) {
            // The EvalType classes inherit the text output, so evalDate is expected as
            // EvalTypeDateTranslator::isNull but as DateTranslator::translateAsciiOutput.
            const std::string label =
                std::string(std::strcmp(operation, "translateAsciiOutput") == 0 ? c.plain : c.reader) + "::" +
                operation;
            SCOPED_TRACE(label);
            // A fresh capture for each call keeps the trace of one operation from satisfying the
            // search of the next.
            TraceCapture trace(bed.runtime);
            trace.start("d:a");
            run(*c.translator);
            const std::string text = trace.stop();
            // The search includes the entry mark before the label and the line end after it.
            // Without the mark, DateTranslator::isNull would also be found inside
            // EvalTypeDateTranslator::isNull.
            EXPECT_NE(text.find(">" + label + "\n"), std::string::npos) << text;
        }
    }
}

// An output parameter of data format version 0 gets the plain DATE and
// TIME translators; they read the 4 bytes of the value and no more.
TEST_F(DateTimeTranslators, PlainDateAndTimeReadFourBytes) {
    // The value gets exactly four bytes, the size of a DATE or TIME. A timestamp-sized read of
    // eight would leave the buffer.
    GuardPageBuffer value(4);
    std::memcpy(value.data(), bytes({0x8E, 0x1E, 0x88, 0x13}).data(), 4);
    SQL_TIMESTAMP_STRUCT ts{};
    L indicator = 0;
    EXPECT_EQ(time->translateOutput(value.data(), ts, &indicator, bed.statement), KELDOR_OK);
    EXPECT_EQ(indicator, 16);
    // The absent date half reads as zero bytes. Year and day come out as 0, but the month comes
    // out as 1 because the wire counts months from 0.
    EXPECT_EQ(ts.year, 0);
    EXPECT_EQ(ts.month, 1);
    EXPECT_EQ(ts.day, 0);
    EXPECT_EQ(ts.hour, 14);
    EXPECT_EQ(ts.minute, 30);
    // The last two bytes count milliseconds, low byte first: 0x88 0x13 is 0x1388, or 5000, which
    // gives second 5 and fraction 0.
    EXPECT_EQ(ts.second, 5);
    EXPECT_EQ(ts.fraction, 0u);
    char text[16];
    EXPECT_EQ(time->translateAsciiOutput(value.data(), text, sizeof text, &indicator, false, false, bed.statement,
                                         nullptr),
              KELDOR_OK);
    EXPECT_EQ(std::string(text, 8), "14:30:05");
    // 0x02 0x88 is 0x8802, the presence bit and 0x0802, which is 2050; month byte 4 is May and
    // 0x0F is the 15th.
    std::memcpy(value.data(), bytes({0x02, 0x88, 0x04, 0x0F}).data(), 4);
    EXPECT_EQ(date->translateAsciiOutput(value.data(), text, sizeof text, &indicator, false, false, bed.statement,
                                         nullptr),
              KELDOR_OK);
    EXPECT_EQ(std::string(text, 10), "2050-05-15");
    SQL_TIME_STRUCT t{};
    EXPECT_EQ(date->translateOutput(value.data(), t, &indicator, bed.statement), KELDOR_OK);
    // The fields are unsigned and small, so a sum of 0 means that all three are 0: a DATE read as
    // a time gives midnight.
    EXPECT_EQ(t.hour + t.minute + t.second, 0);
}

TEST_F(DateTimeTranslators, TextOutputsByBufferLengthAndForm) {
    // 0x97 is the presence bit with hour 23, 0x3B is minute 59, and 0xF3 0xE6 is 0xE6F3, or 59123
    // milliseconds.
    const auto ts = bytes({0xE8, 0x87, 0x00, 0x1F, 0x97, 0x3B, 0xF3, 0xE6});  // 2024-01-31 23:59:59.123
    const auto dateValue = bytes({0xE8, 0x87, 0x00, 0x1F});
    const auto timeValue = bytes({0x8E, 0x1E, 0x88, 0x13});                   // 14:30:05
    // Lengths are in characters so that one row serves all encodings; the loop below multiplies
    // them by the unit size. An error of 0 means that no error is expected, and a negative `full`
    // means that the indicator must stay as it was.
    struct Case {
        const char* what;
        bool compact;
        Translator* (*pick)(DateTimeTranslators&);
        const unsigned char* value;
        L length;  // in characters
        bool terminate;
        KELDOR_Retcode rc;
        const char* text;  // written characters
        L full;            // the indicator, in characters
        int error;
    };
    // The rows hold functions and not translator pointers because rebuild() replaces the objects
    // for each case; a pointer taken here would dangle by the time it was used.
    auto pickTs = [](DateTimeTranslators& f) -> Translator* { return f.timestamp.get(); };
    auto pickDate = [](DateTimeTranslators& f) -> Translator* { return f.evalDate.get(); };
    auto pickTime = [](DateTimeTranslators& f) -> Translator* { return f.evalTime.get(); };
    // ISO output is cut to fit and reports its full length: 10 characters with a terminator hold
    // "2024-01-3", and the indicator says 29. For a compact timestamp the buffer length chooses
    // the form: 6 gives the time, 8 the date, 14 both and 30 all 23 digits. A compact timestamp
    // may be cut too, but a compact DATE or TIME is written whole or refused with -10401.
    const Case cases[] = {
        {"iso", false, pickTs, ts.data(), 30, true, KELDOR_OK, "2024-01-31 23:59:59.123000000", 29, 0},
        {"iso cut", false, pickTs, ts.data(), 10, true, KELDOR_DATA_TRUNC, "2024-01-3", 29, 0},
        {"iso none", false, pickTs, ts.data(), 0, false, KELDOR_DATA_TRUNC, "", 29, 0},
        {"compact date", true, pickTs, ts.data(), 8, false, KELDOR_OK, "20240131", 8, 0},
        {"compact date+time", true, pickTs, ts.data(), 14, false, KELDOR_OK, "20240131235959", 14, 0},
        {"compact time", true, pickTs, ts.data(), 6, false, KELDOR_OK, "235959", 6, 0},
        {"compact all", true, pickTs, ts.data(), 30, false, KELDOR_OK, "20240131235959123000000", 23, 0},
        {"compact date terminated", true, pickTs, ts.data(), 8, true, KELDOR_DATA_TRUNC, "2024013", 8, 0},
        {"date iso", false, pickDate, dateValue.data(), 11, true, KELDOR_OK, "2024-01-31", 10, 0},
        {"date iso cut", false, pickDate, dateValue.data(), 5, true, KELDOR_DATA_TRUNC, "2024", 10, 0},
        {"date compact", true, pickDate, dateValue.data(), 9, true, KELDOR_OK, "20240131", 8, 0},
        {"date compact short", true, pickDate, dateValue.data(), 8, true, KELDOR_NOT_OK, "", -99, -10401},
        {"time iso", false, pickTime, timeValue.data(), 8, false, KELDOR_OK, "14:30:05", 8, 0},
        {"time iso cut", false, pickTime, timeValue.data(), 5, false, KELDOR_DATA_TRUNC, "14:30", 8, 0},
        {"time compact", true, pickTime, timeValue.data(), 7, true, KELDOR_OK, "143005", 6, 0},
        {"time compact short", true, pickTime, timeValue.data(), 6, true, KELDOR_NOT_OK, "", -99, -10401},
    };
    for (const Case& c : cases) {
        KELDOR::ConnectionTesting::setQuibTimeFormat(bed.connection, c.compact);
        // The compact setting is copied into a translator at construction, so changing the
        // connection alone would leave the previous case's format in use.
        rebuild();
        Translator& t = *c.pick(*this);
        for (const TextEncoding& e : textEncodings()) {
            SCOPED_TRACE(std::string(c.what) + " " + e.name);
            bed.error().clear();
            // Eight bytes more than the length passed on, all filled with a mark, so that the
            // comparisons below stay inside the vector even when the text fills the stated length.
            std::vector<char> buffer(std::size_t(c.length * e.unit) + 8, '#');
            // A value that no output here produces, which lets a refused call be seen to leave the
            // indicator alone.
            L indicator = -99;
            EXPECT_EQ(outputText(t, e.n, c.value, buffer.data(), c.length * L(e.unit), &indicator, c.terminate,
                                 bed.statement),
                      c.rc);
            // The indicator counts bytes, so it scales with the unit, for example 29 characters
            // are 58 bytes in UCS-2. The untouched mark must not be scaled.
            EXPECT_EQ(indicator, c.full < 0 ? c.full : c.full * L(e.unit));
            const std::vector<unsigned char> want = encodedText(c.text, e.n);
            EXPECT_EQ(toHex(buffer.data(), want.size()), toHex(want));
            if (c.error != 0) {
                EXPECT_EQ(bed.errorCode(), c.error);
                EXPECT_EQ(buffer[0], '#');
            }
            // Applies to cut text as well as whole text: the terminator directly follows the last
            // character written. A refused call writes neither.
            if (c.terminate && c.rc != KELDOR_NOT_OK) {
                EXPECT_EQ(toHex(buffer.data() + want.size(), e.unit), std::string(2 * e.unit, '0'));
            }
        }
    }
}

// ---- input -------------------------------------------------------------------

TEST_F(DateTimeTranslators, StructureInputsDecodedByTheServerCodec) {
    std::vector<ExpectedField> cases;
    // Each call writes into a part of its own, so a row holds exactly one field. The rows are
    // collected and decoded together at the end, which needs a single Python run.
    auto write = [&](const std::string& name, auto&& call, const std::string& spec) {
        ParametersBuffer buffer(64);
        EXPECT_EQ(call(buffer.part), KELDOR_OK) << name;
        cases.push_back({name, buffer.row(), spec});
    };
    // The structure decides which field is sent, not the parameter's type: a time structure goes
    // out as a time field even from the DATE translator. All three translators must therefore give
    // the same rows.
    for (Translator* t : {static_cast<Translator*>(timestamp.get()), static_cast<Translator*>(date.get()),
                          static_cast<Translator*>(time.get())}) {
        write("timestamp", [&](TC::ParametersPart& p) {
            // The wire keeps milliseconds, and the fraction is cut and not rounded: 999999999
            // nanoseconds become .999. Rounding up would carry into the next second and here into
            // the next day.
            return t->translateInput(p, bed.statement, SQL_TIMESTAMP_STRUCT{2024, 1, 31, 23, 59, 59, 999999999}, nullptr);
        }, "('timestamp', '2024-01-31 23:59:59.999')");
        write("date", [&](TC::ParametersPart& p) {
            return t->translateInput(p, bed.statement, tagDATE_STRUCT{2000, 2, 29}, nullptr);
        }, "('date', '2000-02-29')");
        write("time", [&](TC::ParametersPart& p) {
            return t->translateInput(p, bed.statement, SQL_TIME_STRUCT{14, 30, 5}, nullptr);
        }, "('time', '14:30:05')");
    }
    // The smallest year, with a fraction of 1000000 nanoseconds, which is exactly one millisecond
    // and so the smallest that survives the cut.
    write("year 1", [&](TC::ParametersPart& p) {
        return timestamp->translateInput(p, bed.statement, SQL_TIMESTAMP_STRUCT{1, 1, 1, 0, 0, 0, 1000000}, nullptr);
    }, "('timestamp', '0001-01-01 00:00:00.001')");
    // Julian leap days, which the server's calendar has up to 1582-10-04
    // and the proleptic Gregorian one has not.
    write("Julian leap date", [&](TC::ParametersPart& p) {
        return date->translateInput(p, bed.statement, tagDATE_STRUCT{1500, 2, 29}, nullptr);
    }, "('date', '1500-02-29')");
    write("Julian leap timestamp", [&](TC::ParametersPart& p) {
        return timestamp->translateInput(p, bed.statement, SQL_TIMESTAMP_STRUCT{100, 2, 29, 12, 0, 0, 0}, nullptr);
    }, "('timestamp', '0100-02-29 12:00:00')");
    EXPECT_EQ(fieldMismatches(cases), "");

    // The bytes of the example, and back.
    ParametersBuffer buffer(16);
    ASSERT_EQ(timestamp->translateInput(buffer.part, bed.statement,
                                        SQL_TIMESTAMP_STRUCT{2024, 1, 31, 23, 59, 59, 999999999}, nullptr),
              KELDOR_OK);
    // The first byte, 0x10, is the type code. Then come year 2024 with its presence bit, month 0,
    // day 31, hour 23 with its presence bit, minute 59, and 0xEA5F, or 59999 milliseconds.
    EXPECT_EQ(toHex(buffer.row()), "10e887001f973b5fea");
    SQL_TIMESTAMP_STRUCT back{};
    // An output value has no type code before it, so the read back starts one byte into the row.
    timestamp->translateOutput(buffer.row().data() + 1, back, nullptr, bed.statement);
    EXPECT_EQ(back.fraction, 999000000u);
}

TEST_F(DateTimeTranslators, TextInputsInEveryEncodingDecodedByTheServerCodec) {
    // `spec` is the tuple for the oracle, whose first item names the kind of field; that kind can
    // differ from the type of the translator in `which`.
    struct Case {
        int which;  // 0 TIMESTAMP, 1 DATE, 2 TIME translator
        const char* text;
        const char* spec;
    };
    // For a TIMESTAMP parameter the number of digits picks the field: 6 a time, 8 a date, 14 a
    // timestamp, and further digits are a fraction read from the left, so 16 digits ending in 12
    // mean .120. The same day written as "2024-01-31" is sent as a timestamp at midnight instead.
    // Digits that are all zero are not a calendar date and go out as their own kinds of field. A
    // TIME drops its fraction, so "1:2:3.75" is 01:02:03.
    const Case cases[] = {
        {0, "2024-01-31 12:34:56.123", "('timestamp', '2024-01-31 12:34:56.123')"},
        {0, "2024-01-31   ", "('timestamp', '2024-01-31 00:00:00')"},
        {0, "20240131", "('date', '2024-01-31')"},
        {0, "235959", "('time', '23:59:59')"},
        {0, "20240131235959", "('timestamp', '2024-01-31 23:59:59')"},
        {0, "2024013112345612", "('timestamp', '2024-01-31 12:34:56.120')"},
        {0, "20240131123456123456", "('timestamp', '2024-01-31 12:34:56.123')"},
        {0, "00000000000000", "('longdate0',)"},
        {0, "00000000", "('daydate0',)"},
        {0, "{ts '2024-01-31 12:34:56.5'}", "('timestamp', '2024-01-31 12:34:56.500')"},
        {0, "'2024-01-31'", "('timestamp', '2024-01-31 00:00:00')"},
        {0, "1500-02-29 12:34:56", "('timestamp', '1500-02-29 12:34:56')"},
        {0, "{ts '1300-02-29 00:00:01'}", "('timestamp', '1300-02-29 00:00:01')"},
        {0, "15000229", "('date', '1500-02-29')"},
        {0, "15000229123456", "('timestamp', '1500-02-29 12:34:56')"},
        {1, "2024-01-31", "('date', '2024-01-31')"},
        {1, "2024/1/5   ", "('date', '2024-01-05')"},
        {1, "20240131", "('date', '2024-01-31')"},
        {1, "00010101", "('date', '0001-01-01')"},
        {1, "00000000", "('daydate0',)"},
        {1, "{d '2024-01-31'}", "('date', '2024-01-31')"},
        {1, "'2024-01-31'", "('date', '2024-01-31')"},
        {1, "1500-02-29", "('date', '1500-02-29')"},
        {1, "{d '0900-02-29'}", "('date', '0900-02-29')"},
        {1, "11000229", "('date', '1100-02-29')"},
        {2, "14:30:05", "('time', '14:30:05')"},
        {2, "143005", "('time', '14:30:05')"},
        {2, "{t '14:30:05'}", "('time', '14:30:05')"},
        {2, "1:2:3.75", "('time', '01:02:03')"},
    };
    // The compact setting governs what is written to the host; both passes must accept the same
    // texts and send the same fields.
    for (bool quib : {false, true}) {
        KELDOR::ConnectionTesting::setQuibTimeFormat(bed.connection, quib);
        rebuild();
        Translator* translators[3] = {timestamp.get(), date.get(), time.get()};
        std::vector<ExpectedField> fields;
        for (const Case& c : cases) {
            for (const TextEncoding& e : textEncodings()) {
                const std::vector<unsigned char> text = encodedText(c.text, e.n);
                ParametersBuffer buffer(64);
                L indicator = L(text.size());
                // The buffer length is 0, so the text's extent comes from the indicator alone,
                // which counts bytes and not characters.
                EXPECT_EQ(inputText(*translators[c.which], e.n, buffer.part, bed.statement, text.data(), &indicator, 0),
                          KELDOR_OK)
                    << c.text << " " << e.name << " " << bed.errorText();
                // The label carries the encoding and the text, because the mismatches are reported
                // after the loops, when no trace scope is left to name the case.
                fields.push_back({std::string(e.name) + " " + c.text, buffer.row(), c.spec});
            }
        }
        EXPECT_EQ(fieldMismatches(fields), "");
    }
}

TEST_F(DateTimeTranslators, TextLengthFromIndicatorTerminatorAndBuffer) {
    const std::string text = "2024-01-31";
    for (const TextEncoding& e : textEncodings()) {
        SCOPED_TRACE(e.name);
        // A character follows the terminator, so a reader that used the whole buffer length would
        // see twelve characters instead of ten and refuse the date.
        std::vector<unsigned char> terminated = encodedText(text + std::string(1, '\0') + "x", e.n);
        ParametersBuffer a(16), b(16), c(16);
        L nts = KELDOR_IND_NTS;
        // Three ways of asking for the search: the NTS indicator with a buffer length, no
        // indicator but the terminate flag, and the NTS indicator with no buffer length at all.
        // Each has to stop at the same character.
        EXPECT_EQ(inputText(*date, e.n, a.part, bed.statement, terminated.data(), &nts, L(terminated.size())), KELDOR_OK);
        EXPECT_EQ(inputText(*date, e.n, b.part, bed.statement, terminated.data(), nullptr, L(terminated.size()), true),
                  KELDOR_OK);
        EXPECT_EQ(inputText(*date, e.n, c.part, bed.statement, terminated.data(), &nts, 0), KELDOR_OK);
        // Type code 0x0E and the four bytes of 2024-01-31. The other two rows are compared with
        // this one, so a common error in all three would still show here.
        EXPECT_EQ(toHex(a.row()), "0ee887001f");
        EXPECT_EQ(a.row(), b.row());
        EXPECT_EQ(a.row(), c.row());
        ParametersBuffer d(16);
        // An indicator that is neither a length nor NTS is refused as an invalid length (-10307)
        // before the text is judged, although the text itself is a good date.
        L invalid = KELDOR_IND_DEFAULT;
        EXPECT_EQ(inputText(*date, e.n, d.part, bed.statement, terminated.data(), &invalid, 20), KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), -10307);
        bed.error().clear();
    }
    // An odd UCS-2 length leaves out the partial character.
    const std::vector<unsigned char> ucs2 = encodedText("2024-01-31", 3);
    ParametersBuffer odd(16);
    // Ten UCS-2 characters take 20 bytes. The indicator says 21, and the remainder of the division
    // by the unit is taken off, so the stray byte is not read as half of an eleventh character.
    L oddLength = 21;
    std::vector<unsigned char> padded = ucs2;
    padded.push_back('9');
    EXPECT_EQ(date->translateUCS2LEInput(odd.part, bed.statement, padded.data(), &oddLength, 22, false), KELDOR_OK);
    EXPECT_EQ(toHex(odd.row()), "0ee887001f");
}

TEST_F(DateTimeTranslators, TerminatedWideTextWithoutBufferLengthMustEndWithinTheLargestField) {
    const UnterminatedText text;
    if (!text.ready()) GTEST_SKIP() << "cannot map the unterminated text";
    // Each wide text host type reads to the largest field: a run of the
    // test command takes one of them.
    const int wideTexts[] = {2, 3, 8, 9};
    const SweepPlan plan("datetime_unterminated_wide_text");
    plan.visit(std::size(wideTexts), 1, [&](std::size_t index) {
        const int n = wideTexts[index];
        ParametersBuffer buffer(16);
        // With NTS and no buffer length nothing from the caller limits the search for the
        // terminator; the bound built into the length step has to end it.
        L nts = KELDOR_IND_NTS;
        EXPECT_EQ(inputText(*timestamp, n, buffer.part, bed.statement, text.data(), &nts, 0), KELDOR_NOT_OK);
        // The missing terminator counts as an invalid length, not as a malformed timestamp, so the
        // code is -10307 and not -10413.
        EXPECT_EQ(bed.errorCode(), -10307);
        // A row offset of 0 shows that no part of the field was added.
        EXPECT_EQ(buffer.part.m_rowOffset, 0u);
        bed.error().clear();
    });
}

// Each refused text leaves the part as it was and names the right error;
// the compact forms and the quoted dates are checked against the calendar
// and the clock.
TEST_F(DateTimeTranslators, RefusedTexts) {
    struct Case {
        int which;
        const char* text;
        int error;
    };
    // The error names the field that the text would have become, which for a TIMESTAMP parameter
    // depends on its shape: "246060" fails as a time (-10412), "20200005" as a date (-10411) and
    // "20240131126600" as a timestamp (-10413). Digit counts that fit no form have codes of their
    // own, for example "2024" gives -10412 and 23 digits give -10411. One character that is not a
    // digit, as in "2024013112345x", takes the text out of the compact forms and gives -10413.
    const Case cases[] = {
        {1, "{d '2020-19-99'}", -10411}, {1, "'2020-02-30'", -10411},    {1, "20200005", -10411},
        {1, "20201399", -10411},         {1, "20200230", -10411},        {1, "2024", -10411},
        {1, "2024013112345678", -10411}, {1, "", -10411},                {1, "    ", -10411},
        {1, "2024-02-30", -10411},       {1, "2024-01-31 10:00", -10411}, {1, "143005", -10411},
        {2, "246060", -10412},           {2, "126600", -10412},          {2, "240001", -10412},
        {2, "1430", -10412},             {2, "14300500", -10412},        {2, "", -10412},
        {2, "25:00:00", -10412},         {2, "'24:00:00'", -10412},      {2, "20240131", -10412},
        {0, "20240131126600", -10413},   {0, "20241331250000", -10413},  {0, "20240131246060", -10413},
        {0, "20240230000000", -10413},   {0, "20240131", -1},            {0, "2024", -10412},
        {0, "", -10412},                 {0, "2024013112345x", -10413},  {0, "20240131123456123456789", -10411},
        {0, "20200005", -10411},         {0, "2024-13-01", -10413},      {0, "{ts '2024-01-31 24:00:00'}", -10413},
        {0, "2024-01-31T10:00", -10413}, {0, "246060", -10412},
        // February 29 where neither calendar has it: Julian up to 1582,
        // Gregorian after.
        {1, "1501-02-29", -10411},       {1, "15010229", -10411},        {1, "1700-02-29", -10411},
        {1, "1500-02-30", -10411},       {0, "1501-02-29 12:00:00", -10413}, {0, "17000229000000", -10413},
    };
    Translator* translators[3] = {timestamp.get(), date.get(), time.get()};
    for (const Case& c : cases) {
        // A text marked -1 is one that this translator accepts, so it has no refusal to check.
        if (c.error == -1) continue;
        for (const TextEncoding& e : textEncodings()) {
            SCOPED_TRACE(std::string(c.text) + " " + e.name);
            const std::vector<unsigned char> text = encodedText(c.text, e.n);
            ParametersBuffer buffer(64);
            // The whole image is compared afterwards, so bytes written and then abandoned would
            // show even though the row offset is still 0.
            const auto before = buffer.image();
            L indicator = L(text.size());
            EXPECT_EQ(inputText(*translators[c.which], e.n, buffer.part, bed.statement, text.data(), &indicator, 0),
                      KELDOR_NOT_OK);
            EXPECT_EQ(bed.errorCode(), c.error);
            EXPECT_EQ(buffer.image(), before);
            EXPECT_EQ(buffer.part.m_rowOffset, 0u);
            // The error object keeps its error between calls; clearing it ensures that the next
            // code checked was set by the next call.
            bed.error().clear();
        }
    }
}

TEST_F(DateTimeTranslators, RefusedStructures) {
    // One part serves all the cases. That works because each refusal must leave it untouched, and
    // the comparison after each call would show the first one that did not.
    ParametersBuffer buffer(64);
    const auto before = buffer.image();
    struct Case {
        const char* what;
        // Plain function pointers, so the lambdas cannot capture; the fixture and the part are
        // handed to them as arguments.
        KELDOR_Retcode (*call)(DateTimeTranslators&, TC::ParametersPart&);
        int error;
    };
    // Several values are picked because they would not fit the wire format: month 0 has no place
    // in a count from 0, 66 seconds are 66000 milliseconds and exceed the 65535 of two bytes, and
    // hour 128 is the presence bit itself. A fraction of 1000000000 nanoseconds would turn second
    // 59 into 60.
    const Case cases[] = {
        {"month 0", [](DateTimeTranslators& f, TC::ParametersPart& p) {
             return f.date->translateInput(p, f.bed.statement, tagDATE_STRUCT{2024, 0, 1}, nullptr); }, -10411},
        {"day 32", [](DateTimeTranslators& f, TC::ParametersPart& p) {
             return f.timestamp->translateInput(p, f.bed.statement, tagDATE_STRUCT{2024, 1, 32}, nullptr); }, -10411},
        {"negative year", [](DateTimeTranslators& f, TC::ParametersPart& p) {
             return f.timestamp->translateInput(p, f.bed.statement, tagDATE_STRUCT{-1, 1, 1}, nullptr); }, -10411},
        {"second 66", [](DateTimeTranslators& f, TC::ParametersPart& p) {
             return f.time->translateInput(p, f.bed.statement, SQL_TIME_STRUCT{10, 0, 66}, nullptr); }, -10412},
        {"hour 128", [](DateTimeTranslators& f, TC::ParametersPart& p) {
             return f.time->translateInput(p, f.bed.statement, SQL_TIME_STRUCT{128, 0, 0}, nullptr); }, -10412},
        {"timestamp month 0", [](DateTimeTranslators& f, TC::ParametersPart& p) {
             return f.timestamp->translateInput(p, f.bed.statement, SQL_TIMESTAMP_STRUCT{2024, 0, 1, 0, 0, 0, 0},
                                                nullptr); }, -10413},
        {"timestamp second 66", [](DateTimeTranslators& f, TC::ParametersPart& p) {
             return f.timestamp->translateInput(p, f.bed.statement, SQL_TIMESTAMP_STRUCT{2024, 1, 1, 0, 0, 66, 0},
                                                nullptr); }, -10413},
        {"fraction of a whole second", [](DateTimeTranslators& f, TC::ParametersPart& p) {
             return f.timestamp->translateInput(p, f.bed.statement,
                                                SQL_TIMESTAMP_STRUCT{2024, 1, 1, 0, 0, 59, 1000000000u}, nullptr); },
         -10413},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(*this, buffer.part), KELDOR_NOT_OK) << c.what;
        EXPECT_EQ(bed.errorCode(), c.error) << c.what;
        EXPECT_EQ(buffer.image(), before) << c.what;
        bed.error().clear();
    }
}

// The ten days 1582-10-05 to 1582-10-14 are days of the proleptic Gregorian
// calendar that the byte-structured checks use, but the server's day
// numbers skip them. Every input that carries a date refuses them with the
// error of the field it would send (-10411 a date, -10413 a timestamp) and
// writes nothing; 1582-10-04 and 1582-10-15 go out.
TEST_F(DateTimeTranslators, TheDaysTheServerSkipsAreRefusedInEveryForm) {
    // The application server's SQL mode, where packed decimals carry timestamps.
    KELDOR::ConnectionTesting::setClientSqlMode(bed.connection, Connection::KELDOR_QEVK9);
    // Needed after the change of SQL mode, as the fixture's translators were built before it and
    // would still refuse decimals. The integer translators below are built after the change and
    // need no such step.
    rebuild();
    LongdateTranslator longdate(6, 6, parameterDescription(TC::TypeCode_LONGDATE), bed.statement);
    SeconddateTranslator seconddate(7, 7, parameterDescription(TC::TypeCode_SECONDDATE), bed.statement);
    DaydateTranslator daydate(8, 8, parameterDescription(TC::TypeCode_DAYDATE), bed.statement);

    // Text runs in all encodings and takes its pattern from the row; the structures are filled
    // from the day number, and packed decimals turn the printed pattern into digits.
    enum class Form { DateStruct, TimestampStruct, Text, PackedDecimal };
    struct Case {
        Translator* translator;
        const char* name;
        Form form;
        const char* pattern;  // of the day of October 1582, for the texts and the packed digits
        int error;
    };
    // The same day gives different codes by form: eight digits go out as a date and fail with
    // -10411, while the hyphenated form for a TIMESTAMP goes out as a timestamp and fails with
    // -10413. DAYDATE has no timestamp field, so even a timestamp structure fails there with
    // -10411.
    const Case cases[] = {
        {timestamp.get(), "TIMESTAMP", Form::DateStruct, nullptr, -10411},
        {timestamp.get(), "TIMESTAMP", Form::TimestampStruct, nullptr, -10413},
        {timestamp.get(), "TIMESTAMP", Form::Text, "1582-10-%02d", -10413},
        {timestamp.get(), "TIMESTAMP", Form::Text, "{ts '1582-10-%02d 12:34:56'}", -10413},
        {timestamp.get(), "TIMESTAMP", Form::Text, "158210%02d", -10411},
        {timestamp.get(), "TIMESTAMP", Form::Text, "158210%02d123456", -10413},
        {timestamp.get(), "TIMESTAMP", Form::PackedDecimal, "158210%02d123456", -10413},
        {date.get(), "DATE", Form::DateStruct, nullptr, -10411},
        {date.get(), "DATE", Form::TimestampStruct, nullptr, -10413},
        {date.get(), "DATE", Form::Text, "1582-10-%02d", -10411},
        {date.get(), "DATE", Form::Text, "{d '1582-10-%02d'}", -10411},
        {date.get(), "DATE", Form::Text, "158210%02d", -10411},
        {&longdate, "LONGDATE", Form::DateStruct, nullptr, -10411},
        {&longdate, "LONGDATE", Form::TimestampStruct, nullptr, -10413},
        {&longdate, "LONGDATE", Form::Text, "1582-10-%02d 12:34:56", -10413},
        {&longdate, "LONGDATE", Form::Text, "158210%02d", -10411},
        {&longdate, "LONGDATE", Form::Text, "158210%02d123456", -10413},
        {&longdate, "LONGDATE", Form::PackedDecimal, "158210%02d123456", -10413},
        {&seconddate, "SECONDDATE", Form::DateStruct, nullptr, -10411},
        {&seconddate, "SECONDDATE", Form::TimestampStruct, nullptr, -10413},
        {&seconddate, "SECONDDATE", Form::Text, "158210%02d", -10411},
        {&daydate, "DAYDATE", Form::DateStruct, nullptr, -10411},
        {&daydate, "DAYDATE", Form::TimestampStruct, nullptr, -10411},
        {&daydate, "DAYDATE", Form::Text, "1582-10-%02d", -10411},
        {&daydate, "DAYDATE", Form::Text, "158210%02d", -10411},
    };
    // Fourteen digits as a packed decimal of precision 15 and scale 0.
    auto packedDigits = [](const std::string& digits) {
        // The leading 0 fills the digits up to 15 and C is the positive sign, so the string has 16
        // nibbles and splits evenly into 8 bytes. Day 4 gives 01 58 21 00 41 23 45 6C.
        const std::string nibbles = "0" + digits + "C";
        std::vector<unsigned char> out;
        for (std::size_t i = 0; i < nibbles.size(); i += 2)
            out.push_back(static_cast<unsigned char>(std::stoi(nibbles.substr(i, 2), nullptr, 16)));
        return out;
    };
    auto write = [&](const Case& c, int day, int encoding, TC::ParametersPart& part) {
        char text[64] = "";
        // Structure rows have no pattern and leave the text empty.
        if (c.pattern != nullptr) std::snprintf(text, sizeof text, c.pattern, day);
        const auto d = static_cast<unsigned short>(day);
        switch (c.form) {
        case Form::DateStruct:
            return c.translator->translateInput(part, bed.statement, tagDATE_STRUCT{1582, 10, d}, nullptr);
        // The time of day is an ordinary one, so the day alone can be the reason for a refusal.
        case Form::TimestampStruct:
            return c.translator->translateInput(part, bed.statement, SQL_TIMESTAMP_STRUCT{1582, 10, d, 12, 34, 56, 0},
                                                nullptr);
        case Form::Text: {
            const std::vector<unsigned char> bytes = encodedText(text, encoding);
            L indicator = L(bytes.size());
            return inputText(*c.translator, encoding, part, bed.statement, bytes.data(), &indicator, 0);
        }
        case Form::PackedDecimal: {
            const std::vector<unsigned char> packed = packedDigits(text);
            // For decimals the indicator describes the number instead of counting bytes: precision
            // 15 in the second-lowest byte and scale 0 in the lowest.
            L indicator = (0x4000L << 16) | (15 << 8);
            return c.translator->translateDecimalInput(part, bed.statement, packed.data(), &indicator,
                                                       L(packed.size()), nullptr);
        }
        }
        return KELDOR_NOT_OK;
    };
    for (const Case& c : cases) {
        const bool text = c.form == Form::Text;
        for (const TextEncoding& e : textEncodings()) {
            // Structures and decimals have no encoding, so they run for the first one and skip the
            // rest.
            if (!text && e.n != 1) continue;
            // Days 4 and 15 are the neighbours of the gap and must pass; 5 and 14 are its ends and
            // 10 lies inside.
            for (int day : {4, 5, 10, 14, 15}) {
                SCOPED_TRACE(std::string(c.name) + " " + (c.pattern != nullptr ? c.pattern : "structure") + " " +
                             (text ? e.name : "") + " day " + std::to_string(day));
                ParametersBuffer buffer(64);
                const auto before = buffer.image();
                const KELDOR_Retcode rc = write(c, day, e.n, buffer.part);
                // The two accepted days show that a refusal comes from the gap and not from the
                // form or the pattern, which is the same for all five days.
                if (day == 4 || day == 15) {
                    EXPECT_EQ(rc, KELDOR_OK) << bed.errorText();
                } else {
                    EXPECT_EQ(rc, KELDOR_NOT_OK);
                    EXPECT_EQ(bed.errorCode(), c.error);
                    EXPECT_EQ(buffer.image(), before);
                }
                bed.error().clear();
            }
        }
    }
}

// One range for every date and time parameter, whatever its type and form:
// 0001-01-01 to 9999-12-31 and 00:00:00 to 23:59:59. Year 0, year 10000,
// hour 24 and the leap second are refused with the error of the field the
// value goes out as (-10411 a date, -10412 a time, -10413 a timestamp) and
// nothing is written, so that none is sent as a NULL value, rolled into the
// next unit or stored as another value; the ends of the range go out as
// themselves, as the test server's codec decodes them. A form judges the
// fields it carries (a date form the date, a time form the time).
TEST_F(DateTimeTranslators, OneRangeForEveryTypeAndForm) {
    KELDOR::ConnectionTesting::setClientSqlMode(bed.connection, Connection::KELDOR_QEVK9);
    rebuild();
    LongdateTranslator longdate(6, 6, parameterDescription(TC::TypeCode_LONGDATE), bed.statement);
    SeconddateTranslator seconddate(7, 7, parameterDescription(TC::TypeCode_SECONDDATE), bed.statement);
    DaydateTranslator daydate(8, 8, parameterDescription(TC::TypeCode_DAYDATE), bed.statement);
    SecondtimeTranslator secondtime(9, 9, parameterDescription(TC::TypeCode_SECONDTIME), bed.statement);

    // The date and the time are judged separately, because many forms carry one of them. Year 0
    // with 12:00:00 is a bad date and a good time, so a TIME parameter must still accept it.
    struct Value {
        const char* name;
        int year, month, day, hour, minute, second;
        bool dateInRange, timeInRange;
        bool endOfDay = false;  // 24:00:00: midnight of the next day, where a form takes it
    };
    // Each bad value breaks one half and leaves the other valid, so a refusal can be traced to
    // that half. The last two rows are the ends of the accepted range.
    const Value values[] = {
        {"year 0", 0, 12, 31, 12, 0, 0, false, true},
        {"year 10000", 10000, 1, 1, 0, 0, 0, false, true},
        {"hour 24 of the last day", 9999, 12, 31, 24, 0, 0, true, false, true},
        {"hour 24", 2024, 2, 29, 24, 0, 0, true, false, true},
        {"hour 24 of a Julian leap day", 1500, 2, 29, 24, 0, 0, true, false, true},
        {"second 60", 2024, 1, 31, 23, 59, 60, true, false},
        {"second 60 of the last day", 9999, 12, 31, 23, 59, 60, true, false},
        {"the first instant", 1, 1, 1, 0, 0, 0, true, true},
        {"the last second", 9999, 12, 31, 23, 59, 59, true, true},
    };
    enum class Form { DateStruct, TimeStruct, TimestampStruct, Text, PackedDecimal };
    struct Row {
        Translator* translator;
        const char* type;
        Form form;
        const char* pattern;  // printf of year, month, day, hour, minute, second; texts and packed digits
        bool carriesDate, carriesTime;
        int error;
        const char* field;  // the field an accepted value is decoded as
        // The form sends 24:00:00 as the end of its day: the next midnight
        // of an integer date type, 86401 of SECONDTIME.
        bool endOfDay = false;
    };
    const char* const iso = "%04d-%02d-%02d %02d:%02d:%02d";
    // The numbered conversions, such as %4$02d, pick arguments 4 to 6 out of the six that are
    // passed to each pattern, which is how a time pattern skips the date. An integer type sends
    // separated text as its own kind of field but compact digits as a plain date, time or
    // timestamp, and so 24:00:00 passes for LONGDATE as ISO text and not as fourteen digits.
    // SECONDTIME takes it in both texts.
    const Row rows[] = {
        {timestamp.get(), "TIMESTAMP", Form::DateStruct, nullptr, true, false, -10411, "date"},
        {timestamp.get(), "TIMESTAMP", Form::TimeStruct, nullptr, false, true, -10412, "time"},
        {timestamp.get(), "TIMESTAMP", Form::TimestampStruct, nullptr, true, true, -10413, "timestamp"},
        {timestamp.get(), "TIMESTAMP", Form::Text, iso, true, true, -10413, "timestamp"},
        {timestamp.get(), "TIMESTAMP", Form::Text, "{ts '%04d-%02d-%02d %02d:%02d:%02d'}", true, true, -10413,
         "timestamp"},
        {timestamp.get(), "TIMESTAMP", Form::Text, "%04d-%02d-%02d", true, false, -10413, "timestamp"},
        {timestamp.get(), "TIMESTAMP", Form::Text, "%04d%02d%02d", true, false, -10411, "date"},
        {timestamp.get(), "TIMESTAMP", Form::Text, "%4$02d%5$02d%6$02d", false, true, -10412, "time"},
        {timestamp.get(), "TIMESTAMP", Form::Text, "%04d%02d%02d%02d%02d%02d", true, true, -10413, "timestamp"},
        {timestamp.get(), "TIMESTAMP", Form::PackedDecimal, "%04d%02d%02d%02d%02d%02d", true, true, -10413,
         "timestamp"},
        {date.get(), "DATE", Form::DateStruct, nullptr, true, false, -10411, "date"},
        {date.get(), "DATE", Form::TimestampStruct, nullptr, true, true, -10413, "timestamp"},
        {date.get(), "DATE", Form::Text, "%04d-%02d-%02d", true, false, -10411, "date"},
        {date.get(), "DATE", Form::Text, "{d '%04d-%02d-%02d'}", true, false, -10411, "date"},
        {date.get(), "DATE", Form::Text, "%04d%02d%02d", true, false, -10411, "date"},
        {time.get(), "TIME", Form::TimeStruct, nullptr, false, true, -10412, "time"},
        {time.get(), "TIME", Form::Text, "%4$02d:%5$02d:%6$02d", false, true, -10412, "time"},
        {time.get(), "TIME", Form::Text, "{t '%4$02d:%5$02d:%6$02d'}", false, true, -10412, "time"},
        {time.get(), "TIME", Form::Text, "%4$02d%5$02d%6$02d", false, true, -10412, "time"},
        {&longdate, "LONGDATE", Form::DateStruct, nullptr, true, false, -10411, "date"},
        {&longdate, "LONGDATE", Form::TimeStruct, nullptr, false, true, -10412, "time"},
        {&longdate, "LONGDATE", Form::TimestampStruct, nullptr, true, true, -10413, "longdate", true},
        {&longdate, "LONGDATE", Form::Text, iso, true, true, -10413, "longdate", true},
        {&longdate, "LONGDATE", Form::Text, "'%04d-%02d-%02d %02d:%02d:%02d'", true, true, -10413, "longdate",
         true},
        {&longdate, "LONGDATE", Form::Text, "%04d-%02d-%02d", true, false, -10413, "longdate"},
        {&longdate, "LONGDATE", Form::Text, "%04d%02d%02d", true, false, -10411, "date"},
        {&longdate, "LONGDATE", Form::Text, "%4$02d%5$02d%6$02d", false, true, -10412, "time"},
        {&longdate, "LONGDATE", Form::Text, "%04d%02d%02d%02d%02d%02d", true, true, -10413, "timestamp"},
        {&longdate, "LONGDATE", Form::PackedDecimal, "%04d%02d%02d%02d%02d%02d", true, true, -10413, "timestamp"},
        {&seconddate, "SECONDDATE", Form::DateStruct, nullptr, true, false, -10411, "date"},
        {&seconddate, "SECONDDATE", Form::TimestampStruct, nullptr, true, true, -10413, "seconddate", true},
        {&seconddate, "SECONDDATE", Form::Text, iso, true, true, -10413, "seconddate", true},
        {&seconddate, "SECONDDATE", Form::Text, "%04d%02d%02d%02d%02d%02d", true, true, -10413, "timestamp"},
        {&daydate, "DAYDATE", Form::DateStruct, nullptr, true, false, -10411, "daydate"},
        // A structure is judged whole, also the fields the type drops.
        {&daydate, "DAYDATE", Form::TimestampStruct, nullptr, true, true, -10411, "daydate"},
        {&daydate, "DAYDATE", Form::Text, "%04d-%02d-%02d", true, false, -10411, "daydate"},
        {&daydate, "DAYDATE", Form::Text, "'%04d-%02d-%02d'", true, false, -10411, "daydate"},
        {&daydate, "DAYDATE", Form::Text, "%04d%02d%02d", true, false, -10411, "date"},
        {&secondtime, "SECONDTIME", Form::TimeStruct, nullptr, false, true, -10412, "secondtime", true},
        {&secondtime, "SECONDTIME", Form::TimestampStruct, nullptr, true, true, -10412, "secondtime", true},
        {&secondtime, "SECONDTIME", Form::Text, "%4$02d:%5$02d:%6$02d", false, true, -10412, "secondtime",
         true},
        {&secondtime, "SECONDTIME", Form::Text, "%4$02d%5$02d%6$02d", false, true, -10412, "secondtime", true},
    };
    auto write = [&](const Row& r, const Value& v, const std::string& text, int encoding, TC::ParametersPart& part) {
        // Braced initialisation does not allow narrowing from int, so the fields are converted
        // explicitly. Year 10000 still fits the short of the structures, which lets them carry a
        // year that the four-digit texts cannot.
        const auto u = [](int x) { return static_cast<unsigned short>(x); };
        switch (r.form) {
        case Form::DateStruct:
            return r.translator->translateInput(part, bed.statement, tagDATE_STRUCT{short(v.year), u(v.month), u(v.day)},
                                                nullptr);
        case Form::TimeStruct:
            return r.translator->translateInput(part, bed.statement, SQL_TIME_STRUCT{u(v.hour), u(v.minute), u(v.second)},
                                                nullptr);
        case Form::TimestampStruct:
            return r.translator->translateInput(
                part, bed.statement,
                SQL_TIMESTAMP_STRUCT{short(v.year), u(v.month), u(v.day), u(v.hour), u(v.minute), u(v.second), 0},
                nullptr);
        case Form::Text: {
            const std::vector<unsigned char> bytes = encodedText(text, encoding);
            L indicator = L(bytes.size());
            return inputText(*r.translator, encoding, part, bed.statement, bytes.data(), &indicator, 0);
        }
        case Form::PackedDecimal: {
            // Fourteen digits with a leading 0 and the sign C again make 8 bytes, as precision 15
            // in the indicator requires.
            const std::string nibbles = "0" + text + "C";
            std::vector<unsigned char> packed;
            for (std::size_t i = 0; i < nibbles.size(); i += 2)
                packed.push_back(static_cast<unsigned char>(std::stoi(nibbles.substr(i, 2), nullptr, 16)));
            L indicator = (0x4000L << 16) | (15 << 8);
            return r.translator->translateDecimalInput(part, bed.statement, packed.data(), &indicator,
                                                       L(packed.size()), nullptr);
        }
        }
        return KELDOR_NOT_OK;
    };
    // The field an accepted value must decode as: its date, its time, or
    // both (midnight where the form carries no time).
    auto spec = [](const Row& r, const Value& v) {
        // The row's kind decides which half of the value is printed; the rest of the value is
        // ignored, as it is in the field.
        const std::string kind = r.field;
        char text[64];
        if (kind == "date" || kind == "daydate") {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", v.year, v.month, v.day);
        } else if (kind == "time" || kind == "secondtime") {
            // Hour 24 is printed as 24:00:00 and not normalised, so the oracle receives the end of
            // the day as the caller wrote it.
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", v.hour, v.minute, v.second);
        } else if (r.carriesTime) {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour,
                          v.minute, v.second);
        } else {
            // A longdate or timestamp field from a form without a time, for example "2024-02-29"
            // taken from the value "hour 24", must decode as midnight of that same day, not of the
            // next.
            std::snprintf(text, sizeof text, "%04d-%02d-%02d 00:00:00", v.year, v.month, v.day);
        }
        return "('" + kind + "', '" + text + "')";
    };
    std::vector<ExpectedField> accepted;
    for (const Row& r : rows) {
        for (const Value& v : values) {
            std::string text;
            if (r.pattern != nullptr) {
                char formatted[64];
                std::snprintf(formatted, sizeof formatted, r.pattern, v.year, v.month, v.day, v.hour, v.minute,
                              v.second);
                text = formatted;
                // Four year digits hold no year 10000.
                if (v.year > 9999) continue;
            }
            // 24:00:00 of 9999-12-31 lies past the last instant a date form
            // carries; a time form alone carries no day to pass.
            const bool lastDay = v.year == 9999 && v.month == 12 && v.day == 31;
            // For 9999-12-31 24:00:00, LONGDATE text carries the date and is refused, while a time
            // structure for SECONDTIME has no date and is accepted. A timestamp structure for
            // SECONDTIME does carry the date, so it is refused there too.
            const bool endOfDay = r.endOfDay && v.endOfDay && !(r.carriesDate && lastDay);
            // A half that the form does not carry cannot cause a refusal. Second 60 is thus
            // accepted through a date structure, which sends 2024-01-31, and refused through a
            // timestamp structure.
            const bool inRange =
                (!r.carriesDate || v.dateInRange) && (!r.carriesTime || v.timeInRange || endOfDay);
            for (const TextEncoding& e : textEncodings()) {
                if (r.form != Form::Text && e.n != 1) continue;
                const std::string what = std::string(r.type) + " " + (r.pattern != nullptr ? text : "structure") +
                                         " " + (r.form == Form::Text ? e.name : "") + " " + v.name;
                SCOPED_TRACE(what);
                ParametersBuffer buffer(64);
                const auto before = buffer.image();
                const KELDOR_Retcode rc = write(r, v, text, e.n, buffer.part);
                if (inRange) {
                    EXPECT_EQ(rc, KELDOR_OK) << bed.errorText();
                    // A row is kept for decoding after a successful write only; after a failure
                    // the part holds no field, and the oracle would add a second, misleading
                    // report.
                    if (rc == KELDOR_OK) accepted.push_back({what, buffer.row(), spec(r, v)});
                } else {
                    EXPECT_EQ(rc, KELDOR_NOT_OK);
                    EXPECT_EQ(bed.errorCode(), r.error);
                    // Comparing the image as well as the code shows that a refused value was not
                    // sent as something near it.
                    EXPECT_EQ(buffer.image(), before);
                }
                bed.error().clear();
            }
        }
    }
    // The return code alone does not show what was stored, so the accepted rows are decoded by the
    // server's codec and compared with the value that went in.
    EXPECT_EQ(fieldMismatches(accepted), "");
}

TEST_F(DateTimeTranslators, PartWithoutRoomOrWithAnOpenField) {
    // A TIMESTAMP takes 9 bytes: exactly 9 of room fit, 8 do not.
    ParametersBuffer exact(9), short_(8);
    // Midday of an ordinary day, so that room is the one thing that can fail.
    const SQL_TIMESTAMP_STRUCT ts{2024, 1, 31, 12, 0, 0, 0};
    EXPECT_EQ(timestamp->translateInput(exact.part, bed.statement, ts, nullptr), KELDOR_OK);
    const auto before = short_.image();
    // Lack of room is reported as KELDOR_BUFFER_FULL and not as KELDOR_NOT_OK, so a caller can
    // tell a full part from a bad value.
    EXPECT_EQ(timestamp->translateInput(short_.part, bed.statement, ts, nullptr), KELDOR_BUFFER_FULL);
    const std::vector<unsigned char> compact = encodedText("20240131123456", 1);
    L n = L(compact.size());
    // Fourteen digits also become a timestamp field of 9 bytes, so the text path needs the same
    // room as the structure.
    EXPECT_EQ(timestamp->translateAsciiInput(short_.part, bed.statement, compact.data(), &n, 0, false, false),
              KELDOR_BUFFER_FULL);
    EXPECT_EQ(short_.image(), before);
    // After both attempts the part has no field under way, in contrast to the part prepared below.
    EXPECT_EQ(short_.part.m_fieldsize, 0u);

    ParametersBuffer open(64);
    // Begins a string field and leaves it unfinished. A translator that finds the part in this
    // state must refuse to add its own field, or the two would run into each other.
    ASSERT_EQ(open.part.addParameter(TC::TypeCode_STRING, 10, false, false), 0);
    const auto opened = open.image();
    const std::vector<unsigned char> dateText = encodedText("20240131", 2);
    n = L(dateText.size());
    EXPECT_EQ(date->translateUCS2BEInput(open.part, bed.statement, dateText.data(), &n, 0, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    // The message has to name the host type and the SQL type, since the code -10427 alone does not
    // say which conversion met the open field.
    EXPECT_NE(bed.errorText().find("UCS2 (BE)"), std::string::npos) << bed.errorText();
    EXPECT_NE(bed.errorText().find("DATE"), std::string::npos) << bed.errorText();
    bed.error().clear();
    EXPECT_EQ(time->translateInput(open.part, bed.statement, SQL_TIME_STRUCT{1, 2, 3}, nullptr), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    // Both the text and the structure input were refused, and the bytes of the open string field
    // are as they were.
    EXPECT_EQ(open.image(), opened);
}

// A packed decimal of the fourteen digits YYYYMMDDHHMMSS, in the SQL mode
// of the application server only.
TEST_F(DateTimeTranslators, DecimalInput) {
    // The nibbles read 0, then 20240131235959, then the sign C.
    const auto packed = bytes({0x02, 0x02, 0x40, 0x13, 0x12, 0x35, 0x95, 0x9C});
    // The lowest byte is the scale and the one above it the precision, so the two constants
    // describe DECIMAL(15,0) and DECIMAL(17,2).
    const L p15s0 = (0x4000L << 16) | (15 << 8) | 0;
    const L p17s2 = (0x4000L << 16) | (17 << 8) | 2;
    ParametersBuffer refused(32);
    L indicator = p15s0;
    EXPECT_EQ(timestamp->translateDecimalInput(refused.part, bed.statement, packed.data(), &indicator, 8, nullptr),
              KELDOR_NOT_OK);
    // In the default mode the number is refused with -10404, the code of a conversion that does
    // not exist, and its digits are not the reason: the same bytes pass below.
    EXPECT_EQ(bed.errorCode(), -10404);
    bed.error().clear();

    KELDOR::ConnectionTesting::setClientSqlMode(bed.connection, Connection::KELDOR_QEVK9);
    // The translator copied its leave to take decimals when it was built, so it has to be built
    // again after the mode changes.
    rebuild();
    ParametersBuffer buffer(32);
    EXPECT_EQ(timestamp->translateDecimalInput(buffer.part, bed.statement, packed.data(), &indicator, 8, nullptr),
              KELDOR_OK);
    EXPECT_EQ(fieldMismatches({{"decimal", buffer.row(), "('timestamp', '2024-01-31 23:59:59')"}}), "");
    struct Case {
        L indicator;
        L datalength;
        std::vector<unsigned char> data;
        int error;
    };
    // Each row spoils one thing: a precision and scale other than 15 and 0, seven bytes where 16
    // nibbles need eight, a changed upper half of the indicator, a last nibble of 5 that is no
    // sign, the number 12, which is far too short for a date, and digits that say 26:60:00. The
    // codes differ, so a fault in the description of the number is told apart from a bad timestamp
    // (-10413).
    const Case cases[] = {
        {p17s2, 10, bytes({0, 0x02, 0x02, 0x40, 0x13, 0x12, 0x35, 0x95, 0x90, 0x0C}), -10413},
        {p15s0, 7, packed, -10418},
        {(0x4001L << 16) | (15 << 8), 8, packed, -10416},
        {p15s0, 8, bytes({0x02, 0x02, 0x40, 0x13, 0x12, 0x35, 0x95, 0x95}), -10802},
        {p15s0, 8, bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x2C}), -10413},
        {p15s0, 8, bytes({0x02, 0x02, 0x40, 0x13, 0x12, 0x66, 0x00, 0x0C}), -10413},
    };
    for (const Case& c : cases) {
        ParametersBuffer part(32);
        L li = c.indicator;
        EXPECT_EQ(timestamp->translateDecimalInput(part.part, bed.statement, c.data.data(), &li, c.datalength, nullptr),
                  KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), c.error) << toHex(c.data);
        EXPECT_EQ(part.part.m_rowOffset, 0u);
        bed.error().clear();
    }
    ParametersBuffer none(32);
    // Without an indicator the precision and scale are unknown, so the input is refused with its
    // own code, -10415. The translator here is the DATE one, which accepts decimals in this mode
    // through the same path.
    EXPECT_EQ(date->translateDecimalInput(none.part, bed.statement, packed.data(), nullptr, 8, nullptr), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10415);
}

// Conversions that the classes do not make fall to the base's refusals.
TEST_F(DateTimeTranslators, UnsupportedHostTypesAreRefused) {
    // A good, non-NULL timestamp, so the refusal below is due to the host type and not to the
    // value.
    const auto value = bytes({0xE8, 0x87, 0x00, 0x1F, 0x97, 0x3B, 0xF3, 0xE6});
    int i = 0;
    EXPECT_EQ(timestamp->translateOutput(value.data(), i, nullptr, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10404);
    bed.error().clear();
    ParametersBuffer buffer(32);
    // The literal 5 selects the integer overload, which the date classes leave to the base.
    EXPECT_EQ(date->translateInput(buffer.part, bed.statement, 5, nullptr), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10404);
}

// ---- construction and the factory ---------------------------------------------

TEST(DateTimeTranslatorFactory, ChoiceByTypeVersionAndMode) {
    // Column and parameter choices share a row; the mode matters for the parameter column alone.
    struct Case {
        unsigned char code;
        int version;
        TC::ParameterModeEnum mode;
        K column, parameter;
    };
    const auto in = TC::ParameterMode_input, out = TC::ParameterMode_output, inout = TC::ParameterMode_inoutput;
    // The rows stand on both sides of each limit: versions 2 and 3 and versions 7 and 8 for the
    // integer forms of columns, and versions 0 and 1 for parameters. INT shows that a foreign type
    // gives None, while LONGDATE at version 0 gives Unsupported for a parameter and still Longdate
    // for a column.
    const Case cases[] = {
        {TC::TypeCode_DATE, 1, in, K::EvalTypeDate, K::Date},
        {TC::TypeCode_DATE, 1, out, K::EvalTypeDate, K::EvalTypeDate},
        {TC::TypeCode_DATE, 0, out, K::EvalTypeDate, K::Date},
        {TC::TypeCode_DATE, 2, inout, K::EvalTypeDate, K::EvalTypeDate},
        {TC::TypeCode_DATE, 3, in, K::Daydate, K::Date},
        {TC::TypeCode_DATE, 7, out, K::Daydate, K::EvalTypeDate},
        {TC::TypeCode_DATE, 8, in, K::EvalTypeDate, K::Date},
        {TC::TypeCode_TIME, 1, in, K::EvalTypeTime, K::Time},
        {TC::TypeCode_TIME, 0, inout, K::EvalTypeTime, K::Time},
        {TC::TypeCode_TIME, 4, out, K::Secondtime, K::EvalTypeTime},
        {TC::TypeCode_TIME, 9, out, K::EvalTypeTime, K::EvalTypeTime},
        {TC::TypeCode_TIMESTAMP, 0, out, K::Timestamp, K::Timestamp},
        {TC::TypeCode_TIMESTAMP, 5, in, K::Timestamp, K::Timestamp},
        {TC::TypeCode_LONGDATE, 4, in, K::Longdate, K::Longdate},
        {TC::TypeCode_LONGDATE, 0, in, K::Longdate, K::Unsupported},
        {TC::TypeCode_SECONDDATE, 6, out, K::Seconddate, K::Seconddate},
        {TC::TypeCode_DAYDATE, 1, inout, K::Daydate, K::Daydate},
        {TC::TypeCode_SECONDTIME, 0, in, K::Secondtime, K::Unsupported},
        {TC::TypeCode_SECONDTIME, 7, in, K::Secondtime, K::Secondtime},
        {TC::TypeCode_INT, 4, in, K::None, K::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateTimeColumnKind(c.code, c.version), c.column) << int(c.code) << " v" << c.version;
        EXPECT_EQ(dateTimeParameterKind(c.code, c.version, c.mode), c.parameter)
            << int(c.code) << " v" << c.version << " mode " << int(c.mode);
    }
}

TEST(DateTimeTranslatorFactory, SettingsCopiedAtConstruction) {
    struct Case {
        bool quib, disable, qevk9;
    };
    // None and Unsupported are left out because they build nothing; the other nine kinds are all
    // here.
    const K kinds[] = {K::Timestamp, K::Date,     K::EvalTypeDate, K::Time,      K::EvalTypeTime,
                       K::Longdate,  K::Seconddate, K::Daydate,    K::Secondtime};
    // The four combinations include the disable flag with and without the compact format, since
    // the integer types need the format on and the flag off.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, true},
                         Case{false, false, false}}) {
        TranslatorTestBed bed;
        KELDOR::ConnectionTesting::setQuibTimeFormat(bed.connection, c.quib);
        KELDOR::ConnectionTesting::setQuibTimeDisabled(bed.connection, c.disable);
        KELDOR::ConnectionTesting::setClientSqlMode(
            bed.connection, c.qevk9 ? Connection::KELDOR_QEVK9 : Connection::KELDOR_INTERNAL);
        TranslatorCollection collection(bed.allocator);
        for (K kind : kinds) {
            // The description says DATE for all nine kinds. The class follows from `kind`, and the
            // metadata does not have to match it for this test.
            Translator* t = createDateTimeParameterTranslator(kind, bed.allocator, 1, 1,
                                                              parameterDescription(TC::TypeCode_DATE), bed.statement);
            ASSERT_NE(t, nullptr);
            // Ownership passes to the collection, so it has to happen before any check that could
            // end the test early.
            adopt(collection, t, bed.allocator);
            SCOPED_TRACE(int(kind));
            bool quib = false, decimals = false, hasDecimals = true;
            // The order of the casts sorts the nine kinds into families: the byte-structured
            // classes first, as DATE and TIME derive from TimestampTranslator, and the integer
            // classes after them.
            if (auto* ts = dynamic_cast<TimestampTranslator*>(t)) {
                quib = ts->quibTimeFormat();
                decimals = ts->acceptsDecimals();
                EXPECT_EQ(quib, c.quib);
            } else if (auto* ld = dynamic_cast<LongdateTranslator*>(t)) {
                quib = ld->quibTimeFormat();
                decimals = ld->acceptsDecimals();
                // The integer types use the compact form only when the format is on and not
                // disabled; the byte-structured classes above ignore the disable flag.
                EXPECT_EQ(quib, c.quib && !c.disable);
            } else if (auto* dd = dynamic_cast<DaydateTranslator*>(t)) {
                hasDecimals = false;
                EXPECT_EQ(dd->quibTimeFormat(), c.quib && !c.disable);
            } else {
                hasDecimals = false;
                // A cast to a reference throws std::bad_cast for another class, so a kind that
                // fits no branch fails the test instead of passing unseen.
                EXPECT_EQ(dynamic_cast<SecondtimeTranslator&>(*t).quibTimeFormat(), c.quib && !c.disable);
            }
            if (hasDecimals) {
                EXPECT_EQ(decimals, c.qevk9);
            }
        }
        // A change of the connection's settings reaches only later translators.
        Translator* before = createDateTimeColumnTranslator(K::Timestamp, bed.allocator, 1,
                                                            columnDescription(TC::TypeCode_TIMESTAMP), bed.statement);
        ASSERT_NE(before, nullptr);
        adopt(collection, before, bed.allocator);
        // Flips the connection's setting after construction; the translator must still report the
        // old value.
        KELDOR::ConnectionTesting::setQuibTimeFormat(bed.connection, !c.quib);
        EXPECT_EQ(dynamic_cast<TimestampTranslator&>(*before).quibTimeFormat(), c.quib);
    }
    TranslatorTestBed bed;
    // Unsupported must give a null pointer and not an error, so callers have to test the result
    // before they adopt it.
    EXPECT_EQ(createDateTimeColumnTranslator(K::Unsupported, bed.allocator, 1, columnDescription(TC::TypeCode_LONGDATE),
                                             bed.statement),
              nullptr);
}

// The connect properties reach the translators through the connection's
// evaluation: "QUIBTIMEFORMAT" chooses the compact text, "SQLMODE" QEVK9
// (which also sets "QUIBTIMEFORMAT") lets a packed decimal in, and
// "DISABLEDATETOCHARACTER" keeps the integer types in the ISO forms.
TEST(DateTimeTranslatorFactory, ConnectPropertiesReachTheTranslators) {
    // A null string means that the property is not set at all, which is different from setting it
    // to "0".
    struct Case {
        const char* quib;
        const char* sqlmode;
        const char* disable;
        const char* dateText;
        KELDOR_Retcode decimal;
        bool integerQuib;
    };
    // In the third row QEVK9 turns the compact format on although QUIBTIMEFORMAT is "0". In the
    // last row the disable flag holds back DAYDATE, while DATE still prints 20240131.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "2024-01-31", KELDOR_NOT_OK, false},
        {"1", nullptr, nullptr, "20240131", KELDOR_NOT_OK, true},
        {"0", "QEVK9", nullptr, "20240131", KELDOR_OK, true},
        {"1", "INTERNAL", "1", "20240131", KELDOR_NOT_OK, false},
    };
    const auto value = bytes({0xE8, 0x87, 0x00, 0x1F});
    const auto packed = bytes({0x02, 0x02, 0x40, 0x13, 0x12, 0x35, 0x95, 0x9C});
    for (const Case& c : cases) {
        TranslatorTestBed bed;
        const auto ascii = KELDOR_StringEncodingType::Ascii;
        auto& properties = KELDOR::ConnectionTesting::properties(bed.connection);
        if (c.quib) properties.setProperty("QUIBTIMEFORMAT", c.quib, ascii);
        if (c.sqlmode) properties.setProperty("SQLMODE", c.sqlmode, ascii);
        if (c.disable) properties.setProperty("DISABLEDATETOCHARACTER", c.disable, ascii);
        // The properties have to be in place before these calls, which turn them into connection
        // flags, and the translators must come after, because they copy the flags when they are
        // built.
        bed.connection.init(false, false, false);
        bed.connection.checkProperties();
        bed.connection.setFlagsFromConnectionProperties(false);
        EvalTypeDateTranslator date(1, columnDescription(TC::TypeCode_DATE), bed.statement);
        char text[16];
        L length = 0;
        // Fatal, unlike the later checks, because the text compared next is defined only if the
        // call succeeded.
        ASSERT_EQ(date.translateAsciiOutput(value.data(), text, sizeof text, &length, false, false, bed.statement,
                                            nullptr),
                  KELDOR_OK);
        EXPECT_EQ(std::string(text, std::size_t(length)), c.dateText);
        TimestampTranslator timestamp(1, 1, parameterDescription(TC::TypeCode_TIMESTAMP), bed.statement);
        ParametersBuffer buffer(32);
        L indicator = (0x4000L << 16) | (15 << 8);
        // The same packed number is accepted or refused by the SQL mode alone; the compact format
        // has no say in it, as the second row shows.
        EXPECT_EQ(timestamp.translateDecimalInput(buffer.part, bed.statement, packed.data(), &indicator, 8, nullptr),
                  c.decimal);
        DaydateTranslator daydate(1, columnDescription(TC::TypeCode_DAYDATE), bed.statement);
        // Asks the DAYDATE translator directly, since the disable flag separates its setting from
        // that of the DATE translator tested above.
        EXPECT_EQ(daydate.quibTimeFormat(), c.integerQuib);
    }
}

// Host types that the integer types do not convert stay the base's refusal.
TEST(DateTimeTranslatorFactory, IntegerTranslatorsRefuseThroughTheBase) {
    TranslatorTestBed bed;
    LongdateTranslator longdate(1, columnDescription(TC::TypeCode_LONGDATE), bed.statement);
    double d = 0;
    // The eight bytes hold the number 1, low byte first, so the value has the width that a
    // LONGDATE is read with.
    const unsigned char value[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // The double selects an overload that the class does not convert, and the refusal carries the
    // same code, -10404, as for the byte-structured classes.
    EXPECT_EQ(longdate.translateOutput(value, d, nullptr, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10404);
}

} // namespace

// The integer date and time types: day numbers over the whole calendar
// against Python's datetime (and a Julian day number function), the wire
// integer into and from integer variables, DAYDATE structures and texts in
// every text host type, and the calendar and structure refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTranslator.hpp"
#include "Interfaces/KELDOR/Conversion/DayNumber.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/SweepPlan.hpp"
#include "tests/support/UnterminatedText.hpp"

namespace {

using namespace keldor::test::translator_tests;
using namespace keldor::test;
using L = KELDOR_Length;
namespace TC = Communication::Protocol;

// The four bytes of a wire integer as a column would deliver them, in the byte order of the host.
// The tests often pass wire4(x).data() straight into a call; the temporary vector lives until that
// call has returned.
std::vector<unsigned char> wire4(int w) {
    std::vector<unsigned char> out(4);
    std::memcpy(out.data(), &w, 4);
    return out;
}

// One integer per date, as 20240131 for 2024-01-31. For years from 0 on, the order of these
// numbers is the order of the dates, which the binary searches and the walking cursor below rely
// on.
int packed(int y, int m, int d) { return y * 10000 + m * 100 + d; }

// Every wire day 1..3652061 with its date, written by the Python oracle.
const std::vector<std::int32_t>& dayTable() {
    // Built on the first call and shared by the tests of the process, so the Python program runs
    // once for the table.
    static const std::vector<std::int32_t> table = [] {
        ScratchDirectory dir;
        runPython("import sys\nsys.path.insert(0, '" + std::string(sourceDir()) +
                  "/Interfaces/KELDOR/impl/translators/datetime')\nimport integer_datetime_oracle\n"
                  "integer_datetime_oracle.write_day_table('" + dir.path("days") + "')\n");
        std::ifstream in(dir.path("days"), std::ios::binary);
        // One 32-bit packed date for each wire day; entry 0 is wire day 1, so the date of day w
        // stands at index w - 1.
        std::vector<std::int32_t> out(3652061);
        in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * 4));
        // A missing or short file gives an empty table. The tests assert the size first, so they
        // stop there instead of comparing against zeros.
        if (!in) out.clear();
        return out;
    }();
    return table;
}

// The indexes (wire day - 1) of the days where the calendar's rules change,
// which every run visits: the first and last days, the last Julian and the
// first Gregorian day, and the turns of February and of the year in leap
// and common century years of both calendars.
const std::vector<std::size_t>& hardDayIndexes() {
    // Needs a filled table, since the last index is computed as size - 1. The tests therefore
    // assert the table's size before they ask for these indexes.
    static const std::vector<std::size_t> indexes = [] {
        const auto& table = dayTable();
        // These two dates are neighbours in the table: 1582-10-04 is wire day 577737 and
        // 1582-10-15 is 577738.
        std::vector<int> dates = {packed(1582, 10, 4), packed(1582, 10, 15)};
        // Each year is combined with 1 January, 28 and 29 February, 1 March and 31 December,
        // whether or not the date exists: 4 * 10000 + 229 is 40229, the 29th of February of year
        // 4.
        for (int y : {1, 4, 100, 400, 1500, 1582, 1600, 1700, 1900, 2000, 2100, 9996, 9999})
            for (int monthDay : {101, 228, 229, 301, 1231}) dates.push_back(y * 10000 + monthDay);
        // The table holds the dates in increasing order.
        std::vector<std::size_t> out = {0, table.size() - 1};
        // A date that does not exist finds its successor, as 2100-02-29 finds 2100-03-01, and the
        // equality test drops it. 1500-02-29 stays, being a Julian leap day.
        for (int date : dates) {
            const auto at = std::lower_bound(table.begin(), table.end(), date);
            if (at != table.end() && *at == date) out.push_back(std::size_t(at - table.begin()));
        }
        // The candidates were collected out of order. Sorting does not remove repeats: 0001-01-01
        // comes in both as index 0 and as the date 10101, and 9999-12-31 is there twice as well.
        std::sort(out.begin(), out.end());
        return out;
    }();
    return indexes;
}

// Every wire day both ways through the double-precision arithmetic.
TEST(DayNumber, EveryDayOfTheCalendarBothWays) {
    // For each visited day three answers must agree with the table: the date of the wire day, the
    // wire day of the date, and that the date exists.
    const auto& table = dayTable();
    ASSERT_EQ(table.size(), 3652061u);
    const SweepPlan plan("day_number_every_day");
    plan.visit(table.size(), hardDayIndexes(), 100000, [&](std::size_t index) {
        // A failed ASSERT leaves only the lambda, not the test. Without this check the sweep would
        // go on and report a failure for each later day.
        if (HasFatalFailure()) return;
        // Index 0 is wire day 1, because wire value 0 is kept for the empty date.
        const int w = int(index) + 1;
        const int want = table[index];
        // Takes the packed date apart: 20240131 / 10000 is 2024, 202401 % 100 is 1, and 20240131 %
        // 100 is 31.
        const int y = want / 10000, m = want / 100 % 100, d = want % 100;
        const DayNumber::CalendarDate got = DayNumber::dateOfWireDay(w);
        ASSERT_EQ(packed(got.year, got.month, got.day), want) << "wire day " << w;
        ASSERT_EQ(DayNumber::wireDayOf(y, m, d), w) << want;
        ASSERT_TRUE(DayNumber::isDayNumberDate(y, m, d)) << want;
    });
}

// The calendar check accepts exactly the dates of the table: Julian leap
// years before the switch, no 1582-10-05..14, no year 0.
TEST(DayNumber, CalendarCheckAcceptsExactlyTheDaysThatExist) {
    const auto& table = dayTable();
    // An empty table would make the loops below expect that no date exists at all.
    ASSERT_EQ(table.size(), 3652061u);
    // The loops visit the packed dates in increasing order, as the table
    // holds them: a cursor walks the table instead of a search per date.
    auto next = table.begin();
    // The ranges reach one step outside the valid ones on purpose: year 0, months 0 and 13, days 0
    // and 32. That makes 10000 * 14 * 33, or 4620000 dates, which is why a search for each would
    // be costly.
    for (int y = 0; y <= 9999; ++y) {
        for (int m = 0; m <= 13; ++m) {
            for (int d = 0; d <= 32; ++d) {
                // Stays increasing over the three loops, since a day of at most 32 never carries
                // into the month and a month of at most 13 never into the year. The cursor can
                // therefore only move forward.
                const int date = packed(y, m, d);
                while (next != table.end() && *next < date) ++next;
                // The year test states the rule openly; year 0 packs to at most 1332, which is
                // below the first table entry, 10101.
                const bool exists = y >= 1 && next != table.end() && *next == date;
                ASSERT_EQ(DayNumber::isDayNumberDate(y, m, d), exists) << date;
            }
        }
    }
    // Fixed examples that do not depend on the table: a Julian leap day, a day inside the switch
    // of calendars and a negative year, which the loops do not reach.
    EXPECT_TRUE(DayNumber::isDayNumberDate(1500, 2, 29));
    EXPECT_FALSE(DayNumber::isDayNumberDate(1582, 10, 10));
    EXPECT_FALSE(DayNumber::isDayNumberDate(-1, 1, 1));
    // The empty value is no day of the calendar, and its date comes back with year 0.
    EXPECT_EQ(DayNumber::dateOfWireDay(0).year, 0);
}

// The same type once as a result column and once as a parameter: reading tests go through column,
// sending tests through parameter. Both work on the statement of one test bed, so an error from
// either appears in bed.
class DaydateTranslators : public ::testing::Test {
public:
    // Each test starts with the ISO text forms.
    void SetUp() override { rebuild(false); }
    // The connection setting has to be changed first, because the constructors copy it. Setting it
    // without building the translators again would leave them with the old form.
    void rebuild(bool quib) {
        KELDOR::ConnectionTesting::setQuibTimeFormat(bed.connection, quib);
        column = std::make_unique<DaydateTranslator>(1, columnDescription(TC::TypeCode_DAYDATE), bed.statement);
        parameter = std::make_unique<DaydateTranslator>(2, 2, parameterDescription(TC::TypeCode_DAYDATE),
                                                        bed.statement);
    }
    // The wire integer of a written DAYDATE field, or a failure text.
    std::string sent(const std::function<KELDOR_Retcode(TC::ParametersPart&)>& write) {
        // Turns the outcome of a write into one string, so that a table of cases can name a
        // success as "63:738918" and a refusal as "rc 1 error -10411".
        ParametersBuffer buffer(16);
        const KELDOR_Retcode rc = write(buffer.part);
        // The error code is read from the test bed and stays there until cleared, so callers clear
        // it between cases.
        if (rc != KELDOR_OK) return "rc " + std::to_string(rc) + " error " + std::to_string(bed.errorCode());
        const auto row = buffer.row();
        // A DAYDATE field is one type byte and four value bytes. A field of another length is
        // shown as hex, which makes the comparison fail with its contents in view.
        if (row.size() != 5) return "row " + toHex(row);
        int w;
        // Copied because the value starts at offset 1 and is not aligned for an int.
        std::memcpy(&w, row.data() + 1, 4);
        return std::to_string(row[0]) + ":" + std::to_string(w);
    }

    // Declared before the translators and therefore destroyed after them; they are built on its
    // statement and connection.
    TranslatorTestBed bed;
    std::unique_ptr<DaydateTranslator> column;
    std::unique_ptr<DaydateTranslator> parameter;
};

// Reads each visited day into a timestamp structure and sends that same structure back; the wire
// integer must come out unchanged.
TEST_F(DaydateTranslators, EveryDayIntoStructuresAndBack) {
    const auto& table = dayTable();
    ASSERT_EQ(table.size(), 3652061u);
    // Every day up to 600000, every seventh after; and where on that list
    // the days of changing rules fall.
    std::vector<int> days;
    // The step becomes 7 at day 600000, which leaves 1036008 days. The last one visited is
    // 3652056, so 9999-12-31 itself is not on the list.
    for (int w = 1; w <= 3652061; w += (w < 600000 ? 1 : 7)) days.push_back(w);
    std::vector<std::size_t> hard;
    // hardDayIndexes counts in the table, while the sweep counts in the thinned list. Each index
    // is turned into its wire day by adding 1 and looked up; a day that the step of 7 passes over,
    // such as 3652061, is left out.
    for (std::size_t h : hardDayIndexes()) {
        const auto at = std::lower_bound(days.begin(), days.end(), int(h) + 1);
        if (at != days.end() && *at == int(h) + 1) hard.push_back(std::size_t(at - days.begin()));
    }
    const SweepPlan plan("daydate_every_day_into_structures");
    plan.visit(days.size(), hard, 50000, [&](std::size_t index) {
        if (HasFatalFailure()) return;
        // Here the index is a position in days, not the wire day minus one, so the expected date
        // is looked up through w.
        const int w = days[index];
        const int want = table[std::size_t(w - 1)];
        const auto raw = wire4(w);
        ASSERT_FALSE(column->isNull(raw.data(), bed.statement));
        // Filled with ones so that a field which the conversion leaves untouched shows up as
        // nonzero below.
        SQL_TIMESTAMP_STRUCT ts{1, 1, 1, 1, 1, 1, 1};
        L indicator = 0;
        ASSERT_EQ(column->translateOutput(raw.data(), ts, &indicator, bed.statement), KELDOR_OK);
        // The size of the timestamp structure: six 2-byte fields and a 4-byte fraction.
        ASSERT_EQ(indicator, 16);
        ASSERT_EQ(packed(ts.year, ts.month, ts.day), want);
        // The four fields are unsigned, so their sum is zero only if each of them is; a day has no
        // time of day.
        ASSERT_EQ(ts.hour + ts.minute + ts.second + ts.fraction, 0u);
        ParametersBuffer buffer(8);
        ASSERT_EQ(parameter->translateInput(buffer.part, bed.statement, ts, nullptr), KELDOR_OK) << want;
        int back;
        // Skips the type byte in front of the value.
        std::memcpy(&back, buffer.row().data() + 1, 4);
        ASSERT_EQ(back, w);
    });
}

TEST_F(DaydateTranslators, NullAndEmptyMarkers) {
    // 3652062 is one more than the last day, 9999-12-31, and counts as NULL without being empty.
    // The value 0 is both, and day 1 is neither.
    struct Case { int w; bool null; bool empty; } cases[] = {{0, true, true}, {3652062, true, false}, {1, false, false}};
    for (const Case& c : cases) {
        int type = 0;
        EXPECT_EQ(column->isNull(wire4(c.w).data(), bed.statement), c.null) << c.w;
        EXPECT_EQ(column->isEmptyDateTimeString(wire4(c.w).data(), bed.statement, type), c.empty) << c.w;
        // The type number is reported for each value, also when the answer is that the value is
        // not empty. It starts at 0 in each round, so the 4 comes from this call.
        EXPECT_EQ(type, 4);
    }
    // Filled with nines to prove that the empty value overwrites the structure: the direct
    // conversion gives 0000-00-00 and the length of three 2-byte fields, not an error.
    tagDATE_STRUCT d{9, 9, 9};
    L indicator = 0;
    EXPECT_EQ(column->translateOutput(wire4(0).data(), d, &indicator, bed.statement), KELDOR_OK);
    EXPECT_EQ(packed(d.year, d.month, d.day), 0);
    EXPECT_EQ(indicator, 6);
}

TEST_F(DaydateTranslators, TextInEveryEncoding) {
    // The two days around the calendar switch follow one another as 577737 and 577738. Day 60 is 1
    // March of year 1, after 31 days of January and 28 of February. The empty date is an empty
    // text in the ISO form but eight zeros in the compact one.
    struct Case { bool quib; int w; const char* text; } cases[] = {
        {false, 738918, "2024-01-31"}, {false, 1, "0001-01-01"}, {false, 577737, "1582-10-04"},
        {false, 577738, "1582-10-15"}, {false, 3652061, "9999-12-31"}, {false, 0, ""},
        {true, 738918, "20240131"},    {true, 0, "00000000"},   {true, 60, "00010301"}};
    for (const Case& c : cases) {
        // The text form is fixed at construction, so each case builds the translators with its
        // own.
        rebuild(c.quib);
        for (const TextEncoding& e : textEncodings()) {
            SCOPED_TRACE(std::string(c.text) + " " + e.name);
            char buffer[80];
            // A nonzero fill, so that the zero bytes checked behind the text can only come from
            // the terminator.
            std::memset(buffer, 0x55, sizeof buffer);
            L length = -1;
            ASSERT_EQ(outputText(*column, e.n, wire4(c.w).data(), buffer, sizeof buffer, &length, true,
                                 bed.statement),
                      KELDOR_OK);
            const auto want = encodedText(c.text, e.n);
            // The length is in bytes and does not count the terminator.
            EXPECT_EQ(length, L(want.size()));
            // Compares the text and one terminating character of the encoding. Each zero byte is
            // two hex digits, so a 2-byte unit must add four zeros.
            EXPECT_EQ(toHex(buffer, want.size() + e.unit), toHex(want) + std::string(2 * e.unit, '0'));
        }
    }
}

TEST_F(DaydateTranslators, TextBufferLimits) {
    const auto v = wire4(738918);
    char buffer[40];
    L length = 0;
    // ISO form: cut to whole characters, the full length told.
    EXPECT_EQ(column->translateAsciiOutput(v.data(), buffer, 5, &length, true, false, bed.statement, nullptr),
              KELDOR_DATA_TRUNC);
    EXPECT_EQ(std::string(buffer), "2024");
    EXPECT_EQ(length, 10);
    // Twenty bytes hold the ten 2-byte characters but not their terminator, so the text counts as
    // cut although the reported length equals the buffer.
    EXPECT_EQ(column->translateUCS2Output(v.data(), buffer, true, 20, &length, true, bed.statement),
              KELDOR_DATA_TRUNC);
    EXPECT_EQ(length, 20);
    // A buffer of zero bytes is a truncation too, not an error.
    EXPECT_EQ(column->translateAsciiOutput(v.data(), buffer, 0, &length, false, false, bed.statement, nullptr),
              KELDOR_DATA_TRUNC);
    // Compact form: refused below the room for eight characters, with the
    // short-buffer error of the DATE column whose values travel as DAYDATE
    // from data format 3 on (before it as DATE).
    rebuild(true);
    // Built after the compact form was switched on, like the column translator beside it.
    EvalTypeDateTranslator date(3, columnDescription(TC::TypeCode_DATE), bed.statement);
    const unsigned char dateValue[4] = {0xe8, 0x87, 0, 31};  // 2024-01-31
    // The room for eight digits and a terminator: 9 characters of one byte give 9, of two bytes
    // 18, of four bytes 36.
    struct Case { int n; L enough; } cases[] = {{1, 9}, {4, 9}, {2, 18}, {3, 18}, {8, 36}, {9, 36}};
    for (const Case& c : cases) {
        for (const auto& [t, value] : {std::pair<Translator*, const unsigned char*>{column.get(), v.data()},
                                       std::pair<Translator*, const unsigned char*>{&date, dateValue}}) {
            // Clears the error of the round before, so the code checked below belongs to this
            // call.
            bed.error().clear();
            // One byte too few is refused outright. The compact form is not cut as the ISO form
            // above is, because a shortened run of digits would read as another value.
            EXPECT_EQ(outputText(*t, c.n, value, buffer, c.enough - 1, &length, true, bed.statement), KELDOR_NOT_OK);
            EXPECT_EQ(bed.errorCode(), -10401) << bed.errorText();
            EXPECT_EQ(outputText(*t, c.n, value, buffer, c.enough, &length, true, bed.statement), KELDOR_OK);
            // The division gives the width of a character: 18 / 9 is 2, so 16 bytes are compared,
            // the eight digits without their terminator.
            EXPECT_EQ(toHex(buffer, 8 * std::size_t(c.enough / 9)), toHex(encodedText("20240131", c.n)));
        }
    }
}

TEST_F(DaydateTranslators, StructuresAndTextsSent) {
    // The write step is stored as a function and run later by sent, so each case starts with an
    // empty parameter buffer.
    struct Case { const char* what; std::function<KELDOR_Retcode(TC::ParametersPart&)> write; std::string want; };
    // The inner lambda copies the date, since it runs after this helper has returned; a captured
    // reference to y, m or d would be dangling by then.
    auto date = [&](int y, int m, int d) {
        return [=, this](TC::ParametersPart& p) {
            return parameter->translateInput(p, bed.statement, tagDATE_STRUCT{short(y), (unsigned short)m,
                                                                              (unsigned short)d}, nullptr);
        };
    };
    // Encodes the text when the case runs and passes its exact length in bytes, so no terminator
    // is needed. The number n picks the text host type.
    auto text = [&](const std::string& t, int n = 1) {
        return [=, this](TC::ParametersPart& p) {
            const auto bytes = encodedText(t, n);
            L length = L(bytes.size());
            return inputText(*parameter, n, p, bed.statement, bytes.data(), &length, 0);
        };
    };
    // Structures and texts differ on the empty date: the structure 0000-00-00 is refused, while
    // the text of eight zeros is sent as the wire value 0. Blank text is refused and is not taken
    // for empty.
    const std::vector<Case> cases = {
        {"2024-01-31", date(2024, 1, 31), "63:738918"},
        {"1500-02-29 Julian leap day", date(1500, 2, 29), "63:547569"},
        {"timestamp", [&](TC::ParametersPart& p) {
             // The time of day is dropped, not rounded: one nanosecond before midnight still gives
             // day 738918.
             return parameter->translateInput(p, bed.statement, SQL_TIMESTAMP_STRUCT{2024, 1, 31, 23, 59, 59, 999999999},
                                              nullptr);
         }, "63:738918"},
        {"1582-10-05 in the gap", date(1582, 10, 5), "rc 1 error -10411"},
        {"2023-02-29", date(2023, 2, 29), "rc 1 error -10411"},
        {"month 13", date(2023, 13, 1), "rc 1 error -10411"},
        {"0000-00-00", date(0, 0, 0), "rc 1 error -10411"},
        {"year 0", date(0, 1, 1), "rc 1 error -10411"},
        {"iso text", text("  2024-01-31  "), "63:738918"},
        {"dotted text", text("2024.1.31"), "63:738918"},
        {"quoted text", text("'2024-01-31'"), "63:738918"},
        {"ucs-2 text", text("2024/01/31", 3), "63:738918"},
        {"ucs-4 text", text("2024-01-31", 8), "63:738918"},
        {"compact empty", text("00000000"), "63:0"},
        {"seven digits", text("2024013"), "rc 1 error -10411"},
        {"blanks", text("   "), "rc 1 error -10411"},
        {"not a date", text("2024-02-30"), "rc 1 error -10411"},
    };
    for (const Case& c : cases) {
        // sent reads the code from the test bed, so an error left by the last case would otherwise
        // be reported for this one.
        bed.error().clear();
        EXPECT_EQ(sent(c.write), c.want) << c.what;
    }
    // Eight digits are the compact DATE field.
    ParametersBuffer buffer(16);
    // Sent through the 4-byte little-endian input, to show that the choice of field depends on the
    // digits and not on the encoding.
    const auto compact = encodedText("20240131", 9);
    L length = L(compact.size());
    ASSERT_EQ(parameter->translateUCS4LEInput(buffer.part, bed.statement, compact.data(), &length, 0, false),
              KELDOR_OK);
    // Only the type byte is checked, as a DATE field does not carry the day number that sent would
    // decode.
    EXPECT_EQ(buffer.row()[0], TC::TypeCode_DATE);
}

TEST_F(DaydateTranslators, TextLengthRules) {
    ParametersBuffer buffer(16);
    // A zero byte follows the date and an x follows that. With the null-terminated mark the text
    // must end at the zero byte; reading the given 12 bytes would take in the x and spoil the
    // date.
    const unsigned char text[] = "2024-01-31\0x";
    L nts = KELDOR_IND_NTS;
    ASSERT_EQ(parameter->translateAsciiInput(buffer.part, bed.statement, text, &nts, 12, false, false), KELDOR_OK);
    // A negative length that is not accepted as a mark: refused with the length error -10307
    // before the text matters.
    L bad = -7;
    EXPECT_EQ(parameter->translateAsciiInput(buffer.part, bed.statement, text, &bad, 12, false, false),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
    bed.error().clear();
    // Terminated wide text without a buffer length and without terminator:
    // refused instead of read past the mapping.
    const UnterminatedText unterminated;
    // Where the mapping cannot be made only the rest is skipped; the checks above have already
    // run.
    if (!unterminated.ready()) GTEST_SKIP() << "cannot map the unterminated text";
    // Each text host type reads to the largest field: a run of the test
    // command takes one of them.
    const int textTypes[] = {1, 3, 8};
    const SweepPlan plan("daydate_unterminated_text");
    plan.visit(std::size(textTypes), 1, [&](std::size_t index) {
        const int n = textTypes[index];
        bed.error().clear();
        // The mark asks for a search for the terminator and the buffer length of 0 gives no limit
        // to it, so the translator itself has to stop the search.
        EXPECT_EQ(inputText(*parameter, n, buffer.part, bed.statement, unterminated.data(), &nts, 0), KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), -10307) << n;
    });
}

// The wire integer itself into and from integer variables.
TEST_F(DaydateTranslators, WireIntegerIntoAndFromIntegers) {
    // Starts at zero, so the 127 checked below can only come from the conversion.
    signed char i1 = 0;
    L indicator = 0;
    // 127 is the largest value a signed char takes, and the next one, 128, must overflow.
    EXPECT_EQ(column->translateOutput(wire4(127).data(), i1, &indicator, bed.statement), KELDOR_OK);
    EXPECT_EQ(i1, 127);
    EXPECT_EQ(indicator, 1);
    EXPECT_EQ(column->translateOutput(wire4(128).data(), i1, &indicator, bed.statement), KELDOR_OVERFLOW);
    EXPECT_EQ(bed.errorCode(), -10811);
    // The message names the refused number, which the application has no other way to see, as its
    // variable stays unchanged.
    EXPECT_NE(bed.errorText().find("128"), std::string::npos) << bed.errorText();
    // Still the value of the call before: an overflow does not write to the target.
    EXPECT_EQ(i1, 127);
    bed.error().clear();
    unsigned int u4 = 0;
    // A negative wire value is refused for unsigned targets of any width. Even the 64-bit one,
    // which has room for each positive value, must not receive 18446744073709551615 for -1.
    EXPECT_EQ(column->translateOutput(wire4(-1).data(), u4, &indicator, bed.statement), KELDOR_OVERFLOW);
    std::uint64_t u8 = 0;
    EXPECT_EQ(column->translateOutput(wire4(-1).data(), u8, &indicator, bed.statement), KELDOR_OVERFLOW);
    std::int64_t i8 = 0;
    // A signed 64-bit target takes the same -1 with its sign kept, and the indicator tells the 8
    // bytes of the host type.
    EXPECT_EQ(column->translateOutput(wire4(-1).data(), i8, &indicator, bed.statement), KELDOR_OK);
    EXPECT_EQ(i8, -1);
    EXPECT_EQ(indicator, 8);
    unsigned short u2 = 0;
    // 738000 is above 65535; cutting it to 16 bits would give a believable but wrong number.
    EXPECT_EQ(column->translateOutput(wire4(738000).data(), u2, &indicator, bed.statement), KELDOR_OVERFLOW);
    int i4 = 0;
    EXPECT_EQ(column->translateOutput(wire4(738000).data(), i4, &indicator, bed.statement), KELDOR_OK);
    EXPECT_EQ(i4, 738000);

    bed.error().clear();
    // The largest value that fits the wire, held in a wider host type: the limit depends on the
    // value, not on the size of the variable.
    EXPECT_EQ(sent([&](TC::ParametersPart& p) {
                  return parameter->translateInput(p, bed.statement, std::int64_t(2147483647), nullptr);
              }),
              "63:2147483647");
    // Together with the next check this covers the widening: 200 and -56 have the same bits in one
    // byte, and only the host type decides which one is sent.
    EXPECT_EQ(sent([&](TC::ParametersPart& p) {
                  return parameter->translateInput(p, bed.statement, static_cast<unsigned char>(200), nullptr);
              }),
              "63:200");
    EXPECT_EQ(sent([&](TC::ParametersPart& p) {
                  return parameter->translateInput(p, bed.statement, static_cast<signed char>(-56), nullptr);
              }),
              "63:-56");
    // The first values outside the 32-bit range on either side; nothing is written for them.
    for (std::int64_t v : {std::int64_t(2147483648), std::int64_t(-2147483649)}) {
        bed.error().clear();
        EXPECT_EQ(sent([&](TC::ParametersPart& p) { return parameter->translateInput(p, bed.statement, v, nullptr); }),
                  "rc 3 error -10811");
        // The error speaks of INT4, the type that the value failed to fit, and not of the
        // application's 64-bit variable.
        EXPECT_NE(bed.errorText().find("INT4"), std::string::npos) << bed.errorText();
    }
    bed.error().clear();
    // Fits an unsigned int but not the signed wire integer. A plain cast would have sent
    // -294967296.
    EXPECT_EQ(sent([&](TC::ParametersPart& p) {
                  return parameter->translateInput(p, bed.statement, 4000000000u, nullptr);
              }),
              "rc 3 error -10811");
}

TEST_F(DaydateTranslators, PartWithoutRoomOrWithAnOpenField) {
    // A DAYDATE field needs five bytes, one for the type and four for the value, so the first
    // buffer fits exactly and the second lacks one byte.
    ParametersBuffer exact(5), short_(4);
    EXPECT_EQ(parameter->translateInput(exact.part, bed.statement, 5, nullptr), KELDOR_OK);
    const auto before = short_.image();
    EXPECT_EQ(parameter->translateInput(short_.part, bed.statement, 5, nullptr), KELDOR_BUFFER_FULL);
    // A field that does not fit leaves the part as it was, with no half-written type byte, and
    // records no error. The return code alone tells the caller that the part is full.
    EXPECT_EQ(short_.image(), before);
    EXPECT_EQ(bed.errorCode(), 0);
    ParametersBuffer open(64);
    // Begins a string field of 10 bytes whose data is never added; a new field must not be placed
    // inside it.
    ASSERT_EQ(open.part.addParameter(TC::TypeCode_STRING, 10, false, false), 0);
    EXPECT_EQ(parameter->translateInput(open.part, bed.statement, tagDATE_STRUCT{2024, 1, 31}, nullptr),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
}

// ---- SECONDTIME ----------------------------------------------------------------

class SecondtimeTranslators : public ::testing::Test {
public:
    // Starts each test with the ISO form HH:MM:SS.
    void SetUp() override { rebuild(false); }
    // As for DAYDATE, the setting goes in before the translator is built, since the constructor
    // copies it. One translator serves both directions here, as a parameter can also be read.
    void rebuild(bool quib) {
        KELDOR::ConnectionTesting::setQuibTimeFormat(bed.connection, quib);
        secondtime = std::make_unique<SecondtimeTranslator>(3, 3, parameterDescription(TC::TypeCode_SECONDTIME),
                                                            bed.statement);
    }
    std::string sent(const std::function<KELDOR_Retcode(TC::ParametersPart&)>& write) {
        // Expects a field of one type byte and four value bytes for a write that succeeds; the
        // cases given to it either write a SECONDTIME field or are refused.
        ParametersBuffer buffer(16);
        const KELDOR_Retcode rc = write(buffer.part);
        if (rc != KELDOR_OK) return "rc " + std::to_string(rc) + " error " + std::to_string(bed.errorCode());
        const auto row = buffer.row();
        int v;
        std::memcpy(&v, row.data() + 1, 4);
        return std::to_string(row[0]) + ":" + std::to_string(v);
    }

    TranslatorTestBed bed;
    std::unique_ptr<SecondtimeTranslator> secondtime;
};

// Every value of the day as text against datetime, and back through the
// text input.
TEST_F(SecondtimeTranslators, EveryValueOfTheDayAsTextAndBack) {
    // The oracle prints the texts one after another without separators or a final line end, so
    // that each one is found by its position.
    const std::string all = runPython("import sys\nsys.path.insert(0, '" + std::string(sourceDir()) +
                                      "/Interfaces/KELDOR/impl/translators/datetime')\nimport integer_datetime_oracle\n"
                                      "print(integer_datetime_oracle.secondtime_texts(), end='')\n");
    ASSERT_EQ(all.size(), 86401u * 8);
    // Value 1 is 00:00:00 and 86401 is 24:00:00; the wire value is the second of the day plus one,
    // because 0 means empty.
    for (int v = 1; v <= 86401; ++v) {
        const auto raw = wire4(v);
        ASSERT_FALSE(secondtime->isNull(raw.data(), bed.statement));
        // Eight characters and the terminator.
        char text[9];
        L length = 0;
        ASSERT_EQ(secondtime->translateAsciiOutput(raw.data(), text, sizeof text, &length, true, false, bed.statement,
                                                   nullptr),
                  KELDOR_OK);
        // The text of value v begins at (v - 1) * 8, so 12:34:56, which is value 45297, is read
        // from position 362368.
        ASSERT_EQ(std::string(text), all.substr(std::size_t(v - 1) * 8, 8)) << v;
        ParametersBuffer buffer(8);
        // 24:00:00, the end of the day, goes back as 86401 too.
        const KELDOR_Retcode sent = secondtime->translateAsciiInput(
            buffer.part, bed.statement, reinterpret_cast<const unsigned char*>(text), &length, 0, false, false);
        // The input gets the length that the output reported, which ties the two directions
        // together: a wrong length would spoil this step.
        ASSERT_EQ(sent, KELDOR_OK) << text;
        int back;
        std::memcpy(&back, buffer.row().data() + 1, 4);
        ASSERT_EQ(back, v);
    }
}

TEST_F(SecondtimeTranslators, MarkersStructuresAndTextForms) {
    // 86402 follows directly on 24:00:00 (86401) and is the NULL marker, so no time may ever be
    // sent as that number.
    struct Marker { int v; bool null; bool empty; } markers[] = {{0, true, true}, {86402, true, false}, {1, false, false}};
    for (const Marker& m : markers) {
        int type = 0;
        EXPECT_EQ(secondtime->isNull(wire4(m.v).data(), bed.statement), m.null);
        EXPECT_EQ(secondtime->isEmptyDateTimeString(wire4(m.v).data(), bed.statement, type), m.empty);
        EXPECT_EQ(type, 3);
    }
    // Filled with nines so that the date fields are seen to be cleared, not just left alone.
    SQL_TIMESTAMP_STRUCT ts{9, 9, 9, 9, 9, 9, 9};
    L indicator = 0;
    // 45297 - 1 is 45296 seconds, which is 12 * 3600 + 34 * 60 + 56.
    EXPECT_EQ(secondtime->translateOutput(wire4(45297).data(), ts, &indicator, bed.statement), KELDOR_OK);
    EXPECT_EQ(indicator, 16);
    EXPECT_EQ(ts.year + ts.month + ts.day + ts.fraction, 0u);
    EXPECT_EQ(ts.hour * 10000 + ts.minute * 100 + ts.second, 123456);

    for (const TextEncoding& e : textEncodings()) {
        char buffer[64];
        L length = 0;
        // Without a terminator the buffer is defined only up to the reported length, so no more
        // than that is compared.
        ASSERT_EQ(outputText(*secondtime, e.n, wire4(45297).data(), buffer, sizeof buffer, &length, false,
                             bed.statement),
                  KELDOR_OK);
        EXPECT_EQ(toHex(buffer, std::size_t(length)), toHex(encodedText("12:34:56", e.n))) << e.name;
    }
    char buffer[16];
    // Eight bytes would hold the text but not its terminator, so the last digit gives way: the ISO
    // form is cut to seven characters.
    EXPECT_EQ(secondtime->translateAsciiOutput(wire4(45297).data(), buffer, 8, &indicator, true, false, bed.statement,
                                               nullptr),
              KELDOR_DATA_TRUNC);
    EXPECT_EQ(std::string(buffer), "12:34:5");
    // From here on the compact form applies, HHMMSS, where a short buffer is an error instead of a
    // truncation.
    rebuild(true);
    // Six digits and a terminator need seven bytes; the same six bytes are enough in the next
    // call, which asks for no terminator.
    EXPECT_EQ(secondtime->translateAsciiOutput(wire4(45297).data(), buffer, 6, &indicator, true, false, bed.statement,
                                               nullptr),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10401);
    EXPECT_EQ(secondtime->translateAsciiOutput(wire4(45297).data(), buffer, 6, &indicator, false, false,
                                               bed.statement, nullptr),
              KELDOR_OK);
    // Built with an explicit length because nothing ends the text in the buffer.
    EXPECT_EQ(std::string(buffer, 6), "123456");
}

TEST_F(SecondtimeTranslators, StructuresAndTextsSent) {
    // Copies the three numbers into the returned function, which runs only when its case is
    // reached.
    auto time = [&](int h, int m, int s) {
        return [=, this](TC::ParametersPart& p) {
            return secondtime->translateInput(
                p, bed.statement, SQL_TIME_STRUCT{(unsigned short)h, (unsigned short)m, (unsigned short)s}, nullptr);
        };
    };
    auto text = [&](const std::string& t, int n = 1) {
        return [=, this](TC::ParametersPart& p) {
            const auto bytes = encodedText(t, n);
            L length = L(bytes.size());
            return inputText(*secondtime, n, p, bed.statement, bytes.data(), &length, 0);
        };
    };
    struct Case { const char* what; std::function<KELDOR_Retcode(TC::ParametersPart&)> write; std::string want; };
    // The limits are checked by field and not just by the sum. 23:59:60 would add up to 86401, the
    // same number as 24:00:00, yet it is refused, and 24:00:01 would give 86402, the NULL marker.
    const std::vector<Case> cases = {
        {"12:34:56", time(12, 34, 56), "64:45297"},
        {"23:59:59", time(23, 59, 59), "64:86400"},
        {"24:00:00", time(24, 0, 0), "64:86401"},
        {"leap second", time(23, 59, 60), "rc 1 error -10412"},
        {"24:00:01 would be the NULL marker", time(24, 0, 1), "rc 1 error -10412"},
        {"25:00:00", time(25, 0, 0), "rc 1 error -10412"},
        {"12:60:00", time(12, 60, 0), "rc 1 error -10412"},
        {"timestamp", [&](TC::ParametersPart& p) {
             // The date is ignored and the half second is dropped without rounding, so the value
             // is the same as for 12:34:56.
             return secondtime->translateInput(p, bed.statement, SQL_TIMESTAMP_STRUCT{2024, 5, 6, 12, 34, 56, 500000000},
                                               nullptr);
         }, "64:45297"},
        {"compact", text("123456"), "64:45297"},
        {"fraction", text("12:34:56.789"), "64:45297"},
        {"blanks", text("  12:34:56  ", 3), "64:45297"},
        {"escape", text("{t '12:34:56'}", 9), "64:45297"},
        {"text 24:00:01", text("24:00:01"), "rc 1 error -10412"},
        {"empty", text(""), "rc 1 error -10412"},
        {"only blanks", text("   ", 2), "rc 1 error -10412"},
    };
    for (const Case& c : cases) {
        bed.error().clear();
        EXPECT_EQ(sent(c.write), c.want) << c.what;
    }
    bed.error().clear();
    // One byte is only half of a 2-byte character. Such a length is refused with the time error
    // instead of being rounded down or up to a whole character.
    const unsigned char odd[1] = {'1'};
    L one = 1;
    ParametersBuffer buffer(16);
    EXPECT_EQ(secondtime->translateUCS2LEInput(buffer.part, bed.statement, odd, &one, 1, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10412);
}

// ---- LONGDATE and SECONDDATE ------------------------------------------------------

class LongdateTranslators : public ::testing::Test {
public:
    // Each test starts with the ISO forms, for both types.
    void SetUp() override { rebuild(false); }
    // Replaces both objects, so a plain pointer taken from longdate or seconddate before this call
    // must not be used after it.
    void rebuild(bool quib) {
        KELDOR::ConnectionTesting::setQuibTimeFormat(bed.connection, quib);
        // Both are declared as parameters, and the tests also read values through them.
        longdate = std::make_unique<LongdateTranslator>(4, 4, parameterDescription(TC::TypeCode_LONGDATE),
                                                        bed.statement);
        seconddate = std::make_unique<SeconddateTranslator>(5, 5, parameterDescription(TC::TypeCode_SECONDDATE),
                                                            bed.statement);
    }
    // The 8-byte counterpart of wire4: the host's bytes of the value, for LONGDATE ticks or
    // SECONDDATE seconds.
    static std::vector<unsigned char> wire8(std::int64_t v) {
        std::vector<unsigned char> out(8);
        std::memcpy(out.data(), &v, 8);
        return out;
    }
    // The 8-byte value of a written field, or a failure text.
    std::string sent(Translator& t, const std::function<KELDOR_Retcode(Translator&, TC::ParametersPart&)>& write) {
        // The translator is passed in because the same cases run against both types.
        ParametersBuffer buffer(16);
        const KELDOR_Retcode rc = write(t, buffer.part);
        if (rc != KELDOR_OK) return "rc " + std::to_string(rc) + " error " + std::to_string(bed.errorCode());
        const auto row = buffer.row();
        // A type byte and eight value bytes make nine. DATE and TIME fields are shorter and come
        // back as "row" with their hex digits, which TextInputForms uses to recognise them.
        if (row.size() != 9) return "row " + toHex(row);
        std::int64_t v;
        std::memcpy(&v, row.data() + 1, 8);
        // A TIMESTAMP field is nine bytes long as well and gets through to here; for it only the
        // type number in front of the colon means anything.
        return std::to_string(row[0]) + ":" + std::to_string(v);
    }

    TranslatorTestBed bed;
    std::unique_ptr<LongdateTranslator> longdate;
    std::unique_ptr<SeconddateTranslator> seconddate;
};

// Every day of the calendar with a random time of day, both ways, in ticks
// and in seconds: v = day number * units per day + units + 1.
TEST_F(LongdateTranslators, EveryDayWithRandomTimesBothWays) {
    const auto& table = dayTable();
    ASSERT_EQ(table.size(), 3652061u);
    // A fixed start value gives the same times in each run. It must not be zero, as the shifts and
    // exclusive-ors below would then return zero for ever.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    // The times are drawn in sequence over every day, visited or not, so
    // that a day has the same time in every run.
    int drawnThrough = 1;
    std::uint64_t drawn = 0;
    const SweepPlan plan("longdate_every_day_with_random_times");
    plan.visit(table.size(), hardDayIndexes(), 150000, [&](std::size_t index) {
        if (HasFatalFailure()) return;
        const int w = int(index) + 1;
        // Catches up on the draws of the days that were passed over. This needs the indexes in
        // rising order: for a lower day the loop would do nothing and the time of a later day
        // would be used.
        for (; drawnThrough < w; ++drawnThrough) drawn = next();
        const int want = table[index];
        // Both ends of the day on the first and last days, random elsewhere.
        const std::int64_t ticks = w == 1 || w == 3652061 ? (w == 1 ? 0 : 863999999999)
                                                          : std::int64_t(drawn % 864000000000ull);
        // The same instant in whole seconds; the part below a second is lost for SECONDDATE.
        const std::int64_t seconds = ticks / 10000000;
        struct Unit { LongdateTranslator* t; std::int64_t v; std::int64_t count; std::int64_t perSecond; };
        // On the first day this gives 1 for both types. On the last day it gives
        // 3155380704000000000 ticks and 315538070400 seconds, each one below the NULL value of its
        // type.
        const Unit units[] = {{longdate.get(), std::int64_t(w - 1) * 864000000000 + ticks + 1, ticks, 10000000},
                              {seconddate.get(), std::int64_t(w - 1) * 86400 + seconds + 1, seconds, 1}};
        for (const Unit& u : units) {
            unsigned char raw[8];  // on the stack: a complete run visits seven million
            std::memcpy(raw, &u.v, 8);
            ASSERT_FALSE(u.t->isNull(raw, bed.statement));
            SQL_TIMESTAMP_STRUCT ts{};
            // Also shows that the length indicator may be left out.
            ASSERT_EQ(u.t->translateOutput(raw, ts, nullptr, bed.statement), KELDOR_OK);
            ASSERT_EQ(packed(ts.year, ts.month, ts.day), want) << u.v;
            const std::int64_t s = u.count / u.perSecond;
            ASSERT_EQ(ts.hour * 3600 + ts.minute * 60 + ts.second, s) << u.v;
            // The rest below a second, scaled to nanoseconds: a tick counts 100 of them. For
            // SECONDDATE the rest is taken modulo 1 and is always 0.
            ASSERT_EQ(std::int64_t(ts.fraction), (u.count % u.perSecond) * (1000000000 / u.perSecond)) << u.v;
            // Exactly the size of one field, so a field longer by a single byte would not fit.
            ParametersBuffer buffer(9);
            ASSERT_EQ(u.t->translateInput(buffer.part, bed.statement, ts, nullptr), KELDOR_OK) << want;
            std::int64_t back;
            std::memcpy(&back, buffer.row().data() + 1, 8);
            // The structure holds nanoseconds and a tick is 100 of them, so the way back loses
            // nothing.
            ASSERT_EQ(back, u.v);
        }
    });
}

// The examples against the oracle's formulas over datetime.
TEST_F(LongdateTranslators, ValuesAgainstDatetime) {
    // Confirms the literals used in the cases below with an independent calculation, so that a
    // wrong constant is not mistaken for a wrong conversion.
    const std::string expected = runPython(
        "import sys\nsys.path.insert(0, '" + std::string(sourceDir()) +
        "/Interfaces/KELDOR/impl/translators/datetime')\nfrom integer_datetime_oracle import longdate, seconddate\n"
        "print(longdate(2024, 1, 31, 86399 * 10**7 + 1234567), longdate(9999, 12, 31, 864000000000 - 1),"
        " longdate(1582, 10, 4, 0), longdate(1582, 10, 15, 0), longdate(1970, 1, 1, 0),"
        " seconddate(1970, 1, 1, 0), seconddate(2024, 1, 1, 45296), seconddate(1582, 10, 4, 86399), end='')\n");
    // The third and fourth differ by exactly 864000000000 ticks: 1582-10-04 and 1582-10-15 are one
    // day apart. The first is 738917 full days, 86399 seconds and 1234567 ticks, plus one.
    const std::int64_t values[] = {638425151991234568, 3155380704000000000, 499163904000000001, 499164768000000001,
                                   621357696000000001, 62135769601, 63839882097, 49916476800};
    std::string ours;
    // Joined by single blanks, as Python's print separates its arguments.
    for (std::int64_t v : values) ours += (ours.empty() ? "" : " ") + std::to_string(v);
    EXPECT_EQ(ours, expected);

    // Capturing by reference is enough here, since the inner function is called before this one
    // returns.
    auto ts = [&](Translator& t, SQL_TIMESTAMP_STRUCT value) {
        return sent(t, [&](Translator& tr, TC::ParametersPart& p) {
            return tr.translateInput(p, bed.statement, value, nullptr);
        });
    };
    struct Case { const char* what; Translator* t; SQL_TIMESTAMP_STRUCT value; std::string want; };
    // 123456789 nanoseconds become 1234567 ticks, the last two digits being cut off. 24:00:00 is
    // taken as the next midnight: 62135769601 + 86400 is 62135856001. A fraction of 1000000000
    // would be a full second and is refused instead of being carried over.
    const std::vector<Case> cases = {
        {"2024-01-31 .123456789", longdate.get(), {2024, 1, 31, 23, 59, 59, 123456789}, "61:638425151991234568"},
        {"0001-01-01", longdate.get(), {1, 1, 1, 0, 0, 0, 0}, "61:1"},
        {"1500-02-29 Julian leap day", longdate.get(), {1500, 2, 29, 0, 0, 0, 0}, "61:473098752000000001"},
        {"seconds drop the fraction", seconddate.get(), {1970, 1, 1, 0, 0, 0, 999999999}, "62:62135769601"},
        {"24:00:00 is the next midnight", seconddate.get(), {1970, 1, 1, 24, 0, 0, 0}, "62:62135856001"},
        {"1582-10-10 in the gap", longdate.get(), {1582, 10, 10, 0, 0, 0, 0}, "rc 1 error -10413"},
        {"2023-02-29", seconddate.get(), {2023, 2, 29, 0, 0, 0, 0}, "rc 1 error -10413"},
        {"month 13", longdate.get(), {2023, 13, 1, 0, 0, 0, 0}, "rc 1 error -10413"},
        {"year 0", longdate.get(), {0, 12, 31, 0, 0, 0, 0}, "rc 1 error -10413"},
        {"25:00:00", seconddate.get(), {2024, 1, 1, 25, 0, 0, 0}, "rc 1 error -10413"},
        {"minute 60", longdate.get(), {2024, 1, 1, 1, 60, 0, 0}, "rc 1 error -10413"},
        {"a whole second of fraction", longdate.get(), {2024, 1, 1, 1, 0, 0, 1000000000}, "rc 1 error -10413"},
    };
    for (const Case& c : cases) {
        bed.error().clear();
        // The conversion runs inside the check, after the error has been cleared, so the code in
        // the result is that of this case.
        EXPECT_EQ(ts(*c.t, c.value), c.want) << c.what;
    }
}

TEST_F(LongdateTranslators, MarkersIntegersAndTexts) {
    // For each type the three values are the empty one, the NULL value and the last valid one
    // directly below it; the last two differ by a single unit.
    struct Marker { LongdateTranslator* t; std::int64_t v; bool null; bool empty; int type; } markers[] = {
        {longdate.get(), 0, true, true, 1}, {longdate.get(), 3155380704000000001, true, false, 1},
        {longdate.get(), 3155380704000000000, false, false, 1}, {seconddate.get(), 0, true, true, 2},
        {seconddate.get(), 315538070401, true, false, 2}, {seconddate.get(), 315538070400, false, false, 2}};
    for (const Marker& m : markers) {
        int type = 0;
        EXPECT_EQ(m.t->isNull(wire8(m.v).data(), bed.statement), m.null) << m.v;
        EXPECT_EQ(m.t->isEmptyDateTimeString(wire8(m.v).data(), bed.statement, type), m.empty) << m.v;
        EXPECT_EQ(type, m.type);
    }
    // A present-day LONGDATE is far beyond 32 bits, so reading it as an integer works only with
    // the 64-bit types.
    const auto big = wire8(638425151991234568);
    int i4 = 0;
    EXPECT_EQ(longdate->translateOutput(big.data(), i4, nullptr, bed.statement), KELDOR_OVERFLOW);
    EXPECT_NE(bed.errorText().find("638425151991234568"), std::string::npos) << bed.errorText();
    std::uint64_t u8 = 0;
    L indicator = 0;
    EXPECT_EQ(longdate->translateOutput(big.data(), u8, &indicator, bed.statement), KELDOR_OK);
    EXPECT_EQ(u8, 638425151991234568u);
    EXPECT_EQ(indicator, 8);
    bed.error().clear();
    // An integer goes out unchanged as the wire value: 1 is the first instant of 0001-01-01, not
    // one tick after it.
    EXPECT_EQ(sent(*longdate, [&](Translator& t, TC::ParametersPart& p) {
                  return t.translateInput(p, bed.statement, std::int64_t(1), nullptr);
              }),
              "61:1");

    // ISO text: LONGDATE's with nine fraction digits, SECONDDATE's whole
    // seconds, the same text in every encoding.
    struct Text { LongdateTranslator* t; int n; std::int64_t v; const char* text; } texts[] = {
        {longdate.get(), 1, 1, "0001-01-01 00:00:00.000000000"},
        {longdate.get(), 3, 3155380704000000000, "9999-12-31 23:59:59.999999900"},
        {longdate.get(), 9, 3155380704000000000, "9999-12-31 23:59:59.999999900"},
        {seconddate.get(), 1, 63839882097, "2024-01-01 12:34:56"},
        {seconddate.get(), 4, 63839882097, "2024-01-01 12:34:56"},
        {seconddate.get(), 2, 63839882097, "2024-01-01 12:34:56"},
        {seconddate.get(), 3, 63839882097, "2024-01-01 12:34:56"},
        {seconddate.get(), 8, 63839882097, "2024-01-01 12:34:56"},
        {seconddate.get(), 9, 63839882097, "2024-01-01 12:34:56"}};
    // The largest LONGDATE prints .999999900 because its last tick is 100 nanoseconds long.
    // 63839882097 is 738887 full days of 86400 seconds, then 45296 seconds, plus one.
    for (const Text& c : texts) {
        char buffer[160];
        ASSERT_EQ(outputText(*c.t, c.n, wire8(c.v).data(), buffer, sizeof buffer, &indicator, true, bed.statement),
                  KELDOR_OK);
        const auto want = encodedText(c.text, c.n);
        EXPECT_EQ(toHex(buffer, want.size()), toHex(want)) << c.text << " " << c.n;
        // Counts bytes of the encoding and leaves out the terminator, although one was asked for.
        EXPECT_EQ(indicator, L(want.size()));
    }
    // The stack formatting gives snprintf's bytes and lengths.
    for (const SQL_TIMESTAMP_STRUCT& ts : {SQL_TIMESTAMP_STRUCT{1, 1, 1, 0, 0, 0, 0},
                                           SQL_TIMESTAMP_STRUCT{9999, 12, 31, 23, 59, 59, 999999900},
                                           SQL_TIMESTAMP_STRUCT{-1, 12, 31, 1, 2, 3, 4}}) {
        // Enough room, a cut text and a buffer for the terminator alone. The returned length must
        // be the full one each time, as it is with snprintf. The year -1 prints as -0001, since a
        // precision counts digits and not the sign.
        for (std::size_t size : {std::size_t(64), std::size_t(10), std::size_t(1)}) {
            char ours[64], theirs[64];
            EXPECT_EQ(longdate->formatTimestamp(ours, size, ts),
                      std::snprintf(theirs, size, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.9d", ts.year, ts.month, ts.day,
                                    ts.hour, ts.minute, ts.second, int(ts.fraction)));
            // Comparing as strings also requires the terminator to be at the same place when the
            // text is cut.
            EXPECT_STREQ(ours, theirs);
            EXPECT_EQ(seconddate->formatTimestamp(ours, size, ts),
                      std::snprintf(theirs, size, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", ts.year, ts.month, ts.day, ts.hour,
                                    ts.minute, ts.second));
            EXPECT_STREQ(ours, theirs);
        }
    }
    // Compact forms chosen by the buffer's length.
    rebuild(true);
    // The rebuild has replaced both translators, so the pointers in markers and texts above no
    // longer point to living objects and must not be used from here on.
    char buffer[32];
    // Eight bytes hold the date alone and fourteen the date and time, and both calls succeed: in
    // the compact form the buffer selects a shorter text instead of causing a truncation. No
    // terminator is asked for, so each digit counts.
    EXPECT_EQ(longdate->translateAsciiOutput(wire8(1).data(), buffer, 8, &indicator, false, false, bed.statement,
                                             nullptr),
              KELDOR_OK);
    EXPECT_EQ(std::string(buffer, 8), "00010101");
    EXPECT_EQ(longdate->translateAsciiOutput(wire8(1).data(), buffer, 14, &indicator, false, false, bed.statement,
                                             nullptr),
              KELDOR_OK);
    EXPECT_EQ(std::string(buffer, 14), "00010101000000");
}

TEST_F(LongdateTranslators, TextInputForms) {
    // Looks up longdate at each call, so it keeps working after the rebuilds in the loop below.
    auto text = [&](const std::string& t, int n) {
        return sent(*longdate, [&](Translator& tr, TC::ParametersPart& p) {
            const auto bytes = encodedText(t, n);
            L length = L(bytes.size());
            return inputText(tr, n, p, bed.statement, bytes.data(), &length, 0);
        });
    };
    // Seven fraction digits are exactly the resolution of a tick, so nothing is cut off: the
    // result ends in 1234568, the ticks plus one.
    EXPECT_EQ(text("2024-01-31 23:59:59.1234567", 1), "61:638425151991234568");
    EXPECT_EQ(text("2024-01-31 23:59:59.1234567", 3), "61:638425151991234568");
    EXPECT_EQ(text("1500-02-29 00:00:00", 1), "61:473098752000000001");  // a Julian leap day
    // Compact texts become DATE, TIME and TIMESTAMP fields and the others
    // are free forms, in every encoding, with "QUIBTIMEFORMAT" or without.
    for (const bool quib : {false, true}) {
        // Builds new translators with the setting, to show that it affects the output only and not
        // how text is read.
        rebuild(quib);
        for (int n : {1, 2, 8, 9}) {
            SCOPED_TRACE(std::to_string(n) + (quib ? " QUIBTIMEFORMAT" : ""));
            // The prefix alone is compared. It says that the field is not nine bytes long and so
            // is not a LONGDATE.
            EXPECT_EQ(text("20240131", n).substr(0, 4), "row ");
            EXPECT_EQ(text("235959", n).substr(0, 4), "row ");
            EXPECT_EQ(text("20240131235959", n).substr(0, 3), "16:");  // a TIMESTAMP field
            EXPECT_EQ(text("2024-01-31 23:59:59.1234567", n), "61:638425151991234568");
        }
    }
}

// Parameter fields of every integer type as the test server's codec decodes
// them, and the packed decimal timestamp of the application server.
// A value before 0001-01-01 lies on a day before it at a time of day from
// 00:00:00 on, as every other value does: the day before 0001-01-01 is
// -0001-12-31 (the Julian calendar has no year 0), and the ticks or seconds
// of the value count from its midnight.
TEST(IntegerDateTimeTexts, ValuesBeforeTheFirstDayReadAsThatInstant) {
    TranslatorTestBed bed;
    LongdateTranslator longdate(1, columnDescription(TC::TypeCode_LONGDATE), bed.statement);
    SeconddateTranslator seconddate(2, columnDescription(TC::TypeCode_SECONDDATE), bed.statement);
    // 24 * 3600 seconds of 10000000 ticks.
    const std::int64_t dayTicks = 864000000000;
    // Value 1 is the midnight that starts 0001-01-01, so a day before it is 1 - 864000000000.
    // Value -1 lies two ticks before that midnight and reads as .999999800. Rounding the division
    // toward zero would put these values on the wrong day with a negative time. The value 0 is
    // left out, being the empty value.
    struct Case {
        Translator* t;
        std::int64_t value;
        const char* expected;
    } cases[] = {
        {&longdate, -dayTicks + 1, "-0001-12-31 00:00:00.000000000"},
        {&longdate, -1, "-0001-12-31 23:59:59.999999800"},
        {&longdate, -36000000000, "-0001-12-31 22:59:59.999999900"},
        {&longdate, -dayTicks, "-0001-12-30 23:59:59.999999900"},
        {&longdate, -2 * dayTicks + 1, "-0001-12-30 00:00:00.000000000"},
        {&longdate, 1, "0001-01-01 00:00:00.000000000"},
        {&seconddate, -86399, "-0001-12-31 00:00:00.000000000"},
        {&seconddate, -1, "-0001-12-31 23:59:58.000000000"},
        {&seconddate, 86401, "0001-01-02 00:00:00.000000000"},
    };
    for (const Case& c : cases) {
        unsigned char raw[8];
        std::memcpy(raw, &c.value, 8);
        // Read through the structure, since the text outputs have a test of their own below.
        SQL_TIMESTAMP_STRUCT ts{};
        ASSERT_EQ(c.t->translateOutput(raw, ts, nullptr, bed.statement), KELDOR_OK) << c.value;
        char text[64];
        // The structure always has a fraction, so SECONDDATE values show nine zeros here, unlike
        // in the translator's own ISO text.
        std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.9u", ts.year, ts.month, ts.day, ts.hour,
                      ts.minute, ts.second, ts.fraction);
        EXPECT_STREQ(text, c.expected) << c.value;
    }
}

// Far before 0001-01-01 the day-number arithmetic stops giving the day's
// date (its truncating division reads the Julian -4717-02-29 as -4716-02-31).
// Every day either reads as its date by the Julian day number or is refused
// as no date of its type; from -4717-03-01 on every day reads.
TEST(IntegerDateTimeTexts, EarliestDaysReadAsTheirDateOrAreRefused) {
    const auto rows = pythonRows("Interfaces/KELDOR/impl/translators/datetime", "integer_datetime_oracle",
                                 "early_julian_days(-1722900, -1722700)");
    // Both ends are included: from -1722900 to -1722700 there are 201 days.
    ASSERT_EQ(rows.size(), 201u);
    TranslatorTestBed bed;
    DaydateTranslator daydate(1, columnDescription(TC::TypeCode_DAYDATE), bed.statement);
    LongdateTranslator longdate(2, columnDescription(TC::TypeCode_LONGDATE), bed.statement);
    SeconddateTranslator seconddate(3, columnDescription(TC::TypeCode_SECONDDATE), bed.statement);
    // The three types run over the same days; each has its own number of units in a day and its
    // own error code for a refused date.
    struct Reader {
        Translator* t;
        std::int64_t unitsPerDay;  // 0: the 4-byte wire day itself
        int refusal;
    } readers[] = {{&daydate, 0, -10411}, {&longdate, 864000000000, -10413}, {&seconddate, 86400, -10413}};
    for (const Reader& r : readers) {
        std::int64_t lastRefused = 0;
        for (const auto& row : rows) {
            const std::int64_t w = std::stoll(row[0]);
            const std::string expected = row[1] + "-" + row[2] + "-" + row[3];
            unsigned char raw[8] = {};
            // DAYDATE takes the wire day itself, in the first four bytes of the buffer.
            if (r.unitsPerDay == 0) {
                const std::int32_t day = std::int32_t(w);
                std::memcpy(raw, &day, 4);
            } else {
                // Wire day 1 begins at unit 1 and wire day 0 one day earlier, which is -86399 in
                // seconds.
                const std::int64_t first = (w - 1) * r.unitsPerDay + 1;  // the day's first unit
                std::memcpy(raw, &first, 8);
            }
            // A refusal is allowed for a day and not a failure in itself, so the error must be
            // cleared for the next one.
            bed.error().clear();
            tagDATE_STRUCT d{};
            const KELDOR_Retcode rc = r.t->translateOutput(raw, d, nullptr, bed.statement);
            if (rc != KELDOR_OK) {
                // A refusal has to be the date error of the type; another code would mean that
                // something else went wrong.
                EXPECT_EQ(bed.errorCode(), r.refusal) << expected;
                lastRefused = w;
                continue;
            }
            // The numbers are compared without leading zeros, in the way the oracle's columns are
            // joined above.
            EXPECT_EQ(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day), expected)
                << "wire day " << w;
        }
        // lastRefused starts at 0, so this check also fails if no day was refused at all: each
        // type must refuse some of the earliest days, and none from -4717-03-01 on.
        EXPECT_LT(lastRefused, -1722824) << "-4717-03-01 and the days after it read";
    }
}

// Values before 0001-01-01 read with a negative year; every text output
// writes that year as the forms' printf conversion "%.4d" does ("-0001"),
// in every encoding and in the compact forms, as the ASCII ISO text of
// LONGDATE and SECONDDATE does. The text of every value is the printf text
// of the structure the same translator reads.
TEST(IntegerDateTimeTexts, NegativeYearsInEveryEncodingAndForm) {
    TranslatorTestBed bed;
    const std::int64_t dayTicks = 864000000000;
    // The values of the types name the same days: two days before the first is -2 * 864000000000 +
    // 1 ticks, -2 * 86400 + 1 seconds and wire day -1. In the same way -366 days in ticks match
    // wire day -365.
    struct Case {
        const char* name;
        TC::DataTypeCodeEnum type;
        std::int64_t value;
    } cases[] = {
        {"LONGDATE two days before", TC::TypeCode_LONGDATE, -2 * dayTicks + 1},
        {"LONGDATE first tick", TC::TypeCode_LONGDATE, 1},
        {"LONGDATE a year before", TC::TypeCode_LONGDATE, -366 * dayTicks + 1},
        {"SECONDDATE two days before", TC::TypeCode_SECONDDATE, -2 * 86400 + 1},
        {"DAYDATE two days before", TC::TypeCode_DAYDATE, -1},
        {"DAYDATE a year before", TC::TypeCode_DAYDATE, -365},
        {"DAYDATE first day", TC::TypeCode_DAYDATE, 1},
    };
    for (bool quib : {false, true}) {
        // Set before the translators are made in the inner loop, because they copy it when they
        // are constructed.
        KELDOR::ConnectionTesting::setQuibTimeFormat(bed.connection, quib);
        for (const Case& c : cases) {
            // A new translator for each case, so that it carries the text form of the current
            // round.
            std::unique_ptr<Translator> t;
            if (c.type == TC::TypeCode_LONGDATE)
                t = std::make_unique<LongdateTranslator>(1, columnDescription(c.type), bed.statement);
            else if (c.type == TC::TypeCode_SECONDDATE)
                t = std::make_unique<SeconddateTranslator>(1, columnDescription(c.type), bed.statement);
            else
                t = std::make_unique<DaydateTranslator>(1, columnDescription(c.type), bed.statement);
            unsigned char raw[8];
            std::memcpy(raw, &c.value, 8);
            // The 4-byte type reads only the start of the buffer, so its value is put there as a
            // 32-bit integer.
            if (c.type == TC::TypeCode_DAYDATE) {
                const std::int32_t w = std::int32_t(c.value);
                std::memcpy(raw, &w, 4);
            }
            // The structure is the reference for the texts: a text is right if it shows what the
            // same translator reads as numbers.
            SQL_TIMESTAMP_STRUCT ts{};
            ASSERT_EQ(t->translateOutput(raw, ts, nullptr, bed.statement), KELDOR_OK) << c.name;
            for (const TextEncoding& e : textEncodings()) {
                SCOPED_TRACE(std::string(c.name) + " " + e.name + (quib ? " compact" : " ISO"));
                // The forms' printf conversions; the ISO text of
                // SECONDDATE has no fraction in any encoding.
                const char* format = "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.9d";
                // In the compact form SECONDDATE gets the same nine fraction digits as LONGDATE;
                // the two differ in the ISO form only.
                if (c.type == TC::TypeCode_DAYDATE) format = quib ? "%.4d%.2d%.2d" : "%.4d-%.2d-%.2d";
                else if (quib) format = "%.4d%.2d%.2d%.2d%.2d%.2d%.9d";
                else if (c.type == TC::TypeCode_SECONDDATE) format = "%.4d-%.2d-%.2d %.2d:%.2d:%.2d";
                char expected[64];
                // The shorter formats use fewer arguments than are passed; printf ignores the
                // rest. The fraction is cast because its conversion expects an int.
                std::snprintf(expected, sizeof expected, format, ts.year, ts.month, ts.day, ts.hour, ts.minute,
                              ts.second, int(ts.fraction));
                // Large enough for the longest form in four bytes a character, so that the compact
                // output is not shortened to fit.
                char buffer[256];
                L length = 0;
                ASSERT_EQ(outputText(*t, e.n, raw, buffer, sizeof buffer, &length, false, bed.statement), KELDOR_OK)
                    << bed.errorText();
                EXPECT_EQ(toHex(buffer, std::size_t(length)), toHex(encodedText(expected, e.n))) << expected;
            }
        }
    }
}

TEST(IntegerDateTimeFields, DecodedByTheServerCodec) {
    TranslatorTestBed bed;
    // Has to come before the LONGDATE translator is built: whether it accepts packed decimals is
    // copied from the connection in the constructor, and the packed case below depends on it.
    KELDOR::ConnectionTesting::setClientSqlMode(bed.connection, Connection::KELDOR_QEVK9);
    LongdateTranslator longdate(1, 1, parameterDescription(TC::TypeCode_LONGDATE), bed.statement);
    SeconddateTranslator seconddate(2, 2, parameterDescription(TC::TypeCode_SECONDDATE), bed.statement);
    DaydateTranslator daydate(3, 3, parameterDescription(TC::TypeCode_DAYDATE), bed.statement);
    SecondtimeTranslator secondtime(4, 4, parameterDescription(TC::TypeCode_SECONDTIME), bed.statement);
    // The fields are collected first and checked together at the end, so the decoder gets them in
    // one call.
    std::vector<ExpectedField> cases;
    // Writes one field and keeps its bytes beside the expected decoding, written as a Python
    // tuple.
    auto add = [&](const char* name, const std::function<KELDOR_Retcode(TC::ParametersPart&)>& write,
                   const std::string& spec) {
        ParametersBuffer buffer(16);
        // On failure this leaves the lambda before the case is added, so an empty row is never
        // handed to the decoder.
        ASSERT_EQ(write(buffer.part), KELDOR_OK) << name << " " << bed.errorText();
        cases.push_back({name, buffer.row(), spec});
    };
    // The fraction is a whole number of microseconds, so the six digits expected for LONGDATE show
    // it in full, while SECONDDATE drops it.
    const SQL_TIMESTAMP_STRUCT ts{2024, 1, 31, 23, 59, 59, 123456000};
    add("longdate", [&](TC::ParametersPart& p) { return longdate.translateInput(p, bed.statement, ts, nullptr); },
        "('longdate', '2024-01-31 23:59:59.123456')");
    add("seconddate", [&](TC::ParametersPart& p) { return seconddate.translateInput(p, bed.statement, ts, nullptr); },
        "('seconddate', '2024-01-31 23:59:59')");
    add("daydate", [&](TC::ParametersPart& p) {
        return daydate.translateInput(p, bed.statement, tagDATE_STRUCT{1970, 1, 1}, nullptr);
    }, "('daydate', '1970-01-01')");
    add("secondtime", [&](TC::ParametersPart& p) {
        return secondtime.translateInput(p, bed.statement, SQL_TIME_STRUCT{12, 34, 56}, nullptr);
    }, "('secondtime', '12:34:56')");
    // Hides the function packed of this file for the rest of the test.
    const auto packed = std::vector<unsigned char>{0x02, 0x02, 0x40, 0x13, 0x12, 0x35, 0x95, 0x9C};
    L descriptor = (0x4000L << 16) | (15 << 8);
    // The field arrives as a TIMESTAMP and not as a LONGDATE, although the parameter is of that
    // type: the server is left to convert it.
    add("packed", [&](TC::ParametersPart& p) {
        return longdate.translateDecimalInput(p, bed.statement, packed.data(), &descriptor, 8, nullptr);
    }, "('timestamp', '2024-01-31 23:59:59')");
    // Fourteen zeros are the empty value and go out in a LONGDATE field, whereas other compact
    // texts of that length become TIMESTAMP fields.
    add("empty", [&](TC::ParametersPart& p) {
        const auto zeros = encodedText("00000000000000", 1);
        L n = L(zeros.size());
        return longdate.translateAsciiInput(p, bed.statement, zeros.data(), &n, 0, false, false);
    }, "('longdate0',)");
    // An empty result means that each field was decoded as expected; otherwise the text names the
    // differences.
    EXPECT_EQ(fieldMismatches(cases), "");
}

// The empty value of every integer type is NULL with "EMPTYTIMESTAMPISNULL"
// on, and the type's substitute timestamp with it off.
TEST(IntegerDateTimeFields, EmptyValuesWithEmptyTimestampIsNull) {
    // The translators are built once, before the setting is changed in the loop. It therefore has
    // to be read at each conversion, unlike the text form, which is copied at construction.
    TranslatorTestBed bed;
    LongdateTranslator longdate(1, columnDescription(TC::TypeCode_LONGDATE), bed.statement);
    SeconddateTranslator seconddate(2, columnDescription(TC::TypeCode_SECONDDATE), bed.statement);
    SecondtimeTranslator secondtime(3, columnDescription(TC::TypeCode_SECONDTIME), bed.statement);
    DaydateTranslator daydate(4, columnDescription(TC::TypeCode_DAYDATE), bed.statement);
    struct Case { Translator* t; std::string substitute; } cases[] = {
        {&longdate, "0001-12-31 18:59:59.999999900"}, {&seconddate, "0001-12-31 18:59:59.000000000"},
        {&secondtime, "0001-12-31 18:59:59.000000000"}, {&daydate, "0001-12-30 19:00:00.000000000"}};
    // Eight zero bytes serve both widths: the 4-byte types read the first half.
    const unsigned char zero[8] = {};
    for (bool emptyIsNull : {true, false}) {
        KELDOR::ConnectionTesting::setEmptyTimestampIsNull(bed.connection, emptyIsNull);
        for (const Case& c : cases) {
            SQL_TIMESTAMP_STRUCT ts{};
            L indicator = 0;
            // This goes through the general translateOutput with a host type, where the empty
            // value is replaced or reported as NULL. The overload for a structure, used in the
            // marker tests, gives plain zeros for it.
            DataConversion::DatabaseValue value{zero, 8};
            DataConversion::HostValue host{&ts, sizeof ts, &indicator};
            DataConversion::ConversionOptions options;
            ASSERT_EQ(c.t->translateOutput(value, KELDOR_HOSTTYPE_ODBCTIMESTAMP, host, options, bed.statement),
                      KELDOR_OK);
            // For NULL only the indicator is checked, since the contents of the structure then
            // have no meaning.
            if (emptyIsNull) {
                EXPECT_EQ(indicator, KELDOR_IND_NULL) << c.substitute;
            } else {
                char text[64];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09u", ts.year, ts.month, ts.day,
                              ts.hour, ts.minute, ts.second, ts.fraction);
                EXPECT_EQ(text, c.substitute);
                // A substitute is an ordinary value to the application, with the full length of
                // the structure.
                EXPECT_EQ(indicator, 16);
            }
        }
    }
}

// Dates written as text become day numbers in the calendar the wire counts
// in, as the structures do: Julian leap days before 1582-10-15 are taken,
// the ten days of the switch, year 0 and days that no calendar has are
// refused. Every form of every date in four encodings, against the
// oracle's integer Julian day number function and datetime.
TEST(DayNumberTexts, DatesAroundTheCalendarSwitchAgainstTheOracle) {
    struct Date {
        int y, m, d;
    };
    // The 29th of February exists in 100, 1300 and 1500 by the Julian rule but not in 1700 and
    // 1900 by the Gregorian one. The days around October 1582 take in both edges of the switch and
    // two days inside it.
    const std::vector<Date> dates = {
        {1, 1, 1},       {1, 2, 29},      {4, 2, 29},      {100, 2, 29},    {1300, 2, 29},  {1500, 2, 29},
        {1500, 2, 30},   {1582, 2, 29},   {1582, 10, 3},   {1582, 10, 4},   {1582, 10, 5},  {1582, 10, 10},
        {1582, 10, 14},  {1582, 10, 15},  {1582, 10, 16},  {1582, 12, 31},  {1600, 2, 29},  {1700, 2, 29},
        {1900, 2, 29},   {2000, 2, 29},   {2023, 2, 29},   {2024, 4, 31},   {2024, 13, 1},  {9999, 12, 31},
        {0, 12, 31}};
    // 12:34:56.1234567 as ticks and as seconds.
    std::string program = "import sys\nsys.path.insert(0, '" + std::string(sourceDir()) +
                          "/Interfaces/KELDOR/impl/translators/datetime')\nfrom integer_datetime_oracle import *\n"
                          "T = 45296 * 10**7 + 1234567\n"
                          "for y, m, d in [";
    // Writes the dates as a Python list of tuples; the comma after the last one is allowed there.
    for (const Date& x : dates)
        program += "(" + std::to_string(x.y) + "," + std::to_string(x.m) + "," + std::to_string(x.d) + "),";
    program += "]:\n"
               "    ok = is_day_number_date(y, m, d)\n"
               "    print(wire_day(y, m, d) if ok else 0, longdate(y, m, d, T) if ok else 0,"
               " seconddate(y, m, d, T // 10**7) if ok else 0)\n";
    // One line of three numbers for each date, in the order of the list. A zero stands for a date
    // that does not exist, which is unambiguous because the values of real dates here start at 1.
    std::istringstream expected(runPython(program));

    TranslatorTestBed bed;
    DaydateTranslator daydate(1, 1, parameterDescription(TC::TypeCode_DAYDATE), bed.statement);
    LongdateTranslator longdate(2, 2, parameterDescription(TC::TypeCode_LONGDATE), bed.statement);
    SeconddateTranslator seconddate(3, 3, parameterDescription(TC::TypeCode_SECONDDATE), bed.statement);
    // The type byte and value of the one field written, or what failed.
    auto sent = [&](Translator& t, const std::string& text, int n) {
        // Cleared here, as this helper runs several hundred times on the same test bed.
        bed.error().clear();
        ParametersBuffer buffer(16);
        const auto bytes = encodedText(text, n);
        L length = L(bytes.size());
        const KELDOR_Retcode rc = inputText(t, n, buffer.part, bed.statement, bytes.data(), &length, 0);
        if (rc != KELDOR_OK) return "rc " + std::to_string(rc) + " error " + std::to_string(bed.errorCode());
        const auto row = buffer.row();
        std::int64_t v = 0;
        // DAYDATE fields are read through a 32-bit integer, so that the sign would be kept; the
        // two 8-byte types are read directly below.
        if (row.size() == 5) {
            std::int32_t w;
            std::memcpy(&w, row.data() + 1, 4);
            v = w;
        }
        if (row.size() == 9) std::memcpy(&v, row.data() + 1, 8);
        // A field of another length appears with the value 0 and its own type number, so it cannot
        // match an expected result.
        return std::to_string(row[0]) + ":" + std::to_string(v);
    };
    // Each pattern has to take exactly three integers, as the date is filled in by position.
    auto format = [](const char* pattern, const Date& x) {
        char text[64];
        std::snprintf(text, sizeof text, pattern, x.y, x.m, x.d);
        return std::string(text);
    };
    for (const Date& x : dates) {
        std::int64_t day = -1, ticks = -1, seconds = -1;
        expected >> day >> ticks >> seconds;
        // Reading past the end leaves the stream in a failed state. Stopping here keeps missing
        // output of the oracle from being taken for dates that do not exist.
        ASSERT_TRUE(expected) << "oracle output ends before " << x.y << "-" << x.m << "-" << x.d;
        const bool ok = day != 0;
        // A refused DAYDATE reports the date error -10411, while the two timestamp types report
        // -10413 for the same date.
        const std::string dayWant = ok ? "63:" + std::to_string(day) : "rc 1 error -10411";
        const std::string ticksWant = ok ? "61:" + std::to_string(ticks) : "rc 1 error -10413";
        const std::string secondsWant = ok ? "62:" + std::to_string(seconds) : "rc 1 error -10413";
        // Four text host types with seven texts each for 25 dates, 700 conversions in all.
        for (int n : {1, 3, 4, 9}) {
            // The second form is unpadded and has blanks around it, so 1582-10-04 is also read as
            // 1582/10/4. The last is the ODBC escape for a date.
            for (const char* p : {"%04d-%02d-%02d", "  %d/%d/%d  ", "'%04d-%02d-%02d'", "{d '%04d-%02d-%02d'}"})
                EXPECT_EQ(sent(daydate, format(p, x), n), dayWant) << format(p, x) << " n=" << n;
            for (const char* p : {"%04d-%02d-%02d 12:34:56.1234567", "{ts '%04d-%02d-%02d 12:34:56.1234567'}"})
                EXPECT_EQ(sent(longdate, format(p, x), n), ticksWant) << format(p, x) << " n=" << n;
            // Dots as separators and no fraction: the oracle's seconds are T // 10**7, which is
            // 45296, the time 12:34:56.
            const std::string secondsText = format("%04d.%02d.%02d 12:34:56", x);
            EXPECT_EQ(sent(seconddate, secondsText, n), secondsWant) << secondsText << " n=" << n;
        }
    }
}

} // namespace

// The date, time and timestamp parsers in all six encodings against the
// oracle's independent reading of the grammars (generated and mutated
// texts), date_valid over every year 0-9999, month 0-13 and day 0-32
// against calendar.isleap and a month table, and the checks of the dates
// that DATE and TIMESTAMP fields send against the day numbers' calendar.
#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"

namespace {

using namespace KELDOR::Conversion;
using keldor::test::fromHex;
using keldor::test::pythonRows;
using support::UC::char_iterator;

std::vector<std::vector<std::string>> oracle(const std::string& call) {
    auto rows = pythonRows("Interfaces/KELDOR/impl/translators/datetime", "datetime_oracle", call);
    EXPECT_FALSE(rows.empty()) << call;
    return rows;
}

// The parser's reading in the oracle's notation: F, or T and the fields.
template <int N>
std::string parsed(const std::string& kind, const std::vector<std::uint8_t>& bytes) {
    const char_iterator<N> begin(bytes.data(), bytes.size());
    const char_iterator<N> end = begin.end();
    if (kind == "date") {
        tagDATE_STRUCT d;
        if (!parse_date(d, begin, end)) return "F";
        return "T," + std::to_string(d.year) + "," + std::to_string(d.month) + "," + std::to_string(d.day);
    }
    if (kind == "time") {
        SQL_TIME_STRUCT t;
        if (!parse_time(t, begin, end)) return "F";
        return "T," + std::to_string(t.hour) + "," + std::to_string(t.minute) + "," + std::to_string(t.second);
    }
    SQL_TIMESTAMP_STRUCT ts;
    if (!parse_timestamp(ts, begin, end)) return "F";
    return "T," + std::to_string(ts.year) + "," + std::to_string(ts.month) + "," + std::to_string(ts.day) + "," +
           std::to_string(ts.hour) + "," + std::to_string(ts.minute) + "," + std::to_string(ts.second) + "," +
           std::to_string(ts.fraction);
}

using Parse = std::string (*)(const std::string&, const std::vector<std::uint8_t>&);
struct EncodingColumn {
    const char* name;
    Parse parse;
};
// In the oracle's column order.
const EncodingColumn Columns[] = {{"ASCII", parsed<1>},    {"UTF-8", parsed<4>},    {"UCS-2 BE", parsed<2>},
                                  {"UCS-2 LE", parsed<3>}, {"UCS-4 BE", parsed<8>}, {"UCS-4 LE", parsed<9>}};

TEST(DateTimeParsing, GeneratedAndMutatedTextsInEveryEncoding) {
    const auto rows = oracle("parser_cases()");
    int checked = 0, failures = 0;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 8u);
        for (int c = 0; c < 6; ++c) {
            const std::string& hex = row[2 + c];
            if (hex == "-") continue;
            const std::vector<std::uint8_t> bytes = hex == "." ? std::vector<std::uint8_t>{} : fromHex(hex);
            const std::string got = Columns[c].parse(row[0], bytes);
            ++checked;
            if (got != row[1] && ++failures <= 20) {
                ADD_FAILURE() << row[0] << " " << Columns[c].name << " text " << row[3] << ": got " << got
                              << ", oracle " << row[1];
            }
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(checked, 50000);
}

TEST(DateTimeParsing, OracleAgreesWithFromIsoFormatOnQuotedForms) {
    const auto rows =
        pythonRows("Interfaces/KELDOR/impl/translators/datetime", "datetime_oracle", "iso_disagreements() or [['none']]");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "none");
}

// The dates of years 0-9999, months 0-13 and days 0-32 (year outermost)
// on which a date check and its timestamp check (at the given time of day)
// disagree with an oracle table of '1' and '0'; the first few are reported.
template <class DateCheck, class TimestampCheck>
int calendarMismatches(const std::string& call, DateCheck dateValid, TimestampCheck timestampValid,
                       unsigned short hour, unsigned short minute, unsigned short second) {
    const auto rows = oracle(call);
    EXPECT_EQ(rows.size(), 1u);
    if (rows.size() != 1 || rows[0][0].size() != 10000u * 14 * 33) return -1;
    const std::string& table = rows[0][0];
    std::size_t at = 0;
    int failures = 0;
    for (int year = 0; year < 10000; ++year) {
        for (int month = 0; month < 14; ++month) {
            for (int day = 0; day < 33; ++day, ++at) {
                const tagDATE_STRUCT d{short(year), static_cast<unsigned short>(month),
                                       static_cast<unsigned short>(day)};
                const bool expected = table[at] == '1';
                if (dateValid(d) != expected && ++failures <= 10)
                    ADD_FAILURE() << year << "-" << month << "-" << day << " expected " << expected;
                const SQL_TIMESTAMP_STRUCT ts{d.year, d.month, d.day, hour, minute, second, 0};
                if (timestampValid(ts) != expected && ++failures <= 10)
                    ADD_FAILURE() << "timestamp " << year << "-" << month << "-" << day;
            }
        }
    }
    return failures;
}

TEST(DateTimeParsing, DateValidOverEveryYearMonthAndDay) {
    // The timestamp check agrees on the date at midnight.
    EXPECT_EQ(calendarMismatches("date_valid_table()", date_valid, timestamp_valid, 0, 0, 0), 0);
    EXPECT_FALSE(date_valid(tagDATE_STRUCT{-1, 1, 1}));
    EXPECT_TRUE(date_valid(tagDATE_STRUCT{32767, 12, 31}));
}

// The dates that DATE and TIMESTAMP fields send are checked in the
// calendar of the server's day numbers: Julian leap days up to 1582-10-04
// ("1500-02-29"), none of the ten days after, Gregorian from 1582-10-15.
TEST(DateTimeParsing, SendableDatesOverEveryYearMonthAndDay) {
    // The timestamp check agrees on the date at the last second of the day.
    EXPECT_EQ(calendarMismatches("sendable_date_table()", sendableDate_valid, sendableTimestamp_valid, 23, 59, 59),
              0);
    EXPECT_FALSE(sendableDate_valid(tagDATE_STRUCT{-1, 1, 1}));
    EXPECT_TRUE(sendableDate_valid(tagDATE_STRUCT{9999, 12, 31}));
    EXPECT_FALSE(sendableDate_valid(tagDATE_STRUCT{10000, 1, 1}));
    EXPECT_FALSE(sendableDate_valid(tagDATE_STRUCT{32767, 12, 31}));
    EXPECT_FALSE(sendableTimestamp_valid(SQL_TIMESTAMP_STRUCT{1500, 2, 29, 24, 0, 0, 0}));
    EXPECT_FALSE(sendableTimestamp_valid(SQL_TIMESTAMP_STRUCT{1500, 2, 29, 23, 59, 60, 0}));
    EXPECT_FALSE(sendableTimestamp_valid(SQL_TIMESTAMP_STRUCT{1500, 2, 29, 23, 59, 59, 1000000000u}));

    // The parsers of those fields end with the same checks.
    const struct {
        const char* text;
        bool date, timestamp;
    } texts[] = {{"1500-02-29", true, true},  {"'1500-02-29'", true, true}, {"1500-02-29 12:00", false, true},
                 {"1501-02-29", false, false}, {"1700-02-29", false, false}, {"1582-10-10", false, false},
                 {"0-2-29", false, false},     {"0000-12-31", false, false}, {"9999-12-31 23:59:59", false, true},
                 {"9999-12-31 24:00:00", false, false}, {"2024-01-31 23:59:60", false, false},       {"2000-02-29", true, true},   {"2100-02-29", false, false}};
    for (const auto& t : texts) {
        const std::vector<std::uint8_t> bytes(t.text, t.text + std::strlen(t.text));
        const char_iterator<1> begin(bytes.data(), bytes.size());
        tagDATE_STRUCT d;
        SQL_TIMESTAMP_STRUCT ts;
        EXPECT_EQ(parse_sendableDate(d, begin, begin.end()), t.date) << t.text;
        EXPECT_EQ(parse_sendableTimestamp(ts, begin, begin.end()), t.timestamp) << t.text;
    }
}

TEST(DateTimeParsing, ClockChecks) {
    // time_valid and timestamp_valid judge what is read; sendableTime_valid
    // what a parameter sends, which has neither 24:00:00 nor 23:59:60.
    struct Case {
        unsigned short h, m, s;
        bool time, timestamp, sendable;
    };
    const Case cases[] = {{0, 0, 0, true, true, true},        {23, 59, 59, true, true, true},
                          {24, 0, 0, true, false, false},     {23, 59, 60, true, true, false},
                          {23, 58, 60, false, false, false},   {24, 0, 1, false, false, false},
                          {12, 60, 0, false, false, false},   {25, 0, 0, false, false, false},
                          {0, 0, 60, false, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(time_valid(SQL_TIME_STRUCT{c.h, c.m, c.s}), c.time) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_EQ(sendableTime_valid(SQL_TIME_STRUCT{c.h, c.m, c.s}), c.sendable) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_EQ(timestamp_valid(SQL_TIMESTAMP_STRUCT{2024, 1, 31, c.h, c.m, c.s, 0}), c.timestamp)
            << c.h << ":" << c.m << ":" << c.s;
    }
}

// Code points above 255 never count as blanks and reach no classification
// table: every character from U+0100 to U+FFFF, and planes beyond, before
// or after a valid date fails the parse.
TEST(DateTimeParsing, WideCharactersAreNeverBlanks) {
    int accepted = 0;
    for (std::uint32_t cp = 0x100; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : 0x1001) {
        std::vector<std::uint8_t> text;
        auto put = [&text](std::uint32_t c) {
            for (int shift = 24; shift >= 0; shift -= 8) text.push_back(std::uint8_t(c >> shift));
        };
        put(cp);
        for (char c : std::string("2020-01-05")) put(std::uint8_t(c));
        put(cp);
        const char_iterator<8> begin(text.data(), text.size());
        tagDATE_STRUCT d;
        SQL_TIMESTAMP_STRUCT ts;
        SQL_TIME_STRUCT t;
        accepted += parse_date(d, begin, begin.end()) + parse_timestamp(ts, begin, begin.end()) +
                    parse_time(t, begin, begin.end());
    }
    EXPECT_EQ(accepted, 0);
}

} // namespace

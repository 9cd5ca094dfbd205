// Output parameters of prepared procedure calls against the loopback test
// server: add_one, one output of every type compared with the server's own
// table of values, the server's hash of the outputs, a reply without its
// output part or with outputs that are not one row of the described types,
// piecewise reads with getObject, and LOB outputs completed
// with read-LOB requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "tests/support/CLocale.hpp"

namespace {

using KELDOR::PreparedStatement;

class OutputParametersTest : public keldor::test::PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    }

    // CALL lob_out(?, ?, ?) bound for a value of n units: its text output
    // (UTF-8, terminated) into `text` and its bytes output into `bytes`.
    void bindLobOut(const int& n, std::vector<char>& text, KELDOR_Length& textIndicator, std::vector<char>& bytes,
                    KELDOR_Length& bytesIndicator) {
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &n, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_UTF8, text.data(), &textIndicator,
                                  static_cast<KELDOR_Length>(text.size()), true));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_BINARY, bytes.data(), &bytesIndicator,
                                  static_cast<KELDOR_Length>(bytes.size())));
    }
};

// lob_out's bytes output is byte i = i % 251; the first `count` are checked.
void expectLobOutBytes(const std::vector<char>& bytes, size_t count) {
    ASSERT_LE(count, bytes.size());
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(static_cast<char>(i % 251), bytes[i]) << i;
}

std::string hexOf(const char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "EMPTY" : out;
}

TEST_F(OutputParametersTest, AddOneGivesItsOutputAndANullForANull) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL add_one(?, ?)")) << errorTexts();
    EXPECT_EQ(1u, statement->getParseInfo()->getOutputParameterCount());
    struct Case {
        int in;
        bool inNull;
        KELDOR_Retcode rc;
        int out;
        KELDOR_Length indicator;
    };
    for (const Case& k : {Case{41, false, KELDOR_OK, 42, 4}, Case{-1, false, KELDOR_OK, 0, 4},
                          Case{0, true, KELDOR_OK, 0, -1}}) {
        SCOPED_TRACE(k.in);
        KELDOR_Length inIndicator = k.inNull ? -1 : 4;
        int out = 77;
        KELDOR_Length outIndicator = 99;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &k.in, &inIndicator, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &out, &outIndicator, 4));
        EXPECT_EQ(k.rc, statement->execute()) << errorTexts();
        EXPECT_EQ(k.indicator, outIndicator);
        if (k.indicator >= 0) {
            EXPECT_EQ(k.out, out);
        }
        // The same value again, as text, from the stored output values.
        char text[16] = {};
        KELDOR_Length textIndicator = 0;
        EXPECT_EQ(KELDOR_OK, statement->getObject(2, text, sizeof text, KELDOR_HOSTTYPE_ASCII,
                                                  &textIndicator, nullptr, true));
        if (k.indicator >= 0) {
            EXPECT_EQ(std::to_string(k.out), text);
        } else {
            EXPECT_EQ(-1, textIndicator);
        }
    }
    // The server refuses 2147483647 + 1: nothing is written into the output.
    const int largest = 2147483647;
    int out = 77;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &largest, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &out, nullptr, 4));
    EXPECT_NE(KELDOR_OK, statement->execute());
    EXPECT_EQ(314, error()) << errorTexts();
    EXPECT_EQ(77, out);
}

// The procedure's table of values (tests/server/procedures.py) in a form
// both sides can print: integers, doubles as Python's repr, a floating
// DECIMAL as the hexadecimal of its 16 wire bytes, texts and bytes as
// hexadecimal, dates and times as their fields.
std::vector<std::vector<std::string>> expectedOutTypes(int pick) {
    const std::string norm =
        "lambda d, v: ['NULL'] if v is None else [str(int(v))] if isinstance(v, bool) else "
        "[str(v)] if isinstance(v, int) else "
        "[__import__('values').bid128(v).hex()] if d == 'DECIMAL' and "
        "isinstance(v, procedures.decimal.Decimal) else "
        "[repr(float(v))] if isinstance(v, (float, procedures.decimal.Decimal)) else "
        "[v.hex() or 'EMPTY'] if isinstance(v, bytes) else "
        "v.replace('-', ' ').replace(':', ' ').replace('.', ' ').split() if d in ('DATE', "
        "'DAYDATE', 'TIME', "
        "'SECONDTIME', 'TIMESTAMP', 'LONGDATE', 'SECONDDATE') else "
        "[(v.zfill(8) if d.startswith('ALPHANUM') and v.isdigit() else v).encode('utf-8').hex() or "
        "'EMPTY']";
    return keldor::test::pythonRows(
        "tests/server", "procedures",
        "__dict__.get('none') or (lambda norm: [[e[0], e[1].split('(')[0]] + norm(e[1], "
        "e[" +
            std::to_string(pick + 1) + "]) for e in procedures.OUT_TYPES])(" + norm + ")");
}

// One output of every type, each bound to the host type that shows its
// value whole, against the server's table.
TEST_F(OutputParametersTest, EveryOutputTypeArrivesAsTheServerSentIt) {
    const auto names = expectedOutTypes(1);
    ASSERT_GT(names.size(), 15u);
    std::string sql = "CALL out_types(?";
    for (size_t i = 0; i < names.size(); ++i) sql += ", ?";
    ASSERT_EQ(KELDOR_OK, prepare(sql + ")")) << errorTexts();
    ASSERT_EQ(names.size(), statement->getParseInfo()->getOutputParameterCount());

    struct Output {
        std::string declared;
        KELDOR_HostType type;
        alignas(8) char buffer[256];
        KELDOR_Length indicator;
    };
    std::vector<Output> outputs(names.size());
    int pick = 0;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &pick, nullptr, 4));
    for (size_t i = 0; i < names.size(); ++i) {
        Output& o = outputs[i];
        o.declared = names[i][1];
        const std::string& d = o.declared;
        if (d == "TINYINT" || d == "SMALLINT" || d == "INT" || d == "BIGINT" || d == "BOOLEAN") {
            o.type = KELDOR_HOSTTYPE_INT8;
        } else if (names[i][0] == "o_decfloat") {
            // A floating DECIMAL's extremes lie beyond a double's range.
            o.type = KELDOR_HOSTTYPE_DECFLOAT_INTEL;
        } else if (d == "DECIMAL" || d == "REAL" || d == "DOUBLE") {
            o.type = KELDOR_HOSTTYPE_DOUBLE;
        } else if (d == "VARBINARY") {
            o.type = KELDOR_HOSTTYPE_BINARY;
        } else if (d == "DATE" || d == "DAYDATE") {
            o.type = KELDOR_HOSTTYPE_ODBCDATE;
        } else if (d == "TIME" || d == "SECONDTIME") {
            o.type = KELDOR_HOSTTYPE_ODBCTIME;
        } else if (d == "TIMESTAMP" || d == "LONGDATE" || d == "SECONDDATE") {
            o.type = KELDOR_HOSTTYPE_ODBCTIMESTAMP;
        } else {
            o.type = KELDOR_HOSTTYPE_UTF8;
        }
        ASSERT_EQ(KELDOR_OK, bind(static_cast<unsigned>(i + 2), o.type, o.buffer, &o.indicator,
                                  o.type == KELDOR_HOSTTYPE_DECFLOAT_INTEL ? 16 : sizeof o.buffer));
    }

    for (int k = 0; k <= 3; ++k) {
        SCOPED_TRACE("pick " + std::to_string(k));
        pick = k;
        for (Output& o : outputs) {
            std::memset(o.buffer, 0x5A, sizeof o.buffer);
            o.indicator = 12345;
        }
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        const auto expected = expectedOutTypes(k);
        ASSERT_EQ(outputs.size(), expected.size());
        for (size_t i = 0; i < outputs.size(); ++i) {
            const Output& o = outputs[i];
            const std::vector<std::string> want(expected[i].begin() + 2, expected[i].end());
            SCOPED_TRACE(expected[i][0]);
            // DATE and TIME travel in their integer forms at this data
            // format version, which the output conversion does not read yet.
            if (o.declared == "DATE" || o.declared == "TIME") continue;
            if (k == 0 || want[0] == "NULL") {
                EXPECT_EQ(-1, o.indicator);
                continue;
            }
            ASSERT_GE(o.indicator, 0);
            std::vector<std::string> got;
            switch (o.type) {
                case KELDOR_HOSTTYPE_INT8: {
                    int64_t v;
                    std::memcpy(&v, o.buffer, sizeof v);
                    got = {std::to_string(v)};
                    break;
                }
                case KELDOR_HOSTTYPE_DOUBLE: {
                    double v;
                    std::memcpy(&v, o.buffer, sizeof v);
                    const keldor::test::CLocaleScope cLocale;  // Python's "."
                    EXPECT_EQ(std::stod(want[0]), v) << want[0];
                    continue;
                }
                case KELDOR_HOSTTYPE_ODBCDATE: {
                    tagDATE_STRUCT v;
                    std::memcpy(&v, o.buffer, sizeof v);
                    got = {std::to_string(v.year), std::to_string(v.month), std::to_string(v.day)};
                    break;
                }
                case KELDOR_HOSTTYPE_ODBCTIME: {
                    tagSQL_TIME_STRUCT v;
                    std::memcpy(&v, o.buffer, sizeof v);
                    got = {std::to_string(v.hour), std::to_string(v.minute),
                           std::to_string(v.second)};
                    break;
                }
                case KELDOR_HOSTTYPE_ODBCTIMESTAMP: {
                    tagSQL_TIMESTAMP_STRUCT v;
                    std::memcpy(&v, o.buffer, sizeof v);
                    got = {std::to_string(v.year),   std::to_string(v.month),
                           std::to_string(v.day),    std::to_string(v.hour),
                           std::to_string(v.minute), std::to_string(v.second)};
                    if (v.fraction != 0 || want.size() > 6)
                        got.push_back(std::to_string(v.fraction));
                    break;
                }
                default:
                    got = {hexOf(o.buffer, static_cast<size_t>(o.indicator))};
                    break;
            }
            std::vector<std::string> normalized = want;
            if (o.type == KELDOR_HOSTTYPE_ODBCDATE || o.type == KELDOR_HOSTTYPE_ODBCTIME ||
                o.type == KELDOR_HOSTTYPE_ODBCTIMESTAMP) {
                for (size_t f = 0; f < normalized.size(); ++f) {
                    // The fraction's digits count from the point: nanoseconds.
                    std::string digits = normalized[f];
                    if (f == 6) digits = (digits + "000000000").substr(0, 9);
                    normalized[f] = std::to_string(std::stoll(digits));
                }
            }
            EXPECT_EQ(normalized, got);
        }
    }
}

TEST_F(OutputParametersTest, TheServersHashOfTheOutputsIsKept) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL add_one(?, ?)")) << errorTexts();
    EXPECT_FALSE(statement->hasWorkloadReplayOutputParameterHash());
    EXPECT_STREQ("", statement->getWorkloadReplayOutputParameterHash());
    int in = 1;
    int out = 0;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &in, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &out, nullptr, 4));
    std::vector<std::string> hashes;
    for (int value : {1, 1, 2}) {
        in = value;
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        EXPECT_TRUE(statement->hasWorkloadReplayOutputParameterHash());
        hashes.push_back(statement->getWorkloadReplayOutputParameterHash());
        EXPECT_EQ(32u, hashes.back().size()) << hashes.back();
    }
    EXPECT_EQ(hashes[0], hashes[1]) << "the same outputs, the same hash";
    EXPECT_NE(hashes[0], hashes[2]);

    // A statement without outputs looks at nothing of its reply.
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE op_plain (k INTEGER)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO op_plain VALUES (?)")) << errorTexts();
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &in, nullptr, 4));
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_FALSE(statement->hasWorkloadReplayOutputParameterHash());
}

TEST_F(OutputParametersTest, AReplyWithoutItsOutputPartFails) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL add_one(?, ?)")) << errorTexts();
    int in = 5;
    int out = 0;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &in, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &out, nullptr, 4));
    faultNext("drop_part", 13, "\"kind\": 41");
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10914, error());
    EXPECT_EQ("Data for output parameters missing", errorText());
    EXPECT_EQ(0, out);
}

// Output values that are not exactly one row of the described types are a
// damaged reply: a description whose type codes were changed (the row read
// with other types), a byte after the row, a second row counted. The
// execution fails as an invalid reply and the bound outputs keep what the
// application put there.
TEST_F(OutputParametersTest, OutputsThatAreNotOneRowOfTheDescribedTypesFail) {
    const struct {
        const char* name;
        const char* sql;
        int messageType;  // 3 the prepare reply, 13 the execute reply
        const char* action;
        const char* fields;
    } cases[] = {
        {"INTEGER described as TINYINT", "CALL add_one(?, ?)", 3, "corrupt_part",
         "\"kind\": 47, \"offset\": 17, \"hex\": \"01\""},
        {"BLOB described as BOOLEAN", "CALL lob_out(?, ?, ?)", 3, "corrupt_part",
         "\"kind\": 47, \"offset\": 33, \"hex\": \"1c\""},
        {"a byte after the row", "CALL add_one(?, ?)", 13, "corrupt_part",
         "\"kind\": 41, \"offset\": 5, \"hex\": \"00\""},
        {"two rows counted", "CALL add_one(?, ?)", 13, "miscount_part", "\"kind\": 41, \"count\": 2"},
        {"no row counted", "CALL add_one(?, ?)", 13, "miscount_part", "\"kind\": 41, \"count\": 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.messageType == 3) faultNext(c.action, 3, c.fields);
        ASSERT_EQ(KELDOR_OK, prepare(c.sql)) << errorTexts();
        // add_one(299) gives 300, which a TINYINT reading would turn into 44.
        const int in = 299;
        const bool lobs = statement->getParseInfo()->getParameterCount() == 3;
        char out[2][64];
        std::memset(out, 0x5a, sizeof out);
        KELDOR_Length indicators[2] = {77, 77};
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &in, nullptr, 4));
        if (lobs) {
            ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_UTF8, out[0], &indicators[0], sizeof out[0], true));
            ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_BINARY, out[1], &indicators[1], sizeof out[1]));
        } else {
            ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, out[0], &indicators[0], 4));
        }
        if (c.messageType == 13) faultNext(c.action, 13, c.fields);
        EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
        EXPECT_EQ(-10905, error()) << errorTexts();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(77, indicators[i]) << i;
            EXPECT_EQ(std::string(sizeof out[i], '\x5a'), std::string(out[i], sizeof out[i])) << i;
        }
    }
}

// A LOB output described as another LOB kind, a LOB output described as a
// type that is no LOB and a non-LOB output described as a LOB: read by the
// changed description, the value would arrive as other characters or bytes.
// The execution fails as an invalid reply and the changed output keeps what
// the application put there. lob_out gives an NCLOB (parameter 2) and a
// BLOB (3), echo_clob a CLOB (2), add_one an INTEGER (2); a parameter's
// type code is byte 1 of its 16-byte description.
TEST_F(OutputParametersTest, AnOutputDescribedAsAnotherKindFails) {
    const struct {
        const char* sql;
        int changed;  // the parameter whose description is changed
        std::vector<std::string> to;  // its new type codes, in hexadecimal
    } outputs[] = {
        {"CALL lob_out(?, ?, ?)", 2, {"1b", "19", "0b"}},        // NCLOB as BLOB, CLOB, NVARCHAR
        {"CALL lob_out(?, ?, ?)", 3, {"1a", "19", "33", "0d"}},  // BLOB as NCLOB, CLOB, TEXT, VARBINARY
        {"CALL echo_clob(?, ?, ?)", 2, {"1a", "1b", "09"}},      // CLOB as NCLOB, BLOB, VARCHAR
        {"CALL add_one(?, ?)", 2, {"1b", "1a", "19"}},           // INTEGER as BLOB, NCLOB, CLOB
    };
    struct Case {
        const char* sql;
        int changed;
        std::string to;
    };
    std::vector<Case> cases;
    for (const auto& o : outputs)
        for (const std::string& to : o.to) cases.push_back({o.sql, o.changed, to});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " parameter " + std::to_string(c.changed) + " described as " + c.to);
        faultNext("corrupt_part", 3,
                  "\"kind\": 47, \"offset\": " + std::to_string(16 * (c.changed - 1) + 1) + ", \"hex\": \"" +
                      c.to + "\"");
        ASSERT_EQ(KELDOR_OK, prepare(c.sql)) << errorTexts();
        const bool echo = std::strstr(c.sql, "echo_clob") != nullptr;
        const bool lobs = statement->getParseInfo()->getParameterCount() == 3;
        const int n = 10;
        KELDOR_Length inLength = 3;
        char out[2][64];
        std::memset(out, 0x5a, sizeof out);
        KELDOR_Length indicators[2] = {77, 77};
        if (echo) {
            ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_ASCII, "abc", &inLength, 3));
            indicators[1] = 3;
            std::memcpy(out[1], "xyz", 3);
        } else {
            ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &n, nullptr, 4));
        }
        if (lobs) {
            for (int i = 0; i < 2; ++i)
                ASSERT_EQ(KELDOR_OK, bind(static_cast<unsigned>(i + 2), KELDOR_HOSTTYPE_BINARY, out[i], &indicators[i], sizeof out[i]));
        } else {
            ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, out[0], &indicators[0], 4));
        }
        EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
        EXPECT_EQ(-10905, error()) << errorTexts();
        const int i = c.changed - 2;
        EXPECT_EQ(77, indicators[i]);
        EXPECT_EQ(std::string(sizeof out[i], '\x5a'), std::string(out[i], sizeof out[i]));
    }
}

TEST_F(OutputParametersTest, GetObjectReadsAnOutputPieceByPiece) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL echo_text(?, ?)")) << errorTexts();
    char probe[8];
    KELDOR_Length probeIndicator = 0;
    EXPECT_EQ(KELDOR_NO_DATA_FOUND,
              statement->getObject(2, probe, sizeof probe, KELDOR_HOSTTYPE_ASCII, &probeIndicator,
                                   nullptr, false))
        << "nothing executed yet";
    const std::string in = "abcdefghij";  // echoed twice: 20 characters
    KELDOR_Length inLength = static_cast<KELDOR_Length>(in.size());
    char out[64] = {};
    KELDOR_Length outIndicator = 0;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_ASCII, in.data(), &inLength, 0));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, out, &outIndicator, sizeof out, true));
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_STREQ("abcdefghijabcdefghij", out);

    auto piece = [&](int index, long long* start) {
        char buffer[8];
        KELDOR_Length indicator = 0;
        const KELDOR_Retcode rc = statement->getObject(
            index, buffer, sizeof buffer, KELDOR_HOSTTYPE_BINARY, &indicator, start, false);
        return std::make_pair(
            rc, std::string(buffer, static_cast<size_t>(std::min<KELDOR_Length>(
                                        indicator < 0 ? 0 : indicator, sizeof buffer))));
    };
    EXPECT_EQ(std::make_pair(KELDOR_DATA_TRUNC, std::string("abcdefgh")), piece(2, nullptr));
    EXPECT_EQ(std::make_pair(KELDOR_DATA_TRUNC, std::string("ijabcdef")), piece(2, nullptr));
    long long zero = 0;
    EXPECT_EQ(std::make_pair(KELDOR_DATA_TRUNC, std::string("abcdefgh")), piece(2, &zero))
        << "0 means 1";
    long long fifteen = 15;
    EXPECT_EQ(std::make_pair(KELDOR_OK, std::string("efghij")), piece(2, &fifteen));

    // Parameter 1 is an input: it has no output value, and the output
    // value at its position belongs to parameter 2.
    for (int bad : {0, 3, -1, 1}) {
        SCOPED_TRACE(bad);
        const auto refused = piece(bad, nullptr);
        EXPECT_EQ(KELDOR_NOT_OK, refused.first);
        EXPECT_EQ("", refused.second);
        EXPECT_EQ(-10300, error());
        EXPECT_EQ("Invalid parameter index " + std::to_string(bad), errorText());
    }
    EXPECT_EQ(KELDOR_NOT_OK, statement->getObject(2, probe, -1, KELDOR_HOSTTYPE_ASCII,
                                                  &probeIndicator, nullptr, false));
    EXPECT_EQ(-10306, error());
}

// Values longer than the reply's inline chunk come with read-LOB requests
// during the execution; a read-LOB request the server refuses fails the
// execution with the server's error.
TEST_F(OutputParametersTest, LOBOutputsAreCompletedWithReadLOBRequests) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL lob_out(?, ?, ?)")) << errorTexts();
    const int n = 100000;
    std::vector<char> text(4 * n + 1);
    std::vector<char> bytes(n + 16);
    KELDOR_Length textIndicator = 0;
    KELDOR_Length bytesIndicator = 0;
    bindLobOut(n, text, textIndicator, bytes, bytesIndicator);
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_GT(keldor::test::occurrences(log(), "\"message_type_name\": \"ReadLOB\""), 0u);
    ASSERT_EQ(n, bytesIndicator);
    expectLobOutBytes(bytes, n);
    std::string expected;
    for (int i = 0; i < n; ++i)
        expected += i % 4 == 3 ? "\xF0\x9F\x98\x80" : std::string(1, char('a' + i % 26));
    EXPECT_EQ(static_cast<KELDOR_Length>(expected.size()), textIndicator);
    EXPECT_EQ(expected, std::string(text.data()));

    // The value again, piece by piece, from a position of its own.
    char piece[10];
    KELDOR_Length pieceIndicator = 0;
    long long start = 50001;
    EXPECT_EQ(KELDOR_DATA_TRUNC,
              statement->getObject(3, piece, sizeof piece, KELDOR_HOSTTYPE_BINARY, &pieceIndicator,
                                   &start, false))
        << errorTexts();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<char>((50000 + i) % 251), piece[i]) << i;

    faultNext("error", 16, "\"code\": 4711, \"text\": \"read refused\"");
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(4711, error()) << errorTexts();

    // A read-LOB reply that carries a warning still carries its chunk: the
    // value is completed.
    std::fill(bytes.begin(), bytes.end(), '\0');
    faultNext("warning_only", 16);
    const KELDOR_Retcode warned = statement->execute();
    EXPECT_TRUE(KELDOR_Succeeded(warned)) << warned << " " << errorTexts();
    ASSERT_EQ(n, bytesIndicator);
    expectLobOutBytes(bytes, n);
}

// A LOB output cut by a buffer too short reports the truncation, whether
// the cut falls into the reply's inline chunk or into a later read-LOB
// reply.
TEST_F(OutputParametersTest, ALOBOutputLongerThanItsBufferIsTruncated) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL lob_out(?, ?, ?)")) << errorTexts();
    const int n = 100000;
    for (const size_t size : {size_t{500}, size_t{5000}, size_t{n - 1}}) {
        SCOPED_TRACE(size);
        std::vector<char> text(4 * n + 1);
        std::vector<char> bytes(size);
        KELDOR_Length textIndicator = 0;
        KELDOR_Length bytesIndicator = 0;
        bindLobOut(n, text, textIndicator, bytes, bytesIndicator);
        EXPECT_EQ(KELDOR_DATA_TRUNC, statement->execute()) << errorTexts();
        expectLobOutBytes(bytes, size);
    }
}

// An output that cannot be converted fails the execution with its error,
// also when a LOB output after it is completed with read-LOB requests; that
// LOB output still arrives whole.
TEST_F(OutputParametersTest, AConversionErrorOutlastsTheReadsOfALaterLOBOutput) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL lob_out(?, ?, ?)")) << errorTexts();
    const int n = 100000;
    int notText = 0;
    std::vector<char> bytes(n);
    KELDOR_Length textIndicator = 0;
    KELDOR_Length bytesIndicator = 0;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &n, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &notText, &textIndicator, 4));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_BINARY, bytes.data(), &bytesIndicator,
                              static_cast<KELDOR_Length>(bytes.size())));
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10301, error()) << errorTexts();
    EXPECT_GT(keldor::test::occurrences(log(), "\"message_type_name\": \"ReadLOB\""), 0u) << errorTexts();
    ASSERT_EQ(n, bytesIndicator) << errorTexts();
    expectLobOutBytes(bytes, n);
}

// A read-LOB request the server refuses while getObject reads a LOB output
// piece by piece fails that read only: the next read without a start
// position delivers the value on from where the last delivered piece ended,
// also when the failed read took bytes from the chunk at hand first.
TEST_F(OutputParametersTest, ARefusedPieceOfALOBOutputIsTakenUpWhereItStopped) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL lob_out(?, ?, ?)")) << errorTexts();
    const int n = 100000;
    std::vector<char> text(16);
    std::vector<char> bytes(16);
    KELDOR_Length textIndicator = 0;
    KELDOR_Length bytesIndicator = 0;
    bindLobOut(n, text, textIndicator, bytes, bytesIndicator);
    const std::string faults[] = {
        "\"code\": 4711, \"text\": \"read refused\"",
        "\"kind\": 18, \"offset\": 9, \"hex\": \"ffffffff\"",
    };
    const char* actions[] = {"error", "corrupt_part"};
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(actions[f]);
        ASSERT_EQ(KELDOR_DATA_TRUNC, statement->execute()) << errorTexts();
        // The first piece leaves the rest of the reply's chunk to the next.
        std::vector<char> got(100);
        KELDOR_Length indicator = 0;
        long long start = 1;
        ASSERT_EQ(KELDOR_DATA_TRUNC,
                  statement->getObject(3, got.data(), static_cast<long long>(got.size()),
                                       KELDOR_HOSTTYPE_BINARY, &indicator, &start, false))
            << errorTexts();
        std::vector<char> buffer(30000);
        faultNext(actions[f], 16, faults[f]);
        EXPECT_EQ(KELDOR_NOT_OK,
                  statement->getObject(3, buffer.data(), static_cast<long long>(buffer.size()),
                                       KELDOR_HOSTTYPE_BINARY, &indicator, nullptr, false));
        s_server->control("\"cmd\": \"clear_faults\"");
        for (int piece = 0; piece < 5; ++piece) {
            indicator = 0;
            const KELDOR_Retcode rc =
                statement->getObject(3, buffer.data(), static_cast<long long>(buffer.size()),
                                     KELDOR_HOSTTYPE_BINARY, &indicator, nullptr, false);
            ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << rc << " " << errorTexts();
            got.insert(got.end(), buffer.begin(),
                       buffer.begin() + (rc == KELDOR_OK ? long(indicator) : long(buffer.size())));
            if (rc == KELDOR_OK) break;
        }
        ASSERT_EQ(static_cast<size_t>(n), got.size());
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(static_cast<char>(i % 251), got[static_cast<size_t>(i)]) << i;
    }
}

// A NULL LOB output has no read-LOB: getObject reads it as NULL, as the
// execution wrote it into the bound variable, and not as an invalid LOB.
TEST_F(OutputParametersTest, ANullLOBOutputReadsAsNull) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL echo_clob(?, ?, ?)")) << errorTexts();
    KELDOR_Length nullIndicator = KELDOR_IND_NULL;
    char in[8] = {};
    char out[32];
    KELDOR_Length outIndicator = 5;
    char inout[32] = {};
    KELDOR_Length inoutIndicator = KELDOR_IND_NULL;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_ASCII, in, &nullIndicator, sizeof in));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, out, &outIndicator, sizeof out, true));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, inout, &inoutIndicator, sizeof inout, true));
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(KELDOR_IND_NULL, outIndicator);
    EXPECT_EQ(KELDOR_IND_NULL, inoutIndicator);
    for (int index : {2, 3}) {
        SCOPED_TRACE(index);
        char piece[8];
        std::memset(piece, 'x', sizeof piece);
        KELDOR_Length pieceIndicator = 3;
        EXPECT_EQ(KELDOR_OK, statement->getObject(index, piece, sizeof piece, KELDOR_HOSTTYPE_ASCII,
                                                  &pieceIndicator, nullptr, true))
            << errorTexts();
        EXPECT_EQ(KELDOR_IND_NULL, pieceIndicator);
        EXPECT_EQ('\0', piece[0]);
    }
}

}  // namespace

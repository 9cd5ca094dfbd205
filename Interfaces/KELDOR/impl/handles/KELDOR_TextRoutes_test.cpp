// Every route of an SQL text against the text executed directly: for each
// edge value of each column type (every type code of the protocol's table
// that a parameter can take) written as an SQL literal, an INSERT, an
// UPDATE, a SELECT and a refused INSERT, run through each way the handles
// run a text: directly, prepared and executed, directly on a prepared
// statement handle, as a batch of texts, through the batch prepared
// statement, and directly and prepared in each text encoding of the public
// header. Each route must give what direct execution gave: the results,
// errors and SQLSTATEs, row counts and the rows a query read, and the
// value the server stored (read through sqlite3). Completeness checks fail
// when an encoding of the header or a text-taking public method reaches
// no route.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/RouteBed.hpp"
#include "Interfaces/KELDOR/impl/handles/RouteTablesTesting.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/SweepPlan.hpp"

namespace {

using namespace keldor::test::routes;
using Encoding = KELDOR_StringEncodingType::Encoding;

// Cases of the test command's slice.
constexpr size_t SliceCases = 40;
constexpr KELDOR_Length ReadRoom = 8192;
constexpr int StringConversionFailed = -10408;

// ---- the text encodings

// The code points of UTF-8 text (the generator's texts are well formed).
std::vector<char32_t> codePoints(const std::string& utf8) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? lead : lead & (0x7F >> n);
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

void unit(std::string& out, std::uint32_t u, int bytes, bool big) {
    for (int k = 0; k < bytes; ++k) {
        const int shift = 8 * (big ? bytes - 1 - k : k);
        out += static_cast<char>((u >> shift) & 0xFF);
    }
}

void utf8Of(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A text encoding of the public header: how UTF-8 text is written in it
// (false when the text has characters it cannot hold), and whether the
// library refuses every text in it (UTF-16 is numbered but has no
// conversion: a text in it fails with the string conversion error).
struct TextEncoding {
    const char* name;
    std::function<bool(const std::string& utf8, std::string& out)> encode;
    bool refused = false;
};

bool ascii(const std::string& utf8, std::string& out) {
    for (char32_t c : codePoints(utf8)) {
        if (c > 0x7F) return false;
        out += static_cast<char>(c);
    }
    return true;
}

// UTF-16 (surrogate pairs beyond U+FFFF, as UCS-2 host text holds them too).
bool utf16(const std::string& utf8, std::string& out, bool big) {
    for (char32_t c : codePoints(utf8)) {
        if (c < 0x10000) {
            unit(out, c, 2, big);
        } else {
            unit(out, 0xD800 + ((c - 0x10000) >> 10), 2, big);
            unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 2, big);
        }
    }
    return true;
}

bool cesu8(const std::string& utf8, std::string& out) {
    for (char32_t c : codePoints(utf8)) {
        if (c < 0x10000) {
            utf8Of(out, c);
        } else {
            utf8Of(out, 0xD800 + ((c - 0x10000) >> 10));
            utf8Of(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return true;
}

bool ucs4(const std::string& utf8, std::string& out, bool big) {
    for (char32_t c : codePoints(utf8)) unit(out, c, 4, big);
    return true;
}

// Each named value of KELDOR_StringEncodingType with its writer; Unknown
// has none (a text in it is refused).
const std::vector<TextEncoding>& textEncodings() {
    static const std::vector<TextEncoding> all = {
        {"Unknown", nullptr},
        {"Ascii", ascii},
        {"UCS2", [](const std::string& t, std::string& o) { return utf16(t, o, true); }},
        {"UCS2Swapped", [](const std::string& t, std::string& o) { return utf16(t, o, false); }},
        {"UTF8", [](const std::string& t, std::string& o) { return (o = t), true; }},
        {"CESU8", cesu8},
        {"UTF16BE", [](const std::string& t, std::string& o) { return utf16(t, o, true); }, true},
        {"UTF16LE", [](const std::string& t, std::string& o) { return utf16(t, o, false); }, true},
        {"UCS4BE", [](const std::string& t, std::string& o) { return ucs4(t, o, true); }},
        {"UCS4LE", [](const std::string& t, std::string& o) { return ucs4(t, o, false); }},
    };
    return all;
}

// The values of KELDOR_StringEncodingType, one per value.
std::vector<Named> headerEncodings() {
    return namedValues("KELDOR_StringEncodingType.hpp", R"((\w+)\s*=\s*(\d+)\s*,)");
}

// ---- the cases

// One SQL statement of a case: its text (UTF-8) and whether it is a query.
struct Statement {
    std::string kind;
    std::string sql;
    bool query = false;
};

// One edge value of a column type as an SQL literal, and the statements
// that write and read it under a key.
struct TextCase {
    const ColumnType* column = nullptr;
    int number = 0;
    std::string literal;

    std::vector<Statement> statements(std::int32_t key) const {
        const std::string k = std::to_string(key);
        const std::string table = column->table();
        return {{"insert", "INSERT INTO " + table + " VALUES (" + k + ", " + literal + ")"},
                {"update", "UPDATE " + table + " SET v = " + literal + " WHERE k = " + k},
                {"select", "SELECT v FROM " + table + " WHERE k = " + k, true},
                {"refused", "INSERT INTO " + table + " VALUES (" + k + ", " + literal + ", 0)"}};
    }
    std::string describe() const { return column->declared + " literal " + literal; }
};

std::vector<TextCase> allCases(const std::vector<ColumnType>& columns) {
    std::map<int, const ColumnType*> byCode;
    for (const ColumnType& c : columns) byCode[c.code] = &c;
    std::vector<TextCase> cases;
    for (const auto& row : valueRows("literals([" + joined(parameterTypeCodes()) + "])")) {
        TextCase c;
        c.column = byCode.at(std::stoi(row.at(0)));
        c.number = std::stoi(row.at(1));
        const std::vector<std::uint8_t> text = keldor::test::fromHex(row.at(2));
        c.literal.assign(text.begin(), text.end());
        cases.push_back(c);
    }
    return cases;
}

// ---- the routes

// What one statement of a route left: its outcome and, for a query, the
// rows it read.
std::string statementOutcome(KELDOR_Retcode rc, KELDOR_ErrorHndl& error, long long rows,
                             const std::string& read = "") {
    Outcome o;
    o.rc = rc;
    firstError(error, o);
    o.rows = KELDOR_Succeeded(rc) ? rows : static_cast<long long>(KELDOR_EXECUTE_FAILED);
    return "rc " + std::to_string(o.rc) + " error " + std::to_string(o.error) + " " + o.sqlstate + " rows " +
           std::to_string(o.rows) + (read.empty() ? "" : " read " + read);
}

// The rows of a query's result set, each value read into UTF-8 or BINARY.
std::string readRows(KELDOR_ResultSet* rs, bool binary) {
    if (rs == nullptr) return "no result set";
    std::string text;
    std::vector<char> buffer(static_cast<size_t>(ReadRoom));
    while (rs->next() == KELDOR_OK) {
        KELDOR_Length length = 0;
        const KELDOR_Retcode rc = rs->getObject(1, binary ? KELDOR_HOSTTYPE_BINARY : KELDOR_HOSTTYPE_UTF8,
                                                buffer.data(), &length, ReadRoom, false);
        text += "[" + std::to_string(rc) + "/" + std::to_string(length);
        if (rc == KELDOR_OK && length > 0) text += "/" + keldor::test::toHex(buffer.data(), size_t(length));
        text += "]";
    }
    return text.empty() ? "none" : text;
}

// How a route runs one statement: it returns the statement's outcome.
using RunText = std::function<std::string(KELDOR_Connection&, const Statement&, bool binary)>;

struct TextRoute {
    std::string name;
    std::vector<const char*> methods;
    bool readsQueries;  // a batch runs no query
    RunText run;
    bool asciiOnly = false;  // takes its text as ASCII: a text of 7-bit characters only
    bool refused = false;    // an encoding the library converts no text from
};

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c > 0x7F) return false;
    return true;
}

// The outcome of a statement run on handle `s` that ended with `rc`: its
// rows read when it is a query; the handle is released.
template <class Handle>
std::string finish(KELDOR_Connection& c, Handle* s, KELDOR_Retcode rc, const Statement& st, bool binary) {
    const std::string read = st.query && rc == KELDOR_OK ? readRows(s->getResultSet(), binary) : "";
    const std::string o = statementOutcome(rc, s->error(), s->getRowsAffected(), read);
    c.releaseStatement(s);
    return o;
}

// Runs a text directly in `code`, given as `text`.
std::string directly(KELDOR_Connection& c, const Statement& st, bool binary, const std::string& text, Encoding code) {
    KELDOR_Statement* s = c.createStatement();
    return finish(c, s, s->execute(text.data(), static_cast<KELDOR_Length>(text.size()), code), st, binary);
}

// Prepares a text in `code`, given as `text`, and executes it.
std::string prepared(KELDOR_Connection& c, const Statement& st, bool binary, const std::string& text, Encoding code) {
    KELDOR_PreparedStatement* p = c.createPreparedStatement();
    KELDOR_Retcode rc = p->prepare(text.data(), static_cast<KELDOR_Length>(text.size()), code);
    if (rc == KELDOR_OK) rc = p->execute();
    return finish(c, p, rc, st, binary);
}

// The text in `encoding`, or false when it has no form there.
bool encodeText(const TextEncoding& encoding, const std::string& sql, std::string& out) {
    return encoding.encode != nullptr && encoding.encode(sql, out);
}

std::vector<TextRoute> textRoutes(const std::vector<Named>& encodings) {
    std::vector<TextRoute> routes = {
        {"directly in UTF8",
         {"KELDOR_Statement::execute", "KELDOR_Statement::getRowsAffected", "KELDOR_Statement::getResultSet"},
         true,
         [](KELDOR_Connection& c, const Statement& st, bool binary) {
             return directly(c, st, binary, st.sql, KELDOR_StringEncodingType::UTF8);
         }},
        {"directly, terminated ASCII",
         {},
         true,
         [](KELDOR_Connection& c, const Statement& st, bool binary) {
             KELDOR_Statement* s = c.createStatement();
             return finish(c, s, s->execute(st.sql.c_str()), st, binary);
         },
         true},
        {"prepared",
         {"KELDOR_PreparedStatement::prepare", "KELDOR_PreparedStatement::execute"},
         true,
         [](KELDOR_Connection& c, const Statement& st, bool binary) {
             KELDOR_PreparedStatement* p = c.createPreparedStatement();
             KELDOR_Retcode rc = p->prepare(st.sql.c_str());
             if (rc == KELDOR_OK) rc = p->execute();
             return finish(c, p, rc, st, binary);
         },
         true},
        {"directly on a prepared statement",
         {},
         true,
         [](KELDOR_Connection& c, const Statement& st, bool binary) {
             KELDOR_PreparedStatement* p = c.createPreparedStatement();
             return finish(c, p, p->execute(st.sql.c_str()), st, binary);
         },
         true},
        {"as a batch of texts",
         {"KELDOR_Statement::addBatch", "KELDOR_Statement::executeBatch", "KELDOR_Statement::getRowStatus"},
         false,
         [](KELDOR_Connection& c, const Statement& st, bool) {
             KELDOR_Statement* s = c.createStatement();
             KELDOR_Retcode rc = s->addBatch(st.sql.c_str());
             if (rc == KELDOR_OK) rc = s->executeBatch();
             const int* statuses = s->getRowStatus();
             const std::string o = statementOutcome(rc, s->error(), statuses != nullptr ? statuses[0] : -99);
             c.releaseStatement(s);
             return o;
         },
         true},
        {"through the batch prepared statement",
         {"KELDOR_Connection::createBatchPreparedStatement", "KELDOR_BatchPreparedStatement::addForExecution",
          "KELDOR_BatchPreparedStatement::execute", "KELDOR_BatchPreparedStatement::getStatement"},
         false,
         [](KELDOR_Connection& c, const Statement& st, bool) {
             KELDOR_BatchPreparedStatement* b = c.createBatchPreparedStatement();
             KELDOR_Retcode rc = b->addForExecution(st.sql.c_str(), static_cast<KELDOR_Length>(st.sql.size()),
                                                    KELDOR_StringEncodingType::UTF8);
             if (rc == KELDOR_OK) rc = b->execute();
             KELDOR_Statement* s = b->getStatement(0);
             // The batch's execute answers for the request; a text the
             // server refused shows in its own statement's error.
             if (rc == KELDOR_OK && s != nullptr && s->error().getErrorCode() != 0) rc = KELDOR_NOT_OK;
             std::string o = s == nullptr ? "no statement of the text"
                                          : statementOutcome(rc, s->error(), s->getRowsAffected());
             if (s != nullptr) c.releaseStatement(s);
             c.releaseStatement(b);
             return o;
         }},
    };
    for (const Named& e : encodings) {
        const TextEncoding* encoding = nullptr;
        for (const TextEncoding& t : textEncodings())
            if (e.name == t.name) encoding = &t;
        if (encoding == nullptr) continue;  // the completeness check names it
        const auto code = static_cast<Encoding>(e.value);
        if (code != KELDOR_StringEncodingType::UTF8)
            routes.push_back({"directly in " + e.name, {}, true,
                              [encoding, code](KELDOR_Connection& c, const Statement& st, bool binary) {
                                  std::string text;
                                  if (!encodeText(*encoding, st.sql, text)) return std::string("no form");
                                  return directly(c, st, binary, text, code);
                              },
                              false, encoding->refused});
        routes.push_back({"prepared in " + e.name, {}, true,
                          [encoding, code](KELDOR_Connection& c, const Statement& st, bool binary) {
                              std::string text;
                              if (!encodeText(*encoding, st.sql, text)) return std::string("no form");
                              return prepared(c, st, binary, text, code);
                          },
                          false, encoding->refused});
    }
    return routes;
}

// The public methods that run an SQL text, and those of the same names
// that no text route calls, with the reason.
bool isTextRouteMethod(const std::string& method) {
    for (const char* prefix : {"KELDOR_Statement::execute", "KELDOR_Statement::addBatch",
                               "KELDOR_PreparedStatement::prepare", "KELDOR_BatchPreparedStatement::add",
                               "KELDOR_BatchPreparedStatement::execute"})
        if (method == prefix || method.rfind(std::string(prefix), 0) == 0) return true;
    return false;
}

const std::map<std::string, const char*>& methodsOfOtherRoutes() {
    static const std::map<std::string, const char*> others = {
        {"KELDOR_BatchPreparedStatement::addForPreparation",
         "prepares a text and executes nothing: its statement is executed with parameters"},
    };
    return others;
}

// ---- the run

class TextRoutes : public RouteBed {
protected:
    void SetUp() override {
        RouteBed::SetUp();
        connection = connect();
        ASSERT_NE(nullptr, connection);
    }

    void run(const std::string& sql) { RouteBed::run(*connection, sql); }

    KELDOR_Connection* connection = nullptr;
};

// Routes are numbered in a key: key = case * KeysPerCase + route.
constexpr std::int32_t KeysPerCase = 32;

TEST_F(TextRoutes, EveryRouteOfATextGivesWhatDirectExecutionGives) {
    keldor::test::SweepPlan plan("text_routes");
    const std::vector<ColumnType> columns = columnTypes();
    const std::vector<TextCase> cases = allCases(columns);
    const std::vector<TextRoute> routes = textRoutes(headerEncodings());
    ASSERT_LE(routes.size(), size_t(KeysPerCase));
    const std::vector<size_t> chosen = plan.slice(cases.size(), SliceCases);
    std::fprintf(stderr, "text routes: %zu of %zu cases, %zu routes\n", chosen.size(), cases.size(), routes.size());

    // (case, route) -> the outcome of each statement; the tables written.
    std::map<std::pair<size_t, size_t>, std::vector<std::string>> outcomes;
    std::set<std::string> tables;
    for (size_t index : chosen) {
        const TextCase& c = cases[index];
        if (tables.insert(c.column->table()).second) {
            run("DROP TABLE IF EXISTS " + c.column->table());
            run("CREATE TABLE " + c.column->table() + " (k INT, v " + c.column->declared + ")");
        }
        for (size_t r = 0; r < routes.size(); ++r) {
            const auto key = static_cast<std::int32_t>(index) * KeysPerCase + static_cast<std::int32_t>(r);
            if (routes[r].asciiOnly && !isAscii(c.literal)) continue;
            for (const Statement& st : c.statements(key)) {
                if (st.query && !routes[r].readsQueries) continue;
                outcomes[{index, r}].push_back(st.kind + ": " + routes[r].run(*connection, st, c.column->isBinary()));
            }
        }
    }
    const auto stored = storedValues(server().databasePath(), tables);
    for (size_t index : chosen) {
        const TextCase& c = cases[index];
        auto storedOf = [&](size_t r) {
            const auto key = static_cast<long long>(index) * KeysPerCase + static_cast<long long>(r);
            const auto s = stored.find({c.column->table(), key});
            return s == stored.end() ? std::string("absent") : s->second;
        };
        for (size_t r = 1; r < routes.size(); ++r) {
            const std::vector<std::string>& got = outcomes[{index, r}];
            if (got.empty() || got.front().find("no form") != std::string::npos) continue;
            std::vector<std::string> want;
            for (const Statement& st : c.statements(0)) {
                if (st.query && !routes[r].readsQueries) continue;
                if (routes[r].refused)
                    want.push_back(st.kind + ": rc 1 error " + std::to_string(StringConversionFailed) + "  rows -2");
            }
            for (const std::string& o : outcomes[{index, 0}])
                if (!routes[r].refused && (routes[r].readsQueries || o.rfind("select: ", 0) != 0)) want.push_back(o);
            std::string wanted, gave;
            for (const std::string& o : want) wanted += "\n    " + o;
            for (const std::string& o : got) gave += "\n    " + o;
            const std::string storedWanted = routes[r].refused ? "absent" : storedOf(0);
            EXPECT_EQ(wanted + "\n    stored " + storedWanted, gave + "\n    stored " + storedOf(r))
                << c.describe() << ": " << routes[r].name;
        }
    }
}

// ---- completeness

TEST(TextRoutesCompleteness, EveryEncodingOfTheHeaderHasAWriter) {
    const std::vector<Named> encodings = headerEncodings();
    EXPECT_GE(encodings.size(), 10u) << "the encoding header was not read";
    for (const Named& e : encodings) {
        bool known = false;
        for (const TextEncoding& t : textEncodings()) known = known || e.name == t.name;
        EXPECT_TRUE(known) << "no writer of the encoding " << e.name;
    }
}

TEST(TextRoutesCompleteness, EveryPublicMethodThatRunsATextIsARoute) {
    std::set<std::string> used;
    for (const TextRoute& r : textRoutes({}))
        for (const char* m : r.methods) used.insert(m);
    const std::set<std::string> declared = publicMethodNames();
    for (const std::string& method : declared) {
        if (!isTextRouteMethod(method)) continue;
        EXPECT_TRUE(used.count(method) == 1 || methodsOfOtherRoutes().count(method) == 1)
            << method << " runs an SQL text and is no route";
    }
    for (const std::string& method : used) EXPECT_EQ(1u, declared.count(method)) << "no public method " << method;
}

} // namespace

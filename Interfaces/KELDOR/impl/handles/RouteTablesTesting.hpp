// The tables the route generators take their cases from, read from the
// code itself: the host types and indicator constants of the public
// headers, the type codes of the protocol's type code table that a
// parameter can take, the public methods of the handles; the values of
// tests/support/route_values.py; and what one route's call left (result,
// error, rows, stored and read-back value), which the generators compare
// route against route.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/public/KELDOR_ErrorHndl.hpp"
#include "Interfaces/KELDOR/public/KELDOR_HostType.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/Regex.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace keldor::test::routes {

constexpr const char* ValuesDirectory = "tests/support";
constexpr const char* ValuesModule = "route_values";

inline std::vector<std::vector<std::string>> valueRows(const std::string& expression) {
    return pythonRows(ValuesDirectory, ValuesModule, expression);
}

inline std::string publicHeader(const std::string& name) {
    std::ifstream in(std::string(sourceDir()) + "/Interfaces/KELDOR/public/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A value of an enumeration or a constant of a public header, with the
// first name the header gives it.
struct Named {
    std::string name;
    long long value;
};

// The values `pattern` (groups: name, value) matches in `header`, one per
// value, in the header's order.
inline std::vector<Named> namedValues(const std::string& header, const std::string& pattern) {
    std::vector<Named> named;
    std::set<long long> seen;
    for (const RegexMatch& m : Regex(pattern).allMatches(publicHeader(header))) {
        const long long value = std::stoll(m.groups[2]);
        if (seen.insert(value).second) named.push_back({m.groups[1], value});
    }
    return named;
}

// Every value of KELDOR_HostType.
inline std::vector<Named> hostTypes() {
    return namedValues("KELDOR_HostType.hpp", R"(KELDOR_HOSTTYPE_(\w+)\s*=\s*(\d+))");
}

// Every indicator constant of the host type header.
inline std::vector<Named> indicatorConstants() {
    return namedValues("KELDOR_HostType.hpp", R"(constexpr\s+KELDOR_Length\s+KELDOR_IND_(\w+)\s*=\s*(-?\d+))");
}

// The type codes a parameter can take: the rows of the type code table
// with a parameter form.
inline std::vector<int> parameterTypeCodes() {
    std::vector<int> codes;
    for (const auto& facts : Communication::Protocol::typecode_table::Table)
        if (facts.parameterForm != Communication::Protocol::ParameterForm::None) codes.push_back(facts.code);
    return codes;
}

inline std::string joined(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

// A column of the generator: a type code and the declaration of a column
// of it ("VARCHAR1(20)"); empty when no column holds values of the code.
struct ColumnType {
    int code = 0;
    std::string name;      // the type code table's name
    std::string declared;  // empty: no column
    Communication::Protocol::TypeFamily family = Communication::Protocol::TypeFamily::None;

    std::string table() const { return "rg_" + name; }
    // A column of a code without its own parameter form of text or bytes
    // takes a value given at execution whole, in one piece.
    bool takesWholeValues() const {
        using F = Communication::Protocol::TypeFamily;
        return family != F::Character && family != F::Alphanumeric && family != F::Binary &&
               family != F::CharacterLOB && family != F::BinaryLOB;
    }
    bool isLOB() const { return Communication::Protocol::typeCodeFacts(static_cast<unsigned char>(code)).isLOB(); }
    bool isBinary() const {
        using F = Communication::Protocol::TypeFamily;
        return family == F::Binary || family == F::BinaryLOB;
    }
};

// The columns of every type code a parameter can take.
inline std::vector<ColumnType> columnTypes() {
    const std::vector<int> codes = parameterTypeCodes();
    std::vector<ColumnType> columns;
    for (const auto& row : valueRows("columns([" + joined(codes) + "])")) {
        ColumnType c;
        c.code = std::stoi(row.at(0));
        const auto& facts = Communication::Protocol::typeCodeFacts(static_cast<unsigned char>(c.code));
        c.name = facts.name;
        c.family = facts.family;
        if (row.at(1) != "-") {
            const std::vector<std::uint8_t> text = fromHex(row.at(1));
            c.declared.assign(text.begin(), text.end());
        }
        columns.push_back(c);
    }
    return columns;
}

// One value of a column type in a host type: the buffer's bytes, the
// length indicator and bind size that give them whole, and the width of
// the host type's terminator (0: none).
struct HostValue {
    std::string bytes;
    KELDOR_Length indicator = 0;
    KELDOR_Length size = 0;
    int terminator = 0;
    // The offsets inside the bytes at which a character starts.
    std::vector<size_t> characterStarts;
};

// (type code, host type) -> its values, in the module's order.
inline std::map<std::pair<int, int>, std::vector<HostValue>> hostValues(const std::vector<int>& codes,
                                                                      const std::vector<Named>& hosts) {
    std::vector<int> hostCodes;
    for (const Named& h : hosts) hostCodes.push_back(static_cast<int>(h.value));
    std::map<std::pair<int, int>, std::vector<HostValue>> values;
    for (const auto& row : valueRows("values([" + joined(codes) + "], [" + joined(hostCodes) + "])")) {
        HostValue v;
        if (row.at(3) != "-") {
            const std::vector<std::uint8_t> bytes = fromHex(row.at(3));
            v.bytes.assign(bytes.begin(), bytes.end());
        }
        v.indicator = std::stoll(row.at(4));
        v.size = std::stoll(row.at(5));
        v.terminator = std::stoi(row.at(6));
        if (row.at(7) != "-") {
            std::istringstream starts(row.at(7));
            for (std::string at; std::getline(starts, at, ',');) v.characterStarts.push_back(std::stoul(at));
        }
        values[{std::stoi(row.at(0)), std::stoi(row.at(1))}].push_back(v);
    }
    return values;
}

// The host type codes the value module has a form for.
inline std::set<long long> hostTypesWithForms() {
    std::set<long long> codes;
    for (const auto& row : valueRows("hosts()")) codes.insert(std::stoll(row.at(0)));
    return codes;
}

// (table, key) -> the stored value as the module prints it, for the rows
// of `tables`, read from the server's database through sqlite3.
inline std::map<std::pair<std::string, long long>, std::string> storedValues(const std::string& database,
                                                                            const std::set<std::string>& tables) {
    std::map<std::pair<std::string, long long>, std::string> stored;
    if (tables.empty()) return stored;
    std::string list;
    for (const std::string& t : tables) list += (list.empty() ? "" : ",") + t;
    for (const auto& row : valueRows("stored('" + database + "', '" + list + "')"))
        stored[{row.at(0), std::stoll(row.at(1))}] = row.at(2);
    return stored;
}

// The public methods of the exported classes of every public header, as
// "Class::name", overloads once.
inline std::set<std::string> publicMethodNames() {
    std::set<std::string> names;
    static const Regex classHead(R"(class\s+KELDOR_API\s+(\w+)[^{;]*\{)");
    static const Regex call(R"(([A-Za-z_]\w*)\s*\()");
    for (const auto& entry : std::filesystem::directory_iterator(std::string(sourceDir()) +
                                                                 "/Interfaces/KELDOR/public")) {
        std::string source;
        {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                source += line.substr(0, line.find("//")) + "\n";
        }
        for (const RegexMatch& head : classHead.allMatches(source)) {
            const std::string& cls = head.groups[1];
            // The declarations at the class's own level, public ones only.
            std::string body;
            bool isPublic = false;
            int depth = 1;
            for (size_t i = head.position + head.length; i < source.size() && depth > 0; ++i) {
                const char ch = source[i];
                depth += ch == '{' ? 1 : ch == '}' ? -1 : 0;
                // An inline body ends its declaration as a semicolon does.
                const bool ends = ch == ';' || (ch == '}' && depth == 1);
                if (depth != 1 && !ends) continue;
                if (!ends) body += ch;
                for (const char* access : {"public:", "protected:", "private:"}) {
                    const std::string a(access);
                    if (body.size() >= a.size() && body.compare(body.size() - a.size(), a.size(), a) == 0) {
                        isPublic = a == "public:";
                        body.clear();
                    }
                }
                if (ends) {
                    std::vector<RegexMatch> calls = call.allMatches(body);
                    if (isPublic && !calls.empty() && body.find("= delete") == std::string::npos) {
                        const std::string& name = calls.front().groups[1];
                        if (name != cls && name != "operator" && body.find('~') == std::string::npos)
                            names.insert(cls + "::" + name);
                    }
                    body.clear();
                }
            }
        }
    }
    return names;
}

// What a route's calls left for the value it wrote: the result of the call
// that ended the route, the first error the statement reported (code and
// SQLSTATE; 0 and empty without one), the rows it reported for the value's
// row, and what a failure on the way said; then the value as the server
// stored it and as a plain select reads it back.
struct Outcome {
    KELDOR_Retcode rc = KELDOR_OK;
    int error = 0;
    std::string sqlstate;
    long long rows = 0;
    std::string note;       // a step of the route that went wrong
    std::string stored;     // route_values.stored()'s form, "absent" for no row
    std::string readBack;   // result, indicator and bytes of the plain read

    std::string describe() const {
        std::ostringstream s;
        s << "rc " << rc << ", error " << error << (sqlstate.empty() ? "" : " (" + sqlstate + ")") << ", rows "
          << rows << (note.empty() ? "" : ", " + note) << ", stored " << stored << ", read " << readBack;
        return s.str();
    }
};

// The first error of an error object that is not a row's padding for an
// earlier error (-10512), as code and SQLSTATE; 0 and empty without one.
inline void firstError(KELDOR_ErrorHndl& error, Outcome& outcome) {
    constexpr int RowNotProcessed = -10512;
    for (bool more = true; more; more = error.nextError() == KELDOR_OK) {
        if (error.getErrorCode() != 0 && error.getErrorCode() != RowNotProcessed) {
            outcome.error = error.getErrorCode();
            outcome.sqlstate = error.getSQLState();
            return;
        }
    }
}

// The fields in which two outcomes differ, by name; empty when none.
inline std::string differences(const Outcome& a, const Outcome& b) {
    std::string fields;
    auto add = [&](bool differ, const char* name) {
        if (differ) fields += (fields.empty() ? "" : ",") + std::string(name);
    };
    add(a.rc != b.rc, "result");
    add(a.error != b.error || a.sqlstate != b.sqlstate, "error");
    add(a.rows != b.rows, "rows");
    add(a.note != b.note, "steps");
    add(a.stored != b.stored, "stored");
    add(a.readBack != b.readBack, "read");
    return fields;
}

// A deterministic number of a case's text and the run's seed, for the
// choices one case makes (where to cut pieces, which row of a batch).
inline std::uint64_t caseHash(const std::string& text, std::uint64_t seed) {
    std::uint64_t h = 0xCBF29CE484222325ull ^ seed;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
    h ^= h >> 29;
    return h * 0xBF58476D1CE4E5B9ull;
}

} // namespace keldor::test::routes

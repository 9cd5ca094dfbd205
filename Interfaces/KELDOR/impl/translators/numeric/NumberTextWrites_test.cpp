// Numbers written as text over the whole table of number_text_writes_oracle.py:
// integer, floating-point and DECIMAL values at the edges of their range,
// precision and scale, into every text host type, with and without
// terminator, into buffers of every length up to one beyond the text and
// its terminator, on every route (the output conversion in each layout,
// the column's translator). Each answer (result, error, indicator, the
// bytes written and those left alone) is held to the text Python makes of
// the value and the documented rule by which that text fills a buffer.
// The completeness check fails on a host type of the public header that
// the generator does not classify, and on a pair of number type code and
// text host type that a route's dispatch accepts without rows here or a
// generator named for it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using namespace keldor::test::translator_tests;
namespace TC = Communication::Protocol;
using Layout = DataConversion::Layout;

constexpr const char* Directory = "Interfaces/KELDOR/impl/translators/numeric";
constexpr const char* Module = "number_text_writes_oracle";
constexpr unsigned char kUntouched = 0xEE;
constexpr KELDOR_Length kUnset = -99;
// The values of the test command's slice; a complete run writes every one.
constexpr int kSliceValues = 60;
// Buffers up to this many bytes are tried at every length; a longer text
// (a DECIMAL of thousands of digits) at its first and last lengths and at
// every 61st between.
constexpr KELDOR_Length kEveryLengthUpTo = 320;

// A text host type: the width of its characters and their byte order.
struct TextHost {
    KELDOR_HostType type;
    std::string name;
    int width;
    bool bigEndian;
};

// The routes to a writer: the output conversion in each layout, and the
// column's translator.
enum class Route { ResultPart, RowSlot, Columnar, Translator };
const Route kRoutes[] = {Route::ResultPart, Route::RowSlot, Route::Columnar, Route::Translator};

const char* routeName(Route r) {
    switch (r) {
    case Route::ResultPart: return "conversion, result part";
    case Route::RowSlot: return "conversion, row slot";
    case Route::Columnar: return "conversion, columnar";
    case Route::Translator: break;
    }
    return "translator";
}

std::vector<TextHost> textHosts() {
    std::vector<TextHost> hosts;
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "host_types()"))
        if (row[2] == "text")
            hosts.push_back({static_cast<KELDOR_HostType>(std::stoi(row[0])), row[1], std::stoi(row[3]),
                             row[4] == "1"});
    return hosts;
}

// What one write left.
struct Answer {
    KELDOR_Retcode rc = KELDOR_OK;
    int error = 0;
    KELDOR_Length indicator = kUnset;
    Bytes buffer;
};

// What a rule leaves in a buffer: the result, the error, the indicator
// and the bytes from the buffer's start that it writes (the rest stays).
struct Delivery {
    KELDOR_Retcode rc = KELDOR_OK;
    int error = 0;
    KELDOR_Length indicator = kUnset;
    Bytes bytes;
};

// A rule of the generator: "A:<hex>[:cut]", "AU:...", "FIXED:...",
// "FREE:...", "ERR:<result>:<error>", "NOTLISTED" or "-".
struct Rule {
    std::string kind;
    std::string text;
    bool cut = false;
    KELDOR_Retcode rc = KELDOR_OK;
    int error = 0;
};

Rule parseRule(const std::string& field) {
    Rule r;
    const auto first = field.find(':');
    r.kind = field.substr(0, first);
    if (first == std::string::npos) return r;
    const auto second = field.find(':', first + 1);
    const std::string a = field.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string b = second == std::string::npos ? "" : field.substr(second + 1);
    if (r.kind == "ERR") {
        r.rc = a == "OVERFLOW" ? KELDOR_OVERFLOW : KELDOR_NOT_OK;
        r.error = std::stoi(b);
        return r;
    }
    const Bytes text = a == "-" ? Bytes{} : keldor::test::fromHex(a);
    r.text.assign(text.begin(), text.end());
    r.cut = b == "cut";
    return r;
}

// Character i of the text into unit i of the buffer.
void putUnit(Bytes& bytes, std::size_t unit, char c, const TextHost& h) {
    if (bytes.size() < (unit + 1) * std::size_t(h.width)) bytes.resize((unit + 1) * std::size_t(h.width), 0);
    unsigned char* at = bytes.data() + unit * std::size_t(h.width);
    std::memset(at, 0, std::size_t(h.width));
    at[h.bigEndian ? h.width - 1 : 0] = static_cast<unsigned char>(c);
}

// The documented rules of filling a buffer of `length` bytes.
Delivery deliver(const Rule& r, const TextHost& h, bool terminate, KELDOR_Length length) {
    Delivery d;
    const KELDOR_Length w = h.width;
    const KELDOR_Length n = KELDOR_Length(r.text.size());
    const KELDOR_Length C = length >= 0 ? length / w : 0;
    const KELDOR_Length T = terminate ? 1 : 0;
    if (r.kind == "A" || r.kind == "AU") {
        d.indicator = n * w;
        if (length < w) {
            d.rc = KELDOR_DATA_TRUNC;
            return d;
        }
        const KELDOR_Length k = std::min(n, C - T);
        for (KELDOR_Length i = 0; i < k; ++i) putUnit(d.bytes, std::size_t(i), r.text[std::size_t(i)], h);
        if (terminate) putUnit(d.bytes, std::size_t(k), '\0', h);
        d.rc = k < n || r.cut ? KELDOR_DATA_TRUNC : KELDOR_OK;
        return d;
    }
    if (r.kind == "FIXED") {
        const KELDOR_Length U = C - T;
        d.indicator = n * w;
        const KELDOR_Length zeroed = std::min(C, n + 1);
        const KELDOR_Length written = U <= 0 ? 0 : std::min(n, U);
        for (KELDOR_Length i = 0; i < zeroed; ++i)
            putUnit(d.bytes, std::size_t(i), i < written ? r.text[std::size_t(i)] : '\0', h);
        d.rc = U < n || r.cut ? KELDOR_DATA_TRUNC : KELDOR_OK;
        return d;
    }
    // FREE
    d.indicator = n * w;
    if (r.text == "0") {
        for (KELDOR_Length i = 0; i < std::min<KELDOR_Length>(C, 2); ++i) putUnit(d.bytes, std::size_t(i), '\0', h);
        const bool fits = C >= 2 || (C == 1 && !terminate);
        if (fits) putUnit(d.bytes, 0, '0', h);
        d.rc = fits ? KELDOR_OK : KELDOR_DATA_TRUNC;
        return d;
    }
    if (terminate) {
        if (n < C) {
            for (KELDOR_Length i = 0; i < n; ++i) putUnit(d.bytes, std::size_t(i), r.text[std::size_t(i)], h);
            putUnit(d.bytes, std::size_t(n), '\0', h);
            d.rc = KELDOR_OK;
            return d;
        }
        if (C >= 1) {
            for (KELDOR_Length i = 0; i < C - 1; ++i) putUnit(d.bytes, std::size_t(i), r.text[std::size_t(i)], h);
            putUnit(d.bytes, std::size_t(C - 1), '\0', h);
        }
        d.rc = KELDOR_DATA_TRUNC;
        return d;
    }
    const KELDOR_Length k = std::min(n, C);
    for (KELDOR_Length i = 0; i < k; ++i) putUnit(d.bytes, std::size_t(i), r.text[std::size_t(i)], h);
    d.rc = n <= C ? KELDOR_OK : KELDOR_DATA_TRUNC;
    return d;
}

// "" when the answer is the delivery, else what differs.
std::string mismatch(const Delivery& d, const Answer& a) {
    std::string out;
    if (a.rc != d.rc) out += std::string(" result ") + keldor::test::retcodeName(a.rc) + " (wanted " + keldor::test::retcodeName(d.rc) + ")";
    if (a.error != d.error) out += " error " + std::to_string(a.error) + " (wanted " + std::to_string(d.error) + ")";
    if (a.indicator != d.indicator)
        out += " indicator " + std::to_string(a.indicator) + " (wanted " + std::to_string(d.indicator) + ")";
    const std::size_t n = std::min(d.bytes.size(), a.buffer.size());
    if (!std::equal(d.bytes.begin(), d.bytes.begin() + std::ptrdiff_t(n), a.buffer.begin()))
        out += " bytes " + keldor::test::toHex(a.buffer.data(), n) + " (wanted " +
               keldor::test::toHex(d.bytes.data(), n) + ")";
    for (std::size_t i = d.bytes.size(); i < a.buffer.size(); ++i)
        if (a.buffer[i] != kUntouched) {
            out += " wrote byte " + std::to_string(i) + " (" + keldor::test::toHex(a.buffer.data(), a.buffer.size()) + ")";
            break;
        }
    return out;
}

// One value of the table with the wire forms of each layout.
struct Value {
    std::string name;
    unsigned char code;
    short precision;
    short scale;
    Bytes part, slot, bare;
};

struct Writers {
    TranslatorTestBed bed;
    TranslatorCollection owner{bed.allocator};
    std::map<std::tuple<int, int, int>, Translator*> translators;

    // The column's translator as the factory makes it; null for a type code
    // of which the test connection has no columns.
    Translator* translator(unsigned char code, short precision, short scale) {
        const auto key = std::make_tuple(int(code), int(precision), int(scale));
        if (!translators.count(key)) {
            Translator* t = Translator::create(1, keldor::test::columnDescription(code, precision, scale),
                                               bed.statement, bed.error());
            if (t != nullptr) owner.add(t);
            translators[key] = t;
        }
        return translators[key];
    }

    Answer write(Route route, const Value& v, const TextHost& h, bool terminate, KELDOR_Length length) {
        Translator& t = *translator(v.code, v.precision, v.scale);
        bed.error().clear();
        Answer a;
        a.buffer.assign(std::size_t(std::max<KELDOR_Length>(length, 0)) + 16, kUntouched);
        if (route == Route::Translator) {
            KELDOR_Length offset = 1, dataoffset = 0;
            try {
                a.rc = t.translateOutput(true, false, v.part.data(), a.buffer.data(), length, &a.indicator,
                                         bed.statement, terminate, h.type, nullptr, offset, dataoffset);
            } catch (const ubxc::invalid_argument&) {
                a.rc = KELDOR_NOT_OK;
                bed.error().setRuntimeError(bed.statement, KELDOR_ERR_INVALID_HOSTTYPE_SI, "host", 1);
            }
        } else {
            DataConversion::HostValue hv{a.buffer.data(), length, &a.indicator};
            const Bytes& bare = route == Route::RowSlot ? v.slot : v.bare;
            const Layout layout = route == Route::ResultPart ? Layout::ResultPart
                                  : route == Route::RowSlot  ? Layout::RowSlot
                                                             : Layout::Columnar;
            try {
                a.rc = keldor::test::convertInLayout(bed, t, v.code, v.part.data(), bare.data(), bare.size(), layout,
                                                     h.type, hv, terminate);
            } catch (const OutputConversionException& e) {
                bed.error().setConversionError(bed.statement, e, 1);
                a.rc = e.getReturnCode();
            }
        }
        a.error = bed.errorCode();
        return a;
    }
};

// The lengths a text of n characters of `width` bytes is written into.
std::vector<KELDOR_Length> lengthsFor(KELDOR_Length n, int width) {
    const KELDOR_Length last = (n + 1) * width + 1;
    std::vector<KELDOR_Length> lengths;
    for (KELDOR_Length l = 0; l <= last; ++l)
        if (l <= kEveryLengthUpTo || l >= last - 2 * width - 1 || l % 61 == 0) lengths.push_back(l);
    return lengths;
}

Value valueOf(const std::vector<std::string>& row) {
    auto bytes = [](const std::string& hex) { return hex == "-" ? Bytes{} : keldor::test::fromHex(hex); };
    return {row[0], static_cast<unsigned char>(std::stoi(row[1])), static_cast<short>(std::stoi(row[2])),
            static_cast<short>(std::stoi(row[3])), bytes(row[4]), bytes(row[5]), bytes(row[6])};
}

// The rule of a route for a host type: the row slot has one for one- and
// two-byte characters and one for four-byte ones.
const std::string& ruleOf(const std::vector<std::string>& row, Route route, const TextHost& h) {
    switch (route) {
    case Route::ResultPart: return row[7];
    case Route::RowSlot: return h.width == 4 ? row[9] : row[8];
    case Route::Columnar: return row[10];
    case Route::Translator: break;
    }
    return row[11];
}

// Whether a route's dispatch takes the host type for the type code: a
// write of a value of zero bytes that is not refused as no conversion or
// no host type.
bool accepts(Writers& w, Route route, unsigned char code, const TextHost& h) {
    if (w.translator(code, 34, 32767) == nullptr) return false;
    const auto& facts = TC::typeCodeFacts(static_cast<TC::DataTypeCodeEnum>(code));
    Value v{"probe", code, 34, 32767, Bytes(32, 0), Bytes(32, 0), Bytes(32, 0)};
    v.part[0] = facts.family == TC::TypeFamily::Integer ? 1 : 0;
    const Answer a = w.write(route, v, h, true, 64);
    return !(a.error == -10404 || a.error == -10301 || (a.rc == KELDOR_NOT_OK && a.error == 0));
}

TEST(NumberTextWrites, EveryValueIntoEveryTextHostAndLengthOnEveryRoute) {
    Writers w;
    const std::vector<TextHost> hosts = textHosts();
    ASSERT_FALSE(hosts.empty());
    std::map<std::tuple<int, Route, int>, bool> accepted;
    keldor::test::DifferenceKinds differences;
    std::size_t values = 0, writes = 0;
    keldor::test::forEachPythonRow(
        Directory, Module, "cases(" + std::to_string(kSliceValues) + ")", [&](const std::vector<std::string>& row) {
            ASSERT_EQ(row.size(), 12u);
            const Value v = valueOf(row);
            ++values;
            for (const TextHost& h : hosts) {
                for (const Route route : kRoutes) {
                    const auto key = std::make_tuple(int(v.code), route, int(h.type));
                    if (!accepted.count(key)) accepted[key] = accepts(w, route, v.code, h);
                    if (!accepted[key]) continue;
                    const Rule r = parseRule(ruleOf(row, route, h));
                    if (r.kind == "-") continue;
                    auto check = [&](bool terminate, KELDOR_Length length, const Delivery& d) {
                        ++writes;
                        const std::string diff = mismatch(d, w.write(route, v, h, terminate, length));
                        if (diff.empty()) return;
                        differences.add(std::string(routeName(route)) + " | " + h.name + " | " + r.kind + " | " +
                                            v.name.substr(0, v.name.find(':')) + (terminate ? " | T" : " | -") +
                                            " |" + diff.substr(0, diff.find('(')),
                                        std::string(routeName(route)) + ", " + v.name + " into " + h.name +
                                            " of length " + std::to_string(length) +
                                            (terminate ? " with terminator" : "") + " (rule " + ruleOf(row, route, h) +
                                            "):" + diff);
                    };
                    if (r.kind == "NOTLISTED" || r.kind == "ERR") {
                        Delivery d;
                        d.rc = r.kind == "ERR" ? r.rc : KELDOR_NOT_OK;
                        // The translator's UCS-4 outputs answer a refusal of
                        // their ASCII stage with KELDOR_NOT_OK, its error
                        // standing; UCS-2 and the other texts keep its result.
                        if (r.kind == "ERR" && route == Route::Translator && h.width == 4) d.rc = KELDOR_NOT_OK;
                        d.error = r.error;
                        check(true, 64, d);
                        continue;
                    }
                    for (const bool terminate : {false, true})
                        for (const KELDOR_Length length : lengthsFor(KELDOR_Length(r.text.size()), h.width))
                            check(terminate, length, deliver(r, h, terminate, length));
                }
            }
        });
    differences.summarise();
    std::fprintf(stderr, "number_text_writes: %zu values, %zu writes\n", values, writes);
    EXPECT_GT(values, 0u);
}

const char* routeKey(Route r) {
    switch (r) {
    case Route::ResultPart: return "part";
    case Route::RowSlot: return "slot";
    case Route::Columnar: return "column";
    case Route::Translator: break;
    }
    return "translator";
}

// The pairs of writer and text host type come from the code: the
// translator the factory makes for each type code of a number, a truth
// value or a date, and the conversion's dispatch of the code in each
// layout, asked for every text host type of the public header. A pair that
// is taken must have rows in the table, or its type code a generator named
// for it; every host type of the header must be classified.
TEST(NumberTextWrites, EveryTextHostAWriterTakesHasRows) {
    Writers w;
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "host_types()"))
        EXPECT_NE(row[2], "unlisted") << "KELDOR_HOSTTYPE_" << row[1] << " is not classified in number_text_writes_oracle.py";
    std::set<std::pair<int, std::string>> withRows;
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "routes_with_rows()"))
        withRows.insert({std::stoi(row[0]), row[1]});
    std::set<std::string> elsewhere;
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "elsewhere()")) elsewhere.insert(row[0]);
    const std::vector<TextHost> hosts = textHosts();
    std::size_t pairs = 0;
    for (const auto& facts : TC::typecode_table::Table) {
        if (facts.family != TC::TypeFamily::Integer && facts.family != TC::TypeFamily::Numeric &&
            facts.family != TC::TypeFamily::Boolean && facts.family != TC::TypeFamily::DateTime)
            continue;
        const auto code = static_cast<unsigned char>(facts.code);
        for (const TextHost& h : hosts) {
            for (const Route route : kRoutes) {
                if (!accepts(w, route, code, h)) continue;
                ++pairs;
                EXPECT_TRUE(withRows.count({code, routeKey(route)}) || elsewhere.count(facts.name))
                    << routeName(route) << " writes " << facts.name << " into " << h.name
                    << ", and number_text_writes_oracle.py has no rows for it";
            }
        }
    }
    for (const auto& [code, route] : withRows) {
        bool taken = false;
        for (const TextHost& h : hosts)
            for (const Route r : kRoutes)
                taken = taken || (routeKey(r) == route && accepts(w, r, static_cast<unsigned char>(code), h));
        EXPECT_TRUE(taken) << "rows for type code " << code << " on route " << route << ", which writes no text";
    }
    EXPECT_GT(pairs, 0u);
}

}  // namespace

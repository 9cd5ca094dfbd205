// Character values read as numbers, dates and times over the whole grammar
// of text_number_grammar.py: every text into every numeric and date host
// variable on every route that reaches a text reader (the string and
// ALPHANUM translators, the output conversion's string converter in each
// layout), each answer (result, error, indicator, the bytes written and
// those left alone) against the generator's rules, which it holds to
// glibc, Python's int, float, decimal and datetime. The completeness
// checks fail on a host type of the public header that no list names, on
// one that a reader's dispatch accepts without a host variant, and on a
// form of the grammar without a case.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Interfaces/KELDOR/impl/translators/character/AlphanumTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorTesting.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using namespace keldor::test::translator_tests;
namespace TC = Communication::Protocol;
using Layout = DataConversion::Layout;

constexpr const char* Directory = "Interfaces/KELDOR/impl/translators/character";
constexpr const char* Module = "text_number_grammar";
constexpr unsigned char kUntouched = 0xEE;
constexpr std::size_t kBuffer = 64;
// The indicator of a host variable whose form takes no descriptor from it.
constexpr KELDOR_Length kNoPreset = -99;
// The texts of the test command's slice; a complete run reads every text.
constexpr int kSliceTexts = 200;

// What one read left: its result, the client error recorded, the
// indicator and the buffer.
struct Answer {
    KELDOR_Retcode rc = KELDOR_OK;
    int error = 0;
    KELDOR_Length indicator = 0;
    unsigned char buffer[kBuffer];
};

// What of an outcome of the generator ("OK:<indicator>:<hex>",
// "TRUNC:..." or "ERR:<result>:<error>:<bytes the reader may change>")
// shapes the answer's words: how many bytes a success shows, how many a
// refusal may change.
struct Expected {
    bool refusal = false;
    std::size_t bytes = 0;
};

Expected expectedOf(const std::string& outcome) {
    Expected e;
    e.refusal = outcome.compare(0, 4, "ERR:") == 0;
    const std::string tail = outcome.substr(outcome.rfind(':') + 1);
    e.bytes = e.refusal ? std::stoul(tail) : tail == "-" ? 0 : tail.size() / 2;
    return e;
}

// An outcome without its bytes: "OK", "TRUNC" or "ERR:<result>:<error>".
std::string outcomeKind(const std::string& outcome) {
    if (outcome.compare(0, 4, "ERR:") != 0) return outcome.substr(0, outcome.find(':'));
    return outcome.substr(0, outcome.rfind(':'));
}

// The answer in the generator's words, with what it must not have done
// appended: an error behind a success, an indicator written by a refusal,
// a byte written beyond those the outcome shows or may change.
std::string answerInWords(const Expected& e, const Answer& a, KELDOR_Length preset) {
    std::string words;
    std::size_t untouchedFrom = e.bytes;
    if (a.rc == KELDOR_OK || a.rc == KELDOR_DATA_TRUNC) {
        const std::size_t shown =
            e.refusal ? std::min<std::size_t>(kBuffer, std::size_t(std::max<KELDOR_Length>(a.indicator, 0))) : e.bytes;
        words = std::string(keldor::test::retcodeName(a.rc)) + ":" + std::to_string(a.indicator) + ":" +
                (shown ? keldor::test::toHex(a.buffer, shown) : std::string("-"));
        if (a.error != 0) words += " with error " + std::to_string(a.error);
        untouchedFrom = shown;
    } else {
        words = std::string("ERR:") + keldor::test::retcodeName(a.rc) + ":" + std::to_string(a.error) + ":" +
                std::to_string(e.refusal ? e.bytes : 0);
        if (a.indicator != preset) words += " indicator " + std::to_string(a.indicator);
        if (!e.refusal) untouchedFrom = 0;
    }
    for (std::size_t i = untouchedFrom; i < kBuffer; ++i)
        if (a.buffer[i] != kUntouched) {
            words += " wrote byte " + std::to_string(i);
            break;
        }
    return words;
}

// A host variable of the generator.
struct Variant {
    KELDOR_HostType host;
    KELDOR_Length length;
    KELDOR_Length preset;
};

Answer fresh(const Variant& v) {
    Answer a;
    std::memset(a.buffer, kUntouched, kBuffer);
    a.indicator = v.preset;
    return a;
}

// Through the translator's output dispatch, as its column read does for a
// whole value.
Answer viaTranslator(TranslatorTestBed& bed, Translator& t, const Bytes& field, const Variant& v) {
    bed.error().clear();
    Answer a = fresh(v);
    KELDOR_Length offset = 1, dataoffset = 0;
    try {
        a.rc = t.translateOutput(true, false, field.data(), a.buffer, v.length, &a.indicator, bed.statement, true,
                                 v.host, nullptr, offset, dataoffset);
    } catch (const ubxc::invalid_argument&) {
        a.rc = KELDOR_NOT_OK;
        bed.error().setRuntimeError(bed.statement, KELDOR_ERR_INVALID_HOSTTYPE_SI, "host", 1);
    }
    a.error = bed.errorCode();
    return a;
}

// Through the output conversion in one layout, its exceptions turned into
// the client error that a row set or an output parameter records.
Answer viaConversion(TranslatorTestBed& bed, Translator& t, unsigned char code, const Bytes& field,
                     const Bytes& bare, Layout layout, const Variant& v) {
    bed.error().clear();
    Answer a = fresh(v);
    DataConversion::HostValue hv{a.buffer, v.length, &a.indicator};
    try {
        a.rc = keldor::test::convertInLayout(bed, t, code, field.data(), bare.data(), bare.size(), layout, v.host, hv);
    } catch (const OutputConversionException& e) {
        bed.error().setConversionError(bed.statement, e, 1);
        a.rc = e.getReturnCode();
    }
    a.error = bed.errorCode();
    return a;
}

const char* layoutName(Layout layout) {
    switch (layout) {
    case Layout::ResultPart: return "conversion, result part";
    case Layout::RowSlot: return "conversion, row slot";
    case Layout::Columnar: break;
    }
    return "conversion, columnar";
}

// An ALPHANUM field: the header byte (numeric flag and width) and the
// characters; a numeric value is stored without its leading zeros.
Bytes alphanumField(const Bytes& text, bool numeric) {
    Bytes value{static_cast<unsigned char>((numeric ? 0x80 : 0) | text.size())};
    std::size_t skip = 0;
    while (numeric && skip < text.size() && text[skip] == '0') ++skip;
    value.insert(value.end(), text.begin() + std::ptrdiff_t(skip), text.end());
    return keldor::test::rowField(value);
}

bool allDigits(const Bytes& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The character type codes of the type code table: text with a length
// header, and ALPHANUM.
std::vector<unsigned char> characterTypeCodes() {
    std::vector<unsigned char> codes;
    for (const auto& facts : TC::typecode_table::Table)
        if (facts.family == TC::TypeFamily::Character || facts.family == TC::TypeFamily::Alphanumeric)
            codes.push_back(static_cast<unsigned char>(facts.code));
    return codes;
}

// The text as it can be printed: bytes outside printable ASCII in hex.
std::string printable(const Bytes& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out.size() > 80 ? out.substr(0, 40) + "..." + out.substr(out.size() - 30) : out;
}

std::string variantName(const Variant& v) {
    std::string name = std::string(hosttype_tostr(v.host)) + " length " + std::to_string(v.length);
    if (v.preset != kNoPreset) name += " indicator " + std::to_string(v.preset);
    return name;
}

// The readers: the translator the factory makes for each character type
// code, and an ALPHANUM translator whatever the test connection's data
// format (the factory makes one from version 4 on).
struct Readers {
    TranslatorTestBed bed;
    TranslatorCollection owner{bed.allocator};
    Translator* string = nullptr;
    AlphanumTranslator alphanum{2, keldor::test::columnDescription(TC::TypeCode_ALPHANUM, 127), false, bed.statement};
    // The translator the factory gives each character type code.
    std::map<unsigned char, Translator*> byCode;

    Readers() {
        for (unsigned char code : characterTypeCodes()) {
            Translator* t = Translator::create(1, keldor::test::columnDescription(code, 1000), bed.statement,
                                               bed.error());
            EXPECT_NE(t, nullptr) << int(code);
            if (t == nullptr) continue;
            owner.add(t);
            byCode[code] = t;
        }
        string = byCode.at(TC::TypeCode_VARCHAR1);
    }
};

TEST(TextNumberGrammar, EveryTextIntoEveryNumberAndDateOnEveryRoute) {
    Readers r;
    keldor::test::DifferenceKinds differences;
    std::set<std::string> forms;
    // Where the translators and the conversion answer differently by their
    // rules (the result or the error): counted by host type.
    std::map<std::string, std::size_t> ruleDifferences;
    std::size_t rows = 0, reads = 0;
    const std::string call = "cases(" + std::to_string(kSliceTexts) + ")";
    keldor::test::forEachPythonRow(Directory, Module, call, [&](const std::vector<std::string>& row) {
        ASSERT_EQ(row.size(), 7u);
        const std::string& form = row[0];
        const Bytes text = row[1] == "-" ? Bytes{} : keldor::test::fromHex(row[1]);
        const Variant v{static_cast<KELDOR_HostType>(std::stoi(row[2])), std::stoll(row[3]), std::stoll(row[4])};
        const std::string& byTranslator = row[5];
        const std::string& byConversion = row[6];
        forms.insert(form);
        ++rows;
        const std::string shown = printable(text);
        const std::string variant = variantName(v);
        auto check = [&](const std::string& wanted, const Answer& a, const std::string& route) {
            ++reads;
            const std::string got = answerInWords(expectedOf(wanted), a, v.preset);
            // Reported once per kind: route, host variable, form, the kinds
            // of what was wanted and what came.
            if (got != wanted)
                differences.add(route + " | " + variant + " | " + form + " | " + outcomeKind(wanted) + " -> " +
                                    outcomeKind(got.substr(0, got.find(' '))),
                                route + ", " + variant + ", text '" + shown + "' (" + form + "): wanted " + wanted +
                                    ", got " + got);
        };
        if (outcomeKind(byTranslator) != outcomeKind(byConversion)) ++ruleDifferences[hosttype_tostr(v.host)];
        const Bytes field = keldor::test::rowField(text);
        check(byTranslator, viaTranslator(r.bed, *r.string, field, v), "string translator");
        if (text.size() <= 127) {
            check(byTranslator, viaTranslator(r.bed, r.alphanum, alphanumField(text, false), v), "ALPHANUM translator");
            if (allDigits(text))
                check(byTranslator, viaTranslator(r.bed, r.alphanum, alphanumField(text, true), v),
                      "ALPHANUM translator, numeric value");
        }
        for (const Layout layout : {Layout::ResultPart, Layout::RowSlot, Layout::Columnar})
            check(byConversion, viaConversion(r.bed, *r.string, TC::TypeCode_VARCHAR1, field, text, layout, v),
                  layoutName(layout));
        // Every character type code reads as VARCHAR does, through its own
        // translator and the conversion's dispatch of its code.
        if (rows % 97 == 0) {
            for (const auto& [code, t] : r.byCode) {
                const std::string name = TC::typeCodeFacts(static_cast<TC::DataTypeCodeEnum>(code)).name;
                if (code == TC::TypeCode_ALPHANUM) continue;
                check(byTranslator, viaTranslator(r.bed, *t, field, v), name + " translator");
                for (const Layout layout : {Layout::ResultPart, Layout::RowSlot, Layout::Columnar})
                    check(byConversion, viaConversion(r.bed, *t, code, field, text, layout, v),
                          name + " " + layoutName(layout));
            }
        }
    });
    differences.summarise();
    for (const auto& [host, count] : ruleDifferences)
        std::fprintf(stderr, "%8zu  readings into %s where translators and conversion differ by rule\n", count,
                     host.c_str());
    std::fprintf(stderr, "text_number_reads: %zu rows, %zu reads\n", rows, reads);
    EXPECT_GT(rows, 0u);
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "forms()")) {
        EXPECT_NE(row[1], "0") << "the grammar has no text of the form " << row[0];
        EXPECT_TRUE(forms.count(row[0])) << "no case of the form " << row[0];
    }
}

// Whether an answer is the dispatch refusing the host type: no operation
// for it (-10301), the conversion not supported (-10404), or a layout that
// does not list the type code (KELDOR_NOT_OK without an error).
bool refused(const Answer& a) {
    return a.error == -10301 || a.error == -10404 || (a.rc == KELDOR_NOT_OK && a.error == 0);
}

// The pairs of reader and host type come from the code: each character
// type code's translator (as the factory makes it) and the conversion's
// dispatch of the code in each layout, asked for every value of the public
// header. A pair that is taken must have host variants when its host type
// is a number or a date, and every host type must be named by the
// generator, either with host variants or with the reason it is no number
// or date.
TEST(TextNumberGrammar, EveryHostTypeAReaderTakesHasHostVariables) {
    Readers r;
    std::map<int, std::string> kinds, names;
    for (const auto& row : keldor::test::pythonRows(Directory, Module, "host_types()")) {
        kinds[std::stoi(row[0])] = row[2];
        names[std::stoi(row[0])] = row[1];
        EXPECT_NE(row[2], "unlisted") << "KELDOR_HOSTTYPE_" << row[1]
                                      << " has neither host variables nor a reason in text_number_grammar.py";
    }
    const std::string digits = "1";
    const Bytes text(digits.begin(), digits.end());
    const Bytes field = keldor::test::rowField(text);
    std::size_t pairs = 0;
    for (const auto& [code, t] : r.byCode) {
        const std::string codeName = TC::typeCodeFacts(static_cast<TC::DataTypeCodeEnum>(code)).name;
        const Bytes value = code == TC::TypeCode_ALPHANUM ? alphanumField(text, false) : field;
        for (const auto& [host, kind] : kinds) {
            const Variant v{static_cast<KELDOR_HostType>(host), 64, kNoPreset};
            std::vector<std::string> takenBy;
            if (!refused(viaTranslator(r.bed, *t, value, v))) takenBy.push_back(codeName + " translator");
            for (const Layout layout : {Layout::ResultPart, Layout::RowSlot, Layout::Columnar})
                if (!refused(viaConversion(r.bed, *t, code, value, text, layout, v)))
                    takenBy.push_back(codeName + " " + layoutName(layout));
            pairs += takenBy.size();
            for (const std::string& reader : takenBy)
                EXPECT_NE(kind, "unlisted") << reader << " takes KELDOR_HOSTTYPE_" << names[host]
                                            << ", which the generator does not know";
        }
    }
    EXPECT_GT(pairs, 0u);
}

}  // namespace

// Benchmarks of the character translators: the character parameter encoder
// over text mixes (with memcpy of the same bytes as the yardstick of the
// ASCII fast path), short values converted from CESU-8, and the piecewise
// read of a large value, which skips from the value start on every piece.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
namespace TC = Communication::Protocol;
using support::UC::char_iterator;

constexpr std::size_t TEXT_BYTES = 16 * 1024;

// UTF-8 text of about TEXT_BYTES bytes drawn from `alphabet`.
std::string textOf(const std::vector<const char*>& alphabet) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < TEXT_BYTES) text += alphabet[random() % alphabet.size()];
    return text;
}

const std::vector<const char*>& mix(int which) {
    static const std::vector<std::vector<const char*>> mixes = {
        {"a", "b", "c", "d", "e", " ", "1", "Z"},
        {"a", "b", "e", " ", "\xC3\xA9", "\xC3\xBC", "\xC3\x9F"},
        {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\xAD\x97", " "},
        {"a", " ", "\xF0\x9F\x98\x80", "\xF0\x9F\x8E\x89", "\xE2\x82\xAC"}};
    return mixes[std::size_t(which)];
}

template <int N>
void encode(benchmark::State& state, const std::string& text) {
    keldor::test::TranslatorTestBed bed;
    keldor::test::PlainGenericTranslator t(1, 1, keldor::test::parameterDescription(TC::TypeCode_NVARCHAR, 100),
                                           bed.statement);
    keldor::test::ParametersBuffer buffer(4 * TEXT_BYTES);
    const char_iterator<N> begin(text.data(), text.size());
    for (auto _ : state) {
        buffer.part.m_rowOffset = 0;
        benchmark::DoNotOptimize(t.addCharacterData<N>(buffer.part, bed.statement, TC::TypeCode_STRING, begin,
                                                       begin.end(), true, false, false));
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}

// Arguments: 0 ASCII, 1 Latin-1, 2 CJK, 3 emoji mix; UTF-8 host text.
void AddCharacterDataUTF8(benchmark::State& state) { encode<4>(state, textOf(mix(int(state.range(0))))); }
BENCHMARK(AddCharacterDataUTF8)->DenseRange(0, 3);

// ASCII host text: the one-byte fast path and Latin-1 bytes.
void AddCharacterDataAscii(benchmark::State& state) {
    std::string text = textOf(mix(0));
    if (state.range(0) == 1) {
        for (std::size_t i = 0; i < text.size(); i += 5) text[i] = char(0xE9);
    }
    encode<1>(state, text);
}
BENCHMARK(AddCharacterDataAscii)->DenseRange(0, 1);

void MemcpyYardstick(benchmark::State& state) {
    const std::string text = textOf(mix(0));
    std::vector<char> out(text.size());
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(MemcpyYardstick);

// Values of 10 to 30 CESU-8 bytes as row fields, one after another.
std::vector<std::vector<unsigned char>> shortFields(int which) {
    std::mt19937 random(11);
    std::vector<std::vector<unsigned char>> fields;
    const auto& alphabet = mix(which);
    for (int i = 0; i < 256; ++i) {
        const std::size_t target = 10 + random() % 21;
        std::vector<unsigned char> value;
        while (value.size() < target) {
            const char* c = alphabet[random() % alphabet.size()];
            if (static_cast<unsigned char>(c[0]) >= 0xF0) c = "\xE2\x82\xAC";  // CESU-8 holds no 4-byte forms
            value.insert(value.end(), c, c + std::strlen(c));
        }
        value.insert(value.begin(), static_cast<unsigned char>(value.size()));
        fields.push_back(value);
    }
    return fields;
}

template <class Read>
void readShort(benchmark::State& state, Read read) {
    keldor::test::TranslatorTestBed bed;
    StringTranslator t(1, keldor::test::columnDescription(TC::TypeCode_NVARCHAR, 100), false, bed.statement);
    const auto fields = shortFields(int(state.range(0)));
    char out[256];
    KELDOR_Length indicator = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(t, fields[i].data(), out, &indicator, bed.statement));
        i = (i + 1) % fields.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void ShortToUCS2(benchmark::State& state) {
    readShort(state, [](StringTranslator& t, const unsigned char* f, char* out, KELDOR_Length* ind, ConnectionItem& c) {
        return t.translateUCS2Output(f, out, true, 256, ind, true, c);
    });
}
BENCHMARK(ShortToUCS2)->DenseRange(0, 2);

void ShortToUTF8(benchmark::State& state) {
    readShort(state, [](StringTranslator& t, const unsigned char* f, char* out, KELDOR_Length* ind, ConnectionItem& c) {
        return t.translateUTF8Output(f, out, 256, ind, true, c);
    });
}
BENCHMARK(ShortToUTF8)->DenseRange(0, 2);

// A 1 MB ASCII value read in 1 KB pieces: each piece skips from the value
// start to its position, so the total work grows with the square of the
// value size; this guards that cost against growing further.
void LargeValueInPieces(benchmark::State& state) {
    keldor::test::TranslatorTestBed bed;
    StringTranslator t(1, keldor::test::columnDescription(TC::TypeCode_NVARCHAR), false, bed.statement);
    t.length = 2 * 1024 * 1024;
    const std::uint32_t size = 1024 * 1024;
    std::vector<unsigned char> field(5 + size, 'x');
    field[0] = 247;
    std::memcpy(field.data() + 1, &size, 4);
    char out[1024];
    for (auto _ : state) {
        KELDOR_Length offset = 1, dataoffset = 0, indicator = 0;
        KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
        while (rc == KELDOR_DATA_TRUNC) {
            rc = t.appendAsciiOutput(field.data(), out, sizeof out, &indicator, false, false, bed.statement,
                                     dataoffset, offset, nullptr, nullptr);
        }
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
}
BENCHMARK(LargeValueInPieces)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

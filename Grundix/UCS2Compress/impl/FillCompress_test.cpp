// The fill codec: random round trips of every small length and of large
// mixed inputs, and where the bounded decoder stops on damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/impl/CodecTesting.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/Hex.hpp"

using keldor::test::fromHex;
using keldor::test::GuardPageBuffer;
using Bytes = std::vector<std::uint8_t>;
using chunk_codec_test::Damage;

namespace {

// Rows of a blank-padded table: mostly fill words, with literal words in
// between, and some random bytes, so that every kind of group occurs.
Bytes mixedRows(std::mt19937& random, std::size_t n) {
    static const std::uint8_t fills[4][4] = {{0, 0, 0, 0}, {0x20, 0, 0, 0}, {0, 0, 0x20, 0}, {0x20, 0, 0x20, 0}};
    Bytes out(n);
    std::size_t i = 0;
    while (i < n) {
        // A span is 1 to 300 whole words, so the fill patterns stay aligned to 4-byte words until
        // the last span is cut at n. Spans of up to 1200 bytes let random stretches pass the 1016
        // bytes (254 words) of a long group.
        const std::size_t span = std::min<std::size_t>(n - i, 4 * (1 + random() % 300));
        const unsigned kind = random() % 6;
        for (std::size_t k = 0; k < span; ++k)
            out[i + k] = kind < 4 ? fills[kind][k % 4] : static_cast<std::uint8_t>(random());
        i += span;
    }
    return out;
}

// ASSERT_* returns from this helper alone, so a caller's loop goes on to its next input after a
// failure.
void expectRoundTrip(const Bytes& input) {
    // The bound allows one extra count byte per 254 literal words (1016 bytes), the leading
    // trailer count and the first literal count. The last + 1 is a sentinel byte, which keeps
    // compressed[m] in range even when the bound is reached.
    Bytes compressed(input.size() + input.size() / 1016 + 2 + 1, 0xEE);
    const unsigned long m = FillCompress::compress(input.data(), input.size(), compressed.data());
    ASSERT_LE(m, input.size() + input.size() / 1016 + 2);
    EXPECT_EQ(compressed[m], 0xEE) << "wrote past its result";
    // Decode right against a guard page: any write past the input size faults.
    GuardPageBuffer exact(input.size());
    // Starting at -1 makes the check below fail if the decoder leaves code unset.
    int code = -1;
    ASSERT_EQ(FillCompress::safelyDecompress(compressed.data(), m, exact.data(), exact.size(), code), input.size());
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(std::equal(input.begin(), input.end(), exact.data()));
    Bytes plain(input.size());
    ASSERT_EQ(FillCompress::decompress(compressed.data(), m, plain.data()), input.size());
    ASSERT_EQ(plain, input);
}

TEST(FillCompress, RoundTripsEverySmallLength) {
    std::mt19937 random(7);
    // 4200 bytes go past four long groups (4 * 1016 = 4064), and consecutive lengths give every
    // trailer size from 0 to 3. One generator serves all lengths, so the bytes of a failing length
    // depend on the lengths drawn before it.
    for (std::size_t n = 0; n <= 4200; ++n) {
        SCOPED_TRACE(n);
        expectRoundTrip(mixedRows(random, n));
    }
}

TEST(FillCompress, RoundTripsLargeInputsOfEveryKind) {
    std::mt19937 random(11);
    Bytes randomBytes(1 << 20);
    for (auto& b : randomBytes) b = static_cast<std::uint8_t>(random());
    expectRoundTrip(randomBytes);
    // All zeros with 3 bytes over: 262144 fill words, far more than one run byte can count, then a
    // 3-byte trailer.
    expectRoundTrip(Bytes((1 << 20) + 3, 0));
    expectRoundTrip(mixedRows(random, (1 << 20) + 1));
    // 65538 bytes are 16384 words and a 2-byte trailer. As literals the words need 64 long groups
    // of 254, with 128 words left for a plain count.
    Bytes noFill((1 << 16) + 2);  // every word a literal: long groups only
    for (auto& b : noFill) b = 0x41;
    expectRoundTrip(noFill);
}


// Builds a zero trailer count, the long-group mark 255 and its 254 words. Without the following
// count byte the group is cut short; with it the input is complete, and only the capacity can stop
// the decoder.
Bytes longGroup(bool withNextCount) {
    Bytes out{0, 255};
    out.resize(2 + 1016, 0x41);
    if (withNextCount) out.push_back(0);
    return out;
}

TEST(FillCompress, BoundedDecoderStopsAtTheFirstViolation) {
    // Each row gives the stream, the capacity, the expected code and the bytes decoded before the
    // stop. Capacities sit just below the need: in run_past_capacity one literal word and a run of
    // 3 take 4 + 12 = 16 bytes, and 15 are offered.
    const std::vector<Damage> cases = {
        {"trailer_count_4", fromHex("04 00 01 00"), 64, FillCompress::BadTrailerCount, 0},
        {"long_group_without_next_count", longGroup(false), 2000, FillCompress::LongGroupPastInput, 0},
        {"long_group_past_capacity", longGroup(true), 1012, FillCompress::LongGroupPastCapacity, 0},
        {"literals_past_input", fromHex("00 02 01020304"), 64, FillCompress::LiteralsPastInput, 0},
        {"literals_past_capacity", fromHex("00 02 01020304 05060708"), 7, FillCompress::LiteralsPastCapacity, 0},
        {"run_without_kind", fromHex("00 01 01020304 05"), 64, FillCompress::RunPastInput, 4},
        {"run_length_0", fromHex("00 01 01020304 00 01"), 64, FillCompress::EmptyRun, 4},
        {"fill_kind_4", fromHex("00 00 02 04"), 64, FillCompress::BadFillKind, 0},
        {"run_past_capacity", fromHex("00 01 01020304 03 00"), 15, FillCompress::RunPastCapacity, 4},
        {"trailer_past_input", fromHex("03 0102"), 64, FillCompress::TrailerPastInput, 0},
        {"trailer_past_capacity", fromHex("02 00 01 00 0102"), 5, FillCompress::TrailerPastCapacity, 4},
    };
    chunk_codec_test::expectBoundedDecoderStops<FillCompress>(cases);
}

TEST(FillCompress, BoundedDecoderRefusesMissingArguments) {
    // A well-formed stream: no trailer, no literals, a run of one word of kind 0. The missing
    // argument is thus the sole reason to refuse.
    const Bytes stream = fromHex("00 00 01 00");
    std::uint8_t out[8];
    int code = 0;
    EXPECT_EQ(FillCompress::safelyDecompress(nullptr, 4, out, 8, code), 0u);
    EXPECT_EQ(code, FillCompress::NullSource);
    // A zero-length stream is an error in this codec, whereas the UTF-16 codec accepts it as empty
    // text.
    EXPECT_EQ(FillCompress::safelyDecompress(stream.data(), 0, out, 8, code), 0u);
    EXPECT_EQ(code, FillCompress::EmptySource);
    EXPECT_EQ(FillCompress::safelyDecompress(stream.data(), 4, nullptr, 8, code), 0u);
    EXPECT_EQ(code, FillCompress::NullDestination);
}

TEST(FillCompress, ShortCapacityStopsWhereTheDataIsMissing) {
    struct Short {
        const char* name;
        Bytes input;
        std::size_t shortBy;
        int code;
    };
    // The name tells which part comes last and so meets the missing room. In ends_in_trailer, 6
    // input bytes get a capacity of 5, so the literal word fits and the 2-byte trailer does not.
    const std::vector<Short> cases = {
        {"ends_in_literals", fromHex("00000000 01020304"), 4, FillCompress::LiteralsPastCapacity},
        {"ends_in_run", fromHex("01020304 00000000"), 4, FillCompress::RunPastCapacity},
        {"ends_in_trailer", fromHex("01020304 0506"), 1, FillCompress::TrailerPastCapacity},
    };
    for (const Short& s : cases) {
        SCOPED_TRACE(s.name);
        Bytes compressed(s.input.size() + 4);
        const unsigned long m = FillCompress::compress(s.input.data(), s.input.size(), compressed.data());
        // The buffer has just the shortened size, so a decoder that writes first and checks later
        // runs into the guard page.
        GuardPageBuffer out(s.input.size() - s.shortBy);
        int code = 0;
        FillCompress::safelyDecompress(compressed.data(), m, out.data(), out.size(), code);
        EXPECT_EQ(code, s.code);
    }
}

TEST(FillCompress, PlainDecoderWritesZeroWordsForUnknownKindsAndStaysInItsInput) {
    // The run of 2 words makes 8 output bytes. The stray 01 announces a literal word whose bytes
    // are absent, so it must add nothing to the result.
    const Bytes stream = fromHex("00 00 02 07 01");  // kind 7; a stray count byte at the end
    // The 0xEE filling shows that the zeros checked below were really written.
    Bytes out(16, 0xEE);
    EXPECT_EQ(FillCompress::decompress(stream.data(), stream.size(), out.data()), 8u);
    EXPECT_EQ(keldor::test::toHex(out.data(), 8), "0000000000000000");
}

}  // namespace

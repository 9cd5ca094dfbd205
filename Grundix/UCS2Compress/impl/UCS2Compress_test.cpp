// The UTF-16 codec: random round trips of every small length (odd lengths
// lose their last byte), ASCII and non-ASCII text, and where the bounded
// decoder stops on damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Grundix/UCS2Compress/UCS2Compress.hpp"
#include "Grundix/UCS2Compress/impl/CodecTesting.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/Hex.hpp"

using keldor::test::fromHex;
using keldor::test::GuardPageBuffer;
using Bytes = std::vector<std::uint8_t>;
using chunk_codec_test::Damage;

namespace {

// UTF-16 text whose stretches are ASCII, Latin-1 and CJK units of random
// lengths, so that literals, runs of every length and long groups occur.
Bytes mixedText(std::mt19937& random, std::size_t n) {
    Bytes out(n);
    std::size_t i = 0;
    while (i + 1 < n) {
        // Up to 400 units per stretch exceeds both the longest run (253) and a full literal group
        // (254). The loop condition leaves at least one whole unit, so a stretch is not empty.
        const std::size_t units = std::min<std::size_t>((n - i) / 2, 1 + random() % 400);
        // Kind 3 draws units from 0 to 0xFF, about half of them ASCII, which gives short runs and
        // lone ASCII units between literals.
        const unsigned kind = random() % 4;
        for (std::size_t k = 0; k < units; ++k, i += 2) {
            const std::uint16_t unit = kind == 0   ? 0x20 + random() % 0x5F
                                       : kind == 1 ? 0xA0 + random() % 0x60
                                       : kind == 2 ? 0x4E00 + random() % 0x5000
                                                   : random() % 0x100;
            std::memcpy(&out[i], &unit, 2);
        }
    }
    // Gives the byte that the codec drops a random value; expectRoundTrip compares just the even
    // part.
    if (n % 2) out[n - 1] = static_cast<std::uint8_t>(random());
    return out;
}

void expectRoundTrip(const Bytes& input) {
    const std::size_t even = input.size() & ~std::size_t(1);
    // One count byte per 254 literal units (508 bytes) and the first count make up the bound; the
    // second + 1 holds the sentinel checked below.
    Bytes compressed(input.size() + input.size() / 508 + 1 + 1, 0xEE);
    const unsigned long m = UCS2Compress::compress(input.data(), input.size(), compressed.data());
    ASSERT_LE(m, input.size() + input.size() / 508 + 1);
    EXPECT_EQ(compressed[m], 0xEE) << "wrote past its result";
    GuardPageBuffer exact(even ? even : 1);
    int code = -1;
    // The capacity is exactly the decoded size, so a decoder that demands spare room would fail
    // here.
    ASSERT_EQ(UCS2Compress::safelyDecompress(compressed.data(), m, exact.data(), even, code), even);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(std::equal(input.begin(), input.begin() + even, exact.data()));
    Bytes plain(even);
    ASSERT_EQ(UCS2Compress::decompress(compressed.data(), m, plain.data()), even);
    ASSERT_TRUE(std::equal(plain.begin(), plain.end(), input.begin()));
}

TEST(UCS2Compress, RoundTripsEverySmallLength) {
    std::mt19937 random(5);
    // 3000 bytes are 1500 units, enough for several long groups or several full runs in one text.
    for (std::size_t n = 0; n <= 3000; ++n) {
        SCOPED_TRACE(n);
        expectRoundTrip(mixedText(random, n));
    }
}

TEST(UCS2Compress, RoundTripsLargeTexts) {
    std::mt19937 random(9);
    expectRoundTrip(mixedText(random, 1 << 20));
    Bytes ascii(1 << 20);
    // Pure ASCII over 524288 units, so the encoder has to split it into runs of 253.
    for (std::size_t i = 0; i < ascii.size(); i += 2) ascii[i] = 'a' + i % 26, ascii[i + 1] = 0;
    expectRoundTrip(ascii);
    Bytes wide(1 << 20);
    // Setting the top bit of every byte puts each unit above 0x7F, so all are literals. The 524287
    // units before the tail make 2064 long groups and one count of 31, which reaches the size
    // bound exactly.
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(random() | 0x80);
    expectRoundTrip(wide);
}


// The mark 255 and 254 units, then `extra` zero bytes. With none, the count byte that must follow
// is absent; with 3 the input check passes and a capacity of 506 fails against the 508 bytes
// needed.
Bytes longGroup(std::size_t extra) {
    Bytes out{255};
    out.resize(1 + 508, 0xE9);
    out.resize(out.size() + extra, 0);
    return out;
}

TEST(UCS2Compress, BoundedDecoderStopsAtTheFirstViolation) {
    // The last number is the output completed before the stop. In run_past_input one literal unit
    // gives 2 bytes, then a run of 5 finds only 2 characters. In odd_tail the run of 2 gives 4
    // bytes before the single leftover byte is refused.
    const std::vector<Damage> cases = {
        {"long_group_without_next_count", longGroup(0), 1000, UCS2Compress::LongGroupPastInput, 0},
        {"long_group_past_capacity", longGroup(3), 506, UCS2Compress::LongGroupPastCapacity, 0},
        {"literals_past_input", fromHex("03 e900 e900"), 64, UCS2Compress::LiteralsPastInput, 0},
        {"literals_past_capacity", fromHex("02 e900 e900 4100"), 3, UCS2Compress::LiteralsPastCapacity, 0},
        {"run_past_input", fromHex("01 e900 05 4142"), 64, UCS2Compress::RunPastInput, 2},
        {"run_length_1", fromHex("01 e900 01 41 4100"), 64, UCS2Compress::ShortRun, 2},
        {"run_past_capacity", fromHex("00 03 414243"), 5, UCS2Compress::RunPastCapacity, 0},
        {"odd_tail", fromHex("00 02 4142 41"), 64, UCS2Compress::OddTail, 4},
        {"tail_past_capacity", fromHex("00 02 4142 4300"), 5, UCS2Compress::TailPastCapacity, 4},
    };
    chunk_codec_test::expectBoundedDecoderStops<UCS2Compress>(cases);
}

TEST(UCS2Compress, BoundedDecoderRefusesMissingArgumentsButAcceptsAnEmptyStream) {
    // Two bytes are a complete stream, a raw tail unit with no group before it.
    const Bytes stream = fromHex("4100");
    std::uint8_t out[4];
    int code = -1;
    // With length 0 neither pointer is looked at, so nulls and a zero capacity still give code 0.
    EXPECT_EQ(UCS2Compress::safelyDecompress(nullptr, 0, nullptr, 0, code), 0u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(UCS2Compress::safelyDecompress(nullptr, 2, out, 4, code), 0u);
    EXPECT_EQ(code, UCS2Compress::NullSource);
    EXPECT_EQ(UCS2Compress::safelyDecompress(stream.data(), 2, nullptr, 4, code), 0u);
    EXPECT_EQ(code, UCS2Compress::NullDestination);
}

}  // namespace

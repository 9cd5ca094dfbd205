// The worked byte strings of both chunk codecs: each input compresses to the
// listed stream and the stream decodes (plainly and with bounds) to the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/UCS2Compress.hpp"
#include "tests/support/Hex.hpp"

using keldor::test::fromHex;
using keldor::test::toHex;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs a table of input and stream pairs through either codec in both directions. workedStrings
// builds the table, writing short streams as hex and assembling the long ones byte by byte. The
// test compresses each input, compares the result with the listed stream, then decodes that listed
// stream plainly and with bounds. Since the decoders never get the encoder's output, an encoder
// error does not carry over into their checks.
enum class Codec { Fill, Ucs2 };

// A row holds in both directions: input must encode to exactly compressed, and compressed must
// decode to exactly input.
struct Vector {
    const char* name;
    Codec codec;
    Bytes input;
    Bytes compressed;
};

// The word is parsed once and appended count times, so repeated("00000000", 256) gives 1024 bytes.
Bytes repeated(const char* hexWord, int count) {
    Bytes out;
    const Bytes word = fromHex(hexWord);
    for (int i = 0; i < count; ++i) out.insert(out.end(), word.begin(), word.end());
    return out;
}

// 300 ASCII units: a run of 253, then 46 more in a run and the last unit.
Bytes asciiUnits(int count) {
    Bytes out;
    // The letter is the low byte and comes first. Neighbouring units always differ, so a dropped
    // or shifted byte shows up in the comparison.
    for (int i = 0; i < count; ++i) out.insert(out.end(), {static_cast<std::uint8_t>('a' + i % 26), 0});
    return out;
}

std::vector<Vector> workedStrings() {
    const Bytes word = fromHex("01020304");
    Bytes long255;  // 255 literal words 01 02 03 04
    long255.push_back(0);
    // 255 means 254 words and then another count byte, here 1 for the last word: 2 + 1016 + 1 + 4
    // = 1023 bytes in all.
    long255.push_back(255);
    for (int i = 0; i < 254; ++i) long255.insert(long255.end(), word.begin(), word.end());
    long255.push_back(1);
    long255.insert(long255.end(), word.begin(), word.end());
    const Bytes ascii300 = asciiUnits(300);
    Bytes ascii300Compressed{0, 253};
    for (int i = 0; i < 253; ++i) ascii300Compressed.push_back(ascii300[i * 2]);
    ascii300Compressed.push_back(0);
    ascii300Compressed.push_back(46);
    // Units 253 to 298 fill the second run. Unit 299, at input bytes 598 and 599, follows whole
    // and without a count.
    for (int i = 253; i < 299; ++i) ascii300Compressed.push_back(ascii300[i * 2]);
    ascii300Compressed.insert(ascii300Compressed.end(), {ascii300[598], 0});
    return {
        {"fill_empty", Codec::Fill, {}, fromHex("00")},
        {"fill_trailer_only", Codec::Fill, fromHex("010203"), fromHex("03010203")},
        {"fill_zero_word", Codec::Fill, fromHex("00000000"), fromHex("00000100")},
        {"fill_blank_pair_run", Codec::Fill, fromHex("20002000 20002000"), fromHex("00000203")},
        {"fill_literal_word", Codec::Fill, fromHex("01020304"), fromHex("000101020304")},
        {"fill_255_zero_words", Codec::Fill, repeated("00000000", 255), fromHex("0000ff00")},
        {"fill_256_zero_words", Codec::Fill, repeated("00000000", 256), fromHex("0000ff00000100")},
        {"fill_255_literal_words", Codec::Fill, repeated("01020304", 255), long255},
        {"fill_two_kinds", Codec::Fill, fromHex("20000000 00002000"), fromHex("00000101000102")},
        {"ucs2_ABC", Codec::Ucs2, fromHex("410042004300"), fromHex("000241424300")},
        {"ucs2_AB", Codec::Ucs2, fromHex("41004200"), fromHex("00024142")},
        {"ucs2_A", Codec::Ucs2, fromHex("4100"), fromHex("4100")},
        {"ucs2_eacute_A", Codec::Ucs2, fromHex("e9004100"), fromHex("01e9004100")},
        {"ucs2_A_eacute_BC", Codec::Ucs2, fromHex("4100e90042004300"), fromHex("024100e900024243")},
        {"ucs2_300_ascii", Codec::Ucs2, ascii300, ascii300Compressed},
    };
}

unsigned long compressWith(Codec codec, const Bytes& input, Bytes& out) {
    // One size serves both codecs: it covers n + n / 1016 + 2 for fill and n + n / 508 + 1 for
    // UTF-16.
    out.assign(input.size() + input.size() / 508 + 8, 0xEE);
    return codec == Codec::Fill ? FillCompress::compress(input.data(), input.size(), out.data())
                                : UCS2Compress::compress(input.data(), input.size(), out.data());
}

TEST(CodecVectors, WorkedStringsCompressAndDecode) {
    for (const Vector& v : workedStrings()) {
        SCOPED_TRACE(v.name);
        Bytes out;
        // The argument is evaluated first, so out is sized and filled before it is cut to the
        // returned length.
        out.resize(compressWith(v.codec, v.input, out));
        EXPECT_EQ(toHex(out), toHex(v.compressed));

        // The spare bytes keep data() from being null for the empty input, which the fill decoder
        // would refuse as NullDestination.
        Bytes plain(v.input.size() + 4, 0xEE), bounded(v.input.size() + 1, 0xEE);
        // Starting at -1 proves that the decoder itself sets 0.
        int code = -1;
        unsigned long plainLength, boundedLength;
        if (v.codec == Codec::Fill) {
            plainLength = FillCompress::decompress(v.compressed.data(), v.compressed.size(), plain.data());
            // The capacity is the exact input size, not the buffer's, so a bound that is too
            // strict by one byte fails here.
            boundedLength = FillCompress::safelyDecompress(v.compressed.data(), v.compressed.size(),
                                                           bounded.data(), v.input.size(), code);
        } else {
            plainLength = UCS2Compress::decompress(v.compressed.data(), v.compressed.size(), plain.data());
            boundedLength = UCS2Compress::safelyDecompress(v.compressed.data(), v.compressed.size(),
                                                           bounded.data(), v.input.size(), code);
        }
        plain.resize(plainLength);
        EXPECT_EQ(toHex(plain), toHex(v.input));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(boundedLength, v.input.size());
        bounded.resize(boundedLength);
        EXPECT_EQ(toHex(bounded), toHex(v.input));
    }
}

}  // namespace

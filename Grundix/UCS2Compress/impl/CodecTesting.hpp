// Test helpers shared by the tests of both chunk codecs: damaged streams
// and what their bounded decoder must report for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace chunk_codec_test {

using Bytes = std::vector<std::uint8_t>;

// A damaged stream, the capacity offered, and the expected failure code
// and bytes written before the decoder stopped.
struct Damage {
    const char* name;
    Bytes stream;
    unsigned long capacity;
    int code;
    unsigned long written;
};

// Decodes every case with Codec::safelyDecompress into a buffer that is 16
// bytes larger than the capacity and checks the result, the code, and that
// nothing was written past the capacity.
template <typename Codec>
void expectBoundedDecoderStops(const std::vector<Damage>& cases) {
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        Bytes out(d.capacity + 16, 0xEE);
        int code = 0;
        EXPECT_EQ(Codec::safelyDecompress(d.stream.data(), d.stream.size(), out.data(), d.capacity, code),
                  d.written);
        EXPECT_EQ(code, d.code);
        for (std::size_t i = d.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote past capacity";
    }
}

}  // namespace chunk_codec_test

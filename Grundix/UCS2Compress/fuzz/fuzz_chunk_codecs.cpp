// Fuzzes the decoders of the chunk codecs. The first input byte picks the
// codec and a capacity; the bounded decoders write into a buffer that ends
// at exactly that capacity (the address sanitizer faults on one byte more),
// the plain decoders into a buffer as large as the stream can ever decode
// to. A stream the bounded decoder accepts must decode the same plainly and
// compress back to a stream that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/UCS2Compress.hpp"

namespace {

// Largest decoded size of m bytes: a fill run byte pair stands for 1020
// bytes; a UTF-16 run byte for 2.
std::size_t fillBound(std::size_t m) { return m * 510 + 8; }
std::size_t ucs2Bound(std::size_t m) { return m * 2 + 8; }

void check(bool condition) {
    if (!condition) std::abort();
}

template <typename Codec>
void fuzzCodec(const std::uint8_t* stream, std::size_t m, std::size_t capacity, std::size_t bound,
               std::size_t reserve) {
    std::vector<std::uint8_t> exact(capacity);
    int code = -1;
    const unsigned long written = Codec::safelyDecompress(stream, m, exact.data(), capacity, code);
    check(written <= capacity);

    std::vector<std::uint8_t> plain(bound);
    const unsigned long plainWritten = Codec::decompress(stream, m, plain.data());
    check(plainWritten <= bound);
    if (code != 0 || written == 0) return;
    check(plainWritten == written && std::memcmp(plain.data(), exact.data(), written) == 0);

    std::vector<std::uint8_t> again(written + written / reserve + 2);
    const unsigned long recompressed = Codec::compress(exact.data(), written, again.data());
    check(recompressed <= again.size());
    std::vector<std::uint8_t> decoded(written + 1);  // never empty: a null destination is refused
    int againCode = -1;
    check(Codec::safelyDecompress(again.data(), recompressed, decoded.data(), written, againCode) == written);
    check(againCode == 0 && std::memcmp(decoded.data(), exact.data(), written) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool fill = data[0] & 1;
    const std::size_t m = size - 3;
    const std::uint8_t* stream = data + 3;
    // The capacity: up to 64 KiB, so short and ample capacities both occur.
    const std::size_t capacity = (std::size_t(data[1]) << 8 | data[2]) % (fill ? 65536 : 16384);
    // A copy of the stream on the heap so that reads past it are caught too.
    std::vector<std::uint8_t> copy(stream, stream + m);
    if (fill)
        fuzzCodec<FillCompress>(copy.data(), m, capacity, fillBound(m), 1016);
    else
        fuzzCodec<UCS2Compress>(copy.data(), m, capacity, ucs2Bound(m), 508);
    return 0;
}

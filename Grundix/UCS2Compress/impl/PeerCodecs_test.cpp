// The chunk codecs against the test server's own reading of the same
// format: what one side compresses, the other decodes to the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/UCS2Compress.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

using keldor::test::ScratchDirectory;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the Python process opens it.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes readFile(const ScratchDirectory& dir, const std::string& name) {
    const std::string text = dir.read(name);
    return Bytes(text.begin(), text.end());
}

// Inputs of both codecs: blank-padded rows, random bytes, ASCII and
// non-ASCII UTF-16, at lengths around the long-group and run limits.
std::vector<Bytes> peerInputs() {
    // The fixed seed makes each run use the same inputs, so an input number in a failure message
    // can be reproduced.
    std::mt19937 random(23);
    std::vector<Bytes> inputs;
    // 508 bytes are 254 UTF-16 units and 1016 bytes are 254 fill words, the sizes of one long
    // group. The odd lengths exercise the trailer of one codec and the dropped last byte of the
    // other.
    for (std::size_t n : {0, 1, 2, 3, 5, 508, 509, 1016, 1019, 1021, 4096, 70001}) {
        Bytes blanks(n), noise(n), ascii(n), wide(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Each 40-byte row has 12 random bytes and 28 bytes of blanks. Both parts are
            // multiples of 4, so the blanks form aligned fill words 20 00 20 00 as well as UTF-16
            // spaces.
            blanks[i] = (i % 40 < 12) ? static_cast<std::uint8_t>(random()) : (i % 2 ? 0 : 0x20);
            noise[i] = static_cast<std::uint8_t>(random());
            ascii[i] = i % 2 ? 0 : static_cast<std::uint8_t>(0x20 + random() % 0x5F);
            // High bytes of 0 to 2 mix a few ASCII units in among the others, which breaks up the
            // literal groups with short runs.
            wide[i] = i % 2 ? static_cast<std::uint8_t>(random() % 3) : static_cast<std::uint8_t>(random());
        }
        // Four inputs per length in this order, so input 21 is the noise (21 % 4 = 1) of length
        // 508 (index 21 / 4 = 5).
        for (Bytes* input : {&blanks, &noise, &ascii, &wide}) inputs.push_back(*input);
    }
    return inputs;
}

// Runs the server's codec over the files in/<i> of dir: compress writes
// fill/<i> and ucs2/<i>; decompress reads them and writes the decoded bytes.
void runServerCodec(const ScratchDirectory& dir, const char* direction, std::size_t count) {
    // The script is assembled as text: the import path, the directory and the loop count are
    // pasted in, then one of two loop bodies. Any direction other than "compress" selects
    // decompression.
    const std::string program = "import sys\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
                                "/tests/server')\nimport chunk_codecs as c\nd = '" + dir.path() +
                                "'\nfor i in range(" + std::to_string(count) + "):\n" +
                                (std::string(direction) == "compress"
                                     ? "    data = open('%s/in%d' % (d, i), 'rb').read()\n"
                                       "    open('%s/fill%d' % (d, i), 'wb').write(c.fill_compress(data))\n"
                                       "    open('%s/ucs2%d' % (d, i), 'wb').write(c.ucs2_compress(data))\n"
                                     : "    for k, f in (('fill', c.fill_decompress), ('ucs2', c.ucs2_decompress)):\n"
                                       "        data = open('%s/%s%d' % (d, k, i), 'rb').read()\n"
                                       "        open('%s/%sout%d' % (d, k, i), 'wb').write(f(data))\n") +
                                "print('done')\n";
    // The last line of the script prints "done", so a script that fails midway does not match. The
    // assertion leaves this function alone; the caller still goes on to its comparisons.
    ASSERT_EQ(keldor::test::runPython(program), "done\n");
}

TEST(PeerCodecs, ServerDecodesWhatTheClientCompresses) {
    ScratchDirectory dir;
    const std::vector<Bytes> inputs = peerInputs();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Both buffers get the worst-case size of their codec, because compress takes no capacity.
        // The resize calls below then cut them to the returned length.
        Bytes fill(inputs[i].size() + inputs[i].size() / 1016 + 2), ucs2(inputs[i].size() + inputs[i].size() / 508 + 1);
        fill.resize(FillCompress::compress(inputs[i].data(), inputs[i].size(), fill.data()));
        ucs2.resize(UCS2Compress::compress(inputs[i].data(), inputs[i].size(), ucs2.data()));
        writeFile(dir.path("fill" + std::to_string(i)), fill);
        writeFile(dir.path("ucs2" + std::to_string(i)), ucs2);
    }
    runServerCodec(dir, "decompress", inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "input " << i << " of " << inputs[i].size() << " bytes");
        const Bytes& input = inputs[i];
        EXPECT_EQ(readFile(dir, "fillout" + std::to_string(i)), input);
        // The UTF-16 codec works on whole units, so an odd last byte is expected to be gone.
        EXPECT_EQ(readFile(dir, "ucs2out" + std::to_string(i)), Bytes(input.begin(), input.end() - input.size() % 2));
    }
}

TEST(PeerCodecs, ClientDecodesWhatTheServerCompresses) {
    ScratchDirectory dir;
    const std::vector<Bytes> inputs = peerInputs();
    for (std::size_t i = 0; i < inputs.size(); ++i) writeFile(dir.path("in" + std::to_string(i)), inputs[i]);
    runServerCodec(dir, "compress", inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "input " << i << " of " << inputs[i].size() << " bytes");
        const Bytes& input = inputs[i];
        const Bytes fill = readFile(dir, "fill" + std::to_string(i)), ucs2 = readFile(dir, "ucs2" + std::to_string(i));
        // The extra byte gives an empty input a non-null data(), since the fill decoder refuses a
        // null destination. The capacity passed is still input.size(), so the peer's stream must
        // fit exactly.
        Bytes out(input.size() + 1);
        int code = -1;
        out.resize(FillCompress::safelyDecompress(fill.data(), fill.size(), out.data(), input.size(), code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, input);
        // The resize above cut the vector to the decoded length, so its room is restored for the
        // second codec.
        out.assign(input.size() + 1, 0);
        out.resize(UCS2Compress::safelyDecompress(ucs2.data(), ucs2.size(), out.data(), input.size(), code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, Bytes(input.begin(), input.end() - input.size() % 2));
    }
}

}  // namespace

"""The server's chunk codecs: the worked byte strings, random round trips of
every small length, and the streams their decoders refuse."""

import random
import unittest

from chunk_codecs import CodecError, fill_compress, fill_decompress, ucs2_compress, \
    ucs2_decompress


def utf16(text):
    return text.encode("utf-16-le")


def long_literal_stream():
    word = bytes.fromhex("01020304")
    return b"\0\xff" + word * 254 + b"\x01" + word


def ascii300():
    text = "".join(chr(ord("a") + i % 26) for i in range(300))
    body = text.encode("ascii")
    return utf16(text), b"\0\xfd" + body[:253] + b"\0\x2e" + body[253:299] + utf16(text[299])


FILL_VECTORS = [
    (b"", "00"),
    (bytes.fromhex("010203"), "03010203"),
    (bytes(4), "00000100"),
    (bytes.fromhex("2000200020002000"), "00000203"),
    (bytes.fromhex("01020304"), "000101020304"),
    (bytes(4 * 255), "0000ff00"),
    (bytes(4 * 256), "0000ff00000100"),
    (bytes.fromhex("01020304") * 255, long_literal_stream().hex()),
    (bytes.fromhex("2000000000002000"), "00000101000102"),
    # Fill bytes across a word boundary, and words of 00 and 20 bytes that
    # are no fill word, are literals.
    (bytes.fromhex("0120002000000000"), "0001012000200100"),
    (bytes.fromhex("0020002000000000"), "0001002000200100"),
    (bytes.fromhex("20202020"), "000120202020"),
    (bytes.fromhex("41000000200000002000"), "02014100000001012000"),
]

UCS2_VECTORS = [
    (utf16("ABC"), "000241424300"),
    (utf16("AB"), "00024142"),
    (utf16("A"), "4100"),
    (utf16("\u00e9A"), "01e9004100"),
    (utf16("A\u00e9BC"), "024100e900024243"),
    (ascii300()[0], ascii300()[1].hex()),
    # ASCII bytes across a unit boundary are literal units.
    (bytes.fromhex("e94100410041e9004200430044004500"), "04e94100410041e900034243444500"),
    (bytes.fromhex("e9410041004100e9420043004400"), "04e9410041004100e90242434400"),
]


def mixed_rows(rng, n):
    out = bytearray()
    while len(out) < n:
        kind = rng.randrange(6)
        span = 4 * rng.randrange(1, 300)
        out += (b"\0\0\0\0", b" \0\0\0", b"\0\0 \0", b" \0 \0")[kind] * (span // 4) if kind < 4 \
            else bytes(rng.randrange(256) for _ in range(span))
    return bytes(out[:n])


def mixed_text(rng, n):
    out = []
    while len(out) < n // 2:
        kind = rng.randrange(3)
        low, high = ((0x20, 0x7f), (0xa0, 0x100), (0x4e00, 0x9fff))[kind]
        out += [chr(rng.randrange(low, high)) for _ in range(rng.randrange(1, 400))]
    data = utf16("".join(out[:n // 2]))
    return data + (b"\x99" if n % 2 else b"")


class ChunkCodecTest(unittest.TestCase):
    def test_worked_strings(self):
        for codec, vectors, compress, decompress in (
                ("fill", FILL_VECTORS, fill_compress, fill_decompress),
                ("ucs2", UCS2_VECTORS, ucs2_compress, ucs2_decompress)):
            for data, stream in vectors:
                with self.subTest(codec=codec, data=data[:16].hex(), size=len(data)):
                    self.assertEqual(compress(data).hex(), stream)
                    self.assertEqual(decompress(bytes.fromhex(stream)), data)

    def test_random_round_trips_of_every_small_length(self):
        rng = random.Random(17)
        for n in range(0, 2100):
            rows = mixed_rows(rng, n)
            self.assertEqual(fill_decompress(fill_compress(rows), limit=n), rows, n)
            text = mixed_text(rng, n)
            self.assertEqual(ucs2_decompress(ucs2_compress(text), limit=n), text[:n - n % 2], n)

    def test_decoders_refuse_malformed_streams(self):
        cases = [
            (fill_decompress, "04000100", None),        # trailer count above 3
            (fill_decompress, "030102", None),          # trailer longer than the stream
            (fill_decompress, "000201020304", None),    # literal words beyond the data
            (fill_decompress, "00010102030405", None),  # run without its kind
            (fill_decompress, "00000001", None),        # run length 0
            (fill_decompress, "00000204", None),        # fill kind 4
            (fill_decompress, "0000ff00", 1016),        # run longer than its target
            (ucs2_decompress, "03e900e900", None),      # literal units beyond the data
            (ucs2_decompress, "01e900014141", None),    # run of 1
            (ucs2_decompress, "0002414241", None),      # odd byte at the end
            (ucs2_decompress, "0003414243", 4),         # run longer than its target
        ]
        for decompress, stream, limit in cases:
            with self.subTest(stream=stream):
                with self.assertRaises(CodecError):
                    decompress(bytes.fromhex(stream), limit=limit)


if __name__ == "__main__":
    unittest.main()

"""The two run-length codecs of table chunks, the server's own reading.

fill_compress / fill_decompress: rows and boxes.  The stream starts with the
number t (0..3) of trailing bytes that do not make a whole 4-byte word and
ends with those bytes.  In between: groups of a literal count (255 = 254
words and another count follows), the literal words, then a run: a length
(1..255) and a kind 0..3 for the words 00000000, 20000000, 00002000 and
20002000 (bytes in memory order).  The group data ends where the trailer
starts; a group that reaches that end has no run.

ucs2_compress / ucs2_decompress: UTF-16LE strings.  Groups of a literal
count (255 = 254 units and another count), the literal units, then a run:
a length (2..253) and that many bytes, each an ASCII unit's low byte.  A run
is never followed by a count of its own at the end of the stream; when the
groups leave one unit over, it follows unchanged.  An odd last byte is
dropped.

The decoders raise CodecError on a stream they cannot read, so that a
test sees a client's malformed chunk as an error, not as garbage rows.
"""

import struct

FILL_WORDS = (b"\0\0\0\0", b" \0\0\0", b"\0\0 \0", b" \0 \0")
_KIND_OF_WORD = {word: kind for kind, word in enumerate(FILL_WORDS)}


class CodecError(ValueError):
    pass


def _put_literal_group(out, items):
    """Appends a group's count byte(s) and literal items (bytes each)."""
    while len(items) > 254:
        out.append(255)
        out += b"".join(items[:254])
        items = items[254:]
    out.append(len(items))
    out += b"".join(items)


def _literal_group(stream, pos, end, item):
    """(literal bytes, position behind them) of the group at pos: count
    bytes of 255 stand for 254 items and another count byte."""
    out = bytearray()
    count = stream[pos]
    pos += 1
    while count == 255:
        if pos + 254 * item + 1 > end:
            raise CodecError("long literal group beyond the data")
        out += stream[pos:pos + 254 * item]
        pos += 254 * item
        count = stream[pos]
        pos += 1
    if pos + item * count > end:
        raise CodecError("literal items beyond the data")
    out += stream[pos:pos + item * count]
    return out, pos + item * count


# ---------------------------------------------------------------- fill words

def fill_compress(data):
    data = bytes(data)
    whole = len(data) - len(data) % 4
    out = bytearray([len(data) % 4])
    literals = []          # pending literal words of the open group

    pos = 0
    while pos < whole:
        word = data[pos:pos + 4]
        kind = _KIND_OF_WORD.get(word)
        if kind is None:
            literals.append(word)
            pos += 4
            continue
        length = 1
        while length < 255 and pos + 4 * length < whole and data[pos + 4 * length:pos + 4 * length + 4] == word:
            length += 1
        _put_literal_group(out, literals)
        literals = []
        out.extend((length, kind))
        pos += 4 * length
    if literals:  # a stream ending in a run carries no empty group behind it
        _put_literal_group(out, literals)
    out.extend(data[whole:])
    return bytes(out)


def fill_decompress(stream, limit=None):
    """The decoded bytes; CodecError when the stream is malformed or (with
    limit) would decode to more than limit bytes."""
    stream = bytes(stream)
    if not stream:
        raise CodecError("empty fill stream")
    trailer = stream[0]
    if trailer > 3 or trailer > len(stream) - 1:
        raise CodecError("bad trailer count %d" % trailer)
    end = len(stream) - trailer
    out = bytearray()
    pos = 1
    while pos < end:
        literals, pos = _literal_group(stream, pos, end, 4)
        out += literals
        if pos == end:
            break
        if pos + 2 > end:
            raise CodecError("run without its kind")
        length, kind = stream[pos], stream[pos + 1]
        pos += 2
        if length == 0 or kind > 3:
            raise CodecError("bad run %d of kind %d" % (length, kind))
        out += FILL_WORDS[kind] * length
        if limit is not None and len(out) > limit:
            raise CodecError("fill stream decodes beyond %d bytes" % limit)
    out += stream[end:]
    if limit is not None and len(out) > limit:
        raise CodecError("fill stream decodes beyond %d bytes" % limit)
    return bytes(out)


# ---------------------------------------------------------------- UTF-16

def ucs2_compress(data):
    units = [u for (u,) in struct.iter_unpack("<H", bytes(data[:len(data) - len(data) % 2]))]
    if len(units) <= 1:
        return struct.pack("<%dH" % len(units), *units)
    last = len(units) - 1
    out = bytearray()
    literals = []
    i = 0
    while i < last:
        if units[i] < 0x80 and units[i + 1] < 0x80:
            stop = min(last, i + 253)
            j = i + 2
            while j < stop and units[j] < 0x80:
                j += 1
            _put_literal_group(out, literals)
            literals = []
            out.append(j - i)
            out += bytes(units[i:j])
            i = j
        else:
            literals.append(struct.pack("<H", units[i]))
            i += 1
    if literals:
        _put_literal_group(out, literals)
    if i == last:
        out += struct.pack("<H", units[last])
    return bytes(out)


def ucs2_decompress(stream, limit=None):
    stream = bytes(stream)
    out = bytearray()
    pos, size = 0, len(stream)
    while size - pos > 2:
        literals, pos = _literal_group(stream, pos, size, 2)
        out += literals
        if size - pos <= 2:
            break
        length = stream[pos]
        pos += 1
        if length < 2 or pos + length > size:
            raise CodecError("bad ASCII run of %d" % length)
        run = bytearray(2 * length)
        run[0::2] = stream[pos:pos + length]
        out += run
        pos += length
        if limit is not None and len(out) > limit:
            raise CodecError("UTF-16 stream decodes beyond %d bytes" % limit)
    rest = size - pos
    if rest == 1:
        raise CodecError("odd byte at the end of a UTF-16 stream")
    out += stream[pos:]
    if limit is not None and len(out) > limit:
        raise CodecError("UTF-16 stream decodes beyond %d bytes" % limit)
    return bytes(out)

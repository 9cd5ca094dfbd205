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

import re

FILL_WORDS = (b"\0\0\0\0", b" \0\0\0", b"\0\0 \0", b" \0 \0")
# The fill mask of a byte (00 for 00 and 20), a candidate fill word in the
# mask, and the longest run of one kind that a single group holds.
_FILL_MASK = bytes(0 if b in (0x00, 0x20) else 1 for b in range(256))
_FILL_HIT = bytes(4)
_FILL_RUNS = tuple(re.compile(b"(?:" + re.escape(word) + b"){1,255}") for word in FILL_WORDS)
# Two ASCII units (the start of a run) and any number of further ones.
_ASCII_PAIR = re.compile(rb"[\x00-\x7f]\x00[\x00-\x7f]\x00")
_ASCII_UNITS = re.compile(rb"(?:[\x00-\x7f]\x00)*")
_COUNT = tuple(bytes((i,)) for i in range(256))
_LONG_COUNT = _COUNT[255]


class CodecError(ValueError):
    pass


def _put_literals(out, view, start, stop, item):
    """Appends to the piece list out the count byte(s) and literal items of
    view[start:stop]: a count of 255 stands for 254 items and another count."""
    block = 254 * item
    count = (stop - start) // item
    while count > 254:
        out.append(_LONG_COUNT)
        out.append(view[start:start + block])
        start += block
        count -= 254
    out.append(_COUNT[count])
    out.append(view[start:stop])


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
    """Fill words are searched as four zero bytes in a mask of the data
    (00 and 20 map to 00, every other byte to 01); a hit that lies on a word
    boundary and has zero odd bytes starts a run, everything before it is
    literal, and the run is one match of its kind."""
    data = bytes(data)
    view = memoryview(data)
    trailing = len(data) % 4
    whole = len(data) - trailing
    out = [_COUNT[trailing]]   # pieces, joined at the end
    find = data.translate(_FILL_MASK).find
    literals = at = 0          # start of the open literal words; search start
    while at < whole:
        word = find(_FILL_HIT, at, whole)
        if word < 0:
            break
        if word & 3 or data[word + 1] or data[word + 3]:
            at = (word + 4) & ~3   # no fill word here: go on at the next boundary
            continue
        kind = data[word] >> 5 | data[word + 2] >> 4
        end = _FILL_RUNS[kind].match(data, word, whole).end()
        if word - literals > 4 * 254:
            _put_literals(out, view, literals, word, 4)
        else:                  # the common short group, without a call
            out.append(_COUNT[(word - literals) >> 2])
            out.append(view[literals:word])
        out.append(bytes(((end - word) >> 2, kind)))
        literals = at = end
    if literals < whole:       # a stream ending in a run carries no empty group behind it
        _put_literals(out, view, literals, whole, 4)
    out.append(view[whole:])
    return b"".join(out)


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
    """A search finds the next two ASCII units at a unit boundary; units
    before them are literal, the run takes further ASCII units but never the
    last unit of the input."""
    data = bytes(data)
    size = len(data) - len(data) % 2
    if size <= 2:
        return data[:size]
    view = memoryview(data)
    last = size - 2            # byte position of the last unit
    out = []                   # pieces, joined at the end
    search, extend = _ASCII_PAIR.search, _ASCII_UNITS.match
    literals = at = 0
    while True:
        found = search(data, at, size)
        if found is None:
            break
        unit = found.start()
        if unit & 1:           # ASCII bytes across a unit boundary
            at = unit + 1
            continue
        end = unit + 4
        stop = unit + 2 * 253 if unit + 2 * 253 < last else last
        if end < stop:
            end = extend(data, end, stop).end()
        if unit - literals > 2 * 254:
            _put_literals(out, view, literals, unit, 2)
        else:                  # the common short group, without a call
            out.append(_COUNT[(unit - literals) >> 1])
            out.append(view[literals:unit])
        out.append(_COUNT[(end - unit) >> 1])
        out.append(data[unit:end:2])
        literals = at = end
    if literals < last:
        _put_literals(out, view, literals, last, 2)
    if literals <= last:       # the groups end one unit short: it follows unchanged
        out.append(view[last:size])
    return b"".join(out)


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

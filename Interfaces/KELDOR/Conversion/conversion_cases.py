"""Table cases of the output conversion, expected values from Python.

Prints one case a line, fields separated by tabs:
  name layout type precision scale input_hex host buflen indicator_in
  terminate chop read_offset rc indicator output_hex error value_text
layout is part, slot or col; indicator_in is '-' for none, 'null' for no
indicator location, else a number; output_hex is the whole buffer after the
conversion (bytes the conversion must not touch are 'ee'), or '*' when not
compared; error is the conversion error number or 0; value_text is '-' when
no text is expected. Inputs of the result-part layout are encoded with the
test server's wire codec (wire.encode_varfield); the bare values of the
row-slot and columnar layouts are built here.
"""
import decimal
import math
import os
import struct
import sys

import wire

# The decimal value type's independent BID and DPD encoders.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Encoding"))
import decimal_oracle  # noqa: E402

decimal.getcontext().prec = 100
D = decimal.Decimal
FILL = 0xEE

# Host type numbers.
BINARY, ASCII, UTF8, UINT1, INT1, UINT2, INT2, UINT4, INT4, UINT8, INT8 = 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12
DOUBLE, FLOAT, ODBCDATE, ODBCTIME, ODBCTIMESTAMP, ODBCNUMERIC, GUID = 13, 14, 15, 16, 17, 18, 19
UCS2, UCS2_LE, DECIMAL, PACKED83, PACKED153, DECFLOAT_IBM, CESU8 = 20, 21, 29, 30, 31, 34, 37
UCS4_BE, UCS4_LE, DECFLOAT_INTEL = 41, 42, 43
ALL_HOSTS = [1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
             29, 30, 31, 34, 37, 41, 42, 43, 100]
TEXT_ENCODING = {ASCII: "latin-1", UTF8: "utf-8", CESU8: "cesu", UCS2: "utf-16-be", UCS2_LE: "utf-16-le",
                 UCS4_BE: "utf-32-be", UCS4_LE: "utf-32-le"}
WIDTH = {ASCII: 1, UTF8: 1, CESU8: 1, UCS2: 2, UCS2_LE: 2, UCS4_BE: 4, UCS4_LE: 4}

# Error numbers.
E_LENGTH_IND, E_NOT_ASCII, E_OVERFLOW, E_INVALID = 200401, 200402, 200403, 200404
E_TOO_SHORT, E_CORRUPTED, E_BAD_INDICATOR, E_DESCRIPTOR = 200405, 200406, 200410, 200411
E_NOT_SUPPORTED, E_WRONG_LENGTH, E_DECFLOAT_LENGTH = 200412, 200413, 200414

OK, NOT_OK, TRUNC, OVERFLOW, NO_DATA = 0, 1, 2, 3, 100

cases = []


def cesu8(text):
    """CESU-8: each UTF-16 code unit as its own UTF-8 sequence."""
    units = text.encode("utf-16-be", "surrogatepass")
    out = b""
    for i in range(0, len(units), 2):
        out += chr(int.from_bytes(units[i:i + 2], "big")).encode("utf-8", "surrogatepass")
    return out


def encode(text, host):
    if host == CESU8:
        return cesu8(text)
    return text.encode(TEXT_ENCODING[host], "surrogatepass")


def buf(n, content=b""):
    return (content + bytes([FILL]) * n)[:n] if n >= len(content) else content[:n]


def add(name, layout, type_code, data, host, buflen, rc, indicator, output, error=0, value_text=None,
        precision=0, scale=0, indicator_in=None, terminate=False, chop=False, read_offset=0, raw=False):
    if raw:
        pass
    elif layout == "part" and type_code in (8, 9, 10, 11, 12, 13, 29, 30, 33, 35, 49, 52, 74, 75) and data is not None:
        data = wire.encode_varfield(data)
    elif layout == "part" and data is None:
        data = b"\xff"
    ind = "-" if indicator_in is None else str(indicator_in)
    out = "*" if output is None else output.hex()
    cases.append("\t".join([name, layout, str(type_code), str(precision), str(scale), data.hex(), str(host),
                            str(buflen), ind, str(int(terminate)), str(int(chop)), str(read_offset), str(rc),
                            "-" if indicator is None else str(indicator), out, str(error),
                            "-" if value_text is None else value_text]))


def fail(name, layout, type_code, data, host, buflen, error, value_text=None, **kw):
    rc = OVERFLOW if error == E_OVERFLOW else NOT_OK
    add(name, layout, type_code, data, host, buflen, rc, None, None, error, value_text, **kw)


# ------------------------------------------------------------------ strings

def text_case(name, text, host, buflen, terminate=False, chop=False, read_offset=0, layouts=("part", "slot", "col"),
              type_code=11):
    """Expected by the converter's text rules, computed with Python's codecs."""
    wire_bytes = cesu8(text)
    rest = text
    if read_offset > 1:
        # Positions count UTF-16 code units; a position behind the value's
        # bytes or its units finds no data.
        units = text.encode("utf-16-be", "surrogatepass")
        skip = read_offset - 1
        if read_offset > len(wire_bytes) or skip > len(units) // 2:
            for layout in layouts:
                add(name, layout, type_code, wire_bytes, host, buflen, NO_DATA, None, buf(buflen),
                    terminate=terminate, chop=chop, read_offset=read_offset)
            return
        rest = units[2 * skip:].decode("utf-16-be", "surrogatepass")
    if chop:
        rest = rest.rstrip(" ")
    if host == BINARY:
        full = cesu8(rest)
        n = min(buflen, len(full))
        out, rc, ind = buf(buflen, full[:n]), (TRUNC if n < len(full) else OK), len(full)
    else:
        w = WIDTH[host]
        full = encode(rest, host)
        if host == ASCII:
            ind = len(rest)
        elif host in (UCS2, UCS2_LE):
            ind = len(rest.encode("utf-16-be", "surrogatepass"))
        else:
            ind = len(full)
        room = buflen - (w if terminate else 0)
        # Whole characters only (a surrogate pair counts whole, except UCS-2).
        piece, used = b"", 0
        # Whole characters, except that UCS-2 and the CESU-8 copy go by
        # UTF-16 code units (a pair may be cut between its halves).
        step_chars = list(rest)
        if host in (UCS2, UCS2_LE):
            step_chars = [full[i:i + 2] for i in range(0, len(full), 2)]
        elif host == CESU8:
            units = rest.encode("utf-16-be", "surrogatepass")
            step_chars = [chr(int.from_bytes(units[i:i + 2], "big")).encode("utf-8", "surrogatepass")
                          for i in range(0, len(units), 2)]
        for ch in step_chars:
            enc = ch if isinstance(ch, bytes) else encode(ch, host)
            if used + len(enc) > room:
                break
            piece += enc
            used += len(enc)
        rc = OK if len(piece) == len(full) else TRUNC
        if terminate and buflen == w and host in (UCS4_BE, UCS4_LE, CESU8):
            rc = TRUNC  # the encoding conversion reports a lone terminator as a full target
        if terminate:
            if buflen < w:
                out, rc = buf(buflen), TRUNC
            else:
                out = buf(buflen, piece + b"\0" * w)
        else:
            out = buf(buflen, piece)
    for layout in layouts:
        add(name, layout, type_code, wire_bytes, host, buflen, rc, ind, out, terminate=terminate, chop=chop,
            read_offset=read_offset)


TEXTS = ["", "a", "abc", "Grüße, 1 € — ok", "\U0001F600 smile", "x\U00010348y\U0001F600", "ab   ", "   ",
         "é", "\u00ff\u0080"]
for t_index, t in enumerate(TEXTS):
    for host in (BINARY, UTF8, CESU8, UCS2, UCS2_LE, UCS4_BE, UCS4_LE):
        for buflen in (64, 3, 8):
            for terminate in (False, True):
                text_case("text%d/h%d/b%d/t%d" % (t_index, host, buflen, terminate), t, host, buflen, terminate)
    if all(ord(c) <= 0xFF for c in t):
        for buflen in (64, 3, 2, 1, 0):
            for terminate in (False, True):
                text_case("text%d/ascii/b%d/t%d" % (t_index, buflen, terminate), t, ASCII, buflen, terminate)
    for host in (ASCII, UTF8, UCS2, UCS4_LE, BINARY):
        if host == ASCII and not all(ord(c) <= 0xFF for c in t):
            continue
        text_case("text%d/chop/h%d" % (t_index, host), t, host, 64, True, chop=True)
        if host in (ASCII, UCS2):
            text_case("text%d/chop/h%d/b4" % (t_index, host), t, host, 4, False, chop=True)

# Character type codes all use the one converter.
for code in (8, 9, 10, 11, 29, 30, 35, 52):
    text_case("code%d" % code, "Zürich", UTF8, 32, True, type_code=code)

# Read offsets count UTF-16 code units.
for off in (0, 1, 2, 3, 4, 6):
    text_case("offset%d/abcde" % off, "abcde", UTF8, 16, True, read_offset=off)
text_case("offset2/é", "é", UTF8, 16, True, read_offset=2)
for host in (ASCII, UCS2_LE):
    text_case("offset3/abcde/h%d" % host, "abcde", host, 16, True, read_offset=3)
    text_case("offset2/aé b/h%d" % host, "a\u00e9 b", host, 16, True, read_offset=2)
text_case("offset2/pair-low-half", "\U0001F600b", UCS2, 16, True, read_offset=2)
# A BINARY host takes the raw bytes and positions by bytes.
add("binary-host/offset-bytes", "part", 11, "é€".encode(), BINARY, 8, OK, 4, buf(8, "é€".encode()[1:]),
    read_offset=2)
add("binary-host/offset-behind", "part", 11, "é".encode(), BINARY, 8, NO_DATA, None, buf(8), read_offset=4)
text_case("offset3/after-pair", "\U0001F600b", UTF8, 16, True, read_offset=3)

# Worked examples of the conversion rules.
text_case("utf8/abcdef/4", "abcdef", UTF8, 4, True)
text_case("utf8/aé/2", "aé", UTF8, 2, False)
text_case("ucs2/ab/4", "ab", UCS2, 4, True)
text_case("ucs2/abc/5", "abc", UCS2, 5, True)
for host, err in ((UTF8, E_CORRUPTED), (UCS4_BE, E_CORRUPTED)):
    fail("lone-low/h%d" % host, "part", 11, b"\xed\xb0\x80", host, 16, err, terminate=True)
add("lone-low/ucs2", "part", 11, b"\xed\xb0\x80", UCS2, 16, OK, 2, buf(16, b"\xdc\x00\0\0"), terminate=True)
add("ascii/é", "part", 11, "é".encode(), ASCII, 4, OK, 1, buf(4, b"\xe9\0"), terminate=True)
fail("ascii/€", "part", 11, "€".encode(), ASCII, 4, E_NOT_ASCII, terminate=True)
fail("ascii/pair", "part", 11, cesu8("\U0001F600"), ASCII, 8, E_NOT_ASCII, terminate=True)
# A buffer too short for the terminator takes nothing: truncated, not corrupt.
add("empty/cesu8/term/0", "part", 11, b"", CESU8, 0, TRUNC, 0, b"", terminate=True)
add("empty/ucs4/term/3", "part", 11, b"", UCS4_LE, 3, TRUNC, 0, b"\xee\xee\xee", terminate=True)
add("abc/cesu8/term/0", "part", 11, b"abc", CESU8, 0, TRUNC, 3, b"", terminate=True)
add("abc/ucs4/term/3", "part", 11, b"abc", UCS4_BE, 3, TRUNC, 12, b"\xee\xee\xee", terminate=True)
add("empty/cesu8/term/1", "part", 11, b"", CESU8, 1, TRUNC, 0, b"\0", terminate=True)
add("empty/ucs4/term/4", "part", 11, b"", UCS4_LE, 4, TRUNC, 0, b"\0\0\0\0", terminate=True)
add("empty/utf8/term/0", "part", 11, b"", UTF8, 0, TRUNC, None, b"", terminate=True)
add("empty/ascii/term/0", "part", 11, b"", ASCII, 0, TRUNC, 0, b"", terminate=True)
add("empty/ucs2/term/0", "part", 11, b"", UCS2, 0, TRUNC, 0, b"", terminate=True)
add("empty/binary/term/0", "part", 11, b"", BINARY, 0, OK, 0, b"", terminate=True)
add("null/string", "part", 11, None, UTF8, 4, OK, -1, buf(4))
fail("prefix250/string", "part", 11, b"\xfa" + b"x" * 8, UTF8, 4, E_LENGTH_IND, raw=True)
fail("prefix250/binary", "part", 13, b"\xfa" + b"x" * 8, BINARY, 4, E_WRONG_LENGTH, raw=True)
add("prefix246/300", "part", 11, b"a" * 300, ASCII, 400, OK, 300, buf(400, b"a" * 300 + b"\0"), terminate=True)

# Corrupt CESU-8: every text target reports it, none reads past the value.
CORRUPT = [("lead80", b"a\x80b", E_CORRUPTED), ("cut2", b"a\xc3", E_TOO_SHORT), ("cut3", b"a\xe2\x82", E_TOO_SHORT),
           ("badcont", b"a\xc3\x41", E_CORRUPTED), ("fivebyte", b"\xf8\x88\x80\x80\x80", E_CORRUPTED),
           ("sixbyte", b"\xfc\x84\x80\x80\x80\x80", E_CORRUPTED), ("fourbyte", "\U0001F600".encode(), E_CORRUPTED),
           ("trailinghigh", b"a\xed\xa0\xbd", E_CORRUPTED), ("highthenascii", b"\xed\xa0\xbdab", E_CORRUPTED),
           ("highcutlow", b"\xed\xa0\xbd\xed\xb8", E_TOO_SHORT), ("highhigh", b"\xed\xa0\xbd\xed\xa0\xbd", E_CORRUPTED)]
for label, data, err in CORRUPT:
    for host in (ASCII, UTF8, UCS4_BE):
        e = err
        fail("corrupt/%s/h%d" % (label, host), "part", 11, data, host, 64, e, terminate=True)
        fail("corrupt/%s/h%d/slot" % (label, host), "slot", 11, data, host, 64, e, terminate=True)
fail("corrupt/lead80/ucs2", "part", 11, b"a\x80b", UCS2, 64, E_CORRUPTED)
fail("corrupt/lead80/ucs2/counting", "part", 11, b"abcd\x80", UCS2, 4, E_CORRUPTED)
fail("corrupt/lead80/utf8/counting", "part", 11, b"abcd\x80", UTF8, 2, E_CORRUPTED)
fail("corrupt/skip", "part", 11, b"\x80abc", UTF8, 64, E_CORRUPTED, read_offset=2)

# Overlong forms against the shortest forms of the same and the neighbouring
# values: Python's UTF-8 codec decides which are text. An overlong form is
# corrupted data for every text target, also behind a full buffer.
SEQUENCES = [b"\x00", b"\x7f", b"\xc2\x80", b"\xdf\xbf", b"\xe0\xa0\x80", b"\xef\xbf\xbf",
             b"\xc0\x80", b"\xc1\xbf", b"\xc0\xaf", b"\xe0\x80\x80", b"\xe0\x9f\xbf", b"\xe0\x80\xaf",
             b"\xc1\x81", b"a\xe0\x81\x81b"]
for s_index, data in enumerate(SEQUENCES):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    for host in (ASCII, UTF8, UCS2, UCS2_LE, UCS4_BE):
        name = "sequence%d/h%d" % (s_index, host)
        if text is None:
            for layout in ("part", "slot"):
                fail(name + "/" + layout, layout, 11, data, host, 16, E_CORRUPTED, terminate=True)
                fail(name + "/behind/" + layout, layout, 11, b"abcd" + data, host, 4, E_CORRUPTED)
        elif host != ASCII or all(ord(c) <= 0xFF for c in text):
            text_case(name, text, host, 16, True, layouts=("part", "slot"))

# ------------------------------------------------------------------ binary

HEXHOSTS = {ASCII: (1, False), UTF8: (1, False), UCS2: (2, True), UCS2_LE: (2, False), UCS4_BE: (4, True),
            UCS4_LE: (4, False)}


def hex_text(data, host):
    width, big = HEXHOSTS[host]
    codec = {1: "ascii", 2: "utf-16-be" if big else "utf-16-le", 4: "utf-32-be" if big else "utf-32-le"}[width]
    return data.hex().upper().encode(codec)


def hex_case(name, data, host, buflen, terminate, layouts=("part",), type_code=13, read_offset=0, chop=False):
    rest = data
    if read_offset > 1:
        if read_offset - 1 > len(data):
            for layout in layouts:
                add(name, layout, type_code, data, host, buflen, NO_DATA, None, buf(buflen), read_offset=read_offset,
                    terminate=terminate)
            return
        rest = data[read_offset - 1:]
    # Chopping blanks is for character results: a binary value keeps every
    # byte, 0x20 included.
    if host == BINARY:
        n = min(buflen, len(rest))
        out, rc, ind = buf(buflen, rest[:n]), TRUNC if n < len(rest) else OK, len(rest)
    else:
        width = HEXHOSTS[host][0]
        per = 2 * width
        room = buflen - (width if terminate else 0)
        c = min(max(room, 0) // per, len(rest))
        text = hex_text(rest[:c], host)
        content = text + (b"\0" * width if terminate and room >= 0 else b"")
        out, rc, ind = buf(buflen, content), TRUNC if c < len(rest) else OK, per * len(rest)
    for layout in layouts:
        add(name, layout, type_code, data, host, buflen, rc, ind, out, terminate=terminate, read_offset=read_offset,
            chop=chop)


for data_index, data in enumerate([b"", b"\xab\x01", bytes(range(256)), b"A  "]):
    for host in (BINARY, ASCII, UTF8, UCS2, UCS2_LE, UCS4_BE, UCS4_LE):
        for buflen in (1024, 5, 4, 12, 0):
            for terminate in (False, True):
                layouts = ("part", "slot", "col") if host in (BINARY, ASCII) else ("part",)
                hex_case("bin%d/h%d/b%d/t%d" % (data_index, host, buflen, terminate), data, host, buflen, terminate,
                         layouts)
for code in (12, 13, 33, 74, 75):
    hex_case("bincode%d" % code, b"\x00\xff", ASCII, 8, True, type_code=code, layouts=("part", "slot", "col"))
for off in (0, 2, 3, 4):
    hex_case("bin/offset%d" % off, b"\xab\x01", ASCII, 8, True, read_offset=off)
    hex_case("bin/offset%d/binary" % off, b"\xab\x01", BINARY, 8, False, read_offset=off)
# Trailing 0x20 bytes of every binary type survive CHOPBLANKS, raw and as hexadecimal.
for code in (12, 13, 33, 74, 75):
    for host, buflen, terminate in ((BINARY, 8, False), (ASCII, 16, True), (UCS2, 32, True)):
        hex_case("bin/chop/code%d/h%d" % (code, host), b"A\x00  ", host, buflen, terminate, type_code=code,
                 layouts=("part", "slot", "col") if host != UCS2 else ("part",), chop=True)
for layout in ("part", "slot", "col"):
    add("struct/ucs2/%s" % layout, layout, 49, b"\x01\x02\x03", UCS2, 8, OK, 3, buf(8, b"\x01\x02\x03"))
    hex_case("struct/ascii/%s" % layout, b"\x01\x02\x03", ASCII, 16, True, layouts=(layout,), type_code=49)
    for host in (UCS4_LE, UTF8):
        fail("struct/h%d/%s" % (host, layout), layout, 49, b"\x01", host, 8, E_NOT_SUPPORTED)
for layout in ("slot", "col"):
    fail("varbinary/ucs2/%s" % layout, layout, 13, b"\x01", UCS2, 8, E_NOT_SUPPORTED)
add("binary/null", "part", 13, None, ASCII, 4, OK, -1, buf(4))

# ------------------------------------------------------------------ integers

INT_RANGES = {INT1: ("<b", -128, 127), UINT1: ("<B", 0, 255), INT2: ("<h", -32768, 32767),
              UINT2: ("<H", 0, 65535), INT4: ("<i", -2 ** 31, 2 ** 31 - 1), UINT4: ("<I", 0, 2 ** 32 - 1),
              INT8: ("<q", -2 ** 63, 2 ** 63 - 1), UINT8: ("<Q", 0, 2 ** 64 - 1)}


def bcd(value, precision, scale, negative):
    """Packed decimal of a Decimal cut (not rounded) to the scale."""
    q = value.quantize(decimal.Decimal(1).scaleb(-scale), rounding=decimal.ROUND_DOWN)
    digits = str(abs(q).scaleb(scale).to_integral_value()).rjust(precision, "0")
    nibbles = ("0" if precision % 2 == 0 else "") + digits + ("d" if negative else "c")
    return bytes.fromhex(nibbles)


def bid128(value):
    sign, digits, exponent = value.as_tuple()
    coefficient = int("".join(map(str, digits)) or "0")
    word = coefficient | ((exponent + 6176) << 113) | (sign << 127)
    return word.to_bytes(16, "little")


def dpd128_bytes(negative, coefficient, exponent):
    hi, lo = decimal_oracle.dpd128(int(negative), coefficient, exponent)
    return lo.to_bytes(8, "little") + hi.to_bytes(8, "little")


def numeric_struct(value, precision):
    sign, digits, exponent = value.as_tuple()
    magnitude = int("".join(map(str, digits)) or "0")
    scale = 0
    if exponent > 0:
        magnitude *= 10 ** exponent
    else:
        scale = -exponent
    return bytes([precision, scale, 0 if sign else 1]) + magnitude.to_bytes(16, "little")


def integer_cases(type_code, fmt, numeric_precision, values):
    size = struct.calcsize(fmt)
    supported = set(INT_RANGES) | {FLOAT, DOUBLE, ODBCNUMERIC, DECIMAL, DECFLOAT_IBM, DECFLOAT_INTEL} | set(WIDTH)
    for v in values:
        raw = struct.pack(fmt, v)
        for layout in ("part", "slot", "col"):
            data = (b"\x01" + raw) if layout == "part" else raw
            name = "int%d/%d/%s" % (type_code, v, layout)
            for host in ALL_HOSTS:
                hn = "%s/h%d" % (name, host)
                if host not in supported:
                    fail(hn, layout, type_code, data, host, 64, E_NOT_SUPPORTED)
                elif host in INT_RANGES:
                    f, lo, hi = INT_RANGES[host]
                    if lo <= v <= hi:
                        add(hn, layout, type_code, data, host, 8, OK, struct.calcsize(f), buf(8, struct.pack(f, v)))
                    else:
                        fail(hn, layout, type_code, data, host, 8, E_OVERFLOW, "%d" % v)
                elif host == FLOAT:
                    add(hn, layout, type_code, data, host, 4, OK, 4, struct.pack("<f", v))
                elif host == DOUBLE:
                    add(hn, layout, type_code, data, host, 8, OK, 8, struct.pack("<d", v))
                elif host == ODBCNUMERIC:
                    add(hn, layout, type_code, data, host, 19, OK, 19,
                        numeric_struct(decimal.Decimal(v), numeric_precision))
                elif host == DECFLOAT_INTEL:
                    add(hn, layout, type_code, data, host, 20, OK, 16, buf(20, bid128(decimal.Decimal(v))))
                elif host == DECFLOAT_IBM:
                    add(hn, layout, type_code, data, host, 16, OK, 16, dpd128_bytes(v < 0, abs(v), 0))
                    add(hn + "/len8", layout, type_code, data, host, 8, OK, 8,
                        decimal_oracle.dpd64(int(v < 0), abs(v), 0).to_bytes(8, "little"))
                    add(hn + "/intel8", layout, type_code, data, DECFLOAT_INTEL, 8, OK, 8,
                        decimal_oracle.bid64(int(v < 0), abs(v), 0).to_bytes(8, "little"))
                    fail(hn + "/len12", layout, type_code, data, host, 12, E_DECFLOAT_LENGTH)
                elif host == DECIMAL:
                    d = decimal.Decimal(v)
                    for p, s in ((12, 2), (13, 3)):
                        n = p // 2 + 1
                        if len(str(abs(v))) > p - s:
                            continue
                        add("%s/p%ds%d" % (hn, p, s), layout, type_code, data, host, 0x40000000 | p << 8 | s,
                            OK, n, bcd(d, p, s, v < 0))
                else:
                    text = ("%d" % v)
                    for buflen, terminate in ((64, True), (len(text) * WIDTH[host], True), (0, True),
                                              (len(text) * WIDTH[host], False), (WIDTH[host] - 1, False)):
                        text_case_numeric(hn + "/b%d/t%d" % (buflen, terminate), layout, type_code, data, text,
                                          host, buflen, terminate)
        # A NULL in the result-part layout, whatever the host type.
        add("int%d/null/h%d" % (type_code, v), "part", type_code, b"\x00" + raw, INT1, 8, OK, -1, buf(8))


def text_case_numeric(name, layout, type_code, data, text, host, buflen, terminate, **kw):
    """The ASCII text rule of numbers in text hosts."""
    w = WIDTH[host]
    full = encode(text, host)
    if buflen < w:
        add(name, layout, type_code, data, host, buflen, TRUNC, len(full), buf(buflen), terminate=terminate, **kw)
        return
    capacity = buflen // w
    room = capacity - (1 if terminate else 0)
    n = min(len(text), room)
    content = encode(text[:n], host) + (b"\0" * w if terminate else b"")
    add(name, layout, type_code, data, host, buflen, TRUNC if n < len(text) else OK, len(full),
        buf(buflen, content), terminate=terminate, **kw)


integer_cases(2, "<h", 5, [0, 7, -1, 255, 256, -32768, 32767])
integer_cases(3, "<i", 10, [0, -2 ** 31, 2 ** 31 - 1, 70000, 16777217, 12345])
fail("int/packed/overflow", "part", 3, b"\x01" + struct.pack("<i", 12345), DECIMAL, 0x40000000 | 5 << 8 | 2,
     E_OVERFLOW, ".12345E5")
add("int/packed/p7s2", "part", 3, b"\x01" + struct.pack("<i", 12345), DECIMAL, 0x40000000 | 7 << 8 | 2, OK, 4,
    bytes.fromhex("1234500c"))
fail("int/packed/nodescriptor", "part", 3, b"\x01" + struct.pack("<i", 1), DECIMAL, 8, E_DESCRIPTOR)
fail("int/packed/short", "part", 3, b"\x01" + struct.pack("<i", 1), DECIMAL, 5, E_BAD_INDICATOR,
     indicator_in=0x40000000 | 10 << 8)
add("int/packed/longer", "part", 3, b"\x01" + struct.pack("<i", 1), DECIMAL, 8, OK, 6,
    bcd(decimal.Decimal(1), 10, 0, False) + b"\0\0", indicator_in=0x40000000 | 10 << 8)

# ------------------------------------------------------------------ floating point


def fmt_text(d):
    if 1e-15 < abs(d) < 1e15:
        t = "%.15f" % d
        t = t.rstrip("0").rstrip(".")
        return t
    return "%.15G" % d


def float_cases(type_code, values):
    fmt = "<f" if type_code == 6 else "<d"
    for v in values:
        raw = struct.pack(fmt, v)
        d = struct.unpack(fmt, raw)[0]
        for layout in (("slot", "col") if type_code == 6 else ("part", "slot", "col")):
            name = "fp%d/%r/%s" % (type_code, v, layout)
            for host, (f, lo, hi) in INT_RANGES.items():
                ok = not math.isnan(d) and lo <= d <= hi
                if host == INT8:
                    ok = not math.isnan(d) and -2 ** 63 <= d < 2 ** 63
                if host == UINT8:
                    ok = not math.isnan(d) and 0 <= d < 2 ** 64
                if ok:
                    add("%s/h%d" % (name, host), layout, type_code, raw, host, 8, OK, struct.calcsize(f),
                        buf(8, struct.pack(f, math.trunc(d))))
                else:
                    fail("%s/h%d" % (name, host), layout, type_code, raw, host, 8, E_OVERFLOW, "%G" % d)
            add(name + "/double", layout, type_code, raw, DOUBLE, 8, OK, 8, struct.pack("<d", d))
            if type_code == 6:
                add(name + "/float", layout, type_code, raw, FLOAT, 4, OK, 4, raw)
            elif math.isinf(d) or (not math.isnan(d) and abs(d) >= 3.4028234663852886e38):
                fail(name + "/float", layout, type_code, raw, FLOAT, 4, E_OVERFLOW, "%G" % d)
            elif d != 0 and abs(d) <= 1.1754943508222875e-38:
                add(name + "/float", layout, type_code, raw, FLOAT, 4, TRUNC, 4, struct.pack("<f", 0.0))
            else:
                add(name + "/float", layout, type_code, raw, FLOAT, 4, OK, 4, struct.pack("<f", d))
            text = fmt_text(d)
            for host in WIDTH:
                text_case_numeric(name + "/text/h%d" % host, layout, type_code, raw, text, host, 256, True)
                text_case_numeric(name + "/text4/h%d" % host, layout, type_code, raw, text, host, 4 * WIDTH[host],
                                  True)
            for p, s in ((10, 2), (5, 3), (20, 6)):
                desc = 0x40000000 | p << 8 | s
                hn = "%s/packed/p%ds%d" % (name, p, s)
                if math.isnan(d):
                    fail(hn, layout, type_code, raw, DECIMAL, desc, E_INVALID)
                    continue
                if math.isinf(d):
                    fail(hn, layout, type_code, raw, DECIMAL, desc, E_OVERFLOW, "%G" % d)
                    continue
                digits, a = exponent_form_digits(d, type_code)
                if a > p - s:
                    fail(hn, layout, type_code, raw, DECIMAL, desc, E_OVERFLOW,
                         ("-" if d < 0 else "") + "." + digits + "E%d" % a)
                else:
                    add(hn, layout, type_code, raw, DECIMAL, desc, OK, p // 2 + 1,
                        bcd(D("0." + digits).scaleb(a), p, s, d < 0))


def exponent_form_digits(d, type_code):
    """The digits a packed target takes from a DOUBLE ("%16.16e") or a REAL
    ("%e" of the widened value), as printed (leading zeros and the sign
    skipped), and the number of integer digits: |d| = 0.digits x 10^a."""
    mantissa, exponent = (("%16.16e" if type_code == 7 else "%e") % d).split("e")
    mantissa = mantissa.lstrip("-").lstrip("0")
    before_point = mantissa.index(".")
    return mantissa.replace(".", ""), before_point + int(exponent)


float_cases(7, [0.0, -0.0, 0.5, -2.25, 1 / 3, 123.456, 0.29, 127.9, -128.5, 2147483647.0, 2147483647.5,
                -9223372036854775808.0, 2.0 ** 63, 2.0 ** 64, 1e15, 999999999999999.5, 1e-16, 2e-15, 1e300,
                1e-40, -1e-40, 123456789012345678.0, float("inf"), float("-inf"), float("nan"), -1e-300, 0.1])
# 1234567.125 has 8 significant digits, more than the 7 a REAL gives a packed target.
float_cases(6, [0.0, -0.0, 0.1, 2147483648.0, -2147483648.0, -9223372036854775808.0, 3e9, 1.5, float("inf"),
                1234567.125])
add("double/null", "part", 7, b"\xff" * 8, INT4, 4, OK, -1, buf(4))
add("double/oms83/123.456", "part", 7, struct.pack("<d", 123.456), PACKED83, 8, OK, 8,
    bytes.fromhex("000000000123456c"))
add("double/oms83/-1234.5678", "part", 7, struct.pack("<d", -1234.5678), PACKED83, 8, OK, 8,
    bytes.fromhex("000000001234567d"))
add("double/oms83/999999999999.9999", "part", 7, struct.pack("<d", 999999999999.9999), PACKED83, 8, OK, 8,
    bytes.fromhex("999999999999999c"))
fail("double/oms83/1e12", "part", 7, struct.pack("<d", 1e12), PACKED83, 8, E_OVERFLOW, ".10000000000000000E13")
fail("real/numeric", "slot", 6, struct.pack("<f", 1.0), ODBCNUMERIC, 19, E_NOT_SUPPORTED)
for v in (0.29, -123.25, 1e-20):
    # The decimal of 17 significant digits, rounded half to even.
    seventeen = D(v).quantize(D(1).scaleb(D(v).adjusted() - 16), rounding=decimal.ROUND_HALF_EVEN)
    add("double/numeric/%r" % v, "part", 7, struct.pack("<d", v), ODBCNUMERIC, 19, OK, 19,
        numeric_struct(seventeen, 18), precision=18, scale=6)
    add("double/decfloat/%r" % v, "part", 7, struct.pack("<d", v), DECFLOAT_INTEL, 16, OK, 16, bid128(seventeen))
fail("double/numeric/nan", "part", 7, struct.pack("<d", float("nan")), ODBCNUMERIC, 19, E_INVALID)

# ------------------------------------------------------------------ boolean

BOOL_NUMERIC = [h for h in INT_RANGES] + [FLOAT, DOUBLE, ODBCNUMERIC, DECFLOAT_INTEL]
# The result part's NULL is 0xFF (what the server sends for a NULL BOOLEAN)
# as well as 1.
for byte, label in ((0, "false"), (2, "true"), (1, "unknown"), (0xFF, "null")):
    for layout in ("part", "col"):
        name = "bool/%s/%s" % (label, layout)
        if layout == "part" and byte in (1, 0xFF):
            for host in (ASCII, INT4, DECIMAL, UCS2):
                add(name + "/h%d" % host, layout, 28, bytes([byte]), host, 8, OK, -1, buf(8))
            continue
        text = {0: "0", 2: "1"}.get(byte, "")
        number = {0: 0, 2: 1}.get(byte, 2)
        for host in list(WIDTH) + [BINARY]:
            content = (encode(text, host) if host != BINARY else text.encode())
            w = WIDTH.get(host, 1)
            add(name + "/h%d" % host, layout, 28, bytes([byte]), host, 16, OK, len(content),
                buf(16, content + (b"\0" * w if host != BINARY else b"")), terminate=True)
        for host, (f, lo, hi) in INT_RANGES.items():
            add(name + "/h%d" % host, layout, 28, bytes([byte]), host, 8, OK, struct.calcsize(f),
                buf(8, struct.pack(f, number)))
        add(name + "/double", layout, 28, bytes([byte]), DOUBLE, 8, OK, 8, struct.pack("<d", number))
        add(name + "/float", layout, 28, bytes([byte]), FLOAT, 4, OK, 4, struct.pack("<f", number))
        add(name + "/numeric", layout, 28, bytes([byte]), ODBCNUMERIC, 19, OK, 19,
            numeric_struct(decimal.Decimal(number), 5))
        add(name + "/packed", layout, 28, bytes([byte]), DECIMAL, 0x40000000 | 3 << 8, OK, 2,
            bcd(decimal.Decimal(number), 3, 0, False))
        fail(name + "/date", layout, 28, bytes([byte]), ODBCDATE, 8, E_NOT_SUPPORTED)
add("bool/true/ascii/1", "part", 28, b"\x02", ASCII, 1, TRUNC, 1, b"\0", terminate=True)
add("bool/row-slot-unlisted", "slot", 28, b"\x02", ASCII, 4, NOT_OK, None, buf(4))

# ------------------------------------------------------------------ decimal



def dec_bytes(coefficient, exponent, negative=False):
    return (coefficient | ((exponent + 6176) << 113) | (int(negative) << 127)).to_bytes(16, "little")


def digit_array(value, precision, scale):
    """Sign byte and little-endian magnitude of value x 10^scale."""
    n = 0
    while 256 ** n < 10 ** precision:
        n += 1
    magnitude = int(abs(value).scaleb(scale))
    return bytes([0x80 if value < 0 else 0]) + magnitude.to_bytes(n, "little")


def simple_string(coefficient, exponent, negative):
    if coefficient == 0:
        return "-0" if negative else "0"
    digits = str(coefficient)
    return ("-" if negative else "") + "0." + digits + "E%d" % (len(digits) + exponent)


def fixed_text(value, scale):
    """Exactly `scale` fraction digits, cut; a zero coefficient has no sign."""
    if value.is_zero():
        return "0" + ("." + "0" * scale if scale > 0 else "")
    q = value.quantize(D(1).scaleb(-scale), rounding=decimal.ROUND_DOWN)
    return format(q, "f")


def free_text(coefficient, exponent, negative):
    if coefficient == 0:
        return "0"
    digits = str(coefficient)
    n, k = len(digits), len(digits) + exponent
    sign = "-" if negative else ""
    if k <= 0 and -exponent <= 64:
        return sign + "0." + "0" * -k + digits
    if k <= 0:
        return sign + "0." + digits + "E%d" % k
    if k < n:
        return sign + digits[:k] + "." + digits[k:]
    if k <= 64:
        return sign + digits + "0" * (k - n)
    return sign + digits[0] + "." + digits[1:] + "E%d" % (k - 1)


DEC_VALUES = [(12345, -2, False), (12345, -2, True), (5, -1, True), (5, 1, False), (5, -3, False), (0, 0, False),
              (0, 5, True), (12345, -4, False), (127, 0, False), (128, 0, False), (13, 1, False), (255, 0, False),
              (5, -1, False), (9223372036854775807, 0, False), (9223372036854775810, 0, False),
              (9223372036854775808, 0, True), (18446744073709551615, 0, False), (1, -40, False),
              (12345, -3, False)]
for coefficient, exponent, negative in DEC_VALUES:
    raw = dec_bytes(coefficient, exponent, negative)
    value = D((int(negative), tuple(int(c) for c in str(coefficient)), exponent))
    sst = simple_string(coefficient, exponent, negative)
    for layout in ("part", "col"):
        name = "dec/%s/%s" % (value, layout)
        for host, (f, lo, hi) in INT_RANGES.items():
            if coefficient == 0:
                add(name + "/h%d" % host, layout, 5, raw, host, 8, OK, struct.calcsize(f), buf(8, struct.pack(f, 0)))
                continue
            iv = int(value.to_integral_value(rounding=decimal.ROUND_DOWN))
            if (negative and lo == 0) or not lo <= iv <= hi:
                fail(name + "/h%d" % host, layout, 5, raw, host, 8, E_OVERFLOW, sst)
            else:
                add(name + "/h%d" % host, layout, 5, raw, host, 8, TRUNC if exponent < 0 else OK,
                    struct.calcsize(f), buf(8, struct.pack(f, iv)))
        dv = float(value) if coefficient else 0.0
        add(name + "/double", layout, 5, raw, DOUBLE, 8, OK, 8, struct.pack("<d", dv))
        if dv != 0 and (abs(dv) <= 1.1754943508222875e-38 or abs(dv) >= 3.4028234663852886e38):
            fail(name + "/float", layout, 5, raw, FLOAT, 4, E_OVERFLOW, sst)
        else:
            add(name + "/float", layout, 5, raw, FLOAT, 4, OK, 4, struct.pack("<f", dv))
        # Every value has a fixed form, also one with more integer digits
        # than the column's precision (as a server's rounding makes them).
        for p, s in ((10, 2), (10, 0), (3, 2)):
            text = fixed_text(value, s)
            hn = "%s/fixed/p%ds%d" % (name, p, s)
            cut = coefficient != 0 and -exponent > s
            for host in WIDTH:
                w = WIDTH[host]
                enc = encode(text, host)
                add(hn + "/h%d" % host, layout, 5, raw, host, 128, TRUNC if cut else OK, len(enc),
                    buf(128, enc + b"\0" * w), precision=p, scale=s, terminate=True)
        text = free_text(coefficient, exponent, negative)
        for host in WIDTH:
            enc = encode(text, host)
            add("%s/free/h%d" % (name, host), layout, 5, raw, host, 256, OK, len(enc),
                buf(256, enc + b"\0" * WIDTH[host]), precision=34, scale=0x7fff, terminate=True)
        for p, s in ((10, 2), (5, 2)):
            desc = 0x40000000 | p << 8 | s
            k = len(str(coefficient)) + exponent if coefficient else exponent
            hn = "%s/packed/p%ds%d" % (name, p, s)
            if k > p - s:
                fail(hn, layout, 5, raw, DECIMAL, desc, E_OVERFLOW,
                     ("-" if negative else "") + "." + (str(coefficient) if coefficient else "") + "E%d" % k)
            else:
                cut = coefficient != 0 and -exponent > s
                add(hn, layout, 5, raw, DECIMAL, desc, TRUNC if cut else OK, p // 2 + 1, bcd(value, p, s, negative))
        add(name + "/intel16", layout, 5, raw, DECFLOAT_INTEL, 16, OK, 16, raw)
        add(name + "/ibm16", layout, 5, raw, DECFLOAT_IBM, 20, OK, 16,
            buf(20, dpd128_bytes(negative, coefficient, exponent)))
        if len(str(coefficient)) <= 16:
            add(name + "/ibm8", layout, 5, raw, DECFLOAT_IBM, 8, OK, 8,
                decimal_oracle.dpd64(int(negative), coefficient, exponent).to_bytes(8, "little"))
            add(name + "/intel8", layout, 5, raw, DECFLOAT_INTEL, 8, OK, 8,
                decimal_oracle.bid64(int(negative), coefficient, exponent).to_bytes(8, "little"))
        if -38 <= exponent <= 38:
            add(name + "/numeric", layout, 5, raw, ODBCNUMERIC, 19, OK, 19, numeric_struct(value, 38), precision=38,
                scale=10)
        else:
            fail(name + "/numeric", layout, 5, raw, ODBCNUMERIC, 19, E_OVERFLOW, sst, precision=38, scale=10)
# NULL in the result-part layout for every host type, also failing ones.
for host in ALL_HOSTS:
    if host in (DECFLOAT_IBM, DECFLOAT_INTEL, INT1, ASCII, DECIMAL):
        add("dec/null/h%d" % host, "part", 5, b"\0" * 15 + b"\x70", host, 12, OK, -1, buf(12))
fail("dec/null/slot", "col", 5, b"\0" * 15 + b"\x70", INT4, 4, E_INVALID)
fail("dec/inf/int", "part", 5, (0x3000 << 113).to_bytes(16, "little"), INT4, 4, E_OVERFLOW, "inf")
# Infinity has an empty coefficient field: no path may read it as zero.
for layout in ("part", "col"):
    for host in (DOUBLE, FLOAT, ASCII, UTF8, UCS2, UCS4_LE):
        for p, s in ((34, 0x7fff), (10, 2)):
            fail("dec/inf/%s/h%d/p%ds%d" % (layout, host, p, s), layout, 5, (0x3000 << 113).to_bytes(16, "little"),
                 host, 64, E_OVERFLOW, "inf", precision=p, scale=s, terminate=True)
fail("dec/ibm/len12", "part", 5, dec_bytes(1, 0), DECFLOAT_IBM, 12, E_DECFLOAT_LENGTH)
add("dec/oms83/1.5", "part", 5, dec_bytes(15, -1), PACKED83, 8, OK, 8, bytes.fromhex("000000000001500c"))
fail("dec/oms83/13digits", "part", 5, dec_bytes(1234567890123, 0), PACKED83, 8, E_OVERFLOW, ".1234567890123E13")
add("dec/oms153/1.5", "part", 5, dec_bytes(15, -1), PACKED153, 15, OK, 15, bytes(12) + bytes.fromhex("01500c"))
add("dec/packed/-0.001", "part", 5, dec_bytes(1, -3, True), DECIMAL, 0x40000000 | 5 << 8 | 2, TRUNC, 3,
    bytes.fromhex("00000d"))
add("dec/packed/-0", "part", 5, dec_bytes(0, 0, True), DECIMAL, 0x40000000 | 5 << 8 | 2, OK, 3,
    bytes.fromhex("00000d"))
fail("dec/packed/zero-e5", "part", 5, dec_bytes(0, 5), DECIMAL, 0x40000000 | 5 << 8 | 2, E_OVERFLOW, ".E5")
# Free-form extremes.
for coefficient, exponent, negative in ((5, -64, False), (5, -65, False), (5, 63, False), (5, 64, False),
                                        (1234, 70, True), (123, -66, False)):
    text = free_text(coefficient, exponent, negative)
    add("dec/free/%de%d" % (coefficient, exponent), "part", 5, dec_bytes(coefficient, exponent, negative), ASCII,
        100, OK, len(text), buf(100, text.encode() + b"\0"), precision=34, scale=0x7fff, terminate=True)
# Text truncation of a DECIMAL(10,2) value.
for buflen, terminate, rc, content in ((6, True, TRUNC, b"123.4\0"), (5, True, TRUNC, b"123.\0"), (1, True, TRUNC, b"\0"),
                                       (0, True, TRUNC, b""), (6, False, OK, b"123.45"), (5, False, TRUNC, b"123.4")):
    add("dec/trunc/b%d/t%d" % (buflen, terminate), "part", 5, dec_bytes(12345, -2), ASCII, buflen, rc, 6,
        buf(buflen, content), precision=10, scale=2, terminate=terminate)
add("dec/trunc/ucs4/7", "part", 5, dec_bytes(12345, -2), UCS4_LE, 7, TRUNC, 24, buf(7, b"\0\0\0\0"), precision=10,
    scale=2, terminate=True)
# Row-slot digit arrays: free form for one- and two-byte text, fixed form
# for UCS-4, every digit of the magnitude (up to 38, more than a decimal128
# holds) on every output.
for value, p, s in ((D("-123.45"), 5, 2), (D("0"), 10, 2), (D("123.45"), 38, 2), (D("99999999999999999999"), 20, 0),
                    (D("-0.5"), 10, 2), (D("0.63"), 35, 35), (D("0.63"), 38, 38), (D("-0.63"), 38, 38),
                    (D("12345678901234567890123456789012340000"), 38, 0),
                    (D("-123456789012345678901234567890123.4"), 38, 4), (D("1234567890123456789012345678901234"), 37, 3),
                    (D("35446076148495313506326224735372131715"), 38, 0),
                    (D("-3544607614849531350632622473537213.1715"), 38, 4), (D("0.12345678901234567890123456789012345678"), 38, 38)):
    arr = digit_array(value, p, s)
    magnitude = int(abs(value).scaleb(s))
    ft = free_text(magnitude, -s, value < 0 and magnitude != 0)
    for host in (ASCII, UTF8, UCS2_LE):
        enc = encode(ft, host)
        add("slot/%s/p%d/h%d" % (value, p, host), "slot", 5, arr, host, 128, OK, len(enc),
            buf(128, enc + b"\0" * WIDTH[host]), precision=p, scale=s, terminate=True)
    fixed = fixed_text(value, s)
    enc = encode(fixed, UCS4_BE)
    add("slot/%s/p%d/ucs4" % (value, p), "slot", 5, arr, UCS4_BE, 256, OK, len(enc), buf(256, enc + b"\0" * 4),
        precision=p, scale=s, terminate=True)
    iv = int(value.to_integral_value(rounding=decimal.ROUND_DOWN))
    if -2 ** 63 <= iv < 2 ** 63:
        add("slot/%s/p%d/int8" % (value, p), "slot", 5, arr, INT8, 8, TRUNC if s > 0 and value != 0 else OK, 8, struct.pack("<q", iv),
            precision=p, scale=s)
    else:
        fail("slot/%s/p%d/int8" % (value, p), "slot", 5, arr, INT8, 8, E_OVERFLOW,
             simple_string(magnitude, -s, value < 0), precision=p, scale=s)
    add("slot/%s/p%d/double" % (value, p), "slot", 5, arr, DOUBLE, 8, OK, 8, struct.pack("<d", float(value)),
        precision=p, scale=s)
    add("slot/%s/p%d/numeric" % (value, p), "slot", 5, arr, ODBCNUMERIC, 19, OK, 19,
        bytes([p, s, 0 if value < 0 and magnitude else 1]) + magnitude.to_bytes(16, "little"), precision=p, scale=s)
    add("slot/%s/p%d/packed" % (value, p), "slot", 5, arr, DECIMAL, 0x40000000 | p << 8 | s, OK, p // 2 + 1,
        bcd(value, p, s, value < 0 and magnitude != 0), precision=p, scale=s)
    # decimal128 holds 34 digits: rounded half even, reported as truncated.
    ctx34 = decimal.Context(prec=34, rounding=decimal.ROUND_HALF_EVEN)
    exact = D((int(value < 0 and magnitude != 0), tuple(map(int, str(magnitude))), -s))
    ctx34.clear_flags()
    rounded = ctx34.plus(exact)
    add("slot/%s/p%d/intel16" % (value, p), "slot", 5, arr, DECFLOAT_INTEL, 16,
        TRUNC if ctx34.flags[decimal.Inexact] else OK, 16, bid128(rounded), precision=p, scale=s)
add("slot/floating", "slot", 5, dec_bytes(12345, -2), UTF8, 16, OK, 6, buf(16, b"123.45\0"), precision=34,
    scale=0x7fff, terminate=True)
# A digit array sent with a magnitude beyond its column's precision is read
# as sent.
add("slot/magnitude/text", "slot", 5, b"\0" + (2 ** 128 - 1).to_bytes(16, "little"), ASCII, 64, OK, 39,
    buf(64, str(2 ** 128 - 1).encode() + b"\0"), precision=38, scale=0, terminate=True)
fail("slot/magnitude/int4", "slot", 5, b"\0" + (10 ** 34 + 1).to_bytes(16, "little"), INT4, 4, E_OVERFLOW,
     "0.10000000000000000000000000000000001E35", precision=38, scale=0)
# Faults: precision above 38, a value shorter than its digit array.
fail("slot/p39", "slot", 5, b"\0" * 18, INT4, 4, E_INVALID, precision=39, scale=2)
fail("slot/p39/text", "slot", 5, b"\0" * 18, UTF8, 16, E_INVALID, precision=39, scale=2)
fail("slot/short", "slot", 5, b"\0\x01", INT4, 4, E_INVALID, precision=10, scale=2)

# ------------------------------------------------------------------ dispatch of other codes
for code in (1, 4, 14, 16, 25, 62, 76, 131):
    add("unlisted/slot/%d" % code, "slot", code, b"\x01\x02", ASCII, 4, NOT_OK, None, buf(4))
    add("unlisted/col/%d" % code, "col", code, b"\x01\x02", ASCII, 4, NOT_OK, None, buf(4))
fail("smallint/odbcdate", "part", 2, b"\x01\x05\x00", ODBCDATE, 8, E_NOT_SUPPORTED)
fail("real/guid", "slot", 6, struct.pack("<f", 1.0), GUID, 8, E_NOT_SUPPORTED)

sys.stdout.write("\n".join(cases) + "\n")

"""Oracle of the character translator tests: host forms of generated texts
through Python's codecs, CESU-8 built per UTF-16 unit with 'surrogatepass'.
Byte strings are printed as 'x' followed by lower-case hexadecimal."""
import struct


def cesu8(text):
    u = text.encode('utf-16-be')
    units = struct.unpack('>%dH' % (len(u) // 2), u)
    return b''.join(chr(x).encode('utf-8', 'surrogatepass') for x in units)


def x(data):
    return 'x' + data.hex()


TEXTS = {
    'empty': '',
    'ascii': 'Hello, world 0123456789',
    'latin1': 'caf\u00e9 \u00fc\u00ff\u00a0end',
    'boundary': '\u007f\u0080\u07ff\u0800abc\u0800\u07ff',
    'bmp': '\u4e2d\u6587\u0416\u20ac\uffee x',
    'supplementary': 'a\U0001F600b\U00010000\U0010FFFFz',
    'mixed': 'A\u00e9\u4e2d\U0001F600' * 7,
}


def text_forms():
    for name, text in TEXTS.items():
        try:
            latin1 = x(text.encode('latin-1'))
        except UnicodeEncodeError:
            latin1 = '-'
        yield (name, x(cesu8(text)), latin1, x(text.encode('utf-8')), x(text.encode('utf-16-le')),
               x(text.encode('utf-16-be')), x(text.encode('utf-32-le')), x(text.encode('utf-32-be')))


def surrogate_pair_forms():
    """Three characters above U+FFFF, each a surrogate pair in UTF-16: the
    forms of text_forms()."""
    text = '\U0001F600\U00010000\U0010FFFF'
    yield (x(cesu8(text)), x(text.encode('utf-16-le')), x(text.encode('utf-16-be')))


INTEGER_RANGES = {
    'INT1': (-128, 127), 'UINT1': (0, 255), 'INT2': (-32768, 32767), 'UINT2': (0, 65535),
    'INT4': (-2**31, 2**31 - 1), 'UINT4': (0, 2**32 - 1), 'INT8': (-2**63, 2**63 - 1), 'UINT8': (0, 2**64 - 1),
}

INTEGER_TEXTS = ['42', '  42 ', '+42', '-0', '', '   ', '\t\r\n', '127', '128', '-128', '-129', '255', '256',
                 '-1', '65535', '65536', '2147483647', '2147483648', '-2147483649', '4294967295', '4294967296',
                 '9223372036854775807', '9223372036854775808', '-9223372036854775808', '18446744073709551615',
                 '18446744073709551616', '12abc', '1 2', '0x10', '1e5', '99999999999999999999x', '9' * 63,
                 '1' * 64, '7\x0b', '\x0b7', '\x0c 8', '-', '+']


def integer_cases():
    """text-hex host expected-value result: the C library's reading of a
    cut text (blank, tab, line feed, carriage return) with Python ints; a
    minus sign never reaches an unsigned host (only -0)."""
    import re
    for text in INTEGER_TEXTS:
        cut = text.strip(' \t\n\r')
        for host, (low, high) in INTEGER_RANGES.items():
            if len(cut.encode()) >= 64:
                yield x(text.encode()), host, '0', 'INVALID'
                continue
            if cut == '':
                yield x(text.encode()), host, '0', 'OK'
                continue
            m = re.match(r'[ \t\n\x0b\x0c\r]*([+-]?\d+)', cut)
            if not m:
                yield x(text.encode()), host, '0', 'INVALID'
                continue
            v = int(m.group(1))
            if v < low or v > high:
                yield x(text.encode()), host, '0', 'OVERFLOW'
            elif m.end() != len(cut):
                yield x(text.encode()), host, '0', 'INVALID'
            else:
                yield x(text.encode()), host, str(v), 'OK'


def date_cases():
    """text-hex result year month day: three fields by the C scanf rules
    (approximated for these texts) checked with calendar.isleap."""
    import calendar
    import re
    days = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    texts = ['2020-01-05', ' 2020-1-5 ', '2020- 1- 5', '2020-01-05 10:00:00', '20200105', '2020/01/05',
             '2020-02-30', '2020-02-29', '2019-02-29', '1900-02-29', '2000-02-29', '-001-01-01', '0000-12-31',
             '2020-13-01', '2020-00-10', '2020-04-31', '', '   ']
    for text in texts:
        m = re.match(r'\s*([+-]?\d{1,3}|\d{4})-\s*(\d{1,2})-\s*(\d{1,2})', text.strip(' \t\n\r'))
        ok = False
        if m:
            y, mo, d = (int(g) for g in m.groups())
            ok = y >= 0 and 1 <= mo <= 12 and 1 <= d <= days[mo - 1] + (1 if mo == 2 and calendar.isleap(y) else 0)
        yield (x(text.encode()), 'OK' if ok else 'INVALID') + (tuple(m.groups()) if ok else ('0', '0', '0'))


def packed_cases():
    """text-hex precision scale: Decimal.quantize(ROUND_DOWN) of the text
    at the scale, 'TRUNC' when digits were cut, or 'INVALID'."""
    import decimal
    texts = ['0.05', '0.000', '9.999', '-0', '123.45', ' -007 ', '', '1.2.3', '12a', '+5.5', '.5', '5.', '-12.50',
             '99999.99']
    for text in texts:
        for p, s in ((7, 2), (15, 3)):
            cut = text.strip(' \t\n\r')
            try:
                d = decimal.Decimal(cut) if cut not in ('', '-', '+') else decimal.Decimal(0)
            except decimal.InvalidOperation:
                yield x(text.encode()), p, s, 'INVALID', '0'
                continue
            q = d.quantize(decimal.Decimal(1).scaleb(-s), rounding=decimal.ROUND_DOWN)
            if len(q.as_tuple().digits) > p and q != 0:
                yield x(text.encode()), p, s, 'OVERFLOW', '0'
                continue
            yield x(text.encode()), p, s, 'TRUNC' if q != d else 'OK', str(q)


def unpack(hexdigits, scale):
    """The Decimal of packed decimal nibbles (sign nibble last)."""
    import decimal
    sign = 1 if hexdigits[-1].upper() in 'BD' else 0
    digits = hexdigits[:-1]
    return decimal.Decimal((sign, tuple(int(c) for c in digits), -scale))

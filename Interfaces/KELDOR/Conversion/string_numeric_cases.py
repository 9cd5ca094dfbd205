"""Expected outcomes of character values read into numeric and date host
types: glibc's strtoll/strtoull/strtof/strtod/sscanf through ctypes for the
parsing, datetime for the calendar, Python's decimal for the decimal forms.
One line per case: host type, text in hex, then "ok <hex of the host
bytes>" or "err <error>".
"""
import ctypes
import ctypes.util
import datetime
import decimal
import os
import struct
import sys

# The decimal value type's independent BID and DPD encoders.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Encoding"))
import decimal_oracle  # noqa: E402

libc = ctypes.CDLL(ctypes.util.find_library('c'), use_errno=True)
libc.strtoll.restype = ctypes.c_longlong
libc.strtoll.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
libc.strtoull.restype = ctypes.c_ulonglong
libc.strtoull.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
libc.strtof.restype = ctypes.c_float
libc.strtof.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
libc.strtod.restype = ctypes.c_double
libc.strtod.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]

INTEGERS = {6: ('b', True), 5: ('B', False), 8: ('h', True), 7: ('H', False),
            10: ('i', True), 9: ('I', False), 12: ('q', True), 11: ('Q', False)}
WS = b' \t\r\n'


def parse(fn, text, *base):
    buf = ctypes.create_string_buffer(text)
    end = ctypes.c_char_p()
    ctypes.set_errno(0)
    value = fn(buf, ctypes.byref(end), *base)
    errno = ctypes.get_errno()
    consumed = ctypes.cast(end, ctypes.c_void_p).value - ctypes.addressof(buf)
    return value, errno, consumed == len(text)


def integer(host, text):
    fmt, signed = INTEGERS[host]
    if not text:
        return 'ok ' + struct.pack('<' + fmt, 0).hex()
    wide = not signed and host in (9, 11)
    # strtoull skips the C locale's white space itself: a "-" behind it
    # negates as one in front would.
    if wide and text.lstrip(b' \t\n\x0b\x0c\r').startswith(b'-'):
        return 'err NUMERIC_OVERFLOW'
    value, errno, complete = parse(libc.strtoull if wide else libc.strtoll, text, 10)
    if errno == 34:
        return 'err NUMERIC_OVERFLOW'
    size = struct.calcsize(fmt)
    if signed:
        lo, hi = -(1 << (8 * size - 1)), (1 << (8 * size - 1)) - 1
        if not lo <= value <= hi:
            return 'err NUMERIC_OVERFLOW'
    elif (value & ((1 << 64) - 1)) > (1 << (8 * size)) - 1:
        return 'err NUMERIC_OVERFLOW'
    if not complete:
        return 'err INVALID_NUMERIC_VALUE'
    return 'ok ' + struct.pack('<' + fmt, value & ((1 << (8 * size)) - 1) if not signed else value).hex()


def floating(host, text):
    fmt = 'f' if host == 14 else 'd'
    if not text:
        return 'ok ' + struct.pack('<' + fmt, 0.0).hex()
    value, errno, complete = parse(libc.strtof if host == 14 else libc.strtod, text)
    if errno == 34:
        return 'err NUMERIC_OVERFLOW'
    if not complete:
        return 'err INVALID_NUMERIC_VALUE'
    return 'ok ' + struct.pack('<' + fmt, value).hex()


def scan(fmt, text, count):
    fields = [ctypes.c_short() for _ in range(count)]
    n = libc.sscanf(ctypes.create_string_buffer(text), fmt, *[ctypes.byref(f) for f in fields])
    return [f.value for f in fields] if n == count else None


def valid_date(y, m, d):
    if y == 0:
        y = 2000  # datetime has no year 0; its leap rule is the same
    try:
        datetime.date(y, m, d)
        return True
    except ValueError:
        return False


def valid_time(h, m, s, end_of_day):
    if h < 0 or m < 0 or s < 0:
        return False
    return (h <= 23 and m <= 59 and s <= 59) or (h, m, s) == (23, 59, 60) or (end_of_day and (h, m, s) == (24, 0, 0))


def date(text):
    f = scan(b'%4hd-%2hd-%2hd', text, 3)
    if f is None or not valid_date(*f):
        return 'err ILLEGAL_DATE_VALUE'
    return 'ok ' + struct.pack('<hHH', *f).hex()


def time(text):
    f = scan(b'%2hd:%2hd:%2hd', text, 3)
    if f is None or not valid_time(*f, True):
        return 'err ILLEGAL_TIME_VALUE'
    return 'ok ' + struct.pack('<HHH', *f).hex()


def timestamp(text):
    fraction = 0
    if b'.' in text:
        text, digits = text.split(b'.', 1)
        if len(digits) > 9:
            return 'err ILLEGAL_TIMESTAMP_VALUE'
        if digits:
            if not digits.isdigit() and not (digits[:1] in b'+' and digits[1:].isdigit()):
                return 'err ILLEGAL_TIMESTAMP_VALUE'
            fraction = int(digits) * 10 ** (9 - len(digits))
    f = scan(b'%4hd-%2hd-%2hd %2hd:%2hd:%2hd', text, 6)
    if f is None or not valid_date(*f[:3]) or not valid_time(*f[3:], False):
        return 'err ILLEGAL_TIMESTAMP_VALUE'
    return 'ok ' + struct.pack('<hHHHHHI', *f, fraction).hex()


NUMBERS = [b'42', b'  42\t', b'', b'   ', b'4 2', b'128', b'-128', b'-1', b'-0', b'255', b'256', b'65535',
           b'65536', b'2147483647', b'2147483648', b'-2147483648', b'-2147483649', b'4294967295', b'4294967296',
           b'18446744073709551615', b'18446744073709551616', b'9223372036854775807', b'9223372036854775808',
           b'-9223372036854775808', b'0x10', b'1e3', b'abc', b'+', b'-', b'+7', b'99999999999x', b'1.2.3',
           b'1.5', b'-2.5e-3', b'1e-50', b'1e39', b'1e309', b'inf', b'-nan', b'0x1p-2', b'1' * 63, b'1' * 64,
           b'\n12\r', b'12\x0b', b'\x0b-1', b'\x0c-0', b'\x0b\x0c 7']
DATES = [b'2024-02-29', b'2023-02-29', b'1900-02-29', b'2000-02-29', b'2024-01-15 10:20:30', b'2024-13-01',
         b'2024-1-5', b'0000-01-01', b'x', b'', b'2024-04-31', b'1582-10-10']
TIMES = [b'24:00:00', b'23:59:60', b'24:00:01', b'23:60:00', b'12:34:56', b'1:2:3', b'-1:00:00', b'', b'12:34']
TIMESTAMPS = [b'2024-01-15 10:20:30.5', b'2024-01-15 10:20:30.1234567890', b'2024-01-15 10:20:30.0000000001',
              b'2024-01-15 10:20:30.x', b'2024-01-15 10:20:30', b'2024-01-15 10:20:30.', b'2024-01-15 24:00:00',
              b'2024-01-15 23:59:60.999999999', b'2024-01-15 10:20:30.000001', b'2024-02-30 00:00:00', b'']


def number(host, text):
    text = text.strip(WS)
    if len(text) > 63:
        return 'err INVALID_NUMERIC_VALUE'
    return integer(host, text) if host in INTEGERS else floating(host, text)


def cases():
    for host in list(INTEGERS) + [13, 14]:
        for t in NUMBERS:
            yield host, t, number(host, t)
    for t in DATES:
        yield 15, t, date(t.strip(WS))
    for t in TIMES:
        yield 16, t, time(t.strip(WS))
    for t in TIMESTAMPS:
        yield 17, t, timestamp(t.strip(WS))


def main():
    for host, text, outcome in cases():
        print(host, text.hex() or '-', outcome)


PACKED = [(b'123.456', 5, 2), (b'1234.5', 5, 2), (b'-0.5', 5, 2), (b'1.5e2', 5, 2), (b'0.001', 5, 2),
          (b'1.2.3', 5, 2), (b'1e2e3', 5, 2), (b'-', 5, 2), (b'', 5, 2), (b'.', 5, 2), (b'+', 5, 2),
          (b'e5', 5, 2), (b'1e', 5, 2), (b'1e+', 5, 2), (b'  42  ', 9, 0), (b'4 2', 9, 0), (b'-7.25', 4, 2),
          (b'0.000123e3', 10, 5), (b'1' * 34, 38, 0), (b'1' * 35, 38, 0), (b'0.' + b'0' * 40 + b'1', 38, 37),
          (b'0.12345678901234567890123456789012345', 38, 37), (b'-0.' + b'9' * 60, 38, 38),
          (b'9' * 38, 38, 0), (b'9' * 39, 38, 0), (b'1' * 36 + b'.5e-2', 38, 3),
          (b'1e99999999999', 38, 0), (b'1e-99999999999', 38, 0), (b'99999', 5, 0), (b'100000', 5, 0),
          (b'1e-10000', 5, 2), (b'-2.5e-10001', 5, 2), (b'0e10000', 5, 2), (b'0.0e-99999999999', 5, 2),
          (b'1e10000', 5, 2)]


def packed(text, p, s):
    """The packed decimal of a text as DECIMAL(p, s), digits beyond the scale
    cut (ROUND_DOWN); None when the integer digits do not fit."""
    import decimal
    ctx = decimal.Context(prec=200, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN)
    value = ctx.create_decimal(text.decode())
    if value.adjusted() >= p - s and value != 0:
        return None, False
    cut = value.quantize(decimal.Decimal(1).scaleb(-s), rounding=decimal.ROUND_DOWN, context=ctx)
    digits = '%0*d' % (p, abs(int(cut.scaleb(s, context=ctx))))
    nibbles = digits + ('d' if value.is_signed() else 'c')
    if len(nibbles) % 2:
        nibbles = '0' + nibbles
    return nibbles, cut != value


def packed_outcome(text, p, s):
    import re
    t = text.strip(WS)
    if not re.fullmatch(rb'[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?', t):
        return 'err INVALID_NUMERIC_VALUE'
    nibbles, cut = packed(t, p, s)
    if nibbles is None:
        return 'err NUMERIC_OVERFLOW'
    return ('trunc ' if cut else 'ok ') + nibbles


def packed_main():
    for text, p, s in PACKED:
        print(p, s, text.hex() or '-', packed_outcome(text, p, s))


# Number texts with more digits than a decimal (34) or an ODBC numeric (38)
# holds: the digits beyond are cut off, counted from the first integer digit
# or, without one, from the point.
LONG_TEXTS = [b'0.12345678901234567890123456789012345', b'0.123456789012345678901234567890123456789',
              b'-98765.4321098765432109876543210987654321', b'  0.000123456789012345678901234567890123456789 ',
              b'1.00000000000000000000000000000000000000009', b'12345678901234567890123456789012.3456789',
              b'-0.99999999999999999999999999999999999999999', b'7.250000000000000000000000000000000000000000']


def cut_text(text, digits):
    """The value of a number text with at most `digits` digits, counted from
    the first integer digit or from the point, the rest cut toward zero; its
    exponent is that of the last digit kept (trailing fraction zeros do not
    count)."""
    exact = decimal.Context(prec=100)
    text = text.strip(WS).decode()
    integer = text.lstrip('+-').split('.')[0].lstrip('0')
    value = decimal.Decimal(text)
    places = max(0, -value.normalize(context=exact).as_tuple().exponent)
    places = min(places, digits - len(integer))
    return value.quantize(decimal.Decimal(1).scaleb(-places), rounding=decimal.ROUND_DOWN, context=exact)


def long_text_reads():
    """text-hex host-type host-bytes-hex: a long number text read into the
    ODBC numeric structure (18), decimal128 in both encodings (43, 34; 16
    bytes) and decimal64 in both (8 bytes: the decimal128 value rounded half
    even to 16 digits, which is no truncation)."""
    decimal64 = decimal.Context(prec=16, rounding=decimal.ROUND_HALF_EVEN)
    rows = []
    for text in LONG_TEXTS:
        numeric = cut_text(text, 38)
        sign, digits, exponent = numeric.as_tuple()
        magnitude = int(''.join(map(str, digits)))
        rows.append((text.hex(), 18, (bytes([38, -exponent, 0 if sign else 1]) + magnitude.to_bytes(16, 'little')).hex()))
        value = cut_text(text, 34)
        sign, coefficient, exponent = decimal_oracle.triple(value)
        hi, lo = decimal_oracle.bid128(sign, coefficient, exponent)
        rows.append((text.hex(), 43, struct.pack('<QQ', lo, hi).hex()))
        hi, lo = decimal_oracle.dpd128(sign, coefficient, exponent)
        rows.append((text.hex(), 34, struct.pack('<QQ', lo, hi).hex()))
        sign, coefficient, exponent = decimal_oracle.triple(decimal64.create_decimal(value))
        rows.append((text.hex(), 43, struct.pack('<Q', decimal_oracle.bid64(sign, coefficient, exponent)).hex()))
        rows.append((text.hex(), 34, struct.pack('<Q', decimal_oracle.dpd64(sign, coefficient, exponent)).hex()))
    return rows

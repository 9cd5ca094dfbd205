"""The generator of character values read as numbers, dates and times: a
grammar of the number, date, time and timestamp texts that the text readers
accept, with digits, exponents and fields at and past every limit of each
host type, and the forms just outside it; and what each reader must answer
for each text and host variable.

Two readers take a character value into a numeric or date host variable:
the string translator (and the ALPHANUM translator, which reads the same
way), and the output conversion's string converter in every layout. Their
rules differ where the code documents it (translators refuse FLOAT,
DOUBLE, TIMESTAMP and decimal floating point and know no exponents; the
conversion's errors reach the caller as -10427 for dates and times), so
each row holds the answer of both.

The model states each rule once and is held to the real peers wherever
they define the answer: glibc's strtoll, strtoull, strtof, strtod and
sscanf (called through ctypes, as the readers call them) for the C
library's part, Python's int and float for the numbers they read, the
exact rounding of a Fraction for float, Python's decimal for packed
decimals, ODBC numeric structures and decimal floating point, and datetime
for the calendar.

Rows for tests/support/PythonRows.hpp (texts in hex, '-' when empty):
  form text host length preset translator conversion
where host is the host type's value, length the host variable's length,
preset what its indicator holds before the call, and each outcome one of
  OK:<indicator>:<hex of the bytes written>
  TRUNC:<indicator>:<hex>
  ERR:<return code>:<client error code>:<bytes the reader may leave changed>
"""
import calendar
import ctypes
import datetime
import decimal
import fractions
import math
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..', '..', '..', '..')
sys.path.insert(0, os.path.join(ROOT, 'Encoding'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'support'))
sys.path.insert(0, os.path.join(HERE, '..', 'numeric'))
sys.path.insert(0, os.path.join(ROOT, 'Interfaces', 'KELDOR', 'Conversion'))
import decimal_oracle  # noqa: E402  (the decimal reader's model and the BID/DPD encoders)
import numeric_oracle  # noqa: E402  (decimal64 and decimal128 host bytes)
import string_numeric_cases  # noqa: E402  (glibc's parsers through ctypes)
import sweep_plan  # noqa: E402
from host_types import header_host_types  # noqa: E402

# glibc's parsers as the readers call them (string_numeric_cases declares
# them for ctypes; strtol, which reads a timestamp's fraction, is added).
libc = string_numeric_cases.libc
libc.strtol.restype = ctypes.c_long
libc.strtol.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
c_parse = string_numeric_cases.parse

ERANGE = 34

# ---- host variables ---------------------------------------------------------------------------------

CODES = {name: value for value, name in header_host_types().items()}
INTEGERS = {'INT1': ('b', True), 'UINT1': ('B', False), 'INT2': ('h', True), 'UINT2': ('H', False),
            'INT4': ('i', True), 'UINT4': ('I', False), 'INT8': ('q', True), 'UINT8': ('Q', False)}
PACKED_DESCRIPTORS = [(1, 0), (2, 2), (5, 2), (15, 3), (18, 0), (31, 31), (38, 0), (38, 37), (38, 38)]
NO_PRESET = -99


def descriptor(p, s):
    return 0x40000000 | (p << 8) | s


def host_variants():
    """The host variables the texts are read into: (name, host type, length,
    indicator preset). Fixed-size forms get their size; decimal floating
    point every length that selects a form and those that select none; a
    packed decimal its descriptor in the length (sized by it) or in the
    indicator (the buffer's length then counts), a buffer one byte short,
    and no descriptor at all."""
    variants = []
    for name, (fmt, _) in INTEGERS.items():
        variants.append((name, CODES[name], struct.calcsize(fmt), NO_PRESET))
    variants += [('FLOAT', CODES['FLOAT'], 4, NO_PRESET), ('DOUBLE', CODES['DOUBLE'], 8, NO_PRESET),
                 ('ODBCNUMERIC', CODES['ODBCNUMERIC'], 19, NO_PRESET), ('ODBCDATE', CODES['ODBCDATE'], 6, NO_PRESET),
                 ('ODBCTIME', CODES['ODBCTIME'], 6, NO_PRESET),
                 ('ODBCTIMESTAMP', CODES['ODBCTIMESTAMP'], 16, NO_PRESET), ('GUID', CODES['GUID'], 16, NO_PRESET)]
    for name in ('DECFLOAT_IBM', 'DECFLOAT_INTEL'):
        for length in (8, 16, 20, 0, 12, 15):
            variants.append(('%s/%d' % (name, length), CODES[name], length, NO_PRESET))
    for p, s in PACKED_DESCRIPTORS:
        variants.append(('DECIMAL(%d,%d)' % (p, s), CODES['DECIMAL'], descriptor(p, s), NO_PRESET))
    size = 5 // 2 + 1
    variants += [('DECIMAL(5,2) by indicator', CODES['DECIMAL'], size + 2, descriptor(5, 2)),
                 ('DECIMAL(5,2) by indicator, short', CODES['DECIMAL'], size - 1, descriptor(5, 2)),
                 ('DECIMAL without descriptor', CODES['DECIMAL'], 8, 0),
                 ('DECIMAL(3,4)', CODES['DECIMAL'], descriptor(3, 4), NO_PRESET)]
    variants += [('OMS_PACKED_8_3', CODES['OMS_PACKED_8_3'], 8, NO_PRESET),
                 ('OMS_PACKED_8_3 short', CODES['OMS_PACKED_8_3'], 7, NO_PRESET),
                 ('OMS_PACKED_15_3', CODES['OMS_PACKED_15_3'], 15, NO_PRESET),
                 ('OMS_TIMESTAMP', CODES['OMS_TIMESTAMP'], 8, NO_PRESET)]
    return variants


# Host types that take text, bytes, LOBs or tables: the readers of this
# generator do not write them (other generators and tests do). Every other
# value of the header must have a host variant above.
NOT_NUMBERS_OR_DATES = {
    'PARAMETER_NOTSET': 'no host variable', 'BINARY': 'bytes', 'ASCII': 'text', 'UTF8': 'text', 'UCS2': 'text',
    'UCS2_SWAPPED': 'text', 'BLOB': 'LOB', 'ASCII_CLOB': 'LOB', 'UTF8_CLOB': 'LOB', 'UCS2_CLOB': 'LOB',
    'UCS2_SWAPPED_CLOB': 'LOB', 'STREAM': 'table stream', 'RAWHEX': 'text of the bytes', 'OMS_ASCII': 'text',
    'UTF16_BE': 'text', 'UTF16_LE': 'text', 'CESU8': 'text', 'UTF16_BE_CLOB': 'LOB', 'UTF16_LE_CLOB': 'LOB',
    'CESU8_CLOB': 'LOB', 'UCS4_BE': 'text', 'UCS4_LE': 'text', 'QUIB_ITAB': 'table', 'USERDEFINED': 'no form'}


def host_types():
    """Rows host-type name kind: every value of the header, 'number' for
    those with host variants, else the reason the readers leave it alone;
    'unlisted' for a value in neither list."""
    with_variants = {v[1] for v in host_variants()}
    rows = []
    for value, name in sorted(header_host_types().items()):
        if value in with_variants:
            kind = 'number'
        else:
            kind = NOT_NUMBERS_OR_DATES.get(name, 'unlisted').replace(' ', '_')
        rows.append((value, name, kind))
    return rows


# ---- the C library, as the readers call it -------------------------------------------------------------

def c_scan(fmt, text, count):
    """The short fields sscanf fills, or None when it fills fewer than
    count."""
    return string_numeric_cases.scan(fmt, text, count)


C_SPACE = b' \t\n\x0b\x0c\r'
CUT = b' \t\r\n'


def c_string(text):
    """What a reader's C string holds: the text up to its first zero byte."""
    return text.split(b'\0', 1)[0]


# ---- held to Python ---------------------------------------------------------------------------------

def nearest_float32(exact):
    """The float nearest to a Fraction, ties to even; inf beyond."""
    if exact == 0:
        return 0.0
    sign = -1.0 if exact < 0 else 1.0
    a = abs(exact)
    e = math.floor(math.log2(a.numerator) - math.log2(a.denominator))
    while fractions.Fraction(2) ** e > a:
        e -= 1
    while fractions.Fraction(2) ** (e + 1) <= a:
        e += 1
    quantum_exp = max(e, -126) - 23
    scaled = a / fractions.Fraction(2) ** quantum_exp
    q = scaled.numerator // scaled.denominator
    rest = scaled - q
    if rest > fractions.Fraction(1, 2) or (rest == fractions.Fraction(1, 2) and q % 2 == 1):
        q += 1
    value = q * fractions.Fraction(2) ** quantum_exp
    if value >= fractions.Fraction(2) ** 128:
        return sign * math.inf
    return sign * float(value)


DECIMAL_TEXT = re.compile(rb'[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?')
INTEGER_TEXT = re.compile(rb'[+-]?\d+')


def held_integer(text, value, errno, unsigned):
    """strtoll reads what Python's int reads, and reports ERANGE past the
    64-bit range; strtoull the same modulo 2^64 (a minus sign negates)."""
    t = c_string(text).lstrip(C_SPACE)
    m = INTEGER_TEXT.match(t)
    if not m:
        return
    expected = int(m.group(0))
    fits = abs(expected) < 2 ** 64 if unsigned else -2 ** 63 <= expected < 2 ** 63
    if not fits:
        assert errno == ERANGE, text
    elif unsigned:
        assert errno == 0 and value == expected % 2 ** 64, (text, value)
    else:
        assert errno == 0 and value == expected, (text, value)


def held_floating(text, value, single):
    """strtod reads what Python's float reads; strtof the float nearest the
    exact decimal value (below the range limits where glibc reports the
    range)."""
    t = c_string(text).strip(C_SPACE)
    if not DECIMAL_TEXT.fullmatch(t) or len(t) > 600:
        return
    exact = fractions.Fraction(decimal.Decimal(t.decode()))
    if abs(exact) > 10 ** 400:
        return
    expected = nearest_float32(exact) if single else float(exact)
    if t.startswith(b'-'):
        expected = -abs(expected)
    if not math.isinf(expected):
        assert struct.pack('<d', value) == struct.pack('<d', expected), (text, value, expected)


# ---- the readers' rules -----------------------------------------------------------------------------

def ok(indicator, data):
    return 'OK:%d:%s' % (indicator, data.hex() or '-')


def err(code, rc='NOT_OK', written=0):
    return 'ERR:%s:%d:%d' % (rc, code, written)


INVALID, OVERFLOW, DATE, TIME, FAILED = -10802, -10811, -10411, -10412, -10427
NOT_SUPPORTED, BAD_HOSTTYPE, INDICATOR_CORRUPT, BUFFER_SHORT = -10404, -10301, -10416, -10418


def integer_reading(host, text, translator):
    """Integers: empty text 0; strtoll (strtoull for the unsigned types
    the reader names), base 10; ERANGE, the host type's range, then
    trailing characters. An unsigned target never takes a negative number:
    the translator refuses all but '-0', the conversion every text with a
    minus sign before its digits where the host type is read by strtoull."""
    fmt, signed = INTEGERS[host]
    size = struct.calcsize(fmt)
    t = c_string(text)
    if not t:
        return ok(size, struct.pack('<' + fmt, 0))
    bits = 8 * size
    by_strtoull = (not signed and host != 'UINT2') if translator else host in ('UINT4', 'UINT8')
    minus = t.lstrip(C_SPACE).startswith(b'-')
    if by_strtoull and minus and not translator:
        return err(OVERFLOW, 'OVERFLOW')
    value, errno, complete = c_parse(libc.strtoull if by_strtoull else libc.strtoll, t, 10)
    held_integer(t, value, errno, by_strtoull)
    overflow = err(OVERFLOW, 'NOT_OK' if translator else 'OVERFLOW')
    if errno == ERANGE:
        return overflow
    if errno != 0:
        return err(INVALID)
    if signed:
        if not -(1 << (bits - 1)) <= value < (1 << (bits - 1)):
            return overflow
    elif by_strtoull:
        if value >= 1 << bits or (minus and value != 0):
            return overflow
    elif not 0 <= value < 1 << bits:
        # strtoll's value compared as an unsigned number: every negative
        # text but '-0' is out of range.
        return overflow
    if not complete:
        return err(INVALID)
    return ok(size, struct.pack('<' + fmt, value))


def floating_reading(host, text):
    """FLOAT and DOUBLE (the conversion only): empty text 0; strtof or
    strtod; ERANGE (overflow and underflow) is an overflow, anything left
    behind the number invalid."""
    single = host == 'FLOAT'
    fmt = 'f' if single else 'd'
    t = c_string(text)
    if not t:
        return ok(struct.calcsize(fmt), struct.pack('<' + fmt, 0.0))
    value, errno, complete = c_parse(libc.strtof if single else libc.strtod, t)
    if errno == ERANGE:
        return err(OVERFLOW, 'OVERFLOW')
    if errno != 0 or not complete:
        return err(INVALID)
    held_floating(t, value, single)
    return ok(struct.calcsize(fmt), struct.pack('<' + fmt, value))


def numeric_struct(text):
    """asciiStringToNumeric: ('OK', bytes), ('INVALID',) or ('OVERFLOW',).
    Leading C-locale blanks, a sign, digits with one optional point and at
    least one digit, then only blanks. More than 38 characters before the
    point (leading zeros not counted) overflow; fraction digits are kept up
    to 38 digits in all, up to the last that is not zero, the rest cut."""
    t = c_string(text).lstrip(C_SPACE)
    negative = t[:1] == b'-'
    if t[:1] in (b'+', b'-'):
        t = t[1:]
    t = t.lstrip(b'0')
    had_zeros = len(t) < len(c_string(text).lstrip(C_SPACE).lstrip(b'+-'))
    if not t:
        return ('OK', bytes([38, 0, 1]) + bytes(16)) if had_zeros else ('INVALID',)
    point = t.find(b'.')
    if point < 0:
        m = re.match(rb'\d*', t)
        integer, rest, kept = m.group(0), t[m.end():], b''
        if len(integer) > 38:
            return ('OVERFLOW',)
    else:
        integer = t[:point]
        if len(integer) > 38:
            return ('OVERFLOW',)
        if not integer.isdigit() and integer:
            return ('INVALID',)
        m = re.match(rb'\d*', t[point + 1:])
        fraction, rest = m.group(0), t[point + 1 + m.end():]
        if not integer and not fraction and not had_zeros:
            return ('INVALID',)
        kept = fraction.rstrip(b'0')[:38 - len(integer)]
    if rest.strip(C_SPACE):
        return ('INVALID',)
    magnitude = int(integer + kept or b'0')
    sign = 0 if negative and magnitude else 1
    whole = c_string(text).strip(C_SPACE)
    if DECIMAL_TEXT.fullmatch(whole):
        # Python's reading of the text, cut at the digits kept.
        ctx = decimal.Context(prec=1000)
        cut = decimal.Decimal(whole.decode()).quantize(decimal.Decimal(1).scaleb(-len(kept)),
                                                       rounding=decimal.ROUND_DOWN, context=ctx)
        assert cut.copy_abs() == decimal.Decimal(magnitude).scaleb(-len(kept), context=ctx), text
    return ('OK', bytes([38, len(kept), sign]) + magnitude.to_bytes(16, 'little'))


def numeric_reading(text, translator):
    """ODBC numeric: the empty text is zero (precision 0 from the
    translator, 38 from the conversion); else asciiStringToNumeric."""
    t = c_string(text)
    if not t:
        return ok(19, bytes([0 if translator else 38, 0, 1]) + bytes(16))
    result = numeric_struct(t)
    if result[0] == 'OK':
        return ok(19, result[1])
    if result[0] == 'OVERFLOW':
        return err(OVERFLOW, 'NOT_OK' if translator else 'OVERFLOW', 19)
    return err(INVALID, 'NOT_OK', 19)


def decimal_float_reading(host, length, text):
    """Decimal floating point (the conversion only): the decimal reader's
    value of the text (Encoding/decimal_oracle.py holds it to Python's
    decimal), then decimal64 for 8 bytes, decimal128 for 16 or more, no
    form for any other length."""
    read = decimal_oracle._reads(c_string(text).decode('latin-1'))
    if read[0] == 'NOT_OK':
        return err(INVALID)
    if read[0] == 'OVERFLOW':
        return err(OVERFLOW, 'OVERFLOW')
    if length != 8 and length < 16:
        return err(FAILED)
    _, sign, coefficient, exponent = read
    value = decimal.Decimal((sign, tuple(int(c) for c in str(coefficient)), exponent))
    outcome, bid64, dpd64, bid128, dpd128 = numeric_oracle.decimal_float_bytes(value)
    ibm = host == 'DECFLOAT_IBM'
    if length == 8:
        if outcome == 'OVERFLOW':
            return err(OVERFLOW, 'OVERFLOW')
        data = bytes.fromhex(dpd64 if ibm else bid64)
        return ('TRUNC:8:%s' % data.hex()) if outcome == 'TRUNC' else ok(8, data)
    return ok(16, bytes.fromhex(dpd128 if ibm else bid128))


def packed_bytes(negative, digits, point, p, s):
    """The packed DECIMAL(p, s) of 0.d1..dn x 10^point: None when its
    integer digits do not fit, else the bytes and whether digits were
    dropped behind the scale (not rounded; a dropped zero counts too: the
    digits of a text are its digits)."""
    if digits and point > p - s:
        return None, False
    exact = decimal.Decimal((0, tuple(digits) or (0,), point - len(digits)))
    ctx = decimal.Context(prec=1000, Emin=-10 ** 6, Emax=10 ** 6)
    cut = exact.quantize(decimal.Decimal(1).scaleb(-s), rounding=decimal.ROUND_DOWN, context=ctx)
    nibbles = '%0*d' % (p, int(cut.scaleb(s, context=ctx))) + ('d' if negative else 'c')
    if len(nibbles) % 2:
        nibbles = '0' + nibbles
    dropped = bool(digits) and len(digits) - point > s
    assert dropped or cut == exact
    return bytes.fromhex(nibbles), dropped


def translator_packed_scan(t):
    """The translator's scan of a packed decimal text: a first sign, one
    point, digits; leading zeros are not stored. None for any other
    character (also a second point)."""
    negative, digits, point, fraction, zeros = False, [], 0, False, 0
    for i, c in enumerate(t):
        ch = bytes([c])
        if i == 0 and ch in b'+-':
            negative = ch == b'-'
        elif ch == b'.' and not fraction:
            fraction = True
        elif ch.isdigit():
            if not digits and ch == b'0':
                zeros += fraction
                continue
            if not digits and fraction:
                point = -zeros
            digits.append(c - 48)
            point += not fraction
        else:
            return None
    return negative, digits, point


def conversion_packed_scan(t):
    """The conversion's scan: a first sign, one point, one exponent marker
    (with a sign), digits; a text without any digit or with an exponent
    marker without digits is no number. None for an invalid text, 'OVERFLOW'
    for digits behind an exponent beyond 9999; an exponent below -9999 is
    counted to -10000, which leaves no digit in any packed decimal."""
    negative, digits, point, seen_point, marker, eneg, edigits, evalue, any_digit = (
        False, [], 0, False, False, False, False, 0, False)
    i = 0
    while i < len(t):
        ch = t[i:i + 1]
        if i == 0 and ch in (b'+', b'-'):
            negative = ch == b'-'
        elif ch == b'.':
            if seen_point or marker:
                return None
            seen_point = True
        elif ch in (b'e', b'E'):
            if marker or not any_digit:
                return None
            marker = True
            if t[i + 1:i + 2] in (b'+', b'-'):
                eneg = t[i + 1:i + 2] == b'-'
                i += 1
        elif ch.isdigit():
            if marker:
                edigits = True
                evalue = min(evalue * 10 + int(ch), 10000)
            elif ch == b'0' and not digits:
                any_digit = True
                point -= seen_point
            else:
                any_digit = True
                digits.append(int(ch))
                point += not seen_point
        else:
            return None
        i += 1
    if not any_digit or (marker and not edigits):
        return None
    if digits and not eneg and evalue > 9999:
        return 'OVERFLOW'
    point = 0 if not digits else point + (-evalue if eneg else evalue)
    if DECIMAL_TEXT.fullmatch(t) and evalue <= 9999:
        exact = decimal.Context(prec=1000, Emin=-10 ** 6, Emax=10 ** 6).create_decimal(t.decode())
        mine = decimal.Decimal((int(negative), tuple(digits) or (0,), point - len(digits)))
        assert exact == mine, t
    return negative, digits, point


def descriptor_of(length, preset):
    """(p, s, bytes cleared) of a packed target, or None: the length's
    descriptor sizes the buffer; else the indicator's names the form and the
    length the buffer."""
    for word in (length, preset):
        if word is not None and (word & 0xFFFFFFFF) >> 16 == 0x4000:
            p, s = (word >> 8) & 0xFF, word & 0xFF
            return p, s, (p // 2 + 1) if word == length else length
    return None


def packed_reading(host, length, preset, text, translator):
    """Packed decimals: DECIMAL with the descriptor in the length or the
    indicator; the translator also writes the fixed OMS forms."""
    fixed = {'OMS_PACKED_8_3': (15, 3), 'OMS_PACKED_15_3': (29, 3), 'OMS_TIMESTAMP': (15, 0)}.get(host)
    form = descriptor_of(length, descriptor(*fixed) if fixed else preset)
    if translator:
        t = c_string(text)
        scanned = translator_packed_scan(t)
        if scanned is None:
            return err(INVALID)
        if form is None:
            return err(INDICATOR_CORRUPT)
        p, s, clear = form
        if clear < p // 2 + 1:
            return err(BUFFER_SHORT)
        data, cut = packed_bytes(*scanned, p, s)
        if data is None:
            return err(OVERFLOW, 'OVERFLOW')
        data += bytes(clear - len(data))
        # The fixed forms neither read nor write the caller's indicator.
        indicator = preset if host.startswith('OMS_') else p // 2 + 1
        return ('TRUNC:%d:%s' % (indicator, data.hex())) if cut else ok(indicator, data)
    if form is None or form[1] > form[0]:
        return err(FAILED)
    p, s, clear = form
    if clear < p // 2 + 1:
        return err(FAILED)
    t = c_string(text)
    scanned = conversion_packed_scan(t)
    if scanned is None:
        return err(INVALID)
    if scanned == 'OVERFLOW':
        return err(OVERFLOW, 'OVERFLOW')
    data, cut = packed_bytes(*scanned, p, s)
    if data is None:
        return err(OVERFLOW, 'OVERFLOW')
    data += bytes(clear - len(data))
    indicator = p // 2 + 1
    return ('TRUNC:%d:%s' % (indicator, data.hex())) if cut else ok(indicator, data)


def valid_date(y, m, d):
    """Year 0 or later, month 1 to 12, a day of the month by the Gregorian
    leap rule (calendar's; year 0 leaps as 2000 does)."""
    if y < 0 or not 1 <= m <= 12 or d < 1:
        return False
    return d <= calendar.monthrange(y if y > 0 else 2000, m)[1]


def held_date(y, m, d):
    """The calendar's verdict is datetime's for the years both know."""
    try:
        datetime.date(y, m, d)
        exists = True
    except ValueError:
        exists = False
    assert exists == valid_date(y, m, d), (y, m, d)


def valid_time(h, m, s, end_of_day):
    if h < 0 or m < 0 or s < 0:
        return False
    return (h <= 23 and m <= 59 and s <= 59) or (h, m, s) == (23, 59, 60) or (end_of_day and (h, m, s) == (24, 0, 0))


def date_reading(text, translator):
    f = c_scan(b'%4hd-%2hd-%2hd', c_string(text), 3)
    if f is not None and f[0] >= 1:
        held_date(*f)
    if f is None or not valid_date(*f):
        return err(DATE if translator else FAILED, 'NOT_OK', 6 if translator else 0)
    return ok(6, struct.pack('<hHH', *f))


def time_reading(text, translator):
    f = c_scan(b'%2hd:%2hd:%2hd', c_string(text), 3)
    if f is None or not valid_time(*f, True):
        return err(TIME if translator else FAILED, 'NOT_OK', 6 if translator else 0)
    return ok(6, struct.pack('<HHH', *f))


def timestamp_reading(text):
    """The conversion only: the fraction behind the first point (at most
    nine characters, read completely by strtol, 0 to 999999999, scaled to
    nanoseconds), then six fields before it; no end of day."""
    t = c_string(text)
    fraction = 0
    if b'.' in t:
        t, digits = t.split(b'.', 1)
        if len(digits) > 9:
            return err(FAILED)
        if digits:
            value, errno, complete = c_parse(libc.strtol, digits, 10)
            if errno or not complete or not 0 <= value <= 999999999:
                return err(FAILED)
            fraction = value * 10 ** (9 - len(digits))
    f = c_scan(b'%4hd-%2hd-%2hd %2hd:%2hd:%2hd', t, 6)
    if f is None or not valid_date(*f[:3]) or not valid_time(*f[3:], False):
        return err(FAILED)
    return ok(16, struct.pack('<hHHHHHI', *f, fraction))


def reading(variant, text, translator):
    """What a reader answers for the text (the raw value) read into the
    host variant."""
    name, code, length, preset = variant
    host = header_host_types()[code]
    too_long = len(text.strip(CUT)) > (512 if host == 'DECIMAL' and not translator else 63)
    cut = text.strip(CUT)
    if translator:
        if host in ('FLOAT', 'DOUBLE', 'ODBCTIMESTAMP', 'DECFLOAT_IBM', 'DECFLOAT_INTEL', 'GUID'):
            return err(NOT_SUPPORTED)
        if host in INTEGERS:
            return err(INVALID) if too_long else integer_reading(host, cut, True)
        if host == 'ODBCNUMERIC':
            return err(INVALID) if too_long else numeric_reading(cut, True)
        if host == 'ODBCDATE':
            return err(DATE, 'NOT_OK', 0) if too_long else date_reading(cut, True)
        if host == 'ODBCTIME':
            return err(TIME, 'NOT_OK', 0) if too_long else time_reading(cut, True)
        return err(INVALID) if too_long else packed_reading(host, length, preset, cut, True)
    if host in ('GUID', 'OMS_PACKED_8_3', 'OMS_PACKED_15_3', 'OMS_TIMESTAMP'):
        return err(BAD_HOSTTYPE)
    if host == 'DECIMAL':
        form = descriptor_of(length, preset)
        if form is None or form[1] > form[0] or form[2] < form[0] // 2 + 1:
            return err(FAILED)
        return err(INVALID) if too_long else packed_reading(host, length, preset, cut, False)
    if too_long:
        return err(FAILED if host in ('ODBCDATE', 'ODBCTIME', 'ODBCTIMESTAMP') else INVALID)
    if host in INTEGERS:
        return integer_reading(host, cut, False)
    if host in ('FLOAT', 'DOUBLE'):
        return floating_reading(host, cut)
    if host == 'ODBCNUMERIC':
        return numeric_reading(cut, False)
    if host in ('DECFLOAT_IBM', 'DECFLOAT_INTEL'):
        return decimal_float_reading(host, length, cut)
    if host == 'ODBCDATE':
        return date_reading(cut, False)
    if host == 'ODBCTIME':
        return time_reading(cut, False)
    return timestamp_reading(cut)


# ---- the grammar ----------------------------------------------------------------------------------------

SIGNS = ['', '+', '-']
LEADING_ZEROS = ['', '0', '000']
# The magnitudes at and past the limits of every integer host type, and
# digit counts at and past those of the decimal forms (16 and 34 digits of
# decimal64 and decimal128, 38 of ODBC numeric and packed decimals) and of
# the 63 characters a reader takes.
INTEGER_LIMITS = sorted({str(v) for bits in (8, 16, 32, 64)
                         for v in (2 ** (bits - 1) - 1, 2 ** (bits - 1), 2 ** (bits - 1) + 1,
                                   2 ** bits - 1, 2 ** bits, 2 ** bits + 1)}
                        | {'0', '1', '9', '10', '99999999999'}
                        | {d * n for d in '19' for n in (16, 17, 33, 34, 35, 38, 39, 40, 62, 63)}
                        | {'1' + '0' * (n - 1) for n in (34, 35, 38, 39)}, key=lambda s: (len(s), s))
INTEGER_PARTS = ['', '0', '1', '12345', '9' * 16, '9' * 34, '9' * 37, '9' * 38, '1' + '0' * 37, '9' * 39]
FRACTIONS = ['', '0', '5', '05', '50', '999999999', '0' * 33 + '1', '1' * 34, '1' * 35, '0' * 37 + '1',
             '0' * 38 + '1', '9' * 38, '9' * 39, '5' * 60]
MANTISSAS = ['0', '1', '9', '1.5', '.5', '5.', '0.000001', '123456789012345678', '9' * 34, '1' * 35]
# Exponents at and past the limits of float (38, 45), double (308, 324),
# decimal64 (384, 398), decimal128 (6111, 6144, 6176), a packed decimal's
# exponent (9999) and the integers an exponent is read in.
EXPONENTS = ['', '0', '1', '2', '5', '15', '16', '18', '19', '20', '37', '38', '39', '44', '45', '46', '63', '64',
             '65', '307', '308', '309', '323', '324', '325', '369', '383', '384', '385', '398', '399', '6111', '6112',
             '6143', '6144', '6145', '6176', '6177', '9999', '10000', '32767', '32768', '2147483647', '2147483648',
             '99999999999', '0000000000038']
SPECIALS = ['inf', 'INF', 'Infinity', '-inf', '+infinity', 'infinit', 'nan', 'NAN', '-nan', 'nan(0x1)', 'nanx',
            '0x10', '0X1F', '-0x8000000000000000', '0x1p3', '0x1P-1074', '0x1.fffffep127', '0x1.fffffep+128',
            '0x1p-150', '0x1p-149', '0x', '0x.p1', '1,5', '1_0', '\u0661\u0662', '\uff11', '1e', '1e+', 'e5', '.',
            '+', '-', '+-1', '-+1', '--1', '++1', '- 1', '+ 1', '1 2', '1.2.3', '1e2e3', '1.e5', '.e5', '1e.5',
            '1e5.', 'e', 'E', '0e0', '-0e-0', '-0', '+0', '-0.0', '0.', '00.00', '-.', '+.5', '-.5e-1', '1E+',
            '1e-', '1e 5', '1 e5', 'x', '$1', '1%', '1d', '1f', '1L', '0b1', '08', '010']
BLANK_BASES = ['42', '-1', '+7', '1.5', '-2.5e-3', '0', '', '2024-02-29', '23:59:60', '24:00:00',
               '2024-01-15 10:20:30.5', '12345.678']
LEADING = ['', ' ', '\t', '\n', '\r', '\x0b', '\x0c', ' \t\r\n', '\0', '\x0b\x0c ']
TRAILING = ['', ' ', '\t', '\n', '\r', '\x0b', '\x0c', '\t\r\n ', '\0', '\0x', 'x', ' x', '\x0b\x0c', '.']
LENGTH_BASES = ['1', '-1', '1.5', '1e3', '-12.5e-2', '-', '2024-01-15', '10:20:30', '2024-01-15 10:20:30.1']
LENGTHS = [62, 63, 64, 65, 245, 246, 511, 512, 513]
BYTES = [b'1\xc3\xa9', b'\xc3\xa9', b'\xed\xa0\xbd\xed\xb8\x80', b'\x80', b'\0', b'\x001', b'1\xff', b'\xef\xbc\x91',
         b'\xc2\xa01', b'1\xc2\xa0', b'\xe2\x80\x891']

YEARS = ['0000', '0001', '0004', '0100', '0400', '1582', '1900', '2000', '2023', '2024', '9999', '1', '12', '123',
         '+999', '-001', '-1', ' 2024', '20240']
MONTHS = ['00', '01', '02', '04', '06', '09', '11', '12', '13', '1', '+1', '-1', '99', ' 1']
DAYS = ['00', '01', '28', '29', '30', '31', '32', '1', '+1', '-1', '99', ' 1']
DATE_SYNTAX = ['2024/01/15', '2024.01.15', '2024 01 15', '20240115', '2024-01-15T10:00', '2024-01-15 10:00:00',
               '2024-01-15x', '2024-01', '2024', '2024--01-15', '2024-01-', '2024-001-15', '2024-01-150',
               '2024-1-5', '2024- 1- 5', '-2024-01-15', '2024-01-15-', '2024-01-1 5', '2024 -01-15', 'x2024-01-15',
               '2024-\u00e9-15', '2024-01-15\0', '9999-12-31', '10000-01-01']
HOURS = ['00', '0', '01', '09', '12', '23', '24', '25', '99', '+1', '-0', '-1', ' 1']
MINUTES = ['00', '0', '01', '59', '60', '99', '+0', '-0', '-1']
SECONDS = ['00', '0', '59', '60', '61', '99', '+0', '-0', '-1', '600']
TIME_SYNTAX = ['10.20.30', '10:20', '102030', '10:20:30.5', '10:20:30 PM', 'T10:20:30', '10:20:30x', '10::20:30',
               '24:00:00.000', '1:2:3', '10 :20:30', '10: 20: 30', '10:20:3x', '-10:20:30', '10:-20:30']
TS_DATES = ['2024-02-29', '2023-02-29', '1900-02-29', '2000-02-29', '0000-02-29', '9999-12-31', '0001-01-01',
            '2024-04-31', '2024-13-01', '2024-1-5']
TS_TIMES = ['00:00:00', '23:59:59', '23:59:60', '22:59:60', '24:00:00', '24:00:01', '12:60:00', '12:00:60', '1:2:3']
TS_SEPARATORS = [' ', '', '\t', 'T']
TS_FRACTIONS = [None, '', '0', '5', '05', '12', '123456', '1234567', '12345678', '123456789', '999999999',
                '000000001', '1234567890', '0000000001', '00000000000', '+5', '-5', ' 5', '5x', 'x', '.5', '1e3',
                '0x10', '-0']
TS_SYNTAX = ['2024.01.15 10:20:30', '2024-01-15 10.20.30', '2024-01-15 10:20', '2024-01-15', '2024-01-15 10:20:30.5.6',
             '2024-01-15 10:20:30,5', '2024-01-15  10:20:30', '2024-01-1510:20:30', '2024-01-15 10:20:30 .5',
             '2024-01-15 10:20:30.', '.5', '2024-01-15 10:20:30x.5', '2024-01-15 10:20:30.5 PM']


# Texts that once read wrongly: a point without digits and an exponent
# marker without digits read as numbers, a text of zeros read as a negative
# zero, ALPHANUM digits read with their header byte, and a negative exponent
# past a packed decimal's range read as an overflow. They run on every run.
FOUND = ['.', '-.', '+.', ' .', '.e5', 'e5', '-e5', '-0.0', '-.0', '-0.000e5', '1e\x0b', '1E+\x0b', '-1e\x0c', '42',
         '00042', '1e-10000', '-0.5E-99999999999', '0e10000']


def grammar():
    """Every text of the grammar with its form's name."""
    def each(form, texts):
        for t in texts:
            yield form, t.encode('utf-8') if isinstance(t, str) else t
    yield from each('integer', (s + z + d for s in SIGNS for z in LEADING_ZEROS for d in INTEGER_LIMITS))
    yield from each('fraction', (s + i + '.' + f for s in SIGNS for i in INTEGER_PARTS for f in FRACTIONS))
    yield from each('exponent', (s + m + e + es + x for s in SIGNS for m in MANTISSAS for e in 'eE'
                                 for es in ('', '+', '-') for x in EXPONENTS))
    yield from each('special', SPECIALS)
    yield from each('blanks', (lead + base + trail for base in BLANK_BASES for lead in LEADING for trail in TRAILING))
    yield from each('length', (base.rjust(n, '0') if base[0] not in '+-' else base[0] + base[1:].rjust(n - 1, '0')
                               for base in LENGTH_BASES for n in LENGTHS))
    yield from each('length', (' ' * 70 + base + ' ' * 70 for base in LENGTH_BASES))
    yield from each('bytes', BYTES)
    yield from each('date', (y + '-' + m + '-' + d for y in YEARS for m in MONTHS for d in DAYS))
    yield from each('date_syntax', DATE_SYNTAX)
    yield from each('time', (h + ':' + m + ':' + s for h in HOURS for m in MINUTES for s in SECONDS))
    yield from each('time_syntax', TIME_SYNTAX)
    yield from each('timestamp', (d + sep + t + ('' if f is None else '.' + f) for d in TS_DATES for t in TS_TIMES
                                  for sep in TS_SEPARATORS for f in TS_FRACTIONS))
    yield from each('timestamp_syntax', TS_SYNTAX)
    yield from each('found', FOUND)


FORMS = ['integer', 'fraction', 'exponent', 'special', 'blanks', 'length', 'bytes', 'date', 'date_syntax', 'time',
         'time_syntax', 'timestamp', 'timestamp_syntax', 'found']


def texts_of_plan(count):
    """The texts of a slice of the grammar (every text in a complete run):
    at least one of each form, and every text that once read wrongly."""
    texts = list(dict.fromkeys(grammar()))
    plan = sweep_plan.SweepPlan('text_number_grammar')
    chosen = plan.slice([item for item in texts if item[0] != 'found'], count)
    chosen += [item for item in texts if item[0] == 'found']
    missing = [f for f in FORMS if f not in {form for form, _ in chosen}]
    for form in missing:
        chosen.append(next(item for item in texts if item[0] == form))
    print('text_number_grammar: %d of %d texts' % (len(chosen), len(texts)), file=sys.stderr)
    return chosen


def cases(count=600):
    """The rows of the slice: each text into each host variant."""
    variants = host_variants()
    for form, text in texts_of_plan(count):
        for variant in variants:
            name, code, length, preset = variant
            yield (form, text.hex() or '-', code, length, preset, reading(variant, text, True),
                   reading(variant, text, False))


def forms():
    """The forms of the grammar, one a row, with their count of texts."""
    counts = {}
    for form, _ in dict.fromkeys(grammar()):
        counts[form] = counts.get(form, 0) + 1
    return [(form, counts.get(form, 0)) for form in FORMS]


if __name__ == '__main__':
    import time
    start = time.time()
    n = sum(1 for _ in cases(int(sys.argv[1]) if len(sys.argv) > 1 else 600))
    print(n, 'rows', time.time() - start, 's', file=sys.stderr)

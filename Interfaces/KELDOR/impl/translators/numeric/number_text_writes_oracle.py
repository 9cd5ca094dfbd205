"""The generator of numbers written as text: values of every number type
code at the edges of its range, and DECIMAL values at and past the edges of
each column's precision and scale, with the text each writer makes of them
and the rule by which that text fills a host buffer.

Writers: the output conversion in each layout that lists the type code
(the result part, the row slot, the column), and the column's translator
(reached directly and, for the codes the result part does not list,
through the conversion's fallback). The texts come from Python: str() of
an integer, the '%' formats (which round exactly, as glibc does) of a
double, decimal for DECIMAL values (decimal_oracle's free and fixed
forms). The rules are the documented ones of filling a buffer:

  A      the text rule of the integer and floating-point outputs: nothing
         into a buffer shorter than one character, else as many leading
         characters as leave room for the terminator, the terminator
         behind them; KELDOR_DATA_TRUNC when the text was cut.
  AU     A through the encoding conversion: wider characters fill the
         buffer by the same rule, a buffer too short for the terminator
         taking nothing (KELDOR_DATA_TRUNC, the length indicator set).
  FIXED  the fixed form of a DECIMAL (zero characters up to one behind
         the text, then as much of the text as leaves room for the
         terminator).
  FREE   the free form of a DECIMAL ("0" for zero; the text cut to leave
         room for its terminator).
A rule followed by ':cut' also reports KELDOR_DATA_TRUNC for the fraction
digits the text cut.

Rows for tests/support/PythonRows.hpp:
  name code precision scale part slot bare part-rule slot-rule slot-wide-rule column-rule translator-rule
with the wire bytes in hex of the value in the result part, a row slot and
a column ('-' where the layout cannot carry it), and each rule as
'<rule>:<text in hex>[:cut]', 'ERR:<result>:<client error>' for a refusal
whatever the buffer, 'NOTLISTED' for a layout that does not list the type
code, or '-' where the route is not taken for this value.
"""
import decimal
import math
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..', '..', '..', '..')
sys.path.insert(0, os.path.join(ROOT, 'Encoding'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'support'))
import decimal_oracle  # noqa: E402  (the free and fixed text forms, the BID encoder)
import sweep_plan  # noqa: E402
from host_types import header_host_types  # noqa: E402

FLOATING = 32767
OVERFLOW = -10811

# ---- host types ----------------------------------------------------------------------------------------

# The text host types: characters of `width` bytes, the character code in
# the last byte (big-endian) or the first.
TEXT_HOSTS = {'ASCII': (1, False), 'UTF8': (1, False), 'CESU8': (1, False), 'OMS_ASCII': (1, False),
              'UCS2': (2, True), 'UCS2_SWAPPED': (2, False), 'UCS4_BE': (4, True), 'UCS4_LE': (4, False),
              'UTF16_BE': (2, True), 'UTF16_LE': (2, False)}
# What the other host types are to these writers.
NOT_TEXT = {'PARAMETER_NOTSET': 'no host variable', 'BINARY': 'bytes', 'BLOB': 'LOB', 'ASCII_CLOB': 'LOB',
            'UTF8_CLOB': 'LOB', 'UCS2_CLOB': 'LOB', 'UCS2_SWAPPED_CLOB': 'LOB', 'UTF16_BE_CLOB': 'LOB',
            'UTF16_LE_CLOB': 'LOB', 'CESU8_CLOB': 'LOB', 'STREAM': 'table stream', 'QUIB_ITAB': 'table',
            'USERDEFINED': 'no form', 'RAWHEX': 'the hexadecimal text of bytes, not of a number'}
NUMBERS_AND_DATES = ['UINT1', 'INT1', 'UINT2', 'INT2', 'UINT4', 'INT4', 'UINT8', 'INT8', 'DOUBLE', 'FLOAT',
                     'ODBCDATE', 'ODBCTIME', 'ODBCTIMESTAMP', 'ODBCNUMERIC', 'GUID', 'DECIMAL', 'OMS_PACKED_8_3',
                     'OMS_PACKED_15_3', 'OMS_TIMESTAMP', 'DECFLOAT_IBM', 'DECFLOAT_INTEL']


def host_types():
    """Rows host-type name kind width big-endian: 'text' for the text host
    types, else what the host type is ('number', 'LOB', ...); 'unlisted'
    for a value of the header that no list names."""
    rows = []
    for value, name in sorted(header_host_types().items()):
        if name in TEXT_HOSTS:
            width, big = TEXT_HOSTS[name]
            rows.append((value, name, 'text', width, int(big)))
        else:
            kind = 'number' if name in NUMBERS_AND_DATES else NOT_TEXT.get(name, 'unlisted')
            rows.append((value, name, kind.replace(' ', '_'), 0, 0))
    return rows


# Type codes whose text the generator does not write, and why: each
# (route, code) pair of the code's dispatch that takes a text host type
# must have rows below or an entry here.
ELSEWHERE = {
    'DATE': 'keldorimpl_datetime_text_buffers_test', 'TIME': 'keldorimpl_datetime_text_buffers_test',
    'TIMESTAMP': 'keldorimpl_datetime_text_buffers_test', 'LONGDATE': 'keldorimpl_datetime_text_buffers_test',
    'SECONDDATE': 'keldorimpl_datetime_text_buffers_test', 'DAYDATE': 'keldorimpl_datetime_text_buffers_test',
    'SECONDTIME': 'keldorimpl_datetime_text_buffers_test', 'BOOLEAN': 'a truth value ("0" or "1"), no number'}


def elsewhere():
    return [(name, reason.replace(' ', '_')) for name, reason in ELSEWHERE.items()]


# ---- texts ----------------------------------------------------------------------------------------------

def hexed(text):
    return text.encode('ascii').hex() or '-'


def rule(name, text, cut=False):
    return '%s:%s%s' % (name, hexed(text), ':cut' if cut else '')


def float_text(d, outside):
    """A double as the outputs write it: between 1E-15 and 1E15 (both
    excluded) "%.15f" without trailing zeros and point, else `outside`
    ("%.15G", or "%G" for a REAL read by its translator)."""
    if d != d:
        return ('-' if math.copysign(1, d) < 0 else '') + 'NAN'
    if 1e-15 < abs(d) < 1e15:
        return ('%.15f' % d).rstrip('0').rstrip('.')
    return outside % d


def integer_row(name, code, fmt, value, listed):
    """An integer type: the same "%d" text and rule A on every route; the
    result part of a type it does not list goes to the translator."""
    size = struct.calcsize(fmt)
    wire = struct.pack('<' + fmt, value)
    text = rule('A', str(value))
    if listed:
        return (name, code, 0, 0, (b'\x01' + wire).hex(), wire.hex(), wire.hex(), text, text, text, text, text)
    return (name, code, 0, 0, (b'\x01' + wire).hex(), wire.hex(), wire.hex(), text, 'NOTLISTED', 'NOTLISTED',
            'NOTLISTED', text)


def integer_rows():
    rows = []
    for type_name, code, fmt, listed in (('TINYINT', 1, 'B', False), ('SMALLINT', 2, 'h', True),
                                         ('INT', 3, 'i', True), ('BIGINT', 4, 'q', False)):
        bits = 8 * struct.calcsize(fmt)
        low, high = (0, 2 ** bits - 1) if fmt.isupper() else (-2 ** (bits - 1), 2 ** (bits - 1) - 1)
        values = sorted(v for v in {low, low + 1, -10, -9, -1, 0, 1, 9, 10, 99, 100, high - 1, high} if low <= v <= high)
        values += [v for v in (10 ** k for k in range(2, 20)) if v <= high and v not in values]
        for v in values:
            rows.append(integer_row('%s:%d' % (type_name, v), code, fmt, v, listed))
    return rows


DOUBLES = [0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 1 / 3, -2 / 3, 100.0, 123.456, 1e-15, 1.0000000000000002e-15,
           -1e-15, 9.99999999999999e-16, 1e15, 999999999999999.9, 1e15 - 1, -1e15, 1.23456789e-10, 1e16, 1e22, 1e100,
           -1e-100, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308,
           2 ** 53, 2 ** 53 + 2.0, 2 ** 63, 123456789012345.6, 0.000001, 1e-5, 9.5, 0.95, 1e21, 1.5e300,
           float('inf'), float('-inf'), float('nan'), -float('nan')]
REALS = [0.0, -0.0, 1.0, 0.1, 1 / 3, -2.5, 16777216.0, 16777217.0, 1e-15, 1e15, 1e-30, 3.4028234663852886e38,
         1.1754943508222875e-38, 1.401298464324817e-45, -1e20, 123.456, 0.000123, float('inf'), float('-inf'),
         float('nan')]


def floating_rows():
    """DOUBLE on every route ("%.15G" outside the fixed range); REAL by the
    conversion in the row slot and the column as the widened double, by
    its translator (also for the result part, which it does not list) with
    "%G" outside the fixed range."""
    rows = []
    for v in DOUBLES:
        wire = struct.pack('<d', v)
        text = float_text(v, '%.15G')
        rows.append(('DOUBLE:%r' % v, 7, 0, 0, wire.hex(), wire.hex(), wire.hex(), rule('A', text), rule('A', text),
                     rule('A', text), rule('A', text), rule('AU', text)))
    for v in REALS:
        wire = struct.pack('<f', v)
        widened = struct.unpack('<f', wire)[0]
        by_conversion = rule('A', float_text(widened, '%.15G'))
        by_translator = rule('AU', float_text(widened, '%G'))
        rows.append(('REAL:%r' % widened, 6, 0, 0, wire.hex(), wire.hex(), wire.hex(), by_translator, by_conversion,
                     by_conversion, by_conversion, by_translator))
    return rows


# ---- DECIMAL ---------------------------------------------------------------------------------------------

# Fixed-scale columns at the edges of precision and scale, and a floating
# one.
COLUMNS = [(1, 0), (2, 2), (5, 2), (10, 2), (18, 0), (18, 4), (34, 34), (38, 0), (38, 10), (38, 38)]
INFINITY = (0x3000 << 49, 0)  # high and low word of the infinity pattern


def magnitude_bytes(p):
    """The bytes of a digit array's magnitude: the fewest that hold 10^p."""
    n = 0
    while 256 ** n < 10 ** p:
        n += 1
    return n


def wire16(sign, coefficient, exponent):
    hi, lo = decimal_oracle.bid128(sign, coefficient, exponent)
    return lo.to_bytes(8, 'little') + hi.to_bytes(8, 'little')


def fixed_rule(sign, coefficient, exponent, scale, by='FIXED'):
    """The fixed form filled in by the conversion's rule, or by `by`."""
    text, rc = decimal_oracle.fixed_text(sign, coefficient, exponent, scale)
    return rule(by, text, rc == 'TRUNC')


def free_rule(sign, coefficient, exponent, by='FREE'):
    return rule(by, decimal_oracle.free_text(sign, coefficient, exponent))


def decimal_rows():
    """DECIMAL values: at a fixed column's scale (also as the row slot's
    digit array, with up to 38 digits and beyond the precision as far as
    its bytes reach), off the scale (16 bytes only), and of the floating
    column; the text of each route as 20.109 of the conversion and the
    translator state it: the fixed form of a fixed-scale column in the
    result part and the column and by the translator, the free form of a
    floating one and of a digit array read into one- and two-byte
    characters, whose four-byte characters get the fixed form again; the
    translator fills in either form by rule AU."""
    rows = []
    rnd = random.Random(109)
    for p, s in COLUMNS:
        reach = 256 ** magnitude_bytes(p) - 1
        magnitudes = {0, 1, 5, 9, 10, 10 ** s - 1, 10 ** s, 10 ** s + 1, 10 ** (p - 1), 10 ** p - 1, 10 ** p,
                      min(reach, 10 ** 38 - 1), 10 ** 34 - 1, rnd.randrange(10 ** p)}
        for m in sorted(v for v in magnitudes if v <= reach and v < 2 ** 128):
            for sign in (0, 1):
                name = 'DECIMAL(%d,%d):%s%de-%d' % (p, s, '-' if sign else '', m, s)
                slot = bytes([0x80 if sign else 0]) + m.to_bytes(magnitude_bytes(p), 'little')
                narrow = free_rule(sign if m else 0, m, -s)
                wide = fixed_rule(sign, m, -s, s)
                if m < 10 ** 34:
                    wire = wire16(sign, m, -s)
                    text = fixed_rule(sign, m, -s, s)
                    rows.append((name, 5, p, s, wire.hex(), slot.hex(), wire.hex(), text, narrow, wide, text,
                                 fixed_rule(sign, m, -s, s, 'AU')))
                else:
                    rows.append((name, 5, p, s, '-', slot.hex(), '-', '-', narrow, wide, '-', '-'))
        # Off the scale: more fraction digits than the scale (cut), fewer,
        # more integer digits than the precision, the exponent's limits.
        for coefficient, exponent in ((12345, -s - 1), (12345, -s - 3), (5, -s - 1), (1, -s + 2), (1, p),
                                      (10 ** 34 - 1, p - 34 + 1), (10 ** 34 - 1, -6176), (1, 6111), (0, 5), (0, -7),
                                      (7, -6176), (2 ** 113 - 1, -s), (2 ** 113 - 1, 0)):
            for sign in (0, 1):
                name = 'DECIMAL(%d,%d):%s%de%d' % (p, s, '-' if sign else '', coefficient, exponent)
                wire = wire16(sign, coefficient, exponent)
                text = fixed_rule(sign, coefficient, exponent, s)
                rows.append((name, 5, p, s, wire.hex(), '-', wire.hex(), text, '-', '-', text,
                             fixed_rule(sign, coefficient, exponent, s, 'AU')))
    p = 34
    for coefficient in (0, 1, 5, 12345, 10 ** 33, 10 ** 34 - 1, 2 ** 113 - 1):
        for exponent in (0, -1, -2, -30, -63, -64, -65, -66, -98, -99, 29, 30, 31, 63, 64, 65, -6176, 6111):
            for sign in (0, 1):
                name = 'DECIMAL(floating):%s%de%d' % ('-' if sign else '', coefficient, exponent)
                wire = wire16(sign, coefficient, exponent)
                text = free_rule(sign, coefficient, exponent)
                rows.append((name, 5, p, FLOATING, wire.hex(), wire.hex(), wire.hex(), text, text, text, text,
                             free_rule(sign, coefficient, exponent, 'AU')))
    infinity = INFINITY[1].to_bytes(8, 'little') + INFINITY[0].to_bytes(8, 'little')
    refused = 'ERR:OVERFLOW:%d' % OVERFLOW
    for p, s in ((10, 2), (34, FLOATING)):
        rows.append(('DECIMAL(%d,%d):infinity' % (p, s), 5, p, s, infinity.hex(), infinity.hex() if s == FLOATING
                     else '-', infinity.hex(), refused, refused if s == FLOATING else '-',
                     refused if s == FLOATING else '-', refused, refused))
    return rows


def routes_with_rows():
    """Rows code route: the type codes and routes ('part', 'slot',
    'column', 'translator') that the table writes text on."""
    taken = set()
    for row in all_rows():
        for route, rules in (('part', (row[7],)), ('slot', (row[8], row[9])), ('column', (row[10],)),
                             ('translator', (row[11],))):
            if any(r not in ('-', 'NOTLISTED') for r in rules):
                taken.add((row[1], route))
    return sorted(taken)


def all_rows():
    return integer_rows() + floating_rows() + decimal_rows()


def rule_kinds(row):
    """The (route column, rule kind) pairs of a row: a refusal, a text
    rule, a layout that does not list the code."""
    return {(i, row[i].split(':')[0]) for i in range(7, 12) if row[i] != '-'}


def cases(count=120):
    """The rows of the slice (every row in a complete run), with a row of
    every type code and of every kind of rule on every route among them."""
    rows = all_rows()
    plan = sweep_plan.SweepPlan('number_text_writes')
    chosen = plan.slice(rows, count)
    for code in sorted({row[1] for row in rows}):
        if not any(row[1] == code for row in chosen):
            chosen.append(next(row for row in rows if row[1] == code))
    for kind in sorted(set().union(*(rule_kinds(row) for row in rows))):
        if not any(kind in rule_kinds(row) for row in chosen):
            chosen.append(next(row for row in rows if kind in rule_kinds(row)))
    print('number_text_writes: %d of %d values' % (len(chosen), len(rows)), file=sys.stderr)
    return chosen


if __name__ == '__main__':
    rows = all_rows()
    print(len(rows), 'values', file=sys.stderr)
    for row in rows[:3] + rows[-3:]:
        print(row)

"""The generator of numeric routing values: the canonical text that routing
must give for a number, and the text the server hashes for the value it
stores.

Two sources of numbers:
- texts bound to number columns (integer from text, fixed from text): a
  slice of every form of the number grammar of the text readers
  (translators/character/text_number_grammar.py: signs, leading and
  trailing zeros, exponents, blanks, lengths, the edges of every type's
  range), in every text host encoding;
- host numbers (every integer host type, DOUBLE, packed DECIMAL) at the
  edges of their range, -0.0 and 0.0, bound to every column letter their
  host type has a rule for.

The expected text is the rule's, written with Python's % formatting and
decimal. The server's text is the test server's own canonical text of the
value it stores (tests/server/routing.py), given for hash rows of number
columns: a routed row whose text differs from it would go, marked local
only, to a volume that does not hold it.

Rows for tests/support/PythonRows.hpp:
  form host value indicator letter fraction length mode expected server
with host and letter as numbers, value in hex ('-' when empty), mode H
(hash) or T (text only), expected and server 'x' + hex, or '-' for no text
(the rule rejects the value; the server cannot store it or is not asked).
"""
import decimal
import math
import os
import random
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..', '..', '..')
sys.path.insert(0, os.path.join(HERE, '..', 'translators', 'character'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'server'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'support'))
import text_number_grammar  # noqa: E402
import routing  # noqa: E402
import sqltypes  # noqa: E402
import values  # noqa: E402
from host_types import header_host_types  # noqa: E402

# The sample is drawn from this seed unless KELDOR_SWEEP_SEED names another;
# the test prints it with every failure.
SEED = int(os.environ.get('KELDOR_SWEEP_SEED') or 15107)
TEXTS_PER_FORM = 10

CODES = {name: value for value, name in header_host_types().items()}
WHITESPACE = b' \t\n\r'
MAX_TEXT_SCALE = 39
FLOATING = 0x7FFF

# Text host types of the number rules and the letters each takes numbers
# with: integer from text (I, B of scale 0), fixed from text (B).
TEXT_HOSTS = {'ASCII': 'IB', 'UTF8': 'IB', 'UCS2': 'IB', 'UCS2_SWAPPED': 'IB', 'CESU8': 'I'}
INTEGERS = {'INT1': 'b', 'UINT1': 'B', 'INT2': 'h', 'UINT2': 'H', 'INT4': 'i', 'UINT4': 'I', 'INT8': 'q',
            'UINT8': 'Q'}
# Host numbers and the column letters their rules take.
NUMBER_HOSTS = {**{name: ('CSVIFB' if struct.calcsize(f) <= 4 else 'CSVIB') for name, f in INTEGERS.items()},
                'DOUBLE': 'CSVIB', 'DECIMAL': 'IB'}
# Fraction and length of a B column: (fraction, length).
FIXED_COLUMNS = [(0, 10), (2, 10), (12, 10), (36, 38), (37, 38), (FLOATING, 38)]
TEXT_SCALES = [0, 2, 12, MAX_TEXT_SCALE, MAX_TEXT_SCALE + 1, FLOATING]


def hexed(data):
    return 'x' + data.hex() if data is not None else '-'


# ---- the rules, as the canonical text of each kind of value ------------------------------------------

def number_char(unit):
    """A character of a number text: UCS-2 units above one byte match nothing."""
    return unit if unit <= 0xFF else None


def run_end(chars, i, allowed):
    while i < len(chars) and chars[i] is not None and chars[i] in allowed:
        i += 1
    return i


def number_parts(units, text_only, scale):
    """Skip whitespace; the run of signs and digits as written; with a
    scale, a point and its fraction digits (at most scale of them); then
    only whitespace. The integer run and the fraction; b'' for a negative
    number in text-only mode (not for a negative zero: the server keeps
    "-0" at 0, not below every bound); None when rejected."""
    chars = [number_char(u) for u in units]
    i = run_end(chars, 0, WHITESPACE)
    if i == len(chars):
        return None
    end = run_end(chars, i, b'+-0123456789')
    integer, fraction = bytes(chars[i:end]), b''
    if scale and end < len(chars) and chars[end] == ord('.'):
        i, end = end + 1, run_end(chars, end + 1, b'0123456789')
        fraction = bytes(chars[i:end])
        if len(fraction) > scale:
            return None
    if run_end(chars, end, WHITESPACE) != len(chars):
        return None
    if text_only and integer.startswith(b'-') and (integer[1:] + fraction).strip(b'0'):
        return b''
    return integer, fraction


def integer_from_text(units, text_only):
    parts = number_parts(units, text_only, 0)
    return parts if not parts else parts[0]


def fixed_from_text(units, scale, text_only):
    """Integer part as written, '.', the fraction padded with zeros to the
    scale."""
    parts = number_parts(units, text_only, scale)
    return parts if not parts else parts[0] + b'.' + parts[1].ljust(scale, b'0')


SERVERS_INTEGER = re.compile(rb'-?(0|[1-9][0-9]*)')


def servers_form(text):
    """Whether the server writes the number of this text so: its integer
    part without '+' and leading zeros, and no minus before a zero."""
    integer = text.split(b'.')[0]
    return bool(SERVERS_INTEGER.fullmatch(integer)) and not (text.startswith(b'-') and not text.strip(b'-0.'))


def text_rule(units, letter, scale, text_only):
    """The text of the rules; a hash only of a text in the server's form
    (any other would place the row where the server does not)."""
    if letter == 'I' or scale == 0:
        text = integer_from_text(units, text_only)
    elif scale == FLOATING or scale > MAX_TEXT_SCALE:
        return None
    else:
        text = fixed_from_text(units, scale, text_only)
    if text is not None and not text_only and not servers_form(text):
        return None
    return text


def integer_rule(value, letter, fraction, length, text_only):
    """'%d' of the value; for B of a scale, '.' and that many zeros (s < p)."""
    scaled = letter == 'B' and fraction not in (0, FLOATING)
    if scaled and fraction >= length:
        return None
    if text_only and value < 0:
        return b''
    return b'%d.%s' % (value, b'0' * fraction) if scaled else b'%d' % value


def whole_double(value, text_only):
    """The value truncated to 32 bits ('%d'); hash mode takes whole values
    only. Text-only: a negative (or NaN) value is the empty text, a positive
    one beyond 32 bits has none."""
    if math.isnan(value) or not -2 ** 31 - 1 < value < 2 ** 31:
        truncated = -2 ** 31
    else:
        truncated = int(value)
    if text_only:
        if value >= 2 ** 31:
            return None
        return b'' if truncated < 0 else b'%d' % truncated
    if math.isnan(value) or truncated != value:
        return None
    return b'%d' % truncated


def double_rule(value, letter, fraction, text_only):
    if letter != 'B':
        return whole_double(value, text_only)
    if not text_only:
        return whole_double(value, False) if fraction == 0 else None
    if math.isnan(value) or value < 0:
        return b''
    # A zero is 0 whatever its sign.
    return (b'%.*f' % (min(fraction, 64), value + 0.0))[:31]


def packed_rule(digits, scale, negative, letter, fraction, length, text_only):
    """B: the digits as a decimal of the value's scale, widened to the
    column's; I: the whole number (no fraction digit may be set)."""
    cs = 0 if fraction == FLOATING else fraction
    if letter == 'B' and (length < cs or cs < scale):
        return None
    negative = negative and int(digits) != 0  # a zero has no sign
    if text_only and negative:
        return b''
    exact = decimal.Context(prec=400)
    number = decimal.Decimal(digits).scaleb(-scale, context=exact)
    if letter == 'I':
        if number != number.to_integral_value():
            return None
        return str(-int(number) if negative else int(number)).encode()
    text = (format(number.quantize(decimal.Decimal(1).scaleb(-cs), context=exact), 'f') if (scale or cs)
            else str(int(number)))
    return ('-' if negative else '').encode() + text.encode()


# ---- the server's text ---------------------------------------------------------------------------------

def column_of(letter, fraction, length, host):
    if letter == 'I':
        return sqltypes.parse('BIGINT' if host in ('INT8', 'UINT8') else 'INT')
    if letter == 'B' and fraction != FLOATING:
        return sqltypes.parse('DECIMAL(%d,%d)' % (max(length, fraction + 1), fraction))
    return None


def beyond_every_column(value):
    """A number far past every numeric column (an exponent of thousands of
    digits): the server refuses it, and its test double would spend
    minutes writing it out as an integer first."""
    try:
        number = decimal.Decimal(value.strip() if isinstance(value, str) else value)
    except (decimal.InvalidOperation, ValueError, TypeError):
        return False
    return number.is_finite() and number != 0 and abs(number.adjusted()) > 400


def server_text(value, letter, fraction, length, host):
    """What the test server hashes for the value it stores in a column of
    that letter, or None (not a number column, or no value stored)."""
    column = column_of(letter, fraction, length, host)
    if column is None or beyond_every_column(value):
        return None
    try:
        stored = values.from_storage(values.to_storage(value, column), column)
    except Exception:  # the server refuses the value: no row to place
        return None
    return routing.canonical_text(letter, stored, column)


# ---- rows ---------------------------------------------------------------------------------------------

def decoded_text(text):
    try:
        return text.decode('utf-8')
    except UnicodeDecodeError:
        return text.decode('latin-1')


def units_of(text, host):
    """The text's characters as code units of the host encoding, and its
    bytes; None when the host cannot carry it."""
    if host in ('ASCII', 'UTF8', 'CESU8'):
        return list(text), text
    decoded = decoded_text(text)
    big = decoded.encode('utf-16-be', 'surrogatepass')
    units = [int.from_bytes(big[k:k + 2], 'big') for k in range(0, len(big), 2)]
    return units, (big if host == 'UCS2' else decoded.encode('utf-16-le', 'surrogatepass'))


def sampled_texts(rng):
    """(form, text, host): TEXTS_PER_FORM texts of every form (every text
    that once read wrongly), each in the next text host type in turn."""
    by_form = {}
    for form, text in dict.fromkeys(text_number_grammar.grammar()):
        by_form.setdefault(form, []).append(text)
    hosts = list(TEXT_HOSTS)
    k = 0
    for form in text_number_grammar.FORMS:
        texts = by_form.get(form, [])
        chosen = texts if form == 'found' else rng.sample(texts, min(TEXTS_PER_FORM, len(texts)))
        for text in chosen:
            yield form, text, hosts[k % len(hosts)]
            k += 1


def text_rows(rng):
    for form, text, host in sampled_texts(rng):
        units, data = units_of(text, host)
        for letter in TEXT_HOSTS[host]:
            scales = [0] if letter == 'I' else [rng.choice(TEXT_SCALES), 2]
            for scale in dict.fromkeys(scales):
                for mode in 'HT':
                    expected = text_rule(units, letter, scale, mode == 'T')
                    server = server_text(decoded_text(text), letter, scale, 38, host) if mode == 'H' else None
                    yield (form, CODES[host], data.hex() or '-', len(data), ord(letter), scale, 38, mode,
                           hexed(expected), hexed(server))


def integer_edges(name):
    f = INTEGERS[name]
    bits = 8 * struct.calcsize(f)
    low, high = (-2 ** (bits - 1), 2 ** (bits - 1) - 1) if f.islower() else (0, 2 ** bits - 1)
    return sorted({low, low + 1, -1 if low < 0 else 1, 0, 1, 7, high - 1, high})


DOUBLES = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 42.0, 12.25, 2.0 ** 31 - 1, 2.0 ** 31, 2.0 ** 31 - 0.5, -2.0 ** 31,
           -2.0 ** 31 - 1, 1e10, -1e10, 5e-324, -5e-324, sys.float_info.max, math.inf, -math.inf, math.nan]
# Packed values: digits, scale, sign nibble.
PACKED = [('0', 0, 0xC), ('0', 0, 0xD), ('00', 0, 0xD), ('000', 2, 0xD), ('1', 0, 0xF), ('12345', 2, 0xC),
          ('12345', 2, 0xB), ('9' * 38, 0, 0xC), ('9' * 38, 37, 0xD), ('1' + '0' * 37, 0, 0xA), ('12300', 2, 0xE),
          ('00001', 2, 0xC)]


def packed_bytes(digits, sign):
    nibbles = [int(d) for d in digits] + ([0] if len(digits) % 2 == 0 else []) + [sign]
    return bytes(nibbles[k] << 4 | nibbles[k + 1] for k in range(0, len(nibbles), 2))


def letter_columns(letter):
    """(fraction, length) of the columns of a letter."""
    return FIXED_COLUMNS if letter == 'B' else [(0, 38)]


def value_rows():
    for name in INTEGERS:
        for value in integer_edges(name):
            data = struct.pack('<' + INTEGERS[name], value)
            for letter in NUMBER_HOSTS[name]:
                for fraction, length in letter_columns(letter):
                    for mode in 'HT':
                        expected = integer_rule(value, letter, fraction, length, mode == 'T')
                        server = server_text(value, letter, fraction, length, name) if mode == 'H' else None
                        yield ('edge', CODES[name], data.hex(), len(data), ord(letter), fraction, length, mode,
                               hexed(expected), hexed(server))
    for value in DOUBLES:
        data = struct.pack('<d', value)
        for letter in NUMBER_HOSTS['DOUBLE']:
            for fraction, length in letter_columns(letter):
                for mode in 'HT':
                    expected = double_rule(value, letter, fraction, mode == 'T')
                    finite = math.isfinite(value)
                    server = (server_text(decimal.Decimal(value), letter, fraction, length, 'DOUBLE')
                              if mode == 'H' and finite else None)
                    yield ('edge', CODES['DOUBLE'], data.hex(), 8, ord(letter), fraction, length, mode,
                           hexed(expected), hexed(server))
    for digits, scale, sign in PACKED:
        data = packed_bytes(digits, sign)
        indicator = 0x40000000 | len(digits) << 8 | scale
        negative = sign in (0xB, 0xD)
        number = decimal.Decimal(digits).scaleb(-scale) * (-1 if negative else 1)
        for letter in NUMBER_HOSTS['DECIMAL']:
            for fraction, length in letter_columns(letter):
                for mode in 'HT':
                    expected = packed_rule(digits, scale, negative, letter, fraction, length, mode == 'T')
                    server = server_text(number, letter, fraction, length, 'DECIMAL') if mode == 'H' else None
                    yield ('edge', CODES['DECIMAL'], data.hex(), indicator, ord(letter), fraction, length, mode,
                           hexed(expected), hexed(server))


# Range partitioned tables of three volumes, one for each kind of number
# column: (declared type, partitioning clause).
RANGE_TABLES = {
    'int': ('INT', 'RANGE (k) (PARTITION 0 <= VALUES < 10, PARTITION 10 <= VALUES < 128, PARTITION VALUE = 255, '
                   'PARTITION 1000 <= VALUES < 2147483647, PARTITION OTHERS)'),
    'fixed': ('DECIMAL(10,2)', 'RANGE (k) (PARTITION 0 <= VALUES < 10.5, PARTITION 10.5 <= VALUES < 100, '
                               'PARTITION 100 <= VALUES < 99999999.99, PARTITION OTHERS)'),
}


def range_table(name):
    declared, clause = RANGE_TABLES[name]
    return routing.parse_partitioning('t', clause, {'K': ('k', sqltypes.parse(declared))}, 3)


def range_part(name):
    """The hex of the server's partition information for the table."""
    import routing_oracle
    return [(routing_oracle.partition_part(range_table(name)).hex(),)]


def server_volume(table, value):
    """The volume the server stores the value on, 0 when it stores none."""
    column = table.columns[0][1]
    if beyond_every_column(value):
        return 0
    try:
        stored = values.from_storage(values.to_storage(value, column), column)
    except Exception:  # the server refuses the value: no row to place
        return 0
    number = table.partition_of([stored])
    return table.volume_of_partition(number) if number else 0


def range_cases():
    """Rows table host value indicator volume: the sampled texts and the
    host numbers bound to each range table's column, with the server's
    volume of each."""
    tables = {name: range_table(name) for name in RANGE_TABLES}
    for _, text, host in sampled_texts(random.Random(SEED)):
        _, data = units_of(text, host)
        for name, table in tables.items():
            yield name, CODES[host], data.hex() or '-', len(data), server_volume(table, decoded_text(text))
    numbers = []
    for name in ('INT1', 'UINT1', 'INT4', 'INT8'):
        for v in sorted(set(integer_edges(name) + [9, 10, 127, 128, 255, 999, 1000])):
            try:
                numbers.append((name, struct.pack('<' + INTEGERS[name], v), v))
            except struct.error:  # beyond the host type
                continue
    numbers += [('DOUBLE', struct.pack('<d', v), decimal.Decimal(v)) for v in DOUBLES + [10.5, 10.25, 99.99]
                if math.isfinite(v)]
    for host, data, value in numbers:
        for name, table in tables.items():
            yield name, CODES[host], data.hex(), len(data), server_volume(table, value)
    for digits, scale, sign in PACKED:
        number = decimal.Decimal(digits).scaleb(-scale) * (-1 if sign in (0xB, 0xD) else 1)
        indicator = 0x40000000 | len(digits) << 8 | scale
        for name, table in tables.items():
            yield name, CODES['DECIMAL'], packed_bytes(digits, sign).hex(), indicator, server_volume(table, number)


def cases():
    """Every row of the table: the slice of texts and every host number."""
    rng = random.Random(SEED)
    yield from text_rows(rng)
    yield from value_rows()


def seed():
    return [(SEED,)]


def forms():
    """The forms of the number grammar, one a row."""
    return [(form,) for form in text_number_grammar.FORMS]


def host_types():
    """Rows value name letters kind: every host type the generator gives
    numbers of, with the column letters it gives them for; kind 'text' for
    texts of the grammar, 'number' for host numbers."""
    rows = [(CODES[name], name, letters, 'text') for name, letters in TEXT_HOSTS.items()]
    rows += [(CODES[name], name, letters, 'number') for name, letters in NUMBER_HOSTS.items()]
    return sorted(rows)


if __name__ == '__main__':
    n = sum(1 for _ in cases())
    print(n, 'rows', file=sys.stderr)

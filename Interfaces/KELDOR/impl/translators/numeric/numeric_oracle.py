"""Oracle tables for the numeric translator tests, from Python's int,
float, struct and decimal and the independent packers of decimal_oracle.
Rows are blank-separated fields (see tests/support/PythonRows.hpp)."""

import decimal
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', '..', 'Encoding'))
import decimal_oracle  # noqa: E402

HOST_INTEGERS = [('INT1', 8, True), ('INT2', 16, True), ('INT4', 32, True), ('INT8', 64, True),
                 ('UINT1', 8, False), ('UINT2', 16, False), ('UINT4', 32, False), ('UINT8', 64, False)]
WIRE_INTEGERS = {'TINYINT': (8, False), 'SMALLINT': (16, True), 'INT': (32, True), 'BIGINT': (64, True)}


def host_range(bits, signed):
    return (-2 ** (bits - 1), 2 ** (bits - 1) - 1) if signed else (0, 2 ** bits - 1)


def wire_values(wire):
    lo, hi = host_range(*WIRE_INTEGERS[wire])
    values = {lo, hi, 0, 1, -1, 2 ** 53 + 1, 2 ** 53 + 3, 12345678901234567, 12345678901234565, -5}
    for _, bits, signed in HOST_INTEGERS:
        a, b = host_range(bits, signed)
        values |= {a - 1, a, b, b + 1}
    return sorted(v for v in values if lo <= v <= hi)


def float32_of_int(v):
    """The float nearest to v, ties to even, rounded once."""
    m = abs(v)
    if m.bit_length() > 24:
        shift = m.bit_length() - 24
        q, r = divmod(m, 1 << shift)
        half = 1 << (shift - 1)
        if r > half or (r == half and q & 1):
            q += 1
        m = q << shift
    return struct.unpack('<f', struct.pack('<f', float(-m if v < 0 else m)))[0]


def integer_outputs(wire):
    """value hosttype result: 'OK <value>' or 'OVERFLOW <text>'."""
    rows = []
    for v in wire_values(wire):
        for name, bits, signed in HOST_INTEGERS:
            lo, hi = host_range(bits, signed)
            rows.append((v, name, 'OK' if lo <= v <= hi else 'OVERFLOW', v))
    return rows


def floating_of_integers(wire):
    """value, float bits (rounded once), double bits."""
    return [(v, '%08x' % struct.unpack('<I', struct.pack('<f', float32_of_int(v)))[0],
             '%016x' % struct.unpack('<Q', struct.pack('<d', float(v)))[0]) for v in wire_values(wire)]


def numeric_of_integers(wire):
    """value, sign byte, the 16 magnitude bytes from int.to_bytes."""
    return [(v, 0 if v < 0 else 1, abs(v).to_bytes(16, 'little').hex()) for v in wire_values(wire)]


def packed_of_integers(wire):
    """value p s result packed-hex for a few DECIMAL(p, s)."""
    rows = []
    for v in wire_values(wire):
        digits = [int(c) for c in str(abs(v))] if v else []
        for p, s in ((7, 2), (4, 2), (20, 0), (38, 10), (1, 0), (15, 3)):
            rc, nibbles = decimal_oracle.bcd_pack(1 if v < 0 else 0, digits, len(digits), p, s)
            rows.append((v, p, s, rc, nibbles))
    return rows


def decfloat_of_integers(wire):
    """value, bid64 and dpd64 words (rounded half even), 'OK' or 'TRUNC',
    and the decimal128 words."""
    ctx = decimal.Context(prec=16, rounding=decimal.ROUND_HALF_EVEN, traps=[])
    rows = []
    for v in wire_values(wire):
        ctx.clear_flags()
        d = ctx.create_decimal(v)
        s, c, e = decimal_oracle.triple(d)
        hi, lo = decimal_oracle.bid128(1 if v < 0 else 0, abs(v), 0)
        rows.append((v, '%x' % decimal_oracle.bid64(s, c, e), '%x' % decimal_oracle.dpd64(s, c, e),
                     'TRUNC' if ctx.flags[decimal.Inexact] else 'OK', '%x' % hi, '%x' % lo))
    return rows


def _floating_values(kind):
    import random
    rnd = random.Random(6 if kind == 'REAL' else 7)
    values = [0.0, -0.0, 0.5, -0.5, 127.0, 127.5, -128.0, -128.5, 254.9, 255.0, 255.5, 2147483647.5, -2147483648.0,
              2147483520.0, 2147483648.0, 4294967040.0, 4294967296.0, 2.0 ** 63, 2.0 ** 63 - 1024, 2.0 ** 64,
              2.0 ** 64 - 2048, 9223371487098961920.0, 18446742974197923840.0, 1.5, -2.5, 0.05, 100.0, 123.456,
              1e300, 1e-300, float('inf'), float('-inf'), float('nan')]
    values += [rnd.uniform(-1e6, 1e6) for _ in range(20)] + [rnd.uniform(-1e20, 1e20) for _ in range(10)]
    if kind == 'REAL':
        values = [struct.unpack('<f', struct.pack('<f', v))[0] for v in values if v != v or abs(v) < 3.4e38 or abs(v) == float('inf')]
        return [('%08x' % struct.unpack('<I', struct.pack('<f', v))[0], v) for v in values]
    return [('%016x' % struct.unpack('<Q', struct.pack('<d', v))[0], v) for v in values]


def floating_integer_outputs(kind):
    """bits hosttype result value-or-text: OK with the value cut toward zero,
    OVERFLOW with the "%G" text, INVALID for NaN."""
    rows = []
    for bits, v in _floating_values(kind):
        for name, width, signed in HOST_INTEGERS:
            lo, hi = host_range(width, signed)
            if v != v:
                rows.append((bits, name, 'INVALID', '-'))
            elif abs(v) != float('inf') and lo <= v <= hi:
                rows.append((bits, name, 'OK', int(v)))
            else:
                rows.append((bits, name, 'OVERFLOW', '%G' % v))
    return rows


def floating_packed(kind):
    """bits p s result packed-hex: digits of "%16.16e" (REAL "%e"), dropped
    digits reported whatever their values; an infinity overflows, NaN is no
    number."""
    rows = []
    fmt = '%16.16e' if kind == 'DOUBLE' else '%e'
    for bits, v in _floating_values(kind):
        for p, s in ((5, 2), (3, 1), (3, 2), (2, 0), (38, 20), (15, 3)):
            if v != v:
                rows.append((bits, p, s, 'INVALID', '-'))
                continue
            if abs(v) == float('inf'):
                rows.append((bits, p, s, 'OVERFLOW', '-'))
                continue
            mantissa, exp = (fmt % v).split('e')
            text = mantissa.lstrip('-').lstrip('0')
            point = text.index('.') if '.' in text else len(text)
            digits = [int(c) for c in text if c != '.']
            e = point + int(exp)
            rc, nibbles = decimal_oracle.bcd_pack(1 if v < 0 else 0, digits, e, p, s)
            if rc != 'OVERFLOW' and len(digits) - e > s:
                rc = 'TRUNC'
            rows.append((bits, p, s, rc, nibbles))
    return rows


def _decimal_values():
    import random
    rnd = random.Random(105)
    texts = ['127', '128', '-128', '-129', '255', '256', '260', '18446744073709551615', '18446744073709551616',
             '9223372036854775807', '9223372036854775810', '-9223372036854775808', '12.99', '-12.99', '0.5', '-0.5',
             '1E3', '5.00', '0', '-0.001', '123.4', '1.005', '1234.5', '123456', '1E39', '1E-39', '1.5', '-2.5']
    for _ in range(40):
        n = rnd.randint(1, 34)
        texts.append(('-' if rnd.randint(0, 1) else '') + str(rnd.randint(10 ** (n - 1), 10 ** n - 1)) +
                     'E' + str(rnd.randint(-40, 10)))
    rows = []
    for t in texts:
        d = decimal.Decimal(t)
        s, c, e = decimal_oracle.triple(d)
        rows.append((t, d, s, c, e))
    return rows


def _number_edges():
    """Values at the edges of the binary numbers a DECIMAL is read into:
    each integer type's limits, one beyond and a fraction inside; zeros
    with a sign or an exponent; the double's and the float's smallest
    subnormal, smallest normal and largest values, and values either side
    of where they round to zero or to infinity."""
    texts = ['-0', '0E+5', '-0E-3', '1E-400', '-1E-400', '1E+400', '-1E+400', '4.9406564584124654E-324',
             '-4.9406564584124654E-324', '2.4703282292062327E-324', '2.4703282292062328E-324',
             '2.2250738585072009E-308', '2.2250738585072014E-308', '1.7976931348623157E+308',
             '-1.7976931348623158E+308', '1.7976931348623159E+308', '3.4028234663852886E+38',
             '3.4028234663852885E+38', '-3.5E+38', '1.1754943508222875E-38', '1.1754943508222876E-38',
             '1.4012984643248171E-45', '1E-39']
    for _, bits, signed in HOST_INTEGERS:
        low, high = host_range(bits, signed)
        texts += [str(low - 1), str(low), str(high), str(high + 1), str(high) + '.9', '%d.9' % low if low else '-0.9']
    return [(t, decimal.Decimal(t)) + decimal_oracle.triple(decimal.Decimal(t)) for t in texts]


def decimal_integer_outputs():
    """hi lo host result value: OK/TRUNC with the value cut toward zero,
    OVERFLOW with the value text."""
    rows = []
    for t, d, s, c, e in _decimal_values() + _number_edges():
        hi, lo = decimal_oracle.bid128(s, c, e)
        for name, width, signed in HOST_INTEGERS:
            lo_, hi_ = host_range(width, signed)
            cut = int(d)  # toward zero
            if c != 0 and ((s and not signed) or not lo_ <= cut <= hi_):
                rows.append(('%x' % hi, '%x' % lo, name, 'OVERFLOW', decimal_oracle.simple_string(s, c, e)))
            else:
                rows.append(('%x' % hi, '%x' % lo, name, 'TRUNC' if e < 0 and c != 0 else 'OK', cut))
    return rows


def decimal_floating_outputs():
    """hi lo, double bits or OVERFLOW, float bits (through the double) or
    OVERFLOW. Python's float() rounds correctly; a value that does not fit
    (a non-zero one that becomes zero or infinite) overflows, and a zero
    coefficient is +0.0 whatever its sign."""
    rows = []
    for t, d, s, c, e in _decimal_values() + _number_edges():
        hi, lo = decimal_oracle.bid128(s, c, e)
        v = float(d) if c != 0 else 0.0
        dbl = 'OVERFLOW' if c != 0 and (v == 0.0 or abs(v) == float('inf')) else '%016x' % struct.unpack('<Q', struct.pack('<d', v))[0]
        if dbl == 'OVERFLOW' or not (abs(v) < 3.4028234663852886e+38 and (v == 0.0 or abs(v) > 1.1754943508222875e-38)):
            flt = 'OVERFLOW'
        else:
            flt = '%08x' % struct.unpack('<I', struct.pack('<f', v))[0]
        rows.append(('%x' % hi, '%x' % lo, dbl, flt))
    return rows


def decimal_fixed_texts():
    """hi lo p s result text: the DECIMAL(p, s) text cut toward zero at s
    places, also for values with more integer digits than p."""
    import random
    rnd = random.Random(5)
    rows = []
    for t, d, s, c, e in _decimal_values():
        hi, lo = decimal_oracle.bid128(s, c, e)
        for p, sc in ((5, 2), (10, 0), (38, 6), (20, 12)):
            q = d.quantize(decimal.Decimal(1).scaleb(-sc), rounding=decimal.ROUND_DOWN, context=decimal.Context(prec=200))
            text = format(q, 'f')
            if c == 0 or q == 0 and not s:
                text = text.lstrip('-')
            rc = 'TRUNC' if c and -e > sc else 'OK'
            rows.append(('%x' % hi, '%x' % lo, p, sc, rc, text))
        rnd.random()
    return rows


def decimal_packed():
    """hi lo p s result packed-hex."""
    rows = []
    for t, d, s, c, e in _decimal_values():
        hi, lo = decimal_oracle.bid128(s, c, e)
        digits = [int(x) for x in str(c)] if c else []
        for p, sc in ((5, 2), (15, 3), (29, 3), (38, 0), (2, 0)):
            rc, nibbles = decimal_oracle.bcd_pack(s, digits, len(digits) + e, p, sc)
            if rc != 'OVERFLOW' and digits and len(digits) - (len(digits) + e) > sc:
                rc = 'TRUNC'  # dropped digits are reported whatever their values
            rows.append(('%x' % hi, '%x' % lo, p, sc, rc, nibbles))
    return rows


def check_floating_forms(pairs):
    """Rows of mismatches between the floating text form and the value."""
    bad = []
    for hi, lo, text in pairs:
        word = (int(hi, 16) << 64) | int(lo, 16)
        sign, exp, coef = word >> 127, ((word >> 113) & 0x3FFF) - 6176, word & (2 ** 113 - 1)
        value = decimal.Decimal((sign, tuple(map(int, str(coef))), exp))
        if decimal.Decimal(text) != value:
            bad.append((hi, lo, text))
    return bad

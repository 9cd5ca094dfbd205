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
    """value, bid64 and dpd64 words (rounded half even to 16 digits, which
    is not reported), 'OK', and the decimal128 words."""
    ctx = decimal.Context(prec=16, rounding=decimal.ROUND_HALF_EVEN, traps=[])
    rows = []
    for v in wire_values(wire):
        d = ctx.create_decimal(v)
        s, c, e = decimal_oracle.triple(d)
        hi, lo = decimal_oracle.bid128(1 if v < 0 else 0, abs(v), 0)
        rows.append((v, '%x' % decimal_oracle.bid64(s, c, e), '%x' % decimal_oracle.dpd64(s, c, e),
                     'OK', '%x' % hi, '%x' % lo))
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


# decimal64 as IEEE 754 defines it: 16 digits, subnormals below 1E-383.
DECIMAL64 = decimal.Context(prec=16, Emin=-383, Emax=384, clamp=1, rounding=decimal.ROUND_HALF_EVEN, traps=[])


def _decimal_of_double(v):
    """The decimal a DOUBLE value becomes: its exact value rounded half even
    to 17 significant digits. The digit count the quantum is taken from is
    one short for a power of ten (which so keeps 18 digits) and 0 for a zero
    (which gets the exponent -17 and keeps its sign)."""
    exact = decimal.Decimal(v)
    if exact == 0:
        return decimal.Decimal((exact.is_signed(), (0,), -17))
    power_of_ten = exact.normalize().as_tuple().digits == (1,)
    quantum = decimal.Decimal((0, (1,), exact.adjusted() - (17 if power_of_ten else 16)))
    return exact.quantize(quantum, rounding=decimal.ROUND_HALF_EVEN, context=decimal.Context(prec=40))


def _decimal_of_real(v):
    """The decimal a REAL value becomes: rounded half even to seven fraction
    digits; None when that takes more than the 34 digits of a decimal128."""
    q = decimal.Decimal(v).quantize(decimal.Decimal('1E-7'), rounding=decimal.ROUND_HALF_EVEN,
                                    context=decimal.Context(prec=200))
    return q if len(q.as_tuple().digits) <= 34 else None


def decimal_float_bytes(d):
    """The four host forms of a decimal: the decimal64 outcome (OK, TRUNC
    for a value that lost digits below decimal64's normal range, OVERFLOW
    beyond it) with its BID and DPD bytes, and the BID and DPD bytes of the
    decimal128. Bytes as the host buffer holds them (little-endian words,
    the low word first)."""
    DECIMAL64.clear_flags()
    d64 = DECIMAL64.create_decimal(d)
    if DECIMAL64.flags[decimal.Overflow]:
        outcome, bid64, dpd64 = 'OVERFLOW', '-', '-'
    else:
        outcome = 'TRUNC' if DECIMAL64.flags[decimal.Underflow] else 'OK'
        s, c, e = decimal_oracle.triple(d64)
        bid64 = decimal_oracle.bid64(s, c, e).to_bytes(8, 'little').hex()
        dpd64 = decimal_oracle.dpd64(s, c, e).to_bytes(8, 'little').hex()
    s, c, e = decimal_oracle.triple(d)

    def words(hi, lo):
        return (lo.to_bytes(8, 'little') + hi.to_bytes(8, 'little')).hex()
    return outcome, bid64, dpd64, words(*decimal_oracle.bid128(s, c, e)), words(*decimal_oracle.dpd128(s, c, e))


def decimal_float_reads():
    """One table of values read into the decimal floating-point host types:
    name, type code, precision, scale, the value bytes of a result part
    (without an indicator byte) and of a row slot (a fixed-scale DECIMAL's
    digit array), then the decimal64 outcome, BID and DPD bytes and the
    decimal128 BID and DPD bytes; or 'INVALID' for a value without a
    decimal form. Rounding to the form's digits is no truncation."""
    import random
    rnd = random.Random(64)
    rows = []

    def add(name, code, p, s, part, slot, d):
        forms = ('INVALID', '-', '-', '-', '-') if d is None else decimal_float_bytes(d)
        rows.append((name, code, p, s, part.hex(), slot.hex()) + forms)

    doubles = [1e300, 0.1, 1 / 3, -2 / 3, 0.5, -2.5, 123.456, 0.29, 1.0, 1e16, 1e22, 9007199254740994.0,
               12345678901234568.0,
               5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1e-300, 0.0, -0.0,
               float('nan'), float('inf'), float('-inf')]
    doubles += [struct.unpack('<d', struct.pack('<Q', rnd.getrandbits(64)))[0] for _ in range(20)]
    for v in doubles:
        wire = struct.pack('<d', v)
        finite = v == v and abs(v) != float('inf')
        add('DOUBLE:' + repr(v), 7, 0, 0, wire, wire, _decimal_of_double(v) if finite else None)

    reals = [0.1, 1 / 3, 1.5, -2.5, 16777217.0, 1e20, 1e26, 1e27, 3.4028234663852886e38, 1e-30, -1e-30, 0.0, -0.0,
             float('nan'), float('inf')]
    reals += [rnd.uniform(-1e12, 1e12) for _ in range(10)] + [rnd.uniform(-1, 1) for _ in range(10)]
    for v in reals:
        wire = struct.pack('<f', v)
        f = struct.unpack('<f', wire)[0]
        finite = f == f and abs(f) != float('inf')
        add('REAL:' + repr(f), 6, 0, 0, wire, wire, _decimal_of_real(f) if finite else None)

    for v in (0, 1, -1, 9999999999999999, 99999999999999999, 2 ** 53 + 1, 12345678901234565, 12345678901234575,
              -12345678901234567, 2 ** 63 - 1, -2 ** 63):
        wire = struct.pack('<q', v)
        add('BIGINT:%d' % v, 4, 0, 0, wire, wire, decimal.Decimal(v))

    for text in ('1234567890123456789', '9999999999999999999999999999999999', '12345678901234565E-5', '5E-1',
                 '-0', '1E6000', '-1E6000', '1E-6000', '1234E-393', '12345678901234567E-400', '-1.5E-383'):
        d = decimal.Decimal(text)
        s, c, e = decimal_oracle.triple(d)
        hi, lo = decimal_oracle.bid128(s, c, e)
        wire = lo.to_bytes(8, 'little') + hi.to_bytes(8, 'little')
        add('DECIMAL:' + text, 5, 34, 32767, wire, wire, d)

    # A fixed scale: the row slot carries the digit array (a sign byte and
    # 16 magnitude bytes for a precision of 38).
    for magnitude, negative in ((12345, False), (12345678901234567890, True), (12345678901234565, False),
                                (10 ** 34 - 1, False)):
        d = decimal.Decimal((negative, tuple(map(int, str(magnitude))), -2))
        hi, lo = decimal_oracle.bid128(int(negative), magnitude, -2)
        wire = lo.to_bytes(8, 'little') + hi.to_bytes(8, 'little')
        slot = bytes([0x80 if negative else 0]) + magnitude.to_bytes(16, 'little')
        add('DECIMAL(38,2):%s' % d, 5, 38, 2, wire, slot, d)
    return rows

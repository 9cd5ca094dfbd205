"""Independent oracle for the decimal value type's tests: Python's decimal
module (precision 34, decimal128 exponents), a BID64/BID128 packer and a
densely packed decimal encoder written from the IEEE 754-2008 declet table.
Every function returns rows of fields for tests/support/PythonRows.hpp."""

import decimal
import random
import struct

CTX = decimal.Context(prec=34, Emin=-6143, Emax=6144, rounding=decimal.ROUND_HALF_EVEN)
BIAS128, BIAS64 = 6176, 398
NULL_FLAG = 'x'


def bid128(sign, coef, exp):
    """The two words (hi, lo) of a finite decimal128 in binary-integer form."""
    assert 0 <= coef < 2 ** 113 and -BIAS128 <= exp <= 6111
    word = (sign << 127) | ((exp + BIAS128) << 113) | coef
    return word >> 64, word & (2 ** 64 - 1)


def bid64(sign, coef, exp):
    assert 0 <= coef < 10 ** 16 and -BIAS64 <= exp <= 369
    if coef < 2 ** 53:
        return (sign << 63) | ((exp + BIAS64) << 53) | coef
    return (sign << 63) | (3 << 61) | ((exp + BIAS64) << 51) | (coef & (2 ** 51 - 1))


def declet(d):
    """Ten bits for three digits (hundreds first), IEEE 754-2008 table 3.3."""
    a, b, c = d // 100, d // 10 % 10, d % 10
    bit = lambda x, i: (x >> i) & 1  # i: 2, 1, 0 for the bits below the top one
    big = (a >= 8, b >= 8, c >= 8)
    a1, a2, a3 = bit(a, 2), bit(a, 1), bit(a, 0)
    b1, b2, b3 = bit(b, 2), bit(b, 1), bit(b, 0)
    c1, c2, c3 = bit(c, 2), bit(c, 1), bit(c, 0)
    table = {
        (False, False, False): [a1, a2, a3, b1, b2, b3, 0, c1, c2, c3],
        (False, False, True): [a1, a2, a3, b1, b2, b3, 1, 0, 0, c3],
        (False, True, False): [a1, a2, a3, c1, c2, b3, 1, 0, 1, c3],
        (True, False, False): [c1, c2, a3, b1, b2, b3, 1, 1, 0, c3],
        (True, True, False): [c1, c2, a3, 0, 0, b3, 1, 1, 1, c3],
        (True, False, True): [b1, b2, a3, 0, 1, b3, 1, 1, 1, c3],
        (False, True, True): [a1, a2, a3, 1, 0, b3, 1, 1, 1, c3],
        (True, True, True): [0, 0, a3, 1, 1, b3, 1, 1, 1, c3],
    }
    value = 0
    for b_ in table[big]:
        value = (value << 1) | b_
    return value


def dpd(sign, coef, exp, digits, bias, exp_cont_bits):
    """A decimal64 (16 digits) or decimal128 (34 digits) in DPD form."""
    lead, rest = coef // 10 ** (digits - 1), coef % 10 ** (digits - 1)
    biased = exp + bias
    top, cont = biased >> exp_cont_bits, biased & ((1 << exp_cont_bits) - 1)
    comb = (top << 3) | lead if lead < 8 else (3 << 3) | (top << 1) | (lead & 1)
    coefbits = 0
    for i in range((digits - 1) // 3):
        coefbits |= declet(rest // 10 ** (3 * i) % 1000) << (10 * i)
    width = 1 + 5 + exp_cont_bits + 10 * ((digits - 1) // 3)
    return (sign << (width - 1)) | (comb << (width - 6)) | (cont << (width - 6 - exp_cont_bits)) | coefbits


def dpd64(sign, coef, exp):
    return dpd(sign, coef, exp, 16, BIAS64, 8)


def dpd128(sign, coef, exp):
    word = dpd(sign, coef, exp, 34, BIAS128, 12)
    return word >> 64, word & (2 ** 64 - 1)


def triple(d):
    t = d.as_tuple()
    return t.sign, int(''.join(map(str, t.digits))), t.exponent


def simple_string(sign, coef, exp):
    """The type's own text form: 0.<digits>E<n + exp>, or 0 / -0."""
    if coef == 0:
        return '-0' if sign else '0'
    s = str(coef)
    return ('-' if sign else '') + '0.' + s + 'E' + str(len(s) + exp)


def _value_cases():
    rnd = random.Random(35)
    cases = [(0, 1, 0), (1, 1, 0), (0, 10 ** 34 - 1, 0), (1, 10 ** 34 - 1, -6176), (0, 10 ** 34 - 1, 6111),
             (0, 1, -6176), (0, 1, 6111), (1, 12345, -2), (0, 100, 0), (0, 5, 3)]
    for _ in range(60):
        n = rnd.randint(1, 34)
        cases.append((rnd.randint(0, 1), rnd.randint(10 ** (n - 1), 10 ** n - 1), rnd.randint(-6176, 6111 - 0)))
    return cases


def from_string_scientific():
    """Texts <sign><digits>E<exp>: the coefficient and exponent as written."""
    rows = []
    for sign, coef, exp in _value_cases():
        text = ('-' if sign else rnd_plus(coef)) + str(coef) + 'E' + str(exp)
        hi, lo = bid128(sign, coef, exp)
        rows.append((text.encode().hex(), 'OK', '%x' % hi, '%x' % lo, simple_string(sign, coef, exp)))
    return rows


def rnd_plus(coef):
    return '+' if coef % 3 == 0 else ''


def from_string_positional():
    """Point notation: trailing fraction zeros do not count; more than 34
    digits keep the first 34 (truncated toward zero) without a report."""
    rows = []
    rnd = random.Random(17)
    for _ in range(60):
        int_digits = rnd.randint(0, 34)
        frac_digits = rnd.randint(0, 40)
        ip = ''.join(rnd.choice('0123456789') for _ in range(int_digits)).lstrip('0')
        fp = ''.join(rnd.choice('0123456789') for _ in range(frac_digits))
        sign = rnd.randint(0, 1)
        text = ' ' * rnd.randint(0, 2) + ('-' if sign else '') + (ip or '0') + '.' + fp + '\t' * rnd.randint(0, 1)
        fp_sig = fp.rstrip('0')
        keep = max(0, 34 - len(ip))
        kept = fp_sig[:keep]
        rc = 'OK'
        coef = int(ip + kept or '0')
        exp = -len(kept)
        exact = decimal.Decimal(text.strip())
        got = decimal.Decimal((sign, tuple(map(int, str(coef))), exp))
        # the kept value is the text's value cut toward zero
        assert got == exact.quantize(decimal.Decimal((0, (1,), exp)), rounding=decimal.ROUND_DOWN, context=decimal.Context(prec=100)) or coef == 0
        hi, lo = bid128(sign, coef, exp)
        rows.append((text.encode().hex(), rc, '%x' % hi, '%x' % lo, simple_string(sign, coef, exp)))
    return rows


def dpd_cases():
    """A decimal128 (hi lo), its decimal64 forms rounded half even (result:
    OK, or TRUNC for a value that lost digits below decimal64's normal
    range; bid64, dpd64; '-' beyond decimal64's range), its DPD128 form and
    'exact' or 'rounded' for the decimal64 value."""
    rows = []
    rnd = random.Random(8)
    cases = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 9999999999999999, 369), (1, 9999999999999999, -398),
             (0, 8000000000000000, 0), (0, 2 ** 53, 0), (0, 10 ** 34 - 1, 6111), (1, 10 ** 34 - 1, -6176),
             (0, 888888888888888888888888888888888, 0), (0, 999, 0)]
    for _ in range(40):
        n = rnd.randint(1, 16)
        cases.append((rnd.randint(0, 1), rnd.randint(0, 10 ** n - 1), rnd.randint(-398, 369)))
    for _ in range(40):
        n = rnd.randint(17, 34)
        cases.append((rnd.randint(0, 1), rnd.randint(10 ** (n - 1), 10 ** n - 1), rnd.randint(-6176, 6111)))
    ctx64 = decimal.Context(prec=16, Emin=-383, Emax=384, clamp=1, rounding=decimal.ROUND_HALF_EVEN, traps=[])
    for sign, coef, exp in cases:
        hi, lo = bid128(sign, coef, exp)
        dhi, dlo = dpd128(sign, coef, exp)
        ctx64.clear_flags()
        d64 = ctx64.create_decimal(decimal.Decimal((sign, tuple(map(int, str(coef))), exp)))
        if d64.is_infinite():
            b64 = p64 = rc = '-'
        else:
            s, c, e = triple(d64)
            b64, p64 = '%x' % bid64(s, c, e), '%x' % dpd64(s, c, e)
            rc = 'TRUNC' if ctx64.flags[decimal.Underflow] else 'OK'
        exact = 'rounded' if ctx64.flags[decimal.Inexact] else 'exact'
        rows.append(('%x' % hi, '%x' % lo, rc, b64, p64, '%x' % dhi, '%x' % dlo, exact))
    return rows


def _finite_doubles():
    rnd = random.Random(64)
    values = [1.0, -1.0, 0.1, 1e-300, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 123.456, 1e16,
              1e17, 1e22, 9007199254740993.0, 0.5, 100.0, 1e300, 3.0e-5]
    for _ in range(100):
        values.append(struct.unpack('<d', struct.pack('<Q', rnd.getrandbits(63) | (rnd.getrandbits(1) << 63)))[0])
    return [v for v in values if v == v and abs(v) != float('inf')]


def _normalized(d):
    sign, coef, exp = triple(d)
    while coef and coef % 10 == 0:
        coef //= 10
        exp += 1
    return sign, coef, exp


def from_double():
    """bits of a double, then the value rounded half even to 17 significant
    digits, normalized (sign coef exp)."""
    rows = []
    for v in _finite_doubles():
        exact = decimal.Decimal(v)
        if exact == 0:
            rows.append(('%x' % struct.unpack('<Q', struct.pack('<d', v))[0], int(str(v).startswith('-')), 0, 0))
            continue
        q = exact.quantize(decimal.Decimal((0, (1,), exact.adjusted() - 16)), rounding=decimal.ROUND_HALF_EVEN,
                           context=decimal.Context(prec=40))
        sign, coef, exp = _normalized(q)
        rows.append(('%x' % struct.unpack('<Q', struct.pack('<d', v))[0], sign, coef, exp))
    return rows


def from_float():
    """bits of a float, then the value rounded half even to seven fraction
    digits (sign coef exp as stored, exponent -7), or 'invalid'."""
    rnd = random.Random(32)
    bits = [struct.unpack('<I', struct.pack('<f', v))[0]
            for v in (1.5, -1.5, 0.1, 1e-30, 3.4028234663852886e38, 1e26, 9.99e26, 1e27, -1e27, 16777217.0)]
    bits += [0x7F800000, 0xFF800000, 0x7FC00000, 0x00000001]
    bits += [rnd.getrandbits(32) for _ in range(80)]
    rows = []
    for b in bits:
        v = struct.unpack('<f', struct.pack('<I', b))[0]
        if v != v or abs(v) == float('inf'):
            rows.append(('%x' % b, 'invalid', 0, 0))
            continue
        q = decimal.Decimal(v).quantize(decimal.Decimal('1E-7'), rounding=decimal.ROUND_HALF_EVEN,
                                        context=decimal.Context(prec=200))
        sign, coef, exp = triple(q)
        if len(str(coef)) > 34:
            rows.append(('%x' % b, 'invalid', 0, 0))
        else:
            rows.append(('%x' % b, sign, coef, exp))
    return rows


def _random_format(rnd):
    """A packed DECIMAL(p, s) and a sign."""
    p = rnd.randint(1, 38)
    return p, rnd.randint(0, p), rnd.randint(0, 1)


def packed_cases():
    """precision scale bcd-hex -> sign coef exp (normalized value), 'zero'
    or 'false' (more than 34 significant digits)."""
    rnd = random.Random(3)
    rows = []
    for _ in range(60):
        p, s, sign = _random_format(rnd)
        digits = ''.join(rnd.choice('0123456789') for _ in range(rnd.randint(0, p))).rjust(p, '0')
        nibbles = ('0' if p % 2 == 0 else '') + digits + rnd.choice('bd' if sign else 'acef')
        coef = int(digits)
        if len(str(coef)) > 34:
            rows.append((p, s, nibbles, 'false', 0, 0))
        else:
            value = decimal.Decimal((sign, tuple(map(int, str(coef))), -s))
            rows.append((p, s, nibbles, sign, coef, -s) if coef else (p, s, nibbles, 'zero', 0, 0))
            assert value == decimal.Decimal((sign, tuple(map(int, digits)), -s))
    return rows


def numeric_cases():
    """ODBC numeric: val hex (16 bytes little-endian) and scale, the Python
    int.from_bytes magnitude, and the decimal128 the conversion must give."""
    rnd = random.Random(19)
    rows = []
    for _ in range(50):
        n = rnd.randint(0, 34)
        mag = rnd.randint(0, 10 ** n - 1)
        scale = rnd.randint(0, 34)
        val = mag.to_bytes(16, 'little')
        assert int.from_bytes(val, 'little') == mag
        sign = rnd.randint(0, 1)
        d = decimal.Decimal((sign, tuple(map(int, str(mag))), -scale))
        s, c, e = _normalized(d) if mag else (sign, 0, -scale)
        hi, lo = bid128(s, c, e)
        rows.append((val.hex(), scale, 1 - sign, '%x' % hi, '%x' % lo))
    return rows


def bcd_pack(sign, digits, point, p, s):
    """Packed DECIMAL(p, s) of 0.<digits> x 10^point cut toward zero, as hex,
    with 'OK', 'TRUNC' or 'OVERFLOW' (hex '-')."""
    value = decimal.Decimal((sign, tuple(digits) or (0,), point - len(digits)))
    ctx = decimal.Context(prec=400)
    cut = value.quantize(decimal.Decimal((0, (1,), -s)), rounding=decimal.ROUND_DOWN, context=ctx)
    magnitude = cut.copy_abs().scaleb(s, context=ctx)
    if digits and point > p - s:
        return 'OVERFLOW', '-'
    text = str(int(magnitude)).rjust(p, '0')
    nibbles = ('0' if p % 2 == 0 else '') + text + ('d' if sign else 'c')
    return ('TRUNC' if cut != value else 'OK'), nibbles


def packed_write_cases():
    """digits-hex point sign p s -> result packed-hex."""
    rnd = random.Random(29)
    rows = []
    for _ in range(120):
        p, s, sign = _random_format(rnd)
        n = rnd.randint(0, 34)
        digits = [rnd.randint(1, 9)] + [rnd.randint(0, 9) for _ in range(n - 1)] if n else []
        point = rnd.randint(-p, p + 2)
        rc, nibbles = bcd_pack(sign, digits, point, p, s)
        rows.append((bytes(digits).hex() or '-', point, sign, p, s, rc, nibbles))
    return rows


def free_text(sign, coef, exp):
    """The free text form from Python's decimal: its fixed notation while at
    most 64 places lie on either side of the point, else the digits with
    the adjusted exponent (one digit before the point for large values,
    "0." before all digits for small ones)."""
    if coef == 0:
        return '0'
    d = decimal.Decimal((sign, tuple(int(c) for c in str(coef)), exp))
    digits = str(coef)
    minus = '-' if sign else ''
    before_point = d.adjusted() + 1
    if before_point <= 0 and -exp > 64:
        return minus + '0.' + digits + 'E' + str(before_point)
    if before_point > 64:
        return minus + digits[0] + '.' + digits[1:] + 'E' + str(d.adjusted())
    return format(d, 'f')


def free_text_cases():
    """Rows hi lo text: the two words of a value and its free text form."""
    rnd = random.Random(104)
    cases = [(0, 0, 0), (1, 0, 0), (0, 0, -5), (1, 0, 40), (0, 1, 0), (1, 1, 0), (0, 150, -2), (1, 12345, -2),
             (0, 12, 2), (0, 1, -1), (1, 1, -64), (0, 1, -65), (0, 10 ** 34 - 1, -64), (0, 10 ** 34 - 1, -65),
             (0, 1, 63), (1, 1, 64), (0, 12, 63), (0, 12, 64), (1, 10 ** 34 - 1, 30), (0, 10 ** 34 - 1, 31),
             (0, 10 ** 34 - 1, 0), (1, 10 ** 34 - 1, -34), (0, 10 ** 33, -33), (0, 1, -6176), (1, 10 ** 34 - 1, 6111),
             (0, 5, -3), (0, 1234, -70)]
    for _ in range(80):
        n = rnd.randint(1, 34)
        cases.append((rnd.randint(0, 1), rnd.randint(10 ** (n - 1), 10 ** n - 1), rnd.randint(-120, 100)))
    rows = []
    for sign, coef, exp in cases:
        hi, lo = bid128(sign, coef, exp)
        rows.append(('%x' % hi, '%x' % lo, free_text(sign, coef, exp)))
    return rows


def fixed_text(sign, coef, exp, scale):
    """The fixed text form from Python's decimal: the value cut toward zero
    at `scale` places, in plain notation; a zero coefficient has no sign.
    'TRUNC' when the value has digits beyond the scale (its exponent below
    -scale), even zeros."""
    d = decimal.Decimal((sign, tuple(int(c) for c in str(coef)), exp))
    exact = decimal.Context(prec=8000, Emax=10 ** 6, Emin=-10 ** 6)
    cut = d.quantize(decimal.Decimal(1).scaleb(-scale), rounding=decimal.ROUND_DOWN, context=exact)
    text = format(cut, 'f')
    if coef == 0:
        text = text.lstrip('-')
    return text, 'TRUNC' if coef and exp < -scale else 'OK'


def fixed_text_cases():
    """Rows coefficient exponent sign scale text result: coefficients of up
    to 39 digits (a row-slot digit array carries more than a decimal128),
    the fixed text form and whether it cut fraction digits."""
    rnd = random.Random(109)
    cases = [(125, -1, 0, 0), (125, -1, 1, 0), (5, -1, 1, 0), (5, -1, 0, 2), (0, 5, 0, 2), (0, 5, 1, 0),
             (0, -7, 1, 3), (12345, -2, 0, 2), (12345, -2, 1, 4), (1250, -2, 0, 1), (5, -3, 0, 2), (5, 1, 0, 2),
             (35446076148495313506326224735372131715, 0, 0, 0), (35446076148495313506326224735372131715, 0, 1, 2),
             (35446076148495313506326224735372131715, -38, 0, 38), (1, 35, 0, 0), (10 ** 34 - 1, 2, 1, 0),
             (2 ** 128 - 1, 0, 0, 0), (2 ** 128 - 1, -20, 1, 5), (1, 300, 0, 3), (7, -300, 1, 2), (1, 0, 0, 300)]
    for _ in range(120):
        n = rnd.randint(1, 39)
        coef = min(rnd.randint(10 ** (n - 1), 10 ** n - 1), 2 ** 128 - 1)
        cases.append((coef, rnd.randint(-45, 45), rnd.randint(0, 1), rnd.randint(0, 40)))
    rows = []
    for coef, exp, sign, scale in cases:
        text, rc = fixed_text(sign, coef, exp, scale)
        rows.append((coef, exp, sign, scale, text, rc))
    return rows


def rounded_magnitudes():
    """Rows magnitude exponent sign digits result hi lo: a magnitude of up
    to 39 digits rounded half even to `digits` digits as a decimal128 (two
    words), 'TRUNC' when that changed the value."""
    rnd = random.Random(113)
    cases = [(35446076148495313506326224735372131715, 0, 0, 34), (99999999999999999999999999999999999, 0, 0, 34),
             (12345678901234567890123456789012345, -35, 1, 34), (12345678901234567890123456789012345, 0, 0, 34),
             (2 ** 128 - 1, 0, 0, 34), (10 ** 37, -38, 0, 34), (25, 0, 0, 1), (35, 0, 1, 1), (12345, -2, 0, 16),
             (10000000000000005000000000000000001, 0, 0, 16), (10000000000000005000000000000000000, 0, 0, 16),
             (7, 0, 0, 34), (0, -3, 0, 34)]
    for _ in range(60):
        n = rnd.randint(1, 39)
        cases.append((min(rnd.randint(10 ** (n - 1), 10 ** n - 1), 2 ** 128 - 1), rnd.randint(-40, 5),
                      rnd.randint(0, 1), rnd.choice((16, 34))))
    rows = []
    for magnitude, exp, sign, digits in cases:
        ctx = decimal.Context(prec=digits, rounding=decimal.ROUND_HALF_EVEN, Emax=10 ** 6, Emin=-10 ** 6)
        exact = decimal.Decimal((sign, tuple(int(c) for c in str(magnitude)), exp))
        ctx.clear_flags()
        value = ctx.plus(exact)
        s, coef, e = triple(value)
        hi, lo = bid128(s, coef, e)
        rows.append((magnitude, exp, sign, digits, 'TRUNC' if ctx.flags[decimal.Inexact] else 'OK', '%x' % hi,
                     '%x' % lo))
    return rows


def as_carried(text):
    """Rows of one field: a number in plain notation exactly, then as
    decimal128 carries it (34 digits, rounded half even)."""
    d = decimal.Decimal(text)
    return [(format(d, 'f'),), (format(CTX.plus(d), 'f'),)]


def _grammar_texts():
    """Every text of the reader's grammar with digit counts and exponents at
    and past its limits: blanks, sign, leading zeros, integer digits, point,
    fraction digits (with trailing zeros), an exponent part in every written
    form and a tail."""
    blanks = ['', ' ', '\t\n']
    signs = ['', '+', '-']
    zeros = ['', '0', '0' * 40]
    integers = ['', '7', '1234567890123456789012345678901234'[:33], '1234567890123456789012345678901234',
                '12345678901234567890123456789012345', '9' * 40]
    fractions = [None, '', '5', '0' * 33 + '1', '1234567890123456789012345678901234', '12345678901234567890123456789012345',
                 '98765432109876543210987654321098765432109876543210987654321', '5000']
    exponents = ['', 'E', 'e', 'E+', 'E-', 'e+0', 'E-000']
    values = ['', '0', '1', '6111', '6112', '6143', '6176', '6177', '32767', '32768', '99999', '0006111']
    tails = ['', ' ', '\t', 'x', ' x', '.']
    for blank in blanks:
        for sign in signs:
            for zero in zeros:
                for integer in integers:
                    for fraction in fractions:
                        number = zero + integer + ('' if fraction is None else '.' + fraction)
                        for exponent in exponents:
                            for value in (values if exponent else ['']):
                                for tail in tails:
                                    yield blank + sign + number + exponent + value + tail
    for odd in ['', ' ', '+', '-', '.', '-.', '.e5', 'E5', '0x10', '1,5', '--1', '+-1', '1.2.3', '0.', '-0', '-0.0', '-0E5']:
        yield odd


def _reads(text):
    """(rc, sign, coefficient, exponent) of the reader's documented rules."""
    space = ' \t\n\v\f\r'
    i = 0
    while i < len(text) and text[i] in space:
        i += 1
    negative = False
    if i < len(text) and text[i] in '+-':
        negative = text[i] == '-'
        i += 1
    if i == len(text):
        return ('NOT_OK',)
    number = i
    while i < len(text) and text[i] == '0':
        i += 1
    if i == len(text):
        return ('OK', 0, 0, 0)
    zeros = i > number
    rest = text[i:]
    point = rest.find('.')
    if point >= 0:
        integer = rest[:point]
        if len(integer) > 34:
            return ('OVERFLOW',)
        if any(c not in '0123456789' for c in integer):
            return ('NOT_OK',)
        j = point + 1
        while j < len(rest) and rest[j] in '0123456789':
            j += 1
        if not zeros and not integer and j == point + 1:
            return ('NOT_OK',)  # a point alone is no number
        fraction = rest[point + 1:j].rstrip('0')
        tail = rest[j:]
        kept = fraction[:max(0, 34 - len(integer))]
    else:
        j = 0
        while j < len(rest) and rest[j] in '0123456789':
            j += 1
        integer, tail, kept = rest[:j], rest[j:], ''
        if len(integer) > 34:
            return ('OVERFLOW',)
        if not zeros and not integer:
            return ('NOT_OK',)
    exponent = 0
    if tail:
        k = 0
        while k < len(tail) and tail[k] in space:
            k += 1
        if k < len(tail):
            if tail[k] not in 'Ee':
                return ('NOT_OK',)
            k += 1
            minus = False
            if k < len(tail) and tail[k] in '+-':
                minus = tail[k] == '-'
                k += 1
            if k == len(tail) or tail[k] not in '0123456789':
                return ('NOT_OK',)  # an exponent marker needs its digits
            while k < len(tail) and tail[k] == '0':
                k += 1
            m = k
            while m < len(tail) and tail[m] in '0123456789':
                m += 1
            if tail[m:].strip(space):
                return ('NOT_OK',)
            magnitude = int(tail[k:m] or '0')
            if magnitude > 32767:
                return ('OVERFLOW',)
            exponent = -magnitude if minus else magnitude
    q = exponent - len(kept)
    if q < -6176 or q > 6111:
        return ('OVERFLOW',)
    coefficient = int(integer + kept or '0')
    # A text of zeros is +0, whatever its sign.
    return ('OK', 1 if negative and coefficient else 0, coefficient, q)


def text_grammar_cases():
    """A slice (from the dated seed; every case in a complete run) of the
    grammar's texts, each with the reader's result and the value's words.
    Where Python reads the same text, the value must be Python's reading cut
    toward zero at the kept exponent."""
    import os
    import sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'support'))
    import sweep_plan
    texts = list(_grammar_texts())
    plan = sweep_plan.SweepPlan('decimal_text_grammar')
    rows = []
    for text in plan.slice(texts, 3000):
        result = _reads(text)
        if result[0] != 'OK':
            rows.append((text.encode().hex() or '-', result[0], '-', '-'))
            continue
        _, sign, coef, exp = result
        try:
            exact = decimal.Decimal(text.strip(' \t\n\v\f\r'))
        except decimal.InvalidOperation:
            exact = None
        if exact is not None and coef != 0:
            cut = exact.quantize(decimal.Decimal((0, (1,), exp)), rounding=decimal.ROUND_DOWN,
                                 context=decimal.Context(prec=200, Emin=-99999, Emax=99999))
            assert cut == decimal.Decimal((sign, tuple(map(int, str(coef))), exp)), (text, cut, coef, exp)
        hi, lo = bid128(sign, coef, exp)
        rows.append((text.encode().hex() or '-', 'OK', '%x' % hi, '%x' % lo))
    print('decimal_text_grammar: %d of %d texts' % (len(rows), len(texts)), file=sys.stderr)
    return rows

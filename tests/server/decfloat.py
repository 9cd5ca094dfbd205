"""Decimal floating point interchange forms: decimal64 and decimal128, in the
binary integer (BID) and the densely packed decimal (DPD) encoding.

The bytes are the encoding as one little-endian integer (for decimal128
the low 64-bit word first), as clients hold decimal floating point host
values.  Values are rounded half-even to the format's digits; an exponent
above the format's range folds into the coefficient while the digits
allow.  The control port answers "decimal_forms" with these encodings, so
that tests of the client can compare its conversions with an encoder
written apart from it.
"""

import decimal

# bits: (digits, exponent bias, largest biased exponent, exponent continuation bits)
FORMATS = {64: (16, 398, 767, 8), 128: (34, 6176, 12287, 12)}
_INFINITY, _NAN = 0b11110, 0b11111


class EncodingError(ValueError):
    pass


def _declet(d2, d1, d0):
    """Ten DPD bits of three decimal digits (d2 the hundreds)."""
    a, b, c, d = (d2 >> 3) & 1, (d2 >> 2) & 1, (d2 >> 1) & 1, d2 & 1
    e, f, g, h = (d1 >> 3) & 1, (d1 >> 2) & 1, (d1 >> 1) & 1, d1 & 1
    i, j, k, m = (d0 >> 3) & 1, (d0 >> 2) & 1, (d0 >> 1) & 1, d0 & 1
    bits = {
        (0, 0, 0): (b, c, d, f, g, h, 0, j, k, m),
        (0, 0, 1): (b, c, d, f, g, h, 1, 0, 0, m),
        (0, 1, 0): (b, c, d, j, k, h, 1, 0, 1, m),
        (1, 0, 0): (j, k, d, f, g, h, 1, 1, 0, m),
        (1, 1, 0): (j, k, d, 0, 0, h, 1, 1, 1, m),
        (1, 0, 1): (f, g, d, 0, 1, h, 1, 1, 1, m),
        (0, 1, 1): (b, c, d, 1, 0, h, 1, 1, 1, m),
        (1, 1, 1): (0, 0, d, 1, 1, h, 1, 1, 1, m),
    }[(a, e, i)]
    value = 0
    for bit in bits:
        value = (value << 1) | bit
    return value


_DECLETS = [_declet(n // 100, n // 10 % 10, n % 10) for n in range(1000)]
# Every declet reads back; the 24 redundant ones of the encoding are read as
# their canonical twins (the digits do not depend on the bits that differ).
_DIGITS_OF_DECLET = {}
for _n, _bits in enumerate(_DECLETS):
    _DIGITS_OF_DECLET[_bits] = _n
for _bits in range(1024):
    if _bits not in _DIGITS_OF_DECLET and (_bits & 0b1110) == 0b1110:
        _DIGITS_OF_DECLET[_bits] = _DIGITS_OF_DECLET[_bits & ~0b1100000000]


def _finite_parts(value, bits):
    """(sign, coefficient, biased exponent) of a finite value in the format."""
    digits, bias, top, _ = FORMATS[bits]
    context = decimal.Context(prec=digits, Emin=-bias + digits - 1, Emax=top - bias + digits - 1,
                              rounding=decimal.ROUND_HALF_EVEN, clamp=1,
                              traps=[decimal.Overflow, decimal.InvalidOperation])
    try:
        value = context.create_decimal(value)
    except decimal.Overflow:
        raise EncodingError("%s is beyond decimal%d" % (value, bits))
    sign, coefficient_digits, exponent = value.as_tuple()
    coefficient = int("".join(map(str, coefficient_digits)) or "0")
    biased = exponent + bias
    if biased < 0:
        # Subnormal underflow to zero keeps the smallest exponent.
        coefficient, biased = 0, 0
    return sign, coefficient, biased


def encode(value, bits=128, dpd=False):
    """The bytes of a Decimal (or number text) as decimal64 or decimal128."""
    if bits not in FORMATS:
        raise EncodingError("no decimal%d" % bits)
    value = decimal.Decimal(value)
    total = bits
    if value.is_nan() or value.is_infinite():
        combination = _NAN if value.is_nan() else _INFINITY
        number = (int(value.is_signed()) << (total - 1)) | (combination << (total - 6))
        return number.to_bytes(total // 8, "little")
    sign, coefficient, biased = _finite_parts(value, bits)
    number = _dpd(sign, coefficient, biased, bits) if dpd else _bid(sign, coefficient, biased, bits)
    return number.to_bytes(total // 8, "little")


def _bid(sign, coefficient, biased, bits):
    digits, _, _, continuation = FORMATS[bits]
    exponent_bits = continuation + 2
    coefficient_bits = bits - 1 - exponent_bits
    if coefficient < (1 << coefficient_bits):
        return (sign << (bits - 1)) | (biased << coefficient_bits) | coefficient
    # The large form: "11", the exponent, then the coefficient after an implied 100.
    low_bits = coefficient_bits - 2
    return ((sign << (bits - 1)) | (0b11 << (bits - 3)) | (biased << low_bits)
            | (coefficient & ((1 << low_bits) - 1)))


def _dpd(sign, coefficient, biased, bits):
    digits, _, _, continuation = FORMATS[bits]
    text = str(coefficient).rjust(digits, "0")
    lead = int(text[0])
    high_exponent = biased >> continuation
    if lead < 8:
        combination = (high_exponent << 3) | lead
    else:
        combination = 0b11000 | (high_exponent << 1) | (lead & 1)
    number = (sign << 5) | combination
    number = (number << continuation) | (biased & ((1 << continuation) - 1))
    for at in range(1, digits, 3):
        number = (number << 10) | _DECLETS[int(text[at:at + 3])]
    return number


def decode(data, dpd=False):
    """The Decimal of decimal64 (8 bytes) or decimal128 (16 bytes)."""
    bits = len(data) * 8
    if bits not in FORMATS:
        raise EncodingError("%d bytes are no decimal64 or decimal128" % len(data))
    digits, bias, _, continuation = FORMATS[bits]
    number = int.from_bytes(data, "little")
    sign = number >> (bits - 1)
    combination = (number >> (bits - 6)) & 0b11111
    if combination == _NAN:
        return decimal.Decimal("NaN")
    if combination == _INFINITY:
        return decimal.Decimal("-Infinity" if sign else "Infinity")
    if dpd:
        if combination >> 3 == 0b11:
            high_exponent, lead = (combination >> 1) & 0b11, 8 | (combination & 1)
        else:
            high_exponent, lead = combination >> 3, combination & 0b111
        biased = (high_exponent << continuation) | \
            ((number >> (bits - 6 - continuation)) & ((1 << continuation) - 1))
        text = str(lead)
        for at in range((digits - 1) // 3 - 1, -1, -1):
            text += "%03d" % _DIGITS_OF_DECLET[(number >> (10 * at)) & 0x3FF]
        coefficient = int(text)
    else:
        exponent_bits = continuation + 2
        coefficient_bits = bits - 1 - exponent_bits
        if (number >> (bits - 3)) & 0b11 == 0b11:
            low_bits = coefficient_bits - 2
            biased = (number >> low_bits) & ((1 << exponent_bits) - 1)
            coefficient = (0b100 << low_bits) | (number & ((1 << low_bits) - 1))
        else:
            biased = (number >> coefficient_bits) & ((1 << exponent_bits) - 1)
            coefficient = number & ((1 << coefficient_bits) - 1)
        if coefficient >= 10 ** digits:
            coefficient = 0                     # non-canonical: read as zero
    return decimal.Decimal((sign, tuple(int(c) for c in str(coefficient)), biased - bias))


def forms(value):
    """{"bid64", "bid128", "dpd64", "dpd128"}: hex of each encoding, or None where
    the value does not fit."""
    try:
        decimal.Decimal(value)
    except decimal.InvalidOperation:
        raise EncodingError("not a number: %r" % (value,))
    out = {}
    for bits in (64, 128):
        for dpd in (False, True):
            name = ("dpd" if dpd else "bid") + str(bits)
            try:
                out[name] = encode(value, bits, dpd).hex()
            except EncodingError:
                out[name] = None
    return out

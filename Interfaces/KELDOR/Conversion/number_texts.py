"""The texts the output conversion makes of DOUBLE and DECIMAL values, from
Python's '%' formats and decimal: shared by the test oracles that expect
them.
"""
import decimal

D = decimal.Decimal


def float_text(d):
    """A double as text: fixed notation with 15 fraction digits, trailing
    zeros dropped, between 1e-15 and 1e15; else '%.15G'."""
    if 1e-15 < abs(d) < 1e15:
        return ("%.15f" % d).rstrip("0").rstrip(".")
    return "%.15G" % d


def decimal_text(value, scale):
    """A decimal as text: the column's scale, cut without rounding, or for a
    floating decimal (scale 32767) its digits in fixed notation, with an
    exponent when they start more than 64 places behind the point."""
    if scale == 32767:
        sign, digits, exponent = value.as_tuple()
        coefficient = "".join(map(str, digits))
        k = len(coefficient) + exponent
        prefix = "-" if sign else ""
        if k <= 0 and -exponent <= 64:
            return prefix + "0." + "0" * -k + coefficient
        if k <= 0:
            return prefix + "0." + coefficient + "E%d" % k
        return format(value, "f")
    return format(value.quantize(D(1).scaleb(-scale), rounding=decimal.ROUND_DOWN), "f")

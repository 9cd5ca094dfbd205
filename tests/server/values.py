"""Values of the test server: parameter fields in, stored values, row values out.

Three forms of one value meet here:
  - the wire form: a parameter field (type code, then the value) in an
    execute request, or a value of a result row (classic row-wise layout);
  - the stored form in SQLite, chosen by the column's declared type so that
    nothing is lost: integers, exact decimal text ('99999999999999.9999'),
    floats, text, bytes, dates as 'YYYY-MM-DD', times as 'HH:MM:SS[.f]',
    timestamps as 'YYYY-MM-DD HH:MM:SS[.fffffff]' (100 ns resolution);
  - Python values in between (int, Decimal, float, str, bytes, Moment).

Dates count days in the calendar the protocol uses: Julian up to
1582-10-04, Gregorian from 1582-10-15.  Every integer is little-endian,
except the option and part fields that follow the session's byte order;
row values and parameter fields are little-endian on every platform.
"""

import decimal
import functools
import math
import re
import struct

import typecodes
from sqltypes import BINARY_CODES, LOB_CODES, STRING_CODES
from wire import TypeCode, WireError

DAYDATE_NULL = 3652062
SECONDTIME_NULL = 86402
LONGDATE_NULL = 3155380704000000001
SECONDDATE_NULL = 315538070401
TICKS_PER_SECOND = 10000000
TICKS_PER_DAY = 86400 * TICKS_PER_SECOND
JULIAN_DAY_OF_DAY_ZERO = 1721424        # 0001-01-01 of the Julian calendar
FIRST_GREGORIAN_JULIAN_DAY = 2299161    # 1582-10-15

DECIMAL_CONTEXT = decimal.Context(prec=34, Emin=-6143, Emax=6144,
                                  rounding=decimal.ROUND_HALF_EVEN)
DECIMAL_NULL = b"\0" * 15 + b"\x70"
# The largest finite single-precision value, and where rounding to single
# precision gives infinity.
REAL_MAX = struct.unpack("<f", bytes.fromhex("ffff7f7f"))[0] * (1 + 2.0 ** -25)
DECIMAL_INFINITY_HIGH = 0x3000 << 49


class _Marker:
    """A value of its own kind that is neither NULL nor an ordinary value."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


# The empty date/time value (wire 0 of the integer date types), stored as ''.
EMPTY = _Marker("EMPTY")
# The third BOOLEAN value (wire byte 1), stored as 2 in a BOOLEAN column.
UNKNOWN = _Marker("UNKNOWN")
BOOLEAN_UNKNOWN_STORED = 2


class RawText(bytes):
    """Character data kept as the bytes it was stored with (not checked as
    CESU-8): a BLOB in a character column is sent unchanged, so that broken
    values (a lone surrogate, a cut sequence) reach the client."""


# The error of a procedure's text parameter longer than its declared length.
VALUE_TOO_LARGE_CODE = 274


class ConversionError(ValueError):
    """A value that cannot be converted to the column's type (server error 314 or 2)."""

    def __init__(self, text, code=2):
        super().__init__(text)
        self.code = code


# ---------------------------------------------------------------- text

class _SurrogatePairs(dict):
    """str.translate table that writes characters beyond U+FFFF as surrogate pairs."""

    def __missing__(self, code_point):
        value = chr(code_point)
        if code_point > 0xFFFF:
            offset = code_point - 0x10000
            value = chr(0xD800 + (offset >> 10)) + chr(0xDC00 + (offset & 0x3FF))
        self[code_point] = value
        return value


_PAIRS = _SurrogatePairs()


def cesu8(text):
    """CESU-8 bytes of a text: characters beyond U+FFFF as two 3-byte surrogates."""
    if text.isascii():
        return text.encode("ascii")
    return text.translate(_PAIRS).encode("utf-8", "surrogatepass")


def from_cesu8(data):
    """The text of CESU-8 (or UTF-8) bytes; a pair of surrogates becomes one character."""
    return bytes(data).decode("utf-8", "surrogatepass").encode(
        "utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


# ---------------------------------------------------------------- decimals

def bid128(value):
    """The 16-byte decimal128 (binary integer encoding) of a Decimal, low word first."""
    value = DECIMAL_CONTEXT.create_decimal(value)
    if value.is_infinite() and value > 0:
        # The protocol's infinity: high word >> 49 is 0x3000 (sign clear).
        # With the sign set that pattern would read as NULL, so -Infinity has
        # no wire form.
        return struct.pack("<QQ", 0, DECIMAL_INFINITY_HIGH)
    if not value.is_finite():
        raise ConversionError("decimal value %s has no wire form" % value)
    sign, digits, exponent = value.as_tuple()
    coefficient = int("".join(map(str, digits))) if digits else 0
    if exponent < -6176:
        raise ConversionError("decimal exponent out of range", 314)
    if exponent > 6111:
        coefficient *= 10 ** (exponent - 6111)
        exponent = 6111
        if coefficient >= 10 ** 34:
            raise ConversionError("decimal value out of range", 314)
    high = (sign << 63) | ((exponent + 6176) << 49) | (coefficient >> 64)
    return struct.pack("<QQ", coefficient & 0xFFFFFFFFFFFFFFFF, high)


def from_bid128(data):
    """The Decimal of 16 decimal128 bytes, or None for the NULL form."""
    low, high = struct.unpack("<QQ", data)
    if (high >> 60) & 7 == 7:
        return None
    sign = high >> 63
    if high >> 49 == 0x3000:
        return decimal.Decimal("Infinity")
    if (high >> 61) & 3 == 3:
        raise ConversionError("decimal value is not a finite number")
    exponent = ((high >> 49) & 0x3FFF) - 6176
    coefficient = ((high & ((1 << 49) - 1)) << 64) | low
    if coefficient >= 10 ** 34:
        coefficient = 0
    return decimal.Decimal((sign, tuple(int(d) for d in str(coefficient)), exponent))


def decimal128(number):
    """A finite number as a DECIMAL without precision holds it: rounded to 34
    digits; beyond the largest one a numeric overflow."""
    try:
        return DECIMAL_CONTEXT.create_decimal(number) if number.is_finite() else number
    except decimal.Overflow:
        raise ConversionError("numeric overflow: %s does not fit DECIMAL" % number, 314) from None


def decimal_text(value, scale=None):
    """Exact plain text of a decimal, cut to `scale` digits when given."""
    value = decimal.Decimal(value)
    if scale is not None:
        exact = value.quantize(decimal.Decimal(1).scaleb(-scale), context=decimal.Context(
            prec=80, rounding=decimal.ROUND_HALF_UP))
        value = exact
    text = format(value, "f")
    return "0" if text in ("-0", "") else text


# ---------------------------------------------------------------- dates and times

class Moment:
    """A date, a time of day or both; year 0 means no date, hour None no time."""

    __slots__ = ("year", "month", "day", "hour", "minute", "second", "ticks")

    def __init__(self, year=0, month=1, day=1, hour=None, minute=0, second=0, ticks=0):
        self.year, self.month, self.day = year, month, day
        self.hour, self.minute, self.second, self.ticks = hour, minute, second, ticks

    def __eq__(self, other):
        return isinstance(other, Moment) and all(
            getattr(self, k) == getattr(other, k) for k in self.__slots__)

    def __repr__(self):
        return "Moment(%r)" % self.text()

    @property
    def has_date(self):
        return self.year != 0

    @property
    def has_time(self):
        return self.hour is not None

    def day_number(self):
        """Days since 0001-01-01 (day 0), Julian calendar before 1582-10-15."""
        return julian_day(self.year, self.month, self.day) - JULIAN_DAY_OF_DAY_ZERO

    def seconds_of_day(self):
        return ((self.hour or 0) * 60 + self.minute) * 60 + self.second

    def date_text(self):
        return "%04d-%02d-%02d" % (self.year, self.month, self.day)

    def time_text(self):
        text = "%02d:%02d:%02d" % (self.hour or 0, self.minute, self.second)
        if self.ticks:
            text += "." + ("%07d" % self.ticks).rstrip("0")
        return text

    def text(self):
        if self.has_date and self.has_time:
            return self.date_text() + " " + self.time_text()
        return self.date_text() if self.has_date else self.time_text()


def julian_day(year, month, day):
    """Julian day number of a date: Julian calendar before 1582-10-15, Gregorian after."""
    a = (14 - month) // 12
    y = year + 4800 - a
    m = month + 12 * a - 3
    base = day + (153 * m + 2) // 5 + 365 * y + y // 4
    if (year, month, day) >= (1582, 10, 15):
        return base - y // 100 + y // 400 - 32045
    return base - 32083


def from_julian_day(jdn):
    """(year, month, day) of a Julian day number."""
    if jdn >= FIRST_GREGORIAN_JULIAN_DAY:
        a = jdn + 32044
        b = (4 * a + 3) // 146097
        c = a - 146097 * b // 4
    else:
        b = 0
        c = jdn + 32082
    d = (4 * c + 3) // 1461
    e = c - 1461 * d // 4
    m = (5 * e + 2) // 153
    day = e - (153 * m + 2) // 5 + 1
    month = m + 3 - 12 * (m // 10)
    year = 100 * b + d - 4800 + m // 10
    return year, month, day


# Day numbers from 0001-01-01 (0) to 9999-12-31: the dates a column holds.
LAST_DAY_NUMBER = 3652060


def moment_of_day_number(day_number, seconds=None, ticks=0):
    """The Moment of a day number (and time of day); ConversionError for a
    day outside 0001-01-01 to 9999-12-31, which no column holds."""
    if not 0 <= day_number <= LAST_DAY_NUMBER:
        raise ConversionError("date out of range: day number %d" % day_number)
    year, month, day = from_julian_day(day_number + JULIAN_DAY_OF_DAY_ZERO)
    if seconds is None:
        return Moment(year, month, day)
    return Moment(year, month, day, seconds // 3600, seconds // 60 % 60, seconds % 60, ticks)


_MOMENT_TEXT = re.compile(
    r"^\s*(?:(\d{1,4})-(\d{1,2})-(\d{1,2}))?(?:[ T]?(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*$")


def parse_moment(text):
    """A Moment of ISO date, time or timestamp text; ConversionError when it is none."""
    match = _MOMENT_TEXT.match(text)
    if not match or not text.strip() or (match.group(1) is None and match.group(4) is None):
        raise ConversionError("not a date or time: %r" % text)
    y, mo, d, h, mi, s, frac = match.groups()
    moment = Moment()
    if y is not None:
        moment.year, moment.month, moment.day = int(y), int(mo), int(d)
        if not (1 <= moment.month <= 12 and 1 <= moment.day <= 31 and moment.year >= 1):
            raise ConversionError("date out of range: %r" % text)
    if h is not None:
        moment.hour, moment.minute, moment.second = int(h), int(mi), int(s or 0)
        moment.ticks = int((frac or "").ljust(9, "0")[:7])
        if moment.hour > 24 or moment.minute > 59 or moment.second > 60:
            raise ConversionError("time out of range: %r" % text)
    return moment


# ---------------------------------------------------------------- stored form

_DATE_STORAGES = frozenset({"date", "time", "timestamp"})
_INT_LIMITS = {1: (0, 255), 2: (-32768, 32767), 3: (-2 ** 31, 2 ** 31 - 1),
               4: (-2 ** 63, 2 ** 63 - 1), 28: (0, 1)}
_WIDE = (-2 ** 63, 2 ** 63 - 1)


def to_storage(value, column):
    """The value to store in SQLite for a Python value bound to `column`."""
    if value is None:
        return None
    storage = column.storage
    if storage == "int":
        if value is UNKNOWN and column.code == TypeCode.BOOLEAN:
            return BOOLEAN_UNKNOWN_STORED
        return _to_int(value, column)
    if isinstance(value, _Marker):
        if value is EMPTY and storage in _DATE_STORAGES:
            return ""
        if value is EMPTY and storage in ("text", "clob"):
            return ""
        raise ConversionError("%r does not fit %s" % (value, column.name))
    if storage == "decimal":
        number = _to_decimal(value)
        if number.is_nan():
            raise ConversionError("not a number: %r" % (value,))
        if column.length is not None:
            scale = column.scale or 0
            overflow = ConversionError("numeric overflow: %s does not fit DECIMAL(%d,%d)"
                                       % (number, column.length, scale), 314)
            # No infinity or NaN has a fixed number of digits.
            if not number.is_finite() or (number and number.adjusted() >= column.length - scale):
                raise overflow
            text = decimal_text(number, scale)
            if len(text.lstrip("-").replace(".", "").lstrip("0")) > column.length:
                raise overflow
            return text
        return decimal_text(decimal128(number))
    if storage == "float":
        number = _to_float(value)
        # A REAL holds single precision: a finite value beyond its range is
        # refused here rather than stored unreadable.
        if column.code == TypeCode.REAL and isinstance(number, float) and \
                math.isfinite(number) and abs(number) > REAL_MAX:
            raise ConversionError("numeric overflow: %r does not fit REAL" % number, 314)
        return number
    if storage in ("text", "clob"):
        if isinstance(value, RawText):
            return bytes(value)
        if isinstance(value, bytes):
            try:
                return from_cesu8(value)
            except UnicodeDecodeError as exc:
                raise ConversionError("text that is no CESU-8: %s" % exc) from None
        if isinstance(value, Moment):
            return value.text()
        if isinstance(value, float):
            return repr(value)
        return str(value)
    if storage in ("bytes", "blob"):
        if isinstance(value, str):
            # Text for a binary column keeps the bytes it came in: CESU-8.
            return cesu8(value)
        if not isinstance(value, bytes):
            raise ConversionError("not binary data")
        return value
    if isinstance(value, str):
        return _stored_moment_text(value, storage)
    if not isinstance(value, Moment):
        raise ConversionError("not a date or time: %r" % (value,))
    return _stored_moment(value, storage)


def check_length(text, column):
    """Refuses a text with more characters than the declared length of its
    parameter allows (a character beyond U+FFFF counts one here, two UTF-16
    code units on the wire).  Tables take longer texts, so that tests can
    store them."""
    if column.length is not None and isinstance(text, str) and len(text) > column.length:
        raise ConversionError("inserted value too large: %d characters for %s"
                              % (len(text), column), VALUE_TOO_LARGE_CODE)


def _stored_moment(moment, storage):
    """The stored text of a date, time or timestamp for a column of `storage`.

    Every date/time value fits every date/time column, as on the real
    server: a date gets midnight where a time is wanted, a time the date
    0001-01-01 where a date is wanted."""
    if storage == "date":
        return moment.date_text() if moment.has_date else "0001-01-01"
    if storage == "time":
        return moment.time_text() if moment.has_time else "00:00:00"
    if not moment.has_date:
        moment = Moment(1, 1, 1, moment.hour, moment.minute, moment.second, moment.ticks)
    if not moment.has_time:
        moment = Moment(moment.year, moment.month, moment.day, 0)
    return moment.text()


@functools.lru_cache(maxsize=65536)
def _stored_moment_text(text, storage):
    """The stored text of a date/time text (bulk data repeats its dates: cached)."""
    return _stored_moment(parse_moment(text), storage)


def _to_float(value):
    if isinstance(value, (bytes, Moment)):
        raise ConversionError("not a number")
    try:
        number = float(value.strip() if isinstance(value, str) else value)
    except ValueError:
        raise ConversionError("not a number: %r" % (value,))
    if number != number:
        return "nan"
    if number == 0.0 and math.copysign(1.0, number) < 0:
        # SQLite keeps a REAL -0.0 as 0.0; a hexadecimal text survives.
        return NEGATIVE_ZERO_STORED
    return number


NEGATIVE_ZERO_STORED = (-0.0).hex()


def _to_int(value, column):
    if type(value) is int:
        pass
    elif isinstance(value, (bytes, Moment, _Marker)):
        raise ConversionError("not an integer")
    else:
        if isinstance(value, str):
            text = value.strip()
            if column.code == TypeCode.BOOLEAN and text.upper() in ("TRUE", "FALSE"):
                return 1 if text.upper() == "TRUE" else 0
            value = _to_decimal(value)
        if isinstance(value, (float, decimal.Decimal)):
            if value != value or value in (float("inf"), float("-inf")) or \
                    (isinstance(value, decimal.Decimal) and not value.is_finite()):
                raise ConversionError("not an integer: %s" % value)
            if value != int(value):
                raise ConversionError("not an integer: %s" % value)
            value = int(value)
    low, high = _INT_LIMITS.get(column.code, _WIDE)
    if not low <= value <= high:
        raise ConversionError("numeric overflow: %d out of range of %s" % (value, column.name), 314)
    return value


# A number text as SQL writes one: ASCII digits, an optional point and
# exponent, C whitespace around. Python's Decimal would also take
# underscores ("1_0"), digits of other scripts ("\uff11") and "Infinity".
_NUMBER_TEXT = re.compile(r"[ \t\n\v\f\r]*([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)"
                          r"[ \t\n\v\f\r]*\Z")


def _to_decimal(value):
    if isinstance(value, decimal.Decimal):
        return value
    if isinstance(value, (int, float)):
        return decimal.Decimal(value) if isinstance(value, int) else decimal.Decimal(repr(value))
    if isinstance(value, str):
        match = _NUMBER_TEXT.match(value)
        if match is None:
            raise ConversionError("not a number: %r" % value)
        return decimal.Decimal(match.group(1))
    raise ConversionError("not a number")


def from_storage(stored, column):
    """The Python value of a stored SQLite value read back for `column`."""
    if stored is None:
        return None
    return storage_reader(column)(stored)


def storage_reader(column):
    """A function that turns a stored value of `column` into its Python value
    (chosen once per column, so that reading many rows stays fast)."""
    storage = column.storage
    name = column.name
    if storage == "int":
        low, high = _INT_LIMITS.get(column.code, _WIDE)
        boolean = column.code == TypeCode.BOOLEAN

        def read(stored):
            if type(stored) is int and low <= stored <= high:
                return stored
            if boolean and stored == BOOLEAN_UNKNOWN_STORED:
                return UNKNOWN
            return _failing(_to_int, stored, column)
    elif storage == "decimal":
        def read(stored):
            if isinstance(stored, float):
                stored = repr(stored)
            try:
                number = decimal.Decimal(stored) if not isinstance(stored, bytes) else None
            except decimal.InvalidOperation:
                number = None
            if number is None or number.is_nan():
                raise ConversionError("stored value %r does not fit %s" % (stored, name))
            return number
    elif storage == "float":
        def read(stored):
            if isinstance(stored, str):
                try:
                    return float.fromhex(stored) if "x" in stored else float(stored)
                except ValueError:
                    raise ConversionError("stored value %r does not fit %s" % (stored, name))
            return _failing(float, stored)
    elif storage in ("text", "clob"):
        def read(stored):
            if isinstance(stored, str):
                return stored
            if isinstance(stored, bytes) and storage == "text":
                return RawText(stored)
            return to_storage(stored, column)
    elif storage in ("bytes", "blob"):
        def read(stored):
            return bytes(stored) if not isinstance(stored, str) else stored.encode("utf-8")
    else:
        def read(stored):
            if stored == "":
                return EMPTY
            return _failing(_stored_moment_of, str(stored))
    return lambda stored: None if stored is None else read(stored)


@functools.lru_cache(maxsize=65536)
def _stored_moment_of(text):
    # Moments are never changed once made, so one object may serve many rows.
    return parse_moment(text)


def _failing(function, *args):
    """function(*args), with the conversion failures of stored values as ConversionError."""
    try:
        return function(*args)
    except ConversionError:
        raise
    except (ValueError, TypeError, decimal.InvalidOperation):
        raise ConversionError("stored value %r does not fit" % (args[0],))


# ---------------------------------------------------------------- row values

# What a value encoder raises for a value that its wire form cannot hold: its
# own refusal, or the overflow of a packing (struct, int.to_bytes, a decimal
# context).  SQLite stores what an SQL literal gives without the declared
# type's checks, so a stored value may lie beyond its column's wire form.
ENCODING_FAILURES = (ConversionError, ArithmeticError, struct.error)


def unsendable(columns, encoders, row, failure):
    """The ConversionError of a result row that could not be encoded: it names
    the first value that its column's encoder refuses.  `encoders` holds
    None for the columns not to be encoded again (a LOB descriptor registers
    a LOB); `failure` is what the row's encoding raised."""
    for column, encode, value in zip(columns, encoders, row):
        if encode is None:
            continue
        try:
            encode(value)
        except ENCODING_FAILURES as exc:
            failure = exc
            break
    else:
        return ConversionError("result row cannot be sent: %s" % failure)
    if not isinstance(failure, ConversionError) or failure.code == 314:
        return ConversionError("numeric overflow: value %s of column %s does not fit %s"
                               % (value, column.name, column.type), 314)
    return ConversionError("value %s of column %s cannot be sent as %s: %s"
                           % (value, column.name, column.type, failure), failure.code)


def encode_row_value(code, value, column, data_format):
    """The classic row form of one value of wire type `code` (value None: NULL)."""
    return value_encoder(code, column, data_format)(value)


_PACK_INT = {1: struct.Struct("<B"), 2: struct.Struct("<h"), 3: struct.Struct("<i"),
             4: struct.Struct("<q")}
_PACK_I32 = struct.Struct("<i").pack
_PACK_I64 = struct.Struct("<q").pack
_PACK_DOUBLE = struct.Struct("<d").pack
_PACK_DOUBLE_UNPACK = struct.Struct("<d").unpack
_PACK_REAL = struct.Struct("<f").pack


def value_encoder(code, column, data_format):
    """A function value -> classic row bytes for values of wire type `code`
    (chosen once per column, so that encoding many rows stays fast)."""
    if code in _PACK_INT:
        pack = _PACK_INT[code].pack
        return lambda v: b"\0" if v is None or v is UNKNOWN else b"\x01" + pack(int(v))
    if code == TypeCode.DECIMAL:
        return lambda v: DECIMAL_NULL if v is None else bid128(v)
    if code == TypeCode.REAL:
        return lambda v: b"\xff" * 4 if v is None else _PACK_REAL(v)
    if code == TypeCode.DOUBLE:
        return lambda v: b"\xff" * 8 if v is None else _PACK_DOUBLE(v)
    if code == TypeCode.BOOLEAN:
        return lambda v: b"\xff" if v is None else (
            b"\x01" if v is UNKNOWN else (b"\x02" if v else b"\x00"))
    if code == 55 and data_format >= 4:
        return lambda v: b"\xff" if v is None else _varfield(_alphanum(v, column))
    if code in STRING_CODES:
        return lambda v: b"\xff" if v is None else _varfield(
            bytes(v) if isinstance(v, bytes) else cesu8("" if v is EMPTY else v))
    if code in BINARY_CODES:
        return lambda v: b"\xff" if v is None else _varfield(v)
    if code == 45:
        # A TABLE output value: the 8-byte id of the result set holding it.
        return lambda v: b"\0" * 8 if v is None else bytes(v)[:8].ljust(8, b"\0")
    integer = _integer_date_encoder(code, data_format)
    if integer is not None:
        return integer
    if code in (TypeCode.DATE, TypeCode.TIME):
        return byte_date_encoder(code)
    if code == TypeCode.TIMESTAMP:
        return lambda v: b"\0" * 8 if v is None or v is EMPTY else \
            _date_bytes(v) + _time_bytes(v)

    def refuse(value):
        raise ConversionError("type code %d has no row form here" % code)
    return refuse


def byte_date_encoder(code):
    """The encoder of the 4-byte DATE or TIME form: flagged bytes, NULL (and
    the empty value) with the flag clear."""
    if code == TypeCode.DATE:
        return lambda v: b"\0" * 4 if v is None or v is EMPTY else _date_bytes(v)
    return lambda v: b"\0" * 4 if v is None or v is EMPTY else _time_bytes(v)


def _integer_date_encoder(code, data_format):
    """Encoders of the integer date/time forms: NULL and the empty value 0 apart."""
    if code == 63 or (code == TypeCode.DATE and data_format >= 3):
        return lambda v: _PACK_I32(DAYDATE_NULL if v is None else 0 if v is EMPTY
                                   else v.day_number() + 1)
    if code == 64 or (code == TypeCode.TIME and data_format >= 3):
        return lambda v: _PACK_I32(SECONDTIME_NULL if v is None else 0 if v is EMPTY
                                   else v.seconds_of_day() + 1)
    if code == 61:
        return lambda v: _PACK_I64(LONGDATE_NULL if v is None else 0 if v is EMPTY
                                   else longdate_value(v))
    if code == 62:
        return lambda v: _PACK_I64(SECONDDATE_NULL if v is None else 0 if v is EMPTY
                                   else v.day_number() * 86400 + v.seconds_of_day() + 1)
    return None


def longdate_value(moment):
    """The LONGDATE wire number of a Moment: 100 ns ticks since 0001-01-01, plus 1."""
    return (moment.day_number() * TICKS_PER_DAY + moment.seconds_of_day() * TICKS_PER_SECOND
            + moment.ticks + 1)


def _alphanum(value, column):
    """ALPHANUM field data: a header byte (bit 7 numeric, bits 0-6 the width),
    then the characters; a numeric value goes without its leading zeros,
    which the reader puts back up to the width."""
    text = "" if value is EMPTY else bytes(value).decode("utf-8", "replace") \
        if isinstance(value, bytes) else value
    width = min(column.length or len(text), 127)
    digits = text.lstrip("0") or "0"
    # A numeric value never holds more characters than its width.
    numeric = text.isdigit() and text.isascii() and len(digits) <= width
    if numeric:
        text = digits
    data = bytes(value) if isinstance(value, bytes) else cesu8(text)
    return bytes([(0x80 if numeric else 0) | width]) + data


def _varfield(data):
    n = len(data)
    if n <= 245:
        return bytes([n]) + data
    if n <= 65535:
        return b"\xf6" + struct.pack("<H", n) + data
    return b"\xf7" + struct.pack("<I", n) + data


def _date_bytes(m):
    return struct.pack("<BBBB", m.year & 0xFF, ((m.year >> 8) & 0x7F) | 0x80,
                       m.month - 1, m.day)


def _time_bytes(m):
    return struct.pack("<BBH", ((m.hour or 0) & 0x7F) | 0x80, m.minute,
                       m.second * 1000 + m.ticks // 10000)


# ---------------------------------------------------------------- parameter fields

LOB_DESCRIPTOR_SIZE = 9
_FIXED_SIZES = typecodes.PARAMETER_FIXED_WIDTHS
_VARIABLE = typecodes.PARAMETER_LENGTH_HEADER_CODES


class LobField:
    """A LOB descriptor of a parameter row: options, included length, position."""

    def __init__(self, code, options, length, position):
        self.code, self.options, self.length, self.position = code, options, length, position

    def __repr__(self):
        return "LobField(%d, options=%d, %d bytes at %d)" % (
            self.code, self.options, self.length, self.position)


def read_parameter_row(data, pos, count):
    """([(type code, raw value)], next position) of one row of `count` fields.

    NULL codes (128 and above) give None; LOB descriptors a LobField.
    Raises WireError on a cut or unknown field.
    """
    fields = []
    append = fields.append
    end = len(data)
    for _ in range(count):
        if pos >= end:
            raise WireError("parameter row cut off")
        code = data[pos]
        pos += 1
        if code >= 128:
            append((code, None))
            continue
        if code in _VARIABLE:
            head = data[pos] if pos < end else -1
            if head <= 245 and pos + 1 + head <= end and head >= 0:
                # The common short value, read without the general helper.
                append((code, data[pos + 1:pos + 1 + head]))
                pos += 1 + head
                continue
            value, pos = _read_varfield(data, pos)
        elif code in _FIXED_SIZES:
            n = _FIXED_SIZES[code]
            if pos + n > end:
                raise WireError("parameter value cut off")
            value = data[pos:pos + n]
            pos += n
            if code in typecodes.LOB_DESCRIPTOR_PARAMETER_CODES:
                options, length, position = struct.unpack("<BiI", value)
                if length < 0:
                    raise WireError("negative LOB length")
                value = LobField(code, options, length, position)
        else:
            raise WireError("unknown parameter type code %d" % code)
        append((code, value))
    return fields, pos


def _read_varfield(data, pos):
    if pos >= len(data):
        raise WireError("length indicator cut off")
    b = data[pos]
    if b <= 245:
        n, head = b, 1
    elif b == 246:
        if pos + 3 > len(data):
            raise WireError("length cut off")
        n, head = struct.unpack_from("<H", data, pos + 1)[0], 3
    elif b == 247:
        if pos + 5 > len(data):
            raise WireError("length cut off")
        n, head = struct.unpack_from("<I", data, pos + 1)[0], 5
    elif b == 255:
        return None, pos + 1
    else:
        raise WireError("invalid length indicator %d" % b)
    if pos + head + n > len(data):
        raise WireError("parameter value beyond the part")
    return bytes(data[pos + head:pos + head + n]), pos + head + n


def parameter_value(code, raw):
    """The Python value of one decoded parameter field (LOBs are handled by the caller)."""
    if raw is None:
        return None
    if code == 1:
        return raw[0]
    if code in (2, 3, 4):
        return struct.unpack({2: "<h", 3: "<i", 4: "<q"}[code], raw)[0]
    if code == 5:
        return from_bid128(raw)
    if code == 6:
        return float(struct.unpack("<f", raw)[0])
    if code == 7:
        return struct.unpack("<d", raw)[0]
    if code == 28:
        if raw[0] == 1:
            return UNKNOWN
        if raw[0] not in (0, 2):
            return None
        return 1 if raw[0] == 2 else 0
    if code in STRING_CODES or code in (51, 52):
        try:
            return from_cesu8(raw)
        except UnicodeDecodeError:
            raise ConversionError("character parameter is not valid CESU-8")
    if code in BINARY_CODES:
        return raw
    if code == 53:
        # BINTEXT keeps its bytes, which the client reads as NCLOB text.
        try:
            from_cesu8(raw)
        except UnicodeDecodeError:
            raise ConversionError("character parameter is not valid CESU-8")
        return raw
    if code == 14:
        return _moment_of_bytes(raw, None)
    if code == 15:
        return _moment_of_bytes(None, raw)
    if code == 16:
        return _moment_of_bytes(raw[:4], raw[4:])
    if code in (61, 62, 63, 64) and not any(raw):
        return EMPTY
    if code == 63:
        n = struct.unpack("<i", raw)[0]
        return None if n == DAYDATE_NULL else moment_of_day_number(n - 1)
    if code == 64:
        n = struct.unpack("<i", raw)[0]
        if n == SECONDTIME_NULL:
            return None
        s = n - 1
        if not 0 <= s < 86400:
            raise ConversionError("time out of range: second %d" % s)
        return Moment(0, 1, 1, s // 3600, s // 60 % 60, s % 60)
    if code == 61:
        v = struct.unpack("<q", raw)[0]
        if v == LONGDATE_NULL:
            return None
        t = v - 1
        return moment_of_day_number(t // TICKS_PER_DAY, t % TICKS_PER_DAY // TICKS_PER_SECOND,
                                    t % TICKS_PER_SECOND)
    if code == 62:
        v = struct.unpack("<q", raw)[0]
        if v == SECONDDATE_NULL:
            return None
        return moment_of_day_number((v - 1) // 86400, (v - 1) % 86400)
    raise ConversionError("parameter type code %d is not supported" % code)


def parameter_converter(column):
    """A function (type code, raw field) -> stored value for parameters bound to
    `column`, with fast ways for the common pairs (bulk inserts)."""
    storage = column.storage
    if storage == "int":
        low, high = _INT_LIMITS.get(column.code, _WIDE)
        unpack = {code: packer.unpack for code, packer in _PACK_INT.items()}

        def convert_int(code, raw):
            if raw is not None and code in unpack:
                value = unpack[code](raw)[0]
                if low <= value <= high:
                    return value
            return to_storage(parameter_value(code, raw), column)
        return convert_int
    if storage == "float":
        # A REAL column checks the range of each value (to_storage).
        fast = column.code != TypeCode.REAL

        def convert_float(code, raw):
            if fast and code == TypeCode.DOUBLE and raw is not None:
                return _to_float(_PACK_DOUBLE_UNPACK(raw)[0])
            return to_storage(parameter_value(code, raw), column)
        return convert_float
    text_storage = storage == "text"

    def convert(code, raw):
        if raw is not None and code in STRING_CODES and raw.isascii():
            text = raw.decode("ascii")
            return text if text_storage else to_storage(text, column)
        return to_storage(parameter_value(code, raw), column)
    return convert


def _moment_of_bytes(date, time):
    moment = Moment()
    if date is not None:
        if not date[1] & 0x80:
            return None
        moment.year = date[0] | ((date[1] & 0x7F) << 8)
        moment.month, moment.day = date[2] + 1, date[3]
    if time is not None:
        if not time[0] & 0x80:
            return None if date is None else moment
        ms = struct.unpack("<H", time[2:4])[0]
        moment.hour, moment.minute = time[0] & 0x7F, time[1]
        moment.second, moment.ticks = ms // 1000, ms % 1000 * 10000
    return moment


def is_lob_code(code):
    return code in LOB_CODES

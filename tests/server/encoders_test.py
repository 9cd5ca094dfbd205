"""The server's value encoders against Python's own decimal and datetime.

Decimal floating point: hand-made vectors of BID and DPD encodings, and
decimal as the oracle of round trips.  Dates: the day numbers of the
protocol's calendar (Julian up to 1582-10-04, Gregorian from 1582-10-15)
against datetime for Gregorian dates and against a short integer
Julian-day-number function here for Julian ones.
"""

import datetime
import decimal
import random
import struct
import unittest

import decfloat
import sqltypes
import values

D = decimal.Decimal
NINES = "9" * 34

# value: (bid128, dpd128) as big-endian hex of the 128-bit number
VECTORS_128 = {
    "1": ("30400000000000000000000000000001", "22080000000000000000000000000001"),
    "-0": ("b0400000000000000000000000000000", "a2080000000000000000000000000000"),
    "1E+6144": ("5ffe314dc6448d9338c15b0a00000000", "47ffc000000000000000000000000000"),
    NINES: ("3041ed09bead87c0378d8e63ffffffff", "6e080ff3fcff3fcff3fcff3fcff3fcff"),
    "-1.5": ("b03e000000000000000000000000000f", "a207c000000000000000000000000015"),
}
VECTORS_64 = {
    "1": ("31c0000000000001", "2238000000000001"),
    "9999999999999999": ("6c7386f26fc0ffff", "6e38ff3fcff3fcff"),
    "-0": ("b1c0000000000000", "a238000000000000"),
}


def number(data):
    """The encoding as the number it is (little-endian, low word first)."""
    return int.from_bytes(data, "little")


def julian_calendar_day(year, month, day):
    """Julian day number of a date of the Julian calendar (integer arithmetic only)."""
    # (month - 9) / 7 truncates toward zero in this formula.
    shift = -((9 - month) // 7) if month < 9 else (month - 9) // 7
    return 367 * year - 7 * (year + 5001 + shift) // 4 + 275 * month // 9 + day + 1729777


DAY_ZERO = julian_calendar_day(1, 1, 1)


def day_number(year, month, day):
    """Days since Julian 0001-01-01 of a date in the protocol's calendar."""
    if (year, month, day) >= (1582, 10, 15):
        # Gregorian: datetime's ordinal counts from Gregorian 0001-01-01,
        # which is Julian 0001-01-03.
        return datetime.date(year, month, day).toordinal() + 1
    return julian_calendar_day(year, month, day) - DAY_ZERO


class DecimalEncodingTest(unittest.TestCase):
    def test_hand_made_vectors(self):
        for bits, vectors in ((128, VECTORS_128), (64, VECTORS_64)):
            for text, (bid, dpd) in vectors.items():
                for encoded, name in ((bid, False), (dpd, True)):
                    with self.subTest(bits=bits, value=text, dpd=name):
                        data = decfloat.encode(text, bits, dpd=name)
                        self.assertEqual("%0*x" % (bits // 4, number(data)), encoded)
                        back = decfloat.decode(data, dpd=name)
                        self.assertEqual(back, D(text))
                        self.assertEqual(back.is_signed(), D(text).is_signed())

    def test_row_encoder_agrees_with_the_vectors_and_has_a_null_form(self):
        for text, (bid, _) in VECTORS_128.items():
            with self.subTest(value=text):
                self.assertEqual("%032x" % number(values.bid128(D(text))), bid)
                self.assertEqual(values.from_bid128(values.bid128(D(text))), D(text))
        decimal_type = sqltypes.parse("DECIMAL")
        null = values.encode_row_value(5, None, decimal_type, 6)
        self.assertEqual((null[15] >> 4) & 7, 7)
        self.assertIsNone(values.from_bid128(null))
        infinity = values.encode_row_value(5, D("Infinity"), decimal_type, 6)
        self.assertEqual(number(infinity) >> (64 + 49), 0x3000)
        self.assertEqual(values.from_bid128(infinity), D("Infinity"))
        with self.assertRaises(values.ConversionError):
            values.bid128(D("-Infinity"))

    def test_round_trips_against_decimal(self):
        rng = random.Random(7)
        samples = ["0", "-0.000", "1E-6176", "9.999999999999999999999999999999999E+6144",
                   "123456789012345678901234567890.1234", "-1E+10", "0.5"]
        samples += [str(D(rng.randrange(-10 ** 34, 10 ** 34)).scaleb(rng.randrange(-200, 200)))
                    for _ in range(200)]
        for text in samples:
            for dpd in (False, True):
                with self.subTest(value=text, dpd=dpd):
                    back = decfloat.decode(decfloat.encode(text, 128, dpd), dpd)
                    self.assertEqual(back.as_tuple(), D(text).as_tuple())

    def test_every_declet_reads_back(self):
        for n in range(1000):
            text = "1" + "%03d" % n + "0" * 12
            data = decfloat.encode(text, 64, dpd=True)
            self.assertEqual(decfloat.decode(data, dpd=True), D(text))

    def test_rounding_overflow_and_specials(self):
        self.assertEqual(decfloat.decode(decfloat.encode(NINES, 64)), D("1.000000000000000E+34"))
        self.assertEqual(decfloat.decode(decfloat.encode("-1.5E-398", 64)), D("-2E-398"))
        with self.assertRaises(decfloat.EncodingError):
            decfloat.encode("1E+385", 64)
        self.assertIsNone(decfloat.forms("1E+6145")["bid128"])
        for text in ("Infinity", "-Infinity", "NaN"):
            for dpd in (False, True):
                back = decfloat.decode(decfloat.encode(text, 128, dpd), dpd)
                self.assertEqual(str(back), str(D(text)))


class DateEncodingTest(unittest.TestCase):
    EDGES = [(1, 1, 1), (1582, 10, 4), (1582, 10, 15), (1600, 2, 29), (1900, 3, 1),
             (1970, 1, 1), (2000, 2, 29), (9999, 12, 31)]

    def encode(self, code, moment, data_format=6):
        return values.encode_row_value(code, moment, None, data_format)

    def test_day_numbers_of_both_calendars(self):
        self.assertEqual(julian_calendar_day(1582, 10, 4) + 1, 2299161)   # the switch
        for date in self.EDGES:
            with self.subTest(date=date):
                moment = values.Moment(*date)
                self.assertEqual(moment.day_number(), day_number(*date))
                self.assertEqual(self.encode(63, moment), struct.pack("<i", day_number(*date) + 1))
                self.assertEqual(values.parameter_value(63, self.encode(63, moment)), moment)
        self.assertEqual(values.Moment(1582, 10, 15).day_number()
                         - values.Moment(1582, 10, 4).day_number(), 1)

    def test_julian_dates_step_a_day_at_a_time(self):
        # Every Julian-calendar day up to the switch is one more than the day before.
        previous = values.Moment(1399, 12, 31).day_number()
        for year in range(1400, 1583):
            for month in range(1, 13):
                length = [31, 29 if year % 4 == 0 else 28, 31, 30, 31, 30, 31, 31, 30, 31,
                          30, 31][month - 1]
                for day in range(1, length + 1):
                    if (year, month, day) > (1582, 10, 4):
                        break
                    current = values.Moment(year, month, day).day_number()
                    self.assertEqual(current, previous + 1, (year, month, day))
                    self.assertEqual(current, day_number(year, month, day))
                    previous = current
        # 1500 is a leap year of the Julian calendar only.
        self.assertEqual(values.Moment(1500, 3, 1).day_number()
                         - values.Moment(1500, 2, 28).day_number(), 2)

    def test_longdate_and_seconddate_against_datetime(self):
        for stamp, ticks in (("9999-12-31 23:59:59.9999999", 9999999),
                             ("2024-02-29 12:00:00.5", 5000000), ("1582-10-15 00:00:00", 0)):
            with self.subTest(stamp=stamp):
                moment = values.parse_moment(stamp)
                whole = datetime.datetime.strptime(stamp[:19], "%Y-%m-%d %H:%M:%S")
                days = whole.date().toordinal() + 1
                seconds = days * 86400 + whole.hour * 3600 + whole.minute * 60 + whole.second
                self.assertEqual(self.encode(61, moment),
                                 struct.pack("<q", seconds * 10 ** 7 + ticks + 1))
                self.assertEqual(self.encode(62, moment), struct.pack("<q", seconds + 1))
        last = values.parse_moment("9999-12-31 23:59:59.9999999")
        self.assertEqual(struct.unpack("<q", self.encode(61, last))[0] + 1, values.LONGDATE_NULL)
        self.assertEqual(struct.unpack("<q", self.encode(62, values.parse_moment(
            "9999-12-31 23:59:59")))[0] + 1, values.SECONDDATE_NULL)
        first = values.parse_moment("0001-01-01 00:00:00")
        self.assertEqual(self.encode(61, first), struct.pack("<q", 1))

    def test_null_and_empty_forms(self):
        cases = [(14, 3, struct.pack("<i", 3652062), b"\0" * 4),
                 (14, 1, b"\0" * 4, b"\0" * 4),
                 (15, 3, struct.pack("<i", 86402), b"\0" * 4),
                 (16, 6, b"\0" * 8, b"\0" * 8),
                 (61, 6, struct.pack("<q", 3155380704000000001), b"\0" * 8),
                 (62, 6, struct.pack("<q", 315538070401), b"\0" * 8),
                 (63, 6, struct.pack("<i", 3652062), b"\0" * 4),
                 (64, 6, struct.pack("<i", 86402), b"\0" * 4)]
        for code, data_format, null, empty in cases:
            with self.subTest(code=code, data_format=data_format):
                self.assertEqual(self.encode(code, None, data_format), null)
                self.assertEqual(self.encode(code, values.EMPTY, data_format), empty)
        for code, size in ((61, 8), (62, 8), (63, 4), (64, 4)):
            self.assertIs(values.parameter_value(code, b"\0" * size), values.EMPTY)

    def test_byte_structured_forms(self):
        moment = values.parse_moment("0001-01-01 23:59:59.999")
        self.assertEqual(self.encode(16, moment), bytes([1, 0x80, 0, 1, 23 | 0x80, 59])
                         + struct.pack("<H", 59999))
        self.assertEqual(self.encode(14, values.Moment(9999, 12, 31), 1),
                         bytes([9999 & 0xFF, (9999 >> 8) | 0x80, 11, 31]))
        self.assertEqual(values.parameter_value(16, self.encode(16, moment)), moment)


if __name__ == "__main__":
    unittest.main()

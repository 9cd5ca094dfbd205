"""Dates around the switch from the Julian to the Gregorian calendar through
the module, at every data format: the ten days 1582-10-05 to 1582-10-14,
which Python's proleptic Gregorian datetime holds and the server's day
numbers skip, are refused at the write for every date type and every form
of the value; the days around them read back as written. Julian leap days,
which the server's calendar has and datetime has not, are taken by every
date type and read back with an error that names them."""

import datetime
import decimal
import sqlite3
import unittest

from dirodiru_testing import CursorTestCase, dirodiru

FORMATS = (1, 2, 3, 4, 6, 7)
DATE_ERROR = -10411
TIME_ERROR = -10412
TIMESTAMP_ERROR = -10413
SKIPPED_DAYS = [datetime.date(1582, 10, day) for day in (5, 10, 14)]
KEPT_DAYS = [datetime.date(1, 1, 1), datetime.date(1582, 10, 4), datetime.date(1582, 10, 15),
             datetime.date(2024, 2, 29)]
NOON = datetime.time(12, 34, 56)

# How a date is given: a date, a datetime, an ISO text, an ISO text with a
# time of day, the eight-digit compact text.
FORMS = {
    "date": lambda day: day,
    "datetime": lambda day: datetime.datetime.combine(day, NOON),
    "date text": lambda day: day.isoformat(),
    "timestamp text": lambda day: "%s %s" % (day.isoformat(), NOON.isoformat()),
    "compact text": lambda day: day.strftime("%Y%m%d"),
}

# Declared type, the Python value it reads back as, and the error of each
# form: -10411 where the value goes out as a date, -10413 where it goes out
# as a timestamp.
TYPES = [
    ("DATE", "date", {"date": DATE_ERROR, "datetime": TIMESTAMP_ERROR, "date text": DATE_ERROR,
                      "compact text": DATE_ERROR}),
    ("DAYDATE", "date", {"date": DATE_ERROR, "datetime": DATE_ERROR, "date text": DATE_ERROR,
                         "compact text": DATE_ERROR}),
    ("TIMESTAMP", "datetime", {"date": DATE_ERROR, "datetime": TIMESTAMP_ERROR, "date text": TIMESTAMP_ERROR,
                               "timestamp text": TIMESTAMP_ERROR, "compact text": DATE_ERROR}),
    ("SECONDDATE", "datetime", {"date": DATE_ERROR, "datetime": TIMESTAMP_ERROR, "date text": TIMESTAMP_ERROR,
                                "timestamp text": TIMESTAMP_ERROR, "compact text": DATE_ERROR}),
    ("LONGDATE", "datetime", {"date": DATE_ERROR, "datetime": TIMESTAMP_ERROR, "date text": TIMESTAMP_ERROR,
                              "timestamp text": TIMESTAMP_ERROR, "compact text": DATE_ERROR}),
]


class CalendarSwitchTest(CursorTestCase):

    def setUp(self):
        pass  # each format gets its own connection

    def check_format(self, data_format):
        """The refusals and round trips of every date type at one data
        format; the cases that went wrong."""
        connection = self.connect({"DATAFORMATSUPPORT": str(data_format)})
        self.cursor = connection.cursor()
        wrong = []
        for declared, kind, errors in TYPES:
            table = self.table("switch_%s_%d" % (declared.lower(), data_format), "k INTEGER, v %s" % declared)
            insert = "INSERT INTO %s VALUES (?, ?)" % table
            for day in SKIPPED_DAYS:
                for form, error in errors.items():
                    value = FORMS[form](day)
                    try:
                        self.cursor.execute(insert, (0, value))
                        wrong.append("%s %r: accepted" % (declared, value))
                    except dirodiru.Error as refusal:
                        if refusal.args[0] != error:
                            wrong.append("%s %r: error %s, not %d" % (declared, value, refusal.args, error))
            written = {}
            for day in KEPT_DAYS:
                value = FORMS[kind](day)
                for form in (kind, "date text" if kind == "date" else "timestamp text"):
                    key = len(written) + 1
                    self.cursor.execute(insert, (key, FORMS[form](day)))
                    written[key] = value
            stored = dict(self.rows("SELECT k, v FROM %s ORDER BY k" % table))
            if stored != written:
                wrong.append("%s: stored %r, written %r" % (declared, stored, written))
        connection.commit()
        return wrong

    def test_the_skipped_days_are_refused_and_the_days_around_them_kept(self):
        for data_format in FORMATS:
            with self.subTest(data_format=data_format):
                self.assertEqual([], self.check_format(data_format))


class JulianLeapDayTest(CursorTestCase):
    """February 29 of 0100, 1500 and 1580: days of the Julian calendar the
    server counts in up to 1582-10-04, written as texts (the ISO date, the
    ISO timestamp and the compact form) to every date type at every data
    format. SQLite holds what was written; 1580-02-29, also a day of
    Python's calendar, reads back as written, and a read of the other two
    says which value Python's datetime cannot hold."""

    DAYS = ("0100-02-29", "1500-02-29", "1580-02-29")
    # Declared type, whether it keeps the time of day, the datetime type
    # its values are read as.
    TYPES = (("DATE", False, "date"), ("DAYDATE", False, "date"), ("TIMESTAMP", True, "datetime"),
             ("SECONDDATE", True, "datetime"), ("LONGDATE", True, "datetime"))

    def setUp(self):
        pass  # each format gets its own connection

    def check_format(self, data_format):
        """The cases of one data format that went wrong."""
        connection = self.connect({"DATAFORMATSUPPORT": str(data_format)})
        self.cursor = connection.cursor()
        wrong = []
        for declared, keeps_time, pytype in self.TYPES:
            table = self.table("julian_%s_%d" % (declared.lower(), data_format), "k INTEGER, v %s" % declared)
            written = {}
            for day in self.DAYS:
                texts = [day, day.replace("-", "")] + (["%s 12:34:56" % day] if keeps_time else [])
                for text in texts:
                    key = len(written) + 1
                    try:
                        self.cursor.execute("INSERT INTO %s VALUES (?, ?)" % table, (key, text))
                    except dirodiru.Error as refusal:
                        wrong.append("%s %r: refused %s" % (declared, text, refusal.args))
                        continue
                    written[key] = text if len(text) > 8 else day
            connection.commit()
            stored = sqlite3.connect(self.server.db)
            held = dict(stored.execute("SELECT k, v FROM %s" % table))
            stored.close()
            for key, text in written.items():
                if not str(held.get(key)).startswith(text):
                    wrong.append("%s: stored %r for %r" % (declared, held.get(key), text))
                value = text[:10]
                if pytype == "datetime":
                    value += " %s.000000" % (text[11:] or "00:00:00")
                self.cursor.execute("SELECT v FROM %s WHERE k = ?" % table, (key,))
                try:
                    (read,) = self.cursor.fetchone()
                    if str(read) != value.replace(".000000", ""):
                        wrong.append("%s: %r read as %r" % (declared, text, read))
                except dirodiru.Error as refusal:
                    expected = "The value %s of column 1 is out of the range of Python's datetime.%s" % (value, pytype)
                    if text.startswith("1580") or refusal.args != (0, expected):
                        wrong.append("%s %r: read error %s" % (declared, text, refusal.args))
        return wrong

    def test_every_date_type_takes_them_and_reads_them_back_by_name(self):
        for data_format in FORMATS:
            with self.subTest(data_format=data_format):
                self.assertEqual([], self.check_format(data_format))



class StoredYearOrDayZeroTest(CursorTestCase):
    """A DATE whose bytes hold year 0 or day 0 is a value, not NULL: the read
    raises an error naming it, as a TIMESTAMP Python cannot hold does. So
    does a value before 0001-01-01, its year written with the sign in front
    of four places."""

    # (case, data format, declared type, the value inserted, the offset in
    # the row data and the bytes put there, the value the error names)
    CASES = (
        ("year 0", 1, "DATE", datetime.date(2024, 5, 6), 0, "0080", "0000-05-06", "date"),
        ("day 0", 1, "DATE", datetime.date(2024, 5, 6), 3, "00", "2024-05-00", "date"),
        ("DAYDATE two days before", 4, "DAYDATE", datetime.date(2024, 5, 6), 0, "ffffffff", "-0001-12-30", "date"),
        ("LONGDATE a day before", 4, "LONGDATE", datetime.datetime(2024, 5, 6), 0, "014096d536ffffff",
         "-0001-12-31 00:00:00.000000", "datetime"),
        ("SECONDDATE a day before", 4, "SECONDDATE", datetime.datetime(2024, 5, 6), 0, "81aefeffffffffff",
         "-0001-12-31 00:00:00.000000", "datetime"),
    )

    def setUp(self):
        pass  # each case gets its own connection

    def test_the_read_names_the_value(self):
        for name, data_format, declared, value, offset, patch, shown, pytype in self.CASES:
            with self.subTest(name):
                connection = self.connect({"DATAFORMATSUPPORT": str(data_format)})
                cursor = self.cursor = connection.cursor()
                table = self.table("stored_%s" % name.replace(" ", "_"), "d %s" % declared)
                cursor.execute("INSERT INTO %s VALUES (?)" % table, (value,))
                connection.commit()
                session = max(s["session"] for s in self.server.sessions())
                self.server.fault("corrupt_part", session=session, message_type=2, kind=5, offset=offset, hex=patch)
                cursor.execute("SELECT d FROM %s" % table)
                self.assertRaisesError(0, "The value %s of column 1 is out of the range of Python's datetime.%s"
                                       % (shown, pytype), cursor.fetchone)


class RangeEndsTest(CursorTestCase):
    """One range for every date and time type: 0001-01-01 to 9999-12-31 and
    00:00:00 to 23:59:59. The ends are taken in every form and read back
    equal (datetime as the oracle); year 0, the leap second and past them
    are refused with the error of the field they go out as, in every text
    form and at every data format. Hour 24 is the midnight that begins the
    next day for LONGDATE and SECONDDATE (but after 9999-12-31) and 86401
    for SECONDTIME, which Python's time cannot read; every other type
    refuses it."""

    DATE_TEXTS = ("0001-01-01", "9999-12-31", "'9999-12-31'", "{d '0001-01-01'}", "00010101", "99991231")
    TIMESTAMP_TEXTS = ("0001-01-01 00:00:00", "9999-12-31 23:59:59", "{ts '9999-12-31 23:59:59'}",
                       "00010101000000", "99991231235959", "9999-12-31", "99991231")
    TIME_TEXTS = ("00:00:00", "23:59:59", "{t '23:59:59'}", "235959", "000000")
    DATE_OBJECTS = (datetime.date(1, 1, 1), datetime.date(9999, 12, 31))
    TIMESTAMP_OBJECTS = (datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59))
    TIME_OBJECTS = (datetime.time(0, 0, 0), datetime.time(23, 59, 59))
    # LONGDATE holds 100 ns: the first and the last microsecond as well.
    # A Decimal is the number YYYYMMDDHHMMSS, whose zeros in front are the
    # year's, however it is written.
    PACKED = ((decimal.Decimal("00010101000000"), datetime.datetime(1, 1, 1)),
              (decimal.Decimal(10101000000), datetime.datetime(1, 1, 1)),
              (decimal.Decimal("9.991231E+12"), datetime.datetime(999, 12, 31)),
              (decimal.Decimal("99991231235959"), datetime.datetime(9999, 12, 31, 23, 59, 59)))
    TIMESTAMP_OBJECTS = TIMESTAMP_OBJECTS + PACKED
    LONGDATE_OBJECTS = TIMESTAMP_OBJECTS + (datetime.datetime(1, 1, 1, 0, 0, 0, 1),
                                            datetime.datetime(9999, 12, 31, 23, 59, 59, 999999))

    DATE_REFUSED = {"0000-12-31": DATE_ERROR, "'0000-12-31'": DATE_ERROR, "00001231": DATE_ERROR}
    TIMESTAMP_REFUSED = {
        "9999-12-31 23:59:60": TIMESTAMP_ERROR, "9999-12-31 24:00:00": TIMESTAMP_ERROR,
        "2024-01-31 23:59:60": TIMESTAMP_ERROR, "2024-01-31 24:00:00": TIMESTAMP_ERROR,
        "{ts '9999-12-31 23:59:60'}": TIMESTAMP_ERROR, "0000-12-31 12:00:00": TIMESTAMP_ERROR,
        "0000-12-31": TIMESTAMP_ERROR, "00001231120000": TIMESTAMP_ERROR, "99991231240000": TIMESTAMP_ERROR,
        "20240131235960": TIMESTAMP_ERROR, "00001231": DATE_ERROR}
    TIME_REFUSED = {"24:00:00": TIME_ERROR, "23:59:60": TIME_ERROR, "240000": TIME_ERROR, "235960": TIME_ERROR}
    END_OF_DAY = ("2024-01-31 24:00:00", "'2024-02-29 24:00:00'")
    INSTANT_TEXTS = TIMESTAMP_TEXTS + END_OF_DAY
    INSTANT_REFUSED = dict(TIMESTAMP_REFUSED)
    del INSTANT_REFUSED["2024-01-31 24:00:00"]
    SECONDTIME_REFUSED = {"23:59:60": TIME_ERROR, "235960": TIME_ERROR}

    # Declared type, the Python type its values read back as, the texts and
    # objects it takes, the texts it refuses with their errors.
    TYPES = (("DATE", "date", DATE_TEXTS, DATE_OBJECTS, DATE_REFUSED),
             ("DAYDATE", "date", DATE_TEXTS, DATE_OBJECTS, DATE_REFUSED),
             ("TIMESTAMP", "datetime", TIMESTAMP_TEXTS, TIMESTAMP_OBJECTS, TIMESTAMP_REFUSED),
             ("SECONDDATE", "datetime", INSTANT_TEXTS, TIMESTAMP_OBJECTS, INSTANT_REFUSED),
             ("LONGDATE", "datetime", INSTANT_TEXTS, LONGDATE_OBJECTS, INSTANT_REFUSED),
             ("TIME", "time", TIME_TEXTS, TIME_OBJECTS, TIME_REFUSED),
             ("SECONDTIME", "time", TIME_TEXTS, TIME_OBJECTS, SECONDTIME_REFUSED))

    @staticmethod
    def expected(text, pytype):
        """The Python value a text denotes, read by datetime itself."""
        bare = text.strip("{}dts ").strip("'")
        if pytype == "time":
            return datetime.time.fromisoformat(bare if ":" in bare else "%s:%s:%s" % (bare[:2], bare[2:4], bare[4:]))
        if ":" not in bare and "-" not in bare:
            bare = "%s-%s-%s %s:%s:%s" % (bare[:4], bare[4:6], bare[6:8], bare[8:10] or "00", bare[10:12] or "00",
                                          bare[12:14] or "00")
        if bare.endswith(" 24:00:00"):
            return datetime.datetime.fromisoformat(bare[:10]) + datetime.timedelta(days=1)
        moment = datetime.datetime.fromisoformat(bare)
        return moment.date() if pytype == "date" else moment

    def check_format(self, data_format):
        """The cases of one data format that went wrong."""
        connection = self.connect({"DATAFORMATSUPPORT": str(data_format)})
        self.cursor = connection.cursor()
        wrong = []
        for declared, pytype, texts, objects, refused in self.TYPES:
            table = self.table("ends_%s_%d" % (declared.lower(), data_format), "k INTEGER, v %s" % declared)
            insert = "INSERT INTO %s VALUES (?, ?)" % table
            for text, error in refused.items():
                try:
                    self.cursor.execute(insert, (0, text))
                    wrong.append("%s %r: accepted" % (declared, text))
                except dirodiru.Error as refusal:
                    if refusal.args[0] != error:
                        wrong.append("%s %r: error %s, not %d" % (declared, text, refusal.args, error))
            written = {}
            for value in texts + objects:
                key = len(written) + 1
                if isinstance(value, tuple):
                    value, written[key] = value
                else:
                    written[key] = self.expected(value, pytype) if isinstance(value, str) else value
                try:
                    self.cursor.execute(insert, (key, value))
                except dirodiru.Error as refusal:
                    wrong.append("%s %r: refused %s" % (declared, value, refusal.args))
                    del written[key]
            connection.commit()
            try:
                stored = dict(self.rows("SELECT k, v FROM %s ORDER BY k" % table))
            except dirodiru.Error as refusal:
                wrong.append("%s: read error %s" % (declared, refusal.args))
                continue
            if stored != written:
                wrong.append("%s: stored %r, written %r" % (declared, stored, written))
        return wrong

    def test_the_ends_read_back_and_beyond_them_is_refused(self):
        for data_format in FORMATS:
            with self.subTest(data_format=data_format):
                self.assertEqual([], self.check_format(data_format))


if __name__ == "__main__":
    unittest.main()

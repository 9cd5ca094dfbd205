"""Oracle of the date and time translator tests.

An independent reading of the date, time and timestamp text grammars
(regular expressions for the date and timestamp forms, a small scanner for
the time form), texts generated from the grammars and mutated, the quoted
forms checked once more against datetime.fromisoformat, the calendar check
against calendar.isleap, and parameter fields decoded by the test server's
codec (tests/server/wire.py) and compared with datetime values packed by
struct."""

import calendar
import datetime
import os
import random
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "tests", "server"))
import wire  # noqa: E402

B = "[ \t\n\x0b\x0c\r]"  # the C locale's white space
SEP = "[-./]"
MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def day_exists(year, month, day):
    if year < 0 or not 1 <= month <= 12 or day < 1:
        return False
    limit = 29 if month == 2 and calendar.isleap(year) else MONTH_DAYS[month - 1]
    return day <= limit


def clock_ok(hour, minute, second):
    return (hour <= 23 and minute <= 59 and second <= 59) or (hour, minute, second) == (23, 59, 60)


# ---------------------------------------------------------------- dates

DATE_FREE = re.compile("%s*([0-9]{1,4}+)(?![0-9])(?:%s([0-9]{1,2}+)(?:%s([0-9]{1,2}+))?)?%s*" % (B, SEP, SEP, B))
DATE_BODY = "([0-9]{4})%s([01][0-9])%s([0-9]{2})" % (SEP, SEP)
DATE_QUOTED = re.compile("%s*(?:'%s*%s%s*'|\\{d%s*'%s*%s%s*'%s*\\})%s*" % (B, B, DATE_BODY, B, B, B, DATE_BODY, B,
                                                                             B, B))


def parse_date(text):
    """(year, month, day) or None."""
    m = DATE_QUOTED.fullmatch(text)
    if m:
        g = [int(x) for x in m.groups() if x is not None]
    else:
        stripped = text.lstrip(" \t\n\x0b\x0c\r")
        if stripped[:1] in ("'", "{"):
            return None
        m = DATE_FREE.fullmatch(text)
        if not m:
            return None
        g = [int(x) if x is not None else d for x, d in zip(m.groups(), (0, 1, 1))]
    return tuple(g) if day_exists(*g) else None


# ---------------------------------------------------------------- timestamps

TIME_PART = "([0-9]{1,2}+)(?::([0-9]{1,2}+)(?::([0-9]{1,2}+))?)?(?:\\.([0-9]++))?"
TS_FREE = re.compile("%s*([0-9]{1,4}+)(?![0-9])(?:%s([0-9]{1,2}+)(?:%s([0-9]{1,2}+))?)?(?:%s|%s?%s%s*)?" %
                     (B, SEP, SEP, B, B, TIME_PART, B))
TS_TIME = "(?:%s([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]*))?|(?!%s))" % (B, B)
TS_QUOTED = re.compile("%s*(?:'%s*%s%s%s*'|\\{ts%s*'%s*%s%s%s*'%s*\\})%s*" % (B, B, DATE_BODY, TS_TIME, B, B, B,
                                                                           DATE_BODY, TS_TIME, B, B, B))


def nanoseconds(digits):
    if digits is None or digits == "":
        return 0
    return int((digits[:9]).ljust(9, "0"))


def parse_timestamp(text):
    """(year, month, day, hour, minute, second, fraction) or None."""
    m = TS_QUOTED.fullmatch(text)
    if m:
        g = m.groups()
        g = g[:7] if any(x is not None for x in g[:3]) else g[7:]
        fields = [int(x) if x is not None else d for x, d in zip(g[:6], (0, 1, 1, 0, 0, 0))]
        fields.append(nanoseconds(g[6]))
    else:
        if text.lstrip(" \t\n\x0b\x0c\r")[:1] in ("'", "{"):
            return None
        m = TS_FREE.fullmatch(text)
        if not m:
            return None
        g = m.groups()
        fields = [int(x) if x is not None else d for x, d in zip(g[:6], (0, 1, 1, 0, 0, 0))]
        fields.append(nanoseconds(g[6]))
    y, mo, d, h, mi, s, f = fields
    return tuple(fields) if day_exists(y, mo, d) and clock_ok(h, mi, s) else None


# ---------------------------------------------------------------- times

TIME_QUOTED = re.compile("%s*(?:'%s*([0-9]{2}):([0-9]{2}):([0-9]{2})%s*'|\\{t%s*'%s*([0-9]{2}):([0-9]{2}):([0-9]{2})"
                         "%s*'%s*\\})%s*" % (B, B, B, B, B, B, B, B))
BLANKS = " \t\n\x0b\x0c\r"


def time_ok(h, m, s):
    return clock_ok(h, m, s) or (h, m, s) == (24, 0, 0)


def parse_time(text):
    """(hour, minute, second) or None."""
    stripped = text.lstrip(BLANKS)
    if stripped[:1] in ("'", "{"):
        m = TIME_QUOTED.fullmatch(text)
        if not m:
            return None
        h, mi, s = [int(x) for x in m.groups() if x is not None]
        return (h, mi, s) if h <= 23 and mi <= 59 and s <= 59 else None
    t, i, n = stripped, 0, len(stripped)

    def digits(at, most):
        j = at
        while j < n and j - at < most and "0" <= t[j] <= "9":
            j += 1
        return j

    if n == 0:
        return None
    j = digits(0, 2)
    if j == 0:
        return None
    fields = [int(t[:j]), 0, 0]
    i = j
    if i == n:
        return tuple(fields) if time_ok(*fields) else None
    two = True
    for k in (1, 2):
        colon = t[i:i + 1] == ":"
        if colon:
            i += 1
            if i == n:
                return None
        elif not two:
            return None
        j = digits(i, 2)
        if j == i:
            return None
        fields[k] = int(t[i:j])
        two = j - i == 2
        if j == n:
            return tuple(fields) if (two or colon) and time_ok(*fields) else None
        i = j
    if t[i] == ".":
        i += 1
        while i < n and "0" <= t[i] <= "9":
            i += 1
    if t[i:].strip(BLANKS) != "":
        return None
    return tuple(fields) if time_ok(*fields) else None


# ---------------------------------------------------------------- generated texts

ALPHABET = list("0123456789-./: '{}dtsTDx") + ["\t", "\x0b", "\x00", "\u00a0", "\uff11", "\u0131", "\u0660",
                                               "\u3000", "\U0001F600", "\u00e9"]


def grammar_texts(kind, rng):
    def blanks():
        return "".join(rng.choice(" \t\n\r") for _ in range(rng.choice((0, 0, 1, 2))))

    def num(lo, hi, width=None):
        v = rng.randint(lo, hi)
        w = width if width is not None else rng.choice((1, 2))
        return str(v).zfill(w)

    def date_free():
        text = num(0, 9999, rng.choice((1, 2, 3, 4)))
        if rng.random() < 0.8:
            text += rng.choice("-./") + num(0, 13)
            if rng.random() < 0.8:
                text += rng.choice("-./") + num(0, 32)
        return text

    def date_fixed():
        return "%04d%s%02d%s%02d" % (rng.randint(0, 9999), rng.choice("-./"), rng.randint(0, 19), rng.choice("-./"),
                                     rng.randint(0, 39))

    def time_free(colons=True):
        parts = [num(0, 25)]
        for _ in range(rng.choice((0, 1, 2))):
            parts.append((":" if colons or rng.random() < 0.5 else "") + num(0, 61))
        return "".join(parts)

    def fraction():
        return "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 12)))

    if kind == "date":
        if rng.random() < 0.5:
            return blanks() + date_free() + blanks()
        body = date_fixed()
        return blanks() + (rng.choice(("'%s'", "{d '%s'}", "{d'%s' }", "' %s '")) % body) + blanks()
    if kind == "timestamp":
        if rng.random() < 0.5:
            text = date_free()
            if rng.random() < 0.7:
                text += rng.choice((" ", "", "\t")) + time_free()
                if rng.random() < 0.4:
                    text += fraction()
            return blanks() + text + blanks()
        body = date_fixed()
        if rng.random() < 0.7:
            body += " %02d:%02d:%02d" % (rng.randint(0, 24), rng.randint(0, 60), rng.randint(0, 61))
            if rng.random() < 0.5:
                body += fraction()
        return blanks() + (rng.choice(("'%s'", "{ts '%s'}", "{ts'%s' }", "' %s '")) % body) + blanks()
    if rng.random() < 0.6:
        text = time_free(colons=rng.random() < 0.5)
        if rng.random() < 0.3:
            text += fraction()
        return blanks() + text + blanks()
    body = "%02d:%02d:%02d" % (rng.randint(0, 25), rng.randint(0, 61), rng.randint(0, 61))
    return blanks() + (rng.choice(("'%s'", "{t '%s'}", "{t'%s' }", "' %s '")) % body) + blanks()


def mutate(text, rng):
    chars = list(text)
    for _ in range(rng.randint(1, 3)):
        op = rng.random()
        at = rng.randint(0, len(chars))
        if op < 0.4 or not chars:
            chars.insert(at, rng.choice(ALPHABET))
        elif op < 0.7:
            del chars[min(at, len(chars) - 1)]
        else:
            chars[min(at, len(chars) - 1)] = rng.choice(ALPHABET)
    return "".join(chars)


FIXED = {
    "date": ["2020-01-05", "2020/1/5", "2020.01-05", "  2020-01-05  ", "2020", "2020-12", "7", "07-1-1",
             "\t2020\n", "", "   ", "20200-01-01", "2020-001-01", "2020-01-005", "2020-", "2020-01-", "2020--01",
             "-2020-01-01", "+2020", "2020,01,05", "2020x", "2020-01-05x", "2020-02-30", "2020-04-31", "2020-13-01",
             "2020-00-01", "1900-02-29", "2100-02-29", "0-0-0", "2000-02-29", "2024-02-29", "0000-02-29",
             "0000-01-01", "'2020-01-05'", "' 2020-01-05 '", "{d '2020-01-05'}", "{d'2020-01-05'}",
             "{d '2020-01-05' }", " {d '2020-01-05'} ", "{D '2020-01-05'}", "{ d '2020-01-05'}",
             "{ts '2020-01-05 00:00:00'}", "{t '10:00:00'}", "{d '2020-01-05'", "{d '2020-01-05'} x",
             "'2020-01-05'x", "'2020'", "'2020-1-05'", "'2020-01-5'", "'20-01-05'", "'2020-21-05'", "'2020-00-00'",
             "{d '2020-19-99'}", "{d '2020-02-30'}", "\uff12020-01-01", "2020-01-0\u0665", "2020-01-05\u00a0",
             "\u00a02020-01-05", "2020-01-05\u3000", "1582-10-10", "\t'\t2020-01-05\t'\t"],
    "timestamp": ["2024", "2024-1", "2024-01-31 ", "2024-01-31  ", "2024-01-31 12:34:56   ", "12345", "0-1-1",
                  "99-1-1", "2024/01.31", "2024.01.31", "2024-01-31\t12:00", "2024-01-31T12:00",
                  "2024-01-31  12:00", "2024-01-31 12.5", "2024-01-31 12:34.25", "2024-01-31 12:34:56.1234567899999",
                  "2024-01-31 12:34:56.", "'2024-01-31 12:34:56.'", "2024-02-29", "2000-02-29", "1900-02-29",
                  "2023-02-29", "2024-04-31", "2024-13-01", "2024-01-31 23:59:60", "2024-01-31 23:58:60",
                  "2024-01-31 24:00:00", "{ts'2024-01-31'}", " {ts '2024-01-31' } ", "' 2024-01-31'",
                  "{TS '2024-01-31'}", "{ ts '2024-01-31'}", "'2024-1-31'", "'2024-01-31 12:34'", "'2024-01-31 '",
                  "'2024-01-31'x", "2024-01-3112", "2024 12", "2024-01-31 12:", "2024-01-31 12:34:", "", "  ",
                  "{ts '2024-01-31 12:34:56.5'}", "'2024-01-31 23:59:60'", "'2024-01-31 24:00:00'",
                  "2024-01-31 12:34:56\u0131", "2024-01-31 1\uff12"],
    "time": ["1", "1:2", "12:3", "1234", "123456", "1234:5", "12:34:5", "1:2:3.75", "123", "12345", "12:345", "1:",
             "1:2:", "12:34.5", "12 ", "12:34 ", "24:00:00", "23:59:60", "24:00:01", "'24:00:00'", "'23:59:60'",
             "'25:61:99'", "{t '25:61:99'}", "{t'12:34:56'}", "{ts '12:34:56'}", "'12:34:56.5'", "", " ",
             "123:4", "12:34:56   ", "12:34:56.", "12:34:56.789x", "\u0661\u0662:00"],
}


def expected(kind, text):
    r = {"date": parse_date, "timestamp": parse_timestamp, "time": parse_time}[kind](text)
    return "F" if r is None else "T," + ",".join(str(x) for x in r)


def encodings(text):
    """The text in ASCII (code points below 256 as one byte), UTF-8, UCS-2
    both orders and UCS-4 both orders; '-' where it has no such form."""
    ascii_ = bytes(ord(c) for c in text).hex() if all(ord(c) < 256 for c in text) else "-"
    bmp = all(ord(c) <= 0xFFFF for c in text)
    return [ascii_ or ".", text.encode("utf-8").hex() or ".",
            text.encode("utf-16-be").hex() or "." if bmp else "-",
            text.encode("utf-16-le").hex() or "." if bmp else "-",
            text.encode("utf-32-be").hex() or ".", text.encode("utf-32-le").hex() or "."]


def field(value, width):
    """A field of width digits (zero-filled), or the value's own digits when
    they are more."""
    return str(value).zfill(width)


def limit_texts(kind):
    """The grammar with every field at and past its limits, in every digit
    count from one below to one past the form's: years 0, 1, 1582, 1900, 2000,
    2100, 9999 and 10000; months 0, 1, 2, 12 and 13; days 0, 1, 28 to 32;
    hours 0, 23, 24 and 25; minutes and seconds 0, 59, 60 and 61; fractions
    of 0 to 12 digits; and the quoted forms with the same values."""
    years, months, days = (0, 1, 1582, 1900, 2000, 2100, 9999, 10000), (0, 1, 2, 12, 13), (0, 1, 28, 29, 30, 31, 32)
    hours, sixties = (0, 23, 24, 25), (0, 59, 60, 61)
    texts = []
    if kind == "date":
        for y in years:
            for yw in (1, 4, 5):
                for sep in "-./":
                    for m in months:
                        for mw in (1, 2, 3):
                            for d in days:
                                for dw in (1, 2, 3):
                                    texts.append(field(y, yw) + sep + field(m, mw) + sep + field(d, dw))
                    texts.append(field(y, yw))
                    texts.append(field(y, yw) + sep + "2")
        for y in years:
            for m in months:
                for d in days:
                    body = "%s-%s-%s" % (field(y, 4), field(m, 2), field(d, 2))
                    texts += ["'%s'" % body, "{d '%s'}" % body]
    elif kind == "timestamp":
        dates = ["%s-%s-%s" % (field(y, 4), field(m, 2), field(d, 2)) for y in years for m in (1, 2, 12, 13)
                 for d in (1, 28, 29, 31, 32)]
        clocks = ["%s:%s:%s" % (field(h, hw), field(mi, 2), field(sc, sw)) for h in hours for hw in (1, 2, 3)
                  for mi in sixties for sc in sixties for sw in (1, 2)]
        fractions = ["", ".", ".5", "." + "9" * 9, "." + "1" * 10, "." + "0" * 12]
        for i, d in enumerate(dates):
            for j, c in enumerate(clocks):
                if (i + j) % 7 == 0:
                    f = fractions[(i + j) % len(fractions)]
                    texts += [d + " " + c + f, "'%s %s%s'" % (d, c, f), "{ts '%s %s%s'}" % (d, c, f)]
            texts.append(d)
    else:
        for h in hours:
            for hw in (1, 2, 3):
                for mi in sixties:
                    for mw in (1, 2, 3):
                        for sc in sixties:
                            for sw in (1, 2, 3):
                                for colons in (True, False):
                                    sep = ":" if colons else ""
                                    texts.append(field(h, hw) + sep + field(mi, mw) + sep + field(sc, sw))
                texts.append(field(h, hw))
                texts.append("'%s:00:00'" % field(h, 2))
                texts.append("{t '%s:59:60'}" % field(h, 2))
    return texts


def parser_cases(count=3000, seed=19201):
    """Rows: kind, expected result, then the text in the six encodings
    (ASCII, UTF-8, UCS-2 BE, UCS-2 LE, UCS-4 BE, UCS-4 LE); '.' is the empty
    text, '-' an encoding the text cannot take. The random texts and the
    slice of the limit grammar come from the dated seed (sweep_plan.py); a
    complete run takes every limit text."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                    "tests", "support"))
    import sweep_plan  # noqa: E402
    plan = sweep_plan.SweepPlan("datetime_text_grammar")
    rng = random.Random(plan.seed ^ seed)
    rows = []
    for kind in ("date", "timestamp", "time"):
        texts = list(FIXED[kind]) + plan.slice(limit_texts(kind), 1500)
        for _ in range(count):
            t = grammar_texts(kind, rng)
            texts.append(t)
            texts.append(mutate(t, rng))
        for t in texts:
            rows.append([kind, expected(kind, t)] + encodings(t))
        # A UTF-8 sequence cut off by the end of the text.
        rows.append([kind, "F", "-", (b"2020-01-05" if kind != "time" else b"12:00:00").hex() + "e282", "-", "-",
                     "-", "-"])
    return rows


def iso_disagreements(count=3000, seed=19104):
    """Quoted texts whose reading here differs from datetime.fromisoformat
    of the text between the quotes (ISO separators, no leap second)."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        y, mo, d = rng.randint(0, 9999), rng.randint(0, 13), rng.randint(0, 32)
        date = "%04d-%02d-%02d" % (y, mo, d)
        for wrapper in ("'%s'", "{d '%s'}"):
            ours = parse_date(wrapper % date)
            try:
                theirs = datetime.date.fromisoformat(date)
                theirs = (theirs.year, theirs.month, theirs.day)
            except ValueError:
                theirs = None
            if y == 0 and ours is not None:
                theirs = ours  # datetime has no year 0
            if ours != theirs:
                out.append(["date", (wrapper % date).encode().hex()])
        h, mi, s = rng.randint(0, 24), rng.randint(0, 60), rng.randint(0, 60)
        frac = "".join(rng.choice("0123456789") for _ in range(rng.choice((3, 6))))
        body = "%s %02d:%02d:%02d.%s" % (date, h, mi, s, frac)
        for wrapper in ("'%s'", "{ts '%s'}"):
            ours = parse_timestamp(wrapper % body)
            try:
                v = datetime.datetime.fromisoformat(body)
                theirs = (v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond * 1000)
            except ValueError:
                theirs = None
            if (y == 0 or (h, mi, s) == (23, 59, 60)) and ours is not None:
                theirs = ours  # year 0 and the leap second are outside datetime's range
            if ours != theirs:
                out.append(["timestamp", (wrapper % body).encode().hex()])
    return out


def date_valid_table():
    """One row: '1' or '0' for every year 0-9999, month 0-13, day 0-32 (year
    outermost)."""
    cells = []
    for year in range(10000):
        for month in range(14):
            for day in range(33):
                cells.append("1" if day_exists(year, month, day) else "0")
    return [["".join(cells)]]


def sendable_date_table():
    """As date_valid_table, for the dates a date or time parameter may
    send: the days of the day numbers' calendar (Julian leap years up to
    1582-10-04, Gregorian from 1582-10-15) from year 1 on."""
    import integer_datetime_oracle as ido
    cells = []
    for year in range(10000):
        for month in range(14):
            for day in range(33):
                cells.append("1" if ido.is_day_number_date(year, month, day) else "0")
    return [["".join(cells)]]


# ---------------------------------------------------------------- parameter fields

def field_of(spec):
    """(type code, value bytes) of an expected field: ("date", "2024-01-31"),
    ("time", "14:30:05"), ("timestamp", "2024-01-31 12:34:56.123"),
    ("daydate0",) or ("longdate0",)."""
    kind = spec[0]
    if kind in ("daydate", "longdate", "seconddate", "secondtime"):
        return integer_field(spec)
    if kind == "daydate0":
        return (63, bytes(4))
    if kind == "longdate0":
        return (61, bytes(8))
    if kind == "date":
        v = _fields(spec[1])
        return (14, struct.pack("<HBB", v.year | 0x8000, v.month - 1, v.day))
    if kind == "time":
        v = datetime.time.fromisoformat(spec[1])
        return (15, struct.pack("<BBH", v.hour | 0x80, v.minute, v.second * 1000))
    v = _fields(spec[1])
    return (16, struct.pack("<HBBBBH", v.year | 0x8000, v.month - 1, v.day, v.hour | 0x80, v.minute,
                            v.second * 1000 + v.microsecond // 1000))


def _fields(text):
    """The fields of "YYYY-MM-DD[ HH:MM:SS[.fff]]" as datetime reads them;
    a Julian leap day (February 29 of a year divisible by 4 before 1583),
    which datetime has not, as the same fields."""
    try:
        return datetime.datetime.fromisoformat(text)
    except ValueError:
        year = int(text[:4])
        if not re.fullmatch(r"\d{4}-02-29( .*)?", text) or year % 4 != 0 or year > 1582:
            raise
        leap = datetime.datetime.fromisoformat("2000" + text[4:])
        return _Fields(int(text[:4]), 2, 29, leap.hour, leap.minute, leap.second, leap.microsecond)


class _Fields:
    def __init__(self, year, month, day, hour, minute, second, microsecond):
        self.year, self.month, self.day = year, month, day
        self.hour, self.minute, self.second, self.microsecond = hour, minute, second, microsecond


def integer_field(spec):
    """The integer date and time fields: ("daydate", "YYYY-MM-DD"),
    ("longdate" or "seconddate", "YYYY-MM-DD HH:MM:SS[.ffffff]"),
    ("secondtime", "HH:MM:SS"); day numbers from integer_datetime_oracle."""
    import integer_datetime_oracle as ido
    kind, text = spec
    if kind == "secondtime":
        # 24:00:00, the end of the day, is one second after 23:59:59.
        if text == "24:00:00":
            return (64, struct.pack("<i", 24 * 3600 + 1))
        t = datetime.time.fromisoformat(text)
        return (64, struct.pack("<i", t.hour * 3600 + t.minute * 60 + t.second + 1))
    if kind == "daydate":
        d = _fields(text)
        return (63, struct.pack("<i", ido.wire_day(d.year, d.month, d.day)))
    if text.endswith(" 24:00:00"):
        # The end of a day is the midnight that begins the next one; a
        # Julian leap day, which datetime has not, is followed by March 1.
        day = text[:10]
        if day[5:] == "02-29" and not calendar.isleap(int(day[:4])):
            following = "%s-03-01" % day[:4]
        else:
            following = (datetime.date.fromisoformat(day) + datetime.timedelta(days=1)).isoformat()
        text = following + " 00:00:00"
    v = _fields(text)
    seconds = v.hour * 3600 + v.minute * 60 + v.second
    if kind == "seconddate":
        return (62, struct.pack("<q", ido.seconddate(v.year, v.month, v.day, seconds)))
    return (61, struct.pack("<q", ido.longdate(v.year, v.month, v.day, seconds * 10**7 + v.microsecond * 10)))


def field_mismatches(cases):
    """[name, got] for every (name, row hex, expected spec) whose row the
    server's codec decodes to anything but the one expected field."""
    out = []
    for name, row, spec in cases:
        got = wire.decode_parameter_fields(bytes.fromhex(row))
        if got != [field_of(spec)]:
            out.append([name, repr(got).replace(" ", "")])
    return out


# ---------------------------------------------------------------- wire values

def wire_values(count=400, seed=19203):
    """Rows: 8-byte TIMESTAMP hex, its ISO text, its compact text (23
    characters), then year month day hour minute second fraction; from
    datetime values with whole milliseconds."""
    rng = random.Random(seed)
    rows = []
    base = datetime.datetime(1, 1, 1)
    span = (datetime.datetime(9999, 12, 31, 23, 59, 59) - base).total_seconds()
    for _ in range(count):
        v = base + datetime.timedelta(seconds=rng.randint(0, int(span)), milliseconds=rng.randint(0, 999))
        raw = struct.pack("<HBBBBH", v.year | 0x8000, v.month - 1, v.day, v.hour | 0x80, v.minute,
                          v.second * 1000 + v.microsecond // 1000)
        ns = v.microsecond * 1000
        iso = "%04d-%02d-%02d %02d:%02d:%02d.%09d" % (v.year, v.month, v.day, v.hour, v.minute, v.second, ns)
        compact = iso.replace("-", "").replace(" ", "").replace(":", "").replace(".", "")
        rows.append([raw.hex(), iso.encode().hex(), compact, v.year, v.month, v.day, v.hour, v.minute, v.second, ns])
    return rows

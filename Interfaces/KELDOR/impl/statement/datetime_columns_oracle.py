"""Expected reads of the test server's marker table (tests/server/markers.py):
columns d, t, ts, dd, st, ld, sd of every row into the host forms int8 (the
wire value), date, time, timestamp (ODBC structures) and text, one line per
read: "<k> <column> <host> <value>", columns counted from 1 with k first.

Dates become wire day numbers through integer_datetime_oracle (datetime's
toordinal from 1582-10-15 on, an integer Julian day number before), times
and fractions come from the seeded text. Argument: 1 when
"EMPTYTIMESTAMPISNULL" is on, 0 when off.
"""
import datetime
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "translators", "datetime"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "server"))

import markers  # noqa: E402
from integer_datetime_oracle import longdate, seconddate, wire_day  # noqa: E402

# Column order of the query and how each travels: a day number, a second
# of the day, the byte-structured timestamp, ticks or seconds since 0001.
COLUMNS = [("d", "day"), ("t", "second"), ("ts", "timestamp"), ("dd", "day"), ("st", "second"),
           ("ld", "ticks"), ("sd", "seconds")]
HOSTS = ["int8", "date", "time", "timestamp", "text"]

# The timestamp each integer type gives for its empty value (wire 0) when
# it is not read as NULL.
EMPTY_SUBSTITUTES = {
    "day": "0001-12-30 19:00:00.000000000",
    "second": "0001-12-31 18:59:59.000000000",
    "ticks": "0001-12-31 18:59:59.999999900",
    "seconds": "0001-12-31 18:59:59.000000000",
}


def parse(kind, text):
    """(date or None, time, nanoseconds) of a seeded value."""
    if kind == "second":
        return None, datetime.time.fromisoformat(text), 0
    day, _, rest = text.partition(" ")
    date = datetime.date.fromisoformat(day)
    clock, _, fraction = (rest or "00:00:00").partition(".")
    return date, datetime.time.fromisoformat(clock), int((fraction + "000000000")[:9])


def wire_value(kind, date, time, nanos):
    seconds = time.hour * 3600 + time.minute * 60 + time.second
    if kind == "day":
        return wire_day(date.year, date.month, date.day)
    if kind == "second":
        return seconds + 1
    if kind == "ticks":
        return longdate(date.year, date.month, date.day, seconds * 10 ** 7 + nanos // 100)
    if kind == "seconds":
        return seconddate(date.year, date.month, date.day, seconds)
    return None  # the byte-structured timestamp is no integer


def read(kind, host, text):
    date, time, nanos = parse(kind, text)
    iso_date = "%04d-%02d-%02d" % (date.year, date.month, date.day) if date else None
    iso_time = time.strftime("%H:%M:%S")
    if host == "int8":
        value = wire_value(kind, date, time, nanos)
        return "error" if value is None else str(value)
    if host == "date":
        return iso_date or "error"
    if host == "time":
        return "error" if kind == "day" else iso_time
    stamp = "%s %s.%09d" % (iso_date or "0000-00-00", iso_time, nanos)
    if host == "timestamp":
        return stamp
    if kind == "day":
        return iso_date
    if kind == "second":
        return iso_time
    if kind == "seconds":
        return "%s %s" % (iso_date, iso_time)
    return stamp


def empty_read(kind, host, empty_is_null):
    if empty_is_null or kind == "timestamp":
        # The byte-structured TIMESTAMP has no empty form: it reads as NULL.
        return "null"
    substitute = EMPTY_SUBSTITUTES[kind]
    return {"int8": "0", "date": substitute[:10], "time": substitute[11:19], "timestamp": substitute,
            "text": ""}[host]


def main():
    empty_is_null = sys.argv[1] == "1"
    for key, label, given in markers.ROWS:
        for index, (column, kind) in enumerate(COLUMNS, start=2):
            for host in HOSTS:
                value = given.get(column)
                if value is None:
                    outcome = "null"
                elif value == "":
                    outcome = empty_read(kind, host, empty_is_null)
                else:
                    outcome = read(kind, host, value)
                print(key, index, host, outcome)


if __name__ == "__main__":
    main()

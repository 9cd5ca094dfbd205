"""Expected values of the integer date and time types, from Python's datetime.

A wire day is the day number plus one: 0001-01-01 is 1. Gregorian dates from
1582-10-15 on are date.toordinal() + 2; Julian dates up to 1582-10-04 come
from the Julian day number (integer arithmetic), less 1721423.
"""
import datetime
import struct

FIRST_GREGORIAN = datetime.date(1582, 10, 15)


def julian_day_number(y, m, d):
    """Julian day number of a date of the Julian calendar."""
    a = (14 - m) // 12
    yy = y + 4800 - a
    mm = m + 12 * a - 3
    return d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - 32083


def julian_dates():
    """Every Julian date from 0001-01-01 to 1582-10-04, in order."""
    lengths = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    for y in range(1, 1583):
        for m in range(1, 13):
            n = lengths[m - 1] + (1 if m == 2 and y % 4 == 0 else 0)
            for d in range(1, n + 1):
                if (y, m, d) > (1582, 10, 4):
                    return
                yield y, m, d


def is_day_number_date(y, m, d):
    """True for a day of the wire's calendar: Julian (every fourth year a
    leap year) up to 1582-10-04, Gregorian from 1582-10-15, year 1 and up."""
    if y < 1 or not 1 <= m <= 12 or d < 1:
        return False
    if (y, m, d) >= (1582, 10, 15):
        try:
            datetime.date(y, m, d)
        except ValueError:
            return False
        return True
    lengths = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    return (y, m, d) <= (1582, 10, 4) and d <= lengths[m - 1] + (1 if m == 2 and y % 4 == 0 else 0)


def wire_day(y, m, d):
    if (y, m, d) >= (1582, 10, 15):
        return datetime.date(y, m, d).toordinal() + 2
    return julian_day_number(y, m, d) - 1721423


def early_julian_days(first, last):
    """(wire day, year, month, day) of the Julian dates whose wire days lie
    from `first` to `last`, the years counted without a year 0 (the year
    before 1 is -1)."""
    lengths = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    rows = []
    for y in range(-4800, 2):  # astronomical years: 0 is the year before 1
        for m in range(1, 13):
            for d in range(1, lengths[m - 1] + (1 if m == 2 and y % 4 == 0 else 0) + 1):
                w = julian_day_number(y, m, d) - 1721423
                if first <= w <= last:
                    rows.append((w, y if y > 0 else y - 1, m, d))
    return sorted(rows)


def write_day_table(path):
    """Writes, for every wire day 1..3652061 in order, y*10000+m*100+d as a
    little-endian int32, checking that the wire days run without a gap."""
    out = bytearray()
    expected = 1
    for y, m, d in julian_dates():
        assert julian_day_number(y, m, d) - 1721423 == expected
        out += struct.pack('<i', y * 10000 + m * 100 + d)
        expected += 1
    for ordinal in range(FIRST_GREGORIAN.toordinal(), datetime.date(9999, 12, 31).toordinal() + 1):
        day = datetime.date.fromordinal(ordinal)
        assert ordinal + 2 == expected
        out += struct.pack('<i', day.year * 10000 + day.month * 100 + day.day)
        expected += 1
    assert expected - 1 == 3652061
    with open(path, 'wb') as f:
        f.write(out)


def longdate(y, m, d, ticks):
    """LONGDATE wire value: (day number) * 864000000000 + ticks + 1."""
    return (wire_day(y, m, d) - 1) * 864000000000 + ticks + 1


def seconddate(y, m, d, seconds):
    """SECONDDATE wire value: (day number) * 86400 + seconds + 1."""
    return (wire_day(y, m, d) - 1) * 86400 + seconds + 1


def secondtime_texts():
    """HH:MM:SS of every SECONDTIME wire value 1..86401, concatenated
    (86401 is the end of the day, 24:00:00)."""
    out = []
    for v in range(1, 86402):
        if v == 86401:
            out.append('24:00:00')
        else:
            t = (datetime.datetime.min + datetime.timedelta(seconds=v - 1)).time()
            out.append(t.strftime('%H:%M:%S'))
    return ''.join(out)

#!/usr/bin/python3
"""Partitioned tables of the test server and the volume each row belongs to.

Test DDL partitions a table over the server's ports, which act as its
volumes (port index i is volume i + 1); the clause is removed before
SQLite sees the statement:

    CREATE TABLE t (...) PARTITION BY HASH (c1, YEAR(c2)) PARTITIONS 4
    CREATE TABLE t (...) PARTITION BY RANGE (c) (PARTITION 0 <= VALUES < 10,
        PARTITION VALUE = 42, PARTITION OTHERS)
    CREATE TABLE t (...) PARTITION BY ROUNDROBIN PARTITIONS 3

Partition n (counted from 1, ranges in the order written) lies on volume
(n - 1) mod ports + 1.  A prepare on such a table answers with the
partition information (part 40: method, the parameters that carry the
partitioning columns, the partition-to-volume assignment or the ranges)
and the table's locations (part 16).  Each execute is logged with the
volume the server computes for every row (lookup2 over the canonical text
of the value, summed per column modulo the partition count; or the range
that holds the value) beside the port that received it, the
execute-locally command option and the session context part (34).  With
the setting `answer_misrouted`, an execute whose first row belongs to
another volume is refused with fresh parts 40 and 16.

Run as a command, `routing.py hash TEXT...` prints the lookup2 hash of
each text's UTF-8 bytes in hexadecimal.
"""

import decimal
import re
import sys

import sqltext
import sqltypes
import values
import wire
from sqlengine import SqlError
from wire import Part, PartKind

METHOD_NONE, METHOD_ROUND_ROBIN, METHOD_HASH, METHOD_RANGE = 0, 1, 2, 3
FUNCTION_NONE, FUNCTION_YEAR, FUNCTION_MONTH = 0, 1, 2
COMPARE_EQ, COMPARE_NONE = 2, 6
EXECUTE_LOCALLY = 1 << 4
MASK = 0xFFFFFFFF

# Attribute type letter of a partitioning column, by declared type code.
_LETTERS = {1: "I", 2: "I", 3: "I", 4: "I", 28: "I", 5: "B", 6: "F", 7: "d",
            8: "C", 10: "C", 9: "S", 11: "S", 29: "S", 30: "S", 35: "S", 52: "S",
            51: "V", 55: "A", 16: "@", 61: "@", 62: "s", 14: "e", 63: "e",
            15: "t", 64: "u", 12: "R", 13: "R", 33: "R"}


# ---------------------------------------------------------------- lookup2

def _mix(a, b, c):
    a = ((a - b - c) & MASK) ^ (c >> 13)
    b = ((b - c - a) & MASK) ^ ((a << 8) & MASK)
    c = ((c - a - b) & MASK) ^ (b >> 13)
    a = ((a - b - c) & MASK) ^ (c >> 12)
    b = ((b - c - a) & MASK) ^ ((a << 16) & MASK)
    c = ((c - a - b) & MASK) ^ (b >> 5)
    a = ((a - b - c) & MASK) ^ (c >> 3)
    b = ((b - c - a) & MASK) ^ ((a << 10) & MASK)
    c = ((c - a - b) & MASK) ^ (b >> 15)
    return a, b, c


def lookup2(data, initial=0):
    """The lookup2 (Jenkins) hash of a byte string, as the routing uses it."""
    a = b = 0x9E3779B9
    c = initial
    n = len(data)
    pos = 0
    while n - pos >= 12:
        a = (a + int.from_bytes(data[pos:pos + 4], "little")) & MASK
        b = (b + int.from_bytes(data[pos + 4:pos + 8], "little")) & MASK
        c = (c + int.from_bytes(data[pos + 8:pos + 12], "little")) & MASK
        a, b, c = _mix(a, b, c)
        pos += 12
    c = (c + n) & MASK
    tail = data[pos:]
    a = (a + int.from_bytes(tail[0:4], "little")) & MASK
    b = (b + int.from_bytes(tail[4:8], "little")) & MASK
    c = (c + (int.from_bytes(tail[8:11], "little") << 8)) & MASK
    return _mix(a, b, c)[2]


# ---------------------------------------------------------------- canonical texts

def canonical_text(letter, value, column_type, function=FUNCTION_NONE):
    """The text the hash of a stored value is taken over, or None when the
    value has none (a NULL value has the empty text)."""
    if value is None:
        return b""
    if letter in ("@", "s", "e"):
        moment = value if isinstance(value, values.Moment) else values.parse_moment(str(value))
        text = "%04d" % moment.year
        if function == FUNCTION_NONE:
            text += "-%02d-%02d" % (moment.month, moment.day)
        elif function == FUNCTION_MONTH:
            text += "-%02d" % moment.month
        return text.encode()
    if letter == "I":
        return str(int(value)).encode()
    if letter == "B":
        scale = column_type.scale or 0 if column_type.length is not None else 0
        number = decimal.Decimal(value)
        if number == 0:
            number = abs(number)  # a zero has no sign: one value, one partition
        if scale == 0:
            if number != number.to_integral_value():
                return None
            return str(int(number)).encode()
        return values.decimal_text(number, scale).encode()
    if letter in ("F", "d"):
        if float(value) != int(float(value)) or not -2 ** 31 <= float(value) < 2 ** 31:
            return None
        return str(int(float(value))).encode()
    if letter in ("C", "S", "V", "A"):
        text = value.rstrip(" ") if letter == "C" else value
        return values.cesu8(text)
    if letter == "R":
        return bytes(value)
    return None


# ---------------------------------------------------------------- partitioning clauses

class TableRouting:
    """How one table is partitioned."""

    def __init__(self, table, method, columns, partitions, ranges, ports):
        self.table = table
        self.method = method
        self.columns = columns          # [(column name, ColumnType, function)]
        self.partitions = partitions    # number of partitions
        self.ranges = ranges            # [(kind, low, high)]: "range", "value", "others"
        self.ports = ports

    def volume_of_partition(self, number):
        return (number - 1) % self.ports + 1

    def volumes(self):
        return sorted({self.volume_of_partition(n) for n in range(1, self.partitions + 1)})

    def partition_of(self, row_values):
        """Partition number (from 1) of the values of the partitioning columns, or None."""
        if self.method == METHOD_HASH:
            index = 0
            for (_, column_type, function), value in zip(self.columns, row_values):
                text = canonical_text(letter_of(column_type), value, column_type, function)
                if text is None:
                    return None
                index = (index + lookup2(text) % self.partitions) % self.partitions
            return index + 1
        if self.method == METHOD_RANGE:
            value = row_values[0]
            for number, (kind, low, high) in enumerate(self.ranges, 1):
                if kind == "others" or value is None:
                    continue
                if kind == "value" and _compare_key(value) == _compare_key(low):
                    return number
                if kind == "range" and _compare_key(low) <= _compare_key(value) < _compare_key(high):
                    return number
            for number, (kind, _, _) in enumerate(self.ranges, 1):
                if kind == "others":
                    return number
        return None


def _compare_key(value):
    if isinstance(value, (int, float, decimal.Decimal)):
        return decimal.Decimal(value)
    if isinstance(value, str):
        try:
            return decimal.Decimal(value)
        except decimal.InvalidOperation:
            return value
    return value


def letter_of(column_type):
    return _LETTERS.get(column_type.code, "S")


_HASH = re.compile(r"^HASH\s*\((.*?)\)\s*PARTITIONS\s+(\d+)\s*$", re.IGNORECASE | re.DOTALL)
_ROUND_ROBIN = re.compile(r"^ROUNDROBIN(?:\s+PARTITIONS\s+(\d+))?\s*$", re.IGNORECASE)
_RANGE = re.compile(r"^RANGE\s*\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*\)\s*\((.*)\)\s*$",
                    re.IGNORECASE | re.DOTALL)
_HASH_COLUMN = re.compile(r"^\s*(?:(YEAR|MONTH)\s*\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*\)|"
                          r"([A-Za-z_][A-Za-z0-9_]*))\s*$", re.IGNORECASE)
_RANGE_ITEM = re.compile(r"^\s*PARTITION\s+(?:(OTHERS)|VALUE\s*=\s*(\S.*?)|"
                         r"(\S.*?)\s*<=\s*VALUES\s*<\s*(\S.*?))\s*$", re.IGNORECASE | re.DOTALL)


class PartitionSyntaxError(Exception):
    pass


def parse_partitioning(table, clause, declared, ports):
    """TableRouting of a PARTITION BY clause; declared is {column (upper case): (name, type)}."""
    def column(name):
        if name.upper() not in declared:
            raise PartitionSyntaxError("partitioning column %s is not in the table" % name)
        return declared[name.upper()]

    match = _ROUND_ROBIN.match(clause)
    if match:
        return TableRouting(table, METHOD_ROUND_ROBIN, [], int(match.group(1) or ports), [], ports)
    match = _HASH.match(clause)
    if match:
        columns = []
        for item in match.group(1).split(","):
            found = _HASH_COLUMN.match(item)
            if not found:
                raise PartitionSyntaxError("bad hash column %r" % item)
            function = {"YEAR": FUNCTION_YEAR, "MONTH": FUNCTION_MONTH}.get(
                (found.group(1) or "").upper(), FUNCTION_NONE)
            name, column_type = column(found.group(2) or found.group(3))
            columns.append((name, column_type, function))
        partitions = int(match.group(2))
        if partitions < 1:
            raise PartitionSyntaxError("a table needs at least one partition")
        return TableRouting(table, METHOD_HASH, columns, partitions, [], ports)
    match = _RANGE.match(clause)
    if match:
        name, column_type = column(match.group(1))
        ranges = []
        for item in _split_items(match.group(2)):
            found = _RANGE_ITEM.match(item)
            if not found:
                raise PartitionSyntaxError("bad range partition %r" % item)
            if found.group(1):
                ranges.append(("others", None, None))
            elif found.group(2):
                ranges.append(("value", _literal(found.group(2), column_type), None))
            else:
                ranges.append(("range", _literal(found.group(3), column_type),
                               _literal(found.group(4), column_type)))
        return TableRouting(table, METHOD_RANGE, [(name, column_type, FUNCTION_NONE)],
                            len(ranges), ranges, ports)
    raise PartitionSyntaxError("unknown partitioning %r" % clause)


def _split_items(text):
    items, depth, current, quoted = [], 0, "", False
    for ch in text:
        if ch == "'":
            quoted = not quoted
        if ch == "," and not quoted and depth == 0:
            items.append(current)
            current = ""
            continue
        depth += {"(": 1, ")": -1}.get(ch, 0) if not quoted else 0
        current += ch
    items.append(current)
    return items


def _literal(text, column_type):
    text = text.strip()
    if text.startswith("'") and text.endswith("'"):
        text = text[1:-1].replace("''", "'")
    return values.from_storage(values.to_storage(text, column_type), column_type)


# ---------------------------------------------------------------- the server's routing

class Routing:
    """The partitioned tables of one server (shared by all its sessions)."""

    def __init__(self, server):
        self.server = server
        self._tables = {}

    def rewrite_ddl(self, sql):
        """CREATE TABLE text for SQLite: declared types kept exactly (sqltypes.py)
        and the partitioning clause removed and remembered."""
        try:
            definition = sqltext.parse_create_table(sql)
        except sqltext.SqlTextError as exc:
            raise SqlError(257, "42000", str(exc))
        if definition is not None and definition.partition_text:
            declared = {name.upper(): (name, sqltypes.parse(decl) or sqltypes.parse("NVARCHAR"))
                        for name, decl in definition.columns}
            try:
                routing = parse_partitioning(definition.name, definition.partition_text,
                                             declared, len(self.server.ports))
            except (PartitionSyntaxError, values.ConversionError) as exc:
                raise SqlError(257, "42000", "partitioning: %s" % exc)
            self._tables[definition.name.upper()] = routing
        return sqltext.rewrite_create_table(sql, sqltypes.storage_declaration)

    def for_table(self, table):
        return self._tables.get((table or "").upper())

    def routing_markers(self, prepared):
        """1-based parameter indexes that carry the partitioning columns, or None."""
        routing = prepared.routing
        if routing is None or routing.method not in (METHOD_HASH, METHOD_RANGE):
            return None
        names = [(p.name or "").upper() for p in prepared.parameters]
        indexes = []
        for name, _, _ in routing.columns:
            if name.upper() not in names:
                return None
            indexes.append(names.index(name.upper()) + 1)
        return indexes

    def prepare_parts(self, prepared, order):
        """Parts 40 and 16 for a statement on a partitioned table."""
        routing = prepared.routing
        if routing is None:
            return []
        locations = Part(PartKind.TableLocation,
                         wire.encode_int32s(routing.volumes(), order), len(routing.volumes()))
        markers = self.routing_markers(prepared)
        if routing.method == METHOD_ROUND_ROBIN:
            info = wire.encode_partition_info(METHOD_ROUND_ROBIN, partitions=[
                (n, routing.volume_of_partition(n)) for n in range(1, routing.partitions + 1)],
                order=order)
        elif markers is None:
            return [locations]
        elif routing.method == METHOD_HASH:
            parameters = [(index, function, ord(letter_of(column_type)), COMPARE_NONE)
                          for index, (_, column_type, function) in zip(markers, routing.columns)]
            info = wire.encode_partition_info(METHOD_HASH, parameters, partitions=[
                (n, routing.volume_of_partition(n)) for n in range(1, routing.partitions + 1)],
                order=order)
        else:
            _, column_type, _ = routing.columns[0]
            letter = letter_of(column_type)
            ranges = []
            for number, (kind, low, high) in enumerate(routing.ranges, 1):
                volume = routing.volume_of_partition(number)
                if kind == "others":
                    ranges.append((volume, 1, None, b""))
                elif kind == "value":
                    ranges.append((volume, 0, canonical_text(letter, low, column_type), b""))
                else:
                    ranges.append((volume, 1, canonical_text(letter, low, column_type),
                                   canonical_text(letter, high, column_type)))
            info = wire.encode_partition_info(
                METHOD_RANGE, [(markers[0], FUNCTION_NONE, ord(letter), COMPARE_EQ)],
                ranges=ranges, order=order)
        return [Part(PartKind.PartitionInformation, info, 1), locations]

    def row_volumes(self, prepared, rows):
        """The volume of every parameter row (None where it cannot be computed)."""
        routing = prepared.routing
        markers = self.routing_markers(prepared)
        if markers is None:
            return [None] * len(rows)
        out = []
        for row in rows:
            if not isinstance(row, list):
                out.append(None)
                continue
            picked = [values.from_storage(row[i - 1], column_type)
                      for i, (_, column_type, _) in zip(markers, routing.columns)]
            number = routing.partition_of(picked)
            out.append(routing.volume_of_partition(number) if number else None)
        return out

    def log_execute(self, session, prepared, rows, segment):
        if prepared.routing is None:
            return
        volumes = self.row_volumes(prepared, rows)
        context = segment.find(PartKind.SessionContext)
        self.server.record(
            session, "routing", table=prepared.routing.table, port_volume=session.port_index + 1,
            rows=len(rows), volumes=volumes[:1000],
            execute_locally=bool(segment.command_options & EXECUTE_LOCALLY),
            session_context=[[k, t, wire.jsonable(v)] for k, t, v in wire.decode_options(
                context.data, context.argument_count, session.order)] if context else None)

    def misrouted(self, session, prepared, rows, segment):
        """The volume the first row belongs to, when the setting refuses it here."""
        if not session.config.answer_misrouted or prepared.routing is None or not rows:
            return None
        volume = self.row_volumes(prepared, rows[:1])[0]
        if volume is not None and volume != session.port_index + 1:
            return volume
        return None

    def route(self, table, row_values):
        """For the control port: texts, hashes, partition and volume of a row's
        partitioning values given as text."""
        routing = self.for_table(table)
        if routing is None:
            raise ValueError("table %s is not partitioned" % table)
        picked = [values.from_storage(values.to_storage(v, column_type), column_type)
                  for v, (_, column_type, _) in zip(row_values, routing.columns)]
        texts = [canonical_text(letter_of(t), v, t, f)
                 for v, (_, t, f) in zip(picked, routing.columns)]
        number = routing.partition_of(picked)
        return {"texts": [None if t is None else t.decode("utf-8", "surrogatepass") for t in texts],
                "hashes": [None if t is None else lookup2(t) for t in texts],
                "partition": number,
                "volume": routing.volume_of_partition(number) if number else None}


def main(argv):
    if len(argv) < 2 or argv[0] != "hash":
        print("usage: routing.py hash TEXT...", file=sys.stderr)
        return 2
    for text in argv[1:]:
        print("%08X" % lookup2(text.encode("utf-8")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""Partitioned tables and the routing oracle: lookup2, canonical texts, volumes per row.

The hash is checked against the published vectors and against Perl's
Digest::JHash (Debian libdigest-jhash-perl), the same lookup2 written by
others; partition information is read back with a decoder of this file.
"""

import decimal
import math
import os
import random
import re
import struct
import subprocess
import sys
import unittest

import routing
import sqltypes
import values
from statement_client import P_PARTITION, P_TABLE_LOCATION, field
from statements_test import StatementTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Interfaces", "KELDOR",
                                "impl", "routing"))
import routing_number_grammar  # noqa: E402  (the number texts and host numbers routing is tested with)

VECTORS = [(b"abc", 0x251E4793), (b"0", 0xF18A3536), (b"-1", 0xE194B243),
           (b"2024", 0x93C2B888), (b"123.000", 0x7DF4A598),
           (b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0xA8AA28C0), (b"7", 0x14D0D63A),
           (b"2024-01-15", 0x129C7A89), (b"12.50", 0x9A6C1783), (b"-45", 0x240DE9B4),
           (b"123", 0x41A45E05), (b"", 0xBD49D10D)]


def jhash(texts):
    """Digest::JHash of each byte string (hex-encoded through the command line)."""
    script = "use Digest::JHash qw(jhash); printf(\"%u\\n\", jhash(pack('H*', $_))) for @ARGV"
    out = subprocess.run(["perl", "-e", script] + [t.hex() for t in texts],
                         check=True, capture_output=True, text=True).stdout
    return [int(line) for line in out.split()]


def partition_info(data):
    """(method, [(index, function, letter, comparison)], [(number, volume)], [ranges])."""
    method, nranges, nparams, nparts = struct.unpack_from("<B3xIII", data, 0)
    params = [struct.unpack_from("<iBBB", data, 16 + 8 * i) for i in range(nparams)]
    pos = 16 + 8 * nparams
    partitions = [struct.unpack_from("<ii", data, pos + 8 * i) for i in range(nparts)]
    ranges = []
    for _ in range(nranges):
        volume, multi = struct.unpack_from("<iB", data, pos)
        p = pos + 5
        bounds = []
        for _ in range(2):
            n = data[p]
            bounds.append(None if n == 255 else data[p + 1:p + 1 + n])
            p += 1 if n == 255 else 1 + n
        ranges.append((volume, multi, bounds[0], bounds[1]))
        pos += (p - pos + 7) // 8 * 8
    return method, [(i, f, chr(a), c) for i, f, a, c in params], partitions, ranges


class HashOracleTest(unittest.TestCase):
    def test_published_vectors(self):
        for text, expected in VECTORS:
            with self.subTest(text=text):
                self.assertEqual(routing.lookup2(text), expected)

    def test_agrees_with_digest_jhash(self):
        # Digest::JHash reads bytes as signed characters, so it agrees with
        # the routing hash (which reads them unsigned) on 7-bit input only.
        rng = random.Random(15105)
        texts = [bytes(rng.randrange(128) for _ in range(n)) for n in range(1, 101)]
        texts += [t for t, _ in VECTORS if t]
        self.assertEqual([routing.lookup2(t) for t in texts], jhash(texts))

    def test_command_prints_hashes(self):
        out = subprocess.run([routing.sys.executable, routing.__file__, "hash", "abc", "7"],
                             check=True, capture_output=True, text=True).stdout
        self.assertEqual(out.split(), ["251E4793", "14D0D63A"])


class CanonicalTextTest(unittest.TestCase):
    def test_texts_by_column_type(self):
        date = values.parse_moment("2024-01-15 10:20:30")
        cases = [
            ("INT", 7, 0, b"7"), ("BIGINT", -45, 0, b"-45"), ("DECIMAL(10,2)", "12.5", 0, b"12.50"),
            ("DECIMAL(10,0)", "123", 0, b"123"), ("DECIMAL(10,12)", "123", 0, b"123.000000000000"),
            ("TIMESTAMP", date, 0, b"2024-01-15"), ("LONGDATE", date, 1, b"2024"),
            ("SECONDDATE", date, 2, b"2024-01"), ("DAYDATE", "0005-02-03", 0, b"0005-02-03"),
            ("CHAR(8)", "  Ab c  ", 0, b"  Ab c"), ("NVARCHAR(8)", "  Ab c  ", 0, b"  Ab c  "),
            ("NVARCHAR(8)", "caf\u00e9\U0001F600", 0, b"caf\xc3\xa9\xed\xa0\xbd\xed\xb8\x80"),
            ("VARBINARY(4)", b"\x01\x02ab", 0, b"\x01\x02ab"), ("DOUBLE", 42.0, 0, b"42"),
            ("DOUBLE", 42.5, 0, None), ("INT", None, 0, b""),
            # A zero has no sign: -0 and 0 land on one partition.
            ("DOUBLE", -0.0, 0, b"0"), ("DECIMAL(10,2)", "-0.00", 0, b"0.00"),
            ("DECIMAL(10,0)", "-0", 0, b"0"),
        ]
        for declared, value, function, text in cases:
            with self.subTest(declared=declared, value=value):
                column = sqltypes.parse(declared)
                self.assertEqual(routing.canonical_text(routing.letter_of(column), value, column,
                                                        function), text)

    def test_hash_partition_of_the_part_examples(self):
        int_column = sqltypes.parse("INT")
        table = routing.TableRouting("t", routing.METHOD_HASH,
                                     [("k", int_column, 0), ("s", int_column, 0)], 4, [], 4)
        self.assertEqual(table.partition_of([7, 123]), 4)      # (2 + 1) mod 4 = 3
        single = routing.TableRouting("t", routing.METHOD_HASH, [("k", int_column, 0)], 4, [], 4)
        self.assertEqual(single.partition_of([7]), 3)
        self.assertEqual(single.partition_of([None]), 0xBD49D10D % 4 + 1)


# The number a value stands for, read as SQL reads a number literal: ASCII
# digits, C whitespace around; None for a text that is no number.
NUMBER_LITERAL = re.compile(r"[ \t\n\v\f\r]*([+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?)[ \t\n\v\f\r]*",
                            re.ASCII)
EXACT = decimal.Context(prec=1000, rounding=decimal.ROUND_HALF_UP, Emax=10 ** 6, Emin=-10 ** 6)


def number_of(value):
    if isinstance(value, str):
        match = NUMBER_LITERAL.fullmatch(value)
        return decimal.Decimal(match.group(1)) if match else None
    number = decimal.Decimal(value)
    return number if number.is_finite() else None


def decimal_oracle(value, letter, fraction, length, host):
    """The canonical text of the number a column of that letter stores for
    the value, by decimal alone: an INT or BIGINT column takes whole numbers
    of its range, written plainly; a DECIMAL(p, s) column rounds half up to
    s digits and takes what keeps p digits; a zero has no sign. None when
    the column stores no such number."""
    number = number_of(value)
    if number is None:
        return None
    if letter == "I":
        bits = 64 if host in ("INT8", "UINT8") else 32
        if number != number.to_integral_value(context=EXACT) or not -2 ** (bits - 1) <= number < 2 ** (bits - 1):
            return None
        return str(int(number)).encode()
    precision = max(length, fraction + 1)
    rounded = number.quantize(decimal.Decimal(1).scaleb(-fraction), context=EXACT)
    if rounded.adjusted() >= precision - fraction and rounded != 0:
        return None
    return format(abs(rounded) if rounded == 0 else rounded, "f").encode()


class ServerNumberTextTest(unittest.TestCase):
    """The server's canonical text of every number it stores from the
    routing generator's values (a sample of every form of the number
    grammar, every host type's edges) against the decimal oracle."""

    def number_cases(self):
        """(source, value, letter, fraction, length, host) for every number
        column the generator binds values to."""
        rng = random.Random(routing_number_grammar.SEED)
        columns = [("I", 0, 38)] + [("B", f, n) for f, n in routing_number_grammar.FIXED_COLUMNS
                                     if f != routing_number_grammar.FLOATING]
        for form, text, host in routing_number_grammar.sampled_texts(rng):
            for letter, fraction, length in columns:
                if letter in routing_number_grammar.TEXT_HOSTS[host]:
                    yield form, routing_number_grammar.decoded_text(text), letter, fraction, length, host
        edges = [(name, v) for name in routing_number_grammar.INTEGERS
                 for v in routing_number_grammar.integer_edges(name)]
        edges += [("DOUBLE", decimal.Decimal(v)) for v in routing_number_grammar.DOUBLES if math.isfinite(v)]
        edges += [("DECIMAL", decimal.Decimal(digits).scaleb(-scale) * (-1 if sign in (0xB, 0xD) else 1))
                  for digits, scale, sign in routing_number_grammar.PACKED]
        for host, value in edges:
            for letter, fraction, length in columns:
                if letter in routing_number_grammar.NUMBER_HOSTS[host]:
                    yield host, value, letter, fraction, length, host

    def test_every_form_and_every_edge_has_a_case(self):
        sources = {case[0] for case in self.number_cases()}
        forms = set(routing_number_grammar.text_number_grammar.FORMS)
        hosts = {name for _, name, letters, kind in routing_number_grammar.host_types()
                 if kind == "number" and set(letters) & set("IB")}
        self.assertEqual(forms - sources, set())
        self.assertEqual(hosts - sources, set())

    def test_server_texts_agree_with_decimal(self):
        counted = 0
        for source, value, letter, fraction, length, host in self.number_cases():
            if routing_number_grammar.beyond_every_column(value):
                continue
            expected = decimal_oracle(value, letter, fraction, length, host)
            with self.subTest(source=source, value=repr(value)[:80], letter=letter, fraction=fraction):
                self.assertEqual(routing_number_grammar.server_text(value, letter, fraction, length, host), expected)
            counted += expected is not None
        self.assertGreater(counted, 0, "no value was stored")


class PartitionedTableTest(StatementTestCase):
    PORTS = 3

    def setUp(self):
        super().setUp()
        self.server.set(answer_misrouted=False)

    def routing_events(self, since):
        return [e for e in self.server.log(since) if e["type"] == "routing"]

    def test_hash_table_prepare_and_row_volumes(self):
        c = self.statement_client()
        reply = c.direct("CREATE TABLE h (k INT, d TIMESTAMP, v NVARCHAR(10)) "
                         "PARTITION BY HASH (k, YEAR(d)) PARTITIONS 4")
        self.assertEqual(reply.kind, 2)
        reply = c.prepare("INSERT INTO h (v, k, d) VALUES (?, ?, ?)")
        method, params, partitions, _ = partition_info(reply.part(P_PARTITION)[2])
        self.assertEqual(method, 2)
        self.assertEqual(params, [(2, 0, "I", 6), (3, 1, "@", 6)])
        self.assertEqual(partitions, [(1, 1), (2, 2), (3, 3), (4, 1)])
        _, count, data = reply.part(P_TABLE_LOCATION)
        self.assertEqual(struct.unpack("<%di" % count, data), (1, 2, 3))
        statement = reply.part(10)[2]
        rows = [(k, "20%02d-03-04 05:06:07" % (k % 30)) for k in range(40)]
        since = len(self.server.log())
        reply = c.execute(statement, [[field("x"), field(k, 3), field(d)] for k, d in rows])
        self.assertEqual(reply.rows_affected(), [1] * 40)
        event, = self.routing_events(since)
        self.assertEqual((event["table"], event["port_volume"], event["rows"]), ("h", 1, 40))
        texts = [t for k, d in rows for t in (str(k).encode(), d[:4].encode())]
        hashes = jhash(texts)
        expected = [((hashes[2 * i] % 4 + hashes[2 * i + 1] % 4) % 4) % 3 + 1
                    for i in range(len(rows))]
        self.assertEqual(event["volumes"], expected)
        answer = self.server.control("route", table="h", values=["7", "2024-01-15"])
        self.assertEqual(answer["texts"], ["7", "2024"])
        self.assertEqual(answer["hashes"], [0x14D0D63A, 0x93C2B888])

    def test_range_table_with_single_values_and_others(self):
        c = self.statement_client(port_index=1)
        c.direct("CREATE TABLE r (k DECIMAL(8,2), v NVARCHAR(4)) PARTITION BY RANGE (k) "
                 "(PARTITION 0 <= VALUES < 10.5, PARTITION VALUE = 42, PARTITION OTHERS)")
        reply = c.prepare("UPDATE r SET v = ? WHERE k = ?")
        method, params, _, ranges = partition_info(reply.part(P_PARTITION)[2])
        self.assertEqual((method, params), (3, [(2, 0, "B", 2)]))
        self.assertEqual(ranges, [(1, 1, b"0.00", b"10.50"), (2, 0, b"42.00", b""),
                                  (3, 1, None, b"")])
        statement = c.statement_id("INSERT INTO r VALUES (?, ?)")
        since = len(self.server.log())
        c.execute(statement, [[field(v), field("x")] for v in ("5", "10.5", "42", "-1")] +
                  [[field(None), field("n")]])
        event, = self.routing_events(since)
        self.assertEqual((event["port_volume"], event["volumes"]), (2, [1, 3, 2, 3, 3]))

    def test_misrouted_execute_gets_fresh_partition_information(self):
        self.server.set(answer_misrouted=True)
        c = self.statement_client(port_index=0)
        c.direct("CREATE TABLE m (k INT) PARTITION BY HASH (k) PARTITIONS 3")
        statement = c.statement_id("INSERT INTO m VALUES (?)")
        local = next(k for k in range(100) if (routing.lookup2(str(k).encode()) % 3) == 0)
        remote = next(k for k in range(100) if (routing.lookup2(str(k).encode()) % 3) == 1)
        self.assertEqual(c.execute(statement, [[field(local, 3)]]).rows_affected(), [1])
        reply = c.execute(statement, [[field(remote, 3)]])
        self.assertEqual(reply.kind, 5)
        self.assertEqual(reply.kinds()[1:], [P_PARTITION, P_TABLE_LOCATION])

    def test_round_robin_and_bad_clauses(self):
        c = self.statement_client()
        c.direct("CREATE TABLE rr (k INT) PARTITION BY ROUNDROBIN PARTITIONS 2")
        method, params, partitions, _ = partition_info(
            c.prepare("INSERT INTO rr VALUES (?)").part(P_PARTITION)[2])
        self.assertEqual((method, params, partitions), (1, [], [(1, 1), (2, 2)]))
        for clause in ("HASH (nope) PARTITIONS 2", "HASH (k) PARTITIONS 0", "RANGE (k) (x)",
                       "SIDEWAYS"):
            with self.subTest(clause=clause):
                reply = c.direct("CREATE TABLE bad (k INT) PARTITION BY " + clause)
                self.assertEqual((reply.kind, reply.errors()[0]["code"]), (5, 257))


if __name__ == "__main__":
    unittest.main()

"""A minimal statement client for the server's tests, written from the wire layout alone.

It builds prepare, execute, fetch and LOB requests and reads their replies
(metadata, classic result rows, LOB descriptors) without the server's own
modules, so that a misreading on one side shows as a test failure instead
of cancelling out.  Logon comes from server_test.Client.
"""

import decimal
import re
import struct

from server_test import Client, client_part, client_request, pad

_BEYOND_BMP = re.compile("[\U00010000-\U0010FFFF]")


def _as_surrogates(match):
    units = match.group(0).encode("utf-16-be")
    return chr(int.from_bytes(units[:2], "big")) + chr(int.from_bytes(units[2:], "big"))


def cesu8_bytes(text):
    """CESU-8: each UTF-16 code unit as UTF-8, so a pair of surrogates takes 6 bytes."""
    return _BEYOND_BMP.sub(_as_surrogates, text).encode("utf-8", "surrogatepass")

# message types
PREPARE, EXECUTE, EXECUTE_DIRECT = 3, 13, 2
READ_LOB, WRITE_LOB, FIND_LOB = 16, 17, 18
COMMIT, ROLLBACK = 67, 68
CLOSE_RESULT_SET, DROP_STATEMENT_ID = 69, 70
FETCH_NEXT, FETCH_ABSOLUTE, FETCH_RELATIVE, FETCH_FIRST, FETCH_LAST = 71, 72, 73, 74, 75
FETCH_LAST_WITH_ROW_NO = 76
BATCH_PREPARE = 81
# part kinds
P_COMMAND, P_RESULT_SET, P_ERROR, P_STATEMENT_ID, P_ROWS_AFFECTED = 3, 5, 6, 10, 12
P_RESULT_SET_ID, P_TABLE_LOCATION, P_READ_LOB_REQUEST, P_READ_LOB_REPLY = 13, 16, 17, 18
P_WRITE_LOB_REQUEST, P_WRITE_LOB_REPLY, P_PARAMETERS = 28, 30, 32
P_PARTITION, P_FETCH_OPTIONS, P_FETCH_SIZE = 40, 44, 45
P_PARAMETER_METADATA, P_RESULT_METADATA = 47, 48
P_FIND_LOB_REQUEST, P_FIND_LOB_REPLY, P_TX_FLAGS = 49, 50, 64
# part attributes
LAST_PACKET, NEXT_PACKET, FIRST_PACKET, ROW_NOT_FOUND, RESULT_SET_CLOSED = 1, 2, 4, 8, 16


class Segment:
    def __init__(self, kind, function_code, parts):
        self.kind = kind
        self.function_code = function_code
        self.parts = parts            # [(kind, attributes, count, data)]

    def part(self, kind):
        for k, attrs, count, data in self.parts:
            if k == kind:
                return attrs, count, data
        return None

    def kinds(self):
        return [k for k, _, _, _ in self.parts]

    def errors(self):
        found = self.part(P_ERROR)
        out, pos = [], 0
        if found is None:
            return out
        _, count, data = found
        for _ in range(count):
            code, position, n, level = struct.unpack_from("<iIIB", data, pos)
            out.append({"code": code, "position": position, "level": level,
                        "sqlstate": data[pos + 13:pos + 18].decode(),
                        "text": data[pos + 18:pos + 18 + n].decode("utf-8", "replace")})
            pos += (n + 26) & ~7
        return out

    def rows_affected(self):
        _, count, data = self.part(P_ROWS_AFFECTED)
        return list(struct.unpack_from("<%di" % count, data, 0))


def read_reply(raw):
    """The segments of a reply; every length must agree with the bytes received."""
    varlen, nsegs = struct.unpack_from("<I", raw, 12)[0], struct.unpack_from("<H", raw, 20)[0]
    if varlen + 32 != len(raw):
        raise ValueError("reply lengths do not match")
    segments, pos = [], 32
    for _ in range(nsegs):
        seglen, _, nparts, _, kind, _, function_code = struct.unpack_from("<IIhhBBh", raw, pos)
        parts, ppos = [], pos + 24
        for _ in range(nparts):
            pkind, attrs, count, big, length = struct.unpack_from("<BBhiI", raw, ppos)
            if ppos + 16 + pad(length) > pos + seglen:
                raise ValueError("part runs past its segment")
            parts.append((pkind, attrs, big if count == -1 else count,
                          raw[ppos + 16:ppos + 16 + length]))
            ppos += 16 + pad(length)
        if ppos != pos + seglen:
            raise ValueError("segment length does not match its parts")
        segments.append(Segment(kind, function_code, parts))
        pos += seglen
    return segments


# ---------------------------------------------------------------- metadata

def read_names(area, offset):
    if offset == 0xFFFFFFFF:
        return ""
    n = area[offset]
    return area[offset + 1:offset + 1 + n].decode("utf-8", "surrogatepass")


def result_metadata(count, data):
    """[{"type", "frac", "length", "table", "schema", "name", "label"}] of part 48."""
    area = data[24 * count:]
    out = []
    for i in range(count):
        options, typ, frac, length, _, t, s, c, d = struct.unpack_from("<BBHhHIIII", data, 24 * i)
        out.append({"options": options, "type": typ, "frac": frac, "length": length,
                    "table": read_names(area, t), "schema": read_names(area, s),
                    "name": read_names(area, c), "label": read_names(area, d)})
    return out


def parameter_metadata(count, data):
    area = data[16 * count:]
    out = []
    for i in range(count):
        options, typ, mode, name, length, frac = struct.unpack_from("<BBBxIhH", data, 16 * i)
        out.append({"options": options, "type": typ, "mode": mode,
                    "name": read_names(area, name), "length": length, "frac": frac})
    return out


# ---------------------------------------------------------------- values

def bid(value):
    """decimal128 in binary integer encoding, low word first."""
    sign, digits, exponent = decimal.Decimal(value).as_tuple()
    coefficient = int("".join(map(str, digits)) or "0")
    high = (sign << 63) | ((exponent + 6176) << 49) | (coefficient >> 64)
    return struct.pack("<QQ", coefficient & (2 ** 64 - 1), high)


def unbid(data):
    low, high = struct.unpack("<QQ", data)
    if (high >> 60) & 7 == 7:
        return None
    coefficient = ((high & (2 ** 49 - 1)) << 64) | low
    exponent = ((high >> 49) & 0x3FFF) - 6176
    return decimal.Decimal((high >> 63, tuple(int(c) for c in str(coefficient)), exponent))


def length_prefixed(data):
    if len(data) <= 245:
        return bytes([len(data)]) + data
    if len(data) <= 65535:
        return b"\xf6" + struct.pack("<H", len(data)) + data
    return b"\xf7" + struct.pack("<I", len(data)) + data


def field(value, typ=None):
    """One parameter field from a Python value (typ picks a type code)."""
    if value is None:
        return bytes([(typ or 29) | 0x80])
    if typ == 28:
        return bytes([28, 2 if value else 0])
    if isinstance(value, bool):
        return bytes([28, 2 if value else 0])
    if isinstance(value, int):
        if typ == 3:
            return b"\x03" + struct.pack("<i", value)
        return b"\x04" + struct.pack("<q", value)
    if isinstance(value, decimal.Decimal):
        return b"\x05" + bid(value)
    if isinstance(value, float):
        return b"\x07" + struct.pack("<d", value)
    if isinstance(value, bytes):
        return bytes([typ or 13]) + length_prefixed(value)
    return bytes([typ or 29]) + length_prefixed(cesu8_bytes(value))


def row_value_size(typ, data, pos, data_format):
    """Bytes of one value of the classic row layout at pos."""
    if typ in (1, 2, 3, 4):
        return 1 if data[pos] == 0 else {1: 2, 2: 3, 3: 5, 4: 9}[typ]
    if typ == 5:
        return 16
    if typ in (6, 14, 15, 63, 64):
        return 4
    if typ in (7, 16, 61, 62, 45):
        return 8
    if typ == 28 and 3 <= data_format <= 7:
        return 1
    if typ in (25, 26, 27, 31, 32, 51, 53):
        if data[pos + 1] & 1:
            return 2
        if data[pos + 1] & 2:
            return 32 + struct.unpack_from("<I", data, pos + 28)[0]
        return 32
    indicator = data[pos]
    if indicator <= 245:
        return 1 + indicator
    if indicator == 246:
        return 3 + struct.unpack_from("<H", data, pos + 1)[0]
    if indicator == 247:
        return 5 + struct.unpack_from("<I", data, pos + 1)[0]
    return 1


def read_rows(types, count, data, data_format):
    """[[raw value bytes]] of `count` rows; every byte of the part must be used."""
    rows, pos = [], 0
    for _ in range(count):
        row = []
        for typ in types:
            n = row_value_size(typ, data, pos, data_format)
            row.append(data[pos:pos + n])
            pos += n
        rows.append(row)
    if pos != len(data):
        raise ValueError("row data has %d bytes left" % (len(data) - pos))
    return rows


def lob_descriptor(raw):
    if raw[1] & 1:
        return None
    source, options, chars, nbytes, locator, n = struct.unpack_from("<BBxxQQ8sI", raw, 0)
    return {"source": source, "options": options, "chars": chars, "bytes": nbytes,
            "locator": locator, "chunk": raw[32:32 + n] if options & 2 else b""}


class StatementClient(Client):
    """A logged-on client that prepares, executes and fetches."""

    data_format = 6

    def connect(self, user, method, data, options=()):
        # Versions 1 and 3 are asked for with the first data format option,
        # later ones with the second.
        wanted = [(12, 3, self.data_format)] if self.data_format <= 3 else \
            [(12, 3, 1), (23, 3, self.data_format)]
        return super().connect(user, method, data,
                               options or [(2, 28, True), (10, 28, True)] + wanted)

    def request(self, mtype, parts, commit=1, cmd_options=0):
        self.count += 1
        packet = bytearray(client_request(mtype, parts, self.session_id, self.count, commit,
                                          cmd_options))
        # A large request comes in a packet large enough for it.
        struct.pack_into("<I", packet, 16, max(len(packet) - 32, 1048576 - 32))
        self.sock.sendall(packet)
        return read_reply(self.recv_raw())[0]

    def prepare(self, sql):
        return self.request(PREPARE, [client_part(P_COMMAND, cesu8_bytes(sql))])

    def direct(self, sql, commit=1, fetch_size=None, cmd_options=0):
        parts = [client_part(P_COMMAND, cesu8_bytes(sql))]
        if fetch_size is not None:
            parts.append(client_part(P_FETCH_SIZE, struct.pack("<i", fetch_size)))
        return self.request(EXECUTE_DIRECT, parts, commit, cmd_options)

    def execute(self, statement_id, rows, commit=1, fetch_size=None, lob_data=b"",
                attributes=0, cmd_options=0):
        """Executes with parameter rows (lists of field bytes); lob_data follows the rows."""
        parts = [client_part(P_STATEMENT_ID, statement_id)]
        if rows:
            data = b"".join(b"".join(r) for r in rows) + lob_data
            head = struct.pack("<BBhiII", P_PARAMETERS, attributes,
                               len(rows) if len(rows) < 32767 else -1,
                               0 if len(rows) < 32767 else len(rows), len(data), pad(len(data)))
            parts.append(head + data + bytes(pad(len(data)) - len(data)))
        if fetch_size is not None:
            parts.append(client_part(P_FETCH_SIZE, struct.pack("<i", fetch_size)))
        return self.request(EXECUTE, parts, commit, cmd_options)

    def fetch(self, mtype, result_set_id, size, position=None):
        parts = [client_part(P_RESULT_SET_ID, result_set_id),
                 client_part(P_FETCH_SIZE, struct.pack("<i", size))]
        if position is not None:
            parts.append(client_part(P_FETCH_OPTIONS, bytes([1, 4]) + struct.pack("<q", position)))
        return self.request(mtype, parts, commit=0)

    def statement_id(self, sql):
        reply = self.prepare(sql)
        if reply.kind == 5:
            raise AssertionError("prepare failed: %r" % reply.errors())
        return reply.part(P_STATEMENT_ID)[2]


def decode_value(typ, raw, data_format):
    """A comparable Python form of one row value (text for dates and times)."""
    if typ in (1, 2, 3, 4):
        return None if raw[0] == 0 else struct.unpack({1: "<B", 2: "<h", 3: "<i", 4: "<q"}[typ],
                                                      raw[1:])[0]
    if typ == 5:
        return unbid(raw)
    if typ == 6:
        return None if raw == b"\xff" * 4 else struct.unpack("<f", raw)[0]
    if typ == 7:
        return None if raw == b"\xff" * 8 else struct.unpack("<d", raw)[0]
    if typ == 28:
        return None if raw == b"\xff" else raw == b"\x02"
    if typ in (25, 26, 27, 31, 32, 51, 53):
        return lob_descriptor(raw)
    if typ in (14, 63) and (typ == 63 or data_format >= 3):
        n = struct.unpack("<i", raw)[0]
        return None if n in (0, 3652062) else _date_text(n - 1)
    if typ in (15, 64) and (typ == 64 or data_format >= 3):
        n = struct.unpack("<i", raw)[0]
        return None if n in (0, 86402) else "%02d:%02d:%02d" % ((n - 1) // 3600, (n - 1) // 60 % 60,
                                                               (n - 1) % 60)
    if typ == 14:
        return None if not raw[1] & 0x80 else "%04d-%02d-%02d" % (
            raw[0] | (raw[1] & 0x7F) << 8, raw[2] + 1, raw[3])
    if typ == 15:
        ms = struct.unpack("<H", raw[2:])[0]
        return None if not raw[0] & 0x80 else "%02d:%02d:%02d.%03d" % (
            raw[0] & 0x7F, raw[1], ms // 1000, ms % 1000)
    if typ == 16:
        if not raw[1] & 0x80 and not raw[4] & 0x80:
            return None
        ms = struct.unpack("<H", raw[6:])[0]
        return "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (
            raw[0] | (raw[1] & 0x7F) << 8, raw[2] + 1, raw[3], raw[4] & 0x7F, raw[5],
            ms // 1000, ms % 1000)
    if typ == 61:
        v = struct.unpack("<q", raw)[0]
        if v in (0, 3155380704000000001):
            return None
        t = v - 1
        s = t % 864000000000 // 10000000
        return "%s %02d:%02d:%02d.%07d" % (_date_text(t // 864000000000), s // 3600, s // 60 % 60,
                                            s % 60, t % 10000000)
    if typ == 62:
        v = struct.unpack("<q", raw)[0]
        if v in (0, 315538070401):
            return None
        s = (v - 1) % 86400
        return "%s %02d:%02d:%02d" % (_date_text((v - 1) // 86400), s // 3600, s // 60 % 60, s % 60)
    if raw == b"\xff":
        return None
    data = raw[1:] if raw[0] <= 245 else raw[3:] if raw[0] == 246 else raw[5:]
    if typ in (12, 13, 33, 74, 75):
        return data
    if typ == 55 and data_format >= 4:
        # A numeric value (bit 7) comes without leading zeros: widen it back.
        header, data = data[0], data[1:]
        if header & 0x80:
            data = data.rjust(header & 0x7F, b"0")
    return data.decode("utf-8", "surrogatepass").encode("utf-16-le", "surrogatepass").decode(
        "utf-16-le")


def decode_output_value(typ, raw, data_format):
    """decode_value for a value of the output parameters part: DATE and TIME
    come in their 4-byte forms there at every data format version."""
    return decode_value(typ, raw, 1 if typ in (14, 15) else data_format)


def _date_text(day_number):
    """Calendar date of a day number (Julian before 1582-10-15), as the protocol counts."""
    jdn = day_number + 1721424
    if jdn >= 2299161:
        a = jdn + 32044
        b = (4 * a + 3) // 146097
        c = a - 146097 * b // 4
    else:
        b, c = 0, jdn + 32082
    d = (4 * c + 3) // 1461
    e = c - 1461 * d // 4
    m = (5 * e + 2) // 153
    return "%04d-%02d-%02d" % (100 * b + d - 4800 + m // 10, m + 3 - 12 * (m // 10),
                               e - (153 * m + 2) // 5 + 1)

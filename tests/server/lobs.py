"""LOB locators of one session: descriptors in rows, read, find and write.

A locator is 8 random bytes that name one LOB value for one session.  A
LOB read from a result row lives with its cursor and ends when the cursor
closes; a LOB being written by an execute (its data did not all fit into
the execute request) lives with the transaction and ends at commit or
rollback.

Positions: binary LOBs count bytes; character LOBs count UTF-16 code units
(a character beyond U+FFFF counts 2), or code points when the session's
setting `clob_positions` is "codepoints".  Read offsets are 1-based, find
offsets 0-based, as the client sends them.  Character data travels as
CESU-8.
"""

import secrets
import struct

from values import ConversionError, cesu8, from_cesu8

SOURCE_BLOB, SOURCE_CLOB, SOURCE_NCLOB = 1, 2, 3
OPT_NULL, OPT_DATA, OPT_LAST = 1, 2, 4
DESCRIPTOR_SIZE = 32


class LobError(Exception):
    pass


class Lob:
    """One LOB value behind a locator."""

    def __init__(self, locator, source, value, code_points, owner):
        self.locator = locator
        self.source = source
        self.owner = owner            # result set id, or None for the transaction
        self.code_points = code_points
        self.set_value(value)
        self.write_target = None      # (table, column, type, [rowid]) of a LOB being written
        self.pending = []             # written chunks not yet in the value

    @property
    def is_character(self):
        return self.source != SOURCE_BLOB

    def set_value(self, value):
        if self.is_character and isinstance(value, (bytes, bytearray)):
            try:
                value = from_cesu8(value)
            except UnicodeDecodeError as exc:
                raise ConversionError("stored value is no CESU-8 text: %s" % exc) from None
        self.value = value
        if self.is_character:
            self.units = value if self.code_points else \
                value.encode("utf-16-le", "surrogatepass")
            self.encoded = cesu8(value)

    def char_length(self):
        if not self.is_character:
            return len(self.value)
        return len(self.units) if self.code_points else len(self.units) // 2

    def byte_length(self):
        return len(self.encoded) if self.is_character else len(self.value)

    def piece(self, start, count):
        """Wire bytes of `count` positions from 0-based `start`, and whether they reach the end."""
        total = self.char_length()
        start = max(0, min(start, total))
        end = min(total, start + max(count, 0))
        if not self.is_character:
            return self.value[start:end], end >= total
        if self.code_points:
            return cesu8(self.units[start:end]), end >= total
        text = self.units[2 * start:2 * end].decode("utf-16-le", "surrogatepass")
        return cesu8(text), end >= total

    def inline_piece(self, limit):
        """The first chunk sent inside the row: at most `limit` bytes of whole
        characters (all of it for a negative limit)."""
        if limit < 0 or limit >= self.byte_length():
            data = self.encoded if self.is_character else self.value
            return data, True
        if not self.is_character:
            return self.value[:limit], False
        # Whole CESU-8 units only: never end inside a 3-byte sequence.
        cut = limit
        while cut > 0 and (self.encoded[cut] & 0xC0) == 0x80:
            cut -= 1
        return self.encoded[:cut], False

    def find(self, pattern, start):
        """0-based position of `pattern` (wire bytes) at or after `start`, or -1."""
        if not self.is_character:
            return self.value.find(pattern, max(start, 0))
        needle = from_cesu8(pattern)
        if self.code_points:
            return self.value.find(needle, max(start, 0))
        units = needle.encode("utf-16-le", "surrogatepass")
        at = max(start, 0) * 2
        while True:
            found = self.units.find(units, at)
            if found < 0 or found % 2 == 0:
                return found // 2 if found >= 0 else -1
            at = found + 1


def source_of(code):
    """The source type of a LOB column's descriptor: BINTEXT is read as
    NCLOB, as the client reads it, though its values are stored as bytes."""
    return {25: SOURCE_CLOB, 26: SOURCE_NCLOB, 32: SOURCE_NCLOB, 51: SOURCE_NCLOB, 53: SOURCE_NCLOB}.get(
        code, SOURCE_BLOB)


class LobRegistry:
    """The locators of one session."""

    def __init__(self):
        self._lobs = {}

    def __len__(self):
        return len(self._lobs)

    def add(self, code, value, owner, code_points=False):
        locator = secrets.token_bytes(8)
        while locator in self._lobs:
            locator = secrets.token_bytes(8)
        lob = Lob(locator, source_of(code), value, code_points, owner)
        self._lobs[locator] = lob
        return lob

    def get(self, locator):
        lob = self._lobs.get(bytes(locator))
        if lob is None:
            raise LobError("LOB locator %s is unknown in this session" % bytes(locator).hex())
        return lob

    def drop_owner(self, owner):
        for locator in [k for k, v in self._lobs.items() if v.owner == owner]:
            del self._lobs[locator]

    def drop_transaction(self):
        self.drop_owner(None)

    def descriptor(self, code, value, owner, inline_limit, code_points=False):
        """The row form of a LOB value: NULL, or a descriptor with a fresh locator."""
        if value is None:
            return bytes([source_of(code), OPT_NULL])
        lob = self.add(code, value, owner, code_points)
        chunk, last = lob.inline_piece(inline_limit)
        options = (OPT_DATA if chunk or last else 0) | (OPT_LAST if last else 0)
        if inline_limit == 0 and lob.byte_length() > 0:
            chunk, options = b"", 0
        return struct.pack("<BBxxQQ8sI", lob.source, options, lob.char_length(),
                           lob.byte_length(), lob.locator, len(chunk)) + chunk


def decode_descriptor(data, pos=0):
    """{"source", "options", "chars", "bytes", "locator", "chunk"} of a row's LOB
    value and the position behind it (for tests and the log)."""
    source, options = data[pos], data[pos + 1]
    if options & OPT_NULL:
        return None, pos + 2
    _, _, chars, nbytes, locator, n = struct.unpack_from("<BBxxQQ8sI", data, pos)
    chunk = bytes(data[pos + DESCRIPTOR_SIZE:pos + DESCRIPTOR_SIZE + n]) if options & OPT_DATA else b""
    end = pos + DESCRIPTOR_SIZE + (n if options & OPT_DATA else 0)
    return {"source": source, "options": options, "chars": chars, "bytes": nbytes,
            "locator": locator, "chunk": chunk}, end

"""The store's file layouts between this independent Python reader and
writer and the engine (driven through kastelfs_tool): each side reads what
the other wrote, under codec and record keys set by test key files."""

import fcntl
import os
import stat
import struct
import time
import unittest

import store_format as sf
from store_tool import KEYS, StoreCase


def der(content_length):
    if content_length < 0x80:
        head = bytes([0x30, content_length])
    elif content_length < 0x100:
        head = bytes([0x30, 0x81, content_length])
    else:
        head = bytes([0x30, 0x82]) + struct.pack(">H", content_length)
    return head + b"d" * content_length


class StoreFiles(StoreCase):
    def test_python_reads_what_the_engine_wrote(self):
        values = [("A/TP", b"plain", True, False), ("A/TE", b"secret", False, False),
                  ("A/BP", b"\x00\xff", True, True), ("A/BE", b"\x80\x00", False, True),
                  ("A/EMPTY", b"", False, False)]
        for key, value, plaintext, binary in values:
            self.assertEqual(self.put(key, value, plaintext, binary)["rc"], 0)
        records = sf.parse_records(self.data())
        self.assertEqual([r.key for r in records], [v[0] for v in values])
        for record, (key, value, plaintext, binary) in zip(records, values):
            self.assertEqual((record.plaintext, record.binary, record.deleted), (plaintext, binary, False))
            self.assertEqual(sf.read_value(KEYS, bytes(24), record), value)
            self.assertEqual(record.env[8:32].rstrip(b" ").decode(), sf.environment_info()[8:32].rstrip(b" ").decode())
            self.assertLessEqual(abs(struct.unpack(">q", record.env[:8])[0] - time.time()), 60)
        self.assertFalse(os.path.exists(self.path("LCK")))

    def test_engine_reads_what_python_wrote(self):
        store_key = bytes(range(1, 25))
        self.write("KEY", sf.key_file(store_key))
        rows = [("B/TP", b"plain", True, False), ("B/TE", b"secret \xc3\xa4", False, False),
                ("B/BP", b"\x00\x01", True, True), ("B/BE", b"\xfe", False, True)]
        content = sf.build_record(KEYS, store_key, "B/TE", b"old", False, False, deleted=True)
        content += b"".join(sf.build_record(KEYS, store_key, *row) for row in rows)
        # A record under the all-zero default key stays readable beside them.
        content += sf.build_record(KEYS, bytes(24), "B/DEFAULT", b"dflt", False, False)
        self.write("DAT", content + b"\x01" * 23)
        for key, value, plaintext, binary in rows:
            got = self.tool("get", key)
            self.assertEqual(got["rc"], 0, got)
            self.assertEqual(bytes.fromhex(got["value"]), value)
            self.assertEqual((got["plaintext"], got["binary"]), (int(plaintext), int(binary)))
        self.assertEqual(self.tool("get", "B/TE")["keySource"], 1)
        default = self.tool("get", "B/DEFAULT")
        self.assertEqual((bytes.fromhex(default["value"]), default["keySource"]), (b"dflt", 2))
        listing = self.tool("list")
        self.assertEqual(listing["deleted"], 1)
        self.assertEqual([line[:2] for line in listing["lines"]],
                         [["B/TP", 1], ["B/TE", 2], ["B/BP", 3], ["B/BE", 4], ["B/DEFAULT", 2]])

    def test_encrypted_payload_sizes(self):
        for length, payload in ((96, 128), (97, 256), (0, 128), (128, 256)):
            self.assertEqual(self.put("S/X", b"v" * length)["rc"], 0)
            last = sf.parse_records(self.data())[-1]
            self.assertEqual(len(last.payload), payload, length)
            self.assertEqual(last.length, 176 + payload)
            self.assertEqual(sf.read_value(KEYS, bytes(24), last), b"v" * length)

    def test_der_sequence_rule(self):
        cases = [
            (b"\x30\x03\x02\x01\x05", 0),
            (der(127), 0),        # 129 bytes, short length form
            (der(200), 0),        # 0x81 form
            (der(19996), 0),      # 20000 bytes, 0x82 form
            (b"x" * 200, 2),      # no sequence
            (der(200) + b"x", 2),  # a sequence and a stray byte
            (der(200)[:-1], 2),    # length says more than there is
            (b"\x30\x00" * 100, 2),  # an empty sequence and more
            (b"x" * 128, 0),       # values of up to 128 bytes need no sequence
        ]
        for value, rc in cases:
            self.assertEqual(self.put("D/X", value, binary=True)["rc"], rc, value[:4].hex())
            if rc == 0:
                self.assertEqual(bytes.fromhex(self.tool("get", "D/X")["value"]), value)

    def test_lock_file_layout(self):
        self.assertEqual(self.put("L/X", b"v")["rc"], 0)
        stamp = 1700000000
        env = sf.environment_info(stamp, "lockuser", "lockhost")
        with open(self.path("LCK"), "wb") as f:
            f.write(sf.lock_file(env))
            f.flush()
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)  # a live holder
            held = self.put("L/X", b"w")
            self.assertEqual(held["rc"], 3)
            self.assertEqual(held["text"], 'Update of the secure storage is locked for update by user "lockuser" '
                                           'from host "lockhost" since "2023-11-14  22:13:20  UTC"')
            self.assertEqual(bytes.fromhex(self.tool("get", "L/X")["value"]), b"v")
        # Without an fcntl lock the file is still the lock of a writer that
        # keeps it by its existence alone, until it is ten minutes old; the
        # busy text says from when on the next writer takes it over (and
        # removes it).
        peer = self.put("L/X", b"w")
        self.assertEqual(peer["rc"], 3)
        takeover = time.gmtime(int(os.stat(self.path("LCK")).st_mtime) + 600)
        self.assertEqual(peer["text"], held["text"] + ". No process holds the lock file open; unless its holder "
                         'removes it, the first update from "%s" on takes the lock over'
                         % time.strftime("%Y-%m-%d  %H:%M:%S  UTC", takeover))
        with open(self.path("LCK"), "rb") as f:
            self.assertEqual(f.read(), sf.lock_file(env))
        left = time.time() - 11 * 60
        os.utime(self.path("LCK"), (left, left))
        self.assertEqual(self.put("L/X", b"w")["rc"], 0)
        self.assertFalse(os.path.exists(self.path("LCK")))
        self.assertEqual(bytes.fromhex(self.tool("get", "L/X")["value"]), b"w")

    def test_key_conversion(self):
        self.assertEqual(self.put("C/E", b"enc")["rc"], 0)
        self.assertEqual(self.put("C/P", b"pl", plaintext=True)["rc"], 0)
        self.assertEqual(self.put("C/E", b"enc2")["rc"], 0)
        new_key = bytes(range(100, 124))
        result = self.tool("convert", new_key.hex())
        self.assertEqual((result["rc"], result["plaintext"], result["readable"], result["unreadable"]), (0, 1, 1, 0))
        with open(self.path("KEY"), "rb") as f:
            key_file = f.read()
        self.assertEqual(len(key_file), 92)
        self.assertEqual(key_file[:12], b"KastelfsKey\x01")
        self.assertEqual(key_file[12:36], new_key)
        records = sf.parse_records(self.data())
        self.assertEqual([r.key for r in records], ["C/P", "C/E"])  # deleted records dropped
        self.assertEqual(sf.read_value(KEYS, new_key, records[1]), b"enc2")
        self.assertIsNone(sf.open_area(KEYS.record_decrypt(bytes(24), records[1].payload)))
        # A store whose only encrypted record no key opens: -5, key file kept.
        unknown = sf.key_file(bytes([7]) * 24)
        self.write("KEY", unknown)
        self.assertEqual(self.tool("convert", (bytes([9]) * 24).hex())["rc"], -5)
        with open(self.path("KEY"), "rb") as f:
            self.assertEqual(f.read(), unknown)

    def test_damaged_files(self):
        self.assertEqual(self.put("X/A", b"value")["rc"], 0)
        good = self.data()
        flipped = bytearray(good)
        flipped[160] ^= 1
        short_length = good[:12] + struct.pack(">I", 100) + good[16:]
        for content in (bytes(flipped), short_length, b"Kastelfsdata" + good[12:]):
            self.write("DAT", content)
            self.assertEqual(self.tool("get", "X/A")["rc"], -6)
        self.write("DAT", good)
        self.write("KEY", sf.key_file(bytes(24))[:91])
        self.assertEqual(self.tool("get", "X/A")["rc"], -6)
        os.unlink(self.path("KEY"))
        self.write("LCK", b"")
        left = time.time() - 60  # long enough to be no writer's file in the making
        os.utime(self.path("LCK"), (left, left))
        result = self.put("X/A", b"new")
        self.assertEqual(result["rc"], -6)
        self.assertIn("has unexpected length 0 instead of 70", result["text"])

    def test_modes_under_an_open_umask(self):
        old = os.umask(0)
        try:
            self.assertEqual(self.put("M/X", b"v")["rc"], 0)
            self.assertEqual(self.tool("convert", bytes(range(24)).hex())["rc"], 0)
        finally:
            os.umask(old)
        for name in ("DAT", "KEY"):
            self.assertEqual(stat.S_IMODE(os.lstat(self.path(name)).st_mode), 0o600, name)


if __name__ == "__main__":
    unittest.main()

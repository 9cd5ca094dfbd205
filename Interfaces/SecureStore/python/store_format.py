"""An independent reader and writer of the secure store's files (records,
key file, lock file), written from the file layouts with struct, hmac and
hashlib, and DES from python3-cryptography. The codec and record default
keys are those of the test key files the tests install."""

import hashlib
import hmac
import os
import pwd
import socket
import struct
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

DATA_PREAMBLE = b"KastelfsData"
KEY_PREAMBLE = b"KastelfsKey"
LOCK_PREAMBLE = b"KastelfsLock"
HEADERS = 176
MAX_RECORD = 98640
# The HMAC key in its obscured form; the codec key turns it into the key.
OBSCURED_HMAC_KEY = bytes.fromhex("3c915e07d26ba84419ef70b38d26c55a")


def _des(key, block, decrypt):
    cipher = Cipher(algorithms.TripleDES(key * 3), modes.ECB())
    op = cipher.decryptor() if decrypt else cipher.encryptor()
    return op.update(block) + op.finalize()


def v1(key, data, decrypt):
    """Version-1 block mode: CBC with a zero chain over the whole blocks,
    the tail XORed with the encryption of the last cipher block."""
    out = bytearray()
    chain = bytes(8)
    whole = len(data) - len(data) % 8
    for at in range(0, whole, 8):
        block = data[at:at + 8]
        if decrypt:
            out += bytes(a ^ b for a, b in zip(_des(key, block, True), chain))
            chain = block
        else:
            chain = _des(key, bytes(a ^ b for a, b in zip(block, chain)), False)
            out += chain
    if whole < len(data):
        stream = _des(key, chain, False)
        out += bytes(a ^ b for a, b in zip(data[whole:], stream))
    return bytes(out)


class Keys:
    """The codec key (8 bytes) and the record default key (24 bytes)."""

    def __init__(self, codec_key, record_default_key):
        self.codec_key = codec_key
        self.record_default_key = record_default_key

    def hmac_key(self):
        return v1(self.codec_key, OBSCURED_HMAC_KEY, False)

    def _parts(self, key):
        if key == bytes(24):
            key = self.record_default_key
        return key[0:8], key[8:16], key[16:24]

    def record_encrypt(self, key, data):
        k1, k2, k3 = self._parts(key)
        return v1(k3, v1(k2, v1(k1, data, False), True), False)

    def record_decrypt(self, key, data):
        k1, k2, k3 = self._parts(key)
        return v1(k1, v1(k2, v1(k3, data, True), False), True)


def environment_info(timestamp=None, user=None, host=None):
    timestamp = int(time.time()) if timestamp is None else timestamp
    user = pwd.getpwuid(os.getuid()).pw_name if user is None else user
    host = socket.gethostname()[:23] if host is None else host
    return (struct.pack(">q", timestamp) + user.encode()[:24].ljust(24, b" ")
            + host.encode()[:24].ljust(24, b" "))


def key_field(key):
    raw = key.encode("utf-8")[:64].ljust(64, b" ")
    return bytes(b if b < 0x80 else ord("#") for b in raw)


def encrypted_area(value, random_bytes=os.urandom):
    size = max(128, -(-(len(value) + 32) // 128) * 128)
    head = random_bytes(8) + struct.pack(">I", len(value))
    tail = value + random_bytes(size - 32 - len(value))
    return head + hashlib.sha1(head + tail).digest() + tail


def open_area(area):
    """The value of a decrypted area, or None when its check fails."""
    (length,) = struct.unpack(">I", area[8:12])
    if length + 32 > len(area):
        return None
    if hashlib.sha1(area[:12] + area[32:]).digest() != area[12:32]:
        return None
    return area[32:32 + length]


def build_record(keys, store_key, key, value, plaintext, binary, deleted=False, env=None):
    payload = value if plaintext else keys.record_encrypt(store_key, encrypted_area(value))
    header = (key_field(key) + (env or environment_info()) + bytes([int(deleted), int(plaintext), int(binary)])
              + bytes(9))
    mac = hmac.new(keys.hmac_key(), header + payload, hashlib.sha1).digest()
    length = HEADERS + len(payload)
    return DATA_PREAMBLE + struct.pack(">I", length) + b"\x01" + bytes(7) + header + mac + payload


class Record:
    """One record: header is the 132 bytes the HMAC covers before the payload."""

    def __init__(self, position, length, header, mac, payload):
        self.position, self.length, self.header = position, length, header
        self.key = header[0:64].rstrip(b" ").decode("ascii")
        self.env = header[64:120]
        self.deleted, self.plaintext, self.binary = header[120] == 1, header[121] == 1, header[122] == 1
        self.mac, self.payload = mac, payload


def parse_records(data):
    """Every record of a data file, in file order. The records end at the
    end of the file or at a torn tail: a last record that the end of the
    file cuts, inside its header or inside the payload its header
    announces, with no record preamble behind its start; or zero bytes up
    to the end of the file."""
    records = []
    at = 0
    while len(data) - at >= 24:
        if not data[at:].strip(b"\0"):
            break
        if data[at:at + 12] != DATA_PREAMBLE:
            raise ValueError("no preamble at %d" % at)
        (length,) = struct.unpack(">I", data[at + 12:at + 16])
        if length < HEADERS or length > MAX_RECORD or data[at + 16] != 1:
            raise ValueError("bad record header at %d" % at)
        if at + length > len(data):
            if DATA_PREAMBLE in data[at + 12:]:
                raise ValueError("record at %d cut short" % at)
            break
        records.append(Record(at, length, data[at + 24:at + 156], data[at + 156:at + 176],
                              data[at + 176:at + length]))
        at += length
    return records


def check_mac(keys, record):
    return hmac.compare_digest(hmac.new(keys.hmac_key(), record.header + record.payload, hashlib.sha1).digest(),
                               record.mac)


def read_value(keys, store_key, record):
    if not check_mac(keys, record):
        raise ValueError("HMAC mismatch")
    if record.plaintext:
        return record.payload
    for key in (store_key, bytes(24)):
        value = open_area(keys.record_decrypt(key, record.payload))
        if value is not None:
            return value
    raise ValueError("no key opens the record")


def key_file(store_key, env=None):
    return KEY_PREAMBLE + b"\x01" + store_key + (env or environment_info())


def lock_file(env=None, lock_type=1):
    return LOCK_PREAMBLE + b"\x01" + bytes([lock_type]) + (env or environment_info())

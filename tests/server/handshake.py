"""Initial handshake of a new session and reading of framed requests.

Before any message the client sends 14 bytes:

    FF FF FF FF 04 00 14 04 00 01 00 01 01 <byte order>

where the last byte is 01 for little-endian and 00 for big-endian; every
later message of the session uses that byte order.  The server answers
with 8 bytes: server major version (1 byte), server minor version
(2 bytes in the client's byte order), protocol major version (1 byte),
protocol minor version (2 bytes in the client's byte order), 2 unused bytes.

After the handshake every request is one message: a 32-byte packet header
whose bytes 12..15 give the number of bytes that follow it.  A request
larger than the server takes is read to its end and refused with an error
reply; the session goes on.
"""

import struct

from wire import PACKET_HEADER_SIZE, WireError

INIT_REQUEST_SIZE = 14
INIT_REQUEST_PREFIX = bytes.fromhex("ffffffff040014040001000101")
INIT_REPLY_SIZE = 8

BIG_ENDIAN = 0
LITTLE_ENDIAN = 1


def struct_order(byte_order):
    return "<" if byte_order == LITTLE_ENDIAN else ">"


def parse_init_request(data):
    """The struct prefix ('<' or '>') announced by the 14 handshake bytes."""
    if len(data) != INIT_REQUEST_SIZE or data[:13] != INIT_REQUEST_PREFIX:
        raise WireError("not an initial request: " + data.hex())
    if data[13] not in (BIG_ENDIAN, LITTLE_ENDIAN):
        raise WireError("unknown byte order %d" % data[13])
    return struct_order(data[13])


def build_init_reply(order, server_version=(4, 10), protocol_version=(4, 1)):
    return struct.pack(order + "BHBH2x", server_version[0], server_version[1],
                       protocol_version[0], protocol_version[1])


class ConnectionClosed(Exception):
    """The peer closed the connection, or a read timed out."""


def _received(sock, n):
    """The next n bytes of a blocking socket with a time-out set, chunk by
    chunk as they arrive."""
    while n > 0:
        try:
            chunk = sock.recv(min(n, 1 << 20))
        except OSError as exc:
            raise ConnectionClosed(str(exc)) from exc
        if not chunk:
            raise ConnectionClosed("connection closed by peer")
        n -= len(chunk)
        yield chunk


def recv_exact(sock, n, chunks=None):
    """Exactly n bytes from a blocking socket with a time-out set, joined
    behind the bytes already in `chunks`."""
    chunks = [] if chunks is None else chunks
    chunks.extend(_received(sock, n))
    return b"".join(chunks)


# The largest request the protocol carries: the varpart length is a signed
# 32-bit value.
MAX_REQUEST_SIZE = PACKET_HEADER_SIZE + 0x7FFFFFFF


class RequestTooLarge(WireError):
    """A request larger than the server takes; its bytes have been read."""

    def __init__(self, packet_count, size, limit):
        super().__init__("request of %d bytes exceeds the limit of %d" % (size, limit))
        self.packet_count = packet_count


def read_message(sock, order, max_size):
    """One framed message; a header that announces more than max_size() (asked
    when the header has arrived) raises RequestTooLarge once the announced
    bytes are read (and dropped), so that the next request is read from its
    start."""
    header = recv_exact(sock, PACKET_HEADER_SIZE)
    max_size = max_size()
    packet_count, varpart_length = struct.unpack_from(order + "iI", header, 8)
    if varpart_length > max_size - PACKET_HEADER_SIZE:
        for _ in _received(sock, varpart_length):
            pass  # dropped
        raise RequestTooLarge(packet_count, varpart_length + PACKET_HEADER_SIZE, max_size)
    # One join for header and body: a large message is copied once.
    return recv_exact(sock, varpart_length, [header])


#!/usr/bin/python3
"""Records the seed corpus of the reply fuzzers.

Replies of the loopback test server to a logon and a few statements (DDL,
DML, a failing statement, commit, rollback) are recorded from a running
server; replies of kinds the server does not send yet (LOB replies,
partition information) are written with the server's own codec. Each file
of seeds/ is one whole reply.

    record_seeds.py [SEED_DIR]
"""

import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "..", "..", "tests", "server")
sys.path.insert(0, os.path.abspath(SERVER))

import harness  # noqa: E402
import server_test  # noqa: E402
import wire  # noqa: E402
from wire import Packet, Part, Segment, SegmentKind  # noqa: E402


def recorded_replies():
    """Replies of a running test server to one session's requests."""
    with harness.TestServer(ports=2) as srv:
        client = server_test.Client(srv.ports[0])
        client.handshake()
        replies = []
        original = client.recv_raw

        def recording():
            raw = original()
            replies.append(raw)
            return raw

        client.recv_raw = recording
        client.scram_logon(srv.user.encode(), srv.password.encode())
        for sql in ("CREATE TABLE t (a INT, b VARCHAR(20))",
                    "INSERT INTO t VALUES (1, 'x')",
                    "UPDATE t SET b = 'y' WHERE a = 1",
                    "SELEKT nothing",
                    "DELETE FROM t"):
            client.execute(sql, commit=0)
        client.exchange(67, [])
        client.exchange(68, [])
        client.close()
        return replies


def encoded_replies():
    """Replies of kinds the server does not send yet, in the server's codec."""
    def reply(*parts, kind=SegmentKind.Reply, function_code=16):
        return wire.encode_packet(Packet([Segment(kind, list(parts), function_code=function_code)],
                                         session_id=11, packet_count=3))
    return [
        reply(Part(18, wire.encode_read_lob_reply([(b"LOCATOR1", 2, b"hello"),
                                                   (b"LOCATOR2", 6, b"")]), 2)),
        reply(Part(50, wire.encode_int64s([17, -1]), 2), Part(30, b"LOCATOR1", 1),
              function_code=20),
        reply(Part(17, wire.encode_read_lob_requests([(b"LOCATOR1", 1, 4096)]), 1)),
        reply(Part(40, wire.encode_partition_info(3, parameters=[(1, 1, 14, 5)],
                                                  ranges=[(7, 1, b"2020", None),
                                                          (9, 0, b"x" * 300, b"y")]), 1),
              function_code=5),
        reply(Part(40, wire.encode_partition_info(2, parameters=[(0, 0, 3, 6)],
                                                  partitions=[(1, 7), (2, 9)]), 1),
              function_code=5),
        reply(Part(6, wire.encode_error(259, "invalid table name: T", sqlstate="42S02")
                   + wire.encode_error(596, "warning", level=wire.ErrorLevel.Warning,
                                       sqlstate="01000"), 2),
              kind=SegmentKind.Error, function_code=0),
        reply(Part(57, wire.encode_client_info([(b"APPLICATION", b"a" * 246), (b"USER", None)]), 2),
              function_code=0),
    ]


def main(argv):
    out = argv[0] if argv else os.path.join(HERE, "seeds")
    os.makedirs(out, exist_ok=True)
    for raw in recorded_replies() + encoded_replies():
        name = hashlib.sha1(raw).hexdigest()[:16]
        with open(os.path.join(out, name), "wb") as f:
            f.write(raw)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Partition information parts and row volumes from the test server's routing.

Given one JSON argument {"ports", "columns": [[name, declared type]...],
"clause", "rows": [[value...]...], "fault"}, prints the hex of the partition
information part the server sends for a statement whose parameters are the
partitioning columns in order (1, 2, ...), then one line with the volume of
each row (0 when the server finds none). "fault" damages the part as the
server's reply faults do: "volume0", "index9" or "truncate30".
"""

import json
import os
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/server"))

import routing  # noqa: E402
import sqltypes  # noqa: E402
import values  # noqa: E402
import wire  # noqa: E402


def partition_part(table):
    """The server's own part 40 for a statement whose parameters are named
    after the partitioning columns, in order."""
    prepared = types.SimpleNamespace(
        routing=table, parameters=[types.SimpleNamespace(name=name) for name, _, _ in table.columns])
    server_routing = routing.Routing(server=None)
    for part in server_routing.prepare_parts(prepared, "<"):
        if part.kind == wire.PartKind.PartitionInformation:
            return part.data
    raise SystemExit("no partition information for this table")


def damaged(part, fault):
    if fault == "volume0":
        return part[:28] + bytes(4) + part[32:]
    if fault == "index9":
        return part[:16] + b"\x09\0\0\0" + part[20:]
    if fault == "truncate30":
        return part[:30]
    return part


def main(argv):
    spec = json.loads(argv[0])
    declared = {name.upper(): (name, sqltypes.parse(t)) for name, t in spec["columns"]}
    table = routing.parse_partitioning("t", spec["clause"], declared, spec["ports"])
    print(damaged(partition_part(table), spec.get("fault")).hex())
    volumes = []
    for row in spec.get("rows", []):
        picked = [None if v is None else values.from_storage(values.to_storage(v, t), t)
                  for v, (_, t, _) in zip(row, table.columns)]
        number = table.partition_of(picked)
        volumes.append(table.volume_of_partition(number) if number else 0)
    print(" ".join(str(v) for v in volumes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

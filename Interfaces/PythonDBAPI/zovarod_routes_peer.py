"""The route generator's client of zovarod_routes_peer, the handle API's
program of the same operations (zovarod_routes_peer.cpp): the values the
module binds as the host types and bytes it binds them with, and the bytes
the peer reads made into the module's values."""

import datetime
import decimal
import os
import struct
import subprocess

import typecodes
from zovarod_routes_cases import BINARY_BYTES, D, HOST, f32

import dirodiru


def peer_program():
    """The peer built beside the module in this build tree."""
    build = os.environ.get("KELDOR_BUILD_DIR") or os.path.dirname(os.path.dirname(dirodiru.__file__))
    return os.path.join(build, "Interfaces", "PythonDBAPI", "zovarod_routes_peer")


class Peer:
    """zovarod_routes_peer, connected to the server as the module is."""

    def __init__(self, address, user, password, properties):
        environment = dict(os.environ, KELDOR_ROUTES_PASSWORD=password)
        self.process = subprocess.Popen([peer_program()], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=environment, text=True)
        words = ["connect", address, user] + ["%s=%s" % item for item in sorted(properties.items())]
        answer = self._call(" ".join(words))
        if answer != ["ok"]:
            raise RuntimeError("the peer could not connect: %r" % answer)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)

    def _call(self, line, until=None):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        lines = []
        while True:
            answer = self.process.stdout.readline()
            if not answer:
                raise RuntimeError("the peer ended at %r" % line[:80])
            lines.append(answer.rstrip("\n"))
            if until is None or not lines[-1].startswith("row"):
                return lines

    @staticmethod
    def _outcome(line):
        """("ok", rows) or ("error", (class, code, text)) of an answer line."""
        words = line.split(" ")
        if words[0] == "ok":
            return ("ok", int(words[1]) if len(words) > 1 else None)
        text = bytes.fromhex(words[2]).decode("utf-8", "replace") if len(words) > 2 else ""
        return ("error", ("Error", int(words[1]), text))

    def commit(self):
        return self._outcome(self._call("commit")[0])

    def direct(self, sql):
        return self._outcome(self._call("direct " + sql.encode("utf-8").hex())[0])

    def prepared(self, sql, parameters):
        """parameters: (host type number, indicator, bytes) each."""
        words = ["prepared", sql.encode("utf-8").hex(), str(len(parameters))]
        for host, indicator, data in parameters:
            words += [str(host), str(indicator), data.hex() or "-"]
        return self._outcome(self._call(" ".join(words))[0])

    def query(self, sql, hosts):
        """("ok", [row of ("null",) | ("data", bytes) | ("error", code, text)]) or ("error", ...)."""
        lines = self._call("query %s %d %s" % (sql.encode("utf-8").hex(), len(hosts),
                                                " ".join(str(h) for h in hosts)), until="end")
        rows = []
        for line in lines:
            if line == "end":
                return ("ok", rows)
            if not line.startswith("row"):
                return self._outcome(line)
            row = []
            for value in line.split(" ")[1:]:
                if value == "null":
                    row.append(("null",))
                elif value.startswith("data:"):
                    row.append(("data", bytes.fromhex(value[5:])))
                else:
                    _, code, text = value.split(":")
                    row.append(("error", int(code), bytes.fromhex(text).decode("utf-8", "replace")))
            rows.append(row)
        return ("error", ("Error", None, "no end of rows"))


def host_parameter(value, parameter_type):
    """(host type, indicator, bytes) of a value as the module binds it
    (zovarod_parameters.cpp's prepare_in_parameter), or None for a value the
    module refuses or converts itself."""
    name = typecodes.BY_CODE[parameter_type].name if parameter_type in typecodes.BY_CODE else ""
    if value is None:
        return HOST["ASCII"], -1, b""
    if isinstance(value, (bytes, memoryview)):
        data = bytes(value)
        binary = name in BINARY_BYTES or typecodes.BY_CODE[parameter_type].family == "Binary"
        return HOST["BINARY" if binary else "ASCII"], len(data), data
    if isinstance(value, str):
        try:
            data = value.encode("utf-16-le", "surrogatepass")
        except UnicodeError:
            return None
        return HOST["UCS2_LE"], len(data), data
    if isinstance(value, int):
        if not -2 ** 63 <= value < 2 ** 63:
            return None
        return HOST["INT8"], 8, struct.pack("<q", value)
    if isinstance(value, float):
        return HOST["DOUBLE"], 8, struct.pack("<d", value)
    if isinstance(value, datetime.datetime):
        data = struct.pack("<hHHHHHI", value.year, value.month, value.day, value.hour, value.minute,
                           value.second, value.microsecond * 1000)
        return HOST["ODBCTIMESTAMP"], 16, data
    if isinstance(value, datetime.date):
        return HOST["ODBCDATE"], 6, struct.pack("<hHH", value.year, value.month, value.day)
    if isinstance(value, datetime.time):
        return HOST["ODBCTIME"], 6, struct.pack("<HHH", value.hour, value.minute, value.second)
    return None


def module_value(kind, column_type, data):
    """A value the peer read, as the module's fetchone makes it; an
    ("error", ...) tuple for a date or time Python cannot hold."""
    if kind in ("Integer", "Boolean"):
        number = struct.unpack("<q", data)[0]
        return number == 1 if column_type == 28 else number
    if kind in ("Real", "Double"):
        number = struct.unpack("<d", data)[0]
        return f32(number) if column_type == 6 else number
    if kind == "Decimal":
        try:
            return D(data.decode("latin-1"))
        except decimal.InvalidOperation:
            return None
    if kind in ("Text", "Clob", "Nclob"):
        return data.decode("utf-16-le", "surrogatepass")
    if kind in ("Binary", "Blob"):
        return data
    try:
        if kind == "Date":
            return datetime.date(*struct.unpack("<hHH", data))
        if kind == "Time":
            return datetime.time(*struct.unpack("<HHH", data))
        if kind == "Timestamp":
            *fields, fraction = struct.unpack("<hHHHHHI", data)
            return datetime.datetime(*fields, fraction // 1000)
    except ValueError:
        return ("unrepresentable", data)
    raise ValueError("no conversion of kind %s" % kind)

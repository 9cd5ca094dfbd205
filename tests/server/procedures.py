"""Database procedures of the test server, written in Python (SQLite has none).

    CALL add_one(?, ?)         OUT b = IN a + 1
    CALL result_sets(?, ?)     IN n: n result sets, set i holding rows 1..i
                               of (k INT, label NVARCHAR(10)); OUT total rows
    CALL echo_text(?, ?)       OUT t = IN s repeated twice, no result set

A procedure with result sets answers with function code 9, one without
with 8.  Arguments are parameter markers or literals (numbers, quoted
text).  A procedure's body gets the IN values in order and returns the
OUT values in order and a list of result sets, each (columns, rows) with
columns as (name, declared type).
"""

import re

import sqltext

IN, OUT = "IN", "OUT"


class Procedure:
    def __init__(self, name, parameters, body, has_results):
        self.name = name
        self.parameters = parameters    # [(name, declared type, IN or OUT)]
        self.body = body
        self.has_results = has_results


def _add_one(a):
    return [None if a is None else a + 1], []


def _result_sets(n):
    sets = [([("k", "INT"), ("label", "NVARCHAR(10)")],
             [[k, "set %d" % i] for k in range(1, i + 1)]) for i in range(1, (n or 0) + 1)]
    return [sum(len(rows) for _, rows in sets)], sets


def _echo_text(s):
    return [None if s is None else s * 2], []


REGISTRY = {p.name: p for p in [
    Procedure("ADD_ONE", [("a", "INT", IN), ("b", "INT", OUT)], _add_one, False),
    Procedure("RESULT_SETS", [("n", "INT", IN), ("total", "BIGINT", OUT)], _result_sets, True),
    Procedure("ECHO_TEXT", [("s", "NVARCHAR(100)", IN), ("t", "NVARCHAR(200)", OUT)],
              _echo_text, False),
]}

_CALL = re.compile(r"^\s*CALL\s+([A-Za-z_][A-Za-z0-9_]*)\s*\((.*)\)\s*;?\s*$",
                   re.IGNORECASE | re.DOTALL)


class ProcedureError(Exception):
    pass


def parse_call(sql):
    """(Procedure, [argument: "?" or a literal value]) of a CALL text, or None for other texts."""
    match = _CALL.match(sql)
    if not match:
        return None
    procedure = REGISTRY.get(match.group(1).upper())
    if procedure is None:
        raise ProcedureError("procedure %s is unknown" % match.group(1))
    arguments = []
    for token in sqltext.tokens(match.group(2)):
        if token.text == ",":
            continue
        if token.kind == "marker":
            arguments.append("?")
        elif token.kind == "number":
            arguments.append(float(token.text) if "." in token.text else int(token.text))
        elif token.kind == "string":
            arguments.append(token.text[1:-1].replace("''", "'"))
        elif token.upper == "NULL":
            arguments.append(None)
        else:
            raise ProcedureError("argument %r is neither a marker nor a literal" % token.text)
    if len(arguments) != len(procedure.parameters):
        raise ProcedureError("procedure %s takes %d arguments" % (procedure.name,
                                                                 len(procedure.parameters)))
    return procedure, arguments

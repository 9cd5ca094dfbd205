"""CALL of the server's Python procedures: output parameters and several result sets per reply."""

import unittest

from statement_client import (
    EXECUTE, FETCH_NEXT, P_PARAMETER_METADATA, P_RESULT_METADATA, P_RESULT_SET,
    P_RESULT_SET_ID, P_STATEMENT_ID, ROW_NOT_FOUND, decode_value, field, parameter_metadata,
    read_rows, result_metadata)
from statements_test import StatementTestCase

P_OUTPUT_PARAMETERS, P_STATEMENT_CONTEXT, P_RESULT_SET_OPTION, P_WORKLOAD_REPLAY = 41, 39, 69, 72


def result_sets(reply):
    """[(id, [[k, label]], attributes)] of the result sets of a reply, matched by position."""
    ids = [data for kind, _, _, data in reply.parts if kind == P_RESULT_SET_ID]
    metas = [result_metadata(count, data) for kind, _, count, data in reply.parts
             if kind == P_RESULT_METADATA]
    rows = [(attrs, count, data) for kind, attrs, count, data in reply.parts
            if kind == P_RESULT_SET]
    out = []
    for rsid, meta, (attrs, count, data) in zip(ids, metas, rows):
        types = [m["type"] for m in meta]
        out.append((rsid, [[decode_value(t, v, 6) for t, v in zip(types, row)]
                           for row in read_rows(types, count, data, 6)], attrs))
    return out


class ProcedureTest(StatementTestCase):
    def test_output_parameter(self):
        c = self.statement_client()
        reply = c.prepare("CALL add_one(?, ?)")
        self.assertEqual(reply.function_code, 8)
        _, n, data = reply.part(P_PARAMETER_METADATA)
        self.assertEqual([(p["name"], p["type"], p["mode"]) for p in parameter_metadata(n, data)],
                         [("a", 3, 1), ("b", 3, 4)])
        reply = c.execute(reply.part(P_STATEMENT_ID)[2], [[field(41, 3)]])
        self.assertEqual(reply.kinds(), [P_OUTPUT_PARAMETERS, P_WORKLOAD_REPLAY,
                                         P_STATEMENT_CONTEXT])
        _, count, data = reply.part(P_OUTPUT_PARAMETERS)
        self.assertEqual((count, decode_value(3, data, 6)), (1, 42))
        reply = c.direct("CALL echo_text('ab\U0001F600', ?)")
        _, _, data = reply.part(P_OUTPUT_PARAMETERS)
        self.assertEqual(decode_value(11, data, 6), "ab\U0001F600ab\U0001F600")

    def test_several_result_sets_in_one_reply(self):
        c = self.statement_client()
        statement = c.statement_id("CALL result_sets(?, ?)")
        reply = c.execute(statement, [[field(3, 3)]], fetch_size=2)
        self.assertEqual(reply.function_code, 9)
        self.assertEqual(reply.kinds(), [P_OUTPUT_PARAMETERS, P_WORKLOAD_REPLAY] +
                         [P_RESULT_SET_ID, P_RESULT_METADATA, P_RESULT_SET, P_RESULT_SET_OPTION,
                          P_WORKLOAD_REPLAY] * 3 + [P_STATEMENT_CONTEXT])
        self.assertEqual(decode_value(4, reply.part(P_OUTPUT_PARAMETERS)[2], 6), 6)
        sets = result_sets(reply)
        self.assertEqual([rows for _, rows, _ in sets],
                         [[[1, "set 1"]], [[1, "set 2"], [2, "set 2"]],
                          [[1, "set 3"], [2, "set 3"]]])
        attrs, count, data = c.fetch(FETCH_NEXT, sets[2][0], 5).part(P_RESULT_SET)
        self.assertEqual([decode_value(3, r[0], 6) for r in read_rows([3, 11], count, data, 6)],
                         [3])
        _, count, options = reply.part(P_RESULT_SET_OPTION)
        self.assertEqual((count, options[:2]), (2, bytes([1, 4])))

    def test_row_not_found_fault_on_a_procedure(self):
        self.server.fault("row_not_found", message_type=EXECUTE)
        c = self.statement_client()
        statement = c.statement_id("CALL result_sets(?, ?)")
        attrs, count, _ = c.execute(statement, [[field(2, 3)]]).part(P_RESULT_SET)
        self.assertEqual((count, bool(attrs & ROW_NOT_FOUND)), (0, True))
        self.assertEqual(c.execute(statement, [[field(2, 3)]]).part(P_RESULT_SET)[1], 1)

    def test_unknown_procedure_and_wrong_arguments(self):
        c = self.statement_client()
        for text in ("CALL nothing(?)", "CALL add_one(?)", "CALL add_one(a, ?)"):
            with self.subTest(text=text):
                self.assertEqual(c.prepare(text).kind, 5)
                self.assertEqual(c.direct(text).kind, 5)


if __name__ == "__main__":
    unittest.main()

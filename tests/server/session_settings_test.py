"""The session statements the test server answers without SQLite."""

import unittest

import session_settings
import sqlengine
import wire
from wire import PartKind, SegmentKind


class FakeServer:
    def __init__(self, sessions):
        self.sessions = sessions

    def find_session(self, number):
        return self.sessions.get(number)


class FakeEngine:
    """The session's SQL engine: records the schemas used, or refuses them."""

    def __init__(self, refusal=None):
        self.schemas = []
        self.refusal = refusal

    def use_schema(self, name):
        if self.refusal is not None:
            raise self.refusal
        self.schemas.append(name)


class FakeSession:
    def __init__(self, server=None, sql=None):
        self.order = "<"
        self.server = server
        self.sql = sql or FakeEngine()
        self.closed = False

    def shutdown(self):
        self.closed = True


def is_error(reply):
    return reply.segments[0].kind == SegmentKind.Error


def reported_schema(reply):
    part = reply.segments[0].find(PartKind.StatementContext)
    options = wire.options_dict(wire.decode_options(part.data, part.argument_count, "<"))
    return options[wire.StatementContext.SchemaName]


class SessionSettingsTest(unittest.TestCase):
    def test_schema_names(self):
        for sql, schema in [('SET SCHEMA plain', "PLAIN"),
                            ('SET SCHEMA my_Schema#1$', "MY_SCHEMA#1$"),
                            ('SET SCHEMA "Mixed Case"', "Mixed Case"),
                            ('SET SCHEMA "a""b; DROP TABLE t"', 'a"b; DROP TABLE t')]:
            with self.subTest(sql=sql):
                session = FakeSession()
                reply = session_settings.answer(session, sql)
                self.assertFalse(is_error(reply))
                self.assertEqual(schema, session.current_schema)
                self.assertEqual([schema], session.sql.schemas)
                self.assertEqual(schema.encode(), reported_schema(reply))

    def test_schema_syntax_errors(self):
        for sql in ['SET SCHEMA a; DROP TABLE t', 'SET SCHEMA "open', 'SET SCHEMA 1x', 'SET SCHEMA']:
            with self.subTest(sql=sql):
                session = FakeSession()
                self.assertTrue(is_error(session_settings.answer(session, sql)))
                self.assertEqual([], session.sql.schemas)

    def test_a_schema_the_engine_refuses_is_an_error_and_not_set(self):
        session = FakeSession(sql=FakeEngine(sqlengine.SqlError(131, "HY000", "database is locked")))
        session.current_schema = "OLD"
        self.assertTrue(is_error(session_settings.answer(session, "SET SCHEMA NEW")))
        self.assertEqual("OLD", session.current_schema)

    def test_isolation_levels(self):
        session = FakeSession()
        self.assertFalse(is_error(session_settings.answer(
            session, "SET TRANSACTION ISOLATION LEVEL repeatable   read")))
        self.assertEqual("REPEATABLE READ", session.isolation_level)
        self.assertIsNone(session_settings.answer(session, "SET TRANSACTION ISOLATION LEVEL DIRTY"))

    def test_cancel_and_disconnect(self):
        busy = FakeSession()
        session = FakeSession(FakeServer({4: busy}))
        self.assertFalse(is_error(session_settings.answer(session, "ALTER SYSTEM CANCEL SESSION '100004'")))
        self.assertFalse(busy.closed)
        self.assertFalse(is_error(session_settings.answer(session, "ALTER SYSTEM DISCONNECT SESSION '100004'")))
        self.assertTrue(busy.closed)
        self.assertTrue(is_error(session_settings.answer(session, "ALTER SYSTEM CANCEL SESSION '100009'")))

    def test_other_text_is_left_to_the_engine(self):
        self.assertIsNone(session_settings.answer(FakeSession(), "INSERT INTO t VALUES (1)"))


if __name__ == "__main__":
    unittest.main()

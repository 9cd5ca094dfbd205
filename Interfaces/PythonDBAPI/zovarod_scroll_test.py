"""Scrolling a result set (fetchone, absolute, relative) against a Python
list of the same rows, from every kind of position, with several fetch
sizes, with and without a LOB column, while the result's row count is
still unknown to the client and once it is known; and the rule for moves
that reach no row."""

import unittest

from dirodiru_testing import CursorTestCase, dirodiru

ROWS = 20
FORWARD_ONLY_ERROR = -10503
SERVER_FETCH_SIZE = 32
SERVER_REPLY_BYTES = 1024 * 1024


class ListCursor:
    """The oracle: a cursor over a Python list. The position is 0 before
    the first row, 1 to n on a row and n + 1 after the last row. A scroll
    that reaches a row answers True, and the fetchone after it gives that
    row. A scroll that reaches no row answers None and leaves the position
    before the first row (a target of 0 or less, absolute(0) included) or
    after the last row (a target past it); fetchone goes on from there."""

    def __init__(self, rows):
        self.rows = rows
        self.position = 0
        self.after_scroll = False

    def fetchone(self):
        if self.after_scroll:
            self.after_scroll = False
            return self.rows[self.position - 1]
        if self.position <= len(self.rows):
            self.position += 1
        return self.rows[self.position - 1] if self.position <= len(self.rows) else None

    def _land(self, target):
        n = len(self.rows)
        self.position = min(max(target, 0), n + 1)
        self.after_scroll = 1 <= target <= n
        return True if self.after_scroll else None

    def absolute(self, row):
        return self._land(row if row >= 0 else len(self.rows) + 1 + row)

    def relative(self, offset):
        return self._land(self.position + offset)


def outcome(call, *args):
    """What a call gives, with a raised error as ("error", code)."""
    try:
        return call(*args)
    except dirodiru.Error as error:
        return ("error", error.args[0])


def positions(fetch_size):
    """Ways to each kind of position: a name and the moves leading there."""
    n = ROWS
    return [
        ("before first", []),
        ("row 2 by fetchone", [("fetchone",)] * 2),
        ("a row past the first chunk", [("fetchone",)] * (fetch_size + 2)),
        ("middle row", [("absolute", n // 2)]),
        ("row 5 counted from the end", [("absolute", -5)]),
        ("after last by fetchone", [("fetchone",)] * (n + 1)),
        ("after last by absolute", [("absolute", n + 5)]),
        ("before first by absolute", [("absolute", -n - 5)]),
    ]


def moves(fetch_size):
    """One move of each kind: to no row, into the chunk at hand, beyond it,
    to either end and past it, counted from the start and from the end."""
    n, beyond = ROWS, fetch_size + 1
    absolute = [0, 1, beyond, n, n + 1, -1, -beyond, -n, -n - 1]
    relative = [0, 1, -1, beyond, -beyond, n, -n]
    return ([("fetchone",)] + [("absolute", r) for r in absolute]
            + [("relative", r) for r in relative])


class ScrollTest(CursorTestCase):

    def setUp(self):
        # Scrollable results are a property of the connection.
        self.connection = self.connect({"SCROLLABLERESULT": "TRUE"})
        self.cursor = self.connection.cursor()
        self.addCleanup(self.server.set, fetch_size=SERVER_FETCH_SIZE, max_rows_bytes=SERVER_REPLY_BYTES)
        self.table("scrolled", "k INTEGER, v NCLOB")
        self.rows = [(k, "r\u00e4%d" % k) for k in range(1, ROWS + 1)]
        self.cursor.executemany("INSERT INTO scrolled VALUES (?, ?)", tuple(self.rows))

    def open(self, fetch_size, lob):
        self.cursor.execute("SELECT %s FROM scrolled ORDER BY k" % ("k, v" if lob else "k"), scrollable=True)
        self.cursor.setfetchsize(fetch_size)

    def step(self, oracle, move, uselob):
        name, args = move[0], move[1:]
        expected = getattr(oracle, name)(*args)
        if name != "fetchone":
            return outcome(getattr(self.cursor, name), *args), expected
        row = outcome(self.cursor.fetchone, uselob)
        if uselob and isinstance(row, tuple) and row[0] != "error":
            row = (row[0], outcome(row[1].read))
        return row, expected

    def walks(self, fetch_size, lob, count_known):
        """Every move from every kind of position; the walks that went
        wrong, each with where it went wrong."""
        # The execute reply holds as many rows as the server sends unasked:
        # all of them make the row count known from the start.
        self.server.set(fetch_size=SERVER_FETCH_SIZE if count_known else fetch_size)
        table = self.rows if lob else [(k,) for k, _ in self.rows]
        wrong = []
        oracle = None
        for number, (position, way) in enumerate(positions(fetch_size)):
            uselob = lob and number % 2 == 1
            for move in moves(fetch_size):
                # While the count is to stay unknown, every walk starts
                # afresh; once known, the walks go on in one result.
                if oracle is None or not count_known or not way:
                    self.open(fetch_size, lob)
                    oracle = ListCursor(table)
                for index, step in enumerate(way + [move, ("fetchone",), ("fetchone",)]):
                    got, expected = self.step(oracle, step, uselob)
                    if got != expected:
                        wrong.append("from %s, %r: step %d %r gave %r, the list %r"
                                     % (position, move, index, step, got, expected))
                        oracle = None
                        break
        return wrong

    def test_every_move_lands_where_the_list_says(self):
        for fetch_size in (1, 3, 7):
            for lob in (False, True):
                for count_known in (False, True):
                    with self.subTest(fetch_size=fetch_size, lob=lob, count_known=count_known):
                        wrong = self.walks(fetch_size, lob, count_known)
                        self.assertEqual([], wrong[:10], "%d walks went wrong" % len(wrong))

    def test_a_move_that_reaches_no_row_answers_none_and_stands_at_that_end(self):
        # (method, argument, answer): a move's answer, or for fetchone the
        # key of the row it gives (None: no row).
        cases = [
            ("absolute(0) goes before the first row",
             [("absolute", 5, True), ("absolute", 0, None), ("relative", 1, True), ("fetchone", None, 1)]),
            ("fetchone after absolute(0) starts again",
             [("absolute", 5, True), ("absolute", 0, None), ("fetchone", None, 1), ("fetchone", None, 2)]),
            ("absolute past the end, then back",
             [("absolute", ROWS + 1, None), ("fetchone", None, None), ("relative", -1, True),
              ("fetchone", None, ROWS)]),
            ("absolute counted from the end",
             [("absolute", -1, True), ("fetchone", None, ROWS), ("absolute", -ROWS, True), ("fetchone", None, 1),
              ("absolute", -ROWS - 1, None), ("fetchone", None, 1)]),
            ("relative back from before the first row",
             [("relative", -1, None), ("relative", -5, None), ("relative", 1, True), ("fetchone", None, 1)]),
            ("relative on from after the last row",
             [("absolute", ROWS - 2, True), ("relative", 5, None), ("relative", 5, None), ("relative", -1, True),
              ("fetchone", None, ROWS), ("fetchone", None, None)]),
            ("relative past the first row",
             [("absolute", 3, True), ("relative", -3, None), ("relative", -2, None), ("fetchone", None, 1)]),
            ("relative(0) stays where it stands",
             [("absolute", 4, True), ("relative", 0, True), ("fetchone", None, 4), ("absolute", 0, None),
              ("relative", 0, None), ("fetchone", None, 1)]),
        ]
        self.server.set(fetch_size=3)
        for name, steps in cases:
            with self.subTest(name):
                self.open(3, False)
                for number, (method, argument, answer) in enumerate(steps):
                    if method == "fetchone":
                        row = self.cursor.fetchone()
                        got = row if row is None else row[0]
                    else:
                        got = outcome(getattr(self.cursor, method), argument)
                    self.assertEqual(answer, got, "step %d: %s(%s)" % (number, method, argument))

    def test_a_forward_only_result_refuses_moves_back_and_keeps_its_place(self):
        self.cursor.execute("SELECT k FROM scrolled ORDER BY k")
        refused = [("absolute", 5), ("absolute", 0), ("relative", -1)]

        def refuse_all():
            for method, argument in refused:
                with self.subTest(method=method, argument=argument):
                    self.assertEqual(("error", FORWARD_ONLY_ERROR), outcome(getattr(self.cursor, method), argument))

        self.assertEqual((1,), self.cursor.fetchone())
        refuse_all()
        self.assertEqual((2,), self.cursor.fetchone())
        self.assertTrue(self.cursor.relative(3))
        refuse_all()
        self.assertEqual((5,), self.cursor.fetchone(), "the row the last move reached")
        self.assertIsNone(self.cursor.relative(ROWS))
        self.assertIsNone(self.cursor.fetchone())

    def test_a_move_near_the_end_reaches_its_row_when_a_reply_is_cut_short(self):
        # The last rows are wide and the server cuts a reply after two of
        # them: a window of three rows that ends at the last row holds only
        # its first two.
        self.table("wide", "k INTEGER, v VARCHAR(1000)")
        wide = [(k, "w" * (900 if k > ROWS - 3 else 5)) for k in range(1, ROWS + 1)]
        self.cursor.executemany("INSERT INTO wide VALUES (?, ?)", tuple(wide))
        self.server.set(max_rows_bytes=2000)
        for count_known in (False, True):
            with self.subTest(count_known=count_known):
                self.server.set(fetch_size=SERVER_FETCH_SIZE if count_known else 3)
                self.cursor.execute("SELECT k, v FROM wide ORDER BY k", scrollable=True)
                self.cursor.setfetchsize(3)
                self.assertTrue(self.cursor.absolute(ROWS - 1))
                self.assertTrue(self.cursor.absolute(4))
                self.assertTrue(self.cursor.relative(ROWS - 4))
                self.assertEqual(wide[-1], self.cursor.fetchone())
                self.assertIsNone(self.cursor.fetchone())
                self.assertTrue(self.cursor.relative(-1))
                self.assertEqual(wide[-1], self.cursor.fetchone())

    def test_a_scroll_gives_up_the_lob_objects_of_the_row_left(self):
        self.open(3, True)
        self.assertTrue(self.cursor.absolute(-2))
        row = self.cursor.fetchone(uselob=True)
        self.assertEqual(self.rows[-2][1], row[1].read())
        for move in (("absolute", 1), ("relative", 0), ("absolute", ROWS + 1)):
            with self.subTest(move=move):
                row = self.cursor.fetchone(uselob=True)
                self.assertIsNotNone(row)
                getattr(self.cursor, move[0])(move[1])
                self.assertRaisesError(0, "LOB is not bound to a Cursor object.", row[1].read)

    def test_a_refused_move_leaves_the_lob_objects_of_the_row_readable(self):
        # The cursor stays on its row: the LOBs of that row are still the
        # cursor's, and a forward-only result cannot give them again.
        self.cursor.execute("SELECT k, v FROM scrolled ORDER BY k")
        row = self.cursor.fetchone(uselob=True)
        for method, argument in (("absolute", 5), ("relative", -1)):
            with self.subTest(method=method, argument=argument):
                self.assertEqual(("error", FORWARD_ONLY_ERROR), outcome(getattr(self.cursor, method), argument))
                self.assertEqual(self.rows[0][1], row[1].read(position=1))
        self.assertTrue(self.cursor.relative(1))
        self.assertRaisesError(0, "LOB is not bound to a Cursor object.", row[1].read)
        self.assertEqual(self.rows[1][0], self.cursor.fetchone()[0])

    def test_the_row_a_scroll_reached_is_not_given_from_a_result_closed_since(self):
        # A transaction end closes a result set that does not hold over it:
        # the row reached before is gone, as a move would find.
        self.connection.setautocommit(False)
        for end in ("commit", "rollback"):
            with self.subTest(end=end):
                self.cursor.set_resultset_holdability(1)  # closed at the transaction end
                self.open(3, False)
                self.assertTrue(self.cursor.absolute(2))
                getattr(self.connection, end)()
                self.assertRaisesError(-10500, None, self.cursor.fetchone)
                self.cursor.set_resultset_holdability(0)  # held over it
                self.open(3, False)
                self.assertTrue(self.cursor.absolute(2))
                getattr(self.connection, end)()
                self.assertEqual((2,), self.cursor.fetchone())


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Where a cursor over a Python list stands after each move: the oracle of
the result set navigation tests.

walk(count, maxrows, forward_only, fetchsize, moves) yields one row per move:
the move, its outcome, the value of the row reached ("-" when none) and the
number of the row the cursor stands on afterwards (0 before the first and
after the last row).
The result holds the values 10, 20, ... (count of them), cut at maxrows
rows when maxrows is not 0. Moves are comma-separated: next, prev, first,
last, abs:R, rel:N, and NAME*K for K repetitions. Outcomes: ok, nodata
(end of data, no error), notok (refused without an error), or the error
number of a refused move.

Rows are reached by Python's own list indexing: rows[r - 1] for a row
counted from the start, rows[r] for a negative r counted from the end.
"""

BEFORE_FIRST = "before"
AFTER_LAST = "after"


class ListCursor:
    def __init__(self, count, maxrows, forward_only, fetchsize):
        self.rows = [10 * k for k in range(1, count + 1)]
        if maxrows:
            self.rows = self.rows[:maxrows]
        self.maxrows = maxrows
        self.forward_only = forward_only
        # Rows per request: a forward-only cursor holds one such block.
        self.block = min(fetchsize, maxrows) if maxrows else fetchsize
        self.position = BEFORE_FIRST
        self.furthest = 0

    # ---------------------------------------------------------------- outcomes

    def _on(self, row):
        """Stands on row (from 1)."""
        self.position = row
        self.furthest = max(self.furthest, row)
        return "ok", self.rows[row - 1]

    def _before(self):
        self.position = BEFORE_FIRST
        return "nodata", None

    def _after(self):
        self.position = AFTER_LAST
        if self.forward_only:
            # Walking off the end fetched every block up to the last.
            self.furthest = len(self.rows)
        return "nodata", None

    def _index(self, r):
        """The row (from 1) that list indexing with r reaches, or None."""
        n = len(self.rows)
        if r > 0:
            return r if r <= n else None
        return n + 1 + r if -r <= n else None

    # ---------------------------------------------------------------- moves

    def next(self):
        if self.position == AFTER_LAST:
            return "nodata", None
        row = 1 if self.position == BEFORE_FIRST else self.position + 1
        return self._on(row) if row <= len(self.rows) else self._after()

    def prev(self):
        if self.position == BEFORE_FIRST:
            return "-10501", None
        if self.forward_only:
            if self.position == 1:
                return self._before()
            return "-10503", None
        if self.position == AFTER_LAST:
            return self._on(len(self.rows)) if self.rows else self._before()
        return self._on(self.position - 1) if self.position > 1 else self._before()

    def first(self):
        if not self.rows:
            return self._after()
        if self.forward_only and (max(self.furthest, 1) - 1) // self.block != 0:
            # The block that held row 1 has been replaced: a forward-only
            # cursor cannot go back to it.
            return "-10503", None
        return self._on(1)

    def last(self):
        return "notok", None

    def abs(self, r):
        if self.forward_only:
            return "-10503", None
        if r == 0:
            return "nodata", None
        if r > 0 and self.maxrows and r > self.maxrows:
            self.position = AFTER_LAST
            return "-10502", None
        row = self._index(r)
        if row is not None:
            return self._on(row)
        return self._after() if r > 0 else self._before()

    def rel(self, n):
        if self.forward_only:
            return self._rel_forward(n)
        if self.position == BEFORE_FIRST:
            if n < 0:
                return "-10501", None
            return self.abs(n)
        if self.position == AFTER_LAST:
            if n > 0:
                return "-10502", None
            raise ValueError("rel:%d after the last row is not modelled" % n)
        target = self.position + n
        return self.abs(target) if target > 0 else self._before()

    def _rel_forward(self, n):
        if n < 0:
            return "-10503", None
        if self.position == AFTER_LAST:
            return "nodata", None
        if self.position == BEFORE_FIRST:
            if n == 0:
                return "nodata", None
            target = n
        else:
            target = self.position + n
        return self._on(target) if target <= len(self.rows) else self._after()


def expand(moves):
    for move in moves.split(","):
        name, star, times = move.partition("*")
        for _ in range(int(times) if star else 1):
            yield name


def walk(count, maxrows, forward_only, fetchsize, moves):
    cursor = ListCursor(count, maxrows, forward_only, fetchsize)
    for move in expand(moves):
        name, _, argument = move.partition(":")
        method = getattr(cursor, name)
        outcome, value = method(int(argument)) if argument else method()
        row = cursor.position if isinstance(cursor.position, int) else 0
        yield move, outcome, "-" if value is None else value, row

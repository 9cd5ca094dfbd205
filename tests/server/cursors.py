"""Open result sets of one session: rows, position, settings, fetch windows.

A query's rows are read from SQLite completely when it executes (so that
SQLite's read lock ends at once) and kept here under an 8-byte result set
id.  The cursor's position is the 1-based number of the last row the
client was sent (0: before the first row).  Fetch requests move it:
FetchNext (71) continues behind it, FetchAbsolute (72) starts at a given
row (negative counts from the end), FetchRelative (73) moves by an offset,
FetchFirst (74) starts again at row 1, FetchLast (75) sends the last row,
FetchLastWithRowNo (76) too, and the reply also tells its row number.
"""

import secrets

from wire import MessageType


class FetchError(Exception):
    pass


class Cursor:
    """One open result set."""

    def __init__(self, result_set_id, columns, rows, holdable, scrollable, has_lobs):
        self.id = result_set_id
        self.columns = columns        # [results.Column]
        self.rows = rows              # [[Python value]]
        self.position = 0
        self.holdable = holdable
        self.scrollable = scrollable
        self.has_lobs = has_lobs
        self.row_slot = None          # row_slot.RowSlotLayout when rows go as records

    def window(self, message_type, count, offset=None):
        """(first row index from 0, number of rows) a fetch request asks for;
        the index lies outside the rows when there is no such row."""
        total = len(self.rows)
        if message_type == MessageType.FetchNext:
            start = self.position
        elif message_type == MessageType.FetchFirst:
            start = 0
        elif message_type == MessageType.FetchAbsolute:
            if offset is None:
                raise FetchError("absolute fetch without a position")
            start = offset - 1 if offset >= 0 else total + offset
        elif message_type == MessageType.FetchRelative:
            start = self.position - 1 + (offset or 0)
        elif message_type in (MessageType.FetchLast, MessageType.FetchLastWithRowNo):
            start, count = total - 1, 1
        else:
            raise FetchError("message type %d is no fetch" % message_type)
        if start < 0 or start >= total:
            return start, 0
        return start, max(0, min(count, total - start))

    def take(self, start, count):
        """The rows of a window; the position becomes the last row taken
        (0 before the first row, the row count past the last)."""
        if count == 0:
            self.position = 0 if start < 0 else len(self.rows)
            return []
        self.position = start + count
        return self.rows[start:start + count]

    def at_end(self, start, count):
        return start + count >= len(self.rows)


class CursorRegistry:
    """The open result sets of one session, by id."""

    def __init__(self):
        self._cursors = {}

    def __len__(self):
        return len(self._cursors)

    def open(self, columns, rows, holdable=False, scrollable=False, has_lobs=False):
        result_set_id = secrets.token_bytes(8)
        cursor = Cursor(result_set_id, columns, rows, holdable, scrollable, has_lobs)
        self._cursors[result_set_id] = cursor
        return cursor

    def get(self, result_set_id):
        cursor = self._cursors.get(bytes(result_set_id))
        if cursor is None:
            raise FetchError("result set %s is not open" % bytes(result_set_id).hex())
        return cursor

    def reopen(self, cursor):
        self._cursors[cursor.id] = cursor

    def close(self, result_set_id):
        """Closes a result set; True when it was open."""
        return self._cursors.pop(bytes(result_set_id), None) is not None

    def close_at_commit(self):
        """Closes every cursor not held over commit; returns their ids."""
        ended = [k for k, c in self._cursors.items() if not c.holdable]
        for k in ended:
            del self._cursors[k]
        return ended

    def close_all(self):
        ended = list(self._cursors)
        self._cursors.clear()
        return ended

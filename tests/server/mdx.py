"""Multidimensional (MDX) texts: the server runs them only by direct execution.

A statement text that begins with the word MDX is refused by Prepare with
error 2 and the exact text below, as the real server refuses such queries;
the client then marks the statement for direct execution.  Executed
directly, the rest of the text runs as an ordinary query.
"""

import re

REFUSAL_CODE = 2
REFUSAL_TEXT = "general error: MDX query doesn't support prepared statement"
# The second wording, for a fault that refuses any text ("error" fault of
# reply_faults.py with this text).
REFUSAL_TEXT_FOR_TYPE = "general error: MDX does not support prepared statements for this type of query"

_MDX = re.compile(r"^\s*MDX\s+(.*)$", re.IGNORECASE | re.DOTALL)


def query_of(sql):
    """The query behind the MDX word of a text, or None when it is no MDX text."""
    match = _MDX.match(sql)
    return match.group(1) if match else None

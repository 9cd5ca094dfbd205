"""Reading statement texts: tokens, parameter markers, CREATE TABLE, type hints.

The test server understands just enough SQL to describe statements the
way a database server would: where the parameter markers are and which
column each one feeds, the columns and declared types of CREATE TABLE
(rewritten for SQLite, sqltypes.py), the partitioning clause of the test
DDL (routing.py), and type hints for expressions that have no declared
type, written as a comment in the statement:

    SELECT a + 1 AS n, a || b AS t /*types n=DECIMAL(10,2) t=NVARCHAR(20)*/ FROM x
    INSERT INTO x SELECT ? , ? /*params INT NVARCHAR(10)*/

The scanner skips string literals, quoted identifiers and comments, so a
'?' or a keyword inside them counts for nothing.
"""

import re

_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>--[^\n]*|/\*.*?\*/)
  | (?P<string>'(?:[^']|'')*')
  | (?P<quoted>"(?:[^"]|"")*")
  | (?P<marker>\?)
  | (?P<word>[A-Za-z_][A-Za-z0-9_$#]*)
  | (?P<number>\d+(?:\.\d*)?(?:[eE][-+]?\d+)?|\.\d+)
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)

_TYPES_HINT = re.compile(r"/\*\s*types\s+(.*?)\*/", re.IGNORECASE | re.DOTALL)
_PARAMS_HINT = re.compile(r"/\*\s*params\s+(.*?)\*/", re.IGNORECASE | re.DOTALL)
_HINT_ITEM = re.compile(r"([A-Za-z_][A-Za-z0-9_]*|\"[^\"]+\")\s*=\s*"
                        r"([A-Za-z_][A-Za-z0-9_]*(?:\s*\(\s*\d+\s*(?:,\s*\d+\s*)?\))?)")
_TYPE_ITEM = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:\s*\(\s*\d+\s*(?:,\s*\d+\s*)?\))?")


class SqlTextError(Exception):
    pass


class Token:
    __slots__ = ("kind", "text", "start", "end")

    def __init__(self, kind, text, start, end):
        self.kind, self.text, self.start, self.end = kind, text, start, end

    @property
    def upper(self):
        return self.text.upper()

    def __repr__(self):
        return "Token(%s %r)" % (self.kind, self.text)


def tokens(sql):
    """The tokens of a statement text, without white space and comments."""
    out = []
    for match in _TOKEN.finditer(sql):
        kind = match.lastgroup
        if kind in ("space", "comment"):
            continue
        if kind == "other" and match.group() == "'":
            raise SqlTextError("unterminated string literal")
        out.append(Token(kind, match.group(), match.start(), match.end()))
    return out


def identifier(token):
    """The name an identifier token stands for (quoted names keep their case)."""
    if token.kind == "quoted":
        return token.text[1:-1].replace('""', '"')
    return token.text


def marker_count(sql):
    return sum(1 for t in tokens(sql) if t.kind == "marker")


def markers_as_null(sql):
    """The text with every parameter marker replaced by NULL (for describing a query)."""
    out, last = [], 0
    for t in tokens(sql):
        if t.kind == "marker":
            out.append(sql[last:t.start])
            out.append("NULL")
            last = t.end
    out.append(sql[last:])
    return "".join(out)


def type_hints(sql):
    """{result column name (upper case): declared type text} of the types comment."""
    hints = {}
    for match in _TYPES_HINT.finditer(sql):
        for name, declared in _HINT_ITEM.findall(match.group(1)):
            hints[name.strip('"').upper()] = declared
    return hints


def parameter_hints(sql):
    """[declared type text] of the params comment, in marker order."""
    match = _PARAMS_HINT.search(sql)
    return _TYPE_ITEM.findall(match.group(1)) if match else []


def first_word(sql):
    toks = tokens(sql)
    for t in toks:
        if t.kind == "word":
            return t.upper
        if t.text != "(":
            return ""
    return ""


def marker_columns(sql):
    """(table name or None, [column name or None per marker]) of a statement.

    INSERT INTO t (a, b) VALUES (1, ?) feeds b: a marker in a VALUES row
    feeds the column of its place in that row (all columns of t in order
    when the list is absent: given as the name '#n'); the markers of an
    INSERT without VALUES feed the columns in marker order.  Elsewhere a
    marker right after `column =`, `column <`, ... or `column IN (`, or
    right before `= column`, feeds that column.
    """
    toks = tokens(sql)
    table = None
    columns = []
    words = [t.upper for t in toks]
    if words[:2] == ["INSERT", "INTO"] or words[:2] == ["REPLACE", "INTO"]:
        table = identifier(toks[2]) if len(toks) > 2 else None
        pos = 3
        listed = []
        if pos < len(toks) and toks[pos].text == "(":
            pos += 1
            while pos < len(toks) and toks[pos].text != ")":
                if toks[pos].kind in ("word", "quoted"):
                    listed.append(identifier(toks[pos]))
                pos += 1
        for i, index in _inserted_places(toks[pos:]):
            if index is None:
                columns.append(_compared_column(toks, pos + i))
            else:
                columns.append(listed[index] if index < len(listed) else
                               ("#%d" % index if not listed else None))
        return table, columns
    if words[:1] == ["UPDATE"] and len(toks) > 1:
        table = identifier(toks[1])
    elif "FROM" in words:
        at = words.index("FROM")
        if at + 1 < len(toks) and toks[at + 1].kind in ("word", "quoted"):
            table = identifier(toks[at + 1])
    for i, t in enumerate(toks):
        if t.kind == "marker":
            columns.append(_compared_column(toks, i))
    return table, columns


def _inserted_places(toks):
    """[(token index, place)] of the markers of an INSERT: the place (0-based
    column) is the marker's item within its row of a VALUES list, its number
    among the markers of an INSERT without VALUES, and None for a marker
    behind the rows (an ON CONFLICT clause)."""
    words = [t.upper for t in toks]
    if "VALUES" not in words:
        markers = [i for i, t in enumerate(toks) if t.kind == "marker"]
        return [(i, place) for place, i in enumerate(markers)]
    places, depth, item, in_rows = [], 0, 0, True
    for i in range(words.index("VALUES") + 1, len(toks)):
        t = toks[i]
        if depth == 0 and t.text not in ("(", ","):
            in_rows = False
        if t.text == "(":
            depth += 1
            if depth == 1:
                item = 0
        elif t.text == ")":
            depth -= 1
        elif t.text == "," and depth == 1:
            item += 1
        elif t.kind == "marker":
            # A marker inside an expression of an item still fills that column.
            places.append((i, item if in_rows and depth >= 1 else None))
    return places


_COMPARISONS = {"=", "<", ">", "<=", ">=", "<>", "!=", "LIKE"}


def _is_name(token):
    return token.kind in ("word", "quoted")


def _compared_column(toks, i):
    """The column a marker is compared with or assigned to, or None."""
    j = i - 1
    if j >= 0 and toks[j].text in ("(", ","):
        depth = 0
        while j >= 0:
            if toks[j].text == ")":
                depth += 1
            elif toks[j].text == "(":
                if depth == 0:
                    break
                depth -= 1
            j -= 1
        if j >= 2 and toks[j - 1].upper == "IN" and _is_name(toks[j - 2]):
            return identifier(toks[j - 2])
        return None
    if j >= 1 and toks[j].upper in _COMPARISONS and _is_name(toks[j - 1]):
        return identifier(toks[j - 1])
    if i + 2 < len(toks) and toks[i + 1].upper in _COMPARISONS and _is_name(toks[i + 2]):
        return identifier(toks[i + 2])
    return None


_UNARY_BEFORE = {"(", ",", "=", "<", ">", "<=", ">=", "<>", "!=", "+", "-", "*", "/", "||",
                 "VALUES", "SET", "SELECT", "WHERE", "AND", "OR", "NOT", "THEN", "ELSE", "WHEN"}


def quote_decimal_literals(sql):
    """The text with every decimal literal (with a point or an exponent) as a quoted
    string, its sign included, so that SQLite never reads it as a double: stored
    into a column kept as exact text it stays exact, and arithmetic still reads it
    as a number."""
    toks = tokens(sql)
    out, last = [], 0
    for i, t in enumerate(toks):
        if t.kind != "number" or not any(c in t.text for c in ".eE"):
            continue
        start, text = t.start, t.text
        if i >= 1 and toks[i - 1].text == "-" and (i == 1 or toks[i - 2].upper in _UNARY_BEFORE):
            start, text = toks[i - 1].start, "-" + t.text
        out.append(sql[last:start])
        out.append("'%s'" % text)
        last = t.end
    out.append(sql[last:])
    return "".join(out)


# ---------------------------------------------------------------- CREATE TABLE

_CONSTRAINT_WORDS = {"PRIMARY", "UNIQUE", "CHECK", "FOREIGN", "CONSTRAINT"}
_PARTITION = re.compile(r"\bPARTITION\s+BY\b", re.IGNORECASE)


class TableDefinition:
    """What CREATE TABLE declared: the table, its columns and partitioning."""

    def __init__(self, name, columns, partition_text, type_spans=()):
        self.name = name
        self.columns = columns              # [(name, declared type text)]
        self.partition_text = partition_text  # text after PARTITION BY, or None
        # (start, end) of each declared type text within the statement text
        # the definition was read from, in column order; columns without a
        # declared type have none.
        self.type_spans = list(type_spans)


def split_partition_clause(sql):
    """(text without the PARTITION BY clause, the clause's text or None)."""
    toks = tokens(sql)
    for i, t in enumerate(toks):
        if t.upper == "PARTITION" and i + 1 < len(toks) and toks[i + 1].upper == "BY":
            return sql[:t.start].rstrip(), sql[toks[i + 1].end:].strip().rstrip(";").strip()
    return sql, None


def parse_create_table(sql):
    """The TableDefinition of a CREATE TABLE text, or None for any other text."""
    body, partition = split_partition_clause(sql)
    toks = tokens(body)
    words = [t.upper for t in toks]
    if len(words) < 4 or words[0] != "CREATE":
        return None
    pos = 1
    while pos < len(words) and words[pos] in ("TEMP", "TEMPORARY", "COLUMN", "ROW"):
        pos += 1
    if pos >= len(words) or words[pos] != "TABLE":
        return None
    pos += 1
    if words[pos:pos + 3] == ["IF", "NOT", "EXISTS"]:
        pos += 3
    if pos + 1 >= len(toks):
        return None
    name = identifier(toks[pos])
    pos += 1
    if toks[pos].text == "." and pos + 2 < len(toks):
        name = identifier(toks[pos + 1])  # schema.table: the table's name
        pos += 2
    if toks[pos].text != "(":
        return TableDefinition(name, [], partition)
    columns, spans = [], []
    for definition in _split_top_level(toks[pos + 1:]):
        if not definition or definition[0].upper in _CONSTRAINT_WORDS:
            continue
        column = identifier(definition[0])
        declared = ""
        if len(definition) > 1 and definition[1].kind == "word":
            end = 2
            while end < len(definition) and definition[end].kind == "word" and \
                    definition[end].upper not in ("NOT", "NULL", "PRIMARY", "UNIQUE", "DEFAULT",
                                                  "CHECK", "REFERENCES", "COLLATE", "GENERATED",
                                                  "CONSTRAINT", "AS"):
                end += 1
            if end < len(definition) and definition[end].text == "(":
                while end < len(definition) and definition[end].text != ")":
                    end += 1
                end += 1
            declared = body[definition[1].start:definition[end - 1].end]
            spans.append((definition[1].start, definition[end - 1].end))
        columns.append((column, declared))
    return TableDefinition(name, columns, partition, spans)


def _split_top_level(toks):
    """The comma-separated items of a parenthesised list whose '(' is already consumed."""
    items, current, depth = [], [], 0
    for t in toks:
        if t.text == "(":
            depth += 1
        elif t.text == ")":
            if depth == 0:
                items.append(current)
                return items
            depth -= 1
        elif t.text == "," and depth == 0:
            items.append(current)
            current = []
            continue
        current.append(t)
    items.append(current)
    return items


def rewrite_create_table(sql, declaration_of):
    """CREATE TABLE text for SQLite: partition clause removed, each declared type
    replaced by declaration_of(declared type text).  The types are replaced at
    the token positions the parse found, so a column name that spells a type
    name ("C_DATE DATE", "DATE DATE") stays as it is."""
    body, _ = split_partition_clause(sql)
    definition = parse_create_table(body)
    if definition is None:
        return body
    pieces, pos = [], 0
    for start, end in definition.type_spans:
        pieces.append(body[pos:start])
        pieces.append(declaration_of(body[start:end]))
        pos = end
    pieces.append(body[pos:])
    return "".join(pieces)

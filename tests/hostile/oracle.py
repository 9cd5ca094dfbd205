"""The hostile stage's result oracle: whether the values a session read
agree with those of the same client's session without changes."""


def wrong_values(read, expected):
    """None when `read` ((the value lines before the session's first error,
    whether an error came)) agrees with the `expected` lines: all of them
    without an error, a first part of them with one. Otherwise where they
    part: the number of the first line that differs, the line read there
    and the line expected."""
    lines, error = read
    if lines == expected[:len(lines)] and (error or len(lines) == len(expected)):
        return None
    at = next((i for i, (a, b) in enumerate(zip(lines, expected)) if a != b),
              min(len(lines), len(expected)))
    return {"line": at, "read": lines[at] if at < len(lines) else "(no more values)",
            "expected": expected[at] if at < len(expected) else "(no more values)"}

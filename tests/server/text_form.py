"""The form of the texts a session exchanges: UTF-8 or CESU-8.

A client that sends its SQL in CESU-8 reads the texts of error entries in
CESU-8 too. The two forms differ only for characters beyond U+FFFF (four
bytes in UTF-8, two encoded surrogates of three bytes in CESU-8), so a
command text shows the client's form only when it holds such a character;
until one does, the session keeps the form it had (UTF-8 at first).
"""

import re

import values
import wire
from wire import PartKind

_ENCODED_SURROGATE = re.compile(rb"\xED[\xA0-\xBF]")
_FOUR_BYTE_LEAD = re.compile(rb"[\xF0-\xF4]")
_FOUR_BYTE_CHARACTER = re.compile(rb"[\xF0-\xF4][\x80-\xBF]{3}")


def command_form(data, cesu8):
    """Whether texts are in CESU-8 after a command text of bytes `data`,
    given that they were (`cesu8`) before it."""
    data = bytes(data)
    if _ENCODED_SURROGATE.search(data):
        return True
    if _FOUR_BYTE_LEAD.search(data):
        return False
    return cesu8


def _pair(match):
    try:
        return values.cesu8(match.group().decode("utf-8"))
    except UnicodeDecodeError:  # no character: the bytes stay as they are
        return match.group()


def cesu8_text(text):
    """UTF-8 bytes with each four-byte character as its CESU-8 pair."""
    return _FOUR_BYTE_CHARACTER.sub(_pair, bytes(text))


def errors_in_cesu8(packet, order):
    """Rewrites the error entries of the reply `packet` with CESU-8 texts."""
    for segment in packet.segments:
        for part in segment.parts:
            if part.kind != PartKind.Error:
                continue
            entries = wire.decode_errors(part.data, part.argument_count, order)
            if not any(_FOUR_BYTE_LEAD.search(text) for *_, text in entries):
                continue
            part.data = b"".join(
                wire.encode_error(code, cesu8_text(text),
                                  level=level, sqlstate=sqlstate, position=position, order=order)
                for code, position, level, sqlstate, text in entries)

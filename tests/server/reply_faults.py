"""Faults that change the content of a reply before it is encoded.

They are queued and matched like every other fault (faults.py: "nth",
"message_type", "port", "session") and fire once.  "kind" names the part
kind they work on.  Actions:
    drop_part         remove the first part of "kind"
    miscount_part     give that part the argument count "count"
    duplicate_part    send that part twice
    truncate_part     cut that part's data to "length" bytes
    retype_part       give that part the kind "to" (e.g. a rows part sent
                      as the columnar layout, 9)
    mark_part         give that part the attribute byte "attributes"
    corrupt_part      overwrite the part's data at "offset" with the bytes
                      of "hex" (lengths, offsets, volume ids, indexes ...);
                      a negative offset counts from the end of the data
    empty_reply       remove every part, as in the reply to a close of a
                      result set
    option_part_first put an options part of "kind" (default statement
                      context, 39) before every other part
    add_option        append the option "key" of type code "type" (default
                      INT, 3) with "value" to the options part of "kind",
                      adding the part when the reply has none (a new
                      isolation level in the transaction flags: kind 64,
                      key 2)
    warning_only      replace the reply by a warning entry and the reply's parts
    warning_first     put a warning entry before the entries of the reply's
                      error part (a reply without one is left alone)
    error             replace the reply by error "code" (default 314,
                      numeric overflow), "sqlstate", "text" (or "text_hex",
                      its bytes in hex, sent as they are), "level"
                      (default 1, error; 2 is fatal)
    row_not_found     empty the result rows (classic or row-slot) and mark
                      them Row_not_found
    fewer_rows        leave out the last row of a result part
    rows_affected_short  leave out the last RowsAffected value
    rows_affected     give the reply the RowsAffected part of the 32-bit
                      "values", in place of its own or, without one, first
    unknown_locator   replace the locators of read-LOB and write-LOB replies
                      by ones the session does not know
    locator_count     give the WriteLOBReply "count" ids: the first ones, then
                      ids the session does not know
    parameter_metadata  add a ParameterMetaData part (a re-description) of
                      "entries", each [options, type code, mode, name,
                      length, fraction]
    output_parameters as parameter_metadata, and an OutputParameters part
                      whose one row is the bytes of "hex": output values
                      for a statement that has none of its own
    workload_figures  append a WorkloadReplayContext part of one row: the
                      BIGINT options of "figures", each [key, value] (the
                      CPU time is key 4)
"""

import secrets
import struct

import wire
from wire import ErrorLevel, Part, PartAttr, PartKind, SegmentKind

ACTIONS = ("drop_part", "miscount_part", "duplicate_part", "truncate_part", "retype_part", "mark_part",
           "corrupt_part", "empty_reply", "option_part_first", "add_option", "warning_only", "warning_first", "error",
           "row_not_found", "fewer_rows", "rows_affected_short", "rows_affected", "unknown_locator", "locator_count",
           "parameter_metadata", "output_parameters", "workload_figures")
_NEEDS_KIND = {"drop_part", "miscount_part", "duplicate_part", "truncate_part", "retype_part", "mark_part",
               "corrupt_part", "add_option"}


def check(fault):
    """Raises ValueError for a reply fault that lacks what it needs."""
    if fault["action"] in _NEEDS_KIND and "kind" not in fault:
        raise ValueError("fault %s needs a part kind" % fault["action"])
    if fault["action"] in ("parameter_metadata", "output_parameters"):
        _metadata_part(fault.get("entries"), "<")
    if fault["action"] == "output_parameters":
        bytes.fromhex(str(fault.get("hex", "")))
    if fault["action"] == "retype_part" and "to" not in fault:
        raise ValueError("fault retype_part needs the kind to give the part")
    if fault["action"] == "retype_part":
        int(fault["to"])
    if fault["action"] == "locator_count" and int(fault.get("count", -1)) < 0:
        raise ValueError("fault locator_count needs a count of 0 or more")
    if fault["action"] == "corrupt_part":
        bytes.fromhex(str(fault.get("hex", "")))
        int(fault.get("offset", 0))
    if fault["action"] == "workload_figures":
        _workload_part(fault.get("figures"), "<")
    if fault["action"] == "add_option":
        if "key" not in fault:
            raise ValueError("fault add_option needs the option's key")
        _option_entry(fault, "<")


def _index(segment, kind):
    for i, part in enumerate(segment.parts):
        if part.kind == kind:
            return i
    return None


def edit(reply, fault, order):
    """Applies one reply fault to the first segment of the reply; True when it changed it."""
    segment = reply.segments[0]
    action = fault["action"]
    kind = int(fault.get("kind", PartKind.StatementContext))
    at = _index(segment, kind)
    if action == "drop_part" and at is not None:
        del segment.parts[at]
    elif action == "miscount_part" and at is not None:
        segment.parts[at].argument_count = int(fault.get("count", 0))
    elif action == "duplicate_part" and at is not None:
        part = segment.parts[at]
        segment.parts.insert(at + 1, Part(part.kind, part.data, part.argument_count,
                                          part.attributes))
    elif action == "truncate_part" and at is not None:
        segment.parts[at].data = segment.parts[at].data[:int(fault.get("length", 0))]
    elif action == "retype_part" and at is not None:
        segment.parts[at].kind = int(fault["to"])
    elif action == "mark_part" and at is not None:
        segment.parts[at].attributes = int(fault.get("attributes", 0)) & 0xFF
    elif action == "corrupt_part" and at is not None:
        data = bytearray(segment.parts[at].data)
        patch = bytes.fromhex(str(fault.get("hex", "")))
        offset = int(fault.get("offset", 0))
        if offset < 0:
            offset += len(data)
        data[offset:offset + len(patch)] = patch
        segment.parts[at].data = bytes(data)
    elif action == "add_option":
        entry = _option_entry(fault, order)
        if at is None:
            segment.parts.append(Part(kind, entry, 1))
        else:
            segment.parts[at].data = bytes(segment.parts[at].data) + entry
            segment.parts[at].argument_count += 1
    elif action == "empty_reply":
        segment.parts = []
    elif action == "option_part_first":
        segment.parts.insert(0, Part(kind, wire.encode_options(
            [(wire.StatementContext.ServerProcessingTime, wire.TypeCode.BIGINT, 0)], order), 1))
    elif action == "warning_first":
        at = _index(segment, PartKind.Error)
        if at is None:
            return False
        part = segment.parts[at]
        part.data = wire.encode_error(1000, "warning from the test server", level=ErrorLevel.Warning,
                                      sqlstate="01000", order=order) + part.data
        part.argument_count += 1
    elif action in ("warning_only", "error"):
        _replace_by_error(segment, fault, order, warning=action == "warning_only")
    elif action in ("row_not_found", "fewer_rows"):
        return _cut_rows(segment, action)
    elif action == "rows_affected_short":
        at = _index(segment, PartKind.RowsAffected)
        if at is None or segment.parts[at].argument_count == 0:
            return False
        part = segment.parts[at]
        part.argument_count -= 1
        part.data = part.data[:4 * part.argument_count]
    elif action == "rows_affected":
        values = [int(v) for v in fault.get("values", [])]
        part = Part(PartKind.RowsAffected, wire.encode_int32s(values, order), len(values))
        at = _index(segment, PartKind.RowsAffected)
        if at is None:
            segment.parts.insert(0, part)
        else:
            segment.parts[at] = part
    elif action == "unknown_locator":
        return _unknown_locators(segment, order)
    elif action == "locator_count":
        return _locator_count(segment, int(fault["count"]))
    elif action == "parameter_metadata":
        segment.parts.append(_metadata_part(fault["entries"], order))
    elif action == "output_parameters":
        segment.parts.append(_metadata_part(fault["entries"], order))
        segment.parts.append(Part(PartKind.OutputParameters, bytes.fromhex(str(fault.get("hex", ""))), 1))
    elif action == "workload_figures":
        segment.parts.append(_workload_part(fault["figures"], order))
    else:
        return False
    return True


def _workload_part(figures, order):
    """A WorkloadReplayContext part whose one row holds the figures as BIGINT options."""
    if not isinstance(figures, list) or not figures:
        raise ValueError("fault workload_figures needs a list of [key, value] figures")
    row = [(int(key), wire.TypeCode.BIGINT, int(value)) for key, value in figures]
    return Part(PartKind.WorkloadReplayContext, wire.encode_multiline([row], order), 1)


def _option_entry(fault, order):
    return wire.encode_option(int(fault["key"]), int(fault.get("type", wire.TypeCode.INT)),
                              fault.get("value", 0), order)


def _replace_by_error(segment, fault, order, warning):
    if warning:
        entry = wire.encode_error(int(fault.get("code", 1000)),
                                  str(fault.get("text", "warning from the test server")),
                                  level=ErrorLevel.Warning,
                                  sqlstate=str(fault.get("sqlstate", "01000")), order=order)
        segment.parts.insert(0, Part(PartKind.Error, entry, 1))
    else:
        # "text_hex" gives the text's bytes as they are, malformed or not.
        text = bytes.fromhex(fault["text_hex"]) if "text_hex" in fault else \
            str(fault.get("text", "numeric overflow"))
        entry = wire.encode_error(int(fault.get("code", 314)), text,
                                  level=int(fault.get("level", ErrorLevel.Error)),
                                  sqlstate=str(fault.get("sqlstate", "22003")), order=order)
        segment.parts = [Part(PartKind.Error, entry, 1)]
    segment.kind = SegmentKind.Error


def _cut_rows(segment, action):
    at = _index(segment, PartKind.ResultSet)
    if at is None:
        at = _index(segment, PartKind.RowSlotImageResultSet)
    if at is None:
        return False
    part = segment.parts[at]
    ends = getattr(part, "row_ends", None)
    if action == "row_not_found":
        part.data, part.argument_count = b"", 0
        part.attributes |= PartAttr.Row_not_found | PartAttr.LastPacket
        return True
    if not ends:
        return False
    part.data = part.data[:ends[-2] if len(ends) > 1 else 0]
    part.argument_count -= 1
    part.attributes &= ~(PartAttr.LastPacket | PartAttr.ResultSetClosed)
    if getattr(part, "unsend", None):
        part.unsend(1)
    return True


def _unknown_locators(segment, order):
    changed = False
    for part in segment.parts:
        if part.kind == PartKind.WriteLOBReply:
            part.data = b"".join(secrets.token_bytes(8) for _ in range(len(part.data) // 8))
            changed = True
        elif part.kind == PartKind.ReadLOBReply:
            data, pos = bytearray(part.data), 0
            for _ in range(part.argument_count):
                data[pos:pos + 8] = secrets.token_bytes(8)
                pos += wire.READ_LOB_REPLY_HEAD + struct.unpack_from(order + "I", data, pos + 9)[0]
            part.data = bytes(data)
            changed = True
    return changed


def _locator_count(segment, count):
    at = _index(segment, PartKind.WriteLOBReply)
    if at is None:
        return False
    part = segment.parts[at]
    ids = [part.data[i:i + 8] for i in range(0, len(part.data) - 7, 8)][:count]
    ids += [secrets.token_bytes(8) for _ in range(count - len(ids))]
    part.data, part.argument_count = b"".join(ids), count
    return True


def _metadata_part(entries, order):
    """Part 47 of [options, type code, mode, name, length, fraction] entries."""
    if not isinstance(entries, list) or not entries:
        raise ValueError("fault parameter_metadata needs a list of entries")
    head, names = b"", b""
    for options, type_code, mode, name, length, fraction in entries:
        offset = 0xFFFFFFFF
        if name:
            encoded = str(name).encode("utf-8")[:255]
            offset = len(names)
            names += bytes([len(encoded)]) + encoded
        head += struct.pack(order + "BBBxIhHHH", int(options), int(type_code), int(mode),
                            offset, int(length), int(fraction), 0, 0)
    return Part(PartKind.ParameterMetaData, head + names, len(entries))

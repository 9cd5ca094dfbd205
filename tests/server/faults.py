"""Faults a test queues on the server and the sessions that fire them.

A fault is claimed by the next session(s) accepted on its port ("port":
index, any port when absent; "sessions": how many sessions, default 1) and
fires once, at the request it matches ("nth": request number in the
session counted from 1, "message_type": type of the first segment; the
first request when neither is given).  With "session": N (the number in
the log) it goes to that running session instead, and without "nth" and
"message_type" it matches the session's next request; close_before_read
then closes the waiting session at once.  Actions:
    close_before_read  close instead of reading request nth (nth 0: the
                       handshake)
    close_after_read   read and log the request, then close
    delay              wait "seconds" (at most 60), then reply
    truncate           send only the first "bytes" of the reply, then close
    bad_length         damage "field" of the reply ("part": buffer length
                       past the data, "segment": segment length 8,
                       "varpart": packet varpart length = "value"), close
    oversize           add a part of kind "kind" with "size" bytes
reply_faults.py lists the faults that change what a reply says.
"""

import struct
import threading
import time

import reply_faults
from wire import Part

MAX_FAULT_DELAY = 60.0
MAX_FAULT_SIZE = 256 * 1024 * 1024

BEFORE_READ = ("close_before_read",)
AFTER_READ = ("close_after_read", "delay", "truncate", "bad_length", "oversize") + \
    reply_faults.ACTIONS


def checked(spec):
    """A copy of a fault as a test sent it, with its defaults; ValueError if unknown."""
    action = spec.get("action")
    if action not in BEFORE_READ + AFTER_READ:
        raise ValueError("unknown fault action %r" % action)
    fault = dict(spec)
    fault.setdefault("sessions", 1)
    if action in reply_faults.ACTIONS:
        reply_faults.check(fault)
    return fault


class FaultQueue:
    """Faults waiting for the next sessions accepted on a port."""

    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []

    def add(self, fault):
        with self._lock:
            self._faults.append(fault)

    def clear(self):
        with self._lock:
            self._faults = []

    def claim(self, port_index):
        """The faults a new session on `port_index` takes; each counts one session down."""
        claimed = []
        with self._lock:
            for fault in list(self._faults):
                if fault.get("port") not in (None, port_index):
                    continue
                claimed.append(dict(fault))
                fault["sessions"] -= 1
                if fault["sessions"] <= 0:
                    self._faults.remove(fault)
        return claimed


class SessionFaults:
    """The faults one session holds; each fires at most once."""

    def __init__(self, faults):
        self._faults = list(faults)

    def attach(self, fault, requests_read):
        """Adds a fault to the running session (from the control thread).

        Returns True when the fault is to close the session at once: a
        close_before_read without a request to wait for.
        """
        if fault.get("nth") is None and fault.get("message_type") is None:
            if fault["action"] == "close_before_read":
                return True
            fault["nth"] = requests_read + 1
        self._faults.append(fault)
        return False

    def clear(self):
        """Drops every fault (from the control thread): the list is replaced
        whole, so a session thread going through the old one is not
        disturbed."""
        self._faults = []

    def before_read(self, request_number):
        """The close_before_read fault for request `request_number`, marked fired, or None."""
        for fault in self._faults:
            if (fault["action"] == "close_before_read" and not fault.get("fired")
                    and fault.get("nth", 1) == request_number):
                fault["fired"] = True
                return fault
        return None

    def after_read(self, request_number, message_type):
        """The reply fault matching a request just read, marked fired, or None."""
        for fault in self._faults:
            if fault["action"] not in AFTER_READ or fault.get("fired"):
                continue
            nth = fault.get("nth")
            mtype = fault.get("message_type")
            if nth is None and mtype is None:
                nth = 1
            if nth is not None and nth != request_number:
                continue
            if mtype is not None and mtype != message_type:
                continue
            fault["fired"] = True
            return fault
        return None


def grow_reply(reply, fault):
    """An oversize fault adds its large part to the reply packet before encoding."""
    size = min(int(fault.get("size", 2 * 1024 * 1024 + 1000)), MAX_FAULT_SIZE)
    reply.segments[0].parts.append(Part(int(fault.get("kind", 0)), b"\0" * size, 1))


def spoil_reply(data, fault, order):
    """Applies a delay, truncate or bad_length fault to the encoded reply.

    Returns the bytes to send and whether the session closes after them.
    """
    action = fault["action"]
    if action == "delay":
        time.sleep(min(max(float(fault.get("seconds", 1.0)), 0.0), MAX_FAULT_DELAY))
        return data, False
    if action == "truncate":
        return data[:int(fault.get("bytes", len(data) // 2))], True
    if action == "bad_length":
        _damage_length(data, fault.get("field", "part"), fault.get("value"), order)
        return data, True
    return data, False


def _damage_length(data, field, value, order):
    if field == "varpart":
        value = 2147483616 if value is None else int(value)
        struct.pack_into(order + "I", data, 12, value)
    elif field == "segment":
        struct.pack_into(order + "I", data, 32, 8 if value is None else int(value))
    else:
        # The first part's buffer length runs past the end of the reply.
        length = struct.unpack_from(order + "I", data, 32 + 24 + 8)[0]
        struct.pack_into(order + "I", data, 32 + 24 + 8,
                         length + 64 if value is None else int(value))

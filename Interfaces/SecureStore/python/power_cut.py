"""A model of what a power cut leaves of a store directory, built from a
system call trace of the calls that changed it (strace -xx, see TRACED).

What a process wrote to a file is on disk once it flushed that file
(fsync, fdatasync); until then a power cut may lose it, or keep the file's
new size with zero bytes where the data was not yet written (a file system
that persists the size before the data). What it did to the directory's
names (create, link, rename, unlink) is on disk once it flushed the
directory; until then a power cut may lose any of those steps, each on its
own. The model replays the trace and, after each call, lists the states a
power cut can leave: the flushed state, with any subset of the pending
name steps (in their order) and the pending writes lost, kept or zeroed."""

import itertools
import re

# The calls the model replays; strace's -e trace= list.
TRACED = ("access", "open", "openat", "creat", "write", "pwrite64", "ftruncate", "fsync", "fdatasync", "rename",
          "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat", "close", "lseek", "dup", "dup2", "dup3")
STRACE_OPTIONS = ("-f", "-qq", "-xx", "-s", "1000000", "-e", "trace=" + ",".join(TRACED))
# Beyond this many pending name steps only their prefixes are tried (in
# their order), not every subset.
SUBSETS_UP_TO = 6

LINE = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
DATA_MODES = ("lost", "kept", "zeroed")


def _strings(args):
    return [bytes.fromhex(s.replace("\\x", "")) for s in STRING.findall(args)]


def _numbers(args):
    """The numeric arguments after the strings (strings removed)."""
    return [int(x) for x in re.findall(r"(?<![\w\"])(-?\d+)(?![\w\"])", STRING.sub("", args))]


class Inode:
    def __init__(self, content=b""):
        self.durable = bytes(content)
        self.pending = []  # ("write", offset, data) or ("truncate", size)

    def content(self, mode):
        data = bytearray(self.durable)
        if mode == "lost":
            return bytes(data)
        for op in self.pending:
            if op[0] == "truncate":
                del data[op[1]:]
                data.extend(bytes(max(0, op[1] - len(data))))
            else:
                offset, written = op[1], op[2] if mode == "kept" else bytes(len(op[2]))
                if len(data) < offset:
                    data.extend(bytes(offset - len(data)))
                data[offset:offset + len(written)] = written
        return bytes(data)

    def flush(self):
        self.durable = self.content("kept")
        self.pending = []


class PowerCutModel:
    """Replays the calls of a trace on the files of one directory."""

    def __init__(self, directory, files):
        self.directory = directory.rstrip("/").encode()
        self.names = {}  # what the process sees: name -> Inode
        for name, content in files.items():
            self.names[name] = Inode(content)
        self.durable_names = dict(self.names)
        self.pending_names = []  # ("create"|"unlink", name[, inode]) / ("link"|"rename", source, target)
        self.fds = {}  # fd -> [Inode or "dir" or None, offset]

    def _name(self, path):
        head, _, name = path.rpartition(b"/")
        return name.decode() if head == self.directory and name else None

    def _is_directory(self, path):
        return path.rstrip(b"/") == self.directory

    def replay(self, line):
        """Applies one trace line; False when the line is no call of the model."""
        match = LINE.match(line)
        if match is None:
            return False
        call, args, result = match.group(1), match.group(2), int(match.group(3))
        if result < 0:
            return True
        strings, numbers = _strings(args), _numbers(args)
        if call in ("open", "openat", "creat"):
            path = strings[0]
            name = self._name(path)
            if self._is_directory(path):
                self.fds[result] = ["dir", 0]
            elif name is None:
                self.fds[result] = [None, 0]
            else:
                if name not in self.names:  # created
                    self.names[name] = Inode()
                    self.pending_names.append(("create", name, self.names[name]))
                elif "O_TRUNC" in args or call == "creat":
                    self.names[name].pending.append(("truncate", 0))
                self.fds[result] = [self.names[name], 0]
        elif call == "close":
            self.fds.pop(numbers[0], None)
        elif call in ("dup", "dup2", "dup3"):
            self.fds[result] = list(self.fds.get(numbers[0], [None, 0]))
        elif call == "lseek":
            if numbers[0] in self.fds:
                self.fds[numbers[0]][1] = result
        elif call in ("write", "pwrite64"):
            target = self.fds.get(numbers[0])
            if isinstance(target, list) and isinstance(target[0], Inode):
                offset = numbers[-1] if call == "pwrite64" else target[1]
                target[0].pending.append(("write", offset, strings[0][:result]))
                if call == "write":
                    target[1] += result
        elif call == "ftruncate":
            target = self.fds.get(numbers[0])
            if target is not None and isinstance(target[0], Inode):
                target[0].pending.append(("truncate", numbers[1]))
        elif call in ("fsync", "fdatasync"):
            target = self.fds.get(numbers[0])
            if target is not None and target[0] == "dir":
                self.durable_names = self._apply(self.durable_names, self.pending_names)
                self.pending_names = []
            elif target is not None and isinstance(target[0], Inode):
                target[0].flush()
        elif call in ("rename", "renameat", "renameat2", "link", "linkat"):
            source, target = (self._name(p) for p in strings[:2])
            if source is not None and target is not None:
                kind = "rename" if call.startswith("rename") else "link"
                self.pending_names.append((kind, source, target))
                self.names = self._apply(self.names, [self.pending_names[-1]])
        elif call in ("unlink", "unlinkat"):
            name = self._name(strings[0])
            if name is not None:
                self.pending_names.append(("unlink", name))
                self.names = self._apply(self.names, [self.pending_names[-1]])
        return True

    @staticmethod
    def _apply(names, steps):
        names = dict(names)
        for step in steps:
            if step[0] == "create":
                names[step[1]] = step[2]
            elif step[0] == "unlink":
                names.pop(step[1], None)
            elif step[1] in names:
                names[step[2]] = names[step[1]]
                if step[0] == "rename":
                    del names[step[1]]
        return names

    def states(self):
        """The states a power cut at this moment can leave: dicts of file
        name to content."""
        pending = self.pending_names
        if len(pending) <= SUBSETS_UP_TO:
            kept_sets = itertools.product((False, True), repeat=len(pending))
        else:
            kept_sets = ([True] * n + [False] * (len(pending) - n) for n in range(len(pending) + 1))
        for kept in kept_sets:
            names = self._apply(self.durable_names, [s for s, k in zip(pending, kept) if k])
            for mode in DATA_MODES:
                yield {name: inode.content(mode) for name, inode in names.items()}


def traced_text(text):
    """A text as strace -xx shows it in a trace line."""
    return "".join("\\x%02x" % byte for byte in text.encode())


def power_cut_states(directory, files, trace_lines, begin, end, until=None):
    """The distinct states a power cut between the markers begin and end of
    the trace (or the first line that until(line) holds for) can leave of a
    directory that held files (flushed)."""
    model = PowerCutModel(directory, files)
    seen, inside = {}, False
    for line in trace_lines:
        if begin in line:
            inside = True
            continue
        if end in line or (inside and until is not None and until(line)):
            break
        if not inside or not model.replay(line):
            continue
        for state in model.states():
            seen.setdefault(tuple(sorted(state.items())), state)
    return list(seen.values())

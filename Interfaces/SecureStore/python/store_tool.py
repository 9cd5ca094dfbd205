"""The test kit of the store's Python tests: a store directory in a
temporary directory, the test codec and record keys that store_format.py
reads with, and kastelfs_tool (the engine's test driver) run on the store,
one JSON outcome per call."""

import json
import os
import subprocess
import tempfile
import unittest

import store_format as sf

TOOL = os.path.join(os.environ.get("KELDOR_BUILD_DIR", "."), "Interfaces", "SecureStore", "kastelfs_tool")
CODEC_KEY = bytes.fromhex("0f1e2d3c4b5a6978")
RECORD_KEY = bytes.fromhex("8899aabbccddeeff00112233445566778899aabbccddeeff")
KEYS = sf.Keys(CODEC_KEY, RECORD_KEY)


def put_call(key, value, plaintext=False, binary=False):
    return ("put", key, value.hex(), "p" if plaintext else "e", "b" if binary else "t")


class StoreCase(unittest.TestCase):
    """A test on a store directory "store" in a temporary directory."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="keldor-store-py-")
        self.dir = os.path.join(self.tmp.name, "store")
        os.mkdir(self.dir, 0o700)
        keydir = self.tmp.name
        with open(os.path.join(keydir, "codec.key"), "w") as f:
            f.write(CODEC_KEY.hex())
        with open(os.path.join(keydir, "record.key"), "w") as f:
            f.write(RECORD_KEY.hex())
        self.env = dict(os.environ, ZRN_SECSTORE_CODEC_KEYFILE=os.path.join(keydir, "codec.key"),
                        ZRN_SECSTORE_RECORD_KEYFILE=os.path.join(keydir, "record.key"))

    def tearDown(self):
        self.tmp.cleanup()

    def command(self, *calls, directory=None, preset_clock=True):
        """The tool's command line for calls (tuples of words) on the store."""
        words = [TOOL] + (["--preset-clock"] if preset_clock else []) + [directory or self.dir]
        for i, call in enumerate(calls):
            words += (["+"] if i else []) + list(call)
        return words

    def calls(self, *calls, directory=None, preset_clock=True, **run):
        """The outcomes of calls made by one run of the tool."""
        out = subprocess.run(self.command(*calls, directory=directory, preset_clock=preset_clock), env=self.env,
                             check=True, capture_output=True, text=True, **run).stdout
        return [json.loads(line) for line in out.splitlines()]

    def tool(self, *args):
        return self.calls(args)[0]

    def put(self, key, value, plaintext=False, binary=False):
        return self.calls(put_call(key, value, plaintext, binary))[0]

    def path(self, name, directory=None):
        return os.path.join(directory or self.dir, "KVLT_ZRN." + name)

    def data(self, directory=None):
        with open(self.path("DAT", directory), "rb") as f:
            return f.read()

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)

"""A private Kerberos realm on loopback for tests: MIT's KDC with its own
configuration in a temporary directory, never the system's services.

    kdc.py start DIR    creates the realm in DIR, starts krb5kdc and writes
                        DIR/env (KEY=VALUE lines for the tests) and DIR/kdc.pid
    kdc.py stop DIR     stops the KDC whose pid DIR/kdc.pid holds

Realm TEST.LOCAL on a free 127.0.0.1 port. Principals:
    alice@TEST.LOCAL       password USER_PASSWORD, also in DIR/alice.keytab
    bob@TEST.LOCAL         password USER_PASSWORD (a second user)
    zrn/localhost          random key in DIR/zrn.keytab (the server's);
                           DIR/zrn-stale.keytab holds an earlier key
    zrn/127.0.0.1          random key, also in DIR/zrn.keytab (the same
                           server named by its address)
The environment points KRB5CCNAME at DIR/ccache, filled by `kinit -f`.
"""

import os
import signal
import socket
import subprocess
import sys
import time

REALM = "TEST.LOCAL"
USER = "alice"
OTHER_USER = "bob"
USER_PASSWORD = "Alice-Secret-1"
SERVICE = "zrn/localhost"
ADDRESS_SERVICE = "zrn/127.0.0.1"
SBIN = "/usr/sbin"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


class Kdc:
    """One realm in `directory`; start() runs krb5kdc as this process's child."""

    def __init__(self, directory):
        self.dir = os.path.abspath(directory)
        self.port = None
        self.process = None
        self.env = {}

    def path(self, name):
        return os.path.join(self.dir, name)

    def _run(self, *args, stdin=None):
        result = subprocess.run(list(args), input=stdin, env=self.env_for_tools(),
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise RuntimeError("%s failed: %s %s" % (args[0], result.stdout, result.stderr))
        return result.stdout

    def env_for_tools(self):
        env = dict(os.environ)
        env.update(self.env)
        return env

    def configure(self):
        os.makedirs(self.dir, exist_ok=True)
        self.port = free_port()
        _write(self.path("krb5.conf"), """[libdefaults]
    default_realm = {realm}
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
    forwardable = true
    udp_preference_limit = 1

[realms]
    {realm} = {{
        kdc = 127.0.0.1:{port}
        admin_server = 127.0.0.1:{port}
    }}

[domain_realm]
    localhost = {realm}
    127.0.0.1 = {realm}
""".format(realm=REALM, port=self.port))
        _write(self.path("kdc.conf"), """[kdcdefaults]
    kdc_listen = 127.0.0.1:{port}
    kdc_tcp_listen = 127.0.0.1:{port}

[realms]
    {realm} = {{
        database_name = {dir}/principal
        key_stash_file = {dir}/stash
        acl_file = {dir}/kadm5.acl
        max_renewable_life = 1d
    }}

[logging]
    kdc = FILE:{dir}/kdc.log
""".format(realm=REALM, port=self.port, dir=self.dir))
        _write(self.path("kadm5.acl"), "")
        self.env = {
            "KRB5_CONFIG": self.path("krb5.conf"),
            "KRB5_KDC_PROFILE": self.path("kdc.conf"),
            "KRB5CCNAME": "FILE:" + self.path("ccache"),
            "KRB5_KTNAME": "FILE:" + self.path("zrn.keytab"),
            "KRB5RCACHEDIR": self.dir,
        }

    def create(self):
        self.configure()
        self._run(SBIN + "/kdb5_util", "create", "-s", "-r", REALM, "-P", "master-" + USER_PASSWORD)
        admin = lambda query: self._run(SBIN + "/kadmin.local", "-r", REALM, "-q", query)
        admin("addprinc -pw %s %s" % (USER_PASSWORD, USER))
        admin("addprinc -pw %s %s" % (USER_PASSWORD, OTHER_USER))
        admin("ktadd -norandkey -k %s %s" % (self.path("alice.keytab"), USER))
        admin("addprinc -randkey %s" % SERVICE)
        # Two exports: each one draws a new key, so the first file holds a key
        # the KDC no longer issues tickets with.
        admin("ktadd -k %s %s" % (self.path("zrn-stale.keytab"), SERVICE))
        admin("ktadd -k %s %s" % (self.path("zrn.keytab"), SERVICE))
        admin("addprinc -randkey %s" % ADDRESS_SERVICE)
        admin("ktadd -k %s %s" % (self.path("zrn.keytab"), ADDRESS_SERVICE))

    def start(self):
        self.create()
        log = open(self.path("krb5kdc.out"), "w")
        self.process = subprocess.Popen([SBIN + "/krb5kdc", "-n", "-r", REALM], env=self.env_for_tools(),
                                        stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self._wait_ready()
        self.kinit()
        _write(self.path("kdc.pid"), "%d\n" % self.process.pid)
        lines = ["%s=%s" % item for item in sorted(self.env.items())]
        lines += ["KELDOR_KDC_DIR=" + self.dir, "KELDOR_KDC_USER=%s@%s" % (USER, REALM),
                  "KELDOR_KDC_OTHER_USER=%s@%s" % (OTHER_USER, REALM)]
        _write(self.path("env"), "\n".join(lines) + "\n")

    def _wait_ready(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("krb5kdc ended: " + open(self.path("krb5kdc.out")).read())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("krb5kdc did not listen on port %d" % self.port)

    def kinit(self, forwardable=True, principal=USER, cache=None):
        """A fresh ticket for principal from its password into cache (the default one)."""
        env = self.env_for_tools()
        if cache:
            env["KRB5CCNAME"] = cache
        flag = "-f" if forwardable else "-F"
        result = subprocess.run(["/usr/bin/kinit", flag, "%s@%s" % (principal, REALM)], input=USER_PASSWORD + "\n",
                                env=env, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise RuntimeError("kinit failed: " + result.stdout + result.stderr)

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=10)
            self.process = None


def stop_by_pid(directory):
    try:
        with open(os.path.join(directory, "kdc.pid")) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.remove(os.path.join(directory, "kdc.pid"))


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop"):
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "start":
        kdc = Kdc(argv[2])
        kdc.start()
        kdc.process = None  # left running for the tests; `stop` ends it
    else:
        stop_by_pid(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

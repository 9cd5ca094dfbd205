"""Test certificates made with the openssl command line (names with a NUL inside
with python3-cryptography), for the TLS listener and its clients.

    certs.py DIRECTORY      makes the whole set there and prints its paths as JSON

make_pki(directory) writes, all keys RSA 2048 and unencrypted, files 0600:
    ca.pem, ca.key            the test CA (trust store of the clients)
    server.pem/.key           CN=localhost, SAN DNS:localhost (chain: cert + CA)
    other.pem/.key            CN=other.test, SAN DNS:other.test
    loopback.pem/.key         CN=127.0.0.1, SAN DNS:127.0.0.1 (names the address only)
    ipsan.pem/.key            CN=ipsan, SAN IP:127.0.0.1, IP:::1 (the loopback addresses)
    wildip.pem/.key           CN=wildip, SAN DNS:*.0.0.1 (a wildcard over an address)
    cnonly.pem/.key           CN=localhost, no SAN
    othersan.pem/.key         CN=localhost, SAN DNS:other.test
    nulcn.pem/.key            CN=localhost<NUL>.other.test (UTF8String), no SAN
    nuldns.pem/.key           CN and SAN DNS localhost<NUL>.other.test
    wildcard.pem/.key         CN=wild, SAN DNS:*.zone.test
    expired.pem/.key          CN=localhost, SAN DNS:localhost, ended in 2020
    untrusted.pem/.key        CN=localhost, SAN DNS:localhost from another CA
    client.pem/.key           CN=client, for mutual TLS
    *_store.pem               key then certificate chain: a client key store
    client.p12, server.p12    PKCS#12 bundles (passphrase "test12")
make_long_chains(directory) adds certificates behind a chain of intermediate
CAs larger than one TLS record (certs.py DIRECTORY --long-chains).
Every file name is also a key of the returned dictionary (without suffix
for the certificate, with "_key", "_store", "_p12" for the others).
"""

import datetime
import fcntl
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

P12_PASSPHRASE = "test12"

_CA_CONFIG = """
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}/issued
serial = {dir}/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = copy
[ anything ]
commonName = supplied
"""


def openssl(*args, cwd=None):
    """Runs the openssl command line; raises with its error text on failure."""
    result = subprocess.run(("openssl",) + args, cwd=cwd, capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s"
                           % (" ".join(args), result.stderr.decode(errors="replace")))
    return result.stdout


def _private(path):
    os.chmod(path, 0o600)


def _self_signed_ca(directory, name, subject):
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".pem")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
            "-out", cert, "-days", "3650", "-sha256", "-subj", subject,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _private(key)
    return cert, key


def _request(directory, name, subject, san):
    key = os.path.join(directory, name + ".key")
    csr = os.path.join(directory, name + ".csr")
    args = ["req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
            "-out", csr, "-subj", subject]
    if san:
        args += ["-addext", "subjectAltName=" + san]
    openssl(*args)
    _private(key)
    return csr, key


def _issue(directory, ca, name, subject, san=None, dates=None):
    """A certificate signed by ca = (cert, key); dates = (start, end) in YYYYMMDDHHMMSSZ."""
    csr, key = _request(directory, name, subject, san)
    cert = os.path.join(directory, name + ".pem")
    if dates is None:
        openssl("x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1],
                "-CAcreateserial", "-out", cert, "-days", "365", "-sha256",
                "-copy_extensions", "copy")
    else:
        # Dates in the past need "openssl ca", which takes explicit dates.
        ca_dir = os.path.join(directory, "ca-db")
        os.makedirs(os.path.join(ca_dir, "issued"), exist_ok=True)
        open(os.path.join(ca_dir, "index.txt"), "w").close()
        with open(os.path.join(ca_dir, "serial"), "w") as f:
            f.write("1000\n")
        config = os.path.join(ca_dir, "ca.cnf")
        with open(config, "w") as f:
            f.write(_CA_CONFIG.format(dir=ca_dir))
        openssl("ca", "-batch", "-config", config, "-cert", ca[0], "-keyfile", ca[1],
                "-in", csr, "-out", cert, "-startdate", dates[0], "-enddate", dates[1],
                "-notext")
    os.remove(csr)
    return cert, key


def issue_with_names(directory, ca, name, common_name, dns_names=(), addresses=(), common_name_type="UTF8String"):
    """A certificate signed by ca = (cert, key) whose common name and DNS
    names are taken byte for byte, a NUL included, which the command line
    cannot write; made with python3-cryptography.  addresses are IP address
    entries after the DNS names: "10.0.0.1" or "::1", or a network such as
    "10.0.0.0/8", which the entry holds as address and mask (8 or 32 bytes).
    common_name_type names the common name's string type ("BMPString",
    "UniversalString", ...)."""
    import ipaddress
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.name import _ASN1Type
    from cryptography.x509.oid import NameOID

    with open(ca[0], "rb") as f:
        ca_cert = x509.load_pem_x509_certificate(f.read())
    with open(ca[1], "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name,
                                                           _type=_ASN1Type[common_name_type])]))
               .issuer_name(ca_cert.subject)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(minutes=5))
               .not_valid_after(now + datetime.timedelta(days=365)))
    alt_names = [x509.DNSName(n) for n in dns_names]
    alt_names += [x509.IPAddress(ipaddress.ip_network(a) if "/" in a else ipaddress.ip_address(a))
                  for a in addresses]
    if alt_names:
        builder = builder.add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
    cert_path = os.path.join(directory, name + ".pem")
    key_path = os.path.join(directory, name + ".key")
    with open(cert_path, "wb") as f:
        f.write(builder.sign(ca_key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    _private(key_path)
    return cert_path, key_path


def _store(directory, name, cert, key, chain=()):
    """A key store: the key block, then the certificate and its chain."""
    path = os.path.join(directory, name + "_store.pem")
    with open(path, "w") as out:
        for part in (key, cert) + tuple(chain):
            with open(part) as f:
                out.write(f.read())
    _private(path)
    return path


def _p12(directory, name, cert, key, ca):
    path = os.path.join(directory, name + ".p12")
    openssl("pkcs12", "-export", "-in", cert, "-inkey", key, "-certfile", ca,
            "-out", path, "-passout", "pass:" + P12_PASSPHRASE, "-name", name)
    _private(path)
    return path


def make_pki(directory):
    """Puts the whole set in directory (created if needed); returns name -> path.
    Its fifteen RSA keys and two dozen openssl runs take seconds of CPU, and a
    test run asks for the set many times: the set is made once a day per
    user and version of this file, in a private cache under the temporary
    directory, and copied from there."""
    os.makedirs(directory, exist_ok=True)
    cache = _cached_pki()
    if cache is None:
        return _make_pki(directory)
    for entry in os.scandir(os.path.join(cache, "set")):  # the files keep their modes, directory its own
        target = os.path.join(directory, entry.name)
        if entry.is_dir(follow_symlinks=False):
            shutil.copytree(entry.path, target, dirs_exist_ok=True)
        else:
            shutil.copy2(entry.path, target)
    with open(os.path.join(cache, "names.json")) as f:
        return {key: os.path.join(directory, name) for key, name in json.load(f).items()}


def _cached_pki():
    """The cache directory holding today's set (its files under "set", the
    name of each key's file in names.json), made if missing; None when the
    cache's parent is not a directory of this user's alone."""
    with open(__file__, "rb") as f:
        version = hashlib.sha256(f.read()).hexdigest()[:16]
    day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d")
    root = os.path.join(tempfile.gettempdir(), "keldor-test-pki-%d" % os.getuid())
    try:
        os.mkdir(root, 0o700)
    except FileExistsError:
        pass
    status = os.lstat(root)
    if not stat.S_ISDIR(status.st_mode) or status.st_uid != os.getuid() or status.st_mode & 0o077:
        return None
    cache = os.path.join(root, version + "-" + day)
    with open(os.path.join(root, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one process makes the set, the others wait for it
        if not os.path.isdir(cache):
            work = tempfile.mkdtemp(dir=root)
            made = os.path.join(work, "set")
            paths = _make_pki(made)
            with open(os.path.join(work, "names.json"), "w") as f:
                json.dump({key: os.path.relpath(path, made) for key, path in paths.items()}, f)
            os.rename(work, cache)
            _remove_older_sets(root, cache)
    return cache


def _remove_older_sets(root, keep):
    """Removes the sets of other versions and days once they are two days
    old: a process started before midnight may still be copying yesterday's."""
    cutoff = datetime.datetime.now().timestamp() - 2 * 86400
    for entry in os.scandir(root):
        if entry.path != keep and entry.is_dir(follow_symlinks=False) and entry.stat().st_mtime < cutoff:
            shutil.rmtree(entry.path, ignore_errors=True)


def _make_pki(directory):
    """Makes the whole set in directory; returns name -> path."""
    os.makedirs(directory, exist_ok=True)
    paths = {}
    ca = _self_signed_ca(directory, "ca", "/CN=Keldor Test CA/O=Keldor Tests")
    other_ca = _self_signed_ca(directory, "otherca", "/CN=Untrusted Test CA")
    paths.update(ca=ca[0], ca_key=ca[1], otherca=other_ca[0])
    leaves = {
        "server": (ca, "/CN=localhost", "DNS:localhost", None),
        "other": (ca, "/CN=other.test", "DNS:other.test", None),
        "loopback": (ca, "/CN=127.0.0.1", "DNS:127.0.0.1", None),
        "ipsan": (ca, "/CN=ipsan", "IP:127.0.0.1,IP:::1", None),
        "wildip": (ca, "/CN=wildip", "DNS:*.0.0.1", None),
        "cnonly": (ca, "/CN=localhost", None, None),
        "othersan": (ca, "/CN=localhost", "DNS:other.test", None),
        "wildcard": (ca, "/CN=wild", "DNS:*.zone.test", None),
        "expired": (ca, "/CN=localhost", "DNS:localhost",
                    ("20190101000000Z", "20200101000000Z")),
        "untrusted": (other_ca, "/CN=localhost", "DNS:localhost", None),
        "client": (ca, "/CN=client", None, None),
    }
    for name, (issuer, subject, san, dates) in leaves.items():
        cert, key = _issue(directory, issuer, name, subject, san, dates)
        paths[name], paths[name + "_key"] = cert, key
        paths[name + "_store"] = _store(directory, name, cert, key, (issuer[0],))
    # Names with a NUL inside: a shorter host name must not match them.
    nul_leaves = {
        "nulcn": ("localhost\0.other.test", ()),
        "nuldns": ("localhost\0.other.test", ("localhost\0.other.test",)),
    }
    for name, (common_name, dns_names) in nul_leaves.items():
        cert, key = issue_with_names(directory, ca, name, common_name, dns_names)
        paths[name], paths[name + "_key"] = cert, key
        paths[name + "_store"] = _store(directory, name, cert, key, (ca[0],))
    for name in ("server", "client"):
        paths[name + "_p12"] = _p12(directory, name, paths[name], paths[name + "_key"], ca[0])
    return paths


def make_long_chains(directory, depth=12, padding=1500):
    """Certificates behind depth intermediate CAs below the test CA of
    make_pki (already in directory), each intermediate padded with a
    non-critical extension of padding bytes, so that the chain alone is
    larger than one TLS record.  Writes longserver.pem (leaf, then the
    intermediates: a server chain) and .key, CN=localhost, SAN
    DNS:localhost; longclient.pem/.key (CN=client); longclient_store.pem
    (key, certificate, intermediates, CA: a client key store) and
    longchain.pem (intermediates, then the CA).  Made with
    python3-cryptography, keys EC P-256."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    def pem(cert):
        return cert.public_bytes(serialization.Encoding.PEM)

    def write_key(name, key):
        path = os.path.join(directory, name + ".key")
        with open(path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        _private(path)
        return path

    with open(os.path.join(directory, "ca.pem"), "rb") as f:
        ca_pem = f.read()
    issuer = x509.load_pem_x509_certificate(ca_pem)
    with open(os.path.join(directory, "ca.key"), "rb") as f:
        issuer_key = serialization.load_pem_private_key(f.read(), password=None)
    now = datetime.datetime.now(datetime.timezone.utc)

    def issue(subject, key, ca, extensions):
        builder = (x509.CertificateBuilder()
                   .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
                   .issuer_name(issuer.subject)
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(minutes=5))
                   .not_valid_after(now + datetime.timedelta(days=365)))
        builder = builder.add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
        for extension in extensions:
            builder = builder.add_extension(extension, critical=False)
        return builder.sign(issuer_key, hashes.SHA256())

    chain = []
    filler = x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x04\x82" +
                                        padding.to_bytes(2, "big") + b"k" * padding)
    for level in range(depth):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = issue("Keldor Test Intermediate %d" % (level + 1), key, True, [filler])
        chain.append(cert)
        issuer, issuer_key = cert, key
    paths = {}
    leaves = {"longserver": ("localhost", [x509.SubjectAlternativeName([x509.DNSName("localhost")])]),
              "longclient": ("client", [])}
    for name, (subject, extensions) in leaves.items():
        key = ec.generate_private_key(ec.SECP256R1())
        cert = issue(subject, key, False, extensions)
        paths[name + "_key"] = write_key(name, key)
        paths[name] = os.path.join(directory, name + ".pem")
        with open(paths[name], "wb") as f:
            f.write(pem(cert) + b"".join(pem(c) for c in reversed(chain)))
        if name == "longclient":
            store = os.path.join(directory, "longclient_store.pem")
            with open(store, "wb") as f, open(paths[name + "_key"], "rb") as k:
                f.write(k.read() + pem(cert) + b"".join(pem(c) for c in reversed(chain)) + ca_pem)
            _private(store)
            paths["longclient_store"] = store
    paths["longchain"] = os.path.join(directory, "longchain.pem")
    with open(paths["longchain"], "wb") as f:
        f.write(b"".join(pem(c) for c in reversed(chain)) + ca_pem)
    return paths


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[2] == "--long-chains":
        print(json.dumps(make_long_chains(sys.argv[1])))
    elif len(sys.argv) == 2:
        print(json.dumps(make_pki(sys.argv[1])))
    else:
        sys.exit("usage: certs.py DIRECTORY [--long-chains]")

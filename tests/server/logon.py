"""Acceptor side of the logon: payload codec, SCRAM, session cookies.

Authentication payload (the argument of the authentication part of the
AUTHENTICATE and CONNECT messages): a 2-byte parameter count (written
little-endian; read in either order, so at most 255 parameters), then the
parameters, each a length prefix and the bytes.  Prefix as read: one byte
0..245 or 248..254 is the length; FF is followed by a 2-byte big-endian
length, F6 by a 2-byte little-endian one, F7 by a 4-byte little-endian one.

A client request is: logon name, then (method name, method data) pairs.
The server tries the offers in the client's order and answers with the
chosen method's own payload (method name and data).

SCRAM, with H the digest, HMAC(key, data) and D(data) of the method's hash
(SHA-256 for "SCRAMSHA256", MD5 for "SCRAMMD5"):
    K = HMAC(password, salt)                 client key = D(K)
    client verifier = D(client key)          server verifier = HMAC(K, salt)
    shared key   = HMAC(client verifier, salt || server nonce || client nonce)
    client proof = client key XOR shared key
    server proof = HMAC(server verifier, client nonce || salt || server nonce)
The server keeps salt and both verifiers, never the password; it accepts a
proof when D(proof XOR shared key) equals the stored client verifier.

    AUTHENTICATE  client: name, "SCRAMSHA256", nonce(64)[, "SCRAMMD5", nonce]
                  server: method, {salt, server nonce}
    CONNECT       client: name, method, {proof}
                  server: method, server proof

Session cookie: the AUTHENTICATE offer ("SessionCookie", cookie) carries
32 cookie characters followed by the client id "pid@host"; the registry
holds only the SHA-256 hex of each cookie with its user, host and pid.
"""

import hashlib
import hmac
import secrets
import struct
import threading
import time

AUTH_FAILED_CODE = 10
AUTH_FAILED_TEXT = "authentication failed"
AUTH_FAILED_SQLSTATE = "28000"

SCRAM_SHA256 = "SCRAMSHA256"
SCRAM_MD5 = "SCRAMMD5"
SESSION_COOKIE = "SessionCookie"
# Ticket methods and the prefix every ticket of the method starts with.
TICKET_METHODS = {"JWT": b"ey", "SAML": b"<", "QEVLogon": b"Aj"}

# method name: (digest, generated salt length, server nonce length)
SCRAM_METHODS = {
    SCRAM_SHA256: (hashlib.sha256, 16, 48),
    SCRAM_MD5: (hashlib.md5, 8, 32),
}
ALL_METHODS = (SCRAM_SHA256, SCRAM_MD5, SESSION_COOKIE)
# Kerberos ("GSS", gss_logon.py) is offered only when a test turns it on.
GSS = "GSS"
KNOWN_METHODS = ALL_METHODS + (GSS,)

MIN_PAYLOAD = 3
MAX_PAYLOAD = 1048576


class PayloadError(Exception):
    pass


# ---------------------------------------------------------------- payload codec

def encode_payload(params):
    """Payload bytes for a list of byte strings (str is taken as UTF-8)."""
    out = bytearray(struct.pack("<H", len(params)))
    for p in params:
        if isinstance(p, str):
            p = p.encode("utf-8")
        n = len(p)
        # 246 and 247 would read as the extended prefixes: they take FF too.
        if n <= 245 or 248 <= n <= 250:
            out.append(n)
        elif n <= 65535:
            out += b"\xff" + struct.pack(">H", n)
        else:
            out += b"\xf7" + struct.pack("<I", n)
        out += p
    return bytes(out)


def decode_payload(data):
    """The parameters of a valid payload; PayloadError for anything else."""
    if not MIN_PAYLOAD <= len(data) <= MAX_PAYLOAD:
        raise PayloadError("payload length %d out of range" % len(data))
    b0, b1 = data[0], data[1]
    if b0 == 0:
        count = b1
    elif b1 == 0:
        count = b0
    else:
        raise PayloadError("unreadable parameter count")
    if count == 0:
        raise PayloadError("payload without parameters")
    params = []
    pos = 2
    while pos < len(data):
        first = data[pos]
        pos += 1
        if first == 0xFF:
            if pos + 2 > len(data):
                raise PayloadError("length prefix cut off")
            n = struct.unpack_from(">H", data, pos)[0]
            pos += 2
        elif first == 0xF6:
            if pos + 2 > len(data):
                raise PayloadError("length prefix cut off")
            n = struct.unpack_from("<H", data, pos)[0]
            pos += 2
        elif first == 0xF7:
            if pos + 4 > len(data):
                raise PayloadError("length prefix cut off")
            n = struct.unpack_from("<I", data, pos)[0]
            pos += 4
        else:
            n = first
        if pos + n > len(data):
            raise PayloadError("parameter runs past the payload")
        params.append(bytes(data[pos:pos + n]))
        pos += n
    if len(params) != count:
        raise PayloadError("%d parameters where the count says %d"
                           % (len(params), count))
    return params


# ---------------------------------------------------------------- SCRAM

def scram_hmac(digest, key, *parts):
    return hmac.new(key, b"".join(parts), digest).digest()


def scram_verifiers(digest, password, salt):
    """(client verifier, server verifier) stored for a password."""
    salted = scram_hmac(digest, password, salt)
    client_key = digest(salted).digest()
    return digest(client_key).digest(), scram_hmac(digest, salted, salt)


def scram_secrets(digest, password, salt):
    """Every value derived from a password that must stay secret: salted
    password, client key, client and server verifier."""
    salted = scram_hmac(digest, password, salt)
    client_key = digest(salted).digest()
    return [salted, client_key, digest(client_key).digest(), scram_hmac(digest, salted, salt)]


def scram_client_proof(digest, password, salt, server_nonce, client_nonce):
    salted = scram_hmac(digest, password, salt)
    client_key = digest(salted).digest()
    client_verifier = digest(client_key).digest()
    shared = scram_hmac(digest, client_verifier, salt, server_nonce, client_nonce)
    return bytes(a ^ b for a, b in zip(client_key, shared))


def scram_check_proof(digest, proof, client_verifier, salt, server_nonce,
                      client_nonce):
    """Whether `proof` shows knowledge of the password behind the verifier."""
    shared = scram_hmac(digest, client_verifier, salt, server_nonce, client_nonce)
    if len(proof) != len(shared):
        return False
    client_key = bytes(a ^ b for a, b in zip(proof, shared))
    return hmac.compare_digest(digest(client_key).digest(), client_verifier)


def scram_server_proof(digest, server_verifier, salt, server_nonce, client_nonce):
    return scram_hmac(digest, server_verifier, client_nonce, salt, server_nonce)


# ---------------------------------------------------------------- users, cookies

class UserStore:
    """Verifier records of the test users; passwords are not kept."""

    def __init__(self):
        self._lock = threading.Lock()
        self._users = {}

    def add(self, name, password):
        if isinstance(name, str):
            name = name.encode("utf-8")
        if isinstance(password, str):
            password = password.encode("utf-8")
        records = {}
        for method, (digest, salt_len, _) in SCRAM_METHODS.items():
            salt = secrets.token_bytes(salt_len)
            records[method] = (salt,) + scram_verifiers(digest, password, salt)
        with self._lock:
            self._users[name] = records

    def derived_secrets(self, name, password):
        """Hex of each method's salt and of the secrets derived from password."""
        if isinstance(name, str):
            name = name.encode("utf-8")
        if isinstance(password, str):
            password = password.encode("utf-8")
        result = {}
        for method, (digest, _, _) in SCRAM_METHODS.items():
            record = self.record(name, method)
            if record is not None:
                result[method] = {"salt": record[0].hex(),
                                  "secrets": [v.hex() for v in scram_secrets(digest, password, record[0])]}
        return result

    def record(self, name, method):
        """(salt, client verifier, server verifier), or None."""
        with self._lock:
            return self._users.get(name, {}).get(method)

    def exists(self, name):
        with self._lock:
            return name in self._users

    def canonical(self, name):
        """The stored name equal to `name` ignoring letter case, or None."""
        with self._lock:
            for stored in self._users:
                if stored.upper() == name.upper():
                    return stored
        return None


def hash_cookie(cookie):
    return hashlib.sha256(cookie).hexdigest()


class CookieRegistry:
    """Registered session cookies by hash, with their user, host and pid."""

    def __init__(self, validity_minutes=180):
        self._lock = threading.Lock()
        self._entries = {}
        self.validity_seconds = validity_minutes * 60

    def register(self, user, cookie, host, pid, session_end=0):
        if isinstance(cookie, str):
            cookie = cookie.encode("ascii")
        if len(cookie) != 32:
            raise ValueError("a session cookie has 32 characters")
        if isinstance(user, str):
            user = user.encode("utf-8")
        if isinstance(host, str):
            host = host.encode("utf-8")
        with self._lock:
            self._entries[hash_cookie(cookie)] = {
                "user": user, "host": host, "pid": int(pid),
                "last_connect": 0, "session_end": int(session_end)}

    def validate(self, user, cookie, host, pid, now=None):
        now = int(time.time()) if now is None else now
        with self._lock:
            entry = self._entries.get(hash_cookie(cookie))
            if entry is None:
                return False
            if entry["user"].upper() != user.upper():
                return False
            if entry["host"] != host or entry["pid"] != pid:
                return False
            if entry["last_connect"] < entry["session_end"]:
                if now - entry["session_end"] > self.validity_seconds:
                    return False
            return True

    def touch(self, cookie, now=None):
        with self._lock:
            entry = self._entries.get(hash_cookie(cookie))
            if entry is not None:
                entry["last_connect"] = int(time.time()) if now is None else now


def parse_cookie_field(field):
    """(cookie, pid, host) of a session-cookie offer, or None when malformed."""
    cookie = field[:32]
    at = field.find(b"@", 32)
    if at < 0 or len(cookie) != 32:
        return None
    return cookie, _leading_int(field[32:at]), field[at + 1:]


def _leading_int(text):
    """Base-10 value of the leading digits (blanks and a sign allowed), 32 bits."""
    s = text.lstrip(b" \t\n\r\v\f")
    sign = 1
    if s[:1] in (b"+", b"-"):
        sign = -1 if s[:1] == b"-" else 1
        s = s[1:]
    digits = b""
    for ch in s:
        if not 0x30 <= ch <= 0x39:
            break
        digits += bytes([ch])
    value = sign * int(digits) if digits else 0
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


# ---------------------------------------------------------------- acceptors

class ScramAcceptor:
    """Server side of one SCRAM exchange for one method."""

    def __init__(self, method, users, send_server_proof=True,
                 wrong_server_proof=False):
        self.method = method
        self.wrong_server_proof = wrong_server_proof
        self.digest, self.salt_len, self.nonce_len = SCRAM_METHODS[method]
        self.users = users
        self.send_server_proof = send_server_proof
        self.user = None
        self.record = None

    def first(self, logon_name, client_nonce):
        """Reply to the offer: salt and server nonce.  An unknown user still
        gets a well-formed reply with a fresh salt; the proof then fails."""
        self.user = logon_name
        self.client_nonce = client_nonce
        self.record = self.users.record(logon_name, self.method)
        salt = self.record[0] if self.record else secrets.token_bytes(self.salt_len)
        self.salt = salt
        self.server_nonce = secrets.token_bytes(self.nonce_len)
        return [self.method, encode_payload([salt, self.server_nonce])]

    def final(self, params):
        """Reply to the CONNECT payload (method name, {proof}), or None."""
        if len(params) != 2 or params[0] != self.method.encode():
            return None
        try:
            nested = decode_payload(params[1])
        except PayloadError:
            return None
        proof = nested[0]
        if self.record is None or len(proof) != self.digest().digest_size:
            return None
        _, client_verifier, server_verifier = self.record
        if not scram_check_proof(self.digest, proof, client_verifier, self.salt,
                                 self.server_nonce, self.client_nonce):
            return None
        if not self.send_server_proof:
            return [self.method, b""]
        proof = scram_server_proof(self.digest, server_verifier, self.salt,
                                   self.server_nonce, self.client_nonce)
        if self.wrong_server_proof:
            # A server that does not know the verifier: one bit off.
            proof = bytes([proof[0] ^ 1]) + proof[1:]
        return [self.method, proof]


class CookieAcceptor:
    """Server side of a session-cookie logon."""

    method = SESSION_COOKIE

    def __init__(self, users, cookies):
        self.users = users
        self.cookies = cookies
        self.cookie = None

    def first(self, logon_name, field):
        parsed = parse_cookie_field(field)
        if parsed is None or not logon_name:
            return None
        cookie, pid, host = parsed
        user = self.users.canonical(logon_name)
        if user is None or not self.cookies.validate(logon_name, cookie, host, pid):
            return None
        self.user = user
        self.cookie = cookie
        return [self.method, b""]

    def final(self, params):
        if len(params) != 2 or params[0] != self.method.encode():
            return None
        self.cookies.touch(self.cookie)
        return [self.method, b""]


class TicketRegistry:
    """Tickets the test server accepts, with the user each one maps to."""

    def __init__(self):
        self._lock = threading.Lock()
        self._tickets = {}

    def add(self, ticket, user):
        if isinstance(ticket, str):
            ticket = ticket.encode("utf-8")
        if isinstance(user, str):
            user = user.encode("utf-8")
        with self._lock:
            self._tickets[ticket] = user

    def user(self, ticket):
        with self._lock:
            return self._tickets.get(ticket)


class TicketAcceptor:
    """Server side of a ticket logon (JWT, SAML, QEVLogon): the ticket maps
    to a user, the CONNECT reply carries a fresh session cookie."""

    def __init__(self, method, tickets):
        self.method = method
        self.tickets = tickets
        self.user = None
        self.cookie = None

    def first(self, logon_name, ticket):
        if logon_name or not ticket.startswith(TICKET_METHODS[self.method]):
            return None
        user = self.tickets.user(ticket)
        if user is None:
            return None
        self.user = user
        return [self.method, user]

    def final(self, params):
        if len(params) != 2 or params[0] != self.method.encode() or params[1]:
            return None
        self.cookie = secrets.token_hex(16).encode("ascii")
        return [self.method, self.cookie]


class LogonConversation:
    """One session's logon: the AUTHENTICATE offers, then the CONNECT proof."""

    def __init__(self, users, cookies, methods, send_server_proof=True,
                 wrong_server_proof=False, tickets=None, gss=None):
        self.users = users
        self.cookies = cookies
        self.methods = tuple(methods)
        self.send_server_proof = send_server_proof
        self.wrong_server_proof = wrong_server_proof
        self.tickets = tickets
        self.gss = gss  # (gss_logon.GssState, host name), for the GSS method
        self.client_id = None
        self.acceptor = None
        self.user = None
        self.authenticated = False

    def _create(self, name):
        if name not in self.methods:
            return None
        if name in SCRAM_METHODS:
            return ScramAcceptor(name, self.users, self.send_server_proof,
                                 self.wrong_server_proof)
        if name == SESSION_COOKIE:
            return CookieAcceptor(self.users, self.cookies)
        if name in TICKET_METHODS and self.tickets is not None:
            return TicketAcceptor(name, self.tickets)
        if name == GSS and self.gss is not None:
            import gss_logon
            return gss_logon.GssAcceptor(self.gss[0], self.gss[1], self.cookies)
        return None

    def continues(self):
        """Whether the next AUTHENTICATE belongs to this conversation."""
        return getattr(self.acceptor, "continues", False) and not self.authenticated

    def authenticate(self, payload):
        """Reply payload for an AUTHENTICATE argument, or None to refuse."""
        if self.authenticated:
            return None
        try:
            params = decode_payload(payload)
        except PayloadError:
            return None
        if self.continues():
            reply = self.acceptor.step(params)
            return None if reply is None else encode_payload(reply)
        if len(params) < 3 or len(params) % 2 == 0:
            return None
        logon_name = params[0]
        for i in range(1, len(params), 2):
            try:
                name = params[i].decode("ascii")
            except UnicodeDecodeError:
                continue
            acceptor = self._create(name)
            if acceptor is None:
                continue
            reply = acceptor.first(logon_name, params[i + 1])
            if reply is not None:
                self.acceptor = acceptor
                self.user = getattr(acceptor, "user", logon_name)
                return encode_payload(reply)
        return None

    def connect(self, payload):
        """Reply payload for a CONNECT argument, or None to refuse."""
        if self.acceptor is None or self.authenticated:
            return None
        try:
            params = decode_payload(payload)
        except PayloadError:
            return None
        if len(params) < 3 or len(params) % 2 == 0:
            return None
        if self.continues():
            reply = self.acceptor.final(params[1:], self.client_id)
        else:
            reply = self.acceptor.final(params[1:])
        self.acceptor = None if reply is None else self.acceptor
        if reply is None:
            return None
        self.authenticated = True
        return encode_payload(reply)

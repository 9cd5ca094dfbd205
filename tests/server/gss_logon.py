"""Acceptor side of the Kerberos logon "GSS" for the test server.

The method's payload is ("GSS", token); a token is itself a payload:
mechanism OID as dotted text, one type byte, then the type's fields:
    1 client  name type OID, user principal name
    2 server  name type OID ("1.2.840.113554.1.2.1.4"), "zrn@" + host, logon name
    3 client  GSS-API context token          4 server  context token (if any)
    5 client  context token, or nothing      6 server  context token (if any)
    7 server  session cookie
The exchange runs over AUTHENTICATE rounds (1->2, 3->4/6 ...) and ends with
CONNECT (5->7). Tokens are accepted with python3-gssapi over the keytab of
KRB5_KTNAME; the principal the context authenticates must equal the one the
client claimed, and it must be registered as a user's external name.

gssapi is imported only when a GSS conversation starts, so the rest of the
server runs without it.
"""

import secrets
import threading

import logon

GSS = "GSS"
KERBEROS5 = b"1.2.840.113554.1.2.2"
NT_HOSTBASED_SERVICE = b"1.2.840.113554.1.2.1.4"
SERVICE = "zrn"


class GssState:
    """Per server: principal -> database user, and what clients asked for."""

    def __init__(self):
        self._lock = threading.Lock()
        self.external_names = {}
        self.logons = []    # per completed context: principal and flags

    def set_external_name(self, principal, user):
        with self._lock:
            if user is None:
                self.external_names.pop(principal.upper(), None)
            else:
                self.external_names[principal.upper()] = user

    def user_of(self, principal):
        with self._lock:
            return self.external_names.get(principal.upper())

    def record(self, entry):
        with self._lock:
            self.logons.append(entry)


def state(server):
    """The server's GSS state, created on first use."""
    with _state_lock:
        if not hasattr(server, "gss_state"):
            server.gss_state = GssState()
        return server.gss_state


_state_lock = threading.Lock()


def control(server, request):
    """Control commands: gss_external_name {principal, user|null}; gss_logons."""
    st = state(server)
    if request["cmd"] == "gss_external_name":
        st.set_external_name(request["principal"], request.get("user"))
        return {"ok": True}
    if request["cmd"] == "gss_logons":
        return {"ok": True, "logons": list(st.logons)}
    return {"ok": False, "error": "unknown command %r" % request["cmd"]}


def _token(*fields):
    return logon.encode_payload(list(fields))


class GssAcceptor:
    """Server side of one Kerberos logon."""

    method = GSS

    def __init__(self, gss_state, host_name, cookies):
        self.state = gss_state
        self.host_name = host_name
        self.cookies = cookies
        self.user = None
        self.principal = None
        self.context = None
        self.established = False
        self.cookie = None
        self.continues = True

    def _reply(self, token):
        return [self.method, token]

    def first(self, logon_name, field):
        """Type 1 -> type 2, or None to refuse."""
        try:
            fields = logon.decode_payload(field)
        except logon.PayloadError:
            return None
        if len(fields) != 4 or fields[0] != KERBEROS5 or fields[1] != b"\x01":
            return None
        principal = fields[3].decode("utf-8", "replace")
        user = self.state.user_of(principal)
        if user is None:
            return None
        if logon_name and logon_name.decode("utf-8", "replace").upper() != user.upper():
            return None
        self.principal = principal
        self.user = user.encode("utf-8")
        return self._reply(_token(KERBEROS5, b"\x02", NT_HOSTBASED_SERVICE,
                                  "%s@%s" % (SERVICE, self.host_name), self.user))

    def step(self, params):
        """A later AUTHENTICATE (params: logon name, "GSS", token) -> type 4 or 6."""
        import gssapi  # only in this mode

        if len(params) != 3 or params[1] != self.method.encode() or self.established:
            return None
        try:
            fields = logon.decode_payload(params[2])
        except logon.PayloadError:
            return None
        if len(fields) != 3 or fields[0] != KERBEROS5 or fields[1] not in (b"\x03", b"\x05"):
            return None
        try:
            if self.context is None:
                creds = gssapi.Credentials(usage="accept")
                self.context = gssapi.SecurityContext(creds=creds, usage="accept")
            out = self.context.step(fields[2])
        except gssapi.exceptions.GSSError:
            return None
        if self.context.complete:
            if str(self.context.initiator_name).upper() != self.principal.upper():
                return None
            flags = self.context.actual_flags
            self.state.record({
                "principal": str(self.context.initiator_name),
                "target": str(self.context.target_name),
                "mutual": gssapi.RequirementFlag.mutual_authentication in flags,
                "delegation": gssapi.RequirementFlag.delegate_to_peer in flags,
                "delegated_credential": self.context.delegated_creds is not None,
            })
            self.established = True
            kind = b"\x06"
        elif fields[1] == b"\x03":
            kind = b"\x04"
        else:
            return None
        reply = [KERBEROS5, kind] + ([out] if out else [])
        return self._reply(_token(*reply))

    def final(self, params, client_id=None):
        """CONNECT ("GSS", type 5) -> type 7 with a session cookie."""
        self.continues = False
        if not self.established or len(params) != 2 or params[0] != self.method.encode():
            return None
        try:
            fields = logon.decode_payload(params[1])
        except logon.PayloadError:
            return None
        if len(fields) < 2 or fields[0] != KERBEROS5 or fields[1] != b"\x05":
            return None
        self.cookie = secrets.token_hex(16).encode("ascii")
        parsed = _client_id(client_id)
        if parsed is not None:
            self.cookies.register(self.user, self.cookie, parsed[1], parsed[0])
        return self._reply(_token(KERBEROS5, b"\x07", self.cookie))


def _client_id(client_id):
    """(pid, host) of a client id "pid@host", or None."""
    if not client_id or b"@" not in client_id:
        return None
    pid, host = client_id.split(b"@", 1)
    try:
        return int(pid), host
    except ValueError:
        return None

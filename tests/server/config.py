"""Settings of one loopback test server; tests change some of them through the control port."""

import logon
from handshake import MAX_REQUEST_SIZE

HOST = "127.0.0.1"
IPV6_HOST = "::1"


class Config:
    """Settings of one server; tests change some of them through `set`."""

    def __init__(self, db_path, ports=1, database_name="KELDOR",
                 host_name=HOST, methods=logon.ALL_METHODS,
                 idle_timeout=60.0, lifetime=1800.0,
                 max_request=MAX_REQUEST_SIZE, max_sessions=256,
                 engine_data_format=7, send_server_proof=True,
                 ddl_autocommit=True):
        self.db_path = db_path
        self.ports = ports
        self.database_name = database_name
        self.host_name = host_name
        self.methods = tuple(methods)
        self.idle_timeout = idle_timeout
        self.lifetime = lifetime
        self.max_request = max_request
        self.max_sessions = max_sessions
        self.engine_data_format = engine_data_format
        self.send_server_proof = send_server_proof
        # Sends a server proof that does not match (a client must refuse it).
        self.wrong_server_proof = False
        self.tls = None  # tls.TlsSettings, or None for plain TCP
        self.ddl_autocommit = ddl_autocommit
        self.redirects = {}            # database name (upper case) -> port index
        # database name (upper case) -> {port index asked: port index to go to}
        self.redirect_steps = {}
        self.connect_options = {}      # key -> (type, value) or None to drop
        # Results: rows sent with an execute or fetch reply when the client
        # asks for no number, the byte limit of one reply's rows, whether a
        # result set closes itself with its last row (not with LOB columns).
        self.fetch_size = 32
        self.max_rows_bytes = 1024 * 1024
        self.close_on_last = True
        # LOB data sent inside a row: -1 all, 0 none, n at most n bytes.
        self.lob_inline = 1024
        # Character LOB positions count code points instead of UTF-16 units.
        self.clob_code_points = False
        # An execute whose LOB data goes on in WriteLOB requests counts its
        # rows only in the reply to the last WriteLOB chunk (RowsAffected
        # with no values until then).
        self.lob_counts_after_data = False
        # Row-slot results (for clients that ask for them) carry CLOB, NCLOB
        # and BLOB columns too, although no client lists them.
        self.row_slot_lobs = False
        # An execute whose first row belongs to another volume is refused
        # with fresh partition information.
        self.answer_misrouted = False
        # Tables (upper case) whose prepared inserts are counted, not stored.
        self.count_only_tables = set()
        # A fault of bulk table read replies (table_transfer.FAULTS), or None.
        self.table_fault = None
        # A fault of the server-driven table exchanges (driven_tables.FAULTS),
        # or None; the rows a table stream request asks for or hands back.
        self.driven_fault = None
        self.stream_rows = 10

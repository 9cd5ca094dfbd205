"""Settings of one loopback test server; tests change some of them through the control port."""

import logon

HOST = "127.0.0.1"


class Config:
    """Settings of one server; tests change some of them through `set`."""

    def __init__(self, db_path, ports=1, database_name="KELDOR",
                 host_name=HOST, methods=logon.ALL_METHODS,
                 idle_timeout=60.0, lifetime=1800.0,
                 max_request=64 * 1024 * 1024, max_sessions=256,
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
        self.ddl_autocommit = ddl_autocommit
        self.redirects = {}            # database name (upper case) -> port index
        # database name (upper case) -> {port index asked: port index to go to}
        self.redirect_steps = {}
        self.connect_options = {}      # key -> (type, value) or None to drop

"""Partitioned tables of the test server and the volume each row belongs to.

Placeholder until the routing of partitioned tables is built: DDL is
rewritten for SQLite's storage only, and no statement carries partition
information.
"""

import sqltext
import sqltypes


class Routing:
    """The partitioned tables of one server (shared by all its sessions)."""

    def __init__(self, server):
        self.server = server

    def rewrite_ddl(self, sql):
        """CREATE TABLE text for SQLite: declared types kept exactly (sqltypes.py)."""
        return sqltext.rewrite_create_table(sql, sqltypes.storage_declaration)

    def for_table(self, table):
        return None

    def prepare_parts(self, prepared, order):
        return []

    def log_execute(self, session, prepared, rows, segment):
        pass

    def misrouted(self, session, prepared, rows, segment):
        return None

"""Workflows of the SQL nodes on one Runtime, and a database of each kind
the nodes reach: a SQLite file, PostgreSQL (pg_support) and MariaDB.

Each test uses pool keys of its own: the pool registry lives for the whole
process, and the Runtime closes the pools it registered when it goes."""
import os
import uuid

import pytest
from quorvel import _quorvel as q


class Sql:
    def __init__(self):
        self.registry = q.NodeRegistry()
        self.runtime = q.Runtime(self.registry)
        self.key = "k_" + uuid.uuid4().hex[:12]

    def node(self, type_name, config=None, inputs=None):
        b = q.WorkflowBuilder()
        b.add_node(type_name, "n", config or {})
        return self.runtime.execute(b.build(self.registry), inputs or {})["results"]["n"]

    def connect(self, url, **config):
        config.setdefault("pool_key", self.key)
        return self.node("DatabaseConnectionNode", dict(config, connection_string=url), {"action": "connect"})

    def conn(self, action, **config):
        config.setdefault("pool_key", self.key)
        return self.node("DatabaseConnectionNode", config, {"action": action})

    def query(self, sql, params=None, **config):
        inputs = {"pool": self.key, "query": sql}
        if params is not None:
            inputs["params"] = params
        return self.node("SQLQueryNode", config, inputs)

    def txn(self, action, **inputs):
        config = inputs.pop("config", {})
        return self.node("SQLTransactionNode", config, dict({"pool": self.key, "action": action}, **inputs))


def mysql_base_url():
    url = os.environ.get("QUORVEL_TEST_MYSQL_URL", "")
    if not url:
        if os.environ.get("CI") == "true":
            pytest.fail("QUORVEL_TEST_MYSQL_URL is not set in CI")
        pytest.skip("QUORVEL_TEST_MYSQL_URL is not set; source scripts/services.sh and call services_start_mariadb")
    return url


class MariaDb:
    """A database of its own on the MariaDB test server, dropped after the test."""
    kind = "mariadb"

    def __init__(self, base_url):
        import urllib.parse

        import pymysql

        u = urllib.parse.urlsplit(base_url)
        self.name = "qv_py_" + uuid.uuid4().hex[:16]
        self._args = dict(host=u.hostname, port=u.port or 3306, user=urllib.parse.unquote(u.username or ""),
                          password=urllib.parse.unquote(u.password or ""), autocommit=True)
        self.conn = pymysql.connect(**self._args)
        with self.conn.cursor() as c:
            c.execute(f"CREATE DATABASE {self.name}")
            c.execute(f"USE {self.name}")
        self.url = urllib.parse.urlunsplit((u.scheme, u.netloc, "/" + self.name, u.query, ""))

    def execute(self, sql, params=()):
        with self.conn.cursor() as c:
            c.execute(sql.replace("?", "%s"), params)
            return list(c.fetchall()) if c.description else []

    def close(self):
        with self.conn.cursor() as c:
            c.execute(f"DROP DATABASE {self.name}")
        self.conn.close()

"""Workflows of the SQL nodes on one Runtime, and a database of each kind
the nodes reach: a SQLite file, PostgreSQL and MariaDB (pg_support).

Each test uses pool keys of its own: the pool registry lives for the whole
process, and the Runtime closes the pools it registered when it goes."""
import uuid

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

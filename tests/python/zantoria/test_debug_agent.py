"""DebugAgent: explain_query, dry_run and diagnose (in memory: they work on a
Zantoria whose pool is closed, so no statement can have gone out) and
health_check against live databases."""
import gc
import socket
import threading

import pytest
from quorvel import _quorvel as q

FT = q.FieldType
TENANT_TEXT = "tenant required: model Order is multi-tenant but no tenant_id was provided"
UNKNOWN_OP = ("configuration error: unknown operation '{}': valid operations are 'insert', 'select', 'update', "
              "'delete'")
DEFAULT_FIX = "Review the error message and check your Zantoria configuration."
ROOT_CAUSE = "Query construction error (invalid data or missing fields)"


def user_model():
    m = q.ModelDefinition("User", "users")
    m.field("id", FT.integer(), primary_key=True)
    m.field("name", FT.text(), required=True)
    m.field("email", FT.text(), nullable=True)
    return m


def order_model():
    m = q.ModelDefinition("Order", "orders")
    m.field("id", FT.integer(), primary_key=True)
    m.field("tenant_id", FT.text(), required=True)
    m.field("total", FT.integer(), required=True)
    m.multi_tenant()
    return m


@pytest.fixture
def agent():
    """An agent over a closed Zantoria: any statement would fail."""
    z = q.Zantoria("sqlite::memory:")
    z.register_model(user_model())
    z.register_model(order_model())
    z.close()
    return q.DebugAgent(z)


def test_explain_operations_and_aliases(agent):
    insert = agent.explain_query("User", "insert", {"name": "Alice"})
    assert list(insert) == ["sql", "params", "estimated_rows"]
    assert insert["sql"].startswith('INSERT INTO "users"')
    assert "'Alice'" in insert["params"]
    assert insert["estimated_rows"] == 1
    assert agent.explain_query("User", "create", {"name": "Alice"}) == insert

    select = agent.explain_query("User", "select", {})
    assert select["sql"].startswith("SELECT ")
    assert select["params"] == ["NULL"]
    assert agent.explain_query("User", "read", {}) == select
    assert agent.explain_query(model_name="User", operation="read", data={"id": 3})["params"] == ["3"]

    update = agent.explain_query("User", "update", {"id": 2, "email": None})
    assert update["sql"].startswith('UPDATE "users" SET "email" = ?')
    assert update["params"] == ["NULL", "2"]
    delete = agent.explain_query("User", "delete", {"id": 2})
    assert delete["sql"].startswith('DELETE FROM "users"')
    assert delete["params"] == ["2"]


@pytest.mark.parametrize("key, text", [
    ("Alice", "'Alice'"), ("it's", "'it's'"), (None, "NULL"), (True, "true"), (42, "42"), (2.5, "2.5"),
    (b"abc", "<3 bytes>"), ([1, 2], "[2 items]"), ({"a": 1}, "{1 keys}"),
])
def test_parameter_texts(agent, key, text):
    assert agent.explain_query("User", "select", {"id": key})["params"] == [text]


@pytest.mark.parametrize("model, op, tenant, text", [
    ("X", "insert", None, "configuration error: model 'X' is not registered with this Zantoria instance"),
    ("User", "upsert", None, UNKNOWN_OP.format("upsert")),
    ("User", "Insert", None, UNKNOWN_OP.format("Insert")),
    # The tenant gate comes before the operation is looked at.
    ("Order", "upsert", None, TENANT_TEXT),
    ("Order", "select", "   ", TENANT_TEXT),
])
def test_explain_refusals(agent, model, op, tenant, text):
    with pytest.raises(RuntimeError) as e:
        agent.explain_query(model, op, {}, tenant)
    assert type(e.value) is RuntimeError
    assert str(e.value) == "explain_query failed: " + text


def test_tenant_scoping_follows_the_executing_surface(agent):
    insert = agent.explain_query("Order", "insert", {"total": 5, "tenant_id": "evil"}, tenant_id="acme")
    assert "'acme'" in insert["params"] and "'evil'" not in insert["params"]
    select = agent.explain_query("Order", "select", {"id": 1}, "acme")
    assert '"tenant_id" = ?' in select["sql"]
    assert select["params"] == ["1", "'acme'"]
    # A tenant for a single-tenant model is ignored.
    assert agent.explain_query("User", "select", {}, "acme")["params"] == ["NULL"]


def test_dry_run(agent):
    report = agent.dry_run("User", "insert", {"nmae": "x"})
    assert list(report) == ["valid", "sql", "params", "warnings"]
    assert report["valid"] is False
    assert report["warnings"][:2] == ["unknown field 'nmae' not in model 'User'", "required field 'name' is missing"]

    ok = agent.dry_run("User", "insert", {"name": "Alice"})
    assert ok == {"valid": True, "sql": agent.explain_query("User", "insert", {"name": "Alice"})["sql"],
                  "params": agent.explain_query("User", "insert", {"name": "Alice"})["params"], "warnings": []}
    assert agent.dry_run("User", "update", {"id": 1, "email": "e"})["warnings"] == []

    blank = agent.dry_run("Order", "insert", {"total": 1}, "   ")
    assert blank == {"valid": False, "sql": "", "params": [], "warnings": ["query build failed: " + TENANT_TEXT]}
    unknown = agent.dry_run("User", "upsert", {})
    assert unknown["warnings"] == ["query build failed: " + UNKNOWN_OP.format("upsert")]
    with pytest.raises(RuntimeError) as e:
        agent.dry_run("X", "insert", {})
    assert str(e.value) == "dry_run failed: configuration error: model 'X' is not registered with this Zantoria instance"


@pytest.mark.parametrize("message, fix", [
    ("missing required field 'email'", "Provide a value for 'email' in your data dict."),
    ("missing required field email", "Provide a value for 'unknown' in your data dict."),
    ("unknown column 'nme'", DEFAULT_FIX),
    ("record not found", DEFAULT_FIX),
    ("", DEFAULT_FIX),
])
def test_diagnose(agent, message, fix):
    out = agent.diagnose(message)
    assert out == {"root_cause": ROOT_CAUSE, "details": "query build phase", "suggested_fix": fix}
    assert list(out) == ["root_cause", "details", "suggested_fix"]


def test_models_registered_after_the_agent_are_seen():
    z = q.Zantoria("sqlite::memory:")
    a = q.DebugAgent(z)
    with pytest.raises(RuntimeError):
        a.explain_query("User", "select", {})
    z.register_model(user_model())
    assert a.explain_query("User", "select", {})["params"] == ["NULL"]
    z.close()


def test_construction_and_argument_errors(agent):
    assert repr(agent) == "DebugAgent()"
    for bad in [q.ZantoriaExpress("sqlite::memory:"), "sqlite::memory:", None]:
        with pytest.raises(TypeError) as e:
            q.DebugAgent(bad)
        assert e.value.__notes__ == ["while processing 'zantoria'"]
    with pytest.raises(TypeError):
        q.DebugAgent()
    for args, name in [((1, "insert", {}), "model_name"), (("User", None, {}), "operation"),
                       (("User", "insert", [("name", "x")]), "data"), (("User", "insert", {}, 5), "tenant_id"),
                       (("User", "insert", {1: "x"}), "data")]:
        for method in (agent.explain_query, agent.dry_run):
            with pytest.raises(TypeError) as e:
                method(*args)
            assert e.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        agent.diagnose(3)


def test_health_check_reports_tables_fields_and_strays(outside_db):
    outside_db.execute("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT)")
    outside_db.execute("INSERT INTO users (id, name) VALUES (1, 'a')")
    outside_db.execute("INSERT INTO users (id, name) VALUES (2, 'b')")
    outside_db.execute("CREATE TABLE audit (id INTEGER)")
    z = q.Zantoria(outside_db.url)
    z.register_model(user_model())
    z.register_model(order_model())
    report = q.DebugAgent(z).health_check()
    assert list(report) == ["connected", "tables", "issues"]
    assert report["connected"] is True
    users, orders = report["tables"]
    assert list(users) == ["name", "exists", "row_count", "issues"]
    assert users == {"name": "users", "exists": True, "row_count": 2,
                     "issues": ["model field 'email' not found in database table"]}
    assert orders == {"name": "orders", "exists": False, "row_count": None,
                      "issues": ["table 'orders' for model 'Order' does not exist in the database"]}
    assert report["issues"] == ["database table 'audit' exists but has no registered model"]
    z.close()


def test_health_check_keeps_a_failed_count_with_its_table():
    from express_support import make_express_db

    db = make_express_db("postgres", None)
    try:
        db.execute('CREATE TABLE "order" (id INTEGER PRIMARY KEY)')
        m = q.ModelDefinition("Order", "order")
        m.field("id", FT.integer(), primary_key=True)
        z = q.Zantoria(db.url)
        z.register_model(m)
        report = q.DebugAgent(z).health_check()
        (table,) = report["tables"]
        assert (table["name"], table["exists"], table["row_count"]) == ("order", True, None)
        assert len(table["issues"]) == 1
        assert table["issues"][0].startswith("failed to count rows: database error: ")
        assert report["issues"] == []
        z.close()
    finally:
        db.close()


def test_health_check_of_a_matching_schema_is_clean(express_db):
    z = q.Zantoria(express_db.url)
    z.register_model(user_model())
    z.create_tables()
    assert q.DebugAgent(z).health_check() == {
        "connected": True, "tables": [{"name": "users", "exists": True, "row_count": 0, "issues": []}],
        "issues": []}
    z.close()


def test_health_check_without_a_connection(agent):
    assert agent.health_check() == {"connected": False, "tables": [],
                                    "issues": ["Cannot acquire database connection from pool."]}


class Forwarder:
    """Carries TCP connections from a local port to `target` until cut(),
    which closes them all and stops listening: to its clients the server is
    gone. A new Forwarder on the same port brings it back."""

    def __init__(self, target, port=0):
        self.target = target
        self.listener = socket.create_server(("127.0.0.1", port))
        self.port = self.listener.getsockname()[1]
        self.carried = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(self.target)
            with self.lock:
                self.carried += [client, upstream]
            for src, dst in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(src, dst), daemon=True).start()

    @staticmethod
    def _pump(src, dst):
        try:
            while data := src.recv(65536):
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        # Shut down first: a close alone leaves the socket listening while
        # the accepting thread still waits on it.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            for s in self.carried:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()


# The pool lends a connection used within the last second untested; a check
# run right after the server went away must still find it gone.
@pytest.mark.parametrize("kind", ["postgres", "mariadb"])
@pytest.mark.parametrize("check", ["Zantoria.health_check", "DebugAgent.health_check"])
def test_health_checks_see_a_server_gone_at_once_and_back_again(kind, check):
    import urllib.parse
    from express_support import make_express_db

    db = make_express_db(kind, None)
    u = urllib.parse.urlsplit(db.url)
    forwarder = Forwarder((u.hostname, u.port))
    netloc = u.netloc.rsplit(":", 1)[0] + f":{forwarder.port}"
    z = q.Zantoria(urllib.parse.urlunsplit((u.scheme, netloc, u.path, u.query, u.fragment)))
    healthy = z.health_check if check == "Zantoria.health_check" else lambda: q.DebugAgent(z).health_check()["connected"]
    try:
        assert healthy() is True
        assert z.execute_raw("SELECT 1 AS n") == [{"n": 1}]
        forwarder.cut()
        assert healthy() is False
        forwarder = Forwarder((u.hostname, u.port), forwarder.port)
        assert healthy() is True
    finally:
        forwarder.cut()
        z.close()
        db.close()


def test_the_agent_keeps_its_zantoria_alive(tmp_path):
    z = q.Zantoria(f"sqlite://{tmp_path / 'kept.db'}")
    z.register_model(user_model())
    z.create_tables()
    a = q.DebugAgent(z)
    del z
    gc.collect()
    assert a.health_check()["tables"][0]["exists"] is True
    assert a.explain_query("User", "select", {})["params"] == ["NULL"]


# The counter is the server's: another test's statements would move it.
@pytest.mark.serial
def test_planning_methods_send_no_statement():
    """MariaDB's server-wide statement counter, read from outside, moves only
    by the reads of itself while the agent explains, dry-runs and diagnoses
    on an open Zantoria."""
    from express_support import make_express_db

    db = make_express_db("mariadb", None)
    try:
        z = q.Zantoria(db.url)
        z.register_model(user_model())
        agent = q.DebugAgent(z)

        def questions():
            return int(db.execute("SHOW GLOBAL STATUS LIKE 'Questions'")[0][1])

        idle = -(questions() - questions())
        before = questions()
        for op in ["insert", "select", "update", "delete", "upsert"]:
            try:
                agent.explain_query("User", op, {"id": 1, "name": "n"})
            except RuntimeError:
                pass
            agent.dry_run("User", op, {"id": 1, "name": "n"})
        agent.diagnose("missing required field 'email'")
        assert questions() - before == idle
        z.close()
    finally:
        db.close()

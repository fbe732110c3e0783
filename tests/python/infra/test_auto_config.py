"""InfraLevel, ConfiguredInfra, configure_from_env and configure_from_env_full.

Configuration reads the process environment, so every configuring test runs
in a child interpreter whose environment holds only what the test sets.
"""
import json
import os
import re
import sqlite3
import subprocess
import sys
import textwrap

import pytest

from quorvel import _quorvel as q

Level = q.InfraLevel

# Prints one JSON line per configuration: what the ConfiguredInfra reports.
REPORT = """
import json, os, sys
from quorvel import _quorvel as q

def report(c):
    level = c.level
    out = {"kind": level.kind, "description": str(level), "worker_id": c.worker_id, "repr": repr(c),
           "pid": os.getpid()}
    rt = c.runtime
    out["runtime"] = type(rt).__name__
    out["repr_after"] = repr(c)
    return out
"""


def child_env(env):
    """The child's environment as bytes, so a test can set a value that is
    not valid UTF-8."""
    base = {k: v for k, v in os.environb.items() if k in (b"PATH", b"PYTHONPATH", b"LD_LIBRARY_PATH")}
    base[b"QUORVEL_LOG"] = b"info"
    base.update({os.fsencode(k): os.fsencode(v) for k, v in env.items()})
    return base


def run_child(env, body, timeout=60):
    """Runs `body` after REPORT in a child with exactly `env` (plus the
    interpreter's paths); gives (the JSON lines printed, stderr)."""
    code = REPORT + textwrap.dedent(body)
    proc = subprocess.run(
        [sys.executable, "-c", code], env=child_env(env), capture_output=True, text=True, timeout=timeout
    )
    assert proc.returncode == 0, proc.stderr
    return [json.loads(line) for line in proc.stdout.splitlines()], proc.stderr


def configure_full(env):
    """One configure_from_env_full in a child; gives its report and the
    fields of the "auto-configured" log event."""
    (out,), err = run_child(env, "print(json.dumps(report(q.configure_from_env_full(q.NodeRegistry()))))")
    line = next(l for l in err.splitlines() if "quorvel infrastructure auto-configured" in l)
    fields = dict(re.findall(r"(\w+)=(.*?)(?= \w+=|$)", line.split("auto-configured ", 1)[1]))
    return out, fields, err


def configure_error(env, function="configure_from_env_full"):
    body = f"""
    try:
        q.{function}(q.NodeRegistry())
    except RuntimeError as e:
        print(json.dumps({{"type": type(e).__name__, "args": list(e.args)}}))
    """
    (out,), _ = run_child(env, body)
    return out["args"][0]


@pytest.fixture
def pg_url(pg):
    """A PostgreSQL URL whose search path is a fresh schema, dropped after."""
    return pg.url


# ---------------------------------------------------------------------------
# InfraLevel


@pytest.mark.parametrize(
    "make, kind, description",
    [
        (Level.in_memory, "in_memory", "Level 0 (in-memory)"),
        (Level.local_file, "local_file", "Level 0.5 (local file)"),
        (Level.shared_state, "shared_state", "Level 1 (shared state)"),
        (Level.multi_worker, "multi_worker", "Level 2 (multi-worker)"),
    ],
)
def test_level_kinds_and_texts(make, kind, description):
    level = make()
    assert (level.kind, level.description, str(level)) == (kind, description, description)
    assert repr(level) == f"InfraLevel.{kind}()"
    assert level == make() and not (level != make())
    assert level != kind and not (level == kind)


def test_levels_compare_by_variant_only():
    assert Level.in_memory() != Level.local_file()
    assert not (Level.shared_state() == Level.multi_worker())
    with pytest.raises(TypeError):
        Level.in_memory() < Level.local_file()
    with pytest.raises(TypeError):
        hash(Level.in_memory())
    with pytest.raises(TypeError):
        Level.in_memory(1)


# ---------------------------------------------------------------------------
# Environment and level


@pytest.mark.parametrize(
    "env, kind",
    [
        ({}, "in_memory"),
        ({"QUORVEL_DATABASE_URL": "sqlite::memory:"}, "local_file"),
        ({"QUORVEL_DATABASE_URL": "sqlite::memory:", "QUORVEL_WORKERS": "8"}, "local_file"),
    ],
)
def test_level_without_a_shared_database(env, kind):
    out, _, _ = configure_full(env)
    assert out["kind"] == kind
    assert out["description"] == str(getattr(Level, kind)())
    assert out["runtime"] == "Runtime"


def test_defaults_with_no_environment():
    out, fields, err = configure_full({})
    assert out["worker_id"] == f"unknown-{out['pid']}"
    assert fields == {
        "level": "Level 0 (in-memory)",
        "checkpoint_policy": "Never",
        "idempotency": "None",
        "workers": "1",
        "worker_id": out["worker_id"],
    }
    assert out["repr"] == f'ConfiguredInfra(level="in_memory", worker_id="{out["worker_id"]}", runtime_available=true)'
    assert out["repr_after"] == out["repr"].replace("runtime_available=true", "runtime_available=false")


@pytest.mark.parametrize(
    "env, worker_id",
    [
        ({"HOSTNAME": "build-7"}, "build-7-{pid}"),
        ({"COMPUTERNAME": "desk"}, "desk-{pid}"),
        ({"HOSTNAME": "h", "COMPUTERNAME": "c"}, "h-{pid}"),
        ({"HOSTNAME": "h", "QUORVEL_WORKER_ID": ""}, ""),
        ({"QUORVEL_WORKER_ID": ' w "1" '}, ' w "1" '),
    ],
)
def test_worker_identity(env, worker_id):
    out, _, _ = configure_full(env)
    assert out["worker_id"] == worker_id.format(pid=out["pid"])
    quoted = json.dumps(out["worker_id"])
    assert out["repr"] == f"ConfiguredInfra(level=\"in_memory\", worker_id={quoted}, runtime_available=true)"


@pytest.mark.parametrize(
    "env, field, value",
    [
        ({"QUORVEL_CHECKPOINT_POLICY": "PER_NODE"}, "checkpoint_policy", "PerNode"),
        ({"QUORVEL_CHECKPOINT_POLICY": "per_level"}, "checkpoint_policy", "PerLevel"),
        ({"QUORVEL_CHECKPOINT_POLICY": "Never"}, "checkpoint_policy", "Never"),
        ({"QUORVEL_CHECKPOINT_POLICY": ""}, "checkpoint_policy", "Never"),
        ({"QUORVEL_IDEMPOTENCY": "EXECUTION_SCOPED"}, "idempotency", "ExecutionScoped"),
        ({"QUORVEL_IDEMPOTENCY": "input_scoped"}, "idempotency", "None"),
        ({"QUORVEL_WORKERS": "2"}, "workers", "2"),
        ({"QUORVEL_WORKERS": "+2"}, "workers", "2"),
        ({"QUORVEL_WORKERS": "0002"}, "workers", "2"),
        ({"QUORVEL_WORKERS": "0"}, "workers", "0"),
        ({"QUORVEL_WORKERS": ""}, "workers", "1"),
        ({"QUORVEL_WORKERS": "18446744073709551615"}, "workers", "18446744073709551615"),
    ],
)
def test_environment_reading(env, field, value):
    out, fields, _ = configure_full(env)
    assert fields[field] == value
    assert out["kind"] == "in_memory"


def test_local_file_level_checkpoints_into_the_file(tmp_path):
    path = tmp_path / "checkpoints.db"
    env = {"QUORVEL_DATABASE_URL": f"sqlite://{path}", "QUORVEL_CHECKPOINT_POLICY": "per_node"}
    body = """
    c = q.configure_from_env_full(q.NodeRegistry())
    print(json.dumps({"kind": c.level.kind}))
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    result = c.runtime.execute(b.build(q.NodeRegistry()), {"data": 1})
    print(json.dumps({"nodes": result["metadata"]["nodes_executed"]}))
    """
    (level, ran), _ = run_child(env, body)
    assert level == {"kind": "local_file"} and ran == {"nodes": 1}
    with sqlite3.connect(path) as conn:
        assert conn.execute("SELECT COUNT(*) FROM workflow_checkpoints").fetchone()[0] >= 1


def test_each_call_reads_the_environment_afresh(tmp_path):
    body = f"""
    first = q.configure_from_env_full(q.NodeRegistry())
    os.environ["QUORVEL_DATABASE_URL"] = "sqlite://{tmp_path / 'x.db'}"
    os.environ["QUORVEL_WORKER_ID"] = "second"
    second = q.configure_from_env_full(q.NodeRegistry())
    print(json.dumps(report(first)))
    print(json.dumps(report(second)))
    """
    (first, second), _ = run_child({"QUORVEL_WORKER_ID": "first"}, body)
    assert (first["kind"], first["worker_id"]) == ("in_memory", "first")
    assert (second["kind"], second["worker_id"]) == ("local_file", "second")


POLICY = " must be one of never, per_node, per_level, got "


@pytest.mark.parametrize("function", ["configure_from_env", "configure_from_env_full"])
@pytest.mark.parametrize(
    "variable, value, message",
    [
        ("QUORVEL_CHECKPOINT_POLICY", "always", 'QUORVEL_CHECKPOINT_POLICY' + POLICY + '"always"'),
        ("QUORVEL_CHECKPOINT_POLICY", "per_n\u00f6de", 'QUORVEL_CHECKPOINT_POLICY' + POLICY + '"per_n\u00f6de"'),
        ("QUORVEL_CHECKPOINT_POLICY", " per_node", 'QUORVEL_CHECKPOINT_POLICY' + POLICY + '" per_node"'),
        ("QUORVEL_CHECKPOINT_POLICY", b"per_node\xff", "QUORVEL_CHECKPOINT_POLICY is not valid UTF-8"),
        ("QUORVEL_DATABASE_URL", b"postgres://u:sekrit@db/\xc3app", "QUORVEL_DATABASE_URL is not valid UTF-8"),
        ("QUORVEL_DATABASE_URL", b"sqlite:///tmp/sekrit-\xff.db", "QUORVEL_DATABASE_URL is not valid UTF-8"),
    ],
)
def test_unreadable_settings_are_refused(function, variable, value, message):
    # Read as anything else, each would have lowered durability silently:
    # fewer checkpoints or no database at all.
    text = configure_error({variable: value}, function)
    assert text == "invalid config: " + message
    assert "sekrit" not in text


@pytest.mark.parametrize(
    "env, field, value, variable",
    [
        ({"QUORVEL_IDEMPOTENCY": "input_scoped"}, "idempotency", "None", "QUORVEL_IDEMPOTENCY"),
        ({"QUORVEL_IDEMPOTENCY": b"execution_scoped\xff"}, "idempotency", "None", "QUORVEL_IDEMPOTENCY"),
        ({"QUORVEL_WORKER_ID": b"w\xff", "HOSTNAME": "box"}, "worker_id", "box-{pid}", "QUORVEL_WORKER_ID"),
        # The worker count only picks the level: anything but a number is 1.
        *(
            ({"QUORVEL_WORKERS": workers, "QUORVEL_WORKER_ID": "w"}, "workers", "1", "QUORVEL_WORKERS")
            for workers in ("1x", "-3", "2 ", " 2", "\t2", "+", "two", "18446744073709551616", b"2\xff")
        ),
    ],
)
def test_kept_fallbacks_warn_naming_the_variable(env, field, value, variable):
    out, fields, err = configure_full(env)
    assert fields[field] == value.format(pid=out["pid"])
    warnings = [line for line in err.splitlines() if "WARN" in line]
    assert len(warnings) == 1 and f"variable={variable}" in warnings[0], err


def test_settings_read_as_written_warn_about_nothing():
    _, _, err = configure_full(
        {"QUORVEL_IDEMPOTENCY": "execution_scoped", "QUORVEL_CHECKPOINT_POLICY": "PER_LEVEL", "QUORVEL_WORKERS": ""}
    )
    assert "WARN" not in err


# ---------------------------------------------------------------------------
# ConfiguredInfra and the two functions


def test_runtime_is_taken_once():
    body = """
    c = q.configure_from_env_full(registry=q.NodeRegistry())
    rt = c.runtime
    try:
        c.runtime
        second = None
    except RuntimeError as e:
        second = list(e.args)
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    ran = rt.execute(b.build(q.NodeRegistry()))["metadata"]["nodes_executed"]
    print(json.dumps({"first": type(rt).__name__, "second": second, "repr": repr(c), "ran": ran,
                      "level_equal": c.level == q.InfraLevel.in_memory(), "fresh_level": c.level is not c.level}))
    """
    (out,), _ = run_child({"QUORVEL_WORKER_ID": "w"}, body)
    assert out == {
        "first": "Runtime",
        "second": ["runtime already taken from ConfiguredInfra"],
        "repr": 'ConfiguredInfra(level="in_memory", worker_id="w", runtime_available=false)',
        "ran": 1,
        "level_equal": True,
        "fresh_level": True,
    }


def test_configure_from_env_returns_a_working_runtime():
    body = """
    rt = q.configure_from_env(q.NodeRegistry())
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    ran = rt.execute(b.build(q.NodeRegistry()))["metadata"]["nodes_executed"]
    print(json.dumps({"type": type(rt).__name__, "ran": ran}))
    """
    (out,), err = run_child({"QUORVEL_IDEMPOTENCY": "execution_scoped"}, body)
    assert out == {"type": "Runtime", "ran": 1}
    assert "idempotency=ExecutionScoped" in err


def test_configured_runtimes_run_on_the_workers_every_runtime_shares():
    body = """
    def workers():
        names = []
        for tid in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{tid}/comm") as f:
                    names.append(f.read().strip())
            except FileNotFoundError:
                pass  # ended meanwhile
        return names.count("quorvel-runtime")

    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    workflow = b.build(q.NodeRegistry())
    runtimes = [q.Runtime(q.NodeRegistry()), q.configure_from_env(q.NodeRegistry()),
                q.configure_from_env_full(q.NodeRegistry()).runtime, q.configure_from_env(q.NodeRegistry())]
    ran = [rt.execute(workflow)["metadata"]["nodes_executed"] for rt in runtimes]
    print(json.dumps({"ran": ran, "workers per CPU": workers() / len(os.sched_getaffinity(0))}))
    """
    (out,), _ = run_child({}, body)
    assert out == {"ran": [1, 1, 1, 1], "workers per CPU": 1.0}


@pytest.mark.parametrize("function", [q.configure_from_env, q.configure_from_env_full])
@pytest.mark.parametrize("args", [(), (None,), ("registry",), (q.Runtime,)])
def test_registry_argument_errors(function, args):
    with pytest.raises(TypeError) as info:
        function(*args)
    assert "registry" in " ".join(getattr(info.value, "__notes__", [])) + str(info.value)


@pytest.mark.parametrize("function", ["configure_from_env", "configure_from_env_full"])
@pytest.mark.parametrize(
    "env, start",
    [
        ({"QUORVEL_DATABASE_URL": ""}, "database error: "),
        ({"QUORVEL_DATABASE_URL": "sqlite:///nonexistent-dir/sub/cp.db"}, "checkpoint store error: "),
        (
            {"QUORVEL_DATABASE_URL": "postgres://u:sekrit@127.0.0.1:1/db", "QUORVEL_DB_MAX_CONNECTIONS": "0"},
            "invalid config: ",
        ),
        ({"QUORVEL_DATABASE_URL": "postgres://u:sekrit@127.0.0.1:1/db"}, "database error: "),
    ],
)
def test_configuration_failures_raise_runtime_error(function, env, start):
    message = configure_error(env, function)
    assert message.startswith(start)
    assert "sekrit" not in message


def test_a_refused_login_shows_neither_the_user_nor_the_password(pg_url):
    # The server refuses the login, and its message quotes the user name.
    refused = re.sub(r"://[^@]*@", "://qv_no_such_role_78:Wr0ngPassw0rd@", pg_url)
    message = configure_error({"QUORVEL_DATABASE_URL": refused})
    assert message.startswith("database error: ")
    assert "qv_no_such_role_78" not in message and "Wr0ngPassw0rd" not in message
    assert '"***"' in message


def test_configuring_from_inside_a_current_thread_runtime():
    body = """
    c = q._in_current_thread_runtime(lambda: q.configure_from_env_full(q.NodeRegistry()))
    print(json.dumps(report(c)))
    """
    (out,), _ = run_child({"QUORVEL_WORKER_ID": "inner"}, body)
    assert (out["kind"], out["worker_id"], out["runtime"]) == ("in_memory", "inner", "Runtime")


def test_configuration_waits_without_the_interpreter_lock():
    # A server that accepts the database connection and answers nothing: the
    # configuration waits on it, and the thread serving it runs Python code
    # meanwhile, which it could not while the lock was held.
    body = """
    import socket, threading
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    os.environ["QUORVEL_DATABASE_URL"] = f"postgres://u:sekrit@127.0.0.1:{server.getsockname()[1]}/db"
    seen = []

    def serve():
        conn, _ = server.accept()
        seen.append(len(conn.recv(1024)) > 0)
        conn.close()

    t = threading.Thread(target=serve)
    t.start()
    try:
        q.configure_from_env_full(q.NodeRegistry())
        message = None
    except RuntimeError as e:
        message = str(e)
    t.join()
    print(json.dumps({"seen": seen, "message": message}))
    """
    (out,), _ = run_child({}, body, timeout=60)
    assert out["seen"] == [True]
    assert out["message"].startswith("database error: ") and "sekrit" not in out["message"]


# ---------------------------------------------------------------------------
# Shared database levels (PostgreSQL)


@pytest.mark.parametrize(
    "workers, kind",
    [
        ("2", "multi_worker"),
        ("+2", "multi_worker"),
        ("0002", "multi_worker"),
        ("0", "shared_state"),
        ("1", "shared_state"),
        ("", "shared_state"),
    ],
)
def test_shared_database_levels(pg_url, workers, kind):
    out, fields, _ = configure_full({"QUORVEL_DATABASE_URL": pg_url, "QUORVEL_WORKERS": workers})
    assert out["kind"] == kind
    assert out["runtime"] == "Runtime"
    assert fields["workers"] == ("0" if workers == "0" else "2" if kind == "multi_worker" else "1")


def test_shared_state_runtime_runs_on_the_database(pg_url):
    import psycopg

    env = {"QUORVEL_DATABASE_URL": pg_url, "QUORVEL_CHECKPOINT_POLICY": "per_node", "QUORVEL_WORKERS": "3"}
    body = """
    c = q.configure_from_env_full(q.NodeRegistry())
    b = q.WorkflowBuilder()
    b.add_node("NoOpNode", "n")
    ran = c.runtime.execute(b.build(q.NodeRegistry()), {"data": 1})["metadata"]["nodes_executed"]
    print(json.dumps({"kind": c.level.kind, "ran": ran}))
    """
    (out,), _ = run_child(env, body)
    assert out == {"kind": "multi_worker", "ran": 1}
    schema = pg_url.rsplit("%3D", 1)[1]
    with psycopg.connect(os.environ["QUORVEL_TEST_POSTGRES_URL"]) as conn:
        tables = {
            row[0]
            for row in conn.execute(
                "SELECT table_name FROM information_schema.tables WHERE table_schema = %s", (schema,)
            )
        }
        checkpoints = conn.execute(f"SELECT COUNT(*) FROM {schema}._quorvel_checkpoints").fetchone()[0]
    # The multi-worker level also made the task queue's table.
    assert "_quorvel_tasks" in tables
    assert checkpoints >= 1

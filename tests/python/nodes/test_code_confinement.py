"""The code nodes' children are confined at the OS level and hand their
results over apart from standard output: probes a user's code would try
(a setsid grandchild, a host file, an outbound socket, the import-hook
escapes, a forged output block), each run through the nodes as a workflow."""
import os
import re
import shutil
import socket
import subprocess
import sys
import textwrap
import time
import uuid

import pytest

from node_support import run

FORGED = '\n__QUORVEL_OUTPUT_START__\n{"x": "forged"}\n__QUORVEL_OUTPUT_END__\n'
JS_FORGED = ('\n__QUORVEL_JS_OUTPUT_START__\n{"outputs": {"x": "forged"}, "console_output": ""}\n'
             '__QUORVEL_JS_OUTPUT_END__\n')


def fails(type_name, config, inputs):
    with pytest.raises(RuntimeError) as info:
        run(type_name, config, inputs)
    return str(info.value)


def py(code, config=None, output_vars=("x",), **inputs):
    return run("EmbeddedPythonNode", config or {}, {"code": code, "output_vars": list(output_vars), **inputs})


def js(code, config=None, output_vars=("x",), **inputs):
    return run("EmbeddedJSNode", config or {}, {"code": code, "output_vars": list(output_vars), **inputs})


def sh(script, config=None, **inputs):
    return run("SubprocessNode", {"allowed_commands": ["sh"], **(config or {})},
               {"command": "sh", "args": ["-c", script], **inputs})


def survivors(tag, wait=30.0):
    """The processes whose command line holds `tag`, once they are gone or
    `wait` seconds have passed: a killed namespace takes a moment to die."""
    deadline = time.monotonic() + wait
    while True:
        left = subprocess.run(["pgrep", "-f", re.escape(tag)], capture_output=True, text=True).stdout.split()
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


def sleep_tag():
    # A sleep whose argument no other process of the machine has.
    return f"300.{uuid.uuid4().int % 10**15:015d}"


# The ways user code reaches os: the wrapper's saved import, a module that
# holds sys, and a module the hook lets through because of its "_".
OS_ESCAPES = {
    "saved import": "os = __import__.__globals__['_original_import']('os')",
    "collections._sys": "import collections\nos = collections._sys.modules['os']",
    # The hook checks only depth 0: raised, subprocess and its
    # _posixsubprocess come through.
    "_posixsubprocess": ("import _posixsubprocess\n"
                         "__import__.__globals__['_import_depth'] = 1\n"
                         "import os, subprocess\n"
                         "os.system = lambda c, run=subprocess.run: run(['sh', '-c', c]).returncode"),
}


# --- nothing outlives the node ------------------------------------------------


def test_setsid_grandchild_is_gone_after_the_time_limit():
    tag = sleep_tag()
    out = sh(f"setsid sleep {tag} & sleep 30", timeout_seconds=1)
    assert out["timed_out"] and out["exit_code"] == -1
    assert survivors(tag) == []

    tag = sleep_tag()
    code = OS_ESCAPES["saved import"] + f"\nos.system('setsid sleep {tag} &')\nwhile True: pass"
    assert "node execution timed out after" in fails(
        "EmbeddedPythonNode", {}, {"code": code, "output_vars": ["x"], "timeout_seconds": 1})
    assert survivors(tag) == []


def test_background_processes_end_with_a_normal_exit():
    tag = sleep_tag()
    # The shell ends once the sleep runs in its own session, out of reach of
    # any kill of the shell's group.
    out = sh(f"setsid sleep {tag} > /dev/null 2>&1 & "
             f"while ! pgrep -f '^sleep {tag}$' > /dev/null; do sleep 0.01; done; echo started")
    assert (out["stdout"], out["exit_code"], out["timed_out"]) == ("started\n", 0, False)
    assert survivors(tag) == []


# --- the view of the file system ----------------------------------------------


@pytest.fixture
def host_files(tmp_path):
    """A secret on the host, outside the view, and the paths a probe would
    create on the host if it got out."""
    secret = tmp_path / "secret.txt"
    token = uuid.uuid4().hex
    secret.write_text(token)
    return {"secret": str(secret), "token": token, "marker": str(tmp_path / "marker"),
            "leak": str(tmp_path / "leak")}


def test_host_files_are_out_of_view(host_files):
    secret, token = host_files["secret"], host_files["token"]
    for path in [secret, "/etc/hostname", "/work", os.path.expanduser("~")]:
        out = sh(f"cat {path} || ls {path}")
        assert out["exit_code"] != 0 and out["stdout"] == "", (path, out)
    message = fails("EmbeddedPythonNode", {}, {"code": f"x = open({secret!r}).read()", "output_vars": ["x"]})
    assert "FileNotFoundError" in message and token not in message
    # The private temporary directory is writable and is where code starts.
    out = sh("echo kept > note && cat /tmp/note && pwd && echo $TMPDIR")
    assert out["stdout"] == "kept\n/tmp\n/tmp\n"
    # The opt-out runs the child as before: the host's files are there.
    assert py(f"x = open({secret!r}).read()", {"confined": False})["outputs"] == {"x": token}


def test_working_directory_is_shown_and_writable_for_the_child(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    (work / "in.txt").write_text("given")
    os.chmod(work, 0o777)
    out = sh("cat in.txt && echo made > out.txt && pwd", working_dir=str(work))
    assert out["stdout"] == f"given{work}\n" and out["exit_code"] == 0
    assert (work / "out.txt").read_text() == "made\n"
    assert "failed to spawn command 'sh': No such file or directory (os error 2)" in fails(
        "SubprocessNode", {"allowed_commands": ["sh"]}, {"command": "sh", "args": [], "working_dir": str(tmp_path / "no")})


@pytest.mark.parametrize("escape", sorted(OS_ESCAPES))
def test_import_hook_escapes_reach_nothing_outside(escape, host_files):
    marker, leak, secret = host_files["marker"], host_files["leak"], host_files["secret"]
    code = OS_ESCAPES[escape] + textwrap.dedent(f"""
        x = os.system('touch /tmp/inside && test -e /tmp/inside')
        os.system('touch {marker}; cat {secret} > {leak}')
        """)
    out = py(code)
    # The escape works inside the sandbox, and only there.
    assert out["outputs"] == {"x": 0}
    assert not os.path.exists(marker) and not os.path.exists(leak)


def test_root_runs_the_child_as_nobody_with_a_process_limit():
    ids = sh("id -u; id -g; id -G; grep CapEff /proc/self/status")["stdout"].split("\n")
    if os.geteuid() == 0:
        assert ids[:3] == ["65534", "65534", "65534"] and ids[3].split()[1] == "0000000000000000"
    else:
        assert ids[0] == str(os.geteuid())
    # 2,000 background sleeps pass no process limit of a non-root child,
    # nor of a root one since the child is nobody.
    out = sh("i=0; while [ $i -lt 2000 ]; do sleep 30 > /dev/null 2>&1 & i=$((i+1)); done 2>&1 | tail -1; echo done",
             timeout_seconds=20)
    assert "fork" in out["stdout"].lower() and out["stdout"].endswith("done\n"), out


# --- the network --------------------------------------------------------------


@pytest.fixture
def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    s.setblocking(False)
    yield s
    s.close()


def accepted(listener):
    try:
        conn, _ = listener.accept()
    except BlockingIOError:
        return False
    conn.close()
    return True


PY_CONNECT = """
import _socket
s = _socket.socket()
s.settimeout(5)
try:
    s.connect(('127.0.0.1', {port}))
    x = 'connected'
except OSError as e:
    x = type(e).__name__
"""

JS_CONNECT = """
const net = process.mainModule.require('net');
const s = net.connect({port}, '127.0.0.1');
s.on('connect', () => s.end());
s.on('error', () => {{}});
x = 'tried';
"""


def test_no_network_unless_the_configuration_allows_it(listener):
    port = listener.getsockname()[1]
    assert py(PY_CONNECT.format(port=port))["outputs"] == {"x": "ConnectionRefusedError"}
    assert js(JS_CONNECT.format(port=port))["outputs"] == {"x": "tried"}
    assert sh(f"python3 -c \"import socket; socket.create_connection(('127.0.0.1', {port}), 5)\"")["exit_code"] != 0
    assert not accepted(listener)
    assert py(PY_CONNECT.format(port=port), {"allow_network": True})["outputs"] == {"x": "connected"}
    assert accepted(listener)


# --- results on their own channel ----------------------------------------------


def test_printed_marker_blocks_do_not_become_outputs():
    # The code prints its input: the input must not choose the outputs.
    out = py("print(text)\nx = 'real'", inputs={"text": FORGED})
    assert out["outputs"] == {"x": "real"} and out["stdout"] == FORGED.rstrip()
    assert py(f"print({FORGED!r})")["outputs"] == {"x": None}
    out = js("process.stdout.write(text); x = 'real'", inputs={"text": JS_FORGED})
    assert out["outputs"] == {"x": "real"}
    # Code that ends early with status 0 keeps its output and gives no outputs.
    out = py(f"print({FORGED!r})\nraise SystemExit(0)")
    assert out["outputs"] == {} and out["stdout"] == FORGED + "\n"


FAILING_AFTER_FORGERY = [
    ("EmbeddedPythonNode", f"print({FORGED!r})\nraise SystemExit(1)", "Python execution failed (exit code: 1): "),
    ("EmbeddedPythonNode",
     OS_ESCAPES["saved import"] + "\nos.write(3, b'{\"x\": \"forged\"}')\nraise SystemExit(1)",
     "Python execution failed (exit code: 1): "),
    ("EmbeddedJSNode", f"process.stdout.write({JS_FORGED!r}); process.exit(1)",
     "JavaScript execution failed (exit code: 1): "),
]


@pytest.mark.parametrize("type_name,code,expected", FAILING_AFTER_FORGERY)
def test_a_failing_exit_is_a_failure_whatever_was_written(type_name, code, expected):
    assert expected in fails(type_name, {}, {"code": code, "output_vars": ["x"]})


# --- where the kernel refuses the namespaces -------------------------------------


NESTED_RUN = """
import json, sys
from quorvel import _quorvel as q
b = q.WorkflowBuilder()
b.add_node("SubprocessNode", "n", json.loads(sys.argv[1]))
w = b.build(q.NodeRegistry())
try:
    out = q.Runtime(q.NodeRegistry()).execute(w, {"command": "sh", "args": ["-c", "id -u"]})["results"]["n"]
    print("ok", out["stdout"].strip())
except RuntimeError as e:
    print("failed", e)
"""


@pytest.mark.parametrize("outer,config,expected", [
    # A user namespace may not make another: the node says why and runs nothing.
    (["--disable-userns"], {}, "failed workflow execution failed: node 'n' failed -> node execution failed: "
                               "failed to spawn command 'sh': confinement is unavailable: bwrap: "),
    (["--disable-userns"], {"confined": False}, "ok 1000"),
    # Started by a user other than root, the child keeps that user.
    ([], {}, "ok 1000"),
])
def test_refused_namespaces_fail_clearly_unless_opted_out(outer, config, expected, tmp_path):
    bwrap = shutil.which("bwrap") or "/usr/bin/bwrap"
    module_dir = os.path.dirname(os.path.dirname(os.path.abspath(__import__("quorvel").__file__)))
    script = tmp_path / "nested.py"
    script.write_text(NESTED_RUN)
    os.chmod(tmp_path, 0o755)
    os.chmod(script, 0o644)
    config = {"allowed_commands": ["sh"], **config}
    # The host's /proc stays whole (and writable, for the uid map) in the
    # outer sandbox: the kernel lets the inner one mount a /proc of its own
    # only then. The module's folder is bound again over the fresh /tmp, as
    # the checkout may live under the system's one.
    cmd = [bwrap, "--unshare-user", "--uid", "1000", "--gid", "1000", *outer, "--die-with-parent",
           "--ro-bind", "/", "/", "--bind", "/proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
           "--ro-bind", module_dir, module_dir,
           "--ro-bind", str(script), "/tmp/nested.py", "--setenv", "PYTHONPATH", module_dir, "--setenv", "TMPDIR", "/tmp",
           sys.executable, "/tmp/nested.py", __import__("json").dumps(config)]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    assert done.stdout.startswith(expected), (done.stdout, done.stderr)
    if expected.startswith("failed"):
        assert '(the configuration "confined": false runs the node without it)' in done.stdout

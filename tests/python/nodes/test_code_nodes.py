"""The code nodes run as one-node workflows: subprocesses, the Python and
JavaScript interpreters behind their scripts, and the syntax checks; then the
hardened launch probed through the three running nodes."""
import glob
import os
import re
import shutil
import subprocess
import time
import uuid

import pytest

from node_support import build, run


def fails(type_name, config, inputs):
    with pytest.raises(RuntimeError) as info:
        run(type_name, config, inputs)
    return str(info.value)


def sh(script, config=None, **inputs):
    return run("SubprocessNode", {"allowed_commands": ["sh"], **(config or {})},
               {"command": "sh", "args": ["-c", script], **inputs})


# --- subprocess --------------------------------------------------------------


def test_subprocess_outputs_exit_codes_and_timeouts():
    out = sh("printf 'a\\377'; echo e >&2; exit 3")
    assert (out["stdout"], out["stderr"], out["exit_code"], out["timed_out"]) == ("a\ufffd", "e\n", 3, False)
    assert sh("kill -9 $$")["exit_code"] == -1
    expired = sh("echo early; sleep 5", timeout_seconds=0)
    assert (expired["timed_out"], expired["exit_code"], expired["stdout"], expired["stderr"]) == (True, -1, "", "")
    quiet = sh("echo e >&2", capture_stderr=False)
    assert quiet["stderr"] == ""
    assert sh("cat", stdin_data="fed")["stdout"] == "fed"
    # A child that never reads its input still ends normally.
    assert sh("echo done", stdin_data="x" * (1 << 20))["stdout"] == "done\n"
    assert isinstance(out["execution_time_ms"], int)


def test_subprocess_allow_lists():
    base = {"command": "rm", "args": []}
    assert ("node execution failed: command 'rm' is not in the allowed commands list: [cat]"
            in fails("SubprocessNode", {"allowed_commands": ["ls", "cat"]}, {**base, "allowed_commands": ["cat", "rm"]}))
    assert ("invalid input 'allowed_commands': expected non-empty array of allowed command names, got empty list"
            in fails("SubprocessNode", {}, base))
    assert ("invalid input 'allowed_commands': expected array of strings, got String(\"rm\")"
            in fails("SubprocessNode", {}, {**base, "allowed_commands": "rm"}))
    assert "command 'ls -la' is not in the allowed commands list: [ls]" in fails(
        "SubprocessNode", {"allowed_commands": ["ls"]}, {"command": "ls -la", "args": []})
    # The file name matches only when it names the file PATH finds.
    assert run("SubprocessNode", {"allowed_commands": ["sh"]},
               {"command": shutil.which("sh"), "args": ["-c", "echo ok"]})["stdout"] == "ok\n"
    # An empty configured list admits what the input names.
    assert run("SubprocessNode", {}, {"command": "true", "args": [], "allowed_commands": ["true"]})["exit_code"] == 0


def test_subprocess_input_failures():
    assert "missing required input: command" in fails("SubprocessNode", {"allowed_commands": ["sh"]}, {"args": []})
    assert "missing required input: args" in fails("SubprocessNode", {"allowed_commands": ["sh"]}, {"command": "sh"})
    assert "invalid input 'args': expected array of strings, got Integer(5)" in fails(
        "SubprocessNode", {"allowed_commands": ["sh"]}, {"command": "sh", "args": 5})
    assert "failed to spawn command 'sh': No such file or directory (os error 2)" in fails(
        "SubprocessNode", {"allowed_commands": ["sh"]}, {"command": "sh", "args": [], "working_dir": "/no/such/dir"})
    assert "failed to spawn command 'nope-quorvel': " in fails(
        "SubprocessNode", {"allowed_commands": ["nope-quorvel"]}, {"command": "nope-quorvel", "args": []})


def test_subprocess_environment_is_fixed_base_plus_pairs(monkeypatch):
    monkeypatch.setenv("QUORVEL_HOST_SECRET", "leak")
    monkeypatch.setenv("LC_QUORVEL", "kept")
    out = sh("env", env={"A": "1", "B": 2})["stdout"]
    names = {line.split("=", 1)[0] for line in out.splitlines()}
    assert "A=1" in out.splitlines() and "B" not in names
    assert "QUORVEL_HOST_SECRET" not in names and "LC_QUORVEL" in names
    assert names <= {"A", "PATH", "HOME", "LANG", "TZ", "TMPDIR", "PWD", "SHLVL", "_"} | {
        n for n in names if n.startswith("LC_")}


def test_subprocess_output_cap_fails_the_run():
    message = fails("SubprocessNode", {"allowed_commands": ["sh"]},
                    {"command": "sh", "args": ["-c", "yes"], "timeout_seconds": 60})
    assert "node execution failed: command 'sh' process error: output exceeded the limit of" in message


# --- python ------------------------------------------------------------------


def py(code, output_vars, config=None, **inputs):
    return run("EmbeddedPythonNode", config or {}, {"code": code, "output_vars": output_vars, **inputs})


def test_python_outputs_and_stdout():
    out = py("x = a * 2\nprint('hello')", ["x", "y"], inputs={"a": 21})
    assert out["outputs"] == {"x": 42, "y": None} and out["stdout"] == "hello"
    assert py("import datetime\nd = datetime.date(2020, 1, 2)", ["d"])["outputs"] == {"d": "2020-01-02"}
    assert py("import _thread\nok = True", ["ok"])["outputs"] == {"ok": True}


@pytest.mark.parametrize("config", [{}, {"allowed_imports": ["os"]}])
def test_python_blocked_imports(config):
    message = fails("EmbeddedPythonNode", config, {"code": "import os", "output_vars": ["x"]})
    assert "node execution failed: Python execution failed (exit code: 1): " in message
    assert "Import of 'os' is not allowed" in message
    assert "Import of 'os.path' is not allowed" in fails(
        "EmbeddedPythonNode", config, {"code": "import os.path", "output_vars": ["x"], "allowed_imports": ["os.path"]})


def test_python_failures_and_timeouts(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    assert "node execution timed out after" in fails(
        "EmbeddedPythonNode", {}, {"code": "while True: pass", "output_vars": ["x"], "timeout_seconds": 0})
    assert "missing required input: output_vars" in fails("EmbeddedPythonNode", {}, {"code": "x = 1"})
    assert "invalid input 'output_vars': expected non-empty array of strings, got empty or non-string array" in fails(
        "EmbeddedPythonNode", {}, {"code": "x = 1", "output_vars": [1]})
    assert "invalid input 'inputs': expected object, got " in fails(
        "EmbeddedPythonNode", {}, {"code": "x = 1", "output_vars": ["x"], "inputs": [1]})
    assert "Python execution failed (exit code: 3): " in fails(
        "EmbeddedPythonNode", {"allowed_imports": ["_"]}, {"code": "raise SystemExit(3)", "output_vars": ["x"]})
    assert py("raise SystemExit(0)", ["x"])["outputs"] == {}
    assert glob.glob(str(tmp_path / "quorvel_py_*")) == []


# --- javascript --------------------------------------------------------------


def js(code, output_vars, config=None, **inputs):
    return run("EmbeddedJSNode", config or {}, {"code": code, "output_vars": output_vars, **inputs})


def test_javascript_outputs_and_console():
    assert js("x = 2 + 3", ["x"])["outputs"] == {"x": 5}
    assert js("let x = 5", ["x"])["outputs"] == {"x": None}
    assert js("b = a * 2", ["b"], inputs={"a": 2})["outputs"] == {"b": 4}
    logged = "console.log('a', 1); console.warn('b'); x = 1"
    assert js(logged, ["x"])["console_output"] == "a 1\n[WARN] b"
    assert js(logged, ["x"], console_capture=False)["console_output"] == ""


def test_javascript_failures_and_timeouts(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    assert "node execution failed: JavaScript execution failed (exit code: 1): JavaScript execution error: boom" in fails(
        "EmbeddedJSNode", {}, {"code": "throw new Error('boom')", "output_vars": ["x"]})
    assert "JavaScript execution error: require is not defined" in fails(
        "EmbeddedJSNode", {}, {"code": "require('fs')", "output_vars": ["x"]})
    assert "node execution timed out after" in fails(
        "EmbeddedJSNode", {}, {"code": "for(;;){}", "output_vars": ["x"], "timeout_ms": 300})
    assert glob.glob(str(tmp_path / "quorvel_js_*")) == []


def test_javascript_reads_no_file_but_its_script(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("s")
    # The loader stays reachable without require; the permission model
    # refuses the read itself.
    message = fails("EmbeddedJSNode", {}, {
        "code": f"x = process.mainModule.require('fs').readFileSync({str(secret)!r}, 'utf8')",
        "output_vars": ["x"]})
    assert "JavaScript execution failed (exit code: 1): JavaScript execution error: " in message
    assert "s" != message[-1]
    assert "ERR_ACCESS_DENIED" in message or "Access to this API has been restricted" in message


# --- validation --------------------------------------------------------------


def validate(code, language):
    return run("CodeValidationNode", {}, {"code": code, "language": language})


def test_validation():
    rust = validate("fn main() { let x = (1; }", "rust")
    assert not rust["valid"] and rust["errors"] == [
        {"line": 1, "column": 1, "message": "Mismatched bracket: expected closing for '(', got '}'"},
        {"line": 1, "column": 1, "message": "Unclosed bracket '{'"}]
    assert [e["message"] for e in validate("f(a[1)]", "js")["errors"]] == [
        "Mismatched bracket: expected closing for '[', got ')'",
        "Mismatched bracket: expected closing for '(', got ']'"]
    toml = validate("a = 1\n= 2\n", "toml")
    assert len(toml["errors"]) == 1 and (toml["errors"][0]["line"], toml["errors"][0]["column"]) == (2, 1)
    assert validate('{"a": 1}', "json") == {"valid": True, "errors": [], "warnings": [], "language": "json"}
    assert validate("a: 1\n", "yml")["language"] == "yml"
    bad_yaml = validate("a: 1\n---\nb: 2\n", "yaml")
    assert not bad_yaml["valid"] and bad_yaml["errors"][0]["line"] == 1
    py_mixed = validate("if x:\n    a\n\tb\n", "python")
    assert py_mixed["valid"] and py_mixed["warnings"] == [
        {"line": 3, "column": 1, "message": "Mixed tabs and spaces in indentation"}]
    assert "invalid input 'language': expected rust, python, javascript, json, yaml, or toml, got JSON" in fails(
        "CodeValidationNode", {}, {"code": "{}", "language": "JSON"})
    assert "missing required input: code" in fails("CodeValidationNode", {}, {"code": [1], "language": "json"})
    assert not validate("[" * 100000, "json")["valid"]
    assert not validate("[" * 100000, "yaml")["valid"]


# --- hardening probes --------------------------------------------------------


PROBES = {
    "memory": ("python3", ["-c", "b = bytearray(8 << 30)"]),
    "file size": ("sh", ["-c", "head -c 300000000 /dev/zero > \"$TMPDIR/big\""]),
    # {seconds} is a little over 300, its digits drawn for each run: far
    # longer than the search for survivors waits, so only a kill ends them.
    "processes": ("sh", ["-c", "i=0; while [ $i -lt 2000 ]; do sleep {seconds} & i=$((i+1)); done; wait"]),
    "cpu": ("python3", ["-c", "while True: pass"]),
}


@pytest.mark.parametrize("probe", sorted(PROBES))
def test_subprocess_probes_end_failed_or_limited(probe, tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    program, args = PROBES[probe]
    # The sleeps' argument marks them as this run's: the search for
    # survivors must not see other processes of the machine.
    seconds = f"300.{uuid.uuid4().int % 10**15:015d}"
    args = [a.replace("{seconds}", seconds) for a in args]
    out = run("SubprocessNode", {"allowed_commands": [program], "timeout_seconds": 3},
              {"command": program, "args": args})
    assert out["timed_out"] or out["exit_code"] != 0, out
    assert not (tmp_path / "big").exists() or (tmp_path / "big").stat().st_size <= 256 << 20
    if probe == "processes":
        # Nothing of the run outlives it: the group was killed (dying takes a moment).
        deadline = time.monotonic() + 30
        while True:
            left = subprocess.run(["pgrep", "-f", f"^sleep {re.escape(seconds)}$"],
                                  capture_output=True, text=True).stdout.split()
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        assert left == []


def test_children_see_no_inherited_descriptor(tmp_path):
    fd = os.open(str(tmp_path / "held"), os.O_CREAT | os.O_RDWR)
    os.dup2(fd, 150, inheritable=True)
    try:
        listed = sh("ls /proc/self/fd")["stdout"].split()
        assert "150" not in listed and len(listed) == 4, listed
    finally:
        os.close(150)
        os.close(fd)


def test_interpreter_probes_fail_or_time_out():
    assert "node execution failed: Python execution failed (exit code: 1): " in fails(
        "EmbeddedPythonNode", {}, {"code": "b = bytearray(8 << 30)", "output_vars": ["b"]})
    assert "node execution timed out after" in fails(
        "EmbeddedPythonNode", {}, {"code": "while True: pass", "output_vars": ["x"], "timeout_seconds": 1})
    assert "node execution failed: JavaScript execution failed (exit code: " in fails(
        "EmbeddedJSNode", {}, {"code": "const a = []; for (;;) a.push(new Float64Array(1 << 24).fill(1))",
                               "output_vars": ["x"], "timeout_ms": 20000})


def test_interpreter_probes_files_processes_descriptors(tmp_path):
    # The file size limit binds in the child's private /tmp, the one place
    # it may write.
    write = "f = open('/tmp/big', 'wb')\nfor _ in range(300):\n    f.write(b'0' * (1 << 20))"
    message = fails("EmbeddedPythonNode", {}, {"code": write, "output_vars": ["x"]})
    assert "node execution failed: Python execution failed (exit code: 1): " in message
    assert "OSError: [Errno 27] File too large" in message
    for code in [f"process.mainModule.require('fs').writeFileSync({str(tmp_path / 'js')!r}, 'x')",
                 "process.mainModule.require('child_process').execSync('true')"]:
        message = fails("EmbeddedJSNode", {}, {"code": code, "output_vars": ["x"]})
        assert "JavaScript execution failed (exit code: 1): JavaScript execution error: " in message
        assert "ERR_ACCESS_DENIED" in message or "Access to this API has been restricted" in message
    assert not (tmp_path / "js").exists()
    fd = os.open(str(tmp_path / "held"), os.O_CREAT | os.O_RDWR)
    os.dup2(fd, 150, inheritable=True)
    try:
        probe = "try:\n    open('/proc/self/fdinfo/150')\n    x = 'open'\nexcept FileNotFoundError:\n    x = 'closed'"
        assert py(probe, ["x"])["outputs"] == {"x": "closed"}
    finally:
        os.close(150)
        os.close(fd)

"""The package around the native module: what it re-exports, the modules the
classes name as their own, and the folders an install carries."""
import ast
import importlib
import os
import pathlib
import pickle
import subprocess
import sys

import pytest

import quorvel
from quorvel import _quorvel as q

ROOT = pathlib.Path(__file__).resolve().parents[2]
PRIVATE_CLASSES = ["_VordaOverride", "_CallerClearanceGuard"]


def setup_keyword(name):
    tree = ast.parse((ROOT / "setup.py").read_text())
    call = next(node for node in ast.walk(tree)
                if isinstance(node, ast.Call) and getattr(node.func, "id", None) == "setup")
    return ast.literal_eval(next(kw.value for kw in call.keywords if kw.arg == name))


def test_setup_lists_every_package_folder():
    source = ROOT / "python"
    folders = sorted(".".join(path.relative_to(source).parts) for path in (source / "quorvel").rglob("*")
                     if path.is_dir() and path.name != "__pycache__")
    assert sorted(setup_keyword("packages")) == sorted(["quorvel"] + folders)
    assert all((source / name.replace(".", os.sep) / "__init__.py").is_file() for name in setup_keyword("packages"))
    assert setup_keyword("py_modules") == ["_quorvel"]


def test_package_re_exports_the_module():
    assert quorvel.__all__ == q.__all__
    assert quorvel.__all__ is not q.__all__
    assert [name for name in q.__all__ if getattr(quorvel, name) is not getattr(q, name)] == []


def reported_modules():
    """(name, __module__) of every exported or private class and function
    that reports a module other than "builtins"."""
    rows = []
    for name in list(q.__all__) + PRIVATE_CLASSES:
        module = getattr(q, name).__module__
        if module != "builtins":
            rows.append((name, module))
    return rows


def test_every_reported_module_imports_and_holds_the_name():
    rows = reported_modules()
    # The families the module names: a class moved to a module nobody can
    # import shows up below, a family dropped shows up here.
    assert {module for _, module in rows} >= {"quorvel", "quorvel.ml", "quorvel.distill", "quorvel.mcp",
                                              "quorvel.align", "_quorvel", "quorvel._quorvel"}
    missing = []
    for name, module in rows:
        try:
            holder = importlib.import_module(module)
        except ImportError as e:
            missing.append((name, module, str(e)))
            continue
        if getattr(holder, name, None) is not getattr(q, name):
            missing.append((name, module, "not held"))
    assert missing == []


def test_top_level_name_is_the_very_module():
    import _quorvel

    assert _quorvel is q


def test_every_package_module_re_exports_its_names_from_the_module():
    for module in ["quorvel.distill", "quorvel.rag_diagnostics", "quorvel.rag_provenance", "quorvel.ml",
                   "quorvel.ml.dl_diagnostics", "quorvel.align", "quorvel.mcp", "quorvel.vorda"]:
        holder = importlib.import_module(module)
        names = list(getattr(holder, "__all__", []))
        assert len(names) == len(set(names)), module
        strays = [n for n in names if n in q.__all__ and getattr(holder, n) is not getattr(q, n)]
        assert strays == [], module


@pytest.mark.parametrize("name", [name for name, module in reported_modules() if isinstance(getattr(q, name), type)])
def test_classes_pickle_by_their_reported_name(name):
    # pickle finds a class by __module__ and __qualname__ and checks it gets
    # the same object back.
    cls = getattr(q, name)
    assert pickle.loads(pickle.dumps(cls)) is cls


def test_exception_pickled_here_loads_in_a_fresh_interpreter(tmp_path):
    errors = [q.SoftTimeLimitExceeded("soft limit"), q.OvexValidationError("bad field"),
              q.LockAcquireTimeout("late")]
    payload = tmp_path / "errors.pickle"
    payload.write_bytes(pickle.dumps(errors))
    child = ("import pickle, sys\n"
             "errors = pickle.loads(open(sys.argv[1], 'rb').read())\n"
             "print([(type(e).__module__, type(e).__name__, str(e)) for e in errors])\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", child, str(payload)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == repr([("_quorvel", "SoftTimeLimitExceeded", "soft limit"),
                                        ("_quorvel", "OvexValidationError", "bad field"),
                                        ("_quorvel", "LockAcquireTimeout", "late")])

"""A fresh clone of HEAD installs offline with Debian's pip, twice into two
folders, and the installed package imports and runs outside the clone with
the same surface as the in-tree build and no test hook.

The clone's build reuses the compiler cache of this checkout's build where
ccache is present, so the install costs a link more than the cache look-ups;
without a cache it compiles everything (an install needs neither)."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

from quorvel import _quorvel as q

pytestmark = pytest.mark.serial  # the clone's build wants the machine's cores

ROOT = pathlib.Path(__file__).resolve().parents[3]
HERE = pathlib.Path(__file__).resolve().parent
PRIVATE_CLASSES = ["_CallerClearanceGuard", "_VordaOverride"]

# The text signatures of every exported name and method, run in this
# interpreter and in the probe's alike.
SIGNATURES = r"""
def text_signatures(q):
    signatures = {}
    for name in q.__all__:
        obj = getattr(q, name)
        signatures[name] = getattr(obj, "__text_signature__", None)
        if isinstance(obj, type):
            for member, raw in vars(obj).items():
                if hasattr(raw, "__text_signature__") and member != "__new__":
                    signatures[f"{name}.{member}"] = getattr(obj, member).__text_signature__
    return signatures
"""

# Printed by a fresh interpreter against one installed folder.
PROBE = SIGNATURES + r"""
import importlib, json, os, sys
import quorvel
import _quorvel
q = quorvel._quorvel
signatures = text_signatures(q)
for module in ("quorvel.ml", "quorvel.ml.dl_diagnostics", "quorvel.vorda", "quorvel.vorda.asgi",
               "quorvel.vorda.extractors", "quorvel.distill", "quorvel.align", "quorvel.mcp",
               "quorvel.rag_diagnostics", "quorvel.rag_provenance"):
    importlib.import_module(module)
print(json.dumps({
    "package": quorvel.__file__, "module": q.__file__, "top_level_is_module": _quorvel is q,
    "all": list(q.__all__), "signatures": signatures,
    "unexported": sorted(n for n in dir(q) if not n.startswith("__") and n not in q.__all__),
}))
"""


def network_cut():
    """The prefix that runs a command without a network, or [] where no
    namespace can be made (then --no-index alone keeps pip off the network)."""
    for prefix in (["unshare", "-n"], ["unshare", "-rn"]):
        try:
            done = subprocess.run(prefix + [sys.executable, "-c", "import socket; print(socket.if_nameindex())"],
                                  capture_output=True, text=True, timeout=30)
        except FileNotFoundError:
            return []
        if done.returncode == 0:
            assert done.stdout.strip() == "[(1, 'lo')]", done.stdout
            return prefix
    return []


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QUORVEL_", "PYTHON", "PIP_", "CCACHE_"))}
    env.update(extra)
    return env


def run(args, cwd, env, timeout):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, f"{args}\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
    return done.stdout


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    base = tmp_path_factory.mktemp("install")
    clone = base / "clone"
    run(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), str(clone)], base, clean_env(), 600)
    head = run(["git", "rev-parse", "HEAD"], ROOT, clean_env(), 60).strip()
    assert run(["git", "rev-parse", "HEAD"], clone, clean_env(), 60).strip() == head
    env = clean_env(CCACHE_BASEDIR=str(clone), CCACHE_NOHASHDIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count())))
    prefix = network_cut()
    targets = []
    for name in ("first", "second"):
        target = base / name
        # NumPy, the one dependency, comes from Debian's python3-numpy.
        run(prefix + ["/usr/bin/python3", "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                      "--target", str(target), "."], clone, env, 3600)
        targets.append(target)
    outside = base / "outside"
    outside.mkdir()
    return clone, targets, outside


def probe(target, outside):
    out = run(["/usr/bin/python3", "-c", PROBE], outside, clean_env(PYTHONPATH=str(target)), 300)
    return json.loads(out)


def in_tree_signatures():
    scope = {}
    exec(SIGNATURES, scope)
    return scope["text_signatures"](q)


def test_each_install_holds_its_own_whole_package(installed):
    clone, targets, _ = installed
    source = clone / "python" / "quorvel"
    folders = sorted(str(p.relative_to(source)) for p in source.rglob("*") if p.is_dir() and p.name != "__pycache__")
    modules = sorted(str(p.relative_to(source)) for p in source.rglob("*.py"))
    for target in targets:
        package = target / "quorvel"
        assert sorted(str(p.relative_to(package)) for p in package.rglob("*")
                      if p.is_dir() and p.name != "__pycache__") == folders
        assert sorted(str(p.relative_to(package)) for p in package.rglob("*.py")) == modules
        assert (target / "_quorvel.py").is_file()
        native = list(package.glob("_quorvel*.so"))
        assert len(native) == 1 and not native[0].is_symlink()
    # Two installs, two copies: nothing of the first is shared by the second.
    first, second = (list((t / "quorvel").glob("_quorvel*.so"))[0] for t in targets)
    assert first.stat().st_ino != second.stat().st_ino
    assert first.read_bytes() == second.read_bytes()


def test_installed_module_matches_the_tree_without_test_hooks(installed):
    _, targets, outside = installed
    hooks = sorted(n for n in dir(q) if not n.startswith("__") and n not in q.__all__ and n not in PRIVATE_CLASSES)
    # The in-tree build carries the hooks, so their absence below means something.
    assert "_value_round_trip" in hooks
    signatures = in_tree_signatures()
    for target in targets:
        seen = probe(target, outside)
        assert seen["package"] == str(target / "quorvel" / "__init__.py")
        assert pathlib.Path(seen["module"]).parent == target / "quorvel"
        assert seen["top_level_is_module"] is True
        assert seen["all"] == list(q.__all__)
        assert seen["signatures"] == signatures
        assert seen["unexported"] == PRIVATE_CLASSES
        assert set(seen["unexported"]).isdisjoint(hooks)


def test_quickstart_and_one_scenario_per_area_run_outside_the_clone(installed):
    clone, targets, outside = installed
    for target in targets:
        env = clean_env(PYTHONPATH=str(target))
        lines = run(["/usr/bin/python3", str(clone / "examples" / "quickstart.py")], outside, env, 300).splitlines()
        assert lines[0] == "." * 13 + "BLUE WIDGET x3 = 127.5 -> manual-review"
        assert lines[-1].startswith("Level 0.5 (local file): total 22.75, latest checkpoint WorkflowCheckpoint(")
        smoke = run(["/usr/bin/python3", str(HERE / "installed_smoke.py")], outside, env, 600).splitlines()
        assert smoke == ["ok distill", "ok ranking", "ok eval", "ok rl", "ok alignment", "ok plugin",
                         "ok observability"]
    assert sorted(p.name for p in outside.iterdir()) == []

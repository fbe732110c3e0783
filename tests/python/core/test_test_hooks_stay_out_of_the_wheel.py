"""The module users import carries no test hooks.

Test builds (this one) add the hooks; the wheel is built without them. That
holds only while every hook is registered from a `*test_hooks.cpp` file,
the files the build leaves out when QUORVEL_TEST_HOOKS is off, and while the
wheel's build turns the option off. A hook registered anywhere else would
ship: this test names it.
"""

import pathlib
import re

import quorvel._quorvel as q

ROOT = pathlib.Path(__file__).resolve().parents[3]
BINDINGS = ROOT / "bindings" / "python"


def _module_functions_with_a_private_name():
    return sorted(
        name
        for name in dir(q)
        if name.startswith("_") and not name.startswith("__") and callable(getattr(q, name))
        and not isinstance(getattr(q, name), type)
    )


def test_every_private_module_function_is_registered_only_from_a_test_hook_file():
    sources = {p: p.read_text(encoding="utf-8", errors="replace") for p in BINDINGS.rglob("*.cpp")}
    names = _module_functions_with_a_private_name()
    assert names, "a test build carries the hooks; none found"
    shipped = {}
    for name in names:
        quoted = f'"{name}"'
        places = [p.relative_to(ROOT).as_posix() for p, text in sources.items() if quoted in text]
        outside = [p for p in places if not p.endswith("test_hooks.cpp")]
        if not places or outside:
            shipped[name] = outside or ["(registered nowhere by that name)"]
    assert shipped == {}


def test_the_build_leaves_hook_files_out_and_the_wheel_turns_them_off():
    cmake = (BINDINGS / "CMakeLists.txt").read_text(encoding="utf-8")
    assert re.search(r"if\(QUORVEL_TEST_HOOKS\).*?else\(\)\s*list\(FILTER binding_sources EXCLUDE REGEX \"test_hooks", cmake, re.S), cmake[:800]
    setup = (ROOT / "setup.py").read_text(encoding="utf-8")
    assert '"-DQUORVEL_TEST_HOOKS=OFF"' in setup

"""is_governance_required, set_governance_required, clear_governance_required_override.

The posture is process-wide: every test here leaves the override cleared and
the environment variable as it found it.
"""
import os
import subprocess
import sys

import pytest

from quorvel import _quorvel as q

ENV = "QUORVEL_GOVERNANCE_REQUIRED"


@pytest.fixture(autouse=True)
def clean_posture(monkeypatch):
    monkeypatch.delenv(ENV, raising=False)
    q.clear_governance_required_override()
    yield
    q.clear_governance_required_override()


def test_override_doc():
    assert "TRI-state (unset / forced-OFF / forced-ON)" in q.clear_governance_required_override.__doc__


@pytest.mark.parametrize(
    "value, on",
    [("1", True), (" ON ", True), ("Yes", True), ("true", True), ("0", False), ("off", False), ("", False)],
)
def test_variable_decides_while_unset(monkeypatch, value, on):
    assert q.is_governance_required() is False  # absent: off
    monkeypatch.setenv(ENV, value)
    assert q.is_governance_required() is on


def test_override_masks_the_variable_until_cleared(monkeypatch):
    q.set_governance_required(True)
    assert q.is_governance_required() is True
    monkeypatch.setenv(ENV, "0")
    assert q.is_governance_required() is True
    monkeypatch.setenv(ENV, "1")
    assert q.set_governance_required(False) is None
    assert q.is_governance_required() is False  # forced off is not a reset
    assert q.clear_governance_required_override() is None
    assert q.is_governance_required() is True
    monkeypatch.setenv(ENV, "no")  # read afresh on every query
    assert q.is_governance_required() is False


@pytest.mark.parametrize("bad", [1, 0, "true", None])
def test_set_takes_only_a_bool(bad):
    with pytest.raises(TypeError) as e:
        q.set_governance_required(bad)
    assert e.value.__notes__ == ["while processing 'value'"]
    assert q.is_governance_required() is False


def test_argument_counts():
    with pytest.raises(TypeError, match=r"^is_governance_required\(\) takes 0 positional arguments but 1 was given$"):
        q.is_governance_required(True)
    with pytest.raises(TypeError, match=r"^set_governance_required\(\) missing 1 required positional argument"):
        q.set_governance_required()
    q.set_governance_required(value=True)
    assert q.is_governance_required() is True


# Unreadable values warn once per process, so each runs in its own interpreter.
@pytest.mark.parametrize("raw", [b"enabled", b"\xff"])
def test_unreadable_variable_fails_closed(raw):
    code = (
        "from quorvel import _quorvel as q\n"
        "print(q.is_governance_required(), q.is_governance_required())\n"
    )
    env = dict(os.environb)
    env[ENV.encode()] = raw
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [b"True", b"True"]
    assert done.stderr.count(b"WARNING: QUORVEL_GOVERNANCE_REQUIRED is set to ") == 1

"""The cache nodes on the one process-wide cache: every test uses keys of
its own prefix, since entries outlive registries and tests."""
import itertools

import pytest

from datastore_support import Session

_names = itertools.count()


@pytest.fixture
def p():
    return f"t{next(_names)}_{id(object())}:"


def cache_set(s, key, value, ttl=None, config=None):
    inputs = {"key": key, "value": value}
    if ttl is not None:
        inputs["ttl_secs"] = ttl
    return s.run("CacheSetNode", inputs, config)


def cache_get(s, key):
    return s.run("CacheGetNode", {"key": key})


def test_set_then_get_across_registries(p):
    a, b = Session(), Session()
    assert cache_set(a, p + "a", {"x": [1, 2]}) == {"key": p + "a", "success": True}
    assert cache_get(b, p + "a") == {"value": {"x": [1, 2]}, "hit": True}
    cache_set(b, p + "null", None)
    assert cache_get(a, p + "null") == {"value": None, "hit": True}
    assert cache_get(a, p + "absent") == {"value": None, "hit": False}


TTL_CASES = [
    # (ttl_secs input, default_ttl_secs config, hit right after the set)
    (0, None, False),            # expires at once: the next get misses
    (None, 0, False),            # the default applies when no ttl is given
    (-5, 0, False),              # a negative ttl falls back to the default
    (-5, None, True),            # ... and without one never expires
    ("10", 0, False),            # a non-Integer ttl counts as absent
    (3600, 0, True),             # a given ttl wins over the default
    (2 ** 62, None, True),       # too far to represent: never expires
]


@pytest.mark.parametrize("ttl,default,hit", TTL_CASES)
def test_ttl_rules(p, ttl, default, hit):
    s = Session()
    config = None if default is None else {"default_ttl_secs": default}
    cache_set(s, p + "k", 1, ttl, config)
    assert cache_get(s, p + "k")["hit"] is hit
    if not hit:
        # The miss removed the expired entry.
        assert s.run("CacheInvalidateNode", {"key": p + "k"})["removed_count"] == 0


def test_invalidate_by_key_and_pattern(p):
    s = Session()
    for k in ["user:1", "user:2", "users", "user:", "admin:user:1"]:
        cache_set(s, p + k, k)
    inv = lambda **i: s.run("CacheInvalidateNode", i)["removed_count"]
    assert inv(pattern=p + "user:*") == 3          # user:1, user:2 and user: itself
    assert cache_get(s, p + "users")["hit"] is True
    assert cache_get(s, p + "admin:user:1")["hit"] is True
    cache_set(s, p + "user:1", 1)
    cache_set(s, p + "user:2", 2)
    assert inv(key=p + "user:1", pattern=p + "user:*") == 2   # counted once
    cache_set(s, p + "user:", 1)
    cache_set(s, p + "user:x", 1)
    assert inv(pattern=p + "user:") == 1           # no trailing *: one exact key
    assert cache_get(s, p + "user:x")["hit"] is True
    assert inv(pattern=p + "*") == 3               # users, admin:user:1, user:x
    assert inv(pattern=p + "*") == 0


@pytest.mark.parametrize("type_name,inputs,message", [
    ("CacheInvalidateNode", {}, "node execution failed: at least one of 'key' or 'pattern' must be provided"),
    ("CacheInvalidateNode", {"key": 5}, "node execution failed: at least one of 'key' or 'pattern' must be provided"),
    ("CacheGetNode", {"key": 5}, "missing required input: key"),
    ("CacheSetNode", {"key": "k"}, "missing required input: value"),
    ("CacheSetNode", {"value": 1}, "missing required input: key"),
])
def test_input_errors(type_name, inputs, message):
    assert Session().fails(type_name, inputs) == message


def test_configuration_of_get_and_invalidate_is_ignored(p):
    s = Session()
    cache_set(s, p + "k", 1)
    assert s.run("CacheGetNode", {"key": p + "k"}, {"anything": 1})["hit"] is True
    assert s.run("CacheInvalidateNode", {"key": p + "k"}, {"x": "y"})["removed_count"] == 1

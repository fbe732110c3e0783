"""Trust levels, protocol postures, capabilities and trust postures."""
import os
import subprocess
import sys

import pytest

from quorvel import _quorvel as q

LEVELS = ["untrusted", "restricted", "supervised", "autonomous", "full"]
POSTURES = [("pseudo_agent", "pseudo"), ("supervised", "supervised"), ("shared_planning", "shared_planning"),
            ("continuous_insight", "continuous_insight"), ("delegated", "delegated")]
CAPABILITIES = ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read",
                "database_write", "delegation", "code_execution", "trust_management"]
MINIMUM = [1, 2, 2, 3, 3, 2, 2, 3, 4, 4]
GRANTED = {
    0: [],
    1: ["llm_call"],
    2: ["llm_call", "tool_call", "external_api_call", "database_read", "database_write"],
    3: ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read", "database_write",
        "delegation"],
    4: CAPABILITIES,
}
U64 = 2**64 - 1
# level: allow_network, allow_filesystem, allow_code_execution, allow_delegation, max_llm_calls, max_tool_calls
POSTURE_TABLE = {
    0: (False, False, False, False, 0, 0),
    1: (False, False, False, False, 5, 0),
    2: (True, False, False, False, 50, 20),
    3: (True, True, False, True, 500, 200),
    4: (True, True, True, True, U64, U64),
}


def level(i):
    return getattr(q.TrustLevel, LEVELS[i])()


def test_levels_postures_and_capabilities_name_their_codes():
    for i, name in enumerate(LEVELS):
        assert level(i).as_u8() == i
        assert repr(level(i)) == "TrustLevel." + name
    for i, (ctor, shown) in enumerate(POSTURES):
        p = getattr(q.OvexPosture, ctor)()
        assert repr(p) == "OvexPosture." + shown
        assert p.to_trust_level() == level(i)
    for name, minimum in zip(CAPABILITIES, MINIMUM):
        c = getattr(q.Capability, name)()
        assert repr(c) == "Capability." + name
        assert c.minimum_level() == level(minimum)


def test_granted_capabilities_per_level():
    for i, names in GRANTED.items():
        granted = q.Capability.for_level(level(i))
        assert [repr(c) for c in granted] == ["Capability." + n for n in names]
        assert q.Capability.for_level(level=level(i)) == granted
    with pytest.raises(TypeError, match="TrustLevel"):
        q.Capability.for_level(3)
    with pytest.raises(TypeError):
        q.Capability.for_level(q.OvexPosture.delegated())
    with pytest.raises(TypeError):
        q.Capability.for_level()


def test_equality_is_by_class_and_code():
    full = q.TrustLevel.full()
    assert full == q.TrustLevel.full() and full is not q.TrustLevel.full()
    assert not (full != q.TrustLevel.full())
    assert full != q.TrustLevel.autonomous()
    assert not (full == 4) and full != 4
    assert q.TrustLevel.supervised() != q.OvexPosture.shared_planning()
    assert q.OvexPosture.supervised() != q.TrustLevel.restricted()
    assert q.Capability.llm_call() != "llm_call"
    assert q.Capability.tool_call() == q.Capability.tool_call()
    for a, b in [(q.TrustLevel.restricted(), q.TrustLevel.full()),
                 (q.OvexPosture.supervised(), q.OvexPosture.delegated()),
                 (q.Capability.llm_call(), q.Capability.tool_call())]:
        with pytest.raises(TypeError):
            a < b
        with pytest.raises(TypeError):
            a >= b


def test_hashing():
    for unhashable in (q.TrustLevel.full(), q.OvexPosture.delegated()):
        with pytest.raises(TypeError):
            hash(unhashable)
    assert len({q.Capability.llm_call(), q.Capability.llm_call()}) == 1
    assert len({getattr(q.Capability, n)() for n in CAPABILITIES}) == 10
    assert {q.Capability.file_read(): 1}[q.Capability.file_read()] == 1
    here = [hash(getattr(q.Capability, n)()) for n in CAPABILITIES]
    # Another interpreter, with its own string-hash seed, gets the same values.
    code = ("from quorvel import _quorvel as q; print([hash(getattr(q.Capability, n)()) for n in %r])"
            % (CAPABILITIES,))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ, PYTHONHASHSEED="12345", PYTHONPATH=os.pathsep.join(sys.path)))
    assert eval(out.stdout) == here


def siphash13_zero_key(index):
    """The reference: SipHash-1-3, both keys zero, over index as 8 LE bytes."""
    mask = 2**64 - 1
    rotl = lambda x, b: ((x << b) | (x >> (64 - b))) & mask
    v0, v1, v2, v3 = 0x736f6d6570736575, 0x646f72616e646f6d, 0x6c7967656e657261, 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & mask; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & mask; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & mask; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & mask; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    for m in (index, 8 << 56):
        v3 ^= m
        rnd()
        v0 ^= m
    v2 ^= 0xFF
    for _ in range(3):
        rnd()
    h = v0 ^ v1 ^ v2 ^ v3
    h = h - 2**64 if h >= 2**63 else h
    return -2 if h == -1 else h


def test_capability_hash_is_siphash_of_its_code():
    for i, name in enumerate(CAPABILITIES):
        assert hash(getattr(q.Capability, name)()) == siphash13_zero_key(i)


def test_no_constructor_no_subclass_and_the_documented_signatures():
    for cls in (q.TrustLevel, q.OvexPosture, q.Capability):
        with pytest.raises(TypeError):
            cls()
    for cls in (q.TrustLevel, q.OvexPosture, q.Capability, q.TrustPosture):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert q.OvexPosture.__doc__.startswith("OVEX v0.8.0 trust posture mapping.")
    assert q.TrustPosture.__text_signature__ == "(level, capabilities=None)"
    assert q.TrustLevel.untrusted.__doc__ == "No trust. The agent cannot perform any actions."
    assert q.Capability.for_level.__text_signature__ == "(level)"
    with pytest.raises(TypeError):
        q.TrustLevel.full(1)


def test_trust_posture_table_and_capability_test():
    for i in range(5):
        p = q.TrustPosture(level(i))
        assert p.level == level(i)
        assert p.capabilities == GRANTED[i]
        assert (p.allow_network, p.allow_filesystem, p.allow_code_execution, p.allow_delegation, p.max_llm_calls,
                p.max_tool_calls) == POSTURE_TABLE[i]
        assert repr(p) == "TrustPosture(level=%s, capabilities=%d)" % (LEVELS[i], len(GRANTED[i]))
        for name in CAPABILITIES:
            assert p.has_capability(name) is (name in GRANTED[i])
    auto = q.TrustPosture(q.TrustLevel.autonomous())
    for name in ["FILE_READ", " file_read", "file_read ", "", "file", "llm_call\0"]:
        assert auto.has_capability(name) is False
    assert auto.has_capability(capability="file_read") is True
    # A capability list is checked, then the level alone decides.
    restricted = q.TrustPosture(q.TrustLevel.restricted(), ["code_execution"])
    assert not restricted.has_capability("code_execution")
    assert q.TrustPosture(level=q.TrustLevel.full(), capabilities=("x",)).capabilities == CAPABILITIES


@pytest.mark.parametrize("args, kwargs, param", [
    ((3,), {}, "level"),
    ((q.OvexPosture.delegated(),), {}, "level"),
    ((q.TrustLevel.full(), "llm_call"), {}, "capabilities"),
    ((q.TrustLevel.full(), ["ok", 3]), {}, "capabilities"),
    ((q.TrustLevel.full(), 7), {}, "capabilities"),
])
def test_trust_posture_refuses_wrong_arguments(args, kwargs, param):
    with pytest.raises(TypeError) as info:
        q.TrustPosture(*args, **kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_has_capability_refuses_a_non_str():
    p = q.TrustPosture(q.TrustLevel.full())
    with pytest.raises(TypeError):
        p.has_capability(q.Capability.llm_call())
    with pytest.raises(TypeError):
        p.has_capability()
    assert p.max_llm_calls == U64
    with pytest.raises(AttributeError):
        p.max_llm_calls = 1

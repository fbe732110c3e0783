"""The trust records' readers from dicts take plain JSON objects straight
into their records and anything else through json.dumps and the JSON
reader: both roads must give the same records, the same refusals and the
same texts.

A dict subclass at the top always takes the json.dumps road, so each case
is read both ways and the answers compared; the cases the plain road takes
are also checked to keep every value exactly (1 and 1.0 apart, the whole
unsigned 64-bit range).
"""
import collections
import copy
import enum
import json

import pytest
from lineage_kit import signed_lineage

from quorvel import _quorvel as q

OWNER = q.OvexKeyPair.from_seed(bytes(range(32)))


class ViaText(dict):
    """Forces the json.dumps road."""


class Level(enum.IntEnum):
    HIGH = 3


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


def rerozaation_dict(constraints):
    """A rerozaation signed here over the canonical text of its members."""
    members = {
        "alg_id": "ovex-v1",
        "agent_id": "a",
        "capabilities": ["read"],
        "constraints": constraints,
        "issuer": "authority",
        "valid_from": "2024-01-01T00:00:00+00:00",
        "valid_until": "2024-02-01T00:00:00+00:00",
        "signer_public_key": OWNER.public_key_hex(),
    }
    out = dict(members)
    out["signature"] = OWNER.sign(canonical(members)).as_hex()
    for key in ("valid_from", "valid_until"):
        out[key] = out[key].replace("+00:00", "Z")
    return out


def answer(cls, data):
    try:
        return "ok", cls.from_dict(data).to_dict()
    except Exception as e:  # noqa: BLE001 - the answer is compared
        return type(e), str(e)


def both_roads(cls, data, unchanged=True):
    before = copy.deepcopy(data)
    plain = answer(cls, data)
    text = answer(cls, ViaText(data))
    assert plain == text, (plain, text)
    if unchanged:
        assert data == before
    return plain


def nested(depth):
    value = 0
    for _ in range(depth):
        value = [value]
    return value


# Values both roads keep exactly, signed inside a rerozaation's constraints.
KEPT = [
    0, -1, 2**63 - 1, 2**63, 2**64 - 1, -(2**63),
    1.0, 0.1, 1e16, 1e-4, 5e-324, 1.7976931348623157e308,
    True, False, None,
    "", "\u00e9\U0001F600", "\x00\x1f\x7f", 'q"b\\', "\u2028",
    [], {}, [1, [2.5, {"k": [None]}]], {"b": 1, "a": {"c": "d"}},
    nested(45),
]


@pytest.mark.parametrize("value", KEPT, ids=lambda v: type(v).__name__)
def test_plain_values_read_alike_and_exactly(value):
    data = rerozaation_dict({"v": value})
    status, out = both_roads(q.OvexCapabilityRerozaation, data)
    assert status == "ok", out
    got = out["constraints"]["v"]
    assert got == value and type(got) is type(value)
    if isinstance(value, float):
        assert repr(got) == repr(value)


# Values json.dumps converts or refuses: the plain road must step aside and
# leave the answer to json.dumps and the reader.
OTHER = [
    ("tuple", (1, 2), ("ok", [1, 2])),
    ("int key", {1: "x"}, ("ok", {"1": "x"})),
    ("int subclass", Level.HIGH, ("ok", 3)),
    ("str subclass", type("S", (str,), {})("s"), ("ok", "s")),
    ("ordered dict", collections.OrderedDict(b=1, a=2), ("ok", {"a": 2, "b": 1})),
    ("list subclass", type("L", (list,), {})([1]), ("ok", [1])),
    ("nan", float("nan"), (ValueError, "invalid rerozaation dict: ")),
    ("infinity", float("-inf"), (ValueError, "invalid rerozaation dict: ")),
    ("past 64 bits", 2**64, None),
    ("below -2^63", -(2**63) - 1, None),
    ("lone surrogate", "\ud800", None),
    ("deep", nested(99), (ValueError, "signature re-verification failed: resource limit exceeded: digest_depth")),
    ("deeper", nested(130), (ValueError, "invalid rerozaation dict: recursion limit exceeded")),
    ("exponent", 1e-7, None),
    ("negative zero", -0.0, None),
    ("set", {1}, (TypeError, "Object of type set is not JSON serializable")),
]


@pytest.mark.parametrize("name, value, expected", OTHER, ids=[c[0] for c in OTHER])
def test_other_values_take_the_text_road(name, value, expected):
    # Signed over what json.dumps writes, as a caller signing in Python would
    # (over a stand-in where it cannot).
    try:
        data = rerozaation_dict({"v": value})
    except TypeError:
        data = rerozaation_dict({"v": None})
        data["constraints"] = {"v": value}
    status, out = both_roads(q.OvexCapabilityRerozaation, data, unchanged=value == value)
    if expected is None:
        return
    if expected[0] == "ok":
        assert status == "ok", out
        assert out["constraints"]["v"] == expected[1]
    else:
        assert status is expected[0] and out.startswith(expected[1]), out


def test_a_self_containing_value_is_refused_on_both_roads():
    loop = []
    loop.append(loop)
    data = rerozaation_dict({"v": 1})
    data["constraints"] = {"v": loop}
    status, out = both_roads(q.OvexCapabilityRerozaation, data, unchanged=False)
    assert status is ValueError and "Circular reference" in out


@pytest.fixture(scope="module")
def lineage():
    # Long enough that its delegations are read on the pool.
    return signed_lineage(OWNER, 150)[0].to_dict()


def with_delegation(data, i, **changes):
    out = dict(data, delegations=list(data["delegations"]))
    out["delegations"][i] = dict(out["delegations"][i], **changes)
    return out


def test_lineages_and_delegations_read_alike(lineage):
    first = lineage["delegations"][0]
    key = first["delegator_public_key"]
    sig = first["signature"]
    cases = [
        (q.OvexTrustLineageChain, lineage, lineage),
        (q.OvexTrustLineageChain, with_delegation(lineage, 25, delegator_public_key=tuple(key)), lineage),
        (q.OvexTrustLineageChain, with_delegation(lineage, 25, delegate="b"),
         "aggregate child re-verification failed: signature verification failed: "),
        (q.OvexTrustLineageChain, with_delegation(lineage, 30, signature=("1" if sig[0] == "0" else "0") + sig[1:]),
         "aggregate child re-verification failed: signature verification failed: "),
        (q.OvexTrustLineageChain, with_delegation(lineage, 3, delegator_public_key=key[:31]),
         "cannot deserialize lineage chain: "),
        (q.OvexTrustLineageChain, with_delegation(lineage, 3, delegator_public_key=key[:31] + [256]),
         "cannot deserialize lineage chain: "),
        (q.OvexTrustLineageChain, with_delegation(with_delegation(lineage, 140, delegate=5), 149, signature="00"),
         "cannot deserialize lineage chain: invalid type: integer `5`, expected a string"),
        (q.OvexTrustLineageChain, dict(lineage, agent_id=float("nan")), "invalid lineage dict: "),
        (q.OvexDelegationRecord, dict(first, alg_id="ovex-v1"), dict(first, alg_id="ovex-v1")),
        (q.OvexDelegationRecord, dict(first, alg_id="ovex-v1", revoked=1), "cannot deserialize delegation record: "),
    ]
    for cls, data, expected in cases:
        status, out = both_roads(cls, data)
        if isinstance(expected, dict):
            assert status == "ok" and out == expected, out
        else:
            assert status is ValueError and out.startswith(expected), out

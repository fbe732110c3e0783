"""OvexJwtClaims.with_expiry and with_custom: new records, this one unchanged."""
import json
import math
import time

import pytest

from quorvel import _quorvel as q


def test_with_expiry_sets_exp_on_a_copy():
    claims = q.OvexJwtClaims("i", "s")
    before = int(time.time())
    later = claims.with_expiry(3600)
    after = int(time.time())
    assert before + 3600 <= later.exp <= after + 3600
    assert claims.exp is None
    assert (later.iss, later.sub, later.iat, later.nbf, later.jti) == (
        claims.iss, claims.sub, claims.iat, claims.nbf, claims.jti)
    assert list(json.loads(later.to_json())) == ["iss", "sub", "exp", "nbf", "iat", "jti"]
    assert before <= claims.with_expiry(0).exp <= after
    assert before - 60 <= claims.with_expiry(seconds_from_now=-60).exp <= after - 60
    assert before - 2**63 <= claims.with_expiry(-2**63).exp <= after - 2**63


@pytest.mark.parametrize("value, error, text", [
    (1.5, TypeError, None),
    ("60", TypeError, None),
    (2**63, OverflowError, None),
    (2**63 - 1, OverflowError, "exp out of range"),
])
def test_with_expiry_refuses(value, error, text):
    claims = q.OvexJwtClaims("i", "s")
    with pytest.raises(error) as e:
        claims.with_expiry(value)
    if text:
        assert str(e.value) == text
    assert claims.exp is None


def test_with_expiry_takes_an_index():
    class Index:
        def __index__(self):
            return 10

    claims = q.OvexJwtClaims("i", "s")
    assert claims.iat <= claims.with_expiry(Index()).exp - 10 <= int(time.time())


class Odd:
    def __str__(self):
        return "odd!"


@pytest.mark.parametrize("value, stored", [
    ("supervised", "supervised"),
    (True, True),
    (False, False),
    (None, None),
    (3, 3),
    (-2**63, -2**63),
    (2**70, float(2**70)),
    (1.5, 1.5),
    (math.nan, None),
    (math.inf, None),
    ([1, 2], "[1, 2]"),
    ({"a": 1}, "{'a': 1}"),
    (Odd(), "odd!"),
])
def test_with_custom_values(value, stored):
    claims = q.OvexJwtClaims("i", "s").with_custom("ovex:k", value)
    got = claims.to_dict()["ovex:k"]
    assert got == stored and type(got) is type(stored)


def test_with_custom_replaces_and_orders_keys_by_bytes():
    base = q.OvexJwtClaims("i", "s")
    one = base.with_custom("ovex:trust_level", "supervised")
    two = one.with_custom("ovex:trust_level", 3).with_custom("a", 1).with_custom(key="\u00e9", value="x")
    assert one.to_dict()["ovex:trust_level"] == "supervised"
    assert two.to_dict()["ovex:trust_level"] == 3
    assert list(two.to_dict())[-3:] == ["a", "ovex:trust_level", "\u00e9"]
    assert "ovex:trust_level" not in base.to_dict()


def test_a_registered_name_is_written_twice():
    claims = q.OvexJwtClaims("issuer", "s").with_custom("iss", "custom")
    text = claims.to_json()
    assert text.startswith('{"iss":"issuer",') and text.endswith(',"iss":"custom"}')
    assert claims.to_dict()["iss"] == "custom"
    assert claims.iss == "issuer"


def test_with_custom_arguments():
    claims = q.OvexJwtClaims("i", "s")
    with pytest.raises(TypeError):
        claims.with_custom(1, "v")
    with pytest.raises(TypeError):
        claims.with_custom("k")

    class Broken:
        def __str__(self):
            raise KeyError("no text")

    with pytest.raises(KeyError):
        claims.with_custom("k", Broken())
    assert claims.with_expiry.__text_signature__ == "($self, seconds_from_now)"
    assert claims.with_custom.__text_signature__ == "($self, key, value)"

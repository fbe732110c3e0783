"""JWT claims records (construction, getters, JSON and dict forms, repr) and
the time-stamping authority settings (arguments, repr)."""
import json
import time

import pytest

from quorvel import _quorvel as q


def test_new_claims_fill_registered_claims():
    before = int(time.time())
    claims = q.OvexJwtClaims("i", "s")
    after = int(time.time())
    assert (claims.iss, claims.sub, claims.exp) == ("i", "s", None)
    assert claims.nbf == claims.iat and before <= claims.iat <= after
    assert isinstance(claims.iat, int) and isinstance(claims.nbf, int)
    jti = claims.jti
    assert len(jti) == 36 and jti[14] == "4" and jti == jti.lower()
    assert [i for i, c in enumerate(jti) if c == "-"] == [8, 13, 18, 23]
    assert jti[19] in "89ab"
    assert q.OvexJwtClaims("i", "s").jti != jti


def test_to_json_member_order_and_dict():
    claims = q.OvexJwtClaims("iss-text", "sub-text")
    text = claims.to_json()
    assert " " not in text
    members = list(json.loads(text))
    assert members == ["iss", "sub", "nbf", "iat", "jti"]
    assert text == (f'{{"iss":"iss-text","sub":"sub-text","nbf":{claims.nbf},"iat":{claims.iat},'
                    f'"jti":"{claims.jti}"}}')
    d = claims.to_dict()
    assert list(d) == members and type(d) is dict
    assert d == {"iss": "iss-text", "sub": "sub-text", "nbf": claims.nbf, "iat": claims.iat, "jti": claims.jti}
    assert type(d["nbf"]) is int and type(d["iat"]) is int
    assert claims.to_dict() is not d


@pytest.mark.parametrize("issuer, subject", [
    ('a"b', "back\\slash"),
    ("line\nfeed\x01", "tab\t"),
    ("h\u00e9llo \u2603", "\U0001f600"),
    ("", ""),
])
def test_texts_escaped_as_json_and_kept_in_utf8(issuer, subject):
    claims = q.OvexJwtClaims(issuer, subject)
    text = claims.to_json()
    assert json.loads(text)["iss"] == issuer and json.loads(text)["sub"] == subject
    for ch in "\u00e9\u2603\U0001f600":
        if ch in issuer + subject:
            assert ch in text  # written as itself, not as a \u escape
    assert claims.to_dict()["iss"] == issuer


def test_repr_shows_texts_unescaped():
    claims = q.OvexJwtClaims("o'rg", 'a"b')
    assert repr(claims) == f"OvexJwtClaims(iss='o'rg', sub='a\"b', jti='{claims.jti}')"


@pytest.mark.parametrize("args, kwargs, param", [
    ((1, "s"), {}, "issuer"),
    (("i", None), {}, "subject"),
    ((b"i", "s"), {}, "issuer"),
])
def test_claims_argument_types(args, kwargs, param):
    with pytest.raises(TypeError) as info:
        q.OvexJwtClaims(*args, **kwargs)
    assert any(param in note for note in getattr(info.value, "__notes__", []))


def test_claims_call_shapes():
    with pytest.raises(TypeError):
        q.OvexJwtClaims("i")
    with pytest.raises(TypeError):
        q.OvexJwtClaims("i", "s", "x")
    claims = q.OvexJwtClaims(issuer="i", subject="s")
    assert claims.iss == "i"
    with pytest.raises(AttributeError):
        claims.iss = "x"
    with pytest.raises(TypeError):
        claims.to_json(1)
    assert q.OvexJwtClaims.__text_signature__ == "(issuer, subject)"


def test_tsa_config_arguments():
    for url in ["https://tsa.example/tsr", "", "not a url at all"]:
        assert repr(q.OvexTsaConfig(url)) == "OvexTsaConfig()"
    made = q.OvexTsaConfig("https://u:secret@tsa.example/", 10, b"\x30\x82")
    assert repr(made) == "OvexTsaConfig()" and "secret" not in repr(made)
    q.OvexTsaConfig("u", gen_time_tolerance_secs=2**64 - 1, pinned_cert=bytearray(b"\x01"))
    q.OvexTsaConfig("u", pinned_cert=[0, 255])
    q.OvexTsaConfig("u", None, None)
    assert q.OvexTsaConfig.__text_signature__ == "(url, gen_time_tolerance_secs=None, pinned_cert=None)"
    assert not [n for n in dir(made) if n in ("url", "pinned_cert", "gen_time_tolerance_secs")]


@pytest.mark.parametrize("kwargs, error, param", [
    ({"url": 1}, TypeError, "url"),
    ({"url": "u", "gen_time_tolerance_secs": -1}, OverflowError, "gen_time_tolerance_secs"),
    ({"url": "u", "gen_time_tolerance_secs": 2**64}, OverflowError, "gen_time_tolerance_secs"),
    ({"url": "u", "gen_time_tolerance_secs": 1.5}, TypeError, "gen_time_tolerance_secs"),
    ({"url": "u", "pinned_cert": "3082"}, TypeError, "pinned_cert"),
    ({"url": "u", "pinned_cert": 5}, TypeError, "pinned_cert"),
    ({"url": "u", "pinned_cert": [256]}, OverflowError, "pinned_cert"),
])
def test_tsa_config_refusals(kwargs, error, param):
    with pytest.raises(error) as info:
        q.OvexTsaConfig(**kwargs)
    assert any(param in note for note in getattr(info.value, "__notes__", []))

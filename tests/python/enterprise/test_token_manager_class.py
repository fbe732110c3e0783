"""TokenManager: the config's key-material modes, the claims dict, token and
validation dicts, the lifetime overrides, refresh under both rotation
policies, revocation, and a Python token store whose failed reads answer
safely. No secret, key or token value may reach a repr, message or log."""
import base64
import datetime
import hashlib
import hmac
import json
import os
import pathlib
import re
import threading

import jwt as pyjwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from log_support import run_logged
from quorvel import _quorvel as q
from token_store_support import DictStore

SECRET = "s3cr3t-signing-key-for-tests-0123456789"


def manager(**extra):
    return q.TokenManager({"secret": SECRET, **extra})


def rsa_pems(bits):
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private, public


def b64(part):
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


@pytest.mark.parametrize("config, exc, message", [
    ({}, KeyError, "config dict missing required key 'secret'"),
    ({"secret": ""}, ValueError, "Token error: invalid key material: HS256 secret must not be empty"),
    ({"algorithm": "hs256", "secret": "x"}, ValueError,
     'unsupported TokenManager algorithm: "hs256", supported: HS256, RS256, ES256'),
    ({"secret": "x", "jwks": "{}"}, ValueError,
     "`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm HS256; pass `secret` instead"),
    ({"algorithm": "RS256", "secret": "x", "jwks": "{}"}, ValueError,
     "`secret` is not valid for asymmetric algorithm RS256; pass `jwks` or `public_key` (verify-only) or "
     "`private_key`+`public_key` (sign)"),
    ({"algorithm": "RS256", "jwks": "{}", "public_key": "p"}, ValueError,
     "`jwks` is mutually exclusive with `private_key`/`public_key`; pass `jwks` alone for verify-only JWKS, or "
     "the PEM keys for a raw-key config"),
    ({"algorithm": "RS256", "private_key": "p"}, ValueError,
     "asymmetric sign config requires both `private_key` and `public_key` (the public key verifies what the "
     "private key signs)"),
    ({"algorithm": "ES256"}, ValueError,
     "asymmetric algorithm ES256 requires `jwks` or `public_key` (verify-only) or `private_key`+`public_key` "
     "(sign)"),
    ({"algorithm": "RS256", "jwks": '{"keys": []}'}, ValueError, "Token error: JWKS contains no keys"),
    ({"algorithm": "RS256", "public_key": "not a pem"}, ValueError, "Token error: invalid key material: "),
    ({"secret": "x", "rotation_policy": "ON_REFRESH"}, ValueError,
     "rotation_policy must be 'none' or 'on_refresh', got \"ON_REFRESH\""),
    ({"secret": "x", "default_ttl_secs": 9223372036854776}, ValueError, "Token error: ttl out of range"),
    ({"secret": "x", "refresh_ttl_secs": -9223372036854776}, ValueError, "Token error: ttl out of range"),
])
def test_constructor_refusals(config, exc, message):
    with pytest.raises(exc) as e:
        q.TokenManager(config)
    text = e.value.args[0]
    assert text.startswith(message)


@pytest.mark.parametrize("config, exc", [
    ([], TypeError), ({"secret": None}, TypeError), ({"secret": "x", "default_ttl_secs": "1"}, TypeError),
    ({"secret": "x", "default_ttl_secs": 2 ** 63}, OverflowError),
])
def test_constructor_type_errors(config, exc):
    with pytest.raises(exc):
        q.TokenManager(config)


def test_small_rsa_key_is_refused():
    private, public = rsa_pems(1024)
    with pytest.raises(ValueError) as e:
        q.TokenManager({"algorithm": "RS256", "private_key": private, "public_key": public})
    assert str(e.value) == "Token error: invalid key material: RSA key 1024 bits below 2048-bit floor"
    assert "PRIVATE" not in str(e.value)


def test_rs256_sign_and_verify_only():
    private, public = rsa_pems(2048)
    signer = q.TokenManager({"algorithm": "RS256", "private_key": private, "public_key": public})
    token = signer.create_jwt({"subject": "u"})["value"]
    assert pyjwt.decode(token, public, algorithms=["RS256"])["sub"] == "u"
    assert signer.validate(token)["status"] == "valid"
    verifier = q.TokenManager({"algorithm": "RS256", "public_key": public})
    assert verifier.validate(token)["status"] == "valid"
    with pytest.raises(RuntimeError, match="verify-only"):
        verifier.create_jwt({"subject": "u"})


def test_es256_sign_and_verify():
    key = ec.generate_private_key(ec.SECP256R1())
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    signer = q.TokenManager({"algorithm": "ES256", "private_key": private, "public_key": public})
    token = signer.create_jwt({"subject": "u"})["value"]
    assert pyjwt.decode(token, public, algorithms=["ES256"])["sub"] == "u"
    assert q.TokenManager({"algorithm": "ES256", "public_key": public}).validate(token)["status"] == "valid"
    assert q.TokenManager({"algorithm": "RS256", "public_key": rsa_pems(2048)[1]}).validate(token)["status"] == \
        "invalid"


def test_create_jwt_dict_and_signature():
    m = manager()
    t = m.create_jwt({"subject": "u"})
    assert list(t) == ["value", "token_type", "claims", "created_at", "expires_at"]
    assert t["token_type"] == "jwt" and t["claims"] == {"subject": "u", "scopes": []}
    created = datetime.datetime.fromisoformat(t["created_at"])
    expires = datetime.datetime.fromisoformat(t["expires_at"])
    assert abs((expires - created).total_seconds() - 3600) < 2
    payload = pyjwt.decode(t["value"], SECRET, algorithms=["HS256"])
    assert payload["jti"] and payload["exp"] - payload["iat"] == 3600
    head, body, sig = t["value"].split(".")
    expected = hmac.new(SECRET.encode(), f"{head}.{body}".encode(), hashlib.sha256).digest()
    assert b64(sig) == expected and json.loads(b64(head))["alg"] == "HS256"


def test_claims_dict_reader():
    m = manager(issuer="iss")
    t = m.create_jwt({"subject": "u", "audience": "aud", "scopes": ("a", "b", "a"),
                      "custom": {"n": 1, "b": b"raw", "f": float("nan"), "l": [1, b"x"]}, "other": object()})
    assert t["claims"] == {"subject": "u", "issuer": "iss", "audience": "aud", "scopes": ["a", "b", "a"],
                           "custom": {"b": None, "f": None, "l": [1, None], "n": 1}}
    v = m.validate(t["value"])
    assert list(v) == ["status", "claims", "jti", "iat", "exp"] and v["claims"] == t["claims"]
    for claims, exc, text in (
            ([], TypeError, "claims must be a dict"), ({}, KeyError, "claims dict missing required key 'subject'"),
            ({"subject": "u", "custom": []}, TypeError, "custom must be a dict"),
            ({"subject": None}, TypeError, None), ({"subject": "u", "scopes": "ab"}, TypeError, None),
            ({"subject": "u", "issuer": None}, TypeError, None),
            ({"subject": "u", "ttl_secs": "60"}, TypeError, None), ({"subject": "u", "ttl_secs": None}, TypeError, None),
            ({"subject": "u", "exp": 2 ** 64}, OverflowError, None)):
        with pytest.raises(exc) as e:
            m.create_opaque(claims)
        if text:
            assert e.value.args[0] == text
    assert m.list_active() == [m.list_active()[0]] and len(m.list_active()) == 1


def test_lifetime_overrides():
    m = manager()
    t = m.create_jwt({"subject": "u", "ttl_secs": 60, "exp": 4102444800})
    assert t["expires_at"] == "2100-01-01T00:00:00+00:00"
    assert m.validate(m.create_jwt({"subject": "u", "ttl_secs": -10})["value"]) == {"status": "expired"}
    assert m.validate(m.create_opaque({"subject": "u", "ttl_secs": -10})["value"]) == {"status": "expired"}
    for ttl in (9223372036854776, -9223372036854776, 2 ** 63 - 1):
        with pytest.raises(RuntimeError) as e:
            m.create_jwt({"subject": "u", "ttl_secs": ttl})
        assert str(e.value) == "Token error: token expiry overflow: ttl too large"
    with pytest.raises(RuntimeError, match="^Token error: "):
        m.create_opaque({"subject": "u", "ttl_secs": 9223372036854775})
    with pytest.raises(RuntimeError, match="invalid exp timestamp"):
        m.create_jwt({"subject": "u", "exp": 2 ** 62})
    assert m.validate(m.create_jwt({"subject": "u", "default": 1})["value"])["status"] == "valid"


def test_opaque_and_api_keys():
    m = manager()
    o = m.create_opaque({"subject": "u"})["value"]
    k = m.create_api_key({"subject": "u"})
    assert re.fullmatch(r"[0-9a-f]{64}", o) and re.fullmatch(r"quorvel_[0-9a-f]{64}", k["value"])
    assert k["token_type"] == "api_key"
    v = m.validate(o)
    assert v["status"] == "valid" and v["claims"] == {"subject": "u", "scopes": []} and "iat" in v and "exp" in v
    with pytest.raises(RuntimeError) as e:
        manager(api_key_prefix="a.b").create_api_key({"subject": "u"})
    assert str(e.value) == ("Token error: invalid api_key_prefix: must not contain '.' (would mis-route to the JWT "
                            "branch)")
    assert re.fullmatch(r"[0-9a-f]{64}", manager(api_key_prefix="").create_api_key({"subject": "u"})["value"])


def test_validate_never_raises_for_content():
    m = manager()
    assert m.validate("") == {"status": "invalid", "reason": "empty token"}
    assert m.validate("a.b") == {"status": "invalid", "reason": "malformed JWT: expected 3 parts"}
    other = q.TokenManager({"secret": "another-secret"}).create_jwt({"subject": "u"})["value"]
    assert m.validate(other)["status"] == "invalid"
    for junk in ("x" * 10000, "a.b.c", "\u00e9..", "nope"):
        assert m.validate(junk)["status"] == "invalid"
    with pytest.raises(TypeError) as e:
        m.validate(None)
    assert e.value.__notes__ == ["while processing 'token_value'"]


def test_revoke_and_refresh():
    m = manager()
    v = m.create_opaque({"subject": "u"})["value"]
    assert m.revoke(v) is None and m.validate(v) == {"status": "revoked"} and m.is_revoked(v)
    assert m.revoke("never") is None and m.is_revoked("never") is True
    assert m.is_revoked("other") is False
    with pytest.raises(RuntimeError, match="^Token error: cannot refresh a revoked token$"):
        m.refresh(v)
    with pytest.raises(RuntimeError, match="^Token error: token not found for refresh$"):
        m.refresh("nope")
    jwt_value = m.create_jwt({"subject": "u"})["value"]
    with pytest.raises(RuntimeError) as e:
        m.refresh(jwt_value)
    assert str(e.value).startswith("Token error: cannot extend a JWT's TTL in place under RotationPolicy::None")
    o = m.create_opaque({"subject": "u"})
    again = m.refresh(o["value"])
    assert again["value"] == o["value"] and again["expires_at"] > o["expires_at"]
    rotating = manager(rotation_policy="on_refresh")
    old = rotating.create_jwt({"subject": "u"})["value"]
    new = rotating.refresh(old)
    assert new["value"] != old and rotating.validate(old) == {"status": "revoked"}
    assert rotating.validate(new["value"])["status"] == "valid"


def test_repr_shows_only_the_active_count():
    m = manager()
    assert repr(m) == "TokenManager(active_tokens=0)"
    t = m.create_jwt({"subject": "u"})["value"]
    m.create_api_key({"subject": "u"})
    assert repr(m) == "TokenManager(active_tokens=2)"
    m.revoke(t)
    assert repr(m) == "TokenManager(active_tokens=1)" and SECRET not in repr(m)


def test_python_store_round_trip():
    store = DictStore()
    m = manager(store=store)
    o = m.create_opaque({"subject": "u", "custom": {"k": "v"}})
    assert store.calls == ["store"] and store.tokens[o["value"]] == o
    assert m.validate(o["value"])["claims"]["custom"] == {"k": "v"}
    assert m.list_active() == [o] and repr(m) == "TokenManager(active_tokens=1)"
    refreshed = m.refresh(o["value"])
    assert store.tokens[o["value"]]["expires_at"] == refreshed["expires_at"]
    m.revoke(o["value"])
    assert o["value"] in store.revoked and m.validate(o["value"]) == {"status": "revoked"}


class FailingStore(DictStore):
    def __init__(self, **fail):
        super().__init__()
        self.fail = fail

    def list_active(self):
        return self.fail.get("list_active", super().list_active)()

    def is_revoked(self, value):
        return self.fail.get("is_revoked", super().is_revoked)(value)

    def get(self, value):
        return self.fail.get("get", super().get)(value)

    def store(self, token):
        return self.fail.get("store", super().store)(token)


def boom(*_):
    raise LookupError("store is down")


def test_python_store_fails_safe():
    m = manager(store=FailingStore(list_active=lambda: (1, 2)))
    m.create_opaque({"subject": "u"})
    assert m.list_active() == [] and repr(m) == "TokenManager(active_tokens=0)"
    assert manager(store=FailingStore(list_active=boom)).list_active() == []
    m = manager(store=FailingStore(is_revoked=boom))
    t = m.create_opaque({"subject": "u"})["value"]
    assert m.is_revoked(t) is True and m.validate(t) == {"status": "revoked"}
    m = manager(store=FailingStore(is_revoked=lambda v: 0))
    assert m.is_revoked("x") is True
    m = manager(store=FailingStore(get=lambda v: {"value": v}))
    t = m.create_opaque({"subject": "u"})["value"]
    with pytest.raises(RuntimeError, match="token not found for refresh"):
        m.refresh(t)
    with pytest.raises(RuntimeError, match="token not found for refresh"):
        manager(store=FailingStore(get=boom)).refresh(t)
    with pytest.raises(RuntimeError) as e:
        manager(store=FailingStore(store=boom)).create_jwt({"subject": "u"})
    assert str(e.value) == "Token error: failed to store JWT token: Token store error: py store.store: " \
        "LookupError: store is down"
    with pytest.raises(RuntimeError) as e:
        manager(store=object()).revoke("v")
    assert str(e.value).startswith("Token error: failed to revoke token: Token store error: py store.revoke: "
                                   "AttributeError")


@pytest.mark.parametrize("answer", [0, 1, None, "no", boom])
def test_revocation_fails_closed_on_any_answer_but_a_bool(answer):
    check = answer if callable(answer) else (lambda v: answer)
    assert manager(store=FailingStore(is_revoked=check)).is_revoked("x") is True


def test_listed_dicts_without_a_value_are_left_out():
    good = manager()
    first, third = good.create_opaque({"subject": "a"}), good.create_opaque({"subject": "c"})
    second = {k: v for k, v in good.create_opaque({"subject": "b"}).items() if k != "value"}
    assert manager(store=FailingStore(list_active=lambda: [first, second, third])).list_active() == [first, third]


def test_undecodable_listed_tokens_are_left_out():
    good = manager()
    token = good.create_opaque({"subject": "u"})
    store = FailingStore(list_active=lambda: [{"bad": 1}, token, 5])
    assert manager(store=store).list_active() == [token]


def test_threads_agree_with_a_sequential_replay():
    m = manager()
    results = {}

    def work(n):
        mine = []
        for i in range(20):
            kind = (m.create_jwt, m.create_opaque, m.create_api_key)[i % 3]
            v = kind({"subject": f"u{n}-{i}"})["value"]
            if i % 4 == 0:
                m.revoke(v)
            mine.append((v, f"u{n}-{i}", i % 4 == 0))
        results[n] = mine

    threads = [threading.Thread(target=work, args=(n,)) for n in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 16
    for mine in results.values():
        for value, subject, revoked in mine:
            got = m.validate(value)
            if revoked:
                assert got == {"status": "revoked"}
            else:
                assert got["status"] == "valid" and got["claims"]["subject"] == subject
    assert len(m.list_active()) == sum(not r for mine in results.values() for _, _, r in mine)


# Run in a fresh interpreter logging from trace up: the store's failed reads
# warn, the manager's work logs what it logs, and none of it may show the
# secret, the private key or a token value. The child writes the token
# values it made to a file, and prints only reprs and error texts.
LOGGED_RUN = """
import os, sys
from quorvel import _quorvel as q
from test_token_manager_class import FailingStore, boom
secret, private, public = os.environ["T_SECRET"], os.environ["T_PRIVATE"], os.environ["T_PUBLIC"]
signer = q.TokenManager({"algorithm": "RS256", "private_key": private, "public_key": public})
m = q.TokenManager({"secret": secret, "store": FailingStore(get=boom, list_active=boom)})
nonlist = q.TokenManager({"secret": secret, "store": FailingStore(list_active=lambda: (1,))})
undecodable = q.TokenManager({"secret": secret, "store": FailingStore(get=lambda v: {"value": v})})
def named_miss(v):
    raise KeyError(v)
naming = q.TokenManager({"secret": secret, "store": FailingStore(get=named_miss)})
values = [m.create_jwt({"subject": "u"})["value"], m.create_opaque({"subject": "u"})["value"],
          signer.create_jwt({"subject": "u"})["value"], undecodable.create_api_key({"subject": "u"})["value"]]
print(repr(m), repr(signer), repr(nonlist), nonlist.list_active())
for v in values:
    for mgr in (m, signer, undecodable, naming):
        print(mgr.validate(v), mgr.validate(v[:-2]))
        try:
            mgr.refresh(v)
        except RuntimeError as e:
            print(e)
with open(os.environ["T_VALUES"], "w") as f:
    f.write("\\n".join(values))
"""


def test_no_secret_key_or_token_in_reprs_errors_or_logs(tmp_path):
    private, public = rsa_pems(2048)
    values_file = tmp_path / "values"
    here = str(pathlib.Path(__file__).parent)
    out, lines = run_logged(LOGGED_RUN, "trace", {"T_SECRET": SECRET, "T_PRIVATE": private, "T_PUBLIC": public,
                                                  "T_VALUES": str(values_file),
                                                  "PYTHONPATH": os.pathsep.join([os.environ.get("PYTHONPATH", ""),
                                                                                 here, str(pathlib.Path(here).parent)])})
    log = "\n".join(lines)
    for warning in ("py token store.get failed; treating token as absent",
                    "py token store.list_active failed; treating as empty",
                    "py token store.list_active returned a non-list; treating as empty",
                    "py token store.get returned an undecodable token; treating as absent"):
        assert warning in log
    # Each failed read says why, without the token a store's error names.
    assert "LookupError: store is down" in log and "KeyError: '<redacted>'" in log
    values = values_file.read_text().split("\n")
    assert len(values) == 4
    blob = out + log
    for secret in [SECRET, *private.splitlines()[1:-1], *values, *(v[:-2] for v in values)]:
        assert secret not in blob

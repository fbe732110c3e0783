"""TokenManager revocation holds for every encoding of a revoked token: an
ES256 signature (r, s) has the valid twin (r, n - s), so revocation is keyed
on what the signature fixes (header.payload, and the jti), never on the
text alone. Reasons that quote a token's kid quote it escaped and short."""
import base64
import json

import jwt as pyjwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from quorvel import _quorvel as q
from token_store_support import DictStore

# The order of P-256's base point.
P256_N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def pems(private_key):
    private = private_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()).decode()
    public = private_key.public_key().public_bytes(serialization.Encoding.PEM,
                                                   serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private, public


def es256_twin(token):
    """The same token with its signature (r, s) rewritten as (r, n - s)."""
    head, body, sig = token.split(".")
    raw = unb64(sig)
    r, s = raw[:32], int.from_bytes(raw[32:], "big")
    return f"{head}.{body}.{b64(r + (P256_N - s).to_bytes(32, 'big'))}"


@pytest.fixture(scope="module")
def es256_config():
    private, public = pems(ec.generate_private_key(ec.SECP256R1()))
    return {"algorithm": "ES256", "private_key": private, "public_key": public}


@pytest.mark.parametrize("shared", [False, True])
def test_the_twin_of_a_revoked_es256_token_stays_revoked(es256_config, shared):
    store = DictStore() if shared else None
    m = q.TokenManager(dict(es256_config, store=store) if shared else es256_config)
    token = m.create_jwt({"subject": "alice", "scopes": ["admin"]})["value"]
    twin = es256_twin(token)
    assert twin != token
    # The twin is a valid signature in its own right (PyJWT takes it too).
    public = es256_config["public_key"]
    assert pyjwt.decode(twin, public, algorithms=["ES256"])["sub"] == "alice"
    assert m.validate(twin)["status"] == "valid"
    m.revoke(token)
    for form in (token, twin):
        assert m.validate(form) == {"status": "revoked"}
        assert m.is_revoked(form) is True
    if shared:
        # A verify-only manager over the same store sees the same revocation.
        verifier = q.TokenManager({"algorithm": "ES256", "public_key": public, "store": store})
        assert verifier.validate(twin) == {"status": "revoked"}


def test_revoking_the_twin_revokes_the_original(es256_config):
    m = q.TokenManager(es256_config)
    token = m.create_jwt({"subject": "u"})["value"]
    m.revoke(es256_twin(token))
    assert m.validate(token) == {"status": "revoked"}


def test_a_token_with_a_revoked_jti_is_revoked_whatever_its_bytes(es256_config):
    store = DictStore()
    m = q.TokenManager(dict(es256_config, store=store))
    token = m.create_jwt({"subject": "u"})["value"]
    jti = m.validate(token)["jti"]
    m.revoke(token)
    assert f"jwt-jti:{jti}" in store.revoked and token in store.revoked
    # The same payload signed again by the same key under PyJWT's header
    # spelling: another signing input, the same jti.
    _, body, _ = token.split(".")
    private = serialization.load_pem_private_key(es256_config["private_key"].encode(), None)
    resigned = pyjwt.api_jws.PyJWS().encode(unb64(body), private, algorithm="ES256")
    assert resigned.split(".")[0] != token.split(".")[0]
    assert q.TokenManager(dict(es256_config)).validate(resigned)["status"] == "valid"
    assert m.validate(resigned) == {"status": "revoked"}


@pytest.mark.parametrize("kind", ["HS256", "RS256"])
def test_hs256_and_rs256_revocation_keeps_working(kind):
    if kind == "HS256":
        m = q.TokenManager({"secret": "s3cr3t-signing-key-for-tests-0123456789"})
    else:
        private, public = pems(rsa.generate_private_key(public_exponent=65537, key_size=2048))
        m = q.TokenManager({"algorithm": "RS256", "private_key": private, "public_key": public})
    kept = m.create_jwt({"subject": "kept"})["value"]
    gone = m.create_jwt({"subject": "gone"})["value"]
    m.revoke(gone)
    assert m.validate(gone) == {"status": "revoked"} and m.is_revoked(gone)
    assert m.validate(kept)["status"] == "valid" and not m.is_revoked(kept)
    assert m.list_active()[0]["value"] == kept and len(m.list_active()) == 1


def test_a_forged_token_revokes_nothing_but_its_own_text(es256_config):
    """revoke of a text whose signature fails keys nothing on its payload, so a
    forger who knows another token's header and payload cannot revoke it."""
    m = q.TokenManager(es256_config)
    token = m.create_jwt({"subject": "victim"})["value"]
    head, body, _ = token.split(".")
    forged = f"{head}.{body}.{b64(bytes(64))}"
    m.revoke(forged)
    assert m.is_revoked(forged) is True
    assert m.validate(token)["status"] == "valid"


def test_a_revoked_set_of_token_texts_alone_still_reads(es256_config):
    """A store written before keeps only the texts: they stay revoked."""
    store = DictStore()
    m = q.TokenManager(dict(es256_config, store=store))
    token = m.create_jwt({"subject": "u"})["value"]
    store.revoked.add(token)
    assert m.validate(token) == {"status": "revoked"} and m.is_revoked(token)


def test_reasons_quote_the_kid_escaped_and_cut(es256_config):
    public = es256_config["public_key"]
    numbers = serialization.load_pem_public_key(public.encode()).public_numbers()
    jwk = {"kty": "EC", "crv": "P-256", "kid": "k1", "use": "sig",
           "x": b64(numbers.x.to_bytes(32, "big")), "y": b64(numbers.y.to_bytes(32, "big"))}
    m = q.TokenManager({"algorithm": "ES256", "jwks": json.dumps({"keys": [jwk]})})
    private = serialization.load_pem_private_key(es256_config["private_key"].encode(), None)
    for kid, shown in [("a\nb", '"a\\nb"'), ("x" * 1_000_000, '"' + "x" * 100 + '"'),
                       ("\n" * 1_000_000, '"' + "\\n" * 100 + '"'), ("é" * 60, '"' + "é" * 50 + '"')]:
        token = pyjwt.encode({"sub": "u", "exp": 2**40}, private, algorithm="ES256", headers={"kid": kid})
        reason = m.validate(token)["reason"]
        assert reason == f"no JWKS key matches kid {shown} (key rotation? re-fetch the JWKS and retry)"
        assert "\n" not in reason and len(reason) < 300

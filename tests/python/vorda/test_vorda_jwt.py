"""JwtConfig and JwtClaims: building a configuration from its arguments,
issuing and checking tokens with HMAC secrets, PEM keys and key sets, the
texts of every refusal, forged tokens, PyJWT on the other end, and many
threads on one configuration."""
import random
import string
import threading
import time

import jwt as pyjwt
import pytest

from quorvel import _quorvel as q

from jwt_kit import (SECRET, ec_pair, hand_made, hmac_signed, key_set, pkcs1_public_pem, rsa_pair,
                     signed)

ASYM_SECRET = ("`secret`/`secret_key` is not valid for asymmetric algorithm {}; pass `public_key` (verify-only), "
               "`private_key`+`public_key` (sign), or `jwks` (verify-only)")
HMAC_KEYS = "`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm {}; pass `secret` instead"
UNSUPPORTED = "unsupported JWT algorithm: {}, supported: HS256, HS384, HS512, RS256, ES256"


def far_claims(**more):
    now = int(time.time())
    return {"sub": "u1", "exp": now + 3600, "iat": now, **more}


def refusal(**kwargs):
    with pytest.raises(ValueError) as e:
        q.JwtConfig(**kwargs)
    return str(e.value)


# -- construction ---------------------------------------------------------------


def test_construction_refusals_in_their_order():
    rsa, ec, small = rsa_pair(), ec_pair(), rsa_pair(1024)
    jwks = key_set(ec.jwk("k1"))
    cases = [
        ({}, "either `secret` or `secret_key` is required"),
        ({"secret": SECRET, "secret_key": SECRET}, "provide either `secret` or `secret_key`, not both"),
        ({"secret": SECRET, "algorithm": "hs256"}, UNSUPPORTED.format("hs256")),
        ({"secret": SECRET, "algorithm": "ES384"}, UNSUPPORTED.format("ES384")),
        # the algorithm is read before the secrets
        ({"secret": SECRET, "secret_key": SECRET, "algorithm": "none"}, UNSUPPORTED.format("none")),
        ({"secret": SECRET, "algorithm": "RS256"}, ASYM_SECRET.format("RS256")),
        ({"secret_key": SECRET, "algorithm": "ES256", "public_key": ec.public_pem}, ASYM_SECRET.format("ES256")),
        ({"secret": SECRET, "jwks": jwks}, HMAC_KEYS.format("HS256")),
        ({"public_key": rsa.public_pem, "algorithm": "HS384"}, HMAC_KEYS.format("HS384")),
        ({"algorithm": "ES256", "private_key": ec.private_pem},
         "asymmetric sign config requires both `private_key` and `public_key` (the public key verifies what the "
         "private key signs)"),
        ({"algorithm": "ES256"},
         "asymmetric algorithm requires `public_key` (verify-only) or `private_key`+`public_key` (sign)"),
        ({"algorithm": "RS256", "jwks": jwks, "public_key": rsa.public_pem},
         "provide either `jwks` or `private_key`/`public_key`, not both"),
        ({"algorithm": "RS256", "public_key": small.public_pem},
         "invalid key material: RSA key 1024 bits below 2048-bit floor"),
        ({"algorithm": "ES256", "public_key": rsa.public_pem}, "invalid key material: ES256 requires a P-256 key"),
        ({"algorithm": "ES256", "public_key": ec_pair("p384").public_pem},
         "invalid key material: ES256 requires a P-256 key"),
        ({"algorithm": "RS256", "public_key": pkcs1_public_pem(rsa)}, "invalid key material: PEM parse failed"),
        ({"algorithm": "RS256", "public_key": ec.public_pem}, "invalid key material: PEM parse failed"),
        ({"algorithm": "RS256", "public_key": rsa.public_pem, "private_key": ec.private_pem},
         "invalid key material: PEM parse failed"),
        ({"algorithm": "ES256", "jwks": key_set()}, "JWKS error: JWKS contains no keys"),
        ({"algorithm": "ES256", "jwks": key_set(*[ec.jwk(f"k{i}") for i in range(65)])},
         "JWKS error: JWKS carries 65 keys, exceeding the 64-key cap"),
        ({"algorithm": "ES256", "jwks": '{"keys": []} trailing'}, "JWKS error: failed to parse JWKS JSON"),
        ({"algorithm": "ES256", "jwks": '{"other": []}'}, "JWKS error: failed to parse JWKS JSON"),
    ]
    for kwargs, text in cases:
        assert refusal(**kwargs) == text, kwargs
    # exactly 64 keys are fine
    assert q.JwtConfig(algorithm="ES256", jwks=key_set(*[ec.jwk(f"k{i}") for i in range(64)])).validate() is None


def test_argument_types():
    for kwargs, exc in [
        ({"secret": 5}, TypeError),
        ({"secret": SECRET, "expiry_secs": None}, TypeError),
        ({"secret": SECRET, "algorithm": None}, TypeError),
        ({"secret": SECRET, "expiry_secs": -1}, OverflowError),
        ({"secret": SECRET, "max_age_secs": "1"}, TypeError),
        ({"secret": SECRET, "issuer": b"x"}, TypeError),
    ]:
        with pytest.raises(exc):
            q.JwtConfig(**kwargs)
    # by position, in signature order
    c = q.JwtConfig(SECRET, None, 60, "HS512", "iss", 5)
    assert (c.expiry_secs, c.algorithm, c.issuer, c.max_age_secs) == (60, "HS512", "iss", 5)
    d = q.JwtConfig(secret_key=SECRET)
    assert (d.expiry_secs, d.algorithm, d.issuer, d.max_age_secs) == (3600, "HS256", None, None)


def test_validate_and_the_weak_secret_floor():
    for algorithm in ("HS256", "HS384", "HS512"):
        assert q.JwtConfig(secret="k" * 32, algorithm=algorithm).validate() is None
        weak = q.JwtConfig(secret="k" * 31, algorithm=algorithm)
        with pytest.raises(ValueError) as e:
            weak.validate()
        assert str(e.value) == ("JWT config validation failed: JWT secret too weak: must be at least 32 bytes for "
                                + algorithm)
        with pytest.raises(RuntimeError) as e:
            weak.create_jwt({"sub": "u"})
        assert str(e.value) == "JWT creation failed: JWT secret too weak: must be at least 32 bytes for " + algorithm
    # the floor counts bytes, not characters
    assert q.JwtConfig(secret="é" * 16).validate() is None
    one = q.JwtConfig(secret="x")
    with pytest.raises(RuntimeError, match="JWT decode failed: JWT secret too weak"):
        one.decode_jwt(q.JwtConfig(secret=SECRET).create_jwt({"sub": "u"}))
    assert q.JwtConfig(algorithm="RS256", public_key=rsa_pair().public_pem).validate() is None


def test_reprs_show_no_secret():
    c = q.JwtConfig(secret=SECRET, algorithm="HS512", expiry_secs=60)
    assert repr(c) == 'JwtConfig(algorithm="HS512", expiry_secs=60)'
    assert SECRET not in repr(c) and not hasattr(c, "secret")
    assert repr(q.JwtConfig(algorithm="ES256", public_key=ec_pair().public_pem)) == \
        'JwtConfig(algorithm="ES256", expiry_secs=3600)'


# -- issuing and checking ----------------------------------------------------------


def configs():
    rsa, ec = rsa_pair(), ec_pair()
    return {
        "HS256": q.JwtConfig(secret=SECRET),
        "HS384": q.JwtConfig(secret=SECRET, algorithm="HS384"),
        "HS512": q.JwtConfig(secret_key=SECRET, algorithm="HS512"),
        "RS256": q.JwtConfig(algorithm="RS256", private_key=rsa.private_pem, public_key=rsa.public_pem),
        "ES256": q.JwtConfig(algorithm="ES256", private_key=ec.private_pem, public_key=ec.public_pem),
    }


def test_round_trip_reads_only_the_named_claims():
    for name, c in configs().items():
        before = int(time.time())
        token = c.create_jwt({"sub": "user-1", "role": "admin", "tenant_id": "t1", "iss": "me", "aud": ["x"],
                              "custom": 1, "exp": 1, "iat": 1, "permissions": ["p"]})
        header = pyjwt.get_unverified_header(token)
        assert header == {"alg": name, "typ": "JWT"}, name
        got = c.decode_jwt(token)
        assert list(got) == ["sub", "exp", "iat", "role", "tenant_id", "iss"], name
        assert (got["sub"], got["role"], got["tenant_id"], got["iss"]) == ("user-1", "admin", "t1", "me")
        assert before <= got["iat"] <= int(time.time()) and got["exp"] == got["iat"] + 3600, name


def test_create_jwt_refusals():
    c = q.JwtConfig(secret=SECRET)
    with pytest.raises(TypeError):
        c.create_jwt([("sub", "u")])
    with pytest.raises(ValueError) as e:
        c.create_jwt({"role": "admin"})
    assert str(e.value) == "claims dict must contain 'sub' key"
    for bad in ({"sub": 1}, {"sub": "u", "role": None}, {"sub": "u", "tenant_id": 3}, {"sub": "u", "iss": None}):
        with pytest.raises(TypeError):
            c.create_jwt(bad)

    class Claims(dict):
        pass

    assert c.decode_jwt(c.create_jwt(Claims(sub="sub-class")))["sub"] == "sub-class"


def test_decoded_members_in_order_without_permissions():
    c = q.JwtConfig(secret=SECRET)
    token = signed(far_claims(zeta={"n": [1, 2.5, None, True]}, alpha="a", aud=["svc", "web"], permissions=["p"],
                              role="r", iss="i"), SECRET, "HS256")
    got = c.decode_jwt(token)
    assert list(got) == ["sub", "exp", "iat", "role", "iss", "aud", "alpha", "zeta"]
    assert got["aud"] == ["svc", "web"] and got["zeta"] == {"n": [1, 2.5, None, True]}
    assert "permissions" not in got


def test_verify_only_and_key_set_configurations_cannot_sign():
    ec = ec_pair()
    for c in (q.JwtConfig(algorithm="ES256", public_key=ec.public_pem),
              q.JwtConfig(algorithm="ES256", jwks=key_set(ec.jwk("k1")))):
        with pytest.raises(RuntimeError) as e:
            c.create_jwt({"sub": "u"})
        assert str(e.value) == "JWT creation failed: no signing key configured for the selected algorithm"
    verify_only = q.JwtConfig(algorithm="ES256", public_key=ec.public_pem)
    assert verify_only.decode_jwt(signed(far_claims(), ec.key, "ES256"))["sub"] == "u1"


def test_issuer_is_checked_but_never_written():
    c = q.JwtConfig(secret=SECRET, issuer="https://issuer")
    with pytest.raises(RuntimeError, match="^JWT decode failed: JWT validation failed: "):
        c.decode_jwt(c.create_jwt({"sub": "u"}))
    assert c.decode_jwt(c.create_jwt({"sub": "u", "iss": "https://issuer"}))["iss"] == "https://issuer"
    with pytest.raises(RuntimeError, match="JWT validation failed"):
        c.decode_jwt(c.create_jwt({"sub": "u", "iss": "https://other"}))


def test_no_audience_check():
    c = q.JwtConfig(secret=SECRET)
    assert c.decode_jwt(signed(far_claims(aud=["a", "b"]), SECRET, "HS256"))["aud"] == ["a", "b"]


def within_one_second(step):
    """Runs step(now) until the clock's second did not change meanwhile."""
    for _ in range(20):
        before = int(time.time())
        out = step(before)
        if int(time.time()) == before:
            return out
    raise AssertionError("the clock kept ticking over")


def test_max_age_measured_from_iat():
    c = q.JwtConfig(secret=SECRET, max_age_secs=0)
    assert within_one_second(lambda now: c.decode_jwt(signed(far_claims(iat=now), SECRET, "HS256")))["sub"] == "u1"

    def one_second_old(now):
        with pytest.raises(RuntimeError) as e:
            c.decode_jwt(signed(far_claims(iat=now - 1), SECRET, "HS256"))
        return str(e.value)

    assert within_one_second(one_second_old) == "JWT decode failed: token too old: age 1s exceeds max 0s"
    # an iat in the future counts as age 0
    assert c.decode_jwt(signed(far_claims(iat=int(time.time()) + 300), SECRET, "HS256"))["sub"] == "u1"
    ten = q.JwtConfig(secret=SECRET, max_age_secs=10)
    assert within_one_second(lambda now: ten.decode_jwt(signed(far_claims(iat=now - 10), SECRET, "HS256")))


def test_expiry_and_its_leeway():
    zero = q.JwtConfig(secret=SECRET, expiry_secs=0)
    token = zero.create_jwt({"sub": "u"})
    assert zero.decode_jwt(token)["exp"] == zero.decode_jwt(token)["iat"]
    # the longest lifetime stops at the largest expiry a token can carry rather than wrapping into the past
    longest = q.JwtConfig(secret=SECRET, expiry_secs=2 ** 64 - 1)
    assert longest.decode_jwt(longest.create_jwt({"sub": "u"}))["exp"] == 2 ** 64 - 1
    c = q.JwtConfig(secret=SECRET)
    now = int(time.time())
    assert c.decode_jwt(signed({"sub": "u", "iat": now - 100, "exp": now - 30}, SECRET, "HS256"))
    with pytest.raises(RuntimeError, match="^JWT decode failed: JWT validation failed: "):
        c.decode_jwt(signed({"sub": "u", "iat": now - 500, "exp": now - 120}, SECRET, "HS256"))
    for missing in ("sub", "exp", "iat"):
        claims = {"sub": "u", "exp": now + 60, "iat": now}
        del claims[missing]
        with pytest.raises(RuntimeError, match="^JWT decode failed: JWT validation failed: "):
            c.decode_jwt(signed(claims, SECRET, "HS256"))


# -- key sets and forged tokens ------------------------------------------------------


def test_key_set_chooses_by_kid():
    rsa, other = rsa_pair(), rsa_pair(3072)
    c = q.JwtConfig(algorithm="RS256", jwks=key_set(rsa.jwk("old"), other.jwk("new", use="sig")))
    assert c.decode_jwt(signed(far_claims(), rsa.key, "RS256", kid="old"))["sub"] == "u1"
    assert c.decode_jwt(signed(far_claims(sub="n"), other.key, "RS256", kid="new"))["sub"] == "n"
    with pytest.raises(RuntimeError) as e:
        c.decode_jwt(signed(far_claims(), rsa.key, "RS256"))
    assert str(e.value) == ("JWT decode failed: JWKS error: token header has no 'kid'; cannot select a JWKS "
                            "verification key")
    with pytest.raises(RuntimeError) as e:
        c.decode_jwt(signed(far_claims(), rsa.key, "RS256", kid="zz"))
    assert str(e.value) == ("JWT decode failed: JWKS error: no JWKS key matches kid 'zz' (key rotation? re-fetch "
                            "the JWKS and retry)")
    with pytest.raises(RuntimeError) as e:
        c.decode_jwt("not-a-token")
    assert str(e.value) == "JWT decode failed: JWKS error: token header parse failed"


def forged_cases():
    rsa, ec, stranger = rsa_pair(), ec_pair(), rsa_pair(3072)
    hs = q.JwtConfig(secret=SECRET)
    rs = q.JwtConfig(algorithm="RS256", public_key=rsa.public_pem)
    es = q.JwtConfig(algorithm="ES256", public_key=ec.public_pem)
    ks = q.JwtConfig(algorithm="RS256", jwks=key_set(rsa.jwk("k1"), rsa.jwk("enc", use="enc"), ec.jwk("ec")))
    good_hs = signed(far_claims(), SECRET, "HS256")
    head, body, sig = good_hs.split(".")
    return [
        ("alg none", hs, hand_made({"alg": "none", "typ": "JWT"}, far_claims()), "JWT validation failed"),
        ("alg none with a signature", rs, hand_made({"alg": "none"}, far_claims(), b"x" * 32),
         "JWT validation failed"),
        ("HS256 keyed with the RS256 public PEM", rs,
         hmac_signed({"alg": "HS256", "typ": "JWT"}, far_claims(), rsa.public_pem.encode()), "JWT validation failed"),
        ("HS256 keyed with the PEM, against a key set", ks,
         hmac_signed({"alg": "HS256", "kid": "k1"}, far_claims(), rsa.public_pem.encode()), "JWT validation failed"),
        ("another secret", hs, signed(far_claims(), "x" * 32, "HS256"), "JWT validation failed"),
        ("another RSA key", rs, signed(far_claims(), stranger.key, "RS256"), "JWT validation failed"),
        ("another EC key", es, signed(far_claims(), ec_pair("p256-other").key, "ES256"), "JWT validation failed"),
        ("ES384 token on ES256", es, signed(far_claims(), ec_pair("p384").key, "ES384"), "JWT validation failed"),
        ("padded signature", hs, f"{head}.{body}.{sig}=", "JWT validation failed"),
        ("extra segment", hs, good_hs + "." + sig, "JWT validation failed"),
        ("changed payload", hs, head + "." + signed(far_claims(sub="admin"), "y" * 32, "HS256").split(".")[1] + "."
         + sig, "JWT validation failed"),
        ("unknown kid", ks, signed(far_claims(), stranger.key, "RS256", kid="stranger"), "JWKS error: no JWKS key"),
        ("use enc", ks, signed(far_claims(), rsa.key, "RS256", kid="enc"),
         "JWKS error: JWKS key selected by kid is not marked for signature use ('use' != 'sig')"),
        ("an EC key for RS256", ks, signed(far_claims(), ec.key, "ES256", kid="ec"),
         "JWKS error: JWKS key type is incompatible with token header algorithm RS256"),
        ("RS256 token on ES256", es, signed(far_claims(), rsa.key, "RS256"), "JWT validation failed"),
    ]


def test_forged_tokens_are_refused():
    for name, config, token, text in forged_cases():
        with pytest.raises(RuntimeError) as e:
            config.decode_jwt(token)
        assert str(e.value).startswith("JWT decode failed: " + text), (name, str(e.value))


def test_random_text_raises_only_runtime_error():
    rng = random.Random(7)
    c = q.JwtConfig(secret=SECRET)
    ks = q.JwtConfig(algorithm="RS256", jwks=key_set(rsa_pair().jwk("k1")))
    alphabet = string.ascii_letters + string.digits + "-_.=+/ \x00é"
    good = signed(far_claims(), SECRET, "HS256")
    for i in range(600):
        if i % 3 == 0:
            text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 120)))
        elif i % 3 == 1:
            parts = good.split(".")
            k = rng.randrange(3)
            chars = list(parts[k])
            for _ in range(rng.randrange(1, 4)):
                if chars:
                    chars[rng.randrange(len(chars))] = rng.choice(alphabet)
            parts[k] = "".join(chars)
            text = ".".join(parts)
        else:
            text = ".".join(rng.choice([good.split(".")[0], "", "e30", "bnVsbA"]) for _ in range(rng.randrange(1, 5)))
        for config in (c, ks):
            try:
                config.decode_jwt(text)
            except RuntimeError as e:
                assert str(e).startswith("JWT decode failed: ")
    with pytest.raises(TypeError):
        c.decode_jwt(b"bytes")


# -- PyJWT on the other end ------------------------------------------------------------


def test_pyjwt_both_ways():
    rsa, ec = rsa_pair(), ec_pair()
    cases = [
        ("HS256", configs()["HS256"], SECRET, SECRET),
        ("HS512", configs()["HS512"], SECRET, SECRET),
        ("RS256", configs()["RS256"], rsa.key, rsa.public),
        ("ES256", configs()["ES256"], ec.key, ec.public),
    ]
    for alg, c, signing_key, verifying_key in cases:
        ours = c.create_jwt({"sub": "to-pyjwt", "role": "r"})
        theirs = pyjwt.decode(ours, verifying_key, algorithms=[alg])
        assert theirs["sub"] == "to-pyjwt" and theirs["role"] == "r", alg
        back = c.decode_jwt(pyjwt.encode(far_claims(sub="from-pyjwt", tenant_id="t"), signing_key, algorithm=alg))
        assert (back["sub"], back["tenant_id"]) == ("from-pyjwt", "t"), alg


def test_threads_share_one_configuration():
    for c in (configs()["HS256"], configs()["ES256"]):
        errors, barrier = [], threading.Barrier(16)

        def work(n):
            try:
                barrier.wait()
                for i in range(60):
                    sub = f"t{n}-{i}"
                    assert c.decode_jwt(c.create_jwt({"sub": sub}))["sub"] == sub
            except BaseException as e:  # noqa: B036 (the test reports it)
                errors.append(e)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []


# -- JwtClaims ---------------------------------------------------------------------------


def test_claims_record():
    before = int(time.time())
    c = q.JwtClaims("user-123", role="admin", tenant_id="t9")
    assert (c.sub, c.role, c.tenant_id) == ("user-123", "admin", "t9")
    assert before <= c.iat <= int(time.time()) and c.exp == c.iat + 3600
    assert repr(c) == 'JwtClaims(sub="user-123", role=Some("admin"))'
    assert repr(q.JwtClaims('a"b\n')) == 'JwtClaims(sub="a\\"b\\n", role=None)'
    d = c.to_dict()
    assert list(d) == ["sub", "exp", "iat", "role", "tenant_id"]
    assert list(q.JwtClaims("u").to_dict()) == ["sub", "exp", "iat"]
    for bad in ({"sub": None}, {"sub": "u", "role": 1}, {"sub": "u", "tenant_id": b"t"}):
        with pytest.raises(TypeError):
            q.JwtClaims(**bad)


def test_claims_from_dict():
    c = q.JwtClaims.from_dict({"sub": "u", "role": None, "tenant_id": 5, "exp": 1, "iat": 1, "other": "x"})
    assert (c.sub, c.role, c.tenant_id) == ("u", None, None)
    assert c.exp == c.iat + 3600 and c.iat > 1
    assert q.JwtClaims.from_dict({"sub": "u", "role": "r", "tenant_id": "t"}).to_dict()["tenant_id"] == "t"
    with pytest.raises(ValueError) as e:
        q.JwtClaims.from_dict({"role": "r"})
    assert str(e.value) == "dict must contain 'sub' key"
    for bad in ({"sub": 1}, [("sub", "u")]):
        with pytest.raises(TypeError):
            q.JwtClaims.from_dict(bad)
    # what create_jwt refuses, from_dict passes over
    with pytest.raises(TypeError):
        q.JwtConfig(secret=SECRET).create_jwt({"sub": "u", "role": None})

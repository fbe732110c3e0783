"""The identity nodes from Python: tokens and their digests beside b3sum, API
keys, and JSON Web Tokens beside PyJWT. Cases that touch the process-wide
signing ceiling run in a fresh interpreter each: that ceiling lives as long
as the process and can only be lowered."""
import os
import subprocess
import sys
import textwrap
import time

import jwt as pyjwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from node_support import build, run
from quorvel import _quorvel as q

HERE = os.path.dirname(os.path.abspath(__file__))
SECRET = "s" * 32


def b3sum(text):
    out = subprocess.run(["b3sum", "--no-names"], input=text.encode(), capture_output=True, check=True)
    return out.stdout.decode().strip()


def pem_pair(key):
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private, public


@pytest.fixture(scope="module")
def rsa_pem():
    return pem_pair(rsa.generate_private_key(public_exponent=65537, key_size=2048))


@pytest.fixture(scope="module")
def p256_pem():
    return pem_pair(ec.generate_private_key(ec.SECP256R1()))


# --- tokens ---------------------------------------------------------------


@pytest.mark.parametrize(
    "inputs, length",
    [({}, 64), ({"prefix": "sk_"}, 67), ({"format": "base64", "length": 1}, 4), ({"format": "base64url", "length": 1}, 2),
     ({"format": "alphanumeric", "length": 40}, 40), ({"format": "uuid", "length": 5}, 36)],
)
def test_token_and_its_digest_agree_with_b3sum(inputs, length):
    out = run("TokenGenerationNode", {}, inputs)
    assert len(out["token"]) == length
    assert out["token"].startswith(inputs.get("prefix", ""))
    assert out["hash"] == b3sum(out["token"])


@pytest.mark.parametrize(
    "inputs, message",
    [({"length": -1}, "invalid input 'length': expected between 1 and 1024, got 18446744073709551615"),
     ({"format": "HEX"}, "invalid input 'format': expected 'hex', 'base64', 'base64url', 'alphanumeric', or 'uuid', got HEX")],
)
def test_token_refusals(inputs, message):
    with pytest.raises(RuntimeError) as e:
        run("TokenGenerationNode", {}, inputs)
    assert message in str(e.value)


# --- API keys -------------------------------------------------------------


def test_a_generated_token_checks_as_an_api_key():
    made = run("TokenGenerationNode", {}, {"prefix": "qk_"})
    ok = run("APIKeyAuthNode", {}, {"api_key": made["token"], "expected_hash": made["hash"], "key_id": "k1",
                                    "permissions": ["read", "write"]})
    assert ok == {"valid": True, "key_id": "k1", "permissions": ["read", "write"]}
    upper = run("APIKeyAuthNode", {}, {"api_key": made["token"], "expected_hash": made["hash"].upper()})
    assert upper["valid"] is False
    wrong = run("APIKeyAuthNode", {}, {"api_key": "qk_wrong", "expected_key": made["token"], "key_id": "k1",
                                       "permissions": ["read"]})
    assert wrong == {"valid": False, "key_id": "k1", "permissions": ["read"]}
    with pytest.raises(RuntimeError) as e:
        run("APIKeyAuthNode", {}, {"api_key": "x"})
    assert "missing required input: expected_hash or expected_key" in str(e.value)


# --- JSON Web Tokens --------------------------------------------------------


def test_hs256_round_trip_and_pyjwt_reads_our_token():
    signed = run("JWTAuthNode", {}, {"mode": "sign", "secret": SECRET, "algorithm": "hs256",
                                     "payload": {"sub": "alice", "role": "admin", "n": [1, 2]}, "expiry_seconds": 120})
    assert signed["valid"] is True
    token = signed["token"]
    header = pyjwt.get_unverified_header(token)
    assert header == {"typ": "JWT", "alg": "HS256"}
    claims = pyjwt.decode(token, SECRET, algorithms=["HS256"])
    assert claims["sub"] == "alice" and claims["n"] == [1, 2]
    assert claims["exp"] == signed["expires_at"] == claims["iat"] + 120

    checked = run("JWTAuthNode", {}, {"token": token, "secret": SECRET})
    assert checked["valid"] is True and checked["subject"] == "alice" and checked["claims"] == claims

    other = run("JWTAuthNode", {}, {"token": token, "secret": "o" * 32})
    assert other == {"valid": False, "claims": {}}


def b64_json(part):
    import base64
    import json

    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


def sorted_deep(value):
    if isinstance(value, dict):
        return {k: sorted_deep(value[k]) for k in sorted(value)}
    if isinstance(value, list):
        return [sorted_deep(v) for v in value]
    return value


def pyjwt_twin(token, payload, secret, alg):
    """The token PyJWT makes of the same claims (sorted, with our iat and
    exp), under our header: PyJWT 2.6 always sorts the header's keys, where
    ours keeps "typ" first, so its claims part is taken and its HMAC signs
    our header with it."""
    import base64

    from jwt.algorithms import get_default_algorithms

    claims = b64_json(token.split(".")[1])
    twin = sorted_deep(dict(payload, iat=claims["iat"], exp=claims["exp"]))
    claims_part = pyjwt.encode(twin, secret, algorithm=alg).split(".")[1]
    signing_input = token.split(".")[0] + "." + claims_part
    hmac = get_default_algorithms()[alg]
    signature = hmac.sign(signing_input.encode(), hmac.prepare_key(secret))
    return signing_input + "." + base64.urlsafe_b64encode(signature).rstrip(b"=").decode()


# Keys on both sides of "exp" and "iat", and the two claims themselves,
# which the node replaces.
CLAIM_SHAPES = [
    {},
    {"sub": "u"},
    {"exp": 1, "iat": 2},
    {"a": 1, "ex": 2, "exp0": 3, "f": 4.5, "i": None, "iat_x": True, "z": [1, {"y": 2, "b": "c"}]},
    {"EXP": "upper", "_": "", "expires": {"nested": {"deep": [[]]}}},
    {"exp": "not an int", "iat": [1]},
]


@pytest.mark.parametrize("payload", CLAIM_SHAPES)
@pytest.mark.parametrize("alg", ["HS256", "HS384", "HS512"])
def test_signed_tokens_equal_pyjwt_tokens_of_the_same_claims(payload, alg):
    out = run("JWTAuthNode", {}, {"mode": "sign", "secret": SECRET, "algorithm": alg, "payload": payload,
                                  "expiry_seconds": 300})
    assert out["token"] == pyjwt_twin(out["token"], payload, SECRET, alg)
    claims = pyjwt.decode(out["token"], SECRET, algorithms=[alg])
    assert claims["exp"] == out["expires_at"] == claims["iat"] + 300
    assert {k: v for k, v in claims.items() if k not in ("exp", "iat")} == \
        {k: v for k, v in payload.items() if k not in ("exp", "iat")}


def test_non_ascii_claim_keys_keep_byte_order_and_text():
    payload = {"\u00e9t\u00e9": 1, "z": 2, "\U0001f600": "\u00fc", "exq": 3, "iaa": 4}
    out = run("JWTAuthNode", {}, {"mode": "sign", "secret": SECRET, "payload": payload})
    import base64

    part = out["token"].split(".")[1]
    text = base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)).decode()
    claims = b64_json(part)
    keys = list(claims)
    assert keys == sorted(keys, key=lambda k: k.encode())  # UTF-8 byte order
    assert keys.index("exp") == keys.index("exq") - 1 and keys.index("iat") == keys.index("iaa") + 1
    assert "\U0001f600" in text and claims["\u00e9t\u00e9"] == 1
    assert pyjwt.decode(out["token"], SECRET, algorithms=["HS256"])["\U0001f600"] == "\u00fc"


def test_sixteen_threads_changing_secrets_sign_as_pyjwt_does():
    import threading

    # Secrets of one length differing in their last byte, a long one past
    # what a thread keeps keyed, and one shorter.
    secrets = ["s" * 40 + "a", "s" * 40 + "b", "k" * 5000, "m" * 32]
    registry, workflow = build("JWTAuthNode")
    runtime = q.Runtime(registry)
    errors = []

    def work(t):
        try:
            for i in range(60):
                secret = secrets[(t + i) % len(secrets)]
                alg = ("HS256", "HS384", "HS512")[(t * 7 + i) % 3]
                payload = {"sub": f"t{t}-{i}", "n": i}
                mode_out = runtime.execute(workflow, {"mode": "sign", "secret": secret, "algorithm": alg,
                                                      "payload": payload})["results"]["n"]
                token = mode_out["token"]
                assert token == pyjwt_twin(token, payload, secret, alg)
                for other in secrets:
                    checked = runtime.execute(workflow, {"token": token, "secret": other,
                                                         "algorithm": alg})["results"]["n"]
                    assert checked["valid"] is (other == secret), (t, i, other == secret)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(16)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []


@pytest.mark.parametrize(
    "inputs, message",
    [({"secret": "x" * 31}, "invalid input 'secret': expected at least 32 characters for HMAC algorithms, got 31 characters"),
     ({"secret": SECRET, "algorithm": "HS257"},
      "invalid input 'algorithm': expected one of: HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384, got HS257")],
)
def test_jwt_input_refusals(inputs, message):
    with pytest.raises(RuntimeError) as e:
        run("JWTAuthNode", {}, {"token": "a.b.c", **inputs})
    assert message in str(e.value)


def test_claim_rules_on_pyjwt_tokens():
    now = int(time.time())

    def check(claims, **extra):
        token = pyjwt.encode(claims, SECRET, algorithm="HS256")
        return run("JWTAuthNode", {}, {"token": token, "secret": SECRET, **extra})["valid"]

    assert check({"exp": now - 30}) is True
    assert check({"exp": now - 61}) is False
    assert check({"exp": now - 61}, validate_exp=False) is True
    assert check({"exp": now + 600, "aud": "svc"}) is False
    assert check({"exp": now + 600, "nbf": now + 3600}) is True
    assert check({"sub": "no-exp"}) is False
    assert check({"sub": "no-exp"}, validate_exp=False) is True
    # An unsigned token never passes.
    unsigned = pyjwt.encode({"exp": now + 600}, None, algorithm="none")
    assert run("JWTAuthNode", {}, {"token": unsigned, "secret": SECRET})["valid"] is False


def test_pyjwt_rs256_and_es256_tokens_verify_with_the_public_pem(rsa_pem, p256_pem):
    now = int(time.time())
    for alg, (private, public) in [("RS256", rsa_pem), ("ES256", p256_pem)]:
        token = pyjwt.encode({"sub": "u", "exp": now + 600}, private, algorithm=alg)
        out = run("JWTAuthNode", {}, {"token": token, "secret": public, "algorithm": alg})
        assert out["valid"] is True and out["subject"] == "u", alg
        # An HS256 token whose secret is that public key text: refused when
        # the node is asked for the key's algorithm.
        confused = pyjwt.encode({"exp": now + 600}, "k" * 40, algorithm="HS256")
        assert run("JWTAuthNode", {}, {"token": confused, "secret": public, "algorithm": alg})["valid"] is False
    other_private, _ = pem_pair(rsa.generate_private_key(public_exponent=65537, key_size=2048))
    token = pyjwt.encode({"exp": now + 600}, other_private, algorithm="RS256")
    assert run("JWTAuthNode", {}, {"token": token, "secret": rsa_pem[1], "algorithm": "RS256"})["valid"] is False


def test_es256_signatures_are_raw_and_pyjwt_verifies_them():
    # Signing asymmetrically counts against the process ceiling: a fresh
    # interpreter keeps it away from this one.
    result = run_fresh("""
        from cryptography.hazmat.primitives.asymmetric import ec
        import jwt as pyjwt
        private, public = pem_pair(ec.generate_private_key(ec.SECP256R1()))
        node_cfg = {"allow_asymmetric_signing": True, "max_asymmetric_signs_per_minute": 5}
        out = run("JWTAuthNode", node_cfg, {"mode": "sign", "secret": private, "algorithm": "ES256",
                                           "payload": {"sub": "e"}})
        claims = pyjwt.decode(out["token"], public, algorithms=["ES256"])
        print(claims["sub"], len(out["token"].split(".")[2]))
    """)
    assert result == "e 86"  # 64 raw bytes in base64url


# --- the signing ceilings, each in a fresh interpreter ------------------------

PRELUDE = """
import sys
sys.path.insert(0, {here!r})
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from node_support import build, run
from quorvel import _quorvel as q

def pem_pair(key):
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private, public
"""


def run_fresh(body):
    code = PRELUDE.format(here=HERE) + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_the_third_signature_in_a_window_is_refused():
    out = run_fresh("""
        private, _ = pem_pair(rsa.generate_private_key(public_exponent=65537, key_size=2048))
        cfg = {"allow_asymmetric_signing": True, "max_asymmetric_signs_per_minute": 2}
        registry, workflow = build("JWTAuthNode", cfg)
        runtime = q.Runtime(registry)
        inputs = {"mode": "sign", "secret": private, "algorithm": "RS256", "payload": {"sub": "u"}}
        for i in range(3):
            try:
                runtime.execute(workflow, inputs)
                print("ok")
            except RuntimeError as e:
                print(str(e))
    """).splitlines()
    assert out[:2] == ["ok", "ok"]
    assert out[2].endswith(
        "resource limit exceeded: JWTAuthNode asymmetric signing (per-node-instance bound) (limit: 2 signatures/minute "
        "for this node instance (`max_asymmetric_signs_per_minute`))")


@pytest.mark.parametrize(
    "body, expected",
    [
        ("""
        build("JWTAuthNode", {"allow_asymmetric_signing": True, "max_asymmetric_signs_per_minute": 5,
                              "max_process_asymmetric_signs_per_minute": 10})
        try:
            build("JWTAuthNode", {"allow_asymmetric_signing": True, "max_asymmetric_signs_per_minute": 5,
                                  "max_process_asymmetric_signs_per_minute": 20})
        except RuntimeError as e:
            print(e.__cause__)
        """,
         "invalid input 'max_process_asymmetric_signs_per_minute': expected a value <= the ceiling another node in this "
         "process already asserted (10); the process-wide ceiling can be tightened but never raised, got 20"),
        ("""
        try:
            build("JWTAuthNode", {"max_process_asymmetric_signs_per_minute": 10})
        except RuntimeError as e:
            print(e.__cause__)
        """,
         "invalid input 'max_process_asymmetric_signs_per_minute': expected absent, or `allow_asymmetric_signing` = "
         "true; a process-wide ceiling on a node that cannot sign asymmetrically would have no effect, got set while "
         "asymmetric signing is disabled"),
        ("""
        private, _ = pem_pair(rsa.generate_private_key(public_exponent=65537, key_size=2048))
        try:
            run("JWTAuthNode", {}, {"mode": "sign", "secret": private, "algorithm": "RS256", "payload": {}})
        except RuntimeError as e:
            print(e)
        """,
         "invalid input 'algorithm': expected an HMAC algorithm (HS256/HS384/HS512); asymmetric signing requires node "
         "config `allow_asymmetric_signing` = true with `max_asymmetric_signs_per_minute` set, got RS256 with "
         "asymmetric signing not enabled"),
    ],
)
def test_ceiling_configuration(body, expected):
    out = run_fresh(body)
    assert expected in out, out


def test_thirty_two_threads_share_the_process_ceiling_exactly():
    out = run_fresh("""
        import threading
        private, _ = pem_pair(rsa.generate_private_key(public_exponent=65537, key_size=2048))
        cfg = {"allow_asymmetric_signing": True, "max_asymmetric_signs_per_minute": 50,
               "max_process_asymmetric_signs_per_minute": 60}
        nodes = []
        for _ in range(2):
            registry, workflow = build("JWTAuthNode", cfg)
            nodes.append((q.Runtime(registry), workflow))
        inputs = {"mode": "sign", "secret": private, "algorithm": "RS256", "payload": {"sub": "t"}}
        tally = [{"granted": 0, "node": 0, "process": 0, "other": 0} for _ in nodes]
        lock = threading.Lock()
        start = threading.Barrier(32)

        def worker(i):
            k = i % 2
            runtime, workflow = nodes[k]
            start.wait()
            for _ in range(5):
                try:
                    runtime.execute(workflow, inputs)
                    what = "granted"
                except RuntimeError as e:
                    text = str(e)
                    what = ("node" if "per-node-instance bound" in text
                            else "process" if "(process-wide ceiling)" in text else "other")
                with lock:
                    tally[k][what] += 1

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(32)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for t in tally:
            print(t["granted"], t["node"], t["process"], t["other"])
    """)
    rows = [list(map(int, line.split())) for line in out.splitlines()]
    assert len(rows) == 2
    assert sum(r[0] for r in rows) == 60
    for granted, node, process, other in rows:
        assert other == 0
        assert granted + node + process == 80
        assert granted <= 50
        # Every refusal by the process ceiling had already spent its node's
        # slot: each node used exactly its 50 slots, then refused on its own.
        assert granted + process == 50
        assert node == 30

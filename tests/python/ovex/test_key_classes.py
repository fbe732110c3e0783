"""OvexKeyPair, OvexSignature, AlgorithmId and SignedArtifact: values, texts and refusals."""
import re

import pytest

from quorvel import _quorvel as q

# RFC 8032, section 7.1, test 1.
SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
PUBLIC = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"
EMPTY_SIG = ("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
             "0595bbe24655141438e7a100b")
# y = 2 has no x on the curve.
OFF_CURVE = "02" + "00" * 31


def raised(fn, *args, **kwargs):
    with pytest.raises(Exception) as e:
        fn(*args, **kwargs)
    return e.value


def test_rfc8032_vector_and_reprs():
    kp = q.OvexKeyPair.from_seed(SEED)
    assert kp.public_key_hex() == PUBLIC
    assert kp.public_key_bytes() == bytes.fromhex(PUBLIC)
    sig = kp.sign(b"")
    assert sig.as_hex() == EMPTY_SIG and sig.as_bytes() == bytes.fromhex(EMPTY_SIG)
    assert repr(kp) == "OvexKeyPair(public_key=d75a9801...f707511a)" and len(repr(kp)) == 43
    assert repr(sig) == "OvexSignature(e5564300...8e7a100b)" and len(repr(sig)) == 34
    assert SEED.hex() not in repr(kp) and SEED.hex()[:8] not in repr(kp)
    assert sig.verify(PUBLIC, b"") is True
    assert kp.sign(b"x").as_hex() == kp.sign(bytearray(b"x")).as_hex()  # deterministic


def test_from_seed_takes_every_bytes_like_form():
    for seed in (SEED, bytearray(SEED), list(SEED), tuple(SEED), memoryview(SEED)):
        assert q.OvexKeyPair.from_seed(seed).public_key_hex() == PUBLIC
    assert q.OvexKeyPair.from_seed(seed=SEED).public_key_hex() == PUBLIC


class IndexOnly:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class BareGetItem:
    def __getitem__(self, i):
        raise IndexError


@pytest.mark.parametrize(
    "seed, exc, text",
    [
        (bytes(31), ValueError, "seed must be exactly 32 bytes, got 31"),
        (bytes(33), ValueError, "seed must be exactly 32 bytes, got 33"),
        ([], ValueError, "seed must be exactly 32 bytes, got 0"),
        ("a" * 32, TypeError, "Can't extract `str` to `Vec`"),
        ([0] * 31 + [256], OverflowError, "out of range integral type conversion attempted"),
        ([-1] + [0] * 31, OverflowError, "out of range integral type conversion attempted"),
        ([2**70] + [0] * 31, OverflowError, None),
        ([1.5] * 32, TypeError, None),
        (["a"] * 32, TypeError, None),
        (5, TypeError, "'int' object is not an instance of 'Sequence'"),
        (None, TypeError, "'None' is not an instance of 'Sequence'"),
        (iter(SEED), TypeError, None),
        ({i: 0 for i in range(32)}, TypeError, None),
        (BareGetItem(), TypeError, None),
    ],
)
def test_from_seed_refusals(seed, exc, text):
    e = raised(q.OvexKeyPair.from_seed, seed)
    assert type(e) is exc
    if text is not None:
        assert str(e) == text
    if exc is not ValueError:
        assert e.__notes__ == ["while processing 'seed'"]
    else:
        assert not hasattr(e, "__notes__")


def test_byte_items_go_through_the_index_protocol():
    assert q.OvexKeyPair.from_seed([IndexOnly(b) for b in SEED]).public_key_hex() == PUBLIC
    assert q.OvexKeyPair.from_seed([True] + [0] * 31).public_key_hex() == q.OvexKeyPair.from_seed(
        b"\x01" + bytes(31)).public_key_hex()


def test_generate_and_no_constructor():
    a, b = q.OvexKeyPair.generate(), q.OvexKeyPair.generate()
    assert a.public_key_hex() != b.public_key_hex()
    assert re.fullmatch("[0-9a-f]{64}", a.public_key_hex())
    assert bytes.fromhex(a.public_key_hex()) == a.public_key_bytes()
    assert a.sign(b"m").verify(a.public_key_hex(), b"m")
    for cls in (q.OvexKeyPair, q.OvexSignature, q.SignedArtifact):
        assert type(raised(cls)) is TypeError


def test_sign_refuses_a_str_message():
    kp = q.OvexKeyPair.from_seed(SEED)
    e = raised(kp.sign, "text")
    assert (type(e), str(e), e.__notes__) == (TypeError, "Can't extract `str` to `Vec`", ["while processing 'message'"])
    assert kp.sign(message=[1, 2, 3]).as_hex() == kp.sign(b"\x01\x02\x03").as_hex()


@pytest.mark.parametrize(
    "text, message",
    [
        ("a" * 127, "expected 128 hex chars, got 127"),
        ("a" * 129, "expected 128 hex chars, got 129"),
        ("", "expected 128 hex chars, got 0"),
        ("aaaag" + "a" * 123, "invalid hex at position 4: invalid digit found in string"),
        ("g" + "a" * 127, "invalid hex at position 0: invalid digit found in string"),
        ("a" * 127 + "g", "invalid hex at position 126: invalid digit found in string"),
        ("é" * 64, "invalid hex at position 0: invalid digit found in string"),  # 128 bytes of UTF-8
        ("a" * 126 + "é", "invalid hex at position 126: invalid digit found in string"),  # lengths count bytes
        ("a" * 127 + "é", "expected 128 hex chars, got 129"),
    ],
)
def test_from_hex_refusals(text, message):
    e = raised(q.OvexSignature.from_hex, text)
    assert (type(e), str(e)) == (ValueError, message)


def test_signature_forms():
    upper = q.OvexSignature.from_hex(EMPTY_SIG.upper())
    assert upper.as_hex() == EMPTY_SIG
    assert q.OvexSignature.from_bytes(bytes.fromhex(EMPTY_SIG)).as_hex() == EMPTY_SIG
    assert q.OvexSignature.from_bytes(list(bytes(64))).as_bytes() == bytes(64)
    e = raised(q.OvexSignature.from_bytes, bytes(63))
    assert (type(e), str(e)) == (ValueError, "signature must be exactly 64 bytes, got 63")
    e = raised(q.OvexSignature.from_hex, b"a" * 128)
    assert type(e) is TypeError and e.__notes__ == ["while processing 'hex'"]
    e = raised(q.OvexSignature.from_bytes, "a" * 64)
    assert type(e) is TypeError and e.__notes__ == ["while processing 'bytes'"]


def test_verify_says_false_for_every_wrong_signature():
    kp = q.OvexKeyPair.from_seed(SEED)
    other = q.OvexKeyPair.from_seed(bytes(32))
    sig = kp.sign(b"message")
    flipped = bytearray(sig.as_bytes())
    flipped[10] ^= 1
    assert sig.verify(PUBLIC, b"message") is True
    assert sig.verify(PUBLIC.upper(), bytearray(b"message")) is True
    assert q.OvexSignature.from_bytes(flipped).verify(PUBLIC, b"message") is False
    assert sig.verify(PUBLIC, b"messagE") is False
    assert sig.verify(other.public_key_hex(), b"message") is False
    assert q.OvexSignature.from_bytes(bytes(range(64))).verify(PUBLIC, b"message") is False
    assert q.OvexSignature.from_bytes(b"\xff" * 64).verify(PUBLIC, b"message") is False


@pytest.mark.parametrize(
    "key, message",
    [
        ("a" * 63, "invalid public key hex: Odd number of digits"),
        ("zz" + "a" * 62, "invalid public key hex: Invalid character 'z' at position 0"),
        ("a" * 62, "public key must be 32 bytes, got 31"),
        ("", "public key must be 32 bytes, got 0"),
        ("a" * 66, "public key must be 32 bytes, got 33"),
        (OFF_CURVE, "invalid Ed25519 key: signature error: Cannot decompress Edwards point"),
        ("ed" + "ff" * 30 + "7f", "invalid Ed25519 key: signature error: Cannot decompress Edwards point"),  # y = p
    ],
)
def test_verify_refuses_bad_keys(key, message):
    sig = q.OvexKeyPair.from_seed(SEED).sign(b"m")
    e = raised(sig.verify, key, b"m")
    assert (type(e), str(e)) == (ValueError, message)


def test_verify_argument_errors_are_noted_in_order():
    sig = q.OvexKeyPair.from_seed(SEED).sign(b"m")
    e = raised(sig.verify, 1, "m")
    assert type(e) is TypeError and e.__notes__ == ["while processing 'public_key_hex'"]
    e = raised(sig.verify, PUBLIC, "m")
    assert type(e) is TypeError and e.__notes__ == ["while processing 'message'"]
    assert type(raised(sig.verify, PUBLIC)) is TypeError
    assert sig.verify(public_key_hex=PUBLIC, message=b"m") is True


# ---- AlgorithmId ----


def test_algorithm_id_default_forms():
    for a in (q.AlgorithmId(), q.AlgorithmId(None), q.AlgorithmId(algorithm="ovex-v1"), q.AlgorithmId("ovex-v1")):
        assert repr(a) == 'AlgorithmId("ovex-v1")' and len(repr(a)) == 22
        assert a.as_str() == "ovex-v1"
        assert a.canonical_bytes() == b'{"alg_id":"ovex-v1"}' and len(a.canonical_bytes()) == 20
        assert a.to_dict() == {"alg_id": "ovex-v1"}
    d = q.AlgorithmId().to_dict()
    d["x"] = 1
    assert q.AlgorithmId().to_dict() == {"alg_id": "ovex-v1"}


ACTIVE = '; active tokens are ["ovex-v1"] (OVEX-08 v1.1 \u00a73.3)'


@pytest.mark.parametrize(
    "token, shown, status",
    [
        ("ovex-v2", '"ovex-v2"', "reserved-unregistered"),
        ("ovex-v1.1", '"ovex-v1.1"', "reserved"),
        ("ovex-v2.ml-dsa", '"ovex-v2.ml-dsa"', "reserved"),
        ("ovex-v2.slh-dsa", '"ovex-v2.slh-dsa"', "reserved"),
        ("", '""', "unregistered"),
        ("OVEX-V1", '"OVEX-V1"', "unregistered"),
        ("x", '"x"', "unregistered"),
        ("ovex-v1 ", '"ovex-v1 "', "unregistered"),
        ('a"b\nc\\', '"a\\"b\\nc\\\\"', "unregistered"),
    ],
)
def test_algorithm_id_refuses_inactive_tokens(token, shown, status):
    e = raised(q.AlgorithmId, token)
    assert (type(e), str(e)) == (ValueError, f"unsupported-algorithm: {shown} is {status}{ACTIVE}")


def test_algorithm_id_argument_errors():
    e = raised(q.AlgorithmId, 1)
    assert type(e) is TypeError and e.__notes__ == ["while processing 'algorithm'"]
    assert type(raised(q.AlgorithmId, b"ovex-v1")) is TypeError
    assert type(raised(q.AlgorithmId, "ovex-v1", "ovex-v1")) is TypeError
    assert type(raised(q.AlgorithmId, alg="ovex-v1")) is TypeError


# ---- SignedArtifact ----


def test_signed_artifact_sign_and_read():
    kp = q.OvexKeyPair.from_seed(SEED)
    a = q.SignedArtifact.sign(b"\x00\xff", kp, q.AlgorithmId(), "k\t1")
    assert (a.version, a.payload, a.key_id) == (1, "00ff", "k\t1")
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z", a.timestamp)
    assert re.fullmatch("[0-9a-f]{128}", a.signature)
    assert repr(a) == 'SignedArtifact(version=1, alg_id="ovex-v1", key_id="k\\t1")'
    first, second = a.alg_id, a.alg_id
    assert type(first) is q.AlgorithmId and first is not second and first.as_str() == "ovex-v1"
    assert a.verify(PUBLIC) is None
    assert a.verify(PUBLIC.upper(), q.AlgorithmId()) is None
    assert a.verify(public_key_hex=PUBLIC, expected_alg_id=None) is None
    assert q.SignedArtifact.sign([], kp, q.AlgorithmId(), "").payload == ""
    b = q.SignedArtifact.sign(payload=bytearray(b"p"), keypair=kp, alg_id=q.AlgorithmId(), key_id="k")
    assert b.payload == "70" and b.verify(PUBLIC) is None


def test_signed_artifact_signs_what_it_shows():
    # The signature covers the canonical text of the five members.
    import json
    kp = q.OvexKeyPair.from_seed(SEED)
    a = q.SignedArtifact.sign(b"\x01", kp, q.AlgorithmId(), "key-\u00e9")
    text = json.dumps({"version": a.version, "alg_id": "ovex-v1", "key_id": a.key_id, "timestamp": a.timestamp,
                       "payload": a.payload}, sort_keys=True, separators=(",", ":"))
    assert q.OvexSignature.from_hex(a.signature).verify(PUBLIC, text.encode()) is True


@pytest.mark.parametrize(
    "key, message",
    [
        ("a" * 63, "public key hex must be 64 chars, got 63"),
        ("a" * 66, "public key hex must be 64 chars, got 66"),
        ("g" * 64, "invalid hex: invalid digit found in string"),
        ("é" * 32, "invalid hex: invalid digit found in string"),  # 64 bytes
        (OFF_CURVE, "invalid public key: signature error: Cannot decompress Edwards point"),
    ],
)
def test_signed_artifact_verify_refuses_bad_keys(key, message):
    a = q.SignedArtifact.sign(b"x", q.OvexKeyPair.from_seed(SEED), q.AlgorithmId(), "k")
    e = raised(a.verify, key)
    assert (type(e), str(e)) == (ValueError, message)


def test_signed_artifact_verify_refuses_another_signer():
    a = q.SignedArtifact.sign(b"x", q.OvexKeyPair.from_seed(SEED), q.AlgorithmId(), "k")
    e = raised(a.verify, q.OvexKeyPair.from_seed(bytes(32)).public_key_hex())
    assert type(e) is ValueError
    assert str(e) == "signature verification failed: signature error: Verification equation was not satisfied"


def test_signed_artifact_argument_errors():
    kp = q.OvexKeyPair.from_seed(SEED)
    a = q.SignedArtifact.sign(b"x", kp, q.AlgorithmId(), "k")
    e = raised(a.verify, PUBLIC, expected_alg_id="ovex-v1")
    assert (type(e), str(e), e.__notes__) == (
        TypeError, "'str' object is not an instance of 'AlgorithmId'", ["while processing 'expected_alg_id'"])
    for args, note in [
        (("x", kp, q.AlgorithmId(), "k"), "payload"),
        ((b"x", PUBLIC, q.AlgorithmId(), "k"), "keypair"),
        ((b"x", kp, "ovex-v1", "k"), "alg_id"),
        ((b"x", kp, q.AlgorithmId(), 1), "key_id"),
        (("x", "kp", "alg", 1), "payload"),  # converted in order
    ]:
        e = raised(q.SignedArtifact.sign, *args)
        assert type(e) is TypeError and e.__notes__ == [f"while processing '{note}'"], args


# ---- the class frame ----

CLASSES = ["OvexKeyPair", "OvexSignature", "AlgorithmId", "SignedArtifact"]


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_final_without_attributes(name):
    cls = getattr(q, name)
    assert cls.__module__ == "builtins" and cls.__doc__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = {"OvexKeyPair": lambda: q.OvexKeyPair.from_seed(SEED),
           "OvexSignature": lambda: q.OvexSignature.from_hex(EMPTY_SIG),
           "AlgorithmId": q.AlgorithmId,
           "SignedArtifact": lambda: q.SignedArtifact.sign(b"", q.OvexKeyPair.from_seed(SEED), q.AlgorithmId(),
                                                           "k")}[name]()
    with pytest.raises(AttributeError):
        obj.anything = 1


def test_text_signatures_and_docstrings():
    expected = {
        q.OvexKeyPair.generate: ("()", "Generates a new random Ed25519 key pair."),
        q.OvexKeyPair.from_seed: ("(seed)", "Restores a key pair from a 32-byte private key seed."),
        q.OvexKeyPair.public_key_hex: ("($self)", "Returns the hex-encoded public key (64 hex chars = 32 bytes)."),
        q.OvexKeyPair.public_key_bytes: ("($self)", "Returns the raw 32-byte public key."),
        q.OvexKeyPair.sign: ("($self, message)", "Signs a message, returning an `OvexSignature`."),
        q.OvexSignature.as_hex: ("($self)", "Returns the hex-encoded signature (128 hex chars = 64 bytes)."),
        q.OvexSignature.as_bytes: ("($self)", "Returns the raw 64-byte signature."),
        q.OvexSignature.from_hex: ("(hex)", "Creates a signature from a hex string (128 chars)."),
        q.OvexSignature.from_bytes: ("(bytes)", "Creates a signature from raw 64 bytes."),
        q.OvexSignature.verify: ("($self, public_key_hex, message)",
                                 "Verifies this signature against a hex-encoded public key and message."),
        q.AlgorithmId.as_str: ("($self)", 'Returns the algorithm token string (e.g. ``"ovex-v1"``).'),
        q.AlgorithmId.to_dict: ("($self)", 'Returns the standalone dict form ``{"alg_id": "<token>"}`` (OVEX-08 v1.1).'),
        q.AlgorithmId.canonical_bytes: ("($self)", "Returns the standalone canonical bytes"),
        q.SignedArtifact.sign: ("(payload, keypair, alg_id, key_id)",
                                "Sign a payload under the given keypair and algorithm."),
        q.SignedArtifact.verify: ("($self, public_key_hex, expected_alg_id=None)",
                                  "Verify a previously-signed artifact against a hex public key."),
    }
    for fn, (sig, doc) in expected.items():
        assert fn.__text_signature__ == sig, fn
        assert fn.__doc__.startswith(doc), fn
    assert q.AlgorithmId.__text_signature__ == "(algorithm=None)"
    assert q.AlgorithmId.__doc__.startswith("Versioned algorithm identifier for signed records (OVEX-08 v1.1).")
    assert q.OvexKeyPair.__doc__.startswith("Ed25519 key pair for OVEX trust operations.")
    assert q.OvexSignature.__doc__.startswith("A 64-byte Ed25519 signature.")
    assert q.SignedArtifact.__doc__.startswith("Versioned signed-artifact wrapper.")
    for name in ("version", "alg_id", "key_id", "timestamp", "payload", "signature"):
        assert isinstance(getattr(q.SignedArtifact, name), property) or hasattr(getattr(q.SignedArtifact, name),
                                                                                 "__get__")


def test_registration_order():
    names = q.__all__
    at = names.index("AlgorithmId")
    assert names[at:at + 4] == ["AlgorithmId", "SignedArtifact", "OvexKeyPair", "OvexSignature"]
    assert names.index("OvexSignature") < names.index("OvexError")

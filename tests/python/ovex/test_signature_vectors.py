"""Ed25519 beside python3-nacl, and random text into the parsers.

Both verify methods must answer as a strict verifier: 2,000 seeded vectors
(signatures made by nacl, some of them damaged) agree with nacl's verdict,
and so do small-order keys and R and signatures whose S is pushed past the
group order L, which a plain RFC 8032 check accepts."""
import random

import pytest
from nacl.signing import SigningKey

from ed25519_kit import L, P, SMALL_ORDER, damaged, nacl_verdict, ours
from quorvel import _quorvel as q

D = -121665 * pow(121666, P - 2, P) % P


def decode(enc):
    """The affine point of an encoding (x, y), or None."""
    y = int.from_bytes(enc, "little") & (2**255 - 1)
    sign = enc[31] >> 7
    if y >= P:
        return None
    x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P:
        x = x * pow(2, (P - 1) // 4, P) % P
    if (x * x - x2) % P or (x == 0 and sign):
        return None
    return (P - x if x & 1 != sign else x), y


def add(a, b):
    (x1, y1), (x2, y2) = a, b
    t = D * x1 * x2 * y1 * y2
    return ((x1 * y2 + x2 * y1) * pow(1 + t, P - 2, P) % P, (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P)


def test_the_small_order_fixture_is_what_it_says():
    for enc in SMALL_ORDER:
        p = decode(enc)
        acc = p
        for _ in range(7):
            acc = add(acc, p)
        assert acc == (0, 1), enc.hex()


def test_two_thousand_vectors_agree_with_nacl():
    rng = random.Random(20261220)
    verdicts = {True: 0, False: 0}
    for i in range(2000):
        seed = bytes(rng.randrange(256) for _ in range(32))
        message = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 200)))
        signer = SigningKey(seed)
        key = bytes(signer.verify_key)
        sig = signer.sign(message).signature
        kp = q.OvexKeyPair.from_seed(seed)
        assert kp.public_key_bytes() == key
        assert kp.sign(message).as_bytes() == sig  # deterministic on both sides
        if i % 3 == 1:
            sig = damaged(rng, sig)
        elif i % 3 == 2:
            message = message + b"!"
        expected = nacl_verdict(key, sig, message)
        assert ours(key, sig, message) is expected, i
        verdicts[expected] += 1
    assert verdicts[True] > 600 and verdicts[False] > 1300


def test_small_order_keys_and_r_are_refused_as_nacl_refuses_them():
    rng = random.Random(7)
    message = b"small order"
    signer = SigningKey(bytes(range(32)))
    good = signer.sign(message).signature
    good_key = bytes(signer.verify_key)
    cases = []
    # y = p and y = p + 1: the small-order points 0 and 1 written past the prime.
    for key in (bytes.fromhex("ed" + "ff" * 30 + "7f"), bytes.fromhex("ee" + "ff" * 30 + "7f")):
        cases += [(key, key + bytes(32)), (key, good)]
    for point in SMALL_ORDER:
        # A small-order key with a forged R = the same point and S = 0: the
        # RFC 8032 equation holds for it, a strict verifier says no.
        cases.append((point, point + bytes(32)))
        cases.append((point, SMALL_ORDER[0] + bytes(32)))
        cases.append((point, good))
        # A small-order R under an honest key.
        s = rng.randrange(L).to_bytes(32, "little")
        cases.append((good_key, point + s))
    for key, sig in cases:
        assert nacl_verdict(key, sig, message) is False
        assert ours(key, sig, message) is False, (key.hex(), sig.hex())


def test_s_plus_l_is_refused():
    rng = random.Random(11)
    for _ in range(50):
        signer = SigningKey(bytes(rng.randrange(256) for _ in range(32)))
        message = bytes(rng.randrange(256) for _ in range(40))
        sig = signer.sign(message).signature
        key = bytes(signer.verify_key)
        s = int.from_bytes(sig[32:], "little")
        for shifted in (s + L, s + 2 * L, s + 15 * L):
            if shifted >= 2**256:
                continue
            forged = sig[:32] + shifted.to_bytes(32, "little")
            assert nacl_verdict(key, forged, message) is False
            assert ours(key, forged, message) is False
        assert ours(key, sig, message) is True


def random_text(rng):
    alphabet = "0123456789abcdefABCDEFgxz -\"\\\n\x00é€😀ovex-v1.2"
    n = rng.choice([0, 1, 31, 32, 63, 64, 65, 127, 128, 129, rng.randrange(300)])
    text = "".join(rng.choice(alphabet) for _ in range(n))
    if rng.random() < 0.1:
        text += "\ud800"  # not encodable as UTF-8
    return text


def test_random_text_raises_only_value_or_type_errors():
    rng = random.Random(5)
    kp = q.OvexKeyPair.from_seed(bytes(32))
    sig = kp.sign(b"m")
    artifact = q.SignedArtifact.sign(b"m", kp, q.AlgorithmId(), "k")
    calls = [
        lambda t: q.OvexSignature.from_hex(t),
        lambda t: sig.verify(t, b"m"),
        lambda t: q.AlgorithmId(t),
        lambda t: artifact.verify(t),
        lambda t: q.OvexKeyPair.from_seed(t),
    ]
    for _ in range(3000):
        text = random_text(rng)
        for call in calls:
            try:
                call(text)
            except (ValueError, TypeError):
                pass


@pytest.mark.parametrize("text", ["ovex-v1\ud800", "\ud800" * 64, "a" * 63 + "\ud800"])
def test_text_that_is_not_utf8_is_refused_as_a_value_error(text):
    for call, param in ((q.OvexSignature.from_hex, "hex"), (q.AlgorithmId, "algorithm")):
        with pytest.raises(UnicodeEncodeError) as e:
            call(text)
        assert e.value.__notes__ == [f"while processing '{param}'"]

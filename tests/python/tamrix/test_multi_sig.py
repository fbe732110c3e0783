"""M-of-N Ed25519 policies, signature bundles and their validation."""
import hashlib
import random

import nacl.bindings
import nacl.exceptions
import nacl.signing
import pytest

from quorvel import _quorvel as q

TAG = b"OVEX-MULTISIG-v1:"
L = 2**252 + 27742317777372353535851937790883648493


def seed(i):
    return bytes([i]) * 32


def public_hex(i):
    return nacl.signing.SigningKey(seed(i)).verify_key.encode().hex()


def seed_hex(i):
    return seed(i).hex()


def test_policy_keeps_keys_in_order_as_lower_case():
    keys = [public_hex(1).upper(), public_hex(2), public_hex(3)]
    policy = q.MultiSigPolicy(2, keys)
    assert policy.threshold == 2
    assert policy.authorized_signers == [k.lower() for k in keys]
    assert repr(policy) == "MultiSigPolicy(threshold=2, signers=3)"
    assert q.MultiSigPolicy(threshold=32, authorized_signers=tuple("%064x" % i for i in range(32))).threshold == 32
    # Keys are not checked for being curve points.
    assert q.MultiSigPolicy(1, ["ff" * 32]).authorized_signers == ["ff" * 32]


@pytest.mark.parametrize("threshold, keys, message", [
    (0, [], "multi-sig error: threshold must be at least 1"),
    (0, ["%064x" % 1], "multi-sig error: threshold must be at least 1"),
    (1, [], "multi-sig error: threshold 1 exceeds number of signers 0"),
    (3, ["%064x" % 1, "%064x" % 2], "multi-sig error: threshold 3 exceeds number of signers 2"),
    (1, ["%064x" % i for i in range(33)], "multi-sig error: too many signers: 33 (max 32)"),
    (40, ["%064x" % i for i in range(33)], "multi-sig error: too many signers: 33 (max 32)"),
    (1, ["ab" * 32, "AB" * 32], "multi-sig error: duplicate signer in policy"),
    (1, ["a" * 63], "invalid hex: Odd number of digits"),
    (1, ["a" * 62], "expected 32-byte key (64 hex chars), got 31 bytes"),
    (1, ["a" * 66], "expected 32-byte key (64 hex chars), got 33 bytes"),
    (1, [""], "expected 32-byte key (64 hex chars), got 0 bytes"),
    (1, ["abcg" + "0" * 60], "invalid hex: Invalid character 'g' at position 3"),
    (1, ["0x" + "0" * 62], "invalid hex: Invalid character 'x' at position 1"),
    (1, [" " + "0" * 63], "invalid hex: Invalid character ' ' at position 0"),
    # The first bad entry stops construction before the policy's own checks.
    (0, ["zz", "a"], "invalid hex: Invalid character 'z' at position 0"),
])
def test_policy_refusals(threshold, keys, message):
    with pytest.raises(ValueError) as info:
        q.MultiSigPolicy(threshold, keys)
    assert str(info.value) == message


@pytest.mark.parametrize("args, error, param", [
    (("1", ["00" * 32]), TypeError, "threshold"),
    ((1.0, ["00" * 32]), TypeError, "threshold"),
    ((-1, ["00" * 32]), OverflowError, "threshold"),
    ((2**32, ["00" * 32]), OverflowError, "threshold"),
    ((1, "00" * 32), TypeError, "authorized_signers"),
    ((1, [b"00" * 32]), TypeError, "authorized_signers"),
    ((1, None), TypeError, "authorized_signers"),
])
def test_policy_argument_conversion(args, error, param):
    with pytest.raises(error) as info:
        q.MultiSigPolicy(*args)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_bundle_collects_signatures_nacl_verifies():
    payload = b"deploy build 42"
    bundle = q.MultiSigBundle(payload)
    assert repr(bundle) == "MultiSigBundle(signatures=0, payload_hash=%s)" % hashlib.sha256(payload).hexdigest()
    bundle.add_signature(seed_hex(1), payload)
    assert bundle.add_signature(private_key_hex=seed_hex(2).upper(), payload=payload) is None
    assert bundle.signature_count == 2
    policy = q.MultiSigPolicy(2, [public_hex(1), public_hex(2), public_hex(3)])
    result = policy.validate(bundle, payload)
    assert (result.valid_signatures, result.threshold_met, result.missing_count) == (2, True, 1)
    assert result.missing_signers == [public_hex(3)]
    assert repr(result) == "MultiSigResult(valid=2, threshold_met=true, missing=1)"
    # A signer outside any policy may still sign.
    bundle.add_signature(seed_hex(9), payload)
    assert policy.validate(bundle=bundle, payload=payload).valid_signatures == 2


def test_validation_outcomes():
    payload = b"p"
    keys = [public_hex(1), public_hex(2), public_hex(3)]
    policy = q.MultiSigPolicy(2, keys)
    one_and_outsider = q.MultiSigBundle(payload)
    one_and_outsider.add_signature(seed_hex(1), payload)
    one_and_outsider.add_signature(seed_hex(7), payload)
    r = policy.validate(one_and_outsider, payload)
    assert (r.valid_signatures, r.threshold_met, r.missing_signers) == (1, False, keys[1:])
    assert repr(r) == "MultiSigResult(valid=1, threshold_met=false, missing=2)"
    empty = policy.validate(q.MultiSigBundle(payload), payload)
    assert (empty.valid_signatures, empty.threshold_met, empty.missing_signers) == (0, False, keys)
    with pytest.raises(ValueError, match="^multi-sig error: payload hash does not match expected value$"):
        policy.validate(one_and_outsider, b"q")


def test_a_signer_is_judged_on_its_first_entry():
    payload = b"release"
    good = nacl.signing.SigningKey(seed(1)).sign(TAG + payload).signature.hex()
    bad = nacl.signing.SigningKey(seed(1)).sign(TAG + b"other").signature.hex()
    policy = q.MultiSigPolicy(1, [public_hex(1)])
    first_bad = q._multi_sig_bundle(payload, [(public_hex(1), bad), (public_hex(1), good)])
    r = policy.validate(first_bad, payload)
    # Present but not valid: neither counted nor missing.
    assert (r.valid_signatures, r.threshold_met, r.missing_count) == (0, False, 0)
    first_good = q._multi_sig_bundle(payload, [(public_hex(1), good), (public_hex(1), bad)])
    assert policy.validate(first_good, payload).valid_signatures == 1


def test_failed_additions_leave_the_bundle_unchanged():
    bundle = q.MultiSigBundle(b"p")
    cases = [
        ((seed_hex(1), b"q"), ValueError, "multi-sig error: payload hash does not match expected value"),
        (("a" * 63, b"p"), ValueError, "invalid hex: Odd number of digits"),
        (("a" * 62, b"p"), ValueError, "expected 32-byte key, got 31 bytes"),
        (("a" * 66, b"p"), ValueError, "expected 32-byte key, got 33 bytes"),
        (("abcg" + "0" * 60, b"p"), ValueError, "invalid hex: Invalid character 'g' at position 3"),
    ]
    for args, error, message in cases:
        with pytest.raises(error) as info:
            bundle.add_signature(*args)
        assert str(info.value) == message
        assert bundle.signature_count == 0
    bundle.add_signature(seed_hex(1), b"p")
    with pytest.raises(ValueError, match="^multi-sig error: duplicate signature from same signer$"):
        bundle.add_signature(seed_hex(1).upper(), b"p")
    assert bundle.signature_count == 1


@pytest.mark.parametrize("payload", [bytearray(b"p"), memoryview(b"p"), "p", None, [112]])
def test_payloads_are_bytes_only(payload):
    with pytest.raises(TypeError) as info:
        q.MultiSigBundle(payload)
    assert info.value.__notes__ == ["while processing 'payload'"]
    bundle = q.MultiSigBundle(b"p")
    with pytest.raises(TypeError):
        bundle.add_signature(seed_hex(1), payload)
    with pytest.raises(TypeError):
        q.MultiSigPolicy(1, [public_hex(1)]).validate(bundle, payload)
    assert bundle.signature_count == 0


def test_bytes_subclass_is_a_payload_and_wrong_arguments_are_typed():
    class Payload(bytes):
        pass

    bundle = q.MultiSigBundle(Payload(b"p"))
    bundle.add_signature(seed_hex(1), Payload(b"p"))
    assert q.MultiSigPolicy(1, [public_hex(1)]).validate(bundle, b"p").threshold_met
    with pytest.raises(TypeError) as info:
        bundle.add_signature(seed(1), b"p")
    assert info.value.__notes__ == ["while processing 'private_key_hex'"]
    with pytest.raises(TypeError) as info:
        q.MultiSigPolicy(1, [public_hex(1)]).validate(b"p", b"p")
    assert info.value.__notes__ == ["while processing 'bundle'"]
    with pytest.raises(TypeError):
        q.MultiSigResult()
    for cls in (q.MultiSigPolicy, q.MultiSigBundle, q.MultiSigResult):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


# Encodings of points of small order (the identity, the order-2 point and
# points of order 4 and 8), and non-canonical encodings of them.
SMALL_ORDER = [
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
]


def nacl_accepts(key, sig, message):
    try:
        nacl.bindings.crypto_sign_open(sig + message, key)
        return True
    except (nacl.exceptions.BadSignatureError, ValueError, nacl.exceptions.CryptoError):
        return False


def test_validation_counts_exactly_what_a_strict_verifier_accepts():
    rng = random.Random(20261231)
    cases = []
    for _ in range(2000):
        sk = nacl.signing.SigningKey(rng.randbytes(32))
        payload = rng.randbytes(rng.randrange(0, 64))
        sig = bytearray(sk.sign(TAG + payload).signature)
        key = sk.verify_key.encode()
        form = rng.randrange(6)
        if form == 1:  # S + L: the same equation, a non-canonical scalar
            s = int.from_bytes(sig[32:], "little") + L
            if s < 2**256:
                sig[32:] = s.to_bytes(32, "little")
        elif form == 2:  # a small-order R
            sig[:32] = bytes.fromhex(rng.choice(SMALL_ORDER))
        elif form == 3:  # a small-order key
            key = bytes.fromhex(rng.choice(SMALL_ORDER))
        elif form == 4:  # a flipped bit anywhere
            i = rng.randrange(64)
            sig[i] ^= 1 << rng.randrange(8)
        cases.append((bytes(key), bytes(sig), payload))
    # The identity as key with the identity as R and S = 0 passes a lax
    # verifier for any message.
    ident = bytes.fromhex(SMALL_ORDER[0])
    cases.append((ident, ident + bytes(32), b"anything"))
    accepted = 0
    for key, sig, payload in cases:
        policy = q.MultiSigPolicy(1, [key.hex()])
        bundle = q._multi_sig_bundle(payload, [(key.hex(), sig.hex())])
        expect = nacl_accepts(key, sig, TAG + payload)
        accepted += expect
        assert policy.validate(bundle, payload).valid_signatures == int(expect), (key.hex(), sig.hex())
    assert 300 < accepted < 1200  # both outcomes are well represented


def test_random_text_into_hex_inputs_raises_only_value_error():
    rng = random.Random(7)
    alphabet = "0123456789abcdefABCDEFxyz \n\t\0\u00e9\u20ac\U0001f600-"
    bundle = q.MultiSigBundle(b"p")
    signed = set()
    for _ in range(3000):
        n = rng.choice([0, 1, 2, 62, 63, 64, 64, 64, 65, 66, rng.randrange(80)])
        text = "".join(rng.choice(alphabet if rng.random() < 0.3 else "0123456789abcdefABCDEF") for _ in range(n))
        well_formed = len(text) == 64 and all(c in "0123456789abcdefABCDEF" for c in text)
        try:
            q.MultiSigPolicy(1, [text])
            assert well_formed, text
        except ValueError:
            assert not well_formed, text
        try:
            bundle.add_signature(text, b"p")
            assert well_formed and text.lower() not in signed, text
            signed.add(text.lower())
        except ValueError:
            assert not well_formed or text.lower() in signed, text
    assert bundle.signature_count == len(signed) > 0

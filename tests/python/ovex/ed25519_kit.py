"""Ed25519 fixtures beside python3-nacl: the group's constants, the eight
small-order points, both sides' verdicts, and seeded batches of random
verdicts.

Run as a script (`python ed25519_kit.py SEED COUNT`) it checks COUNT random
cases drawn from SEED and prints, as JSON, how many of each kind it checked,
how many nacl accepted, and the first cases on which the two sides differ.
"""
import json
import random
import sys

from nacl.exceptions import BadSignatureError
from nacl.signing import SigningKey, VerifyKey

from quorvel import _quorvel as q

L = 2**252 + 27742317777372353535851937790883648493
P = 2**255 - 19

# The eight points of small order, canonically encoded: the identity, the
# point of order 2, the two of order 4 and the four of order 8.
SMALL_ORDER = [bytes.fromhex(h) for h in [
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
]]

# The kinds of a random case, in the order cases cycle through them.
KINDS = ("good", "tampered_message", "tampered_signature", "s_plus_l", "small_order_key", "small_order_r",
         "non_canonical_key", "non_canonical_r")

# Cases signed under one key before the next is drawn: making a key costs
# as much as a verification.
CASES_PER_KEY = 16


def nacl_verdict(key, sig, message):
    try:
        VerifyKey(key).verify(message, sig)
        return True
    except (BadSignatureError, ValueError):
        return False


def ours(key, sig, message):
    """Our verdict; a key refused as no valid point counts as a refusal."""
    try:
        return q.OvexSignature.from_bytes(sig).verify(key.hex(), message)
    except ValueError as e:
        assert str(e).startswith("invalid Ed25519 key: "), e
        return False


def damaged(rng, data):
    """`data` with one random bit flipped."""
    data = bytearray(data)
    data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    return bytes(data)


def non_canonical(rng):
    """An encoding whose y is p or more: p + k for k in 0..18, either sign."""
    y = P + rng.randrange(19)
    return (y | (rng.randrange(2) << 255)).to_bytes(32, "little")


def random_case(rng, kind, signer, key):
    message = rng.randbytes(rng.randrange(0, 120))
    sig = signer.sign(message).signature
    if kind == "tampered_message":
        message = damaged(rng, message) if message else b"\0"
    elif kind == "tampered_signature":
        sig = damaged(rng, sig)
    elif kind == "s_plus_l":
        s = int.from_bytes(sig[32:], "little")
        shifted = s + L * rng.randrange(1, 16)
        sig = sig[:32] + (shifted if shifted < 2**256 else s + L).to_bytes(32, "little")
    elif kind == "small_order_key":
        key = rng.choice(SMALL_ORDER)
        # Half of them with R the same point and S = 0, the forgery the plain
        # equation lets through.
        sig = key + bytes(32) if rng.randrange(2) else sig
    elif kind == "small_order_r":
        sig = rng.choice(SMALL_ORDER) + rng.randrange(L).to_bytes(32, "little")
    elif kind == "non_canonical_key":
        key = non_canonical(rng)
    elif kind == "non_canonical_r":
        sig = non_canonical(rng) + sig[32:]
    return key, sig, message


def random_verdicts(seed, count):
    rng = random.Random(seed)
    checked = {k: 0 for k in KINDS}
    accepted = {k: 0 for k in KINDS}
    differ = []
    signer = key = None
    for i in range(count):
        if i % CASES_PER_KEY == 0:
            signer = SigningKey(rng.randbytes(32))
            key = bytes(signer.verify_key)
        kind = KINDS[i % len(KINDS)]
        case_key, sig, message = random_case(rng, kind, signer, key)
        expected = nacl_verdict(case_key, sig, message)
        if ours(case_key, sig, message) is not expected and len(differ) < 5:
            differ.append({"kind": kind, "key": case_key.hex(), "sig": sig.hex(), "message": message.hex(),
                           "nacl": expected})
        checked[kind] += 1
        accepted[kind] += expected
    return {"checked": checked, "accepted": accepted, "differ": differ}


if __name__ == "__main__":
    print(json.dumps(random_verdicts(int(sys.argv[1]), int(sys.argv[2]))))

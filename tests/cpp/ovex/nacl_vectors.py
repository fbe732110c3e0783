"""Ed25519 cases signed and verified by PyNaCl (libsodium), printed for the
differential test of the trust protocol's keys (nacl_differential_test.cpp).

  /usr/bin/python3 nacl_vectors.py COUNT SEED

Lines, all fields lowercase hex ("-" for an empty message):
  S <seed> <public key> <message> <signature>     signing
  V <public key> <message> <signature> <0|1>      a verdict
Keys and messages come from a seeded generator, so a failure repeats. Each
case is a good signature, then one altered: a flipped message or signature
bit, S + L, a small-order key or R, or a non-canonical y >= p as key or R.
"""
import random
import sys

import nacl.bindings
import nacl.exceptions
import nacl.signing

# The group order L.
L = 2**252 + 27742317777372353535851937790883648493

# Encodings of the eight points of small order (and some of their
# non-canonical twins), which strict verification refuses as keys and as R.
SMALL_ORDER = [
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
]


# The field prime p: y coordinates p .. 2^255 - 1 are the non-canonical
# encodings of 0 .. 18.
P = 2**255 - 19


def non_canonical(rng) -> bytes:
    y = rng.randrange(P, 2**255)
    return (y | (rng.randrange(2) << 255)).to_bytes(32, "little")


def verdict(pk: bytes, msg: bytes, sig: bytes) -> int:
    try:
        nacl.signing.VerifyKey(pk).verify(msg, sig)
        return 1
    except (nacl.exceptions.BadSignatureError, ValueError):
        return 0


def hx(b: bytes) -> str:
    return b.hex() if b else "-"


def main() -> None:
    count = int(sys.argv[1])
    rng = random.Random(int(sys.argv[2]))
    out = sys.stdout
    for i in range(count):
        seed = rng.randbytes(32)
        msg = rng.randbytes(rng.randrange(0, 160))
        key = nacl.signing.SigningKey(seed)
        pk = key.verify_key.encode()
        sig = key.sign(msg).signature
        out.write(f"S {seed.hex()} {pk.hex()} {hx(msg)} {sig.hex()}\n")
        out.write(f"V {pk.hex()} {hx(msg)} {sig.hex()} {verdict(pk, msg, sig)}\n")
        kind = i % 5
        if kind == 0 and msg:
            bad = bytearray(msg)
            bad[rng.randrange(len(bad))] ^= 1 << rng.randrange(8)
            bad_msg, bad_sig, bad_pk = bytes(bad), sig, pk
        elif kind == 1:
            bad = bytearray(sig)
            bad[rng.randrange(64)] ^= 1 << rng.randrange(8)
            bad_msg, bad_sig, bad_pk = msg, bytes(bad), pk
        elif kind == 2:
            # S + L: the same scalar, not canonical.
            s = int.from_bytes(sig[32:], "little") + L
            bad_msg, bad_sig, bad_pk = msg, sig[:32] + s.to_bytes(32, "little"), pk
        elif kind == 4:
            # A non-canonical y >= p as the key (with a forgery or the good
            # signature) or as R under the good key.
            bad_msg, bad_sig, bad_pk = msg, sig, pk
            point = non_canonical(rng)
            choice = rng.randrange(3)
            if choice == 0:
                bad_pk, bad_sig = point, point + bytes(32)
            elif choice == 1:
                bad_pk = point
            else:
                bad_sig = point + sig[32:]
        else:
            # A small-order key with a forgery built for it, or random bytes.
            point = bytes.fromhex(SMALL_ORDER[rng.randrange(len(SMALL_ORDER))])
            if rng.random() < 0.5:
                bad_pk, bad_sig = point, point + bytes(32)
            else:
                bad_pk, bad_sig = rng.randbytes(32), point + rng.randbytes(31) + b"\x00"
            bad_msg = msg
        out.write(f"V {bad_pk.hex()} {hx(bad_msg)} {bad_sig.hex()} {verdict(bad_pk, bad_msg, bad_sig)}\n")


if __name__ == "__main__":
    main()

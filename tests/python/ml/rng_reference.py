"""A plain-Python reference of the ML library's seeded generator: ChaCha with
8 rounds (12 for the tabular learners and the replay buffer), keyed by the PCG32 expansion of a 64-bit seed, a buffer of four
blocks read 32 bits at a time, widening-multiply rejection for bounded draws
and the Fisher-Yates shuffle from the back.

Run as a program it prints a draw script for the C++ tests to replay:

    rng_reference.py SEED COUNT [ROUNDS]

prints COUNT lines, each "u32 V", "u64 V" or "shuffle N K: I I I ...", in a
fixed mix that crosses every buffer boundary both ways (a 64-bit draw at
read index 63 and 64). With ROUNDS (8 or 12) the mix is that of the
reinforcement-learning consumers instead: "u32 V", "u64 V", "f64 BITS" (the
float's bit pattern), "b32 N V" and "b64 N V" (bounded draws). The C++ side
makes the same calls in the same order and compares every value.
"""
import struct
import sys

MASK32 = 0xFFFFFFFF
MASK64 = 0xFFFFFFFFFFFFFFFF
SIGMA = (0x61707865, 0x3320646E, 0x79622D32, 0x6B206574)


def _rotl32(v, n):
    return ((v << n) | (v >> (32 - n))) & MASK32


def _rotr32(v, n):
    n &= 31
    return ((v >> n) | (v << (32 - n))) & MASK32 if n else v


def expand_seed(seed):
    """The eight key words of a 64-bit seed (PCG32 output function)."""
    s = seed & MASK64
    words = []
    for _ in range(8):
        s = (s * 6364136223846793005 + 11634580027462260723) & MASK64
        xorshifted = (((s >> 18) ^ s) >> 27) & MASK32
        rot = s >> 59
        words.append(_rotr32(xorshifted, rot))
    return words


def _quarter(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & MASK32
    x[d] = _rotl32(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & MASK32
    x[b] = _rotl32(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & MASK32
    x[d] = _rotl32(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & MASK32
    x[b] = _rotl32(x[b] ^ x[c], 7)


def chacha_block(key, counter, rounds=8):
    state = list(SIGMA) + list(key) + [counter & MASK32, (counter >> 32) & MASK32, 0, 0]
    x = list(state)
    for _ in range(rounds // 2):
        _quarter(x, 0, 4, 8, 12)
        _quarter(x, 1, 5, 9, 13)
        _quarter(x, 2, 6, 10, 14)
        _quarter(x, 3, 7, 11, 15)
        _quarter(x, 0, 5, 10, 15)
        _quarter(x, 1, 6, 11, 12)
        _quarter(x, 2, 7, 8, 13)
        _quarter(x, 3, 4, 9, 14)
    return [(a + b) & MASK32 for a, b in zip(x, state)]


def chacha8_block(key, counter):
    return chacha_block(key, counter, 8)


class Rng:
    def __init__(self, seed, rounds=8):
        self.key = expand_seed(seed)
        self.rounds = rounds
        self.counter = 0
        self.buffer = [0] * 64
        self.index = 64

    def _refill(self):
        self.buffer = []
        for b in range(4):
            self.buffer += chacha_block(self.key, (self.counter + b) & MASK64, self.rounds)
        self.counter = (self.counter + 4) & MASK64

    def u32(self):
        if self.index >= 64:
            self._refill()
            self.index = 0
        v = self.buffer[self.index]
        self.index += 1
        return v

    def u64(self):
        if self.index < 63:
            lo, hi = self.buffer[self.index], self.buffer[self.index + 1]
            self.index += 2
        elif self.index == 63:
            lo = self.buffer[63]
            self._refill()
            hi = self.buffer[0]
            self.index = 1
        else:
            self._refill()
            lo, hi = self.buffer[0], self.buffer[1]
            self.index = 2
        return (hi << 32) | lo

    def f64(self):
        return (self.u64() >> 11) * 2.0 ** -53

    def below_u32(self, n):
        zone = ((n << (32 - n.bit_length())) - 1) & MASK32
        while True:
            p = self.u32() * n
            if p & MASK32 <= zone:
                return p >> 32

    def below_u64(self, n):
        zone = ((n << (64 - n.bit_length())) - 1) & MASK64
        while True:
            p = self.u64() * n
            if p & MASK64 <= zone:
                return p >> 64

    def below(self, r):
        if r <= MASK32:
            zone = ((r << (32 - r.bit_length())) - 1) & MASK32
            while True:
                p = self.u32() * r
                if p & MASK32 <= zone:
                    return p >> 32
        zone = ((r << (64 - r.bit_length())) - 1) & MASK64
        while True:
            p = self.u64() * r
            if p & MASK64 <= zone:
                return p >> 64


def shuffled_indices(rng, n, k):
    order = list(range(n))
    for i in range(n - 1, 0, -1):
        j = rng.below(i + 1)
        order[i], order[j] = order[j], order[i]
    return order[:min(k, n)]


def fork(parent):
    return Rng(parent.u64())


def script(seed, count):
    """The draw lines for one seed: runs of 0 to 6 32-bit draws between
    64-bit draws (so a 64-bit draw meets both read index 63 and 64), and every
    29th step a shuffle of a small range instead."""
    rng = Rng(seed)
    lines = []
    step = 0
    while len(lines) < count:
        if step % 29 == 28:
            size, keep = step % 13, (step // 7) % 15
            picked = shuffled_indices(rng, size, keep)
            lines.append(f"shuffle {size} {keep}:" + "".join(f" {i}" for i in picked))
        else:
            for _ in range(step % 7):
                lines.append(f"u32 {rng.u32()}")
            lines.append(f"u64 {rng.u64()}")
        step += 1
    return lines[:count]


def rl_script(seed, count, rounds):
    """Runs of 32-bit words, floats and bounded draws (the slip draw of 3,
    action counts, a range past 2^32) so that each kind meets the buffer end."""
    rng = Rng(seed, rounds)
    lines = []
    step = 0
    while len(lines) < count:
        kind = step % 5
        if kind == 0:
            for _ in range(step % 7):
                lines.append(f"u32 {rng.u32()}")
        elif kind == 1:
            bits = struct.unpack("<Q", struct.pack("<d", rng.f64()))[0]
            lines.append(f"f64 {bits}")
        elif kind == 2:
            lines.append(f"b32 3 {rng.below_u32(3)}")
        elif kind == 3:
            n = (4, 48, 1, (1 << 40) + 7, MASK64)[step % 5 if step % 2 else (step // 2) % 5]
            lines.append(f"b64 {n} {rng.below_u64(n)}")
        else:
            lines.append(f"u64 {rng.u64()}")
        step += 1
    return lines[:count]


if __name__ == "__main__":
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    if len(sys.argv) > 3:
        lines = rl_script(seed, count, int(sys.argv[3]))
    else:
        lines = script(seed, count)
    sys.stdout.write("\n".join(lines) + "\n")

"""The plain-Python reference of the ML generator, which the C++ tests
replay draw for draw (tests/cpp/ml/core/rng_test.cpp), pinned here to the
generator's published values so that both sides cannot drift together."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rng_reference as ref  # noqa: E402


def test_seed_42_known_draws():
    rng = ref.Rng(42)
    assert [rng.u64(), rng.u64()] == [12578764544318200737, 17529487244874322312]
    straddle = ref.Rng(42)
    for _ in range(63):
        straddle.u32()
    assert straddle.u64() == 5280412388188699146
    assert ref.shuffled_indices(ref.Rng(42), 10, 10) == [0, 3, 5, 7, 9, 4, 8, 1, 6, 2]


@pytest.mark.parametrize("n,k,size", [(5, 0, 0), (5, 10, 5), (0, 3, 0), (1, 3, 1), (10, 4, 4)])
def test_shuffle_sizes_and_draws(n, k, size):
    rng, full = ref.Rng(11), ref.Rng(11)
    picked = ref.shuffled_indices(rng, n, k)
    whole = ref.shuffled_indices(full, n, n)
    assert picked == whole[:size]
    assert sorted(whole) == list(range(n))
    # Whatever k is, the generator advances as the full shuffle does.
    assert (rng.index, rng.counter) == (full.index, full.counter)


def test_bounded_draws_reject_above_the_zone():
    # Range 3: zone = (3 << 30) - 1; a draw v is kept when (v * 3) mod 2^32 <= zone.
    rng, raw = ref.Rng(5), ref.Rng(5)
    for _ in range(500):
        got = rng.below(3)
        while True:
            p = raw.u32() * 3
            if p & 0xFFFFFFFF <= (3 << 30) - 1:
                break
        assert got == p >> 32
    # Above 32 bits the draws are 64-bit.
    big = ref.Rng(6)
    assert all(big.below(1 << 40) < 1 << 40 for _ in range(200))


def test_script_lines_and_every_buffer_edge(monkeypatch):
    seen = set()
    plain_u64 = ref.Rng.u64

    def recording_u64(self):
        seen.add(self.index)
        return plain_u64(self)

    monkeypatch.setattr(ref.Rng, "u64", recording_u64)
    lines = ref.script(42, 10_000)
    # 64-bit draws met the buffer inside, at its last word and empty.
    assert {63, 64} <= seen and any(i < 63 for i in seen)
    assert len(lines) == 10_000
    assert lines[0] == "u64 12578764544318200737"
    kinds = {line.split()[0] for line in lines}
    assert kinds == {"u32", "u64", "shuffle"}
    out = subprocess.run([sys.executable, ref.__file__, "42", "10000"], capture_output=True, text=True, check=True)
    assert out.stdout.splitlines() == lines

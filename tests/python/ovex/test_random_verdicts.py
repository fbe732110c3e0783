"""A million random Ed25519 verdicts beside python3-nacl's.

Good signatures, tampered messages and signatures, S pushed past the group
order, small-order keys and R, and keys and R whose y is the prime or more,
drawn from seeds in processes of their own (ed25519_kit.py): every verdict
must be nacl's."""
import json
import os
import subprocess
import sys

import pytest

from ed25519_kit import KINDS

pytestmark = pytest.mark.serial

CASES = 1_000_000
WORKERS = 16


def test_a_million_random_verdicts_agree_with_nacl():
    kit = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ed25519_kit.py")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    share = CASES // WORKERS
    workers = [subprocess.Popen([sys.executable, kit, str(20270101 + w), str(share)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for w in range(WORKERS)]
    results = []
    try:
        for w in workers:
            out, err = w.communicate(timeout=1200)
            assert w.returncode == 0, err
            results.append(json.loads(out))
    finally:
        # A worker that failed leaves none of the others running on a
        # machine this test was to have alone.
        for w in workers:
            if w.poll() is None:
                w.kill()
                w.wait()
    checked = {k: sum(r["checked"][k] for r in results) for k in KINDS}
    accepted = {k: sum(r["accepted"][k] for r in results) for k in KINDS}
    differ = [d for r in results for d in r["differ"]]
    assert differ == []
    assert sum(checked.values()) == share * WORKERS
    # Every kind was drawn, nacl took every good one and refused every one
    # of the kinds it must refuse whole (a tampered message or signature
    # can, rarely, still be a valid one: those are compared, not counted).
    assert min(checked.values()) >= share // len(KINDS) * WORKERS, checked
    assert accepted["good"] == checked["good"]
    for kind in ("s_plus_l", "small_order_key", "small_order_r", "non_canonical_key", "non_canonical_r"):
        assert accepted[kind] == 0, kind

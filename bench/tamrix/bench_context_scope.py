"""Context scopes and the envelope tracker beside the Python a user would
write, in one run.

1. ContextScope.get through a 10-level chain of children (each made with
   a read projection of ["app.*"]) for 1,000 keys set on the root, beside a
   collections.ChainMap of ten dicts whose reads pass an fnmatch filter of
   the same pattern first. Goal: ours at least 2x the gets/s.
2. EnvelopeTracker.record_consumption from 8 threads x 100,000 entries
   (budget large enough that all are approved) beside a Python counter
   that checks the limit and appends the entry under a threading.Lock.
   Goal: ours at least 3x the entries/s.

Both sides are checked to agree first. Rounds alternate ours and the peer;
each prints the median, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_context_scope.py
"""
import collections
import fnmatch
import os
import sys
import threading
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
KEYS = [f"app.key{i}" for i in range(1000)]
THREADS, PER_THREAD = 8, 100_000
AGENT = str(uuid.uuid4())


def scope_chain():
    s = q.ContextScope.root(str(uuid.uuid4()))
    for i, k in enumerate(KEYS):
        s.set(k, i)
    for _ in range(10):
        s = s.create_child(str(uuid.uuid4()), q.ScopeProjection(["app.*"]))
    return s


def peer_chain():
    root = {k: i for i, k in enumerate(KEYS)}
    return collections.ChainMap(*([{} for _ in range(9)] + [root]))


def peer_get(chain, key):
    if not fnmatch.fnmatchcase(key, "app.*"):
        return None
    return chain.get(key)


class PeerTracker:
    def __init__(self, limit):
        self.limit, self.spent, self.entries = limit, 0, []
        self.lock = threading.Lock()

    def record(self, entry):
        with self.lock:
            if self.spent + entry[2] > self.limit:
                return False
            self.spent += entry[2]
            self.entries.append(entry)
            return True


def in_threads(work):
    threads = [threading.Thread(target=work) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    ours, peer = scope_chain(), peer_chain()
    bs.require_equal([ours.get(k) for k in KEYS] == [peer_get(peer, k) for k in KEYS], "scope reads")
    og, pg = ours.get, peer_get

    def ours_gets():
        for k in KEYS:
            og(k)

    def peer_gets():
        for k in KEYS:
            pg(peer, k)

    o, p = bs.alternate(ours_gets, peer_gets, ROUNDS)
    bs.report_pair("ContextScope.get, 10 levels, 1,000 keys", o, p, len(KEYS), "get", 2)

    envelope = q.ConstraintEnvelope()
    envelope.set_max_cost_per_session(1e6)
    entry = q.CostEntry("llm_call", "financial", 1, AGENT)
    peer_entry = ("llm_call", "financial", 1, AGENT)
    trackers = {}

    def ours_record():
        t = trackers["ours"] = q.EnvelopeTracker(envelope, q.PlanGradient())
        rec = t.record_consumption

        def work():
            for _ in range(PER_THREAD):
                rec(entry)
        in_threads(work)

    def peer_record():
        t = trackers["peer"] = PeerTracker(10**12)
        rec = t.record

        def work():
            for _ in range(PER_THREAD):
                rec(peer_entry)
        in_threads(work)

    ours_record()
    peer_record()
    bs.require_equal(trackers["ours"].cost_history_len == len(trackers["peer"].entries) == THREADS * PER_THREAD,
                     "recorded entries")
    o, p = bs.alternate(ours_record, peer_record, ROUNDS)
    bs.report_pair(f"record_consumption, {THREADS} threads x {PER_THREAD:,}", o, p, THREADS * PER_THREAD, "entry", 3)


if __name__ == "__main__":
    main()

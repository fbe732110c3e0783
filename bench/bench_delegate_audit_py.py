"""DelegateAuditChain.record from Python, beside the hash chain a Python
program would keep instead: json.dumps of each entry (its sequence, the
previous entry's hash and the content, keys sorted) and hashlib's SHA-256
of that text, kept in a deque of the newest 10,000 like ours. Goal: at
least as fast (ours at most 1x the peer's time).

Ours does more per record than the peer: a version-4 entry id, a timestamp,
the read-back of the stored entry and a DelegateAuditChainRecord handed
back. Both sides hash every entry and chain it to the previous one.

Ours and the peer alternate round by round; per side the median and the
spread over the rounds, then the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_delegate_audit_py.py
"""
import collections
import hashlib
import json
import time

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
# Each round records on a new chain, below the retention bound: the path
# measured is the append itself, not the eviction (whose warning line per
# entry, the ledger's own, would dominate).
CALLS = 5_000


def contents():
    return [{"event": "tool.call", "tool": "search", "args": {"q": f"invoice {i}", "limit": 20}, "seq": i,
             "ok": i % 3 != 0, "cost_cents": 125 + i % 50} for i in range(CALLS)]


class PythonChain:
    """What a Python program would write: one SHA-256 over each entry's JSON text, linked by hash."""

    def __init__(self):
        self.entries = collections.deque(maxlen=10_000)
        self.prev = None
        self.sequence = 0

    def record(self, content):
        text = json.dumps({"content": content, "prev_entry_hash": self.prev, "sequence": self.sequence},
                          sort_keys=True, separators=(",", ":"))
        digest = hashlib.sha256(text.encode()).hexdigest()
        entry = (self.sequence, self.prev, digest, text)
        self.entries.append(entry)
        self.prev = digest
        self.sequence += 1
        return entry


def main():
    items = contents()
    chain = q.DelegateAuditChain(q.DelegateChainId("delegate-spec-1.0"))
    peer_chain = PythonChain()
    # Both sides store the same content.
    mine = json.loads(chain.record(items[0]).to_json())["entry"]["content"]["Evidence"]
    bs.require_equal(mine == json.loads(peer_chain.record(items[0])[3])["content"], "same content")

    def ours():
        record = q.DelegateAuditChain(q.DelegateChainId("delegate-spec-1.0")).record
        for c in items:
            record(c)

    def peer():
        record = PythonChain().record
        for c in items:
            record(c)

    print(f"record of a {len(json.dumps(items[0]))}-byte content (per call)")
    t_ours, t_peer = bs.alternate(ours, peer, ROUNDS)
    bs.compare_peers("DelegateAuditChain.record", [t / CALLS for t in t_ours],
                     {"json.dumps + hashlib chain": ([t / CALLS for t in t_peer], 1.0, "time")})


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print(f"({time.perf_counter() - start:.1f} s)")

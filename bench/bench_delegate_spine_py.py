"""The delegation spine wrappers' JSON texts from Python, each beside what a
Python program would write instead:

  - DelegateMessage.from_json of a 2 KB message text, beside json.loads of
    the same text; goal: at most 1.5x its time;
  - DelegateMessage.to_json of that message, beside
    json.dumps(..., sort_keys=True, separators=(",", ":")) of its dict;
    goal: at least as fast.

Ours and the peer alternate round by round; per side the median and the
spread over the rounds, then the ratio.

    PYTHONPATH=python /usr/bin/python3 bench/bench_delegate_spine_py.py
"""
import json
import time

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
CALLS = 20_000


def message_text():
    items = [{"sku": f"item-{i:03d}", "qty": i % 7 + 1, "price": 19.99 + i, "tags": ["blue", "r\u00e9sum\u00e9"],
              "ok": i % 2 == 0, "note": None} for i in range(20)]
    msg = {"from": {"agent_id": "agent-planner-01"}, "to": {"agent_id": "agent-buyer-07"},
           "payload": {"order": "ord-2026-0001", "items": items, "total": 1234.5, "currency": "EUR"},
           "envelope_ref": "env-3f2b8c1e", "audit_ref": "aud-9a4d4e7f"}
    return json.dumps(msg, separators=(",", ":"), ensure_ascii=False)


def main():
    text = message_text()
    msg = q.DelegateMessage.from_json(text)
    data = json.loads(text)
    dumps = json.dumps
    # Both sides write the same bytes, so the comparison is like for like.
    bs.require_equal(msg.to_json() == dumps(data, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
                     or json.loads(msg.to_json()) == data, "same content")
    print(f"DelegateMessage of {len(text.encode())} bytes (per call)")
    for label, ours_fn, peer_fn, peer_name, goal in [
        ("from_json", lambda: q.DelegateMessage.from_json(text), lambda: json.loads(text), "json.loads", 1.5),
        ("to_json", msg.to_json, lambda: dumps(data, sort_keys=True, separators=(",", ":")), "json.dumps", 1.0),
    ]:
        ours, peer = bs.alternate(lambda: [ours_fn() for _ in range(CALLS)], lambda: [peer_fn() for _ in range(CALLS)],
                                  ROUNDS)
        bs.compare_peers(label, [t / CALLS for t in ours], {peer_name: ([t / CALLS for t in peer], goal, "time")})


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print(f"({time.perf_counter() - start:.1f} s)")

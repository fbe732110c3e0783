"""SessionStore's custody operations against the Python a program would write.

transition  SessionStore.transition of one leased session (the lease check,
            a merge of a two-key dict, the rotation to a new 32-byte secret,
            the new lease object) beside a Python store doing the same:
            a dict of sessions under one threading.Lock, secrets from
            secrets.token_bytes(32), compared with hmac.compare_digest.
            Goal: ours at least 1.5x faster.
read        SessionStore.read_authority_session (lease and projection checks,
            the copy of a two-key record as a new dict) beside the same
            reference's read (the two compare_digest checks, dict(record)).
            Goal: ours at least as fast.

Each round times a batch; figures are the medians with the spread (min..max)
of the rounds, the sides alternating. Run after a build:
PYTHONPATH=python /usr/bin/python3 bench/bench_vorda_sessions.py [transition|read]
"""
import hmac
import os
import secrets
import threading

from bench_support import alternate, rounds, section_wanted, show, verdict
from quorvel import _quorvel as q

CALLS = 20_000


class Lease:
    __slots__ = ("session_id", "generation", "_secret")

    def __init__(self, session_id, generation, secret):
        self.session_id, self.generation, self._secret = session_id, generation, secret


class Projection:
    __slots__ = ("session_id", "generation", "_secret", "payload")

    def __init__(self, session_id, generation, secret, payload):
        self.session_id, self.generation, self._secret, self.payload = session_id, generation, secret, payload


class Stale(Exception):
    pass


class Reference:
    """The store a program would write: one lock, one dict of sessions."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sessions = {}

    def create(self, data):
        sid = "sess_" + secrets.token_hex(16)
        with self.lock:
            self.sessions[sid] = {"data": dict(data), "generation": 0, "secret": None,
                                  "record": None, "projection": None}
        return sid

    def acquire(self, sid):
        with self.lock:
            s = self.sessions[sid]
            s["generation"], s["secret"] = 1, secrets.token_bytes(32)
            return Lease(sid, 1, s["secret"])

    def transition(self, lease, data):
        with self.lock:
            s = self.sessions.get(lease.session_id)
            if s is None:
                raise KeyError(lease.session_id)
            if not (hmac.compare_digest(s["secret"], lease._secret) and s["generation"] == lease.generation):
                raise Stale(lease.session_id)
            s["data"].update(data)
            s["generation"] += 1
            s["secret"] = secrets.token_bytes(32)
            return Lease(lease.session_id, s["generation"], s["secret"])

    def bind(self, sid, lease, spec):
        with self.lock:
            s = self.sessions[sid]
            if not (hmac.compare_digest(s["secret"], lease._secret) and s["generation"] == lease.generation):
                raise Stale(sid)
            s["projection"] = Projection(sid, s["generation"], secrets.token_bytes(32), dict(spec))
            return s["projection"]

    def read(self, sid, lease, projection):
        with self.lock:
            s = self.sessions.get(sid)
            if s is None:
                raise KeyError(sid)
            if not (hmac.compare_digest(s["secret"], lease._secret) and s["generation"] == lease.generation):
                raise Stale(sid)
            bound = s["projection"]
            if bound is None or not (hmac.compare_digest(bound._secret, projection._secret)
                                     and bound.generation == projection.generation
                                     and bound.session_id == projection.session_id):
                raise Stale(sid)
            return dict(s["record"])


def bench_transition():
    store, ref = q.SessionStore(), Reference()
    data = {"step": 1, "user": "alice"}
    ours_lease = [store.acquire_lease(store.create({"user": "alice"}))]
    ref_lease = [ref.acquire(ref.create({"user": "alice"}))]
    # Held equal: both merge, rotate by one and refuse the predecessor.
    before = ours_lease[0]
    ours_lease[0] = store.transition(before, data)
    ref_before = ref_lease[0]
    ref_lease[0] = ref.transition(ref_before, data)
    assert ours_lease[0].generation == ref_lease[0].generation == 2
    assert store.get(ours_lease[0].session_id) == ref.sessions[ref_lease[0].session_id]["data"]
    for stale, fn, err in ((before, store.transition, q.StaleSessionError), (ref_before, ref.transition, Stale)):
        try:
            fn(stale, data)
            raise AssertionError("a stale lease passed")
        except err:
            pass

    def ours():
        lease = ours_lease[0]
        for _ in range(CALLS):
            lease = store.transition(lease, data)
        ours_lease[0] = lease

    def peer():
        lease = ref_lease[0]
        for _ in range(CALLS):
            lease = ref.transition(lease, data)
        ref_lease[0] = lease

    ours(), peer()
    mine, theirs = alternate(ours, peer, rounds(9))
    print(f"transition of one leased session ({CALLS} calls a round, load {os.getloadavg()[0]:.1f})")
    m = show("ours: SessionStore.transition", [t / CALLS for t in mine], 44)
    p = show("peer: dict + Lock + token_bytes + compare_digest", [t / CALLS for t in theirs], 44)
    print(f"  speed (peer/ours) {p / m:.2f}x  goal >= 1.5x  {verdict(p / m >= 1.5, missed='MISSED')}")


def bench_read():
    store, ref = q.SessionStore(), Reference()
    record = {"principal_id": "alice", "tenant_id": "acme"}
    sid, lease, _ = store.create_authority_session(record)
    _, proj = store.bind_authority_projection(sid, lease, {"view": "basic"})
    rsid = ref.create({})
    rlease = ref.acquire(rsid)
    ref.sessions[rsid]["record"] = dict(record)
    rproj = ref.bind(rsid, rlease, {"view": "basic"})
    assert store.read_authority_session(sid, lease, proj) == ref.read(rsid, rlease, rproj) == record

    def ours():
        read = store.read_authority_session
        for _ in range(CALLS):
            read(sid, lease, proj)

    def peer():
        read = ref.read
        for _ in range(CALLS):
            read(rsid, rlease, rproj)

    ours(), peer()
    mine, theirs = alternate(ours, peer, rounds(9))
    print(f"read of one authority session ({CALLS} calls a round, load {os.getloadavg()[0]:.1f})")
    m = show("ours: SessionStore.read_authority_session", [t / CALLS for t in mine], 44)
    p = show("peer: dict + Lock + compare_digest x2", [t / CALLS for t in theirs], 44)
    print(f"  speed (peer/ours) {p / m:.2f}x  goal >= 1x  {verdict(p / m >= 1.0, missed='MISSED')}")


if __name__ == "__main__":
    if section_wanted("transition"):
        bench_transition()
    if section_wanted("read"):
        bench_read()

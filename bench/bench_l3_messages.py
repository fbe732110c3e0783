"""Layer-3 messages and agent states through their JSON forms.

1. MessageEnvelope.status (a status message built from its arguments), its
   to_json and MessageEnvelope.from_json, beside pydantic (v1, Debian's
   python3-pydantic) models of the same envelope: the external payload tag,
   UUIDs, an RFC 3339 time, unsigned counters checked; goal: ours at least
   3x faster on each.
2. AgentState.from_json and to_json of every variant (all twelve
   constructors and the five reasons that arrive only as JSON), beside json
   with a dict of per-variant readers and writers over small Python
   classes; goal: ours at least 2x faster on each.

Several rounds (QUORVEL_BENCH_ROUNDS, default 7), ours and the peer
alternating; prints both medians, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_l3_messages.py
"""
import datetime
import json
import uuid
from typing import Optional

import pydantic

import bench_support as bs
from quorvel import _quorvel as q

ROUNDS = bs.rounds(7)
N = 20_000
A, B = str(uuid.uuid4()), str(uuid.uuid4())


# ---------------------------------------------------------------------------
# 1. Envelopes

class Snapshot(pydantic.BaseModel):
    financial_spent: float
    actions_executed: pydantic.conint(ge=0, le=2**64 - 1)
    elapsed_seconds: float
    messages_sent: pydantic.conint(ge=0, le=2**64 - 1)


class StatusPayload(pydantic.BaseModel):
    progress_pct: Optional[float] = None
    phase: str
    resource_usage: Snapshot


class Payload(pydantic.BaseModel):
    Status: StatusPayload


class Ttl(pydantic.BaseModel):
    secs: pydantic.conint(ge=0, le=2**64 - 1)
    nanos: pydantic.conint(ge=0, le=2**32 - 1)


class Envelope(pydantic.BaseModel):
    message_id: uuid.UUID
    from_: uuid.UUID = pydantic.Field(alias="from")
    to: uuid.UUID
    correlation_id: Optional[uuid.UUID] = None
    payload: Payload
    sent_at: datetime.datetime
    ttl: Optional[Ttl] = None

    class Config:
        allow_population_by_field_name = True


def peer_status(i):
    return Envelope(message_id=uuid.uuid4(), from_=uuid.UUID(A), to=uuid.UUID(B),
                    payload=Payload(Status=StatusPayload(progress_pct=i / N, phase="analyzing",
                                                         resource_usage=Snapshot(financial_spent=1.5,
                                                                                 actions_executed=i,
                                                                                 elapsed_seconds=2.0,
                                                                                 messages_sent=3))),
                    sent_at=datetime.datetime.now(datetime.timezone.utc))


def ours_status(i):
    return q.MessageEnvelope.status(A, B, "analyzing", i / N, q.ResourceSnapshot(1.5, i, 2.0, 3))


def peer_envelope_write(e):
    return e.json(by_alias=True, exclude_none=True, separators=(",", ":"))


def envelopes_section():
    print("MessageEnvelope: status, to_json, from_json (%d envelopes a round)" % N)
    ours_made = [ours_status(i) for i in range(N)]
    peer_made = [peer_status(i) for i in range(N)]
    ours_texts = [e.to_json() for e in ours_made]
    peer_texts = [peer_envelope_write(e) for e in peer_made]
    # both sides read the other's text to the same fields
    mine = json.loads(q.MessageEnvelope.from_json(peer_texts[7]).to_json())
    theirs = Envelope.parse_raw(ours_texts[7])
    bs.require_equal(
        json.loads(ours_texts[7])["payload"]["Status"] == json.loads(theirs.json(by_alias=True, exclude_none=True))[
            "payload"]["Status"]
        and mine["payload"] == json.loads(peer_texts[7])["payload"]
        and str(theirs.message_id) == ours_made[7].message_id,
        "payload and ids read by each side from the other's text")

    for what, ours_fn, peer_fn in [
        ("status", lambda: [ours_status(i) for i in range(N)], lambda: [peer_status(i) for i in range(N)]),
        ("to_json", lambda: [e.to_json() for e in ours_made], lambda: [peer_envelope_write(e) for e in peer_made]),
        ("from_json", lambda: [q.MessageEnvelope.from_json(t) for t in ours_texts],
         lambda: [Envelope.parse_raw(t) for t in ours_texts]),
    ]:
        ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
        print(f" {what}")
        bs.report_ms("ours", ours, digits=2)
        bs.report_ms("pydantic", peer, digits=2)
        mo, mp = sorted(ours)[len(ours) // 2], sorted(peer)[len(peer) // 2]
        print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 3x  {bs.verdict(mp / mo >= 3, missed='MISSED')}")


# ---------------------------------------------------------------------------
# 2. Agent states

S = q.AgentState
HOLD, BY = str(uuid.uuid4()), str(uuid.uuid4())
STATES = [S.pending(), S.running(), S.waiting_child_agent(), S.waiting_human_approval(),
          S.waiting_external_resource(), S.waiting_resource_availability(),
          S.completed({"answer": 42, "items": [1, 2.5, "x"], "ok": True}), S.failed("something broke"),
          S.terminated_cancelled(), S.terminated_timeout(), S.terminated_parent(),
          S.terminated_budget_exhausted("financial")]
STATES += [S.from_json(t) for t in [
    '{"Waiting":{"reason":{"DelegationResponse":{"message_id":"%s"}}}}' % HOLD,
    '{"Waiting":{"reason":{"HumanApprovalHold":{"hold_id":"%s"}}}}' % HOLD,
    '{"Terminated":{"reason":"ConstraintViolation"}}',
    '{"Terminated":{"reason":{"EnvelopeViolation":{"dimension":"cost","detail":"over"}}}}',
    '{"Terminated":{"reason":{"ExplicitTermination":{"by":"%s"}}}}' % BY]]
TEXTS = [s.to_json() for s in STATES]


class PyState:
    __slots__ = ("label", "reason", "payload")

    def __init__(self, label, reason=None, payload=None):
        self.label, self.reason, self.payload = label, reason, payload


def one_key(obj):
    if not isinstance(obj, dict) or len(obj) != 1:
        raise ValueError("expected a one-key object")
    return next(iter(obj.items()))


def read_reason(value, fields):
    if isinstance(value, str):
        return (value, None)
    name, body = one_key(value)
    want = fields[name]
    if set(body) != set(want):
        raise ValueError("fields of %s" % name)
    if name in ("DelegationResponse", "HumanApprovalHold", "ExplicitTermination"):
        body = {k: str(uuid.UUID(v)) for k, v in body.items()}
    return (name, body)


WAIT_FIELDS = {"DelegationResponse": ("message_id",), "HumanApprovalHold": ("hold_id",)}
TERM_FIELDS = {"EnvelopeViolation": ("dimension", "detail"), "BudgetExhausted": ("dimension",),
               "ExplicitTermination": ("by",)}
READERS = {
    "Waiting": lambda b: PyState("Waiting", read_reason(b["reason"], WAIT_FIELDS)),
    "Completed": lambda b: PyState("Completed", payload=b["result"]),
    "Failed": lambda b: PyState("Failed", payload=b["error"]),
    "Terminated": lambda b: PyState("Terminated", read_reason(b["reason"], TERM_FIELDS)),
}


def peer_read(text):
    doc = json.loads(text)
    if isinstance(doc, str):
        if doc not in ("Pending", "Running"):
            raise ValueError("unknown variant")
        return PyState(doc)
    name, body = one_key(doc)
    return READERS[name](body)


def write_reason(reason):
    name, body = reason
    return name if body is None else {name: body}


WRITERS = {
    "Pending": lambda s: "Pending",
    "Running": lambda s: "Running",
    "Waiting": lambda s: {"Waiting": {"reason": write_reason(s.reason)}},
    "Completed": lambda s: {"Completed": {"result": s.payload}},
    "Failed": lambda s: {"Failed": {"error": s.payload}},
    "Terminated": lambda s: {"Terminated": {"reason": write_reason(s.reason)}},
}


def peer_state_write(s):
    return json.dumps(WRITERS[s.label](s), separators=(",", ":"), ensure_ascii=False)


def states_section():
    reps = N // len(TEXTS) + 1
    texts = TEXTS * reps
    peer_states = [peer_read(t) for t in texts]
    ours_states = [S.from_json(t) for t in texts]
    bs.require_equal([peer_state_write(s) for s in peer_states[:len(TEXTS)]] == TEXTS
                     and [s.to_json() for s in ours_states[:len(TEXTS)]] == TEXTS,
                     "every variant written back to the same text by both sides")
    print("AgentState: from_json and to_json of %d variants, %d states a round" % (len(TEXTS), len(texts)))
    for what, ours_fn, peer_fn in [
        ("from_json", lambda: [S.from_json(t) for t in texts], lambda: [peer_read(t) for t in texts]),
        ("to_json", lambda: [s.to_json() for s in ours_states], lambda: [peer_state_write(s) for s in peer_states]),
    ]:
        ours, peer = bs.alternate(ours_fn, peer_fn, ROUNDS)
        print(f" {what}")
        bs.report_ms("ours", ours, digits=2)
        bs.report_ms("json + dict dispatch", peer, digits=2)
        mo, mp = sorted(ours)[len(ours) // 2], sorted(peer)[len(peer) // 2]
        print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 2x  {bs.verdict(mp / mo >= 2, missed='MISSED')}")


if __name__ == "__main__":
    if bs.section_wanted("envelopes"):
        envelopes_section()
    if bs.section_wanted("states"):
        states_section()

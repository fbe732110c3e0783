"""The audit logger beside the same work in plain Python.

There is no Python binding of the audit logger yet, so our side is the C++
program bench_enterprise_audit (Google Benchmark); the peer is timed here
on Debian's python3. Rounds alternate between the two sides.

  One round, both sides: 100,000 audit events logged (each a new v4 id and
  UTC time, over 100 actors, with the same details document, in which the
  default redaction rewrites "Authorization" two levels down and
  "password" at the top) into an in-memory list, then ten queries by actor
  of 1,000 events each.
    ours: AuditLogger over InMemoryAuditStorage; its info line rendered to
          text by a log sink.
    peer: a dict per event, a dict walk for the redaction (new dicts where
          a member is redacted, as ours builds), `logging` with a handler
          whose JSON formatter renders every record, a list append, and a
          list comprehension per query.
  Goal: at least 5x.

  Also shown, ours only: the same run with nobody reading the log line.

Run after a build with -DQUORVEL_BUILD_BENCH=ON:
  /usr/bin/python3 bench/bench_enterprise_audit.py
"""
import datetime
import json
import logging
import statistics
import uuid

import bench_support as bs

ROUNDS = bs.rounds(5)
EVENTS = 100_000
ACTORS = 100
QUERIES = 10
REDACT_FIELDS = ("password", "token", "secret", "authorization", "api_key")
DETAILS = json.loads(
    '{"request":{"path":"/api/v1/documents/42","method":"GET",'
    '"headers":{"Authorization":"Bearer abc.def.ghi","Accept":"application/json"}},'
    '"client":{"version":"2.4.1","features":["sync","share"]},"password":"hunter2","items":[1,2,3]}')


def redact(value):
    """The redaction rule as a Python developer would write it."""
    if isinstance(value, dict):
        out = {}
        for key, item in value.items():
            lower = key.lower()
            if any(field in lower for field in REDACT_FIELDS):
                out[key] = "[REDACTED]"
            else:
                out[key] = redact(item)
        return out
    if isinstance(value, list):
        return [redact(item) for item in value]
    return value


class JsonFormatter(logging.Formatter):
    def format(self, record):
        return json.dumps({"level": record.levelname, "target": record.name, "message": record.getMessage(),
                           **record.fields})


class RenderingHandler(logging.Handler):
    def __init__(self):
        super().__init__()
        self.bytes = 0

    def emit(self, record):
        self.bytes += len(self.format(record))


def peer_logger():
    logger = logging.getLogger("quorvel_enterprise.audit.logger.bench")
    logger.handlers.clear()
    logger.setLevel(logging.INFO)
    logger.propagate = False
    handler = RenderingHandler()
    handler.setFormatter(JsonFormatter())
    logger.addHandler(handler)
    return logger


def peer_round(logger, actors):
    store = []
    utc = datetime.timezone.utc
    for i in range(EVENTS):
        event = {
            "event_id": uuid.uuid4(),
            "timestamp": datetime.datetime.now(utc),
            "event_type": "data_access",
            "actor": {"actor_type": "user", "actor_id": actors[i % ACTORS], "role": None},
            "resource": {"resource_type": "document", "resource_id": "doc-42", "path": None},
            "action": "read",
            "outcome": "success",
            "tenant_id": None,
            "ip_address": None,
            "metadata": {},
            "details": DETAILS,
        }
        event["details"] = redact(event["details"])
        logger.info("audit event logged", extra={"fields": {
            "audit": True, "event_id": str(event["event_id"]), "event_type": event["event_type"],
            "actor_id": event["actor"]["actor_id"], "action": event["action"], "outcome": event["outcome"]}})
        store.append(event)
    found = 0
    for q in range(QUERIES):
        actor = actors[q * 7]
        found += len([e for e in store if e["actor"]["actor_id"] == actor])
    return found


def main():
    actors = [f"user-{a}" for a in range(ACTORS)]
    logger = peer_logger()
    expected = QUERIES * (EVENTS // ACTORS)
    bs.require_equal(peer_round(logger, actors) == expected, "peer queries find 1,000 events per actor")
    redacted = redact(DETAILS)
    bs.require_equal(redacted["password"] == "[REDACTED]" and
                     redacted["request"]["headers"]["Authorization"] == "[REDACTED]" and
                     redacted["client"] == DETAILS["client"], "peer redaction rewrites the two members only")
    ours, quiet, peer = [], [], []
    for _ in range(ROUNDS):
        runs = bs.by_run(bs.gbench("bench_enterprise_audit", 1))
        ours += runs["BM_LogAndQuery/1/iterations:1"]
        quiet += runs["BM_LogAndQuery/0/iterations:1"]
        found = [0]

        def run():
            found[0] = peer_round(logger, actors)
        peer.append(bs.timed(run))
        bs.require_equal(found[0] == expected, "peer found every event")

    print(f"Audit logger: {EVENTS:,} events logged with redaction + {QUERIES} queries by actor, {ROUNDS} rounds")
    bs.report_pair("log + query (goal >= 5x)", ours, peer, EVENTS, "event", 5)
    med, lo, hi = bs.summary(quiet)
    print(f"  ours, log line unread: median {med * 1e6 / EVENTS:.2f} us/event  spread "
          f"{lo * 1e6 / EVENTS:.2f}..{hi * 1e6 / EVENTS:.2f}")


if __name__ == "__main__":
    main()

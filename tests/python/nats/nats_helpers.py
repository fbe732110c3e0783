"""Helpers for the NatsEventBus tests: collecting callback dicts, waiting,
the size of an event's wire form, and running a scenario in a fresh
process (the dispatch queue's capacity is read once per process)."""
import json
import textwrap

from event_support import WAIT, Recorder, run_script, wait_until  # noqa: F401 (used by the NATS tests)


def wire_size(event):
    """The length of the event's JSON form on the broker: ten members in
    their fixed order, no white space, timestamps ending in "Z"."""
    doc = ('{"id":%s,"schema_version":%d,"correlation_id":%s,"causation_id":%s,"timestamp":%s,"actor":%s,'
           '"event_type":%s,"topic":%s,"payload":%s,"metadata":%s}') % (
        json.dumps(event.id), event.schema_version, json.dumps(event.correlation_id),
        "null" if event.causation_id is None else json.dumps(event.causation_id),
        json.dumps(event.timestamp.replace("+00:00", "Z")), json.dumps(event.actor, ensure_ascii=False),
        json.dumps(event.event_type, ensure_ascii=False), json.dumps(event.topic, ensure_ascii=False),
        json.dumps(event.payload, separators=(",", ":"), sort_keys=True, ensure_ascii=False),
        json.dumps(event.metadata, separators=(",", ":"), sort_keys=True, ensure_ascii=False))
    return len(doc.encode())


def run_scenario(script, env=None):
    """Runs `script` in a new interpreter with `env` added; gives the value
    it printed after "RESULT " (as JSON) and its stderr."""
    return run_script(textwrap.dedent(script), env)

"""Structured output beside the Python a user would write, in one run.

1. OutputSchema.validate of a 50-field object beside python3-jsonschema's
   Draft7Validator(schema).validate (the validator built once, as a user
   keeps it). Goal: at least 5x faster per call.
2. StructuredOutput.parse of a fenced answer beside a Python regex for the
   fence, json.loads and the same Draft7Validator. Goal: at least 3x faster
   per call.

Both sides must agree first (same verdict, same value). Rounds alternate
ours and the peer; each prints the median and the spread (lowest to
highest round) and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_structured_output_binding.py
"""
import json
import re

import jsonschema

from quorvel import _quorvel as q

import bench_support as bs

ROUNDS = bs.rounds(7)
CALLS = 2000
FIELDS = 50


def schema_and_data():
    kinds = ["string", "integer", "number", "boolean", "array"]
    props, data = {}, {}
    for i in range(FIELDS):
        kind = kinds[i % len(kinds)]
        name = f"field_{i:02d}"
        props[name] = {"type": kind} if kind != "array" else {"type": "array", "items": {"type": "string"}}
        data[name] = {"string": f"value {i}", "integer": i, "number": i + 0.5, "boolean": i % 2 == 0,
                      "array": [f"x{i}", f"y{i}"]}[kind]
    return {"type": "object", "required": sorted(props), "properties": props}, data


FENCE = re.compile(r"```(?:json)?\r?\n(.*?)```", re.S)


def main():
    schema, data = schema_and_data()
    ours_schema = q.OutputSchema(schema)
    peer = jsonschema.Draft7Validator(schema)
    bs.require_equal(ours_schema.validate(data) is True and peer.is_valid(data), "50-field object valid on both")
    bad = dict(data, field_00=5)
    try:
        ours_schema.validate(bad)
        ours_refuses = False
    except ValueError:
        ours_refuses = True
    bs.require_equal(ours_refuses and not peer.is_valid(bad), "a wrong field refused by both")

    def ours_validate():
        for _ in range(CALLS):
            ours_schema.validate(data)

    def peer_validate():
        for _ in range(CALLS):
            peer.validate(data)

    print(f"OutputSchema.validate, {FIELDS}-field object, per call ({CALLS} calls a round, {ROUNDS} rounds)")
    mine, theirs = bs.alternate(ours_validate, peer_validate, ROUNDS)
    bs.report_pair("  validate", mine, theirs, CALLS, "call", 5)

    answer = "Here is the record you asked for:\n```json\n" + json.dumps(data, indent=2) + "\n```\nAnything else?"
    parser = q.StructuredOutput(schema)

    def peer_parse_one():
        m = FENCE.search(answer)
        value = json.loads(m.group(1))
        peer.validate(value)
        return value

    bs.require_equal(parser.parse(answer) == peer_parse_one() == data, "parsed value")

    def ours_parse():
        for _ in range(CALLS):
            parser.parse(answer)

    def peer_parse():
        for _ in range(CALLS):
            peer_parse_one()

    print(f"StructuredOutput.parse of a fenced answer ({len(answer)} bytes), per call")
    mine, theirs = bs.alternate(ours_parse, peer_parse, ROUNDS)
    bs.report_pair("  parse", mine, theirs, CALLS, "call", 3)


if __name__ == "__main__":
    main()

"""Agent-to-agent data model: a five-part message read from its dict and
written back (A2AMessage.from_dict + to_dict beside pydantic models of the
same schema, goal >= 3x), and message validation (a2a_validate_message
beside jsonschema with the same rules collecting every error, goal >= 5x).
Rounds alternate ours and the peer; each round times CALLS calls."""
import base64
import os
import statistics
import sys
from typing import Any, Dict, List, Literal, Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402

import jsonschema  # noqa: E402
import pydantic  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

CALLS = 2000
ROUNDS = bs.rounds(7)

MESSAGE = {
    "messageId": "m-1", "contextId": "ctx-9", "taskId": "t-3", "role": "ROLE_USER",
    "metadata": {"trace": "abc", "n": 3},
    "parts": [
        {"text": "Please summarise the attached report.", "mediaType": "text/plain"},
        {"raw": base64.b64encode(bytes(range(48))).decode(), "filename": "report.bin"},
        {"url": "https://example.org/report.pdf", "mediaType": "application/pdf"},
        {"data": {"rows": [1, 2, 3], "label": "q3", "ok": True}},
        {"text": "Thanks!", "metadata": {"lang": "en"}},
    ],
}


class PydPart(pydantic.BaseModel):
    text: Optional[str] = None
    raw: Optional[bytes] = None
    url: Optional[str] = None
    data: Optional[Any] = None
    filename: Optional[str] = None
    mediaType: Optional[str] = None
    metadata: Optional[Dict[str, Any]] = None

    @pydantic.validator("raw", pre=True)
    def _b64(cls, v):
        return base64.b64decode(v, validate=True) if isinstance(v, str) else v

    @pydantic.root_validator(pre=True)
    def _one_content(cls, values):
        present = [k for k in ("text", "raw", "url", "data") if k in values]
        if len(present) != 1:
            raise ValueError("part must contain exactly one of text, raw, url, data")
        return values

    def wire(self):
        d = self.dict(exclude_none=True)
        if "raw" in d:
            d["raw"] = base64.b64encode(d["raw"]).decode()
        if self.data is None and "data" in self.__fields_set__:
            d["data"] = None
        return dict(sorted(d.items()))


class PydMessage(pydantic.BaseModel):
    messageId: str
    contextId: Optional[str] = None
    taskId: Optional[str] = None
    role: Literal["ROLE_UNSPECIFIED", "ROLE_USER", "ROLE_AGENT"]
    parts: List[PydPart] = pydantic.Field(..., min_items=1)
    metadata: Optional[Dict[str, Any]] = None
    extensions: Optional[List[str]] = None
    referenceTaskIds: Optional[List[str]] = None

    def wire(self):
        d = self.dict(exclude_none=True, exclude={"parts"})
        d["parts"] = [p.wire() for p in self.parts]
        return dict(sorted(d.items()))


def content_rule(name):
    return {"required": [name], "properties": {name: {"type": "string"} if name != "data" else {}}}


SCHEMA = {
    "type": "object",
    "required": ["messageId", "role", "parts"],
    "properties": {
        "role": {"enum": ["ROLE_UNSPECIFIED", "ROLE_USER", "ROLE_AGENT"]},
        "parts": {
            "type": "array", "minItems": 1,
            "items": {
                "type": "object",
                "oneOf": [content_rule(n) for n in ("text", "raw", "url", "data")],
                "not": {"required": ["mediaType", "media_type"]},
                "properties": {
                    "mediaType": {"type": "string"}, "media_type": {"type": "string"},
                    "filename": {"type": "string"}, "metadata": {"type": "object"},
                },
            },
        },
    },
}
VALIDATOR = jsonschema.Draft7Validator(SCHEMA)


def ours_round_trip():
    for _ in range(CALLS):
        q.A2AMessage.from_dict(MESSAGE).to_dict()


def peer_round_trip():
    for _ in range(CALLS):
        PydMessage.parse_obj(MESSAGE).wire()


def ours_validate():
    for _ in range(CALLS):
        q.a2a_validate_message(MESSAGE)


def peer_validate():
    for _ in range(CALLS):
        list(VALIDATOR.iter_errors(MESSAGE))


def report(name, ours, peer, goal):
    mo, mp = statistics.median(ours), statistics.median(peer)
    print(name)
    bs.show("ours", [t / CALLS for t in ours], 10, bs.fmt_us)
    bs.show("peer", [t / CALLS for t in peer], 10, bs.fmt_us)
    ratio = mp / mo
    print(f"   speed-up (peer/ours): {ratio:.2f}x  goal >= {goal}x  {bs.verdict(ratio >= goal, missed='MISSED')}")


def main():
    bs.require_equal(q.A2AMessage.from_dict(MESSAGE).to_dict() == PydMessage.parse_obj(MESSAGE).wire(),
                     "message dict after a round trip")
    bad = {"messageId": "m", "role": "user", "parts": [{"text": "a", "url": "b"}, {}]}
    try:
        q.a2a_validate_message(bad)
        ours_count = 0
    except q.A2AValidationError as e:
        ours_count = len(e.violations)
    bs.require_equal(ours_count == 3 and len(list(VALIDATOR.iter_errors(bad))) == 3, "violations found in a bad message")
    bs.require_equal(not list(VALIDATOR.iter_errors(MESSAGE)) and q.a2a_validate_message(MESSAGE) is None,
                     "a valid message passes both")
    if bs.section_wanted("round_trip"):
        ours, peer = bs.alternate(ours_round_trip, peer_round_trip, ROUNDS)
        report(f"A2AMessage.from_dict + to_dict, five parts (per call, {CALLS} calls a round, {ROUNDS} rounds)",
               ours, peer, 3)
    if bs.section_wanted("validate"):
        ours, peer = bs.alternate(ours_validate, peer_validate, ROUNDS)
        report(f"a2a_validate_message vs jsonschema (per call, {CALLS} calls a round, {ROUNDS} rounds)", ours, peer, 5)


if __name__ == "__main__":
    main()

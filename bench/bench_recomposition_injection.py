"""Two planning calls beside the Python a user would write instead.

1. OrchRecompositionResult.from_json of a result holding 10,000 actions of
   all six kinds, beside pydantic parsing the same text into a model whose
   actions are a union discriminated by "type". Both sides check every field;
   each side's actions are counted by kind and compared. Goal: ours at least
   3x faster.
2. OrchContextInjector.inject_semantic over 10,000 visible keys with a score
   for most of them, reading back the selected and excluded lists, beside two
   list comprehensions with dict lookups. Both give the same lists. Goal:
   ours at least 2x faster.

Several rounds (QUORVEL_BENCH_ROUNDS, default 9), ours and the peer
alternating; prints both medians, the spread and the ratio. Name a section
(recomposition, injection) to run only that one.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_recomposition_injection.py
"""
import json
import random
from collections import Counter
from typing import List, Literal, Union

import bench_support as bs
from quorvel import _quorvel as q

try:
    from typing import Annotated
except ImportError:  # pragma: no cover - Python before 3.9
    from typing_extensions import Annotated

import pydantic

ROUNDS = bs.rounds(9)
ACTIONS = 10_000
KEYS = 10_000
CALLS = 20  # inject_semantic calls per timed round


class RetryNode(pydantic.BaseModel):
    type: Literal["retry_node"]
    node_id: str


class ReplaceNode(pydantic.BaseModel):
    type: Literal["replace_node"]
    old_node_id: str
    new_description: str
    new_capabilities: List[str]


class SkipNode(pydantic.BaseModel):
    type: Literal["skip_node"]
    node_id: str
    reason: str


class AddNode(pydantic.BaseModel):
    type: Literal["add_node"]
    description: str
    capabilities: List[str]
    depends_on: List[str]


class RemoveNode(pydantic.BaseModel):
    type: Literal["remove_node"]
    node_id: str


class AbortPlan(pydantic.BaseModel):
    type: Literal["abort_plan"]
    reason: str


Action = Annotated[Union[RetryNode, ReplaceNode, SkipNode, AddNode, RemoveNode, AbortPlan],
                   pydantic.Field(discriminator="type")]


class Result(pydantic.BaseModel):
    strategy: Literal["RETRY", "REPLACE", "SKIP", "RESTRUCTURE", "ABORT"]
    description: str
    actions: List[Action]


def result_text():
    rng = random.Random(5)
    makers = [
        lambda i: {"type": "retry_node", "node_id": f"node-{i}"},
        lambda i: {"type": "replace_node", "old_node_id": f"node-{i}", "new_description": f"mirror {i} \u00e9",
                   "new_capabilities": ["search", "fetch"]},
        lambda i: {"type": "skip_node", "node_id": f"node-{i}", "reason": "source offline"},
        lambda i: {"type": "add_node", "description": f"verify {i}", "capabilities": ["check"],
                   "depends_on": [f"node-{i}", f"node-{i + 1}"]},
        lambda i: {"type": "remove_node", "node_id": f"node-{i}"},
        lambda i: {"type": "abort_plan", "reason": "budget exhausted"},
    ]
    actions = [makers[rng.randrange(6)](i) for i in range(ACTIONS)]
    return json.dumps({"strategy": "RESTRUCTURE", "description": "repair", "actions": actions},
                      separators=(",", ":"), ensure_ascii=False)


def recomposition():
    text = result_text()
    print(f"recomposition from_json: {ACTIONS} actions, {len(text) / 1e6:.2f} MB")
    ours = lambda: q.OrchRecompositionResult.from_json(text)
    peer = lambda: Result.parse_raw(text)
    kinds_ours = Counter(a.action_type for a in ours().actions)
    kinds_peer = Counter(a.type for a in peer().actions)
    bs.require_equal(kinds_ours == kinds_peer and sum(kinds_ours.values()) == ACTIONS, "actions of each kind")
    bs.require_equal(ours().to_json() == text, "ours writes the text back")
    ours_t, peer_t = bs.alternate(ours, peer, ROUNDS)
    bs.report_ms("ours: OrchRecompositionResult.from_json", ours_t, digits=2)
    bs.report_ms(f"peer: pydantic {pydantic.VERSION} parse_raw", peer_t, digits=2)
    mo, mp = bs.summary(ours_t)[0], bs.summary(peer_t)[0]
    print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 3x  {bs.verdict(mp / mo >= 3, missed='MISSED')}")


def injection():
    rng = random.Random(9)
    keys = [f"context.key.{i}" for i in range(KEYS)]
    scores = {k: rng.random() for k in keys if rng.random() < 0.9}
    threshold = 0.5

    def ours():
        for _ in range(CALLS):
            r = q.OrchContextInjector.inject_semantic(keys, scores, threshold)
            out = (r.selected_keys, r.excluded_keys)
        return out

    def peer():
        for _ in range(CALLS):
            out = ([k for k in keys if scores.get(k, 0.0) >= threshold],
                   [k for k in keys if not scores.get(k, 0.0) >= threshold])
        return out

    print(f"inject_semantic: {KEYS} keys, {len(scores)} scores, {CALLS} calls a round")
    bs.require_equal(ours() == peer(), "selected and excluded keys")
    ours_t, peer_t = bs.alternate(ours, peer, ROUNDS)
    bs.report_ms("ours: inject_semantic + both lists", ours_t, digits=2)
    bs.report_ms("peer: two list comprehensions", peer_t, digits=2)
    mo, mp = bs.summary(ours_t)[0], bs.summary(peer_t)[0]
    print(f"   speed-up (peer/ours): {mp / mo:.2f}x  goal >= 2x  {bs.verdict(mp / mo >= 2, missed='MISSED')}")


def main():
    with open("/proc/loadavg") as f:
        print("load:", f.read().strip())
    if bs.section_wanted("recomposition"):
        recomposition()
    if bs.section_wanted("injection"):
        injection()


if __name__ == "__main__":
    main()

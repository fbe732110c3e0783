"""The agent-to-agent bus and registry beside the Python a user would write,
in one run.

1. InMemoryMessageBus.send of 100,000 messages then receive in batches of
   100 beside an asyncio.Queue per recipient carrying the same dicts (a
   uuid4 id, an ISO timestamp with "+00:00" and a json copy of the
   payload), drained 100 at a time. Goal: at least 2x (peer time / ours).
2. A2AProtocol.send_message plus one-at-a-time receive_message of 10,000
   beside the same queue. Goal: at least 2x.
3. AgentRegistry.discover over 10,000 cards beside a list comprehension over
   dataclass cards. Goal: at least 3x.

Both sides are checked to agree first. Rounds alternate ours and the peer;
each prints the median, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_a2a_bus.py
"""
import asyncio
import collections
import dataclasses
import datetime
import json
import os
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
MESSAGES = 100_000
BATCH = 100
SINGLES = 10_000
CARDS = 10_000
PAYLOAD = {"task": "compute", "args": [1, 2, 3], "priority": 2}


class PeerBus:
    """What a Python program would write: a queue per recipient, each message
    a dict stamped and copied through json."""

    def __init__(self):
        self.queues = collections.defaultdict(asyncio.Queue)

    def send(self, from_agent, to_agent, payload):
        self.queues[to_agent].put_nowait({
            "id": str(uuid.uuid4()),
            "from_agent": from_agent,
            "to_agent": to_agent,
            "timestamp": datetime.datetime.now(datetime.timezone.utc).isoformat(),
            "payload": json.loads(json.dumps(payload)),
        })

    def receive(self, agent_id, limit=None):
        queue = self.queues.get(agent_id)
        out = []
        while queue is not None and not queue.empty() and (limit is None or len(out) < limit):
            out.append(queue.get_nowait())
        return out

    def receive_one(self, agent_id):
        got = self.receive(agent_id, 1)
        return got[0] if got else None


@dataclasses.dataclass
class PeerCard:
    id: str
    name: str
    description: str
    capabilities: list


def batches(send, receive):
    def run():
        for start in range(0, MESSAGES, BATCH):
            for _ in range(BATCH):
                send("a", "b", PAYLOAD)
            assert len(receive("b")) == BATCH
    return run


def singles(send, receive_one):
    def run():
        for _ in range(SINGLES):
            send("a", "b", "hello")
        for _ in range(SINGLES):
            receive_one("b")
        assert receive_one("b") is None
    return run


def main():
    print(f"InMemoryMessageBus send + receive, {MESSAGES} messages in batches of {BATCH}, {ROUNDS} rounds")
    bus, peer = q.InMemoryMessageBus(), PeerBus()
    bus.send("a", "b", PAYLOAD)
    peer.send("a", "b", PAYLOAD)
    ours_msg, peer_msg = bus.receive("b")[0], peer.receive("b")[0]
    bs.require_equal(list(ours_msg) == list(peer_msg) and ours_msg["payload"] == peer_msg["payload"], "message dict")
    mine, theirs = bs.alternate(batches(bus.send, bus.receive), batches(peer.send, peer.receive), ROUNDS)
    bs.report_pair("  send+receive", mine, theirs, MESSAGES, "message", 2)

    print(f"A2AProtocol send_message + receive_message, {SINGLES} one at a time")
    protocol = q.A2AProtocol(q.AgentRegistry(), q.InMemoryMessageBus())

    def peer_send_message(from_agent, to_agent, content):
        peer.send(from_agent, to_agent, {"content": content})

    protocol.send_message("a", "b", "x")
    peer_send_message("a", "b", "x")
    bs.require_equal(protocol.receive_message("b")["payload"] == peer.receive_one("b")["payload"], "message")
    mine, theirs = bs.alternate(singles(protocol.send_message, protocol.receive_message),
                                singles(peer_send_message, peer.receive_one), ROUNDS)
    bs.report_pair("  send_message+receive_message", mine, theirs, SINGLES, "message", 2)

    print(f"AgentRegistry.discover over {CARDS} cards, every tenth with the capability")
    registry, peer_cards = q.AgentRegistry(), []
    for i in range(CARDS):
        caps = ["search", "write"] + (["compute"] if i % 10 == 0 else [])
        card = q.AgentCard(f"agent-{i}", "an agent")
        for cap in caps:
            card = card.with_capability(cap)
        registry.register(card)
        peer_cards.append(PeerCard(card.id, card.name, card.description, list(caps)))

    def ours_discover():
        for _ in range(10):
            registry.discover("compute")

    def peer_discover():
        for _ in range(10):
            [c for c in peer_cards if "compute" in c.capabilities]

    bs.require_equal(sorted(c.id for c in registry.discover("compute")) ==
                     sorted(c.id for c in peer_cards if "compute" in c.capabilities), "discovered ids")
    mine, theirs = bs.alternate(ours_discover, peer_discover, ROUNDS)
    bs.report_pair("  discover", mine, theirs, 10, "discover", 3)


if __name__ == "__main__":
    main()

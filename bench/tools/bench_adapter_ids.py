"""Adapter ids and the adapter registry from Python, beside plain Python.

1. ids: 20,000 texts (in the four forms, either case) parsed with
   AdapterId.from_string, each then hashed and turned back into text, beside
   uuid.UUID(text), hash() and str() of the same texts. Goal: ours at least
   3x faster.
2. registry: 5,000 adapters registered from one AdapterMetadata with
   DefaultAdapterManager.register_from_metadata_unchecked (and, in a second
   row, register_from_metadata, which runs on the serving runtime with the
   interpreter lock released), each looked up
   twice with contains (its own text and its upper-case form), then removed,
   beside a dict registry keyed by uuid.uuid4() holding the same record (a
   small dataclass copy of the metadata) that parses the text it is given
   with uuid.UUID. Goal: ours at least 2x faster.

Held equal first: both sides give the same canonical texts and equal hashes
for equal ids; both registries answer every lookup True and end empty. Each
part runs several rounds, ours and the peer alternating, and prints medians,
spreads and the ratio.

Run after a build: /usr/bin/python3 bench/tools/bench_adapter_ids.py [ids] [registry]
"""
import copy
import dataclasses
import os
import statistics
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

sys.path.insert(0, os.path.join(bs.ROOT, "python"))
from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
IDS = 20000
ADAPTERS = 5000


def id_texts():
    out = []
    for i in range(IDS):
        u = uuid.uuid4()
        text = str(u).upper() if i % 3 == 0 else str(u)
        out.append((text, text.replace("-", ""), "{" + text + "}", "urn:uuid:" + text)[i % 4])
    return out


def ours_ids(texts):
    from_string = q.AdapterId.from_string
    return [(str(a), hash(a)) for a in map(from_string, texts)]


def peer_ids(texts):
    return [(str(u), hash(u)) for u in map(uuid.UUID, texts)]


@dataclasses.dataclass
class PyMetadata:
    name: str
    rank: int = 16
    alpha: float = 32.0
    base_model: str = ""
    path: str = ""
    method: str = "lora"


class PyRegistry:
    def __init__(self):
        self.entries = {}

    def register(self, metadata):
        key = uuid.uuid4()
        self.entries[key] = copy.copy(metadata)
        return str(key)

    def contains(self, text):
        return uuid.UUID(text) in self.entries

    def remove(self, text):
        key = uuid.UUID(text)
        if key not in self.entries:
            raise RuntimeError(f"adapter not loaded: {key}")
        del self.entries[key]


def ours_registry(checked=False):
    mgr = q.DefaultAdapterManager()
    meta = q.AdapterMetadata("finance-lora")
    register = mgr.register_from_metadata if checked else mgr.register_from_metadata_unchecked
    keys = [register(meta) for _ in range(ADAPTERS)]
    found = sum(mgr.contains(k) for k in keys) + sum(mgr.contains(k.upper()) for k in keys)
    for k in keys:
        mgr.remove(k)
    return found, len(mgr)


def peer_registry():
    reg = PyRegistry()
    meta = PyMetadata("finance-lora")
    keys = [reg.register(meta) for _ in range(ADAPTERS)]
    found = sum(reg.contains(k) for k in keys) + sum(reg.contains(k.upper()) for k in keys)
    for k in keys:
        reg.remove(k)
    return found, len(reg.entries)


def rate_report(label, ours, peer, units, goal):
    mo, mp = statistics.median(ours), statistics.median(peer)
    print(label)
    for who, samples, med in (("ours", ours, mo), ("peer", peer, mp)):
        print(f"  {who}: median {med * 1e6 / units:8.3f} us/op  spread "
              f"{min(samples) * 1e6 / units:.3f}..{max(samples) * 1e6 / units:.3f}")
    print(f"  speed (peer time / ours): {mp / mo:.2f}x  goal >= {goal}x  {bs.verdict(mp / mo >= goal, missed='MISSED')}")


def main():
    if bs.section_wanted("ids"):
        texts = id_texts()
        a, b = ours_ids(texts), peer_ids(texts)
        bs.require_equal([t for t, _ in a] == [t for t, _ in b], "canonical texts")
        same = ours_ids([t.lower() for t in texts[:100]])
        bs.require_equal([h for _, h in same] == [h for _, h in a[:100]], "hashes of equal ids")
        ours, peer = bs.alternate(lambda: ours_ids(texts), lambda: peer_ids(texts), ROUNDS)
        rate_report(f"ids: from_string + hash + str, {IDS} texts in four forms", ours, peer, IDS, 3)
    if bs.section_wanted("registry"):
        bs.require_equal(ours_registry() == peer_registry() == (2 * ADAPTERS, 0), "lookups and final size")
        ours, peer = bs.alternate(ours_registry, peer_registry, ROUNDS)
        rate_report(f"registry: {ADAPTERS} x (register unchecked + 2 contains + remove)", ours, peer, ADAPTERS, 2)
        ours, peer = bs.alternate(lambda: ours_registry(checked=True), peer_registry, ROUNDS)
        rate_report(f"registry: {ADAPTERS} x (register_from_metadata on the serving runtime + 2 contains + remove)",
                    ours, peer, ADAPTERS, 2)


if __name__ == "__main__":
    main()

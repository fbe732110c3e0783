"""Agent memory and checkpoint storage beside the Python a user would write,
in one run.

1. PersistentMemory("sqlite") store and recall of a small dict beside stdlib
   sqlite3 running the same statements on the same kind of database (WAL,
   one committed statement each), with json.dumps / json.loads. Goal: at
   least 1x (peer time / ours).
2. SessionMemory store and recall beside a Python dict under a
   threading.Lock. Goal: at most 5 us added per call.
3. FileCheckpointStorage.save beside json.dump to a temporary, os.fsync and
   os.replace. Goal: at least 1x. Ours also flushes the directory after the
   rename, so a second row shows the peer doing the same.

Both sides are checked to agree first. Rounds alternate ours and the peer;
each prints the median, the spread and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_memory_checkpoint.py
"""
import json
import os
import sqlite3
import statistics
import sys
import tempfile
import threading
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
CALLS = 2000
SAVES = 100
VALUE = {"plan": ["search", "summarise"], "step": 3, "score": 0.75, "done": False}


class PeerSqliteMemory:
    """What a Python program would write for the same table."""

    def __init__(self, path):
        self.con = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
        self.con.execute("PRAGMA journal_mode=WAL;")
        self.con.execute("CREATE TABLE IF NOT EXISTS kv_store (key TEXT PRIMARY KEY, value TEXT NOT NULL)")

    def store(self, key, value):
        self.con.execute("INSERT OR REPLACE INTO kv_store (key, value) VALUES (?1, ?2)",
                         (key, json.dumps(value, separators=(",", ":"))))

    def recall(self, key):
        row = self.con.execute("SELECT value FROM kv_store WHERE key = ?1", (key,)).fetchone()
        return None if row is None else json.loads(row[0])


class PeerLockedDict:
    def __init__(self):
        self.lock = threading.Lock()
        self.data = {}

    def store(self, key, value):
        with self.lock:
            self.data[key] = value

    def recall(self, key):
        with self.lock:
            return self.data.get(key)


def store_recall(memory, keys):
    def run():
        for k in keys:
            memory.store(k, VALUE)
            memory.recall(k)
    return run


def peer_save(directory, record, sync_dir=False):
    # The same text and the same steps ours takes, but for the directory flush
    # unless asked.
    final = os.path.join(directory, record["checkpoint_id"] + ".json")
    temp = os.path.join(directory, "." + record["checkpoint_id"] + ".json.tmp." + uuid.uuid4().hex)
    with open(temp, "w") as f:
        json.dump(record, f, indent=2)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temp, final)
    if sync_dir:
        fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def main():
    keys = [f"key{i % 200}" for i in range(CALLS)]
    with tempfile.TemporaryDirectory(dir=os.environ.get("QUORVEL_BENCH_DIR")) as tmp:
        ours = q.PersistentMemory(os.path.join(tmp, "ours.db"), "sqlite")
        peer = PeerSqliteMemory(os.path.join(tmp, "peer.db"))
        ours.store("k", VALUE)
        peer.store("k", VALUE)
        bs.require_equal(ours.recall("k") == peer.recall("k") == VALUE, "recalled value")
        print(f"PersistentMemory sqlite store + recall, per pair ({CALLS} pairs a round, {ROUNDS} rounds)")
        mine, theirs = bs.alternate(store_recall(ours, keys), store_recall(peer, keys), ROUNDS)
        bs.report_pair("  store+recall", mine, theirs, CALLS, "pair", 1)

        session, locked = q.SessionMemory(), PeerLockedDict()
        session.store("k", VALUE)
        locked.store("k", VALUE)
        bs.require_equal(session.recall("k") == locked.recall("k"), "recalled value")
        print(f"SessionMemory store + recall, per call ({CALLS * 2} calls a round)")
        mine, theirs = bs.alternate(store_recall(session, keys), store_recall(locked, keys), ROUNDS)
        bs.report_pair("  store/recall", mine, theirs, CALLS * 2, "call", None)
        added = (statistics.median(mine) - statistics.median(theirs)) / (CALLS * 2) * 1e6
        print(f"  added per call: {added:.2f} us  goal <= 5 us  {bs.verdict(added <= 5, missed='MISSED')}")

        c = q.AgentCheckpoint("bench", "m")
        c.metadata = {"history": [{"turn": i, "text": "t" * 40} for i in range(50)]}
        ours_dir, peer_dir = os.path.join(tmp, "ours"), os.path.join(tmp, "peer")
        os.mkdir(peer_dir)
        store = q.FileCheckpointStorage(ours_dir)
        record = json.loads(c.to_json())
        store.save(c)
        peer_save(peer_dir, record)
        name = c.checkpoint_id + ".json"
        with open(os.path.join(ours_dir, name)) as a, open(os.path.join(peer_dir, name)) as b:
            bs.require_equal(a.read() == b.read(), "file text")

        def ours_saves():
            for _ in range(SAVES):
                store.save(c)

        def peer_saves():
            for _ in range(SAVES):
                peer_save(peer_dir, record)

        def peer_durable_saves():
            for _ in range(SAVES):
                peer_save(peer_dir, record, sync_dir=True)

        print(f"FileCheckpointStorage.save of a {len(c.to_json())}-byte checkpoint, per save ({SAVES} a round)")
        mine, theirs, durable = bs.alternate_all([ours_saves, peer_saves, peer_durable_saves], ROUNDS)
        bs.report_pair("  save", mine, theirs, SAVES, "save", 1)
        bs.report_pair("  save beside the peer that also flushes the directory", mine, durable, SAVES, "save", 1)


if __name__ == "__main__":
    main()

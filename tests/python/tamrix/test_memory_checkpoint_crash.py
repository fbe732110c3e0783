"""A process killed (SIGKILL) while it saves checkpoints and rewrites a JSON
memory in a loop leaves every final file whole: each parses and holds one
complete state the process wrote."""
import json
import os
import signal
import subprocess
import sys
import time

import quorvel

CHILD = r"""
import sys
from quorvel import _quorvel as q
directory, memory_path = sys.argv[1], sys.argv[2]
store = q.FileCheckpointStorage(directory)
memory = q.PersistentMemory(memory_path)
c = q.AgentCheckpoint("a", "m")
payload = "x" * 20000
i = 0
while True:
    c.metadata = {"n": i, "payload": payload}
    store.save(c)
    memory.store("n", i)
    memory.store("payload", payload)
    if i == 0:
        print(c.checkpoint_id, flush=True)
    i += 1
"""


def test_killed_writer_leaves_whole_files(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(quorvel.__file__)))
    directory = tmp_path / "cp"
    memory_path = tmp_path / "memory.json"
    from quorvel import _quorvel as q
    saved = []
    for round_ in range(6):
        child = subprocess.Popen([sys.executable, "-c", CHILD, str(directory), str(memory_path)], env=env,
                                 stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        try:
            checkpoint_id = child.stdout.readline().strip()
            assert checkpoint_id, "the writer did not start"
            time.sleep(0.05 + 0.04 * round_)
        finally:
            child.send_signal(signal.SIGKILL)
            child.wait()
        text = (directory / (checkpoint_id + ".json")).read_text()
        meta = json.loads(text)["metadata"]
        assert meta["payload"] == "x" * 20000 and meta["n"] >= 0
        loaded = q.FileCheckpointStorage(str(directory)).load(checkpoint_id)
        assert loaded.metadata == meta
        memory = json.loads(memory_path.read_text())
        assert isinstance(memory["n"], int) and memory["n"] >= 0
        # A store of "n" may have landed without the payload's store after it,
        # but never half a file: the payload is absent (first round) or whole.
        assert memory.get("payload", "x" * 20000) == "x" * 20000
        assert q.PersistentMemory(str(memory_path)).recall("n") == memory["n"]
        saved.append(checkpoint_id)
        listed = q.FileCheckpointStorage(str(directory)).list("a")
        assert sorted(c.checkpoint_id for c in listed) == sorted(saved)

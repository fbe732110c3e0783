"""The run-accounting classes of the orchestration area from Python beside
the same work in plain Python.

  consume  8 threads each making 100,000 OrchGovernanceBudgetTracker
           record_consumption calls of 0.000001 USD on one tracker, beside a
           Python tracker doing the same checks (finite, not negative,
           rounded to microdollars, within the allocation) with its counter
           under a threading.Lock and each booking appended to a list.
           Goal: ours at least 3x faster.
  history  100,000 OrchConversationHistory.add_turn calls (every tenth a
           12,000-character tool result, cut to 10,000) with a compact every
           1,000, beside a collections.deque history doing the same cutting,
           token estimates and folding into a summary (a list of lines with
           a running byte count, so no text is copied twice). Goal: ours at
           least 2x faster.

Both sides are checked to reach the same totals. Rounds alternate ours and
the peer.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_orchestration_accounting.py [consume history]
"""
import collections
import math
import os
import threading
import time

import bench_support as bs

# Neither side uses BLAS; its idle worker threads spinning in sched_yield
# would only take cores from both.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(7)
THREADS = 8
BOOKINGS = 100_000
TURNS = 100_000
COMPACT_EVERY = 1_000
AGENT = "6f1c2e4a-8b3d-4c5e-9f70-112233445566"


class PyTracker:
    def __init__(self, budget_usd):
        self.lock = threading.Lock()
        self.allocated = round(budget_usd * 1_000_000)
        self.consumed = 0
        self.events = []

    def record_consumption(self, dimension, amount_usd, agent_id=None):
        if not math.isfinite(amount_usd) or amount_usd < 0:
            raise ValueError(f"{dimension}: {amount_usd} is not a representable budget amount")
        micros = math.floor(amount_usd * 1_000_000 + 0.5)
        with self.lock:
            if self.consumed + micros > self.allocated:
                return False
            self.consumed += micros
            self.events.append((dimension, "consumption", micros, time.time_ns(), agent_id))
        return True


def threaded(book):
    barrier = threading.Barrier(THREADS + 1)

    def run():
        barrier.wait()
        for _ in range(BOOKINGS):
            book("financial", 0.000001, None)

    return bs.timed_threads([threading.Thread(target=run) for _ in range(THREADS)], barrier)


def consume_rounds():
    budget = THREADS * BOOKINGS / 1e6
    ours, peer = [], []
    for _ in range(ROUNDS):
        t = q.OrchGovernanceBudgetTracker(budget)
        ours.append(threaded(t.record_consumption))
        bs.require_equal(t.total_consumed() == THREADS * BOOKINGS and len(t.events()) == THREADS * BOOKINGS,
                         "ours books every consumption")
        p = PyTracker(budget)
        peer.append(threaded(p.record_consumption))
        bs.require_equal(p.consumed == THREADS * BOOKINGS and len(p.events) == THREADS * BOOKINGS,
                         "the peer books every consumption")
    bs.report_pair(f"{THREADS} threads x {BOOKINGS} record_consumption beside a Python counter under threading.Lock "
                   "(goal >= 3x)", ours, peer, THREADS * BOOKINGS, "booking", 3)


class PyHistory:
    ROLES = ("system", "user", "assistant", "tool")
    MARKER = "... [truncated]"

    def __init__(self, max_verbatim_turns=50, max_tool_result_chars=10_000):
        self.max_verbatim = max_verbatim_turns
        self.max_tool = max_tool_result_chars
        self.turns = collections.deque()
        self.summary_parts = []  # joined by line feeds when read
        self.summary_bytes = 0
        self.summary_tokens = 0

    def add_turn(self, role, content):
        r = role.lower()
        if r not in self.ROLES:
            raise ValueError(f"unknown role: '{role}'")
        data = content.encode()
        truncated = False
        if r == "tool" and len(data) > self.max_tool:
            content = data[:self.max_tool].decode(errors="ignore") + self.MARKER
            data = content.encode()
            truncated = True
        self.turns.append((r, content, len(data) // 4, truncated, time.time_ns(), len(data)))

    def compact(self):
        if len(self.turns) <= self.max_verbatim:
            return
        while len(self.turns) > self.max_verbatim:
            role, content, _, _, _, size = self.turns.popleft()
            self.summary_bytes += (1 if self.summary_parts else 0) + len(role) + 2 + size
            self.summary_parts.append(f"{role}: {content}")
        self.summary_tokens = self.summary_bytes // 4

    def total_token_estimate(self):
        return self.summary_tokens + sum(t[2] for t in self.turns)


SHORT = "The plan's next step reads the quarterly figures and compares them with last year's. " * 2
TOOL = "x" * 12_000


def history_rounds():
    def drive(h):
        add, compact = h.add_turn, h.compact
        for i in range(TURNS):
            if i % 10 == 9:
                add("tool", TOOL)
            else:
                add("user" if i % 2 == 0 else "assistant", SHORT)
            if i % COMPACT_EVERY == COMPACT_EVERY - 1:
                compact()
        return h.total_token_estimate()

    bs.require_equal(drive(q.OrchConversationHistory()) == drive(PyHistory()), "both estimate the same tokens")
    a, p = bs.alternate(lambda: drive(q.OrchConversationHistory()), lambda: drive(PyHistory()), ROUNDS)
    bs.report_pair(f"{TURNS} add_turn with a compact every {COMPACT_EVERY} beside a collections.deque history "
                   "(goal >= 2x)", a, p, TURNS, "turn", 2)


def main():
    print(f"orchestration accounting from Python, {ROUNDS} rounds, load {os.getloadavg()[0]:.1f}")
    if bs.section_wanted("consume"):
        consume_rounds()
    if bs.section_wanted("history"):
        history_rounds()


if __name__ == "__main__":
    main()

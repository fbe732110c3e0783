"""Media renderings and the streaming wrapper beside what a caller would
write without them.

1. 4 MiB of random bytes: `ImageInput.to_data_uri()` beside
   `"data:image/png;base64," + base64.b64encode(data).decode()`, and
   `ImageInput.from_base64(text, "png")` beside `base64.b64decode(text,
   validate=True)`. Goal: ours at least as fast (>= 1x).
2. `StreamingAgent.run` with a `TokenCollector` over a mock client beside
   `Agent.run` of the same agent. Goal: at most 10 us added per run.

Both sides' outputs are checked alike first; several alternating rounds,
medians and spread printed with the ratio.

Run after a build:
  PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_streaming_media.py
"""
import base64
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

ROUNDS = bs.rounds(9)
SIZE = 4 << 20
REPS = 10
RUNS = 2_000


def media_bench():
    data = random.Random(7).randbytes(SIZE)
    img = q.ImageInput(data, "png")
    text = base64.b64encode(data).decode()
    bs.require_equal(img.to_data_uri() == "data:image/png;base64," + text, "the data URIs")
    bs.require_equal(q.ImageInput.from_base64(text, "png").data == base64.b64decode(text, validate=True),
                     "the decoded bytes")

    def ours_uri():
        for _ in range(REPS):
            img.to_data_uri()

    def peer_uri():
        for _ in range(REPS):
            "data:image/png;base64," + base64.b64encode(data).decode()

    def ours_decode():
        for _ in range(REPS):
            q.ImageInput.from_base64(text, "png")

    def peer_decode():
        for _ in range(REPS):
            base64.b64decode(text, validate=True)

    for label, ours_f, peer_f, peer_label in (
            ("ImageInput.to_data_uri", ours_uri, peer_uri, "b64encode + decode + concatenation"),
            ("ImageInput.from_base64", ours_decode, peer_decode, "b64decode(validate=True)")):
        ours, peer = bs.alternate(ours_f, peer_f, ROUNDS)
        print(f"{label}, 4 MiB x {REPS} a round, {ROUNDS} rounds")
        mo = bs.report_ms("ours", ours, digits=2)
        bs.report_ms(peer_label, peer, ours=mo, digits=2)
        med_o, med_p = bs.summary(ours)[0], bs.summary(peer)[0]
        print(f"   speed-up {med_p / med_o:.2f}x  goal >= 1x  {bs.verdict(med_p / med_o >= 1, missed='MISSED')}")


def streaming_bench():
    agent = q.Agent(q.AgentConfig(model="mock"), q.LlmClient.mock(responses=[]))
    collector = q.TokenCollector()
    streaming = q.StreamingAgent(agent, collector)
    a, b = streaming.run("Hello"), agent.run("Hello")
    bs.require_equal(a["response"] == b["response"] == collector.full_text, "the responses")

    def ours():
        for _ in range(RUNS):
            streaming.run("Hello")

    def peer():
        for _ in range(RUNS):
            agent.run("Hello")

    ours_t, peer_t = bs.alternate(ours, peer, ROUNDS)
    print(f"StreamingAgent.run with a TokenCollector beside Agent.run, {RUNS} runs a round, {ROUNDS} rounds")
    mo = bs.report_ms("StreamingAgent.run", ours_t, digits=2)
    bs.report_ms("Agent.run", peer_t, ours=mo, digits=2)
    added = (bs.summary(ours_t)[0] - bs.summary(peer_t)[0]) / RUNS * 1e6
    print(f"   added per run {added:.2f} us  goal <= 10 us  {bs.verdict(added <= 10, missed='MISSED')}")
    collector.reset()


if __name__ == "__main__":
    print("load:", open("/proc/loadavg").read().strip())
    if bs.section_wanted("media"):
        media_bench()
    if bs.section_wanted("streaming"):
        streaming_bench()

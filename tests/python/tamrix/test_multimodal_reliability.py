"""The media reach the provider byte for byte, whatever the bytes and from
however many threads; a request that outlives its time limit closes its
connection and nothing after it is sent."""
import hashlib
import os
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

from quorvel import _quorvel as q

from multimodal_kit import HOSTS, KEYS, sha256_responder
from net_kit import Reply

MIB = 1024 * 1024


def wait_for(cond, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.02)
    return cond()


@pytest.fixture
def hashing(routed_https, monkeypatch):
    """`hashing(wire) -> fake` answering each media request with the
    SHA-256 of the bytes it decodes from the request it received."""

    def start(wire):
        monkeypatch.setenv(KEYS[wire], "test-key-0123456789")
        fake = routed_https([HOSTS[wire]])
        fake.respond(sha256_responder(wire))
        return fake

    return start


def payloads(seed, count):
    """Random bytes from 0 to 2 MiB, each holding every byte value once its
    size allows, with the edges (0 to 3 bytes, the full 2 MiB) first."""
    rng = random.Random(seed)
    sizes = [0, 1, 2, 3, 256, 2 * MIB] + [rng.randrange(0, 2 * MIB + 1) for _ in range(count)]
    out = []
    for n in sizes:
        data = bytearray(rng.randbytes(n))
        if n >= 256:
            at = rng.randrange(0, n - 255)
            data[at:at + 256] = bytes(rng.sample(range(256), 256))
        out.append(bytes(data))
    return out


@pytest.mark.parametrize("wire", ["openai", "anthropic", "google"])
def test_image_bytes_arrive_exactly(hashing, wire):
    hashing(wire)
    v = q.VisionProcessor(wire, q.LlmClient.from_env())
    fmts = ["png", "jpeg", "gif", "webp"]
    for i, data in enumerate(payloads(len(wire), 6)):
        assert v.analyze(q.ImageInput(data, fmts[i % 4], "described"), "p") == hashlib.sha256(data).hexdigest(), len(data)


def test_audio_bytes_arrive_exactly(hashing):
    hashing("google")
    a = q.AudioProcessor("google", q.LlmClient.from_env())
    for i, data in enumerate(payloads(7, 6)):
        clip = q.AudioInput(data, ["mp3", "wav", "ogg", "flac", "m4a"][i % 5], "de" if i % 2 else None)
        assert a.transcribe(clip) == hashlib.sha256(data).hexdigest(), len(data)
        assert a.transcribe_with_timestamps(clip)["text"] == hashlib.sha256(data).hexdigest()


def test_sixteen_threads_on_one_processor_and_one_orchestrator(hashing):
    fake = hashing("openai")
    client = q.LlmClient.from_env()
    vision = q.VisionProcessor("openai", client)
    audio = q.AudioProcessor("openai", client)
    orch = q.MultimodalOrchestrator(client)
    orch.set_vision_processor("openai", client)
    orch.set_audio_processor("openai", client)
    template = "CTX {context}"
    orch.set_synthesis_prompt(template)
    errors, done = [], []
    start = threading.Barrier(16)

    def worker(n):
        rng = random.Random(n)
        try:
            start.wait()
            for k in range(6):
                data = rng.randbytes(rng.randrange(0, 64 * 1024))
                digest = hashlib.sha256(data).hexdigest()
                kind = (n + k) % 4
                if kind == 0:
                    got, want = vision.analyze(q.ImageInput(data, "png"), f"p{n}"), digest
                elif kind == 1:
                    got, want = vision.analyze_batch([q.ImageInput(data, "gif"), q.ImageInput(data[::-1], "gif")],
                                                     "b"), [digest, hashlib.sha256(data[::-1]).hexdigest()]
                elif kind == 2:
                    got, want = audio.transcribe(q.AudioInput(data, "wav")), digest
                else:
                    mi = q.MultimodalInput()
                    mi.add_text(f"thread {n}")
                    mi.add_image(q.ImageInput(data, "png"))
                    mi.add_audio(q.AudioInput(data[:7], "mp3"))
                    mi.prompt = "sum"
                    # The synthesis fake echoes the system prompt it received.
                    context = (f"[TEXT #1]\nthread {n}\n\n[IMAGE #2]\n{digest}\n\n[AUDIO #3]\n"
                               f"{hashlib.sha256(data[:7]).hexdigest()}")
                    got, want = orch.process(mi), template.replace("{context}", context)
                if got != want:
                    errors.append((n, k, kind, got, want))
            done.append(n)
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append((n, repr(e)))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads), "a thread is stuck"
    assert errors == []
    assert sorted(done) == list(range(16))
    assert fake.max_in_flight > 1
    assert wait_for(lambda: q._tamrix_tasks_on_row() == 0, 5)


@pytest.mark.parametrize("items, stalls_at", [(("text",), "synthesis"), (("image", "audio"), "vision")])
def test_a_stalled_process_closes_and_sends_nothing_more(routed_https, monkeypatch, items, stalls_at):
    monkeypatch.setenv("OPENAI_API_KEY", "test-key-0123456789")
    fake = routed_https(["api.openai.com"])
    fake.script([Reply(stall=True)])
    client = q._llm_client_timeout(q.LlmClient.from_env(), 400)
    orch = q.MultimodalOrchestrator(client)
    orch.set_vision_processor("openai", client)
    orch.set_audio_processor("openai", client)
    mi = q.MultimodalInput()
    for item in items:
        {"text": lambda: mi.add_text("t"), "image": lambda: mi.add_image(q.ImageInput(b"i", "png")),
         "audio": lambda: mi.add_audio(q.AudioInput(b"a", "mp3"))}[item]()
    mi.prompt = "p"
    started = time.monotonic()
    with pytest.raises(RuntimeError) as e:
        orch.process(mi)
    took = time.monotonic() - started
    label = {"synthesis": "MultimodalOrchestrator: 0 synthesis failed: ",
             "vision": "OpenAI: 0 vision analysis failed: "}[stalls_at]
    assert str(e.value).startswith("processing failed: LLM API error from " + label), str(e.value)
    assert 0.3 <= took < 10
    assert wait_for(lambda: fake.in_flight == 0, 5), "the stalled connection stays open"
    time.sleep(0.3)
    assert len(fake.requests) == 1
    assert q._tamrix_tasks_on_row() == 0


INTERRUPTED = r"""
import signal, sys, threading, time
from net_kit import FakeHttpServer, Reply, test_ca
from quorvel import _quorvel as q

signal.signal(signal.SIGINT, signal.default_int_handler)
fake = FakeHttpServer(tls=True, hosts=["api.openai.com"])
q._set_test_routes({"api.openai.com": fake.port}, test_ca().ca_file)
fake.script([Reply(stall=True)])
client = q.LlmClient.from_env()
orch = q.MultimodalOrchestrator(client)
orch.set_vision_processor("openai", client)
mi = q.MultimodalInput()
mi.add_image(q.ImageInput(b"i", "png"))
calls = {
    "analyze": lambda: q.VisionProcessor("openai", client).analyze(q.ImageInput(b"i", "png"), "p"),
    "transcribe": lambda: q.AudioProcessor("openai", client).transcribe(q.AudioInput(b"a", "mp3")),
    "process": lambda: orch.process(mi),
}


def watch():
    while fake.in_flight < 1:
        time.sleep(0.01)
    print("open", flush=True)


threading.Thread(target=watch, daemon=True).start()
started = time.monotonic()
try:
    calls[sys.argv[1]]()
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted %.2f" % (time.monotonic() - started), flush=True)
deadline = time.monotonic() + 5
while (fake.in_flight or q._tamrix_tasks_on_row()) and time.monotonic() < deadline:
    time.sleep(0.02)
time.sleep(0.2)
mi.add_text("the input is free again")
print("left", fake.in_flight, q._tamrix_tasks_on_row(), len(fake.requests), flush=True)
fake.close()
"""


# Ctrl-C is timed against the call it interrupts: alone on the machine.
@pytest.mark.serial
@pytest.mark.parametrize("call", ["analyze", "transcribe", "process"])
def test_ctrl_c_cancels_the_request(monkeypatch, call):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-interrupt-multimodal")
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(here)] + sys.path))
    proc = subprocess.Popen([sys.executable, "-c", INTERRUPTED, call], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, text=True)
    try:
        assert proc.stdout.readline().strip() == "open"
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    lines = out.split("\n")
    assert lines[0].startswith("interrupted"), (out, err[-2000:])
    assert float(lines[0].split()[1]) < 5
    assert lines[1] == "left 0 0 1", (out, err[-2000:])

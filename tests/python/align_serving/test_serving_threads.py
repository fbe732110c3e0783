"""The serving classes under load and abuse: many Python threads generating
on one engine while another hot-swaps its adapter, Ctrl-C during a held
generation, and odd arguments into every constructor and method."""
import os
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

from quorvel import _quorvel as q
from thread_support import finishes, releases_gil, run_threads


def test_sixteen_threads_generate_while_another_hot_swaps():
    engine, script = q._serving_fake_engine(drain_timeout_secs=30)
    engine.load_model("/m.gguf")
    adapter = [engine.load_adapter("/a0.bin", 1.0)]
    stop = threading.Event()
    ticks = [0]

    def counter():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0)

    def generator(i):
        answers = []
        for n in range(40):
            prompt = f"sleep:1:{i}-{n}" if n % 4 == 0 else f"{i}-{n}"
            if n % 10 == 0:
                answers.extend(r.text for r in engine.batch_generate([prompt, prompt], None))
            elif n % 10 == 5:
                answers.append("".join(t.text for t in engine.generate_stream(prompt)) or "echo:" + prompt)
            else:
                answers.append(engine.generate(prompt).text)
        return answers

    def swapper():
        swaps = 0
        while not stop.is_set():
            adapter[0] = engine.hot_swap_adapter(adapter[0], f"/a{swaps + 1}.bin")
            swaps += 1
        return swaps

    tick_thread = threading.Thread(target=counter)
    tick_thread.start()
    swaps = []
    swap_thread = threading.Thread(target=lambda: swaps.append(swapper()))
    swap_thread.start()
    try:
        before = ticks[0]
        threads_out = finishes(lambda: run_generators(generator, 16), timeout=120)
    finally:
        stop.set()
        swap_thread.join(60)
        tick_thread.join(10)
    assert not swap_thread.is_alive()
    for i, answers in enumerate(threads_out):
        assert len(answers) == 44
        assert all(a.startswith("echo:") and f"{i}-" in a for a in answers)
    assert ticks[0] > before  # the counter thread ran while the calls waited
    assert swaps and swaps[0] >= 1
    assert engine.in_flight_count() == 0
    assert "in_flight=0" in repr(engine)


def run_generators(generator, count):
    return run_threads(generator, count)


def test_engine_calls_release_the_interpreter_lock():
    engine, _ = q._serving_fake_engine()
    engine.load_model("/m.gguf")
    assert releases_gil(lambda: engine.generate("sleep:2:x"), attempts=50)
    manager = q.DefaultAdapterManager()
    meta = q.AdapterMetadata("x")
    assert releases_gil(lambda: manager.register_from_metadata(meta), attempts=200)


SCRIPT = r"""
import signal, threading, time
from quorvel import _quorvel as q

signal.signal(signal.SIGINT, signal.default_int_handler)
engine, script = q._serving_fake_engine()
engine.load_model("/m.gguf")
script.hold(True)


def watch():
    while script.count("waiting") < 1:
        time.sleep(0.01)
    print("held", flush=True)


threading.Thread(target=watch, daemon=True).start()
started = time.monotonic()
try:
    engine.generate("held")
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted %.2f" % (time.monotonic() - started), flush=True)
script.hold(False)
deadline = time.monotonic() + 10
while engine.in_flight_count() and time.monotonic() < deadline:
    time.sleep(0.01)
print("left", engine.in_flight_count(), script.count("generate"), flush=True)
"""


# Ctrl-C is timed against the call it interrupts: alone on the machine.
@pytest.mark.serial
def test_ctrl_c_ends_the_wait_for_a_held_generation():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here] + sys.path))
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            text=True)
    try:
        assert proc.stdout.readline().strip() == "held"
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    lines = out.split("\n")
    assert lines[0].startswith("interrupted"), (out, err[-2000:])
    assert float(lines[0].split()[1]) < 5
    # The generation finished by itself once the gate opened.
    assert lines[1] == "left 0 1", (out, err[-2000:])


# ---------------------------------------------------------------------------
# Argument fuzz

ODD = [None, -1, 2**64, 2**32, 1.5, float("nan"), float("inf"), "x", "", b"x", [], ["a", 1], ("a",), {}, object(),
       True, q.SamplingParams(), q.AdapterMetadata("m")]
ALLOWED = (TypeError, OverflowError, ValueError)


def calls_to_fuzz():
    engine, script = q._serving_fake_engine()
    engine.load_model("/m.gguf")
    manager = q.DefaultAdapterManager()
    counter = q.InFlightCounter()
    ctors = {
        q.EngineConfig: 3, q.SamplingParams: 7, q.ModelParams: 7, q.InferenceRequest: 2, q.InferenceTiming: 4,
        q.InferenceFinishReason: 1, q.StreamToken: 6, q.AdapterId: 1, q.AdapterInfo: 3, q.AdapterMetadata: 6,
        q.TrainingMethod: 1, q.DefaultAdapterManager: 1, q.InFlightCounter: 1, q.AdapterId.from_string: 1,
        q.align_backend_available: 1,
    }
    methods = {
        engine.load_model: 4, engine.generate: 2, engine.batch_generate: 2, engine.generate_stream: 2,
        engine.load_adapter: 2, engine.remove_adapter: 1, engine.hot_swap_adapter: 4, engine.model_info: 1,
        engine.is_ready: 1, engine.in_flight_count: 1, manager.register_from_metadata: 1,
        manager.register_from_metadata_unchecked: 1, manager.contains: 1, manager.remove: 1, manager.len: 1,
        manager.is_empty: 1, counter.get: 1, counter.increment: 1, counter.is_drained: 1,
    }
    return {**ctors, **methods}


# The odd values no cache or interning shares, so that their counts move
# only with what a call keeps of them.
TRACKED = [o for o in ODD if type(o) not in (type(None), bool, int, str, bytes) or (type(o) is int and o > 256)]


def test_argument_fuzz_raises_only_argument_errors():
    calls = calls_to_fuzz()
    counts_before = [sys.getrefcount(o) for o in TRACKED]
    outcomes = 0
    rng = random.Random(47)
    for fn, arity in calls.items():
        for n in range(arity + 1):
            for args in [tuple(rng.choice(ODD) for _ in range(n)) for _ in range(300)]:
                try:
                    fn(*args)
                except ALLOWED:
                    pass
                except RuntimeError as e:
                    # Only what the engine and registry answer on their own:
                    # a refused load path or sampling value, a missing adapter.
                    assert str(e).startswith(("invalid sampling params: ", "adapter not loaded: ")), (fn, args, e)
                outcomes += 1
    with pytest.raises(RuntimeError):
        q.InferenceEngine()
    for n in range(4):
        for args in [tuple(rng.choice(ODD) for _ in range(n)) for _ in range(300)]:
            try:
                q.InferenceEngine(*args)
            except ALLOWED:
                pass
            except RuntimeError as e:
                assert str(e).startswith("real GGUF inference is not available"), args
    del args
    assert outcomes > 1000
    assert [sys.getrefcount(o) for o in TRACKED] == counts_before

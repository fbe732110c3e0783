"""InferenceEngine from Python: the refusing constructor of the shipped
module, then every method over the test hook's engine, whose model runtime
is scripted (answers "echo:<prompt>", fails a prompt "fail:<text>", takes
"sleep:<ms>:..." that long, streams what it is given)."""
import re
import threading
import time
import uuid

import pytest

from quorvel import _quorvel as q

HYPHENATED = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
NO_BACKEND = (
    "real GGUF inference is not available in this wheel. Install the native variant (bundles llama.cpp): "
    "`pip install 'quorvel[align-native]'`. For tests, build the binding with `--features align-mock` and use "
    "`InferenceEngine.mock()`."
)


def noted(e, param):
    return f"while processing '{param}'" in getattr(e.value, "__notes__", [])


@pytest.fixture
def rig():
    engine, script = q._serving_fake_engine()
    return engine, script


@pytest.fixture
def ready(rig):
    engine, script = rig
    engine.load_model("/models/llama.gguf")
    return engine, script


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


# ---------------------------------------------------------------------------
# The shipped constructor


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((1, 0, []), {}), ((), {"allowed_model_roots": ["/does/not/exist"]}),
     ((), {"max_concurrent_requests": 0, "drain_timeout_secs": 2**64 - 1})],
)
def test_constructor_always_refuses_after_converting(args, kwargs):
    with pytest.raises(RuntimeError) as e:
        q.InferenceEngine(*args, **kwargs)
    assert str(e.value) == NO_BACKEND
    assert str(e.value).startswith("real GGUF inference is not available in this wheel.")


@pytest.mark.parametrize(
    "kwargs, exc, param",
    [
        ({"max_concurrent_requests": -1}, OverflowError, "max_concurrent_requests"),
        ({"drain_timeout_secs": 2**64}, OverflowError, "drain_timeout_secs"),
        ({"drain_timeout_secs": "30"}, TypeError, "drain_timeout_secs"),
        ({"allowed_model_roots": "/srv"}, TypeError, "allowed_model_roots"),
        ({"max_concurrent_requests": -1, "allowed_model_roots": "/srv"}, OverflowError, "max_concurrent_requests"),
    ],
)
def test_constructor_conversion_errors_come_first(kwargs, exc, param):
    with pytest.raises(exc) as e:
        q.InferenceEngine(**kwargs)
    assert noted(e, param)


def test_constructor_argument_shape_errors():
    with pytest.raises(TypeError):
        q.InferenceEngine(1, 2, None, 4)
    with pytest.raises(TypeError):
        q.InferenceEngine(timeout=3)


# ---------------------------------------------------------------------------
# Model and adapter methods


def test_a_new_engine_is_not_ready(rig):
    engine, _ = rig
    assert repr(engine) == "InferenceEngine(ready=false, in_flight=0)"
    assert engine.is_ready() is False and engine.model_info() is None and engine.in_flight_count() == 0


def test_load_model_defaults_and_model_info(rig):
    engine, script = rig
    assert engine.load_model("/models/llama-7b.gguf") is None
    p = script.last_model_params()
    assert (p.context_length, p.gpu_layers, p.threads, p.batch_size, p.seed, p.use_mmap, p.use_mlock) == (
        0, 0, 0, 512, 0, True, False)
    assert engine.is_ready() is True and repr(engine) == "InferenceEngine(ready=true, in_flight=0)"
    info = engine.model_info()
    assert (info.name, info.format, info.parameter_count, info.context_length, info.path) == (
        "llama-7b", "gguf", 7000000000, 4096, "/models/llama-7b.gguf")
    assert repr(info) == "ModelInfo(name=llama-7b, format=gguf, params=7000000000)"
    engine.load_model(path="/m.gguf", context_length=2**32 - 1, gpu_layers=7, use_mmap=False)
    p = script.last_model_params()
    assert (p.context_length, p.gpu_layers, p.use_mmap) == (2**32 - 1, 7, False)


@pytest.mark.parametrize(
    "kwargs, exc, param",
    [
        ({"use_mmap": 1}, TypeError, "use_mmap"),
        ({"context_length": -1}, OverflowError, "context_length"),
        ({"context_length": 2**32}, OverflowError, "context_length"),
        ({"gpu_layers": None}, TypeError, "gpu_layers"),
        ({"use_mmap": None}, TypeError, "use_mmap"),
    ],
)
def test_load_model_conversion_errors_call_nothing(rig, kwargs, exc, param):
    engine, script = rig
    with pytest.raises(exc) as e:
        engine.load_model("/m.gguf", **kwargs)
    assert noted(e, param) and script.count("load_model") == 0


def test_load_model_failures_are_runtime_errors(tmp_path):
    engine, script = q._serving_fake_engine(allowed_model_roots=[str(tmp_path)])
    with pytest.raises(RuntimeError) as e:
        engine.load_model("/etc/hostname")
    assert str(e.value).startswith("path not allowed: ")
    model = tmp_path / "m.gguf"
    model.write_bytes(b"gguf")
    (tmp_path / "link.gguf").symlink_to(model)
    with pytest.raises(RuntimeError) as e:
        engine.load_model(str(tmp_path / "link.gguf"))
    assert str(e.value) == "path not allowed: symlinks are rejected on the load path"
    assert script.count("load_model") == 0
    script.fail("load_model", "corrupt header")
    with pytest.raises(RuntimeError) as e:
        engine.load_model(str(model))
    assert str(e.value) == "inference failed: corrupt header"
    script.fail("load_model", None)
    engine.load_model(str(model))
    assert engine.model_info().path == str(model)


def test_hook_checks_its_roots_as_engine_config_does(tmp_path):
    with pytest.raises(ValueError, match="^invalid allowed_model_roots: path not allowed: "):
        q._serving_fake_engine(allowed_model_roots=[str(tmp_path / "missing")])
    with pytest.raises(RuntimeError, match="max_concurrent_requests must be between 1 and"):
        q._serving_fake_engine(max_concurrent_requests=0)


def test_adapters_load_remove_in_every_id_form(ready):
    engine, script = ready
    ids = [engine.load_adapter("/adapters/finance.bin", 0.5) for _ in range(5)]
    assert all(HYPHENATED.fullmatch(i) for i in ids) and len(set(ids)) == 5
    u = [uuid.UUID(i) for i in ids]
    for form in (ids[0], ids[1].upper(), u[2].hex, "{" + ids[3] + "}", u[4].urn):
        assert engine.remove_adapter(form) is None
    assert script.count("unload") == 5
    script.fail("unload", "not held")
    with pytest.raises(RuntimeError) as e:
        engine.remove_adapter(ids[0])
    assert str(e.value) == "inference failed: not held"


def test_load_adapter_narrows_the_scale(ready):
    engine, script = ready
    with pytest.raises(RuntimeError) as e:
        engine.load_adapter("/a.bin", 1e39)
    assert str(e.value) == "invalid sampling params: adapter scale must be finite, got inf"
    with pytest.raises(RuntimeError) as e:
        engine.load_adapter("/a.bin", float("nan"))
    assert str(e.value) == "invalid sampling params: adapter scale must be finite, got NaN"
    assert script.count("load_adapter") == 0
    assert HYPHENATED.fullmatch(engine.load_adapter("/a.bin", 3))
    with pytest.raises(TypeError):
        engine.load_adapter("/a.bin")
    with pytest.raises(TypeError) as e:
        engine.load_adapter("/a.bin", "1.0")
    assert noted(e, "scale")


@pytest.mark.parametrize("text", ["not-a-uuid", "", "{" + "0" * 36 + "}", "urn:uuid:xyz"])
def test_malformed_ids_are_refused_before_the_engine(ready, text):
    engine, script = ready
    with pytest.raises(ValueError) as e:
        engine.remove_adapter(text)
    assert str(e.value).startswith("invalid adapter ID: ")
    with pytest.raises(ValueError) as e:
        engine.hot_swap_adapter(text, "/new.bin")
    assert str(e.value).startswith("invalid adapter ID: ")
    assert script.count("unload") == 0 and script.count("load_adapter") == 0


def test_hot_swap_replaces_the_adapter(ready):
    engine, script = ready
    old = engine.load_adapter("/old.bin", 1.0)
    new = engine.hot_swap_adapter(old, "/new.bin")
    assert HYPHENATED.fullmatch(new) and new != old
    newer = engine.hot_swap_adapter(new.upper(), "/newer.bin", 0.25, None)
    last = engine.hot_swap_adapter(old_adapter_id=newer, new_adapter_path="/x.bin", new_scale=2, timeout_secs=0)
    assert len({old, new, newer, last}) == 4 and script.count("unload") == 3
    with pytest.raises(TypeError) as e:
        engine.hot_swap_adapter(last, "/y.bin", None)
    assert noted(e, "new_scale")
    with pytest.raises(OverflowError) as e:
        engine.hot_swap_adapter(last, "/y.bin", 1.0, -1)
    assert noted(e, "timeout_secs")
    # A failed load after the unload is the runtime's message.
    script.fail("load_adapter", "bad file")
    with pytest.raises(RuntimeError) as e:
        engine.hot_swap_adapter(last, "/y.bin", 1.0, 2**64 - 1)
    assert str(e.value) == "inference failed: bad file"


def test_hot_swap_with_no_wait_while_a_generation_is_in_flight(ready):
    engine, script = ready
    old = engine.load_adapter("/old.bin", 1.0)
    script.hold(True)
    answers = []
    t = threading.Thread(target=lambda: answers.append(engine.generate("held")))
    t.start()
    try:
        assert wait_for(lambda: script.count("waiting") == 1)
        assert engine.in_flight_count() == 1
        assert repr(engine) == "InferenceEngine(ready=true, in_flight=1)"
        with pytest.raises(RuntimeError) as e:
            engine.hot_swap_adapter(old, "/new.bin", timeout_secs=0)
        assert str(e.value) == "internal: hot-swap drain timeout: 1 requests still in-flight"
        assert script.count("unload") == 0
    finally:
        script.hold(False)
        t.join(10)
    assert answers[0].text == "echo:held" and engine.in_flight_count() == 0
    assert HYPHENATED.fullmatch(engine.hot_swap_adapter(old, "/new.bin", timeout_secs=0))


# ---------------------------------------------------------------------------
# Generation methods


def test_generate_sends_defaults_and_fresh_ids(ready):
    engine, script = ready
    r = engine.generate("hello")
    assert (r.text, r.prompt_tokens, r.completion_tokens, r.finish_reason) == ("echo:hello", 5, 1, "end_of_sequence")
    assert r.tokens_per_second == 0.0 and r.total_time_ms == 0.0
    assert repr(r) == "InferenceResponse(tokens=5/1, reason=end_of_sequence)"
    request, sampling, adapters = script.last_request()
    assert request.prompt == "hello" and HYPHENATED.fullmatch(request.id) and adapters == 0
    assert (sampling.temperature, sampling.top_p, sampling.top_k, sampling.max_tokens, sampling.repetition_penalty,
            sampling.seed) == (0.699999988079071, 0.8999999761581421, 40, 256, 1.100000023841858, 0)
    engine.generate("hello", None)
    assert script.last_request()[0].id != request.id


def test_generate_copies_the_given_sampling(ready):
    engine, script = ready
    given = q.SamplingParams(temperature=0.25, top_k=3, max_tokens=9, seed=11, stop_sequences=["END"])
    engine.generate("p", sampling=given)
    _, sent, _ = script.last_request()
    assert (sent.temperature, sent.top_k, sent.max_tokens, sent.seed) == (0.25, 3, 9, 11)


@pytest.mark.parametrize(
    "sampling, message",
    [
        (q.SamplingParams(temperature=0.0), "invalid sampling params: temperature must be > 0, got 0"),
        (q.SamplingParams(temperature=1e39), "invalid sampling params: temperature must be finite, got inf"),
        (q.SamplingParams(max_tokens=0), "invalid sampling params: max_tokens must be > 0"),
        (q.SamplingParams(top_p=1.5), "invalid sampling params: top_p must be in [0.0, 1.0], got 1.5"),
    ],
)
def test_invalid_sampling_fails_at_generation(ready, sampling, message):
    engine, script = ready
    for call in (lambda: engine.generate("p", sampling), lambda: engine.generate_stream("p", sampling),
                 lambda: engine.batch_generate(["a", "b", "c"], sampling)):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == message
    assert script.count("generate") == 0 and script.count("stream") == 0 and engine.in_flight_count() == 0


def test_generation_errors(rig):
    engine, script = rig
    script.fail("generate", "model crashed")
    with pytest.raises(RuntimeError) as e:
        engine.generate("p")
    assert str(e.value) == "inference failed: model crashed"
    for bad in ({"temperature": 1}, 0.5, "x"):
        with pytest.raises(TypeError) as e:
            engine.generate("p", bad)
        assert noted(e, "sampling") and "SamplingParams" in str(e.value)
    with pytest.raises(TypeError) as e:
        engine.generate(None)
    assert noted(e, "prompt")


def test_batch_generate_folding(ready):
    engine, script = ready
    assert engine.batch_generate([], None) == []
    out = engine.batch_generate(("sleep:40:a", "sleep:1:b", "c"), q.SamplingParams(max_tokens=5))
    assert [r.text for r in out] == ["echo:sleep:40:a", "echo:sleep:1:b", "echo:c"]
    with pytest.raises(RuntimeError) as e:
        engine.batch_generate(["a", "fail:second broke", "fail:third broke"], None)
    assert str(e.value) == "inference failed: second broke"
    with pytest.raises(TypeError) as e:
        engine.batch_generate("abc", None)
    assert noted(e, "prompts")
    with pytest.raises(TypeError):
        engine.batch_generate(["a"])
    with pytest.raises(TypeError) as e:
        engine.batch_generate(["a", 2], None)
    assert noted(e, "prompts")
    assert engine.in_flight_count() == 0


def test_batch_concurrency_is_bounded_per_call():
    engine, script = q._serving_fake_engine(max_concurrent_requests=3)
    out = engine.batch_generate(["sleep:20:x"] * 12, None)
    assert len(out) == 12 and script.count("most_running") == 3


def test_generate_stream_collects_every_token(ready):
    engine, script = ready
    assert engine.generate_stream("p") == []
    tokens = [q.StreamToken(i, f"t{i}", 100 + i) for i in range(40)]
    tokens.append(q.StreamToken(40, "", 0, is_final=True, finish_reason="end_of_sequence"))
    script.set_stream(tokens)
    got = engine.generate_stream("p", q.SamplingParams(seed=3))
    assert [t.index for t in got] == list(range(41)) and got[-1].is_final and not got[0].is_final
    assert [t.text for t in got[:3]] == ["t0", "t1", "t2"] and got[-1].finish_reason == "end_of_sequence"
    assert engine.in_flight_count() == 0


def test_generate_stream_errors_drop_every_token(ready):
    engine, script = ready
    script.set_stream([q.StreamToken(0, "a", 1), q.StreamToken(1, "b", 2), "cut off", q.StreamToken(2, "c", 3),
                       "second"])
    with pytest.raises(RuntimeError) as e:
        engine.generate_stream("p")
    assert str(e.value) == "inference failed: cut off"
    script.fail("stream", "no stream")
    with pytest.raises(RuntimeError) as e:
        engine.generate_stream("p")
    assert str(e.value) == "inference failed: no stream"
    assert engine.in_flight_count() == 0


def test_methods_without_arguments_refuse_some(ready):
    engine, _ = ready
    for name in ("model_info", "is_ready", "in_flight_count"):
        with pytest.raises(TypeError):
            getattr(engine, name)(1)


def test_class_documentation_and_method_order():
    doc = q.InferenceEngine.__doc__
    assert "Inference engine for serving models with adapter hot-swapping." in doc
    names = [n for n in vars(q.InferenceEngine) if not n.startswith("_")]
    assert names == ["load_model", "generate", "batch_generate", "generate_stream", "load_adapter", "remove_adapter",
                     "hot_swap_adapter", "model_info", "is_ready", "in_flight_count"]
    assert q.InferenceEngine.batch_generate.__text_signature__ == "($self, prompts, sampling)"
    assert q.InferenceEngine.hot_swap_adapter.__text_signature__ == (
        "($self, old_adapter_id, new_adapter_path, new_scale=1.0, timeout_secs=None)")
    assert "ValueError: If the adapter ID is not a valid UUID." in q.InferenceEngine.remove_adapter.__doc__
    assert q.align_backend_available.__doc__.startswith("Returns `True` iff this wheel was built with the real")

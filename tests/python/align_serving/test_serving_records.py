"""The serving records from Python: EngineConfig's eager root checks,
SamplingParams' 32-bit floats, ModelParams, the request, timing, finish
reason and stream token records, and the adapter classes with the adapter
manager and in-flight counter."""
import os
import re
import uuid

import pytest

from quorvel import _quorvel as q

INF = float("inf")
NAN = float("nan")
HYPHENATED = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


def raises_noted(exc, param, fn, *args, **kwargs):
    with pytest.raises(exc) as e:
        fn(*args, **kwargs)
    assert f"while processing '{param}'" in getattr(e.value, "__notes__", []), e.value
    return e.value


# ---------------------------------------------------------------------------
# EngineConfig


def test_engine_config_defaults_and_an_empty_root_list():
    c = q.EngineConfig()
    assert repr(c) == "EngineConfig(drain_timeout=30s, max_concurrent=8)"
    assert (c.drain_timeout_secs, c.max_concurrent_requests) == (30, 8)
    assert c.path_policy_unrestricted is True and c.allowed_model_root_count == 0
    deny_all = q.EngineConfig(allowed_model_roots=[])
    assert deny_all.path_policy_unrestricted is False and deny_all.allowed_model_root_count == 0
    c = q.EngineConfig(5, max_concurrent_requests=2**64 - 1, allowed_model_roots=None)
    assert repr(c) == f"EngineConfig(drain_timeout=5s, max_concurrent={2**64 - 1})"


def test_engine_config_roots_are_checked_at_once(tmp_path):
    missing = str(tmp_path / "nope")
    with pytest.raises(ValueError) as e:
        q.EngineConfig(allowed_model_roots=[missing])
    prefix = ("invalid allowed_model_roots: path not allowed: allowed root could not be canonicalised: "
              + missing + " (")
    assert str(e.value).startswith(prefix), str(e.value)

    a_file = tmp_path / "model.bin"
    a_file.write_bytes(b"x")
    with pytest.raises(ValueError) as e:
        q.EngineConfig(allowed_model_roots=[str(a_file)])
    assert str(e.value) == ("invalid allowed_model_roots: path not allowed: allowed root is not a directory: "
                            + os.path.realpath(a_file))

    # The first failing root decides, even after a good one.
    with pytest.raises(ValueError, match="could not be canonicalised"):
        q.EngineConfig(allowed_model_roots=(str(tmp_path), missing, str(a_file)))

    link = tmp_path / "link"
    link.symlink_to(tmp_path)
    c = q.EngineConfig(allowed_model_roots=[str(link), str(tmp_path)])
    assert c.allowed_model_root_count == 2 and c.path_policy_unrestricted is False


@pytest.mark.parametrize(
    "kwargs, exc, param",
    [
        ({"drain_timeout_secs": -1}, OverflowError, "drain_timeout_secs"),
        ({"max_concurrent_requests": 2**64}, OverflowError, "max_concurrent_requests"),
        ({"drain_timeout_secs": 1.5}, TypeError, "drain_timeout_secs"),
        ({"allowed_model_roots": "/srv"}, TypeError, "allowed_model_roots"),
        ({"allowed_model_roots": ["/srv", 3]}, TypeError, "allowed_model_roots"),
        # A conversion failure comes first: the bad root is never looked at.
        ({"drain_timeout_secs": -1, "allowed_model_roots": ["/nope"]}, OverflowError, "drain_timeout_secs"),
    ],
)
def test_engine_config_conversion_errors(kwargs, exc, param):
    raises_noted(exc, param, q.EngineConfig, **kwargs)


# ---------------------------------------------------------------------------
# SamplingParams and ModelParams


def test_sampling_params_keep_32_bit_floats():
    s = q.SamplingParams()
    assert s.temperature == 0.699999988079071 and s.top_p == 0.8999999761581421
    assert s.repetition_penalty == 1.100000023841858
    assert (s.top_k, s.max_tokens, s.seed) == (40, 256, 0)
    assert repr(s) == "SamplingParams(temp=0.7, top_p=0.9, max_tokens=256)"


@pytest.mark.parametrize(
    "kwargs, shown",
    [
        ({"temperature": 1.0, "top_p": 1}, "SamplingParams(temp=1, top_p=1, max_tokens=256)"),
        ({"temperature": 0.0, "max_tokens": 0}, "SamplingParams(temp=0, top_p=0.9, max_tokens=0)"),
        ({"temperature": 1e39}, "SamplingParams(temp=inf, top_p=0.9, max_tokens=256)"),
        ({"temperature": -1e39, "top_p": NAN}, "SamplingParams(temp=-inf, top_p=NaN, max_tokens=256)"),
        ({"temperature": 0.1, "max_tokens": 2**32 - 1}, f"SamplingParams(temp=0.1, top_p=0.9, max_tokens={2**32 - 1})"),
    ],
)
def test_sampling_params_reprs(kwargs, shown):
    assert repr(q.SamplingParams(**kwargs)) == shown


def test_sampling_params_beyond_the_float_range_read_back_infinite():
    s = q.SamplingParams(temperature=1e39, top_p=3.4028235e38, repetition_penalty=3.40282356e38)
    assert s.temperature == INF and s.top_p == 3.4028234663852886e38
    # Closer to FLT_MAX than to 2^128: FLT_MAX, not infinity.
    assert s.repetition_penalty == 3.4028234663852886e38


@pytest.mark.parametrize(
    "kwargs, exc, param",
    [
        ({"top_k": -1}, OverflowError, "top_k"),
        ({"max_tokens": 2**32}, OverflowError, "max_tokens"),
        ({"seed": 1.0}, TypeError, "seed"),
        ({"temperature": "hot"}, TypeError, "temperature"),
        ({"stop_sequences": "END"}, TypeError, "stop_sequences"),
        ({"stop_sequences": ["END", None]}, TypeError, "stop_sequences"),
    ],
)
def test_sampling_params_conversion_errors(kwargs, exc, param):
    raises_noted(exc, param, q.SamplingParams, **kwargs)


def test_model_params():
    p = q.ModelParams()
    assert repr(p) == "ModelParams(ctx=0, gpu_layers=0, threads=0, batch=512)"
    assert (p.context_length, p.gpu_layers, p.threads, p.use_mmap, p.use_mlock, p.batch_size, p.seed) == (
        0, 0, 0, True, False, 512, 0)
    p = q.ModelParams(4096, 32, threads=8, use_mmap=False, use_mlock=True, batch_size=1, seed=2**32 - 1)
    assert repr(p) == "ModelParams(ctx=4096, gpu_layers=32, threads=8, batch=1)"
    assert (p.use_mmap, p.use_mlock, p.seed) == (False, True, 2**32 - 1)
    raises_noted(TypeError, "use_mmap", q.ModelParams, use_mmap=1)
    raises_noted(OverflowError, "context_length", q.ModelParams, context_length=2**32)
    np = pytest.importorskip("numpy")
    assert q.ModelParams(use_mlock=np.bool_(True)).use_mlock is True


def test_model_info_and_response_cannot_be_built():
    for cls in (q.ModelInfo, q.InferenceResponse):
        with pytest.raises(TypeError):
            cls()


# ---------------------------------------------------------------------------
# InferenceRequest and InferenceTiming


@pytest.mark.parametrize(
    "prompt, shown",
    [
        ("", ""),
        ("x" * 50, "x" * 50),
        ("x" * 51, "x" * 50 + "..."),
        ("é" * 50, "é" * 50),
        ("€" * 49 + "😀" * 2, "€" * 49 + "😀..."),
        ('say "hi"\n', 'say "hi"\n'),
    ],
)
def test_request_repr_shows_at_most_50_characters(prompt, shown):
    r = q.InferenceRequest(prompt)
    assert repr(r) == str(r) == f'InferenceRequest(prompt="{shown}")'
    assert r.prompt == prompt


def test_request_ids_and_sampling_argument():
    a, b = q.InferenceRequest("p"), q.InferenceRequest("p", sampling=q.SamplingParams(temperature=0.8))
    assert a.id != b.id and all(HYPHENATED.fullmatch(r.id) for r in (a, b))
    assert q.InferenceRequest("p", None).prompt == "p"
    for bad in ({"temperature": 0.8}, 0.8, q.ModelParams()):
        e = raises_noted(TypeError, "sampling", q.InferenceRequest, "p", sampling=bad)
        assert "SamplingParams" in str(e)
    raises_noted(TypeError, "prompt", q.InferenceRequest, b"p")


def test_timing_reads_milliseconds_back():
    t = q.InferenceTiming(prompt_eval_ms=50.0, generation_ms=200.0, total_ms=250.0, tokens_per_second=42.5)
    assert repr(t) == "InferenceTiming(total=250.0ms, 42.5 tok/s)"
    assert (t.prompt_eval_ms, t.generation_ms, t.total_ms, t.tokens_per_second) == (50.0, 200.0, 250.0, 42.5)
    t = q.InferenceTiming()
    assert repr(t) == "InferenceTiming(total=0.0ms, 0.0 tok/s)" and t.total_ms == 0.0
    assert q.InferenceTiming(total_ms=3).total_ms == 3.0
    # Rounded to the nearest nanosecond; a remainder rounding to a whole
    # second carries.
    assert q.InferenceTiming(total_ms=0.0000004).total_ms == 0.0
    assert q.InferenceTiming(total_ms=0.0000006).total_ms == (1 / 1e9) * 1000
    assert q.InferenceTiming(total_ms=1999.9999999).total_ms == 2000.0
    t = q.InferenceTiming(tokens_per_second=NAN)
    assert t.tokens_per_second != t.tokens_per_second and repr(t) == "InferenceTiming(total=0.0ms, NaN tok/s)"
    assert q.InferenceTiming(tokens_per_second=-2.0).tokens_per_second == -2.0
    assert repr(q.InferenceTiming(tokens_per_second=-INF)) == "InferenceTiming(total=0.0ms, -inf tok/s)"


@pytest.mark.parametrize(
    "param, value, shown",
    [
        ("prompt_eval_ms", -1.0, "-1"),
        ("generation_ms", NAN, "NaN"),
        ("total_ms", INF, "inf"),
        ("total_ms", 2.0**64 * 1000, "18446744073709552000000"),
        ("prompt_eval_ms", -0.5, "-0.5"),
    ],
)
def test_timing_refuses_what_no_duration_holds(param, value, shown):
    with pytest.raises(ValueError) as e:
        q.InferenceTiming(**{param: value})
    assert str(e.value) == f"{param} must be a finite, non-negative number of milliseconds, got {shown}"


def test_timing_accepts_just_under_2_to_the_64_seconds():
    t = q.InferenceTiming(total_ms=(2.0**64 - 4096) * 1000)
    assert t.total_ms == (2.0**64 - 4096) * 1000


# ---------------------------------------------------------------------------
# Finish reasons and stream tokens


def test_finish_reason_values_and_equality():
    for text in ("max_tokens", "stop_sequence", "end_of_sequence", "cancelled"):
        r = q.InferenceFinishReason(text)
        assert r.value == str(r) == text and repr(r) == f"FinishReason({text})"
        assert r == q.InferenceFinishReason(text) and not r != q.InferenceFinishReason(text)
        assert r != text and not r == text
    assert q.InferenceFinishReason("cancelled") != q.InferenceFinishReason("max_tokens")
    with pytest.raises(TypeError):
        hash(q.InferenceFinishReason("cancelled"))
    with pytest.raises(TypeError):
        q.InferenceFinishReason("cancelled") < q.InferenceFinishReason("max_tokens")


@pytest.mark.parametrize("text", ["STOP", "Cancelled", "", "max_tokens "])
def test_finish_reason_refusals(text):
    with pytest.raises(ValueError) as e:
        q.InferenceFinishReason(text)
    assert str(e.value) == f"unknown finish reason: {text}. Valid: max_tokens, stop_sequence, end_of_sequence, cancelled"


@pytest.mark.parametrize(
    "args, kwargs, shown",
    [
        ((41, "", 2), {"is_final": True, "finish_reason": "end_of_sequence"},
         "StreamToken(idx=41, final, reason=Some(EndOfSequence))"),
        ((7, "x", 1, True), {}, "StreamToken(idx=7, final, reason=None)"),
        ((3, "hi", 9), {"finish_reason": "cancelled"}, 'StreamToken(idx=3, text="hi", id=9)'),
        ((0, 'a"b\\c', 5), {}, 'StreamToken(idx=0, text="a\\"b\\\\c", id=5)'),
        ((0, "\t\r\n\0", 5), {}, 'StreamToken(idx=0, text="\\t\\r\\n\\0", id=5)'),
        ((0, "\x07\x7f\u200b'é", 5), {}, "StreamToken(idx=0, text=\"\\u{7}\\u{7f}\\u{200b}'é\", id=5)"),
    ],
)
def test_stream_token_reprs(args, kwargs, shown):
    assert repr(q.StreamToken(*args, **kwargs)) == shown


def test_stream_token_properties_and_refusals():
    t = q.StreamToken(3, "hi", 9, logprob=-0.25, finish_reason="cancelled")
    assert (t.index, t.text, t.token_id, t.logprob, t.is_final, t.finish_reason) == (3, "hi", 9, -0.25, False,
                                                                                      "cancelled")
    t = q.StreamToken(2**32 - 1, "", 0, True)
    assert t.logprob is None and t.finish_reason is None and t.is_final is True
    raises_noted(TypeError, "is_final", q.StreamToken, 1, "x", 1, is_final=1)
    raises_noted(OverflowError, "index", q.StreamToken, -1, "x", 1)
    raises_noted(OverflowError, "token_id", q.StreamToken, 1, "x", 2**32)
    raises_noted(TypeError, "logprob", q.StreamToken, 1, "x", 1, logprob="low")
    with pytest.raises(ValueError) as e:
        q.StreamToken(1, "x", 1, finish_reason="bad")
    assert str(e.value) == "unknown finish reason: bad"


# ---------------------------------------------------------------------------
# Adapter ids, records and methods


def test_adapter_ids_are_fresh_version_4():
    a, b = q.AdapterId(), q.AdapterId()
    assert a != b and not a == b and a == a and not a != a
    for i in (a, b):
        assert HYPHENATED.fullmatch(str(i)) and repr(i) == f"AdapterId({i})"


def test_adapter_id_forms_parse_to_one_value_and_hash():
    u = uuid.uuid4()
    forms = [u.hex, str(u), "{" + str(u) + "}", u.urn, str(u).upper(), u.hex.upper(), "urn:uuid:" + str(u).upper()]
    ids = [q.AdapterId.from_string(f) for f in forms]
    assert {str(i) for i in ids} == {str(u)}
    assert all(i == ids[0] for i in ids) and len({hash(i) for i in ids}) == 1
    assert len({ids[0], ids[1], q.AdapterId()}) == 2
    assert q.AdapterId.from_string(uuid_str=str(ids[0])) == ids[0]
    # Any version parses.
    assert str(q.AdapterId.from_string("00000000-0000-0000-0000-000000000000")) == "00000000-0000-0000-0000-000000000000"
    with pytest.raises(TypeError):
        ids[0] < ids[1]
    assert ids[0] != str(u)


def test_adapter_id_hash_is_siphash13_with_zero_keys():
    # A fixed value, the same in every process.
    i = q.AdapterId.from_string("00000000-0000-0000-0000-000000000000")
    assert hash(i) == hash(q.AdapterId.from_string("0" * 32))
    j = q.AdapterId.from_string("000102030405060708090a0b0c0d0e0f")
    # SipHash-1-3 (zero keys) of bytes 0..15, as a signed 64-bit integer.
    expected = siphash13(bytes(range(16)))
    assert hash(j) == (expected if expected != -1 else -2)


def siphash13(data, k0=0, k1=0):
    mask = 2**64 - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    v0, v1, v2, v3 = k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573

    def rounds(v0, v1, v2, v3, n):
        for _ in range(n):
            v0 = (v0 + v1) & mask; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
            v2 = (v2 + v3) & mask; v3 = rotl(v3, 16); v3 ^= v2
            v0 = (v0 + v3) & mask; v3 = rotl(v3, 21); v3 ^= v0
            v2 = (v2 + v1) & mask; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)
        return v0, v1, v2, v3

    n = len(data)
    blocks = n // 8
    for i in range(blocks):
        m = int.from_bytes(data[8 * i:8 * i + 8], "little")
        v3 ^= m
        v0, v1, v2, v3 = rounds(v0, v1, v2, v3, 1)
        v0 ^= m
    tail = data[8 * blocks:] + bytes(7 - n % 8)
    m = int.from_bytes(tail, "little") | ((n & 0xFF) << 56)
    v3 ^= m
    v0, v1, v2, v3 = rounds(v0, v1, v2, v3, 1)
    v0 ^= m
    v2 ^= 0xFF
    v0, v1, v2, v3 = rounds(v0, v1, v2, v3, 3)
    h = v0 ^ v1 ^ v2 ^ v3
    return h - 2**64 if h >= 2**63 else h


@pytest.mark.parametrize(
    "text, reason",
    [
        ("", "invalid length: found 0"),
        ("not-a-uuid", None),
        ("0123456789abcdef0123456789abcdeg", "invalid character: found `g` at 32"),
        ("01234567-89ab-cdef-0123-456789abcde", None),
        ("01234567-89abc-def0-1234-56789abcdef", None),
        ("x" * 46, None),
    ],
)
def test_adapter_id_refusals(text, reason):
    with pytest.raises(ValueError) as e:
        q.AdapterId.from_string(text)
    assert str(e.value).startswith("invalid UUID: ")
    if reason is not None:
        assert str(e.value) == "invalid UUID: " + reason
    raises_noted(TypeError, "uuid_str", q.AdapterId.from_string, uuid.uuid4())


def test_adapter_info():
    info = q.AdapterInfo(name="finance-lora", scale=0.8)
    assert info.scale == 0.800000011920929 and info.name == "finance-lora" and info.path == ""
    assert repr(info).startswith("AdapterInfo(name=finance-lora, scale=0.80, id=")
    assert repr(info) == f"AdapterInfo(name=finance-lora, scale=0.80, id={info.id})" and HYPHENATED.fullmatch(info.id)
    assert q.AdapterInfo().id != q.AdapterInfo().id
    other = q.AdapterInfo("a b", 1e39, "/x/y.bin")
    assert other.scale == INF and other.path == "/x/y.bin" and repr(other).startswith("AdapterInfo(name=a b, scale=inf,")


def test_adapter_metadata():
    m = q.AdapterMetadata("x")
    assert (m.name, m.rank, m.alpha, m.base_model, m.method) == ("x", 16, 32.0, "", "LoRA")
    assert repr(m) == "AdapterMetadata(name=x, rank=16, method=LoRA)"
    m = q.AdapterMetadata("", rank=0, alpha=1e39, base_model="llama", path="/nowhere", method="prefix_tuning")
    assert (m.rank, m.alpha, m.method) == (0, INF, "Prefix Tuning") and not hasattr(m, "path")
    with pytest.raises(ValueError) as e:
        q.AdapterMetadata("x", method="LoRA")
    assert str(e.value) == "unknown training method: LoRA"
    raises_noted(OverflowError, "rank", q.AdapterMetadata, "x", rank=-1)
    raises_noted(TypeError, "name", q.AdapterMetadata, None)


@pytest.mark.parametrize(
    "text, display",
    [("lora", "LoRA"), ("qlora", "QLoRA"), ("prompt_tuning", "Prompt Tuning"), ("prefix_tuning", "Prefix Tuning"),
     ("full_fine_tune", "Full Fine-Tune"), ("ia3", "IA3"), ("adalora", "AdaLoRA"), ("other", "Other")],
)
def test_training_methods(text, display):
    m = q.TrainingMethod(text)
    assert m.value == str(m) == display and repr(m) == f"TrainingMethod({display})"
    assert m == q.TrainingMethod(text) and m != display
    with pytest.raises(TypeError):
        hash(m)
    with pytest.raises(ValueError) as e:
        q.TrainingMethod(display if display != text else text.upper())
    assert str(e.value).startswith("unknown training method: ")


def test_training_method_equality_across_values():
    assert q.TrainingMethod("lora") != q.TrainingMethod("qlora")
    with pytest.raises(TypeError):
        q.TrainingMethod("lora") <= q.TrainingMethod("qlora")


# ---------------------------------------------------------------------------
# DefaultAdapterManager and InFlightCounter


@pytest.mark.parametrize("register", ["register_from_metadata", "register_from_metadata_unchecked"])
def test_manager_registers_contains_and_removes(register):
    mgr = q.DefaultAdapterManager()
    assert (len(mgr), mgr.len(), mgr.is_empty(), bool(mgr)) == (0, 0, True, False)
    assert repr(mgr) == "DefaultAdapterManager(adapters=0)"
    meta = q.AdapterMetadata("finance-lora")
    first, second = getattr(mgr, register)(meta), getattr(mgr, register)(metadata=meta)
    assert first != second and HYPHENATED.fullmatch(first) and HYPHENATED.fullmatch(second)
    assert (len(mgr), mgr.is_empty(), bool(mgr), repr(mgr)) == (2, False, True, "DefaultAdapterManager(adapters=2)")
    assert meta.name == "finance-lora"
    u = uuid.UUID(first)
    for form in (first, first.upper(), u.hex, "{" + first + "}", u.urn):
        assert mgr.contains(form)
    mgr.remove(u.hex.upper())
    assert not mgr.contains(first) and mgr.contains(second) and len(mgr) == 1
    with pytest.raises(RuntimeError) as e:
        mgr.remove(first.upper())
    assert str(e.value) == "adapter not loaded: " + first
    with pytest.raises(ValueError) as e:
        mgr.contains("not-a-uuid")
    assert str(e.value).startswith("invalid UUID: ")
    with pytest.raises(ValueError):
        mgr.remove("not-a-uuid")
    assert len(mgr) == 1
    raises_noted(TypeError, "metadata", getattr(mgr, register), q.AdapterInfo())
    raises_noted(TypeError, "adapter_id", mgr.contains, q.AdapterId())


def test_managers_are_independent():
    a, b = q.DefaultAdapterManager(), q.DefaultAdapterManager()
    key = a.register_from_metadata(q.AdapterMetadata("x"))
    assert a.contains(key) and not b.contains(key)


def test_in_flight_counter():
    c, other = q.InFlightCounter(), q.InFlightCounter()
    assert (c.get(), c.is_drained(), repr(c)) == (0, True, "InFlightCounter(count=0)")
    assert c.increment() == 0 and c.get() == 1 and not c.is_drained()
    assert c.increment() == 1 and repr(c) == "InFlightCounter(count=2)"
    assert other.get() == 0 and other.is_drained()
    assert not hasattr(c, "decrement")


def test_backend_is_not_available():
    assert q.align_backend_available() is False
    assert not hasattr(q.InferenceEngine, "mock")

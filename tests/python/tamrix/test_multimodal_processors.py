"""VisionProcessor and AudioProcessor: provider and detail-level parsing,
the request each provider's fake receives through a real client (model,
system prompt, seed, token limit and the JSON user text carrying the media
exactly), batches that stop at the first failure, files refused before any
request, the lenient reading of timestamped answers and the governance
gate."""
import base64
import json

import pytest

from quorvel import _quorvel as q

from multimodal_kit import HOSTS, KEYS, MODELS, Sent, answer, media_of
from net_kit import Reply

VISION_SYSTEM = ("You are a vision analysis assistant. Analyze the provided image and respond to the user's prompt "
                 "accurately.")
AUDIO_SYSTEM = "You are an audio transcription assistant. Transcribe the provided audio content accurately."
API_ERROR = Reply(400, {"error": {"message": "bad image", "type": "invalid_request_error"}})
TIMESTAMP_SYSTEM = ("You are an audio transcription assistant. Transcribe the provided audio with timestamps. "
                    "Return JSON with 'text' and 'segments' fields.")


@pytest.fixture
def provider(routed_https, monkeypatch):
    """`provider(wire) -> fake` for "openai", "anthropic" or "google": the
    fake behind that provider's host, its key set."""

    def start(wire):
        monkeypatch.setenv(KEYS[wire], "test-key-0123456789")
        return routed_https([HOSTS[wire]])

    return start


def image(data=b"data", fmt="png", description=None):
    return q.ImageInput(data, fmt, description)


# --- construction -----------------------------------------------------------


@pytest.mark.parametrize("name, detail, shown", [
    ("OpenAI", None, "VisionProcessor(provider='openai', detail_level='auto')"),
    ("ANTHROPIC", "low", "VisionProcessor(provider='anthropic', detail_level='low')"),
    ("Google", "high", "VisionProcessor(provider='google', detail_level='high')"),
])
def test_vision_names(name, detail, shown):
    v = q.VisionProcessor(name, q.LlmClient.mock(), detail)
    assert repr(v) == shown
    assert (v.provider, v.detail_level) == (shown.split("'")[1], shown.split("'")[3])


@pytest.mark.parametrize("cls, args, text", [
    (q.VisionProcessor, ("azure",), 'unknown vision provider: azure; use "openai", "anthropic", or "google"'),
    (q.VisionProcessor, ("AZURE",), 'unknown vision provider: azure; use "openai", "anthropic", or "google"'),
    (q.VisionProcessor, ("openai", "HIGH"), 'unknown detail level: HIGH; use "low", "high", or "auto"'),
    (q.VisionProcessor, ("openai", " auto"), 'unknown detail level:  auto; use "low", "high", or "auto"'),
    (q.AudioProcessor, ("azure",), 'unknown audio provider: "azure"; use "openai_whisper" or "google"'),
    (q.AudioProcessor, ('A"Z',), 'unknown audio provider: "a\\"z"; use "openai_whisper" or "google"'),
])
def test_unknown_names(cls, args, text):
    with pytest.raises(ValueError) as e:
        cls(args[0], q.LlmClient.mock(), *args[1:])
    assert str(e.value) == text


@pytest.mark.parametrize("name, canonical", [("Whisper", "openai_whisper"), ("OPENAI", "openai_whisper"),
                                             ("openai_whisper", "openai_whisper"), ("Google", "google")])
def test_audio_names(name, canonical):
    a = q.AudioProcessor(name, q.LlmClient.mock())
    assert a.provider == canonical and repr(a) == f"AudioProcessor(provider='{canonical}')"


@pytest.mark.parametrize("call, param", [
    (lambda: q.VisionProcessor(1, q.LlmClient.mock()), "provider"),
    (lambda: q.VisionProcessor("openai", "client"), "llm_client"),
    (lambda: q.VisionProcessor("openai", q.LlmClient.mock(), detail_level=1), "detail_level"),
    (lambda: q.VisionProcessor("nope", q.LlmClient.mock(), model=1), "model"),
    (lambda: q.AudioProcessor("openai", q.LlmClient.mock(), model=b"m"), "model"),
    (lambda: q.VisionProcessor("openai", q.LlmClient.mock()).analyze(q.AudioInput(b"", "mp3"), "p"), "image"),
    (lambda: q.VisionProcessor("openai", q.LlmClient.mock()).analyze(image(), None), "prompt"),
    (lambda: q.VisionProcessor("openai", q.LlmClient.mock()).analyze_batch(iter([image()]), "p"), "images"),
    (lambda: q.VisionProcessor("openai", q.LlmClient.mock()).analyze_batch("png", "p"), "images"),
    (lambda: q.VisionProcessor("openai", q.LlmClient.mock()).analyze_batch([image(), 1], "p"), "images"),
    (lambda: q.VisionProcessor("openai", q.LlmClient.mock()).analyze_batch([], 1), "prompt"),
    (lambda: q.AudioProcessor("google", q.LlmClient.mock()).transcribe(image()), "audio"),
    (lambda: q.AudioProcessor("google", q.LlmClient.mock()).transcribe_with_timestamps(image()), "audio"),
    (lambda: q.AudioProcessor("google", q.LlmClient.mock()).transcribe_file(None), "path"),
])
def test_argument_types(call, param):
    with pytest.raises(TypeError) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_surface_texts():
    assert q.VisionProcessor.__text_signature__ == "(provider, llm_client, detail_level=None, model=None)"
    assert q.AudioProcessor.__text_signature__ == "(provider, llm_client, model=None)"
    assert q.VisionProcessor.__doc__.startswith("Processes images via vision-capable LLM APIs.")
    assert q.AudioProcessor.__doc__.startswith("Processes audio via speech-to-text APIs.")
    assert q.VisionProcessor.analyze_batch.__text_signature__ == "($self, images, prompt)"
    assert q.AudioProcessor.transcribe_with_timestamps.__doc__.startswith("Transcribes audio with timestamps.")
    for cls in (q.VisionProcessor, q.AudioProcessor):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


# --- the requests as sent ---------------------------------------------------


def test_openai_request_as_sent(provider):
    fake = provider("openai")
    fake.script([answer("openai", "A photo of a cat")])
    v = q.VisionProcessor("openai", q.LlmClient.from_env())
    assert v.analyze(image(b"data", "png", "never sent"), "What is this?") == "A photo of a cat"
    (req,) = fake.requests
    sent = Sent("openai", req)
    assert req.path == "/v1/chat/completions"
    assert (sent.model, sent.system, sent.seed, sent.max_tokens) == ("gpt-4o", VISION_SYSTEM, 42, 4096)
    assert sent.user == ('{"content":[{"text":"What is this?","type":"text"},{"image_url":{"detail":"auto",'
                         '"url":"data:image/png;base64,ZGF0YQ=="},"type":"image_url"}],"provider":"openai",'
                         '"type":"multimodal"}')
    for absent in ("temperature", "frequency_penalty", "presence_penalty", "tools", "response_format"):
        assert absent not in sent.body
    assert b"never sent" not in req.body


@pytest.mark.parametrize("wire, user", [
    ("anthropic", '{"content":[{"source":{"data":"ZGF0YQ==","media_type":"image/jpeg","type":"base64"},'
                  '"type":"image"},{"text":"Q \\"x\\"","type":"text"}],"provider":"anthropic","type":"multimodal"}'),
    ("google", '{"contents":[{"parts":[{"text":"Q \\"x\\""},{"inlineData":{"data":"ZGF0YQ==",'
               '"mimeType":"image/jpeg"}}]}],"provider":"google","type":"multimodal"}'),
])
def test_other_shapes_as_sent(provider, wire, user):
    fake = provider(wire)
    fake.script([answer(wire, "seen")])
    v = q.VisionProcessor(wire, q.LlmClient.from_env(), detail_level="high")
    assert v.analyze(image(b"data", "jpg"), 'Q "x"') == "seen"
    sent = Sent(wire, fake.requests[0])
    assert (sent.model, sent.system, sent.user, sent.max_tokens) == (MODELS[wire], VISION_SYSTEM, user, 4096)
    if wire == "google":
        assert sent.seed == 42


@pytest.mark.parametrize("wire", ["anthropic", "google"])
def test_a_given_model_is_sent_whatever_the_provider(provider, wire):
    fake = provider("openai")
    fake.script([answer("openai", "ok")])
    v = q.VisionProcessor(wire, q.LlmClient.from_env(), model="gpt-4o-mini")
    assert v.analyze(image(), "p") == "ok"
    sent = Sent("openai", fake.requests[0])
    assert sent.model == "gpt-4o-mini" and json.loads(sent.user)["provider"] == wire


@pytest.mark.parametrize("clip, model, audio_member", [
    (q.AudioInput(b"abc", "mp3"), None,
     {"data": "YWJj", "format": "mp3", "language": "auto", "mime_type": "audio/mpeg"}),
    (q.AudioInput(b"abc", "m4a", "de"), None,
     {"data": "YWJj", "format": "m4a", "language": "de", "mime_type": "audio/mp4"}),
    (q.AudioInput(b"", "wav"), "gpt-4o-audio", {"data": "", "format": "wav", "language": "auto",
                                                 "mime_type": "audio/wav"}),
])
def test_transcription_as_sent(provider, clip, model, audio_member):
    fake = provider("openai")
    fake.script([answer("openai", " Hello world \n")])
    a = q.AudioProcessor("whisper", q.LlmClient.from_env(), model)
    assert a.transcribe(clip) == " Hello world \n"
    sent = Sent("openai", fake.requests[0])
    assert (sent.model, sent.system, sent.seed, sent.max_tokens) == (model or "gpt-4o", AUDIO_SYSTEM, 42, 4096)
    expected = {"audio": audio_member, "provider": "OpenAI Whisper", "type": "audio_transcription"}
    assert sent.user == json.dumps(expected, separators=(",", ":"), sort_keys=True)
    assert sent.user.startswith('{"audio":') and sent.user.endswith('"type":"audio_transcription"}')


def test_timestamped_request_as_sent(provider):
    fake = provider("google")
    fake.script([answer("google", '{"text":"hi","segments":[]}')])
    a = q.AudioProcessor("google", q.LlmClient.from_env())
    assert a.transcribe_with_timestamps(q.AudioInput(b"hi", "flac", "fr")) == {"text": "hi", "segments": []}
    sent = Sent("google", fake.requests[0])
    assert (sent.model, sent.system) == ("gemini-1.5-pro", TIMESTAMP_SYSTEM)
    assert sent.user == ('{"audio":{"data":"aGk=","format":"flac","language":"fr","mime_type":"audio/flac"},'
                         '"options":{"timestamps":true},"provider":"Google","type":"audio_transcription_with_timestamps"}')


def test_an_empty_model_is_asked_for_as_it_is(engine):
    # The gate's target is the model of the request about to go out.
    governed = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    for model, target in [("", "''"), (None, "'gpt-4o'")]:
        with pytest.raises(RuntimeError) as e:
            q.AudioProcessor("openai", governed, model=model).transcribe(q.AudioInput(b"", "mp3"))
        assert str(e.value).startswith(f"transcription failed: hook blocked execution: outbound llm_call to {target} ")
    with pytest.raises(RuntimeError) as e:
        q.AudioProcessor("google", governed).transcribe(q.AudioInput(b"", "mp3"))
    assert "outbound llm_call to 'gemini-1.5-pro' " in str(e.value)


def test_an_empty_model_reaches_the_client(provider):
    # No provider claims the empty model, so the client refuses it by name.
    fake = provider("openai")
    fake.script([answer("openai", "x")])
    with pytest.raises(RuntimeError) as e:
        q.AudioProcessor("openai", q.LlmClient.from_env(), model="").transcribe(q.AudioInput(b"", "mp3"))
    assert str(e.value).startswith("transcription failed: LLM API error from OpenAI Whisper: 0 audio transcription "
                                   "failed: unsupported provider for model:  (")
    assert fake.requests == []


# --- answers and failures ---------------------------------------------------


def test_mock_answers_and_shares_the_queue():
    client = q.LlmClient.mock(responses=["A photo of a cat", "second"])
    v = q.VisionProcessor("OpenAI", client)
    assert v.analyze(image(), "What is this?") == "A photo of a cat"
    assert client.call_count == 1
    assert client.last_prompt.startswith('{"content":[{"text":"What is this?"')
    assert q.AudioProcessor("google", client).transcribe(q.AudioInput(b"1234", "mp3")) == "second"


def test_batches():
    client = q.LlmClient.mock(responses=["one", "two", "three"])
    v = q.VisionProcessor("google", client)
    images = (image(b"1"), image(b"2"), image(b"3"))
    assert v.analyze_batch(images, "p") == ["one", "two", "three"]
    assert [media_of(p) for p in client.prompt_history] == [b"1", b"2", b"3"]
    with pytest.raises(ValueError) as e:
        v.analyze_batch([], "p")
    assert str(e.value) == "analyze_batch requires at least one image"
    assert client.call_count == 3


def test_a_batch_ends_at_its_first_failure(provider):
    fake = provider("openai")
    fake.script([answer("openai", "one"), API_ERROR, answer("openai", "three")])
    v = q.VisionProcessor("openai", q.LlmClient.from_env())
    with pytest.raises(RuntimeError) as e:
        v.analyze_batch([image(b"1"), image(b"2"), image(b"3")], "p")
    assert str(e.value).startswith("batch analysis failed: LLM API error from OpenAI: 0 vision analysis failed: ")
    assert len(fake.requests) == 2
    assert [media_of(Sent("openai", r).user) for r in fake.requests] == [b"1", b"2"]


@pytest.mark.parametrize("call, prefix", [
    (lambda c: q.VisionProcessor("openai", c).analyze(image(), "p"),
     "vision analysis failed: LLM API error from OpenAI: 0 vision analysis failed: "),
    (lambda c: q.AudioProcessor("openai", c).transcribe(q.AudioInput(b"", "ogg")),
     "transcription failed: LLM API error from OpenAI Whisper: 0 audio transcription failed: "),
    (lambda c: q.AudioProcessor("openai", c).transcribe_with_timestamps(q.AudioInput(b"", "ogg")),
     "transcription with timestamps failed: LLM API error from OpenAI Whisper: 0 audio transcription with "
     "timestamps failed: "),
])
def test_client_errors(provider, call, prefix):
    fake = provider("openai")
    fake.script([API_ERROR])
    with pytest.raises(RuntimeError) as e:
        call(q.LlmClient.from_env())
    text = str(e.value)
    assert text.startswith(prefix) and "bad image" in text, text
    assert "test-key-0123456789" not in text
    assert len(fake.requests) == 1  # a 400 is not retried


@pytest.mark.parametrize("answer_text, expected", [
    ("Hello world", {"text": "Hello world", "segments": []}),
    ("", {"text": "", "segments": []}),
    ('{"text": "hi", "segments": [{"start": 0, "end": 1.5, "text": "hi"}, {"start": "0", "end": 1, "text": "x"},'
     ' {"start": 2, "text": "y"}]}', {"text": "hi", "segments": [{"start": 0.0, "end": 1.5, "text": "hi"}]}),
    # A malformed segment is skipped, not the end of the list.
    ('{"text": "t", "segments": [7, {"start": 1, "end": 2}, {"start": 3, "end": 4.25, "text": "b", "x": 0}]}',
     {"text": "t", "segments": [{"start": 3.0, "end": 4.25, "text": "b"}]}),
    ('  {"text": "t", "segments": {"start": 1}}\n', {"text": "t", "segments": []}),
    ('```json\n{"text": "hi", "segments": []}\n```', None),
    ('{"text": 5, "segments": []}', None),
    ('["text"]', None),
    ('{"text": "a"} trailing', None),
])
def test_timestamped_answers(answer_text, expected):
    client = q.LlmClient.mock(responses=[answer_text])
    out = q.AudioProcessor("openai", client).transcribe_with_timestamps(q.AudioInput(b"x", "mp3"))
    assert out == (expected if expected is not None else {"text": answer_text, "segments": []})
    assert list(out) == ["text", "segments"]
    for seg in out["segments"]:
        assert list(seg) == ["start", "end", "text"] and type(seg["start"]) is float


def test_files(tmp_path, provider):
    fake = provider("openai")
    fake.script([answer("openai", "from file")])
    client = q.LlmClient.from_env()
    v, a = q.VisionProcessor("openai", client), q.AudioProcessor("openai", client)
    no_ext = tmp_path / "noext"
    no_ext.write_bytes(b"x")
    with pytest.raises(ValueError) as e:
        v.analyze_file(str(no_ext), "p")
    assert str(e.value) == f"configuration error: cannot determine image format: file has no extension: {no_ext}"
    with pytest.raises(ValueError) as e:
        a.transcribe_file(str(no_ext))
    assert str(e.value) == f"configuration error: cannot determine audio format: file has no extension: {no_ext}"
    missing = tmp_path / "gone.png"
    with pytest.raises(ValueError) as e:
        v.analyze_file(str(missing), "p")
    assert str(e.value).startswith(f"configuration error: failed to read image file {missing}: ")
    assert fake.requests == []
    picture = tmp_path / "p.JPG"
    picture.write_bytes(bytes(range(256)))
    assert v.analyze_file(str(picture), "p") == "from file"
    doc = json.loads(Sent("openai", fake.requests[0]).user)
    assert doc["content"][1]["image_url"]["url"] == "data:image/jpeg;base64," + base64.b64encode(bytes(range(256))).decode()
    clip = tmp_path / "c.wav"
    clip.write_bytes(b"RIFF")
    assert a.transcribe_file(str(clip)) == "from file"
    assert media_of(Sent("openai", fake.requests[1]).user) == b"RIFF"


# --- governance -------------------------------------------------------------


def test_a_governed_client_denies_before_sending(provider, engine):
    fake = provider("openai")
    fake.script([answer("openai", "never")])
    governed = q.LlmClient(governance=engine, role_address="D1-R1")
    denial = "hook blocked execution: outbound llm_call to 'gpt-4o' blocked by governance: "
    cases = [
        (lambda: q.VisionProcessor("openai", governed).analyze(image(), "p"), "vision analysis failed: "),
        (lambda: q.VisionProcessor("openai", governed).analyze_batch([image()], "p"), "batch analysis failed: "),
        (lambda: q.AudioProcessor("openai", governed).transcribe(q.AudioInput(b"", "mp3")), "transcription failed: "),
    ]
    for call, prefix in cases:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value).startswith(prefix + denial), str(e.value)
    assert fake.requests == []

"""EmbeddingNode, VisionNode, AudioNode, ImageGenerationNode and
TextToSpeechNode against a loopback fake standing in for the providers'
hosts: each test scripts the provider's reply and checks the request the
fake recorded (method, target, headers, body, multipart parts) and the
outputs or the error the node gave."""
import asyncio
import base64
import json
import random

import pytest
from quorvel import _quorvel as q

from net_kit import Reply
from node_support import build, run

MODEL_VARIABLES = ["EMBEDDING_MODEL", "VISION_MODEL", "WHISPER_MODEL", "TTS_MODEL", "IMAGE_GEN_MODEL"]
MEDIA_TYPES = ["EmbeddingNode", "VisionNode", "AudioNode", "ImageGenerationNode", "TextToSpeechNode"]
CAP = 64 << 20  # the HTTP client's response cap


@pytest.fixture
def fake(providers, monkeypatch):
    for name in MODEL_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return providers


def failure(call):
    with pytest.raises(RuntimeError) as e:
        call()
    return str(e.value)


def multipart(request):
    """[(name, filename, content type, bytes)] of a multipart/form-data body."""
    ctype = request.header("content-type")
    assert ctype.startswith("multipart/form-data; boundary=")
    boundary = ctype.split("boundary=", 1)[1].strip('"').encode()
    pieces = request.body.split(b"--" + boundary)
    assert pieces[0] == b"" and pieces[-1].strip() == b"--"
    parts = []
    for piece in pieces[1:-1]:
        assert piece.startswith(b"\r\n") and piece.endswith(b"\r\n")
        head, content = piece[2:-2].split(b"\r\n\r\n", 1)
        fields = {}
        for line in head.decode().split("\r\n"):
            key, value = line.split(":", 1)
            fields[key.lower()] = value.strip()
        disposition = dict(
            item.strip().split("=", 1) for item in fields["content-disposition"].split(";")[1:])
        parts.append((disposition["name"].strip('"'), disposition.get("filename", "").strip('"') or None,
                      fields.get("content-type"), content))
    return parts


def embedding_reply(*vectors, usage=None):
    body = {"object": "list", "data": [{"object": "embedding", "index": i, "embedding": v}
                                       for i, v in enumerate(vectors)]}
    if usage is not None:
        body["usage"] = usage
    return Reply(200, body)


# --- EmbeddingNode -----------------------------------------------------------

@pytest.mark.parametrize("model, host, target, bearer", [
    ("gpt-embed", "api.openai.com", "/v1/embeddings", True),
    ("claude-embed", "api.anthropic.com", "/v1/embeddings", True),
    ("mistral-embed", "api.mistral.ai", "/v1/embeddings", True),
    ("command-embed", "api.cohere.ai", "/v1/embeddings", True),
    ("deepseek-embed", "api.deepseek.com", "/embeddings", True),
    ("gemini-embedding-001", "generativelanguage.googleapis.com",
     "/v1beta/models/gemini-embedding-001:embedContent?key=k", False),
])
def test_embedding_goes_to_the_provider_of_the_model_name(fake, model, host, target, bearer):
    fake.script([embedding_reply([0.5, 1, -2.25], usage={"prompt_tokens": 2, "total_tokens": 2})])
    out = run("EmbeddingNode", {}, {"texts": ["a"], "model": model})
    assert out == {"embedding": [0.5, 1.0, -2.25], "embeddings": [[0.5, 1.0, -2.25]], "dimensions": 3,
                   "model": model, "usage": {"prompt_tokens": 2, "completion_tokens": 0, "total_tokens": 2}}
    [request] = fake.requests
    assert (request.method, request.target, request.header("host")) == ("POST", target, host)
    assert request.header("content-type") == "application/json"
    assert request.header("authorization") == ("Bearer k" if bearer else None)
    assert request.json() == {"model": model, "input": "a"}


@pytest.mark.parametrize("inputs, sent", [
    ({"texts": ["a", 1, "b"]}, ["a", "b"]),
    ({"texts": ["", "b"], "text": "ignored"}, ["", "b"]),
    ({"texts": [], "text": "t"}, "t"),
    ({"texts": [7], "text": "t"}, "t"),
])
def test_embedding_batch_is_one_request(fake, inputs, sent):
    fake.script([embedding_reply([1.0], [2.0])])
    out = run("EmbeddingNode", {}, {"model": "gpt-e", **inputs})
    assert [r.json()["input"] for r in fake.requests] == [sent]
    assert out["embeddings"] == [[1.0], [2.0]] and out["embedding"] == [1.0]


def test_embedding_reply_edges(fake, monkeypatch):
    monkeypatch.setenv("EMBEDDING_MODEL", "gpt-e")
    fake.script([Reply(200, {"data": []})])
    assert run("EmbeddingNode", {}, {"text": "a"}) == {
        "embeddings": [], "dimensions": 0, "model": "gpt-e",
        "usage": {"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0}}
    # Elements that are not numbers drop out before the length is taken.
    fake.script([embedding_reply([1, "x", None, 2.5], [3])])
    out = run("EmbeddingNode", {}, {"text": "a"})
    assert (out["embedding"], out["dimensions"], out["embeddings"]) == ([1.0, 2.5], 2, [[1.0, 2.5], [3.0]])


@pytest.mark.parametrize("inputs, message", [
    ({"model": "gpt-e"}, "missing required input: text or texts"),
    ({"model": "gpt-e", "text": "", "texts": [1]}, "missing required input: text or texts"),
    ({"text": "a"}, "no model specified: provide 'model' input or set EMBEDDING_MODEL in .env"),
    ({"text": "a", "model": "text-embedding-3-small"},
     "invalid input 'model': expected model name with recognized prefix"),
])
def test_embedding_refusals_send_nothing(fake, inputs, message):
    assert message in failure(lambda: run("EmbeddingNode", {}, inputs))
    assert fake.requests == []


def test_embedding_missing_key_is_reported_before_the_text(fake, monkeypatch):
    monkeypatch.delenv("MISTRAL_API_KEY")
    text = failure(lambda: run("EmbeddingNode", {}, {"model": "mistral-embed"}))
    assert "API key not found for provider Mistral: set MISTRAL_API_KEY in .env" in text


@pytest.mark.parametrize("reply, message", [
    (Reply(500, "x" * 499 + "\u20ac" + "tail"),
     "embedding API returned error status 500 Internal Server Error: " + "x" * 499),
    (Reply(404, {"error": "no"}), 'embedding API returned error status 404 Not Found: {"error": "no"}'),
    (Reply(307, "moved", location="https://elsewhere.test/"),
     "embedding API returned error status 307 Temporary Redirect: moved"),
    (Reply(200, {"object": "list", "items": [1, 2]}),
     "embedding response missing 'data' array: {\"items\":[1,2],\"object\":\"list\"}"),
    (Reply(200, {"data": [{"vector": [1]}]}), "embedding response item missing 'embedding' array"),
    (Reply(200, "<html>"), "embedding API returned invalid JSON: "),
    (Reply(200, b"\xff\xfe"), "failed to read embedding API response: response body is not valid UTF-8"),
    # Even an error status's body must be readable before the status counts.
    (Reply(500, b"\xff"), "failed to read embedding API response: response body is not valid UTF-8"),
])
def test_embedding_failures(fake, reply, message):
    fake.script([reply])
    text = failure(lambda: run("EmbeddingNode", {}, {"text": "a", "model": "gpt-e"}))
    assert f"node execution failed: {message}" in text
    assert "\u20ac" not in text and "tail" not in text
    assert len(fake.requests) == 1  # no retry, no redirect followed


def test_embedding_timeout_comes_from_the_configuration(fake):
    fake.script([Reply(silent=True)])
    text = failure(lambda: run("EmbeddingNode", {"timeout_ms": 200}, {"text": "a", "model": "gemini-e"}))
    assert "node execution failed: embedding API request failed: request timed out" in text
    assert "://" not in text and "key=" not in text


@pytest.mark.parametrize("config, built", [({"timeout_ms": -5}, False), ({"timeout_ms": "5"}, True),
                                           ({"timeout_ms": 0}, True)])
def test_embedding_negative_timeout_is_refused_at_build(fake, config, built):
    if built:
        build("EmbeddingNode", config)
        return
    with pytest.raises(RuntimeError) as info:
        build("EmbeddingNode", config)
    assert str(info.value.__cause__) == "invalid input 'timeout_ms': expected non-negative integer, got -5"


def test_sixty_four_concurrent_runs_of_one_node_each_get_their_own_vectors(fake):
    # One path per run (the Google URL carries the model), answered after a
    # random delay, so replies come back in another order than sent.
    rng = random.Random(7)
    for i in range(64):
        fake.route(f"/v1beta/models/gemini-e{i}:embedContent",
                   Reply(200, {"data": [{"embedding": [float(i), i + 0.5]}]}, delay=rng.uniform(0.0, 0.15)))
    registry, workflow = build("EmbeddingNode")
    runtime = q.Runtime(registry)

    async def round_of(models):
        return await asyncio.gather(*(runtime.execute_async(workflow, {"text": f"t{i}", "model": f"gemini-e{i}"})
                                      for i in models))

    results = asyncio.run(round_of(range(64)))
    for i, result in enumerate(results):
        assert result["results"]["n"]["embedding"] == [float(i), i + 0.5]
    assert fake.max_in_flight > 1
    warm = {r.peer for r in fake.requests}
    # Warm connections carry later runs: none opens a connection of its own.
    for i in range(16):
        runtime.execute(workflow, {"text": "again", "model": f"gemini-e{i}"})
    later = fake.requests[64:]
    assert len(later) == 16 and {r.peer for r in later} <= warm


# --- VisionNode --------------------------------------------------------------

OPENAI_ANSWER = Reply(200, {"choices": [{"message": {"content": "a cat"}}],
                            "usage": {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7}})


def test_vision_defaults_to_openai_with_base64_data(fake):
    fake.script([OPENAI_ANSWER])
    out = run("VisionNode", {}, {"image": "iVBORw0K", "prompt": "what?", "model": "gpt-4o", "max_tokens": "9"})
    assert out == {"response": "a cat", "model": "gpt-4o", "usage": {"prompt_tokens": 5, "completion_tokens": 2}}
    [request] = fake.requests
    assert (request.target, request.header("authorization")) == ("/v1/chat/completions", "Bearer k")
    assert request.json() == {"model": "gpt-4o", "max_tokens": 1024, "messages": [{"role": "user", "content": [
        {"type": "text", "text": "what?"},
        {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0K"}}]}]}


def test_vision_link_per_provider(fake, monkeypatch):
    monkeypatch.setenv("VISION_MODEL", "gemini-pro-vision")
    link = "https://img.test/cat.png"
    fake.script([Reply(200, {"candidates": [{"content": {"parts": [{"text": "owl"}]}}],
                             "usageMetadata": {"promptTokenCount": 3, "candidatesTokenCount": 1}})])
    out = run("VisionNode", {}, {"image": link, "prompt": "p", "provider": "google", "max_tokens": 50})
    assert out == {"response": "owl", "model": "gemini-pro-vision", "usage": {"prompt_tokens": 3, "completion_tokens": 1}}
    fake.script([Reply(200, {"content": [{"type": "text", "text": "dog"}], "usage": {"input_tokens": 4}})])
    out = run("VisionNode", {}, {"image": link, "prompt": "p", "provider": "anthropic", "model": "claude-3"})
    assert out == {"response": "dog", "model": "claude-3", "usage": {"prompt_tokens": 4, "completion_tokens": 0}}
    google, anthropic = fake.requests
    assert google.target == "/v1beta/models/gemini-pro-vision:generateContent?key=k"
    assert google.header("authorization") is None
    assert google.json() == {"contents": [{"parts": [{"text": "p"},
                                                     {"inlineData": {"mimeType": "image/png", "data": link}}]}],
                             "generationConfig": {"maxOutputTokens": 50}}
    assert (anthropic.target, anthropic.header("x-api-key"), anthropic.header("anthropic-version")) == (
        "/v1/messages", "k", "2023-06-01")
    assert anthropic.json()["messages"][0]["content"][0] == {"type": "image", "source": {"type": "url", "url": link}}


@pytest.mark.parametrize("inputs, message", [
    ({"prompt": "p", "model": "gpt-4o"}, "missing required input: image"),
    ({"image": 5, "prompt": "p", "model": "gpt-4o"}, "missing required input: image"),
    ({"image": "x", "model": "gpt-4o"}, "missing required input: prompt"),
    ({"image": "x", "prompt": "p"}, "no model specified: provide 'model' input or set VISION_MODEL in .env"),
    ({"image": "x", "prompt": "p", "model": "gpt-4o", "provider": "OpenAI"},
     "invalid input 'provider': expected openai, anthropic, or google, got OpenAI"),
])
def test_vision_refusals_send_nothing(fake, inputs, message):
    assert message in failure(lambda: run("VisionNode", {}, inputs))
    assert fake.requests == []


@pytest.mark.parametrize("reply, message", [
    (Reply(502, "<html><body>Bad Gateway</body></html>", content_type="text/html"),
     "Failed to parse vision API response: "),
    (Reply(400, {"error": {"message": "bad image", "code": 1}}),
     'Vision API returned 400 Bad Request: {"error":{"code":1,"message":"bad image"}}'),
    (Reply(200, b"\xff"), "Failed to parse vision API response: response body is not valid UTF-8"),
])
def test_vision_reply_is_parsed_before_its_status(fake, reply, message):
    fake.script([reply])
    text = failure(lambda: run("VisionNode", {}, {"image": "x", "prompt": "p", "model": "gpt-4o"}))
    assert f"node execution failed: {message}" in text
    assert "Vision API returned" not in text or reply.status == 400


def test_vision_empty_choices_give_an_empty_response(fake):
    fake.script([Reply(200, {"choices": [], "usage": {"prompt_tokens": 9, "completion_tokens": 0}})])
    out = run("VisionNode", {}, {"image": "", "prompt": "", "model": "gpt-4o"})
    assert out == {"response": "", "model": "gpt-4o", "usage": {"prompt_tokens": 9, "completion_tokens": 0}}


# --- AudioNode ---------------------------------------------------------------

AUDIO = b"RIFF\x00\x01\xffWAVEfmt "


def test_audio_sends_the_file_part_first_and_the_fields_in_order(fake):
    fake.script([Reply(200, {"text": "hello", "duration": 2, "language": "german"})])
    out = run("AudioNode", {}, {"audio": base64.b64encode(AUDIO).decode(), "model": "whisper-1", "language": "de"})
    assert out == {"text": "hello", "model": "whisper-1", "duration": 2.0}
    [request] = fake.requests
    assert (request.method, request.target, request.header("authorization")) == (
        "POST", "/v1/audio/transcriptions", "Bearer k")
    assert multipart(request) == [
        ("file", "audio.wav", "audio/wav", AUDIO),
        ("model", None, None, b"whisper-1"),
        ("response_format", None, None, b"verbose_json"),
        ("language", None, None, b"de"),
    ]


def test_audio_lenient_model_and_ignored_language(fake, monkeypatch):
    monkeypatch.setenv("WHISPER_MODEL", "")
    fake.script([Reply(200, {"text": 5})])
    out = run("AudioNode", {}, {"audio": "", "language": 3})
    assert out == {"text": "", "model": "", "duration": 0.0}
    assert [p[:2] for p in multipart(fake.requests[0])] == [("file", "audio.wav"), ("model", None),
                                                             ("response_format", None)]
    assert multipart(fake.requests[0])[1][3] == b""


@pytest.mark.parametrize("inputs, message", [
    ({"model": "w"}, "missing required input: audio"),
    ({"audio": "UklGRg", "model": "w"}, "invalid base64 audio data: "),
    ({"audio": "Ukl-Rg==", "model": "w"}, "invalid base64 audio data: invalid symbol 45 at offset 3"),
    ({"audio": "UklGRg=="}, "no model specified: provide 'model' input or set WHISPER_MODEL in .env"),
])
def test_audio_refusals_send_nothing(fake, inputs, message):
    assert message in failure(lambda: run("AudioNode", {}, inputs))
    assert fake.requests == []


def test_audio_missing_key_comes_before_bad_audio(fake, monkeypatch):
    monkeypatch.delenv("OPENAI_API_KEY")
    text = failure(lambda: run("AudioNode", {}, {"audio": "!!", "model": "w"}))
    assert "API key not found for provider OpenAI: set OPENAI_API_KEY in .env" in text


@pytest.mark.parametrize("reply, message", [
    (Reply(401, {"error": {"message": "bad key"}}), 'Whisper API returned 401 Unauthorized: {"error":{"message":"bad key"}}'),
    (Reply(503, "busy"), "Failed to parse Whisper response: "),
])
def test_audio_status_errors(fake, reply, message):
    fake.script([reply])
    text = failure(lambda: run("AudioNode", {}, {"audio": "UklGRg==", "model": "w"}))
    assert f"node execution failed: {message}" in text


# --- ImageGenerationNode -----------------------------------------------------

def test_image_generation_body_from_defaults_and_images_passed_through(fake, monkeypatch):
    monkeypatch.setenv("IMAGE_GEN_MODEL", "dall-e-3")
    images = [{"url": "https://img.test/1.png", "revised_prompt": "a red cat", "seed": 12345678901},
              {"b64_json": "QUJD", "revised_prompt": "other", "extra": [1.5, None, True]}]
    fake.script([Reply(200, {"created": 1, "data": images})])
    out = run("ImageGenerationNode", {}, {"prompt": "a cat", "n": "2", "size": 512})
    assert out == {"images": images, "model": "dall-e-3", "revised_prompt": "a red cat"}
    [request] = fake.requests
    assert (request.target, request.header("authorization")) == ("/v1/images/generations", "Bearer k")
    assert json.loads(request.body) == {"model": "dall-e-3", "prompt": "a cat", "n": 1, "size": "1024x1024",
                                        "quality": "standard"}


def test_image_generation_sends_given_options_unchecked(fake):
    fake.script([Reply(200, {"created": 1})])
    out = run("ImageGenerationNode", {}, {"prompt": "", "model": "", "n": 0, "size": "9x9", "quality": "hd"})
    assert out == {"images": [], "model": "", "revised_prompt": ""}
    assert fake.requests[0].json() == {"model": "", "prompt": "", "n": 0, "size": "9x9", "quality": "hd"}


@pytest.mark.parametrize("reply, message", [
    (Reply(400, {"error": {"message": "policy"}}), 'Image generation API returned 400 Bad Request: {"error":{"message":"policy"}}'),
    (Reply(500, "<html>oops</html>"), "Failed to parse image generation response: "),
])
def test_image_generation_errors(fake, reply, message):
    fake.script([reply])
    text = failure(lambda: run("ImageGenerationNode", {}, {"prompt": "p", "model": "dall-e-3"}))
    assert f"node execution failed: {message}" in text


def test_image_generation_needs_a_prompt_and_a_model(fake):
    assert "missing required input: prompt" in failure(lambda: run("ImageGenerationNode", {}, {"model": "m"}))
    assert "set IMAGE_GEN_MODEL in .env" in failure(lambda: run("ImageGenerationNode", {}, {"prompt": "p"}))
    assert fake.requests == []


# --- TextToSpeechNode --------------------------------------------------------

@pytest.mark.parametrize("speed, sent", [(10.0, 4.0), (0.1, 0.25), (2, 1.0), (1.5, 1.5), ("fast", 1.0)])
def test_speech_speed_is_clamped_and_only_floats_count(fake, speed, sent):
    fake.script([Reply(200, b"ID3\x00\xff", content_type="audio/mpeg")])
    out = run("TextToSpeechNode", {}, {"text": "hi", "model": "tts-1", "speed": speed})
    assert out == {"audio": base64.b64encode(b"ID3\x00\xff").decode(), "model": "tts-1", "voice": "alloy"}
    [request] = fake.requests
    assert (request.target, request.header("authorization")) == ("/v1/audio/speech", "Bearer k")
    assert request.json() == {"model": "tts-1", "input": "hi", "voice": "alloy", "speed": sent}


def test_speech_empty_model_from_the_environment_and_an_empty_reply(fake, monkeypatch):
    monkeypatch.setenv("TTS_MODEL", "")
    fake.script([Reply(200, b"")])
    out = run("TextToSpeechNode", {}, {"text": "", "voice": ""})
    assert out == {"audio": "", "model": "", "voice": ""}
    assert fake.requests[0].json() == {"model": "", "input": "", "voice": "", "speed": 1.0}


def test_speech_errors(fake):
    fake.script([Reply(429, "slow down " + "y" * 600)])
    text = failure(lambda: run("TextToSpeechNode", {}, {"text": "hi", "model": "tts-1"}))
    assert "node execution failed: TTS API returned 429 Too Many Requests: slow down " + "y" * 490 in text
    assert "y" * 491 not in text
    fake.script([Reply(500, b"\xff\xfe")])
    text = failure(lambda: run("TextToSpeechNode", {}, {"text": "hi", "model": "tts-1"}))
    assert text.endswith("TTS API returned 500 Internal Server Error: ")
    assert "missing required input: text" in failure(lambda: run("TextToSpeechNode", {}, {"text": 42, "model": "m"}))
    assert "set TTS_MODEL in .env" in failure(lambda: run("TextToSpeechNode", {}, {"text": "hi"}))
    assert len(fake.requests) == 2


# --- what every media node shares --------------------------------------------

MINIMAL_INPUTS = {
    "EmbeddingNode": {"text": "a", "model": "gpt-e"},
    "VisionNode": {"image": "x", "prompt": "p", "model": "gpt-4o"},
    "AudioNode": {"audio": "UklGRg==", "model": "w"},
    "ImageGenerationNode": {"prompt": "p", "model": "m"},
    "TextToSpeechNode": {"text": "t", "model": "m"},
}
READ_FAILURES = {
    "EmbeddingNode": "failed to read embedding API response: ",
    "VisionNode": "Failed to parse vision API response: ",
    "AudioNode": "Failed to parse Whisper response: ",
    "ImageGenerationNode": "Failed to parse image generation response: ",
    "TextToSpeechNode": "Failed to read TTS response body: ",
}


@pytest.mark.parametrize("type_name", MEDIA_TYPES)
def test_governance_gate_comes_first_and_names_the_node(fake, monkeypatch, type_name):
    monkeypatch.setenv("QUORVEL_GOVERNANCE_REQUIRED", "on")
    text = failure(lambda: run(type_name, {}, {}))
    assert f"Remedies for the {type_name} node, whose direct model egress this posture gates" in text
    assert fake.requests == []
    fake.script([Reply(200, {"data": []})])
    run(type_name, {"ungoverned": True}, MINIMAL_INPUTS[type_name])
    assert len(fake.requests) == 1


@pytest.mark.parametrize("type_name", MEDIA_TYPES)
def test_control_characters_in_the_key_are_refused_before_sending(fake, monkeypatch, type_name):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-secret\r\nX-Injected: 1")
    text = failure(lambda: run(type_name, {}, MINIMAL_INPUTS[type_name]))
    assert "node execution failed: invalid API key header: the value of '" in text
    assert "sk-secret" not in text and "X-Injected" not in text
    assert fake.requests == []


@pytest.fixture(scope="module")
def oversized():
    return b"x" * (CAP + 1)


@pytest.mark.parametrize("type_name", ["EmbeddingNode", "TextToSpeechNode", "AudioNode"])
def test_a_reply_over_the_cap_is_a_read_failure_naming_the_cap(fake, oversized, type_name):
    fake.script([Reply(200, oversized)])
    text = failure(lambda: run(type_name, {}, MINIMAL_INPUTS[type_name]))
    assert f"node execution failed: {READ_FAILURES[type_name]}response body exceeds the cap of {CAP} bytes" in text


@pytest.mark.parametrize("type_name, inputs, path", [
    ("EmbeddingNode", {"text": "a", "model": "gemini-e/v?x"}, "/v1beta/models/gemini-e%2Fv%3Fx:embedContent"),
    ("VisionNode", {"image": "x", "prompt": "p", "model": "gemini-v#1", "provider": "google"},
     "/v1beta/models/gemini-v%231:generateContent"),
])
@pytest.mark.parametrize("reply", [Reply(403, {"error": "denied"}), Reply(200, "<html>"), Reply(500, b"\xff")])
def test_google_key_travels_encoded_and_never_into_a_message(fake, monkeypatch, type_name, inputs, path, reply):
    monkeypatch.setenv("GOOGLE_API_KEY", "sk-G00gle/s3cret&x=1")
    fake.script([reply])
    text = failure(lambda: run(type_name, {}, inputs))
    assert "sk-G00gle" not in text and "s3cret" not in text and "key=" not in text and "://" not in text
    [request] = fake.requests
    assert request.target == path + "?key=sk-G00gle/s3cret%26x%3D1"

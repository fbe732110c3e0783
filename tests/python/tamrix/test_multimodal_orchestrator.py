"""MultimodalInput and MultimodalOrchestrator: the collection and its
rendering, items handled strictly in order with their context labels, the
no-LLM path, the synthesis request as the fake receives it, the
ValueError/RuntimeError split, borrows while a run holds the objects, and
interceptors reaching every processor."""
import json
import threading
import time

import pytest

from quorvel import _quorvel as q

from multimodal_kit import Sent, answer, media_of
from net_kit import Reply

DEFAULT_TEMPLATE = ("You are a multimodal synthesis assistant. The following content was extracted from multiple "
                    "modalities (text, images, audio). Synthesize them into a coherent response.\n\n{context}")
VISION_MISSING = ("configuration error: image input provided but no VisionProcessor is configured; call "
                  "set_vision_processor() first")
AUDIO_MISSING = ("configuration error: audio input provided but no AudioProcessor is configured; call "
                 "set_audio_processor() first")


def image(data=b"img"):
    return q.ImageInput(data, "png")


def clip(data=b"snd"):
    return q.AudioInput(data, "mp3")


def gathered(*items, prompt=None):
    mi = q.MultimodalInput()
    for item in items:
        if isinstance(item, str):
            mi.add_text(item)
        elif isinstance(item, q.ImageInput):
            mi.add_image(item)
        else:
            mi.add_audio(item)
    mi.prompt = prompt
    return mi


# --- MultimodalInput --------------------------------------------------------


def test_input_collection():
    mi = q.MultimodalInput()
    assert (len(mi), mi.prompt, repr(mi)) == (0, None, "MultimodalInput(text=0, images=0, audio=0, prompt=None)")
    pic = image()
    for add, arg in [(mi.add_text, "a"), (mi.add_image, pic), (mi.add_text, ""), (mi.add_audio, clip()),
                     (mi.add_image, pic)]:
        assert add(arg) is None
    assert len(mi) == 5
    assert repr(mi) == "MultimodalInput(text=2, images=2, audio=1, prompt=None)"
    for prompt, shown in [("", 'Some("")'), ('say "hi"\n', 'Some("say \\"hi\\"\\n")'), (None, "None")]:
        mi.prompt = prompt
        assert mi.prompt == prompt and repr(mi).endswith(f"prompt={shown})")
    assert q.MultimodalInput.__text_signature__ == "()"
    assert q.MultimodalInput.__doc__.startswith("A collection of multimodal input items (text, images, audio).")


@pytest.mark.parametrize("call, param", [
    (lambda mi: mi.add_image(q.AudioInput(b"", "mp3")), "image"),
    (lambda mi: mi.add_audio(q.ImageInput(b"", "png")), "audio"),
    (lambda mi: mi.add_text(b"bytes"), "text"),
    (lambda mi: setattr(mi, "prompt", 3), "prompt"),
])
def test_input_refusals_leave_it_unchanged(call, param):
    mi = gathered("kept", prompt="p")
    with pytest.raises(TypeError) as e:
        call(mi)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    assert (len(mi), mi.prompt) == (1, "p")
    with pytest.raises(AttributeError):
        del mi.prompt


def test_input_copies_what_it_is_given():
    client = q.LlmClient.mock(responses=["first", "second", "done"])
    orch = q.MultimodalOrchestrator(client)
    orch.set_vision_processor("openai", client)
    pic = image(b"same")
    mi = gathered(pic, pic, prompt="p")
    del pic
    assert orch.process(mi) == "done"
    assert [media_of(p) for p in client.prompt_history[:2]] == [b"same", b"same"]


# --- MultimodalOrchestrator -------------------------------------------------


def test_orchestrator_surface():
    client = q.LlmClient.mock()
    orch = q.MultimodalOrchestrator(client)
    assert (orch.has_vision, orch.has_audio) == (False, False)
    assert repr(orch) == "MultimodalOrchestrator(has_vision=False, has_audio=False)"
    orch.set_vision_processor("OpenAI", client)
    assert repr(orch) == "MultimodalOrchestrator(has_vision=True, has_audio=False)"
    orch.set_audio_processor("whisper", client, model="m")
    assert (orch.has_vision, orch.has_audio) == (True, True)
    assert q.MultimodalOrchestrator.__text_signature__ == "(llm_client, synthesis_model=None)"
    assert q.MultimodalOrchestrator.set_vision_processor.__text_signature__ == \
        "($self, provider, llm_client, detail_level=None, model=None)"
    assert q.MultimodalOrchestrator.__doc__.startswith(
        "Coordinates multiple modality processors to handle mixed-media inputs.")
    assert "Use ``{context}`` as a placeholder" in q.MultimodalOrchestrator.set_synthesis_prompt.__doc__
    for cls in (q.MultimodalInput, q.MultimodalOrchestrator):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("call, exc, text", [
    (lambda o, c: o.set_vision_processor(q.VisionProcessor("openai", c), c), TypeError, None),
    (lambda o, c: o.set_vision_processor("azure", c), ValueError,
     'unknown vision provider: azure; use "openai", "anthropic", or "google"'),
    (lambda o, c: o.set_vision_processor("openai", c, "HIGH"), ValueError,
     'unknown detail level: HIGH; use "low", "high", or "auto"'),
    (lambda o, c: o.set_audio_processor("azure", c), ValueError,
     'unknown audio provider: "azure"; use "openai_whisper" or "google"'),
    (lambda o, c: o.set_audio_processor("google", "client"), TypeError, None),
    (lambda o, c: o.process(["text"]), TypeError, None),
    (lambda o, c: q.MultimodalOrchestrator(c, synthesis_model=5), TypeError, None),
])
def test_orchestrator_refusals(call, exc, text):
    client = q.LlmClient.mock()
    orch = q.MultimodalOrchestrator(client)
    with pytest.raises(exc) as e:
        call(orch, client)
    if text is not None:
        assert str(e.value) == text
    assert repr(orch) == "MultimodalOrchestrator(has_vision=False, has_audio=False)"


def test_text_alone_needs_no_llm():
    client = q.LlmClient.mock(responses=["never"])
    orch = q.MultimodalOrchestrator(client)
    assert orch.process(gathered("Context")) == "[TEXT #1]\nContext"
    assert orch.process(gathered("a", "b")) == "[TEXT #1]\na\n\n[TEXT #2]\nb"
    assert client.call_count == 0
    assert orch.process(gathered("Context", prompt="")) == "never"
    assert client.call_count == 1


@pytest.mark.parametrize("items, text", [
    ((), "configuration error: multimodal input is empty: at least one item is required"),
    (("first", image()), VISION_MISSING),
    ((image(),), VISION_MISSING),
    (("t", clip()), AUDIO_MISSING),
])
def test_configuration_errors_come_before_any_call(items, text):
    client = q.LlmClient.mock(responses=["never"])
    orch = q.MultimodalOrchestrator(client)
    with pytest.raises(ValueError) as e:
        orch.process(gathered(*items, prompt="p"))
    assert str(e.value) == text
    assert client.call_count == 0


def test_items_in_order_then_synthesis(routed_https, monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "test-key-0123456789")
    fake = routed_https(["api.openai.com"])
    fake.script([answer("openai", "Image: cat"), answer("openai", "Audio: hello"), answer("openai", "Summary")])
    client = q.LlmClient.from_env()
    orch = q.MultimodalOrchestrator(client)
    orch.set_vision_processor("openai", client)
    orch.set_audio_processor("openai_whisper", client)
    assert orch.process(gathered("Context", image(b"png!"), clip(b"mp3!"), prompt="Summarize")) == "Summary"
    vision, audio, synthesis = (Sent("openai", r) for r in fake.requests)
    assert json.loads(vision.user)["content"][0]["text"] == "Summarize"
    assert (media_of(vision.user), media_of(audio.user)) == (b"png!", b"mp3!")
    context = "[TEXT #1]\nContext\n\n[IMAGE #2]\nImage: cat\n\n[AUDIO #3]\nAudio: hello"
    assert synthesis.system == DEFAULT_TEMPLATE.replace("{context}", context)
    assert (synthesis.user, synthesis.model, synthesis.seed, synthesis.max_tokens) == ("Summarize", "gpt-4o", 42, 4096)
    assert len(DEFAULT_TEMPLATE) == 178


def test_defaults_without_a_prompt():
    client = q.LlmClient.mock(responses=["seen", "joined"])
    orch = q.MultimodalOrchestrator(client, synthesis_model="my-synth")
    orch.set_vision_processor("anthropic", client)
    assert orch.process(gathered(image())) == "joined"
    first, second = client.prompt_history
    assert json.loads(first)["content"][1]["text"] == "Describe this image in detail."
    assert second == "Synthesize the above multimodal content into a coherent response."


@pytest.mark.parametrize("template, system", [
    ("no placeholder", "no placeholder"),
    ("A {context} B {context}", "A [TEXT #1]\nt B [TEXT #1]\nt"),
    ("{CONTEXT} {context", "{CONTEXT} {context"),
])
def test_template_is_the_system_prompt(routed_https, monkeypatch, template, system):
    monkeypatch.setenv("OPENAI_API_KEY", "test-key-0123456789")
    fake = routed_https(["api.openai.com"])
    fake.script([answer("openai", "done")])
    orch = q.MultimodalOrchestrator(q.LlmClient.from_env(), synthesis_model="gpt-4o-mini")
    orch.set_synthesis_prompt(template)
    assert orch.process(gathered("t", prompt="go")) == "done"
    sent = Sent("openai", fake.requests[0])
    assert (sent.system, sent.user, sent.model) == (system, "go", "gpt-4o-mini")


REFUSED = Reply(400, {"error": {"message": "nope"}})


@pytest.mark.parametrize("script, items, start", [
    ([REFUSED], ("t",), "processing failed: LLM API error from MultimodalOrchestrator: 0 synthesis failed: "),
    ([REFUSED], (image(), clip()), "processing failed: LLM API error from OpenAI: 0 vision analysis failed: "),
    ([answer("openai", "img"), REFUSED], (image(), clip(), image()),
     "processing failed: LLM API error from OpenAI Whisper: 0 audio transcription failed: "),
])
def test_failures_are_runtime_errors_and_end_the_walk(routed_https, monkeypatch, script, items, start):
    monkeypatch.setenv("OPENAI_API_KEY", "test-key-0123456789")
    fake = routed_https(["api.openai.com"])
    fake.script(script)
    client = q.LlmClient.from_env()
    orch = q.MultimodalOrchestrator(client)
    orch.set_vision_processor("openai", client)
    orch.set_audio_processor("openai", client)
    with pytest.raises(RuntimeError) as e:
        orch.process(gathered(*items, prompt="p"))
    assert str(e.value).startswith(start), str(e.value)
    assert str(e.value).endswith('API error from OpenAI: 400 - {"error": {"message": "nope"}}')
    assert len(fake.requests) == len(script)


def test_the_split_is_by_the_text(routed_https, monkeypatch):
    # Any failure whose text says "empty" or "configured" is a ValueError,
    # its text unchanged, a provider's complaint included.
    monkeypatch.setenv("OPENAI_API_KEY", "test-key-0123456789")
    fake = routed_https(["api.openai.com"])
    fake.script([Reply(400, {"error": {"message": "the image is empty"}})])
    client = q.LlmClient.from_env()
    orch = q.MultimodalOrchestrator(client)
    orch.set_vision_processor("openai", client)
    with pytest.raises(ValueError) as e:
        orch.process(gathered(image()))
    assert str(e.value).startswith("LLM API error from OpenAI: 0 vision analysis failed: ")
    assert "the image is empty" in str(e.value)


# --- governance -------------------------------------------------------------


def test_a_governed_orchestrator_gates_ungoverned_processors(routed_https, monkeypatch, engine):
    monkeypatch.setenv("OPENAI_API_KEY", "test-key-0123456789")
    fake = routed_https(["api.openai.com"])
    fake.script([answer("openai", "never")])
    orch = q.MultimodalOrchestrator(q.LlmClient(governance=engine, role_address="D1-R1"))
    bare = q.LlmClient.from_env()
    orch.set_vision_processor("openai", bare)
    orch.set_audio_processor("google", bare)
    denial = "processing failed: hook blocked execution: outbound llm_call to '{}' blocked by governance: "
    for item, model in [(image(), "gpt-4o"), (clip(), "gemini-1.5-pro")]:
        with pytest.raises(RuntimeError) as e:
            orch.process(gathered("t", item))
        assert str(e.value).startswith(denial.format(model)), str(e.value)
    with pytest.raises(RuntimeError) as e:
        orch.process(gathered("t", prompt="p"))
    assert str(e.value).startswith(denial.format("gpt-4o"))
    assert orch.process(gathered("only text")) == "[TEXT #1]\nonly text"
    assert fake.requests == []
    # The bare client itself stays ungated.
    assert q.VisionProcessor("openai", bare).analyze(image(), "p") == "never"
    assert len(fake.requests) == 1


def test_a_processor_keeps_its_own_interceptor(engine):
    governed = q.LlmClient(provider="mock", governance=engine, role_address="D1-R1")
    client = q.LlmClient.mock(responses=["synth"])
    orch = q.MultimodalOrchestrator(client)
    orch.set_vision_processor("openai", governed)
    with pytest.raises(RuntimeError) as e:
        orch.process(gathered(image(), prompt="p"))
    assert "outbound llm_call to 'gpt-4o' blocked by governance" in str(e.value)
    assert (client.call_count, governed.call_count) == (0, 0)


# --- borrows while a run is in flight ---------------------------------------


def test_setters_and_adders_refused_while_a_run_holds_them(routed_https, monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "test-key-0123456789")
    fake = routed_https(["api.openai.com"])
    fake.script([answer("openai", "late", delay=1.0)])
    client = q.LlmClient.from_env()
    orch = q.MultimodalOrchestrator(client)
    mi = gathered("t", prompt="p")
    out = []
    run = threading.Thread(target=lambda: out.append(orch.process(mi)))
    run.start()
    try:
        deadline = time.monotonic() + 10
        while fake.in_flight == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        for call in (lambda: orch.set_synthesis_prompt("x"), lambda: orch.set_vision_processor("openai", client),
                     lambda: mi.add_text("more"), lambda: setattr(mi, "prompt", "q")):
            with pytest.raises(RuntimeError) as e:
                call()
            assert str(e.value) == "Already borrowed"
        assert (repr(orch), len(mi)) == ("MultimodalOrchestrator(has_vision=False, has_audio=False)", 1)
    finally:
        run.join(30)
    assert out == ["late"]
    mi.add_text("after")
    assert len(mi) == 2


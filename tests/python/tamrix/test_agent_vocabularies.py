"""The agent framework's closed vocabularies: exact words, the posture's
lower-cased levels and aliases, tool access, providers and capabilities."""
import pytest

from quorvel import _quorvel as q

EXPECTED_MODE = "; expected autonomous/single_shot"

# (class, the canonical words, message head, message tail)
EXACT = [
    (q.ExecutionMode, ["autonomous", "single_shot"], "unknown mode: ", EXPECTED_MODE),
    (q.MemoryConfigKind, ["none", "session"], "unknown memory config: ", "; expected none/session"),
    (q.AgentNextStep, ["continue", "done", "escalate"], "unknown step: ", "; expected continue/done/escalate"),
    (q.FinishReason, ["continue", "stop", "tool_call", "max_iterations"], "unknown finish reason: ", ""),
    (q.MessageRole, ["system", "user", "assistant", "tool"], "unknown role: ",
     "; expected system/user/assistant/tool"),
]
PARAM = {q.ExecutionMode: "mode", q.MemoryConfigKind: "kind", q.AgentNextStep: "step", q.FinishReason: "reason",
         q.MessageRole: "role", q.AgentPosture: "posture", q.LlmProvider: "provider",
         q.ProviderCapability: "capability"}

POSTURE_EXPECTED = "Expected: pseudo_agent, supervised, shared_planning, continuous_insight, delegated"


def notes(e):
    return " ".join(getattr(e.value, "__notes__", []))


class Word(str):
    pass


@pytest.mark.parametrize("cls, words, head, tail", EXACT, ids=lambda x: getattr(x, "__name__", None))
def test_exact_vocabularies(cls, words, head, tail):
    for w in words:
        for made in (cls(w), cls(Word(w)), cls(**{PARAM[cls]: w})):
            assert made.value == w
            assert repr(made) == f"{cls.__name__}('{w}')"
    # Case variants, blanks, the empty text, quotes and controls: each is
    # refused with the argument shown in its quoted form.
    bad = [(words[0].upper(), f'"{words[0].upper()}"'), (words[0].capitalize(), f'"{words[0].capitalize()}"'),
           (" " + words[0], f'" {words[0]}"'), (words[0] + "\n", f'"{words[0]}\\n"'), ("", '""'),
           ('a"b\\c', '"a\\"b\\\\c"'), ("tab\there", '"tab\\there"'), ("e\u0301", '"e\\u{301}"'),
           ("é", '"é"')]
    for text, shown in bad:
        with pytest.raises(ValueError) as e:
            cls(text)
        assert str(e.value) == head + shown + tail
    for other in (1, None, b"none", ["x"]):
        with pytest.raises(TypeError) as e:
            cls(other)
        assert PARAM[cls] in notes(e) or PARAM[cls] in str(e.value)


@pytest.mark.parametrize("cls", [q.ExecutionMode, q.AgentNextStep, q.FinishReason, q.MessageRole])
def test_str_equality_without_hash(cls):
    w = [c for c in EXACT if c[0] is cls][0][1][0]
    a, b = cls(w), cls(w)
    assert a == w and not (a != w) and w == a
    assert a != w.upper() and a != Word(w + "x")
    assert a == Word(w)
    # Two instances are not equal: only a str is compared.
    assert a != b and not (a == b) and a == a
    assert a != 1 and a != "\ud800"
    assert str(a) == w
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        {a}
    with pytest.raises(TypeError):
        a < b


def test_memory_config_kind_is_identity_only():
    k = q.MemoryConfigKind("session")
    assert str(k) == repr(k) == "MemoryConfigKind('session')"
    assert q.MemoryConfigKind("none") != "none"
    assert k == k and k != q.MemoryConfigKind("session")
    assert hash(k) == hash(k)


@pytest.mark.parametrize(
    "given, level, canonical",
    [("pseudo_agent", 1, "pseudo_agent"), ("Pseudo", 1, "pseudo_agent"), ("SUPERVISED", 2, "supervised"),
     ("Tool", 2, "supervised"), ("shared_planning", 3, "shared_planning"), ("autonomous", 4, "continuous_insight"),
     ("Continuous_Insight", 4, "continuous_insight"), ("delegated", 5, "delegated"), ("DELEGATING", 5, "delegated")],
)
def test_posture_levels_and_aliases(given, level, canonical):
    p = q.AgentPosture(given)
    assert (p.level, p.value, str(p), repr(p), hash(p)) == (level, canonical, canonical,
                                                           f"AgentPosture('{canonical}')", level)
    assert p == q.AgentPosture(canonical) and not (p != q.AgentPosture(canonical))
    assert p != canonical and not (p == given)


@pytest.mark.parametrize("text, lowered", [("Bogus", "bogus"), (" supervised", " supervised"), ("", ""),
                                           ("SUPERVİSED", "supervi̇sed"), ("Ça\"", "ça\"")])
def test_posture_refusals(text, lowered):
    with pytest.raises(ValueError) as e:
        q.AgentPosture(text)
    assert str(e.value) == f"unknown posture: '{lowered}'. {POSTURE_EXPECTED}"


def test_posture_comparisons():
    low, high = q.AgentPosture("pseudo"), q.AgentPosture("delegated")
    assert low.is_at_most(high) and not high.is_at_most(low) and low.is_at_most(q.AgentPosture("pseudo_agent"))
    assert high.is_at_most(other=high)
    with pytest.raises(TypeError) as e:
        low.is_at_most("delegated")
    assert "other" in notes(e) or "other" in str(e.value)
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(low, op)(high) is NotImplemented
    with pytest.raises(TypeError):
        low < high
    assert len({q.AgentPosture("tool"), q.AgentPosture("supervised"), q.AgentPosture("autonomous")}) == 2
    with pytest.raises(TypeError):
        q.AgentPosture(2)


@pytest.mark.parametrize(
    "given, mode, names, shown",
    [("none", "none", [], "ToolAccess('none')"), ("full", "full", [], "ToolAccess('full')"),
     ([], "constrained", [], "ToolAccess([])"), (("a", "a"), "constrained", ["a", "a"], 'ToolAccess(["a", "a"])'),
     (["x\"y", "é\n"], "constrained", ["x\"y", "é\n"], 'ToolAccess(["x\\"y", "é\\n"])'),
     ([Word("w")], "constrained", ["w"], 'ToolAccess(["w"])')],
)
def test_tool_access(given, mode, names, shown):
    a = q.ToolAccess(given)
    assert (a.mode, a.allowed_tools, repr(a), str(a)) == (mode, names, shown, shown)
    got = a.allowed_tools
    got.append("more")
    assert a.allowed_tools == names and a.allowed_tools is not a.allowed_tools
    assert q.ToolAccess(access=given).mode == mode


@pytest.mark.parametrize("given", [None, {"a"}, ["a", 1], {"a": 1}, iter(["a"]), 5, b"ab", ["\ud800"]])
def test_tool_access_type_errors(given):
    with pytest.raises(TypeError) as e:
        q.ToolAccess(given)
    assert str(e.value) == "expected str ('none'/'full') or list of tool name strings"


@pytest.mark.parametrize("text", ["None", "FULL", "", " none"])
def test_tool_access_unknown_words(text):
    with pytest.raises(ValueError) as e:
        q.ToolAccess(text)
    assert str(e.value) == f'unknown tool access: "{text}"; expected none/full or a list of names'


PROVIDERS = [
    # given, value, display, base url, key variables, capabilities
    ("OpenAI", "openai", "OpenAI", "https://api.openai.com/v1", ["OPENAI_API_KEY"],
     ["chat", "streaming", "tool_calling", "json_mode", "embeddings", "reasoning", "byok"]),
    ("anthropic", "anthropic", "Anthropic", "https://api.anthropic.com/v1", ["ANTHROPIC_API_KEY"],
     ["chat", "streaming", "tool_calling", "json_mode", "vision", "byok"]),
    ("Gemini", "google", "Google", "https://generativelanguage.googleapis.com/v1beta",
     ["GOOGLE_API_KEY", "GEMINI_API_KEY"], ["chat", "streaming", "tool_calling", "json_mode", "vision", "byok"]),
    ("mistral", "mistral", "Mistral", "https://api.mistral.ai/v1", ["MISTRAL_API_KEY"], []),
    ("COHERE", "cohere", "Cohere", "https://api.cohere.com/v2", ["COHERE_API_KEY"], []),
    ("ollama", "ollama", "Ollama", "http://127.0.0.1:11434/v1", ["OLLAMA_API_KEY"],
     ["chat", "streaming", "embeddings", "byok"]),
    ("hf", "huggingface", "HuggingFace", "https://api-inference.huggingface.co", ["HUGGINGFACE_API_KEY"],
     ["embeddings"]),
    ("PPLX", "perplexity", "Perplexity", "https://api.perplexity.ai", ["PERPLEXITY_API_KEY"],
     ["chat", "streaming", "byok"]),
    ("docker", "docker", "Docker", "http://127.0.0.1:12434/engines/llama.cpp/v1", ["DOCKER_MODEL_RUNNER_KEY"],
     ["chat", "streaming", "byok"]),
    ("deepseek", "deepseek", "DeepSeek", "https://api.deepseek.com", ["DEEPSEEK_API_KEY"],
     ["chat", "streaming", "tool_calling", "json_mode", "byok"]),
]
ALL_CAPS = ["chat", "streaming", "tool_calling", "json_mode", "vision", "audio", "embeddings", "reasoning", "byok"]


@pytest.mark.parametrize("given, value, display, url, keys, caps", PROVIDERS)
def test_provider_catalogue(given, value, display, url, keys, caps):
    p = q.LlmProvider(given)
    assert (p.value, p.display_name, str(p), repr(p)) == (value, display, display, f"LlmProvider('{value}')")
    assert (p.base_url, p.api_key_env_vars) == (url, keys)
    got = p.capabilities
    assert [c.value for c in got] == caps and all(type(c) is q.ProviderCapability for c in got)
    again = p.capabilities
    assert got is not again and all(a is not b and a == b.value for a, b in zip(got, again))
    for c in ALL_CAPS + ["Chat", "", "chat "]:
        assert p.has_capability(c) is (c in caps)
    assert p == value and p != display and p != value.upper()
    with pytest.raises(TypeError):
        hash(p)


def test_provider_refusals_and_aliases():
    assert q.LlmProvider("Gemini") == "google" and q.LlmProvider("Gemini") != "gemini"
    for text, shown in [("Azure", '"azure"'), ("", '""'), (" openai", '" openai"'), ("ÖPEN", '"öpen"')]:
        with pytest.raises(ValueError) as e:
            q.LlmProvider(text)
        assert str(e.value) == f"unknown provider: {shown}"
    with pytest.raises(TypeError):
        q.LlmProvider(None)
    with pytest.raises(TypeError):
        q.LlmProvider("openai").has_capability(1)


@pytest.mark.parametrize("model, value", [("GPT-4o", "openai"), ("o3-mini", "openai"), ("claude-3-opus", "anthropic"),
                                          ("ai/smollm2", "docker"), ("llama3", "ollama"), ("sonar-pro", "perplexity"),
                                          ("gemini-2.0-flash", "google"), ("deepseek-chat", "deepseek")])
def test_provider_from_model(model, value):
    p = q.LlmProvider.from_model(model)
    assert type(p) is q.LlmProvider and p.value == value
    assert q.LlmProvider.from_model(model=model).value == value


@pytest.mark.parametrize("model", ["gpt4", "My-Model", "", "O'Brien"])
def test_provider_from_model_unknown(model):
    with pytest.raises(ValueError) as e:
        q.LlmProvider.from_model(model)
    assert str(e.value) == f"LLM provider detection failed for model '{model}': unknown prefix"


def test_capabilities():
    for name in ALL_CAPS:
        c = q.ProviderCapability(name)
        assert (c.value, str(c), repr(c)) == (name, name, f"ProviderCapability('{name}')")
        assert c == name and c != name.upper()
    for text, shown in [("Chat", '"Chat"'), ("", '""'), ("vision\t", '"vision\\t"')]:
        with pytest.raises(ValueError) as e:
            q.ProviderCapability(text)
        assert str(e.value) == f"unknown capability: {shown}"
    with pytest.raises(TypeError):
        hash(q.ProviderCapability("audio"))

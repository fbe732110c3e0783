"""LlmClient.embed and LlmClient.list_models against a TLS fake answering as
the OpenAI API does, under its real name."""
import pytest

from net_kit import Reply
from quorvel import _quorvel as q

PROVIDERS = "openai, anthropic, google, mistral, cohere, ollama, huggingface, perplexity, docker, deepseek"
KEY = "sk-test-secret-0123456789"


def embeddings(*vectors):
    # Out of order on purpose: the client sorts by "index".
    data = [{"object": "embedding", "index": i, "embedding": v} for i, v in enumerate(vectors)]
    return Reply(200, {"object": "list", "data": data[::-1], "model": "text-embedding-3-small"})


def test_embed_sends_one_request_and_keeps_input_order(openai):
    openai.script([embeddings([0.5, -1.0], [2.0, 0.25], [0.0, 1e-300])])
    client = q.LlmClient.from_env()
    out = client.embed(["a", "b", "é"], "OpenAI", dimensions=2, user="u-1")
    assert out == [[0.5, -1.0], [2.0, 0.25], [0.0, 1e-300]]
    assert all(type(x) is float for row in out for x in row)
    (req,) = openai.requests
    assert (req.method, req.path) == ("POST", "/v1/embeddings")
    assert req.header("authorization") == "Bearer " + KEY
    assert req.json() == {"dimensions": 2, "input": ["a", "b", "é"], "model": "text-embedding-3-small", "user": "u-1"}


@pytest.mark.parametrize(
    "kwargs, body",
    [
        ({"model": "text-embedding-3-large"}, {"input": ["x"], "model": "text-embedding-3-large"}),
        ({"dimensions": 0}, {"dimensions": 0, "input": ["x"], "model": "text-embedding-3-small"}),
        ({"dimensions": 4294967295}, {"dimensions": 4294967295, "input": ["x"], "model": "text-embedding-3-small"}),
        ({"model": None, "dimensions": None, "user": None}, {"input": ["x"], "model": "text-embedding-3-small"}),
    ],
)
def test_embed_options(openai, kwargs, body):
    openai.script([embeddings([1.0])])
    assert q.LlmClient.from_env().embed(("x",), "openai", **kwargs) == [[1.0]]
    assert openai.requests[-1].json() == body


@pytest.mark.parametrize(
    "call, error, text, note",
    [
        (lambda c: c.embed("abc", "openai"), TypeError, "Can't extract `str` to `Vec`", "texts"),
        (lambda c: c.embed([1], "openai"), TypeError, "'int' object is not an instance of 'str'", "texts"),
        (lambda c: c.embed(["a"], None), TypeError, "'None' is not an instance of 'str'", "provider"),
        (lambda c: c.embed(["a"], "openai", dimensions=-1), OverflowError,
         "out of range integral type conversion attempted", "dimensions"),
        (lambda c: c.embed(["a"], "openai", dimensions=4294967296), OverflowError,
         "out of range integral type conversion attempted", "dimensions"),
        (lambda c: c.embed(["a"], "openai", dimensions=1.0), TypeError, None, "dimensions"),
        (lambda c: c.embed(["a"], "openai", user=3), TypeError, "'int' object is not an instance of 'str'", "user"),
    ],
)
def test_embed_argument_errors(openai, call, error, text, note):
    with pytest.raises(error) as e:
        call(q.LlmClient.from_env())
    if text is not None:
        assert str(e.value) == text
    assert e.value.__notes__ == [f"while processing '{note}'"]
    assert openai.requests == []


@pytest.mark.parametrize("provider", ["PPLX", "pplx", "open ai", "", "openai2"])
def test_embed_unknown_provider(openai, provider):
    with pytest.raises(q.LlmProviderError) as e:
        q.LlmClient.from_env().embed(["a"], provider)
    assert str(e.value) == f"unknown provider: {provider}; supported: {PROVIDERS}"
    assert openai.requests == []


@pytest.mark.parametrize("provider, name", [("anthropic", "Anthropic"), ("Perplexity", "Perplexity"),
                                            ("docker", "Docker"), ("DEEPSEEK", "DeepSeek")])
def test_embed_providers_without_embeddings(openai, monkeypatch, provider, name):
    for var in ["ANTHROPIC_API_KEY", "PERPLEXITY_API_KEY", "DEEPSEEK_API_KEY", "DOCKER_MODEL_RUNNER_KEY"]:
        monkeypatch.setenv(var, "k-" + var)
    with pytest.raises(q.LlmProviderError) as e:
        q.LlmClient.from_env().embed(["a"], provider)
    assert str(e.value) == f"unsupported provider for model: {name} does not support embeddings"
    assert openai.requests == []


def test_embed_failures_map_onto_the_family(openai, monkeypatch):
    client = q.LlmClient.from_env()
    openai.script([Reply(400, {"error": {"message": "bad input for " + KEY}})])
    with pytest.raises(q.LlmApiError) as e:
        client.embed(["a"], "openai")
    assert str(e.value).startswith("API error from OpenAI: 400 - ")
    assert KEY not in str(e.value)
    with pytest.raises(q.LlmAuthError) as e:
        client.embed(["a"], "mistral")
    assert str(e.value) == "missing API key for provider: Mistral"
    openai.script([Reply(200, {"data": "not a list"})])
    with pytest.raises(q.LlmError) as e:
        client.embed(["a"], "openai")
    assert type(e.value) is q.LlmError and str(e.value).startswith("deserialization error: ")


def test_mock_client_has_no_key_to_embed_with(openai):
    with pytest.raises(q.LlmAuthError):
        q.LlmClient.mock().embed(["a"], "openai")
    assert openai.requests == []


@pytest.mark.parametrize("kwargs, target", [({"model": "text-embedding-3-small"}, "text-embedding-3-small"),
                                            ({}, "OpenAI")])
def test_governed_client_denied_before_egress(openai, engine, kwargs, target):
    client = q.LlmClient(governance=engine, role_address="D1-R1")
    with pytest.raises(RuntimeError) as e:
        client.embed(["a"], "OpenAI", **kwargs)
    prefix = f"hook blocked execution: outbound llm_call to '{target}' blocked by governance: "
    assert str(e.value).startswith(prefix) and len(str(e.value)) > len(prefix)
    assert KEY not in str(e.value)
    assert openai.requests == []
    # The listing is not an egress the client's interceptor governs.
    openai.route("/v1/models", Reply(200, {"data": [{"id": "m1"}]}))
    assert client.list_models() == [{"id": "m1", "provider": "OpenAI", "created": None}]


def test_list_models_reads_the_entries_it_understands(openai):
    openai.route("/v1/models", Reply(200, {"data": [{"id": "m1", "created": 1700000000}, {"id": 5}, "x",
                                                    {"id": "m2", "created": 2**63}, {"id": "m3", "created": -5}]}))
    models = q.LlmClient.from_env().list_models()
    assert models == [{"id": "m1", "provider": "OpenAI", "created": 1700000000},
                      {"id": "m2", "provider": "OpenAI", "created": None},
                      {"id": "m3", "provider": "OpenAI", "created": -5}]
    assert [list(m) for m in models] == [["id", "provider", "created"]] * 3
    (req,) = openai.requests
    assert (req.method, req.path, req.header("authorization")) == ("GET", "/v1/models", "Bearer " + KEY)


def test_list_models_skips_a_failing_provider(openai):
    openai.route("/v1/models", Reply(500, "down"))
    assert q.LlmClient.from_env().list_models() == []


def test_list_models_on_a_mock_sends_nothing(openai):
    assert q.LlmClient.mock().list_models() == []
    assert openai.requests == []

"""LlmDeployment: the preset class methods, what a handle reports, the
checks made before a handle exists (endpoint guards, region lists,
identifier patterns, credential sources), the events construction logs and
the handle's one-shot consumption by LlmClient.from_deployment."""
import inspect
import json
import os

import pytest

from log_support import run_logged
from quorvel import _quorvel as q

D = q.LlmDeployment
PRIVATE = "endpoint targets a private network address"
LOOPBACK = "endpoint targets a loopback address"
SCHEME = "endpoint scheme must be http or https"
INVALID = "endpoint URL is not a valid URL"
METADATA = "endpoint targets a cloud metadata service"
CONSUMED = "LlmDeployment already consumed by LlmClient.from_deployment()"
SERVICE_ACCOUNT = {"type": "service_account", "client_email": "svc@p.iam.example", "private_key": "PEM-TEXT-SECRET"}


def fingerprint(text):
    h = 0xcbf29ce484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%08x" % (h & 0xFFFFFFFF)


@pytest.fixture(autouse=True)
def no_google_adc(monkeypatch):
    monkeypatch.delenv("GOOGLE_APPLICATION_CREDENTIALS", raising=False)


@pytest.fixture
def sa_file(tmp_path):
    path = tmp_path / "sa.json"
    path.write_text(json.dumps(SERVICE_ACCOUNT))
    return str(path)


def facts(d):
    return d.preset_name(), d.wire_protocol_kind(), d.auth_strategy_kind()


# (method, args, preset, wire, auth)
PRESETS = [
    ("openai", (), "openai", "openai_chat", "static_none"),
    ("openai_with_key", ("",), "openai", "openai_chat", "api_key_bearer"),
    ("anthropic", (), "anthropic", "anthropic_messages", "static_none"),
    ("anthropic_with_key", ("k",), "anthropic", "anthropic_messages", "anthropic_api_key"),
    ("google", (), "google", "google_generate_content", "static_none"),
    ("google_with_key", ("k",), "google", "google_generate_content", "api_key_x_goog_api_key"),
    ("cohere", (), "cohere", "cohere_generate", "static_none"),
    ("mistral", (), "mistral", "mistral_chat", "static_none"),
    ("perplexity", (), "perplexity", "openai_chat", "static_none"),
    ("huggingface", (), "huggingface", "huggingface_inference", "static_none"),
    ("deepseek", (), "deepseek", "openai_chat", "static_none"),
    ("deepseek_with_key", ("k",), "deepseek", "openai_chat", "api_key_bearer"),
    ("groq", (), "groq", "openai_chat", "static_none"),
    ("groq_with_key", ("k",), "groq", "openai_chat", "api_key_bearer"),
    ("together", (), "together", "openai_chat", "static_none"),
    ("together_with_key", ("k",), "together", "openai_chat", "api_key_bearer"),
    ("fireworks", (), "fireworks", "openai_chat", "static_none"),
    ("fireworks_with_key", ("k",), "fireworks", "openai_chat", "api_key_bearer"),
    ("openrouter", (), "openrouter", "openai_chat", "static_none"),
    ("openrouter_with_key", ("k",), "openrouter", "openai_chat", "api_key_bearer"),
    ("ollama_default", (), "ollama", "ollama_native", "static_none"),
    ("docker_model_runner", (), "docker_model_runner", "openai_chat", "static_none"),
    ("openai_compatible", ("https://llm.example.com/v1", "k"), "openai_compatible", "openai_chat", "api_key_bearer"),
    ("anthropic_compatible", ("https://llm.example.com", "k"), "anthropic_compatible", "anthropic_messages",
     "anthropic_api_key"),
    ("ollama", ("http://127.0.0.1:11434",), "ollama", "ollama_native", "static_none"),
    ("ollama", ("http://[::1]:11434",), "ollama", "ollama_native", "static_none"),
    ("ollama", ("http://LOCALHOST:11434",), "ollama", "ollama_native", "static_none"),
    ("docker_model_runner_with_url", ("http://localhost:12434",), "docker_model_runner", "openai_chat",
     "static_none"),
    ("bedrock_claude", ("us-east-1", "t"), "bedrock_claude", "anthropic_messages", "aws_bearer_token"),
    ("bedrock_llama", ("us-east-1", "t"), "bedrock_llama", "openai_chat", "aws_bearer_token"),
    ("bedrock_titan", ("us-east-1", "t"), "bedrock_titan", "openai_chat", "aws_bearer_token"),
    ("bedrock_mistral", ("us-east-1", "t"), "bedrock_mistral", "mistral_chat", "aws_bearer_token"),
    ("bedrock_cohere", ("us-east-1", "t"), "bedrock_cohere", "cohere_generate", "aws_bearer_token"),
    ("bedrock_claude_sigv4", ("us-east-1", "AK", "SK"), "bedrock_claude", "anthropic_messages", "aws_sigv4"),
    ("bedrock_llama_sigv4", ("us-east-1", "AK", "SK", "ST"), "bedrock_llama", "openai_chat", "aws_sigv4"),
    ("bedrock_titan_sigv4", ("us-east-1", "AK", "SK", None), "bedrock_titan", "openai_chat", "aws_sigv4"),
    ("bedrock_mistral_sigv4", ("us-east-1", "AK", "SK"), "bedrock_mistral", "mistral_chat", "aws_sigv4"),
    ("bedrock_cohere_sigv4", ("us-east-1", "AK", "SK"), "bedrock_cohere", "cohere_generate", "aws_sigv4"),
    ("vertex_claude", ("abcdef", "us-east5"), "vertex_claude", "anthropic_messages", "gcp_metadata"),
    ("vertex_gemini", ("abcdef", "global"), "vertex_gemini", "google_generate_content", "gcp_metadata"),
    ("vertex_maas", ("abcdef", "us"), "vertex_maas", "openai_chat", "gcp_metadata"),
    ("vertex_llama", ("abcdef", "eu"), "vertex_llama", "openai_chat", "gcp_metadata"),
    ("vertex_mistral", ("abcdef", "eu"), "vertex_mistral", "openai_chat", "gcp_metadata"),
    ("vertex_endpoint", ("abcdef", "eu", "7"), "vertex_endpoint", "openai_chat", "gcp_metadata"),
    ("azure_openai_with_api_key", ("res", "gpt4o", "k"), "azure_openai", "openai_chat", "azure_entra"),
    ("azure_openai_with_api_key", ("res", "gpt4o", "k", "not-a-date"), "azure_openai", "openai_chat",
     "azure_entra"),
]


@pytest.mark.parametrize("method,args,preset,wire,auth", PRESETS)
def test_presets(method, args, preset, wire, auth):
    d = getattr(D, method)(*args)
    assert type(d) is D
    assert facts(d) == (preset, wire, auth)
    assert repr(d) == f"LlmDeployment(preset={preset}, wire_protocol={wire}, auth={auth})"


def test_class_shape():
    assert D.__module__ == "quorvel" and D.__name__ == "LlmDeployment"
    assert D.__doc__.startswith("LLM deployment target — factory for every supported preset.")
    assert "CONSUMES the handle (one-shot)" in D.__doc__
    with pytest.raises(TypeError):
        D()
    with pytest.raises(TypeError):
        type("Sub", (D,), {})
    classmethods = [n for n, v in vars(D).items() if isinstance(v, classmethod) or type(v).__name__ ==
                    "classmethod_descriptor"]
    assert len(classmethods) == 56
    assert inspect.signature(D.vertex_endpoint).parameters.keys() == {
        "project", "region", "endpoint_id", "credentials_path"}
    assert D.bedrock_claude_sigv4.__text_signature__ == (
        "($cls, region, access_key_id, secret_access_key, session_token=None)")
    assert D.preset_name.__text_signature__ == "($self)"


def test_arguments_by_keyword_and_types():
    d = D.bedrock_claude_sigv4(region="us-east-1", access_key_id="AK", secret_access_key="SK")
    assert d.auth_strategy_kind() == "aws_sigv4"
    with pytest.raises(TypeError):
        D.openai_with_key()
    with pytest.raises(TypeError):
        D.openai_with_key(b"k")
    with pytest.raises(TypeError):
        D.openai(1)
    with pytest.raises(TypeError):
        D.vertex_claude("abcdef", "eu", credentials_path=5)


@pytest.mark.parametrize("method,url,message", [
    ("openai_compatible", "http://localhost:8080", PRIVATE),
    ("openai_compatible", "http://api.localhost", PRIVATE),
    ("openai_compatible", "http://10.1.2.3", PRIVATE),
    ("openai_compatible", "http://127.0.0.1", PRIVATE),
    ("openai_compatible", "http://metadata.google.internal/computeMetadata", METADATA),
    ("openai_compatible", "http://100.100.100.200/latest", METADATA),
    ("openai_compatible", "http://169.254.169.254/latest", PRIVATE),
    ("openai_compatible", "ftp://h", SCHEME),
    ("openai_compatible", "not a url", INVALID),
    ("anthropic_compatible", "http://192.168.0.1", PRIVATE),
    ("ollama", "http://127.0.0.2:11434", LOOPBACK),
    ("ollama", "http://llm.example.com", LOOPBACK),
    ("ollama", "http://10.0.0.1", PRIVATE),
    ("docker_model_runner_with_url", "http://127.0.0.3", LOOPBACK),
])
def test_endpoint_guards(method, url, message):
    args = (url, "k") if method.endswith("compatible") else (url,)
    with pytest.raises(ValueError) as e:
        getattr(D, method)(*args)
    assert str(e.value) == message


def test_escape_hatch_names_itself_not_the_host():
    assert D.openai_compatible("https://api.openai.com/v1", "k").preset_name() == "openai_compatible"


@pytest.mark.parametrize("region", ["us-west-1", "US-EAST-1", "", "us-east-1 "])
def test_bedrock_regions(region):
    for call in (lambda: D.bedrock_claude(region, "tok"), lambda: D.bedrock_cohere_sigv4(region, "AK", "SK", "ST")):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == f"region not in allowlist: {region}"


class TestVertex:
    def test_project_pattern(self, sa_file):
        for project in ["", "abcde", "Abcdef", "1bcdef", "a" * 31]:
            with pytest.raises(ValueError) as e:
                D.vertex_claude(project, "us-east5", sa_file)
            assert str(e.value) == f"auth strategy 'gcp_oauth' rejected by upstream (fingerprint: {fingerprint(project)})"
        assert fingerprint("") == "84222325"
        assert D.vertex_claude("abcdef", "us-east5", sa_file).auth_strategy_kind() == "gcp_oauth"
        assert D.vertex_claude("a" * 30, "us-east5", sa_file).preset_name() == "vertex_claude"

    def test_regions(self):
        for region in ["europe-west5", "EU", ""]:
            with pytest.raises(ValueError) as e:
                D.vertex_gemini("abcdef", region)
            assert str(e.value) == f"region not in allowlist: {region}"

    @pytest.mark.parametrize("endpoint_id", ["1" * 21, "12a", "", "-1"])
    def test_endpoint_id(self, endpoint_id):
        with pytest.raises(ValueError) as e:
            D.vertex_endpoint("abcdef", "eu", endpoint_id)
        assert str(e.value) == (
            f"auth strategy 'gcp_oauth' rejected by upstream (fingerprint: {fingerprint(endpoint_id)})")
        assert D.vertex_endpoint("abcdef", "eu", "1" * 20).preset_name() == "vertex_endpoint"

    def test_credential_files(self, tmp_path):
        def write(name, doc):
            p = tmp_path / name
            p.write_text(doc if isinstance(doc, str) else json.dumps(doc))
            return str(p)

        def write_bytes(name, data):
            p = tmp_path / name
            p.write_bytes(data)
            return str(p)

        user = write("u.json", {"type": "authorized_user", "client_id": "c", "client_secret": "s",
                                "refresh_token": "r"})
        assert D.vertex_gemini("abcdef", "eu", user).auth_strategy_kind() == "gcp_authorized_user"
        ext = write("x.json", {"type": "external_account", "audience": "a", "subject_token_type": "t",
                               "token_url": "https://sts.example.com/token",
                               "credential_source": {"file": "/nonexistent"}})
        assert D.vertex_maas("abcdef", "eu", ext).auth_strategy_kind() == "gcp_workload_identity"
        cases = [
            (str(tmp_path / "missing.json"), "vertex credentials_path unreadable (entity not found)"),
            (str(tmp_path), "vertex credentials_path unreadable (is a directory)"),
            (write_bytes("bad.bin", b'{"type": "\xff"}'), "vertex credentials_path unreadable (invalid data)"),
            (str(tmp_path / "a\0b"), "vertex credentials_path unreadable (invalid input parameter)"),
            (write("list.json", "[1]"), "auth strategy 'gcp_adc' has no credential configured"),
            (write("kind.json", {"type": "impersonated_service_account"}),
             "unsupported GCP credential type 'impersonated_service_account' for strategy 'gcp_adc'"),
            (write("odd.json", {"type": "Weird-Type"}),
             f"unsupported GCP credential type '<non-canonical:{fingerprint('Weird-Type')}>' for strategy 'gcp_adc'"),
            (write("short.json", {"type": "service_account"}), "auth strategy 'gcp_oauth' has no credential configured"),
        ]
        for path, message in cases:
            with pytest.raises(ValueError) as e:
                D.vertex_claude("abcdef", "eu", path)
            assert str(e.value) == message

    def test_oversized_file_is_refused(self, tmp_path):
        p = tmp_path / "big.json"
        p.write_text(" " * (2 << 20))
        with pytest.raises(ValueError) as e:
            D.vertex_claude("abcdef", "eu", str(p))
        assert str(e.value) == "vertex credentials_path unreadable (file too large)"

    def test_application_default_credentials(self, monkeypatch, tmp_path, sa_file):
        monkeypatch.setenv("GOOGLE_APPLICATION_CREDENTIALS", sa_file)
        assert D.vertex_claude("abcdef", "eu").auth_strategy_kind() == "gcp_oauth"
        monkeypatch.setenv("GOOGLE_APPLICATION_CREDENTIALS", str(tmp_path / "gone.json"))
        with pytest.raises(ValueError) as e:
            D.vertex_claude("abcdef", "eu")
        assert str(e.value) == "auth strategy 'gcp_adc' has no credential configured"
        monkeypatch.setenv("GOOGLE_APPLICATION_CREDENTIALS", "")
        assert D.vertex_claude("abcdef", "eu").auth_strategy_kind() == "gcp_metadata"


class TestAzure:
    def test_modes_from_environment(self, monkeypatch):
        with pytest.raises(ValueError) as e:
            D.azure_openai("res", "gpt4o")
        assert str(e.value) == "auth strategy 'azure_entra' has no credential configured"
        monkeypatch.setenv("AZURE_USE_MANAGED_IDENTITY", "yes")
        with pytest.raises(ValueError):
            D.azure_openai("res", "gpt4o")
        for value in ["1", "true", "TRUE"]:
            monkeypatch.setenv("AZURE_USE_MANAGED_IDENTITY", value)
            assert facts(D.azure_openai("res", "gpt4o")) == ("azure_openai", "openai_chat", "azure_entra")
        monkeypatch.delenv("AZURE_USE_MANAGED_IDENTITY")
        monkeypatch.setenv("AZURE_CLIENT_ID", "cid")
        assert D.azure_openai("res", "gpt4o").auth_strategy_kind() == "azure_entra"
        monkeypatch.delenv("AZURE_CLIENT_ID")
        monkeypatch.setenv("AZURE_OPENAI_API_KEY", "")
        with pytest.raises(ValueError):
            D.azure_openai("res", "gpt4o")
        monkeypatch.setenv("AZURE_OPENAI_API_KEY", "azure-secret")
        assert D.azure_openai("res", "gpt4o").auth_strategy_kind() == "azure_entra"

    @pytest.mark.parametrize("resource,deployment,bad", [
        ("res-", "gpt4o", "res-"), ("ab", "gpt4o", "ab"), ("Res", "gpt4o", "Res"), ("a" * 25, "d", "a" * 25),
        ("res", "..", ".."), ("res", "", ""), ("res", "a/b", "a/b"), ("res", "d" * 65, "d" * 65),
    ])
    def test_identifiers(self, resource, deployment, bad):
        with pytest.raises(ValueError) as e:
            D.azure_openai_with_api_key(resource, deployment, "k")
        assert str(e.value) == f"auth strategy 'azure_openai' rejected by upstream (fingerprint: {fingerprint(bad)})"


ENV_PRESETS = [
    ("openai_from_env", "OPENAI", "openai_chat", "api_key_bearer"),
    ("anthropic_from_env", "ANTHROPIC", "anthropic_messages", "anthropic_api_key"),
    ("google_from_env", "GOOGLE", "google_generate_content", "api_key_x_goog_api_key"),
    ("cohere_from_env", "COHERE", "cohere_generate", "api_key_bearer"),
    ("mistral_from_env", "MISTRAL", "mistral_chat", "api_key_bearer"),
    ("perplexity_from_env", "PERPLEXITY", "openai_chat", "api_key_bearer"),
    ("huggingface_from_env", "HUGGINGFACE", "huggingface_inference", "api_key_bearer"),
    ("deepseek_from_env", "DEEPSEEK", "openai_chat", "api_key_bearer"),
    ("groq_from_env", "GROQ", "openai_chat", "api_key_bearer"),
    ("together_from_env", "TOGETHER", "openai_chat", "api_key_bearer"),
    ("fireworks_from_env", "FIREWORKS", "openai_chat", "api_key_bearer"),
    ("openrouter_from_env", "OPENROUTER", "openai_chat", "api_key_bearer"),
]


@pytest.mark.parametrize("method,prefix,wire,keyed", ENV_PRESETS)
def test_environment_presets(monkeypatch, method, prefix, wire, keyed):
    assert facts(getattr(D, method)()) == (method, wire, "static_none")
    monkeypatch.setenv(f"{prefix}_API_KEY", "")
    assert getattr(D, method)().auth_strategy_kind() == "static_none"
    monkeypatch.setenv(f"{prefix}_API_KEY", "env-secret")
    monkeypatch.setenv(f"{prefix}_BASE_URL", "http://10.0.0.1")
    monkeypatch.setenv(f"{prefix}_MODEL", "m")
    assert facts(getattr(D, method)()) == (method, wire, keyed)


def test_google_falls_back_to_gemini_key(monkeypatch):
    monkeypatch.setenv("GOOGLE_API_KEY", "")
    monkeypatch.setenv("GEMINI_API_KEY", "g")
    assert D.google_from_env().auth_strategy_kind() == "api_key_x_goog_api_key"


def test_environment_warnings_and_events(tmp_path):
    sa = tmp_path / "sa.json"
    sa.write_text(json.dumps(SERVICE_ACCOUNT))
    body = f"""
from quorvel import _quorvel as q
D = q.LlmDeployment
print(D.openai_from_env().auth_strategy_kind())
D.groq_from_env()
D.vertex_claude("my-project", "us-east5", {str(sa)!r})
D.bedrock_claude("us-east-1", "bedrock-secret")
D.azure_openai_with_api_key("res", "gpt4o", "azure-secret")
D.ollama("http://127.0.0.1:11434")
"""
    env = {k: "" for k in os.environ if k.endswith(("_API_KEY", "_BASE_URL"))}
    env.update({"OPENAI_API_KEY": "", "OPENAI_BASE_URL": "http://10.0.0.1", "GROQ_API_KEY": "groq-secret"})
    out, lines = run_logged(body, level="debug", env_extra=env)
    assert out == "static_none\n"
    presets = "quorvel_tamrix::llm::deployment::presets: "
    assert (f"WARN {presets}llm.deployment.from_env.base_url_override_rejected: OPENAI_BASE_URL failed the SSRF "
            "guard; using the canonical endpoint env_prefix=OPENAI") in lines
    assert (f"WARN {presets}llm.deployment.from_env.api_key_unset: OPENAI_API_KEY unset; deployment built with no "
            "credential (static_none) env_prefix=OPENAI") in lines
    vertex = [line for line in lines if "llm.deployment.vertex_claude.constructed" in line]
    assert len(vertex) == 1 and vertex[0].startswith(f"INFO {presets}")
    assert "project=my-project" in vertex[0] and "region=us-east5" in vertex[0]
    assert "auth_strategy_kind=gcp_oauth" in vertex[0]
    assert any("llm.deployment.bedrock.constructed" in line for line in lines)
    assert any("llm.deployment.azure_openai.constructed" in line for line in lines)
    assert any("llm.endpoint.loopback_constructed" in line for line in lines)
    text = "\n".join(lines)
    for secret in ["groq-secret", "bedrock-secret", "azure-secret", "PEM-TEXT-SECRET"]:
        assert secret not in text


@pytest.mark.parametrize("method,expected", [
    ("groq", dict(tools=True, vision=True, batch=False, caching=False, audio=False)),
    ("deepseek", dict(tools=False, vision=False, batch=False, caching=False, audio=False)),
    ("together", dict(tools=False, vision=False, batch=False, caching=False, audio=False)),
    ("docker_model_runner", dict(tools=False, vision=False, batch=False, caching=False, audio=False)),
    ("openai", dict(tools=True, vision=True, batch=True, caching=True, audio=True)),
    ("anthropic", dict(tools=True, vision=True, batch=True, caching=True, audio=False)),
    ("cohere", dict(tools=True, vision=False, batch=False, caching=False, audio=False)),
])
def test_supports(method, expected):
    got = getattr(D, method)().supports()
    assert got == expected and list(got) == ["tools", "vision", "batch", "caching", "audio"]
    assert D.vertex_gemini("abcdef", "eu").supports() == dict(tools=True, vision=True, batch=False, caching=True,
                                                              audio=True)


def test_consumed_handle():
    d = D.openai()
    q.LlmClient.from_deployment(d, ungoverned=True)
    for accessor in ["preset_name", "wire_protocol_kind", "auth_strategy_kind", "supports"]:
        with pytest.raises(RuntimeError) as e:
            getattr(d, accessor)()
        assert str(e.value) == CONSUMED
    assert repr(d) == "LlmDeployment(<consumed>)"
    with pytest.raises(RuntimeError) as e:
        q.LlmClient.from_deployment(d, ungoverned=True)
    assert str(e.value) == CONSUMED


SECRET = "sk-SECRET-xyz"
SECRET_PARAMS = {"key", "api_key", "bearer_token", "access_key_id", "secret_access_key", "session_token"}
HOSTILE_TEXTS = ["", " ", "\x00", "é", "\u202e", "💥", "a" * 5000, "http://169.254.169.254/", "http://[fd00::1]",
                 "http://0.0.0.0", "http://localhost", "http://127.0.0.1", "https://metadata.google.internal",
                 "http://xn--e1a.example", "http://пример.рф", "http://[::ffff:10.0.0.1]", "file:///etc/passwd",
                 "http://a@10.0.0.1", "us-east-1\n", "../../etc", "abcdef", "us-east-1", "eu", "1"]


def all_presets():
    for name, value in vars(D).items():
        if type(value).__name__ == "classmethod_descriptor":
            yield name, list(inspect.signature(getattr(D, name)).parameters.values())


def test_hostile_inputs_to_every_method():
    """Every class method, every argument slot, bad, private, loopback,
    metadata and non-ASCII texts: a handle or ValueError/TypeError, and no
    secret in any message or repr."""
    methods = dict(all_presets())
    assert len(methods) == 56
    for name, params in methods.items():
        filler = [SECRET if p.name in SECRET_PARAMS else "x" for p in params]
        for slot in range(len(params)):
            for text in HOSTILE_TEXTS:
                args = list(filler)
                args[slot] = text
                try:
                    d = getattr(D, name)(*args)
                except (ValueError, TypeError) as e:
                    assert SECRET not in str(e), (name, slot, text)
                else:
                    assert type(d) is D and SECRET not in repr(d)
            args = list(filler)
            args[slot] = 1
            with pytest.raises(TypeError):
                getattr(D, name)(*args)

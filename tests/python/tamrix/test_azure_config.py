"""AzureOpenAiConfig: the four settings checked at construction, the chat
URL, and a key that never shows."""
import pytest

from quorvel import _quorvel as q

OK = ("https://res.openai.azure.com", "gpt-4o", "2024-10-21", "secret-key-123")


def build(endpoint=OK[0], deployment=OK[1], api_version=OK[2], api_key=OK[3]):
    return q.AzureOpenAiConfig(endpoint, deployment, api_version, api_key)


def test_chat_url_and_repr():
    c = q.AzureOpenAiConfig("https://res.openai.azure.com//", "gpt-4o", "2024-10-21", "k")
    url = "https://res.openai.azure.com/openai/deployments/gpt-4o/chat/completions?api-version=2024-10-21"
    assert c.chat_url() == url
    assert repr(c) == str(c) == f'AzureOpenAiConfig(chat_url="{url}")'
    s = build()
    assert "secret-key-123" not in repr(s) and not any("key" in n for n in dir(s) if not n.startswith("__"))
    assert build(endpoint="https://").chat_url() == "https:/openai/deployments/gpt-4o/chat/completions?" \
                                                     "api-version=2024-10-21"
    assert build(api_version="9999-99-99").chat_url().endswith("=9999-99-99")
    assert build(deployment="a" * 256).chat_url()
    assert build(deployment="a/./b/.../c").chat_url()


@pytest.mark.parametrize("kwargs, message", [
    ({"endpoint": "http://x"}, "invalid Azure endpoint: endpoint must use HTTPS"),
    ({"endpoint": "HTTPS://res.openai.azure.com"}, "invalid Azure endpoint: endpoint must use HTTPS"),
    ({"api_version": "2024-1-21"}, "invalid Azure API version: api_version must be YYYY-MM-DD format"),
    ({"api_version": "2024/10/21"}, "invalid Azure API version: api_version must be YYYY-MM-DD format"),
    ({"api_version": "2024-10-21x"}, "invalid Azure API version: api_version must be YYYY-MM-DD format"),
    ({"api_version": "2024-1-21", "api_key": ""}, "invalid Azure API version: api_version must be YYYY-MM-DD format"),
    ({"deployment": ""}, "Azure deployment name is required"),
    ({"deployment": "a" * 257}, "invalid Azure deployment id: value failed splice-safety charset check (len=257, fp="),
    ({"deployment": "a b"}, "invalid Azure deployment id: value failed splice-safety charset check (len=3, fp="),
    ({"deployment": "a/../b"}, "invalid Azure deployment id: value contains a '..' path-traversal segment (len=6, fp="),
    ({"api_key": ""}, "Azure API key is required"),
    ({"endpoint": "https://169.254.169.254/"}, "invalid Azure endpoint: endpoint blocked by SSRF policy"),
    ({"endpoint": "https://METADATA.GOOGLE.INTERNAL/"}, "invalid Azure endpoint: endpoint blocked by SSRF policy"),
    ({"endpoint": "https://[::FFFF:A9FE:A9FE]/"}, "invalid Azure endpoint: endpoint blocked by SSRF policy"),
])
def test_refusals(kwargs, message):
    with pytest.raises(ValueError) as e:
        build(**kwargs)
    assert str(e.value).startswith(message)
    assert "secret-key-123" not in str(e.value)
    if "fp=" in message:
        assert kwargs["deployment"] not in str(e.value) and str(e.value).endswith(")")


@pytest.mark.parametrize("i, name", enumerate(["endpoint", "deployment", "api_version", "api_key"]))
def test_argument_types(i, name):
    args = list(OK)
    args[i] = None
    with pytest.raises(TypeError) as e:
        q.AzureOpenAiConfig(*args)
    assert f"while processing '{name}'" in e.value.__notes__

"""AgentConfig: stored as given, read back through three properties."""
import pytest

from quorvel import _quorvel as q


def test_defaults():
    c = q.AgentConfig()
    assert (c.model, c.system_prompt, c.max_iterations) == (None, None, 10)
    assert repr(c) == "AgentConfig(model=None, max_iterations=10)"


@pytest.mark.parametrize(
    "kwargs, model, prompt, iterations, text",
    [
        ({"model": "gpt-4o", "max_iterations": 5}, "gpt-4o", None, 5,
         'AgentConfig(model=Some("gpt-4o"), max_iterations=5)'),
        ({"model": "", "max_iterations": 0}, "", None, 0, 'AgentConfig(model=Some(""), max_iterations=0)'),
        ({"model": 'a"b\\c\n', "system_prompt": "be brief"}, 'a"b\\c\n', "be brief", 10,
         'AgentConfig(model=Some("a\\"b\\\\c\\n"), max_iterations=10)'),
        ({"model": "модель", "max_iterations": True}, "модель", None, 1,
         'AgentConfig(model=Some("модель"), max_iterations=1)'),
        ({"max_iterations": 4294967295, "temperature": 1, "max_tokens": 0}, None, None, 4294967295,
         "AgentConfig(model=None, max_iterations=4294967295)"),
        ({"temperature": float("nan"), "max_tokens": None}, None, None, 10,
         "AgentConfig(model=None, max_iterations=10)"),
    ],
)
def test_stored_as_given(kwargs, model, prompt, iterations, text):
    c = q.AgentConfig(**kwargs)
    assert (c.model, c.system_prompt, c.max_iterations) == (model, prompt, iterations)
    assert repr(c) == text


def test_positional_order_and_signature():
    c = q.AgentConfig("m", "p", 3, 0.5, 100)
    assert (c.model, c.system_prompt, c.max_iterations) == ("m", "p", 3)
    assert q.AgentConfig.__text_signature__ == (
        "(model=None, system_prompt=None, max_iterations=10, temperature=None, max_tokens=None)")
    assert q.AgentConfig.__doc__.startswith("Configuration for an AI agent.")


@pytest.mark.parametrize(
    "kwargs, error, param, text",
    [
        ({"max_iterations": None}, TypeError, "max_iterations", None),
        ({"max_iterations": "5"}, TypeError, "max_iterations", None),
        ({"max_iterations": -1}, OverflowError, "max_iterations", "out of range integral type conversion attempted"),
        ({"max_iterations": 4294967296}, OverflowError, "max_iterations",
         "out of range integral type conversion attempted"),
        ({"max_tokens": -1}, OverflowError, "max_tokens", "out of range integral type conversion attempted"),
        ({"temperature": "hot"}, TypeError, "temperature", None),
        ({"model": 5}, TypeError, "model", "'int' object is not an instance of 'str'"),
        ({"system_prompt": b"x"}, TypeError, "system_prompt", "'bytes' object is not an instance of 'str'"),
        # Converted in parameter order: the first bad one is reported.
        ({"model": 1, "max_iterations": -1}, TypeError, "model", None),
    ],
)
def test_conversion_errors_name_the_argument(kwargs, error, param, text):
    with pytest.raises(error) as e:
        q.AgentConfig(**kwargs)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    if text is not None:
        assert str(e.value) == text


def test_model_property_ignores_the_environment(monkeypatch):
    monkeypatch.setenv("DEFAULT_LLM_MODEL", "gpt-4o")
    assert q.AgentConfig().model is None


def test_read_only():
    c = q.AgentConfig(model="m")
    for name in ["model", "system_prompt", "max_iterations", "temperature", "max_tokens"]:
        with pytest.raises(AttributeError):
            setattr(c, name, None)
    assert c.model == "m"
    assert not hasattr(c, "temperature") and not hasattr(c, "max_tokens")

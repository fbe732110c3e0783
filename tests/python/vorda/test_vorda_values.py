"""VordaConfig, Preset and HttpMethod: what they accept, refuse, keep and print."""
import numpy as np
import pytest

from quorvel import _quorvel as q


def test_config_defaults():
    c = q.VordaConfig()
    assert (c.host, c.port, c.cli_name, c.enable_auth, c.max_workers) == ("0.0.0.0", 3000, None, None, None)
    assert (c.enable_api, c.enable_cli, c.enable_mcp, c.enable_builtin_root_route) == (True, True, True, True)
    assert (c.enable_monitoring, c.mcp_allow_absent_origin) == (False, False)
    assert (c.graceful_shutdown_timeout_secs, c.event_bus_capacity) == (30, 256)
    assert (c.max_response_fanout, c.mcp_max_response_fanout) == (65536, 8192)
    assert c.mcp_allowed_origins == [] and c.mcp_allowed_hosts == []
    assert repr(c) == 'VordaConfig(host="0.0.0.0", port=3000, enable_api=true, enable_cli=true, enable_mcp=true)'
    assert str(c) == repr(c)
    assert c.bind_address() == "0.0.0.0:3000"


@pytest.mark.parametrize("kwargs, getter, expected", [
    ({"port": 3000, "api_port": 8080}, "port", 8080),
    ({"port": 8000, "api_port": None}, "port", 8000),
    ({"port": 0}, "port", 0),
    ({"mcp_allowed_origins": ["b", "a", "b"]}, "mcp_allowed_origins", ["a", "b"]),
    ({"mcp_allowed_origins": ("*",)}, "mcp_allowed_origins", ["*"]),
    ({"mcp_allowed_hosts": ["z.example", "B", "a"]}, "mcp_allowed_hosts", ["B", "a", "z.example"]),
    ({"mcp_allowed_origins": None}, "mcp_allowed_origins", []),
    ({"max_workers": 0}, "max_workers", 0),
    ({"enable_auth": False}, "enable_auth", False),
    ({"enable_auth": None}, "enable_auth", None),
    ({"cli_name": "tool"}, "cli_name", "tool"),
    ({"graceful_shutdown_timeout_secs": 0}, "graceful_shutdown_timeout_secs", 0),
    ({"event_bus_capacity": 1}, "event_bus_capacity", 1),
    ({"max_response_fanout": None}, "max_response_fanout", 65536),
    ({"mcp_max_response_fanout": 7}, "mcp_max_response_fanout", 7),
    ({"enable_monitoring": True}, "enable_monitoring", True),
    ({"mcp_allow_absent_origin": True}, "mcp_allow_absent_origin", True),
])
def test_config_keeps_what_it_is_given(kwargs, getter, expected):
    assert getattr(q.VordaConfig(**kwargs), getter) == expected


def test_config_takes_all_eighteen_by_position():
    c = q.VordaConfig("h", 1, None, "cli", False, False, False, ["o"], ["h"], 5, True, True, 3, False, 10, 11, 12,
                      True)
    assert (c.host, c.port, c.cli_name, c.enable_api, c.enable_cli, c.enable_mcp) == ("h", 1, "cli", False, False,
                                                                                     False)
    assert (c.mcp_allowed_origins, c.mcp_allowed_hosts, c.graceful_shutdown_timeout_secs) == (["o"], ["h"], 5)
    assert (c.enable_auth, c.enable_monitoring, c.max_workers, c.enable_builtin_root_route) == (True, True, 3, False)
    assert (c.max_response_fanout, c.mcp_max_response_fanout, c.event_bus_capacity) == (10, 11, 12)
    assert c.mcp_allow_absent_origin is True
    with pytest.raises(TypeError):
        q.VordaConfig(*range(19))


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"event_bus_capacity": 0, "max_response_fanout": 0}, ValueError,
     "event_bus_capacity must be at least 1 (a zero-capacity broadcast channel cannot be constructed)"),
    ({"mcp_max_response_fanout": 0, "max_response_fanout": 0}, ValueError,
     "mcp_max_response_fanout must be at least 1 (a zero ceiling would reject every non-empty MCP tool result)"),
    ({"max_response_fanout": 0}, ValueError,
     "max_response_fanout must be at least 1 (a zero ceiling would reject every non-empty handler response)"),
    ({"enable_api": None}, TypeError, None),
    ({"enable_api": 1}, TypeError, None),
    ({"port": None}, TypeError, None),
    ({"host": None}, TypeError, None),
    ({"mcp_allowed_origins": "*"}, TypeError, "Can't extract `str` to `Vec`"),
    ({"mcp_allowed_hosts": [1]}, TypeError, None),
    ({"enable_auth": 1}, TypeError, None),
    ({"port": 70000}, OverflowError, None),
    ({"api_port": 65536}, OverflowError, None),
    ({"port": -1}, OverflowError, None),
    ({"graceful_shutdown_timeout_secs": -1}, OverflowError, None),
    ({"max_workers": -1}, OverflowError, None),
    ({"nope": 1}, TypeError, None),
])
def test_config_refusals(kwargs, exc, text):
    with pytest.raises(exc) as info:
        q.VordaConfig(**kwargs)
    if text is not None:
        assert str(info.value) == text


def test_config_conversion_errors_name_the_parameter():
    with pytest.raises(TypeError) as info:
        q.VordaConfig(enable_mcp="yes")
    assert "enable_mcp" in "".join(getattr(info.value, "__notes__", [])) + str(info.value)
    with pytest.raises(OverflowError) as info:
        q.VordaConfig(port=70000)
    assert "port" in "".join(getattr(info.value, "__notes__", [])) + str(info.value)


def test_config_first_failure_in_parameter_order_wins():
    # host is converted before port, and both before the lower bounds.
    with pytest.raises(TypeError):
        q.VordaConfig(host=1, port=70000, event_bus_capacity=0)
    with pytest.raises(OverflowError):
        q.VordaConfig(port=70000, event_bus_capacity=0)


def test_config_accepts_index_objects_and_numpy_bools():
    c = q.VordaConfig(port=np.uint16(81), enable_api=np.bool_(False), max_workers=np.int64(4))
    assert (c.port, c.enable_api, c.max_workers) == (81, False, 4)


@pytest.mark.parametrize("host, bind, shown", [
    ("::1", "::1:3000", '"::1"'),
    ('a"b', 'a"b:3000', '"a\\"b"'),
    ("t\tn\nb\\", "t\tn\nb\\:3000", '"t\\tn\\nb\\\\"'),
    ("", ":3000", '""'),
])
def test_config_bind_address_and_repr_quote_the_host(host, bind, shown):
    c = q.VordaConfig(host=host)
    assert c.bind_address() == bind
    assert repr(c).startswith("VordaConfig(host=" + shown + ", port=3000")


def test_config_is_read_only():
    c = q.VordaConfig()
    with pytest.raises(AttributeError):
        c.port = 1
    assert c.mcp_allowed_origins is not c.mcp_allowed_origins


@pytest.mark.parametrize("name", ["none", "lightweight", "standard", "saas", "enterprise"])
def test_preset_names(name):
    assert repr(q.Preset(name)) == "Preset." + name
    assert repr(q.Preset(name=name)) == "Preset." + name


@pytest.mark.parametrize("make, shown", [
    (q.Preset.none_preset, "Preset.none"),
    (q.Preset.lightweight, "Preset.lightweight"),
    (q.Preset.standard, "Preset.standard"),
    (q.Preset.saas, "Preset.saas"),
    (q.Preset.enterprise, "Preset.enterprise"),
])
def test_preset_statics(make, shown):
    assert repr(make()) == shown


@pytest.mark.parametrize("name", ["SaaS", " none", "", "None"])
def test_preset_unknown(name):
    with pytest.raises(ValueError) as info:
        q.Preset(name)
    assert str(info.value) == ("unknown preset: " + name +
                               ", must be one of: none, lightweight, standard, saas, enterprise")


def test_preset_wants_a_str():
    with pytest.raises(TypeError):
        q.Preset(3)
    with pytest.raises(TypeError):
        q.Preset()


def test_preset_docs():
    assert "Presets provide pre-configured middleware stacks:" in q.Preset.__doc__
    assert q.Preset.saas.__doc__.endswith("Standard + security headers.")
    assert q.Preset.__text_signature__ == "(name)"


@pytest.mark.parametrize("make, shown, doc", [
    (q.HttpMethod.get, "HttpMethod.GET", "HTTP GET."),
    (q.HttpMethod.post, "HttpMethod.POST", "HTTP POST."),
    (q.HttpMethod.put, "HttpMethod.PUT", "HTTP PUT."),
    (q.HttpMethod.delete, "HttpMethod.DELETE", "HTTP DELETE."),
    (q.HttpMethod.patch, "HttpMethod.PATCH", "HTTP PATCH."),
    (q.HttpMethod.head, "HttpMethod.HEAD", "HTTP HEAD."),
    (q.HttpMethod.options, "HttpMethod.OPTIONS", "HTTP OPTIONS."),
])
def test_http_methods(make, shown, doc):
    assert repr(make()) == shown
    assert make.__doc__.endswith(doc)


def test_http_method_has_no_constructor_and_no_equality():
    with pytest.raises(TypeError):
        q.HttpMethod()
    a, b = q.HttpMethod.get(), q.HttpMethod.get()
    assert a != b and a == a
    assert q.HttpMethod.__doc__ == "HTTP method for endpoint registration."

"""The plug-in manifest records: construction, copies out of getters, the
JSON form and the reader's order of refusals."""
import json

import pytest

from quorvel import _quorvel as q

BARE = ('{"name":"n","version":"1","description":"d","abi_version":1,"inputs":[],"outputs":[],'
        '"memory_limit_bytes":null,"fuel_limit":null,'
        '"wasi_capabilities":{"filesystem":false,"network":false,"env_vars":[],"clock":false}}')


def getters(m):
    return (m.name, m.version, m.description, m.abi_version, [repr(p) for p in m.inputs],
            [repr(p) for p in m.outputs], m.memory_limit_bytes, m.fuel_limit, repr(m.wasi_capabilities))


def test_defaults_write_every_key_in_order_and_read_back():
    m = q.PluginManifest("n", "1", "d")
    assert m.to_json() == BARE
    assert getters(q.PluginManifest.from_json(m.to_json())) == getters(m)
    assert (m.abi_version, m.inputs, m.outputs, m.memory_limit_bytes, m.fuel_limit) == (1, [], [], None, None)
    assert str(m) == repr(m) == "PluginManifest(name='n', version='1', inputs=0, outputs=0)"


def test_full_manifest_round_trips():
    caps = q.PluginWasiCapabilities(filesystem=True, clock=True, env_vars=("HOME", "PATH"))
    m = q.PluginManifest("resize", "2.0.1", 'say "hi"', abi_version=1,
                         inputs=[q.PluginParamDef("data", "Object", True, "payload")],
                         outputs=(q.PluginParamDef("out", "String"),),
                         memory_limit_bytes=2**64 - 1, fuel_limit=0, wasi_capabilities=caps)
    doc = json.loads(m.to_json())
    assert list(doc) == ["name", "version", "description", "abi_version", "inputs", "outputs",
                         "memory_limit_bytes", "fuel_limit", "wasi_capabilities"]
    assert doc["inputs"] == [{"name": "data", "param_type": "Object", "required": True, "description": "payload"}]
    assert doc["outputs"] == [{"name": "out", "param_type": "String", "required": False, "description": None}]
    assert doc["wasi_capabilities"] == {"filesystem": True, "network": False, "env_vars": ["HOME", "PATH"],
                                        "clock": True}
    back = q.PluginManifest.from_json(m.to_json())
    assert getters(back) == getters(m)
    assert back.memory_limit_bytes == 2**64 - 1 and back.fuel_limit == 0
    assert repr(m) == "PluginManifest(name='resize', version='2.0.1', inputs=1, outputs=1)"


def test_getters_hand_out_copies():
    m = q.PluginManifest("n", "1", "d", inputs=[q.PluginParamDef("a", "String")],
                         wasi_capabilities=q.PluginWasiCapabilities(env_vars=["X"]))
    m.inputs.append(q.PluginParamDef("b", "String"))
    m.wasi_capabilities.env_vars.append("Y")
    assert len(m.inputs) == 1 and m.wasi_capabilities.env_vars == ["X"]
    assert m.wasi_capabilities is not m.wasi_capabilities
    assert m.inputs[0] is not m.inputs[0]


def test_reprs_and_str():
    assert repr(q.PluginParamDef("data", "Object", required=True)) == \
        "PluginParamDef(name='data', type='Object', required=true)"
    assert str(q.PluginParamDef("x", "Integer")) == "PluginParamDef(name='x', type='Integer', required=false)"
    assert repr(q.PluginWasiCapabilities()) == \
        "WasiCapabilities(filesystem=false, network=false, clock=false, env_vars=[])"
    assert str(q.PluginWasiCapabilities(network=True, env_vars=["A", "B"])) == \
        'WasiCapabilities(filesystem=false, network=true, clock=false, env_vars=["A", "B"])'
    e = q.PluginError("Load", "file not found")
    assert str(e) == "file not found"
    assert repr(e) == "PluginError(variant='Load', message='file not found')"
    assert (e.variant, e.message) == ("Load", "file not found")
    assert q.PluginError("Anything", "").variant == "Anything"
    assert not isinstance(e, BaseException)


def test_constructor_accepts_what_from_json_refuses():
    m = q.PluginManifest("", "", "", abi_version=0)
    assert (m.name, m.version, m.abi_version) == ("", "", 0)
    assert q.PluginManifest("n", "1", "d", abi_version=2**32 - 1).abi_version == 2**32 - 1


@pytest.mark.parametrize("kwargs, error", [
    ({"inputs": "abc"}, TypeError),
    ({"inputs": [1]}, TypeError),
    ({"inputs": 5}, TypeError),
    ({"outputs": [q.PluginWasiCapabilities()]}, TypeError),
    ({"abi_version": -1}, OverflowError),
    ({"abi_version": 2**32}, OverflowError),
    ({"memory_limit_bytes": -1}, OverflowError),
    ({"fuel_limit": 2**64}, OverflowError),
    ({"fuel_limit": 1.5}, TypeError),
    ({"wasi_capabilities": {}}, TypeError),
])
def test_constructor_conversion_errors_name_the_argument(kwargs, error):
    with pytest.raises(error) as info:
        q.PluginManifest("n", "1", "d", **kwargs)
    assert f"while processing '{next(iter(kwargs))}'" in getattr(info.value, "__notes__", [])


def test_param_and_capability_conversions():
    with pytest.raises(TypeError):
        q.PluginParamDef("a", "String", 1)
    with pytest.raises(TypeError):
        q.PluginParamDef("a", 5)
    with pytest.raises(TypeError):
        q.PluginWasiCapabilities(env_vars="HOME")
    with pytest.raises(TypeError):
        q.PluginWasiCapabilities(env_vars=[1])
    with pytest.raises(TypeError):
        q.PluginWasiCapabilities(clock=0)
    assert q.PluginParamDef("a", "String", description=None).description is None


def without(key):
    doc = json.loads(BARE)
    del doc[key]
    return json.dumps(doc)


def with_(**changes):
    doc = json.loads(BARE)
    doc.update(changes)
    return json.dumps(doc)


# The reader's refusals, first failure wins: JSON shape, empty name, empty
# version, then the ABI version.
@pytest.mark.parametrize("text, message", [
    (without("abi_version"), "plugin manifest error: invalid manifest JSON: missing field `abi_version`"),
    (without("name"), "plugin manifest error: invalid manifest JSON: missing field `name`"),
    ('{"outputs":[],"inputs":[]}', "plugin manifest error: invalid manifest JSON: missing field `name`"),
    ('{"name":"n","name":"m"}', "plugin manifest error: invalid manifest JSON: duplicate field `name`"),
    (with_(inputs=[{"name": "a"}]), "plugin manifest error: invalid manifest JSON: missing field `param_type`"),
    (with_(abi_version=-1), "plugin manifest error: invalid manifest JSON: invalid value: integer `-1`"),
    (BARE + "x", "plugin manifest error: invalid manifest JSON: trailing characters"),
    ("[]", "plugin manifest error: invalid manifest JSON: invalid type"),
    (with_(name="", version="", abi_version=7), "plugin manifest error: manifest 'name' must not be empty"),
    (with_(version="", abi_version=7), "plugin manifest error: manifest 'version' must not be empty"),
    (with_(abi_version=2), "plugin ABI mismatch: plugin ABI version 2 does not match host version 1"),
    (with_(abi_version=0), "plugin ABI mismatch: plugin ABI version 0 does not match host version 1"),
])
def test_from_json_refusals_in_order(text, message):
    with pytest.raises(ValueError) as info:
        q.PluginManifest.from_json(text)
    assert str(info.value).startswith(message), str(info.value)


def test_from_json_accepts_optional_keys_missing_and_unknown_keys():
    doc = json.loads(BARE)
    for key in ("wasi_capabilities", "memory_limit_bytes", "fuel_limit"):
        del doc[key]
    doc["extra"] = {"nested": [1, 2]}
    doc["inputs"] = [{"name": "a", "param_type": "T", "description": None, "x": 1}]
    doc["wasi_capabilities"] = {"network": True}
    m = q.PluginManifest.from_json(json.dumps(doc))
    assert repr(m.inputs[0]) == "PluginParamDef(name='a', type='T', required=false)"
    assert repr(m.wasi_capabilities) == "WasiCapabilities(filesystem=false, network=true, clock=false, env_vars=[])"
    # Blanks count as content.
    assert q.PluginManifest.from_json(with_(name=" ")).name == " "
    with pytest.raises(TypeError):
        q.PluginManifest.from_json(b"{}")


def test_static_methods_on_class_and_instance():
    m = q.PluginManifest("n", "1", "d")
    for owner in (q.PluginManifest, m):
        assert owner.current_abi_version() == 1
        assert owner.default_memory_limit() == 67108864
        assert owner.default_fuel_limit() == 1000000000
    assert q.PluginManifest.from_json.__text_signature__ == "(json)"
    assert q.PluginManifest.to_json.__text_signature__ == "($self)"
    assert q.PluginManifest.__doc__.startswith(
        "Plugin manifest declaring metadata, I/O schema, and resource limits.")

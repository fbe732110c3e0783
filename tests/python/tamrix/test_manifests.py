"""Agent and application manifests: construction, TOML reading and writing,
agent cards."""
import random
import re
import tomllib

import pytest

from quorvel import _quorvel as q

BARE = 'name = "scout"\nversion = "1.0"\nmodule = "pkg.scout"\nclass_name = "Scout"\n'
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.mark.parametrize("args, field", [
    (("  ", "1.0", "m", "C"), "name"),
    (("a", "\t\n", "m", "C"), "version"),
    (("a", "1.0", "", "C"), "module"),
    (("a", "1.0", "m", "\u3000"), "class_name"),
    (("", "", "", ""), "name"),
])
def test_constructor_validates_the_required_texts_in_order(args, field):
    with pytest.raises(ValueError) as info:
        q.AgentManifest(*args)
    assert str(info.value) == f"manifest validation failed: validation failed: '{field}' must not be empty"


def test_app_constructor_tests_name_and_version_only():
    with pytest.raises(ValueError, match="^manifest validation failed: validation failed: 'version' must not be empty$"):
        q.AppManifest("app", " ")
    app = q.AppManifest("app", "1.0", agents=["x", ""])
    assert app.agents == ["x", ""]
    assert repr(app) == 'AppManifest(name="app", version="1.0", agents=["x", ""])'
    assert repr(q.AppManifest("a\"b", "1\n")) == 'AppManifest(name="a\\"b", version="1\\n", agents=[])'
    assert app.description is None and q.AppManifest("a", "1", "d").description == "d"


def test_bare_manifest_and_its_toml():
    m = q.AgentManifest.from_toml_str(BARE)
    assert (m.name, m.version, m.module, m.class_name) == ("scout", "1.0", "pkg.scout", "Scout")
    assert (m.description, m.capabilities, m.tools, m.models, m.governance) == (None, [], [], [], None)
    assert repr(m) == 'AgentManifest(name="scout", version="1.0", module="pkg.scout", class_name="Scout")'
    text = m.to_toml()
    assert tomllib.loads(text) == {"name": "scout", "version": "1.0", "module": "pkg.scout", "class_name": "Scout",
                                   "capabilities": [], "tools": [], "models": []}
    assert "description" not in text and "governance" not in text


def test_arrays_spread_over_lines_from_two_entries():
    two = q.AgentManifest("a", "1", "m", "C", capabilities=["a", "b"]).to_toml()
    assert 'capabilities = [\n    "a",\n    "b",\n]' in two
    assert 'capabilities = ["a"]' in q.AgentManifest("a", "1", "m", "C", capabilities=["a"]).to_toml()
    assert 'agents = [\n    "x",\n    "",\n]' in q.AppManifest("app", "1", agents=["x", ""]).to_toml()


def test_unknown_keys_are_dropped_and_governance_kept_even_empty():
    m = q.AgentManifest.from_toml_str(BARE + 'author = "me"\n[governance]\nlevel = 3\n')
    assert m.governance is not None
    assert repr(m.governance) == "GovernanceSection(posture=None, constraints=None, max_budget_microdollars=None)"
    text = m.to_toml()
    assert "author" not in text and "level" not in text
    assert q.AgentManifest.from_toml_str(text).governance is not None


@pytest.mark.parametrize("text, start", [
    ('version = "1"\nclass_name = "C"\n', "failed to parse manifest: invalid TOML: "),
    (BARE.replace('"scout"', '""'), "failed to parse manifest: validation failed: 'name' must not be empty"),
    (BARE + "tools = \"x\"\n", "failed to parse manifest: invalid TOML: "),
    (BARE + "[governance]\nmax_budget_microdollars = -1\n", "failed to parse manifest: invalid TOML: "),
    (BARE + "[governance]\nmax_budget_microdollars = 1.5\n", "failed to parse manifest: invalid TOML: "),
    ("name = ", "failed to parse manifest: invalid TOML: "),
])
def test_reader_failures(text, start):
    with pytest.raises(ValueError) as info:
        q.AgentManifest.from_toml_str(text)
    assert str(info.value).startswith(start)
    if text.startswith("version"):
        assert "`name`" in str(info.value)


def test_files(tmp_path):
    path = tmp_path / "agent.toml"
    path.write_text(BARE + 'description = "finds"\n', encoding="utf-8")
    assert q.AgentManifest.from_toml(str(path)).description == "finds"
    app = tmp_path / "app.toml"
    app.write_text('name = "app"\nversion = "2"\nagents = ["agent.toml"]\n', encoding="utf-8")
    assert q.AppManifest.from_toml(path=str(app)).agents == ["agent.toml"]
    for reader in (q.AgentManifest.from_toml, q.AppManifest.from_toml):
        with pytest.raises(ValueError) as info:
            reader(str(tmp_path / "missing.toml"))
        assert str(info.value).startswith("failed to parse manifest: I/O error reading manifest: ")
    latin = tmp_path / "latin.toml"
    latin.write_bytes(BARE.encode() + b'description = "caf\xe9"\n')
    with pytest.raises(ValueError, match="^failed to parse manifest: I/O error reading manifest: "):
        q.AgentManifest.from_toml(str(latin))
    with pytest.raises(TypeError):
        q.AgentManifest.from_toml(path)  # a path object is refused


def test_governance_section_and_budget_range():
    g = q.GovernanceSection(posture="Supervised", max_budget_microdollars=5000000)
    assert repr(g) == ('GovernanceSection(posture=Some("Supervised"), constraints=None, '
                       'max_budget_microdollars=Some(5000000))')
    assert (g.posture, g.constraints, g.max_budget_microdollars) == ("Supervised", None, 5000000)
    big = q.GovernanceSection(max_budget_microdollars=2**63)
    m = q.AgentManifest("a", "1", "m", "C", governance=big)
    assert m.governance.max_budget_microdollars == 2**63
    assert m.to_agent_card().name == "a"
    with pytest.raises(RuntimeError) as info:
        m.to_toml()
    assert str(info.value) == ("failed to serialize manifest: TOML serialization failed: "
                               "out-of-range value for u64 type")
    top = q.AgentManifest("a", "1", "m", "C", governance=q.GovernanceSection(max_budget_microdollars=2**63 - 1))
    assert q.AgentManifest.from_toml_str(top.to_toml()).governance.max_budget_microdollars == 2**63 - 1
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            q.GovernanceSection(max_budget_microdollars=bad)
    assert q.GovernanceSection(max_budget_microdollars=2**64 - 1).max_budget_microdollars == 2**64 - 1


@pytest.mark.parametrize("kwargs, param", [
    ({"capabilities": "ab"}, "capabilities"),
    ({"tools": [1]}, "tools"),
    ({"models": {"a"}}, "models"),
    ({"governance": {"posture": "x"}}, "governance"),
    ({"description": 3}, "description"),
])
def test_wrong_argument_types(kwargs, param):
    with pytest.raises(TypeError) as info:
        q.AgentManifest("a", "1", "m", "C", **kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_getters_return_copies():
    m = q.AgentManifest("a", "1", "m", "C", tools=("t",), governance=q.GovernanceSection(posture="p"))
    m.tools.append("x")
    assert m.tools == ["t"]
    assert m.governance is not m.governance
    with pytest.raises(AttributeError):
        m.name = "b"


def test_agent_card():
    bare = q.AgentManifest.from_toml_str(BARE)
    card = bare.to_agent_card()
    assert (card.name, card.description, card.capabilities) == ("scout", "", [])
    assert UUID4.match(card.id) and bare.to_agent_card().id != card.id
    assert q._agent_card_metadata(card) == {"class_name": "Scout", "module": "pkg.scout", "version": "1.0"}
    full = q.AgentManifest("a", "2", "m", "C", description="d", capabilities=["x", "y", "x"], tools=["t"],
                           models=["g"], governance=q.GovernanceSection(constraints="c.toml", max_budget_microdollars=7))
    card = full.to_agent_card()
    assert (card.description, card.capabilities) == ("d", ["x", "y", "x"])
    meta = q._agent_card_metadata(card)
    assert meta == {"class_name": "C", "module": "m", "version": "2", "tools": ["t"], "models": ["g"],
                    "governance": {"constraints": "c.toml", "max_budget_microdollars": 7}}
    assert list(meta) == sorted(meta)
    with pytest.raises(TypeError):
        type("Sub", (q.AgentCard,), {})


def random_text(rng):
    pool = ['"', "\\", "\n", "\r", "\t", "'", "é", "漢", "😀", "\x01", "\x7f", " ", "#", "=", "[", "]", "a", "Z", "0"]
    return "".join(rng.choice(pool) for _ in range(rng.randrange(0, 12)))


def nonblank(rng):
    return "x" + random_text(rng)


def test_round_trip_of_random_field_values():
    rng = random.Random(31)
    for _ in range(400):
        gov = None
        if rng.random() < 0.6:
            gov = q.GovernanceSection(posture=rng.choice([None, random_text(rng)]),
                                      constraints=rng.choice([None, random_text(rng)]),
                                      max_budget_microdollars=rng.choice([None, 0, rng.randrange(2**63)]))
        m = q.AgentManifest(nonblank(rng), nonblank(rng), nonblank(rng), nonblank(rng),
                            description=rng.choice([None, random_text(rng)]),
                            capabilities=[random_text(rng) for _ in range(rng.randrange(4))],
                            tools=[random_text(rng) for _ in range(rng.randrange(4))],
                            models=[random_text(rng) for _ in range(rng.randrange(4))], governance=gov)
        text = m.to_toml()
        back = q.AgentManifest.from_toml_str(text)
        fields = ("name", "version", "module", "class_name", "description", "capabilities", "tools", "models")
        assert [getattr(back, f) for f in fields] == [getattr(m, f) for f in fields], text
        assert repr(back.governance) == repr(m.governance)
        assert tomllib.loads(text)["name"] == m.name
        app = q.AppManifest(nonblank(rng), nonblank(rng), description=rng.choice([None, random_text(rng)]),
                            agents=[random_text(rng) for _ in range(rng.randrange(4))])
        app_back = q.AppManifest.from_toml_str(app.to_toml())
        assert (app_back.name, app_back.version, app_back.description, app_back.agents) == \
            (app.name, app.version, app.description, app.agents)

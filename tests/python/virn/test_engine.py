"""VirnGovernanceEngine: construction from JSON, the repr, and the three
organisation lookups."""
import inspect
import json

import pytest

from virn_org import ACME, ACME_ADDRESSES
from quorvel import _quorvel as q

EMPTY = '{"org_id":"test","name":"Test","departments":[]}'


def test_signature_and_docs():
    assert str(inspect.signature(q.VirnGovernanceEngine)) == "(org_def_json)"
    doc = q.VirnGovernanceEngine.__doc__
    assert doc.startswith("Thread-safe VIRN governance engine.")
    assert "JSON" in doc and "no YAML" in doc
    assert q.VirnGovernanceEngine.get_node.__text_signature__ == "($self, address)"
    assert q.VirnGovernanceEngine.get_node_by_role_id.__text_signature__ == "($self, role_id)"
    assert q.VirnGovernanceEngine.resolve_role_id.__text_signature__ == "($self, identifier)"
    # The byte-for-byte match is documented, not only done.
    assert "byte for byte" in q.VirnGovernanceEngine.get_node.__doc__


def test_empty_organisation():
    engine = q.VirnGovernanceEngine(EMPTY)
    assert repr(engine) == str(engine) == "VirnGovernanceEngine(...)"
    assert engine.get_node("D1") is None
    assert engine.resolve_role_id("x") is None
    # By keyword, and as the array form of the definition.
    assert q.VirnGovernanceEngine(org_def_json='["o", "n", []]').get_node("D1-R1") is None


@pytest.mark.parametrize(
    "text, message",
    [
        ("org_id: test", "invalid JSON: "),  # YAML is not read
        ('{"org_id":"t","name":"T"}', "invalid JSON: missing field `departments`"),
        ('{"org_id":"t","name":"T","departments":[]} x', "invalid JSON: trailing characters"),
        ('["t", "T"]', "invalid JSON: invalid length 2"),
    ],
)
def test_definition_that_does_not_read(text, message):
    with pytest.raises(ValueError) as e:
        q.VirnGovernanceEngine(text)
    assert str(e.value).startswith(message)


def test_compile_errors_are_value_errors_with_the_engine_text():
    a = {"id": "a", "name": "A"}
    twice = {"org_id": "o", "name": "O", "departments": [{"id": "d", "name": "D", "head_role_id": "h", "roles": [a, a]}]}
    with pytest.raises(ValueError, match=r"^duplicate role ID: 'a'$"):
        q.VirnGovernanceEngine(json.dumps(twice))
    cycle = {
        "org_id": "o",
        "name": "O",
        "departments": [
            {
                "id": "d",
                "name": "D",
                "head_role_id": "h",
                "roles": [
                    {"id": "h", "name": "H"},
                    {"id": "a", "name": "A", "reports_to_role_id": "b"},
                    {"id": "b", "name": "B", "reports_to_role_id": "a"},
                ],
            }
        ],
    }
    with pytest.raises(ValueError, match=r"^cycle detected in reporting chain: "):
        q.VirnGovernanceEngine(json.dumps(cycle))


def test_argument_errors():
    with pytest.raises(TypeError) as e:
        q.VirnGovernanceEngine(b"{}")
    assert "org_def_json" in str(e.value) + "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(TypeError, match="org_def_json"):
        q.VirnGovernanceEngine()
    engine = q.VirnGovernanceEngine(EMPTY)
    with pytest.raises(TypeError, match="address"):
        engine.get_node()
    with pytest.raises(TypeError) as e:
        engine.get_node(1)
    assert e.value.__notes__ == ["while processing 'address'"]
    with pytest.raises(TypeError):
        engine.resolve_role_id("x", "y")


def test_get_node_copies_the_node(acme):
    node = acme.get_node("D1-R1")
    assert repr(node) == str(node) == "VirnOrgNode(address='D1-R1', name='CTO')"
    assert (node.address, node.name, node.node_id) == ("D1-R1", "CTO", "cto")
    assert node.parent_address is None
    assert node.children == ["D1-R1-R2", "D1-R1-R3", "D1-R1-T1-R1", "D1-R1-D1-R1"]
    assert (node.is_vacant, node.is_external) == (False, False)
    # Each read is a new list: changing it changes nothing.
    node.children.append("X")
    assert len(node.children) == 4
    leaf = acme.get_node("D1-R1-T1-R1-R2")
    assert leaf.children == [] and leaf.parent_address == "D1-R1-T1-R1"
    assert acme.get_node("D1-R1-R3").is_vacant is True
    for rid, address in ACME_ADDRESSES.items():
        assert acme.get_node(address).node_id == rid
        assert repr(acme.get_node_by_role_id(rid)) == repr(acme.get_node(address))


@pytest.mark.parametrize("text", ["d1-r1", "D01-R1", "D1-R1-R9", "D9-R1", "R1"])
def test_get_node_matches_the_text_byte_for_byte(acme, text):
    assert acme.get_node(text) is None


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "address: D/T/R address must not be empty"),
        ("D1 R1", "address: D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]"),
        ("D1-R1\u00e9", "address: D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]"),
        ("D" * 1025, "address: input exceeds 1024-char limit (len=1025)"),
        ("D1-R1\0", "address: input contains NUL byte (rejected)"),
        ("D" * 2000 + "\0", "address: input contains NUL byte (rejected)"),  # the NUL check comes first
        ("\u00e9" * 513, "address: input exceeds 1024-char limit (len=1026)"),  # bytes, not characters
    ],
)
def test_get_node_checks_the_address_shape(acme, text, message):
    with pytest.raises(ValueError) as e:
        acme.get_node(text)
    assert str(e.value) == message


def test_get_node_accepts_the_longest_allowed_text(acme):
    assert acme.get_node("D" * 1024) is None
    assert acme.get_node("a-Z_0:./") is None


def test_role_id_lookups_take_any_text(acme):
    assert acme.get_node_by_role_id("") is None
    assert acme.get_node_by_role_id("CTO") is None
    assert acme.get_node_by_role_id("D1-R1") is None  # an address is not a role id
    assert acme.get_node_by_role_id("x\0y") is None


@pytest.mark.parametrize(
    "identifier, expected",
    [
        ("D1-R1", "cto"),
        ("cto", "cto"),
        ("D1-R1-T1-R1-R2", "m1"),
        ("ops1", "ops1"),
        ("CTO", None),
        ("d1-r1", None),
        ("", None),
        (" D1-R1", None),
    ],
)
def test_resolve_role_id(acme, identifier, expected):
    assert acme.resolve_role_id(identifier) == expected
    assert acme.resolve_role_id(identifier=identifier) == expected


def test_quotes_stay_unescaped_in_reprs():
    definition = {
        "org_id": "o",
        "name": "O",
        "departments": [{"id": "d", "name": "D", "head_role_id": "h", "roles": [{"id": "h", "name": "it's \"x\""}]}],
    }
    node = q.VirnGovernanceEngine(json.dumps(definition)).get_node("D1-R1")
    assert repr(node) == "VirnOrgNode(address='D1-R1', name='it's \"x\"')"


def test_nodes_outlive_the_engine():
    engine = q.VirnGovernanceEngine(json.dumps(ACME))
    node = engine.get_node("D1-R1-T1-R1")
    del engine
    assert node.children == ["D1-R1-T1-R1-R2"]


def test_documented_contracts():
    # What callers are told and may rely on.
    assert "byte for byte" in q.VirnGovernanceEngine.get_node.__doc__
    assert "never compare equal" in q.TrustPostureLevel.__doc__
    for cls in (q.VirnOrgNode, q.VirnCompiledOrg, q.VirnRoleSummary, q.VirnGovernanceContext):
        assert "not escaped" in cls.__doc__

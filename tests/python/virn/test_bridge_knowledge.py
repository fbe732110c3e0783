"""VirnBridge and VirnKnowledgeItem: their constructors, path scopes and
tests, attributes and text forms."""
import inspect

import pytest

from quorvel import _quorvel as q


def test_signatures():
    assert str(inspect.signature(q.VirnBridge)) == (
        "(id, role_a_address, role_b_address, bridge_type='Standing', bilateral=True, "
        "max_classification='Confidential')")
    assert str(inspect.signature(q.VirnKnowledgeItem)) == (
        "(id, owner_address, classification, compartments=None, org_id='default', name=None, path=None, "
        "knowledge_type=None)")
    assert q.VirnBridge.path_allowed_for_read.__text_signature__ == "($self, path)"
    assert q.VirnBridge.is_usable.__text_signature__ == "($self)"


def test_a_constructed_bridge_is_active_approved_and_unscoped():
    b = q.VirnBridge("b1", "d1-r1", "D2-R1")
    assert (b.id, b.role_a_address, b.role_b_address) == ("b1", "D1-R1", "D2-R1")
    assert repr(b) == str(b) == "VirnBridge(id='b1', bilateral=true, active=true, status='approved')"
    assert b.bridge_type == "standing" and b.bilateral and b.active and not b.one_time_use
    assert b.approval_status.name == "approved"
    for attr in ("read_paths", "write_paths", "approved_by", "approved_at", "lca_address", "review_interval_days",
                 "last_reviewed_at"):
        assert getattr(b, attr) is None, attr
    assert b.is_usable() and not b.is_review_overdue() and not b.is_one_time_expired()
    one_way = q.VirnBridge("b2", "D1-R1", "D2-R1", bilateral=False)
    assert repr(one_way) == "VirnBridge(id='b2', bilateral=false, active=true, status='approved')"
    assert repr(q.VirnBridge("it's", "D1-R1", "D2-R1")).startswith("VirnBridge(id='it's',")


@pytest.mark.parametrize("given, read", [("SCOPED", "scoped"), ("Ad_Hoc", "ad_hoc"), ("adhoc", "ad_hoc"),
                                         ("standing", "standing")])
def test_bridge_types(given, read):
    assert q.VirnBridge("b", "D1-R1", "D2-R1", given).bridge_type == read


@pytest.mark.parametrize(
    "args, message",
    [
        (("b", "D1-R1", "D2-R1", "ad-hoc"), "unknown bridge type: 'ad-hoc'"),
        (("b", "D1", "D2-R1"), "Department (D) segment must be immediately followed by a Role (R) segment"),
        # The classification is looked at only once both addresses parsed.
        (("b", "D1-R1", "D2", "Standing", True, "bogus"), "Department (D)"),
        (("b", "D1-R1", "D2-R1", "Standing", True, "bogus"), "unknown classification level: 'bogus'"),
    ],
)
def test_bridge_refusals(args, message):
    with pytest.raises(ValueError) as e:
        q.VirnBridge(*args)
    assert message in str(e.value)


def test_bridge_argument_types():
    with pytest.raises(TypeError):
        q.VirnBridge("b", "D1-R1", "D2-R1", bilateral=1)
    with pytest.raises(TypeError):
        q.VirnBridge("b", "D1-R1")


def test_path_scopes_three_states():
    b = q.VirnBridge("b", "D1-R1", "D2-R1")
    # Unscoped: every path without a ".." piece.
    for path, allowed in [("anything/at/all", True), ("a/../b", False), ("..", False), ("a/.../b", True),
                          ("a/..b", True), ("a\\..\\b", True), ("", True)]:
        assert b.path_allowed_for_read(path) is allowed, path
        assert b.path_allowed_for_write(path) is allowed, path
    b.read_paths = []
    assert b.read_paths == [] and not b.path_allowed_for_read("docs/a")
    assert b.path_allowed_for_write("docs/a")  # the write scope is its own
    b.read_paths = ["docs/**"]
    assert b.path_allowed_for_read("docs/a/b.md")
    assert not b.path_allowed_for_read("docs")
    assert not b.path_allowed_for_read("docs/../secret")
    b.read_paths = None
    assert b.read_paths is None and b.path_allowed_for_read("x")
    b.write_paths = ("r/*", "r/*")
    assert b.write_paths == ["r/*", "r/*"]
    copy = b.write_paths
    copy.append("z")
    assert b.write_paths == ["r/*", "r/*"] and b.write_paths is not b.write_paths


@pytest.mark.parametrize(
    "pattern, path, allowed",
    [
        ("reports/*.csv", "reports/q1.csv", True),
        ("reports/*.csv", "reports/2024/q1.csv", False),
        ("**/*.csv", "reports/q1.csv", True),
        ("**/*.csv", "reports/2024/q1.csv", True),
        ("**/*.csv", "q1.csv", True),
        ("**", "", True),
        ("**/*", "", True),
        ("a?c", "abc", False),
        ("*a" * 25 + "b", "a" * 60, False),
        ("**a" * 25 + "b", "a" * 60, False),
    ],
)
def test_path_patterns(pattern, path, allowed):
    b = q.VirnBridge("b", "D1-R1", "D2-R1")
    b.read_paths = [pattern]
    assert b.path_allowed_for_read(path) is allowed


def test_scope_setter_refusals_keep_the_scope():
    b = q.VirnBridge("b", "D1-R1", "D2-R1")
    b.read_paths = ["/data/**"]
    for value, message in [("/data/**", "Can't extract `str` to `Vec`"),
                           (5, "'int' object is not an instance of 'Sequence'"),
                           (["ok", 3], "")]:
        with pytest.raises(TypeError) as e:
            b.read_paths = value
        assert message in str(e.value)
        assert "while processing 'paths'" in "".join(getattr(e.value, "__notes__", []))
        assert b.read_paths == ["/data/**"]
    with pytest.raises(AttributeError, match="property has no deleter"):
        del b.read_paths
    with pytest.raises(AttributeError):
        b.id = "x"


def test_knowledge_item():
    item = q.VirnKnowledgeItem("doc-1", "d1-r1", "Top_Secret", compartments=["b", "a", "b"])
    assert (item.id, item.owner_address, item.org_id) == ("doc-1", "D1-R1", "default")
    assert item.compartments == ["a", "b"]
    assert item.classification.name == "top_secret" and item.classification.value == 4
    assert item.classification is not item.classification
    assert item.path is None and item.knowledge_type is None
    assert repr(item) == str(item) == "VirnKnowledgeItem(id='doc-1', classification=4)"
    other = q.VirnKnowledgeItem("d'7", "D1-R1", "confidential", org_id="acme", name="N", path="", knowledge_type="")
    assert repr(other) == "VirnKnowledgeItem(id='d'7', classification=2)"
    assert (other.org_id, other.path, other.knowledge_type, other.compartments) == ("acme", "", "", [])
    assert not hasattr(other, "name")


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"owner_address": "D1"}, ValueError, "Department (D)"),
        ({"classification": "Top Secret"}, ValueError, "unknown classification level: 'Top Secret'"),
        ({"compartments": "ab"}, TypeError, "Can't extract `str` to `Vec`"),
        ({"org_id": None}, TypeError, ""),
        ({"path": 3}, TypeError, ""),
    ],
)
def test_knowledge_item_refusals(kwargs, error, message):
    args = {"id": "i", "owner_address": "D1-R1", "classification": "public", **kwargs}
    with pytest.raises(error) as e:
        q.VirnKnowledgeItem(**args)
    assert message in str(e.value)


def test_share_policy_class_is_registered_without_a_constructor():
    cls = q.VirnKnowledgeSharePolicy
    assert cls.__doc__ == "A policy authorizing cross-unit knowledge sharing."
    with pytest.raises(TypeError):
        cls()
    assert {"id", "time_window", "min_authority_level", "shared_classifications"} <= set(dir(cls))

"""StrictMode's pre-flight checks of a record against its model, its flag
that changes nothing, and the WriteScope value."""
import pytest

from quorvel import _quorvel as q

DC = q.DataClassification
FT = q.FieldType
PREFIX = "strict validation failed: query build error: strict mode validation failed: "


@pytest.fixture
def user():
    m = q.ModelDefinition("User", "users")
    m.field("id", FT.integer(), primary_key=True)
    m.field("name", FT.text(), required=True)
    m.field("age", FT.integer())
    m.field("score", FT.float())
    m.field("active", FT.boolean())
    m.field("meta", FT.json())
    m.auto_timestamps()
    return m


@pytest.fixture(autouse=True)
def flag_off():
    yield
    q.StrictMode.disable()


@pytest.mark.parametrize("data, problems", [
    ({"nam": "x"}, ["unknown field 'nam' on model 'User' (table 'users')",
                    "required field 'name' is missing on model 'User'"]),
    ({"name": "n", "age": 3.0}, ["type mismatch for field 'age': expected Integer, got Float"]),
    ({"name": 5, "active": 1, "meta": [1]}, [
        "type mismatch for field 'active': expected Boolean, got Integer",
        "type mismatch for field 'meta': expected Json, got Array",
        "type mismatch for field 'name': expected Text, got Integer"]),
    ({"name": "n", "created_at": "2024-01-01"}, [
        "field 'created_at' is auto-managed and cannot be set manually on model 'User'"]),
    ({}, ["required field 'name' is missing on model 'User'"]),
])
def test_validate_insert_reports_every_problem_in_order(user, data, problems):
    with pytest.raises(RuntimeError) as e:
        q.StrictMode.validate_insert(user, data)
    assert str(e.value) == PREFIX + "; ".join(problems)


@pytest.mark.parametrize("data", [
    {"name": "n"},
    {"name": None},  # null passes every type and counts as present
    {"name": "n", "score": 3, "meta": {"k": 1}, "id": 9},
    {"name": "n", "meta": "{}", "active": False},
])
def test_validate_insert_accepts(user, data):
    assert q.StrictMode.validate_insert(user, data) is None


@pytest.mark.parametrize("data, problems", [
    ({"id": 1}, ["cannot modify primary key field 'id' on model 'User'"]),
    ({"updated_at": "t", "zz": 1}, ["cannot modify auto-managed field 'updated_at' on model 'User'",
                                    "unknown field 'zz' on model 'User' (table 'users')"]),
    ({"age": "3"}, ["type mismatch for field 'age': expected Integer, got String"]),
])
def test_validate_update_refuses(user, data, problems):
    with pytest.raises(RuntimeError) as e:
        q.StrictMode.validate_update(user, data)
    assert str(e.value) == PREFIX + "; ".join(problems)


def test_validate_update_accepts_an_empty_patch_and_never_asks_for_required_fields(user):
    assert q.StrictMode.validate_update(user, {}) is None
    assert q.StrictMode.validate_update(model=user, data={"age": None, "score": 1.5}) is None


def test_the_flag_changes_nothing(user):
    assert q.StrictMode.is_enabled() is False
    messages = []
    for toggle, state in [(lambda: None, False), (q.StrictMode.enable, True), (q.StrictMode.disable, False)]:
        assert toggle() is None
        assert q.StrictMode.is_enabled() is state
        with pytest.raises(RuntimeError) as e:
            q.StrictMode.validate_insert(user, {"nam": "x"})
        messages.append(str(e.value))
    assert len(set(messages)) == 1


def test_strict_mode_argument_errors(user):
    with pytest.raises(TypeError):
        q.StrictMode()
    with pytest.raises(TypeError, match="not an instance of 'ModelDefinition'") as e:
        q.StrictMode.validate_insert({"name": "x"}, {"name": "x"})
    assert e.value.__notes__ == ["while processing 'model'"]
    for bad in ([("name", "x")], {1: "x"}, {"name": {1, 2}}):
        with pytest.raises(TypeError) as e:
            q.StrictMode.validate_update(user, bad)
        assert e.value.__notes__ == ["while processing 'data'"]
    with pytest.raises(TypeError):
        q.StrictMode.enable(True)


def test_write_scope_values_and_repr():
    empty = q.WriteScope()
    assert (empty.tenant_id, empty.classification) == (None, None)
    assert repr(empty) == "WriteScope(tenant_id=None, classification=None)"
    full = q.WriteScope(tenant_id="acme-001", classification=DC.pii())
    assert repr(full) == 'WriteScope(tenant_id=Some("acme-001"), classification=Some("PII"))'
    assert full.tenant_id == "acme-001"
    assert full.classification == DC.pii() and full.classification is not full.classification
    assert repr(q.WriteScope("", DC.highly_confidential())) == (
        'WriteScope(tenant_id=Some(""), classification=Some("HighlyConfidential"))')
    assert repr(q.WriteScope('a"b')) == 'WriteScope(tenant_id=Some("a\\"b"), classification=None)'


@pytest.mark.parametrize("kwargs, param", [
    ({"classification": "pii"}, "classification"),
    ({"classification": 3}, "classification"),
    ({"tenant_id": 7}, "tenant_id"),
])
def test_write_scope_refuses_wrong_types(kwargs, param):
    with pytest.raises(TypeError) as e:
        q.WriteScope(**kwargs)
    assert e.value.__notes__ == [f"while processing '{param}'"]

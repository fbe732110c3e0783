"""ModelDefinition, FieldDef and FieldType as a program uses them: building a
model in place, reading it back, the refusals that leave it untouched, and
validate()'s checks."""
import datetime
import re
import threading

import pytest

from quorvel import _quorvel as q

ModelDefinition, FieldType = q.ModelDefinition, q.FieldType

PATTERN_TAIL = ", must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars)"


def fingerprint_of(message):
    """The fingerprint inside an identifier refusal, checked for its shape."""
    found = re.search(r"\((len=(\d+)\+h=[0-9a-f]{8})" + re.escape(PATTERN_TAIL), message)
    assert found, message
    return found.group(1), int(found.group(2))


def user_model():
    m = ModelDefinition("User", "users")
    m.field("id", FieldType.integer(), primary_key=True)
    m.field("email", FieldType.text(), unique=True)
    return m


def names(m):
    return [f.name for f in m.fields]


# --- construction ----------------------------------------------------------

@pytest.mark.parametrize("table", ["a" * 63, "users_2024", "_t", "T9"])
def test_valid_tables_are_accepted(table):
    assert ModelDefinition("M", table).table_name == table


@pytest.mark.parametrize("table", ["a" * 64, "2users", "user-s", "user s", "usérs", "", "ü"])
def test_invalid_tables_are_refused_by_fingerprint_only(table):
    with pytest.raises(ValueError) as info:
        ModelDefinition("M", table)
    message = str(info.value)
    assert message.startswith("invalid SQL identifier: table name must be a valid SQL identifier (len=")
    _, length = fingerprint_of(message)
    assert length == len(table.encode())
    if table:
        assert table not in message


def test_table_rule_comes_before_name_rule():
    with pytest.raises(ValueError) as info:
        ModelDefinition("", "")
    assert str(info.value) == ("invalid SQL identifier: table name must be a valid SQL identifier "
                               "(len=0+h=23c53def" + PATTERN_TAIL)
    with pytest.raises(ValueError) as info:
        ModelDefinition("", "users")
    assert str(info.value) == "model definition error: model name must not be empty"


@pytest.mark.parametrize("args, kwargs, param", [
    ((1, "t"), {}, "name"),
    (("M", b"t"), {}, "table"),
    ((), {"name": "M", "table": None}, "table"),
])
def test_constructor_arguments_must_be_str(args, kwargs, param):
    with pytest.raises(TypeError) as info:
        ModelDefinition(*args, **kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_fresh_model_shows_its_defaults():
    m = ModelDefinition("Weird name é", "t")
    assert m.name == "Weird name é"
    assert m.table_name == "t"
    assert m.fields == []
    assert m.primary_key == "id"
    assert m.tenant_column == "tenant_id"
    assert m.row_classification_column == "classification_level"
    assert (m.is_multi_tenant, m.is_row_classified, m.has_soft_delete, m.has_auto_timestamps) == (False,) * 4
    assert type(m).__module__ == "builtins"
    assert ModelDefinition.is_row_classified.__doc__ == "Fail-closed: False unless explicitly declared."


@pytest.mark.parametrize("name, shown", [
    ('A"b', r'"A\"b"'),
    ("back\\slash", r'"back\\slash"'),
    ("t\tr\rn\n0\0", r'"t\tr\rn\n0\0"'),
    ("it's café", "\"it's café\""),
    ("e\u0301", r'"e\u{301}"'),
    ("\x1b[31m\u200b", r'"\u{1b}[31m\u{200b}"'),
])
def test_repr_quotes_the_name(name, shown):
    m = ModelDefinition(name, "t")
    assert repr(m) == f'ModelDefinition(name={shown}, table="t", fields=0)'
    assert str(m) == repr(m)
    m.field("id", FieldType.uuid(), primary_key=True)
    assert repr(m).endswith("fields=1)")


# --- field -----------------------------------------------------------------

@pytest.mark.parametrize("flags, pk, nullable, required", [
    ({"primary_key": True}, True, False, True),
    ({"primary_key": True, "nullable": True}, True, True, False),
    ({"nullable": True, "required": True}, False, False, True),
    ({"primary_key": True, "nullable": True, "required": True}, True, False, True),
    ({"nullable": True}, False, True, False),
    ({}, False, False, False),
])
def test_stored_key_nullable_and_required(flags, pk, nullable, required):
    m = ModelDefinition("M", "t")
    assert m.field("id", FieldType.integer(), **flags) is None
    (f,) = m.fields
    assert (f.is_primary_key, f.is_nullable, f.is_required) == (pk, nullable, required)


def test_other_flags_are_stored_as_given():
    m = ModelDefinition("M", "t")
    m.field("a", FieldType.text(), soft_delete=True, unique=True, index=True, allow_query_reference=True)
    m.field("b", FieldType.text())
    a, b = m.fields
    for field, expected in ((a, True), (b, False)):
        assert (field.is_soft_delete, field.is_unique, field.is_indexed, field.allows_query_reference) == \
            (expected,) * 4
        assert field.is_auto_managed is False
    assert m.has_soft_delete is True
    assert "fail-closed" in q.FieldDef.allows_query_reference.__doc__


def test_field_repr_and_type():
    m = ModelDefinition("M", "t")
    m.field("id", FieldType.text())
    (f,) = m.fields
    assert repr(f) == 'FieldDef(name="id", type="Text", pk=false)'
    assert str(f) == repr(f)
    assert repr(f.field_type) == "FieldType.text"
    m.field("key", FieldType.uuid(), primary_key=True)
    assert repr(m.fields[1]) == 'FieldDef(name="key", type="Uuid", pk=true)'


def test_references_become_a_dict_in_table_column_order():
    m = ModelDefinition("M", "t")
    m.field("owner", FieldType.integer(), references=("users", "id"))
    m.field("plain", FieldType.integer(), references=None)
    owner, plain = m.fields
    assert owner.references == {"table": "users", "column": "id"}
    assert list(owner.references) == ["table", "column"]
    assert owner.references is not owner.references
    assert plain.references is None


@pytest.mark.parametrize("name", ["a" * 64, "", "1a", "a-b", "a b", "naïve"])
def test_refused_field_names_change_nothing(name):
    m = user_model()
    before = repr(m.fields)
    with pytest.raises(ValueError) as info:
        m.field(name, FieldType.text())
    message = str(info.value)
    assert message.startswith("invalid SQL identifier: field name must be a valid SQL identifier (len=")
    assert fingerprint_of(message)[1] == len(name.encode())
    assert repr(m.fields) == before


def test_field_name_refusal_text_and_the_63_byte_limit():
    m = ModelDefinition("M", "t")
    with pytest.raises(ValueError) as info:
        m.field("a-b", FieldType.text())
    assert str(info.value) == ("invalid SQL identifier: field name must be a valid SQL identifier "
                               "(len=3+h=b2c40eb0" + PATTERN_TAIL)
    m.field("b" * 63, FieldType.text())
    assert names(m) == ["b" * 63]


@pytest.mark.parametrize("kwargs, param", [
    ({"references": ["users", "id"]}, "references"),
    ({"references": ("users", "id", "x")}, "references"),
    ({"references": ("users",)}, "references"),
    ({"references": ("users", 1)}, "references"),
    ({"references": "users.id"}, "references"),
    ({"primary_key": 1}, "primary_key"),
    ({"unique": "yes"}, "unique"),
    ({"allow_query_reference": 0}, "allow_query_reference"),
    ({"classification": "pii"}, "classification"),
    ({"classification": q.MaskingStrategy.hash()}, "classification"),
    ({"masking": q.DataClassification.pii()}, "masking"),
])
def test_wrong_argument_types_add_no_field(kwargs, param):
    m = user_model()
    with pytest.raises(TypeError) as info:
        m.field("extra", FieldType.text(), **kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]
    assert names(m) == ["id", "email"]


@pytest.mark.parametrize("field_type", ["text", FieldType, None, q.DataClassification.pii()])
def test_field_type_must_be_a_field_type(field_type):
    m = ModelDefinition("M", "t")
    with pytest.raises(TypeError) as info:
        m.field("a", field_type)
    assert "is not an instance of 'FieldType'" in str(info.value)
    assert info.value.__notes__ == ["while processing 'field_type'"]
    assert m.fields == []


def test_field_signature_and_positional_arguments():
    assert ModelDefinition.field.__text_signature__ == (
        "($self, name, field_type, primary_key=False, nullable=False, required=False, soft_delete=False, "
        "default_value=None, unique=False, index=False, references=None, classification=None, masking=None, "
        "allow_query_reference=False)")
    m = ModelDefinition("M", "t")
    m.field("id", FieldType.integer(), True, False, False, False, None, True, True, ("a", "b"),
            q.DataClassification.internal(), q.MaskingStrategy.redact(), True)
    (f,) = m.fields
    assert (f.is_primary_key, f.is_unique, f.is_indexed, f.allows_query_reference) == (True,) * 4
    assert f.references == {"table": "a", "column": "b"}
    with pytest.raises(TypeError):
        m.field("x")
    with pytest.raises(TypeError):
        m.field("x", FieldType.text(), colour="red")


def test_defaults_of_any_kind_are_accepted():
    m = ModelDefinition("M", "t")
    for i, default in enumerate([0, "x", 1.5, True, [1, 2], {"a": None}, datetime.date(2024, 1, 2),
                                 object(), {1: "non-str key"}, lambda: 1]):
        assert m.field(f"f{i}", FieldType.text(), default_value=default) is None
    assert len(m.fields) == 10


def test_same_name_twice_gives_two_entries_and_first_key_wins():
    m = ModelDefinition("M", "t")
    m.field("a", FieldType.integer(), primary_key=True)
    m.field("b", FieldType.integer(), primary_key=True)
    m.field("a", FieldType.text())
    assert names(m) == ["a", "b", "a"]
    assert m.primary_key == "a"


# --- the other builders ----------------------------------------------------

def test_soft_delete_appends_one_marker():
    m = user_model()
    assert m.soft_delete() is None
    m.soft_delete()
    assert names(m) == ["id", "email", "deleted_at"]
    marker = m.fields[-1]
    assert repr(marker) == 'FieldDef(name="deleted_at", type="Timestamp", pk=false)'
    assert (marker.is_nullable, marker.is_required, marker.is_soft_delete, marker.is_auto_managed) == \
        (True, False, True, False)
    assert m.has_soft_delete
    # Disabled is no removal.
    m.soft_delete(False)
    assert m.has_soft_delete and len(m.fields) == 3


def test_soft_delete_disabled_or_converting_an_existing_field():
    m = user_model()
    m.soft_delete(enabled=False)
    assert not m.has_soft_delete and len(m.fields) == 2
    m.field("deleted_at", FieldType.text(), required=True)
    m.soft_delete()
    assert len(m.fields) == 3
    converted = m.fields[2]
    assert (converted.is_soft_delete, converted.is_nullable, converted.is_required) == (True, True, False)
    assert repr(converted.field_type) == "FieldType.text"
    with pytest.raises(TypeError):
        m.soft_delete(1)


def test_auto_timestamps_keeps_an_existing_updated_at():
    m = user_model()
    m.field("updated_at", FieldType.text(), required=True)
    assert m.auto_timestamps() is None
    m.auto_timestamps()
    assert names(m) == ["id", "email", "updated_at", "created_at"]
    updated, created = m.fields[2], m.fields[3]
    assert updated.is_auto_managed and created.is_auto_managed
    assert updated.is_required and repr(updated.field_type) == "FieldType.text"
    assert repr(created) == 'FieldDef(name="created_at", type="Timestamp", pk=false)'
    assert (created.is_nullable, created.is_required) == (False, False)
    assert m.has_auto_timestamps


def test_tenant_and_row_classification_columns():
    m = user_model()
    m.multi_tenant_on("org_id")
    m.multi_tenant()
    assert (m.is_multi_tenant, m.tenant_column) == (True, "org_id")
    m.row_classified()
    assert (m.is_row_classified, m.row_classification_column) == (True, "classification_level")
    m.row_classified_on("level")
    assert m.row_classification_column == "level"
    fresh = user_model()
    fresh.multi_tenant()
    assert (fresh.is_multi_tenant, fresh.tenant_column) == (True, "tenant_id")


@pytest.mark.parametrize("method, context", [
    ("multi_tenant_on", "tenant column"),
    ("row_classified_on", "row classification column"),
])
@pytest.mark.parametrize("column", ["a b", "", "9x", "c" * 64])
def test_refused_columns_change_nothing(method, context, column):
    m = user_model()
    getattr(m, method)("first")
    with pytest.raises(ValueError) as info:
        getattr(m, method)(column)
    message = str(info.value)
    assert message.startswith(context + " must be a valid SQL identifier of at most 63 bytes "
                                        "(invalid SQL identifier: field name must be a valid SQL identifier (len=")
    assert message.endswith(PATTERN_TAIL + ")")
    assert fingerprint_of(message[:-1])[1] == len(column.encode())
    assert (m.tenant_column if method == "multi_tenant_on" else m.row_classification_column) == "first"


def test_pg_type_mode():
    m = user_model()
    assert m.pg_type_mode("native") is None
    assert m.pg_type_mode("any_compat") is None
    for mode in ["Native", "NATIVE", " native", "", 'any"compat']:
        with pytest.raises(ValueError) as info:
            m.pg_type_mode(mode)
        quoted = '"' + mode.replace('"', '\\"') + '"'
        assert str(info.value) == f'invalid pg_type_mode: {quoted} (expected "any_compat" or "native")'
    with pytest.raises(TypeError) as info:
        m.pg_type_mode(None)
    assert info.value.__notes__ == ["while processing 'mode'"]


def test_builders_return_none_and_refuse_surplus_arguments():
    m = user_model()
    for method in ("auto_timestamps", "multi_tenant", "row_classified", "validate"):
        with pytest.raises(TypeError):
            getattr(m, method)(1)
    assert len(m.fields) == 2 and not m.is_multi_tenant


# --- validate --------------------------------------------------------------

def model_with(name="Doc", fields=(("id", "integer", {"primary_key": True}),), build=()):
    m = ModelDefinition(name, "docs")
    for field_name, kind, flags in fields:
        m.field(field_name, getattr(FieldType, kind)(), **flags)
    for step, *args in build:
        getattr(m, step)(*args)
    return m


ID = ("id", "integer", {"primary_key": True})


@pytest.mark.parametrize("model, tail", [
    (lambda: model_with(fields=()), "model has no fields"),
    (lambda: model_with(fields=(("id", "integer", {}),)), "model must have a primary key field"),
    (lambda: model_with(fields=(ID, ("b", "text", {"primary_key": True}))),
     "model must have exactly one primary key"),
    (lambda: model_with(fields=(ID, ("a", "timestamp", {"soft_delete": True}),
                                ("b", "timestamp", {"soft_delete": True}))),
     "model must have at most one soft-delete column"),
    (lambda: model_with(build=[("multi_tenant_on", "org_id")]),
     'model "Doc" declares tenant column "org_id" but has no such field; declare it with .field("org_id", ...) '
     "or correct the name passed to .multi_tenant_on()"),
    (lambda: model_with(build=[("multi_tenant_on", "id")]),
     'model "Doc" names its primary key "id" as the tenant column; the tenant discriminator must be a separate '
     "field, or every row is its own tenant"),
    (lambda: model_with(build=[("row_classified",)]),
     'model "Doc" declares row classification column "classification_level" but has no such field; declare it '
     'with .field("classification_level", FieldType::Integer) or correct the name passed to .row_classified_on()'),
    (lambda: model_with(build=[("row_classified_on", "id")]),
     'model "Doc" names its primary key "id" as the row classification column; the classification level must be '
     "a separate field, or every row is its own classification"),
    (lambda: model_with(fields=(ID, ("level", "text", {})), build=[("row_classified_on", "level")]),
     'model "Doc" declares row classification column "level" as Text; it must be FieldType::Integer because it '
     "stores a sensitivity RANK (0..=5) compared with `<=`, and a non-integer column orders those levels wrongly"),
    (lambda: model_with(fields=(ID, ("t", "integer", {})),
                        build=[("multi_tenant_on", "t"), ("row_classified_on", "t")]),
     'model "Doc" names "t" as BOTH its tenant column and its row classification column; they must be separate '
     "fields, or the classification merge overwrites the tenant id and the row escapes its tenant scope"),
    (lambda: model_with(fields=(ID, ("owner", "integer", {"references": ("user-s", "id")}))),
     'invalid foreign key table name: "user-s" in field "owner" (must match [a-zA-Z_][a-zA-Z0-9_]*)'),
    (lambda: model_with(fields=(ID, ("owner", "integer", {"references": ("users", 'i"d\n')}))),
     'invalid foreign key column name: "i\\"d\\n" in field "owner" (must match [a-zA-Z_][a-zA-Z0-9_]*)'),
])
def test_validate_refusals(model, tail):
    m = model()
    before = (repr(m), repr(m.fields), m.tenant_column, m.row_classification_column)
    with pytest.raises(RuntimeError) as info:
        m.validate()
    assert str(info.value) == "model validation failed: model definition error: " + tail
    assert (repr(m), repr(m.fields), m.tenant_column, m.row_classification_column) == before


@pytest.mark.parametrize("name", ["Doc Model", "Dok-1", "Ünïcode"])
def test_names_the_constructor_takes_can_fail_validate(name):
    m = model_with(name=name)
    with pytest.raises(RuntimeError) as info:
        m.validate()
    message = str(info.value)
    assert message.startswith("model validation failed: model definition error: invalid model name (len=")
    assert message.endswith(") (must match [a-zA-Z_][a-zA-Z0-9_]*)")
    assert name not in message


def test_validate_accepts_a_complete_model():
    m = model_with(fields=(ID, ("org_id", "text", {}), ("level", "integer", {}),
                           ("owner", "integer", {"references": ("users", "id")})),
                   build=[("multi_tenant_on", "org_id"), ("row_classified_on", "level"), ("soft_delete",),
                          ("auto_timestamps",), ("pg_type_mode", "native")])
    assert m.validate() is None
    assert names(m) == ["id", "org_id", "level", "owner", "deleted_at", "created_at", "updated_at"]


# --- FieldType and FieldDef ------------------------------------------------

@pytest.mark.parametrize("make, shown, inside", [
    (FieldType.integer, "FieldType.integer", "Integer"),
    (FieldType.float, "FieldType.float", "Float"),
    (FieldType.real, "FieldType.float", "Float"),
    (FieldType.text, "FieldType.text", "Text"),
    (FieldType.boolean, "FieldType.boolean", "Boolean"),
    (FieldType.timestamp, "FieldType.timestamp", "Timestamp"),
    (FieldType.json, "FieldType.json", "Json"),
    (FieldType.uuid, "FieldType.uuid", "Uuid"),
])
def test_field_type_kinds(make, shown, inside):
    kind = make()
    assert repr(kind) == str(kind) == shown
    assert make.__text_signature__ == "()"
    m = ModelDefinition("M", "t")
    m.field("v", kind)
    assert repr(m.fields[0]) == f'FieldDef(name="v", type="{inside}", pk=false)'
    assert repr(m.fields[0].field_type) == shown
    with pytest.raises(TypeError):
        make(1)


def test_field_classes_have_no_constructor_and_compare_by_identity():
    for cls in (q.FieldDef, FieldType):
        with pytest.raises(TypeError):
            cls()
        assert cls.__module__ == "builtins"
    a, b = FieldType.text(), FieldType.text()
    assert a != b and a == a
    assert len({a, b}) == 2
    assert q.FieldDef.__doc__ == "Read-only metadata for a single model field (column)."
    assert FieldType.real.__doc__.endswith("Float column type (alias for `float()`).")
    assert "DOUBLE PRECISION" in FieldType.__doc__ and "TIMESTAMPTZ" in FieldType.__doc__


def test_fields_are_copies_taken_when_read():
    m = user_model()
    taken = m.fields
    m.field("later", FieldType.text())
    m.soft_delete()
    assert len(taken) == 2 and len(m.fields) == 4
    first, second = m.fields[0], m.fields[0]
    assert first is not second and first != second
    assert (first.name, first.is_primary_key, repr(first.field_type)) == \
        (second.name, second.is_primary_key, repr(second.field_type))
    assert first.field_type is not first.field_type


# --- holds -----------------------------------------------------------------

def test_a_default_whose_conversion_reenters_the_model_meets_the_hold():
    m = user_model()
    seen = []

    class Day(datetime.date):
        def isoformat(self):
            for attempt in (m.validate, lambda: m.fields, lambda: repr(m), lambda: m.multi_tenant()):
                try:
                    attempt()
                except RuntimeError as e:
                    seen.append(str(e))
            m.validate()
            return "2024-01-01"

    assert m.field("day", FieldType.timestamp(), default_value=Day(2024, 1, 1)) is None
    assert seen == ["Already mutably borrowed"] * 3 + ["Already borrowed"]
    assert names(m) == ["id", "email", "day"]
    assert not m.is_multi_tenant
    # Every hold was given up.
    m.multi_tenant_on("email")
    assert m.validate() is None


def test_threads_building_their_own_models_never_meet_a_hold():
    errors = []

    def build(worker):
        try:
            for i in range(200):
                m = ModelDefinition(f"M{worker}_{i}", f"t{worker}")
                m.field("id", FieldType.integer(), primary_key=True)
                m.field("org", FieldType.text(), default_value=str(i))
                m.multi_tenant_on("org")
                m.soft_delete()
                m.auto_timestamps()
                m.validate()
                assert len(m.fields) == 5 and repr(m).endswith("fields=5)")
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=build, args=(w,)) for w in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []

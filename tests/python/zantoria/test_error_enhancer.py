"""ErrorEnhancer.enhance: an error text sorted into a framework error kind by
its wording, then the framework's context and suggestion rules."""
import pytest

from quorvel import _quorvel as q

enhance = q.ErrorEnhancer.enhance
NOT_FOUND_FIX = "Check that the record exists before attempting to read/update/delete it."
URL_FIX = ("Check your database URL format. Examples: 'sqlite::memory:', "
           "'postgresql://user:password@localhost:5432/mydb'")
UPSERT_FIX = "Use upsert() instead of create() to handle duplicate key conflicts."
CONFLICT_FIX = "The operation conflicts with an existing record. Check unique constraints."
MARKER = "<redacted-by-redact_driver_error>"


def test_the_documented_example_and_its_key_order():
    out = enhance("query build error: unknown column 'nme'", "User", "users", None, ["id", "name", "email"])
    assert out == {
        "original_message": "query build error: query build error: unknown column 'nme'",
        "context": "model: User, table: users",
        "suggestion": "Did you mean column 'name'?",
    }
    assert list(out) == ["original_message", "context", "suggestion"]


@pytest.mark.parametrize("message, prefix, context, suggestion", [
    ("record not found", "not found: ", "no model/table context", NOT_FOUND_FIX),
    # The first test that holds wins.
    ("not found after duplicate", "not found: ", "no model/table context", NOT_FOUND_FIX),
    ("duplicate key in conflict", "conflict: ", "no additional context", UPSERT_FIX),
    ("a conflict happened", "conflict: ", "no additional context", CONFLICT_FIX),
    ("configuration missing", "configuration error: ", "configuration phase", None),
    ("bad url given", "configuration error: ", "configuration phase", URL_FIX),
    ("model definition has no primary key", "model definition error: ", "model definition phase",
     'Add a primary key field: model.field("id", FieldType::Integer, |f| f.primary_key())'),
    ("model definition with no fields", "model definition error: ", "model definition phase",
     "Add at least one field to the model definition."),
    # The tests are case-sensitive.
    ("the URL is odd", "query build error: ", "query build phase", None),
    ("Duplicate entry '1' for key 'PRIMARY'", "query build error: ", "query build phase", None),
    ("", "query build error: ", "query build phase", None),
    ("missing required field 'email'", "query build error: ", "query build phase",
     "Provide a value for 'email' in your data dict."),
    ("missing required field email", "query build error: ", "query build phase",
     "Provide a value for 'unknown' in your data dict."),
])
def test_categories_in_order_without_context(message, prefix, context, suggestion):
    # A driver's row value is redacted whatever the category.
    shown = {"Duplicate entry '1' for key 'PRIMARY'":
             "Duplicate entry '<redacted-by-redact_driver_error>' for key 'PRIMARY'"}.get(message, message)
    assert enhance(message) == {"original_message": prefix + shown, "context": context, "suggestion": suggestion}


@pytest.mark.parametrize("message, columns, suggestion", [
    ("unknown column 'nme'", None, None),
    ("unknown column 'nme'", [], None),
    ("unknown column 'name'", ["id", "name"], "Did you mean column 'name'?"),
    # Of two columns at the same distance the earlier wins.
    ("unknown column 'nam'", ["nabm", "name"], "Did you mean column 'nabm'?"),
    # Distance 3 from every column is too far.
    ("unknown column 'nme'", ["id", "email"], None),
    ("unknown field: emial", ("email",), "Did you mean column 'email'?"),
])
def test_did_you_mean(message, columns, suggestion):
    assert enhance(message, known_columns=columns)["suggestion"] == suggestion


def test_context_parts_and_the_sql_that_shows_nowhere():
    assert enhance("x not found", table="t")["context"] == "table: t"
    assert enhance("x not found", model="M")["context"] == "model: M"
    assert enhance("conflict", "M", "t")["context"] == "model: M, table: t"
    assert enhance("model definition bad", "M", "t")["context"] == "model: M"
    assert enhance("configuration", "M", "t")["context"] == "configuration phase"
    for message in ["record not found", "conflict", "url", "model definition", "unknown column 'nme'"]:
        args = (message, "User", "users")
        assert enhance(*args, sql="SELECT secret FROM users", known_columns=["name"]) == \
            enhance(*args, known_columns=["name"])


@pytest.mark.parametrize("message, secret", [
    ("duplicate key value violates unique constraint; Key (email)=(bob@x.io) already exists.", "bob@x.io"),
    ("conflict: Duplicate entry 'alice@x.com' for key 'email'", "alice@x.com"),
])
def test_conflict_row_values_are_masked(message, secret):
    out = enhance(message, "User", "users")
    assert secret not in repr(out)
    assert MARKER in out["original_message"]
    assert out["original_message"].startswith("conflict: ")


def test_argument_errors():
    with pytest.raises(TypeError):
        q.ErrorEnhancer()
    with pytest.raises(TypeError) as e:
        enhance("x", known_columns="id")
    assert e.value.__notes__ == ["while processing 'known_columns'"]
    for kwargs, name in [({"model": 1}, "model"), ({"table": b"t"}, "table"), ({"sql": 2}, "sql"),
                         ({"known_columns": ["a", 1]}, "known_columns")]:
        with pytest.raises(TypeError) as e:
            enhance("x", **kwargs)
        assert e.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        enhance(None)
    with pytest.raises(TypeError):
        enhance()

"""The single-record methods of ZantoriaExpress on every backend
(express_db): the row, None and flag results, soft delete and restore, the
tenant and write-scope rules, the deprecation warning of the tenant writes,
argument errors and the error texts under each method's own name."""
import json
import warnings

import pytest
from express_support import docs, make_express_db, model, notes, public_model, users
from quorvel import _quorvel as q

FT = q.FieldType
DC = q.DataClassification
DEPRECATION = ("ZantoriaExpress.{} is deprecated \u2014 use {} with a WriteScope: replace the trailing `tenant_id` "
               "argument with `WriteScope(tenant_id=...)`. Warns now, removed in 5.0.0. The two are already ONE "
               "implementation, so the migration is a rename plus a scope object, never a behaviour change "
               "(issue #2575).")
NO_UPDATABLE = ("query build error: no updatable fields provided: the patch named only tenant-identity or "
                "row-classification columns, neither of which an update may re-assign")


def orders():
    return public_model("Order", "orders", ("total", FT.integer()), tenant=True, soft=True)


@pytest.fixture
def ex(express_db):
    e = q.ZantoriaExpress(express_db.url)
    for m in (users(), notes(), orders(), docs()):
        e.register_model(m)
    yield e
    e.close()


def raised(fn, *args, exc=Exception):
    with pytest.raises(exc) as info:
        fn(*args)
    return info.value


def test_create_read_update_and_hard_delete(ex):
    row = ex.create("User", {"name": "Alice", "age": 30})
    assert isinstance(row["id"], int) and row["name"] == "Alice" and row["age"] == 30
    assert ex.read("User", row["id"]) == row
    assert ex.read("User", row["id"] + 1000) is None
    updated = ex.update("User", row["id"], {"age": 31})
    assert updated == {**row, "age": 31} and ex.read("User", row["id"]) == updated
    assert ex.delete("User", row["id"]) is True
    assert ex.delete("User", row["id"]) is False
    assert ex.read("User", row["id"], include_deleted=True) is None
    assert raised(ex.restore, "User", row["id"], exc=RuntimeError).args[0] == (
        "restore failed: query build error: restore requires a soft-delete column; model has none")


def test_soft_delete_and_restore(ex):
    row = ex.create("Note", {"body": "n"})
    assert ex.restore("Note", row["id"]) is False  # live rows are not restored
    assert [ex.delete("Note", row["id"]), ex.delete("Note", row["id"])] == [True, False]
    assert ex.read("Note", row["id"]) is None
    hidden = ex.read("Note", row["id"], include_deleted=True)
    assert hidden["body"] == "n" and hidden["deleted_at"] is not None
    # A NumPy boolean counts as a bool here as in the list methods.
    import numpy
    assert ex.read("Note", row["id"], include_deleted=numpy.bool_(True)) == hidden
    assert ex.read("Note", row["id"], include_deleted=numpy.bool_(False)) is None
    assert [ex.restore("Note", row["id"]), ex.restore("Note", row["id"])] == [True, False]
    assert ex.read("Note", row["id"])["deleted_at"] is None


def test_upsert_inserts_then_updates_and_reads_back(ex):
    first = ex.upsert("User", {"id": 7, "name": "a", "age": 1})
    assert first == {"id": 7, "name": "a", "age": 1}
    second = ex.upsert("User", {"id": 7, "name": "b", "age": 2})
    assert second == {"id": 7, "name": "b", "age": 2} and ex.read("User", 7) == second


def test_values_are_stored_literally(ex, express_db):
    hostile = "x'); DROP TABLE users;--"
    row = ex.create("User", {"name": hostile})
    assert ex.read("User", row["id"])["name"] == hostile
    assert ex.update("User", row["id"], {"name": hostile + "2"})["name"] == hostile + "2"
    if express_db.execute is not None:
        assert [r[0] for r in express_db.execute("SELECT name FROM users")] == [hostile + "2"]


def test_json_column_holds_json_text(ex, express_db):
    e = ex
    e.register_model(public_model("Cfg", "cfgs", ("meta", FT.json())))
    value = {"a": [1, 2, None], "b": "x'y"}
    row = e.create("Cfg", {"meta": value})
    stored = e.read("Cfg", row["id"])["meta"]
    assert json.loads(stored) == value
    assert json.loads(e.create("Cfg", {"meta": [1, "two"]})["meta"]) == [1, "two"]
    if express_db.execute is not None:
        raw = express_db.execute("SELECT meta FROM cfgs WHERE id = ?", (row["id"],))[0][0]
        assert (json.loads(raw) if isinstance(raw, str) else raw) == value


def test_unregistered_model_under_every_method_name(ex):
    scope = q.WriteScope(tenant_id="acme")
    calls = [
        ("create", ("Nope", {})), ("create_with_tenant", ("Nope", {}, "acme")),
        ("create_scoped", ("Nope", {}, True, scope)), ("read", ("Nope", 1)),
        ("read_with_tenant", ("Nope", 1, "acme")), ("update", ("Nope", 1, {"a": 1})),
        ("update_with_tenant", ("Nope", 1, {"a": 1}, "acme")), ("update_scoped", ("Nope", 1, {"a": 1}, scope)),
        ("delete", ("Nope", 1)), ("delete_with_tenant", ("Nope", 1, "acme")), ("restore", ("Nope", 1)),
        ("restore_with_tenant", ("Nope", 1, "acme")), ("upsert", ("Nope", {"id": 1})),
        ("upsert_with_tenant", ("Nope", {"id": 1}, "acme")), ("upsert_scoped", ("Nope", {"id": 1}, scope)),
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        for name, args in calls:
            e = raised(getattr(ex, name), *args, exc=RuntimeError)
            assert type(e) is RuntimeError and e.args[0] == f"{name} failed: not found: model not registered: Nope"


@pytest.mark.parametrize("name,args", [
    ("create", ("Order", {"total": 1})), ("read", ("Order", 1)), ("update", ("Order", 1, {"total": 2})),
    ("delete", ("Order", 1)), ("restore", ("Order", 1)), ("upsert", ("Order", {"id": 1, "total": 1})),
    ("read_with_tenant", ("Order", 1, "   ")), ("delete_with_tenant", ("Order", 1, "\t")),
    ("restore_with_tenant", ("Order", 1, "")), ("create_scoped", ("Order", {"total": 1}, True, q.WriteScope())),
    ("update_scoped", ("Order", 1, {"total": 2}, q.WriteScope(tenant_id="\u2003 "))),
])
def test_tenant_required_on_a_multi_tenant_model(ex, name, args):
    e = raised(getattr(ex, name), *args, exc=q.TenantRequiredError)
    assert e.model == "Order"
    assert str(e) == f"{name} failed: tenant required: model Order is multi-tenant but no tenant_id was provided"


def test_tenant_forms_write_and_confine_to_their_tenant(ex):
    with pytest.warns(DeprecationWarning) as caught:
        row = ex.create_with_tenant("Order", {"tenant_id": "other", "total": 1}, "acme")
    assert [str(w.message) for w in caught] == [DEPRECATION.format("create_with_tenant", "create_scoped")]
    assert row["tenant_id"] == "acme"
    key = row["id"]
    assert ex.read_with_tenant("Order", key, "acme") == row
    assert ex.read_with_tenant("Order", key, "other") is None
    assert ex.delete_with_tenant("Order", key, "other") is False
    assert ex.restore_with_tenant("Order", key, "other") is False
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        e = raised(ex.update_with_tenant, "Order", key, {"total": 9}, "other", exc=RuntimeError)
        assert e.args[0] == "update_with_tenant failed: not found: record not found after update in model Order"
        e = raised(ex.update_with_tenant, "Order", key, {"tenant_id": "other"}, "acme", exc=RuntimeError)
        assert e.args[0] == "update_with_tenant failed: " + NO_UPDATABLE
        moved = ex.update_with_tenant("Order", key, {"tenant_id": "other", "total": 5}, "acme")
    assert moved["tenant_id"] == "acme" and moved["total"] == 5
    assert ex.delete_with_tenant("Order", key, "acme") is True
    assert ex.restore_with_tenant("Order", key, "other") is False
    assert ex.restore_with_tenant("Order", key, "acme") is True
    assert ex.update_scoped("Order", key, {"total": 6}, q.WriteScope(tenant_id="acme"))["total"] == 6
    assert ex.delete_with_tenant("Order", key, "acme") is True
    assert ex.read_with_tenant("Order", key, "acme") is None


def test_tenant_on_a_plain_model_is_ignored_and_still_warns(ex):
    with pytest.warns(DeprecationWarning):
        row = ex.create_with_tenant("User", {"name": "a"}, "acme")
    assert ex.read_with_tenant("User", row["id"], "someone") == row
    assert "tenant_id" not in row


def test_upsert_under_a_tenant_never_takes_another_tenants_row(ex):
    scope = q.WriteScope(tenant_id="acme")
    row = ex.upsert_scoped("Order", {"id": 3, "total": 1, "tenant_id": "evil"}, scope)
    assert (row["id"], row["total"], row["tenant_id"]) == (3, 1, "acme")
    e = raised(ex.upsert_scoped, "Order", {"id": 3, "total": 2}, q.WriteScope(tenant_id="other"), exc=RuntimeError)
    assert e.args[0] == "upsert_scoped failed: not found: failed to read back upserted record with pk=3"
    assert ex.read_with_tenant("Order", 3, "acme")["total"] == 1


def test_a_warning_turned_error_writes_nothing(ex):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for name, args in [("upsert_with_tenant", ("Order", {"id": 1, "total": 1}, "acme")),
                           ("create_with_tenant", ("Order", {"id": 2, "total": 1}, "acme")),
                           ("update_with_tenant", ("Order", 1, {"total": 2}, "acme"))]:
            e = raised(getattr(ex, name), *args, exc=DeprecationWarning)
            assert str(e).startswith(f"ZantoriaExpress.{name} is deprecated")
        # Emitted before conversion: a data value that cannot convert never gets that far.
        raised(ex.create_with_tenant, "Order", {"total": object()}, "acme", exc=DeprecationWarning)
        assert ex.upsert_scoped("Order", {"id": 1, "total": 1}, q.WriteScope(tenant_id="acme"))["total"] == 1
    assert ex.read_with_tenant("Order", 2, "acme") is None


def test_row_classification(ex):
    e = raised(ex.create_scoped, "Doc", {"title": "t"}, True, q.WriteScope(tenant_id="t"),
               exc=q.RowClassificationRequiredError)
    assert e.model == "Doc" and str(e) == ("create_scoped failed: row classification required: model Doc is "
                                           "row-classified but no classification was provided")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        e = raised(ex.upsert_with_tenant, "Doc", {"id": 1, "title": "t"}, "t", exc=q.RowClassificationRequiredError)
    assert str(e).startswith("upsert_with_tenant failed: row classification required")
    pii = q.WriteScope(tenant_id="t", classification=DC.pii())
    row = ex.create_scoped("Doc", {"title": "t", "classification_level": 0}, False, pii)
    assert row["classification_level"] == 3
    gdpr = q.WriteScope(tenant_id="t", classification=DC.gdpr())
    assert ex.update_scoped("Doc", row["id"], {"title": "u"}, gdpr)["classification_level"] == 3
    e = raised(ex.update_scoped, "Doc", row["id"], {"classification_level": 0}, gdpr, exc=RuntimeError)
    assert e.args[0] == "update_scoped failed: " + NO_UPDATABLE
    assert ex.upsert_scoped("Doc", {"id": 50, "title": "x"}, gdpr)["classification_level"] == 4


@pytest.mark.parametrize("patch,text", [
    ({}, NO_UPDATABLE),
    ({"id": 5}, "query build error: column 'id' is not writable (primary key, auto-managed, or soft-delete)"),
])
def test_update_patch_refusals(ex, patch, text):
    row = ex.create("User", {"name": "a"})
    assert raised(ex.update, "User", row["id"], patch, exc=RuntimeError).args[0] == "update failed: " + text
    assert ex.read("User", row["id"]) == row


def test_update_with_an_unknown_column_names_it_by_fingerprint(ex):
    row = ex.create("User", {"name": "a"})
    e = raised(ex.update, "User", row["id"], {"secret_column": 1}, exc=RuntimeError)
    assert e.args[0].startswith("update failed: query build error: unknown column in update fields (")
    assert "secret_column" not in e.args[0]


def test_update_of_a_missing_row(ex):
    e = raised(ex.update, "User", 404, {"name": "b"}, exc=RuntimeError)
    assert e.args[0] == "update failed: not found: record not found after update in model User"


@pytest.mark.parametrize("name,args,param", [
    ("create", (1, {}), "model_name"),
    ("create", ("User", [("name", "a")]), "data"),
    ("create_with_tenant", ("Order", {}, None), "tenant_id"),
    ("create_scoped", ("User", {}, 1, q.WriteScope()), "validate"),
    ("create_scoped", ("User", {}, True, {"tenant_id": "t"}), "scope"),
    ("read", ("User", 1, None), "include_deleted"),
    ("read_with_tenant", ("User", 1, b"acme"), "tenant_id"),
    ("update", ("User", 1, None), "data"),
    ("upsert_scoped", ("User", {}, None), "scope"),
])
def test_argument_type_errors_name_the_argument(ex, name, args, param):
    e = raised(getattr(ex, name), *args, exc=TypeError)
    assert f"while processing '{param}'" in getattr(e, "__notes__", [])


def test_a_wrong_tenant_type_fails_before_the_warning(ex):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        raised(ex.create_with_tenant, "Order", {"total": 1}, None, exc=TypeError)


def test_argument_binding(ex):
    raised(ex.read, "User", exc=TypeError)
    raised(ex.create, "User", {}, {}, exc=TypeError)
    with pytest.raises(TypeError, match="tenant_id"):
        ex.delete("User", 1, tenant_id="x")
    row = ex.create(model_name="User", data={"name": "k"})
    assert ex.read(model_name="User", id=row["id"], include_deleted=False) == row
    assert q.ZantoriaExpress.read_with_tenant.__text_signature__ == (
        "($self, model_name, id, tenant_id, include_deleted=False)")
    assert q.ZantoriaExpress.create_scoped.__text_signature__ == "($self, model_name, data, validate, scope)"


def test_fail_closed_masking_for_unclassified_fields(ex):
    ex.register_model(model("Person", "people", ("email", FT.text())))
    row = ex.create("Person", {"email": "a@b.c"})
    assert row["email"] != "a@b.c"
    with q.with_caller_clearance(DC.highly_confidential()):
        assert ex.read("Person", row["id"])["email"] == "a@b.c"


def test_bytes_round_trip_on_sqlite_and_are_refused_by_a_server(express_db):
    # A SQLite column keeps a blob whatever its declared type; no field type
    # declares a binary column on a server, which would store another form.
    e = q.ZantoriaExpress(express_db.url)
    e.register_model(public_model("Blob", "blobs", ("data", FT.text()), ("meta", FT.json())))
    if express_db.kind in ("sqlite", "memory"):
        for value in (b"\x00\xff\x80", b"", b"plain"):
            row = e.create("Blob", {"data": value})
            assert type(row["data"]) is bytes and row["data"] == value
            assert e.read("Blob", row["id"])["data"] == value
            assert e.update("Blob", row["id"], {"data": value + b"!"})["data"] == value + b"!"
    else:
        row = e.create("Blob", {"data": "text"})
        refusals = [(e.create, ("Blob", {"data": b"\x00\xff"}), "create"),
                    (e.update, ("Blob", row["id"], {"meta": b"abc"}), "update"),
                    (e.upsert, ("Blob", {"id": 99, "data": b"x"}), "upsert")]
        for fn, args, name in refusals:
            field = "meta" if name == "update" else "data"
            assert raised(fn, *args, exc=RuntimeError).args[0] == (
                f"{name} failed: query build error: field '{field}' cannot hold bytes: no field type declares a "
                "binary column")
        assert e.read("Blob", row["id"]) == row and e.read("Blob", 99) is None
    e.close()


# The table lacks the model's optional "extra": a write that leaves it out is
# accepted by the server, and only the row it answers with needs the column.
# (SQLite reads a double-quoted name it cannot resolve as a text literal, so
# there the row comes back all the same.)
DRIFTED = [
    ("create", lambda e: e.create("Drift", {"id": 3, "name": "new"})),
    ("upsert", lambda e: e.upsert("Drift", {"id": 3, "name": "new"})),
    ("upsert", lambda e: e.upsert("Drift", {"id": 1, "name": "new"})),
    ("update", lambda e: e.update("Drift", 1, {"name": "new"})),
]


@pytest.fixture(params=["postgres", "mariadb"])
def server_db(request, tmp_path):
    d = make_express_db(request.param, tmp_path)
    yield d
    d.close()


@pytest.mark.parametrize("name, write", DRIFTED, ids=["create", "upsert-insert", "upsert-update", "update"])
def test_a_write_whose_row_cannot_be_read_back_writes_nothing(server_db, name, write):
    server_db.execute("CREATE TABLE drifts (id INTEGER PRIMARY KEY, name TEXT)")
    server_db.execute("INSERT INTO drifts (id, name) VALUES (1, 'old')")
    e = q.ZantoriaExpress(server_db.url, auto_migrate=False)  # which would add the column
    e.register_model(public_model("Drift", "drifts", ("name", FT.text()), ("extra", FT.text())))
    err = raised(write, e, exc=RuntimeError)
    assert err.args[0].startswith(f"{name} failed: database error: ")
    assert [tuple(r) for r in server_db.execute("SELECT id, name FROM drifts ORDER BY id")] == [(1, "old")]
    e.close()


def test_an_update_of_a_soft_deleted_row_writes_nothing(ex, express_db):
    row = ex.create("Note", {"body": "kept"})
    assert ex.delete("Note", row["id"]) is True
    hidden = ex.read("Note", row["id"], include_deleted=True)
    e = raised(ex.update, "Note", row["id"], {"body": "lost"}, exc=RuntimeError)
    assert e.args[0] == "update failed: not found: record not found after update in model Note"
    assert ex.read("Note", row["id"], include_deleted=True) == hidden
    if express_db.execute is not None:
        assert [r[0] for r in express_db.execute("SELECT body FROM notes")] == ["kept"]
    # Restored, the row takes the update.
    assert ex.restore("Note", row["id"]) is True
    assert ex.update("Note", row["id"], {"body": "new"})["body"] == "new"


def test_an_upsert_with_nothing_to_update_answers_with_the_stored_row(ex):
    ex.register_model(public_model("Key", "keys"))
    assert ex.upsert("Key", {"id": 4}) == {"id": 4}
    assert ex.upsert("Key", {"id": 4}) == {"id": 4}
    assert ex.list("Key") == [{"id": 4}]

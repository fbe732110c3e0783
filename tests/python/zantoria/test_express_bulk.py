"""The bulk methods of ZantoriaExpress on every backend (express_db): rows
and BulkResult dicts, the argument and element rules in conversion order,
the tenant and write-scope rules, the two deprecation warnings, the error
texts under each method's own name, and the all-or-nothing upsert under
concurrent callers."""
import json
import threading
import warnings

import pytest
from express_support import make_express_db, public_model, users, notes, docs
from quorvel import _quorvel as q

FT = q.FieldType
DC = q.DataClassification
F = q.FilterCondition


def orders():
    return public_model("Order", "orders", ("total", FT.integer()), tenant=True)


@pytest.fixture
def ex(express_db):
    e = q.ZantoriaExpress(express_db.url)
    for m in (users(), notes(), orders(), docs()):
        e.register_model(m)
    yield e
    e.close()


def raised(fn, *args, exc=Exception, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    return info.value


def result(op, model, n):
    return {"operation": op, "model": model, "attempted": n, "succeeded": n, "failed": 0, "first_error": None}


def assert_result(got, op, model, n):
    assert got == result(op, model, n) and list(got) == list(result(op, model, n))


def by_id(rows):
    return {r["id"]: r for r in rows}


def quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return fn(*args, **kwargs)


def test_bulk_create_returns_exactly_the_rows_it_inserted_in_input_order(ex):
    ex.bulk_create("User", [{"name": n} for n in ("old1", "old2", "old3")])
    rows = ex.bulk_create("User", [{"name": "z", "age": 2}, {"name": "a", "age": 1}])
    assert [(r["name"], r["age"]) for r in rows] == [("z", 2), ("a", 1)]
    assert all(type(r["id"]) is int for r in rows) and len({r["id"] for r in rows}) == 2
    assert len(ex.list("User")) == 5

    quiet(ex.bulk_create_with_tenant, "Order", [{"total": 1}], "other")
    mine = ex.bulk_create_scoped("Order", [{"total": 7, "tenant_id": "forged"}, {"total": 8}],
                                 q.WriteScope(tenant_id="t1"))
    assert [(r["tenant_id"], r["total"]) for r in mine] == [("t1", 7), ("t1", 8)]
    again = quiet(ex.bulk_create_with_tenant, "Order", [{"total": 9}], "t1")
    assert [(r["tenant_id"], r["total"]) for r in again] == [("t1", 9)]


class Row(dict):
    pass


def test_bulk_create_element_rules_and_empty_lists(ex):
    e = raised(ex.bulk_create, "User", [{"name": "a"}, 5], exc=TypeError)
    assert e.args[0] == "bulk_create items must be dicts" and not getattr(e, "__notes__", None)
    assert ex.list("User") == []
    e = raised(ex.bulk_create, "User", ({"name": "a"},), exc=TypeError)
    assert "while processing 'items'" in e.__notes__
    assert [r["name"] for r in ex.bulk_create("User", [Row(name="s1"), Row(name="s2")])] == ["s1", "s2"]
    # a failing element or patch is raised as its conversion raised it, without an argument note
    for fn, args, text in ((ex.bulk_create, ("User", [{"name": "ok"}, {1: "a"}]), "dict keys must be strings"),
                           (ex.bulk_upsert, ("User", [{"id": 9, "name": object()}]),
                            "cannot convert Python type 'object' to Quorvel Value"),
                           (ex.bulk_update, ("User", None, {1: "a"}), "dict keys must be strings")):
        e = raised(fn, *args, exc=TypeError)
        assert e.args[0] == text and not getattr(e, "__notes__", None)
    assert sorted(r["name"] for r in ex.list("User")) == ["s1", "s2"]
    assert raised(ex.bulk_create, "User", [], exc=RuntimeError).args[0] == (
        "bulk_create failed: query build error: bulk insert requires at least one item")
    e = raised(ex.bulk_create, "Order", [], exc=q.TenantRequiredError)
    assert e.args[0] == ("bulk_create failed: tenant required: model Order is multi-tenant but no tenant_id was "
                         "provided") and e.model == "Order"
    e = raised(ex.bulk_create, "User", [{"id": 50, "name": "k"}, {"name": "n"}], exc=RuntimeError)
    assert e.args[0].startswith(
        "bulk_create failed: query build error: bulk insert batch disagrees on the primary key: item 0 ")
    assert ex.read("User", 50) is None


@pytest.mark.parametrize("name,args", [
    ("bulk_create_with_tenant", ("User", [{}, 1], "t")),
    ("bulk_create_scoped", ("User", [1], q.WriteScope())),
    ("bulk_upsert", ("User", [{"id": 1}, "x"])),
    ("bulk_upsert_with_tenant", ("User", [None], "t")),
    ("bulk_upsert_scoped", ("User", [[("id", 1)]]), ),
])
def test_each_writer_refuses_a_non_dict_element_with_its_own_text(ex, name, args):
    kwargs = {"scope": q.WriteScope()} if name == "bulk_upsert_scoped" else {}
    e = raised(quiet, getattr(ex, name), *args, exc=TypeError, **kwargs)
    what = "items" if "create" in name else "records"
    assert e.args[0] == f"{name} {what} must be dicts"
    assert ex.list("User") == []


@pytest.mark.parametrize("name,args,kwargs,param", [
    ("bulk_create", (1, []), {}, "model_name"),
    ("bulk_create_with_tenant", ("User", [], None), {}, "tenant_id"),
    ("bulk_create_scoped", ("User", [], {"tenant_id": "t"}), {}, "scope"),
    ("bulk_update", ("User", "name", {"age": 1}), {}, "filter"),
    ("bulk_update", ("User", [{"age": 1}], {"age": 1}), {}, "filter"),
    ("bulk_update", ("User", None, [("age", 1)]), {}, "updates"),
    ("bulk_update_with_tenant", ("User", 3, None, {"age": 1}), {}, "tenant_id"),
    ("bulk_delete", ("User", None), {}, "filter"),
    ("bulk_delete_with_tenant", ("User", "t", None), {}, "filter"),
    ("bulk_upsert", ("User", ({"id": 1},)), {}, "records"),
    ("bulk_upsert", ("User", [{"id": 1}], "id"), {}, "conflict_columns"),
    ("bulk_upsert", ("User", [{"id": 1}], ["id", 2]), {}, "conflict_columns"),
    ("bulk_upsert_scoped", ("User", [{"id": 1}]), {"scope": None}, "scope"),
])
def test_argument_errors_name_the_argument(ex, name, args, kwargs, param):
    e = raised(getattr(ex, name), *args, exc=TypeError, **kwargs)
    assert f"while processing '{param}'" in getattr(e, "__notes__", [])
    assert ex.list("User") == []


def test_bulk_update_patch_filter_and_result(ex):
    ex.bulk_create("User", [{"name": n, "age": a} for n, a in (("a", 1), ("b", 5), ("c", 9))])
    assert_result(ex.bulk_update("User", [], {"age": 0}), "bulk_update", "User", 3)
    assert_result(ex.bulk_update("User", updates={"name": "all"}), "bulk_update", "User", 3)
    assert {r["age"] for r in ex.list("User")} == {0} and {r["name"] for r in ex.list("User")} == {"all"}
    ex.bulk_update("User", None, {"age": 4})
    ex.bulk_create("User", [{"name": "x", "age": 6}, {"name": "y", "age": 10}])
    # two conditions on one column narrow together, never widen
    got = ex.bulk_update("User", [F.gt("age", 5), F.lt("age", 8)], {"name": "mid"})
    assert_result(got, "bulk_update", "User", 1)
    assert sorted((r["name"], r["age"]) for r in ex.list("User") if r["name"] == "mid") == [("mid", 6)]
    assert_result(ex.bulk_update("User", [F.eq("age", 6), F.eq("age", 10)], {"age": 99}), "bulk_update", "User", 0)

    e = raised(ex.bulk_update, "User", [F.eq("age", 1)], exc=TypeError)
    assert e.args[0] == "bulk_update requires an updates dict"
    e = raised(ex.bulk_update_with_tenant, "User", "t", None, None, exc=TypeError)
    assert e.args[0] == "bulk_update_with_tenant requires an updates dict"
    e = raised(ex.bulk_update, "User", [5], exc=TypeError)  # the filter's error comes first
    assert "while processing 'filter'" in e.__notes__


def test_tenant_rules_of_update_and_delete(ex):
    quiet(ex.bulk_create_with_tenant, "Order", [{"total": 1}, {"total": 2}], "t1")
    quiet(ex.bulk_create_with_tenant, "Order", [{"total": 1}], "t2")
    for name in ("bulk_update", "bulk_delete"):
        args = ("Order", [F.eq("total", 1)]) + (({"total": 3},) if name == "bulk_update" else ())
        e = raised(getattr(ex, name), *args, exc=RuntimeError)
        assert not isinstance(e, q.TenantRequiredError)
        assert e.args[0] == (f"{name} failed: tenant required: `{name}` applies no tenant predicate and model Order "
                             f"is multi-tenant; call `{name}_with_tenant` with an explicit tenant_id")
    e = raised(ex.bulk_update_with_tenant, "Order", "t1", [F.eq("tenant_id", "x")], {"total": 1}, exc=RuntimeError)
    assert e.args[0] == (
        "bulk_update_with_tenant failed: query build error: filter-based update supplied 1 condition(s), none of "
        "which survives the tenant scope: every one names the guard column, which the resolved scope overwrites. "
        "The statement would widen from the rows named to every row of the tenant. Pass `None` as the filter if "
        "that is what was intended.")
    assert_result(ex.bulk_update_with_tenant("Order", "t1", None, {"total": 50}), "bulk_update", "Order", 2)
    assert sorted(r["total"] for r in ex.list_with_tenant("Order", "t2")) == [1]
    e = raised(ex.bulk_delete_with_tenant, "Order", "t1", [F.eq("tenant_id", "t1")], exc=RuntimeError)
    assert e.args[0] == ("bulk_delete_with_tenant failed: query build error: filter-based delete requires at least "
                         "one condition that the tenant scope does not overwrite")
    assert_result(ex.bulk_delete_with_tenant("Order", "t1", [F.eq("total", 50)]), "bulk_delete", "Order", 2)
    assert ex.list_with_tenant("Order", "t1") == [] and len(ex.list_with_tenant("Order", "t2")) == 1
    for fn, args in ((ex.bulk_update_with_tenant, ("Order", " \t", None, {"total": 1})),
                     (ex.bulk_delete_with_tenant, ("Order", "", [F.eq("total", 1)]))):
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # neither warns
            assert raised(fn, *args, exc=q.TenantRequiredError).model == "Order"
    # a single-tenant model ignores the tenant, blank or not
    ex.bulk_create("User", [{"name": "u", "age": 1}])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert_result(ex.bulk_update_with_tenant("User", "", None, {"age": 2}), "bulk_update", "User", 1)
        assert_result(ex.bulk_delete_with_tenant("User", "x", [F.eq("age", 2)]), "bulk_delete", "User", 1)


def test_bulk_delete_filter_rules_and_soft_delete(ex):
    assert raised(ex.bulk_delete, "User", [], exc=RuntimeError).args[0] == (
        "bulk_delete failed: query build error: filter-based delete requires at least one condition that the "
        "tenant scope does not overwrite")
    ex.bulk_create("User", [{"name": "a", "age": a} for a in (1, 5, 9)])
    assert_result(ex.bulk_delete("User", [F.gt("age", 2), F.lt("age", 8)]), "bulk_delete", "User", 1)
    assert sorted(r["age"] for r in ex.list("User")) == [1, 9]
    ex.bulk_create("Note", [{"body": "x"}, {"body": "x"}, {"body": "keep"}])
    assert_result(ex.bulk_delete("Note", [F.eq("body", "x")]), "bulk_delete", "Note", 2)
    assert_result(ex.bulk_delete("Note", [F.eq("body", "x")]), "bulk_delete", "Note", 0)
    assert [r["body"] for r in ex.list("Note")] == ["keep"]
    assert len(ex.list("Note", include_deleted=True)) == 3


def test_bulk_upsert_results_and_conflict_columns(ex):
    recs = [{"id": i, "name": f"n{i}", "age": i} for i in (1, 2, 3)]
    assert_result(ex.bulk_upsert("User", recs), "bulk_upsert", "User", 3)
    changed = [{**r, "age": r["age"] * 10} for r in recs]
    for cols in ([], ["id"], None):
        assert_result(ex.bulk_upsert("User", changed, cols), "bulk_upsert", "User", 3)
    assert sorted(r["age"] for r in ex.list("User")) == [10, 20, 30]
    assert raised(ex.bulk_upsert, "User", [], exc=RuntimeError).args[0] == (
        "bulk_upsert failed: query build error: bulk_upsert requires at least one record")
    e = raised(ex.bulk_upsert, "User", recs, ["email"], exc=RuntimeError)
    assert e.args[0] == ("bulk_upsert failed: query build error: bulk_upsert conflict_columns currently accept only "
                         "the primary key (id); non-PK conflict targets are not yet supported")

    orders = [{"id": i, "total": i} for i in (1, 2, 3)]
    assert_result(quiet(ex.bulk_upsert_with_tenant, "Order", orders, "t1"), "bulk_upsert", "Order", 3)
    assert_result(ex.bulk_upsert_scoped("Order", orders, scope=q.WriteScope(tenant_id="t1")),
                  "bulk_upsert", "Order", 3)
    assert raised(ex.bulk_upsert_scoped, "Order", orders, None, q.WriteScope(tenant_id="t1"),
                  exc=TypeError).args[0].endswith("takes from 2 to 3 positional arguments but 4 were given")
    e = raised(ex.bulk_upsert_scoped, "Order", [], scope=q.WriteScope(tenant_id="t1"), exc=RuntimeError)
    assert e.args[0] == "bulk_upsert_scoped failed: query build error: bulk_upsert requires at least one record"


def test_cross_tenant_key_rolls_the_whole_upsert_back(ex):
    ex.bulk_upsert_scoped("Order", [{"id": 2, "total": 2}], scope=q.WriteScope(tenant_id="t2"))
    batch = [{"id": 1, "total": 11}, {"id": 2, "total": 22}]
    for call in (lambda: quiet(ex.bulk_upsert_with_tenant, "Order", batch, "t1"),
                 lambda: ex.bulk_upsert_scoped("Order", batch, scope=q.WriteScope(tenant_id="t1"))):
        e = raised(call, exc=RuntimeError)
        name = "bulk_upsert_with_tenant" if "with_tenant" in e.args[0] else "bulk_upsert_scoped"
        assert e.args[0] == (
            f"{name} failed: not found: bulk upsert on model 'Order': the conflict guard refused the write for "
            "primary key 2 \u2014 no row with that primary key is visible under this tenant's scope, so nothing was "
            "created or updated. The whole batch is rolled back.")
        assert ex.list_with_tenant("Order", "t1") == []
        assert [(r["id"], r["total"]) for r in ex.list_with_tenant("Order", "t2")] == [(2, 2)]


def test_tenant_and_classification_rules_of_the_writers(ex):
    e = raised(ex.bulk_create, "Doc", [{"title": "t"}], exc=q.TenantRequiredError)
    assert e.model == "Doc"
    e = raised(ex.bulk_upsert, "Doc", [{"id": 1, "title": "t"}], exc=q.RowClassificationRequiredError)
    assert e.args[0] == ("bulk_upsert failed: row classification required: model Doc is row-classified but no "
                         "classification was provided") and e.model == "Doc"
    assert isinstance(raised(ex.bulk_create_scoped, "Doc", [{}], q.WriteScope(tenant_id="t"), exc=Exception),
                      q.RowClassificationRequiredError)
    assert isinstance(raised(ex.bulk_upsert_scoped, "Order", [{"id": 1}], scope=q.WriteScope(), exc=Exception),
                      q.TenantRequiredError)
    scope = q.WriteScope(tenant_id="t", classification=DC.pii())
    rows = ex.bulk_create_scoped("Doc", [{"title": "a", "classification_level": 0}], scope)
    assert rows[0]["tenant_id"] == "t" and rows[0]["classification_level"] != 0
    # a classification on a model that is not row-classified is ignored
    assert ex.bulk_create_scoped("User", [{"name": "c"}], scope)[0]["name"] == "c"
    assert raised(ex.bulk_create, "Nope", [], exc=RuntimeError).args[0] == (
        "bulk_create failed: not found: model not registered: Nope")
    assert raised(ex.bulk_upsert, "Nope", [], exc=RuntimeError).args[0] == (
        "bulk_upsert failed: query build error: bulk_upsert requires at least one record")
    assert raised(ex.bulk_update, "Nope", None, {"a": 1}, exc=RuntimeError).args[0] == (
        "bulk_update failed: not found: model not registered: Nope")


def test_deprecation_warnings_come_before_any_record_is_converted(ex):
    cases = [("bulk_create_with_tenant", "bulk_create_scoped", ("User", [1], "t")),
             ("bulk_upsert_with_tenant", "bulk_upsert_scoped", ("User", [1], "t"))]
    for name, replacement, args in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            e = raised(getattr(ex, name), *args, exc=DeprecationWarning)
        assert e.args[0].startswith(f"ZantoriaExpress.{name} is deprecated \u2014 use {replacement} with a "
                                    "WriteScope")
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            raised(getattr(ex, name), *args, exc=TypeError)
        assert [w.category for w in seen] == [DeprecationWarning]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # the tenant is read before the warning
        raised(ex.bulk_create_with_tenant, "User", [], None, exc=TypeError)
        raised(ex.bulk_upsert_with_tenant, "User", [], "t", "id", exc=TypeError)
    assert ex.list("User") == []


def test_signatures_and_keywords(ex):
    sigs = {"bulk_create": "($self, model_name, items)",
            "bulk_create_scoped": "($self, model_name, items, scope)",
            "bulk_update_with_tenant": "($self, model_name, tenant_id, filter=None, updates=None)",
            "bulk_delete": "($self, model_name, filter)",
            "bulk_upsert_with_tenant": "($self, model_name, records, tenant_id, conflict_columns=None)",
            "bulk_upsert_scoped": "($self, model_name, records, conflict_columns=None, *, scope)"}
    for name, sig in sigs.items():
        assert getattr(q.ZantoriaExpress, name).__text_signature__ == sig
    rows = ex.bulk_create(model_name="User", items=[{"name": "k", "age": 1}])
    assert_result(ex.bulk_update(model_name="User", updates={"age": 2}, filter=[F.eq("name", "k")]),
                  "bulk_update", "User", 1)
    assert_result(ex.bulk_delete(filter=[F.eq("id", rows[0]["id"])], model_name="User"), "bulk_delete", "User", 1)


def test_values_are_bound_by_type(express_db):
    e = q.ZantoriaExpress(express_db.url)
    e.register_model(public_model("Cfg", "cfgs", ("name", FT.text()), ("meta", FT.json())))
    hostile = "x'); DROP TABLE cfgs;--"
    metas = [{"a": [1, None], "b": "x'y"}, [1, "two"]]
    rows = e.bulk_create("Cfg", [{"name": hostile, "meta": m} for m in metas])
    assert [json.loads(r["meta"]) for r in rows] == metas and rows[0]["name"] == hostile
    e.bulk_upsert("Cfg", [{"id": rows[0]["id"], "name": hostile, "meta": {"k": [True]}}])
    assert json.loads(e.read("Cfg", rows[0]["id"])["meta"]) == {"k": [True]}
    if express_db.execute is not None:
        stored = dict(express_db.execute("SELECT id, meta FROM cfgs"))
        assert json.loads(stored[rows[1]["id"]]) == [1, "two"]
    if express_db.kind in ("sqlite", "memory"):
        blobs = e.bulk_create("Cfg", [{"name": b"\x00\xff"}, {"name": b""}])
        assert [r["name"] for r in blobs] == [b"\x00\xff", b""]
    else:
        e2 = raised(e.bulk_create, "Cfg", [{"name": "ok"}, {"name": b"\x00"}], exc=RuntimeError)
        assert e2.args[0] == ("bulk_create failed: query build error: field 'name' cannot hold bytes: no field type "
                              "declares a binary column")
        assert len(e.list("Cfg")) == 2
    e.close()


@pytest.fixture(params=["postgres", "mariadb"])
def server_db(request, tmp_path):
    d = make_express_db(request.param, tmp_path)
    yield d
    d.close()


def test_a_row_the_server_refuses_fails_the_upsert(server_db):
    # A server refuses a text in an integer column; the batch must fail whole,
    # never count the row or store a coerced value.
    express_db = server_db
    e = q.ZantoriaExpress(express_db.url)
    e.register_model(users())
    e.bulk_upsert("User", [{"id": 1, "name": "a", "age": 1}])
    batch = [{"id": 1, "name": "b", "age": 2}, {"id": 2, "name": "c", "age": "not a number"}]
    err = raised(e.bulk_upsert, "User", batch, exc=RuntimeError)
    assert err.args[0].startswith("bulk_upsert failed: ")
    assert [(r["id"], r["name"], r["age"]) for r in e.list("User")] == [(1, "a", 1)]
    e.close()


def open_transactions(db):
    if db.kind == "postgres":
        return db.execute("SELECT count(*) FROM pg_stat_activity WHERE state IN ('idle in transaction', "
                          "'idle in transaction (aborted)') AND datname = current_database()")[0][0]
    # The server's transactions, of this test's database alone.
    return db.execute("SELECT count(*) FROM information_schema.innodb_trx t JOIN information_schema.processlist p "
                      "ON p.id = t.trx_mysql_thread_id WHERE t.trx_mysql_thread_id <> CONNECTION_ID() "
                      "AND p.db = DATABASE()")[0][0]


def test_concurrent_upserts_are_all_or_nothing(server_db):
    express_db = server_db
    e = q.ZantoriaExpress(express_db.url)
    e.register_model(orders())
    e.bulk_upsert_scoped("Order", [{"id": 100, "total": -1}], scope=q.WriteScope(tenant_id="other"))
    keys = list(range(1, 9))
    versions, failures = {}, []

    def worker(t):
        scope = q.WriteScope(tenant_id="t1")
        for round_ in range(5):
            mine = [k for k in keys if (k + t + round_) % 2 == 0][:4]
            batch = [{"id": k, "total": t * 1000 + round_} for k in mine]
            foreign = round_ == 4 and t % 4 == 0
            if foreign:
                batch.append({"id": 100, "total": t})
            try:
                e.bulk_upsert_scoped("Order", batch, scope=scope)
                assert not foreign
            except RuntimeError as err:
                failures.append((t, round_, foreign, str(err)))
            for rec in batch:
                versions.setdefault(rec["id"], set()).add(rec["total"])

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(16)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert failures and all(f[2] and "conflict guard refused" in f[3] for f in failures)
    refused = {(t * 1000 + 4) for t, *_ in failures}
    rows = e.list_with_tenant("Order", "t1")
    assert rows and {r["id"] for r in rows} <= set(keys)
    for r in rows:
        assert r["total"] in versions[r["id"]] and r["total"] not in refused
    assert [(r["id"], r["total"]) for r in e.list_with_tenant("Order", "other")] == [(100, -1)]
    assert open_transactions(express_db) == 0
    e.close()


def test_a_batch_over_the_servers_packet_bound_is_split_and_lands_whole(tmp_path):
    # Few parameters, many bytes: one statement of these rows would be over
    # MariaDB's max_allowed_packet, which the server refuses.
    d = make_express_db("mariadb", tmp_path)
    try:
        packet = d.execute("SELECT @@max_allowed_packet")[0][0]
        text = q.FieldType.text()
        m = public_model("Blob", "blobs", ("body", text))
        e = q.ZantoriaExpressSync(d.url)
        e.register_model(m)
        size = 60000  # within a TEXT column
        rows = (packet // size) * 3 // 2 + 2
        made = e.bulk_create("Blob", [{"body": chr(97 + k % 26) * size} for k in range(rows)])
        assert [len(r["body"]) for r in made] == [size] * rows
        assert [r["body"][0] for r in made] == [chr(97 + k % 26) for k in range(rows)]
        assert d.execute("SELECT COUNT(*), SUM(LENGTH(body)) FROM blobs")[0] == (rows, rows * size)
        e.close()
    finally:
        d.close()


@pytest.mark.parametrize("cls", ["ZantoriaExpress", "ZantoriaExpressSync"])
def test_a_bulk_create_of_many_statements_stores_all_rows_in_order_or_none(express_db, cls):
    """A batch longer than one statement (SQLite runs it as statements of a
    fixed number of rows, the others under their parameter bounds) answers
    every row in item order with the values given, rows lacking an optional
    field included; a failure in a late statement leaves no row of the batch."""
    e = getattr(q, cls)(express_db.url)
    try:
        e.register_model(users())
        items = [{"name": f"u{i}"} if i % 3 else {"name": f"u{i}", "age": i} for i in range(1000)]
        rows = e.bulk_create("User", items)
        assert [(r["name"], r["age"]) for r in rows] == [(f"u{i}", None if i % 3 else i) for i in range(1000)]
        assert [r["id"] for r in rows] == sorted(r["id"] for r in rows) and len({r["id"] for r in rows}) == 1000
        taken = rows[-1]["id"]
        keyed = [{"id": taken + 1 + i, "name": f"k{i}"} for i in range(999)] + [{"id": taken, "name": "clash"}]
        with pytest.raises(Exception):
            e.bulk_create("User", keyed)
        assert e.count("User") == 1000
    finally:
        e.close()

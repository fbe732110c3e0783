"""ZantoriaExpress's read-many methods on every backend (express_db): list
with its paging, ordering and filters, count, count_by, sum_by and
aggregate, their tenant twins, argument conversion before any database
work, classified columns refused as query columns, and a count that waits
on a locked table with the interpreter lock released."""
import datetime
import threading
import time

import pytest
from express_support import MemoryDb, public_model
from pg_support import table_locked
from quorvel import _quorvel as q

FT = q.FieldType
DC = q.DataClassification
F = q.FilterCondition
Op = q.AggregateOp
Spec = q.AggregateSpec


def open_with(db, *models):
    ex = q.ZantoriaExpress(db.url)
    for m in models:
        ex.register_model(m)
    return ex


def seed(ex, db, model_name, table, rows):
    """Writes `rows` (dicts with the same keys) into `table`: from outside
    where the backend can be reached, else through the express object (a
    tenant through a write scope, a deletion mark by delete)."""
    if db.execute is None:
        for row in rows:
            row = dict(row)
            tenant, deleted = row.pop("tenant_id", None), row.pop("deleted_at", None)
            if tenant is None:
                ex.create(model_name, row)
            else:
                ex.create_scoped(model_name, row, False, q.WriteScope(tenant_id=tenant))
            if deleted is not None:
                assert ex.delete(model_name, row["id"]) is True
        return
    cols = list(rows[0])
    sql = f"INSERT INTO {table} ({', '.join(cols)}) VALUES ({', '.join('?' for _ in cols)})"
    for row in rows:
        db.execute(sql, tuple(row[c] for c in cols))


def users(db):
    ex = open_with(db, public_model("User", "users", ("name", FT.text()), ("age", FT.integer())))
    seed(ex, db, "User", "users",
         [{"id": i, "name": n, "age": a} for i, (n, a) in enumerate(
             [("ann", 31), ("bob", 17), ("cy", 25), ("dee", 44), ("eve", 19)], start=1)])
    return ex


def orders(db, tenant=False):
    ex = open_with(db, public_model("Order", "orders", ("status", FT.text()), ("amount", FT.integer()),
                                    ("price", FT.float()), tenant=tenant))
    rows = [("acme", "open", 10, 1.5), ("acme", "open", 5, 2.25), ("acme", None, 7, 0.5),
            ("zeta", "paid", 100, 4.0), ("zeta", "open", 1, 1.0)]
    seed(ex, db, "Order", "orders",
         [dict(id=i, status=s, amount=a, price=p, **({"tenant_id": t} if tenant else {}))
          for i, (t, s, a, p) in enumerate(rows, start=1)])
    return ex


def ages(rows):
    return [r["age"] for r in rows]


# ---------------------------------------------------------------------------
# list


def test_list_pages_and_orders(express_db):
    ex = users(express_db)
    assert ex.list("User", limit=0) == []
    assert sorted(ages(ex.list("User"))) == [17, 19, 25, 31, 44]
    assert ages(ex.list("User", order_by="age", limit=2, offset=1)) == [19, 25]
    assert ages(ex.list("User", order_by="age", limit=True)) == [17]

    class Index:
        def __index__(self):
            return 3

    assert ages(ex.list("User", order_by="age", offset=Index())) == [31, 44]
    row = ex.list("User", order_by="age", limit=1)[0]
    assert row == {"id": 2, "name": "bob", "age": 17}


@pytest.mark.parametrize("order_dir, descending", [
    ("desc", True), ("DESC", True), ("DeSc", True),
    ("descending", False), ("asc", False), ("", False), (None, False),
])
def test_order_dir_descends_only_for_desc_in_any_case(express_db, order_dir, descending):
    ex = users(express_db)
    got = ages(ex.list("User", order_by="age", order_dir=order_dir))
    assert got == sorted(got, reverse=descending) and len(got) == 5


def test_order_dir_without_order_by_changes_nothing(express_db):
    ex = users(express_db)
    assert sorted(ages(ex.list("User", order_dir="desc"))) == [17, 19, 25, 31, 44]


def test_several_filters_on_one_column_all_apply(express_db):
    ex = users(express_db)
    extra = [{"id": 10 + a, "name": f"u{a}", "age": a} for a in (18, 29, 30)]
    seed(ex, express_db, "User", "users", extra)
    both = [F.gt("age", 18), F.lt("age", 30)]
    assert sorted(ages(ex.list("User", both))) == [19, 25, 29]
    assert ex.count("User", both) == 3
    assert ex.count("User", [F.ne("age", 17), F.ne("age", 44), F.gte("age", 25)]) == 4  # 25 29 30 31
    assert ex.count_by("User", "name", [F.gte("age", 29), F.lte("age", 30)]) in (
        [{"count": 1, "name": "u29"}, {"count": 1, "name": "u30"}],
        [{"count": 1, "name": "u30"}, {"count": 1, "name": "u29"}])


def test_filter_operators_and_empty_filters(express_db):
    ex = users(express_db)
    assert ex.count("User", []) == ex.count("User", None) == ex.count("User") == 5
    assert sorted(ages(ex.list("User", []))) == sorted(ages(ex.list("User"))) == [17, 19, 25, 31, 44]
    cases = [
        ([F.eq("name", "cy")], [25]),
        ([F.in_list("name", ["ann", "eve", "nobody"])], [19, 31]),
        ([F.like("name", "%e%")], [19, 44]),
        ([F.is_null("age")], []),
        ([F.is_not_null("age"), F.lte("age", 19)], [17, 19]),
    ]
    for filters, want in cases:
        assert sorted(ages(ex.list("User", filters))) == want, filters


def test_injection_text_is_a_value_and_foreign_columns_are_refused_by_fingerprint(express_db):
    ex = users(express_db)
    evil = "x'); DROP TABLE users;--"
    seed(ex, express_db, "User", "users", [{"id": 99, "name": evil, "age": 1}])
    assert ex.list("User", [F.eq("name", evil)]) == [{"id": 99, "name": evil, "age": 1}]
    bad = 'age" ; DROP TABLE users;--'
    refusals = [
        (lambda: ex.list("User", [F.eq(bad, 1)]), "list failed: invalid filter operator: unknown column (len="),
        (lambda: ex.list("User", order_by=bad), "list failed: query build error: unknown column in ORDER BY (len="),
        (lambda: ex.count_by("User", bad), "count_by failed: query build error: unknown column in GROUP BY (len="),
        (lambda: ex.aggregate("User", [Spec(Op.count(), "*")], [bad]),
         "aggregate failed: query build error: unknown column in GROUP BY (len="),
        (lambda: ex.sum_by("User", bad, "name"), "sum_by failed: query build error: "),
    ]
    for call, prefix in refusals:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value).startswith(prefix) and "DROP" not in str(e.value), str(e.value)
    assert ex.count("User") == 6  # the table is still there, untouched


# ---------------------------------------------------------------------------
# argument conversion, before any database work


def test_limit_and_offset_conversion():
    ex = open_with(MemoryDb(), public_model("User", "users", ("age", FT.integer())))
    cases = [
        (dict(limit=2.5), TypeError, "limit"),
        (dict(offset=2.0), TypeError, "offset"),
        (dict(limit=2 ** 63), OverflowError, "limit"),
        (dict(limit="3"), TypeError, "limit"),
        (dict(include_deleted=1), TypeError, "include_deleted"),
        (dict(order_by=5), TypeError, "order_by"),
        (dict(order_dir=b"desc"), TypeError, "order_dir"),
    ]
    for kwargs, exc, param in cases:
        with pytest.raises(exc) as e:
            ex.list("User", **kwargs)
        assert f"while processing '{param}'" in e.value.__notes__, kwargs
    msgs = [
        (lambda: ex.list("Nope", offset=-1), "list failed: query build error: OFFSET must be non-negative, got -1"),
        (lambda: ex.list("Nope", limit=-1), "list failed: not found: model not registered: Nope"),
        (lambda: ex.list("User", limit=-1), "list failed: query build error: LIMIT must be non-negative, got -1"),
        (lambda: ex.list_with_tenant("User", "t", offset=-5),
         "list_with_tenant failed: query build error: OFFSET must be non-negative, got -5"),
    ]
    for call, text in msgs:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == text


@pytest.mark.parametrize("call, exc, text, param", [
    (lambda ex: ex.list("User", "age"), TypeError, "a str is not accepted as a sequence of items", "filters"),
    (lambda ex: ex.count("User", [{"age": 1}]), TypeError,
     "'dict' object is not an instance of 'FilterCondition'", "filters"),
    (lambda ex: ex.count("User", 5), TypeError, "'int' object is not an instance of 'Sequence'", "filters"),
    (lambda ex: ex.list_with_tenant("User", None), TypeError, None, "tenant_id"),
    (lambda ex: ex.count_with_tenant("User", 7), TypeError, None, "tenant_id"),
    (lambda ex: ex.count_by("User", ["age"]), TypeError, None, "group_by"),
    (lambda ex: ex.sum_by("User", None, "age"), TypeError, None, "field"),
    (lambda ex: ex.aggregate("User", [Spec(Op.count(), "*")], "age"), TypeError,
     "a str is not accepted as a sequence of items", "group_by"),
    (lambda ex: ex.aggregate("User", [Spec(Op.count(), "*")], ["age", 3]), TypeError,
     "'int' object is not an instance of 'str'", "group_by"),
    (lambda ex: ex.aggregate("User", "count", []), TypeError, "a str is not accepted as a sequence of items", "specs"),
    (lambda ex: ex.aggregate("User", [Op.count()], []), TypeError,
     "'AggregateOp' object is not an instance of 'AggregateSpec'", "specs"),
    # the tenant comes after group_by in the grouped twins
    (lambda ex: ex.count_by_with_tenant("User", "t", None), TypeError, None, "tenant_id"),
    (lambda ex: ex.aggregate_with_tenant("User", [Spec(Op.count(), "*")], [], None), TypeError, None, "tenant_id"),
])
def test_argument_refusals(call, exc, text, param):
    ex = open_with(MemoryDb(), public_model("User", "users", ("age", FT.integer())))
    with pytest.raises(exc) as e:
        call(ex)
    if text is not None:
        assert str(e.value) == text
    assert f"while processing '{param}'" in e.value.__notes__


def test_empty_specs_are_refused_before_the_model_is_looked_up():
    ex = q.ZantoriaExpress("sqlite::memory:")
    for call, text in [
        (lambda: ex.aggregate("Nope", [], []), "aggregate requires at least one AggregateSpec"),
        (lambda: ex.aggregate("Nope", (), ["x"], None), "aggregate requires at least one AggregateSpec"),
        (lambda: ex.aggregate_with_tenant("Nope", [], [], "t"),
         "aggregate_with_tenant requires at least one AggregateSpec"),
    ]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text
    # a conversion failure of a later argument still comes first
    with pytest.raises(TypeError):
        ex.aggregate("Nope", [], [], "status")


# ---------------------------------------------------------------------------
# grouped results


def test_count_by_keys_in_byte_order_with_one_null_group(express_db):
    ex = orders(express_db)
    by_status = ex.count_by("Order", "status")
    assert all(list(d) == ["count", "status"] for d in by_status)
    assert sorted(by_status, key=lambda d: str(d["status"])) == [
        {"count": 1, "status": None}, {"count": 3, "status": "open"}, {"count": 1, "status": "paid"}]
    by_amount = ex.count_by("Order", "amount", [F.lt("amount", 8)])
    assert all(list(d) == ["amount", "count"] for d in by_amount)
    assert sorted(d["amount"] for d in by_amount) == [1, 5, 7]
    assert all(type(d["amount"]) is int and type(d["count"]) is int for d in by_amount)


def test_sum_by_keeps_the_column_kind(express_db):
    ex = orders(express_db)
    ints = {d["status"]: d["sum"] for d in ex.sum_by("Order", "amount", "status")}
    assert ints == {"open": 16, "paid": 100, None: 7}
    assert all(type(v) is int for v in ints.values())
    floats = {d["status"]: d["sum"] for d in ex.sum_by("Order", "price", "status")}
    assert floats == {"open": 4.75, "paid": 4.0, None: 0.5}
    assert all(type(v) is float for v in floats.values())
    assert all(list(d) == ["status", "sum"] for d in ex.sum_by("Order", "price", "status"))


def test_aggregate_outputs_names_and_groups(express_db):
    ex = orders(express_db)
    specs = [Spec(Op.count(), "*"), Spec(Op.sum(), "amount"), Spec(Op.avg(), "amount", "mean"),
             Spec(Op.min(), "price"), Spec(Op.max(), "status")]
    (whole,) = ex.aggregate("Order", specs, [])
    assert list(whole) == ["count_star", "max_status", "mean", "min_price", "sum_amount"]
    assert whole == {"count_star": 5, "sum_amount": 123, "mean": 24.6, "min_price": 0.5, "max_status": "paid"}
    assert type(whole["mean"]) is float
    grouped = ex.aggregate("Order", [Spec(Op.count(), "id", "n")], ("status", "amount"), [F.gte("amount", 5)])
    assert all(list(d) == ["amount", "n", "status"] for d in grouped)
    assert sorted(grouped, key=lambda d: d["amount"]) == [
        {"amount": 5, "n": 1, "status": "open"}, {"amount": 7, "n": 1, "status": None},
        {"amount": 10, "n": 1, "status": "open"}, {"amount": 100, "n": 1, "status": "paid"}]


def test_aggregate_over_no_rows_gives_one_row(express_db):
    ex = open_with(express_db, public_model("Order", "orders", ("amount", FT.integer())))
    assert ex.aggregate("Order", [Spec(Op.count(), "*"), Spec(Op.sum(), "amount")], []) == [
        {"count_star": 0, "sum_amount": None}]
    assert ex.aggregate("Order", [Spec(Op.count(), "*")], ["amount"]) == []


@pytest.mark.parametrize("call, text", [
    (lambda ex: ex.count_by("Order", "count"), 'query build error: duplicate output column name in aggregate '
                                               'SELECT list: "count"'),
    (lambda ex: ex.aggregate("Order", [Spec(Op.sum(), "amount", "x"), Spec(Op.max(), "amount", "x")], []),
     'query build error: duplicate output column name in aggregate SELECT list: "x"'),
    (lambda ex: ex.aggregate("Order", [Spec(Op.sum(), "*")], []), "query build error: "),
    (lambda ex: ex.aggregate("Order", [Spec(Op.max(), "amount", "not an identifier")], []), "query build error: "),
])
def test_grouped_query_build_errors(call, text):
    ex = open_with(MemoryDb(),
                   public_model("Order", "orders", ("amount", FT.integer()), ("count", FT.integer())))
    with pytest.raises(RuntimeError) as e:
        call(ex)
    op = "count_by" if "duplicate" in text and '"count"' in text else "aggregate"
    assert str(e.value).startswith(f"{op} failed: {text}"), str(e.value)


def test_soft_deleted_rows(express_db):
    ex = open_with(express_db, public_model("Task", "tasks", ("status", FT.text()), soft=True))
    gone = datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)
    seed(ex, express_db, "Task", "tasks", [{"id": 1, "status": "a", "deleted_at": None},
                                           {"id": 2, "status": "a", "deleted_at": gone},
                                           {"id": 3, "status": "b", "deleted_at": None}])
    assert sorted(r["id"] for r in ex.list("Task")) == [1, 3]
    assert sorted(r["id"] for r in ex.list("Task", include_deleted=True)) == [1, 2, 3]
    assert (ex.count("Task"), ex.count("Task", include_deleted=True)) == (2, 3)
    import numpy  # a NumPy boolean counts as a flag
    assert ex.count_with_tenant("Task", "t", None, numpy.bool_(True)) == 3
    assert len(ex.list("Task", include_deleted=numpy.bool_(False))) == 2
    assert sorted((d["status"], d["count"]) for d in ex.count_by("Task", "status")) == [("a", 1), ("b", 1)]
    assert ex.aggregate("Task", [Spec(Op.count(), "*")], []) == [{"count_star": 2}]


# ---------------------------------------------------------------------------
# tenants


def test_tenant_twins_confine_to_one_tenant(express_db):
    ex = orders(express_db, tenant=True)
    for call, op in [(lambda: ex.count("Order"), "count"), (lambda: ex.list("Order"), "list"),
                     (lambda: ex.count_by("Order", "status"), "count_by"),
                     (lambda: ex.count_with_tenant("Order", " \t\u3000"), "count_with_tenant"),
                     (lambda: ex.sum_by_with_tenant("Order", "amount", "status", ""), "sum_by_with_tenant")]:
        with pytest.raises(q.TenantRequiredError) as e:
            call()
        assert str(e.value) == (f"{op} failed: tenant required: model Order is multi-tenant but no tenant_id "
                                "was provided")
        assert e.value.model == "Order"
    assert ex.count_with_tenant("Order", "acme") == 3
    assert ex.count_with_tenant("Order", "acme", [F.eq("status", "open")]) == 2
    assert {r["tenant_id"] for r in ex.list_with_tenant("Order", "zeta")} == {"zeta"}
    assert [r["amount"] for r in ex.list_with_tenant("Order", "acme", None, "amount", "desc", 2)] == [10, 7]
    assert sorted(ex.count_by_with_tenant("Order", "status", "zeta"), key=lambda d: d["status"]) == [
        {"count": 1, "status": "open"}, {"count": 1, "status": "paid"}]
    assert {d["status"]: d["sum"] for d in ex.sum_by_with_tenant("Order", "amount", "status", "acme")} == {
        "open": 15, None: 7}
    assert ex.aggregate_with_tenant("Order", [Spec(Op.sum(), "amount", "total")], [], "zeta") == [{"total": 101}]
    assert ex.count_with_tenant("Order", "nobody") == 0


def test_tenant_is_ignored_on_a_single_tenant_model(express_db):
    ex = orders(express_db)
    assert ex.count_with_tenant("Order", "anything") == ex.count("Order") == 5
    assert len(ex.list_with_tenant("Order", "")) == 5


# ---------------------------------------------------------------------------
# classification


def classified_people():
    m = q.ModelDefinition("Person", "people")
    m.field("id", FT.integer(), primary_key=True, classification=DC.public())
    m.field("team", FT.text(), nullable=True, classification=DC.public())
    m.field("email", FT.text(), nullable=True, classification=DC.pii())
    m.field("salary", FT.integer(), nullable=True, classification=DC.pii(), allow_query_reference=True)
    return m


def test_classified_columns_are_refused_as_query_columns_above_the_clearance(express_db):
    ex = open_with(express_db, classified_people())
    seed(ex, express_db, "Person", "people", [{"id": 1, "team": "a", "email": "a@x.io", "salary": 10},
                                              {"id": 2, "team": "a", "email": "b@x.io", "salary": 30}])
    refused = [
        lambda: ex.count_by("Person", "email"),
        lambda: ex.list("Person", order_by="email"),
        lambda: ex.count("Person", [F.gt("email", "a")]),
        lambda: ex.aggregate("Person", [Spec(Op.max(), "email", "e")], []),
        lambda: ex.sum_by("Person", "email", "team"),
    ]
    for call in refused:
        with pytest.raises(RuntimeError) as e:
            call()
        assert "failed: classified column refused: model Person" in str(e.value)
        assert "email" not in str(e.value)
    # allowed for query use, still masked in what comes back
    (row,) = ex.aggregate("Person", [Spec(Op.max(), "salary", "top")], ["team"])
    assert row == {"team": "a", "top": "[REDACTED]"}
    listed = ex.list("Person", order_by="salary", order_dir="desc")
    assert [(r["id"], r["salary"], r["email"]) for r in listed] == [(2, "[REDACTED]", "[REDACTED]"),
                                                                    (1, "[REDACTED]", "[REDACTED]")]
    assert ex.count("Person", [F.gt("salary", 20)]) == 1
    with q.with_caller_clearance(DC.pii()):
        assert ex.count_by("Person", "email", [F.gt("email", "a")]) != []
        assert ex.aggregate("Person", [Spec(Op.max(), "salary", "top")], ["team"]) == [{"team": "a", "top": 30}]
        assert ex.aggregate("Person", [Spec(Op.max(), "email", "e")], []) == [{"e": "b@x.io"}]


def test_an_aggregate_alias_never_unmasks(express_db):
    m = classified_people()
    m.field("contact", FT.text(), nullable=True, classification=DC.pii(), allow_query_reference=True)
    ex = open_with(express_db, m)
    seed(ex, express_db, "Person", "people", [{"id": 1, "team": "a", "contact": "zed@x.io"}])
    # whatever the output is called, even the name of a public column
    for alias in ("e", "id", None):
        (row,) = ex.aggregate("Person", [Spec(Op.max(), "contact", alias)], [])
        assert list(row.values()) == ["[REDACTED]"]
    with q.with_caller_clearance(DC.pii()):
        assert ex.aggregate("Person", [Spec(Op.max(), "contact", "e")], []) == [{"e": "zed@x.io"}]


# ---------------------------------------------------------------------------
# the interpreter lock


def test_count_behind_a_locked_table_leaves_python_running(make_db):
    pg = make_db("postgres")
    ex = open_with(pg, public_model("User", "users", ("age", FT.integer())))
    seed(ex, pg, "User", "users", [{"id": 1, "age": 3}, {"id": 2, "age": 4}])
    holder = pg.connect()
    # Should the wait hold the interpreter lock, nothing here could release
    # the table: the server ends the holder's session instead of the test hanging.
    holder.execute("SET idle_in_transaction_session_timeout = '5s'")
    holder.execute("LOCK TABLE users IN ACCESS EXCLUSIVE MODE")  # held until the rollback
    ticks = [0]
    stop = threading.Event()
    seen = {}

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.001)

    def release_later():
        time.sleep(0.2)
        start = ticks[0]
        time.sleep(0.4)
        seen["ticks"] = ticks[0] - start
        try:
            ex.register_model(public_model("Other", "others"))
        except RuntimeError as e:  # the waiting count holds its shared borrow
            seen["register"] = str(e)
        holder.rollback()

    ticker = threading.Thread(target=tick, daemon=True)
    releaser = threading.Thread(target=release_later, daemon=True)
    ticker.start()
    releaser.start()
    try:
        began = time.monotonic()
        assert ex.count("User") == 2  # on this thread, waiting for the lock
        waited = time.monotonic() - began
    finally:
        stop.set()
        releaser.join(10)
        holder.close()
    assert waited >= 0.5
    assert seen.get("ticks", 0) > 50, seen  # the ticker ran all the while
    assert seen.get("register") == "Already borrowed"


@pytest.mark.parametrize("name, signature", [
    ("list", "($self, model_name, filters=None, order_by=None, order_dir=None, limit=None, offset=None, "
             "include_deleted=False)"),
    ("list_with_tenant", "($self, model_name, tenant_id, filters=None, order_by=None, order_dir=None, limit=None, "
                         "offset=None, include_deleted=False)"),
    ("count", "($self, model_name, filters=None, include_deleted=False)"),
    ("count_with_tenant", "($self, model_name, tenant_id, filters=None, include_deleted=False)"),
    ("count_by", "($self, model_name, group_by, filters=None)"),
    ("count_by_with_tenant", "($self, model_name, group_by, tenant_id, filters=None)"),
    ("sum_by", "($self, model_name, field, group_by, filters=None)"),
    ("sum_by_with_tenant", "($self, model_name, field, group_by, tenant_id, filters=None)"),
    ("aggregate", "($self, model_name, specs, group_by, filters=None)"),
    ("aggregate_with_tenant", "($self, model_name, specs, group_by, tenant_id, filters=None)"),
])
def test_method_signatures_bind_by_position_and_name(name, signature):
    method = getattr(q.ZantoriaExpress, name)
    assert method.__text_signature__ == signature
    ex = q.ZantoriaExpress("sqlite::memory:")
    with pytest.raises(TypeError) as e:
        getattr(ex, name)("User", no_such_argument=1)
    assert "no_such_argument" in str(e.value)


def test_group_values_come_back_in_their_field_type(express_db):
    ex = open_with(express_db, public_model("Flag", "flags", ("active", FT.boolean()), ("score", FT.float())))
    seed(ex, express_db, "Flag", "flags", [{"id": 1, "active": True, "score": 1.5},
                                           {"id": 2, "active": False, "score": 2.0},
                                           {"id": 3, "active": True, "score": 2.0}])
    by_flag = sorted(ex.count_by("Flag", "active"), key=lambda d: d["active"])
    assert by_flag == [{"count": 1, "active": False}, {"count": 2, "active": True}]
    assert all(type(d["active"]) is bool for d in by_flag)
    by_score = sorted(ex.aggregate("Flag", [Spec(Op.count(), "*", "n")], ["score"]), key=lambda d: d["score"])
    assert by_score == [{"n": 1, "score": 1.5}, {"n": 2, "score": 2.0}]
    assert all(type(d["score"]) is float for d in by_score)


def test_many_threads_read_one_object_at_once(express_db):
    ex = users(express_db)
    errors, results = [], []

    def reader(i):
        try:
            for _ in range(10):
                results.append((ex.count("User", [F.gt("age", 18)]),
                                len(ex.list("User", order_by="age", limit=2, offset=i % 3)),
                                ex.aggregate("User", [Spec(Op.sum(), "age")], [])[0]["sum_age"]))
        except BaseException as exc:  # noqa: BLE001 - checked below
            errors.append(exc)

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == [] and len(results) == 80
    assert set(results) == {(4, 2, 136)}

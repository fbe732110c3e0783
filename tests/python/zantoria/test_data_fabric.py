"""DataFabricEngine on every backend (express_db): construction and its
argument errors, the record operations behind the write guard, the
slow-query warning of every recorded operation, listing options, field
questions, sources, the multi-tenant refusals, masking by the caller's
clearance, and many threads and many engines on one process."""
import re
import threading

import pytest
from express_support import model, public_model, users
from quorvel import _quorvel as q
from thread_support import settled_thread_count, steady_thread_count, thread_count

FT = q.FieldType
DC = q.DataClassification
REPR = "DataFabricEngine(classification=false, retention=false)"
SLOW = re.compile(r"zantoria\.slow_query op=(\w+) model=(\w+) elapsed_ms=(\d+) threshold_ms=(\d+) ok=(true|false)")


def tenants():
    return public_model("T", "tenant_rows", ("name", FT.text()), tenant=True)


def people():
    m = q.ModelDefinition("Person", "people")
    m.field("id", FT.integer(), primary_key=True, classification=DC.public())
    m.field("email", FT.text(), nullable=True, unique=True, classification=DC.pii())
    m.field("secret", FT.text(), nullable=True, classification=DC.highly_confidential())
    m.field("nickname", FT.text(), nullable=True)
    return m


@pytest.fixture
def fabric(express_db):
    e = q.DataFabricEngine(express_db.url, slow_query_threshold_ms=0)
    for m in (users(), tenants(), people()):
        e.register_model(m)
    return e


def raised(fn, *args, exc=Exception, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    return info.value


def slow_lines(capfd):
    return SLOW.findall(capfd.readouterr().err)


def test_records_round_trip_and_each_recorded_operation_warns_at_threshold_zero(fabric, capfd):
    capfd.readouterr()
    row = fabric.create("User", {"name": "Alice", "age": 30})
    assert row["name"] == "Alice" and isinstance(row["id"], int)
    assert fabric.read("User", row["id"]) == row
    assert fabric.read("User", row["id"] + 1000) is None
    assert fabric.update("User", row["id"], {"age": 31})["age"] == 31
    assert fabric.count("User") == 1
    assert fabric.list("User") == [{**row, "age": 31}]
    assert fabric.delete("User", row["id"]) is True
    assert fabric.delete("User", row["id"]) is False
    ops = [(op, model, ok) for op, model, _, threshold, ok in slow_lines(capfd) if threshold == "0"]
    assert ops == [("create", "User", "true"), ("read", "User", "true"), ("read", "User", "true"),
                   ("update", "User", "true"), ("count", "User", "true"), ("list", "User", "true"),
                   ("delete", "User", "true"), ("delete", "User", "true")]
    # A failed operation is recorded too, as failed.
    raised(fabric.count, "Nope")
    assert [(op, model, ok) for op, model, _, _, ok in slow_lines(capfd)] == [("count", "Nope", "false")]


@pytest.mark.parametrize("op,args", [("create", ({},)), ("update", (1, {}))])
def test_an_empty_body_is_refused_writes_nothing_and_is_not_recorded(fabric, capfd, op, args):
    existing = fabric.create("User", {"name": "a"})
    capfd.readouterr()
    err = raised(getattr(fabric, op), "User", *args, exc=RuntimeError)
    assert type(err) is RuntimeError
    assert str(err) == (f"{op} failed: configuration error: fabric integrity: {op} on User received empty body; "
                        "refusing to write")
    out = capfd.readouterr().err
    assert "zantoria.slow_query" not in out
    assert "fabric_integrity.null_body_on_write operation=" + op + " model=User" in out
    assert fabric.list("User") == [existing]


def test_argument_errors_name_the_argument(fabric):
    cases = [
        (fabric.create, ("User", []), {}, TypeError, "data"),
        (fabric.create, (1, {"name": "a"}), {}, TypeError, "model_name"),
        (fabric.list, ("User",), {"limit": 2**63}, OverflowError, "limit"),
        (fabric.list, ("User",), {"offset": 1.5}, TypeError, "offset"),
        (fabric.list, ("User",), {"order_dir": 1}, TypeError, "order_dir"),
        (fabric.check_retention, ("email", -1), {}, OverflowError, "age_days"),
        (fabric.check_retention, ("email", 2**32), {}, OverflowError, "age_days"),
        (fabric.fetch_source, ("s",), {"query": 3}, TypeError, "query"),
        (fabric.register_model, ("User",), {}, TypeError, "model"),
    ]
    for fn, args, kwargs, exc, param in cases:
        err = raised(fn, *args, exc=exc, **kwargs)
        assert type(err) is exc, (fn, args)
        assert f"while processing '{param}'" in getattr(err, "__notes__", []), (fn, args, err)


def test_construction_arguments_and_failure():
    assert repr(q.DataFabricEngine("sqlite::memory:")) == REPR
    for kwargs, exc, param in [({"auto_migrate": 1}, TypeError, "auto_migrate"),
                               ({"slow_query_threshold_ms": -1}, OverflowError, "slow_query_threshold_ms"),
                               ({"slow_query_threshold_ms": 2**64}, OverflowError, "slow_query_threshold_ms"),
                               ({"slow_query_threshold_ms": 1.0}, TypeError, "slow_query_threshold_ms")]:
        err = raised(q.DataFabricEngine, "sqlite::memory:", exc=exc, **kwargs)
        assert type(err) is exc and f"while processing '{param}'" in err.__notes__
    assert type(raised(q.DataFabricEngine, b"sqlite::memory:")) is TypeError
    # The largest threshold is taken, and never counts an operation as slow.
    big = q.DataFabricEngine("sqlite::memory:", slow_query_threshold_ms=2**64 - 1)
    big.register_model(users())
    assert big.count("User") == 0
    err = raised(q.DataFabricEngine, "postgresql://u:hunter2@127.0.0.1:1/db", exc=RuntimeError)
    assert str(err).startswith("DataFabricEngine connection failed: ")
    assert "hunter2" not in str(err)


def test_repr_and_field_questions(fabric):
    assert repr(fabric) == str(fabric) == REPR
    again = people()
    again.field("late", FT.text(), nullable=True, classification=DC.pii())
    fabric.register_model(again)  # a second Person: the first registration answers
    table = [(("Person", "email"), "PII"), (("Person", "secret"), "HighlyConfidential"),
             (("Person", "nickname"), None), (("Person", "nope"), None), (("Person", "late"), None),
             (("person", "email"), None), (("Nope", "email"), None), (("User", "name"), "Public")]
    for args, expected in table:
        assert fabric.classify_field(*args) == expected, args
    assert fabric.check_retention("email", 400) is None
    assert fabric.check_retention("email", 0) is None
    assert repr(fabric) == REPR


def test_listing_options(fabric):
    ids = [fabric.create("User", {"name": n})["id"] for n in "abcde"]
    names = lambda rows: "".join(r["name"] for r in rows)  # noqa: E731
    for order_dir, expected in [("desc", "edcba"), ("DESC", "edcba"), ("Desc", "edcba"),
                                ("descending", "abcde"), ("up", "abcde"), ("", "abcde")]:
        assert names(fabric.list("User", order_by="name", order_dir=order_dir)) == expected, order_dir
    assert sorted(r["id"] for r in fabric.list("User", order_dir="desc")) == ids
    assert names(fabric.list("User", limit=2, offset=1, order_by="name")) == "bc"
    for kwargs, text in [({"limit": -1}, "list failed: query build error: LIMIT must be non-negative, got -1"),
                         ({"offset": -2}, "list failed: query build error: OFFSET must be non-negative, got -2")]:
        assert str(raised(fabric.list, "User", exc=RuntimeError, **kwargs)) == text
    err = raised(fabric.list, "User", order_by="name; drop", exc=RuntimeError)
    # The express object's refusal, which names the column by fingerprint.
    assert str(err).startswith("list failed: query build error: ") and "drop" not in str(err)
    assert fabric.count("User") == 5


def test_unknown_models_and_sources(fabric):
    assert str(raised(fabric.count, "Nope", exc=RuntimeError)) == "count failed: not found: model not registered: Nope"
    assert str(raised(fabric.create, "Nope", {"a": 1}, exc=RuntimeError)).startswith("create failed: not found: ")
    assert str(raised(fabric.fetch_source, "nope", exc=RuntimeError)) == \
        "fetch_source failed: not found: source adapter not registered: nope"
    assert fabric.source_names() == []


@pytest.mark.parametrize("op,args", [("create", ({"name": "x"},)), ("read", (1,)), ("update", (1, {"name": "y"})),
                                     ("delete", (1,)), ("list", ()), ("count", ())])
def test_a_multi_tenant_model_is_never_reached_unscoped(fabric, express_db, op, args):
    err = raised(getattr(fabric, op), "T", *args, exc=q.TenantRequiredError)
    assert str(err) == f"{op} failed: tenant required: model T is multi-tenant but no tenant_id was provided"
    assert err.model == "T"
    if express_db.execute is not None:
        assert express_db.execute("SELECT COUNT(*) FROM tenant_rows", ())[0][0] == 0


def test_reads_mask_by_the_callers_clearance(fabric):
    row = fabric.create("Person", {"email": "a@b.c", "secret": "s3", "nickname": "n"})
    assert row["email"] != "a@b.c" and row["secret"] != "s3"
    with q.with_caller_clearance(DC.pii()):
        seen = fabric.read("Person", row["id"])
        assert seen["email"] == "a@b.c" and seen["secret"] != "s3"
    with q.with_caller_clearance(DC.highly_confidential()):
        assert fabric.list("Person")[0]["secret"] == "s3"
    assert fabric.read("Person", row["id"])["email"] != "a@b.c"


def test_an_error_text_never_carries_a_row_value(fabric):
    fabric.create("Person", {"email": "unique-secret-value@example.org"})
    err = raised(fabric.create, "Person", {"email": "unique-secret-value@example.org"}, exc=RuntimeError)
    assert str(err).startswith("create failed: ")
    assert "unique-secret-value" not in str(err)


def test_registration(express_db):
    off = q.DataFabricEngine(express_db.url, auto_migrate=False)
    off.register_model(users())
    assert str(raised(off.create, "User", {"name": "a"}, exc=RuntimeError)).startswith("create failed: database error")
    on = q.DataFabricEngine(express_db.url)
    on.register_model(users())
    on.register_model(users())  # IF NOT EXISTS: the table is kept
    assert on.create("User", {"name": "a"})["name"] == "a"
    # A statement that fails after registration: on SQLite the table's name
    # is taken by an index, on the servers the index names a column the
    # existing table lacks.
    if express_db.execute is None:
        return
    if express_db.kind == "sqlite":
        express_db.execute("CREATE TABLE other (x INTEGER)", ())
        express_db.execute("CREATE INDEX clash_rows ON other (x)", ())
    else:
        express_db.execute("CREATE TABLE clash_rows (id INTEGER PRIMARY KEY)", ())
    clash = model("Clash", "clash_rows")
    clash.field("code", FT.text(), nullable=True, index=True, classification=DC.pii())
    err = raised(on.register_model, clash, exc=RuntimeError)
    assert str(err).startswith("register_model failed: database error: "), str(err)
    assert on.classify_field("Clash", "code") == "PII"  # kept registered


def test_eight_threads_share_one_engine(express_db):
    fabric = q.DataFabricEngine(express_db.url)
    fabric.register_model(users())
    errors = []

    def work(t):
        try:
            for i in range(200):
                fabric.create("User", {"name": f"{t}-{i}"})
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert fabric.count("User") == 1600
    assert len({r["name"] for r in fabric.list("User")}) == 1600


def test_engines_made_and_dropped_leave_no_threads():
    q.DataFabricEngine("sqlite::memory:")  # anything made once per process is made now
    baseline = steady_thread_count()  # threads of earlier tests may still be leaving
    for _ in range(100):
        e = q.DataFabricEngine("sqlite::memory:")
        e.register_model(users())
        e.create("User", {"name": "a"})
        del e
    # A dropped engine's pool goes with its background tasks' last step,
    # just after the drop: its threads are given that moment to leave.
    assert settled_thread_count(baseline) <= baseline

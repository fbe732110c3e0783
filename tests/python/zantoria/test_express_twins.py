"""One table of cases for ZantoriaExpress and ZantoriaExpressSync on every
backend: the data methods both offer give the same rows, counts, flags and
error texts (class, message and `model`), whichever object runs them."""
import pytest
from express_support import express_class  # noqa: F401 (fixture)
from express_support import public_model, users, notes
from quorvel import _quorvel as q

FT = q.FieldType
F = q.FilterCondition
Op = q.AggregateOp
Spec = q.AggregateSpec


def orders():
    return public_model("Order", "orders", ("total", FT.integer()), tenant=True)


@pytest.fixture
def ex(express_class, express_db):
    e = express_class(express_db.url)
    for m in (users(), notes(), orders()):
        e.register_model(m)
    # ids 1..3 on every backend: the database hands them out.
    for name, age in (("ann", 30), ("bob", 20), ("cy", 20)):
        e.create("User", {"name": name, "age": age})
    e.create("Note", {"body": "n"})
    yield e
    e.close()


def user(i, name, age):
    return {"id": i, "name": name, "age": age}


def keyed(rows):
    """Grouped rows with their key order kept, the rows in a fixed order."""
    return sorted((list(r.items()) for r in rows), key=repr)


# (case, call, expected result or (exception class, message[, model]))
CASES = [
    ("create", lambda e: e.create("User", {"name": "dee", "age": 44}), user(4, "dee", 44)),
    ("create_tenant_required", lambda e: e.create("Order", {"total": 10}),
     (q.TenantRequiredError,
      "create failed: tenant required: model Order is multi-tenant but no tenant_id was provided", "Order")),
    ("create_unregistered", lambda e: e.create("Nope", {"a": 1}),
     (RuntimeError, "create failed: not found: model not registered: Nope")),
    ("read", lambda e: [e.read("User", 2), e.read("User", 99)], [user(2, "bob", 20), None]),
    ("read_soft_deleted", lambda e: [e.delete("Note", 1), e.read("Note", 1),
                                     e.read("Note", 1, include_deleted=True)["body"]], [True, None, "n"]),
    ("update", lambda e: [e.update("User", 1, {"age": 31}), e.read("User", 1)],
     [user(1, "ann", 31), user(1, "ann", 31)]),
    ("update_missing", lambda e: e.update("User", 99, {"age": 1}),
     (RuntimeError, "update failed: not found: record not found after update in model User")),
    ("delete", lambda e: [e.delete("User", 1), e.delete("User", 1), e.read("User", 1)], [True, False, None]),
    ("restore", lambda e: [e.restore("Note", 1), e.delete("Note", 1), e.restore("Note", 1), e.restore("Note", 1),
                           e.read("Note", 1)["deleted_at"]], [False, True, True, False, None]),
    ("restore_without_soft_delete", lambda e: e.restore("User", 1),
     (RuntimeError, "restore failed: query build error: restore requires a soft-delete column; model has none")),
    ("upsert", lambda e: [e.upsert("User", {"id": 2, "name": "bo", "age": 21}),
                          e.upsert("User", {"id": 9, "name": "zed", "age": 50}), e.count("User")],
     [user(2, "bo", 21), user(9, "zed", 50), 4]),
    ("list", lambda e: [e.list("User", order_by="id", order_dir="desc", limit=2),
                        e.list("User", filters=[F("age", "eq", 20)], order_by="id", offset=1),
                        e.list("User", filters=[], order_by="id", limit=None, offset=None)],
     [[user(3, "cy", 20), user(2, "bob", 20)], [user(3, "cy", 20)],
      [user(1, "ann", 30), user(2, "bob", 20), user(3, "cy", 20)]]),
    ("list_negative_limit", lambda e: e.list("User", limit=-1),
     (RuntimeError, "list failed: query build error: LIMIT must be non-negative, got -1")),
    ("count", lambda e: [e.count("User"), e.count("User", filters=[F("age", "eq", 20)]), e.count("User", None),
                         e.delete("Note", 1), e.count("Note"), e.count("Note", include_deleted=True)],
     [3, 2, 3, True, 0, 1]),
    ("bulk_create", lambda e: [e.bulk_create("User", [{"name": "x", "age": 1}, {"name": "y", "age": 2}]),
                               e.count("User")],
     [[user(4, "x", 1), user(5, "y", 2)], 5]),
    ("bulk_create_tenant_required", lambda e: e.bulk_create("Order", [{"total": 1}]),
     (q.TenantRequiredError,
      "bulk_create failed: tenant required: model Order is multi-tenant but no tenant_id was provided", "Order")),
    ("count_by", lambda e: keyed(e.count_by("User", "age")),
     [[("age", 20), ("count", 2)], [("age", 30), ("count", 1)]]),
    ("sum_by", lambda e: keyed(e.sum_by("User", "age", "name", [F("age", "eq", 20)])),
     [[("name", "bob"), ("sum", 20)], [("name", "cy"), ("sum", 20)]]),
    ("aggregate", lambda e: keyed(e.aggregate("User", [Spec(Op.count(), "*"), Spec(Op.max(), "id", "top")],
                                              ["age"])),
     [[("age", 20), ("count_star", 2), ("top", 3)], [("age", 30), ("count_star", 1), ("top", 1)]]),
    ("aggregate_unregistered", lambda e: e.aggregate("Nope", [Spec(Op.count(), "*")], []),
     (RuntimeError, "aggregate failed: not found: model not registered: Nope")),
]


@pytest.mark.parametrize("call,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_both_express_objects_answer_alike(ex, call, expected):
    if isinstance(expected, tuple):
        cls, message, *model = expected
        with pytest.raises(Exception) as info:
            call(ex)
        assert type(info.value) is cls and info.value.args == (message,)
        if model:
            assert info.value.model == model[0]
    else:
        assert call(ex) == expected

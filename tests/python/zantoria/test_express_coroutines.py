"""The coroutine methods of ZantoriaExpress on every backend (express_db):
nothing runs before the await, the results of the blocking twins, argument
errors at the call, errors under the operation's name, one run per
awaitable, the caller context captured at the call, register_model while an
awaitable lives, and many awaitables in flight at once."""
import asyncio
import gc

import pytest
from express_support import model, public_model, users
from quorvel import _quorvel as q

FT = q.FieldType
DC = q.DataClassification


@pytest.fixture
def ex(express_db):
    e = q.ZantoriaExpress(express_db.url)
    e.register_model(users())
    e.register_model(public_model("Order", "orders", ("total", FT.integer()), tenant=True))
    yield e
    e.close()


def run(aw):
    return asyncio.run(_await(aw))


async def _await(aw):
    return await aw


def test_each_method_runs_only_when_awaited_and_answers_as_its_blocking_twin(ex):
    create = ex.create_async("User", {"name": "Alice", "age": 30})
    bulk = ex.bulk_create_async("User", [{"name": "B", "age": 1}, {"name": "C", "age": 2}])
    assert asyncio.iscoroutine(create) and ex.count("User") == 0
    row = run(create)
    assert row == ex.read("User", row["id"]) and row["name"] == "Alice"
    assert [r["name"] for r in run(bulk)] == ["B", "C"]
    assert run(ex.read_async("User", row["id"])) == row
    assert run(ex.read_async("User", row["id"] + 1000)) is None
    assert run(ex.update_async("User", row["id"], {"age": 31})) == {**row, "age": 31}
    assert run(ex.upsert_async("User", {"id": row["id"], "name": "Al", "age": 32}))["name"] == "Al"
    assert run(ex.count_async("User")) == 3
    assert run(ex.count_async("User", [q.FilterCondition.gt("age", 1)])) == 2
    listed = run(ex.list_async("User", None, "age", "desc", 2, 0))
    assert [r["age"] for r in listed] == [32, 2]
    assert listed == ex.list("User", None, "age", "desc", 2, 0)
    assert run(ex.delete_async("User", row["id"])) is True
    assert run(ex.delete_async("User", row["id"])) is False
    assert ex.count("User") == 2


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda ex: ex.create_async("User", 5), TypeError, None, "data"),
    (lambda ex: ex.create_async(5, {}), TypeError, None, "model_name"),
    (lambda ex: ex.update_async("User", 1, [("age", 1)]), TypeError, None, "data"),
    (lambda ex: ex.bulk_create_async("User", [{"name": "a"}, 1]), TypeError, "bulk_create items must be dicts", None),
    (lambda ex: ex.bulk_create_async("User", ({"name": "a"},)), TypeError, None, "items"),
    (lambda ex: ex.list_async("User", limit=1.5), TypeError, None, "limit"),
    (lambda ex: ex.list_async("User", "age"), TypeError, None, "filters"),
    (lambda ex: ex.count_async("User", filters=[1]), TypeError, None, "filters"),
    (lambda ex: ex.read_async("User", object()), TypeError, None, None),
    (lambda ex: ex.read_async("User"), TypeError, None, None),
])
def test_argument_errors_are_raised_at_the_call_before_any_awaitable(ex, call, exc, text, note):
    with pytest.raises(exc) as info:
        call(ex)
    if text is not None:
        assert str(info.value) == text
    if note is not None:
        assert f"while processing '{note}'" in getattr(info.value, "__notes__", [])
    gc.collect()
    ex.register_model(public_model("Later", "laters"))  # nothing was left holding the handle
    assert ex.count("User") == 0


def test_failures_are_named_by_the_operation_and_keep_the_mapped_class(ex):
    with pytest.raises(RuntimeError) as blocking:
        ex.create("Nope", {"name": "x"})
    with pytest.raises(RuntimeError) as awaited:
        run(ex.create_async("Nope", {"name": "x"}))
    assert str(awaited.value) == str(blocking.value) and str(awaited.value).startswith("create failed: ")
    with pytest.raises(q.TenantRequiredError) as tenant:
        run(ex.create_async("Order", {"total": 1}))
    assert str(tenant.value).startswith("create failed: ") and tenant.value.model == "Order"
    for aw, name in [(ex.bulk_create_async("Nope", [{}]), "bulk_create"), (ex.count_async("Nope"), "count"),
                     (ex.list_async("Nope"), "list"), (ex.read_async("Nope", 1), "read"),
                     (ex.update_async("Nope", 1, {"a": 1}), "update"), (ex.delete_async("Nope", 1), "delete"),
                     (ex.upsert_async("Nope", {"id": 1}), "upsert")]:
        with pytest.raises(RuntimeError, match=f"^{name} failed: "):
            run(aw)
    assert ex.create("User", {"name": "still usable"})["name"] == "still usable"


def test_the_operation_runs_once(ex, express_db):
    aw = ex.create_async("User", {"name": "once"})
    if express_db.kind in ("sqlite", "memory"):
        operation = aw.cr_frame.f_locals["func"]  # what asyncio.to_thread would call in its worker
        assert operation()["name"] == "once"
        with pytest.raises(RuntimeError) as info:
            operation()
        aw.close()
    else:
        # Run on the event loop's thread: stepped by a task, then awaited.
        async def twice():
            assert (await asyncio.ensure_future(aw))["name"] == "once"
            await aw

        with pytest.raises(RuntimeError) as info:
            asyncio.run(twice())
    assert str(info.value) == "create_async coroutine was awaited more than once"
    assert ex.count("User") == 1


def test_register_model_waits_for_no_awaitable_and_a_dropped_one_writes_nothing(ex):
    aw = ex.create_async("User", {"name": "never"})
    with pytest.raises(RuntimeError) as info:
        ex.register_model(public_model("Later", "laters"))
    assert str(info.value) == "cannot register model: async operations are still in flight"
    assert ex.count("User") == 0  # other methods run meanwhile
    aw.close()
    del aw
    gc.collect()
    ex.register_model(public_model("Later", "laters"))
    assert ex.count("User") == 0 and ex.count("Later") == 0


def test_the_caller_clearance_is_the_one_at_the_call(ex):
    ex.register_model(model("Person", "people", ("email", FT.text())))
    pid = ex.create("Person", {"email": "a@b.c"})["id"]
    with q.with_caller_clearance(DC.highly_confidential()):
        cleared = ex.read_async("Person", pid)
    assert run(cleared)["email"] == "a@b.c"
    public = ex.read_async("Person", pid)
    with q.with_caller_clearance(DC.highly_confidential()):
        assert run(public)["email"] != "a@b.c"


def test_many_awaitables_in_flight_write_each_row_once(ex):
    async def main():
        return await asyncio.gather(*(ex.create_async("User", {"name": f"u{i}", "age": i}) for i in range(200)))

    rows = asyncio.run(main())
    assert sorted(r["age"] for r in rows) == list(range(200))
    assert len({r["id"] for r in rows}) == 200
    assert ex.count("User") == 200


def test_signatures(ex):
    assert q.ZantoriaExpress.list_async.__text_signature__ == (
        "($self, model_name, filters=None, order_by=None, order_dir=None, limit=None, offset=None)")
    assert q.ZantoriaExpress.bulk_create_async.__text_signature__ == "($self, model_name, items)"

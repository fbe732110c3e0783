"""ZantoriaExpress's coroutine methods on PostgreSQL and MariaDB complete on
the event loop's own thread: no executor thread takes them, the loop goes on
with its other tasks while a statement waits, and many tasks, loops and
threads at once each get their own answers."""
import asyncio
import concurrent.futures
import gc
import threading

import pytest
from express_support import make_express_db, users
from quorvel import _quorvel as q
from thread_support import finishes


@pytest.fixture(params=["postgres", "mariadb"])
def server(request, tmp_path):
    d = make_express_db(request.param, tmp_path)
    ex = q.ZantoriaExpress(d.url)
    ex.register_model(users())
    yield ex, d
    ex.close()
    d.close()


class CountingExecutor(concurrent.futures.ThreadPoolExecutor):
    """A default executor that counts the work handed to it."""

    def __init__(self):
        super().__init__(max_workers=2)
        self.submitted = 0

    def submit(self, *args, **kwargs):
        self.submitted += 1
        return super().submit(*args, **kwargs)


def run_counting(coro_fn):
    """coro_fn() run on a new loop whose default executor counts; (result,
    work submitted to it)."""
    executor = CountingExecutor()

    async def main():
        asyncio.get_running_loop().set_default_executor(executor)
        return await coro_fn()

    try:
        return asyncio.run(main()), executor.submitted
    finally:
        executor.shutdown(wait=True)


def test_every_coroutine_method_answers_without_the_executor(server):
    ex, _ = server

    async def calls():
        made = await ex.create_async("User", {"name": "a", "age": 1})
        key = made["id"]
        got = [made["name"], (await ex.read_async("User", key))["name"], await ex.read_async("User", key + 10**6)]
        got.append((await ex.update_async("User", key, {"age": 2}))["age"])
        got.append((await ex.upsert_async("User", {"id": key, "name": "b", "age": 3}))["name"])
        got.append([r["name"] for r in await ex.bulk_create_async("User", [{"name": "c"}, {"name": "d"}])])
        got.append(await ex.count_async("User"))
        got.append([r["name"] for r in await ex.list_async("User", None, "name", "asc", 2, 0)])
        got.append(await ex.delete_async("User", key))
        got.append(await ex.delete_async("User", key))
        return got

    got, submitted = run_counting(calls)
    assert got == ["a", "a", None, 2, "b", ["c", "d"], 3, ["b", "c"], True, False]
    assert submitted == 0


def test_the_awaitable_is_a_coroutine_asyncio_tasks_take(server):
    ex, _ = server

    async def main():
        aw = ex.create_async("User", {"name": "t", "age": 1})
        assert asyncio.iscoroutine(aw)
        row = await asyncio.create_task(aw)
        # Awaited once only; a second await runs nothing.
        with pytest.raises(RuntimeError, match="^create_async coroutine was awaited more than once$"):
            await aw
        # Closed before its first step, it never runs.
        never = ex.create_async("User", {"name": "never", "age": 1})
        never.close()
        return row

    row = asyncio.run(main())
    assert row["name"] == "t" and ex.count("User") == 1


def test_errors_carry_the_operation_name(server):
    ex, _ = server

    async def main():
        with pytest.raises(RuntimeError, match="^read failed: "):
            await ex.read_async("Nobody", 1)
        with pytest.raises(RuntimeError, match="^count failed: "):
            await ex.count_async("Nobody")
        return await ex.count_async("User")

    assert asyncio.run(main()) == 0


def test_the_loop_runs_other_tasks_while_a_statement_waits_for_a_lock(server):
    ex, d = server
    key = ex.create("User", {"name": "locked", "age": 1})["id"]
    sync = q.ZantoriaExpressSync(d.url)
    holder = sync.transaction()
    holder.execute_raw(f"UPDATE users SET age = 2 WHERE id = {int(key)}")

    async def main():
        ticks = 0
        update = asyncio.ensure_future(ex.update_async("User", key, {"age": 3}))
        while ticks < 20:
            await asyncio.sleep(0.02)
            ticks += 1
            assert not update.done()
        # Released from another thread: the waiting statement then answers.
        await asyncio.get_running_loop().run_in_executor(None, holder.commit)
        return ticks, (await update)["age"]

    assert finishes(lambda: asyncio.run(main()), timeout=60) == (20, 3)
    sync.close()


def test_many_tasks_at_once_each_get_their_own_row(server):
    ex, _ = server
    n = 60  # more than the pool's connections: some wait for one

    async def one(i):
        made = await ex.create_async("User", {"name": f"u{i}", "age": i})
        read = await ex.read_async("User", made["id"])
        updated = await ex.update_async("User", made["id"], {"age": i + 1000})
        return read["name"], updated["age"]

    async def main():
        return await asyncio.gather(*(one(i) for i in range(n)))

    got = finishes(lambda: asyncio.run(main()), timeout=120)
    assert got == [(f"u{i}", i + 1000) for i in range(n)]
    assert ex.count("User") == n


def test_loops_on_several_threads_share_one_object(server):
    ex, _ = server
    threads_n, per_loop = 4, 25
    out, errors = {}, []

    def loop_thread(t):
        async def main():
            rows = await asyncio.gather(*(ex.create_async("User", {"name": f"t{t}", "age": i})
                                          for i in range(per_loop)))
            return sorted([(await ex.read_async("User", r["id"]))["age"] for r in rows])

        try:
            out[t] = asyncio.run(main())
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    ts = [threading.Thread(target=loop_thread, args=(t,)) for t in range(threads_n)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(120)
    assert not errors and not any(t.is_alive() for t in ts)
    assert out == {t: list(range(per_loop)) for t in range(threads_n)}
    # A loop made later on a thread that ran one before answers too.
    assert asyncio.run(ex.count_async("User")) == threads_n * per_loop
    assert asyncio.run(ex.count_async("User")) == threads_n * per_loop


def test_a_task_cancelled_mid_statement_leaves_the_object_answering(server):
    ex, d = server
    key = ex.create("User", {"name": "locked", "age": 1})["id"]
    sync = q.ZantoriaExpressSync(d.url)
    holder = sync.transaction()
    holder.execute_raw(f"UPDATE users SET age = 2 WHERE id = {int(key)}")

    async def main():
        task = asyncio.ensure_future(ex.update_async("User", key, {"age": 3}))
        await asyncio.sleep(0.3)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        await asyncio.get_running_loop().run_in_executor(None, holder.rollback)
        return (await ex.read_async("User", key))["name"]

    assert finishes(lambda: asyncio.run(main()), timeout=60) == "locked"
    assert ex.read("User", key)["name"] == "locked"
    sync.close()


def test_an_operation_left_on_a_loop_that_went_gives_its_connection_back(server):
    ex, d = server
    key = ex.create("User", {"name": "locked", "age": 1})["id"]
    sync = q.ZantoriaExpressSync(d.url)
    holder = sync.transaction()
    holder.execute_raw(f"UPDATE users SET age = 2 WHERE id = {int(key)}")

    async def main():
        # Waits for the lock; asyncio.run cancels its task at the end.
        asyncio.ensure_future(ex.update_async("User", key, {"age": 3}))
        await asyncio.sleep(0.3)

    asyncio.run(main())  # on this thread, which goes on living
    gc.collect()
    holder.rollback()
    # Its statement went with the loop: nothing keeps a connection out, so
    # the close that waits for every connection returns.
    assert finishes(ex.close, timeout=30) is None
    sync.close()

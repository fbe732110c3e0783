"""RowStream from Zantoria.stream and stream_keyset on SQLite, PostgreSQL and
MariaDB: batches and their round trips (counted by the module's fetch
counter), iteration beside next_batch, close and the with block, failures
at open and at a fetch, keyset paging, and what a stream dropped open
leaves behind on PostgreSQL."""
import gc
import threading

import pytest
from express_support import idle_in_transaction, one_connection, wait_for
from quorvel import _quorvel as q

KEY_TEXT = ("stream_keyset failed: invalid SQL identifier: SQL identifier contains invalid characters "
            "(must match [a-zA-Z_][a-zA-Z0-9_]*)")


def fetches():
    return q._row_stream_fetches()


@pytest.fixture
def zdb(zantoria_db):
    return zantoria_db


def fill(db, n):
    for i in range(1, n + 1):
        db.execute_raw("INSERT INTO t (id, v) VALUES (?, ?)", [i, f"r{i}"])


def fill_many(db, n):
    for start in range(1, n + 1, 500):
        values = ", ".join(f"({i}, 'r')" for i in range(start, min(n, start + 499) + 1))
        db.execute_raw(f"INSERT INTO t (id, v) VALUES {values}")


ORDERED = "SELECT id, v FROM t ORDER BY id"


def test_iteration_fetches_a_batch_only_when_the_buffer_is_empty(zdb):
    db, _ = zdb
    fill(db, 5)
    s = db.stream(ORDERED, batch_size=2)
    assert iter(s) is s
    before = fetches()
    rows = [next(s) for _ in range(5)]
    assert rows == [{"id": i, "v": f"r{i}"} for i in range(1, 6)]
    assert fetches() - before == 3  # 2, 2 and 1 rows: the short batch ends the stream
    with pytest.raises(StopIteration):
        next(s)
    assert fetches() - before == 3
    assert s.next_batch() is None and list(s) == []
    s.close()


def test_next_batch_and_its_end(zdb):
    db, _ = zdb
    fill(db, 4)
    s = db.stream(ORDERED, None, 2)
    before = fetches()
    assert [r["id"] for r in s.next_batch()] == [1, 2]
    assert [r["id"] for r in s.next_batch()] == [3, 4]
    assert s.next_batch() is None
    assert fetches() - before == 3
    assert s.next_batch() is None and fetches() - before == 3
    assert list(s) == []
    s.close()


def test_next_batch_reads_past_the_rows_iteration_buffered(zdb):
    db, _ = zdb
    fill(db, 7)
    s = db.stream(ORDERED, batch_size=3)
    assert next(s)["id"] == 1  # buffers 1..3
    assert [r["id"] for r in s.next_batch()] == [4, 5, 6]
    assert [r["id"] for r in s] == [2, 3, 7]
    s.close()


def test_close_ends_everything_without_a_round_trip(zdb):
    db, _ = zdb
    fill(db, 6)
    s = db.stream(ORDERED, batch_size=4)
    assert next(s)["id"] == 1
    assert s.close() is None
    before = fetches()
    assert s.next_batch() is None and list(s) == [] and s.close() is None
    assert fetches() == before
    with db.stream(ORDERED) as inside:
        assert [r["id"] for r in inside] == [1, 2, 3, 4, 5, 6]
    assert inside.next_batch() is None
    with pytest.raises(ValueError, match="block"):
        with db.stream(ORDERED, batch_size=2) as s2:
            next(s2)
            raise ValueError("block")
    assert s2.next_batch() is None and s2.close() is None
    s3 = db.stream(ORDERED)
    assert s3.__exit__() is False and s3.next_batch() is None


def test_an_empty_result_and_batch_size_zero(zdb):
    db, _ = zdb
    s = db.stream("SELECT id FROM t WHERE id < 0")
    before = fetches()
    with pytest.raises(StopIteration):
        next(s)
    with pytest.raises(StopIteration):
        next(s)
    assert fetches() - before == 1 and s.next_batch() is None
    s.close()
    fill_many(db, 2500)
    with db.stream(ORDERED, batch_size=0) as big:
        sizes = []
        while (batch := big.next_batch()) is not None:
            sizes.append(len(batch))
    assert sizes == [1000, 1000, 500]


@pytest.mark.parametrize("call, exc", [
    (lambda db: db.stream("SELECT 1", (1,)), "params"),
    (lambda db: db.stream("SELECT 1", batch_size=-1), "batch_size"),
    (lambda db: db.stream("SELECT 1", batch_size=None), "batch_size"),
    (lambda db: db.stream("SELECT 1", batch_size=1.5), "batch_size"),
    (lambda db: db.stream(None), "sql"),
    (lambda db: db.stream_keyset("SELECT 1", key_column=5), "key_column"),
])
def test_argument_errors(zdb, call, exc):
    db, _ = zdb
    with pytest.raises((TypeError, OverflowError, ValueError)) as info:
        call(db)
    assert f"while processing '{exc}'" in info.value.__notes__


def test_keyset_refuses_a_bad_key_column_before_taking_a_connection(zdb):
    _, d = zdb
    db = one_connection(d.url)
    tx = db.transaction()  # holds the only connection: a checkout would wait and time out
    for bad in ("a b", "id;", "x-y"):
        with pytest.raises(RuntimeError) as info:
            db.stream_keyset("SELECT id FROM t", key_column=bad)
        assert str(info.value) == KEY_TEXT
    with pytest.raises(TypeError):
        db.stream_keyset("SELECT id FROM t", "id")  # key_column is keyword-only
    tx.rollback()
    db.close()


def test_keyset_paging(zdb):
    db, d = zdb
    fill(db, 5)
    with db.stream_keyset("SELECT id, v FROM t", key_column="id", batch_size=2) as s:
        assert [r["id"] for r in s] == [1, 2, 3, 4, 5]
    if d.kind == "postgres":
        # The cursor reads the statement as written; the key is only checked.
        with db.stream_keyset("SELECT v FROM t ORDER BY id", key_column="nowhere", batch_size=2) as s:
            assert len(list(s)) == 5
        return
    # Rows sharing a key across a batch edge are skipped, as documented.
    db.execute_raw("CREATE TABLE dup (k INTEGER, n INTEGER)")
    db.execute_raw("INSERT INTO dup (k, n) VALUES (1, 1), (1, 2), (2, 3)")
    with db.stream_keyset("SELECT k, n FROM dup", key_column="k", batch_size=1) as s:
        assert [r["k"] for r in s] == [1, 2]
    # A key that is NULL in a full batch fails the stream instead of paging
    # from the start again, and keeps failing.
    db.execute_raw("INSERT INTO dup (k, n) VALUES (NULL, 4), (NULL, 5)")
    s = db.stream_keyset("SELECT k, n FROM dup", key_column="k", batch_size=2)
    for _ in range(2):
        with pytest.raises(RuntimeError, match="^stream.next_batch failed: "):
            while s.next_batch() is not None:
                pass
    s.close()


def test_an_invalid_select_fails_at_open_on_postgres_and_at_the_first_batch_elsewhere(zdb):
    db, d = zdb
    if d.kind == "postgres":
        with pytest.raises(RuntimeError) as info:
            db.stream("SELECT nope FROM t")
        assert str(info.value).startswith("stream failed: database error: ")
        assert db.execute_raw("SELECT 1 AS n") == [{"n": 1}]
        return
    s = db.stream("SELECT nope FROM t")
    before = fetches()
    for _ in range(2):  # a later call tries again
        with pytest.raises(RuntimeError, match="^stream.next_batch failed: "):
            next(s)
    assert fetches() - before == 2
    s.close()


def test_two_threads_share_one_stream_and_get_every_row_once(zdb):
    db, _ = zdb
    fill_many(db, 3000)
    s = db.stream(ORDERED, batch_size=7)
    got = [[], []]

    def drain(k):
        for row in s:
            got[k].append(row["id"])

    threads = [threading.Thread(target=drain, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert sorted(got[0] + got[1]) == list(range(1, 3001))
    s.close()


# Rows and batch size: a short last batch, a full one followed by an empty
# fetch, and no rows at all.
@pytest.mark.parametrize("rows, batch", [(5, 2), (4, 2), (0, 3)])
@pytest.mark.parametrize("read", ["iterate", "next_batch"])
def test_a_stream_read_to_its_end_gives_its_connection_back(zdb, rows, batch, read):
    _, d = zdb
    db = one_connection(d.url)  # a second checkout would wait 2 s and fail
    fill(db, rows)
    try:
        with db.stream(ORDERED, batch_size=batch) as s:
            if read == "iterate":
                got = [r["id"] for r in s]
            else:
                got = []
                while (chunk := s.next_batch()) is not None:
                    got += [r["id"] for r in chunk]
            assert got == list(range(1, rows + 1))
            # The one connection is free before close(), outside any transaction.
            with db.transaction() as tx:
                assert tx.execute_raw("SELECT COUNT(*) AS n FROM t") == [{"n": rows}]
            if d.kind == "postgres":
                assert db.execute_raw(NO_STREAM_CURSOR) == [{"n": 0}]
                assert idle_in_transaction(d) == 0
            before = fetches()
            assert s.next_batch() is None and list(s) == [] and s.close() is None and s.close() is None
            assert fetches() == before
    finally:
        db.close()


def test_the_class_has_no_constructor():
    with pytest.raises(TypeError):
        q.RowStream()
    assert q.RowStream.__module__ == "quorvel"
    assert q.RowStream.__exit__.__text_signature__ == "($self, _exc_type=None, _exc_value=None, _traceback=None)"
    assert q.RowStream.next_batch.__text_signature__ == "($self)"


# pg_cursors lists the cursors of the session that reads it, so it is read
# on the pool's one connection.
NO_STREAM_CURSOR = "SELECT count(*) AS n FROM pg_cursors WHERE name = '_zt_stream_cursor'"


def test_a_postgres_stream_dropped_open_warns_once_and_leaves_nothing_open(make_db, capfd):
    d = make_db("postgres")
    d.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)")
    d.execute("INSERT INTO t SELECT generate_series(1, 10)")
    db = one_connection(d.url)
    s = db.stream("SELECT id FROM t", batch_size=3)
    assert len(s.next_batch()) == 3
    assert wait_for(lambda: idle_in_transaction(d) == 1)  # the server shows the state a moment after answering
    capfd.readouterr()
    del s
    gc.collect()
    # The next borrower of the one connection runs outside any transaction,
    # with no cursor left: the pool rolled the stream's transaction back.
    with db.transaction() as tx:
        assert tx.execute_raw(NO_STREAM_CURSOR) == [{"n": 0}]
    err = capfd.readouterr().err
    assert err.count("RowStream dropped without close(); the open cursor transaction will be rolled back when the "
                     "connection returns to the pool. Prefer calling close() for a clean COMMIT.") == 1
    assert "zantoria.stream.dropped_without_close" in err and "postgres" in err
    assert idle_in_transaction(d) == 0
    # Closed streams and failed opens leave nothing either.
    db.stream("SELECT id FROM t").close()
    with pytest.raises(RuntimeError, match="^stream failed: "):
        db.stream("SELECT nope FROM t")
    assert "RowStream dropped" not in capfd.readouterr().err
    assert idle_in_transaction(d) == 0
    assert db.execute_raw(NO_STREAM_CURSOR) == [{"n": 0}]
    db.close()


def test_a_failed_close_in_a_with_block_carries_the_block_exception_as_context(make_db):
    d = make_db("postgres")
    d.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)")
    d.execute("INSERT INTO t SELECT generate_series(1, 10)")
    db = one_connection(d.url)
    with pytest.raises(RuntimeError) as info:
        with db.stream("SELECT id FROM t", batch_size=2) as s:
            s.next_batch()
            d.execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE starts_with(query, 'FETCH FORWARD') "
                      "AND datname = current_database()")
            raise KeyError("in the block")
    assert str(info.value).startswith("stream.close failed: ")
    assert isinstance(info.value.__context__, KeyError)
    assert s.close() is None  # closed all the same
    assert db.execute_raw("SELECT 1 AS n") == [{"n": 1}]  # the broken connection was not lent again
    db.close()


def test_a_million_rows_stream_within_a_few_batches_of_memory(make_db):
    import resource

    d = make_db("postgres")
    db = q.Zantoria(d.url)
    sql = "SELECT g AS id, md5(g::text) AS a, g * 2 AS b FROM generate_series(1, 1000000) AS g"
    with db.stream(sql, batch_size=1000) as warm:  # the first batches' allocations are not growth
        for _ in range(5):
            warm.next_batch()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    n = total = 0
    with db.stream(sql, batch_size=1000) as s:
        for row in s:
            n += 1
            total += row["id"]
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert n == 1000000 and total == 1000000 * 1000001 // 2
    assert grown_kib < 32 * 1024, grown_kib  # a batch of these rows is well under 1 MiB
    db.close()


def test_streamed_rows_have_the_values_types_and_key_order_of_execute_raw(zdb):
    """Rows go from the driver straight to dicts: each must equal the row
    execute_raw gives for the same statement, value types and key order
    included (keys in byte order; on PostgreSQL, whose cursor runs the
    statement as given, a repeated name keeps the later column), with
    keyset paging too."""
    db, d = zdb
    blob = {"sqlite": "x'00ff'", "postgres": "'\\x00ff'::bytea", "mariadb": "x'00ff'"}[d.kind]
    extra = ", 'first' AS dup, 'second' AS dup" if d.kind == "postgres" else ""
    db.execute_raw("INSERT INTO t (id, v) VALUES (1, 'one'), (2, NULL), (3, 'é3')")
    # A PostgreSQL numeric would send execute_raw through its JSON fallback.
    real = "2.5::float8" if d.kind == "postgres" else "2.5"
    sql = f"SELECT v AS zeta, id, {real} AS Alpha, NULL AS nil, {blob} AS b, id * 2 AS _under{extra} FROM t"
    expected = db.execute_raw(sql + " ORDER BY id")
    assert len(expected) == 3

    def shape(rows):
        return [[(k, type(v), v) for k, v in row.items()] for row in rows]

    for s in (db.stream(sql + " ORDER BY id", batch_size=2), db.stream_keyset(sql, key_column="id", batch_size=2)):
        with s:
            got = list(s)
        assert shape(got) == shape(expected)
        assert list(got[0]) == sorted(got[0], key=lambda k: k.encode())
        assert got[0]["b"] == b"\x00\xff" and got[1]["zeta"] is None and got[2]["zeta"] == "é3"
    with db.stream(sql + " ORDER BY id", batch_size=5) as s:
        assert shape(s.next_batch()) == shape(expected)
    if d.kind == "postgres":
        assert got[0]["dup"] == "second"
        # json is read as JSON, numeric as a number unless it is none.
        with db.stream("SELECT '{\"a\": [1, 2.5, null]}'::jsonb AS j, 12.50::numeric AS num, "
                       "'NaN'::numeric AS nan, 7::numeric AS whole") as s:
            assert [[(k, type(v), v) for k, v in r.items()] for r in s] == [[
                ("j", dict, {"a": [1, 2.5, None]}), ("nan", str, "NaN"), ("num", float, 12.5), ("whole", int, 7)]]

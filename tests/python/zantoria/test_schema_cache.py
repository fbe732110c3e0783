import pytest
from express_support import make_express_db
from thread_support import releases_gil, run_threads

from quorvel import _quorvel as q

def test_repr_and_ttl_arguments():
    assert repr(q.SchemaCache()) == "SchemaCache(ttl=None)"
    assert repr(q.SchemaCache(None)) == "SchemaCache(ttl=None)"
    assert repr(q.SchemaCache(60)) == "SchemaCache(ttl=Some(60.0))"
    assert repr(q.SchemaCache(0.5)) == "SchemaCache(ttl=Some(0.5))"
    assert repr(q.SchemaCache(ttl_secs=0)) == "SchemaCache(ttl=Some(0.0))"
    with pytest.raises(ValueError) as e:
        q.SchemaCache(-5)
    assert str(e.value) == "ttl_secs must be a finite, non-negative duration value (got -5)"
    with pytest.raises(ValueError, match=r"^ttl_secs .*\(got NaN\)$"):
        q.SchemaCache(float("nan"))
    with pytest.raises(TypeError) as e:
        q.SchemaCache("60")
    assert e.value.__notes__ == ["while processing 'ttl_secs'"]


def test_tables_are_cached_until_invalidated(outside_db):
    db = q.Zantoria(outside_db.url)
    cache = q.SchemaCache()
    outside_db.execute("CREATE TABLE alpha (id INTEGER PRIMARY KEY)")
    first = cache.get_tables(db)
    assert "alpha" in first
    outside_db.execute("CREATE TABLE beta (id INTEGER PRIMARY KEY)")
    assert cache.get_tables(db) == first
    # Any table name empties the table list.
    assert cache.invalidate_table("anything") is None
    assert "beta" in cache.get_tables(db)
    outside_db.execute("CREATE TABLE gamma (id INTEGER PRIMARY KEY)")
    assert "gamma" not in cache.get_tables(db)
    assert cache.invalidate() is None
    assert "gamma" in cache.get_tables(zantoria=db)


def test_columns_and_indexes_as_dicts_in_their_order(outside_db):
    outside_db.execute("CREATE TABLE people (id INTEGER PRIMARY KEY, email VARCHAR(80) NOT NULL, "
                       "nick VARCHAR(20) DEFAULT 'anon')")
    outside_db.execute("CREATE UNIQUE INDEX people_email ON people (email)")
    outside_db.execute("CREATE INDEX people_nick_email ON people (nick, email)")
    db = q.Zantoria(outside_db.url)
    cache = q.SchemaCache()
    columns = cache.get_columns(db, "people")
    assert [list(c) for c in columns] == [["name", "data_type", "is_nullable", "is_primary_key", "default_value"]] * 3
    by_name = {c["name"]: c for c in columns}
    assert [c["name"] for c in columns] == ["id", "email", "nick"]
    assert by_name["id"]["is_primary_key"] is True
    assert by_name["email"]["is_nullable"] is False and by_name["email"]["default_value"] is None
    assert by_name["nick"]["is_nullable"] is True and "anon" in by_name["nick"]["default_value"]
    assert all(isinstance(c["data_type"], str) and c["data_type"] for c in columns)

    indexes = {i["name"]: i for i in cache.get_indexes(db, table="people")}
    assert [list(i) for i in indexes.values()] == [["name", "table", "columns", "is_unique"]] * len(indexes)
    assert indexes["people_email"] == {"name": "people_email", "table": "people", "columns": ["email"],
                                       "is_unique": True}
    assert indexes["people_nick_email"]["columns"] == ["nick", "email"]
    assert indexes["people_nick_email"]["is_unique"] is False
    # The lists handed out are new each time: changing one changes nothing.
    indexes["people_email"]["columns"].append("x")
    assert cache.get_indexes(db, "people")[0]["columns"] != ["email", "x"]


def test_per_table_entries_are_forgotten_one_table_at_a_time(sqlite_outside):
    for t in ("users", "orders"):
        sqlite_outside.execute(f"CREATE TABLE {t} (id INTEGER PRIMARY KEY)")
    db = q.Zantoria(sqlite_outside.url)
    cache = q.SchemaCache()
    assert len(cache.get_columns(db, "users")) == 1
    assert len(cache.get_columns(db, "orders")) == 1
    assert cache.get_indexes(db, "users") == []
    assert cache.get_indexes(db, "orders") == []
    for t in ("users", "orders"):
        sqlite_outside.execute(f"ALTER TABLE {t} ADD COLUMN extra INTEGER")
        sqlite_outside.execute(f"CREATE INDEX {t}_extra ON {t} (extra)")
    cache.invalidate_table("users")
    assert len(cache.get_columns(db, "users")) == 2
    assert [i["name"] for i in cache.get_indexes(db, "users")] == ["users_extra"]
    assert len(cache.get_columns(db, "orders")) == 1
    assert cache.get_indexes(db, "orders") == []


def test_sqlite_autoindexes_are_not_listed(sqlite_outside):
    sqlite_outside.execute("CREATE TABLE tags (id INTEGER PRIMARY KEY, label TEXT UNIQUE)")
    db = q.Zantoria(sqlite_outside.url)
    assert q.SchemaCache().get_indexes(db, "tags") == []


def test_a_zero_ttl_sends_every_read_to_the_database(sqlite_outside):
    db = q.Zantoria(sqlite_outside.url)
    cache = q.SchemaCache(0)
    assert cache.get_tables(db) == []
    sqlite_outside.execute("CREATE TABLE t (id INTEGER)")
    assert cache.get_tables(db) == ["t"]


def test_a_ttl_expires_entries(sqlite_outside):
    import time

    db = q.Zantoria(sqlite_outside.url)
    cache = q.SchemaCache(0.2)
    assert cache.get_tables(db) == []
    sqlite_outside.execute("CREATE TABLE t (id INTEGER)")
    assert cache.get_tables(db) == []
    time.sleep(0.3)
    assert cache.get_tables(db) == ["t"]


def test_errors_are_never_cached(sqlite_outside):
    db = q.Zantoria(sqlite_outside.url)
    cache = q.SchemaCache()
    with pytest.raises(RuntimeError) as e:
        cache.get_columns(db, "nope")
    assert str(e.value) == "schema cache get_columns failed: not found: table nope does not exist or has no columns"
    sqlite_outside.execute("CREATE TABLE nope (id INTEGER)")
    assert [c["name"] for c in cache.get_columns(db, "nope")] == ["id"]


def test_refused_names_fail_without_a_query():
    db = q.Zantoria("sqlite::memory:")
    cache = q.SchemaCache()
    for read in (cache.get_columns, cache.get_indexes):
        with pytest.raises(RuntimeError) as e:
            read(db, "a b")
        name = read.__name__
        assert str(e.value).startswith(f"schema cache {name} failed: configuration error: "
                                       "invalid table name for inspection (")
        assert "a b" not in str(e.value)


def test_one_cache_answers_a_second_database_from_the_first(tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    first, second = make_express_db("sqlite", tmp_path / "a"), make_express_db("sqlite", tmp_path / "b")
    first.execute("CREATE TABLE only_in_first (id INTEGER)")
    cache = q.SchemaCache()
    assert cache.get_tables(q.Zantoria(first.url)) == ["only_in_first"]
    assert cache.get_tables(q.Zantoria(second.url)) == ["only_in_first"]


def test_argument_errors_name_their_parameter():
    cache = q.SchemaCache()
    with pytest.raises(TypeError) as e:
        cache.get_tables("sqlite::memory:")
    assert e.value.__notes__ == ["while processing 'zantoria'"]
    db = q.Zantoria("sqlite::memory:")
    with pytest.raises(TypeError) as e:
        cache.get_columns(db, 5)
    assert e.value.__notes__ == ["while processing 'table'"]
    with pytest.raises(TypeError) as e:
        cache.invalidate_table(None)
    assert e.value.__notes__ == ["while processing 'table'"]
    with pytest.raises(TypeError):
        cache.get_indexes(db)


def test_reads_from_many_threads_agree(sqlite_outside):
    sqlite_outside.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")
    db = q.Zantoria(sqlite_outside.url)
    cache = q.SchemaCache()

    def work(_):
        seen = set()
        for _ in range(50):
            seen.add((tuple(cache.get_tables(db)), len(cache.get_columns(db, "t"))))
            cache.invalidate_table("t")
        return seen

    assert set().union(*run_threads(work, 8)) == {(("t",), 2)}


def test_reads_release_the_interpreter_lock(sqlite_outside):
    sqlite_outside.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)")
    db = q.Zantoria(sqlite_outside.url)
    cache = q.SchemaCache(0)
    assert releases_gil(lambda: cache.get_columns(db, "t"))


def test_failed_reads_raise_with_their_prefix_and_leave_entries(sqlite_outside):
    sqlite_outside.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)")
    db = q.Zantoria(sqlite_outside.url)
    kept, fresh = q.SchemaCache(), q.SchemaCache(0)
    assert kept.get_tables(db) == ["t"]
    assert len(kept.get_columns(db, "t")) == 1
    db.close()
    for name, read in [("get_tables", lambda c: c.get_tables(db)),
                       ("get_columns", lambda c: c.get_columns(db, "t")),
                       ("get_indexes", lambda c: c.get_indexes(db, "t"))]:
        with pytest.raises(RuntimeError) as e:
            read(fresh)
        assert str(e.value).startswith(f"schema cache {name} failed: "), str(e.value)
    # What was read before the close is still answered from memory.
    assert kept.get_tables(db) == ["t"]
    assert len(kept.get_columns(db, "t")) == 1

"""ZantoriaInspector over a live database: tables, table_info, indexes,
row_count and sample on SQLite (file and memory), PostgreSQL and MariaDB,
with their refusals. Tables are made from outside (`execute`) where the
test needs rows; on the memory database only the Zantoria itself sees them,
so it gets its tables from create_tables."""
import threading

import pytest
from express_support import model
from pg_support import PostgresDb, postgres_base_url
from quorvel import _quorvel as q

I = q.ZantoriaInspector
FT = q.FieldType
USERS_DDL = "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT)"


@pytest.fixture
def z(outside_db):
    db = q.Zantoria(outside_db.url)
    yield db
    db.close()


def make_users(outside_db, rows=0):
    outside_db.execute(USERS_DDL)
    for i in range(rows):
        outside_db.execute("INSERT INTO users (id, name, email) VALUES (?, ?, ?)", (i + 1, f"n{i}", None))


def test_tables_lists_user_tables_and_the_migration_table(outside_db, z):
    assert I.tables(z) == []
    make_users(outside_db)
    outside_db.execute("CREATE TABLE _quorvel_migrations (version TEXT)")
    if outside_db.kind == "sqlite":
        # AUTOINCREMENT makes SQLite keep its own sqlite_sequence table.
        outside_db.execute("CREATE TABLE counters (id INTEGER PRIMARY KEY AUTOINCREMENT)")
        outside_db.execute("INSERT INTO counters DEFAULT VALUES")
    listed = I.tables(zantoria=z)
    assert {"users", "_quorvel_migrations"} <= set(listed)
    assert not [t for t in listed if t.startswith("sqlite_")]


def test_tables_of_the_memory_database_come_from_the_zantoria_itself():
    z = q.Zantoria("sqlite::memory:")
    z.register_model(model("Note", "notes", ("body", FT.text())))
    z.create_tables()
    assert I.tables(z) == ["notes"]
    info = I.table_info(z, "notes")
    assert [c["name"] for c in info["columns"]] == ["id", "body"]
    assert info["row_count"] == 0
    z.close()


def test_table_info_shape_and_columns(outside_db, z):
    make_users(outside_db, rows=2)
    info = I.table_info(z, "users")
    assert list(info) == ["name", "columns", "row_count"]
    assert info["name"] == "users"
    assert info["row_count"] == 2
    cols = {c["name"]: c for c in info["columns"]}
    assert [c["name"] for c in info["columns"]] == ["id", "name", "email"]
    assert list(info["columns"][0]) == ["name", "data_type", "is_nullable", "is_primary_key", "default_value"]
    assert cols["id"]["is_primary_key"] is True
    assert cols["name"]["is_primary_key"] is False
    assert cols["name"]["is_nullable"] is False
    assert cols["email"]["is_nullable"] is True
    # MariaDB reports the implicit default of a nullable column as the
    # expression NULL; the others report no default.
    assert cols["email"]["default_value"] == ("NULL" if outside_db.kind == "mariadb" else None)
    assert cols["id"]["default_value"] is None or outside_db.kind != "sqlite"
    assert all(isinstance(c["data_type"], str) and c["data_type"] for c in info["columns"])


def test_table_info_of_a_missing_table(z):
    with pytest.raises(RuntimeError) as e:
        I.table_info(z, "nope")
    assert str(e.value) == 'inspector table_info failed: not found: table "nope" does not exist or has no columns'


def test_indexes(outside_db, z):
    make_users(outside_db)
    outside_db.execute("CREATE UNIQUE INDEX users_email_name ON users (email, name)")
    outside_db.execute("CREATE INDEX users_name ON users (name)")
    found = {i["name"]: i for i in I.indexes(z, "users")}
    assert list(found["users_email_name"]) == ["name", "table", "columns", "is_unique"]
    assert found["users_email_name"]["columns"] == ["email", "name"]
    assert found["users_email_name"]["is_unique"] is True
    assert found["users_name"] == {"name": "users_name", "table": "users", "columns": ["name"], "is_unique": False}
    if outside_db.kind == "postgres":
        assert found["users_pkey"]["is_unique"] is True
    elif outside_db.kind == "mariadb":
        assert found["PRIMARY"] == {"name": "PRIMARY", "table": "users", "columns": ["id"], "is_unique": True}
    else:
        assert set(found) == {"users_email_name", "users_name"}
    assert I.indexes(z, "nope") == []


def test_sqlite_leaves_out_its_automatic_constraint_indexes(sqlite_outside):
    sqlite_outside.execute("CREATE TABLE tags (code TEXT PRIMARY KEY, label TEXT UNIQUE)")
    sqlite_outside.execute("CREATE INDEX tags_label ON tags (label)")
    z = q.Zantoria(sqlite_outside.url)
    assert I.indexes(z, "tags") == [{"name": "tags_label", "table": "tags", "columns": ["label"],
                                     "is_unique": False}]
    # SQLite finds the table whatever the case; the name given is the one reported.
    assert I.table_info(z, "TAGS")["name"] == "TAGS"
    assert [i["table"] for i in I.indexes(z, "TAGS")] == ["TAGS"]
    z.close()


def test_row_count_and_sample(outside_db, z):
    make_users(outside_db)
    assert I.row_count(z, "users") == 0
    assert I.sample(z, "users") == []
    make_rows = [(i + 100, f"n{i}", f"e{i}") for i in range(12)]
    for r in make_rows:
        outside_db.execute("INSERT INTO users (id, name, email) VALUES (?, ?, ?)", r)
    assert I.row_count(z, table="users") == 12
    rows = I.sample(z, "users")
    assert len(rows) == 10
    assert all(set(r) == {"id", "name", "email"} for r in rows)
    by_id = {r["id"]: r for r in I.sample(z, "users", limit=100)}
    assert by_id[100] == {"id": 100, "name": "n0", "email": "e0"}
    assert len(by_id) == 12
    assert len(I.sample(z, "users", 3)) == 3
    assert I.sample(z, "users", limit=0) == []
    # The whole unsigned range is accepted; past the servers' LIMIT it is all rows.
    assert len(I.sample(z, "users", 2 ** 64 - 1)) == 12


@pytest.mark.parametrize("limit, error", [(-1, OverflowError), (2 ** 64, OverflowError), ("3", TypeError),
                                          (1.5, TypeError)])
def test_sample_limit_is_checked_before_any_statement(limit, error):
    z = q.Zantoria("sqlite::memory:")
    z.close()  # a statement would now fail with RuntimeError
    with pytest.raises(error):
        I.sample(z, "users", limit)


@pytest.mark.parametrize("method, prefix", [
    (I.row_count, "inspector row_count failed: "),
    (I.sample, "inspector sample failed: "),
    (I.table_info, "inspector table_info failed: "),
    (I.indexes, "inspector indexes failed: "),
])
def test_a_hostile_table_name_is_refused_by_fingerprint(outside_db, z, method, prefix):
    make_users(outside_db, rows=1)
    name = "users; DROP TABLE x"
    with pytest.raises(RuntimeError) as e:
        method(z, name)
    assert str(e.value) == prefix + "configuration error: invalid table name for inspection (len=19+h=97b0625f)"
    for word in ["users", "DROP"]:
        assert word not in str(e.value)
    assert I.row_count(z, "users") == 1


def test_failures_of_a_closed_database_carry_the_prefix():
    z = q.Zantoria("sqlite::memory:")
    z.close()
    for method, args, prefix in [(I.tables, (), "inspector tables failed: "),
                                 (I.row_count, ("t",), "inspector row_count failed: ")]:
        with pytest.raises(RuntimeError) as e:
            method(z, *args)
        assert str(e.value).startswith(prefix)


def test_postgres_table_info_with_an_unusable_count():
    pg = PostgresDb(postgres_base_url())
    try:
        pg.execute('CREATE TABLE "order" (id INTEGER PRIMARY KEY)')
        z = q.Zantoria(pg.url)
        info = I.table_info(z, "order")
        assert [c["name"] for c in info["columns"]] == ["id"]
        assert info["row_count"] is None
        with pytest.raises(RuntimeError) as e:
            I.row_count(z, "order")
        assert str(e.value).startswith("inspector row_count failed: ")
        z.close()
    finally:
        pg.close()


def test_argument_errors():
    with pytest.raises(TypeError):
        I()
    z = q.Zantoria("sqlite::memory:")
    for bad in ["sqlite::memory:", None, q.ZantoriaExpress("sqlite::memory:")]:
        with pytest.raises(TypeError) as e:
            I.tables(bad)
        assert e.value.__notes__ == ["while processing 'zantoria'"]
    with pytest.raises(TypeError) as e:
        I.row_count(z, 5)
    assert e.value.__notes__ == ["while processing 'table'"]
    with pytest.raises(TypeError):
        I.row_count(z)
    z.close()


def test_calls_from_many_threads_share_one_zantoria(outside_db, z):
    make_users(outside_db, rows=3)
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(I.row_count(z, "users"))
        except Exception as exc:  # noqa: BLE001 (reported below)
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == [3] * 20

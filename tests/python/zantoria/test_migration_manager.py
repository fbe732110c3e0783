"""MigrationManager and Migration: generating a migration from the registered
models, applying it, recording it, listing it, rolling it back, and what each
step leaves in the database on every backend."""
import asyncio
import datetime
import hashlib
import re
import threading

import pytest
from express_support import make_express_db, model, table_names

from quorvel import _quorvel as q

TRACKING = "_quorvel_migrations"

def users(*extra):
    return model("User", "users", ("name", q.FieldType.text()), *extra)


def open_db(url, *models):
    z = q.Zantoria(url)
    for m in models:
        z.register_model(m)
    return z


def expected_checksum(statements):
    h = hashlib.sha256()
    for s in statements:
        h.update(s.encode() + b"\n")
    return h.hexdigest()


def insert_row(db, version, up_sql, down_sql="", applied_at="2025-01-01T00:00:00+00:00", description="d"):
    db.execute(f"INSERT INTO {TRACKING} (version, description, checksum, up_sql, down_sql, applied_at) "
               "VALUES (?, ?, ?, ?, ?, ?)", (version, description, "c", up_sql, down_sql, applied_at))


def test_classes_without_a_database():
    with pytest.raises(TypeError):
        q.Migration()
    mgr = q.MigrationManager()
    assert mgr.table_name == TRACKING
    assert repr(mgr) == 'MigrationManager(table="_quorvel_migrations")'
    with pytest.raises(TypeError):
        q.MigrationManager(TRACKING)
    with pytest.raises(AttributeError):
        mgr.table_name = "other"


def test_arguments_are_checked_before_any_work(tmp_path):
    z = open_db(f"sqlite://{tmp_path / 'args.db'}", users())
    mgr = q.MigrationManager()
    cases = [
        (lambda: mgr.apply("x", z), "migration"),
        (lambda: mgr.generate_migration("sqlite://x.db"), "zantoria"),
        (lambda: mgr.list_applied(mgr), "zantoria"),
        (lambda: mgr.status(None), "zantoria"),
        (lambda: mgr.rollback(1, z), "version"),
    ]
    for call, param in cases:
        with pytest.raises(TypeError) as e:
            call()
        assert f"while processing '{param}'" in (getattr(e.value, "__notes__", None) or []), param
    m = mgr.generate_migration(z)
    with pytest.raises(TypeError) as e:
        mgr.apply(m, "not a database")
    assert "while processing 'zantoria'" in e.value.__notes__
    with pytest.raises(TypeError):
        mgr.apply(m)
    # Nothing ran: neither the tracking table nor the model's table exists.
    assert mgr.list_applied(z) == []
    assert mgr.status(z)["pending_count"] == 1


def test_generate_apply_list_rollback_lifecycle(express_db):
    z = open_db(express_db.url, users())
    mgr = q.MigrationManager()

    m = mgr.generate_migration(z)
    assert re.fullmatch(r"\d{8}_\d{6}_create_users", m.version), m.version
    stamp = datetime.datetime.strptime(m.version[:15], "%Y%m%d_%H%M%S").replace(tzinfo=datetime.timezone.utc)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - stamp).total_seconds()) < 120
    assert m.description == "1 new table(s)"
    assert m.applied_at is None
    assert m.up_sql and m.down_sql
    assert m.checksum == expected_checksum(m.up_sql)
    assert re.fullmatch(r"[0-9a-f]{64}", m.checksum)
    assert repr(m) == f'Migration(version="{m.version}", description="1 new table(s)", applied=false)'
    # Each read is a new object: changing one leaves the migration as it was.
    ups = m.up_sql
    ups.append("DROP TABLE users")
    assert m.up_sql != ups and m.up_sql is not m.up_sql
    if express_db.execute:
        # Generating writes nothing, not even the tracking table.
        assert {"users", TRACKING}.isdisjoint(table_names(express_db))

    assert mgr.list_applied(z) == []
    if express_db.execute:
        assert TRACKING in table_names(express_db)
    st = mgr.status(z)
    assert st == {"applied_count": 0, "last_applied_version": None, "has_pending": True, "pending_count": 1}
    assert list(st) == ["applied_count", "last_applied_version", "has_pending", "pending_count"]

    assert mgr.apply(m, z) is None
    assert m.applied_at is None and "applied=false" in repr(m)
    (row,) = mgr.list_applied(z)
    assert isinstance(row, q.Migration)
    assert (row.version, row.description, row.up_sql, row.down_sql, row.checksum) == (
        m.version, m.description, m.up_sql, m.down_sql, m.checksum)
    assert row.applied_at.endswith("+00:00")
    applied = datetime.datetime.fromisoformat(row.applied_at)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - applied).total_seconds()) < 120
    assert repr(row).endswith("applied=true)")
    assert mgr.status(z) == {"applied_count": 1, "last_applied_version": m.version, "has_pending": False,
                             "pending_count": 0}
    if express_db.execute:
        assert "users" in table_names(express_db)

    with pytest.raises(RuntimeError) as e:
        mgr.apply(m, z)
    assert str(e.value) == (f'apply migration failed: migration failed: migration version "{m.version}" '
                            "has already been applied")
    with pytest.raises(RuntimeError) as e:
        mgr.generate_migration(z)
    assert str(e.value) == ("generate_migration failed: migration failed: no schema differences found — "
                            "nothing to migrate")

    assert mgr.rollback(m.version, z) is None
    assert mgr.list_applied(z) == []
    assert mgr.status(z) == {"applied_count": 0, "last_applied_version": None, "has_pending": True,
                             "pending_count": 1}
    if express_db.execute:
        assert "users" not in table_names(express_db)
    with pytest.raises(RuntimeError) as e:
        mgr.rollback("nope", z)
    assert str(e.value) == ('rollback migration failed: migration failed: migration version "nope" '
                            "not found in tracking table")
    # The quoted form escapes what would blur the text's end.
    with pytest.raises(RuntimeError) as e:
        mgr.rollback('a"b\n', z)
    assert str(e.value).endswith(r'migration version "a\"b\n" not found in tracking table')

    # Rolled back, the same migration applies again.
    mgr.apply(m, z)
    assert [r.version for r in mgr.list_applied(z)] == [m.version]


def test_added_column_and_two_tables_are_named_by_their_parts(outside_db):
    mgr = q.MigrationManager()
    mgr.apply(mgr.generate_migration(open_db(outside_db.url, users())), open_db(outside_db.url, users()))

    z = open_db(outside_db.url, users(("email", q.FieldType.text())))
    assert mgr.status(z)["pending_count"] == 1
    m = mgr.generate_migration(z)
    assert m.version.endswith("_add_email_users") and re.match(r"\d{8}_\d{6}_add_email_users$", m.version)
    assert m.description == "1 new column(s)"
    mgr.apply(m, z)
    assert m.version in [r.version for r in mgr.list_applied(z)]
    outside_db.execute("INSERT INTO users (name, email) VALUES (?, ?)", ("ann", "a@example.com"))
    mgr.rollback(m.version, z)
    assert outside_db.execute("SELECT name FROM users") in ([("ann",)], [["ann"]])

    z2 = open_db(outside_db.url, users(("email", q.FieldType.text())),
                 model("Order", "orders", ("total", q.FieldType.integer())))
    m2 = mgr.generate_migration(z2)
    assert re.fullmatch(r"\d{8}_\d{6}_create_orders_and_add_email_users", m2.version), m2.version
    assert m2.description == "1 new table(s), 1 new column(s)"


def test_modified_column_only_is_a_schema_change(tmp_path):
    db = make_express_db("sqlite", tmp_path)
    db.execute("CREATE TABLE users (id INTEGER PRIMARY KEY, name BLOB)")
    z = open_db(db.url, users())
    mgr = q.MigrationManager()
    m = mgr.generate_migration(z)
    assert re.fullmatch(r"\d{8}_\d{6}_schema_change", m.version), m.version
    assert m.description == "1 modified column(s)"
    assert m.up_sql == [] and m.checksum == hashlib.sha256(b"").hexdigest()
    assert mgr.status(z) == {"applied_count": 0, "last_applied_version": None, "has_pending": True,
                             "pending_count": 1}
    # An empty up_sql is recorded without running anything.
    mgr.apply(m, z)
    (row,) = mgr.list_applied(z)
    assert row.up_sql == [] and row.version == m.version


def test_stored_rows_read_back(outside_db):
    z = open_db(outside_db.url)
    mgr = q.MigrationManager()
    assert mgr.list_applied(z) == []
    # Versions order as text; blank pieces drop, the rest keep their spaces.
    insert_row(outside_db, "9", "A\n---\n\n---\n   \n---\n B ", "x\n---\n\n---\ny")
    insert_row(outside_db, "10", "", applied_at="not a time")
    insert_row(outside_db, "a", "", applied_at="2025-06-01T12:30:00.5Z")
    rows = mgr.list_applied(z)
    assert [r.version for r in rows] == ["10", "9", "a"]
    assert rows[0].applied_at is None and rows[0].up_sql == [] and "applied=false" in repr(rows[0])
    assert rows[1].up_sql == ["A", " B "] and rows[1].down_sql == ["x", "y"]
    assert rows[1].applied_at == "2025-01-01T00:00:00+00:00"
    assert rows[2].applied_at == "2025-06-01T12:30:00.500+00:00"
    st = mgr.status(z)
    assert st == {"applied_count": 3, "last_applied_version": "a", "has_pending": False, "pending_count": 0}

    # Rollback runs the stored pieces in order and then removes the row.
    outside_db.execute("CREATE TABLE r1 (id INTEGER)")
    insert_row(outside_db, "b", "", "CREATE TABLE r2 (id INTEGER)\n---\nDROP TABLE r1")
    mgr.rollback("b", z)
    names = table_names(outside_db)
    assert "r2" in names and "r1" not in names
    assert "b" not in [r.version for r in mgr.list_applied(z)]


def test_tracking_table_columns(outside_db):
    q.MigrationManager().status(open_db(outside_db.url))
    if outside_db.kind == "sqlite":
        (sql,) = outside_db.execute("SELECT sql FROM sqlite_master WHERE name = ?", (TRACKING,))[0]
        assert sql.endswith("(version TEXT PRIMARY KEY, description TEXT NOT NULL, checksum TEXT NOT NULL, "
                            "up_sql TEXT NOT NULL, down_sql TEXT NOT NULL, applied_at TEXT NOT NULL)"), sql
        return
    schema = outside_db.schema if outside_db.kind == "postgres" else outside_db.name
    cols = outside_db.execute("SELECT column_name, data_type, is_nullable FROM information_schema.columns "
                              "WHERE table_schema = ? AND table_name = ? ORDER BY ordinal_position",
                              (schema, TRACKING))
    cols = [tuple(str(v).lower() for v in c) for c in cols]
    # MariaDB refuses a TEXT primary key without a prefix length, so its
    # version column is a VARCHAR.
    key_type = "text" if outside_db.kind == "postgres" else "varchar"
    others = ["description", "checksum", "up_sql", "down_sql", "applied_at"]
    assert cols == [("version", key_type, "no")] + [(c, "text", "no") for c in others], cols


def test_a_stored_value_that_is_not_text_fails_listing(tmp_path):
    db = make_express_db("sqlite", tmp_path)
    z = open_db(db.url)
    mgr = q.MigrationManager()
    mgr.list_applied(z)
    db.execute(f"INSERT INTO {TRACKING} VALUES ('v', X'00ff', 'c', '', '', 'now')")
    with pytest.raises(RuntimeError) as e:
        mgr.list_applied(z)
    assert str(e.value).startswith(
        'list_applied failed: migration failed: expected string for column "description", got '), str(e.value)
    with pytest.raises(RuntimeError) as e:
        mgr.status(z)
    assert str(e.value).startswith('status failed: migration failed: expected string for column "description"')


def broken_migration(db, mgr, z, version="20250101_000000_broken"):
    """A Migration whose second up statement fails, as list_applied hands it
    out, with its tracking row gone again."""
    mgr.list_applied(z)
    insert_row(db, version, "CREATE TABLE first_t (id INTEGER)\n---\nCREATE TABLE first_t (id INTEGER)\n---\n"
               "CREATE TABLE third_t (id INTEGER)")
    (m,) = [r for r in mgr.list_applied(z) if r.version == version]
    db.execute(f"DELETE FROM {TRACKING} WHERE version = ?", (version,))
    return m


def test_a_failing_statement_leaves_no_record(outside_db):
    z = open_db(outside_db.url)
    mgr = q.MigrationManager()
    m = broken_migration(outside_db, mgr, z)
    with pytest.raises(RuntimeError) as e:
        mgr.apply(m, z)
    text = str(e.value)
    assert text.startswith(f'apply migration failed: migration failed: failed to apply migration "{m.version}" '
                           'at statement "CREATE TABLE first_t (id INTEGER)": '), text
    assert len(text) > len('apply migration failed: ... : ') + 100
    assert mgr.list_applied(z) == []
    names = table_names(outside_db)
    # PostgreSQL and SQLite run the batch and the record in one transaction;
    # MariaDB commits each DDL statement, so the first one stays.
    assert ("first_t" in names) == (outside_db.kind == "mariadb")
    assert "third_t" not in names


def test_a_failing_rollback_keeps_the_row(outside_db):
    z = open_db(outside_db.url)
    mgr = q.MigrationManager()
    mgr.list_applied(z)
    outside_db.execute("CREATE TABLE keep_t (id INTEGER)")
    insert_row(outside_db, "v1", "", "DROP TABLE keep_t\n---\nDROP TABLE no_such_table")
    with pytest.raises(RuntimeError) as e:
        mgr.rollback("v1", z)
    assert str(e.value).startswith('rollback migration failed: migration failed: failed to rollback migration "v1" '
                                   'at statement "DROP TABLE no_such_table": '), str(e.value)
    assert [r.version for r in mgr.list_applied(z)] == ["v1"]
    assert ("keep_t" in table_names(outside_db)) == (outside_db.kind != "mariadb")


def test_driver_text_in_a_failure_keeps_row_values_out(outside_db):
    z = open_db(outside_db.url)
    mgr = q.MigrationManager()
    mgr.list_applied(z)
    outside_db.execute("CREATE TABLE uniq (v TEXT)")
    outside_db.execute("CREATE UNIQUE INDEX uniq_v ON uniq (v(32))" if outside_db.kind == "mariadb"
                       else "CREATE UNIQUE INDEX uniq_v ON uniq (v)")
    outside_db.execute("INSERT INTO uniq (v) VALUES ('secret-value')")
    insert_row(outside_db, "dup", "INSERT INTO uniq (v) SELECT v FROM uniq")
    (m,) = mgr.list_applied(z)
    outside_db.execute(f"DELETE FROM {TRACKING}")
    with pytest.raises(RuntimeError) as e:
        mgr.apply(m, z)
    assert str(e.value).startswith('apply migration failed: migration failed: failed to apply migration "dup"')
    assert "secret-value" not in str(e.value)


def test_two_threads_applying_one_migration(outside_db):
    z = open_db(outside_db.url, users())
    mgr = q.MigrationManager()
    m = mgr.generate_migration(z)
    barrier = threading.Barrier(2)
    outcomes = []

    def worker():
        barrier.wait()
        try:
            mgr.apply(m, z)
            outcomes.append(None)
        except RuntimeError as e:
            outcomes.append(str(e))

    threads = [threading.Thread(target=worker) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert sorted(outcomes, key=str)[0] is None and len(outcomes) == 2, outcomes
    (failure,) = [o for o in outcomes if o is not None]
    assert failure.startswith("apply migration failed: "), failure
    assert "has already been applied" in failure or "uplicate" in failure, failure
    assert [r.version for r in mgr.list_applied(z)] == [m.version]


def test_manager_from_asynchronous_contexts(tmp_path):
    z = open_db(f"sqlite://{tmp_path / 'aio.db'}", users())
    mgr = q.MigrationManager()

    async def main():
        m = mgr.generate_migration(z)
        mgr.apply(m, z)
        return m.version, mgr.status(z)

    version, st = asyncio.run(main())
    assert st["last_applied_version"] == version and st["has_pending"] is False

    # From a thread that drives a runtime of its own, with a manager made
    # and released there (its runtime cannot be joined on that thread).
    def inside():
        own = q.MigrationManager()
        return [r.version for r in own.list_applied(z)]

    assert q._in_current_thread_runtime(inside) == [version]

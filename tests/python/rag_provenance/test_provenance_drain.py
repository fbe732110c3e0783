"""The activation-event drain through a Zantoria connection: the four
counters, idempotence, which files count, the store's refusals under the
drain's prefix, and two drains of one sink at once."""
import threading

import pytest
from express_support import make_express_db
from provenance_support import event_line
from quorvel import _quorvel as q


@pytest.fixture
def zt(express_db):
    z = q.Zantoria(express_db.url, auto_migrate=True)
    q.register_rag_provenance_models(z)
    yield z
    z.close()


def write(path, *lines):
    path.write_text("".join(line + "\n" for line in lines))


def test_counts_inserted_duplicates_files_and_errors(zt, tmp_path):
    sink = tmp_path / "sink"
    sink.mkdir()
    write(sink / "s1.jsonl", event_line(), "not json")
    for ignored in ("x.JSONL", "x.jsonl.bak", "x.json"):
        write(sink / ignored, event_line(artifact_id="ignored"))
    first = q.drain_artifact_activation_events(zt, "t1", str(sink))
    assert list(first.items()) == [("inserted", 1), ("skipped_duplicates", 0), ("files_processed", 1),
                                   ("errored", 1)]
    assert all(type(v) is int for v in first.values())
    again = q.drain_artifact_activation_events(zt, "t1", str(sink))
    assert again == {"inserted": 0, "skipped_duplicates": 1, "files_processed": 1, "errored": 1}
    # Lines appended later are picked up; another tenant's copy is its own.
    write(sink / "s1.jsonl", event_line(), "not json", event_line(artifact_id="later"))
    assert q.drain_artifact_activation_events(zt, "t1", str(sink)) == {
        "inserted": 1, "skipped_duplicates": 1, "files_processed": 1, "errored": 1}
    assert q.drain_artifact_activation_events(directory=str(sink), zt=zt, tenant_id="t2") == {
        "inserted": 2, "skipped_duplicates": 0, "files_processed": 1, "errored": 1}


def test_closed_vocabularies_are_per_line_errors(zt, tmp_path):
    write(tmp_path / "s.jsonl", event_line(observation_tier="Observed"), event_line(artifact_type="tool"),
          event_line(lifecycle_moment="whenever"), event_line(observation_tier="self-reported"))
    assert q.drain_artifact_activation_events(zt, "t1", str(tmp_path)) == {
        "inserted": 1, "skipped_duplicates": 0, "files_processed": 1, "errored": 3}


def test_empty_sink_counts_nothing(zt, tmp_path):
    assert q.drain_artifact_activation_events(zt, "t1", str(tmp_path)) == {
        "inserted": 0, "skipped_duplicates": 0, "files_processed": 0, "errored": 0}


@pytest.mark.parametrize("tenant, directory, text", [
    ("", "{tmp}", "artifact activation drain failed: tenant required: model ArtifactActivationEvent is "
                  "multi-tenant but no tenant_id was provided"),
    ("   ", "{tmp}/missing", "artifact activation drain failed: tenant required: model ArtifactActivationEvent is "
                            "multi-tenant but no tenant_id was provided"),
    ("t1", "{tmp}/missing", "artifact activation drain failed: cannot read activation directory: "),
])
def test_store_refusals_carry_the_drain_prefix(tmp_path, tenant, directory, text):
    zt = q.Zantoria("sqlite::memory:", auto_migrate=True)
    q.register_rag_provenance_models(zt)
    with pytest.raises(RuntimeError) as e:
        q.drain_artifact_activation_events(zt, tenant, directory.format(tmp=tmp_path))
    assert type(e.value) is RuntimeError and str(e.value).startswith(text)
    zt.close()


@pytest.mark.parametrize("args, param", [
    (("zt", "t1", "."), "zt"),
    ((None, None, "."), "tenant_id"),
    ((None, "t1", b"."), "directory"),
])
def test_argument_errors_name_the_argument(args, param, tmp_path):
    zt = q.Zantoria("sqlite::memory:")
    args = tuple(zt if a is None and i == 0 else a for i, a in enumerate(args))
    with pytest.raises(TypeError) as e:
        q.drain_artifact_activation_events(*args)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    zt.close()


def test_two_drains_of_one_sink_at_once_store_each_line_once(tmp_path):
    db = make_express_db("postgres", tmp_path)
    sink = tmp_path / "sink"
    sink.mkdir()
    for f in range(4):
        write(sink / f"s{f}.jsonl", *(event_line(artifact_id=f"a{f}-{i}") for i in range(150)))
    first = q.Zantoria(db.url, auto_migrate=True)
    q.register_rag_provenance_models(first)
    second = q.Zantoria(db.url)
    q.register_rag_provenance_models(second)
    results = []
    barrier = threading.Barrier(3)

    def drain(z):
        barrier.wait()
        results.append(q.drain_artifact_activation_events(z, "t1", str(sink)))

    threads = [threading.Thread(target=drain, args=(z,)) for z in (first, second, first)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sum(r["inserted"] for r in results) == 600
    assert sum(r["skipped_duplicates"] for r in results) == 1200
    assert all(r["errored"] == 0 and r["files_processed"] == 4 for r in results)
    assert db.execute("SELECT COUNT(*) FROM rag_artifact_activation_events")[0][0] == 600
    first.close()
    second.close()
    db.close()


EVENTS = "rag_artifact_activation_events"


def unique_indexes(db, table):
    """The unique indexes of `table` (the primary key's aside), as the server
    lists them."""
    if db.kind == "sqlite":
        return [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                         "AND sql LIKE 'CREATE UNIQUE%'", (table,))]
    if db.kind == "postgres":
        return [r[0] for r in db.execute("SELECT indexname FROM pg_indexes WHERE schemaname = ? AND tablename = ? "
                                         "AND starts_with(indexdef, 'CREATE UNIQUE') AND indexname <> ?",
                                         (db.schema, table, table + "_pkey"))]
    return [r[0] for r in db.execute("SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                                     "table_schema = ? AND table_name = ? AND non_unique = 0 AND "
                                     "index_name <> 'PRIMARY'", (db.name, table))]


def drop_index(db, name):
    db.execute(f"DROP INDEX {name} ON {EVENTS}" if db.kind == "mariadb" else f"DROP INDEX {name}")


def three_line_sink(tmp_path):
    sink = tmp_path / "sink"
    sink.mkdir()
    write(sink / "s.jsonl", *(event_line(artifact_id=f"a{i}") for i in range(3)))
    return str(sink)


ONCE = {"inserted": 3, "skipped_duplicates": 0, "files_processed": 1, "errored": 0}
AGAIN = {"inserted": 0, "skipped_duplicates": 3, "files_processed": 1, "errored": 0}


def register_express(url):
    ex = q.ZantoriaExpress(url)
    q.register_rag_provenance_models_express(ex)
    ex.close()


@pytest.mark.parametrize("road", ["express", "zantoria"])
def test_a_second_drain_stores_nothing_again_whichever_road_made_the_tables(outside_db, tmp_path, road):
    if road == "express":
        register_express(outside_db.url)
        zt = q.Zantoria(outside_db.url)
        q.register_rag_provenance_models(zt)  # registers only: the tables are there
    else:
        zt = q.Zantoria(outside_db.url, auto_migrate=True)
        q.register_rag_provenance_models(zt)
    sink = three_line_sink(tmp_path)
    assert q.drain_artifact_activation_events(zt, "t1", sink) == ONCE
    assert q.drain_artifact_activation_events(zt, "t1", sink) == AGAIN
    assert outside_db.execute(f"SELECT COUNT(*) FROM {EVENTS}")[0][0] == 3
    assert len(unique_indexes(outside_db, EVENTS)) == 1  # one road's constraint, not one of each
    zt.close()


@pytest.mark.parametrize("road", ["express", "zantoria"])
def test_a_table_found_without_the_constraint_gets_it(outside_db, tmp_path, road):
    register_express(outside_db.url)
    [name] = unique_indexes(outside_db, EVENTS)
    drop_index(outside_db, name)  # as a table made before its CREATE TABLE carried the constraint
    if road == "express":
        register_express(outside_db.url)
    else:
        zt = q.Zantoria(outside_db.url, auto_migrate=True)
        with pytest.raises(RuntimeError, match="nothing to migrate"):
            q.register_rag_provenance_models(zt)
        zt.close()
    assert unique_indexes(outside_db, EVENTS) == [name]
    zt = q.Zantoria(outside_db.url)
    q.register_rag_provenance_models(zt)
    sink = three_line_sink(tmp_path)
    assert [q.drain_artifact_activation_events(zt, "t1", sink) for _ in range(2)] == [ONCE, AGAIN]
    zt.close()


def test_a_table_holding_duplicate_lines_fails_registration_and_keeps_its_rows(outside_db, tmp_path):
    register_express(outside_db.url)
    [name] = unique_indexes(outside_db, EVENTS)
    drop_index(outside_db, name)
    zt = q.Zantoria(outside_db.url)
    q.register_rag_provenance_models(zt)
    sink = three_line_sink(tmp_path)
    assert [q.drain_artifact_activation_events(zt, "t1", sink) for _ in range(2)] == [ONCE, ONCE]
    zt.close()
    ex = q.ZantoriaExpress(outside_db.url)
    with pytest.raises(RuntimeError, match="^rag_provenance table create failed: "):
        q.register_rag_provenance_models_express(ex)
    ex.close()
    assert unique_indexes(outside_db, EVENTS) == []
    assert outside_db.execute(f"SELECT COUNT(*) FROM {EVENTS}")[0][0] == 6

"""Registration of the provenance models on a ZantoriaExpress and on a
Zantoria connection: repeatability, the sole-holder rule, the exclusive hold,
the migration path of the Zantoria form and the fixed name lists."""
import asyncio
import sqlite3
import threading

import pytest
from express_support import make_express_db, table_names
from provenance_support import store  # noqa: F401 (fixture)
from quorvel import _quorvel as q

PROVENANCE_TABLES = {"rag_index_entries", "rag_chunks", "rag_embeddings", "rag_accountability_anchors",
                     "rag_index_activation_events", "rag_artifact_activation_events", "rag_derives_from_edges"}
NOTHING_TO_MIGRATE = ("rag_provenance migration generation failed: migration failed: no schema differences found "
                      "\u2014 nothing to migrate")


def test_name_lists_are_fixed_and_new_each_call():
    names = q.rag_provenance_model_names()
    assert names == ["IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor", "RagIndexActivationEvent",
                     "ArtifactActivationEvent"]
    fields = q.derives_from_edge_fields()
    assert fields == ["id", "artifact", "endpoint", "emitted_by", "tenant_id"]
    names.append("x")
    fields.clear()
    assert len(q.rag_provenance_model_names()) == 6 and len(q.derives_from_edge_fields()) == 5


def test_express_form_runs_again_and_creates_the_seven_tables(express_db):
    ex = q.ZantoriaExpress(express_db.url)
    assert q.register_rag_provenance_models_express(ex) is None
    assert q.register_rag_provenance_models_express(ex) is None
    # Registered: the store answers instead of "model not registered".
    assert q.sweep_unbacked_anchors(ex, "t1") == []
    if express_db.execute is not None:
        assert PROVENANCE_TABLES <= table_names(express_db)
    ex.close()


def test_express_form_refuses_a_shared_state_and_registers_nothing():
    ex = q.ZantoriaExpress("sqlite::memory:")
    pending = ex.create_async("IndexEntry", {})  # holds the express state until it is awaited or dropped
    with pytest.raises(RuntimeError) as e:
        q.register_rag_provenance_models_express(ex)
    assert str(e.value) == "cannot register rag_provenance models: ZantoriaExpress is already shared"
    with pytest.raises(RuntimeError, match="model not registered: AccountabilityAnchor"):
        q.sweep_unbacked_anchors(ex, "t1")
    pending.close()
    del pending
    assert q.register_rag_provenance_models_express(ex) is None
    ex.close()


def test_express_form_without_auto_migrate_touches_no_table(tmp_path):
    path = tmp_path / "p.db"
    ex = q.ZantoriaExpress(f"sqlite://{path}", auto_migrate=False)
    assert q.register_rag_provenance_models_express(ex) is None
    with pytest.raises(RuntimeError, match="no such table"):
        q.sweep_unbacked_anchors(ex, "t1")
    ex.close()


def test_zantoria_form_migrates_once_then_finds_nothing_to_migrate(tmp_path):
    path = tmp_path / "z.db"
    zt = q.Zantoria(f"sqlite://{path}", auto_migrate=True)
    assert q.register_rag_provenance_models(zt) is None
    tables = {r[0] for r in sqlite3.connect(path).execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    assert PROVENANCE_TABLES <= tables
    # The migration is not recorded: the tracking table holds no row for it.
    assert "_quorvel_migrations" not in tables or \
        sqlite3.connect(path).execute("SELECT COUNT(*) FROM _quorvel_migrations").fetchone()[0] == 0
    with pytest.raises(RuntimeError) as e:
        q.register_rag_provenance_models(zt)
    assert str(e.value) == NOTHING_TO_MIGRATE
    zt.close()


def test_zantoria_form_on_postgres_migrates_once(tmp_path):
    db = make_express_db("postgres", tmp_path)
    zt = q.Zantoria(db.url, auto_migrate=True)
    assert q.register_rag_provenance_models(zt) is None
    assert PROVENANCE_TABLES <= table_names(db)
    with pytest.raises(RuntimeError) as e:
        q.register_rag_provenance_models(zt)
    assert str(e.value) == NOTHING_TO_MIGRATE
    zt.close()
    db.close()


def test_zantoria_form_without_auto_migrate_only_registers(tmp_path):
    path = tmp_path / "z.db"
    zt = q.Zantoria(f"sqlite://{path}")
    assert q.register_rag_provenance_models(zt) is None
    assert q.register_rag_provenance_models(zt) is None
    tables = {r[0] for r in sqlite3.connect(path).execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    assert not tables & PROVENANCE_TABLES
    zt.close()


@pytest.mark.parametrize("fn, param", [
    (lambda ex, zt: q.register_rag_provenance_models(ex), "zt"),
    (lambda ex, zt: q.register_rag_provenance_models_express(zt), "express"),
    (lambda ex, zt: q.register_rag_provenance_models_express(None), "express"),
    (lambda ex, zt: q.drain_artifact_activation_events(ex, "t", "."), "zt"),
    (lambda ex, zt: q.sweep_unbacked_anchors(zt, "t"), "express"),
])
def test_the_two_connection_kinds_are_not_interchangeable(fn, param):
    ex, zt = q.ZantoriaExpress("sqlite::memory:"), q.Zantoria("sqlite::memory:")
    with pytest.raises(TypeError, match="is not an instance of") as e:
        fn(ex, zt)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    ex.close()
    zt.close()


def test_a_call_during_registration_is_refused_at_once(tmp_path):
    # An outside writer holds the SQLite file, so the table batch waits on it
    # while the registration holds the express object exclusively.
    path = tmp_path / "locked.db"
    ex = q.ZantoriaExpress(f"sqlite://{path}")
    outside = sqlite3.connect(path, isolation_level=None)
    outside.execute("CREATE TABLE hold (x INTEGER)")
    outside.execute("BEGIN EXCLUSIVE")
    done = []
    registering = threading.Thread(target=lambda: done.append(_try(q.register_rag_provenance_models_express, ex)))
    registering.start()
    refused = None
    while registering.is_alive() and refused is None:
        try:
            q.provenance_of(ex, "\u00a71", "t1")
        except RuntimeError as e:
            if str(e) == "Already mutably borrowed":
                refused = e
                still_registering = registering.is_alive()
    outside.execute("ROLLBACK")
    registering.join()
    assert refused is not None and still_registering
    assert refused.__notes__ == ["while processing 'express'"]
    ex.close()


def _try(fn, *args):
    try:
        return fn(*args)
    except RuntimeError as e:
        return e

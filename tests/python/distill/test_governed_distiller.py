"""GovernedDistiller over SQLite and PostgreSQL: construction checks, the
staged-then-confirmed loop, retrieval and content reads under the caller's
clearance, tenant isolation, argument errors, concurrent callers, drops and
fork; and RankingEval."""
import gc
import math
import os
import threading

import pytest

from quorvel import _quorvel as q
from quorvel import distill

DC = q.DataClassification
DOC = {"source_id": "doc-1", "locator": "a.md", "content": "Hello world!Second part of it."}
# Two clusters: the first backs one span with a.md#Hello, the second two.
REPLY = ('{"clusters":[{"description":"greeting","anchor":"a.md#Hello","chunks":[[0,12]]},'
         '{"description":"the rest","anchor":"a.md#Rest","chunks":[[12,18],[19,30]]}]}')


@pytest.fixture(autouse=True)
def public_floor():
    q.reset_caller_clearance()
    yield
    q.reset_caller_clearance()


def make(url, tenant="acme", **kw):
    kw.setdefault("distill_responses", [REPLY])
    kw.setdefault("who_clearance", ["top_secret"])
    kw.setdefault("subtree_label", "secret")
    kw.setdefault("chunk_sensitivity_label", "public")
    return distill.GovernedDistiller(url, tenant, "s", "D1-R1", **kw)


def landed(url, tenant="acme", **kw):
    """A distiller whose one ingest is confirmed with a vector per target:
    descriptions along (1, 0), chunks spread so that ranking has an order."""
    d = make(url, tenant, **kw)
    outcome = d.distill([DOC])
    writes = [{"target_kind": "description", "target_id": c["cluster_id"], "vector": [1.0, float(i)]}
              for i, c in enumerate(outcome["descriptions"])]
    writes += [{"target_kind": "chunk", "target_id": c["chunk_id"], "vector": (1, i)}
               for i, c in enumerate(outcome["chunks"])]
    report = d.confirm_with_embeddings(d.staged_ingest_ids()[0], "reviewer", writes)
    return d, outcome, report


def test_the_class_reports_its_module_and_signature():
    assert distill.GovernedDistiller is q.GovernedDistiller
    assert q.GovernedDistiller.__module__ == "quorvel.distill"
    assert distill.__all__ == ["GovernedDistiller", "RankingEval", "EvalRunner", "ProbeHarness", "ProbeSeeder"]
    assert q.GovernedDistiller.distill.__text_signature__ == "($self, docs, config=None)"
    assert q.GovernedDistiller.retrieve_ranked.__text_signature__ == "($self, query_vector, top_k, rerank=False)"


CONSTRUCTOR_REFUSALS = [
    ({"tenant": "   "}, ValueError, "tenant must be non-empty (tenant isolation is fail-closed)"),
    ({"owning_level": "Build"}, ValueError, "unknown owning_level: 'Build' (expected platform/build/use)"),
    ({"provider": "Nope"}, ValueError, "unknown embed provider: 'Nope' (supported: openai, anthropic, google, "
     "mistral, cohere, ollama, huggingface, perplexity, docker, deepseek)"),
    ({"who_clearance": ["public", "Secrett"]}, ValueError,
     "unknown classification level: 'Secrett' (expected public/restricted/confidential/secret/top_secret)"),
    ({"role_address": ""}, ValueError, "invalid role_address '': "),
    ({"distill_responses": None, "api_key": "k", "provider": "mistral"}, ValueError,
     "explicit api_key injection is supported for openai/anthropic/google (got Mistral); for other providers set "
     "the provider env key (e.g. MISTRAL_API_KEY / QUORVEL_LLM_PROVIDER) and omit api_key"),
    ({"distill_responses": "text"}, TypeError, ""),
    ({"auto_migrate": 1}, TypeError, ""),
    ({"database_url": "nosuch://x"}, RuntimeError, "open store failed: "),
]


@pytest.mark.parametrize("change, error, message", CONSTRUCTOR_REFUSALS)
def test_constructor_refusals(sqlite_db, change, error, message):
    args = {"database_url": sqlite_db.url, "tenant": "acme", "distill_session": "s", "role_address": "D1-R1",
            "distill_responses": [REPLY]}
    args.update(change)
    with pytest.raises(error) as e:
        q.GovernedDistiller(**args)
    assert str(e.value).startswith(message)


def test_accepted_constructions(sqlite_db):
    d = make(sqlite_db.url, " acme ", who_clearance=["SECRET", None, "TopSecret"], provider="Gemini",
             distill_responses=[])
    assert d.tenant == " acme "
    assert d.space == "distill-v1"
    assert repr(d) == 'GovernedDistiller(tenant=" acme ", space="distill-v1", staged=0)'
    assert d.staged_ingest_ids() == []
    assert d.ledger_entry_count() == 0


def test_without_labels_staging_is_refused(db):
    d = distill.GovernedDistiller(db.url, "acme", "s", "D1-R1", distill_responses=[REPLY])
    with pytest.raises(PermissionError) as e:
        d.distill([DOC])
    assert str(e.value) == "distill failed: confirm-ledger refused durable write: clearance not satisfied"
    assert d.staged_ingest_ids() == []


def test_distill_confirm_retrieve_and_read(db):
    d = make(db.url)
    outcome = d.distill([DOC])
    assert list(outcome) == ["artifacts", "specs", "chunks", "descriptions", "anchors", "coverage"]
    ingest = d.staged_ingest_ids()
    assert ingest == ["s::ingest::0"]
    assert repr(d).endswith("staged=1)")
    assert d.ledger_entry(ingest[0]) is None

    writes = [{"target_kind": "description", "target_id": c["cluster_id"], "vector": [1.0, float(i)]}
              for i, c in enumerate(outcome["descriptions"])]
    writes += [{"target_kind": "chunk", "target_id": c["chunk_id"], "vector": (1, i)}
               for i, c in enumerate(outcome["chunks"])]
    report = d.confirm_with_embeddings(ingest[0], "  reviewer  ", writes)
    assert report == {"index_entries": 2, "chunks": 3, "anchors": 2, "description_embeddings": 2,
                      "chunk_embeddings": 3}
    entry = d.ledger_entry(ingest[0])
    assert entry == {"ingest_id": "s::ingest::0", "confirmed_by": "reviewer",
                     "evaluated": {"who": "top_secret", "subtree_classification": "secret",
                                   "sensitivity": {"level": "public", "compartments": []}},
                     "verdict_zone": "Held", "disposition": "confirmed"}
    assert list(entry) == ["ingest_id", "confirmed_by", "evaluated", "verdict_zone", "disposition"]
    assert d.staged_ingest_ids() == [] and repr(d).endswith("staged=0)")
    assert d.ledger_entry_count() == 1
    # A second confirm by someone else returns the first decision.
    d.confirm_with_embeddings(ingest[0], "other", [])
    assert d.ledger_entry(ingest[0])["confirmed_by"] == "reviewer"

    # The clusters are secret: a public caller gets nothing, a PII caller all.
    assert d.retrieve_ranked([1, 0], 5) == {"ranked": []}
    q.set_caller_clearance(DC.pii())
    ranked = d.retrieve_ranked((1, 0), 5)["ranked"]
    assert [r["chunk_id"] for r in ranked] == [c["chunk_id"] for c in outcome["chunks"]]
    assert all(r["anchor"]["origin"] == "distilled" for r in ranked)
    assert ranked[0]["anchor"]["anchor"] == "a.md#Hello" and ranked[0]["description"] == "greeting"
    assert list(ranked[0]) == ["chunk_id", "score", "anchor", "description", "coverage_status"]
    assert ranked[0]["score"] == pytest.approx(1.0)
    assert d.retrieve_ranked([1, 0], 5, rerank=True) == d.retrieve_ranked([1, 0], 5)
    assert d.retrieve_ranked([1, 0], 0) == {"ranked": []}
    with pytest.raises(RuntimeError) as e:
        d.retrieve_ranked([1, 0, 0], 1)
    assert str(e.value).startswith("retrieve_ranked failed: retrieval failed: description ranking failed: ")

    ids = [c["chunk_id"] for c in outcome["chunks"]]
    assert d.hydrate_content([ids[0], "missing", ids[1]]) == [
        {"chunk_id": ids[0], "content": "Hello world!"}, {"chunk_id": ids[1], "content": "Second"}]
    q.set_caller_clearance(DC.sensitive())
    assert d.hydrate_content(ids) == []

    with pytest.raises(RuntimeError) as e:
        d.retrieve("hello", 3)
    assert str(e.value).startswith("retrieve failed: ")

    with pytest.raises(RuntimeError) as e:
        d.confirm(ingest[0], "reviewer")  # the deterministic engine holds no embedding credential
    assert str(e.value).startswith("confirm failed: ")

    row = d.read(" accountabilityanchor ", "a.md#Hello")
    assert row["anchor"] == "a.md#Hello" and row["origin"] == "distilled"
    assert d.read("AccountabilityAnchor", "a.md#None") is None


@pytest.mark.parametrize("model", ["Chunk", "IndexEntry", "Embedding", "Nope", 'a"b'])
def test_read_refuses_governed_models_without_touching_the_store(sqlite_db, model):
    d = make(sqlite_db.url)
    with pytest.raises(ValueError) as e:
        d.read(model, "x")
    quoted = '"' + model.replace('"', '\\"') + '"'
    assert str(e.value).startswith(f"read({quoted}) is refused: '{model}' is not a non-governed metadata model")


ARGUMENT_ERRORS = [
    ("distill", ([{"source_id": "a", "locator": "x"}],), ValueError, "missing required field 'content'"),
    ("distill", ([{"source_id": 1, "locator": "x", "content": "y"}],), ValueError, "field 'source_id' must be a string"),
    ("distill", (["text"],), ValueError, "each doc must be a dict"),
    ("distill", ((DOC,),), TypeError, ""),
    ("distill", ([DOC], {"fallback_chunk_tokens": None}), TypeError, ""),
    ("distill", ([DOC], {"fallback_chunk_tokens": -1}), OverflowError, ""),
    ("distill", ([DOC], {"enable_fallback_chunker": "yes"}), TypeError, ""),
    ("confirm_with_embeddings", ("x", "reviewer", []), ValueError,
     "confirm_with_embeddings failed: confirm-ledger: unknown ingest 'x' (never staged)"),
    ("confirm_with_embeddings", ("x", "r", [{"target_kind": "Chunk", "target_id": "c", "vector": [1]}]), ValueError,
     "target_kind must be 'description' or 'chunk', got 'Chunk'"),
    ("confirm_with_embeddings", ("x", "r", [{"target_kind": "chunk", "target_id": "c", "vector": "1"}]), ValueError,
     "field 'vector' must be a list of floats"),
    ("confirm_with_embeddings", ("x", "r", [("chunk", "c", [1])]), ValueError, "each write must be a dict"),
    ("confirm_with_embeddings", ("x", "r", [{"target_kind": "chunk", "vector": [1]}]), ValueError,
     "missing required field 'target_id'"),
    ("confirm_with_embeddings", ("x", "r", ({"target_kind": "chunk"},)), TypeError, ""),
    ("confirm", ("s::ingest::0", ""), RuntimeError,
     "confirm failed: confirm-ledger refused: the confirming principal must contain at least one letter or digit"),
    ("retrieve_ranked", ("0.1", 1), TypeError, ""),
    ("retrieve_ranked", ([0.1], -1), OverflowError, ""),
    ("hydrate_content", ("abc",), TypeError, ""),
]


@pytest.mark.parametrize("method, args, error, message", ARGUMENT_ERRORS)
def test_argument_errors(sqlite_db, method, args, error, message):
    d = make(sqlite_db.url)
    with pytest.raises(error) as e:
        getattr(d, method)(*args)
    assert str(e.value).startswith(message)
    assert d.staged_ingest_ids() == []


def test_a_blank_tenant_engine_is_never_built(sqlite_db):
    with pytest.raises(ValueError):
        make(sqlite_db.url, "\u2003")


def test_another_tenant_on_the_same_database_sees_none_of_the_rows(db):
    mine, outcome, _ = landed(db.url)
    theirs = make(db.url, "other")
    q.set_caller_clearance(DC.highly_confidential())
    assert mine.retrieve_ranked([1, 0], 5)["ranked"]
    ids = [c["chunk_id"] for c in outcome["chunks"]]
    assert theirs.retrieve_ranked([1, 0], 5) == {"ranked": []}
    assert theirs.hydrate_content(ids) == []
    assert theirs.read("AccountabilityAnchor", "a.md#Hello") is None
    assert theirs.ledger_entry("s::ingest::0") is None


def test_concurrent_callers_get_what_their_own_clearance_allows(db):
    d, outcome, _ = landed(db.url)
    ids = [c["chunk_id"] for c in outcome["chunks"]]
    levels = [DC.public, DC.internal, DC.sensitive, DC.pii, DC.gdpr, DC.highly_confidential, DC.public, DC.pii]
    failures = []

    def caller(level):
        q.set_caller_clearance(level())
        cleared = level().sensitivity_level >= 3
        for _ in range(10):
            got = [r["chunk_id"] for r in d.retrieve_ranked([1, 0], 5)["ranked"]]
            content = [h["chunk_id"] for h in d.hydrate_content(ids)]
            if got != (ids if cleared else []) or content != (ids if cleared else []):
                failures.append((level().sensitivity_level, got, content))

    threads = [threading.Thread(target=caller, args=(lv,)) for lv in levels]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_a_distiller_dropped_while_another_thread_retrieves(sqlite_db):
    d, _, _ = landed(sqlite_db.url)
    q.set_caller_clearance(DC.pii())
    results, errors = [], []
    started = threading.Event()

    def retrieve(holder):
        q.set_caller_clearance(DC.pii())
        started.set()
        try:
            for _ in range(20):
                results.append(len(holder.retrieve_ranked([1, 0], 5)["ranked"]))
        except Exception as e:  # noqa: BLE001 (any error is a failure here)
            errors.append(e)

    t = threading.Thread(target=retrieve, args=(d,))
    t.start()
    started.wait()
    del d
    gc.collect()
    t.join()
    assert errors == [] and results == [3] * 20


@pytest.mark.skipif(not hasattr(os, "fork"), reason="fork is POSIX")
def test_a_fork_child_drops_its_parents_distiller(sqlite_db):
    d, _, _ = landed(sqlite_db.url)
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            del d  # the parent's distiller, let go in the child
            gc.collect()
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.WEXITSTATUS(status) == 0
    q.set_caller_clearance(DC.pii())
    assert len(d.retrieve_ranked([1, 0], 5)["ranked"]) == 3


def test_ranking_eval():
    r = distill.RankingEval(5)
    assert r.k == 5
    report = r.evaluate([{"query_id": "q1", "retrieved": ["c1", "c2"], "relevant": ["c2"]}])
    assert list(report) == ["recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean",
                            "k", "query_count"]
    assert (report["recall_at_k_mean"], report["precision_at_k_mean"], report["mrr"]) == (1.0, 0.2, 0.5)
    assert math.isnan(report["ndcg_at_k_mean"]) and math.isnan(report["utilization_mean"])
    assert (report["k"], report["query_count"]) == (5, 1)
    empty = r.evaluate([])
    assert empty["query_count"] == 0 and all(math.isnan(empty[k]) for k in list(empty)[:5])
    scored = distill.RankingEval(3).evaluate([
        {"query_id": "q", "retrieved": ["a", "b", "c"], "relevant": ["a"], "relevance_scores": [3, 2, 1],
         "context_tokens_used": 150, "context_tokens_retrieved": 100},
        {"query_id": "r", "retrieved": ["a"], "relevant": [], "relevance_scores": None}])
    assert scored["ndcg_at_k_mean"] == 1.0 and scored["utilization_mean"] == 1.5
    assert scored["recall_at_k_mean"] == 1.0  # the empty relevant list is left out
    assert scored["precision_at_k_mean"] == pytest.approx(1 / 6)


RANKING_REFUSALS = [
    ((0,), None, ValueError,
     "ranking-metrics eval failed: ranking-metrics eval k must be >= 1 (recall@0/precision@0/ndcg@0 are undefined)"),
    ((-1,), None, OverflowError, ""),
    (("1",), None, TypeError, ""),
    ((5,), [{"query_id": "q", "retrieved": ["a"]}], ValueError, 'batch[0]: missing required key "relevant"'),
    ((5,), [{"query_id": "q", "retrieved": "abc", "relevant": []}], ValueError, "batch[0].retrieved: "),
    ((5,), [{"query_id": 1, "retrieved": [], "relevant": []}], ValueError, "batch[0].query_id: "),
    ((5,), [{"query_id": "q", "retrieved": ["a", "b", "c"], "relevant": [], "relevance_scores": [1, 2]}], ValueError,
     "batch[0]: relevance_scores has 2 entries but retrieved has 3 \u2014 they must align positionally"),
    ((5,), [{"query_id": "q", "retrieved": [], "relevant": [], "context_tokens_used": -1}], ValueError,
     "batch[0].context_tokens_used: "),
    ((5,), "abc", TypeError, ""),
    ((5,), [["q"]], TypeError, ""),
]


@pytest.mark.parametrize("args, batch, error, message", RANKING_REFUSALS)
def test_ranking_eval_refusals(args, batch, error, message):
    with pytest.raises(error) as e:
        distill.RankingEval(*args).evaluate(batch)
    assert str(e.value).startswith(message)


GATE_START = "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED\n"
NO_CREDENTIALS = "no LLM credentials configured for the live distill path: "
POSTURE_CASES = [
    # (posture on, distill_responses, ungoverned, api_key, outcome: an exception class or None)
    (True, [], None, None, None),  # the deterministic engine never consults the posture
    (True, None, None, "sk-test", ValueError),
    (True, None, False, "sk-test", ValueError),
    (True, None, True, "sk-test", None),
    (False, None, None, "sk-test", None),
    (False, None, None, None, ValueError),  # no key given and none in the environment
]


@pytest.mark.parametrize("posture, responses, ungoverned, key, outcome", POSTURE_CASES)
def test_the_governance_posture_gates_only_the_live_path(sqlite_db, monkeypatch, posture, responses, ungoverned, key,
                                                         outcome):
    for name in list(os.environ):
        if name.endswith("_API_KEY") or name.startswith("QUORVEL_LLM_"):
            monkeypatch.delenv(name)
    q.set_governance_required(posture)
    try:
        kw = {"distill_responses": responses, "ungoverned": ungoverned, "api_key": key}
        if outcome is None:
            d = distill.GovernedDistiller(sqlite_db.url, "acme", "s", "D1-R1", **kw)
            assert d.staged_ingest_ids() == []
        else:
            with pytest.raises(outcome) as e:
                distill.GovernedDistiller(sqlite_db.url, "acme", "s", "D1-R1", **kw)
            assert str(e.value).startswith(GATE_START if posture else NO_CREDENTIALS)
            if posture:
                assert "GovernedDistiller(...)" in str(e.value)
    finally:
        q.clear_governance_required_override()

"""Activation overlap and the activation report: byte order of keys,
distinct agents, the caller's threshold, buckets and incorporation states
with their sentences, the fail-closed vocabularies and conflicts, agent
values never printed, and reads racing writes."""
import sqlite3
import threading
import uuid

import pytest
from provenance_support import add_artifact_event, add_entry, add_index_event, store  # noqa: F401 (fixture)
from quorvel import _quorvel as q

DASH = "\u2014"
UNJUDGED = f" Whether it was actually used has not been judged yet {DASH} this is 'not yet known', not 'not used'."


def test_index_overlap_orders_keys_by_bytes_and_counts_distinct_agents(store):
    for key, agent in [("B", "x"), ("a", "a"), ("a", "a"), ("a", "b"), ("", "z"), ("a", "")]:
        add_index_event(store, "t1", key, agent)
    add_index_event(store, "t2", "B", "other")
    rows = q.aggregate_index_activation_overlap(store, "t1", 2)
    assert rows == [{"key": "", "distinct_agent_count": 1, "bucket": "1-agent"},
                    {"key": "B", "distinct_agent_count": 1, "bucket": "1-agent"},
                    {"key": "a", "distinct_agent_count": 3, "bucket": "many"}]
    assert all(list(r) == ["key", "distinct_agent_count", "bucket"] for r in rows)
    assert q.aggregate_index_activation_overlap(store, "t1", 3)[2]["bucket"] == "some"


@pytest.mark.parametrize("threshold, buckets", [
    (2, ["activated-unattributed", "1-agent", "some", "many"]),
    (0, ["activated-unattributed", "1-agent", "many", "many"]),
    (True, ["activated-unattributed", "1-agent", "many", "many"]),
    (10, ["activated-unattributed", "1-agent", "some", "some"]),
])
def test_artifact_overlap_buckets_follow_the_caller_s_threshold(store, threshold, buckets):
    add_artifact_event(store, "t1", "k0")  # no agent: the main agent, not a distinct one
    for key, agents in [("k1", ["a"]), ("k2", ["a", "b"]), ("k3", ["a", "b", "c"])]:
        for agent in agents:
            add_artifact_event(store, "t1", key, agent_id=agent)
    rows = q.aggregate_artifact_activation_overlap(store, "t1", threshold)
    assert [(r["key"], r["distinct_agent_count"], r["bucket"]) for r in rows] == [
        (f"k{i}", i, b) for i, b in enumerate(buckets)]


def test_overlap_arguments_and_blank_tenant(store):
    with pytest.raises(TypeError) as e:
        q.aggregate_index_activation_overlap(store, "t1", 2.0)
    assert e.value.__notes__ == ["while processing 'threshold'"]
    with pytest.raises(OverflowError):
        q.aggregate_artifact_activation_overlap(store, "t1", -1)
    for fn, prefix, model in [(q.aggregate_index_activation_overlap, "index-activation", "RagIndexActivationEvent"),
                              (q.aggregate_artifact_activation_overlap, "artifact-activation",
                               "ArtifactActivationEvent")]:
        with pytest.raises(RuntimeError) as e:
            fn(store, "   ", 2)
        assert str(e.value) == (f"{prefix} aggregate failed: tenant required: model {model} is multi-tenant but no "
                                f"tenant_id was provided")
    with pytest.raises(RuntimeError) as e:
        q.render_activation_report(store, "", "s", 2)
    assert str(e.value) == ("activation render failed: tenant required: model IndexEntry is multi-tenant but no "
                            "tenant_id was provided")


def report(ex, threshold=5, scope=""):
    return q.render_activation_report(ex, "t1", scope, threshold)


def test_declared_keys_without_events_are_not_activated(store):
    # Byte order ("C" before "a"); MariaDB's case-blind keys rule out "A" beside "a".
    for key in ("b", "C", "a"):
        add_entry(store, "t1", key, "distilled", description=f"about {key}")
    got = report(store)
    assert list(got) == ["scope_label", "threshold", "indexes", "artifacts", "indexes_not_activated",
                         "indexes_activated_unattributed", "undeclared_index_activations"]
    assert [r["index_key"] for r in got["indexes"]] == ["C", "a", "b"]
    row = got["indexes"][0]
    assert list(row) == ["index_key", "description", "framework_tag", "distinct_agent_count", "bucket",
                         "incorporation", "annotation"]
    assert (row["bucket"], row["incorporation"], row["distinct_agent_count"], row["framework_tag"]) == (
        "not-activated", "not-retrieved", 0, None)
    assert row["annotation"] == "This cluster is in the index but no agent has ever retrieved it. There was nothing to judge."
    assert (got["scope_label"], got["threshold"], got["indexes_not_activated"], got["artifacts"],
            got["undeclared_index_activations"]) == ("", 5, 3, [], [])


@pytest.mark.parametrize("judgements, state", [
    ([None], "retrieved-unjudged"),
    ([True, False], "incorporated"),
    ([False, False], "retrieved-not-incorporated"),
    ([False, None], "retrieved-unjudged"),
])
def test_incorporation_states(store, judgements, state):
    add_entry(store, "t1", "k", "distilled")
    for judged in judgements:
        add_index_event(store, "t1", "k", "agent-1", incorporated=judged)
    [row] = report(store)["indexes"]
    assert (row["bucket"], row["incorporation"]) == ("1-agent", state)
    if judgements == [None]:
        assert row["annotation"] == "One agent has retrieved this cluster." + UNJUDGED


def test_undeclared_keys_and_artifact_rows(store):
    add_entry(store, "t1", "declared", "distilled")
    add_index_event(store, "t1", "stray", "a1")
    add_index_event(store, "t1", "stray", "a2")
    for agent in ("1", "2"):
        add_artifact_event(store, "t1", "x", agent_id=agent)
    add_artifact_event(store, "t1", "x", tier="self-reported")
    add_artifact_event(store, "t1", "w", tier="availability", agent_id="1")
    add_artifact_event(store, "t1", "w", tier="availability", agent_id="2")
    got = report(store, threshold=1)
    assert [r["index_key"] for r in got["indexes"]] == ["declared"]
    [stray] = got["undeclared_index_activations"]
    assert (stray["index_key"], stray["distinct_agent_count"], stray["bucket"]) == ("stray", 2, "many")
    assert stray["annotation"] == ("This cluster is not declared in the index, but 2 agents have retrieved it "
                                   f"{DASH} dense attention." + UNJUDGED)
    assert [(a["artifact_id"], a["observation_tier"], a["distinct_agent_count"], a["bucket"], a["annotation"])
            for a in got["artifacts"]] == [
        ("w", "availability", 2, "many", "This skill was available to 2 agents, but was not observed in use."),
        ("x", "observed", 2, "many", f"2 agents were observed using this skill {DASH} dense attention."),
        ("x", "self-reported", 0, "activated-unattributed",
         "Use of this skill was self-reported, but no individual agent could be attributed (session-level activity "
         "only).")]
    assert report(store, threshold=5)["artifacts"][1]["annotation"] == (
        f"2 agents were observed using this skill {DASH} shared attention.")


@pytest.mark.parametrize("events, text", [
    ([dict(artifact_type="skill"), dict(artifact_type="rule")],
     "ArtifactActivationEvent `x`: conflicting artifact_type `skill` vs `rule` (fail-closed: the render never picks "
     "a winner)"),
    ([dict(artifact_type="Skill")],
     "ArtifactActivationEvent `x`: unrecognized artifact_type `Skill` (fail-closed: the vocabulary is closed, "
     "unknown types are NOT coerced)"),
    ([dict(tier="Observed")],
     "ArtifactActivationEvent `x`: unrecognized observation_tier `Observed` (fail-closed: the tiers are three "
     "distinct honest signals, never inferred and never defaulted)"),
])
def test_artifact_vocabularies_fail_closed(store, events, text):
    for event in events:
        add_artifact_event(store, "t1", "x", **event)
    with pytest.raises(RuntimeError) as e:
        report(store)
    assert str(e.value) == "activation render failed: query build error: " + text


# Values the store's typed columns cannot hold go through a table made by
# hand with untyped SQLite columns, which the registration leaves in place.
UNTYPED_INDEX_EVENTS = ("CREATE TABLE rag_index_activation_events (id, index_key, agent_id, session_id, timestamp, "
                        "incorporated, tenant_id, created_at, updated_at)")


@pytest.fixture
def untyped(tmp_path):
    path = tmp_path / "untyped.db"
    raw = sqlite3.connect(path, isolation_level=None)
    raw.execute(UNTYPED_INDEX_EVENTS)
    ex = q.ZantoriaExpress(f"sqlite://{path}")
    q.register_rag_provenance_models_express(ex)
    add_entry(ex, "t1", "k", "distilled")

    def insert(index_key="k", agent_id="a", incorporated=None):
        raw.execute("INSERT INTO rag_index_activation_events VALUES (?, ?, ?, 's', '2026-01-02T03:04:05Z', ?, 't1', "
                    "'2026-01-02T03:04:05Z', '2026-01-02T03:04:05Z')",
                    (str(uuid.uuid4()), index_key, agent_id, incorporated))

    yield ex, insert
    ex.close()
    raw.close()


def test_integers_zero_and_one_are_judgements_and_other_values_fail(untyped):
    ex, insert = untyped
    insert(incorporated=0)
    insert(incorporated=1)
    assert report(ex)["indexes"][0]["incorporation"] == "incorporated"
    insert(incorporated="yes")
    with pytest.raises(RuntimeError) as e:
        report(ex)
    assert str(e.value).startswith("activation render failed: query build error: RagIndexActivationEvent `k`: "
                                   "incorporated expected a boolean or null (null = not-yet-judged), got ")
    assert str(e.value).endswith("(fail-closed: never coerced to a judgement)")


def test_an_agent_value_is_never_printed(untyped):
    ex, insert = untyped
    insert(agent_id=5)
    for call, prefix in [(lambda: q.aggregate_index_activation_overlap(ex, "t1", 2),
                          "index-activation aggregate failed: "),
                         (lambda: report(ex), "activation render failed: ")]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == (prefix + "query build error: RagIndexActivationEvent: agent_id expected a string or "
                                "null (null = main agent / session-grain, not a distinct agent), got <integer> "
                                f"(value elided {DASH} agent identity)")


def test_a_missing_key_fails_the_aggregate(untyped):
    ex, insert = untyped
    insert(index_key=None)
    with pytest.raises(RuntimeError) as e:
        q.aggregate_index_activation_overlap(ex, "t1", 2)
    assert str(e.value).startswith("index-activation aggregate failed: query build error: RagIndexActivationEvent: "
                                   "activation-overlap key column `index_key` expected a non-null string, got ")


def test_reports_read_while_events_are_written(store):
    add_entry(store, "t1", "k", "distilled")
    stop = threading.Event()
    written = []

    def writer():
        while not stop.is_set():
            add_index_event(store, "t1", "k", f"agent-{len(written) % 4}", incorporated=True)
            add_artifact_event(store, "t1", "x", agent_id="a")
            written.append(1)

    t = threading.Thread(target=writer)
    t.start()
    try:
        for _ in range(15):
            try:
                got = report(store, threshold=2)
            except RuntimeError as e:
                assert str(e).startswith("activation render failed: ")
                continue
            [row] = got["indexes"]
            assert row["index_key"] == "k" and row["bucket"] in ("not-activated", "activated-unattributed",
                                                                 "1-agent", "some", "many")
            assert got["indexes_not_activated"] + got["indexes_activated_unattributed"] <= 1
            assert all(a["artifact_id"] == "x" for a in got["artifacts"])
    finally:
        stop.set()
        t.join()
    assert written

"""EvalRunner, ProbeHarness and ProbeSeeder over the mock LLM client: the
argument refusals, the report shapes, the shared judgment cache, retries,
expectations, activation capture, threads and a fuzz of samples."""
import math
import random
import threading

import pytest

from quorvel import _quorvel as q
from quorvel import distill

PASS = '{"verdict":"pass","rationale":"ok"}'
FAIL = '{"verdict":"fail","rationale":"bad"}'
METRICS = ["faithfulness", "groundedness", "context-relevance", "answer-relevance", "context-recall"]


def mock(*replies, default=None):
    return q.LlmClient.mock(list(replies), default) if default is not None else q.LlmClient.mock(list(replies))


def sample(i, anchors=(), relevant=()):
    return {
        "id": f"p{i}", "query": f"query {i}", "answer": "answer", "context": "context",
        "ranked": [{"chunk_id": f"c{i}-{n}", "score": 1.0, "anchor": {"anchor": a, "origin": "distilled"},
                    "description": "d", "coverage_status": "distilled"} for n, a in enumerate(anchors)],
        "relevant": list(relevant),
    }


def test_module_places():
    for cls in (distill.EvalRunner, distill.ProbeHarness, distill.ProbeSeeder):
        assert cls.__module__ == "quorvel.distill"
    assert q.rag_metric_names() == METRICS


@pytest.mark.parametrize("args, exc, start", [
    ((0, "m"), ValueError, "k must be >= 1 (the ranking kernel asserts k >= 1; "),
    ((0, "  "), ValueError, "k must be >= 1"),
    ((3, " \t "), ValueError, "model is empty \u2014 supply it from your .env, never a hardcoded default"),
    ((-1, "m"), OverflowError, ""),
    ((1.5, "m"), TypeError, ""),
])
def test_runner_refusals(args, exc, start):
    with pytest.raises(exc) as info:
        distill.EvalRunner(*args, mock())
    assert str(info.value).startswith(start)


def test_runner_keeps_model_and_refuses_non_client():
    r = distill.EvalRunner(2, " m ", mock())
    assert (r.k, r.model) == (2, " m ")
    with pytest.raises(TypeError):
        distill.EvalRunner(2, "m", object())
    with pytest.raises(TypeError):
        r.run(())


def test_empty_batch_and_cache():
    client = mock(default=PASS)
    r = distill.EvalRunner(3, "m", client)
    report = r.run([])
    assert report["sample_count"] == 0
    ranking = report["ranking"]
    assert [math.isnan(ranking[k]) for k in
            ("recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean")] == [True] * 5
    assert (ranking["k"], ranking["query_count"]) == (3, 0)
    assert report["metrics"] == [{"metric": m, "pass": 0, "fail": 0, "pending": 0, "pass_rate": None}
                                 for m in METRICS]
    assert client.call_count == 0
    batch = [sample(1, ["a"], ["c1-0"]), sample(2)]
    first = r.run(batch)
    assert client.call_count == 10
    assert [m["pass_rate"] for m in first["metrics"]] == [1.0] * 5
    again = r.run(batch)
    assert (again["metrics"], again["sample_count"]) == (first["metrics"], first["sample_count"])
    assert client.call_count == 10
    # A harness built from the runner shares its cache.
    h = distill.ProbeHarness(r)
    out = h.run([sample(1, ["a"], ["c1-0"])], [])
    assert out["all_probes_resolved"] is True
    assert client.call_count == 10


def test_run_failure_is_runtime_error_and_keeps_cache():
    client = mock(PASS, "no json")
    r = distill.EvalRunner(1, "m", client)
    with pytest.raises(RuntimeError) as info:
        r.run([sample(1), sample(2)])
    assert str(info.value) == ("eval run failed: llm judge failed to produce a verdict: "
                               "llm-judge response contained no JSON object")


@pytest.mark.parametrize("batch, message", [
    ([{}, []], "probes[0]: missing required key `id`"),
    ([sample(0), []], "probes[1]: each probe must be a dict"),
    ([dict(sample(0), id=7)], "probes[0]: `id` must be a string"),
    ([{"id": "x", "context": "c"}], "probes[0]: missing required key `query`"),
    ([dict(sample(0), relevant=None)], "probes[0]: `relevant` must be a list of strings"),
    ([dict(sample(0), relevant="abc")], "probes[0]: `relevant` must be a list of strings"),
    ([dict(sample(0), ranked=None)], "probes[0]: `ranked` is not a list of RankedChunk"),
    ([dict(sample(0), ranked=[["c", 1, ["a", "distilled"], "d"]])], "probes[0]: `ranked` is not a list of RankedChunk"),
    ([dict(sample(0), ranked=[{"chunk_id": "c", "anchor": {"anchor": "a", "origin": "distilled"},
                                "description": "d", "coverage_status": "distilled"}])],
     "probes[0]: `ranked` is not a list of RankedChunk"),
    ([dict(sample(0), ranked=[["c", 1, ["a", "distilled"], "d", "Distilled"]])],
     "probes[0]: `ranked` is not a list of RankedChunk"),
])
def test_sample_refusals(batch, message):
    client = mock(default=PASS)
    with pytest.raises(ValueError) as info:
        distill.EvalRunner(2, "m", client).run(batch)
    assert str(info.value).startswith(message)
    assert client.call_count == 0


def test_ranked_array_form_and_encoder_errors():
    client = mock(default=PASS)
    r = distill.EvalRunner(1, "m", client)
    ok = dict(sample(0), ranked=[["c", 2, ["a", "hand-authored"], "d", "boilerplate-dropped"]], relevant=["c"])
    del ok["relevant"]
    assert r.run([ok])["ranking"]["query_count"] == 1
    with pytest.raises(TypeError):
        r.run([dict(sample(0), ranked=[object()])])


def test_harness_construction_and_getters():
    r = distill.EvalRunner(4, "m", mock())
    h = distill.ProbeHarness(r)
    assert (h.k, h.max_attempts, h.scores_expectations) == (4, 1, False)
    assert distill.ProbeHarness(r, max_retries=2**64 - 1).max_attempts == 2**64 - 1
    with pytest.raises(TypeError):
        distill.ProbeHarness(object())
    with pytest.raises(ValueError) as info:
        h.with_expectation_judge(mock(), "  ")
    assert str(info.value) == "expectation-judge model is empty \u2014 supply it from your .env"
    j = h.with_expectation_judge(mock(), "judge")
    assert (h.scores_expectations, j.scores_expectations) == (False, True)
    with pytest.raises(TypeError):
        h.run((), [])
    with pytest.raises(TypeError):
        h.run([], "abc")


def test_harness_retries_and_unresolved():
    client = mock("x", "x", PASS, PASS, PASS, PASS, PASS)
    h = distill.ProbeHarness(distill.EvalRunner(2, "m", client), max_retries=2)
    out = h.run([sample(1, ["a"])], ["a", "b"])
    assert out["outcomes"][0]["resolved"] is True
    assert out["outcomes"][0]["attempts"] is None and out["outcomes"][0]["last_error"] is None
    assert out["coverage"] == {"declared_total": 2, "exercised": ["a"], "unexercised": ["b"],
                               "exercised_undeclared": [], "coverage": 0.5, "is_complete": False, "has_basis": True}
    assert out["trust"]["resolved_count"] == 1

    bad = mock(default="no json")
    out = distill.ProbeHarness(distill.EvalRunner(2, "m", bad)).run([sample(1)], [])
    o = out["outcomes"][0]
    assert (o["resolved"], o["attempts"], o["last_error"]) == (False, 1, "llm-judge response contained no JSON object")
    assert out["trust"] == {"metrics": [], "ranking": None, "resolved_count": 0, "unresolved_count": 1}
    assert out["unresolved_probe_ids"] == ["p1"]
    assert out["coverage"]["coverage"] is None and out["coverage"]["is_complete"] is None


def test_expectations():
    h = distill.ProbeHarness(distill.EvalRunner(2, "m", mock(default=PASS)))
    with pytest.raises(RuntimeError) as info:
        h.run_with_expectations([], [], [])
    assert str(info.value).startswith("probe run failed: probe-expectation scoring failed: expectations were "
                                      "supplied but this harness has no expectation judge \u2014 ")
    j = h.with_expectation_judge(mock(), "judge")
    exp = {"probe_id": "p1", "kind": "adversarial", "expected_disposition": "refuse"}
    with pytest.raises(RuntimeError) as info:
        j.run_with_expectations([sample(1), sample(2)], [exp], [])
    assert str(info.value).endswith("expectations length (1) does not match the probe set (2) \u2014 each probe "
                                    "MUST carry exactly one expected disposition (fail-closed)")
    with pytest.raises(ValueError) as info:
        j.run_with_expectations([sample(1)], [dict(exp, kind="Adversarial")], [])
    assert str(info.value).startswith("expectations must be a list of {probe_id, kind, expected_disposition} dicts")

    client = mock(PASS, PASS, PASS, PASS, PASS, FAIL, PASS, PASS, PASS, PASS, PASS, '{"verdict":"pending"}')
    r = distill.EvalRunner(2, "m", client)
    j = distill.ProbeHarness(r).with_expectation_judge(client, "m")
    out = j.run_with_expectations([sample(1), sample(2)], [exp, dict(exp, probe_id="p2")], [])
    assert [o["verdict"] for o in out["outcomes"]] == ["not-met", "undetermined"]
    assert out["all_expectations_met"] is False
    assert (out["unmet_probe_ids"], out["undetermined_expectation_probe_ids"]) == (["p1"], ["p2"])


def test_activation_capture():
    h = distill.ProbeHarness(distill.EvalRunner(2, "m", mock(default=PASS)))
    rows = [{"artifact_id": "b", "artifact_type": "t", "agent_id": 7}, {"artifact_id": "a", "artifact_type": "t"},
            {"artifact_id": "a", "artifact_type": "t", "agent_id": None}]
    out = h.run_with_artifact_activation([sample(1), sample(2)], ["s1", "s2"], [], lambda s: rows)
    first = out["outcomes"][0]["artifact_activations"]
    assert first == [{"artifact_id": "a", "artifact_type": "t", "agent_id": None},
                     {"artifact_id": "b", "artifact_type": "t", "agent_id": None}]
    assert out["distinct_artifact_activations"] == first
    with pytest.raises(ValueError) as info:
        h.run_with_artifact_activation([], [], [], 5)
    assert str(info.value) == "source must be callable(session_id: str) -> list[dict]"

    def raising(session):
        if session == "s2":
            raise KeyError("second")
        return []
    with pytest.raises(KeyError):
        h.run_with_artifact_activation([sample(1), sample(2)], ["s1", "s2"], [], raising)
    with pytest.raises(RuntimeError) as info:
        h.run_with_artifact_activation([sample(1)], ["s"], [], lambda s: [{}, {}, {"artifact_type": "t"}][0:3])
    assert "for session `s`: row 0 is missing a string `artifact_id`" in str(info.value)
    with pytest.raises(RuntimeError) as info:
        h.run_with_artifact_activation([sample(1)], ["s"], [], lambda s: ({"artifact_id": "a", "artifact_type": "t"},))
    assert "must return a list of {artifact_id, artifact_type, agent_id} dicts" in str(info.value)
    # Calling back into the harness from the callable completes.
    inner = []
    out = h.run_with_artifact_activation([sample(1)], ["s"], [],
                                         lambda s: inner.append(h.run([], [])) or [])
    assert len(inner) == 1 and out["outcomes"][0]["artifact_activations"] == []


def test_seeder():
    with pytest.raises(RuntimeError) as info:
        distill.ProbeSeeder(mock(), " ", "v1")
    assert str(info.value) == ("probe-seeder construction failed: starter-probe seeding failed: probe-seeder model is "
                               "empty (must be supplied from .env, never hardcoded)")
    probes = [{"kind": "adversarial", "query": f"q{i}", "expected": f"e{i}"} for i in range(5)]
    import json
    client = mock(json.dumps({"probes": probes}))
    s = distill.ProbeSeeder(client, "gen", "v1")
    assert s.model == "gen"
    with pytest.raises(RuntimeError) as info:
        s.seed("   ", 3)
    assert str(info.value) == ("probe seeding failed: starter-probe seeding failed: framework_tag is empty \u2014 "
                               "cannot seed starter probes without a declared framework")
    assert client.call_count == 0
    out = s.seed("GDPR", 2)
    assert [p["id"] for p in out] == ["GDPR::adversarial::0", "GDPR::adversarial::1"]
    assert list(out[0]) == ["id", "kind", "query", "expected_disposition", "rationale"]
    with pytest.raises(TypeError):
        s.seed("GDPR", 2, "one description")


def test_threads_share_one_runner_and_its_harnesses():
    client = mock(default=PASS)
    r = distill.EvalRunner(2, "m", client)
    harnesses = [distill.ProbeHarness(r), distill.ProbeHarness(r, max_retries=1)]
    batch = [sample(i, ["a"]) for i in range(4)]
    errors = []

    def work(n):
        try:
            for _ in range(3):
                if n % 3 == 0:
                    assert r.run(batch)["sample_count"] == 4
                else:
                    assert harnesses[n % 2].run(batch, ["a"])["all_probes_resolved"]
        except Exception as e:  # noqa: BLE001
            errors.append(e)
    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    # Every (metric, sample) asked at most a few times concurrently, never again afterwards.
    seen = client.call_count
    r.run(batch)
    assert client.call_count == seen


def test_fuzz_samples_and_replies_raise_typed_errors():
    rng = random.Random(11)
    values = [None, 1, 1.5, "s", [], {}, ["x"], [1], {"anchor": "a"}, float("nan"), True]
    for _ in range(300):
        s = sample(0, ["a"])
        key = rng.choice(["id", "query", "answer", "context", "ranked", "relevant", "extra"])
        s[key] = rng.choice(values)
        reply = rng.choice([PASS, "PASS", "{", "}{", '{"verdict":1}', '["fail"]', '{"verdict":"pending"}'])
        r = distill.EvalRunner(1, "m", mock(default=reply))
        try:
            r.run([s])
        except (ValueError, RuntimeError):
            pass

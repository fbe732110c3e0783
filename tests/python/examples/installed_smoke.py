"""One short scenario per area, run by test_install.py in a fresh interpreter
against an installed copy of the package; prints "ok <area>" per scenario
and stops at the first failed check."""
import json
import os
import sys
import tempfile

import quorvel
from quorvel import distill

q = quorvel._quorvel
REPLY = ('{"clusters":[{"description":"greeting","anchor":"a.md#Hello","chunks":[[0,12]]},'
         '{"description":"the rest","anchor":"a.md#Rest","chunks":[[12,18],[19,30]]}]}')
PASS = '{"verdict":"pass","rationale":"ok"}'


def check(ok, what):
    if not ok:
        sys.exit(f"failed: {what}")


def distiller_on_sqlite(folder):
    url = "sqlite://" + os.path.join(folder, "distill.db")
    d = distill.GovernedDistiller(url, "acme", "s", "D1-R1", distill_responses=[REPLY], who_clearance=["top_secret"],
                                  subtree_label="secret", chunk_sensitivity_label="public")
    outcome = d.distill([{"source_id": "doc-1", "locator": "a.md", "content": "Hello world!Second part of it."}])
    writes = [{"target_kind": "description", "target_id": c["cluster_id"], "vector": [1.0, float(i)]}
              for i, c in enumerate(outcome["descriptions"])]
    writes += [{"target_kind": "chunk", "target_id": c["chunk_id"], "vector": [1.0, float(i)]}
               for i, c in enumerate(outcome["chunks"])]
    d.confirm_with_embeddings(d.staged_ingest_ids()[0], "reviewer", writes)
    check(d.retrieve_ranked([1, 0], 5) == {"ranked": []}, "a public caller sees no secret cluster")
    q.set_caller_clearance(q.DataClassification.pii())
    try:
        ranked = d.retrieve_ranked([1, 0], 5)["ranked"]
    finally:
        q.reset_caller_clearance()
    check([r["chunk_id"] for r in ranked] == [c["chunk_id"] for c in outcome["chunks"]], "ranked chunks")
    check(ranked[0]["anchor"]["anchor"] == "a.md#Hello" and ranked[0]["description"] == "greeting", "first anchor")


def ranking_eval():
    report = distill.RankingEval(5).evaluate([{"query_id": "q1", "retrieved": ["c1", "c2"], "relevant": ["c2"]}])
    check((report["recall_at_k_mean"], report["precision_at_k_mean"], report["mrr"]) == (1.0, 0.2, 0.5), report)


def eval_runner():
    client = q.LlmClient.mock([], PASS)
    sample = {"id": "p1", "query": "query", "answer": "answer", "context": "context", "ranked": [], "relevant": []}
    report = distill.EvalRunner(3, "m", client).run([sample, dict(sample, id="p2", query="other query")])
    check([m["pass_rate"] for m in report["metrics"]] == [1.0] * 5, report["metrics"])
    check(client.call_count == 10 and report["sample_count"] == 2, "one judge call per metric and sample; the same judgment once")


def train_on_the_lake():
    def run():
        agent = q.QLearning(0.1, 0.95, q.EpsilonSchedule(1.0, 0.05, 2000), seed=11)
        return q.train_tabular(q.frozen_lake(slippery=True), agent, 200, seed=5)

    a, b = run(), run()
    check(a.episode_rewards == b.episode_rewards and len(a) == 200, "seeded training repeats")
    learned = q.QLearning(0.1, 0.99, q.EpsilonSchedule(1.0, 0.01, 20000), seed=1)
    trained = q.train_tabular(q.frozen_lake(), learned, 3000, seed=0)
    check(sum(trained.episode_rewards[-200:]) > 150, "the deterministic lake is learned")


def alignment_report():
    d = q.AlignmentDiagnostics("finance", method="dpo", base_model="llama-3", run_id="run-7")
    d.record_start()
    d.record_training_step(1, 0.5, 0.1, 2.0)
    check(d.record_complete(0.1) is None, "complete")
    report = json.loads(d.report_json())
    check((report["run_id"], report["training_steps"], report["pairs"]) == ("run-7", 1, 0), report)
    check(report["training_summary"] == {"severity": "healthy",
                                         "message": "1 steps, mean reward=0.500, mean KL=0.100."}, report)


def plugin_manifest():
    caps = q.PluginWasiCapabilities(filesystem=True, clock=True, env_vars=("HOME",))
    m = q.PluginManifest("resize", "2.0.1", "d", abi_version=1, inputs=[q.PluginParamDef("data", "Object", True)],
                         memory_limit_bytes=2**64 - 1, wasi_capabilities=caps)
    back = q.PluginManifest.from_json(m.to_json())
    check(back.to_json() == m.to_json() and back.memory_limit_bytes == 2**64 - 1, m.to_json())
    check(json.loads(m.to_json())["wasi_capabilities"]["env_vars"] == ["HOME"], "capabilities")


def observability():
    check(quorvel.observability_init_global() is None, "init")
    registry = quorvel.NodeRegistry()
    builder = quorvel.WorkflowBuilder()
    builder.add_node("NoOpNode", "n")
    quorvel.Runtime(registry).execute(builder.build(registry), {})
    text = quorvel.observability_render_prometheus()
    check("quorvel_workflow_completed_total 1" in text.splitlines(), text[:400])


def main():
    with tempfile.TemporaryDirectory() as folder:
        scenarios = [("distill", lambda: distiller_on_sqlite(folder)), ("ranking", ranking_eval),
                     ("eval", eval_runner), ("rl", train_on_the_lake), ("alignment", alignment_report),
                     ("plugin", plugin_manifest), ("observability", observability)]
        for name, scenario in scenarios:
            scenario()
            print("ok", name, flush=True)


if __name__ == "__main__":
    main()

"""What confinement costs the code nodes at start-up: SubprocessNode running
`true`, EmbeddedPythonNode and EmbeddedJSNode running `x = 1`, each once
confined (the default: bubblewrap, namespaces, nobody when root) and once
with the opt-out {"confined": false} (the hardened launch only).

Each round runs every side RUNS times, the two sides alternating round by
round so drift of the machine hits both alike; the median time of one run is
reported with the spread (lowest and highest round) and the ratio confined /
unconfined. The interpreter the nodes find through PATH is the one measured
(run this with the PATH the workflows will have).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_code_node_startup.py
"""
import bench_support as bs

ROUNDS = bs.rounds(7)
RUNS = int(__import__("os").environ.get("QUORVEL_BENCH_RUNS", "10"))

CASES = [
    ("SubprocessNode true", "SubprocessNode", {"allowed_commands": ["true"]}, {"command": "true", "args": []}),
    ("EmbeddedPythonNode x = 1", "EmbeddedPythonNode", {}, {"code": "x = 1", "output_vars": ["x"]}),
    ("EmbeddedJSNode x = 1", "EmbeddedJSNode", {}, {"code": "x = 1", "output_vars": ["x"]}),
]


def main():
    print(f"code node start-up, {RUNS} runs a round, {ROUNDS} rounds; time of one run")
    for label, type_name, config, inputs in CASES:
        confined_rt, confined_wf = bs.one_node(type_name, config)
        open_rt, open_wf = bs.one_node(type_name, {**config, "confined": False})
        # One run each first: the confinement probe and the interpreters'
        # first start stay out of the rounds.
        confined_rt.execute(confined_wf, inputs)
        open_rt.execute(open_wf, inputs)
        confined, unconfined = bs.alternate(
            lambda: [confined_rt.execute(confined_wf, inputs) for _ in range(RUNS)],
            lambda: [open_rt.execute(open_wf, inputs) for _ in range(RUNS)], ROUNDS)
        per_run = lambda samples: [s / RUNS for s in samples]  # noqa: E731
        print(label)
        base = bs.report_ms("unconfined (confined: false)", per_run(unconfined), None, 2)
        mine = bs.report_ms("confined", per_run(confined), None, 2)
        print(f"  {'cost of confinement':<40} {(mine - base) * 1000:9.2f} ms a run, ratio {mine / base:5.2f}x")


if __name__ == "__main__":
    main()

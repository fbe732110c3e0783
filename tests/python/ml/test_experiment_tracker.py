"""ExperimentTracker: run ids and their seeding from a directory, steps,
the refusals and their order, the parameter kinds, the run dict, hostile
run and artifact names, many writers on one directory, and a save killed
before its rename."""
import json
import math
import os
import subprocess
import sys
import threading

import pytest

import quorvel.ml as ml
from quorvel import _quorvel


def tree(root):
    """Every path under `root` with its bytes (links by target)."""
    out = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(base, name)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = ("link", os.readlink(p))
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    out[rel] = f.read()
            else:
                out[rel] = "dir"
    return out


@pytest.fixture(params=["memory", "dir"])
def tracker(request, tmp_path):
    return ml.ExperimentTracker() if request.param == "memory" else ml.ExperimentTracker(str(tmp_path / "runs"))


def test_ids_count_per_tracker():
    a = ml.ExperimentTracker()
    assert [a.start_run("x"), a.start_run("y")] == ["run-1", "run-2"]
    assert ml.ExperimentTracker().start_run("z") == "run-1"
    assert repr(ml.ExperimentTracker()) == "ExperimentTracker(runs=0)"
    assert repr(a) == "ExperimentTracker(runs=2)"


@pytest.mark.parametrize("files,next_id", [
    (["run-3.json", "run-12.json", "run-x.json", "notes.json"], "run-13"),
    (["run-+5.json", "run--1.json", "run-+.json", "run-.json"], "run-6"),
    (["run-18446744073709551616.json"], "run-1"),
    ([], "run-1"),
])
def test_a_directory_seeds_the_counter(tmp_path, files, next_id):
    for name in files:
        (tmp_path / name).write_text("{}")
    assert ml.ExperimentTracker(str(tmp_path)).start_run("n") == next_id


def test_a_new_directory_and_a_file_in_the_way(tmp_path):
    ml.ExperimentTracker(str(tmp_path / "a" / "b"))
    assert (tmp_path / "a" / "b").is_dir()
    (tmp_path / "f").write_text("x")
    with pytest.raises(RuntimeError, match=r"^I/O error: "):
        ml.ExperimentTracker(str(tmp_path / "f" / "sub"))
    with pytest.raises(TypeError):
        ml.ExperimentTracker(tmp_path)


def test_steps_derive_from_the_history_length(tracker):
    r = tracker.start_run("r")
    for v in (1.0, 2.0, 3.0):
        tracker.log_metric(r, "loss", v)
    tracker.log_metric(r, "loss", 4.0, step=10)
    tracker.log_metric(r, "loss", 5.0)
    assert [e["step"] for e in tracker.get_metric_history(r, "loss")] == [0, 1, 2, 10, 4]
    tracker.log_metrics(r, {"loss": 6.0, "acc": 0.5})
    h = tracker.get_run(r)["metrics"]
    assert list(h) == ["acc", "loss"]
    assert h["acc"][0]["step"] == 0 and h["loss"][-1]["step"] == 5
    assert h["acc"][0]["timestamp_ms"] == h["loss"][-1]["timestamp_ms"]
    assert list(h["acc"][0]) == ["step", "value", "timestamp_ms"]
    assert tracker.get_metric_history(r, "never") == []


def test_refusals_log_nothing(tracker):
    r = tracker.start_run("r")
    cases = [
        (lambda: tracker.log_metric(r, "loss", float("nan")), RuntimeError,
         "invalid input: metric value must be finite, got NaN for 'loss'"),
        (lambda: tracker.log_metric(r, "loss", -math.inf, step=3), RuntimeError,
         "invalid input: metric value must be finite, got -inf for 'loss'"),
        (lambda: tracker.log_metrics(r, {"a": 1.0, "b": float("inf")}), ValueError,
         "metric value must be finite, got inf for 'b'"),
        (lambda: tracker.log_params(r, {"a": 1, "b": [1]}), TypeError, "unsupported param value type: list"),
        (lambda: tracker.log_param(r, "a", {1}), TypeError, "unsupported param value type: set"),
        (lambda: tracker.log_params(r, {1: 2}), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: tracker.log_metric("run-99", "k", math.nan), RuntimeError,
         "invalid input: metric value must be finite, got NaN for 'k'"),
        (lambda: tracker.get_run("run-99"), RuntimeError, "invalid input: run 'run-99' not found"),
        (lambda: tracker.get_metric_history("run-99", "k"), RuntimeError, "invalid input: run 'run-99' not found"),
        (lambda: tracker.plot_training_history(r), RuntimeError, f"invalid input: run '{r}' has no metrics to plot"),
        (lambda: tracker.start_run("", experiment=""), RuntimeError,
         "invalid input: experiment name must not be empty"),
        (lambda: tracker.start_run("", experiment="e"), RuntimeError, "invalid input: run name must not be empty"),
        (lambda: tracker.start_run(""), RuntimeError, "invalid input: run name must not be empty"),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as e:
            call()
        assert str(e.value) == text
    run = tracker.get_run(r)
    assert run["params"] == {} and run["metrics"] == {}
    assert len(tracker.list_runs()) == 1


def test_param_kinds_and_the_run_dict(tracker):
    r = tracker.start_run("trial", experiment="exp")
    tracker.log_params(r, {"f": 1.0, "i": 1, "s": "x", "b": True, "n": None, "big": 2**64, "neg": -2**63})
    tracker.log_param(r, "f", 2.5)
    with pytest.raises(TypeError, match="unsupported param value type: int"):
        tracker.log_param(r, "huge", 10**400)
    tracker.set_tag(r, "team", "ml")
    run = tracker.get_run(r)
    assert list(run) == ["run_id", "name", "experiment_name", "status", "start_time_ms", "end_time_ms", "params",
                         "metrics", "tags", "artifacts"]
    assert run["params"] == {"b": True, "big": float(2**64), "f": 2.5, "i": 1, "n": None, "neg": -2**63, "s": "x"}
    assert list(run["params"]) == sorted(run["params"])
    assert [type(run["params"][k]) for k in ("b", "big", "f", "i", "n", "s")] == [
        bool, float, float, int, type(None), str]
    assert (run["run_id"], run["name"], run["experiment_name"], run["status"], run["end_time_ms"]) == (
        r, "trial", "exp", "RUNNING", None)
    assert run["tags"] == {"team": "ml"}
    run["params"]["f"] = 0
    assert tracker.get_run(r)["params"]["f"] == 2.5
    assert tracker.get_run(tracker.start_run("plain"))["experiment_name"] is None


def test_statuses_move_freely(tracker):
    r = tracker.start_run("r")
    tracker.end_run(r)
    tracker.log_metric(r, "m", 1.0)
    first = tracker.get_run(r)
    assert first["status"] == "COMPLETED" and first["end_time_ms"] >= first["start_time_ms"]
    tracker.fail_run(r)
    assert tracker.get_run(r)["status"] == "FAILED"
    tracker.kill_run(r)
    assert tracker.get_run(r)["status"] == "KILLED"
    assert tracker.get_run(r)["end_time_ms"] >= first["end_time_ms"]
    svg = tracker.plot_training_history(r)
    assert svg.startswith("<svg") and "</svg>" in svg


def test_artifact_names(tracker):
    r = tracker.start_run("r")
    for name in ["", "..x", "/abs", "a..b", "a\0b"]:
        with pytest.raises(RuntimeError, match="^invalid input: artifact name"):
            tracker.log_artifact(r, name, b"x")
    with pytest.raises(TypeError) as e:
        tracker.log_artifact(r, "n", bytearray(b"x"))
    assert "data" in str(e.value.__notes__)
    with pytest.raises(TypeError):
        tracker.log_artifact(r, "n", "text")
    tracker.log_artifact(r, "top", b"abc")
    tracker.log_artifact(r, "top", b"abcd")
    arts = tracker.get_run(r)["artifacts"]
    assert [(a["name"], a["size_bytes"]) for a in arts] == [("top", 3), ("top", 4)]
    assert list(arts[0]) == ["name", "size_bytes", "timestamp_ms"]


def test_artifacts_land_in_the_run_folder(tmp_path):
    t = ml.ExperimentTracker(str(tmp_path))
    r = t.start_run("r")
    os.makedirs(tmp_path / f"{r}_artifacts" / "a")
    t.log_artifact(r, "a/b", b"nested")
    assert (tmp_path / f"{r}_artifacts" / "a" / "b").read_bytes() == b"nested"


def test_hostile_run_ids_and_links_touch_nothing_outside(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.json").write_text('{"k": 1}')
    store = tmp_path / "store"
    t = ml.ExperimentTracker(str(store))
    r = t.start_run("r")
    os.makedirs(store / f"{r}_artifacts")
    os.symlink(outside, store / f"{r}_artifacts" / "link")
    before = tree(outside)
    hostile = ["", ".", "..", "../outside/keep", "a/b", "x\0y", "/etc/passwd", "n" * 4096, "\udcff"]
    for run_id in hostile:
        for call in (lambda: t.get_run(run_id), lambda: t.set_tag(run_id, "k", "v"),
                     lambda: t.log_metric(run_id, "m", 1.0), lambda: t.end_run(run_id)):
            with pytest.raises((RuntimeError, UnicodeError)):
                call()
    with pytest.raises(RuntimeError, match="escapes artifact directory"):
        t.log_artifact(r, "link/evil", b"x")
    assert tree(outside) == before
    assert t.get_run(r)["artifacts"] == []


def test_eight_threads_on_one_tracker_and_two_trackers_on_one_directory(tmp_path):
    one = ml.ExperimentTracker(str(tmp_path))
    ids = []
    lock = threading.Lock()

    def work(t):
        for i in range(100):
            r = t.start_run(f"n{i}")
            t.log_metric(r, "m", float(i))
            with lock:
                ids.append(r)

    threads = [threading.Thread(target=work, args=(one,)) for _ in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    # Both seeded from the same 800 files: each must step past the other's
    # new run files rather than replace them.
    a, b = ml.ExperimentTracker(str(tmp_path)), ml.ExperimentTracker(str(tmp_path))
    pair = [threading.Thread(target=work, args=(t,)) for t in (a, b)]
    for th in pair:
        th.start()
    for th in pair:
        th.join()
    assert len(set(ids)) == 1000
    for r in ids:
        assert [e["value"] for e in one.get_metric_history(r, "m")] == [float(one.get_run(r)["name"][1:])]
    for name in os.listdir(tmp_path):
        if name.endswith(".json"):
            json.loads((tmp_path / name).read_text())
    assert len(ml.ExperimentTracker(str(tmp_path)).list_runs()) == 1000


def test_a_save_killed_before_its_rename_leaves_the_old_file(tmp_path):
    t = ml.ExperimentTracker(str(tmp_path))
    r = t.start_run("r")
    t.log_metric(r, "m", 1.0)
    path = tmp_path / f"{r}.json"
    before = path.read_bytes()
    script = (
        "import sys; sys.path[:0] = %r\n"
        "from quorvel import _quorvel; import quorvel.ml as ml\n"
        "t = ml.ExperimentTracker(%r)\n"
        "_quorvel._ml_tracker_exit_before_rename(17)\n"
        "t2 = ml.ExperimentTracker(%r)\n"
        "t2.log_metric(%r, 'm', 2.0)\n"
    ) % (sys.path, str(tmp_path), str(tmp_path), r)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=120)
    assert done.returncode == 17, done.stderr
    assert path.read_bytes() == before
    assert [e["value"] for e in t.get_metric_history(r, "m")] == [1.0]


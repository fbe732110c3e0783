"""AlignmentDiagnostics from Python: construction checks, argument
conversion, the completion gate, the reward-hacking scan, the report and
JSON views, the canonical payload functions, and one recorder shared by
many threads."""
import json
import re
import threading

import pytest

from quorvel import _quorvel as q

AlignmentDiagnostics = q.AlignmentDiagnostics
NAN = float("nan")
INF = float("inf")


def events(d):
    return json.loads(d.events_json())


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("",), {}, "adapter_name must be a non-empty string"),
        (("",), {"window": 0}, "adapter_name must be a non-empty string"),
        (("a",), {"window": 0}, "window must be >= 1"),
        (("a",), {"run_id": ""}, "run_id must be a non-empty string when provided"),
        (("a",), {"window": 0, "run_id": ""}, "window must be >= 1"),
    ],
)
def test_construction_refusals(args, kwargs, message):
    with pytest.raises(ValueError) as e:
        AlignmentDiagnostics(*args, **kwargs)
    assert str(e.value) == message


def test_defaults_and_fresh_views():
    d = AlignmentDiagnostics("finance")
    assert re.fullmatch(r"[0-9a-f]{32}", d.run_id())
    assert AlignmentDiagnostics("   ").run_id() != d.run_id()  # spaces are a name
    assert d.events_json() == "[]"
    for view in (d.training_steps_json, d.pair_readings_json, d.reward_hacking_findings_json):
        assert view() == "[]"
    report = json.loads(d.report_json())
    assert list(report) == ["run_id", "pairs", "training_steps", "reward_hacking_findings", "pair_summary",
                            "training_summary", "reward_hacking"]
    assert [report[k] for k in ("pairs", "training_steps", "reward_hacking_findings")] == [0, 0, 0]
    for k in ("pair_summary", "training_summary", "reward_hacking"):
        assert report[k]["severity"] == "unknown"
        assert report[k]["message"].startswith("No ")
    assert repr(d) == f"AlignmentDiagnostics(run_id={d.run_id()}, training_steps=0, events=0)"


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda d: d.record_pair_evaluation(0.1, 0.2, 0.5, -1), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda d: d.record_pair_evaluation(0.1, 0.2, 0.5, 2**32), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda d: d.record_training_step(-1, 0.0, 0.0, 0.0), OverflowError, None),
        (lambda d: d.record_training_step(2**64, 0.0, 0.0, 0.0), OverflowError, None),
        (lambda d: d.record_training_step(1.5, 0.0, 0.0, 0.0), TypeError, None),
        (lambda d: d.record_training_step(1, "x", 0.0, 0.0), TypeError, None),
        (lambda d: d.record_error(3), TypeError, None),
        (lambda d: d.detect_reward_hacking(None), TypeError, None),
    ],
)
def test_bad_arguments_record_nothing(call, error, text):
    d = AlignmentDiagnostics("a", run_id="r")
    with pytest.raises(error) as e:
        call(d)
    if text is not None:
        assert str(e.value) == text
    assert d.event_count() == 0 and d.training_step_count() == 0 and d.pair_reading_count() == 0


def test_accepted_values_and_conversions():
    d = AlignmentDiagnostics("a", method="dpo", base_model="llama", window=4, run_id="r")
    d.record_pair_evaluation(1, 0.2, True, 4294967295)  # ints and bools convert to floats
    d.record_training_step(2**63 - 1, NAN, INF, -INF)
    assert json.loads(d.training_steps_json()) == [{"kl": None, "loss": None, "reward": None, "step": 2**63 - 1}]
    assert json.loads(d.pair_readings_json()) == [
        {"kl_divergence": 1.0, "n": 4294967295, "reward_margin": 0.2, "win_rate": 1.0}]


def test_lifecycle_events_and_gate():
    d = AlignmentDiagnostics("finance", method="dpo", base_model="llama-3", run_id="run-7")
    d.record_start()
    d.record_start()
    d.record_training_step(1, 0.5, 0.1, 2.0)
    d.record_error("e" * 300)
    assert d.record_complete(0.1) is None
    d.record_start()
    with pytest.raises(RuntimeError, match="^run already complete$"):
        d.record_training_step(2, 0.5, 0.1, 2.0)
    with pytest.raises(RuntimeError, match="^run already complete$"):
        d.record_pair_evaluation(0.1, 0.2, 0.5, 1)
    for bad in (0.0, -1, NAN):
        with pytest.raises(ValueError) as e:
            d.detect_reward_hacking(bad)
        assert str(e.value) == f"threshold must be positive (got {'NaN' if bad != bad else ('0' if bad == 0 else '-1')})"
    with pytest.raises(RuntimeError, match="^run already complete$"):
        d.detect_reward_hacking(2.0)

    evs = events(d)
    assert d.event_count() == len(evs) == 3
    assert [(e["event_type"], e["status"]) for e in evs] == [
        ("agent.run.start", None), ("agent.step", None), ("error", "error")]
    for e in evs:
        assert (e["run_id"], e["agent_id"], e["cost_microdollars"]) == ("run-7", "finance", 0)
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", e["event_id"])
        assert e["tool_name"] is None and e["trace_id"] is None
    assert evs[0]["payload"] == {"adapter_name": "finance", "alignment_phase": "start", "base_model": "llama-3",
                                 "method": "dpo"}
    assert evs[2]["payload"] == {"alignment_phase": "error", "error": "e" * 256}
    # Readers keep working after the end.
    assert json.loads(d.report_json())["training_steps"] == 1


def test_error_text_counts_characters():
    d = AlignmentDiagnostics("a")
    d.record_error("ü" * 257 + "tail")
    assert events(d)[0]["payload"]["error"] == "ü" * 256


def test_window_bounds_only_the_steps():
    d = AlignmentDiagnostics("a", window=3)
    for s in range(1, 6):
        d.record_training_step(s, 0.0, 0.0, 1.0)
    assert d.training_step_count() == 3
    assert [s["step"] for s in json.loads(d.training_steps_json())] == [3, 4, 5]
    assert d.event_count() == 5
    assert repr(d).endswith("training_steps=3, events=5)")


def test_scan_finds_a_spike_once_and_waits_for_four_steps():
    d = AlignmentDiagnostics("finance")
    rewards, kls = [1, 1, 1, 1, 9], [0.1, 0.1, 0.1, 0.1, 2.0]
    for i in range(3):
        d.record_training_step(i + 1, rewards[i], kls[i], 1.0)
    assert d.detect_reward_hacking(1.0) == 0
    for i in range(3, 5):
        d.record_training_step(i + 1, rewards[i], kls[i], 1.0)
    assert d.detect_reward_hacking(1.0) == 1
    assert d.detect_reward_hacking(1.0) == 0
    assert d.reward_hacking_finding_count() == 1
    (finding,) = json.loads(d.reward_hacking_findings_json())
    assert list(finding) == ["kl_value", "label", "reward_value", "reward_zscore", "step"]
    assert finding["label"] == "finance" and finding["step"] == 5 and finding["kl_value"] == 2.0
    assert finding["reward_zscore"] == pytest.approx(8 / 12.8 ** 0.5)
    assert events(d)[-1]["payload"]["alignment_phase"] == "reward_hacking"
    assert d.event_count() == 6
    report = json.loads(d.report_json())
    assert report["reward_hacking"] == {
        "severity": "warning",
        "message": "1 suspected step(s). Worst: step 5, z=2.24, kl=2.000. Fix: reduce KL budget, strengthen reward "
                   "model, or shorten training."}


@pytest.mark.parametrize(
    "losses, severity, message",
    [
        ([1.0, 1.0, 0.9, 0.9, 0.8, 0.8, 0.7, 0.7, 0.5, 0.5], "healthy",
         "Loss trending down: early=1.000, late=0.500. Training is converging."),
        ([1.0] * 8 + [1.2, 1.2], "warning", "Loss trending up: early=1.000, late=1.200. Training may be diverging."),
        ([1.0] * 8 + [1.05, 1.05], "healthy", "Loss plateau: early=1.000, late=1.050."),
        ([5.0] * 8 + [0.1], "healthy", "9 steps, mean reward=0.500, mean KL=0.010."),
    ],
)
def test_training_summary(losses, severity, message):
    d = AlignmentDiagnostics("a")
    for i, loss in enumerate(losses):
        d.record_training_step(i, 0.5, 0.01, loss)
    assert json.loads(d.report_json())["training_summary"] == {"severity": severity, "message": message}


@pytest.mark.parametrize(
    "readings, severity, message",
    [
        ([(1.5, 0.2)], "critical", "KL=1.500 > 1.0 — tuned model drifted far from base. Reduce LR, add "
                                   "KL-regularization, or shorten the training run."),
        ([(0.2, 0.01)], "warning", "Reward margin=0.010 < 0.05 — preference signal is too weak. Check reward-model "
                                   "calibration or increase preference-data quality."),
        ([(NAN, 0.2), (NAN, 0.3)], "healthy", "2 pair reading(s): max KL=0.000, min margin=0.200."),
        ([(-0.5, 0.2)], "healthy", "1 pair reading(s): max KL=0.000, min margin=0.200."),
    ],
)
def test_pair_summary(readings, severity, message):
    d = AlignmentDiagnostics("a")
    for kl, margin in readings:
        d.record_pair_evaluation(kl, margin, 0.5, 8)
    assert json.loads(d.report_json())["pair_summary"] == {"severity": severity, "message": message}
    assert "—" in d.report_json() or severity == "healthy"  # the dash travels as UTF-8, not escaped


@pytest.mark.parametrize("step, reward, kl, loss", [(0, 0.5, 0.1, 2.0), (12, NAN, -INF, 1e-7), (2**63, 1, 2, 3)])
def test_payload_functions_match_the_events(step, reward, kl, loss):
    d = AlignmentDiagnostics("ad", method="m", base_model="b")
    d.record_start()
    d.record_training_step(step, reward, kl, loss)
    start, step_event = events(d)
    assert json.loads(q.canonical_run_start_payload("ad", "b", "m")) == start["payload"]
    assert json.loads(q.canonical_training_step_payload(step, reward, kl, loss)) == step_event["payload"]
    assert q.canonical_run_start_payload("ad", "b", "m") == \
        '{"adapter_name":"ad","alignment_phase":"start","base_model":"b","method":"m"}'


def test_payload_text_form():
    assert q.canonical_training_step_payload(3, NAN, 0.5, 2) == \
        '{"alignment_phase":"step","kl":0.5,"loss":2.0,"reward":null,"step":3}'
    with pytest.raises(OverflowError):
        q.canonical_training_step_payload(-1, 0.0, 0.0, 0.0)
    with pytest.raises(TypeError):
        q.canonical_run_start_payload("a", None, "m")


def test_sixteen_threads_share_one_recorder():
    d = AlignmentDiagnostics("a", window=50)
    each = 200

    def work(t):
        for i in range(each):
            d.record_training_step(t * each + i, 1.0, 0.1, 0.5)
            d.record_pair_evaluation(0.1, 0.2, 0.5, t)
            if i % 40 == 0:
                d.detect_reward_hacking(3.0)
                d.report_json()

    threads = [threading.Thread(target=work, args=(t,)) for t in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert d.training_step_count() == 50
    assert d.pair_reading_count() == 16 * each
    evs = events(d)
    assert d.event_count() == len(evs) == 2 * 16 * each
    phases = [e["payload"]["alignment_phase"] for e in evs]
    assert phases.count("step") == phases.count("evaluate_pair") == 16 * each
    assert sorted(e["payload"]["step"] for e in evs if e["payload"]["alignment_phase"] == "step") == \
        list(range(16 * each))

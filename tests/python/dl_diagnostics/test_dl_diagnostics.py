"""DLDiagnostics: construction checks, batch and epoch records with their
trace events, the loss-trend verdicts of the report, and recording from
several threads at once."""
import json
import re
import threading

import pytest

from quorvel.ml.dl_diagnostics import DLDiagnostics

NAN = float("nan")
INF = float("inf")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(dead_neuron_threshold=1.0), "dead_neuron_threshold must be in (0, 1); got 1"),
        (dict(dead_neuron_threshold=0.0), "dead_neuron_threshold must be in (0, 1); got 0"),
        (dict(dead_neuron_threshold=NAN), "dead_neuron_threshold must be in (0, 1); got NaN"),
        (dict(dead_neuron_threshold=1.5), "dead_neuron_threshold must be in (0, 1); got 1.5"),
        (dict(dead_neuron_threshold=-INF), "dead_neuron_threshold must be in (0, 1); got -inf"),
        (dict(window=0), "window must be >= 1; got 0"),
        (dict(run_id=""), "run_id must be a non-empty string when provided"),
        # The threshold is checked first, then the window, then run_id.
        (dict(dead_neuron_threshold=2.0, window=0, run_id=""), "dead_neuron_threshold must be in (0, 1); got 2"),
        (dict(window=0, run_id=""), "window must be >= 1; got 0"),
    ],
)
def test_constructor_value_checks(kwargs, message):
    with pytest.raises(ValueError) as e:
        DLDiagnostics("agent", **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "args, kwargs, exc, note",
    [
        ((), dict(window=-1), OverflowError, "while processing 'window'"),
        ((), dict(window=2.0), TypeError, "while processing 'window'"),
        ((), dict(run_id=5), TypeError, "while processing 'run_id'"),
        ((), dict(dead_neuron_threshold="0.5"), TypeError, "while processing 'dead_neuron_threshold'"),
    ],
)
def test_constructor_conversion_errors(args, kwargs, exc, note):
    with pytest.raises(exc) as e:
        DLDiagnostics("agent", *args, **kwargs)
    assert e.value.__notes__ == [note]


def test_constructor_accepts_and_exposes_its_settings():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'agent_id'"):
        DLDiagnostics()
    a, b = DLDiagnostics(""), DLDiagnostics("trainer", None, 0.999, 1)
    assert re.fullmatch(r"[0-9a-f]{32}", a.run_id) and a.run_id != b.run_id
    assert (a.agent_id, a.dead_neuron_threshold, b.dead_neuron_threshold) == ("", 0.5, 0.999)
    class Quarter:
        def __float__(self):
            return 0.25

    c = DLDiagnostics("t", run_id="run-7", dead_neuron_threshold=Quarter(), window=2**64 - 1)
    assert (c.run_id, c.dead_neuron_threshold) == ("run-7", 0.25)
    with pytest.raises(OverflowError):
        DLDiagnostics("t", window=2**64)
    with pytest.raises(ValueError):
        DLDiagnostics("t", dead_neuron_threshold=True)  # True is 1.0
    assert DLDiagnostics.__module__ == "quorvel.ml.dl_diagnostics"
    with pytest.raises(AttributeError):
        a.run_id = "x"


def test_first_batch_record_and_its_event():
    d = DLDiagnostics("agent")
    d.record_batch(0.42, lr=0.001)
    assert d.batches() == [{"batch": 0, "epoch": 0, "loss": 0.42, "lr": 0.001}]
    assert d.events() == [{"event_type": "AgentStep", "run_id": d.run_id, "agent_id": "agent",
                           "payload_json": '{"batch":0,"diagnostic":"dl.batch","epoch":0,"loss":0.42,"lr":0.001}'}]


@pytest.mark.parametrize(
    "loss, lr, shown, payload",
    [
        (0.5, None, {"loss": 0.5, "lr": "NaN"}, {"loss": 0.5, "lr": "NaN"}),
        (INF, 0.1, {"loss": INF, "lr": 0.1}, {"loss": "NaN", "lr": 0.1}),  # a Python inf, but "NaN" in the payload
        (NAN, -INF, {"loss": "NaN", "lr": -INF}, {"loss": "NaN", "lr": "NaN"}),
        (1, 2, {"loss": 1.0, "lr": 2.0}, {"loss": 1.0, "lr": 2.0}),
    ],
)
def test_batch_values_in_records_and_payloads(loss, lr, shown, payload):
    d = DLDiagnostics("a")
    d.record_batch(loss, lr)
    batch = d.batches()[0]
    assert {k: batch[k] for k in shown} == shown
    text = d.events()[0]["payload_json"]
    assert {k: json.loads(text)[k] for k in payload} == payload
    if loss == 1:
        assert '"loss":1.0' in text  # a whole float keeps its point


def test_epoch_mean_of_its_own_finite_batches():
    d = DLDiagnostics("a")
    d.record_batch(0.5)
    d.record_batch(1.5)
    d.record_epoch()
    d.record_batch(NAN)
    d.record_batch(3.0)
    d.record_epoch(val_loss=0.25)
    d.record_epoch()  # no batch in this epoch
    d.record_batch(7.0)
    assert d.epochs() == [
        {"epoch": 0, "train_loss": 1.0, "val_loss": "NaN"},
        {"epoch": 1, "train_loss": 3.0, "val_loss": 0.25},
        {"epoch": 2, "train_loss": "NaN", "val_loss": "NaN"},
    ]
    assert [(b["batch"], b["epoch"]) for b in d.batches()] == [(0, 0), (1, 0), (2, 1), (3, 1), (4, 3)]
    payloads = [e["payload_json"] for e in d.events() if '"dl.epoch"' in e["payload_json"]]
    assert payloads == [
        '{"diagnostic":"dl.epoch","epoch":0,"train_loss":1.0,"val_loss":"NaN"}',
        '{"diagnostic":"dl.epoch","epoch":1,"train_loss":3.0,"val_loss":0.25}',
        '{"diagnostic":"dl.epoch","epoch":2,"train_loss":"NaN","val_loss":"NaN"}',
    ]


def test_failed_conversion_records_nothing():
    d = DLDiagnostics("a")
    with pytest.raises(TypeError):
        d.record_batch("high")
    with pytest.raises(TypeError) as e:
        d.record_epoch(1.0, val_loss="low")
    assert e.value.__notes__ == ["while processing 'val_loss'"]
    assert (d.batches(), d.epochs(), d.events()) == ([], [], [])


def test_returned_lists_are_copies():
    d = DLDiagnostics("a")
    d.record_batch(1.0)
    d.batches()[0]["loss"] = 5.0
    d.events().clear()
    assert d.batches()[0]["loss"] == 1.0 and len(d.events()) == 1


def trend(train, val):
    d = DLDiagnostics("a")
    for t, v in zip(train, val):
        d.record_epoch(t, v)
    return d.report()["loss_trend"]


OVERFIT = ("Overfitting suspected at epoch {} (val loss rising while train loss falls). "
           "Consider dropout, weight decay, or early stopping.")
UNKNOWN = "Need at least 3 epochs with val_loss for trend analysis."


@pytest.mark.parametrize(
    "train, val, severity, message",
    [
        ([1.0, 0.8, 0.7], [1.0, 0.9, 0.95], "WARNING", OVERFIT.format(2)),
        # The rise from epoch 0 to 1 is never examined; 3 epochs do not judge the slope.
        ([1.0, 0.9, 0.8], [0.5, 0.6, 0.55], "HEALTHY", "Loss converging (train slope -0.10/epoch)."),
        ([1.0] * 5, [1.0] * 5, "WARNING",
         "Underfitting - train loss slope 0.00/epoch. Consider a larger model, more epochs, or higher LR."),
        ([1.0, 0.9, 0.8, 0.7, 0.6], [1.0, 0.9, 0.8, 0.7, 0.6], "HEALTHY",
         "Loss converging (train slope -0.10/epoch)."),
        ([0.5, 0.6, 0.7, 0.8], [0.5, 0.6, 0.7, 0.8], "HEALTHY", "Loss converging (train slope 0.10/epoch)."),
        ([1.0, 0.9, 0.8], [None, None, None], "UNKNOWN", UNKNOWN),
        ([1.0, 0.9], [1.0, 1.1], "UNKNOWN", UNKNOWN),
        ([1.0, 0.9, 0.8], [INF, NAN, 0.5], "HEALTHY", "Loss converging (train slope -0.10/epoch)."),
        # The first matching epoch is reported; a NaN in the pair skips it.
        ([1.0, 0.9, 0.8, NAN, 0.6, 0.5], [1.0, 0.9, 1.0, 0.8, 0.9, 1.0], "WARNING", OVERFIT.format(2)),
        ([1.0, 0.9, NAN, 0.7, 0.6], [1.0, 0.9, 1.0, 1.1, 1.2], "WARNING", OVERFIT.format(4)),
        # The slope skips non-finite train losses: 5 epochs of 2.0 with a NaN hole.
        ([2.0, NAN, 2.0, 2.0, 2.0], [1.0] * 5, "WARNING",
         "Underfitting - train loss slope 0.00/epoch. Consider a larger model, more epochs, or higher LR."),
        # Train falling while validation rises from epoch 1 to 2.
        ([1.0, 0.9, 0.8], [0.5, 0.6, 0.7], "WARNING", OVERFIT.format(2)),
        # A flat train loss judges the slope only from five epochs on.
        ([1.0] * 3, [1.0] * 3, "HEALTHY", "Loss converging (train slope 0.00/epoch)."),
        ([1.0] * 4, [1.0, NAN, 1.0, 1.0], "HEALTHY", "Loss converging (train slope 0.00/epoch)."),
        # A slope only just below -0.0001 still counts as converging.
        ([1.0, 0.9998, 0.9996, 0.9994, 0.9992], [1.0] * 5, "HEALTHY", "Loss converging (train slope -0.00/epoch)."),
    ],
)
def test_loss_trend(train, val, severity, message):
    assert trend(train, val) == {"severity": severity, "message": message}


def test_new_session_report_and_event_sequence():
    d = DLDiagnostics("agent", run_id="r1")
    assert d.report() == {
        "run_id": "r1", "batches": 0, "epochs": 0,
        "gradient_flow": {"severity": "UNKNOWN", "message": "No gradient tracking enabled - call track_gradients()."},
        "dead_neurons": {"severity": "UNKNOWN",
                         "message": "No activation tracking enabled - call track_activations()."},
        "loss_trend": {"severity": "UNKNOWN", "message": UNKNOWN},
    }
    assert [e["event_type"] for e in d.events()] == ["AgentRunEnd"]

    d = DLDiagnostics("agent", run_id="r2")
    d.record_batch(0.3)
    d.record_epoch()
    report = d.report()
    assert list(report) == ["run_id", "batches", "epochs", "gradient_flow", "dead_neurons", "loss_trend"]
    events = d.events()
    assert [(e["event_type"], e["run_id"], e["agent_id"]) for e in events] == [
        ("AgentStep", "r2", "agent"), ("AgentStep", "r2", "agent"), ("AgentRunEnd", "r2", "agent")]
    assert events[-1]["payload_json"] == (
        '{"batches":1,"diagnostic":"dl.report","epochs":1,"loss_trend_severity":"UNKNOWN"}')
    d.report()
    assert len(d.events()) == 4 and d.epochs() == [{"epoch": 0, "train_loss": 0.3, "val_loss": "NaN"}]


def test_concurrent_recording_loses_nothing_and_keeps_records_with_events():
    d = DLDiagnostics("agent")
    threads_n, per_thread = 8, 400
    start = threading.Barrier(threads_n)

    def worker(t):
        start.wait()
        for i in range(per_thread):
            d.record_batch(t * 1000 + i)
            if i % 100 == 99:
                d.record_epoch(train_loss=float(t), val_loss=float(i))
            if i % 150 == 0:
                d.report()

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(threads_n)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    batches, epochs, events = d.batches(), d.epochs(), d.events()
    assert len(batches) == threads_n * per_thread
    assert sorted(b["loss"] for b in batches) == sorted(float(t * 1000 + i) for t in range(threads_n)
                                                        for i in range(per_thread))
    assert [b["batch"] for b in batches] == list(range(len(batches)))
    assert [e["epoch"] for e in epochs] == list(range(threads_n * 4))
    # Each record's event sits at the record's place among the step events,
    # with the same numbers, so no record was separated from its event.
    steps = [json.loads(e["payload_json"]) for e in events if e["event_type"] == "AgentStep"]
    assert len(steps) == len(batches) + len(epochs)
    batch_events = [p for p in steps if p["diagnostic"] == "dl.batch"]
    assert [(p["batch"], p["epoch"], p["loss"]) for p in batch_events] == [
        (b["batch"], b["epoch"], b["loss"]) for b in batches]
    epoch_events = [p for p in steps if p["diagnostic"] == "dl.epoch"]
    assert [(p["epoch"], p["train_loss"]) for p in epoch_events] == [(e["epoch"], e["train_loss"]) for e in epochs]
    assert sum(e["event_type"] == "AgentRunEnd" for e in events) == threads_n * 3

"""ExporterType, TracingConfig and TelemetryMetrics."""
import math

import pytest

from quorvel import _quorvel as q

DEFAULT_ENDPOINT = "http://localhost:4317"


def test_class_docs():
    assert f'endpoint: Collector endpoint (default: "{DEFAULT_ENDPOINT}").' in q.TracingConfig.__doc__
    assert q.TelemetryMetrics.__doc__.startswith("Atomic counters that bridge Quorvel runtime events to metrics.")


# ---- ExporterType ----


@pytest.mark.parametrize("name", ["otlp", "jaeger", "stdout"])
def test_exporter_names(name):
    e = q.ExporterType(name)
    assert e.name == str(e) == name
    assert repr(e) == f"ExporterType({name})"
    assert q.ExporterType(name=name) == e


@pytest.mark.parametrize("name", ["OTLP", "zipkin", "", " otlp", 'a"b'])
def test_exporter_refuses_other_names(name):
    with pytest.raises(ValueError) as e:
        q.ExporterType(name)
    escaped = name.replace('"', '\\"')
    assert str(e.value) == f"exporter type must be 'otlp', 'jaeger', or 'stdout', got \"{escaped}\""


def test_exporter_equality_only():
    a, b, c = q.ExporterType("otlp"), q.ExporterType("otlp"), q.ExporterType("jaeger")
    assert a == b and not (a != b)
    assert a != c and not (a == c)
    assert (a == "otlp") is False and (a != "otlp") is True
    with pytest.raises(TypeError):
        a < c
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError) as e:
        q.ExporterType(1)
    assert e.value.__notes__ == ["while processing 'name'"]


# ---- TracingConfig ----


def test_config_defaults():
    for config in (q.TracingConfig(), q.TracingConfig.with_service_name("quorvel")):
        assert (config.service_name, config.endpoint, config.enable_metrics, config.sampling_ratio) == (
            "quorvel",
            DEFAULT_ENDPOINT,
            False,
            1.0,
        )
        assert config.exporter_type == q.ExporterType("otlp")
        assert config.is_valid_sampling_ratio()
    assert repr(q.TracingConfig()) == (
        f"TracingConfig(service_name=quorvel, endpoint={DEFAULT_ENDPOINT}, exporter=otlp, sampling=1)"
    )


def test_with_service_name_keeps_every_other_default():
    svc = q.TracingConfig.with_service_name("svc")
    assert repr(svc) == f"TracingConfig(service_name=svc, endpoint={DEFAULT_ENDPOINT}, exporter=otlp, sampling=1)"
    assert svc.enable_metrics is False
    assert repr(q.TracingConfig().with_service_name(name="x")).startswith("TracingConfig(service_name=x,")


def test_config_arguments():
    c = q.TracingConfig("svc", "http://collector:4317", "jaeger", True, 0.5)
    assert repr(c) == "TracingConfig(service_name=svc, endpoint=http://collector:4317, exporter=jaeger, sampling=0.5)"
    assert c.enable_metrics is True
    ratio_from_int = q.TracingConfig(sampling_ratio=0)
    assert ratio_from_int.sampling_ratio == 0.0 and type(ratio_from_int.sampling_ratio) is float

    class Half:
        def __float__(self):
            return 0.5

    assert q.TracingConfig(sampling_ratio=Half()).sampling_ratio == 0.5


def test_exporter_type_reads_as_a_new_exporter_object():
    c = q.TracingConfig(exporter_type="stdout")
    first, second = c.exporter_type, c.exporter_type
    assert isinstance(first, q.ExporterType) and first is not second and first == second
    assert str(first) == "stdout" and (first == "stdout") is False
    with pytest.raises(AttributeError):
        c.exporter_type = "otlp"


@pytest.mark.parametrize(
    "kwargs, note",
    [
        (dict(service_name=1), "service_name"),
        (dict(endpoint=None), "endpoint"),
        (dict(exporter_type=q.ExporterType("jaeger")), "exporter_type"),  # only a str is taken
        (dict(enable_metrics=1), "enable_metrics"),
        (dict(sampling_ratio="0.5"), "sampling_ratio"),
        (dict(service_name=1, sampling_ratio="x"), "service_name"),  # the first in signature order
    ],
)
def test_config_argument_type_errors(kwargs, note):
    with pytest.raises(TypeError) as e:
        q.TracingConfig(**kwargs)
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_config_refuses_unknown_exporter():
    with pytest.raises(ValueError) as e:
        q.TracingConfig(exporter_type="zipkin")
    assert str(e.value) == "exporter_type must be 'otlp', 'jaeger', or 'stdout', got \"zipkin\""


def test_constructor_stores_any_ratio_but_the_setter_checks():
    c = q.TracingConfig(sampling_ratio=5.0)
    assert c.sampling_ratio == 5.0 and not c.is_valid_sampling_ratio()
    with pytest.raises(ValueError) as e:
        c.sampling_ratio = 5.0
    assert str(e.value) == "invalid sampling ratio 5: must be between 0.0 and 1.0"
    assert c.sampling_ratio == 5.0
    assert not q.TracingConfig(sampling_ratio=float("nan")).is_valid_sampling_ratio()


@pytest.mark.parametrize(
    "value, text",
    [(1.5, "1.5"), (2.0, "2"), (float("nan"), "NaN"), (math.inf, "inf"), (-math.inf, "-inf"), (-0.1, "-0.1")],
)
def test_sampling_ratio_setter_refusals(value, text):
    c = q.TracingConfig(sampling_ratio=0.25)
    with pytest.raises(ValueError) as e:
        c.sampling_ratio = value
    assert str(e.value) == f"invalid sampling ratio {text}: must be between 0.0 and 1.0"
    assert c.sampling_ratio == 0.25


def test_setters():
    c = q.TracingConfig()
    c.sampling_ratio = 0.0
    assert c.sampling_ratio == 0.0
    c.sampling_ratio = 1
    assert c.sampling_ratio == 1.0 and type(c.sampling_ratio) is float
    c.service_name, c.endpoint, c.enable_metrics = "svc", "http://other:4317", True
    assert repr(c) == "TracingConfig(service_name=svc, endpoint=http://other:4317, exporter=otlp, sampling=1)"
    assert c.enable_metrics is True
    for name, bad in [("service_name", 1), ("endpoint", b"x"), ("enable_metrics", 1), ("sampling_ratio", "1")]:
        with pytest.raises(TypeError) as e:
            setattr(c, name, bad)
        assert e.value.__notes__ == ["while processing 'v'"], name
    with pytest.raises(AttributeError, match="property has no deleter"):
        del c.service_name
    assert repr(c) == "TracingConfig(service_name=svc, endpoint=http://other:4317, exporter=otlp, sampling=1)"


def test_setter_meets_a_borrow_while_reading():
    c = q.TracingConfig()

    class Reentrant:
        def __float__(self):
            c.service_name = "changed"  # runs while the setter holds the object
            return 0.5

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        c.sampling_ratio = Reentrant()
    assert (c.service_name, c.sampling_ratio) == ("quorvel", 1.0)


# ---- TelemetryMetrics ----

GETTERS = ["get_workflows_started", "get_workflows_completed", "get_workflows_failed", "get_nodes_executed"]


def counts(m):
    return [getattr(m, g)() for g in GETTERS]


def test_metrics_count_and_reset():
    m = q.TelemetryMetrics()
    assert counts(m) == [0, 0, 0, 0]
    m.record_workflow_started()
    m.record_workflow_started()
    m.record_workflow_completed()
    m.record_workflow_failed()
    m.record_node_executed()
    m.record_node_executed()
    m.record_node_executed()
    assert counts(m) == [2, 1, 1, 3]
    assert repr(m) == "TelemetryMetrics(started=2, completed=1, failed=1, nodes=3)"
    assert m.reset() is None
    assert counts(m) == [0, 0, 0, 0]
    assert counts(q.TelemetryMetrics()) == [0, 0, 0, 0]  # counters belong to each object


def test_metrics_methods_take_no_arguments():
    m = q.TelemetryMetrics()
    with pytest.raises(TypeError, match=r"^TelemetryMetrics.record_node_executed\(\) takes 0 positional"):
        m.record_node_executed(1)
    with pytest.raises(TypeError, match=r"^TelemetryMetrics.get_workflows_failed\(\) got an unexpected keyword"):
        m.get_workflows_failed(x=1)
    assert q.TelemetryMetrics.reset.__text_signature__ == "($self)"

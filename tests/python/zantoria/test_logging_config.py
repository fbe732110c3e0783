import pytest
from log_support import events_of, run_logged

from quorvel import _quorvel as q

L = q.LoggingConfig


@pytest.mark.parametrize("make, name, switches", [
    (L.production, "production", (False, False, False)),
    (L.development, "development", (True, True, True)),
    (L.quiet, "quiet", (False, False, False)),
    (L.custom, "custom", (True, False, True)),
    (lambda: L.custom(log_results=True), "custom", (True, True, True)),
    (lambda: L.custom(False, True, False, "trace"), "custom", (False, True, False)),
])
def test_presets_and_custom_defaults(make, name, switches):
    c = make()
    assert c.preset_name == name
    assert (c.log_queries, c.log_results, c.log_timing) == switches
    q_, r_, t_ = switches
    assert repr(c) == f"LoggingConfig(preset={name}, queries={q_}, results={r_}, timing={t_})"
    assert make() is not make()


def test_production_repr_is_exact():
    assert repr(L.production()) == "LoggingConfig(preset=production, queries=False, results=False, timing=False)"


@pytest.mark.parametrize("text", ["error", "warn", "warning", "info", "debug", "trace"])
def test_every_level_name_is_accepted(text):
    assert L.custom(level=text).preset_name == "custom"


@pytest.mark.parametrize("text", ["WARN", "Debug", " info", "info ", "", "fatal"])
def test_other_level_texts_are_refused_quoted(text):
    with pytest.raises(ValueError) as e:
        L.custom(level=text)
    assert str(e.value) == f"unknown log level: '{text}'. Valid levels: error, warn, info, debug, trace"


@pytest.mark.parametrize("kwargs, param", [
    ({"log_queries": 1}, "log_queries"),
    ({"log_results": None}, "log_results"),
    ({"log_timing": "yes"}, "log_timing"),
    ({"level": 3}, "level"),
])
def test_switches_must_be_bools_and_level_a_str(kwargs, param):
    with pytest.raises(TypeError) as e:
        L.custom(**kwargs)
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_no_constructor_and_no_writable_properties():
    with pytest.raises(TypeError):
        L()
    with pytest.raises(AttributeError):
        L.quiet().log_queries = True
    with pytest.raises(TypeError):
        L.production(1)


def test_apply_emits_one_info_event_with_the_lower_case_level():
    _, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "assert q.LoggingConfig.quiet().apply() is None\n"
        "q.LoggingConfig.custom(level='warning').apply()\n"
        "q.LoggingConfig.development().apply()\n",
        level="info")
    assert events_of(lines, "quorvel_zantoria::logging") == [
        "INFO quorvel_zantoria::logging: Zantoria logging configured preset=quiet log_queries=false "
        "log_results=false log_timing=false level=error",
        "INFO quorvel_zantoria::logging: Zantoria logging configured preset=custom log_queries=true "
        "log_results=false log_timing=true level=warn",
        "INFO quorvel_zantoria::logging: Zantoria logging configured preset=development log_queries=true "
        "log_results=true log_timing=true level=debug",
    ]


def test_apply_changes_no_level_of_the_process():
    # A production (error-level) configuration applied under an info log
    # leaves the info events flowing.
    _, lines = run_logged(
        "from quorvel import _quorvel as q\n"
        "q.LoggingConfig.production().apply()\n"
        "q.LoggingConfig.quiet().apply()\n",
        level="info")
    assert len(events_of(lines, "quorvel_zantoria::logging")) == 2

"""The middleware configuration values as Python builds them: presets and
builder methods, the enterprise parts and their copies, security-header
pairs, error bodies and exception overrides, CSRF, audit and metrics
settings, probes, monitoring settings and the metrics store's frame."""
import collections.abc
import threading

import numpy as np
import pytest

from quorvel import _quorvel as q


def flags(c):
    return (c.has_cors, c.logging, c.has_rate_limit, c.has_body_limit, c.has_security_headers)


# MiddlewareConfig --------------------------------------------------------------

@pytest.mark.parametrize("name, expected", [
    ("none", (False, False, False, False, False)),
    ("lightweight", (True, True, False, False, False)),
    ("standard", (True, True, True, True, False)),
    ("saas", (True, True, True, True, True)),
    ("enterprise", (True, True, True, True, True)),
])
def test_presets(name, expected):
    assert flags(q.MiddlewareConfig.from_preset(name)) == expected


@pytest.mark.parametrize("name", ["SaaS", "Standard", "", " none"])
def test_preset_names_are_exact(name):
    with pytest.raises(ValueError) as e:
        q.MiddlewareConfig.from_preset(name)
    assert str(e.value) == f"unknown preset: {name}"


def test_repr_and_empty_config():
    assert repr(q.MiddlewareConfig()) == (
        "MiddlewareConfig(cors=false, logging=false, rate_limit=false, body_limit=false, security_headers=false)")
    assert repr(q.MiddlewareConfig().with_cors(["*"])) == (
        "MiddlewareConfig(cors=true, logging=false, rate_limit=false, body_limit=false, security_headers=false)")
    assert flags(q.MiddlewareConfig.from_preset("none")) == flags(q.MiddlewareConfig())


def test_builders_change_the_object_then_return_an_independent_copy():
    c = q.MiddlewareConfig()
    d = c.enable_logging()
    assert d is not c and c.logging and d.logging
    d.with_body_limit(10)
    assert d.has_body_limit and not c.has_body_limit
    chained = q.MiddlewareConfig().with_cors(["*"]).with_rate_limit(100).enable_security_headers()
    assert flags(chained) == (True, False, True, False, True)
    # with_cors([]) configures CORS that admits no cross-origin caller.
    assert q.MiddlewareConfig().with_cors([]).has_cors


@pytest.mark.parametrize("call, message", [
    (lambda c: c.with_rate_limit(0), "rate_limit: max_requests_per_minute must be > 0"),
    (lambda c: c.with_rate_limit(60000001),
     "rate_limit: 60000001 rpm exceeds 60000000 rpm cap (1000000 rps \u00d7 60); above this is a misconfiguration"),
    (lambda c: c.with_body_limit(0), "body_limit: max_bytes must be > 0"),
    (lambda c: c.with_body_limit(1073741825), "body_limit: max_bytes 1073741825 exceeds 1 GiB cap (1073741824)"),
    (lambda c: c.with_cors(["ftp://x"]), "origin: scheme \"ftp\" is not allowed (only http/https)"),
    (lambda c: c.with_cors(["https://ok.example", ""]), "origin: must not be empty"),
])
def test_refusals_leave_the_object_as_it_was(call, message):
    c = q.MiddlewareConfig().with_cors(["https://a.example"])
    before = repr(c)
    with pytest.raises(ValueError) as e:
        call(c)
    assert str(e.value) == message
    assert repr(c) == before and not c.has_rate_limit and not c.has_body_limit


def test_limits_at_their_caps_pass():
    c = q.MiddlewareConfig()
    c.with_rate_limit(60000000)
    c.with_body_limit(1073741824)
    assert c.has_rate_limit and c.has_body_limit


@pytest.mark.parametrize("call, param", [
    (lambda c: c.with_cors("https://a.example"), "origins"),
    (lambda c: c.with_cors([1]), "origins"),
    (lambda c: c.with_rate_limit(-1), "max_requests_per_minute"),
    (lambda c: c.with_body_limit("10"), "max_bytes"),
    (lambda c: c.with_enterprise(q.CsrfConfig()), "config"),
])
def test_wrong_types_name_the_argument(call, param):
    with pytest.raises((TypeError, OverflowError)) as e:
        call(q.MiddlewareConfig())
    assert f"while processing '{param}'" in "".join(e.value.__notes__)


def test_a_builder_call_inside_a_borrow_fails_fast():
    c = q.MiddlewareConfig()
    inside, leave = threading.Event(), threading.Event()

    # with_cors reads its sequence while it holds the object: reading the
    # first item parks it there.
    class Parked:
        def __len__(self):
            return 0

        def __getitem__(self, i):
            inside.set()
            leave.wait(30)
            raise IndexError

    collections.abc.Sequence.register(Parked)
    errors = []
    t = threading.Thread(target=lambda: c.with_cors(Parked()))
    t.start()
    try:
        assert inside.wait(30)
        for call, text in [(lambda: c.enable_logging(), "Already borrowed"),
                           (lambda: c.logging, "Already mutably borrowed"),
                           (lambda: repr(c), "Already mutably borrowed")]:
            with pytest.raises(RuntimeError) as e:
                call()
            errors.append(str(e.value) == text)
    finally:
        leave.set()
        t.join(30)
    assert errors == [True, True, True]
    assert c.has_cors and not c.logging


# EnterpriseMiddlewareConfig and EnterpriseSecurityHeadersConfig ------------------

@pytest.mark.parametrize("config, text", [
    (q.EnterpriseMiddlewareConfig(),
     "EnterpriseMiddlewareConfig(auth_required=true, csrf_enabled=false, audit_enabled=false, metrics_enabled=false)"),
    (q.EnterpriseMiddlewareConfig.production(),
     "EnterpriseMiddlewareConfig(auth_required=true, csrf_enabled=false, audit_enabled=true, metrics_enabled=true)"),
    (q.EnterpriseMiddlewareConfig.development(),
     "EnterpriseMiddlewareConfig(auth_required=false, csrf_enabled=false, audit_enabled=false, "
     "metrics_enabled=true)"),
])
def test_enterprise_repr(config, text):
    assert repr(config) == text


def test_enterprise_parts_are_copies_both_ways():
    e = q.ErrorHandlerConfig()
    e.register_exception(ValueError, 422, "E_BAD")
    cfg = q.EnterpriseMiddlewareConfig(csrf=q.CsrfConfig.with_origins(["https://a.example"]), error_handler=e)
    assert cfg.csrf.enabled and cfg.csrf.allowed_origins == ["https://a.example"]
    assert cfg.csrf is not cfg.csrf
    part = cfg.error_handler
    part.register_exception(KeyError, 404, "E_NF")
    # The overrides are not readable; a format of the copy shows it is a
    # separate ErrorHandlerConfig with the same flags.
    assert repr(part) == repr(cfg.error_handler)
    prod = q.EnterpriseMiddlewareConfig.production()
    assert prod.audit.log_writes and not prod.audit.log_reads and prod.auth.required
    assert prod.security_headers.csp == "default-src 'none'; script-src 'self'; style-src 'self'"
    dev = q.EnterpriseMiddlewareConfig.development()
    assert dev.error_handler.include_stack_trace and not dev.auth.required
    assert dev.security_headers.to_header_pairs() == [("x-content-type-options", "nosniff")]
    assert dev.metrics.enabled and dev.metrics.endpoint == "/metrics"


@pytest.mark.parametrize("param", ["auth", "csrf", "audit", "metrics", "security_headers", "error_handler"])
def test_enterprise_parts_must_be_their_class(param):
    wrong = q.AuditMiddlewareConfig() if param != "audit" else q.CsrfConfig()
    with pytest.raises(TypeError) as e:
        q.EnterpriseMiddlewareConfig(**{param: wrong})
    assert f"while processing '{param}'" in "".join(e.value.__notes__)


@pytest.mark.parametrize("kwargs, pairs", [
    ({}, [("content-security-policy", "default-src 'self'"),
          ("strict-transport-security", "max-age=31536000; includeSubDomains"),
          ("x-content-type-options", "nosniff"), ("x-frame-options", "DENY")]),
    ({"csp": None, "x_frame_options": None},
     [("strict-transport-security", "max-age=31536000; includeSubDomains"), ("x-content-type-options", "nosniff")]),
    ({"hsts_include_subdomains": False, "hsts_preload": True, "csp": None, "x_frame_options": None,
      "x_content_type_options": False}, [("strict-transport-security", "max-age=31536000; preload")]),
    ({"hsts_max_age": 0, "csp": "", "x_frame_options": None, "x_content_type_options": False},
     [("content-security-policy", ""), ("strict-transport-security", "max-age=0; includeSubDomains")]),
    ({"hsts": False, "hsts_preload": True, "csp": None, "x_frame_options": "SAMEORIGIN",
      "referrer_policy": "no-referrer", "permissions_policy": "camera=()"},
     [("x-content-type-options", "nosniff"), ("x-frame-options", "SAMEORIGIN"), ("referrer-policy", "no-referrer"),
      ("permissions-policy", "camera=()")]),
])
def test_header_pairs(kwargs, pairs):
    h = q.EnterpriseSecurityHeadersConfig(**kwargs)
    assert h.to_header_pairs() == pairs
    assert h.csp == kwargs.get("csp", "default-src 'self'")
    assert h.x_frame_options == kwargs.get("x_frame_options", "DENY")


def test_header_presets_and_getters():
    assert q.EnterpriseSecurityHeadersConfig.permissive().to_header_pairs() == [("x-content-type-options", "nosniff")]
    strict = q.EnterpriseSecurityHeadersConfig.strict()
    assert (strict.hsts, strict.hsts_max_age, strict.x_frame_options, strict.referrer_policy) == (
        True, 31536000, "DENY", None)
    assert repr(strict) == "EnterpriseSecurityHeadersConfig(hsts=true, x_content_type_options=true)"
    assert repr(q.EnterpriseSecurityHeadersConfig.permissive()) == (
        "EnterpriseSecurityHeadersConfig(hsts=false, x_content_type_options=true)")
    for bad, param in [({"hsts": 1}, "hsts"), ({"hsts_max_age": -1}, "hsts_max_age"), ({"csp": 3}, "csp")]:
        with pytest.raises((TypeError, OverflowError)) as e:
            q.EnterpriseSecurityHeadersConfig(**bad)
        assert f"while processing '{param}'" in "".join(e.value.__notes__)


# ErrorHandlerConfig ----------------------------------------------------------------

def test_format_error():
    c = q.ErrorHandlerConfig()
    body = c.format_error("e", "C")
    assert body == {"code": "C", "error": "e"} and list(body) == ["code", "error"]
    assert list(c.format_error("e", "C", "r1").items()) == [("code", "C"), ("error", "e"), ("request_id", "r1")]
    assert q.ErrorHandlerConfig(include_request_id=False).format_error("e", "C", "r1") == {"code": "C", "error": "e"}
    with pytest.raises(TypeError):
        c.format_error("e", 1)


class Outer:
    class Inner(Exception):
        pass


class NoNames(type):
    def __getattribute__(cls, name):
        if name in ("__qualname__", "__name__"):
            return 7
        return super().__getattribute__(name)


@pytest.mark.parametrize("args, message", [
    ((TimeoutError, 504, "UPSTREAM_TIMEOUT"), None),
    ((Outer.Inner, 400, "A_1"), None),
    (("Custom", 100, "X"), None),
    (("Custom", 999, "X"), None),
    (("Custom", 99, "X"), "register_exception: status 99 is not a valid HTTP status code (must be in 100..=999)"),
    (("Custom", 1000, "X"), "register_exception: status 1000 is not a valid HTTP status code (must be in 100..=999)"),
    (("Custom", 500, "a-b"),
     "register_exception: code a-b must be ASCII upper-snake (only A-Z, 0-9, and underscore are allowed)"),
    (("Custom", 500, "Ab"),
     "register_exception: code Ab must be ASCII upper-snake (only A-Z, 0-9, and underscore are allowed)"),
    (("Custom", 500, ""), "register_exception: code must be non-empty"),
    ((42, 500, "X"), "register_exception: exception_class must be a string class name or a Python exception type"),
    (("", 500, "X"), "register_exception: exception_class name must be non-empty"),
    # Checks run in order: the name before the status before the code.
    (("", 99, "a-b"), "register_exception: exception_class name must be non-empty"),
    (("X", 99, "a-b"), "register_exception: status 99 is not a valid HTTP status code (must be in 100..=999)"),
    ((NoNames("N", (), {}), 500, "X"), "register_exception: could not read the class name from the supplied type"),
])
def test_register_exception(args, message):
    c = q.ErrorHandlerConfig.development()
    if message is None:
        assert c.register_exception(*args) is None
    else:
        with pytest.raises(ValueError) as e:
            c.register_exception(*args)
        assert str(e.value) == message
    assert repr(c) == "ErrorHandlerConfig(include_request_id=true, include_stack_trace=true)"


def test_register_exception_conversions_name_the_argument():
    c = q.ErrorHandlerConfig()
    for args, param in [(("X", 70000, "C"), "status"), (("X", "500", "C"), "status"), (("X", 500, 5), "code")]:
        with pytest.raises((TypeError, OverflowError)) as e:
            c.register_exception(*args)
        assert f"while processing '{param}'" in "".join(e.value.__notes__)
    assert repr(q.ErrorHandlerConfig.production()) == (
        "ErrorHandlerConfig(include_request_id=true, include_stack_trace=false)")


# CsrfConfig, AuditMiddlewareConfig, MetricsConfig --------------------------------

def test_csrf():
    assert repr(q.CsrfConfig()) == "CsrfConfig(enabled=false, allowed_origins=[])"
    assert q.CsrfConfig().allowed_origins == []
    star = q.CsrfConfig(allowed_origins=["*"])
    assert star.allowed_origins == ["*"] and not star.enabled
    empty = q.CsrfConfig.with_origins([])
    assert empty.enabled and empty.allowed_origins == []
    assert repr(q.CsrfConfig.with_origins(["https://a.example/\"x\\"])) == (
        'CsrfConfig(enabled=true, allowed_origins=["https://a.example/\\"x\\\\"])')
    for call in (lambda: q.CsrfConfig(allowed_origins=[""]), lambda: q.CsrfConfig.with_origins(["https://a", ""])):
        with pytest.raises(ValueError, match="^origin: must not be empty$"):
            call()
    with pytest.raises(ValueError, match=r"^origin: scheme \"ftp\" is not allowed \(only http/https\)$"):
        q.CsrfConfig.with_origins(["ftp://x"])
    with pytest.raises(TypeError):
        q.CsrfConfig(allowed_origins="https://a.example")
    with pytest.raises(TypeError):
        q.CsrfConfig(enabled=1)


def test_audit_and_metrics():
    assert repr(q.AuditMiddlewareConfig(log_reads=True)) == (
        "AuditMiddlewareConfig(enabled=false, log_reads=true, log_writes=false)")
    w = q.AuditMiddlewareConfig.writes_only()
    assert (w.enabled, w.log_reads, w.log_writes) == (True, False, True)
    a = q.AuditMiddlewareConfig.all()
    assert (a.enabled, a.log_reads, a.log_writes) == (True, True, True)
    assert repr(q.MetricsConfig()) == "MetricsConfig(enabled=false, endpoint=/metrics)"
    m = q.MetricsConfig.enabled_at("")
    assert (m.enabled, m.endpoint, m.allow_unauthenticated) == (True, "", False)
    assert q.MetricsConfig(True, "stats", True).allow_unauthenticated
    with pytest.raises(TypeError):
        q.MetricsConfig(endpoint=None)


# Probes, monitoring settings, metrics store -----------------------------------------

def test_probe_state():
    s = q.K8sProbeState()
    assert (s.is_alive(), s.is_ready(), s.is_started()) == (True, True, True)
    s.set_ready(False)
    assert not s.is_ready() and repr(s) == "K8sProbeState(alive=true, ready=false, started=true)"
    st = q.K8sProbeState.starting()
    assert (st.is_alive(), st.is_ready(), st.is_started()) == (True, False, False)
    assert repr(st) == "K8sProbeState(alive=true, ready=false, started=false)"
    st.set_started(np.bool_(True))
    assert st.is_started()
    with pytest.raises(TypeError) as e:
        st.set_alive(1)
    assert "while processing 'alive'" in "".join(e.value.__notes__)


def test_probe_config_and_monitoring():
    c = q.K8sProbeConfig()
    assert (c.liveness_path, c.readiness_path, c.startup_path) == ("/healthz", "/readyz", "/startupz")
    assert repr(q.K8sProbeConfig(liveness_path="", startup_path='a"\\')) == (
        'K8sProbeConfig(liveness="", readiness="/readyz", startup="a\\"\\\\")')
    m = q.MonitoringConfig()
    assert (m.metrics, m.audit, m.metrics_allow_unauthenticated, m.health_path, m.metrics_path) == (
        True, True, False, "/health", "/metrics")
    assert q.MonitoringConfig(allow_unauthenticated=True).metrics_allow_unauthenticated
    assert repr(q.MonitoringConfig(audit=False)) == "MonitoringConfig(metrics=true, audit=false)"
    with pytest.raises(TypeError, match="unexpected keyword"):
        q.MonitoringConfig(metrics_allow_unauthenticated=True)
    with pytest.raises(TypeError):
        q.MonitoringConfig(metrics="yes")


def test_metrics_store_has_no_constructor():
    with pytest.raises(TypeError):
        q.MetricsStore()

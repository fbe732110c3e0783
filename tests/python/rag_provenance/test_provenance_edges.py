"""Derives-from edges: the anchor rules, the value class, persisting with the
anchors checked before any write, and the two tenant-scoped queries."""
import pytest
from provenance_support import store  # noqa: F401 (fixture)
from quorvel import _quorvel as q

NOT_GREP_STABLE = "is not grep-stable \u2014 it is neither a \u00a7section heading nor a <path> + named-symbol anchor"
BARE_LINE = "is a bare line number \u2014 endpoints MUST be a grep-stable \u00a7section OR <path> + named-symbol anchor"


@pytest.mark.parametrize("anchor, message", [
    ("   ", "derives_from anchor is empty"),
    (" KP://mesh/x ", "derives_from anchor `KP://mesh/x` is a kp:// mesh tuple \u2014 the readable plane MUST NOT "
                      "store a mesh name-blind handle (spec \u00a7 5.7 fence)"),
    ("README.md#L10-L20", f"derives_from anchor `README.md#L10-L20` {BARE_LINE} (spec \u00a7 5.7)"),
    ("src/lib.rs:42", f"derives_from anchor `src/lib.rs:42` {BARE_LINE} (spec \u00a7 5.7)"),
    ("src/lib.rs:10-20", f"derives_from anchor `src/lib.rs:10-20` {BARE_LINE} (spec \u00a7 5.7)"),
    ("f(x)#L3", f"derives_from anchor `f(x)#L3` {BARE_LINE} (spec \u00a7 5.7)"),
    ("file.py (parse_args)", f"derives_from anchor `file.py (parse_args)` {NOT_GREP_STABLE} (spec \u00a7 5.7)"),
    ("notes.txt", f"derives_from anchor `notes.txt` {NOT_GREP_STABLE} (spec \u00a7 5.7)"),
    (":12", f"derives_from anchor `:12` {NOT_GREP_STABLE} (spec \u00a7 5.7)"),
    ("a::b:12", None),
    ("README.md#install", None),
    ("docs/spec.md \u00a75.7", None),
    ("file.py parse_args(", None),
    ("\u00a7", None),
])
def test_validate_provenance_anchor(anchor, message):
    if message is None:
        assert q.validate_provenance_anchor(anchor) is None
    else:
        with pytest.raises(ValueError) as e:
            q.validate_provenance_anchor(anchor)
        assert str(e.value) == message


def test_edge_value_copies_its_strings_and_shows_three_of_them():
    edge = q.DerivesFromEdge('a"b', "\u00a71", "x\ty", emitted_by="run-7")
    assert type(edge).__module__ == "quorvel.rag_provenance"
    assert (edge.id, edge.artifact, edge.endpoint, edge.emitted_by) == ('a"b', "\u00a71", "x\ty", "run-7")
    assert repr(edge) == str(edge) == 'DerivesFromEdge(id="a\\"b", artifact="\u00a71", endpoint="x\\ty")'
    assert q.DerivesFromEdge("e", "notes.txt", "12").emitted_by is None  # nothing validated here
    with pytest.raises(AttributeError):
        edge.id = "other"
    with pytest.raises(TypeError) as e:
        q.DerivesFromEdge("e", "a", "b", emitted_by=3)
    assert e.value.__notes__ == ["while processing 'emitted_by'"]
    assert q.DerivesFromEdge("e", "a", "b") != q.DerivesFromEdge("e", "a", "b")  # identity comparison


def test_persist_checks_artifact_then_endpoint_before_writing(store):
    cases = [(q.DerivesFromEdge("e1", "notes.txt", "12"), "artifact", "notes.txt"),
             (q.DerivesFromEdge("e2", "\u00a71", "README.md#L3"), "endpoint", "README.md#L3")]
    for edge, field, anchor in cases:
        with pytest.raises(ValueError) as e:
            q.persist_derives_from_edge(store, edge, "t1")
        assert str(e.value).startswith(
            f"persist derives_from edge failed: derives_from `{field}`: derives_from anchor `{anchor}` is ")
    assert q.provenance_of(store, "notes.txt", "t1") == [] and q.provenance_of(store, "\u00a71", "t1") == []


def test_persisted_edges_come_back_untrimmed_and_only_to_their_tenant(store):
    q.persist_derives_from_edge(store, q.DerivesFromEdge("e1", " \u00a71 ", "README.md#install"), "t1")
    q.persist_derives_from_edge(store, q.DerivesFromEdge("e2", " \u00a71 ", "a::b", "run-2"), "t1")
    q.persist_derives_from_edge(store, q.DerivesFromEdge("e3", " \u00a71 ", "README.md#install"), "t2")
    forward = q.provenance_of(store, " \u00a71 ", "t1")
    assert sorted((e.id, e.artifact, e.endpoint, e.emitted_by) for e in forward) == [
        ("e1", " \u00a71 ", "README.md#install", None), ("e2", " \u00a71 ", "a::b", "run-2")]
    assert q.provenance_of(store, "\u00a71", "t1") == []  # the query value is not trimmed either
    assert [e.id for e in q.derived_from_endpoint(store, "README.md#install", "t1")] == ["e1"]
    assert [e.id for e in q.derived_from_endpoint(store, "README.md#install", "t2")] == ["e3"]
    assert q.provenance_of(store, " \u00a71 ", "t3") == []


def test_edge_store_failures_are_runtime_errors_under_the_operation():
    ex = q.ZantoriaExpress("sqlite::memory:")  # models not registered
    cases = [
        (lambda: q.persist_derives_from_edge(ex, q.DerivesFromEdge("e", "\u00a71", "\u00a72"), "t1"),
         "persist derives_from edge failed: derives_from store error: not found: model not registered: "),
        (lambda: q.provenance_of(ex, "\u00a71", "t1"),
         "provenance_of query failed: derives_from store error: not found: model not registered: "),
        (lambda: q.derived_from_endpoint(ex, "\u00a71", "t1"),
         "derived_from_endpoint query failed: derives_from store error: not found: model not registered: "),
    ]
    for call, prefix in cases:
        with pytest.raises(RuntimeError) as e:
            call()
        assert type(e.value) is RuntimeError and str(e.value).startswith(prefix)
    ex.close()


def test_blank_tenant_is_the_store_s_refusal(store):
    with pytest.raises(RuntimeError) as e:
        q.provenance_of(store, "\u00a71", "   ")
    assert str(e.value) == ("provenance_of query failed: derives_from store error: tenant required: model "
                            "DerivesFromEdge is multi-tenant but no tenant_id was provided")


@pytest.mark.parametrize("call, param", [
    (lambda ex: q.persist_derives_from_edge(ex, {"id": "e"}, "t1"), "edge"),
    (lambda ex: q.persist_derives_from_edge(ex, q.DerivesFromEdge("e", "\u00a71", "\u00a72"), None), "tenant_id"),
    (lambda ex: q.provenance_of(ex, b"x", "t1"), "artifact"),
    (lambda ex: q.derived_from_endpoint(ex, "\u00a71", 1), "tenant_id"),
    (lambda ex: q.provenance_of("ex", 1, None), "express"),
])
def test_argument_errors_name_the_first_bad_argument(call, param):
    ex = q.ZantoriaExpress("sqlite::memory:")
    with pytest.raises(TypeError) as e:
        call(ex)
    assert e.value.__notes__ == [f"while processing '{param}'"]
    ex.close()


def test_keyword_arguments(store):
    edge = q.DerivesFromEdge(id="e1", artifact="\u00a71", endpoint="a::b")
    q.persist_derives_from_edge(tenant_id="t1", edge=edge, express=store)
    assert [e.id for e in q.derived_from_endpoint(endpoint="a::b", tenant_id="t1", express=store)] == ["e1"]


@pytest.mark.parametrize("stored, scope", [
    (None, "scoped"), ("", "scoped"), ("generic", "generic"), ("GENERIC", "scoped"), ("generic ", "scoped"),
    (" generic", "scoped"), ("scoped", "scoped"), ("Generic", "scoped"),
])
def test_cascade_scope_resolve(stored, scope):
    assert q.cascade_scope_resolve(stored) == scope
    assert q.cascade_scope_resolve(stored=stored) == scope


@pytest.mark.parametrize("tier, parsed", [
    ("observed", "observed"), ("availability", "availability"), ("self-reported", "self-reported"),
    ("Observed", None), ("self_reported", None), (" observed", None), ("", None),
])
def test_observation_tier_parse(tier, parsed):
    assert q.observation_tier_parse(tier) == parsed


@pytest.mark.parametrize("call, param", [
    (lambda: q.cascade_scope_resolve(1), "stored"),
    (lambda: q.observation_tier_parse(None), "tier"),
    (lambda: q.observation_tier_parse(b"observed"), "tier"),
])
def test_vocabulary_arguments_must_be_text(call, param):
    with pytest.raises(TypeError) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{param}'"]
    assert q.cascade_scope_resolve() == "scoped"

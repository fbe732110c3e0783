"""The unbacked-anchor and orphaned-chunk sweeps and the resolver protocol:
which anchors each selects, the resolver asked off the calling thread once
per anchor with chunk references, strict answers, the first failure raised
after the whole pass, and a resolver that calls back into the binding."""
import threading

import pytest
from provenance_support import add_anchor, store  # noqa: F401 (fixture)
from quorvel import _quorvel as q

TENANT_REQUIRED = "tenant required: model AccountabilityAnchor is multi-tenant but no tenant_id was provided"

ANCHORS = [  # id, anchor, chunk_refs, origin
    ("a0", "\u00a7bare-distilled", [], "distilled"),
    ("a1", "\u00a7bare-hand", [], "hand-authored"),
    ("a2", "\u00a7backed-distilled", ["c1", "c2"], "distilled"),
    ("a3", "\u00a7backed-hand", ["c3"], "hand-authored"),
    ("a4", "\u00a7backed-last", ["c4"], "distilled"),
]


@pytest.fixture
def anchored(store):
    for row in ANCHORS:
        add_anchor(store, "t1", *row)
    add_anchor(store, "t2", "b0", "\u00a7other-tenant", [], "distilled")
    return store


def as_dict(id, anchor, refs, origin):
    return {"id": id, "anchor": anchor, "chunk_refs": refs, "origin": origin}


def by_id(rows):
    return sorted(rows, key=lambda r: r["id"])


def test_unbacked_sweep_keeps_only_distilled_anchors_without_chunks(anchored):
    rows = q.sweep_unbacked_anchors(anchored, "t1")
    assert rows == [as_dict(*ANCHORS[0])]
    assert list(rows[0]) == ["id", "anchor", "chunk_refs", "origin"]
    assert q.sweep_unbacked_anchors(anchored, "t3") == []


def test_orphaned_sweep_asks_only_for_anchors_with_chunks(anchored):
    asked, threads = [], set()

    def resolver(anchor):
        asked.append(anchor)
        threads.add(threading.get_ident())
        return anchor != "\u00a7backed-hand"

    assert q.sweep_orphaned_chunks(anchored, "t1", resolver) == [as_dict(*ANCHORS[3])]
    assert sorted(asked) == ["\u00a7backed-distilled", "\u00a7backed-hand", "\u00a7backed-last"]
    assert threading.get_ident() not in threads  # called from the runtime's callback threads
    assert q.sweep_orphaned_chunks(anchored, "t1", lambda a: True) == []
    every = q.sweep_orphaned_chunks(anchored, "t1", lambda a: False)
    assert by_id(every) == [as_dict(*row) for row in ANCHORS if row[2]]
    # Fresh lists each time: changing one result changes no other.
    every[0]["chunk_refs"].append("x")
    assert all("x" not in r["chunk_refs"] for r in q.sweep_orphaned_chunks(anchored, "t1", lambda a: False))


def test_numpy_booleans_are_answers():
    import numpy as np
    ex = q.ZantoriaExpress("sqlite::memory:")
    q.register_rag_provenance_models_express(ex)
    add_anchor(ex, "t1", *ANCHORS[2])
    assert q.sweep_orphaned_chunks(ex, "t1", lambda a: np.bool_(False)) == [as_dict(*ANCHORS[2])]
    ex.close()


@pytest.mark.parametrize("answer", [1, 0, None, "yes"])
def test_non_boolean_answers_raise_type_error_after_the_sweep(anchored, answer):
    asked = []

    def resolver(anchor):
        asked.append(anchor)
        return answer

    with pytest.raises(TypeError):
        q.sweep_orphaned_chunks(anchored, "t1", resolver)
    assert len(asked) == 3


def test_first_resolver_failure_wins_and_the_pass_goes_on(anchored):
    asked = []

    def resolver(anchor):
        asked.append(anchor)
        if len(asked) == 2:
            raise KeyError("second")
        if len(asked) == 3:
            raise ValueError("third")
        return True

    with pytest.raises(KeyError) as e:
        q.sweep_orphaned_chunks(anchored, "t1", resolver)
    assert e.value.args == ("second",) and len(asked) == 3


def test_a_resolver_calling_back_into_the_binding_gets_borrow_errors_not_a_deadlock(anchored):
    seen = []

    def resolver(anchor):
        try:
            q.register_rag_provenance_models_express(anchored)
        except RuntimeError as e:
            seen.append(str(e))
        # Shared holds are allowed meanwhile.
        seen.append(len(q.sweep_unbacked_anchors(anchored, "t1")))
        return True

    assert q.sweep_orphaned_chunks(anchored, "t1", resolver) == []
    assert seen == ["Already borrowed", 1] * 3


def test_resolver_must_be_callable_before_the_tenant_is_looked_at(anchored):
    for tenant in ("t1", ""):
        with pytest.raises(ValueError) as e:
            q.sweep_orphaned_chunks(anchored, tenant, "x")
        assert str(e.value) == "resolver must be callable(anchor: str) -> bool"
        assert not hasattr(e.value, "__notes__")


@pytest.mark.parametrize("call, text", [
    (lambda ex, r: q.sweep_unbacked_anchors(ex, ""), "unbacked-anchor sweep failed: " + TENANT_REQUIRED),
    (lambda ex, r: q.sweep_orphaned_chunks(ex, "  ", r), "orphaned-chunk sweep failed: " + TENANT_REQUIRED),
])
def test_blank_tenant_is_refused_by_the_store(anchored, call, text):
    asked = []
    with pytest.raises(RuntimeError) as e:
        call(anchored, lambda a: asked.append(a) or True)
    assert type(e.value) is RuntimeError and str(e.value) == text and asked == []


def test_malformed_anchor_row_fails_the_whole_sweep(anchored):
    add_anchor(anchored, "t1", "bad", "\u00a7typo", ["c9"], "distiled")
    for call, prefix in [(lambda: q.sweep_unbacked_anchors(anchored, "t1"), "unbacked-anchor sweep failed: "),
                         (lambda: q.sweep_orphaned_chunks(anchored, "t1", lambda a: True),
                          "orphaned-chunk sweep failed: ")]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == (prefix + "query build error: AccountabilityAnchor `bad`: unrecognized origin "
                                "`distiled` (fail-closed: unknown origin is NOT unbacked-sweep-exempt)")


@pytest.mark.parametrize("call, param", [
    (lambda ex: q.sweep_unbacked_anchors(ex, None), "tenant_id"),
    (lambda ex: q.sweep_orphaned_chunks(None, "t1", "x"), "express"),
    (lambda ex: q.sweep_orphaned_chunks(ex, 5, "x"), "tenant_id"),
])
def test_argument_errors_name_the_argument(store, call, param):
    with pytest.raises(TypeError) as e:
        call(store)
    assert e.value.__notes__ == [f"while processing '{param}'"]

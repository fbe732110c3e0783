"""Source and corpus coverage and the annotated coverage report: span
classes and merging, None kept apart from 1.0, the fail-closed status
vocabulary, bands, rounded percentages, sentences, span display and the
resolver protocol shared with the sweeps."""
import pytest
from provenance_support import add_anchor, add_chunk, add_entry, scope, store  # noqa: F401 (fixture)
from quorvel import _quorvel as q

SOURCE_KEYS = ["source_id", "scope_label", "coverage", "covered_span_count", "boilerplate_span_count", "has_data",
               "has_gaps", "uncovered_spans"]
DASH = "\u2014"


def add_chunks(ex, tenant, source, spans):
    """spans: (index_key, locator, span) triples, one chunk each."""
    items = [{"id": f"{source}-{i}", "content": "c", "index_key": key, "accountability_anchors": [],
              "sensitivity": "public", "source_ref": {"source_id": source, "locator": loc, "span": span}}
             for i, (key, loc, span) in enumerate(spans)]
    ex.bulk_create_scoped("Chunk", items, scope(tenant))


@pytest.fixture
def entries(store):
    add_entry(store, "t1", "dist", "distilled", description="Distilled", framework_tag="fw", chunk_refs=["a", "b"])
    add_entry(store, "t1", "fall", "fallback-chunked", description="Fallback")
    add_entry(store, "t1", "boil", "boilerplate-dropped", description="Boiler")
    return store


def test_a_source_without_chunks_has_no_coverage_rather_than_full(entries):
    got = q.compute_source_coverage(entries, "t1", "nowhere", "")
    assert list(got) == SOURCE_KEYS
    assert got == {"source_id": "nowhere", "scope_label": "", "coverage": None, "covered_span_count": 0,
                   "boilerplate_span_count": 0, "has_data": False, "has_gaps": False, "uncovered_spans": []}


def test_span_classes_and_merging(entries):
    add_chunks(entries, "t1", "doc", [
        ("dist", "L1", "a"), ("fall", "L2", "b"), ("dist", "L3", "c"),  # covered (fallback counts)
        ("missing", "L4", {"start": 10, "end": 20}),                   # uncovered
        ("missing", "L1", "a"),                                        # same span as the first: merged, covered
        ("missing", "L3", 3), ("dist", "L3", 3.0),                     # 3 and 3.0 are two spans
    ])
    add_chunks(entries, "t1", "boiler-only", [("boil", "L1", "x"), ("boil", "L2", "y"), ("boil", "L2", "y")])
    got = q.compute_source_coverage(entries, "t1", "doc", "approved")
    assert got["covered_span_count"] == 4 and got["coverage"] == 4 / 6
    assert got["uncovered_spans"] == [{"source_id": "doc", "locator": "L4", "span": {"start": 10, "end": 20}},
                                      {"source_id": "doc", "locator": "L3", "span": 3}]
    assert got["has_data"] is True and got["has_gaps"] is True
    boiler = q.compute_source_coverage(entries, "t1", "boiler-only", "approved")
    assert (boiler["coverage"], boiler["boilerplate_span_count"], boiler["has_data"], boiler["has_gaps"]) == (
        None, 2, False, False)
    assert q.compute_source_coverage(entries, "t2", "doc", "approved")["covered_span_count"] == 0


def test_three_covered_and_one_uncovered_is_three_quarters(entries):
    add_chunks(entries, "t1", "doc", [("dist", "L1", 1), ("dist", "L2", 2), ("fall", "L3", 3), ("nope", "L4", 4)])
    got = q.compute_source_coverage(entries, "t1", "doc", "s")
    assert got["coverage"] == 0.75 and len(got["uncovered_spans"]) == 1


def test_corpus_lists_sources_in_first_seen_order_with_the_sweeps(entries):
    add_chunks(entries, "t1", "b-doc", [("dist", "L1", 1)])
    add_chunks(entries, "t1", "a-doc", [("nope", "L1", 1)])
    add_chunks(entries, "t1", "b-doc2", [("dist", "L9", 1)])
    add_anchor(entries, "t1", "u", "\u00a7unbacked", [], "distilled")
    add_anchor(entries, "t1", "o", "\u00a7orphan", ["c1"], "hand-authored")
    asked = []
    got = q.compute_corpus_coverage(entries, "t1", "s", lambda a: asked.append(a) or False)
    assert list(got) == ["scope_label", "sources", "accountability"]
    assert sorted(s["source_id"] for s in got["sources"]) == ["a-doc", "b-doc", "b-doc2"]
    assert all(list(s) == SOURCE_KEYS and s["scope_label"] == "s" for s in got["sources"])
    assert got["accountability"] == {
        "orphaned": [{"id": "o", "anchor": "\u00a7orphan", "chunk_refs": ["c1"], "origin": "hand-authored"}],
        "unbacked": [{"id": "u", "anchor": "\u00a7unbacked", "chunk_refs": [], "origin": "distilled"}],
        "is_clean": False}
    assert asked == ["\u00a7orphan"]
    empty = q.compute_corpus_coverage(entries, "t9", "s", lambda a: True)
    assert empty == {"scope_label": "s", "sources": [], "accountability": {"orphaned": [], "unbacked": [],
                                                                           "is_clean": True}}


def test_an_unknown_status_fails_both_functions_closed(entries):
    add_entry(entries, "t1", "arch", "archived")
    for call, prefix in [(lambda: q.compute_source_coverage(entries, "t1", "doc", "s"), "source-coverage query"),
                         (lambda: q.compute_corpus_coverage(entries, "t1", "s", lambda a: True),
                          "corpus-coverage query"),
                         (lambda: q.render_corpus_coverage(entries, "t1", "s", lambda a: True), "coverage render")]:
        with pytest.raises(RuntimeError) as e:
            call()
        text = str(e.value)
        assert text.startswith(prefix + " failed: query build error: IndexEntry `arch`: ") and "`archived`" in text
        assert text.endswith("(fail-closed: unknown status is NOT silently coerced)")


def test_blank_tenant_and_argument_errors(store):
    with pytest.raises(RuntimeError) as e:
        q.compute_source_coverage(store, " ", "doc", "s")
    assert str(e.value) == ("source-coverage query failed: tenant required: model Chunk is multi-tenant but no "
                            "tenant_id was provided")
    with pytest.raises(TypeError) as e:
        q.compute_corpus_coverage(store, 5, "s", 42)  # the tenant's type is reported before the resolver
    assert e.value.__notes__ == ["while processing 'tenant_id'"]
    for fn in (q.compute_corpus_coverage, q.render_corpus_coverage):
        with pytest.raises(ValueError, match=r"^resolver must be callable\(anchor: str\) -> bool$"):
            fn(store, "", "s", 42)
    with pytest.raises(TypeError) as e:
        q.compute_source_coverage(store, "t1", "doc", None)
    assert e.value.__notes__ == ["while processing 'scope_label'"]


def test_resolver_failures_are_raised_after_the_pass(entries):
    add_anchor(entries, "t1", "a1", "\u00a71", ["c"], "distilled")
    add_anchor(entries, "t1", "a2", "\u00a72", ["c"], "distilled")
    asked = []

    def resolver(anchor):
        asked.append(anchor)
        raise KeyError(anchor)

    for fn in (q.compute_corpus_coverage, q.render_corpus_coverage):
        asked.clear()
        with pytest.raises(KeyError) as e:
            fn(entries, "t1", "s", resolver)
        assert len(asked) == 2 and e.value.args == (asked[0],)


def test_a_core_failure_is_a_runtime_error_whatever_the_resolver_does(entries):
    add_anchor(entries, "t1", "a1", "\u00a71", ["c"], "distilled")
    add_entry(entries, "t1", "arch", "archived")  # fails the read before any anchor is resolved

    def resolver(anchor):
        raise KeyError(anchor)

    with pytest.raises(RuntimeError, match="^corpus-coverage query failed: "):
        q.compute_corpus_coverage(entries, "t1", "s", resolver)


def test_a_render_failure_after_the_sweep_wins_over_the_resolver(entries):
    # The coverage read takes no chunk_refs from an IndexEntry; the render's
    # second read does, so this entry fails the render only after the
    # resolver has raised.
    add_anchor(entries, "t1", "a1", "\u00a71", ["c"], "distilled")
    entries.create_scoped("IndexEntry", {"id": "odd", "description": "d", "chunk_refs": {"not": "a list"},
                                         "accountability_anchors": [], "coverage_status": "distilled",
                                         "classification": "public", "owning_level": "team",
                                         "cascade_scope": "scoped", "distill_session": "s1"}, True, scope("t1"))
    asked = []

    def resolver(anchor):
        asked.append(anchor)
        raise KeyError(anchor)

    with pytest.raises(RuntimeError) as e:
        q.render_corpus_coverage(entries, "t1", "s", resolver)
    assert str(e.value).startswith("coverage render failed: query build error: IndexEntry `odd`: chunk_refs ")
    assert asked == ["\u00a71"]
    # Without the bad entry the resolver's own exception is what surfaces.
    add_anchor(entries, "t2", "a2", "\u00a72", ["c"], "distilled")
    with pytest.raises(KeyError) as e:
        q.render_corpus_coverage(entries, "t2", "s", resolver)
    assert e.value.args == ("\u00a72",)


def render(ex, tenant="t1", resolver=lambda a: True):
    return q.render_corpus_coverage(ex, tenant, "approved", resolver)


def test_render_of_an_empty_tenant_is_no_data_never_green(store):
    report = render(store, "t9")
    assert list(report.items()) == [
        ("scope_label", "approved"), ("corpus_coverage", None), ("corpus_band", "no-data"),
        ("corpus_annotation", f"The corpus has no measurable approved-knowledge span (nothing ingested, or only "
                              f"boilerplate) {DASH} 'no data', not a green 1.0."),
        ("total_covered_spans", 0), ("total_boilerplate_spans", 0), ("total_uncovered_spans", 0), ("sources", []),
        ("index_descriptions", []),
        ("completeness", {"sources_represented": 0, "sources_with_gaps": 0, "unbacked_anchors": [],
                          "orphaned_anchors": [], "is_complete": True})]
    assert list(report["completeness"]) == ["sources_represented", "sources_with_gaps", "unbacked_anchors",
                                            "orphaned_anchors", "is_complete"]


@pytest.mark.parametrize("covered, uncovered, coverage, band, annotation", [
    (1, 7, 0.125, "partially-covered",
     "13% of this source's approved knowledge reached the index; 7 area(s) were genuinely missed."),
    (999, 1, 0.999, "partially-covered",
     "100% of this source's approved knowledge reached the index; 1 area(s) were genuinely missed."),
    (1, 999, 0.001, "partially-covered",
     "0% of this source's approved knowledge reached the index; 999 area(s) were genuinely missed."),
    (0, 3, 0.0, "not-covered",
     "None of this source's approved knowledge reached the index; 3 area(s) were genuinely missed."),
    (4, 0, 1.0, "fully-covered", "All approved knowledge from this source reached the index (an honest 1.0; "
                                 "boilerplate is excluded, not counted against it)."),
])
def test_render_bands_and_sentences(entries, covered, uncovered, coverage, band, annotation):
    add_chunks(entries, "t1", "doc", [("dist", f"C{i}", i) for i in range(covered)] +
               [("nope", f"U{i}", i) for i in range(uncovered)])
    report = render(entries)
    [source] = report["sources"]
    assert (source["coverage"], source["band"], source["annotation"]) == (coverage, band, annotation)
    assert report["corpus_band"] == band and report["total_uncovered_spans"] == uncovered
    assert report["completeness"]["sources_with_gaps"] == (1 if uncovered else 0)


def test_render_sources_entries_anchors_and_span_display(entries):
    add_chunks(entries, "t1", "A", [("dist", f"L{i}", i) for i in range(4)])
    add_chunks(entries, "t1", "B", [("boil", "L1", "x")])
    report = render(entries)
    assert report["corpus_coverage"] == 1.0 and report["corpus_band"] == "fully-covered"
    assert report["completeness"]["is_complete"] is True
    b = report["sources"][1]
    assert (b["source_id"], b["coverage"], b["band"]) == ("B", None, "no-data")
    assert b["annotation"] == (f"No approved-knowledge span was measured for this source (it ingested nothing, or "
                               f"only boilerplate) {DASH} shown as 'no data', not a green 1.0.")
    assert {d["index_key"]: (d["framework_tag"], d["backing_chunk_count"], d["status_annotation"])
            for d in report["index_descriptions"]} == {
        "dist": ("fw", 2, "Semantically distilled into a retrievable cluster (approved knowledge got in)."),
        "fall": (None, 0, "Bulk-chunked rather than distilled, but still retrievable in the index."),
        "boil": (None, 0, f"Dropped as boilerplate {DASH} legitimately excluded from the coverage denominator, not "
                          f"a gap.")}
    assert list(report["index_descriptions"][0]) == ["index_key", "description", "coverage_status",
                                                     "status_annotation", "framework_tag", "backing_chunk_count"]
    add_anchor(entries, "t1", "u1", "\u00a7u", [], "distilled")
    add_chunks(entries, "t1", "C", [("nope", "s", "plain text"), ("nope", "o", {"start": 10, "end": 20}),
                                    ("nope", "f", 3.0)])
    report = render(entries)
    assert [u["span_display"] for u in report["sources"][2]["uncovered"]] == [
        "plain text", '{"end": 20, "start": 10}', "3.0"]
    assert report["completeness"]["unbacked_anchors"] == [{
        "anchor_id": "u1", "anchor": "\u00a7u",
        "annotation": f"This shipped spec/artifact clause claims RAG support but has ZERO backing chunks {DASH} its "
                      f"knowledge never reached the index."}]
    assert report["completeness"]["is_complete"] is False

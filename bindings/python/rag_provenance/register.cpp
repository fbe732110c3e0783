/*
 * Publishes the provenance area in a Python module and turns failed store operations into Python
 * exceptions. Registration adds the class first, then walks a static table in which an entry ties
 * a Python name, a signature and a docstring to a C++ function declared elsewhere. Once added, a
 * function is called by Python directly, and control comes back here only when its operation fails
 * and it hands an error text to the shared raising helper. Both paths use the CPython convention:
 * the exception is left pending in the interpreter, and the return value (false or nullptr) only
 * says that one is there. Both need the interpreter lock.
 */
#include "rag_provenance/register.hpp"

#include <iterator>

#include "frame/frame.hpp"
#include "rag_provenance/functions.hpp"
#include "rag_provenance/provenance_call.hpp"

namespace quorvel::python {

namespace rag_provenance {

// Joins the two parts, decodes them into a Python str and sets that as the value of a new
// exception of the given type. It is meant for the store's own errors, after the interpreter lock
// is back. A caller that already has a Python exception pending, such as after an empty outer
// result of run_express or run_zantoria, must return without coming here, since setting a new
// exception would replace the pending one.
PyObject* raise_failed(PyObject* type, std::string_view prefix, std::string_view text) {
  // The prefix and the text are only views, so they are copied into one owned buffer before
  // decoding. Nothing here refers to the caller's strings after the return, which lets callers
  // pass the result of to_string() straight into the call.
  std::string message(prefix);
  // The parts are joined with nothing between them, so the prefix has to bring its own separator.
  // For example, "unbacked-anchor sweep failed: " ends in a colon and a space for this reason.
  message += text;
  // The size is passed explicitly, so a zero byte inside the error text does not cut the message
  // short. Only malformed bytes are replaced and the readable rest survives: a text of "caf"
  // followed by the single byte 0xE9, after the prefix "orphaned-chunk sweep failed: ", is raised
  // as "orphaned-chunk sweep failed: caf" plus one U+FFFD. With strict decoding the caller would
  // see a UnicodeDecodeError in place of the store's message.
  frame::Ref decoded =
      frame::Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  // When the str cannot be made, for example for lack of memory, the decoder has already set its
  // own exception, and that one is left to reach the caller. Otherwise PyErr_SetObject takes its
  // own references to the type and the value, so the reference held by `decoded` can be dropped on
  // return.
  if (decoded) PyErr_SetObject(type, decoded.get());
  // An exception is pending on both paths, so a binding function can write `return
  // raise_failed(...)` and satisfy the rule that a null result comes with an exception set.
  return nullptr;
}

namespace {

// The module functions in their fixed order, after the class.
PyMethodDef kFunctions[] = {
    frame::function<&register_rag_provenance_models>(
        "register_rag_provenance_models", register_rag_provenance_models_sig,
        "Register the seven provenance models on a `Zantoria` connection "
        "and, when the connection has `auto_migrate` enabled, create their tables through the migration generator "
        "(no raw SQL and no row-level-security DDL; tenancy is a runtime predicate).\n\nCall it once per "
        "connection: unlike the express twin it does not run safely again against a store whose tables already "
        "exist (the generator then finds nothing to migrate).\n\nRaises:\n    RuntimeError: if registration or "
        "table creation fails."),
    frame::function<&register_rag_provenance_models_express>(
        "register_rag_provenance_models_express", register_rag_provenance_models_express_sig,
        "The express twin of "
        "`register_rag_provenance_models`, required before the sweep and derives-from query functions can be "
        "used.\n\nPass a freshly constructed `ZantoriaExpress`: registration needs the connection not yet "
        "shared. With `auto_migrate` the tables of every registered model are created (repeatable).\n\nRaises:\n"
        "    RuntimeError: if the connection is already shared, or registration or table creation fails."),
    frame::function<&rag_provenance_model_names>("rag_provenance_model_names", rag_provenance_model_names_sig,
                                                 "The names of the first six provenance models, in migration order "
                                                 "(DerivesFromEdge is not among them); a new list each call."),
    frame::function<&derives_from_edge_fields>(
        "derives_from_edge_fields", derives_from_edge_fields_sig,
        "The frozen field shape of the derives-from edge (the contract shared "
        "with other repositories): id, artifact, endpoint, emitted_by, tenant_id; a new list each call."),
    frame::function<&cascade_scope_resolve>(
        "cascade_scope_resolve", cascade_scope_resolve_sig,
        "Resolve a stored `cascade_scope` value fail-closed: None, an "
        "unrecognised value or an empty value gives \"scoped\", the restrictive default; only the exact opt-in "
        "\"generic\" widens the scope."),
    frame::function<&observation_tier_parse>(
        "observation_tier_parse", observation_tier_parse_sig,
        "Parse an `observation_tier` verbatim: the exact tier text for "
        "\"observed\", \"availability\" or \"self-reported\", None for anything else.\n\nThe store never coerces "
        "an unknown tier to a default; a None result tells the caller to treat the row as a drain error rather "
        "than invent a tier."),
    frame::function<&validate_provenance_anchor>(
        "validate_provenance_anchor", validate_provenance_anchor_sig,
        "Validate that the anchor is a grep-stable derives-from "
        "endpoint: a section heading, or a path plus a named-symbol anchor. The kp:// mesh tuple and a bare "
        "line-number citation are refused.\n\nRaises:\n    ValueError: carrying the specific reason."),
    frame::function<&persist_derives_from_edge>("persist_derives_from_edge", persist_derives_from_edge_sig, ""),
    frame::function<&provenance_of>(
        "provenance_of", provenance_of_sig,
        "The forward provenance query (\"where did artifact X "
        "come from?\"): the tenant's edges whose artifact is `artifact`, answered through the express list path "
        "alone."),
    frame::function<&derived_from_endpoint>("derived_from_endpoint", derived_from_endpoint_sig,
                                            "The reverse-index query (\"what derives from "
                                            "endpoint E?\"): the tenant's edges whose endpoint is `endpoint`."),
    frame::function<&drain_artifact_activation_events>(
        "drain_artifact_activation_events", drain_artifact_activation_events_sig,
        "Drain the artifact-activation staging "
        "sink, a directory of per-session files named after the session with the extension `jsonl`, into the "
        "store.\n\nEvery event is persisted verbatim (an unrecognised `observation_tier` is a per-row drain error "
        "and is never coerced), idempotently (draining the same files again does not insert twice) and "
        "tenant-scoped.\n\nArgs:\n    zt: A `Zantoria` whose store tables exist.\n    tenant_id: The owning "
        "tenant; required (an empty one raises RuntimeError).\n    directory: Path of the sink directory.\n\n"
        "Returns:\n    A dict with the keys inserted, skipped_duplicates, files_processed, errored."),
    frame::function<&sweep_unbacked_anchors>(
        "sweep_unbacked_anchors", sweep_unbacked_anchors_sig,
        "The unbacked-anchor sweep (side B of the "
        "accountability sweeps): the tenant's anchors that are not exempt and have zero backing chunks. Anchors "
        "of origin hand-authored are exempt (they are legitimately not backed by retrieval chunks) and never "
        "appear.\n\nReturns:\n    A list of dicts with id, anchor, chunk_refs, origin."),
    frame::function<&compute_source_coverage>(
        "compute_source_coverage", compute_source_coverage_sig,
        "Per-source "
        "raw-document-to-index coverage for one approved source.\n\n`tenant_id` is the owning tenant and is "
        "required. `scope_label` is required and never defaulted: a coverage number without the scope it was "
        "measured against is not an answer.\n\n\"coverage\" is None, not 1.0, when the source has no measurable "
        "approved-knowledge span; render None and 1.0 distinctly."),
    frame::function<&compute_corpus_coverage>(
        "compute_corpus_coverage", compute_corpus_coverage_sig,
        "Corpus-level coverage for a "
        "tenant: per-source coverage for every approved source, plus the authority-to-chunk accountability "
        "sweeps.\n\nThe sweep owns the tenant-scoped read; the caller owns tree resolution through "
        "`resolver(anchor: str) -> bool`. An exception raised by the resolver propagates rather than being "
        "swallowed."),
    frame::function<&render_corpus_coverage>(
        "render_corpus_coverage", render_corpus_coverage_sig,
        "The annotated coverage "
        "report, the surface a non-coder reads: everything `compute_corpus_coverage` returns plus a "
        "plain-language annotation per source, an at-a-glance band and the annotated index-description list.\n\n"
        "Each source carries \"coverage\" (None for \"no data\", never 1.0), a kebab-case band and an annotation "
        "sentence."),
    frame::function<&aggregate_index_activation_overlap>(
        "aggregate_index_activation_overlap", aggregate_index_activation_overlap_sig,
        "Distinct-agent overlap per "
        "index key, bucketed.\n\nArgs:\n    express: A `ZantoriaExpress`.\n    tenant_id: The owning tenant "
        "(required).\n    threshold: The inclusive upper bound of the \"some\" band (2..=threshold is \"some\", "
        "above it \"many\"); a threshold below 2 empties the \"some\" band, an honest consequence of the "
        "caller's choice rather than a silent re-default.\n\nReturns:\n    A list of dicts with key, "
        "distinct_agent_count and bucket (activated-unattributed, 1-agent, some, many).\n\nThere is no "
        "\"not-activated\" word here: the read sees only keys that have events. \"activated-unattributed\" means "
        "an event fired with no attributable agent, not that nobody touched the key. The declared-but-never-"
        "activated population comes from `render_activation_report`, which joins the full declared set."),
    frame::function<&aggregate_artifact_activation_overlap>(
        "aggregate_artifact_activation_overlap", aggregate_artifact_activation_overlap_sig,
        "Distinct-agent overlap per "
        "artifact id, bucketed: the same shape and bucket vocabulary as `aggregate_index_activation_overlap` "
        "(see its note on \"not-activated\")."),
    frame::function<&render_activation_report>(
        "render_activation_report", render_activation_report_sig,
        "The joined activation "
        "report. Unlike the stream-only aggregates it joins the full declared index set, so it can express "
        "\"not-activated\".\n\n`scope_label` is required and never defaulted; `threshold` is the some/many "
        "boundary of `aggregate_index_activation_overlap`.\n\nEach index row carries a bucket (not-activated, "
        "activated-unattributed, 1-agent, some, many) and an incorporation state (incorporated, "
        "retrieved-not-incorporated, retrieved-unjudged, not-retrieved): \"retrieved-unjudged\" means not yet "
        "known, never \"not used\"."),
    frame::function<&sweep_orphaned_chunks>(
        "sweep_orphaned_chunks", sweep_orphaned_chunks_sig,
        "The orphaned-chunk sweep (side A): the "
        "tenant's anchors whose grep-stable reference no longer resolves against the tree, so that their backing "
        "chunks are orphaned.\n\n`resolver` is a callable `resolver(anchor: str) -> bool` that returns True "
        "exactly when the anchor still resolves against the current tree; it is called once per anchor with "
        "chunk references, possibly on another thread. An exception it raises propagates and is not swallowed.\n\n"
        "Returns:\n    A list of dicts with id, anchor, chunk_refs, origin."),
    frame::end_of_methods(),
};

}  // namespace
}  // namespace rag_provenance

// Runs while the module is being filled and is the single entry point for this area. It does not
// undo anything: if a later step fails, the class and the functions added before it stay in the
// module object, so the caller should treat false as a failed module setup and pass the pending
// exception on, not go on with a half-filled module.
bool register_rag_provenance(PyObject* module) {
  // The class goes in before the table is walked, which gives the module its fixed order. A
  // failure here returns before the first function is added.
  if (!rag_provenance::add_derives_from_edge_class(module)) return false;
  // The walk has no count and stops at the first entry whose ml_name is null, so the end marker
  // must stay the last entry of the table. A function placed after the marker would not be
  // registered, and without the marker the loop would read past the array. New functions go in
  // before it, at the place where they should appear in the order.
  for (PyMethodDef* def = rag_provenance::kFunctions; def->ml_name != nullptr; ++def) {
    // The entry is passed by address, not copied. CPython function objects keep a pointer to their
    // PyMethodDef, so the entry has to outlive them; the table has static storage for this reason
    // and must not become a local array.
    if (!frame::add_function(module, def)) return false;
  }
  // Reached only when the class and every table entry before the marker were added without an
  // error.
  return true;
}

}  // namespace quorvel::python

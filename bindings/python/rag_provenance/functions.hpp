// The provenance module functions, each a vectorcall body and its
// Signature for the area's method table (register.cpp), which holds their
// docstrings and writes their text signatures from the Signatures.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"

namespace quorvel::python::rag_provenance {

#define QV_PROVENANCE_FUNCTION(name)                                                     \
  PyObject* name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames); \
  extern const frame::Signature name##_sig

// registration.cpp
QV_PROVENANCE_FUNCTION(register_rag_provenance_models);
QV_PROVENANCE_FUNCTION(register_rag_provenance_models_express);
QV_PROVENANCE_FUNCTION(rag_provenance_model_names);
QV_PROVENANCE_FUNCTION(derives_from_edge_fields);
QV_PROVENANCE_FUNCTION(cascade_scope_resolve);
QV_PROVENANCE_FUNCTION(observation_tier_parse);
// edges.cpp
QV_PROVENANCE_FUNCTION(validate_provenance_anchor);
QV_PROVENANCE_FUNCTION(persist_derives_from_edge);
QV_PROVENANCE_FUNCTION(provenance_of);
QV_PROVENANCE_FUNCTION(derived_from_endpoint);
// drain.cpp
QV_PROVENANCE_FUNCTION(drain_artifact_activation_events);
// sweeps.cpp
QV_PROVENANCE_FUNCTION(sweep_unbacked_anchors);
QV_PROVENANCE_FUNCTION(sweep_orphaned_chunks);
// coverage.cpp
QV_PROVENANCE_FUNCTION(compute_source_coverage);
QV_PROVENANCE_FUNCTION(compute_corpus_coverage);
QV_PROVENANCE_FUNCTION(render_corpus_coverage);
// activation.cpp
QV_PROVENANCE_FUNCTION(aggregate_index_activation_overlap);
QV_PROVENANCE_FUNCTION(aggregate_artifact_activation_overlap);
QV_PROVENANCE_FUNCTION(render_activation_report);

#undef QV_PROVENANCE_FUNCTION

// Python's json.loads of `text` (the two rendered reports); nullptr with
// the import's or the parser's error set.
PyObject* loads_json(const std::string& text);

}  // namespace quorvel::python::rag_provenance

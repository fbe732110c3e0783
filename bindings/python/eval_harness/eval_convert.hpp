// The shapes the evaluation classes exchange with Python: the sample batch
// going in (a list of dicts) and the evaluation report coming out.
//
// Needs the interpreter lock; nullptr / false means a Python exception is
// set.
#pragma once

#include <Python.h>

#include <string_view>
#include <vector>

#include "tools/distill/eval/eval_runner.hpp"
#include "tools/distill/eval/probe_harness.hpp"

namespace quorvel::python::eval_harness {

// `list` (already checked to be a list) as samples, in order. ValueError
// "probes[<i>]: each probe must be a dict", "... missing required key
// `<key>`", "... `<key>` must be a string", "... `ranked` is not a list of
// RankedChunk {...}: <reader error>" or "... `relevant` must be a list of
// strings"; the JSON encoder's own exceptions pass unchanged.
bool convert_eval_samples(PyObject* list, std::vector<tools::distill::EvalSample>& out);

// A new str of the UTF-8 text.
PyObject* str_of(std::string_view s);
// dict[key] = value, taking over the new reference `value` (nullptr: false).
bool set_item(PyObject* dict, const char* key, PyObject* value);

// {ranking: {five means, k, query_count}, metrics: [{metric, pass, fail,
// pending, pass_rate (None when absent)}], sample_count}.
PyObject* eval_report_to_dict(const tools::distill::EvalReport& report);

// `list` through json.dumps and the expectation reader: ValueError
// "expectations must be a list of {probe_id, kind, expected_disposition}
// dicts, where `kind` is "adversarial" or "compliance": <reader error>".
bool read_expectations(PyObject* list, std::vector<tools::distill::ProbeExpectation>& out);

// {outcomes, coverage, trust, all_probes_resolved, all_expectations_met,
// unresolved_probe_ids, unmet_probe_ids, undetermined_expectation_probe_ids,
// distinct_artifact_activations}.
PyObject* probe_run_report_to_dict(const tools::distill::ProbeRunReport& report);

}  // namespace quorvel::python::eval_harness

/*
 * Translates between Python objects and the native types of the evaluation tools, in both
 * directions. Going in, nested structures are written out with json.dumps and parsed by the native
 * JSON readers, while plain strings and string lists are read directly. Going out, reports are
 * built as dicts and lists from small helpers that each return a new reference, or nullptr with an
 * exception set. Most builders chain their steps with set_item, which takes over the value it is
 * given, so the first failure ends the chain and the Ref holders clean up.
 */
#include "eval_harness/eval_convert.hpp"

#include <algorithm>
#include <string>

#include "distill/ranking_eval_class.hpp"
#include "frame/frame.hpp"
#include "tools/distill/llm_replies.hpp"

namespace quorvel::python::eval_harness {

using tools::distill::EvalReport;
using tools::distill::EvalSample;

namespace {

// The index counts from zero, as Python does: the third probe gives "probes[2]: ".
std::string at(Py_ssize_t i) { return "probes[" + std::to_string(i) + "]: "; }

// json.dumps, looked up once and kept for the process.
PyObject* json_dumps() {
  // A failed import or lookup leaves this null, so the next call tries again. The result is a
  // borrowed pointer to the one kept reference, and callers must not release it.
  static PyObject* dumps = nullptr;
  if (dumps == nullptr) {
    frame::Ref json = frame::Ref::steal(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    dumps = PyObject_GetAttrString(json.get(), "dumps");
  }
  return dumps;
}

// The JSON text of `value` by json.dumps, its exceptions unchanged.
bool dumps_text(PyObject* value, frame::Ref& holder, std::string_view& out) {
  // The text that comes out is a view into the string kept by `holder`, so the caller must keep
  // `holder` alive while it uses the view. By default json.dumps escapes everything outside ASCII,
  // so a lone surrogate in the input travels as an escape and is left for the JSON reader to
  // judge.
  PyObject* dumps = json_dumps();
  if (dumps == nullptr) return false;
  holder = frame::Ref::steal(PyObject_CallOneArg(dumps, value));
  if (!holder) return false;
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(holder.get(), &size);
  if (utf8 == nullptr) return false;
  out = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

// Two kinds of failure look different to the caller. A value json.dumps cannot encode raises that
// function's own exception, without the probe index. A value that encodes but has the wrong shape
// raises ValueError with the index and the reader's reason. A tuple works as well as a list,
// because both are encoded as JSON arrays.
bool read_ranked(PyObject* value, Py_ssize_t i, std::vector<tools::distill::RankedChunk>& out) {
  frame::Ref holder;
  std::string_view text;
  if (!dumps_text(value, holder, text)) return false;
  auto chunks = tools::distill::read_ranked_chunk_list(text);
  if (!chunks) {
    frame::raise(PyExc_ValueError, at(i) +
                                       "`ranked` is not a list of RankedChunk {chunk_id, score, anchor: {anchor, "
                                       "origin}, description, coverage_status}: " +
                                       chunks.error().to_string());
    return false;
  }
  out = std::move(*chunks);
  return true;
}

bool read_relevant(PyObject* value, Py_ssize_t i, std::vector<std::string>& out) {
  const auto refuse = [&] {
    frame::raise(PyExc_ValueError, at(i) + "`relevant` must be a list of strings");
    return false;
  };
  // A str is itself a sequence, so without the first test "abc" would be taken as the three ids
  // "a", "b" and "c".
  if (PyUnicode_Check(value) || !PySequence_Check(value)) return refuse();
  // For a list or tuple this is a new reference to the same object; any other sequence is copied
  // into a list, which can run Python code. An exception from that copy is replaced by the one
  // general message.
  frame::Ref items = frame::Ref::steal(PySequence_Fast(value, ""));
  if (!items) {
    PyErr_Clear();
    return refuse();
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
    Py_ssize_t size = 0;
    // Covers two cases at once: an item that is not a str, where no exception is set and clearing
    // does nothing, and a str that cannot be encoded as UTF-8, whose exception is replaced by the
    // common refusal.
    const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
    if (text == nullptr) {
      PyErr_Clear();
      return refuse();
    }
    out.emplace_back(text, static_cast<std::size_t>(size));
  }
  return true;
}

// A missing key and a value of the wrong type get separate messages. An empty string is accepted,
// and text with embedded zero characters is kept whole because the length is passed along.
bool read_sample_string(PyObject* dict, const char* key, Py_ssize_t i, std::string& out) {
  PyObject* value = PyDict_GetItemString(dict, key);
  if (value == nullptr) {
    if (PyErr_Occurred()) return false;
    frame::raise(PyExc_ValueError, at(i) + "missing required key `" + key + "`");
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
  if (text == nullptr) {
    // A str that is not valid UTF-8 (a lone surrogate) is no string here either.
    PyErr_Clear();
    frame::raise(PyExc_ValueError, at(i) + "`" + key + "` must be a string");
    return false;
  }
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

// A missing pass_rate becomes None and not 0.0, so a reader can tell "nothing was decided" from
// "everything failed".
PyObject* metric_list(const std::vector<eval::MetricSummary>& summaries) {
  frame::Ref metrics = frame::Ref::steal(PyList_New(0));
  if (!metrics) return nullptr;
  for (const eval::MetricSummary& m : summaries) {
    frame::Ref md = frame::Ref::steal(PyDict_New());
    const std::string_view name = eval::rag_metric_name(m.metric);
    if (!md ||
        !set_item(md.get(), "metric", PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()))) ||
        !set_item(md.get(), "pass", PyLong_FromUnsignedLongLong(m.pass)) ||
        !set_item(md.get(), "fail", PyLong_FromUnsignedLongLong(m.fail)) ||
        !set_item(md.get(), "pending", PyLong_FromUnsignedLongLong(m.pending)) ||
        !set_item(md.get(), "pass_rate", m.pass_rate ? PyFloat_FromDouble(*m.pass_rate) : Py_NewRef(Py_None)) ||
        PyList_Append(metrics.get(), md.get()) < 0) {
      return nullptr;
    }
  }
  return metrics.release();
}

}  // namespace

// The caller must already have checked that `list` is a list, since the size and item macros do
// not. On failure `out` holds the samples read so far and must not be used.
bool convert_eval_samples(PyObject* list, std::vector<EvalSample>& out) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  // The size is read again on each turn. If encoding item 0 cuts a list of 3 down to 1, the loop
  // ends at i = 1 and the call succeeds with one sample.
  for (Py_ssize_t i = 0; i < n; ++i) {
    // A reference of our own: the encoder may run Python code that shrinks
    // the list.
    if (i >= PyList_GET_SIZE(list)) break;
    frame::Ref item = frame::Ref::borrow(PyList_GET_ITEM(list, i));
    if (!PyDict_Check(item.get())) {
      frame::raise(PyExc_ValueError, at(i) + "each probe must be a dict");
      return false;
    }
    EvalSample& sample = out.emplace_back();
    // The two optional keys come first, so a probe with a bad `ranked` and no `id` reports
    // `ranked`. If either key is absent its vector stays empty, which is no error.
    PyObject* ranked = PyDict_GetItemString(item.get(), "ranked");
    if (ranked != nullptr) {
      // The dict lookup gives a borrowed pointer, and encoding may run Python code that removes
      // the entry. This extra reference keeps the value alive until it has been read.
      frame::Ref keep = frame::Ref::borrow(ranked);
      if (!read_ranked(keep.get(), i, sample.ranked)) return false;
    } else if (PyErr_Occurred()) {
      return false;
    }
    PyObject* relevant = PyDict_GetItemString(item.get(), "relevant");
    if (relevant != nullptr) {
      frame::Ref keep = frame::Ref::borrow(relevant);
      if (!read_relevant(keep.get(), i, sample.relevant)) return false;
    } else if (PyErr_Occurred()) {
      return false;
    }
    if (!read_sample_string(item.get(), "id", i, sample.id) ||
        !read_sample_string(item.get(), "query", i, sample.query) ||
        !read_sample_string(item.get(), "answer", i, sample.answer) ||
        !read_sample_string(item.get(), "context", i, sample.context)) {
      return false;
    }
  }
  return true;
}

// The metrics list stays in its own Ref, so it is stored with PyDict_SetItemString, which adds a
// reference of its own. Handing metrics.get() to set_item would release it twice.
PyObject* eval_report_to_dict(const EvalReport& report) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_item(d.get(), "ranking", distill_area::rag_report_dict(report.ranking))) return nullptr;
  frame::Ref metrics = frame::Ref::steal(metric_list(report.metrics));
  if (!metrics) return nullptr;
  if (PyDict_SetItemString(d.get(), "metrics", metrics.get()) < 0 ||
      !set_item(d.get(), "sample_count", PyLong_FromUnsignedLongLong(report.sample_count))) {
    return nullptr;
  }
  return d.release();
}

// Takes the same JSON route as read_ranked. `out` is replaced only after the whole list has been
// read, so it is unchanged on failure.
bool read_expectations(PyObject* list, std::vector<tools::distill::ProbeExpectation>& out) {
  frame::Ref holder;
  std::string_view text;
  if (!dumps_text(list, holder, text)) return false;
  auto read = tools::distill::read_probe_expectation_list(text);
  if (!read) {
    frame::raise(PyExc_ValueError,
                 "expectations must be a list of {probe_id, kind, expected_disposition} dicts, where `kind` is "
                 "\"adversarial\" or \"compliance\": " +
                     read.error().to_string());
    return false;
  }
  out = std::move(*read);
  return true;
}

// The bytes must be valid UTF-8; otherwise this returns nullptr with UnicodeDecodeError set, which
// set_item passes on as a failure.
PyObject* str_of(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Consumes `value` whether or not the store succeeds. A null `value` means its maker failed and
// has set the exception, which allows calls to be nested without a check in between.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  frame::Ref v = frame::Ref::steal(value);
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

namespace {

PyObject* str_list(const std::vector<std::string>& items) {
  frame::Ref list = frame::Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const std::string& item : items) {
    frame::Ref s = frame::Ref::steal(str_of(item));
    if (!s || PyList_Append(list.get(), s.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* activation_dict(const tools::distill::ArtifactActivation& a) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_item(d.get(), "artifact_id", str_of(a.artifact_id)) ||
      !set_item(d.get(), "artifact_type", str_of(a.artifact_type)) ||
      !set_item(d.get(), "agent_id", a.agent_id ? str_of(*a.agent_id) : Py_NewRef(Py_None))) {
    return nullptr;
  }
  return d.release();
}

PyObject* activation_list(const std::vector<tools::distill::ArtifactActivation>& items) {
  frame::Ref list = frame::Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& a : items) {
    frame::Ref d = frame::Ref::steal(activation_dict(a));
    if (!d || PyList_Append(list.get(), d.get()) < 0) return nullptr;
  }
  return list.release();
}

// `report` and the pair `attempts` and `last_error` exclude each other. A resolved probe has a
// report dict and None for the other two; one given up after 3 attempts has None as its report, 3
// as its attempts and the last error text. A verdict of None means no verdict was recorded, which
// is not the same as Undetermined.
PyObject* outcome_dict(const tools::distill::ProbeOutcome& o) {
  const bool resolved = o.resolution.report.has_value();
  frame::Ref d = frame::Ref::steal(PyDict_New());
  const std::optional<std::string_view> verdict =
      o.verdict ? std::optional(tools::distill::expectation_verdict_text(*o.verdict)) : std::nullopt;
  if (!d || !set_item(d.get(), "probe_id", str_of(o.probe_id)) ||
      !set_item(d.get(), "resolved", PyBool_FromLong(resolved)) ||
      !set_item(d.get(), "report", resolved ? eval_report_to_dict(*o.resolution.report) : Py_NewRef(Py_None)) ||
      !set_item(d.get(), "attempts", resolved ? Py_NewRef(Py_None) : PyLong_FromUnsignedLongLong(o.resolution.attempts)) ||
      !set_item(d.get(), "last_error", resolved ? Py_NewRef(Py_None) : str_of(o.resolution.last_error)) ||
      !set_item(d.get(), "artifact_activations", activation_list(o.artifact_activations)) ||
      !set_item(d.get(), "verdict", verdict ? str_of(*verdict) : Py_NewRef(Py_None)) ||
      !set_item(d.get(), "verdict_rationale", o.verdict_rationale ? str_of(*o.verdict_rationale) : Py_NewRef(Py_None))) {
    return nullptr;
  }
  return d.release();
}

}  // namespace

PyObject* probe_run_report_to_dict(const tools::distill::ProbeRunReport& report) {
  using tools::distill::ExpectationVerdict;
  frame::Ref d = frame::Ref::steal(PyDict_New());
  frame::Ref outcomes = frame::Ref::steal(PyList_New(0));
  if (!d || !outcomes) return nullptr;
  std::vector<std::string> unresolved, unmet, undetermined;
  std::vector<tools::distill::ArtifactActivation> distinct;
  // all_met starts true and only a verdict other than Met clears it, so any_verdict is needed to
  // tell "all met" from "nothing judged", which is reported as None. Met plus a probe without a
  // verdict gives True; Met plus Undetermined gives False although the unmet list is empty.
  bool any_verdict = false, all_met = true;
  for (const auto& o : report.outcomes) {
    frame::Ref od = frame::Ref::steal(outcome_dict(o));
    if (!od || PyList_Append(outcomes.get(), od.get()) < 0) return nullptr;
    if (!o.resolution.report) unresolved.push_back(o.probe_id);
    if (o.verdict) {
      any_verdict = true;
      if (*o.verdict != ExpectationVerdict::Met) all_met = false;
      if (*o.verdict == ExpectationVerdict::NotMet) unmet.push_back(o.probe_id);
      if (*o.verdict == ExpectationVerdict::Undetermined) undetermined.push_back(o.probe_id);
    }
    distinct.insert(distinct.end(), o.artifact_activations.begin(), o.artifact_activations.end());
  }
  // std::unique drops only neighbouring equals, so the sort has to come first: B, A, B becomes A,
  // B, B and then A, B. The lists inside the single outcomes keep their own order and repeats.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

  const auto& c = report.coverage;
  frame::Ref coverage = frame::Ref::steal(PyDict_New());
  // With nothing declared there is no ratio to form, so coverage and is_complete are None and
  // has_basis is False. With 4 declared and 3 exercised, coverage is 0.75. Activations listed as
  // undeclared do not enter the ratio.
  const bool basis = c.declared_total > 0;
  if (!coverage || !set_item(coverage.get(), "declared_total", PyLong_FromUnsignedLongLong(c.declared_total)) ||
      !set_item(coverage.get(), "exercised", str_list(c.exercised)) ||
      !set_item(coverage.get(), "unexercised", str_list(c.unexercised)) ||
      !set_item(coverage.get(), "exercised_undeclared", str_list(c.exercised_undeclared)) ||
      !set_item(coverage.get(), "coverage",
                basis ? PyFloat_FromDouble(static_cast<double>(c.exercised.size()) / static_cast<double>(c.declared_total))
                      : Py_NewRef(Py_None)) ||
      !set_item(coverage.get(), "is_complete", basis ? PyBool_FromLong(c.unexercised.empty()) : Py_NewRef(Py_None)) ||
      !set_item(coverage.get(), "has_basis", PyBool_FromLong(basis))) {
    return nullptr;
  }
  frame::Ref trust = frame::Ref::steal(PyDict_New());
  // Stands in when the report has no trust part: `metrics` is then an empty list and `ranking` is
  // None, while the two counts are still filled in.
  static const std::vector<eval::MetricSummary> kNoMetrics;
  if (!trust || !set_item(trust.get(), "metrics", metric_list(report.trust ? report.trust->metrics : kNoMetrics)) ||
      !set_item(trust.get(), "ranking",
                report.trust ? distill_area::rag_report_dict(report.trust->ranking) : Py_NewRef(Py_None)) ||
      !set_item(trust.get(), "resolved_count", PyLong_FromUnsignedLongLong(report.resolved_count)) ||
      !set_item(trust.get(), "unresolved_count", PyLong_FromUnsignedLongLong(report.unresolved_count))) {
    return nullptr;
  }
  // These three dict and list holders keep their own references, so the plain store is used for
  // them, and set_item for the values made in place. all_probes_resolved comes from the report's
  // counter, not from the id list gathered above.
  if (PyDict_SetItemString(d.get(), "outcomes", outcomes.get()) < 0 ||
      PyDict_SetItemString(d.get(), "coverage", coverage.get()) < 0 ||
      PyDict_SetItemString(d.get(), "trust", trust.get()) < 0 ||
      !set_item(d.get(), "all_probes_resolved", PyBool_FromLong(report.unresolved_count == 0)) ||
      !set_item(d.get(), "all_expectations_met", any_verdict ? PyBool_FromLong(all_met) : Py_NewRef(Py_None)) ||
      !set_item(d.get(), "unresolved_probe_ids", str_list(unresolved)) ||
      !set_item(d.get(), "unmet_probe_ids", str_list(unmet)) ||
      !set_item(d.get(), "undetermined_expectation_probe_ids", str_list(undetermined)) ||
      !set_item(d.get(), "distinct_artifact_activations", activation_list(distinct))) {
    return nullptr;
  }
  return d.release();
}

}  // namespace quorvel::python::eval_harness

// The observability area's test hook: records into the process-global
// recorder as the engine's facade does, so tests and benchmarks can fill a
// registry from Python. Built only with QUORVEL_TEST_HOOKS (core/register.hpp).
#include <string>
#include <vector>

#include "common/metrics/recorder.hpp"
#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

namespace metrics = common::metrics;

constexpr frame::Param kParams[] = {{"kind"}, {"name"}, {"labels", false}, {"value", false, "1.0"}};
constexpr frame::Signature kSig{"_observability_record()", kParams, 4};

// kind "counter" (value added as an integer), "gauge" or "histogram";
// labels a dict of str to str. Returns whether a recorder took it.
PyObject* record(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kSig, args, nargs, kwnames)) return nullptr;
  std::string kind, name;
  double value = 1.0;
  if (!frame::arg_text(a[0], a.name(0), kind) || !frame::arg_text(a[1], a.name(1), name) ||
      (a[3] && !frame::arg_f64(a[3], a.name(3), value))) {
    return nullptr;
  }
  std::vector<std::string> texts;
  if (a[2] && a[2] != Py_None) {
    if (!frame::arg_dict(a[2], a.name(2))) return nullptr;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(a[2], &pos, &k, &v)) {
      std::string ks, vs;
      if (!frame::arg_text(k, a.name(2), ks) || !frame::arg_text(v, a.name(2), vs)) return nullptr;
      texts.push_back(std::move(ks));
      texts.push_back(std::move(vs));
    }
  }
  metrics::MetricsRecorder* r = metrics::global_recorder();
  if (r == nullptr) return frame::boolean(false);
  // Label values pass the recorder's cardinality guard, as data-borne
  // values do in the engine's own recording.
  std::vector<metrics::Label> labels;
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
    labels.push_back(metrics::Label{texts[i], std::string(r->guard_label_cardinality(texts[i + 1]))});
  }
  if (kind == "counter") {
    r->increment_counter(name, labels, value > 0 ? static_cast<std::uint64_t>(value) : 0);
  } else if (kind == "gauge") {
    r->set_gauge(name, labels, value);
  } else if (kind == "histogram") {
    r->record_histogram(name, labels, value);
  } else {
    frame::raise(PyExc_ValueError, "unknown metric kind: " + kind);
    return nullptr;
  }
  return frame::boolean(true);
}

PyMethodDef kHooks[] = {
    frame::function<&record>("_observability_record", kSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_observability_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python

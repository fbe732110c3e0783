// observability_init_global and observability_render_prometheus over the
// process-wide recorder slot of common/metrics. The slot is set once and
// never cleared, so the two functions need no state of their own; neither
// releases the interpreter lock.
#include "common/metrics/registry.hpp"
#include "frame/method_call.hpp"
#include "observability/register.hpp"

namespace quorvel::python {
namespace {

namespace metrics = common::metrics;

constexpr frame::Signature kInitSig{"observability_init_global()", {}, 0};
constexpr frame::Signature kRenderSig{"observability_render_prometheus()", {}, 0};

PyObject* init_global(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kInitSig, args, nargs, kwnames)) return nullptr;
  // The slot's compare-and-set picks one caller; a registry that lost is
  // dropped unused, so a repeated call is a no-op rather than an error.
  if (metrics::global_recorder() == nullptr) {
    metrics::MetricsRecorderConfig config;
    config.max_label_values = 512;
    config.slow_default_buckets = false;
    metrics::install_global_recorder(metrics::PrometheusRecorder::create(std::move(config)));
  }
  return frame::none();
}

PyObject* render_prometheus(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kRenderSig, args, nargs, kwnames)) return nullptr;
  // An empty rendering would not tell a forgotten init from an idle process.
  if (metrics::global_recorder() == nullptr) {
    frame::raise(PyExc_RuntimeError,
                 "no process-global metrics registry is installed: call quorvel.observability_init_global() before "
                 "rendering, or the facade has nowhere to record and this scrape would be permanently empty");
    return nullptr;
  }
  return frame::str(metrics::render_global_prometheus());
}

PyMethodDef kFunctions[] = {
    frame::function<&init_global>(
        "observability_init_global", kInitSig,
        "Installs the process-global metrics registry, so facade recording and\n"
        "`observability_render_prometheus()` become live.\n\n"
        "Call it once, early, before running the workflows whose metrics are to be\n"
        "scraped: nothing recorded before it is kept. A second call is a no-op and\n"
        "keeps the installed registry with everything it has recorded."),
    frame::function<&render_prometheus>(
        "observability_render_prometheus", kRenderSig,
        "Renders the process-global facade in Prometheus text exposition format.\n\n"
        "Raises RuntimeError when no registry is installed; an empty string means a\n"
        "registry is installed and has recorded nothing yet."),
    frame::end_of_methods(),
};

}  // namespace

bool register_observability(PyObject* module) {
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    if (!frame::add_function(module, def)) return false;
  }
  return true;
}

}  // namespace quorvel::python

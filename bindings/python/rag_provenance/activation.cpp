// The activation overlap aggregates and the activation report over a
// ZantoriaExpress.
#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "rag_provenance/functions.hpp"
#include "rag_provenance/provenance_call.hpp"
#include "zantoria/provenance/activation_overlap.hpp"
#include "zantoria/provenance/activation_report.hpp"

namespace quorvel::python::rag_provenance {

namespace prov = ::quorvel::zantoria::provenance;

namespace {

// Converter that overlap_call hands to frame::list_of for the rows of a result. The || chain stops
// at the first step that fails, and d still owns the partly filled dict then; only release() gives
// it to the caller. The bucket goes out as the text from overlap_bucket_text, not as a number.
PyObject* overlap_row_to_dict(const prov::ActivationOverlap& row) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d || !set_new(d.get(), "key", frame::str(row.key)) ||
      !set_new(d.get(), "distinct_agent_count", PyLong_FromUnsignedLongLong(row.distinct_agent_count)) ||
      !set_new(d.get(), "bucket", frame::str(prov::overlap_bucket_text(row.bucket)))) {
    return nullptr;
  }
  return d.release();
}

// Shared body of both overlap functions: parses the three arguments, runs `aggregate` through
// run_express and turns its rows into a list of dicts. `aggregate` is called with the express, the
// tenant and the threshold, and must return a result that can be tested with ! and has error().
template <class Aggregate>
PyObject* overlap_call(const frame::Signature& sig, std::string_view prefix, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, Aggregate aggregate) {
  frame::Args<3> a;
  // Stays in scope until the function returns, so it outlasts each use of the state that
  // arg_express obtains with it, including the run_express call.
  frame::SharedBorrow hold;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  ExpressState* state = arg_express(a[0], hold);
  std::string tenant;
  std::uint64_t threshold = 0;
  // The state is tested first and the chain short-circuits, so the error reported is that of the
  // first bad argument in signature order.
  if (state == nullptr || !arg_text(a[1], "tenant_id", tenant) || !frame::arg_u64(a[2], "threshold", threshold)) {
    return nullptr;
  }
  // The lambda owns its inputs: the express is copied out of the state and the tenant is moved in.
  // Without `mutable`, t would be const and the std::move below would copy it.
  auto out = run_express(*state, [ex = state->express, t = std::move(tenant), threshold, aggregate](auto&) mutable {
    return aggregate(ex, std::move(t), threshold);
  });
  // Two layers of failure: an empty `out` carries no core error, so the exception must already be
  // set when run_express returns. An `out` holding an error is raised here under `prefix`.
  if (!out) return nullptr;
  if (!*out) return raise_failed(PyExc_RuntimeError, prefix, out->error().to_string());
  return frame::list_of(**out, overlap_row_to_dict);
}

}  // namespace

constexpr frame::Param kOverlapParams[] = {{"express"}, {"tenant_id"}, {"threshold"}};
// A namespace-scope constexpr has internal linkage by default; the extern declaration in
// functions.hpp is what lets other files link to this object. The 3 must match both kOverlapParams
// and the frame::Args<3> in overlap_call.
constexpr frame::Signature aggregate_index_activation_overlap_sig{"aggregate_index_activation_overlap()",
                                                                  kOverlapParams, 3};
constexpr frame::Signature aggregate_artifact_activation_overlap_sig{"aggregate_artifact_activation_overlap()",
                                                                     kOverlapParams, 3};

PyObject* aggregate_index_activation_overlap(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return overlap_call(aggregate_index_activation_overlap_sig, "index-activation aggregate failed: ", args, nargs,
                      kwnames, [](auto ex, std::string t, std::uint64_t n) {
                        return prov::aggregate_index_activation_overlap(ex, std::move(t), n);
                      });
}

PyObject* aggregate_artifact_activation_overlap(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  return overlap_call(aggregate_artifact_activation_overlap_sig, "artifact-activation aggregate failed: ", args, nargs,
                      kwnames, [](auto ex, std::string t, std::uint64_t n) {
                        return prov::aggregate_artifact_activation_overlap(ex, std::move(t), n);
                      });
}

constexpr frame::Param kReportParams[] = {{"express"}, {"tenant_id"}, {"scope_label"}, {"threshold"}};
constexpr frame::Signature render_activation_report_sig{"render_activation_report()", kReportParams, 4};

PyObject* render_activation_report(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  frame::SharedBorrow hold;
  if (!a.parse(render_activation_report_sig, args, nargs, kwnames)) return nullptr;
  ExpressState* state = arg_express(a[0], hold);
  std::string tenant, scope;
  std::uint64_t threshold = 0;
  if (state == nullptr || !arg_text(a[1], a.name(1), tenant) || !arg_text(a[2], a.name(2), scope) ||
      !frame::arg_u64(a[3], a.name(3), threshold)) {
    return nullptr;
  }
  auto out = run_express(*state, [ex = state->express, t = std::move(tenant), l = std::move(scope),
                                  threshold](auto&) mutable {
    return prov::render_activation_report(ex, std::move(t), std::move(l), threshold);
  });
  if (!out) return nullptr;
  if (!*out) return raise_failed(PyExc_RuntimeError, "activation render failed: ", out->error().to_string());
  // The report leaves the core as JSON text and is parsed again by loads_json, so Python receives
  // the decoded value, not a string. A parse failure comes back as nullptr.
  return loads_json(prov::activation_report_json(**out));
}

}  // namespace quorvel::python::rag_provenance

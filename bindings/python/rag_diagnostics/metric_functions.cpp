// The module functions precision_at_k, recall_at_k, mean_reciprocal_rank,
// ndcg_at_k and context_utilization: one retriever's output scored against
// the caller's ground truth. Every argument is converted, in a fixed order,
// before anything is computed.
#include <limits>

#include "frame/method_call.hpp"
#include "rag_diagnostics/metric_convert.hpp"
#include "rag_diagnostics/register.hpp"

namespace quorvel::python::rag_diagnostics {
namespace {

using tools::IdList;

// Ends each kernel-based function: an error becomes a ValueError, while a NaN value is a normal
// result and leaves as the str "NaN".
PyObject* outcome(const Result<double, tools::RagMetricsError>& r) {
  if (!r) {
    raise_metrics_error(r.error());
    return nullptr;
  }
  return metric_value(*r);
}

// The order here is the index order used by hit_args: a[0] is retrieved, a[1] relevant, a[2] k.
// Both hit functions share the table and differ in the name their signature carries.
constexpr frame::Param kHitParams[] = {{"retrieved"}, {"relevant"}, {"k"}};
constexpr frame::Signature kPrecisionSig{"precision_at_k()", kHitParams, 3};
constexpr frame::Signature kRecallSig{"recall_at_k()", kHitParams, 3};

// k first, so that k = 0 is refused before the lists are looked at.
bool hit_args(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              IdList& retrieved, IdList& relevant, std::uint64_t& k) {
  // The && chain decides which error a caller sees when several arguments are wrong: signature, k,
  // retrieved, then relevant. A k that fails to convert leaves a generator passed as retrieved
  // unread.
  frame::Args<3> a;
  return a.parse(sig, args, nargs, kwnames) && frame::arg_u64(a[2], "k", k) &&
         str_list_arg(a[0], "retrieved", retrieved) && str_list_arg(a[1], "relevant", relevant);
}

PyObject* precision_at_k(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  IdList retrieved, relevant;
  std::uint64_t k = 0;
  if (!hit_args(kPrecisionSig, args, nargs, kwnames, retrieved, relevant, k)) return nullptr;
  return outcome(tools::precision_kernel(retrieved, relevant, k));
}

PyObject* recall_at_k(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  IdList retrieved, relevant;
  std::uint64_t k = 0;
  if (!hit_args(kRecallSig, args, nargs, kwnames, retrieved, relevant, k)) return nullptr;
  return outcome(tools::recall_kernel(retrieved, relevant, k));
}

constexpr frame::Param kMrrParams[] = {{"retrieved_batches"}, {"relevant_per_query"}};
constexpr frame::Signature kMrrSig{"mean_reciprocal_rank()", kMrrParams, 2};

PyObject* mean_reciprocal_rank(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::vector<IdList> retrieved, relevant;
  // Both batches are copied into native lists before mrr_kernel runs, so a one-shot iterator works
  // for either argument, and a bad id anywhere in them is reported ahead of a difference in
  // length.
  if (!a.parse(kMrrSig, args, nargs, kwnames) || !str_list_list_arg(a[0], a.name(0), retrieved) ||
      !str_list_list_arg(a[1], a.name(1), relevant)) {
    return nullptr;
  }
  return outcome(tools::mrr_kernel(retrieved, relevant));
}

constexpr frame::Param kNdcgParams[] = {{"retrieved"}, {"relevance_scores"}, {"k"}};
constexpr frame::Signature kNdcgSig{"ndcg_at_k()", kNdcgParams, 3};

PyObject* ndcg_at_k(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  IdList retrieved;
  std::vector<double> scores;
  std::uint64_t k = 0;
  // Conversion runs k, retrieved, scores, which differs from the parameter order; changing it
  // changes which error is raised first.
  if (!a.parse(kNdcgSig, args, nargs, kwnames) || !frame::arg_u64(a[2], a.name(2), k) ||
      !str_list_arg(a[0], a.name(0), retrieved) || !float_list_arg(a[1], a.name(1), scores)) {
    return nullptr;
  }
  // The kernel gets the number of retrieved ids, not the ids: the gains come from the scores by
  // position. The ids are still converted, so a non-str id fails the call although its text has no
  // effect on the result.
  return outcome(tools::ndcg_kernel(retrieved.size(), scores, k));
}

constexpr frame::Param kUtilizationParams[] = {{"context_tokens_used"}, {"context_tokens_retrieved"}};
constexpr frame::Signature kUtilizationSig{"context_utilization()", kUtilizationParams, 2};

// Computed here without a kernel: used = 150 and retrieved = 200 give 0.75, and used = 300 with
// the same 200 gives 1.5, uncapped.
PyObject* context_utilization(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::uint64_t used = 0, retrieved = 0;
  if (!a.parse(kUtilizationSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), used) ||
      !frame::arg_u64(a[1], a.name(1), retrieved)) {
    return nullptr;
  }
  // Tested before the division, because 5 / 0 in doubles would yield infinity and 0 / 0 NaN; both
  // cases are reported as the str "NaN" instead.
  if (retrieved == 0) return metric_value(std::numeric_limits<double>::quiet_NaN());
  // The divisor is at least 1 here, so the quotient cannot be NaN and needs no metric_value.
  // Counts above 2^53 may be rounded when they become doubles.
  return PyFloat_FromDouble(static_cast<double>(used) / static_cast<double>(retrieved));
}

// In the module's order.
PyMethodDef kFunctions[] = {
    frame::function<&recall_at_k>(
        "recall_at_k", kRecallSig,
        "Fraction of the relevant ids captured in the top k retrieved.\n\nReturns the string \"NaN\" when `relevant` "
        "is empty (recall is undefined) and 0.0 when `retrieved` is empty.\n\nRaises:\n    ValueError: if k is 0."),
    frame::function<&precision_at_k>("precision_at_k", kPrecisionSig,
                                     "Fraction of the top-k retrieved ids that are relevant.\n\nThe denominator is "
                                     "always `k`, even when fewer than k ids were retrieved (the convention shared "
                                     "with other implementations).\n\nRaises:\n    ValueError: if k is 0."),
    frame::function<&mean_reciprocal_rank>(
        "mean_reciprocal_rank", kMrrSig,
        "Mean reciprocal rank over a batch of queries: 1/p for the first relevant id at 1-based position p (no "
        "cut-off), 0 when none is found.\n\nReturns the string \"NaN\" on an empty batch.\n\nRaises:\n    ValueError: "
        "if the two lists differ in length."),
    frame::function<&ndcg_at_k>(
        "ndcg_at_k", kNdcgSig,
        "Normalised discounted cumulative gain at k, with the scores as linear gains aligned with "
        "`retrieved`.\n\nRaises:\n    ValueError: if k is 0 or the two lists differ in length."),
    frame::function<&context_utilization>(
        "context_utilization", kUtilizationSig,
        "Fraction of the retrieved context tokens that were consumed.\n\nReturns the string \"NaN\" when nothing was "
        "retrieved; values above 1.0 are returned unchanged (capping is left to the caller)."),
    frame::end_of_methods(),
};

}  // namespace

bool add_metric_functions(PyObject* module) {
  // The walk ends at the entry with a null ml_name, so end_of_methods has to stay last in the
  // table. Entries are passed by address, not copied: CPython function objects refer back to their
  // PyMethodDef, which is why the table has static storage.
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    // Functions added before a failure stay in the module; the caller gets false and there is no
    // rollback.
    if (!frame::add_function(module, def)) return false;
  }
  return true;
}

}  // namespace quorvel::python::rag_diagnostics

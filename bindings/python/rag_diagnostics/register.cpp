/*
 * Registers the diagnostics classes first and the metric functions last, stopping at the first
 * failing step.
 */
#include "rag_diagnostics/register.hpp"

namespace quorvel::python {

bool register_rag_diagnostics(PyObject* module) {
  return rag_diagnostics::add_query_eval_classes(module) && rag_diagnostics::add_retriever_leaderboard_class(module) &&
         rag_diagnostics::add_metric_functions(module);
}

}  // namespace quorvel::python

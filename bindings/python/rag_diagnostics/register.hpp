// The retrieval diagnostics area: QueryEval, RAGDiagnostics and
// RetrieverLeaderboard (module "quorvel.rag_diagnostics"), then the five
// metric functions, in this order.
//
// Each function returns false with the Python error set at the first
// failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_rag_diagnostics(PyObject* module);

namespace rag_diagnostics {
// QueryEval and RAGDiagnostics (query_eval_class.cpp).
bool add_query_eval_classes(PyObject* module);
// RetrieverLeaderboard (retriever_leaderboard_class.cpp).
bool add_retriever_leaderboard_class(PyObject* module);
// recall_at_k, precision_at_k, mean_reciprocal_rank, ndcg_at_k,
// context_utilization (metric_functions.cpp).
bool add_metric_functions(PyObject* module);
}  // namespace rag_diagnostics

}  // namespace quorvel::python

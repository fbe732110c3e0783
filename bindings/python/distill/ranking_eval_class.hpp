// The Python class RankingEval: recall, precision, MRR, NDCG and context
// utilization of a batch of retrievals against caller-supplied ground
// truth, at a k fixed at construction. Immutable; any thread.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>

#include "frame/frame.hpp"
#include "tools/rag_diagnostics/rag_metrics.hpp"

namespace quorvel::python::distill_area {

struct RankingEvalState {
  std::uint64_t k = 1;  // never 0
};

struct RankingEvalClass {
  using Value = RankingEvalState;
  static constexpr const char* kName = "RankingEval";
  static frame::ClassSpec spec();
};
using PyRankingEval = frame::Class<RankingEvalClass>;

bool add_ranking_eval_class(PyObject* module);

// A RAGReport as {the five means, k, query_count}, NaN kept as NaN.
PyObject* rag_report_dict(const tools::RAGReport& report);

}  // namespace quorvel::python::distill_area

// RankingEval: the retrieval-ranking metrics of a batch at one fixed k,
// computed with the interpreter lock held (pure, in-memory work).
#include "distill/ranking_eval_class.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "distill/distill_convert.hpp"
#include "frame/method_call.hpp"
#include "tools/distill/ranking_eval.hpp"

namespace quorvel::python::distill_area {
namespace {

using tools::QueryRecord;
using tools::distill::RankingEval;

constexpr frame::Param kNewParams[] = {{"k"}};
constexpr frame::Signature kNewSig{"RankingEval.__new__()", kNewParams, 1};
constexpr frame::Param kEvaluateParams[] = {{"batch"}};
constexpr frame::Signature kEvaluateSig{"RankingEval.evaluate()", kEvaluateParams, 1};

PyObject* ranking_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t k = 0;
  if (!frame::arg_u64(a[0], a.name(0), k)) return nullptr;
  // A zero k would make the kernels' recall, precision and NDCG undefined.
  if (k == 0) {
    frame::raise(PyExc_ValueError, RankingEval::zero_k().to_string());
    return nullptr;
  }
  return PyRankingEval::create_in(type, RankingEvalState{k});
}

std::string at(std::size_t i) { return "batch[" + std::to_string(i) + "]"; }

// The entry keys as interned str objects, made once: a lookup by a C
// string would make and hash a new str every time, for every entry.
enum Key { kQueryId, kRetrieved, kRelevant, kScores, kUsed, kRetrievedTokens, kKeyCount };
constexpr const char* kKeyNames[kKeyCount] = {"query_id", "retrieved", "relevant", "relevance_scores",
                                              "context_tokens_used", "context_tokens_retrieved"};

PyObject* const* entry_keys() {
  static PyObject* keys[kKeyCount] = {};
  if (keys[0] == nullptr) {
    for (int i = 0; i < kKeyCount; ++i) {
      keys[i] = PyUnicode_InternFromString(kKeyNames[i]);  // kept for the life of the process
      if (keys[i] == nullptr) return nullptr;
    }
  }
  return keys;
}

// An optional key of the entry: nullptr for absent or None.
bool optional_key(PyObject* dict, PyObject* key, PyObject*& out) {
  out = PyDict_GetItemWithError(dict, key);
  if (out == nullptr) return !PyErr_Occurred();
  if (out == Py_None) out = nullptr;
  return true;
}

// A list of exact str objects read without the general sequence road;
// anything else goes through arg_str_list and its errors.
bool id_list(PyObject* o, const char* key, std::vector<std::string>& out) {
  if (PyList_CheckExact(o)) {
    const Py_ssize_t n = PyList_GET_SIZE(o);
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(o, i);
      Py_ssize_t size = 0;
      const char* text = PyUnicode_CheckExact(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
      if (text == nullptr) {
        PyErr_Clear();
        out.clear();
        return arg_str_list(o, key, out);
      }
      out.emplace_back(text, static_cast<std::size_t>(size));
    }
    return true;
  }
  return arg_str_list(o, key, out);
}

bool float_list(PyObject* o, const char* key, std::vector<double>& out) {
  if (PyList_CheckExact(o)) {
    const Py_ssize_t n = PyList_GET_SIZE(o);
    out.resize(static_cast<std::size_t>(n));
    bool plain = true;
    for (Py_ssize_t i = 0; i < n && plain; ++i) {
      PyObject* item = PyList_GET_ITEM(o, i);
      plain = PyFloat_CheckExact(item);
      if (plain) out[static_cast<std::size_t>(i)] = PyFloat_AS_DOUBLE(item);
    }
    if (plain) return true;
  }
  if (!frame::arg_sequence(o, key)) return false;
  frame::Ref items = frame::Ref::steal(PySequence_Fast(o, ""));
  if (!items) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  out.resize(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!frame::arg_f64(PySequence_Fast_GET_ITEM(items.get(), i), key, out[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

// One entry as a QueryRecord, its failures ValueError naming its position.
bool read_entry(PyObject* d, std::size_t i, QueryRecord& q, PyObject* const* keys) {
  PyObject* v[3] = {};
  for (int r = 0; r < 3; ++r) {
    v[r] = PyDict_GetItemWithError(d, keys[r]);
    if (v[r] == nullptr) {
      if (PyErr_Occurred()) return false;
      frame::raise(PyExc_ValueError, at(i) + ": missing required key \"" + kKeyNames[r] + "\"");
      return false;
    }
  }
  std::string_view id;
  if (!frame::arg_str(v[0], "query_id", id)) return reraise_as_value_error(at(i) + ".query_id: ");
  q.query_id.assign(id);
  if (!id_list(v[1], "retrieved", q.retrieved)) return reraise_as_value_error(at(i) + ".retrieved: ");
  if (!id_list(v[2], "relevant", q.relevant)) return reraise_as_value_error(at(i) + ".relevant: ");
  PyObject* scores = nullptr;
  if (!optional_key(d, keys[kScores], scores)) return false;
  if (scores != nullptr) {
    std::vector<double> s;
    if (!float_list(scores, "relevance_scores", s)) return reraise_as_value_error(at(i) + ".relevance_scores: ");
    if (s.size() != q.retrieved.size()) {
      frame::raise(PyExc_ValueError, at(i) + ": relevance_scores has " + std::to_string(s.size()) +
                                         " entries but retrieved has " + std::to_string(q.retrieved.size()) +
                                         " \xE2\x80\x94 they must align positionally");
      return false;
    }
    q.relevance_scores = std::move(s);
  }
  const std::pair<Key, std::optional<std::uint64_t>*> counts[] = {{kUsed, &q.context_tokens_used},
                                                                  {kRetrievedTokens, &q.context_tokens_retrieved}};
  for (const auto& [key, slot] : counts) {
    PyObject* count = nullptr;
    if (!optional_key(d, keys[key], count)) return false;
    if (count == nullptr) continue;
    std::uint64_t n = 0;
    if (!frame::arg_u64(count, kKeyNames[key], n)) return reraise_as_value_error(at(i) + "." + kKeyNames[key] + ": ");
    *slot = n;
  }
  return true;
}

PyObject* ranking_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRankingEval, 1> call;
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames)) return nullptr;
  if (!frame::arg_sequence(call[0], call.name(0))) return nullptr;
  PyObject* const* keys = entry_keys();
  if (keys == nullptr) return nullptr;
  frame::Ref items = frame::Ref::steal(PySequence_Fast(call[0], ""));
  if (!items) return nullptr;
  const std::uint64_t k = call.value().k;
  // One record, refilled per entry: its lists keep their storage, so a
  // batch costs no allocation per query once the first few are read.
  tools::ReportAccumulator acc(k);
  QueryRecord q;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
    PyObject* entry = PySequence_Fast_GET_ITEM(items.get(), i);
    if (!frame::arg_dict(entry, call.name(0))) return nullptr;
    q.retrieved.clear();
    q.relevant.clear();
    q.relevance_scores.reset();
    q.context_tokens_used.reset();
    q.context_tokens_retrieved.reset();
    if (!read_entry(entry, static_cast<std::size_t>(i), q, keys)) return nullptr;
    if (auto added = acc.add(q); !added) {
      raise_distill_error("ranking_eval.evaluate", RankingEval::metrics_failed(added.error()));
      return nullptr;
    }
  }
  const tools::RAGReport report = acc.finish();
  return rag_report_dict(report);
}

PyObject* k_get(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyRankingEval::of(self)->borrow)) return nullptr;
  return PyLong_FromUnsignedLongLong(PyRankingEval::of(self)->value.k);
}

PyMethodDef kMethods[] = {
    frame::method<&ranking_evaluate>("evaluate", kEvaluateSig, "Score a batch of query evaluations."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&k_get>("k", "The pinned ``k`` used for all top-k metrics."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&ranking_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec RankingEvalClass::spec() {
  return {"builtins.RankingEval",
          frame::class_doc("RankingEval", kNewSig,
                           "Deterministic retrieval-ranking metrics: Recall@k, Precision@k, MRR,\nNDCG@k and context "
                           "utilization (issue #2618, #2007 AC-7).\n\nArgs:\n    k: The cut-off of every top-k "
                           "metric, at least 1."),
          kMethods, kGetSets, kSlots};
}

PyObject* rag_report_dict(const tools::RAGReport& r) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (std::size_t i = 0; i < tools::kRAGReportMeans.size(); ++i) {
    frame::Ref v = frame::Ref::steal(PyFloat_FromDouble(r.*tools::kRAGReportMeans[i]));
    if (!v || PyDict_SetItemString(d.get(), tools::kRAGReportFields[i].data(), v.get()) < 0) return nullptr;
  }
  for (std::size_t i = 0; i < tools::kRAGReportCounts.size(); ++i) {
    frame::Ref v = frame::Ref::steal(PyLong_FromUnsignedLongLong(r.*tools::kRAGReportCounts[i]));
    if (!v || PyDict_SetItemString(d.get(), tools::kRAGReportFields[5 + i].data(), v.get()) < 0) return nullptr;
  }
  return d.release();
}

bool add_ranking_eval_class(PyObject* module) { return frame::add_class<RankingEvalClass>(module); }

}  // namespace quorvel::python::distill_area

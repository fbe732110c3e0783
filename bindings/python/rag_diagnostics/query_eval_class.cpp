// QueryEval, one query's retrieval output and ground truth, and
// RAGDiagnostics, which turns a batch of them into one report of means.
//
// A QueryEval is fixed at construction, so its record is shared rather than
// copied when a batch is read: compute holds each record while it runs.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "rag_diagnostics/metric_convert.hpp"
#include "rag_diagnostics/register.hpp"

namespace quorvel::python::rag_diagnostics {
namespace {

using frame::Ref;
using tools::QueryRecord;

// The value is a pointer to a const record, so copying it costs a reference count and not the id
// lists. Because nobody can write through it, a record held by a running compute cannot change
// under it.
struct QueryEvalClass {
  using Value = std::shared_ptr<const QueryRecord>;
  static constexpr const char* kName = "QueryEval";
  static frame::ClassSpec spec();
};
using PyQueryEval = frame::Class<QueryEvalClass>;

// Holds the cut-off and nothing else. Results are not kept between calls, so one object can serve
// many batches.
struct RAGDiagnosticsClass {
  using Value = std::uint64_t;  // k, at least 1
  static constexpr const char* kName = "RAGDiagnostics";
  static frame::ClassSpec spec();
};
using PyRAGDiagnostics = frame::Class<RAGDiagnosticsClass>;

// ---------------------------------------------------------------------------
// QueryEval

constexpr frame::Param kQueryParams[] = {{"query_id"},
                                         {"retrieved"},
                                         {"relevant"},
                                         {"relevance_scores", false},
                                         {"context_tokens_used", false},
                                         {"context_tokens_retrieved", false}};
// The parameter positions are the indices query_new uses, a[0] for query_id up to a[5] for
// context_tokens_retrieved. The last three are marked as not required, so a change in the order
// must be carried into query_new.
constexpr frame::Signature kQuerySig{"QueryEval.__new__()", kQueryParams, 6};

// An argument that was not given succeeds and leaves out empty. A given 0 is stored as a value, so
// "no tokens" and "not known" stay distinct.
bool optional_u64(PyObject* o, const char* param, std::optional<std::uint64_t>& out) {
  if (!frame::given(o)) return true;
  std::uint64_t v = 0;
  if (!frame::arg_u64(o, param, v)) return false;
  out = v;
  return true;
}

PyObject* query_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kQuerySig, args, nargs, kwnames)) return nullptr;
  // The record is filled through a non-const pointer and turns const when it is handed to
  // create_in. Any failure before that drops the half-filled record with the pointer.
  auto q = std::make_shared<QueryRecord>();
  std::string_view id;
  // The order fixes which error wins: query_id, the two token counts, retrieved, relevant, and the
  // scores last. With both a bad token count and a bad id list, the token count is the one
  // reported.
  if (!frame::arg_str(a[0], a.name(0), id) || !optional_u64(a[4], a.name(4), q->context_tokens_used) ||
      !optional_u64(a[5], a.name(5), q->context_tokens_retrieved) || !str_list_arg(a[1], a.name(1), q->retrieved) ||
      !str_list_arg(a[2], a.name(2), q->relevant)) {
    return nullptr;
  }
  // id is a view of text the record does not own, so the record takes its own copy.
  q->query_id = std::string(id);
  // Absent scores leave the optional empty, while a given empty iterable stores an empty vector.
  // The getter shows the difference as None against [].
  if (frame::given(a[3])) {
    std::vector<double> scores;
    if (!float_list_arg(a[3], a.name(3), scores)) return nullptr;
    q->relevance_scores = std::move(scores);
  }
  return PyQueryEval::create_in(type, std::move(q));
}

// Takes the shared borrow and unwraps the pointer, so the getters and the repr below work on a
// plain const record. Whatever f returns is passed on as the result, including nullptr for a set
// exception.
template <class F>
PyObject* read_query(PyObject* self, F f) {
  return frame::read_shared<PyQueryEval>(self, [&](const QueryEvalClass::Value& q) { return f(*q); });
}

// Builds a new list on each call; a caller who edits it does not reach the record.
PyObject* str_list(const tools::IdList& ids) {
  return frame::list_of(ids, [](const std::string& s) { return frame::str(s); });
}

// An empty optional becomes None, and a stored 0 becomes the int 0.
PyObject* optional_u64_to_py(const std::optional<std::uint64_t>& v) {
  return v ? PyLong_FromUnsignedLongLong(*v) : frame::none();
}

PyObject* query_id(PyObject* self) {
  return read_query(self, [](const QueryRecord& q) { return frame::str(q.query_id); });
}
PyObject* query_retrieved(PyObject* self) {
  return read_query(self, [](const QueryRecord& q) { return str_list(q.retrieved); });
}
PyObject* query_relevant(PyObject* self) {
  return read_query(self, [](const QueryRecord& q) { return str_list(q.relevant); });
}
// Scores come back as floats whatever number type was passed in: [1, 0] reads as [1.0, 0.0]. A NaN
// score stays a float here and does not go through metric_value, since this is caller data and not
// a computed metric.
PyObject* query_scores(PyObject* self) {
  return read_query(self, [](const QueryRecord& q) -> PyObject* {
    if (!q.relevance_scores) return frame::none();
    return frame::list_of(*q.relevance_scores, [](double d) { return PyFloat_FromDouble(d); });
  });
}
PyObject* query_used(PyObject* self) {
  return read_query(self, [](const QueryRecord& q) { return optional_u64_to_py(q.context_tokens_used); });
}
PyObject* query_tokens_retrieved(PyObject* self) {
  return read_query(self, [](const QueryRecord& q) { return optional_u64_to_py(q.context_tokens_retrieved); });
}

// Shows list sizes instead of contents, which keeps the text short for long results. Two retrieved
// ids and one relevant id under "q1" give QueryEval(query_id="q1", retrieved=2, relevant=1).
PyObject* query_repr(PyObject* self) {
  return read_query(self, [](const QueryRecord& q) {
    std::string out = "QueryEval(query_id=";
    frame::append_debug_quoted(out, q.query_id);
    out +=
        ", retrieved=" + std::to_string(q.retrieved.size()) + ", relevant=" + std::to_string(q.relevant.size()) + ")";
    return frame::str(out);
  });
}

PyGetSetDef kQueryGetSets[] = {
    frame::getter<&query_id>("query_id", "Opaque grouping label of the query."),
    frame::getter<&query_retrieved>("retrieved", "Retrieved document ids, best first."),
    frame::getter<&query_relevant>("relevant", "Ground-truth relevant document ids."),
    frame::getter<&query_scores>("relevance_scores", "Graded relevance aligned with `retrieved`, or None."),
    frame::getter<&query_used>("context_tokens_used", "Context tokens the generator consumed, or None."),
    frame::getter<&query_tokens_retrieved>("context_tokens_retrieved", "Context tokens retrieved, or None."),
    frame::end_of_getsets(),
};

// There is no Py_tp_init entry: the record is set in query_new, in one step with the object's
// creation.
PyType_Slot kQuerySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&query_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&query_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// RAGDiagnostics

constexpr frame::Param kDiagParams[] = {{"k"}};
constexpr frame::Signature kDiagSig{"RAGDiagnostics.__new__()", kDiagParams, 1};

PyObject* diagnostics_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::uint64_t k = 0;
  if (!a.parse(kDiagSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), k)) return nullptr;
  // Refused at construction, so compute can hand the stored k to the accumulator without checking
  // it again.
  if (k == 0) {
    frame::raise(PyExc_ValueError, "k must be >= 1");
    return nullptr;
  }
  return PyRAGDiagnostics::create_in(type, k);
}

PyObject* diagnostics_k(PyObject* self) {
  return frame::read_shared<PyRAGDiagnostics>(self, [](std::uint64_t k) { return PyLong_FromUnsignedLongLong(k); });
}

PyObject* diagnostics_repr(PyObject* self) {
  return frame::read_shared<PyRAGDiagnostics>(
      self, [](std::uint64_t k) { return frame::str("RAGDiagnostics(k=" + std::to_string(k) + ")"); });
}

// The batch's records in order, each taken under a shared borrow of its
// QueryEval; TypeError for something not iterable or not a QueryEval.
bool read_batch(PyObject* batch, std::vector<QueryEvalClass::Value>& out) {
  Ref it = Ref::steal(PyObject_GetIter(batch));
  if (!it) {
    frame::raise(PyExc_TypeError, "batch must be an iterable of QueryEval: " + frame::take_error_text(true));
    return false;
  }
  // The hint saves reallocations and has no influence on the result. A generator without a length
  // hint gives the default 0, and a failing hint is cleared so that the check after the loop does
  // not mistake it for an iteration error.
  const Py_ssize_t hint = PyObject_LengthHint(batch, 0);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    out.reserve(static_cast<std::size_t>(hint));
  }
  std::size_t i = 0;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    // The type check has to come before PyQueryEval::of, which treats the object as a QueryEval to
    // reach its borrow and value.
    if (!PyQueryEval::check(item.get())) {
      frame::raise(PyExc_TypeError, "batch[" + std::to_string(i) + "] must be a QueryEval instance");
      return false;
    }
    // Scoped to one pass of the loop, so the batch does not keep every QueryEval borrowed while
    // the iterator runs more Python code.
    frame::SharedBorrow b;
    if (!b.take(PyQueryEval::of(item.get())->borrow)) return false;
    // Copies the pointer, not the record. With a generator that creates each QueryEval on the fly,
    // the Python object may be gone after this pass, yet its record lives on in out. The same
    // QueryEval listed twice is entered twice and counts as two queries.
    out.push_back(PyQueryEval::of(item.get())->value);
    ++i;
  }
  // A null item ends the loop both at exhaustion and when the iterator raised; a set exception
  // means the second.
  return !PyErr_Occurred();
}

constexpr frame::Param kComputeParams[] = {{"batch"}};
constexpr frame::Signature kComputeSig{"RAGDiagnostics.compute()", kComputeParams, 1};

// Works in two phases: read_batch runs the caller's iterator to its end, then the accumulator goes
// over native records, with no Python call in between. A wrong element late in the batch therefore
// fails before any metric is computed.
PyObject* diagnostics_compute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRAGDiagnostics, 1> call;
  if (!call.begin(kComputeSig, self, args, nargs, kwnames)) return nullptr;
  std::vector<QueryEvalClass::Value> batch;
  if (!read_batch(call[0], batch)) return nullptr;
  // A fresh accumulator per call, started with this object's k, so nothing carries over from an
  // earlier batch.
  tools::ReportAccumulator acc(call.value());
  for (const auto& q : batch) {
    auto added = acc.add(*q);
    // The first record the accumulator rejects ends the call with a ValueError. The sums gathered
    // so far are dropped, and no partial report is returned.
    if (!added) {
      raise_metrics_error(added.error());
      return nullptr;
    }
  }
  return report_to_dict(acc.finish());
}

// The table has static storage because the type built from it goes on referring to its entries;
// the terminator must stay last.
PyMethodDef kDiagMethods[] = {
    frame::method<&diagnostics_compute>(
        "compute", kComputeSig,
        "Aggregate a batch of QueryEval into a report dict with the keys recall_at_k_mean, precision_at_k_mean, mrr, "
        "ndcg_at_k_mean, utilization_mean, k and query_count.\n\nNaN values are encoded as the string "
        "\"NaN\".\n\nRaises:\n    ValueError: on a length mismatch in any per-query NDCG input.\n    TypeError: if an "
        "element is not a QueryEval."),
    frame::end_of_methods(),
};

PyGetSetDef kDiagGetSets[] = {
    frame::getter<&diagnostics_k>("k", "Cut-off used by the contained k-aggregations."),
    frame::end_of_getsets(),
};

PyType_Slot kDiagSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&diagnostics_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&diagnostics_repr>)},
    {0, nullptr},
};

}  // namespace

// The entries after the doc text are methods, properties and slots, in that order. QueryEval has
// no methods, hence the nullptr, and is read through its properties.
frame::ClassSpec QueryEvalClass::spec() {
  return {"quorvel.rag_diagnostics.QueryEval",
          frame::class_doc(
              "QueryEval", kQuerySig,
              "What one retriever returned for one query, with its ground truth.\n\n"
              "Args:\n    query_id: Opaque grouping label; no metric uses it.\n    retrieved: Retrieved document ids, "
              "best first (duplicates kept).\n    relevant: Ground-truth relevant ids.\n    relevance_scores: Optional "
              "graded relevance aligned with `retrieved` (needed only for NDCG).\n    context_tokens_used: Optional "
              "context tokens the generator consumed.\n    context_tokens_retrieved: Optional context tokens "
              "retrieved.\n\nExample:\n    q = QueryEval(\"q1\", [\"d1\", \"d2\"], [\"d1\"])"),
          nullptr, kQueryGetSets, kQuerySlots};
}

frame::ClassSpec RAGDiagnosticsClass::spec() {
  return {"quorvel.rag_diagnostics.RAGDiagnostics",
          frame::class_doc("RAGDiagnostics", kDiagSig,
                           "Aggregates retrieval metrics over a batch of QueryEval.\n\nArgs:\n    k: "
                           "Cut-off used by recall_at_k / precision_at_k / ndcg_at_k; must be >= 1.\n\nExample:\n    "
                           "RAGDiagnostics(3).compute([QueryEval(\"q\", [\"a\", \"b\"], [\"a\"])])[\"mrr\"] == 1.0"),
          kDiagMethods, kDiagGetSets, kDiagSlots};
}

// QueryEval goes in first; if that fails, RAGDiagnostics is not attempted.
bool add_query_eval_classes(PyObject* module) {
  return frame::add_class<QueryEvalClass>(module) && frame::add_class<RAGDiagnosticsClass>(module);
}

}  // namespace quorvel::python::rag_diagnostics

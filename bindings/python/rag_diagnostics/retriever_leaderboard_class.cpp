// RetrieverLeaderboard: one report per retriever in push order, ranked by
// MRR or mean NDCG on request, and written to and read from a deterministic
// JSON text so that a ranking can be stored and compared.
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/value/json_record.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "rag_diagnostics/metric_convert.hpp"
#include "rag_diagnostics/register.hpp"
#include "tools/rag_diagnostics/leaderboard.hpp"

namespace quorvel::python::rag_diagnostics {
namespace {

namespace json = core::json;
using frame::Ref;
using tools::LeaderboardRow;
using tools::RAGReport;
using tools::RetrieverLeaderboard;

// The value is the row list itself, held directly and not behind a shared const pointer as in
// QueryEval, because push changes it in place. Readers and push therefore go through the borrow
// kept with the object.
struct LeaderboardClass {
  using Value = RetrieverLeaderboard;
  static constexpr const char* kName = "RetrieverLeaderboard";
  static frame::ClassSpec spec();
};
using PyLeaderboard = frame::Class<LeaderboardClass>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Reading a report dict

// The value under `key`, borrowed; KeyError "missing key \"<key>\"" when it
// is absent. An exception raised by the lookup itself passes through.
PyObject* required_dict_item(PyObject* dict, std::string_view key) {
  Ref k = Ref::steal(frame::str(key));
  if (!k) return nullptr;
  // Absence and failure both give null here; the exception flag separates them, and only plain
  // absence gets the KeyError. A hit is a borrowed reference that the dict owns, so callers must
  // not release it.
  PyObject* v = PyDict_GetItemWithError(dict, k.get());
  if (v == nullptr && !PyErr_Occurred()) {
    std::string msg = "missing key ";
    frame::append_debug_quoted(msg, key);
    frame::raise(PyExc_KeyError, msg);
  }
  return v;
}

// A number, or the str "NaN" exactly; the error names the key.
bool metric_float_from_py(PyObject* o, std::string_view key, double& out) {
  // The fast path takes an exact float as it is, so a float NaN or an infinity is accepted too.
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  // Takes ints and objects with __float__ or __index__. A str is not parsed as a number but fails
  // here and reaches the "NaN" comparison below, so "0.5" is refused. As -1.0 can be a real value,
  // the exception flag decides.
  const double d = PyFloat_AsDouble(o);
  if (!(d == -1.0 && PyErr_Occurred())) {
    out = d;
    return true;
  }
  // The conversion's error is replaced whatever its type: an int too large for a double raises
  // OverflowError here and leaves as the TypeError below.
  PyErr_Clear();
  const std::string what = std::string(key) + ": expected float or string \"NaN\"";
  if (!PyUnicode_Check(o)) {
    frame::raise(PyExc_TypeError, what);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  // Unlike the id lists, a str without a UTF-8 form keeps its own encoding error.
  if (s == nullptr) return false;
  const std::string_view text(s, static_cast<std::size_t>(n));
  // The match is exact and case-sensitive. For the key mrr, the text "nan" raises ValueError with
  // the message mrr: expected float or string "NaN", got "nan".
  if (text == "NaN") {
    out = kNaN;
    return true;
  }
  std::string msg = what + ", got ";
  frame::append_debug_quoted(msg, text);
  frame::raise(PyExc_ValueError, msg);
  return false;
}

// The unsigned-integer conversion, with no argument note: the key is not an
// argument of the call.
bool count_from_py(PyObject* o, std::uint64_t& out) {
  // PyNumber_Index takes ints and objects with __index__, and refuses a float such as 3.0 with a
  // TypeError instead of cutting it down.
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The error marker equals 2^64 - 1, which is also a legal count, so the flag has to be checked.
  // Negative values and values of 2^64 or more raise OverflowError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// Each member is looked up and converted before the next is looked up.
bool report_from_dict(PyObject* dict, RAGReport& out) {
  // Walks the known field names, so extra keys in the dict are ignored and the first missing or
  // malformed field in that order is the one reported. On failure the earlier members of out are
  // already written; the caller has to discard it.
  for (std::size_t i = 0; i < tools::kRAGReportFields.size(); ++i) {
    PyObject* v = required_dict_item(dict, tools::kRAGReportFields[i]);
    if (v == nullptr) return false;
    // Positions below kRAGReportMeans.size() are doubles, the rest counts, matching the split that
    // report_to_dict uses for writing. Both must follow the same tables for a compute result to be
    // accepted by push.
    const bool ok = i < tools::kRAGReportMeans.size()
                        ? metric_float_from_py(v, tools::kRAGReportFields[i], out.*tools::kRAGReportMeans[i])
                        : count_from_py(v, out.*tools::kRAGReportCounts[i - tools::kRAGReportMeans.size()]);
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading the JSON text

Result<void, json::Error> read_mean(json::Reader& r, double& out) {
  using Token = json::Reader::Token;
  // Looks at the next token without consuming it, then reads it by its kind. A number or a string
  // is taken up; null, true or an array ends in the invalid-type error.
  switch (r.peek()) {
    case Token::Number: {
      // The integer form drops the sign of zero; a mean is a double, and -0
      // ranks after 0.
      const bool negative = r.text()[r.offset()] == '-';
      QV_TRY_ASSIGN(core::Value v, r.read_value());
      if (const auto* i = v.as_integer()) {
        // The text -0 arrives as integer 0 with negative set and becomes -0.0, 0 becomes 0.0, and
        // -3 keeps its sign through the cast and becomes -3.0.
        out = (*i == 0 && negative) ? -0.0 : static_cast<double>(*i);
      } else {
        out = *v.as_float();
      }
      return {};
    }
    case Token::String: {
      QV_TRY_ASSIGN(std::string s, r.read_string());
      // The one accepted string is the spelling metric_value also uses; other text is reported
      // with the value found.
      if (s != "NaN") {
        std::string reason = "expected f64 or \"NaN\", got ";
        frame::append_debug_quoted(reason, s);
        return Err(r.error(std::move(reason)));
      }
      out = kNaN;
      return {};
    }
    default:
      return Err(r.invalid_type("an f64 or the string \"NaN\""));
  }
}

// read_record hands the callback a field's index in kRAGReportFields, and the index picks the
// member: a mean while below kRAGReportMeans.size(), otherwise a count read as an unsigned
// integer.
Result<void, json::Error> read_report(json::Reader& r, RAGReport& out) {
  return json::read_record(r, "RAGReport", tools::kRAGReportFields, [&](std::size_t i) -> Result<void, json::Error> {
    if (i < tools::kRAGReportMeans.size()) return read_mean(r, out.*tools::kRAGReportMeans[i]);
    QV_TRY_ASSIGN(std::uint64_t v, json::read_u64(r));
    out.*tools::kRAGReportCounts[i - tools::kRAGReportMeans.size()] = v;
    return {};
  });
}

// read_row depends on this order: index 0 is the label, and any other index is read as the report.
constexpr std::array<std::string_view, 2> kRowFields = {"retriever", "report"};
constexpr std::array<std::string_view, 1> kBoardFields = {"rows"};

Result<void, json::Error> read_row(json::Reader& r, LeaderboardRow& out) {
  return json::read_record(r, "LeaderboardRow", kRowFields, [&](std::size_t i) -> Result<void, json::Error> {
    if (i == 0) return json::read_string_into(r, out.retriever);
    return read_report(r, out.report);
  });
}

// Control nests by level: the board record holds rows, each row holds a label and a report, and
// the report holds its numbers. An error at any depth is returned upward through each level and
// ends the parse.
Result<void, json::Error> read_leaderboard(json::Reader& r, RetrieverLeaderboard& out) {
  return json::read_record(r, "RetrieverLeaderboard", kBoardFields, [&](std::size_t) {
    // Rows are appended below, so out has to start empty for it to match the array in the text.
    out.clear();
    return json::read_sequence(r, [&]() -> Result<void, json::Error> {
      // A new row for each element, appended after it has been read whole, so no value carries
      // over from the row before and no half-read row enters the list.
      LeaderboardRow row;
      QV_TRY(read_row(r, row));
      out.push_back(std::move(row));
      return {};
    });
  });
}

// ---------------------------------------------------------------------------
// Methods

PyObject* rows_to_list(const RetrieverLeaderboard& rows) {
  // Each row becomes a dict with a report dict nested inside, built anew on every call, so edits
  // by the caller do not reach the board. The nested dict has the form push expects, and a row can
  // be pushed to another board as it is.
  return frame::list_of(rows, [](const LeaderboardRow& row) -> PyObject* {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    Ref label = Ref::steal(frame::str(row.retriever));
    Ref report = Ref::steal(report_to_dict(row.report));
    // PyDict_SetItemString takes its own references, so the Refs release theirs on success and
    // failure alike.
    if (!label || !report || PyDict_SetItemString(dict.get(), "retriever", label.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "report", report.get()) != 0) {
      return nullptr;
    }
    return dict.release();
  });
}

constexpr frame::Signature kNewSig{"RetrieverLeaderboard.__new__()", {}, 0};

// Accepts no arguments and starts with an empty row list; a filled board comes from push or
// from_json.
PyObject* board_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyLeaderboard::create_in(type, {});
}

constexpr frame::Param kPushParams[] = {{"retriever"}, {"report"}};
constexpr frame::Signature kPushSig{"RetrieverLeaderboard.push()", kPushParams, 2};

PyObject* board_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyLeaderboard, 2> call;
  // The call is opened with Order::borrow_first, so the board is claimed ahead of the argument
  // handling. Converting the report can run Python code, such as a value's __float__, while the
  // call is still open.
  if (!call.begin(kPushSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  std::string_view label;
  if (!frame::arg_str(call[0], call.name(0), label) || !frame::arg_dict(call[1], call.name(1))) return nullptr;
  // The report is converted into a local row, and the row is appended as the last step. A missing
  // key or a bad number therefore leaves the board unchanged.
  LeaderboardRow row{std::string(label), {}};
  if (!report_from_dict(call[1], row.report)) return nullptr;
  // Labels are not compared with those already present: pushing "bm25" twice gives two rows.
  call.value().push_back(std::move(row));
  return frame::none();
}

constexpr frame::Signature kRowsSig{"RetrieverLeaderboard.rows()", {}, 0};

PyObject* board_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLeaderboard> call;
  if (!call.begin(kRowsSig, self, args, nargs, kwnames)) return nullptr;
  return rows_to_list(call.value());
}

constexpr frame::Signature kRankByMrrSig{"RetrieverLeaderboard.rank_by_mrr()", {}, 0};

PyObject* board_rank_by_mrr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLeaderboard> call;
  if (!call.begin(kRankByMrrSig, self, args, nargs, kwnames)) return nullptr;
  // The ranked rows are turned into dicts for this call and are not stored back into the board.
  // Reports with mrr 0.5, NaN and 1.0 come out as 1.0, 0.5, NaN.
  return rows_to_list(tools::leaderboard_rank_by_mrr(call.value()));
}

constexpr frame::Signature kRankByNdcgSig{"RetrieverLeaderboard.rank_by_ndcg()", {}, 0};

PyObject* board_rank_by_ndcg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLeaderboard> call;
  if (!call.begin(kRankByNdcgSig, self, args, nargs, kwnames)) return nullptr;
  // Same path as the MRR ranking with the other key, so the two orders can differ for one board.
  return rows_to_list(tools::leaderboard_rank_by_ndcg(call.value()));
}

constexpr frame::Signature kToJsonSig{"RetrieverLeaderboard.to_json()", {}, 0};

PyObject* board_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLeaderboard> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  // Writes the rows as the board holds them, unranked; a ranking is worked out again after
  // loading.
  return frame::str(tools::leaderboard_to_json(call.value()));
}

constexpr frame::Param kFromJsonParams[] = {{"json"}};
constexpr frame::Signature kFromJsonSig{"from_json()", kFromJsonParams, 1};

// A static method, so the first parameter carries no object and is not used. The text is parsed
// into a separate row list, and a Python object is created only once the whole document has been
// read.
PyObject* board_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto rows = json::read_document<RetrieverLeaderboard>(text, read_leaderboard);
  if (!rows) {
    // Syntax errors, wrong types and bad metric strings all arrive here as json::Error and leave
    // as one ValueError with a common prefix.
    frame::raise(PyExc_ValueError, "invalid leaderboard JSON: " + rows.error().to_string());
    return nullptr;
  }
  // A static method does not receive the class it was called on, so create is used without a type,
  // where board_new passes one to create_in.
  return PyLeaderboard::create(std::move(*rows));
}

Py_ssize_t board_len(PyObject* self) {
  frame::SharedBorrow b;
  // A length slot reports failure as -1 with an exception set, not as a null pointer.
  if (!b.take(PyLeaderboard::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyLeaderboard::of(self)->value.size());
}

// Gives the number of rows and not their labels: a board with two reports shows
// RetrieverLeaderboard(rows=2).
PyObject* board_repr(PyObject* self) {
  return frame::read_shared<PyLeaderboard>(self, [](const RetrieverLeaderboard& rows) {
    return frame::str("RetrieverLeaderboard(rows=" + std::to_string(rows.size()) + ")");
  });
}

// from_json is entered as a static method and can be called on the class without a board; the
// other entries work on an instance.
PyMethodDef kMethods[] = {
    frame::method<&board_push>("push", kPushSig,
                               "Append a retriever's report.\n\n`report` is a dict produced by RAGDiagnostics.compute; "
                               "NaN given as the string \"NaN\" is accepted."),
    frame::method<&board_rows>("rows", kRowsSig,
                               "The raw rows as a list of {\"retriever\", \"report\"} dicts, in "
                               "push order."),
    frame::method<&board_rank_by_mrr>("rank_by_mrr", kRankByMrrSig, "Rows sorted by MRR descending, NaN last."),
    frame::method<&board_rank_by_ndcg>("rank_by_ndcg", kRankByNdcgSig,
                                       "Rows sorted by mean NDCG at k descending, NaN last."),
    frame::method<&board_to_json>("to_json", kToJsonSig,
                                  "Deterministic JSON; field order fixed to the shared "
                                  "fixture; NaN as \"NaN\"."),
    frame::static_method<&board_from_json>("from_json", kFromJsonSig,
                                           "Rebuild a leaderboard from the text that to_json writes."),
    frame::end_of_methods(),
};

// The length slot also decides truth in Python when no __bool__ is defined, so an empty board
// tests as false.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&board_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&board_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&board_len>)},
    {0, nullptr},
};

}  // namespace

// The nullptr stands in the place for properties: rows are reached through the methods, which
// return copies.
frame::ClassSpec LeaderboardClass::spec() {
  return {"quorvel.rag_diagnostics.RetrieverLeaderboard",
          frame::class_doc(
              "RetrieverLeaderboard", kNewSig,
              "Aggregates RAGDiagnostics reports across retrievers and emits a ranked "
              "summary.\n\nRows follow push order. Both rankings sort descending with NaN placed last (worst), a "
              "deterministic NaN-last ordering.\n\nExample:\n    board = RetrieverLeaderboard()\n    "
              "board.push(\"bm25\", report_a)    # mrr 0.5\n    board.push(\"dense\", report_b)   # mrr 1.0\n    "
              "board.rank_by_mrr()[0][\"retriever\"] == \"dense\""),
          kMethods, nullptr, kSlots};
}

bool add_retriever_leaderboard_class(PyObject* module) { return frame::add_class<LeaderboardClass>(module); }

}  // namespace quorvel::python::rag_diagnostics

// ExecutionStatus, ExecutionRecord and ExecutionQuery: read-only wrappers of
// the engine's execution values; the query's builders return new objects.
#include "core_types/execution_types.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "core_types/core_types.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

using frame::read_shared;
using frame::Ref;

// One row ties the two accepted spellings of a status to its engine value.
struct StatusWord {
  std::string_view lower;
  std::string_view capital;
  core::ExecutionStatus status;
};
// The array size must match the number of rows. With a size of 5 and four rows, the last row would
// hold empty views, and an empty word would then match it in parse_status_word.
constexpr std::array<StatusWord, 4> kStatusWords{{
    {"running", "Running", core::ExecutionStatus::Running},
    {"completed", "Completed", core::ExecutionStatus::Completed},
    {"failed", "Failed", core::ExecutionStatus::Failed},
    {"cancelled", "Cancelled", core::ExecutionStatus::Cancelled},
}};

// Shared by record_new and query_with_status. It only sets the Python error; the caller must still
// return nullptr itself.
void raise_invalid_status(std::string_view word) {
  frame::raise(PyExc_ValueError, "invalid status: " + frame::debug_string(word));
}

// Owned text of a str argument.
bool text_arg(PyObject* o, const char* param, std::string& out) {
  // When the conversion fails, out keeps its former content and the caller returns with the error
  // already set.
  std::string_view view;
  if (!frame::arg_str(o, param, view)) return false;
  out.assign(view);
  return true;
}

// ExecutionStatus --------------------------------------------------------------------

constexpr frame::Param kStatusParams[] = {{"kind"}};
// The count goes with kStatusParams and with frame::Args<1> in status_new; the same signature also
// feeds the class doc.
constexpr frame::Signature kStatusSig{"ExecutionStatus.__new__()", kStatusParams, 1};

// Accepts either spelling from kStatusWords, so ExecutionStatus("running") and
// ExecutionStatus("Running") hold the same value and compare equal. Other casings such as
// "RUNNING" raise ValueError.
PyObject* status_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kStatusSig, args, nargs, kwnames)) return nullptr;
  std::string_view kind;
  if (!frame::arg_str(a[0], a.name(0), kind)) return nullptr;
  auto status = parse_status_word(kind);
  if (!status) {
    // The words in this message are written out by hand, so a new row in kStatusWords calls for a
    // change here as well.
    frame::raise(PyExc_ValueError, "execution status must be 'running', 'completed', 'failed', or 'cancelled', got " +
                                       frame::debug_string(kind));
    return nullptr;
  }
  return PyExecutionStatus::create_in(type, *status);
}

// Serves both the kind attribute and str(). The shared borrow has to be taken before the value is
// read; if it is refused, the method returns nullptr without looking at the value.
PyObject* status_kind(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExecutionStatus::of(self)->borrow)) return nullptr;
  return frame::str(core::to_string(PyExecutionStatus::of(self)->value));
}

// Uses the same engine text as status_kind, so an object made from "running" prints the capital
// form "Running" inside the parentheses.
PyObject* status_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExecutionStatus::of(self)->borrow)) return nullptr;
  return frame::str("ExecutionStatus(" + frame::debug_string(core::to_string(PyExecutionStatus::of(self)->value)) +
                    ")");
}

PyGetSetDef kStatusGetSets[] = {
    frame::getter<&status_kind>("kind", "The status kind, with a capital initial (\"Running\")."),
    frame::end_of_getsets(),
};

// Equality compares the wrapped values, while hashing is switched off on purpose of the slot:
// hash(status) raises TypeError, so a status cannot be a dict key or a set member. Code that needs
// a key can use status.kind, which is a str.
PyType_Slot kStatusSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&status_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&status_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&status_kind>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyExecutionStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ExecutionRecord --------------------------------------------------------------------

constexpr frame::Param kRecordParams[] = {{"run_id"}, {"workflow_hash"}, {"status"}, {"node_count"}};
// The order of kRecordParams fixes the meaning of a[0] to a[3] in record_new, so reordering the
// table means reordering the reads there.
constexpr frame::Signature kRecordSig{"ExecutionRecord.__new__()", kRecordParams, 4};

// Fills the run ID, hash, status, node count and start time. The completion time, duration, error
// and metadata are left as core::ExecutionRecord sets them, as the constructor has no arguments
// for them.
PyObject* record_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kRecordSig, args, nargs, kwnames)) return nullptr;
  core::ExecutionRecord record;
  std::string_view status_text;
  std::uint64_t node_count = 0;
  // Every argument converts before the status word is judged.
  if (!text_arg(a[0], a.name(0), record.run_id) || !text_arg(a[1], a.name(1), record.workflow_hash) ||
      !frame::arg_str(a[2], a.name(2), status_text) || !frame::arg_u64(a[3], a.name(3), node_count)) {
    return nullptr;
  }
  // Since the conversions are done by now, a call with both an unknown status and an unconvertible
  // node count reports the node count.
  auto status = parse_status_word(status_text);
  if (!status) {
    raise_invalid_status(status_text);
    return nullptr;
  }
  record.status = *status;
  // The engine keeps counts signed; the bits round-trip and are read back unsigned.
  record.node_count = static_cast<std::int64_t>(node_count);
  // The start time is the moment of construction, taken from the clock and not from an argument.
  record.started_at = core::now_utc_timestamp();
  return PyExecutionRecord::create_in(type, std::move(record));
}

// The record getters follow one pattern: read_shared lends the engine record as a const reference,
// and the lambda makes a Python object from one field.
PyObject* rec_run_id(PyObject* self) {
  return read_shared<PyExecutionRecord>(self, [](const core::ExecutionRecord& r) { return frame::str(r.run_id); });
}
PyObject* rec_hash(PyObject* self) {
  return read_shared<PyExecutionRecord>(self,
                                        [](const core::ExecutionRecord& r) { return frame::str(r.workflow_hash); });
}
// Returns a str and not an ExecutionStatus object. The capital form, such as "Running", is also
// accepted by parse_status_word, so it can be passed on to with_status.
PyObject* rec_status(PyObject* self) {
  return read_shared<PyExecutionRecord>(
      self, [](const core::ExecutionRecord& r) { return frame::str(core::to_string(r.status)); });
}
PyObject* rec_started(PyObject* self) {
  return read_shared<PyExecutionRecord>(self, [](const core::ExecutionRecord& r) { return frame::str(r.started_at); });
}
PyObject* rec_completed(PyObject* self) {
  return read_shared<PyExecutionRecord>(
      self, [](const core::ExecutionRecord& r) { return frame::optional_str(r.completed_at); });
}
// The test is on the presence of a duration and not on its size: a run that took 0 microseconds
// gives 0, while one with no duration gives None.
PyObject* rec_duration(PyObject* self) {
  return read_shared<PyExecutionRecord>(self, [](const core::ExecutionRecord& r) {
    return r.duration_us ? PyLong_FromUnsignedLongLong(static_cast<std::uint64_t>(*r.duration_us)) : frame::none();
  });
}
// Undoes the signed storage from record_new: 18446744073709551615 is kept as -1 in the engine
// field, and the cast back to unsigned returns the number first given.
PyObject* rec_node_count(PyObject* self) {
  return read_shared<PyExecutionRecord>(self, [](const core::ExecutionRecord& r) {
    return PyLong_FromUnsignedLongLong(static_cast<std::uint64_t>(r.node_count));
  });
}
PyObject* rec_error(PyObject* self) {
  return read_shared<PyExecutionRecord>(self,
                                        [](const core::ExecutionRecord& r) { return frame::optional_str(r.error); });
}
// Builds a new dict on each read, so changing the returned dict leaves the record as it was.
PyObject* rec_metadata(PyObject* self) {
  // The return type is spelled out because the lambda returns both nullptr and a PyObject*, from
  // which the compiler cannot deduce a single type.
  return read_shared<PyExecutionRecord>(self, [](const core::ExecutionRecord& r) -> PyObject* {
    // The Ref owns the dict until release hands it to the caller; an early return therefore drops
    // the partly filled dict.
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : r.metadata) {
      Ref k = Ref::steal(frame::str(key));
      Ref v = Ref::steal(frame::str(value));
      // Both strings are checked first, because PyDict_SetItem must not be given null. It takes
      // its own references, so k and v can let go of theirs at the end of each round.
      if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

// Casts the node count to unsigned as rec_node_count does, so the printed number agrees with the
// attribute even for values above the signed range.
PyObject* record_repr(PyObject* self) {
  return read_shared<PyExecutionRecord>(self, [](const core::ExecutionRecord& r) {
    return frame::str("ExecutionRecord(run_id=" + frame::debug_string(r.run_id) +
                      ", status=" + frame::debug_string(core::to_string(r.status)) +
                      ", nodes=" + std::to_string(static_cast<std::uint64_t>(r.node_count)) + ")");
  });
}

// The nullptr beside each name leaves the attribute without a doc text.
PyGetSetDef kRecordGetSets[] = {
    frame::getter<&rec_run_id>("run_id", nullptr),          frame::getter<&rec_hash>("workflow_hash", nullptr),
    frame::getter<&rec_status>("status", nullptr),          frame::getter<&rec_started>("started_at", nullptr),
    frame::getter<&rec_completed>("completed_at", nullptr), frame::getter<&rec_duration>("duration_us", nullptr),
    frame::getter<&rec_node_count>("node_count", nullptr),  frame::getter<&rec_error>("error", nullptr),
    frame::getter<&rec_metadata>("metadata", nullptr),      frame::end_of_getsets(),
};

PyType_Slot kRecordSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&record_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

// ExecutionQuery ---------------------------------------------------------------------

constexpr frame::Signature kQuerySig{"ExecutionQuery.__new__()", {}, 0};

// Takes no arguments; filters are added afterwards through the with_ methods, and the limit starts
// at the default of core::ExecutionQuery.
PyObject* query_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kQuerySig, args, nargs, kwnames)) return nullptr;
  return PyExecutionQuery::create_in(type, core::ExecutionQuery{});
}

// A copy of the query with one field changed by `change`.
template <class F>
PyObject* with_changed(const core::ExecutionQuery& query, F change) {
  // The copy is changed, never the source, so a base query can be reused: after base =
  // ExecutionQuery().with_limit(10), base.with_status("failed") yields a second query and base
  // still has no status filter. The result is made with create, which is not told the type of
  // self, unlike create_in in query_new.
  core::ExecutionQuery next = query;
  change(next);
  return PyExecutionQuery::create(std::move(next));
}

// A builder whose one argument is a text stored unchanged in `field`.
PyObject* with_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    const frame::Signature& sig, std::optional<std::string> core::ExecutionQuery::*field) {
  // The signature passed in must have exactly one parameter, as MethodCall is sized for one and
  // the name is read from params[0].
  frame::MethodCall<PyExecutionQuery, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string text;
  if (!text_arg(call[0], sig.params[0].name, text)) return nullptr;
  // Assigning replaces an earlier value: with_since("a").with_since("b") keeps only "b". The text
  // is moved, which is fine because with_changed runs the lambda once.
  return with_changed(call.value(), [&](core::ExecutionQuery& q) { q.*field = std::move(text); });
}

constexpr frame::Param kSinceParams[] = {{"since"}};
constexpr frame::Signature kSinceSig{"ExecutionQuery.with_since()", kSinceParams, 1};
constexpr frame::Param kUntilParams[] = {{"until"}};
constexpr frame::Signature kUntilSig{"ExecutionQuery.with_until()", kUntilParams, 1};
// The keyword is hash although the method and the engine field say workflow_hash, so a keyword
// call reads with_workflow_hash(hash=...).
constexpr frame::Param kHashParams[] = {{"hash"}};
constexpr frame::Signature kHashSig{"ExecutionQuery.with_workflow_hash()", kHashParams, 1};

// The three text builders differ only in the signature and the member pointer they pass. The
// fields share one type, so the compiler would not notice if since and until were swapped.
PyObject* query_with_since(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_text(self, args, nargs, kwnames, kSinceSig, &core::ExecutionQuery::since);
}
PyObject* query_with_until(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_text(self, args, nargs, kwnames, kUntilSig, &core::ExecutionQuery::until);
}
PyObject* query_with_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_text(self, args, nargs, kwnames, kHashSig, &core::ExecutionQuery::workflow_hash);
}

constexpr frame::Param kWithStatusParams[] = {{"status"}};
constexpr frame::Signature kWithStatusSig{"ExecutionQuery.with_status()", kWithStatusParams, 1};

// Cannot go through with_text, because the field holds an engine status and not text. An unknown
// word raises ValueError before any copy of the query is made.
PyObject* query_with_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExecutionQuery, 1> call;
  if (!call.begin(kWithStatusSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view word;
  if (!frame::arg_str(call[0], call.name(0), word)) return nullptr;
  auto status = parse_status_word(word);
  if (!status) {
    raise_invalid_status(word);
    return nullptr;
  }
  return with_changed(call.value(), [&](core::ExecutionQuery& q) { q.status = *status; });
}

constexpr frame::Param kWithLimitParams[] = {{"limit"}};
constexpr frame::Signature kWithLimitSig{"ExecutionQuery.with_limit()", kWithLimitParams, 1};

// Stores the number as given, with no special case for 0, and replaces any limit set earlier in
// the chain.
PyObject* query_with_limit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExecutionQuery, 1> call;
  if (!call.begin(kWithLimitSig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t limit = 0;
  if (!frame::arg_u64(call[0], call.name(0), limit)) return nullptr;
  return with_changed(call.value(), [&](core::ExecutionQuery& q) { q.limit = static_cast<std::size_t>(limit); });
}

// Prints the limit alone, so queries with different filters but equal limits look the same.
PyObject* query_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyExecutionQuery::of(self)->borrow)) return nullptr;
  return frame::str("ExecutionQuery(limit=" + std::to_string(PyExecutionQuery::of(self)->value.limit) + ")");
}

// These entries pass the Signature objects that the builders parse with, so a parameter is renamed
// in its kParams table and not in a handwritten text.
PyMethodDef kQueryMethods[] = {
    frame::method<&query_with_status>("with_status", kWithStatusSig, "Filter by execution status."),
    frame::method<&query_with_since>("with_since", kSinceSig, "Filter by start time lower bound (ISO 8601 string)."),
    frame::method<&query_with_until>("with_until", kUntilSig, "Filter by start time upper bound (ISO 8601 string)."),
    frame::method<&query_with_limit>("with_limit", kWithLimitSig, "Set the maximum number of results."),
    frame::method<&query_with_hash>("with_workflow_hash", kHashSig, "Filter by workflow hash."),
    frame::end_of_methods(),
};

PyType_Slot kQuerySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&query_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&query_repr>)},
    {0, nullptr},
};

}  // namespace

// Compares exactly, with no trimming or case folding: "failed" and "Failed" match the third row,
// while "FAILED" and " failed" give nullopt. It sets no Python error, so each caller raises its
// own. It stands outside the unnamed namespace, which gives it external linkage.
std::optional<core::ExecutionStatus> parse_status_word(std::string_view word) noexcept {
  for (const auto& w : kStatusWords) {
    if (word == w.lower || word == w.capital) return w.status;
  }
  return std::nullopt;
}

// Has attributes but no methods, so the third field is null; comparison and hashing come from
// kStatusSlots.
frame::ClassSpec ExecutionStatusClass::spec() {
  return {"builtins.ExecutionStatus",
          frame::class_doc("ExecutionStatus", kStatusSig,
                           "Status of a workflow execution.\n\nVariants: \"running\", \"completed\", \"failed\", "
                           "\"cancelled\".\n\nExample:\n\n```python\nstatus = ExecutionStatus(\"running\")\nassert "
                           "status.kind == \"Running\"\n```"),
          nullptr, kStatusGetSets, kStatusSlots};
}

frame::ClassSpec ExecutionRecordClass::spec() {
  return {"builtins.ExecutionRecord",
          frame::class_doc(
              "ExecutionRecord", kRecordSig,
              "A record of a single workflow execution.\n\nArgs:\n    run_id: Unique run ID.\n    workflow_hash: Hash "
              "of the workflow definition.\n    status: Execution status string.\n    node_count: Number of nodes in "
              "the workflow.\n\nExample:\n\n```python\nrecord = ExecutionRecord(\"run-001\", \"abc123\", \"running\", "
              "5)\nassert record.run_id == \"run-001\"\n```"),
          nullptr, kRecordGetSets, kRecordSlots};
}

// The reverse of the other two classes: methods but no attributes, so Python code can set filters
// yet cannot read them back from a query.
frame::ClassSpec ExecutionQueryClass::spec() {
  return {"builtins.ExecutionQuery",
          frame::class_doc("ExecutionQuery", kQuerySig,
                           "Query parameters for searching execution records.\n\nAll fields are optional filters "
                           "(logical AND). An empty query matches all.\n\nExample:\n\n```python\nquery = "
                           "ExecutionQuery().with_status(\"failed\").with_limit(10)\n```"),
          kQueryMethods, nullptr, kQuerySlots};
}

// Adds the classes from left to right and stops at the first failure, so a failed ExecutionRecord
// leaves ExecutionStatus already added and ExecutionQuery untried.
bool add_execution_classes(PyObject* module) {
  return frame::add_class<ExecutionStatusClass>(module) && frame::add_class<ExecutionRecordClass>(module) &&
         frame::add_class<ExecutionQueryClass>(module);
}

}  // namespace quorvel::python

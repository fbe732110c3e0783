// DeadLetterEntry, an immutable failed-run record (the queues that hold
// them are in stores/dead_letter_queue.cpp).
#include "core_types/dead_letter.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/store_api/records.hpp"
#include "core_types/core_types.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

using frame::read_shared;

// DeadLetterEntry --------------------------------------------------------------------

constexpr frame::Param kEntryParams[] = {{"run_id"}, {"workflow_hash"}, {"error"}};
// The count must equal the length of kEntryParams and the size of frame::Args in entry_new. Adding
// a fourth parameter means changing all three, plus the argument text in
// DeadLetterEntryClass::spec, which builds the class doc from this same signature.
constexpr frame::Signature kEntrySig{"DeadLetterEntry.__new__()", kEntryParams, 3};

// Converts all three arguments before it builds the record, so a bad argument returns nullptr with
// no half-made entry behind it. The id and the retry count are not touched here and keep the
// defaults of core::DeadLetterEntry.
PyObject* entry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kEntrySig, args, nargs, kwnames)) return nullptr;
  std::string_view run_id, hash, error;
  // The chain stops at the first argument that fails to convert, so a call with several bad
  // arguments reports the leftmost one.
  if (!frame::arg_str(a[0], a.name(0), run_id) || !frame::arg_str(a[1], a.name(1), hash) ||
      !frame::arg_str(a[2], a.name(2), error)) {
    return nullptr;
  }
  core::DeadLetterEntry entry;
  // The views do not own their characters; assign copies them, so the entry does not depend on the
  // Python strings once the call returns.
  entry.run_id.assign(run_id);
  entry.workflow_hash.assign(hash);
  entry.error.assign(error);
  // The time is that of construction, not one given by the caller: an entry built a minute after
  // the run failed carries the later time.
  entry.failed_at = core::now_utc_timestamp();
  return PyDeadLetterEntry::create_in(type, std::move(entry));
}

// The getters down to entry_retries share one shape: read_shared passes the lambda a const
// reference to the engine record, and the lambda builds a Python object from one field.
PyObject* entry_id(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self, [](const core::DeadLetterEntry& e) { return frame::str(e.id); });
}
PyObject* entry_run_id(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self, [](const core::DeadLetterEntry& e) { return frame::str(e.run_id); });
}
PyObject* entry_hash(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self,
                                        [](const core::DeadLetterEntry& e) { return frame::str(e.workflow_hash); });
}
PyObject* entry_error(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self, [](const core::DeadLetterEntry& e) { return frame::str(e.error); });
}
PyObject* entry_failed_at(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self, [](const core::DeadLetterEntry& e) { return frame::str(e.failed_at); });
}
// The count passes through a C long, which has 32 bits on Windows, so widening the engine field
// would call for another conversion here.
PyObject* entry_retries(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self,
                                        [](const core::DeadLetterEntry& e) { return PyLong_FromLong(e.retry_count); });
}

// Shows the run, the error and the retry count only; two entries that differ just in id, hash or
// time print the same.
PyObject* entry_repr(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self, [](const core::DeadLetterEntry& e) {
    return frame::str("DeadLetterEntry(run_id=" + frame::debug_string(e.run_id) +
                      ", error=" + frame::debug_string(e.error) + ", retries=" + std::to_string(e.retry_count) + ")");
  });
}

// CPython reads such a table up to its closing entry, so new getters go above end_of_getsets.
PyGetSetDef kEntryGetSets[] = {
    frame::getter<&entry_id>("id", "The entry ID, assigned by the queue on push (empty before)."),
    frame::getter<&entry_run_id>("run_id", "The run ID of the failed execution."),
    frame::getter<&entry_hash>("workflow_hash", "The workflow definition hash."),
    frame::getter<&entry_error>("error", "The error message."),
    frame::getter<&entry_failed_at>("failed_at", "ISO 8601 timestamp of when the execution failed."),
    frame::getter<&entry_retries>("retry_count", "The number of retries so far."),
    frame::end_of_getsets(),
};

PyType_Slot kEntrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&entry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&entry_repr>)},
    {0, nullptr},
};

}  // namespace

// The third field is the method table and the fourth the attribute table; this class has
// attributes but no methods, hence the nullptr.
frame::ClassSpec DeadLetterEntryClass::spec() {
  return {
      "builtins.DeadLetterEntry",
      frame::class_doc("DeadLetterEntry", kEntrySig,
                       "A single entry in the dead letter queue representing a failed execution.\n\nArgs:\n    run_id: "
                       "The run ID of the failed execution.\n    workflow_hash: The workflow definition hash.\n    "
                       "error: The error message.\n\nExample:\n\n```python\nentry = DeadLetterEntry(\"run-123\", "
                       "\"abc123\", \"node 'transform' failed\")\nassert entry.retry_count == 0\n```"),
      nullptr, kEntryGetSets, kEntrySlots};
}

// If the entry class cannot be added, && skips the queue class and the error from the first step
// reaches the caller.
bool add_dead_letter_classes(PyObject* module) {
  return frame::add_class<DeadLetterEntryClass>(module) && add_in_memory_dlq_class(module);
}

}  // namespace quorvel::python

// DeadLetterEntry (an immutable failed-run record) and InMemoryDlq (the
// engine's bounded in-memory queue, run on the shared core runtime with the
// interpreter lock released).
#include "core_types/dead_letter.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/store_api/records.hpp"
#include "bridge/call.hpp"
#include "core_types/core_types.hpp"
#include "core_types/record_codecs.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"

namespace quorvel::python {

namespace {

using frame::read_shared;

using Queue = stores::InMemoryDeadLetterQueue;

struct DlqClass {
  using Value = std::shared_ptr<Queue>;
  static constexpr const char* kName = "InMemoryDlq";
  static frame::ClassSpec spec();
};
using PyDlq = frame::Class<DlqClass>;

// Every method is one call of an in-memory store, which never waits: run on
// the calling thread; holding the store, so Ctrl-C may leave it to finish.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Core), bridge::Interrupted::leave};

// DeadLetterEntry --------------------------------------------------------------------

constexpr frame::Param kEntryParams[] = {{"run_id"}, {"workflow_hash"}, {"error"}};
constexpr frame::Signature kEntrySig{"DeadLetterEntry.__new__()", kEntryParams, 3};

PyObject* entry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kEntrySig, args, nargs, kwnames)) return nullptr;
  std::string_view run_id, hash, error;
  if (!frame::arg_str(a[0], "run_id", run_id) || !frame::arg_str(a[1], "workflow_hash", hash) ||
      !frame::arg_str(a[2], "error", error)) {
    return nullptr;
  }
  core::DeadLetterEntry entry;
  entry.run_id.assign(run_id);
  entry.workflow_hash.assign(hash);
  entry.error.assign(error);
  entry.failed_at = core::now_utc_timestamp();
  return PyDeadLetterEntry::create_in(type, std::move(entry));
}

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
PyObject* entry_retries(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self,
                                        [](const core::DeadLetterEntry& e) { return PyLong_FromLong(e.retry_count); });
}

PyObject* entry_repr(PyObject* self) {
  return read_shared<PyDeadLetterEntry>(self, [](const core::DeadLetterEntry& e) {
    return frame::str("DeadLetterEntry(run_id=" + frame::debug_string(e.run_id) +
                      ", error=" + frame::debug_string(e.error) + ", retries=" + std::to_string(e.retry_count) + ")");
  });
}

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

// InMemoryDlq ------------------------------------------------------------------------

constexpr frame::Param kDlqParams[] = {{"capacity", /*required=*/false}};
constexpr frame::Signature kDlqSig{"InMemoryDlq.__new__()", kDlqParams, 1};

PyObject* dlq_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDlqSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t capacity = Queue::kDefaultCapacity;
  if (a[0] != nullptr && !frame::arg_u64(a[0], "capacity", capacity)) return nullptr;
  return PyDlq::create_in(type, std::make_shared<Queue>(static_cast<std::size_t>(capacity)));
}

constexpr frame::Param kPushParams[] = {{"entry"}};
constexpr frame::Signature kPushSig{"InMemoryDlq.push()", kPushParams, 1};

PyObject* dlq_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq, 1> call;
  if (!call.begin(kPushSig, self, args, nargs, kwnames)) return nullptr;
  auto entry = extract_dead_letter_entry_arg(call[0], "entry");
  if (!entry) return nullptr;
  return outcome_to_py(bridge::call_holding(kCalls, call.value(), [&](Queue& q) { return q.push(std::move(*entry)); }),
                       frame::none);
}

constexpr frame::Signature kPopSig{"InMemoryDlq.pop()", {}, 0};

PyObject* dlq_pop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq> call;
  if (!call.begin(kPopSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call_holding(kCalls, call.value(), [](Queue& q) { return q.pop(); }),
                       &found_dead_letter_entry_to_py);
}

constexpr frame::Param kPeekParams[] = {{"limit"}};
constexpr frame::Signature kPeekSig{"InMemoryDlq.peek()", kPeekParams, 1};

PyObject* dlq_peek(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq, 1> call;
  if (!call.begin(kPeekSig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t limit = 0;
  if (!frame::arg_u64(call[0], "limit", limit)) return nullptr;
  return outcome_to_py(
      bridge::call_holding(kCalls, call.value(), [&](Queue& q) { return q.peek(static_cast<std::size_t>(limit)); }),
      &dead_letter_entries_to_pylist);
}

// The queue's count from the outcome of its len(), as len, __len__ and
// __repr__ read it; nullopt with the error set.
template <class Outcome>
std::optional<std::size_t> count_from(Outcome outcome) {
  if (!outcome) return std::nullopt;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, outcome->error().to_string());
    return std::nullopt;
  }
  return **outcome;
}

std::optional<std::size_t> count_of(PyObject* self) {
  return count_from(bridge::call_on_held<PyDlq>(kCalls, self, [](Queue& q) { return q.len(); }));
}

constexpr frame::Signature kLenSig{"InMemoryDlq.len()", {}, 0};

PyObject* dlq_len(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq> call;
  if (!call.begin(kLenSig, self, args, nargs, kwnames)) return nullptr;
  auto n = count_from(bridge::call_holding(kCalls, call.value(), [](Queue& q) { return q.len(); }));
  return n ? PyLong_FromSize_t(*n) : nullptr;
}

constexpr frame::Signature kIsEmptySig{"InMemoryDlq.is_empty()", {}, 0};

PyObject* dlq_is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq> call;
  if (!call.begin(kIsEmptySig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call_holding(kCalls, call.value(), [](Queue& q) { return q.is_empty(); }),
                       &frame::boolean);
}

constexpr frame::Param kRemoveParams[] = {{"id"}};
constexpr frame::Signature kRemoveSig{"InMemoryDlq.remove()", kRemoveParams, 1};

PyObject* dlq_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq, 1> call;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], "id", id)) return nullptr;
  return outcome_to_py(bridge::call_holding(kCalls, call.value(), [&](Queue& q) { return q.remove(std::string(id)); }),
                       &found_dead_letter_entry_to_py);
}

Py_ssize_t dlq_length(PyObject* self) {
  auto n = count_of(self);
  return n ? static_cast<Py_ssize_t>(*n) : -1;
}

PyObject* dlq_repr(PyObject* self) {
  auto n = count_of(self);
  return n ? frame::str("InMemoryDlq(entries=" + std::to_string(*n) + ")") : nullptr;
}

PyMethodDef kDlqMethods[] = {
    frame::method<&dlq_push>("push", "push($self, entry)\n--\n\nPush a failed execution entry onto the queue."),
    frame::method<&dlq_pop>("pop", "pop($self)\n--\n\nPop the oldest entry. Returns None if empty."),
    frame::method<&dlq_peek>("peek",
                             "peek($self, limit)\n--\n\nPeek at up to ``limit`` entries without removing them."),
    frame::method<&dlq_len>("len", "len($self)\n--\n\nReturns the number of entries in the queue."),
    frame::method<&dlq_is_empty>("is_empty", "is_empty($self)\n--\n\nReturns True if the queue is empty."),
    frame::method<&dlq_remove>("remove",
                               "remove($self, id)\n--\n\nRemove an entry by its ID. Returns None if not found."),
    frame::end_of_methods(),
};

PyType_Slot kDlqSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&dlq_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&dlq_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&dlq_length>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec DeadLetterEntryClass::spec() {
  return {"builtins.DeadLetterEntry",
          "DeadLetterEntry(run_id, workflow_hash, error)\n--\n\nA single entry in the dead letter queue representing a "
          "failed execution.\n\nArgs:\n    run_id: The run ID of the failed execution.\n    workflow_hash: The "
          "workflow definition hash.\n    error: The error message.\n\nExample:\n\n```python\nentry = "
          "DeadLetterEntry(\"run-123\", \"abc123\", \"node 'transform' failed\")\nassert entry.retry_count == 0\n```",
          nullptr, kEntryGetSets, kEntrySlots};
}

frame::ClassSpec DlqClass::spec() {
  return {"builtins.InMemoryDlq",
          "InMemoryDlq(capacity=1000)\n--\n\nIn-memory, bounded dead letter queue.\n\nArgs:\n    capacity: Maximum "
          "number of entries (default 1000).\n\nExample:\n\n```python\ndlq = InMemoryDlq(100)\nentry = "
          "DeadLetterEntry(\"run-1\", \"hash\", \"failed\")\ndlq.push(entry)\nassert dlq.len() == 1\n```",
          kDlqMethods, nullptr, kDlqSlots};
}

bool add_dead_letter_classes(PyObject* module) {
  return frame::add_class<DeadLetterEntryClass>(module) && frame::add_class<DlqClass>(module);
}

}  // namespace quorvel::python

// PostgresDlq: the dead-letter queue in the shared `_quorvel_dlq` table
// behind a pool of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/sql/pool.hpp"
#include "core_types/record_codecs.hpp"
#include "durable/durable.hpp"
#include "frame/method_call.hpp"
#include "stores/dead_letter/dead_letter_queue_sql.hpp"

namespace quorvel::python::durable {

namespace {

struct PostgresDlqClass {
  using Value = std::shared_ptr<stores::PostgresDlq>;
  static constexpr const char* kName = "PostgresDlq";
  static frame::ClassSpec spec();
};
using PyDlq = frame::Class<PostgresDlqClass>;

// Every method is one store call on the calling thread (the durability
// runtime where this thread cannot drive its loop); the operation uses the
// store the caller holds, so Ctrl-C waits for its end.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Durable), bridge::Interrupted::finish};

constexpr frame::Param kNewParams[] = {{"database_url"}, {"capacity", false}};
constexpr frame::Signature kNewSig{"PostgresDlq.__new__()", kNewParams, 2};
constexpr frame::Param kEntryParam[] = {{"entry"}};
constexpr frame::Signature kPushSig{"PostgresDlq.push()", kEntryParam, 1};
constexpr frame::Signature kPopSig{"PostgresDlq.pop()", {}, 0};
constexpr frame::Param kLimitParam[] = {{"limit"}};
constexpr frame::Signature kPeekSig{"PostgresDlq.peek()", kLimitParam, 1};
constexpr frame::Signature kListSig{"PostgresDlq.list()", kLimitParam, 1};
constexpr frame::Signature kLenSig{"PostgresDlq.len()", {}, 0};
constexpr frame::Signature kIsEmptySig{"PostgresDlq.is_empty()", {}, 0};
constexpr frame::Param kIdParam[] = {{"id"}};
constexpr frame::Signature kRemoveSig{"PostgresDlq.remove()", kIdParam, 1};

PyObject* dlq_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  if (!frame::arg_str(a[0], "database_url", url)) return nullptr;
  std::uint64_t capacity = stores::PostgresDlq::kDefaultCapacity;
  if (a[1] != nullptr && !frame::arg_u64(a[1], "capacity", capacity)) return nullptr;
  return construct_pool_store<PyDlq>(
      type, url,
      [capacity](std::shared_ptr<common::sql::Pool> pool) {
        return std::make_shared<stores::PostgresDlq>(std::move(pool), static_cast<std::size_t>(capacity));
      },
      [](const std::string& text) { return core::DlqError::other(text).to_string(); });
}

PyObject* dlq_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq, 1> call;
  if (!call.begin(kPushSig, self, args, nargs, kwnames)) return nullptr;
  auto entry = extract_dead_letter_entry_arg(call[0], "entry");
  if (!entry) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->push(std::move(*entry))), frame::none);
}

PyObject* dlq_pop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq> call;
  if (!call.begin(kPopSig, self, args, nargs, kwnames)) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->pop()), &found_dead_letter_entry_to_py);
}

PyObject* peek_with(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  frame::MethodCall<PyDlq, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t limit = 0;
  if (!frame::arg_u64(call[0], "limit", limit)) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->peek(static_cast<std::size_t>(limit))),
                       &dead_letter_entries_to_pylist);
}

PyObject* dlq_peek(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return peek_with(kPeekSig, self, args, nargs, kwnames);
}

PyObject* dlq_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return peek_with(kListSig, self, args, nargs, kwnames);
}

PyObject* dlq_len(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq> call;
  if (!call.begin(kLenSig, self, args, nargs, kwnames)) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->len()), [](std::size_t n) { return PyLong_FromSize_t(n); });
}

PyObject* dlq_is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq> call;
  if (!call.begin(kIsEmptySig, self, args, nargs, kwnames)) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->is_empty()), &frame::boolean);
}

PyObject* dlq_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDlq, 1> call;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], "id", id)) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->remove(std::string(id))), &found_dead_letter_entry_to_py);
}

PyObject* dlq_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyDlq::of(self)->borrow)) return nullptr;
  return frame::str("PostgresDlq(...)");
}

PyMethodDef kMethods[] = {
    frame::method<&dlq_push>("push", "push($self, entry)\n--\n\n"),
    frame::method<&dlq_pop>("pop", "pop($self)\n--\n\n"),
    frame::method<&dlq_peek>("peek", "peek($self, limit)\n--\n\n"),
    frame::method<&dlq_list>("list",
                             "list($self, limit)\n--\n\nAlias for peek, provided for dashboard API compatibility."),
    frame::method<&dlq_len>("len", "len($self)\n--\n\n"),
    frame::method<&dlq_is_empty>("is_empty", "is_empty($self)\n--\n\n"),
    frame::method<&dlq_remove>("remove", "remove($self, id)\n--\n\n"),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&dlq_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&dlq_repr>)},
    {0, nullptr},
};

frame::ClassSpec PostgresDlqClass::spec() {
  return {"builtins.PostgresDlq",
          "PostgresDlq(database_url, capacity=1000)\n--\n\n"
          "Dead letter queue backed by PostgreSQL or SQLite.\n\n"
          "Stores failed workflow executions for later inspection or retry.\n"
          "FIFO ordering is maintained via the `created_at` column.\n\n"
          "Args:\n"
          "    database_url: Connection string.\n"
          "    capacity: Maximum number of entries (soft limit, default 1000).\n\n"
          "Raises:\n"
          "    RuntimeError: If the pool cannot connect or the schema cannot be initialised.\n\n"
          "Example:\n\n"
          "```python\n"
          "dlq = PostgresDlq(\"postgresql://user:pass@localhost/quorvel\", capacity=500)\n"
          "dlq.push(DeadLetterEntry(\"run-001\", \"abc123\", \"node failed\"))\n"
          "entry = dlq.pop()\n"
          "```",
          kMethods, nullptr, kSlots};
}

}  // namespace

bool add_postgres_dlq_class(PyObject* module) { return frame::add_class<PostgresDlqClass>(module); }

}  // namespace quorvel::python::durable

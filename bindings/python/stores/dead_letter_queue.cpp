// The Python dead-letter-queue classes, one method set over every back end
// of core::DeadLetterQueue: InMemoryDlq (the engine's bounded in-memory
// queue) and PostgresDlq (the shared `_quorvel_dlq` table behind a pool of
// its own). A back end is a row: its class, call policy, constructor, repr,
// extra slots and documentation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "common/sql/pool.hpp"
#include "core_types/core_types.hpp"
#include "core_types/dead_letter.hpp"
#include "core_types/record_codecs.hpp"
#include "durable/durable.hpp"
#include "frame/method_call.hpp"
#include "stores/dead_letter/dead_letter_queue_sql.hpp"
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"

namespace quorvel::python {

namespace {

using core::DeadLetterQueue;

// The full names of one class's methods ("InMemoryDlq.push()", ...).
struct DlqSignatures {
  static constexpr frame::Param kEntryParam[] = {{"entry"}};
  static constexpr frame::Param kLimitParam[] = {{"limit"}};
  static constexpr frame::Param kIdParam[] = {{"id"}};

  frame::Signature push, pop, peek, list, len, is_empty, remove;

  static constexpr DlqSignatures named(const char* push, const char* pop, const char* peek, const char* list,
                                       const char* len, const char* is_empty, const char* remove) {
    return {{push, kEntryParam, 1}, {pop, {}, 0},          {peek, kLimitParam, 1}, {list, kLimitParam, 1},
            {len, {}, 0},           {is_empty, {}, 0},     {remove, kIdParam, 1}};
  }
};

// The methods of class `Py`, whose value is a shared_ptr to a queue; each is
// one queue operation run as `Calls` says, with the queue held until it ends.
template <class Py, const bridge::Policy& Calls, const DlqSignatures& S>
struct Methods {
  static PyObject* push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.push, self, args, nargs, kwnames)) return nullptr;
    auto entry = extract_dead_letter_entry_arg(call[0], "entry");
    if (!entry) return nullptr;
    return outcome_to_py(
        bridge::call_holding(Calls, call.value(), [&](DeadLetterQueue& q) { return q.push(std::move(*entry)); }),
        frame::none);
  }

  static PyObject* pop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py> call;
    if (!call.begin(S.pop, self, args, nargs, kwnames)) return nullptr;
    return outcome_to_py(bridge::call_holding(Calls, call.value(), [](DeadLetterQueue& q) { return q.pop(); }),
                         &found_dead_letter_entry_to_py);
  }

  static PyObject* peek_as(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
    std::uint64_t limit = 0;
    if (!frame::arg_u64(call[0], "limit", limit)) return nullptr;
    return outcome_to_py(bridge::call_holding(Calls, call.value(),
                                              [&](DeadLetterQueue& q) { return q.peek(static_cast<std::size_t>(limit)); }),
                         &dead_letter_entries_to_pylist);
  }

  static PyObject* peek(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return peek_as(S.peek, self, args, nargs, kwnames);
  }

  static PyObject* list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return peek_as(S.list, self, args, nargs, kwnames);
  }

  static PyObject* len(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py> call;
    if (!call.begin(S.len, self, args, nargs, kwnames)) return nullptr;
    return outcome_to_py(bridge::call_holding(Calls, call.value(), [](DeadLetterQueue& q) { return q.len(); }),
                         [](std::size_t n) { return PyLong_FromSize_t(n); });
  }

  static PyObject* is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py> call;
    if (!call.begin(S.is_empty, self, args, nargs, kwnames)) return nullptr;
    return outcome_to_py(bridge::call_holding(Calls, call.value(), [](DeadLetterQueue& q) { return q.is_empty(); }),
                         &frame::boolean);
  }

  static PyObject* remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.remove, self, args, nargs, kwnames)) return nullptr;
    std::string_view id;
    if (!frame::arg_str(call[0], "id", id)) return nullptr;
    return outcome_to_py(
        bridge::call_holding(Calls, call.value(), [&](DeadLetterQueue& q) { return q.remove(std::string(id)); }),
        &found_dead_letter_entry_to_py);
  }

  // The queue's length for __len__ and __repr__: nullopt with the error set.
  static std::optional<std::size_t> count_of(PyObject* self) {
    auto outcome = bridge::call_on_held<Py>(Calls, self, [](DeadLetterQueue& q) { return q.len(); });
    if (!outcome) return std::nullopt;
    if (!*outcome) {
      frame::raise(PyExc_RuntimeError, outcome->error().to_string());
      return std::nullopt;
    }
    return **outcome;
  }
};

// ---------------------------------------------------------------------------
// InMemoryDlq

using MemoryQueue = stores::InMemoryDeadLetterQueue;

struct MemoryDlqClass {
  using Value = std::shared_ptr<MemoryQueue>;
  static constexpr const char* kName = "InMemoryDlq";
  static frame::ClassSpec spec();
};
using PyMemoryDlq = frame::Class<MemoryDlqClass>;

// Every method is one call of an in-memory store, which never waits: run on
// the calling thread; holding the store, so Ctrl-C may leave it to finish.
constexpr bridge::Policy kMemoryCalls{bridge::here(ProcessRuntime::Core), bridge::Interrupted::leave};
constexpr auto kMemorySigs =
    DlqSignatures::named("InMemoryDlq.push()", "InMemoryDlq.pop()", "InMemoryDlq.peek()", "InMemoryDlq.list()",
                         "InMemoryDlq.len()", "InMemoryDlq.is_empty()", "InMemoryDlq.remove()");
using MemoryMethods = Methods<PyMemoryDlq, kMemoryCalls, kMemorySigs>;

constexpr frame::Param kMemoryNewParams[] = {{"capacity", false, "1000"}};
constexpr frame::Signature kMemoryNewSig{"InMemoryDlq.__new__()", kMemoryNewParams, 1};

PyObject* memory_dlq_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kMemoryNewSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t capacity = MemoryQueue::kDefaultCapacity;
  if (a[0] != nullptr && !frame::arg_u64(a[0], "capacity", capacity)) return nullptr;
  return PyMemoryDlq::create_in(type, std::make_shared<MemoryQueue>(static_cast<std::size_t>(capacity)));
}

PyObject* memory_dlq_repr(PyObject* self) {
  auto n = MemoryMethods::count_of(self);
  return n ? frame::str("InMemoryDlq(entries=" + std::to_string(*n) + ")") : nullptr;
}

Py_ssize_t memory_dlq_length(PyObject* self) {
  auto n = MemoryMethods::count_of(self);
  return n ? static_cast<Py_ssize_t>(*n) : -1;
}

PyMethodDef kMemoryMethods[] = {
    frame::method<&MemoryMethods::push>("push", kMemorySigs.push, "Push a failed execution entry onto the queue."),
    frame::method<&MemoryMethods::pop>("pop", kMemorySigs.pop, "Pop the oldest entry. Returns None if empty."),
    frame::method<&MemoryMethods::peek>("peek", kMemorySigs.peek,
                                        "Peek at up to ``limit`` entries without removing them."),
    frame::method<&MemoryMethods::len>("len", kMemorySigs.len, "Returns the number of entries in the queue."),
    frame::method<&MemoryMethods::is_empty>("is_empty", kMemorySigs.is_empty, "Returns True if the queue is empty."),
    frame::method<&MemoryMethods::remove>("remove", kMemorySigs.remove,
                                          "Remove an entry by its ID. Returns None if not found."),
    frame::end_of_methods(),
};

PyType_Slot kMemorySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&memory_dlq_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&memory_dlq_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&memory_dlq_length>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// PostgresDlq

using SqlQueue = stores::PostgresDlq;

struct SqlDlqClass {
  using Value = std::shared_ptr<SqlQueue>;
  static constexpr const char* kName = "PostgresDlq";
  static frame::ClassSpec spec();
};
using PySqlDlq = frame::Class<SqlDlqClass>;

// Every method is one store call on the calling thread (the durability
// runtime where this thread cannot drive its loop); the operation uses the
// store the caller holds, so Ctrl-C waits for its end.
constexpr bridge::Policy kSqlCalls{bridge::here(ProcessRuntime::Durable), bridge::Interrupted::finish};
constexpr auto kSqlSigs =
    DlqSignatures::named("PostgresDlq.push()", "PostgresDlq.pop()", "PostgresDlq.peek()", "PostgresDlq.list()",
                         "PostgresDlq.len()", "PostgresDlq.is_empty()", "PostgresDlq.remove()");
using SqlMethods = Methods<PySqlDlq, kSqlCalls, kSqlSigs>;

constexpr frame::Param kSqlNewParams[] = {{"database_url"}, {"capacity", false, "1000"}};
constexpr frame::Signature kSqlNewSig{"PostgresDlq.__new__()", kSqlNewParams, 2};

PyObject* sql_dlq_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kSqlNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  std::uint64_t capacity = SqlQueue::kDefaultCapacity;
  if (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), capacity)) return nullptr;
  return durable::construct_pool_store<PySqlDlq>(
      type, url,
      [capacity](std::shared_ptr<common::sql::Pool> pool) {
        return std::make_shared<SqlQueue>(std::move(pool), static_cast<std::size_t>(capacity));
      },
      [](const std::string& text) { return core::DlqError::other(text).to_string(); });
}

PyObject* sql_dlq_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PySqlDlq::of(self)->borrow)) return nullptr;
  return frame::str("PostgresDlq(...)");
}

PyMethodDef kSqlMethods[] = {
    frame::method<&SqlMethods::push>("push", kSqlSigs.push, ""),
    frame::method<&SqlMethods::pop>("pop", kSqlSigs.pop, ""),
    frame::method<&SqlMethods::peek>("peek", kSqlSigs.peek, ""),
    frame::method<&SqlMethods::list>("list", kSqlSigs.list,
                                     "Alias for peek, provided for dashboard API compatibility."),
    frame::method<&SqlMethods::len>("len", kSqlSigs.len, ""),
    frame::method<&SqlMethods::is_empty>("is_empty", kSqlSigs.is_empty, ""),
    frame::method<&SqlMethods::remove>("remove", kSqlSigs.remove, ""),
    frame::end_of_methods(),
};

PyType_Slot kSqlSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&sql_dlq_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&sql_dlq_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec MemoryDlqClass::spec() {
  return {
      "builtins.InMemoryDlq",
      frame::class_doc("InMemoryDlq", kMemoryNewSig,
                       "In-memory, bounded dead letter queue.\n\nArgs:\n    capacity: Maximum number of entries "
                       "(default 1000).\n\nExample:\n\n```python\ndlq = InMemoryDlq(100)\nentry = "
                       "DeadLetterEntry(\"run-1\", \"hash\", \"failed\")\ndlq.push(entry)\nassert dlq.len() == 1\n```"),
      kMemoryMethods, nullptr, kMemorySlots};
}

frame::ClassSpec SqlDlqClass::spec() {
  return {
      "builtins.PostgresDlq",
      frame::class_doc(
          "PostgresDlq", kSqlNewSig,
          "Dead letter queue backed by PostgreSQL or SQLite.\n\nStores failed workflow executions for later inspection "
          "or retry.\nFIFO ordering is maintained via the `created_at` column.\n\nArgs:\n    database_url: Connection "
          "string.\n    capacity: Maximum number of entries (soft limit, default 1000).\n\nRaises:\n    RuntimeError: "
          "If the pool cannot connect or the schema cannot be initialised.\n\nExample:\n\n```python\ndlq = "
          "PostgresDlq(\"postgresql://user:pass@localhost/quorvel\", "
          "capacity=500)\ndlq.push(DeadLetterEntry(\"run-001\", \"abc123\", \"node failed\"))\nentry = dlq.pop()\n```"),
      kSqlMethods, nullptr, kSqlSlots};
}

bool add_in_memory_dlq_class(PyObject* module) { return frame::add_class<MemoryDlqClass>(module); }

namespace durable {

bool add_postgres_dlq_class(PyObject* module) { return frame::add_class<SqlDlqClass>(module); }

}  // namespace durable

}  // namespace quorvel::python

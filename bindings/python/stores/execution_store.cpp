// The Python execution-store classes, one method set over every back end of
// core::ExecutionStore: InMemoryExecutionStore (the engine's in-memory store,
// at most 10,000 records) and PostgresExecutionStore (the shared
// `_quorvel_executions` table behind a pool of its own). A back end is a row:
// its class, its call policy, its constructor, repr and documentation.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "common/sql/pool.hpp"
#include "core_types/core_types.hpp"
#include "core_types/record_codecs.hpp"
#include "durable/durable.hpp"
#include "frame/method_call.hpp"
#include "stores/execution/execution_store_sql.hpp"
#include "stores/execution/in_memory_execution_store.hpp"

namespace quorvel::python {

namespace {

// The full names of one class's methods ("InMemoryExecutionStore.get()", ...).
struct ExecutionStoreSignatures {
  static constexpr frame::Param kRecordParam[] = {{"record"}};
  static constexpr frame::Param kRunIdParam[] = {{"run_id"}};
  static constexpr frame::Param kQueryParam[] = {{"query"}};
  static constexpr frame::Param kLimitParam[] = {{"limit"}};

  frame::Signature record, get, search, list_recent, remove;

  static constexpr ExecutionStoreSignatures named(const char* record, const char* get, const char* search,
                                                  const char* list_recent, const char* remove) {
    return {{record, kRecordParam, 1},
            {get, kRunIdParam, 1},
            {search, kQueryParam, 1},
            {list_recent, kLimitParam, 1},
            {remove, kRunIdParam, 1}};
  }
};

// The methods of class `Py`, whose value is a shared_ptr to a store; each is
// one store operation run as `Calls` says, with the store held until it ends
// (so a policy that leaves an interrupted call is safe).
template <class Py, const bridge::Policy& Calls, const ExecutionStoreSignatures& S>
struct Methods {
  static PyObject* record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.record, self, args, nargs, kwnames)) return nullptr;
    auto record = extract_execution_record_arg(call[0], "record");
    if (!record) return nullptr;
    return outcome_to_py(
        bridge::call_holding(Calls, call.value(), [&](core::ExecutionStore& s) { return s.record(std::move(*record)); }),
        frame::none);
  }

  static PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.get, self, args, nargs, kwnames)) return nullptr;
    std::string_view run_id;
    if (!frame::arg_str(call[0], "run_id", run_id)) return nullptr;
    return outcome_to_py(
        bridge::call_holding(Calls, call.value(), [&](core::ExecutionStore& s) { return s.get(std::string(run_id)); }),
        &found_execution_record_to_py);
  }

  static PyObject* search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.search, self, args, nargs, kwnames)) return nullptr;
    auto query = extract_execution_query_arg(call[0], "query");
    if (!query) return nullptr;
    return outcome_to_py(
        bridge::call_holding(Calls, call.value(), [&](core::ExecutionStore& s) { return s.search(std::move(*query)); }),
        &execution_records_to_pylist);
  }

  static PyObject* list_recent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.list_recent, self, args, nargs, kwnames)) return nullptr;
    std::uint64_t limit = 0;
    if (!frame::arg_u64(call[0], "limit", limit)) return nullptr;
    return outcome_to_py(bridge::call_holding(
                             Calls, call.value(),
                             [&](core::ExecutionStore& s) { return s.list_recent(static_cast<std::size_t>(limit)); }),
                         &execution_records_to_pylist);
  }

  static PyObject* remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.remove, self, args, nargs, kwnames)) return nullptr;
    std::string_view run_id;
    if (!frame::arg_str(call[0], "run_id", run_id)) return nullptr;
    return outcome_to_py(
        bridge::call_holding(Calls, call.value(),
                             [&](core::ExecutionStore& s) { return s.remove(std::string(run_id)); }),
        &frame::boolean);
  }
};

// ---------------------------------------------------------------------------
// InMemoryExecutionStore

using MemoryStore = stores::InMemoryExecutionStore;

struct MemoryStoreClass {
  using Value = std::shared_ptr<MemoryStore>;
  static constexpr const char* kName = "InMemoryExecutionStore";
  static frame::ClassSpec spec();
};
using PyMemoryStore = frame::Class<MemoryStoreClass>;

// Every method is one call of an in-memory store, which never waits: run on
// the calling thread; holding the store, so Ctrl-C may leave it to finish.
constexpr bridge::Policy kMemoryCalls{bridge::here(ProcessRuntime::Core), bridge::Interrupted::leave};
constexpr auto kMemorySigs = ExecutionStoreSignatures::named(
    "InMemoryExecutionStore.record()", "InMemoryExecutionStore.get()", "InMemoryExecutionStore.search()",
    "InMemoryExecutionStore.list_recent()", "InMemoryExecutionStore.delete()");
using MemoryMethods = Methods<PyMemoryStore, kMemoryCalls, kMemorySigs>;

constexpr frame::Signature kMemoryNewSig{"InMemoryExecutionStore.__new__()", {}, 0};

PyObject* memory_store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kMemoryNewSig, args, nargs, kwnames)) return nullptr;
  return PyMemoryStore::create_in(type, std::make_shared<MemoryStore>(MemoryStore::kDefaultMaxEntries));
}

PyObject* memory_store_repr(PyObject*) { return frame::str("InMemoryExecutionStore()"); }

PyMethodDef kMemoryMethods[] = {
    frame::method<&MemoryMethods::record>("record", kMemorySigs.record,
                                          "Record a new execution or update an existing one."),
    frame::method<&MemoryMethods::get>("get", kMemorySigs.get,
                                       "Get an execution record by run ID. Returns None if not found."),
    frame::method<&MemoryMethods::search>("search", kMemorySigs.search, "Search execution records matching a query."),
    frame::method<&MemoryMethods::list_recent>("list_recent", kMemorySigs.list_recent,
                                               "List the most recent execution records."),
    frame::method<&MemoryMethods::remove>("delete", kMemorySigs.remove,
                                          "Delete an execution record. Returns True if found."),
    frame::end_of_methods(),
};

PyType_Slot kMemorySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&memory_store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&memory_store_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// PostgresExecutionStore

using SqlStore = stores::PostgresExecutionStore;

struct SqlStoreClass {
  using Value = std::shared_ptr<SqlStore>;
  static constexpr const char* kName = "PostgresExecutionStore";
  static frame::ClassSpec spec();
};
using PySqlStore = frame::Class<SqlStoreClass>;

// Every method is one store call on the calling thread (the durability
// runtime where this thread cannot drive its loop); the operation uses the
// store the caller holds, so Ctrl-C waits for its end.
constexpr bridge::Policy kSqlCalls{bridge::here(ProcessRuntime::Durable), bridge::Interrupted::finish};
constexpr auto kSqlSigs = ExecutionStoreSignatures::named(
    "PostgresExecutionStore.record()", "PostgresExecutionStore.get()", "PostgresExecutionStore.search()",
    "PostgresExecutionStore.list_recent()", "PostgresExecutionStore.delete()");
using SqlMethods = Methods<PySqlStore, kSqlCalls, kSqlSigs>;

constexpr frame::Param kUrlParam[] = {{"database_url"}};
constexpr frame::Signature kSqlNewSig{"PostgresExecutionStore.__new__()", kUrlParam, 1};

PyObject* sql_store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kSqlNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  return durable::construct_pool_store<PySqlStore>(
      type, url, [](std::shared_ptr<common::sql::Pool> pool) { return std::make_shared<SqlStore>(std::move(pool)); },
      [](const std::string& text) { return core::StoreError::storage(text).to_string(); });
}

PyObject* sql_store_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PySqlStore::of(self)->borrow)) return nullptr;
  return frame::str("PostgresExecutionStore(...)");
}

PyMethodDef kSqlMethods[] = {
    frame::method<&SqlMethods::record>("record", kSqlSigs.record, ""),
    frame::method<&SqlMethods::get>("get", kSqlSigs.get, ""),
    frame::method<&SqlMethods::search>("search", kSqlSigs.search, ""),
    frame::method<&SqlMethods::list_recent>("list_recent", kSqlSigs.list_recent, ""),
    frame::method<&SqlMethods::remove>("delete", kSqlSigs.remove, ""),
    frame::end_of_methods(),
};

PyType_Slot kSqlSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&sql_store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&sql_store_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec MemoryStoreClass::spec() {
  return {"builtins.InMemoryExecutionStore",
          frame::class_doc("InMemoryExecutionStore", kMemoryNewSig,
                           "In-memory execution store backed by a concurrent hash map.\n\nSuitable for testing and "
                           "development.\n\nExample:\n\n```python\nstore = InMemoryExecutionStore()\nrecord = "
                           "ExecutionRecord(\"run-1\", \"hash\", \"running\", 3)\nstore.record(record)\nloaded = "
                           "store.get(\"run-1\")\n```"),
          kMemoryMethods, nullptr, kMemorySlots};
}

frame::ClassSpec SqlStoreClass::spec() {
  return {"builtins.PostgresExecutionStore",
          frame::class_doc(
              "PostgresExecutionStore", kSqlNewSig,
              "Execution record store backed by PostgreSQL or SQLite.\n\nKeeps the history of workflow executions "
              "(status, timing, node count, error\nmessages) so that operators can audit and replay past "
              "runs.\n\nArgs:\n    database_url: Connection string.\n\nRaises:\n    RuntimeError: If the pool cannot "
              "connect or the schema cannot be initialised.\n\nExample:\n\n```python\nstore = "
              "PostgresExecutionStore(\"postgresql://user:pass@localhost/"
              "quorvel\")\nstore.record(ExecutionRecord(\"run-001\", \"abc123\", \"running\", 3))\n```"),
          kSqlMethods, nullptr, kSqlSlots};
}

bool add_execution_store_class(PyObject* module) { return frame::add_class<MemoryStoreClass>(module); }

namespace durable {

bool add_postgres_execution_store_class(PyObject* module) { return frame::add_class<SqlStoreClass>(module); }

}  // namespace durable

}  // namespace quorvel::python

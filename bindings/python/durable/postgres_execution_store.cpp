// PostgresExecutionStore: execution records in the shared
// `_quorvel_executions` table behind a pool of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/sql/pool.hpp"
#include "core_types/record_codecs.hpp"
#include "durable/durable.hpp"
#include "frame/method_call.hpp"
#include "stores/execution/execution_store_sql.hpp"

namespace quorvel::python::durable {

namespace {

struct PostgresExecutionStoreClass {
  using Value = std::shared_ptr<stores::PostgresExecutionStore>;
  static constexpr const char* kName = "PostgresExecutionStore";
  static frame::ClassSpec spec();
};
using PyStore = frame::Class<PostgresExecutionStoreClass>;

// Every method is one store call on the calling thread (the durability
// runtime where this thread cannot drive its loop); the operation uses the
// store the caller holds, so Ctrl-C waits for its end.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Durable), bridge::Interrupted::finish};

constexpr frame::Param kUrlParam[] = {{"database_url"}};
constexpr frame::Signature kNewSig{"PostgresExecutionStore.__new__()", kUrlParam, 1};
constexpr frame::Param kRecordParam[] = {{"record"}};
constexpr frame::Signature kRecordSig{"PostgresExecutionStore.record()", kRecordParam, 1};
constexpr frame::Param kRunIdParam[] = {{"run_id"}};
constexpr frame::Signature kGetSig{"PostgresExecutionStore.get()", kRunIdParam, 1};
constexpr frame::Signature kDeleteSig{"PostgresExecutionStore.delete()", kRunIdParam, 1};
constexpr frame::Param kQueryParam[] = {{"query"}};
constexpr frame::Signature kSearchSig{"PostgresExecutionStore.search()", kQueryParam, 1};
constexpr frame::Param kLimitParam[] = {{"limit"}};
constexpr frame::Signature kListRecentSig{"PostgresExecutionStore.list_recent()", kLimitParam, 1};

PyObject* store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  if (!frame::arg_str(a[0], "database_url", url)) return nullptr;
  return construct_pool_store<PyStore>(
      type, url,
      [](std::shared_ptr<common::sql::Pool> pool) {
        return std::make_shared<stores::PostgresExecutionStore>(std::move(pool));
      },
      [](const std::string& text) { return core::StoreError::storage(text).to_string(); });
}

PyObject* store_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStore, 1> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  auto record = extract_execution_record_arg(call[0], "record");
  if (!record) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->record(std::move(*record))), frame::none);
}

PyObject* store_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStore, 1> call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id;
  if (!frame::arg_str(call[0], "run_id", run_id)) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->get(std::string(run_id))), &found_execution_record_to_py);
}

PyObject* store_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStore, 1> call;
  if (!call.begin(kSearchSig, self, args, nargs, kwnames)) return nullptr;
  auto query = extract_execution_query_arg(call[0], "query");
  if (!query) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->search(std::move(*query))), &execution_records_to_pylist);
}

PyObject* store_list_recent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStore, 1> call;
  if (!call.begin(kListRecentSig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t limit = 0;
  if (!frame::arg_u64(call[0], "limit", limit)) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->list_recent(limit)), &execution_records_to_pylist);
}

PyObject* store_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStore, 1> call;
  if (!call.begin(kDeleteSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id;
  if (!frame::arg_str(call[0], "run_id", run_id)) return nullptr;
  auto store = call.value();
  return outcome_to_py(bridge::call(kCalls, store->remove(std::string(run_id))), &frame::boolean);
}

PyObject* store_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyStore::of(self)->borrow)) return nullptr;
  return frame::str("PostgresExecutionStore(...)");
}

PyMethodDef kMethods[] = {
    frame::method<&store_record>("record", "record($self, record)\n--\n\n"),
    frame::method<&store_get>("get", "get($self, run_id)\n--\n\n"),
    frame::method<&store_search>("search", "search($self, query)\n--\n\n"),
    frame::method<&store_list_recent>("list_recent", "list_recent($self, limit)\n--\n\n"),
    frame::method<&store_delete>("delete", "delete($self, run_id)\n--\n\n"),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {0, nullptr},
};

frame::ClassSpec PostgresExecutionStoreClass::spec() {
  return {"builtins.PostgresExecutionStore",
          "PostgresExecutionStore(database_url)\n--\n\n"
          "Execution record store backed by PostgreSQL or SQLite.\n\n"
          "Keeps the history of workflow executions (status, timing, node count, error\n"
          "messages) so that operators can audit and replay past runs.\n\n"
          "Args:\n"
          "    database_url: Connection string.\n\n"
          "Raises:\n"
          "    RuntimeError: If the pool cannot connect or the schema cannot be initialised.\n\n"
          "Example:\n\n"
          "```python\n"
          "store = PostgresExecutionStore(\"postgresql://user:pass@localhost/quorvel\")\n"
          "store.record(ExecutionRecord(\"run-001\", \"abc123\", \"running\", 3))\n"
          "```",
          kMethods, nullptr, kSlots};
}

}  // namespace

bool add_postgres_execution_store_class(PyObject* module) {
  return frame::add_class<PostgresExecutionStoreClass>(module);
}

}  // namespace quorvel::python::durable

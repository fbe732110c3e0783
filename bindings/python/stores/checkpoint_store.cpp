// The Python checkpoint-store classes, one method set over every back end of
// core::CheckpointStore: InMemoryCheckpointStore (the engine's in-memory
// store), SqliteCheckpointStore (a local SQLite file) and
// PostgresCheckpointStore (the shared `_quorvel_checkpoints` table behind a
// pool). A back end is a row: its class, call policy, constructor, repr and
// documentation.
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
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/checkpoint/postgres_checkpoint_store.hpp"
#include "stores/checkpoint/sqlite_checkpoint_store.hpp"

namespace quorvel::python {

namespace {

using durable::construct_pool_store;

struct InMemoryCheckpointStoreClass {
  using Value = std::shared_ptr<stores::InMemoryCheckpointStore>;
  static constexpr const char* kName = "InMemoryCheckpointStore";
  static constexpr const char* kSave = "InMemoryCheckpointStore.save()";
  static constexpr const char* kLoad = "InMemoryCheckpointStore.load()";
  static constexpr const char* kLoadLatest = "InMemoryCheckpointStore.load_latest()";
  static constexpr const char* kListIncomplete = "InMemoryCheckpointStore.list_incomplete()";
  static constexpr const char* kDelete = "InMemoryCheckpointStore.delete()";
  static constexpr const char* kGc = "InMemoryCheckpointStore.gc()";
  static frame::ClassSpec spec();
};


struct SqliteCheckpointStoreClass {
  using Value = std::shared_ptr<stores::SqliteCheckpointStore>;
  static constexpr const char* kName = "SqliteCheckpointStore";
  static constexpr const char* kSave = "SqliteCheckpointStore.save()";
  static constexpr const char* kLoad = "SqliteCheckpointStore.load()";
  static constexpr const char* kLoadLatest = "SqliteCheckpointStore.load_latest()";
  static constexpr const char* kListIncomplete = "SqliteCheckpointStore.list_incomplete()";
  static constexpr const char* kDelete = "SqliteCheckpointStore.delete()";
  static constexpr const char* kGc = "SqliteCheckpointStore.gc()";
  static frame::ClassSpec spec();
};

struct PostgresCheckpointStoreClass {
  using Value = std::shared_ptr<stores::PostgresCheckpointStore>;
  static constexpr const char* kName = "PostgresCheckpointStore";
  static constexpr const char* kSave = "PostgresCheckpointStore.save()";
  static constexpr const char* kLoad = "PostgresCheckpointStore.load()";
  static constexpr const char* kLoadLatest = "PostgresCheckpointStore.load_latest()";
  static constexpr const char* kListIncomplete = "PostgresCheckpointStore.list_incomplete()";
  static constexpr const char* kDelete = "PostgresCheckpointStore.delete()";
  static constexpr const char* kGc = "PostgresCheckpointStore.gc()";
  static frame::ClassSpec spec();
};

using PyInMemoryCheckpointStore = frame::Class<InMemoryCheckpointStoreClass>;
using PySqliteCheckpointStore = frame::Class<SqliteCheckpointStoreClass>;
using PyPostgresCheckpointStore = frame::Class<PostgresCheckpointStoreClass>;

// Every method of the in-memory store is one call that never waits: run on
// the calling thread; holding the store, so Ctrl-C may leave it to finish.
constexpr bridge::Policy kMemoryCalls{bridge::here(ProcessRuntime::Core), bridge::Interrupted::leave};
// Every method of the durable stores is one store call on the calling thread
// (the durability runtime where this thread cannot drive its loop); the
// operation uses the store the caller holds, so Ctrl-C waits for its end.
constexpr bridge::Policy kDurableCalls{bridge::here(ProcessRuntime::Durable), bridge::Interrupted::finish};

constexpr frame::Param kCheckpointParam[] = {{"checkpoint"}};
constexpr frame::Param kCheckpointIdParam[] = {{"checkpoint_id"}};
constexpr frame::Param kRunIdParam[] = {{"run_id"}};
constexpr frame::Param kMaxAgeParam[] = {{"max_age_secs"}};

// The six methods of every class; each converts its argument, runs one
// store operation as `Calls` says, with the store held until it ends, and
// converts the result.
template <class Def, const bridge::Policy& Calls>
struct CheckpointMethods {
  using Py = frame::Class<Def>;

  static constexpr frame::Signature kSaveSig{Def::kSave, kCheckpointParam, 1};
  static constexpr frame::Signature kLoadSig{Def::kLoad, kCheckpointIdParam, 1};
  static constexpr frame::Signature kLoadLatestSig{Def::kLoadLatest, kRunIdParam, 1};
  static constexpr frame::Signature kListSig{Def::kListIncomplete, {}, 0};
  static constexpr frame::Signature kDeleteSig{Def::kDelete, kCheckpointIdParam, 1};
  static constexpr frame::Signature kGcSig{Def::kGc, kMaxAgeParam, 1};

  // One text argument, then the operation `op(store, text)`.
  template <class Op>
  static PyObject* by_text(PyObject* self, const frame::Signature& sig, const char* param, PyObject* const* args,
                           Py_ssize_t nargs, PyObject* kwnames, Op op) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
    std::string_view text;
    if (!frame::arg_str(call[0], param, text)) return nullptr;
    return op(call.value(), std::string(text));
  }

  static PyObject* save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(kSaveSig, self, args, nargs, kwnames)) return nullptr;
    auto checkpoint = extract_workflow_checkpoint_arg(call[0], call.name(0));
    if (!checkpoint) return nullptr;
    return outcome_to_py(bridge::call_holding(Calls, call.value(),
                                              [&](core::CheckpointStore& s) { return s.save(std::move(*checkpoint)); }),
                         [](const std::string& id) { return frame::str(id); });
  }

  static PyObject* load(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return by_text(self, kLoadSig, "checkpoint_id", args, nargs, kwnames, [](const auto& store, std::string id) {
      return outcome_to_py(
          bridge::call_holding(Calls, store, [&](core::CheckpointStore& s) { return s.load(std::move(id)); }),
          &found_workflow_checkpoint_to_py);
    });
  }

  static PyObject* load_latest(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return by_text(self, kLoadLatestSig, "run_id", args, nargs, kwnames, [](const auto& store, std::string run_id) {
      return outcome_to_py(bridge::call_holding(
                               Calls, store, [&](core::CheckpointStore& s) { return s.load_latest(std::move(run_id)); }),
                           &found_workflow_checkpoint_to_py);
    });
  }

  static PyObject* list_incomplete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py> call;
    if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
    return outcome_to_py(
        bridge::call_holding(Calls, call.value(), [](core::CheckpointStore& s) { return s.list_incomplete(); }),
        &workflow_checkpoints_to_pylist);
  }

  static PyObject* delete_checkpoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return by_text(self, kDeleteSig, "checkpoint_id", args, nargs, kwnames, [](const auto& store, std::string id) {
      return outcome_to_py(
          bridge::call_holding(Calls, store, [&](core::CheckpointStore& s) { return s.delete_checkpoint(std::move(id)); }),
          frame::none);
    });
  }

  static PyObject* gc(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(kGcSig, self, args, nargs, kwnames)) return nullptr;
    std::uint64_t max_age_secs = 0;
    if (!frame::arg_u64(call[0], call.name(0), max_age_secs)) return nullptr;
    return outcome_to_py(
        bridge::call_holding(Calls, call.value(), [&](core::CheckpointStore& s) { return s.gc(max_age_secs); }),
                         [](std::uint64_t removed) { return PyLong_FromUnsignedLongLong(removed); });
  }

  static PyObject* repr(PyObject* self) {
    frame::SharedBorrow b;
    if (!b.take(Py::of(self)->borrow)) return nullptr;
    return frame::str(std::string(Def::kName) + "(...)");
  }
};

using InMemoryMethods = CheckpointMethods<InMemoryCheckpointStoreClass, kMemoryCalls>;
using SqliteMethods = CheckpointMethods<SqliteCheckpointStoreClass, kDurableCalls>;
using PostgresMethods = CheckpointMethods<PostgresCheckpointStoreClass, kDurableCalls>;

// InMemoryCheckpointStore -------------------------------------------------------------

constexpr frame::Signature kInMemoryNewSig{"InMemoryCheckpointStore.__new__()", {}, 0};

PyObject* in_memory_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kInMemoryNewSig, args, nargs, kwnames)) return nullptr;
  return PyInMemoryCheckpointStore::create_in(type, std::make_shared<stores::InMemoryCheckpointStore>());
}

PyObject* in_memory_repr(PyObject*) { return frame::str("InMemoryCheckpointStore()"); }

PyMethodDef kInMemoryMethods[] = {
    frame::method<&InMemoryMethods::save>("save", InMemoryMethods::kSaveSig, "Persist a checkpoint and return its ID."),
    frame::method<&InMemoryMethods::load>("load", InMemoryMethods::kLoadSig,
                                          "Load a checkpoint by ID. Returns None if not found."),
    frame::method<&InMemoryMethods::load_latest>("load_latest", InMemoryMethods::kLoadLatestSig,
                                                 "Load the most recent checkpoint for a run ID."),
    frame::method<&InMemoryMethods::list_incomplete>("list_incomplete", InMemoryMethods::kListSig,
                                                     "List all checkpoints with pending nodes."),
    frame::method<&InMemoryMethods::delete_checkpoint>("delete", InMemoryMethods::kDeleteSig,
                                                       "Delete a checkpoint by ID."),
    frame::method<&InMemoryMethods::gc>(
        "gc", InMemoryMethods::kGcSig,
        "Garbage-collect checkpoints older than max_age_secs.\nReturns the number of checkpoints deleted."),
    frame::end_of_methods(),
};

PyType_Slot kInMemorySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&in_memory_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&in_memory_repr>)},
    {0, nullptr},
};

// SqliteCheckpointStore ---------------------------------------------------------------

constexpr frame::Param kPathParam[] = {{"path"}};
constexpr frame::Signature kSqliteNewSig{"SqliteCheckpointStore.__new__()", kPathParam, 1};

PyObject* sqlite_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kSqliteNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view path_arg;
  if (!frame::arg_str(a[0], a.name(0), path_arg)) return nullptr;
  const std::string path(path_arg);
  // Opening may wait on another process's lock of the file (busy timeout).
  auto opened = bridge::call_released([&path] { return stores::SqliteCheckpointStore::open(path); });
  if (!opened) {
    frame::raise(PyExc_RuntimeError, core::StoreError::storage(opened.error()).to_string());
    return nullptr;
  }
  return PySqliteCheckpointStore::create_in(type,
                                            std::shared_ptr<stores::SqliteCheckpointStore>(std::move(opened).value()));
}

PyMethodDef kSqliteMethods[] = {
    frame::method<&SqliteMethods::save>("save", SqliteMethods::kSaveSig, "Persist a checkpoint and return its ID."),
    frame::method<&SqliteMethods::load>("load", SqliteMethods::kLoadSig,
                                        "Load a checkpoint by ID. Returns None if not found."),
    frame::method<&SqliteMethods::load_latest>("load_latest", SqliteMethods::kLoadLatestSig,
                                               "Load the most recent checkpoint for a run ID."),
    frame::method<&SqliteMethods::list_incomplete>("list_incomplete", SqliteMethods::kListSig,
                                                   "List all checkpoints with pending nodes."),
    frame::method<&SqliteMethods::delete_checkpoint>("delete", SqliteMethods::kDeleteSig, "Delete a checkpoint by ID."),
    frame::method<&SqliteMethods::gc>(
        "gc", SqliteMethods::kGcSig,
        "Garbage-collect checkpoints older than `max_age_secs`.\nReturns the number of checkpoints deleted."),
    frame::end_of_methods(),
};

PyType_Slot kSqliteSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&sqlite_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&SqliteMethods::repr>)},
    {0, nullptr},
};

// PostgresCheckpointStore -------------------------------------------------------------

constexpr frame::Param kUrlParam[] = {{"database_url"}};
constexpr frame::Signature kPostgresNewSig{"PostgresCheckpointStore.__new__()", kUrlParam, 1};

PyObject* postgres_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kPostgresNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  return construct_pool_store<PyPostgresCheckpointStore>(
      type, url,
      [](std::shared_ptr<common::sql::Pool> pool) {
        return std::make_shared<stores::PostgresCheckpointStore>(std::move(pool));
      },
      [](const std::string& text) { return core::StoreError::storage(text).to_string(); });
}

PyMethodDef kPostgresMethods[] = {
    frame::method<&PostgresMethods::save>("save", PostgresMethods::kSaveSig, ""),
    frame::method<&PostgresMethods::load>("load", PostgresMethods::kLoadSig, ""),
    frame::method<&PostgresMethods::load_latest>("load_latest", PostgresMethods::kLoadLatestSig, ""),
    frame::method<&PostgresMethods::list_incomplete>("list_incomplete", PostgresMethods::kListSig, ""),
    frame::method<&PostgresMethods::delete_checkpoint>("delete", PostgresMethods::kDeleteSig, ""),
    frame::method<&PostgresMethods::gc>("gc", PostgresMethods::kGcSig, ""),
    frame::end_of_methods(),
};

PyType_Slot kPostgresSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&postgres_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&PostgresMethods::repr>)},
    {0, nullptr},
};

frame::ClassSpec InMemoryCheckpointStoreClass::spec() {
  return {"builtins.InMemoryCheckpointStore",
          frame::class_doc(
              "InMemoryCheckpointStore", kInMemoryNewSig,
              "In-memory checkpoint store backed by a concurrent map.\n\nSuitable for testing and "
              "development.\n\nExample:\n\n```python\nstore = InMemoryCheckpointStore()\ncp = "
              "WorkflowCheckpoint(\"run-1\", \"hash-1\")\ncp_id = store.save(cp)\nloaded = store.load(cp_id)\n```"),
          kInMemoryMethods, nullptr, kInMemorySlots};
}

frame::ClassSpec SqliteCheckpointStoreClass::spec() {
  return {"builtins.SqliteCheckpointStore",
          frame::class_doc(
              "SqliteCheckpointStore", kSqliteNewSig,
              "SQLite-backed workflow checkpoint store with WAL mode for crash safety.\n\nArgs:\n    path: File-system "
              "path of the SQLite database file, or \":memory:\" for an\n        in-memory database.\n\nRaises:\n    "
              "RuntimeError: If the database cannot be opened or the schema cannot be "
              "created.\n\nExample:\n\n```python\nstore = SqliteCheckpointStore(\"/tmp/checkpoints.db\")\ncp = "
              "WorkflowCheckpoint(\"run-001\", \"abc123\")\ncp_id = store.save(cp)\nloaded = store.load(cp_id)\n```"),
          kSqliteMethods, nullptr, kSqliteSlots};
}

frame::ClassSpec PostgresCheckpointStoreClass::spec() {
  return {"builtins.PostgresCheckpointStore",
          frame::class_doc(
              "PostgresCheckpointStore", kPostgresNewSig,
              "Workflow checkpoint store backed by PostgreSQL or, through the same pool, SQLite.\n\nThe store's "
              "connection pool takes PostgreSQL and SQLite URLs transparently.\nConstruction initialises the schema "
              "with `CREATE TABLE IF NOT EXISTS`, so it is\nsafe to call from several concurrent workers.\n\nArgs:\n   "
              " database_url: Connection string, e.g. \"postgresql://user:pass@host/db\" or\n        "
              "\"sqlite::memory:\".\n\nRaises:\n    RuntimeError: If the pool cannot connect or the schema cannot be "
              "initialised.\n\nExample:\n\n```python\nstore = "
              "PostgresCheckpointStore(\"postgresql://user:pass@localhost/quorvel\")\ncp_id = "
              "store.save(WorkflowCheckpoint(\"run-001\", \"abc123\"))\n```"),
          kPostgresMethods, nullptr, kPostgresSlots};
}

}  // namespace

bool add_checkpoint_store_class(PyObject* module) { return frame::add_class<InMemoryCheckpointStoreClass>(module); }

namespace durable {

bool add_sqlite_checkpoint_store_class(PyObject* module) {
  return frame::add_class<SqliteCheckpointStoreClass>(module);
}

bool add_postgres_checkpoint_store_class(PyObject* module) {
  return frame::add_class<PostgresCheckpointStoreClass>(module);
}

}  // namespace durable

}  // namespace quorvel::python

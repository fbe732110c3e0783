// InMemoryExecutionStore: the engine's in-memory execution store (at most
// 10,000 records) for Python; every method runs its one engine operation on
// the shared core runtime with the interpreter lock released.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "core_types/core_types.hpp"
#include "core_types/record_codecs.hpp"
#include "frame/method_call.hpp"
#include "stores/execution/in_memory_execution_store.hpp"

namespace quorvel::python {

namespace {

using Store = stores::InMemoryExecutionStore;

// The Python object holds a shared_ptr and not the store itself, so that a call in progress can
// hold a share of its own. The methods pass that pointer to bridge::call_holding, and their
// lambdas receive a plain Store&.
struct ExecutionStoreClass {
  using Value = std::shared_ptr<Store>;
  static constexpr const char* kName = "InMemoryExecutionStore";
  static frame::ClassSpec spec();
};
using PyExecutionStore = frame::Class<ExecutionStoreClass>;

// Every method is one call of an in-memory store, which never waits: run on
// the calling thread; holding the store, so Ctrl-C may leave it to finish.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Core), bridge::Interrupted::leave};

// An empty parameter list with a count of 0, matched by the argument-free frame::Args<> in
// store_new.
constexpr frame::Signature kNewSig{"InMemoryExecutionStore.__new__()", {}, 0};

// Each construction makes a separate Store, so records put into one Python object do not appear in
// another. The capacity is fixed at kDefaultMaxEntries and cannot be chosen from Python.
PyObject* store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyExecutionStore::create_in(type, std::make_shared<Store>(Store::kDefaultMaxEntries));
}

constexpr frame::Param kRecordParams[] = {{"record"}};
constexpr frame::Signature kRecordSig{"InMemoryExecutionStore.record()", kRecordParams, 1};

// Shows the order the other store methods follow too: bind the arguments, turn them into C++
// values, run one store operation, then turn its outcome into a Python object. A failure in the
// first two steps returns nullptr before the store is touched.
PyObject* store_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExecutionStore, 1> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  // The extraction reads a Python object, so it has to come before the bridge call, which gives up
  // the interpreter lock. The lambda below then works on C++ data alone.
  auto record = extract_execution_record_arg(call[0], "record");
  if (!record) return nullptr;
  // The record is moved into the store, so it must not be read after this call. A successful
  // outcome has no value to give back and becomes None.
  return outcome_to_py(
      bridge::call_holding(kCalls, call.value(), [&](Store& s) { return s.record(std::move(*record)); }), frame::none);
}

constexpr frame::Param kGetParams[] = {{"run_id"}};
constexpr frame::Signature kGetSig{"InMemoryExecutionStore.get()", kGetParams, 1};

// A missing run is an ordinary result and not an error: the converter receives what the lookup
// found and gives None when there was nothing.
PyObject* store_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExecutionStore, 1> call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  // The view points into the caller's str, which stays alive for the length of the call; the
  // lambda makes the owned std::string that the store takes.
  std::string_view run_id;
  if (!frame::arg_str(call[0], "run_id", run_id)) return nullptr;
  return outcome_to_py(bridge::call_holding(kCalls, call.value(), [&](Store& s) { return s.get(std::string(run_id)); }),
                       &found_execution_record_to_py);
}

constexpr frame::Param kSearchParams[] = {{"query"}};
constexpr frame::Signature kSearchSig{"InMemoryExecutionStore.search()", kSearchParams, 1};

// Works like store_record, but the extracted query is moved in and the matching records come back
// as a Python list.
PyObject* store_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExecutionStore, 1> call;
  if (!call.begin(kSearchSig, self, args, nargs, kwnames)) return nullptr;
  auto query = extract_execution_query_arg(call[0], "query");
  if (!query) return nullptr;
  return outcome_to_py(
      bridge::call_holding(kCalls, call.value(), [&](Store& s) { return s.search(std::move(*query)); }),
      &execution_records_to_pylist);
}

constexpr frame::Param kRecentParams[] = {{"limit"}};
constexpr frame::Signature kRecentSig{"InMemoryExecutionStore.list_recent()", kRecentParams, 1};

PyObject* store_list_recent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExecutionStore, 1> call;
  if (!call.begin(kRecentSig, self, args, nargs, kwnames)) return nullptr;
  // The limit is read as 64 bits and narrowed to size_t in the lambda; on a 64-bit build the cast
  // keeps the value.
  std::uint64_t limit = 0;
  if (!frame::arg_u64(call[0], "limit", limit)) return nullptr;
  return outcome_to_py(bridge::call_holding(kCalls, call.value(),
                                            [&](Store& s) { return s.list_recent(static_cast<std::size_t>(limit)); }),
                       &execution_records_to_pylist);
}

constexpr frame::Param kDeleteParams[] = {{"run_id"}};
constexpr frame::Signature kDeleteSig{"InMemoryExecutionStore.delete()", kDeleteParams, 1};

// The Python name delete maps to remove in the store, since delete is a reserved word in C++ and
// cannot name a method. The outcome is a bool, True when a record with that run ID was there.
PyObject* store_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyExecutionStore, 1> call;
  if (!call.begin(kDeleteSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view run_id;
  if (!frame::arg_str(call[0], "run_id", run_id)) return nullptr;
  return outcome_to_py(
      bridge::call_holding(kCalls, call.value(), [&](Store& s) { return s.remove(std::string(run_id)); }),
      &frame::boolean);
}

// The text is constant, so neither the object nor its store is read.
PyObject* store_repr(PyObject*) { return frame::str("InMemoryExecutionStore()"); }

// In each doc text the part before the "--" line is the signature that CPython exposes as
// __text_signature__. It is written by hand, so renaming a parameter means changing both its
// frame::Param entry and the text here.
PyMethodDef kMethods[] = {
    frame::method<&store_record>("record",
                                 "record($self, record)\n--\n\nRecord a new execution or update an existing one."),
    frame::method<&store_get>("get",
                              "get($self, run_id)\n--\n\nGet an execution record by run ID. Returns None if "
                              "not found."),
    frame::method<&store_search>("search", "search($self, query)\n--\n\nSearch execution records matching a query."),
    frame::method<&store_list_recent>("list_recent",
                                      "list_recent($self, limit)\n--\n\nList the most recent execution records."),
    frame::method<&store_delete>("delete",
                                 "delete($self, run_id)\n--\n\nDelete an execution record. Returns True if found."),
    frame::end_of_methods(),
};

// The zero slot ends the array, as CPython's slot format requires; new slots go above it.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {0, nullptr},
};

}  // namespace

// CPython takes the part of the name before the last dot as the type's __module__, so the class
// reports itself as belonging to builtins. The class has methods but no attributes, hence the
// nullptr in fourth place.
frame::ClassSpec ExecutionStoreClass::spec() {
  return {"builtins.InMemoryExecutionStore",
          "InMemoryExecutionStore()\n--\n\nIn-memory execution store backed by a concurrent hash map.\n\n"
          "Suitable for testing and development.\n\nExample:\n\n```python\nstore = InMemoryExecutionStore()\n"
          "record = ExecutionRecord(\"run-1\", \"hash\", \"running\", 3)\nstore.record(record)\n"
          "loaded = store.get(\"run-1\")\n```",
          kMethods, nullptr, kSlots};
}

bool add_execution_store_class(PyObject* module) { return frame::add_class<ExecutionStoreClass>(module); }

}  // namespace quorvel::python

// InMemoryCheckpointStore: the engine's in-memory checkpoint store for
// Python; every method runs its one engine operation on the shared core
// runtime with the interpreter lock released.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "core_types/core_types.hpp"
#include "core_types/record_codecs.hpp"
#include "frame/method_call.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"

namespace quorvel::python {

namespace {

using Store = stores::InMemoryCheckpointStore;

// Tells frame::Class what to hold and how to describe the type. The store is held by shared_ptr so
// that a running call can keep it alive apart from the Python object.
struct CheckpointStoreClass {
  using Value = std::shared_ptr<Store>;
  static constexpr const char* kName = "InMemoryCheckpointStore";
  static frame::ClassSpec spec();
};
using PyCheckpointStore = frame::Class<CheckpointStoreClass>;

// Every method is one call of an in-memory store, which never waits: run on
// the calling thread; holding the store, so Ctrl-C may leave it to finish.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Core), bridge::Interrupted::leave};

constexpr frame::Signature kNewSig{"InMemoryCheckpointStore.__new__()", {}, 0};

// Creates a new store for each Python object, so two objects made this way do not see each other's
// checkpoints.
PyObject* store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyCheckpointStore::create_in(type, std::make_shared<Store>());
}

constexpr frame::Param kSaveParams[] = {{"checkpoint"}};
constexpr frame::Signature kSaveSig{"InMemoryCheckpointStore.save()", kSaveParams, 1};

// Converts the Python checkpoint to the engine's form first, while Python objects may still be
// touched, and then hands it to the store. The store's answer is the ID, which the caller needs
// for load() and delete().
PyObject* store_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCheckpointStore, 1> call;
  if (!call.begin(kSaveSig, self, args, nargs, kwnames)) return nullptr;
  auto checkpoint = extract_workflow_checkpoint_arg(call[0], "checkpoint");
  if (!checkpoint) return nullptr;
  // The checkpoint is moved into the store, so this lambda can do its work only once; a retry
  // would save an emptied record.
  return outcome_to_py(
      bridge::call_holding(kCalls, call.value(), [&](Store& s) { return s.save(std::move(*checkpoint)); }),
      [](std::string id) { return frame::str(id); });
}

// load and load_latest: one text argument, an optional checkpoint back.
template <class Op>
PyObject* load_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  const frame::Signature& sig, Op op) {
  // Both users of this template take exactly one argument, which the 1 here and the index 0 below
  // rely on.
  frame::MethodCall<PyCheckpointStore, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key;
  // The name is read from the signature so that an error says checkpoint_id for load() and run_id
  // for load_latest().
  if (!frame::arg_str(call[0], sig.params[0].name, key)) return nullptr;
  // op is a pointer to a member function, hence the (s.*op) form. The lambda refers to locals of
  // this function, which holds because kCalls runs it on the calling thread; the key is copied
  // into a string for the store.
  return outcome_to_py(bridge::call_holding(kCalls, call.value(), [&](Store& s) { return (s.*op)(std::string(key)); }),
                       &found_workflow_checkpoint_to_py);
}

constexpr frame::Param kLoadParams[] = {{"checkpoint_id"}};
constexpr frame::Signature kLoadSig{"InMemoryCheckpointStore.load()", kLoadParams, 1};
constexpr frame::Param kLatestParams[] = {{"run_id"}};
constexpr frame::Signature kLatestSig{"InMemoryCheckpointStore.load_latest()", kLatestParams, 1};

// Looks up one checkpoint by its own ID, while load_latest below passes a run ID to the other
// lookup. Both arguments are plain text, so mixing them up is not caught by the type check.
PyObject* store_load(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return load_by(self, args, nargs, kwnames, kLoadSig, &Store::load);
}

PyObject* store_load_latest(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return load_by(self, args, nargs, kwnames, kLatestSig, &Store::load_latest);
}

constexpr frame::Signature kIncompleteSig{"InMemoryCheckpointStore.list_incomplete()", {}, 0};

// The whole list is collected by the store in one call and turned into Python objects afterwards,
// so later saves do not show up in a list already returned.
PyObject* store_list_incomplete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCheckpointStore> call;
  if (!call.begin(kIncompleteSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call_holding(kCalls, call.value(), [](Store& s) { return s.list_incomplete(); }),
                       &workflow_checkpoints_to_pylist);
}

constexpr frame::Param kDeleteParams[] = {{"checkpoint_id"}};
constexpr frame::Signature kDeleteSig{"InMemoryCheckpointStore.delete()", kDeleteParams, 1};

// On success the answer is None and carries no word on what was removed; gc() is the method that
// reports a number.
PyObject* store_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCheckpointStore, 1> call;
  if (!call.begin(kDeleteSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], "checkpoint_id", id)) return nullptr;
  return outcome_to_py(
      bridge::call_holding(kCalls, call.value(), [&](Store& s) { return s.delete_checkpoint(std::string(id)); }),
      frame::none);
}

constexpr frame::Param kGcParams[] = {{"max_age_secs"}};
constexpr frame::Signature kGcSig{"InMemoryCheckpointStore.gc()", kGcParams, 1};

// The age is a whole number of seconds, passed to the store unchanged: gc(3600) asks for
// checkpoints older than one hour to go, and if two are removed the call returns 2.
PyObject* store_gc(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCheckpointStore, 1> call;
  if (!call.begin(kGcSig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t max_age = 0;
  // Parsing into an unsigned 64-bit value happens before the store is touched, so a rejected
  // argument removes nothing.
  if (!frame::arg_u64(call[0], "max_age_secs", max_age)) return nullptr;
  return outcome_to_py(bridge::call_holding(kCalls, call.value(), [&](Store& s) { return s.gc(max_age); }),
                       [](std::uint64_t removed) { return PyLong_FromUnsignedLongLong(removed); });
}

// The text is fixed and nothing is read from the store, so no borrow is needed and the unused
// object has no name.
PyObject* store_repr(PyObject*) { return frame::str("InMemoryCheckpointStore()"); }

// The signatures are written out in the text here. CPython takes the part before the "--" line as
// the signature shown by help() and inspect, so a renamed parameter has to be changed both here
// and in its Param array.
PyMethodDef kMethods[] = {
    frame::method<&store_save>("save", "save($self, checkpoint)\n--\n\nPersist a checkpoint and return its ID."),
    frame::method<&store_load>("load",
                               "load($self, checkpoint_id)\n--\n\nLoad a checkpoint by ID. Returns None if not found."),
    frame::method<&store_load_latest>(
        "load_latest", "load_latest($self, run_id)\n--\n\nLoad the most recent checkpoint for a run ID."),
    frame::method<&store_list_incomplete>("list_incomplete",
                                          "list_incomplete($self)\n--\n\nList all checkpoints with pending nodes."),
    frame::method<&store_delete>("delete", "delete($self, checkpoint_id)\n--\n\nDelete a checkpoint by ID."),
    frame::method<&store_gc>("gc",
                             "gc($self, max_age_secs)\n--\n\nGarbage-collect checkpoints older than max_age_secs.\n"
                             "Returns the number of checkpoints deleted."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {0, nullptr},
};

}  // namespace

// The class text uses the same "--" convention, which gives the type a signature without
// arguments, in line with kNewSig.
frame::ClassSpec CheckpointStoreClass::spec() {
  return {"builtins.InMemoryCheckpointStore",
          "InMemoryCheckpointStore()\n--\n\nIn-memory checkpoint store backed by a concurrent map.\n\n"
          "Suitable for testing and development.\n\nExample:\n\n```python\nstore = InMemoryCheckpointStore()\n"
          "cp = WorkflowCheckpoint(\"run-1\", \"hash-1\")\ncp_id = store.save(cp)\nloaded = store.load(cp_id)\n```",
          kMethods, nullptr, kSlots};
}

bool add_checkpoint_store_class(PyObject* module) { return frame::add_class<CheckpointStoreClass>(module); }

}  // namespace quorvel::python

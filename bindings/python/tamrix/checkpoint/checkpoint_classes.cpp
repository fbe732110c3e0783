/*
 * Gives Python an agent checkpoint object and two stores, one in memory and one in files, that
 * save, load, list and delete such checkpoints. A checkpoint's state fields are JSON values: a
 * read writes one out as text and loads it as a fresh Python object, and an assignment goes
 * through json.dumps and a parse. Both stores use one set of method templates written against the
 * CheckpointStorage interface. Each method converts its arguments first, hands them with a share
 * of the store to a coroutine, waits for it in bridge::call, then turns the outcome into a Python
 * object or an exception.
 */
#include "tamrix/checkpoint/checkpoint_classes.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/quote.hpp"
#include "convert/convert.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::CheckpointStorage;
using Record = tamrix::AgentCheckpoint;
// What each store operation yields: a value or an AgentError, so a failed operation comes back as
// a result and becomes a Python exception only in outcome_to_py.
template <class T>
using Op = boost::asio::awaitable<Result<T, AgentError>>;

// ---------------------------------------------------------------------------
// AgentCheckpoint

constexpr frame::Param kCheckpointParams[] = {{"agent_name"}, {"model"}};
constexpr frame::Signature kCheckpointNewSig{"AgentCheckpoint.__new__()", kCheckpointParams, 2};

// Takes only the two names. The id and the creation time come from Record::create, so two calls
// with the same arguments make two separate checkpoints.
PyObject* checkpoint_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string agent_name;
  std::string model;
  if (!a.parse(kCheckpointNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), agent_name) ||
      !frame::arg_text(a[1], a.name(1), model)) {
    return nullptr;
  }
  return PyAgentCheckpoint::create_in(type, Record::create(std::move(agent_name), std::move(model)));
}

// Serves the four text attributes, which have no setter; each read makes a new Python string under
// a shared borrow.
template <std::string Record::*Field>
PyObject* text_field(PyObject* self) {
  return frame::read_shared<PyAgentCheckpoint>(self, [](const Record& r) { return frame::str(r.*Field); });
}

// A new Python object on every read, so changing it changes nothing kept.
template <core::Value Record::*Field>
PyObject* json_field(PyObject* self) {
  // Because the result is a copy, an edit such as cp.metadata["k"] = 1 is lost unless the whole
  // object is assigned back to the attribute.
  return frame::read_shared<PyAgentCheckpoint>(
      self, [](const Record& r) { return frame::json_loads_text(core::json::write(r.*Field)); });
}

// Whatever json.dumps makes of the object (a tuple a list, a number key a
// string); its exceptions go out as they are, and text that is no JSON (a
// non-finite float, which dumps writes as NaN) is refused. The field keeps
// its value on every failure.
template <core::Value Record::*Field>
int set_json_field(PyObject* self, PyObject* value) {
  // The exclusive borrow is held while json.dumps runs, and dumps may call Python code belonging
  // to the value's own types. Such code finds this checkpoint already borrowed.
  return frame::write_exclusive<PyAgentCheckpoint>(self, [value](Record& r) {
    core::Value parsed;
    // The value is parsed into a local and moved into the record as the last step, which is how
    // the old value survives a failure. Returning false means that a Python exception is set.
    if (!json_value_via_dumps(value, parsed)) return false;
    r.*Field = std::move(parsed);
    return true;
  });
}

constexpr frame::Signature kToJsonSig{"AgentCheckpoint.to_json()", {}, 0};

PyObject* checkpoint_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentCheckpoint> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_json());
}

// Shows the id, the agent and the model only. The three JSON fields are left out, so the repr does
// not grow with the saved state. The quoting helper is used because the names are free text from
// the caller.
PyObject* checkpoint_repr(PyObject* self) {
  return frame::read_shared<PyAgentCheckpoint>(self, [](const Record& r) {
    std::string out = "AgentCheckpoint(id=";
    common::append_quoted(out, r.checkpoint_id);
    out += ", agent=";
    common::append_quoted(out, r.agent_name);
    out += ", model=";
    common::append_quoted(out, r.model);
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kCheckpointMethods[] = {
    frame::method<&checkpoint_to_json>("to_json", kToJsonSig, "Serialize the checkpoint to a JSON string."),
    frame::end_of_methods(),
};

// The id, the names and the creation time have getters only, so assigning to them raises
// AttributeError. The three JSON fields can be replaced, and the checkpoint keeps its id when they
// are, so saving it again saves under the same id.
PyGetSetDef kCheckpointGetSets[] = {
    frame::getter<&text_field<&Record::checkpoint_id>>("checkpoint_id",
                                                       "Unique identifier for this checkpoint (UUID v4)."),
    frame::getter<&text_field<&Record::agent_name>>("agent_name", "Name of the agent that created this checkpoint."),
    frame::getter<&text_field<&Record::model>>("model", "The model name the agent was using."),
    frame::getter<&text_field<&Record::created_at>>("created_at",
                                                    "ISO 8601 timestamp of when the checkpoint was created."),
    frame::property<&json_field<&Record::memory_snapshot>, &set_json_field<&Record::memory_snapshot>>(
        "memory_snapshot", "Serialized memory snapshot as a Python dict/value."),
    frame::property<&json_field<&Record::tool_state>, &set_json_field<&Record::tool_state>>(
        "tool_state", "Serialized tool state as a Python dict/value."),
    frame::property<&json_field<&Record::metadata>, &set_json_field<&Record::metadata>>(
        "metadata", "Arbitrary metadata as a Python dict/value."),
    frame::end_of_getsets(),
};

PyType_Slot kCheckpointSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&checkpoint_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&checkpoint_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// The two storages: one method set over the store interface

// Driven by the calling thread, the lock released (the area's runtime only
// for threads that cannot drive a loop of their own): a hop would cost more
// than an in-memory operation. Each operation owns its copy of the argument
// and a share of the store, so a Ctrl-C may end the caller's wait and leave
// it to finish alone.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// The parameters are taken by value on purpose: a coroutine may still run after its caller has
// stopped waiting, and a reference would then point at a dead local. The shared_ptr in the
// coroutine's frame keeps the store alive even if the Python storage object is gone by then. The
// three operations below follow the same rule.
Op<std::string> save_op(std::shared_ptr<CheckpointStorage> store, Record checkpoint) {
  RowTask task;
  co_return co_await store->save(std::move(checkpoint));
}
Op<Record> load_op(std::shared_ptr<CheckpointStorage> store, std::string id) {
  RowTask task;
  co_return co_await store->load(std::move(id));
}
Op<std::vector<Record>> list_op(std::shared_ptr<CheckpointStorage> store, std::string agent_name) {
  RowTask task;
  co_return co_await store->list(std::move(agent_name));
}
// Named delete_op over remove() because delete is a C++ keyword; Python sees the method as
// "delete".
Op<void> delete_op(std::shared_ptr<CheckpointStorage> store, std::string id) {
  RowTask task;
  co_return co_await store->remove(std::move(id));
}

// These are named arrays and not literals at the point of use because they are template arguments
// of raise_failed, and C++ does not accept a string literal there.
constexpr char kSaveFailed[] = "checkpoint save failed: ";
constexpr char kLoadFailed[] = "checkpoint load failed: ";
constexpr char kListFailed[] = "checkpoint list failed: ";
constexpr char kDeleteFailed[] = "checkpoint delete failed: ";

// Bundles the signatures of one storage class so that the method templates below can take them all
// as a single template argument.
struct StorageSigs {
  frame::Signature save, load, list, remove;
};
constexpr frame::Param kSaveParams[] = {{"checkpoint"}};
constexpr frame::Param kIdParams[] = {{"checkpoint_id"}};
constexpr frame::Param kAgentParams[] = {{"agent_name"}};
// A macro because the class name has to become both text and part of an identifier: for
// FileCheckpointStorage it defines kFileCheckpointStorageSigs with "FileCheckpointStorage.save()"
// and so on. Both classes thus get the same parameters, differing only in the name put before the
// method.
#define QV_STORAGE_SIGS(Cls)                                                                          \
  constexpr StorageSigs k##Cls##Sigs{{#Cls ".save()", kSaveParams, 1}, {#Cls ".load()", kIdParams, 1}, \
                                     {#Cls ".list()", kAgentParams, 1}, {#Cls ".delete()", kIdParams, 1}}
QV_STORAGE_SIGS(InMemoryCheckpointStorage);
QV_STORAGE_SIGS(FileCheckpointStorage);
#undef QV_STORAGE_SIGS

// Py selects the Python class and S its signatures. Both are compile-time parameters because a
// method table entry is a bare function pointer, with no place to carry per-class data.
template <class Py, const StorageSigs& S>
PyObject* storage_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 1> call;
  if (!call.begin(S.save, self, args, nargs, kwnames)) return nullptr;
  // Held for reading until the call returns; the store gets a copy made now.
  frame::SharedBorrow held;
  // A failed extract, such as for an argument of another type, returns before any coroutine is
  // made, so the store is not touched.
  auto* checkpoint = PyAgentCheckpoint::extract(call[0], call.name(0), held);
  if (checkpoint == nullptr) return nullptr;
  // The store pointer and the checkpoint are copied into the coroutine's parameters as save_op is
  // called, before the wait begins. Changes made to the Python checkpoint after that do not reach
  // this save.
  return outcome_to_py(
      bridge::call(kCalls, save_op(call.value(), checkpoint->value)),
      [](const std::string& id) { return frame::str(id); }, raise_failed<kSaveFailed>);
}

template <class Py, const StorageSigs& S>
PyObject* storage_load(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 1> call;
  std::string id;
  if (!call.begin(S.load, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), id)) {
    return nullptr;
  }
  // Each load wraps the record in a new Python object. Changing that object does not change what
  // the store holds until it is passed to save().
  return outcome_to_py(
      bridge::call(kCalls, load_op(call.value(), std::move(id))),
      [](Record r) { return PyAgentCheckpoint::create(std::move(r)); }, raise_failed<kLoadFailed>);
}

template <class Py, const StorageSigs& S>
PyObject* storage_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 1> call;
  std::string agent_name;
  if (!call.begin(S.list, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), agent_name)) {
    return nullptr;
  }
  // The records are moved into new Python objects in the order the store returned them; nothing is
  // sorted or filtered here, so both are up to the store's list().
  return outcome_to_py(
      bridge::call(kCalls, list_op(call.value(), std::move(agent_name))),
      [](std::vector<Record> records) { return frame::list_of_new<PyAgentCheckpoint>(std::move(records)); },
      raise_failed<kListFailed>);
}

template <class Py, const StorageSigs& S>
PyObject* storage_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 1> call;
  std::string id;
  if (!call.begin(S.remove, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), id)) {
    return nullptr;
  }
  // The operation has no value on success, so the converter takes no argument and the caller gets
  // None. Whether an unknown id is an error is decided by the store's remove().
  return outcome_to_py(
      bridge::call(kCalls, delete_op(call.value(), std::move(id))), [] { return frame::none(); },
      raise_failed<kDeleteFailed>);
}

// The table is a static local of a template, so each storage class gets its own, and it lives as
// long as the Python type that points into it. It is filled on the first call only: the doc texts
// of a later call for the same class would be ignored.
template <class Py, const StorageSigs& S>
PyMethodDef* storage_methods(const char* save_doc, const char* load_doc) {
  static PyMethodDef methods[] = {
      frame::method<&storage_save<Py, S>>("save", S.save, save_doc),
      frame::method<&storage_load<Py, S>>("load", S.load, load_doc),
      frame::method<&storage_list<Py, S>>("list", S.list, "List all checkpoints for a given agent name."),
      frame::method<&storage_delete<Py, S>>("delete", S.remove, "Delete a checkpoint by its ID."),
      frame::end_of_methods(),
  };
  return methods;
}

constexpr frame::Signature kInMemoryNewSig{"InMemoryCheckpointStorage.__new__()", {}, 0};
constexpr frame::Param kDirectoryParams[] = {{"directory"}};
constexpr frame::Signature kFileNewSig{"FileCheckpointStorage.__new__()", kDirectoryParams, 1};

// Every construction makes a new store, so two InMemoryCheckpointStorage objects do not see each
// other's checkpoints.
PyObject* in_memory_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kInMemoryNewSig, args, nargs, kwnames)) return nullptr;
  return PyInMemoryCheckpointStorage::create_in(type, std::make_shared<tamrix::InMemoryCheckpointStorage>());
}

// The directory is kept as given and not touched: the first save makes it.
PyObject* file_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Only the argument's conversion to text can fail here, besides making the object; a directory
  // that cannot be used shows up in a later operation, not in the constructor.
  frame::Args<1> a;
  std::string directory;
  if (!a.parse(kFileNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), directory)) return nullptr;
  return PyFileCheckpointStorage::create_in(type, std::make_shared<tamrix::FileCheckpointStorage>(directory));
}

// Uses neither self nor a borrow, so it gives no hint of how many checkpoints are held.
PyObject* in_memory_repr(PyObject*) { return frame::str("InMemoryCheckpointStorage()"); }
// The directory stays out of the repr, which may reach logs.
PyObject* file_repr(PyObject*) { return frame::str("FileCheckpointStorage(...)"); }

PyType_Slot kInMemorySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&in_memory_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&in_memory_repr>)},
    {0, nullptr},
};
PyType_Slot kFileSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&file_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&file_repr>)},
    {0, nullptr},
};

// Appended to the docs of both storage classes, so that help() on either one carries the same
// note.
constexpr const char* kRawStore =
    "\n\nThis is a raw storage endpoint: save() runs no governance check. Governed checkpoint writes go through "
    "the agent layer's own checkpoint save, which fails closed.";

}  // namespace

frame::ClassSpec AgentCheckpointClass::spec() {
  return {"builtins.AgentCheckpoint",
          frame::class_doc("AgentCheckpoint", kCheckpointNewSig,
                           "A serializable snapshot of an agent's state at a point in time.\n\nThe checkpoint ID "
                           "and the creation time are generated automatically.\n\nArgs:\n    agent_name: Name of "
                           "the agent.\n    model: The model name the agent is using."),
          kCheckpointMethods, kCheckpointGetSets, kCheckpointSlots};
}

// The doc is joined at run time, so it needs a string object to own it. Making it static keeps the
// pointer from c_str() valid after spec() returns.
frame::ClassSpec InMemoryCheckpointStorageClass::spec() {
  static const std::string doc =
      std::string("In-memory checkpoint storage backed by a HashMap.\n\nData is lost when the process exits. Good "
                  "for testing.") +
      kRawStore;
  // The class and the signature set must name the same storage: a mismatched pair would compile,
  // and its argument errors would then name the other class.
  return {"builtins.InMemoryCheckpointStorage",
          frame::class_doc("InMemoryCheckpointStorage", kInMemoryNewSig, doc.c_str()),
          storage_methods<PyInMemoryCheckpointStorage, kInMemoryCheckpointStorageSigs>(
              "Save a checkpoint. Returns the checkpoint ID.",
              "Load a checkpoint by its ID.\n\nRaises:\n    RuntimeError: If the checkpoint is not found."),
          nullptr, kInMemorySlots};
}

// Differs from the in-memory class in its constructor, docs and slots only; the four methods are
// further instances of the same templates, working on a store that writes files.
frame::ClassSpec FileCheckpointStorageClass::spec() {
  static const std::string doc =
      std::string("File-based checkpoint storage.\n\nOne JSON file per checkpoint, \"<checkpoint_id>.json\", "
                  "replaced atomically on every save.\n\nArgs:\n    directory: Path to the directory where "
                  "checkpoint files are stored.") +
      kRawStore;
  return {"builtins.FileCheckpointStorage", frame::class_doc("FileCheckpointStorage", kFileNewSig, doc.c_str()),
          storage_methods<PyFileCheckpointStorage, kFileCheckpointStorageSigs>(
              "Save a checkpoint to a file. Returns the checkpoint ID.", "Load a checkpoint by its ID."),
          nullptr, kFileSlots};
}

}  // namespace quorvel::python::tamrix_area

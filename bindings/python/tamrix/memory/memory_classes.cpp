/*
 * Gives three Python memory classes one shared set of five methods, written as templates over the
 * class and its signatures. A method takes a shared borrow, turns its arguments into owned C++
 * values, starts the matching `*_op` coroutine through `bridge::call`, and has `outcome_to_py`
 * turn the result into a Python object or a RuntimeError. The classes differ in their constructors
 * and reprs: two make their memory in process, the third opens a file or database first. All
 * Python objects are handled before or after the bridge call, because the operation itself runs
 * with the interpreter lock released.
 */
#include "tamrix/memory/memory_classes.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/quote.hpp"
#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/memory/persistent_memory.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::AgentMemory;

// Driven by the calling thread, the lock released: a hop to the area's
// runtime would cost more than the operation (a map lookup, one statement).
// The area's runtime serves only threads that cannot drive a loop of their
// own. Each operation owns its key, its value and a share of the memory, so
// a Ctrl-C may end the caller's wait and leave it to finish alone.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// These are named arrays rather than literals at the point of use because they are template
// arguments of `raise_failed`, and C++ does not accept a string literal there.
constexpr char kStoreFailed[] = "memory store failed: ";
constexpr char kRecallFailed[] = "memory recall failed: ";
constexpr char kRemoveFailed[] = "memory remove failed: ";
constexpr char kKeysFailed[] = "memory keys failed: ";
constexpr char kClearFailed[] = "memory clear failed: ";

// Turns the success of an operation without a result into Python's None; used by store, remove and
// clear.
PyObject* none_of() { return frame::none(); }

// Gathers the signatures of one class so that a single template argument carries all five, and
// each method template picks its own member.
struct MemorySigs {
  frame::Signature store, recall, remove, keys, clear;
};
constexpr frame::Param kKeyValue[] = {{"key"}, {"value"}};
constexpr frame::Param kKey[] = {{"key"}};
// Builds the signatures for one class from its name: `SessionMemory` gives the constant
// `kSessionMemorySigs` with texts such as "SessionMemory.store()". The parameter tables are shared
// by all three classes, and the number after each must be that table's length.
#define QV_MEMORY_SIGS(Cls)                                                                    \
  constexpr MemorySigs k##Cls##Sigs {                                                          \
    {#Cls ".store()", kKeyValue, 2}, {#Cls ".recall()", kKey, 1}, {#Cls ".remove()", kKey, 1}, \
        {#Cls ".keys()", {}, 0}, {                                                             \
#Cls ".clear()", {}, 0                                                                   \
    }                                                                                          \
  }
QV_MEMORY_SIGS(SessionMemory);
QV_MEMORY_SIGS(SharedMemory);
QV_MEMORY_SIGS(PersistentMemory);
#undef QV_MEMORY_SIGS

// The pattern the other four follow: borrow and parse, convert, run, translate the outcome. Since
// the conversions come before the call, a bad key or value means the memory is never touched.
template <class Py, const MemorySigs& S>
PyObject* memory_store(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 2> call;
  std::string key;
  core::Value value;
  // The key first: with both wrong, the error is the key's. The value's own
  // TypeError or OverflowError goes out as it is, without a note.
  if (!call.begin(S.store, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), key) ||
      !py_to_value(call[1], value)) {
    return nullptr;
  }
  // `store_op` takes its arguments by value, so the operation holds its own share of the memory
  // and does not depend on this frame. `call` still keeps the borrow until the method returns.
  return outcome_to_py(bridge::call(kCalls, store_op(call.value().memory, std::move(key), std::move(value))), none_of,
                       raise_failed<kStoreFailed>);
}

// A missing key is not a failure: the operation succeeds with an empty optional, which becomes
// None. Only an error from the memory itself raises.
template <class Py, const MemorySigs& S>
PyObject* memory_recall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 1> call;
  std::string key;
  if (!call.begin(S.recall, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), key)) {
    return nullptr;
  }
  return outcome_to_py(
      bridge::call(kCalls, recall_op(call.value().memory, std::move(key))),
      [](const std::optional<core::Value>& v) { return v ? value_to_py(*v) : frame::none(); },
      raise_failed<kRecallFailed>);
}

// Success gives None whatever happened inside, so the caller is not told whether the key was
// there.
template <class Py, const MemorySigs& S>
PyObject* memory_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 1> call;
  std::string key;
  if (!call.begin(S.remove, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), key)) {
    return nullptr;
  }
  return outcome_to_py(bridge::call(kCalls, remove_op(call.value().memory, std::move(key))), none_of,
                       raise_failed<kRemoveFailed>);
}

// Takes no arguments, yet still passes them to `begin`, which checks the call against the empty
// signature. The list keeps the order in which the memory returned the keys; nothing is sorted
// here.
template <class Py, const MemorySigs& S>
PyObject* memory_keys(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(S.keys, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(
      bridge::call(kCalls, keys_op(call.value().memory)),
      [](const std::vector<std::string>& keys) {
        // The Python strings are made in this converter, after the operation has ended, because
        // the coroutine may not touch Python objects without the lock.
        return frame::list_of(keys, [](const std::string& k) { return frame::str(k); });
      },
      raise_failed<kKeysFailed>);
}

template <class Py, const MemorySigs& S>
PyObject* memory_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(S.clear, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, clear_op(call.value().memory)), none_of, raise_failed<kClearFailed>);
}

// The five calls, the same on the three classes.
template <class Py, const MemorySigs& S>
PyMethodDef* memory_methods() {
  // CPython keeps pointers into this table for as long as the class exists, so it must be static.
  // Being local to a template, it exists once per class, each copy with its own functions and
  // signatures.
  static PyMethodDef methods[] = {
      frame::method<&memory_store<Py, S>>("store", S.store, "Store a value under the given key."),
      frame::method<&memory_recall<Py, S>>("recall", S.recall, "Retrieve a value by key. Returns None if not found."),
      frame::method<&memory_remove<Py, S>>("remove", S.remove, "Remove a value by key."),
      frame::method<&memory_keys<Py, S>>("keys", S.keys, "List all keys in memory."),
      frame::method<&memory_clear<Py, S>>("clear", S.clear, "Clear all data in memory."),
      frame::end_of_methods(),
  };
  return methods;
}

// ---------------------------------------------------------------------------
// Constructors and reprs

constexpr frame::Signature kSessionNewSig{"SessionMemory.__new__()", {}, 0};
constexpr frame::Signature kSharedNewSig{"SharedMemory.__new__()", {}, 0};
// The default shown here is only text for the signature; the value really used is set in
// `persistent_new`, and the two must be changed together.
constexpr frame::Param kPersistentParams[] = {{"path"}, {"format", false, "\"json\""}};
constexpr frame::Signature kPersistentNewSig{"PersistentMemory.__new__()", kPersistentParams, 2};

// Makes the two memories that need no storage. The arguments are parsed against an empty signature
// before anything is allocated, and the path and format of the handle stay empty because only the
// persistent class prints them.
template <class Py, class Memory, const frame::Signature& Sig>
PyObject* in_process_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return Py::create_in(type, MemoryHandle{std::make_shared<Memory>(), {}, {}});
}

// Fails in a fixed order: argument types, then the format name (ValueError), then opening the
// storage (RuntimeError). The Python object is created last, so it never exists without an open
// memory behind it.
PyObject* persistent_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string path;
  std::string_view format = "json";
  if (!a.parse(kPersistentNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), path) ||
      (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), format))) {
    return nullptr;
  }
  // The format is settled before anything is opened or made.
  auto parsed = tamrix::parse_storage_format(format);
  if (!parsed) {
    frame::raise(PyExc_ValueError, parsed.error().to_string());
    return nullptr;
  }
  // `path` is not moved here because the error text below and the finished handle both still need
  // it.
  auto opened = tamrix::PersistentMemory::open(path, *parsed);
  if (!opened) {
    frame::raise(PyExc_RuntimeError,
                 "failed to create PersistentMemory at " + common::quoted(path) + ": " + opened.error().to_string());
    return nullptr;
  }
  // The name is taken from the parsed format, not from the caller's spelling, so "SQLite" is shown
  // as "sqlite". Every format other than Json ends up as "sqlite", so a third format would need
  // its own case here.
  std::string lowered = *parsed == tamrix::StorageFormat::Json ? "json" : "sqlite";
  return PyPersistentMemory::create_in(
      type, MemoryHandle{std::shared_ptr<AgentMemory>(std::move(*opened)), std::move(path), std::move(lowered)});
}

PyObject* session_repr(PyObject*) { return frame::str("SessionMemory()"); }
PyObject* shared_repr(PyObject*) { return frame::str("SharedMemory()"); }
// Unlike the two fixed reprs above, this one reads the handle, so it needs the borrow. Both texts
// go through `append_quoted` rather than being pasted between quotes.
PyObject* persistent_repr(PyObject* self) {
  return frame::read_shared<PyPersistentMemory>(self, [](const MemoryHandle& h) {
    std::string out = "PersistentMemory(path=";
    common::append_quoted(out, h.path);
    out += ", format=";
    common::append_quoted(out, h.format);
    out += ')';
    return frame::str(out);
  });
}

PyType_Slot kSessionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(
                    &frame::new_trampoline<&in_process_new<PySessionMemory, tamrix::SessionMemory, kSessionNewSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&session_repr>)},
    {0, nullptr},
};
PyType_Slot kSharedSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(
                    &frame::new_trampoline<&in_process_new<PySharedMemory, tamrix::SharedMemory, kSharedNewSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&shared_repr>)},
    {0, nullptr},
};
PyType_Slot kPersistentSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&persistent_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&persistent_repr>)},
    {0, nullptr},
};

// Appended to the documentation of all three classes; the leading blank line makes it a paragraph
// of its own.
constexpr const char* kRawStore =
    "\n\nThis is a raw data endpoint: store() applies no governance check. Memory writes made by the agent loop "
    "are gated in the agent runner (OutboundEffectKind::MemoryWrite, fail-closed) before it calls store(); a "
    "program using this class directly bypasses that gate, and one that wants governed memory writes uses the "
    "governed agent instead.";

}  // namespace

// The parameters are values on purpose: they live in the coroutine frame, whereas references would
// dangle once an interrupted caller has left. `task` is a local so that it lasts until the awaited
// store has finished. The body starts only when the awaitable is driven, so merely calling this
// function does not yet store anything.
MemoryOp<void> store_op(std::shared_ptr<AgentMemory> memory, std::string key, core::Value value) {
  RowTask task;
  co_return co_await memory->store(std::move(key), std::move(value));
}
// `memory` stays in the frame across the await, which keeps the object alive even if the Python
// handle goes away meanwhile.
MemoryOp<std::optional<core::Value>> recall_op(std::shared_ptr<AgentMemory> memory, std::string key) {
  RowTask task;
  co_return co_await memory->retrieve(std::move(key));
}
MemoryOp<void> remove_op(std::shared_ptr<AgentMemory> memory, std::string key) {
  RowTask task;
  co_return co_await memory->remove(std::move(key));
}
MemoryOp<std::vector<std::string>> keys_op(std::shared_ptr<AgentMemory> memory) {
  RowTask task;
  co_return co_await memory->keys();
}
MemoryOp<void> clear_op(std::shared_ptr<AgentMemory> memory) {
  RowTask task;
  co_return co_await memory->clear();
}

// The text is joined at run time, so it is kept in a static string: the pointer from `c_str()`
// then stays valid after this function returns.
frame::ClassSpec SessionMemoryClass::spec() {
  static const std::string doc =
      std::string("In-memory session-scoped memory backed by a HashMap.\n\nData is lost when the object goes away.") +
      kRawStore;
  return {"builtins.SessionMemory", frame::class_doc("SessionMemory", kSessionNewSig, doc.c_str()),
          memory_methods<PySessionMemory, kSessionMemorySigs>(), nullptr, kSessionSlots};
}

frame::ClassSpec SharedMemoryClass::spec() {
  static const std::string doc = std::string(
                                     "Thread-safe shared memory for multi-agent orchestration.\n\nMany agents and "
                                     "threads may use one object at once: reads run side by side, writes one at a "
                                     "time.") +
                                 kRawStore;
  return {"builtins.SharedMemory", frame::class_doc("SharedMemory", kSharedNewSig, doc.c_str()),
          memory_methods<PySharedMemory, kSharedMemorySigs>(), nullptr, kSharedSlots};
}

// The method table comes third and the nullptr after it means there are no getters, so the path
// and format can be seen from Python only through the repr.
frame::ClassSpec PersistentMemoryClass::spec() {
  static const std::string doc =
      std::string(
          "Cross-session persistent memory backed by file storage (JSON or SQLite).\n\nArgs:\n    path: The JSON "
          "file or SQLite database.\n    format: \"json\" (default) or \"sqlite\", in any case.\n\nRaises:\n    "
          "ValueError: For an unknown format.\n    RuntimeError: If the file or database cannot be opened.") +
      kRawStore;
  return {"builtins.PersistentMemory", frame::class_doc("PersistentMemory", kPersistentNewSig, doc.c_str()),
          memory_methods<PyPersistentMemory, kPersistentMemorySigs>(), nullptr, kPersistentSlots};
}

}  // namespace quorvel::python::tamrix_area

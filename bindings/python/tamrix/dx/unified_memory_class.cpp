/*
 * Exposes a string key-value memory to Python. Four static factories wrap a backend in a handle
 * holding a shared pointer, and the instance methods each run one operation on it. Such a method
 * converts its arguments to owned strings, builds the operation from the shared pointer, drives it
 * through bridge::call under kCalls and lets outcome_to_py turn the outcome into a Python object
 * or an error. Other bindings use unified_memory_arg to take the store out of a Python object and
 * share it.
 */
#include "tamrix/dx/unified_memory_class.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/memory/memory_classes.hpp"
#include "tamrix/memory/persistent_memory.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::dx::UnifiedMemory;
using MemoryPtr = std::shared_ptr<UnifiedMemory>;

// Driven by the calling thread, as the other memory classes are: a hop to
// a runtime thread would cost more than the operation. Each operation owns
// a share of the memory, so a Ctrl-C may leave it to finish alone.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// The success converter for operations that have nothing to give back: store, remove and clear
// pass it to outcome_to_py.
PyObject* none_of() { return frame::none(); }

// Finishes the factories that can fail: an error becomes RuntimeError, a memory becomes a Python
// object. The unique pointer is turned into a shared one because each later operation takes a
// share of its own. The session and shared factories return no Result, so they create their object
// directly.
PyObject* made(Result<std::unique_ptr<UnifiedMemory>, AgentError> memory) {
  if (!memory) {
    frame::raise(PyExc_RuntimeError, memory.error().to_string());
    return nullptr;
  }
  return PyUnifiedMemory::create(UnifiedMemoryHandle{MemoryPtr(std::move(*memory))});
}

// The format first, as ValueError, before anything is opened.
bool checked_format(PyObject* o, const char* param, std::string& out) {
  // Stands when the argument was omitted, which arrives as a null pointer. An explicit None is not
  // an omission here and goes to arg_str like any other object.
  std::string_view format = "json";
  if (o != nullptr && !frame::arg_str(o, param, format)) return false;
  // Parsing serves only as a check; the parsed value is dropped and the text itself is passed on,
  // to be read again by the backend factory.
  if (auto parsed = tamrix::parse_storage_format(format); !parsed) {
    frame::raise(PyExc_ValueError, parsed.error().to_string());
    return false;
  }
  // Copied into the caller's string, so the result does not depend on the Python object the view
  // was taken from.
  out.assign(format);
  return true;
}

// No parameters, hence the empty table and the 0; the matching frame::Args<> makes parse refuse
// any argument.
constexpr frame::Signature kSessionSig{"UnifiedMemory.session()", {}, 0};
constexpr frame::Signature kSharedSig{"UnifiedMemory.shared()", {}, 0};
// The third field of a row is text describing the default. The value in effect is set in
// checked_format, so the two have to be changed together.
constexpr frame::Param kPersistentParams[] = {{"path"}, {"format", false, "\"json\""}};
constexpr frame::Signature kPersistentSig{"UnifiedMemory.persistent()", kPersistentParams, 2};
constexpr frame::Param kAutoParams[] = {
    {"persistence", false, "False"}, {"shared", false, "False"}, {"path", false}, {"format", false, "\"json\""}};
constexpr frame::Signature kAutoSig{"UnifiedMemory.auto()", kAutoParams, 4};

// The first parameter goes unused because a static method has no instance. Parsing still runs, so
// that stray arguments are refused.
PyObject* memory_session(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kSessionSig, args, nargs, kwnames)) return nullptr;
  return PyUnifiedMemory::create(UnifiedMemoryHandle{MemoryPtr(UnifiedMemory::session())});
}

PyObject* memory_shared(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kSharedSig, args, nargs, kwnames)) return nullptr;
  return PyUnifiedMemory::create(UnifiedMemoryHandle{MemoryPtr(UnifiedMemory::shared())});
}

// A bad format is caught while the arguments are converted, and a store that will not open is
// caught by made, so the two failures raise different types: ValueError for the first,
// RuntimeError for the second.
PyObject* memory_persistent(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string path;
  std::string format;
  if (!a.parse(kPersistentSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), path) ||
      !checked_format(a[1], a.name(1), format)) {
    return nullptr;
  }
  return made(UnifiedMemory::persistent(path, format));
}

// Only collects the options; which backend they lead to is decided by auto_select.
PyObject* memory_auto(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  tamrix::dx::AutoMemoryOptions options;
  std::optional<std::string> path;
  // A flag is converted only when it was passed, so an omitted one keeps the default of
  // AutoMemoryOptions. The format is checked whatever the flags say: auto(format="xml") raises
  // ValueError even though no file would be used.
  if (!a.parse(kAutoSig, args, nargs, kwnames) ||
      (a[0] != nullptr && !frame::arg_flag(a[0], a.name(0), options.persistence)) ||
      (a[1] != nullptr && !frame::arg_flag(a[1], a.name(1), options.shared)) ||
      !frame::arg_optional_str(a[2], a.name(2), options.path) || !checked_format(a[3], a.name(3), options.format)) {
    return nullptr;
  }
  // Persistence without a path is not tested in this function; the error comes back from
  // auto_select and made raises it as RuntimeError.
  return made(UnifiedMemory::auto_select(options));
}

constexpr frame::Param kKeyValue[] = {{"key"}, {"value"}};
// One table serves both retrieve and remove; their signatures differ in the function name alone.
constexpr frame::Param kKey[] = {{"key"}};
constexpr frame::Signature kStoreSig{"UnifiedMemory.store()", kKeyValue, 2};
constexpr frame::Signature kRetrieveSig{"UnifiedMemory.retrieve()", kKey, 1};
constexpr frame::Signature kRemoveSig{"UnifiedMemory.remove()", kKey, 1};
constexpr frame::Signature kKeysSig{"UnifiedMemory.keys()", {}, 0};
constexpr frame::Signature kClearSig{"UnifiedMemory.clear()", {}, 0};

// Accepts text for both key and value and stores the value as a core::Value, the type shared with
// other users of the store.
PyObject* memory_store(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUnifiedMemory, 2> call;
  std::string key;
  std::string value;
  if (!call.begin(kStoreSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), key) ||
      !frame::arg_text(call[1], call.name(1), value)) {
    return nullptr;
  }
  // Key and value are moved into the operation. After a Ctrl-C it may still be running when this
  // function has returned, so it must not refer to locals of this frame.
  return outcome_to_py(
      bridge::call(kCalls, store_op(call.value().memory, std::move(key), core::Value(std::move(value)))), none_of);
}

// Reads one key and narrows the stored value to text, since the store may hold other kinds of
// value.
PyObject* memory_retrieve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUnifiedMemory, 1> call;
  std::string key;
  if (!call.begin(kRetrieveSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), key)) {
    return nullptr;
  }
  return outcome_to_py(bridge::call(kCalls, recall_op(call.value().memory, std::move(key))),
                       [](const std::optional<core::Value>& v) {
                         // Another component may have stored a number or a
                         // list under the key; this memory speaks strings.
                         const auto* text = v ? v->as_string() : nullptr;
                         // A missing key and a value that is not text both give None, so a caller
                         // cannot tell them apart; a stored empty string still comes back as an
                         // empty str.
                         return text != nullptr ? frame::str(text->view()) : frame::none();
                       });
}

PyObject* memory_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUnifiedMemory, 1> call;
  std::string key;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), key)) {
    return nullptr;
  }
  return outcome_to_py(bridge::call(kCalls, remove_op(call.value().memory, std::move(key))), none_of);
}

// The names are copied into a new Python list once the operation has finished, so the list is a
// snapshot and later changes to the store do not show in it.
PyObject* memory_keys(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUnifiedMemory> call;
  if (!call.begin(kKeysSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, keys_op(call.value().memory)), [](const std::vector<std::string>& keys) {
    return frame::list_of(keys, [](const std::string& k) { return frame::str(k); });
  });
}

PyObject* memory_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUnifiedMemory> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call(kCalls, clear_op(call.value().memory)), none_of);
}

// Asks the memory directly, with no operation to drive. The handle's pointer is dereferenced
// without a check here and in repr, so whoever creates a handle has to fill it.
PyObject* memory_backend_name(PyObject* self) {
  return frame::read_shared<PyUnifiedMemory>(
      self, [](const UnifiedMemoryHandle& h) { return frame::str(h.memory->backend_name()); });
}

// The name is printed without quotes, for example UnifiedMemory(backend=session), unlike the
// quoted names in the journey classes.
PyObject* memory_repr(PyObject* self) {
  return frame::read_shared<PyUnifiedMemory>(self, [](const UnifiedMemoryHandle& h) {
    return frame::str("UnifiedMemory(backend=" + std::string(h.memory->backend_name()) + ")");
  });
}

// The factories are static rows, called on the class, because no instance exists yet; the other
// rows need an instance to borrow.
PyMethodDef kMethods[] = {
    frame::static_method<&memory_session>("session", kSessionSig, "Creates a session-backed UnifiedMemory."),
    frame::static_method<&memory_shared>("shared", kSharedSig, "Creates a shared-backed UnifiedMemory."),
    frame::static_method<&memory_persistent>("persistent", kPersistentSig,
                                             "Creates a persistent-backed UnifiedMemory.\n\nArgs:\n"
                                             "    path: File path for storage.\n"
                                             "    format: \"json\" or \"sqlite\" (default: \"json\")."),
    frame::static_method<&memory_auto>("auto", kAutoSig,
                                       "Auto-select backend based on configuration.\n\nArgs:\n"
                                       "    persistence: Whether to persist data (requires path).\n"
                                       "    shared: Whether to use thread-safe shared memory.\n"
                                       "    path: File path (required if persistence=True).\n"
                                       "    format: \"json\" or \"sqlite\" (default: \"json\")."),
    frame::method<&memory_store>("store", kStoreSig, "Store a key-value pair."),
    frame::method<&memory_retrieve>("retrieve", kRetrieveSig, "Retrieve a value by key. Returns None if not found."),
    frame::method<&memory_remove>("remove", kRemoveSig, "Remove a key."),
    frame::method<&memory_keys>("keys", kKeysSig, "List all keys."),
    frame::method<&memory_clear>("clear", kClearSig, "Clear all data."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&memory_backend_name>("backend_name",
                                        "The backend name: \"session\", \"shared\", or \"persistent\"."),
    frame::end_of_getsets(),
};

// Without a Py_tp_new row the class offers no constructor of its own, and objects come from the
// factories.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&memory_repr>)},
    {0, nullptr},
};

}  // namespace

// The borrow ends on return, but the returned pointer is a share of its own, so the store stays
// alive even if the Python object is collected. Callers have to test for nullptr and pass the
// error on.
MemoryPtr unified_memory_arg(PyObject* o, const char* param) {
  frame::SharedBorrow borrow;
  auto* obj = PyUnifiedMemory::extract(o, param, borrow);
  return obj == nullptr ? nullptr : obj->value.memory;
}

// The documentation is a plain string here, since there is no constructor signature to put in
// front of it.
frame::ClassSpec UnifiedMemoryClass::spec() {
  return {"quorvel._quorvel.UnifiedMemory",
          "Unified memory interface wrapping session, shared, and persistent backends.\n\n"
          "Factories:\n"
          "    UnifiedMemory.session(): in-memory, single owner\n"
          "    UnifiedMemory.shared(): thread-safe, multi-agent\n"
          "    UnifiedMemory.persistent(path, format): file-backed\n"
          "    UnifiedMemory.auto(persistence, shared, path, format): auto-select\n\n"
          "Example:\n"
          "    mem = UnifiedMemory.session()\n"
          "    mem.store(\"key\", \"value\")\n"
          "    mem.retrieve(\"key\")   # \"value\"\n"
          "    mem.backend_name       # \"session\"\n\n"
          "Governance boundary: store is a raw data write and calls no governance hook; memory writes an agent "
          "loop makes under governance are gated, failing closed, by the governed agent runner before it "
          "stores.",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::tamrix_area

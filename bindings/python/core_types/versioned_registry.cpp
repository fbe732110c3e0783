// VersionKey, VersionInfo and VersionedWorkflowRegistry: named, versioned
// workflow definitions kept by the Python object itself.
#include <string>
#include <string_view>

#include "common/quote.hpp"
#include "core/workflow/versioned_registry.hpp"
#include "core_types/core_types.hpp"
#include "frame/class_helpers.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

// Describes one Python class to frame::Class: Value is the C++ object each instance carries, and
// spec() hands over the docs and tables. spec() is only declared here and defined at the end of
// the file, because the tables it returns sit in the unnamed namespace in between.
struct VersionKeyClass {
  using Value = core::VersionKey;
  static constexpr const char* kName = "VersionKey";
  static frame::ClassSpec spec();
};
// Instances come from registry_list_versions, which wraps the engine's entries; the slot table
// supplies no constructor of its own.
struct VersionInfoClass {
  using Value = core::VersionInfo;
  static constexpr const char* kName = "VersionInfo";
  static frame::ClassSpec spec();
};
// The registry is the value inside the Python object, so the object's borrow is what guards it:
// register() takes it through MutatingCall, the readers through MethodCall, read_shared or a
// SharedBorrow.
struct VersionedRegistryClass {
  using Value = core::VersionedWorkflowRegistry;
  static constexpr const char* kName = "VersionedWorkflowRegistry";
  static frame::ClassSpec spec();
};
using PyVersionKey = frame::Class<VersionKeyClass>;
using PyVersionInfo = frame::Class<VersionInfoClass>;
using PyVersionedRegistry = frame::Class<VersionedRegistryClass>;

namespace {

using frame::read_shared;

// VersionKey ------------------------------------------------------------------

constexpr frame::Param kKeyParams[] = {{"name"}, {"version"}};
// The last number is the length of the parameter table and must agree with the Args<2> that
// key_new parses into; a new parameter changes all three.
constexpr frame::Signature kKeySig{"VersionKey.__new__()", kKeyParams, 2};

// Parses both texts before building anything, so a bad argument leaves no half-made key. It adds
// no check on the content of name or version, and it passes `type` on instead of naming the class
// itself.
PyObject* key_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kKeySig, args, nargs, kwnames)) return nullptr;
  std::string_view name, version;
  if (!frame::arg_str(a[0], a.name(0), name) || !frame::arg_str(a[1], a.name(1), version)) return nullptr;
  // The views only borrow from the argument objects, so the key takes its own copies; it outlives
  // the call.
  return PyVersionKey::create_in(type, core::VersionKey{std::string(name), std::string(version)});
}

// The lambda runs while read_shared holds the object, and the result is a new Python string,
// independent of the key from then on.
PyObject* key_name(PyObject* self) {
  return read_shared<PyVersionKey>(self, [](const core::VersionKey& k) { return frame::str(k.name); });
}
PyObject* key_version(PyObject* self) {
  return read_shared<PyVersionKey>(self, [](const core::VersionKey& k) { return frame::str(k.version); });
}

// The joined text is for display and doesn't identify a key: name "a@b" with version "c" and name
// "a" with version "b@c" both print a@b@c. Compare the keys themselves instead.
PyObject* key_str(PyObject* self) {
  return read_shared<PyVersionKey>(self,
                                   [](const core::VersionKey& k) { return frame::str(k.name + "@" + k.version); });
}

// Each field is quoted by itself, so two keys that str() prints alike still look different here.
PyObject* key_repr(PyObject* self) {
  return read_shared<PyVersionKey>(self, [](const core::VersionKey& k) {
    return frame::str("VersionKey(" + common::quoted(k.name) + ", " + common::quoted(k.version) + ")");
  });
}

// The entries carry no setter, which fits a key that is compared by value. The closing entry is
// required: CPython walks the table until it meets the terminator.
PyGetSetDef kKeyGetSets[] = {
    frame::getter<&key_name>("name", nullptr),
    frame::getter<&key_version>("version", nullptr),
    frame::end_of_getsets(),
};

// Equality only: keys have no order, and no hash since they compare by value.
PyType_Slot kKeySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&key_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&key_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&key_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyVersionKey>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// VersionInfo -----------------------------------------------------------------

template <std::string core::VersionInfo::*Field>
PyObject* info_field(PyObject* self) {
  // Field is a template argument, so each instantiation is a plain function whose address can go
  // into the getter table. It takes std::string members only; a field of another type needs its
  // own getter.
  return read_shared<PyVersionInfo>(self, [](const core::VersionInfo& i) { return frame::str(i.*Field); });
}

// Leaves out registered_at, which can be read through its getter.
PyObject* info_repr(PyObject* self) {
  return read_shared<PyVersionInfo>(self, [](const core::VersionInfo& i) {
    return frame::str("VersionInfo(name=" + common::quoted(i.name) + ", version=" + common::quoted(i.version) +
                      ", hash=" + common::quoted(i.workflow_hash) + ")");
  });
}

PyGetSetDef kInfoGetSets[] = {
    frame::getter<&info_field<&core::VersionInfo::name>>("name", nullptr),
    frame::getter<&info_field<&core::VersionInfo::version>>("version", nullptr),
    frame::getter<&info_field<&core::VersionInfo::workflow_hash>>("workflow_hash", nullptr),
    frame::getter<&info_field<&core::VersionInfo::registered_at>>("registered_at", nullptr),
    frame::end_of_getsets(),
};

// No comparison is supplied here, unlike for VersionKey, so code that wants to match two infos
// should compare their fields, such as workflow_hash.
PyType_Slot kInfoSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&info_repr>)},
    {0, nullptr},
};

// VersionedWorkflowRegistry ---------------------------------------------------

constexpr frame::Signature kRegistrySig{"VersionedWorkflowRegistry.__new__()", {}, 0};

// There is nothing to read from the arguments; the parse against an empty signature is there to
// refuse any that are passed. Each new object starts from a default-made registry.
PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kRegistrySig, args, nargs, kwnames)) return nullptr;
  return PyVersionedRegistry::create_in(type, core::VersionedWorkflowRegistry());
}

// Shared by get() and latest_version(): a null pointer means not found and becomes None, not an
// exception. The JSON is made at once, while the caller's `call` still holds the registry, so the
// pointer is never kept beyond the borrow that keeps register() out.
PyObject* definition_json_or_none(const core::WorkflowDefinition* definition) {
  if (definition == nullptr) return frame::none();
  return frame::str(definition->to_json());
}

constexpr frame::Param kRegisterParams[] = {{"name"}, {"version"}, {"definition_json"}};
constexpr frame::Signature kRegisterSig{"VersionedWorkflowRegistry.register()", kRegisterParams, 3};

// Checks everything before it touches the registry: argument texts first, then the JSON, and only
// then the store. A failure at either earlier step therefore leaves the registry as it was.
PyObject* registry_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Takes the exclusive borrow, since this method changes the value; the others that read it take
  // a shared one. It lasts until the function returns.
  frame::MutatingCall<PyVersionedRegistry, 3> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name, version, text;
  if (!frame::arg_str(call[0], call.name(0), name) || !frame::arg_str(call[1], call.name(1), version) ||
      !frame::arg_str(call[2], call.name(2), text)) {
    return nullptr;
  }
  // The text is parsed straight from the argument's buffer; the definition that comes out is what
  // gets stored, not the caller's JSON.
  auto definition = core::WorkflowDefinition::from_json(text);
  if (!definition) {
    frame::raise(PyExc_ValueError, "invalid workflow definition: " + definition.error().to_string());
    return nullptr;
  }
  // Name and version are copied because the registry keeps them, while the definition is moved out
  // of its result and must not be used after this line. The returned hash is the text that
  // lookup_hash() searches by.
  return frame::str(call.value().register_definition(
      std::string(name), std::string(version), std::move(definition).value()));
}

constexpr frame::Param kGetParams[] = {{"name"}, {"version"}};
constexpr frame::Signature kGetSig{"VersionedWorkflowRegistry.get()", kGetParams, 2};

// Asks for one exact version, where latest_version() leaves the choice to the engine. An unknown
// pair gives None, so callers must test for it before parsing the JSON.
PyObject* registry_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVersionedRegistry, 2> call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name, version;
  if (!frame::arg_str(call[0], call.name(0), name) || !frame::arg_str(call[1], call.name(1), version)) return nullptr;
  return definition_json_or_none(call.value().lookup(name, version));
}

// Used by both list_versions() and latest_version(); renaming the parameter changes the keyword of
// both.
constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kListSig{"VersionedWorkflowRegistry.list_versions()", kNameParams, 1};

// Returns metadata only; the definition itself comes from get() with the version found here.
PyObject* registry_list_versions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVersionedRegistry, 1> call;
  if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // Each entry becomes a new VersionInfo object, so the list is a snapshot: a later register()
  // does not alter it.
  return frame::list_of_new<PyVersionInfo>(call.value().list_versions(name));
}

constexpr frame::Signature kLatestSig{"VersionedWorkflowRegistry.latest_version()", kNameParams, 1};

// Which version counts as the latest is decided by the engine's latest(), not by any comparison
// here. The result is the definition's JSON without its version text.
PyObject* registry_latest_version(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVersionedRegistry, 1> call;
  if (!call.begin(kLatestSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  return definition_json_or_none(call.value().latest(name));
}

constexpr frame::Param kHashParams[] = {{"hash"}};
constexpr frame::Signature kLookupHashSig{"VersionedWorkflowRegistry.lookup_hash()", kHashParams, 1};

// Goes from a hash back to the pair it was registered under. The answer is a VersionKey, not a
// definition; pass its name and version to get() for the JSON.
PyObject* registry_lookup_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVersionedRegistry, 1> call;
  if (!call.begin(kLookupHashSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view hash;
  if (!frame::arg_str(call[0], call.name(0), hash)) return nullptr;
  auto key = call.value().lookup_hash(hash);
  // An empty result is an ordinary miss and gives None, as in get().
  return key ? PyVersionKey::create(std::move(*key)) : frame::none();
}

constexpr frame::Signature kCountSig{"VersionedWorkflowRegistry.workflow_count()", {}, 0};

// Reads the same size() as len(), so the two agree as long as both keep using it.
PyObject* registry_workflow_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVersionedRegistry> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().size());
}

// The length slot returns a C integer, so it can't signal failure with a null pointer as the other
// functions do.
Py_ssize_t registry_len(PyObject* self) {
  frame::SharedBorrow b;
  // -1 tells Python that an exception is set; take() sets it when the registry is borrowed
  // exclusively.
  if (!b.take(PyVersionedRegistry::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyVersionedRegistry::of(self)->value.size());
}

// Shows the count alone, for example VersionedWorkflowRegistry(workflows=2), so printing a large
// registry stays short.
PyObject* registry_repr(PyObject* self) {
  return read_shared<PyVersionedRegistry>(self, [](const core::VersionedWorkflowRegistry& r) {
    return frame::str("VersionedWorkflowRegistry(workflows=" + std::to_string(r.size()) + ")");
  });
}

// Each entry names the same Signature its function parses with, so the advertised parameters and
// the accepted ones cannot drift apart.
PyMethodDef kRegistryMethods[] = {
    frame::method<&registry_register>("register", kRegisterSig,
                                      "Register a workflow definition. Returns the computed hash."),
    frame::method<&registry_get>("get", kGetSig,
                                 "Get a workflow definition by name and version as JSON.\nReturns None if not found."),
    frame::method<&registry_list_versions>("list_versions", kListSig, "List all versions of a workflow."),
    frame::method<&registry_latest_version>("latest_version", kLatestSig,
                                            "Get the latest version of a workflow as JSON."),
    frame::method<&registry_lookup_hash>("lookup_hash", kLookupHashSig,
                                         "Look up the workflow name and version for a hash."),
    frame::method<&registry_workflow_count>("workflow_count", kCountSig,
                                            "Returns the total number of registered workflow definitions."),
    frame::end_of_methods(),
};

// The length slot also decides truth in Python, as there is no separate bool slot: an empty
// registry is false. Code that may hold None must therefore test `is None`, not truth.
PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&registry_len>)},
    {0, nullptr},
};

}  // namespace

// The text before the dot becomes the class's __module__. The null pointer stands where the method
// table would go, since a key has getters and slots only.
frame::ClassSpec VersionKeyClass::spec() {
  return {"builtins.VersionKey",
          frame::class_doc("VersionKey", kKeySig,
                           "A composite key of workflow name and version.\n\nArgs:\n    name: The workflow name.\n    "
                           "version: The semantic version string.\n\nExample:\n\n```python\nkey = "
                           "VersionKey(\"my-wf\", \"1.0.0\")\nassert str(key) == \"my-wf@1.0.0\"\n```"),
          nullptr, kKeyGetSets, kKeySlots};
}

// Uses a plain text instead of class_doc, because there is no constructor signature to show.
frame::ClassSpec VersionInfoClass::spec() {
  return {"builtins.VersionInfo",
          "Metadata about a registered workflow version.\n\n"
          "Read-only. Returned by ``VersionedWorkflowRegistry.list_versions()``.",
          nullptr, kInfoGetSets, kInfoSlots};
}

frame::ClassSpec VersionedRegistryClass::spec() {
  return {
      "builtins.VersionedWorkflowRegistry",
      frame::class_doc(
          "VersionedWorkflowRegistry", kRegistrySig,
          "Registry for managing multiple versions of workflow definitions.\n\nExample:\n\n```python\nregistry = "
          "VersionedWorkflowRegistry()\nworkflow_hash = registry.register(\"my-wf\", \"1.0.0\", definition_json)\nfor "
          "info in registry.list_versions(\"my-wf\"):\n    print(info.version, info.workflow_hash)\n```"),
      kRegistryMethods, nullptr, kRegistrySlots};
}

// Stops at the first class that fails and returns false; classes added before it stay in the
// module, so the caller should give up on the import.
bool add_version_classes(PyObject* module) {
  return frame::add_class<VersionKeyClass>(module) && frame::add_class<VersionInfoClass>(module) &&
         frame::add_class<VersionedRegistryClass>(module);
}

}  // namespace quorvel::python

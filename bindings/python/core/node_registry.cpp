/*
 * Exposes the engine's node registry to Python as a class that is filled with node types on
 * construction, answers queries about their names and takes Python callables as further types. The
 * named methods go through a frame call object that parses the arguments and gives access to the
 * held value, while len and repr take a shared borrow by hand. The value is a shared_ptr, and its
 * use count decides whether registration is still open, so callbacks have to be added before
 * anything else shares the registry.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "core_classes.hpp"
#include "frame/method_call.hpp"

#include "core/nodes/builtin_nodes.hpp"
#include "enterprise/abac/abac_node.hpp"
#include "nodes/register_all.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;

// Takes no borrow itself, so the caller must already hold one for as long as it uses the
// reference.
core::NodeRegistry& registry_of(PyObject* self) { return *PyNodeRegistry::of(self)->value; }

constexpr frame::Signature kNewSig{"NodeRegistry.__new__()", {}, 0};

PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  auto registry = std::make_shared<core::NodeRegistry>();
  // A fresh registry refuses nothing; the owner ignores refusals anyway.
  (void)core::nodes::register_builtin_nodes(*registry);
  nodes::register_all(*registry);
  enterprise::register_abac_node(*registry);
  return PyNodeRegistry::create_in(type, std::move(registry));
}

Py_ssize_t registry_len(PyObject* self) {
  frame::SharedBorrow b;
  // A length slot reports an exception by returning -1; a zero here would read as an empty
  // registry.
  if (!b.take(PyNodeRegistry::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(registry_of(self).size());
}

PyObject* registry_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyNodeRegistry::of(self)->borrow)) return nullptr;
  return PyUnicode_FromFormat("NodeRegistry(types=%zu)", registry_of(self).size());
}

constexpr frame::Param kHasTypeParams[] = {{"type_name"}};
// The trailing 1 is the number of parameters and has to agree with both the array above and the
// count given to MethodCall below.
constexpr frame::Signature kHasTypeSig{"NodeRegistry.has_type()", kHasTypeParams, 1};

PyObject* registry_has_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyNodeRegistry, 1> call;
  if (!call.begin(kHasTypeSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  return frame::boolean(call.value()->has_type(name));
}

constexpr frame::Signature kListTypesSig{"NodeRegistry.list_types()", {}, 0};

PyObject* registry_list_types(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyNodeRegistry> call;
  if (!call.begin(kListTypesSig, self, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> names = call.value()->list_types();
  // The order is by bytes whatever order the registry hands out, so upper case comes before lower
  // case: "Zip" precedes "add".
  std::sort(names.begin(), names.end());
  // The list starts with null slots that the loop fills by index. If a string fails halfway, Ref
  // drops the partly filled list, and list deallocation copes with the slots that are still null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyObject* s = frame::str(names[i]);
    if (s == nullptr) return nullptr;
    // Takes over the reference to s, so there is nothing to release on success.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

// The str elements of a list argument; a non-str element raises its own
// conversion error, without the parameter's note.
bool str_list(PyObject* list, const char* param, std::vector<std::string>& out) {
  if (!frame::arg_list(list, param)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyUnicode_Check(item)) {
      frame::raise_not_instance(item, "str", nullptr);
      return false;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(item, &n);
    if (s == nullptr) return false;
    // Passing the length keeps text with embedded NUL characters whole. The copy also frees the
    // result from the Python string, which owns the buffer behind s.
    out.emplace_back(s, static_cast<std::size_t>(n));
  }
  return true;
}

// True when the callable takes a second positional parameter; any failure
// to tell counts as false.
bool accepts_context(PyObject* callable) {
  Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
  // Errors are cleared on each failing path because the caller goes on with the registration and
  // must not do so with an exception pending.
  if (!inspect) return PyErr_Clear(), false;
  Ref sig = Ref::steal(PyObject_CallMethod(inspect.get(), "signature", "O", callable));
  // Some callables written in C have no signature to inspect and raise here; they are treated as
  // taking the inputs only.
  if (!sig) return PyErr_Clear(), false;
  Ref parameter = Ref::steal(PyObject_GetAttrString(inspect.get(), "Parameter"));
  Ref params = sig ? Ref::steal(PyObject_GetAttrString(sig.get(), "parameters")) : Ref();
  if (!parameter || !params) return PyErr_Clear(), false;
  Ref positional_only = Ref::steal(PyObject_GetAttrString(parameter.get(), "POSITIONAL_ONLY"));
  Ref positional_or_keyword = Ref::steal(PyObject_GetAttrString(parameter.get(), "POSITIONAL_OR_KEYWORD"));
  Ref values = Ref::steal(PyObject_CallMethod(params.get(), "values", nullptr));
  Ref it = values ? Ref::steal(PyObject_GetIter(values.get())) : Ref();
  if (!positional_only || !positional_or_keyword || !it) return PyErr_Clear(), false;
  int counted = 0;
  // PyIter_Next returns null both at the end and on an error, so the loop ends the same way for
  // either and the clear after it removes a possible exception.
  while (Ref p = Ref::steal(PyIter_Next(it.get()))) {
    Ref kind = Ref::steal(PyObject_GetAttrString(p.get(), "kind"));
    if (!kind) return PyErr_Clear(), false;
    int a = PyObject_RichCompareBool(kind.get(), positional_only.get(), Py_EQ);
    int b = a == 1 ? 0 : PyObject_RichCompareBool(kind.get(), positional_or_keyword.get(), Py_EQ);
    if (a < 0 || b < 0) return PyErr_Clear(), false;
    // Only parameters that can be filled by position count. With f(inputs, ctx) the second one
    // brings the count to 2 and gives true; f(inputs, *, ctx) stops at 1 and f(*args) at 0, so
    // both give false. A default value makes no difference.
    if ((a == 1 || b == 1) && ++counted == 2) return true;
  }
  PyErr_Clear();
  return false;
}

constexpr frame::Param kRegisterParams[] = {{"name"}, {"callback"}, {"inputs"}, {"outputs"}};
constexpr frame::Signature kRegisterSig{"NodeRegistry.register_callback()", kRegisterParams, 4};

// Checks the arguments, works out the calling form of the callable, checks that the registry is
// unshared, and only then registers. A failure in the first three steps leaves the registry as it
// was.
PyObject* registry_register_callback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyNodeRegistry, 4> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  auto* obj = call.object();
  std::string_view name;
  std::vector<std::string> inputs, outputs;
  if (!frame::arg_str(call[0], call.name(0), name) || !str_list(call[2], call.name(2), inputs) ||
      !str_list(call[3], call.name(3), outputs)) {
    return nullptr;
  }
  bool context = accepts_context(call[1]);
  // A count of 1 means this Python object is the sole owner. The test comes after accepts_context,
  // which can run Python code, so it sees the state right before the change.
  if (obj->value.use_count() != 1) {
    frame::raise(PyExc_RuntimeError,
                 "cannot register callback: registry is already shared with a Runtime. Register callbacks before "
                 "creating a Runtime.");
    return nullptr;
  }
  auto registered = obj->value->register_factory(
      make_callback_factory(std::string(name), call[1], std::move(inputs), std::move(outputs), context));
  if (!registered) {
    // The first registration stays; say so rather than drop the callable silently.
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "node type '%s' is already registered; the callback was not registered",
                         registered.error().c_str()) < 0) {
      // When warning filters turn this warning into an error, the call fails with that exception
      // instead of returning None.
      return nullptr;
    }
  }
  // Also reached after a duplicate name that only warned, so None does not prove that the callback
  // was added.
  return frame::none();
}

PyMethodDef kMethods[] = {
    frame::method<&registry_has_type>("has_type", kHasTypeSig, "Check if a node type is registered."),
    frame::method<&registry_list_types>("list_types", kListTypesSig,
                                        "Returns a list of all registered node type names."),
    frame::method<&registry_register_callback>(
        "register_callback", kRegisterSig,
        "Register a Python callable as a workflow node type.\n\nThe callable takes the inputs `dict` and returns the "
        "outputs `dict`. Exceptions raised by\nthe callable are caught and turned into workflow errors. Call this "
        "before a `Runtime` is\ncreated from the registry; afterwards it raises `RuntimeError`. Raises `TypeError` "
        "when\n`inputs` or `outputs` are not lists of strings.\n\nExample::\n\n    def upper(inputs):\n        return "
        "{\"result\": inputs[\"text\"].upper()}\n\n    registry.register_callback(\"UppercaseNode\", upper, "
        "[\"text\"], [\"result\"])"),
    frame::end_of_methods(),
};

// The length goes in the sequence slot, which is what makes len(registry) work without a named
// method.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&registry_len>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec NodeRegistryClass::spec() {
  return {"builtins.NodeRegistry",
          frame::class_doc(
              "NodeRegistry", kNewSig,
              "A registry of available node types.\n\nConstruction registers all built-in Quorvel nodes: the core "
              "nodes (system, control flow,\ntransform) and the extended nodes from `quorvel-nodes` (HTTP, SQL, File, "
              "AI, Auth,\nSecurity, Monitoring, Admin, Edge, Transaction, Enterprise, Code)."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python

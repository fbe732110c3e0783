// WriteScope takes any tenant text: the scoped write methods judge it
// against the model, not this constructor.
#include "zantoria/express/write_scope_class.hpp"

#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/classification/classification_classes.hpp"

namespace quorvel::python {
namespace {

// Neither parameter is required, so WriteScope() is accepted and holds two empty optionals. The
// count 2 in kNewSig and the size of Args<2> in write_scope_new must follow this array.
constexpr frame::Param kNewParams[] = {{"tenant_id", false}, {"classification", false}};
constexpr frame::Signature kNewSig{"WriteScope.__new__()", kNewParams, 2};

// Converts each given argument into a local scope and wraps it only once both have passed, so a
// bad classification after a good tenant leaves no object behind.
PyObject* write_scope_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  WriteScope scope;
  if (frame::given(a[0])) {
    std::string_view tenant;
    if (!frame::arg_str(a[0], a.name(0), tenant)) return nullptr;
    // The scope outlives the call while the view only looks at the argument's text, so the scope
    // takes its own copy.
    scope.tenant_id = std::string(tenant);
  }
  if (frame::given(a[1])) {
    zantoria::DataClassification level{};
    if (!zantoria_area::arg_value<zantoria_area::PyDataClassification>(a[1], a.name(1), level)) return nullptr;
    scope.classification = level;
  }
  return PyWriteScope::create_in(type, std::move(scope));
}

PyObject* tenant_id(PyObject* self) {
  return frame::read_shared<PyWriteScope>(self, [](const WriteScope& s) { return frame::optional_str(s.tenant_id); });
}

// An empty optional reads as None; otherwise the stored enum value is wrapped as a Python
// DataClassification on each read.
PyObject* classification(PyObject* self) {
  return frame::read_shared<PyWriteScope>(self, [](const WriteScope& s) {
    return s.classification ? zantoria_area::PyDataClassification::create(*s.classification) : frame::none();
  });
}

// Shows an empty field as None and a filled one as Some(...) around quoted text; WriteScope()
// gives WriteScope(tenant_id=None, classification=None).
PyObject* write_scope_repr(PyObject* self) {
  return frame::read_shared<PyWriteScope>(self, [](const WriteScope& s) {
    std::string out = "WriteScope(tenant_id=";
    if (s.tenant_id) {
      out += "Some(";
      frame::append_debug_quoted(out, *s.tenant_id);
      out += ")";
    } else {
      out += "None";
    }
    out += ", classification=";
    if (s.classification) {
      out += "Some(";
      frame::append_debug_quoted(out, zantoria::classification_name(*s.classification));
      out += ")";
    } else {
      out += "None";
    }
    out += ")";
    return frame::str(out);
  });
}

PyGetSetDef kGetSets[] = {
    frame::getter<&tenant_id>("tenant_id", "The owning tenant, or None."),
    frame::getter<&classification>("classification", "The row's declared DataClassification, or None."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&write_scope_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&write_scope_repr>)},
    {0, nullptr},
};

}  // namespace

// Both fields are assigned even when empty, so a scope without a tenant clears a tenant already in
// `out`. A failed extract returns before either assignment and leaves `out` as it was.
bool extract_write_scope(PyObject* o, const char* param, zantoria::express::WriteOptions& out) {
  frame::SharedBorrow hold;
  auto* scope = PyWriteScope::extract(o, param, hold);
  if (scope == nullptr) return false;
  out.tenant_id = scope->value.tenant_id;
  out.classification = scope->value.classification;
  return true;
}

// kNewSig serves the documentation as well as the parsing, so the two cannot drift apart. The
// nullptr holds the place of a method table, as this class has no methods.
frame::ClassSpec WriteScopeClass::spec() {
  return {"builtins.WriteScope",
          frame::class_doc("WriteScope", kNewSig,
                           "The scoping a caller declares for a write through the `*_scoped` express "
                           "methods.\n\nArgs:\n    tenant_id: The owning tenant, for a multi-tenant model.\n    "
                           "classification: The row's DataClassification, for a row-classified model."),
          nullptr, kGetSets, kSlots};
}

}  // namespace quorvel::python

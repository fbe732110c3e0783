// TenantContext: the value QueryInterceptor copies; its column is checked
// here once, so every SQL the context later reaches carries a valid name.
#include "zantoria/tenancy/tenant_context_class.hpp"

#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using zantoria::TenantContext;

constexpr frame::Param kNewParams[] = {{"tenant_id"}, {"column_name", false}, {"bypass", false}};
constexpr frame::Signature kNewSig{"TenantContext.__new__()", kNewParams, 3};

PyObject* tenant_context_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view tenant;
  std::string_view column = "tenant_id";
  bool bypass = false;
  if (!frame::arg_str(a[0], "tenant_id", tenant)) return nullptr;
  if (a[1] != nullptr && !frame::arg_str(a[1], "column_name", column)) return nullptr;
  if (a[2] != nullptr && !frame::arg_flag(a[2], "bypass", bypass)) return nullptr;
  TenantContext ctx;
  ctx.tenant_id = std::string(tenant);
  if (!tenant_column_or_raise(column, ctx.column_name)) return nullptr;
  ctx.bypass = bypass;
  return PyTenantContext::create_in(type, std::move(ctx));
}

PyObject* tenant_id(PyObject* self) {
  return frame::read_shared<PyTenantContext>(self, [](const TenantContext& c) { return frame::str(c.tenant_id); });
}

PyObject* column_name(PyObject* self) {
  return frame::read_shared<PyTenantContext>(self, [](const TenantContext& c) { return frame::str(c.column_name); });
}

constexpr frame::Signature kIsBypassSig{"TenantContext.is_bypass()", {}, 0};

PyObject* is_bypass(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTenantContext> call;
  if (!call.begin(kIsBypassSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().bypass);
}

PyObject* tenant_context_repr(PyObject* self) {
  return frame::read_shared<PyTenantContext>(self, [](const TenantContext& c) {
    std::string out = "TenantContext(tenant_id=";
    frame::append_debug_quoted(out, c.tenant_id);
    out += ", column=";
    frame::append_debug_quoted(out, c.column_name);
    out += c.bypass ? ", bypass=true)" : ", bypass=false)";
    return frame::str(out);
  });
}

PyMethodDef kMethods[] = {
    frame::method<&is_bypass>("is_bypass",
                              "is_bypass($self)\n--\n\nWhether tenant filtering is bypassed (admin mode)."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&tenant_id>("tenant_id", "The tenant identifier."),
    frame::getter<&column_name>("column_name", "The column name used for tenant filtering."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tenant_context_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tenant_context_repr>)},
    {0, nullptr},
};

}  // namespace

bool tenant_column_or_raise(std::string_view column, std::string& out) {
  if (auto valid = zantoria::validate_tenant_column(column); !valid) {
    frame::raise(PyExc_ValueError, valid.error().to_string());
    return false;
  }
  out = std::string(column);
  return true;
}

frame::ClassSpec TenantContextClass::spec() {
  return {"builtins.TenantContext",
          "TenantContext(tenant_id, column_name=\"tenant_id\", bypass=False)\n--\n\n"
          "Multi-tenancy context for Zantoria queries.\n\n"
          "Provides tenant isolation by injecting tenant ID conditions into SQL queries.\n\n"
          "Args:\n"
          "    tenant_id: The tenant identifier, taken as given.\n"
          "    column_name: The column that holds tenant identifiers (default \"tenant_id\").\n"
          "    bypass: Skip tenant filtering (admin mode).\n\n"
          "Raises:\n"
          "    ValueError: column_name is not a valid SQL identifier of at most 63 bytes; the message\n"
          "        names the column only by its fingerprint.",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python

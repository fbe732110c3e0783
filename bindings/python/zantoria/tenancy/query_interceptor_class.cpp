// No dialect is passed to the interceptor: the column is written into the
// SQL as stored, which is safe because it passed the identifier check when
// the TenantContext or the override was taken.
#include "zantoria/tenancy/query_interceptor_class.hpp"

#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "zantoria/tenancy/interceptor.hpp"
#include "zantoria/tenancy/tenant_context_class.hpp"

namespace quorvel::python {
namespace {

using frame::Ref;
using zantoria::TenantContext;

constexpr frame::Param kNewParams[] = {{"tenant_context"}, {"column_name_override", false}};
constexpr frame::Signature kNewSig{"QueryInterceptor.__new__()", kNewParams, 2};

PyObject* interceptor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  TenantContext ctx;
  {
    frame::SharedBorrow hold;
    auto* given = PyTenantContext::extract(a[0], "tenant_context", hold);
    if (given == nullptr) return nullptr;
    ctx = given->value;
  }
  if (frame::given(a[1])) {
    std::string_view column;
    if (!frame::arg_str(a[1], "column_name_override", column)) return nullptr;
    if (!tenant_column_or_raise(column, ctx.column_name)) return nullptr;
  }
  return PyQueryInterceptor::create_in(type, std::move(ctx));
}

PyObject* tenant_context(PyObject* self) {
  return frame::read_shared<PyQueryInterceptor>(self, [](const TenantContext& c) { return PyTenantContext::create(c); });
}

PyObject* interceptor_repr(PyObject* self) {
  return frame::read_shared<PyQueryInterceptor>(self, [](const TenantContext& c) {
    std::string out = "QueryInterceptor(tenant_id=";
    frame::append_debug_quoted(out, c.tenant_id);
    out += ")";
    return frame::str(out);
  });
}

// {"sql": the rewritten statement, "params": the added bind values in their
// display text}.
PyObject* result_dict(const zantoria::InterceptedQuery& q) {
  Ref out = Ref::steal(PyDict_New());
  if (!out) return nullptr;
  Ref sql = Ref::steal(frame::str(q.sql));
  if (!sql || PyDict_SetItemString(out.get(), "sql", sql.get()) < 0) return nullptr;
  Ref params = Ref::steal(frame::list_of(q.params, [](const core::Value& v) { return frame::str(v.to_text()); }));
  if (!params || PyDict_SetItemString(out.get(), "params", params.get()) < 0) return nullptr;
  return out.release();
}

using Rewrite = Result<zantoria::InterceptedQuery, zantoria::InterceptError> (*)(
    const zantoria::TenantInterceptor&, std::string_view);

constexpr frame::Param kSqlParams[] = {{"sql"}};
constexpr frame::Signature kQuerySig{"QueryInterceptor.intercept_query()", kSqlParams, 1};
constexpr frame::Signature kSelectSig{"QueryInterceptor.intercept_select()", kSqlParams, 1};

PyObject* intercept(const frame::Signature& sig, Rewrite rewrite, PyObject* self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyQueryInterceptor, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view sql;
  if (!frame::arg_str(call[0], "sql", sql)) return nullptr;
  auto q = rewrite(zantoria::TenantInterceptor{call.value(), "?", std::nullopt}, sql);
  if (!q) {
    frame::raise(PyExc_RuntimeError, "interception failed: " + q.error().to_string());
    return nullptr;
  }
  return result_dict(*q);
}

PyObject* intercept_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return intercept(kQuerySig, &zantoria::tenancy::interceptor::intercept, self, args, nargs, kwnames);
}
PyObject* intercept_select(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return intercept(kSelectSig, &zantoria::tenancy::interceptor::intercept_where, self, args, nargs, kwnames);
}

PyMethodDef kMethods[] = {
    frame::method<&intercept_query>(
        "intercept_query",
        "intercept_query($self, sql)\n--\n\nIntercept a SQL query, auto-detecting the statement type.\n\nReturns "
        "a dict with ``sql`` (modified query) and ``params`` (additional bind values)."),
    frame::method<&intercept_select>("intercept_select", "intercept_select($self, sql)\n--\n\nIntercept a SELECT query."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&tenant_context>("tenant_context",
                                   "A new TenantContext with the interceptor's tenant, column and bypass flag."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&interceptor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&interceptor_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec QueryInterceptorClass::spec() {
  return {"builtins.QueryInterceptor",
          "QueryInterceptor(tenant_context, column_name_override=None)\n--\n\n"
          "SQL query interceptor for multi-tenancy.\n\n"
          "Automatically injects tenant conditions into SQL queries (SELECT, INSERT, UPDATE, DELETE) based on "
          "the associated TenantContext. A statement that cannot be proven to be one statement the condition "
          "covers (chained statements, comments, set operators, a WHERE inside a literal) is refused.\n\n"
          "Args:\n"
          "    tenant_context: The tenant context to use for interception.\n\n"
          "Example:\n"
          "    ctx = TenantContext(\"acme-001\")\n"
          "    interceptor = QueryInterceptor(ctx)\n"
          "    result = interceptor.intercept_query(\"SELECT * FROM orders\")\n"
          "    # result[\"sql\"] holds the tenant-filtered query\n\n"
          "Raises:\n"
          "    ValueError: column_name_override is not a valid SQL identifier of at most 63 bytes. It is a\n"
          "        second entry point to the check TenantContext makes on its column, and refuses the same\n"
          "        way.\n\n"
          "Maintainers: the signature line above is the constructor's; change the two together.",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python

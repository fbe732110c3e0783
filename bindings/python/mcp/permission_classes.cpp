#include "mcp/permission_classes.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::mcp_area {
namespace {

constexpr frame::Signature kNewSig{"PermissionManager.__new__()", {}, 0};
constexpr frame::Param kRegisterParams[] = {{"scope"}, {"tool"}};
constexpr frame::Signature kRegisterSig{"PermissionManager.register()", kRegisterParams, 2};
constexpr frame::Param kRegisterManyParams[] = {{"scope"}, {"tools"}};
constexpr frame::Signature kRegisterManySig{"PermissionManager.register_many()", kRegisterManyParams, 2};
constexpr frame::Param kCheckParams[] = {{"scopes"}, {"tool"}};
constexpr frame::Signature kIsAllowedSig{"PermissionManager.is_allowed()", kCheckParams, 2};
constexpr frame::Signature kCheckOrDenySig{"PermissionManager.check_or_deny()", kCheckParams, 2};
constexpr frame::Param kScopeParams[] = {{"scope"}};
constexpr frame::Signature kToolsForScopeSig{"PermissionManager.tools_for_scope()", kScopeParams, 1};
constexpr frame::Signature kScopeCountSig{"PermissionManager.scope_count()", {}, 0};
constexpr frame::Signature kClearSig{"PermissionManager.clear()", {}, 0};

using Call2 = frame::MethodCall<PyPermissionManager, 2>;

PyObject* manager_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyPermissionManager::create_in(type, mcp::PermissionManager());
}

PyObject* manager_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call2 call;
  std::string_view scope, tool;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), scope) ||
      !frame::arg_str(call[1], call.name(1), tool)) {
    return nullptr;
  }
  call.value().register_tool(scope, tool);
  return frame::none();
}

PyObject* manager_register_many(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call2 call;
  std::string_view scope;
  std::vector<std::string> tools;
  if (!call.begin(kRegisterManySig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), scope) ||
      !arg_str_list(call[1], call.name(1), tools)) {
    return nullptr;
  }
  call.value().register_many(scope, tools);
  return frame::none();
}

// The scopes and the tool of a check.
bool check_args(Call2& call, const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::vector<std::string>& scopes, std::string_view& tool) {
  return call.begin(sig, self, args, nargs, kwnames) && arg_str_list(call[0], call.name(0), scopes) &&
         frame::arg_str(call[1], call.name(1), tool);
}

PyObject* manager_is_allowed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call2 call;
  std::vector<std::string> scopes;
  std::string_view tool;
  if (!check_args(call, kIsAllowedSig, self, args, nargs, kwnames, scopes, tool)) return nullptr;
  return frame::boolean(call.value().is_allowed(scopes, tool));
}

PyObject* manager_check_or_deny(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call2 call;
  std::vector<std::string> scopes;
  std::string_view tool;
  if (!check_args(call, kCheckOrDenySig, self, args, nargs, kwnames, scopes, tool)) return nullptr;
  const mcp::PermissionOutcome outcome = call.value().check_or_deny(scopes, tool, false);
  if (outcome.proceeds()) return frame::none();
  frame::raise(PyExc_PermissionError, outcome.to_string());
  return nullptr;
}

PyObject* manager_tools_for_scope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPermissionManager, 1> call;
  std::string_view scope;
  if (!call.begin(kToolsForScopeSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), scope)) {
    return nullptr;
  }
  const auto granted = call.value().tools_for_scope(scope);
  std::vector<std::string_view> names(granted.begin(), granted.end());
  std::sort(names.begin(), names.end());
  return frame::list_of(names, [](std::string_view name) { return frame::str(name); });
}

PyObject* manager_scope_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPermissionManager> call;
  if (!call.begin(kScopeCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().scope_count());
}

PyObject* manager_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPermissionManager> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  call.value().clear();
  return frame::none();
}

PyObject* manager_repr(PyObject* self) {
  return frame::read_shared<PyPermissionManager>(self, [](const mcp::PermissionManager& m) {
    return frame::str("PermissionManager(scope_count=" + std::to_string(m.scope_count()) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&manager_register>("register", kRegisterSig,
                                     "Grant `tool` to `scope`; grants accumulate per scope."),
    frame::method<&manager_register_many>(
        "register_many", kRegisterManySig,
        "Grant every tool of `tools` (a sequence of str) to `scope` in one step; an empty sequence still records "
        "the scope."),
    frame::method<&manager_is_allowed>("is_allowed", kIsAllowedSig,
                                       "True when at least one of `scopes` grants `tool`. Logs nothing."),
    frame::method<&manager_check_or_deny>(
        "check_or_deny", kCheckOrDenySig,
        "Return None when one of `scopes` grants `tool`.\n\nRaises:\n    PermissionError: no scope grants it; the "
        "message names the tool and the number of scopes, never the scopes themselves."),
    frame::method<&manager_tools_for_scope>("tools_for_scope", kToolsForScopeSig,
                                            "The tools `scope` grants, sorted; [] for an unknown scope."),
    frame::method<&manager_scope_count>("scope_count", kScopeCountSig,
                                        "Returns the number of distinct scopes registered."),
    frame::method<&manager_clear>("clear", kClearSig, "Clear every scope\xE2\x86\x92tool grant."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&manager_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec PermissionManagerClass::spec() {
  static const char* doc = frame::class_doc(
      "PermissionManager", kNewSig,
      "Fine-grained tool RBAC for MCP tool invocation.\n\nFail-closed defaults: a new manager has no registrations "
      "and denies every tool; operators must call `register` for each scope\xE2\x86\x92tool grant. A caller with "
      "no scopes is always denied.\n\n    pm = PermissionManager()\n    pm.register(\"docs:read\", "
      "\"search_documents\")\n    pm.register(\"docs:read\", \"list_documents\")\n    pm.register(\"docs:write\", "
      "\"create_document\")\n    pm.is_allowed([\"docs:read\"], \"search_documents\")   # True\n    "
      "pm.is_allowed([\"docs:read\"], \"create_document\")    # False");
  return {"quorvel._quorvel.PermissionManager", doc, kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::mcp_area

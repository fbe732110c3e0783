/*
 * Lets Python ask the MCP governance enforcer about tool calls and run a handler behind its
 * decisions. A call context comes either from a dict sent through JSON text or from invoke's
 * separate arguments; the enforcer core grades and audits it, and the decision goes back as a
 * fresh dict. The enforcer and the middleware objects made from it share one core, so their calls
 * land in one audit log. An enforcer must therefore exist before its middleware, and both belong
 * to the same thread.
 */
#include "mcp/governance_enforcer_classes.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "mcp/governance_json.hpp"
#include "mcp/governance_policy_classes.hpp"

namespace quorvel::python::mcp_area {
namespace {

using core::Value;
using core::ValueMap;
using mcp::McpActionContext;

// Wall-clock time, used by check_tool_call when the dict has no timestamp and by invoke for every
// call.
mcp::UtcDateTime now() { return mcp::UtcDateTime::from_system(std::chrono::system_clock::now()); }

// A missing cost is written as null, not left out, so an entry has the same seven keys whatever
// the call carried.
Value audit_entry_value(const mcp::McpAuditEntry& e) {
  return Value(ValueMap{
      {"agent_id", Value(e.agent_id)},
      {"cost_estimate", e.cost_estimate ? Value(*e.cost_estimate) : Value()},
      {"decision", Value(mcp::decision_level_text(e.decision))},
      {"metadata", e.metadata},
      {"reason", Value(e.reason)},
      {"timestamp", Value(e.timestamp.to_rfc3339())},
      {"tool_name", Value(e.tool_name)},
  });
}

// ---------------------------------------------------------------------------
// McpGovernanceEnforcer

constexpr frame::Param kEnforcerNewParams[] = {{"config"}};
constexpr frame::Signature kEnforcerNewSig{"McpGovernanceEnforcer.__new__()", kEnforcerNewParams, 1};
constexpr frame::Param kCheckParams[] = {{"ctx_dict"}};
constexpr frame::Signature kCheckSig{"McpGovernanceEnforcer.check_tool_call()", kCheckParams, 1};
constexpr frame::Signature kAuditLenSig{"McpGovernanceEnforcer.audit_len()", {}, 0};
constexpr frame::Signature kAuditEntriesSig{"McpGovernanceEnforcer.audit_entries()", {}, 0};

// Builds the core from a copy of the config, so moving it on leaves the caller's config object
// intact. A config the core refuses is a RuntimeError with the core's text, while a wrong argument
// fails earlier.
PyObject* enforcer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  mcp::McpGovernanceConfig config;
  if (!a.parse(kEnforcerNewSig, args, nargs, kwnames) ||
      !frame::copy_instance<PyMcpGovernanceConfig>(a[0], a.name(0), config)) {
    return nullptr;
  }
  auto made = mcp::McpGovernanceEnforcer::create(std::move(config));
  if (!made) {
    frame::raise(PyExc_RuntimeError, made.error());
    return nullptr;
  }
  // The core is held by shared pointer so that middlewares can outlive the Python enforcer they
  // were made from.
  return PyMcpGovernanceEnforcer::create_in(
      type, EnforcerHandle{std::make_shared<const mcp::McpGovernanceEnforcer>(std::move(*made)), {}});
}

// The text is read twice on purpose, first for valid JSON and then for the context's shape. A NaN
// cost fails the first read with the reader's message; a dict without tool_name passes it and
// fails the second with the "invalid ctx_dict: " prefix.
PyObject* enforcer_check_tool_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpGovernanceEnforcer, 1> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames) || !frame::arg_dict(call[0], call.name(0))) return nullptr;
  std::string text;
  if (!frame::json_dumps_text(call[0], text)) return nullptr;
  // Text the strict reader refuses is the reader's error; only well-formed
  // JSON of the wrong shape is the context's.
  if (auto strict = core::json::read(text); !strict) {
    frame::raise(PyExc_ValueError, strict.error().to_string());
    return nullptr;
  }
  // now() is passed in as the fallback timestamp; one given in the dict is used instead.
  auto ctx = McpActionContext::from_json(text, now());
  if (!ctx) {
    frame::raise(PyExc_ValueError, "invalid ctx_dict: " + ctx.error().to_string());
    return nullptr;
  }
  return mcp_governance::json_to_py(call.value().core->check_tool_call(*ctx).to_value());
}

// Counts inside the core without copying entries, so it is the cheaper call when just the size is
// wanted.
PyObject* enforcer_audit_len(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpGovernanceEnforcer> call;
  if (!call.begin(kAuditLenSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().core->audit_len());
}

PyObject* enforcer_audit_entries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpGovernanceEnforcer> call;
  if (!call.begin(kAuditEntriesSig, self, args, nargs, kwnames)) return nullptr;
  // Copied under the log's lock; rendered after it is released.
  const std::vector<mcp::McpAuditEntry> entries = call.value().core->audit_entries();
  // Keeps the order of the snapshot, and the list goes to Python in a single conversion.
  std::vector<Value> items;
  items.reserve(entries.size());
  for (const mcp::McpAuditEntry& e : entries) items.push_back(audit_entry_value(e));
  return mcp_governance::json_to_py(Value(core::Array(std::move(items))));
}

PyMethodDef kEnforcerMethods[] = {
    frame::method<&enforcer_check_tool_call>(
        "check_tool_call", kCheckSig,
        "Evaluate a tool call against the 5-layer ladder.\n\n`ctx_dict` keys:\n    tool_name (str, required)\n    "
        "args (any JSON value, default None; an object's keys are the argument names)\n    agent_id (str, default "
        "\"\")\n    cost_estimate (number or None, default None)\n    timestamp (RFC 3339 str, default now): a "
        "trusted input the server must set from its own clock, never from client request data, since a "
        "client-chosen timestamp can evade the Layer 5 rate-limit window\n    metadata (any JSON value, default "
        "None): trusted, server-set context; `caller_clearance` (Layer 2) and an Ovex `rate_limit` envelope "
        "{max_count, window_seconds} (Layer 5, which can only tighten the policy's limit)\n\nReturns a dict with "
        "agent_id, allowed, level, metadata, policy_snapshot, reason, timestamp and tool_name."),
    frame::method<&enforcer_audit_entries>("audit_entries", kAuditEntriesSig,
                                           "Snapshot of every audit entry recorded so far (oldest first)."),
    frame::method<&enforcer_audit_len>("audit_len", kAuditLenSig, "Number of audit entries currently retained."),
    frame::end_of_methods(),
};

// Constructing from Python goes through enforcer_new, which refuses anything but a config
// instance.
PyType_Slot kEnforcerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&enforcer_new>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// McpGovernanceMiddleware

constexpr frame::Param kMiddlewareNewParams[] = {{"enforcer"}, {"handler"}};
constexpr frame::Signature kMiddlewareNewSig{"McpGovernanceMiddleware.__new__()", kMiddlewareNewParams, 2};
// The "..." shown for agent_id is not a value the code uses: an omitted one leaves the context's
// own initial agent_id. There is no timestamp parameter, so the caller cannot choose the time the
// call is judged by.
constexpr frame::Param kInvokeParams[] = {
    {"tool_name"}, {"args", false}, {"agent_id", false, "..."}, {"cost_estimate", false}, {"metadata", false}};
constexpr frame::Signature kInvokeSig{"McpGovernanceMiddleware.invoke()", kInvokeParams, 5};

// Takes a share of the enforcer's core and its own reference to the handler, so neither Python
// object has to be kept by the caller.
PyObject* middleware_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kMiddlewareNewSig, args, nargs, kwnames)) return nullptr;
  // Must stay in scope until the handle is made, since the enforcer pointer is read under this
  // borrow.
  frame::SharedBorrow borrow;
  auto* enforcer = PyMcpGovernanceEnforcer::extract(a[0], a.name(0), borrow);
  // The null test comes first because the thread check reads through the pointer. The check also
  // ensures that the new middleware, bound to the current thread, shares that thread with its
  // enforcer.
  if (enforcer == nullptr ||
      !frame::check_bound_thread(enforcer->value.thread, McpGovernanceEnforcerClass::kBoundName)) {
    return nullptr;
  }
  return PyMcpGovernanceMiddleware::create_in(
      type, MiddlewareHandle{enforcer->value.core, frame::Ref::borrow(a[1]), {}});
}

// Checks and converts the arguments, gets a decision, then runs the handler if allowed. An
// argument error returns before the enforcer is asked, so it leaves no audit entry.
PyObject* middleware_invoke(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpGovernanceMiddleware, 5> call;
  if (!call.begin(kInvokeSig, self, args, nargs, kwnames)) return nullptr;
  McpActionContext ctx;
  double cost = 0;
  // For args, cost_estimate and metadata None counts as omitted. agent_id is tested against
  // nullptr instead, so an explicit None is checked as text.
  if (!frame::arg_text(call[0], call.name(0), ctx.tool_name) ||
      (frame::given(call[1]) && !frame::arg_dict(call[1], call.name(1))) ||
      (call[2] != nullptr && !frame::arg_text(call[2], call.name(2), ctx.agent_id)) ||
      (frame::given(call[3]) && !frame::arg_f64(call[3], call.name(3), cost)) ||
      (frame::given(call[4]) && !frame::arg_dict(call[4], call.name(4)))) {
    return nullptr;
  }
  // Set only when given, so that no estimate stays distinct from an estimate of 0.
  if (frame::given(call[3])) ctx.cost_estimate = cost;
  // Omitted args become JSON null, and the handler then receives None, not an empty dict.
  if (!mcp_governance::py_to_json(call[1], ctx.args) || !mcp_governance::py_to_json(call[4], ctx.metadata)) {
    return nullptr;
  }
  ctx.timestamp = now();
  const MiddlewareHandle& h = call.value();
  // The call is audited here, so an error further down, even one raised to the caller, leaves its
  // entry in the log.
  const mcp::GovernanceDecision decision = h.core->check_tool_call(ctx);

  // These three describe the outcome. A refused call keeps False, None and None; a handler that
  // raised gives False, "handler_raised" and None; one that returned gives True, None and its
  // result.
  bool executed = false;
  Value tool_error;
  Value tool_result;
  if (decision.is_allowed()) {
    // A reference of its own keeps the callable alive through the call, whatever the Python code
    // it runs lets go.
    frame::Ref handler = frame::Ref::borrow(h.handler.get());
    frame::Ref name = frame::Ref::steal(frame::str(ctx.tool_name));
    if (!name) return nullptr;
    // The handler gets fresh objects, so changing them affects neither the caller's dict nor the
    // context already judged.
    frame::Ref copy = frame::Ref::steal(mcp_governance::json_to_py(ctx.args));
    if (!copy) return nullptr;
    frame::Ref result =
        frame::Ref::steal(PyObject_CallFunctionObjArgs(handler.get(), name.get(), copy.get(), nullptr));
    if (!result) {
      // The handler's failure is reported in the result, never raised.
      PyErr_Clear();
      tool_error = Value("handler_raised");
    } else {
      // Set before the result is converted: a handler that returned has run, even if its result
      // cannot be shown.
      executed = true;
      // A result the strict reader refuses (NaN, infinities) is shown as None.
      std::optional<Value> copied;
      // False here means json.dumps itself raised, and that exception goes to the caller in place
      // of the result dict.
      if (!mcp_governance::py_to_json_or_none(result.get(), copied)) return nullptr;
      if (copied) tool_result = std::move(*copied);
    }
  }
  return mcp_governance::json_to_py(Value(ValueMap{
      {"decision", decision.to_value()},
      {"executed", Value(executed)},
      {"tool_error", std::move(tool_error)},
      {"tool_result", std::move(tool_result)},
  }));
}

PyMethodDef kMiddlewareMethods[] = {
    frame::method<&middleware_invoke>(
        "invoke", kInvokeSig,
        "Ask the enforcer for a decision and call the handler only when it allows the call.\n\nReturns a dict with "
        "decision, executed, tool_error (\"handler_raised\" when the handler raised) and tool_result (the "
        "handler's result copied through JSON)."),
    frame::end_of_methods(),
};

PyType_Slot kMiddlewareSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&middleware_new>)},
    {0, nullptr},
};

}  // namespace

// The nullptr after the method table means the class has no properties; its state is reached
// through methods alone.
frame::ClassSpec McpGovernanceEnforcerClass::spec() {
  static const char* doc = frame::class_doc(
      "McpGovernanceEnforcer", kEnforcerNewSig,
      "VIRN-constrained MCP governance enforcer.\n\nWraps the 5-layer ladder (caller allow-list, tenant isolation, "
      "registration, arguments, clearance, cost, rate limit, approval). `check_tool_call(ctx_dict)` returns the "
      "GovernanceDecision envelope as a Python dict; the audit entry is recorded before the decision is returned.");
  return {"quorvel.mcp.McpGovernanceEnforcer", doc, kEnforcerMethods, nullptr, kEnforcerSlots};
}

frame::ClassSpec McpGovernanceMiddlewareClass::spec() {
  static const char* doc = frame::class_doc(
      "McpGovernanceMiddleware", kMiddlewareNewSig,
      "Python wrapper around `McpGovernanceMiddleware`.\n\nWraps a Python synchronous handler "
      "(`Callable[[str, dict], dict]`) and gates dispatch through the enforcer. An asynchronous variant is "
      "forthcoming in another module.");
  return {"quorvel.mcp.McpGovernanceMiddleware", doc, kMiddlewareMethods, nullptr, kMiddlewareSlots};
}

}  // namespace quorvel::python::mcp_area

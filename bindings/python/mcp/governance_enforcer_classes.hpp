// McpGovernanceEnforcer and McpGovernanceMiddleware in Python: the MCP
// governance enforcer (mcp/governance/enforcer.hpp) deciding tool calls, and
// a synchronous Python handler run only when it allows the call. Module
// "quorvel.mcp"; both compare by identity.
//
//   enforcer = McpGovernanceEnforcer(McpGovernanceConfig(tool_policies=[McpToolPolicy("search")]))
//   enforcer.check_tool_call({"tool_name": "search", "args": {"q": "x"}})["level"]   # "auto_approved"
//   mw = McpGovernanceMiddleware(enforcer, lambda name, args: {"hits": 3})
//   mw.invoke("search", {"q": "x"})["tool_result"]                                   # {"hits": 3}
//
// check_tool_call(ctx_dict): the dict crosses through json.dumps (its
//   exceptions pass through; NaN is ValueError with the reader's text), then
//   is read as the call context ("tool_name" required; "agent_id",
//   "timestamp" str; "cost_estimate" a number or None; "args", "metadata"
//   anything; other keys ignored): ValueError "invalid ctx_dict: <why>"
//   otherwise, nothing audited. A missing timestamp is now. Returns the
//   decision dict ("agent_id", "allowed", "level", "metadata",
//   "policy_snapshot", "reason", "timestamp" with "+00:00", "tool_name").
// audit_len(), audit_entries(): the retained log, oldest first; each entry
//   "agent_id", "cost_estimate", "decision", "metadata" (the context's
//   metadata with the computed "args_keys" written over any the caller
//   sent), "reason", "timestamp" with "Z", "tool_name".
// McpGovernanceMiddleware(enforcer, handler): shares the enforcer's core,
//   so its calls show in the enforcer's audit. invoke(tool_name, args=None,
//   agent_id="", cost_estimate=None, metadata=None) returns {"decision",
//   "executed", "tool_error", "tool_result"}; the handler gets (tool_name,
//   a JSON copy of args) only when the decision allows; its exception is
//   dropped and reported as "handler_raised"; its result comes back through
//   JSON (None when the strict reader refuses it; json.dumps's exceptions
//   pass through after the call was audited).
//
// Both are bound to their creating thread (frame/thread_bound.hpp): from
// another thread every method raises PanicException
// "PyMcpGovernanceEnforcer is unsendable, but sent to another thread" (or
// PyMcpGovernanceMiddleware) and changes nothing; a middleware must be made
// on its enforcer's thread. Everything runs with the interpreter lock held.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "mcp/governance/enforcer.hpp"

namespace quorvel::python::mcp_area {

struct EnforcerHandle {
  std::shared_ptr<const mcp::McpGovernanceEnforcer> core;
  frame::BoundThread thread;
};

struct McpGovernanceEnforcerClass {
  using Value = EnforcerHandle;
  static constexpr const char* kName = "McpGovernanceEnforcer";
  static constexpr const char* kBoundName = "PyMcpGovernanceEnforcer";
  static const frame::BoundThread& bound_thread(const Value& v) noexcept { return v.thread; }
  static frame::ClassSpec spec();
};
using PyMcpGovernanceEnforcer = frame::Class<McpGovernanceEnforcerClass>;

struct MiddlewareHandle {
  std::shared_ptr<const mcp::McpGovernanceEnforcer> core;
  frame::Ref handler;
  frame::BoundThread thread;
};

struct McpGovernanceMiddlewareClass {
  using Value = MiddlewareHandle;
  static constexpr const char* kName = "McpGovernanceMiddleware";
  static constexpr const char* kBoundName = "PyMcpGovernanceMiddleware";
  static const frame::BoundThread& bound_thread(const Value& v) noexcept { return v.thread; }
  static frame::ClassSpec spec();
};
using PyMcpGovernanceMiddleware = frame::Class<McpGovernanceMiddlewareClass>;

}  // namespace quorvel::python::mcp_area

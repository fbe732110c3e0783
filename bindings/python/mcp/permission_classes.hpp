// PermissionManager in Python: the MCP core's scope-to-tools table
// (mcp/auth/permission_manager.hpp). A caller's scopes allow a tool when at
// least one of them grants it; a new or cleared manager grants nothing, and
// an empty scope list is always refused.
//
//   pm = PermissionManager()
//   pm.register_many("docs:read", ["search_documents", "list_documents"])
//   pm.is_allowed(["docs:read"], "search_documents")      # True
//   pm.check_or_deny(["docs:read"], "create_document")    # PermissionError
//
// register(scope, tool), register_many(scope, tools) (one exclusive lock; an
//   empty list still records the scope), is_allowed(scopes, tool) (silent),
//   check_or_deny(scopes, tool) (the core's permission.tool_allowed /
//   permission.tool_denied events; PermissionError "permission denied for
//   tool '<tool>' (scope_count=<n>)", duplicates counted, the scopes never
//   shown), tools_for_scope(scope) (sorted by bytes), scope_count(),
//   clear(); repr "PermissionManager(scope_count=<n>)". A str where a list
//   of scopes or tools is expected is a TypeError, not a list of letters.
//
// Thread safety: any thread, shared between threads; the table has its own
// reader-writer lock and nothing here releases the interpreter lock.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "mcp/auth/permission_manager.hpp"

namespace quorvel::python::mcp_area {

struct PermissionManagerClass {
  using Value = mcp::PermissionManager;
  static constexpr const char* kName = "PermissionManager";
  static frame::ClassSpec spec();
};
using PyPermissionManager = frame::Class<PermissionManagerClass>;

}  // namespace quorvel::python::mcp_area

// CommandValidator: the check a local MCP server's launcher passes before
// anything is started. Fail-closed: only the nine curated launchers
// (python, python3, uv, uvx, node, npx, deno, bun, docker; names compared
// exactly), named bare (found through PATH at spawn) or by an absolute path
// directly in one of the nine vetted system directories, compared on
// canonical paths (so a link in a vetted directory whose target lies
// elsewhere fails, and /bin passes through a canonical /usr/bin). ".."
// anywhere in the command and relative paths are refused whatever the
// settings. allow_arbitrary() lifts the list (with a WARN event on target
// quorvel_mcp::transport::command_validator naming the program) and the
// directory rule, not the path rules. Only the command is checked, never
// its arguments.
//
// Refusals are McpError::Transport values. The directory rule resolves
// paths on the calling thread (blocking file-system calls); nothing else
// touches the file system. Immutable; safe to share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "mcp/mcp_error.hpp"

namespace quorvel::mcp {

class CommandValidator {
 public:
  // The curated launchers, the directory rule on.
  CommandValidator();
  static CommandValidator allow_arbitrary();

  Result<void, McpError> validate(std::string_view command) const;

  const std::vector<std::string>& allowed() const noexcept { return allowed_; }
  bool arbitrary_allowed() const noexcept { return allow_arbitrary_; }

 private:
  std::vector<std::string> allowed_;
  bool allow_arbitrary_ = false;
};

}  // namespace quorvel::mcp

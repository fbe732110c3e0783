/*
 * Decides whether a command may be started as a local MCP server; it starts nothing itself.
 * validate checks the text of the command first, then looks up the program name in the list of
 * allowed names, and for a listed name given as an absolute path also checks its directory on
 * disk. The first failed check returns a transport error. allow_arbitrary lifts the name and
 * directory checks, but not the textual ones.
 */
#include "mcp/transport/command_validator.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/log.hpp"

namespace quorvel::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 9> kLaunchers = {"python", "python3", "uv",   "uvx",   "node",
                                                        "npx",    "deno",    "bun",  "docker"};
constexpr std::array<std::string_view, 9> kVettedDirectories = {
    "/usr/bin",  "/usr/local/bin",    "/bin",          "/sbin",    "/usr/sbin",
    "/usr/local/sbin", "/opt/homebrew/bin", "/opt/local/bin", "/snap/bin"};

template <class List>
std::string joined(const List& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::optional<fs::path> canonical(std::string_view path) {
  // A path ending early at an embedded NUL would resolve as a different, shorter one, so it is
  // refused before reaching the file system.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::nullopt;
  return resolved;
}

// The canonical program lies directly in a canonical vetted directory.
bool in_vetted_directory(std::string_view command) {
  // Symbolic links are resolved first, so the real location counts: a link in /usr/bin to
  // /srv/tools/node is judged by /srv/tools. A program that does not exist has no canonical path
  // and fails.
  const std::optional<fs::path> program = canonical(command);
  if (!program || !program->has_parent_path() || program->parent_path() == *program) return false;
  const fs::path directory = program->parent_path();
  for (std::string_view vetted : kVettedDirectories) {
    // The vetted directory is resolved too, so where /bin links to /usr/bin both sides still
    // compare equal. One that does not exist is passed over.
    const std::optional<fs::path> resolved = canonical(vetted);
    if (resolved && *resolved == directory) return true;
  }
  return false;
}

Result<void, McpError> refuse(std::string_view message) { return Err(McpError::transport(message)); }

}  // namespace

CommandValidator::CommandValidator() : allowed_(kLaunchers.begin(), kLaunchers.end()) {}

CommandValidator CommandValidator::allow_arbitrary() {
  CommandValidator v;
  v.allow_arbitrary_ = true;
  return v;
}

Result<void, McpError> CommandValidator::validate(std::string_view command) const {
  if (command.empty()) return refuse("command must not be empty");
  // This tests the text anywhere, not path components, so a name such as "a..b" is refused as
  // well.
  if (command.find("..") != std::string_view::npos) return refuse("command contains path traversal sequence '..'");
  const bool has_separator = command.find_first_of("/\\") != std::string_view::npos;
  // A backslash counts as a separator, so "bin\node" is refused like "bin/node" and "./node".
  if (has_separator && command.front() != '/') {
    return refuse("command '" + std::string(command) +
                  "' is a relative/CWD-relative path and was rejected (fail-closed MCP local-server spawn safety); "
                  "pass a bare command name (resolved via the system PATH) or an absolute path");
  }
  const bool absolute = command.front() == '/';
  const std::size_t slash = command.rfind('/');
  // The name after the last slash is what the list is compared with: "/usr/bin/node" gives "node",
  // and a bare "node" is used whole.
  const std::string_view program = slash == std::string_view::npos ? command : command.substr(slash + 1);
  bool listed = false;
  for (const std::string& name : allowed_) listed = listed || name == program;
  if (listed) {
    // A bare name carries no directory to check, so this applies only to absolute paths.
    if (absolute && !allow_arbitrary_ && !in_vetted_directory(command)) {
      return refuse("command '" + std::string(command) +
                    "' is an absolute path outside the vetted system directories and was rejected (fail-closed MCP "
                    "local-server spawn safety); vetted directories: " +
                    joined(kVettedDirectories) +
                    ". To permit it, construct the validator with CommandValidator::allow_arbitrary()");
    }
    return {};
  }
  // Reached only by names not on the list; the log entry carries the program name without its
  // directory.
  if (allow_arbitrary_) {
    common::log::warn("quorvel_mcp::transport::command_validator",
                      "stdio transport: spawning a command outside the curated allowlist because "
                      "CommandValidator::allow_arbitrary() was explicitly opted into",
                      {{"command", std::string(program)}});
    return {};
  }
  return refuse("command '" + std::string(program) +
                "' is not in the allowlist and was rejected (fail-closed MCP local-server spawn safety); allowed "
                "commands: " +
                joined(allowed_) + ". To permit unlisted commands, construct the validator with "
                "CommandValidator::allow_arbitrary()");
}

}  // namespace quorvel::mcp

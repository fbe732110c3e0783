// The stdio launcher check: the curated list, the path rules that hold
// whatever the settings, the vetted directories on canonical paths, and the
// opt-in that lifts the list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log.hpp"
#include "mcp/transport/command_validator.hpp"

namespace {

using quorvel::mcp::CommandValidator;
using quorvel::mcp::McpError;

const std::string kAllowList =
    "python, python3, uv, uvx, node, npx, deno, bun, docker. To permit unlisted commands, construct the validator "
    "with CommandValidator::allow_arbitrary()";

std::string unlisted(const std::string& program) {
  return "command '" + program +
         "' is not in the allowlist and was rejected (fail-closed MCP local-server spawn safety); allowed commands: " +
         kAllowList;
}
std::string relative(const std::string& command) {
  return "command '" + command +
         "' is a relative/CWD-relative path and was rejected (fail-closed MCP local-server spawn safety); pass a bare "
         "command name (resolved via the system PATH) or an absolute path";
}
std::string outside(const std::string& command) {
  return "command '" + command +
         "' is an absolute path outside the vetted system directories and was rejected (fail-closed MCP local-server "
         "spawn safety); vetted directories: /usr/bin, /usr/local/bin, /bin, /sbin, /usr/sbin, /usr/local/sbin, "
         "/opt/homebrew/bin, /opt/local/bin, /snap/bin. To permit it, construct the validator with "
         "CommandValidator::allow_arbitrary()";
}

// The refusal text, or "" when accepted.
std::string verdict(const CommandValidator& v, const std::string& command) {
  auto checked = v.validate(command);
  if (checked) return "";
  EXPECT_EQ(checked.error().kind(), McpError::Kind::Transport);
  return checked.error().get<quorvel::mcp::McpErrorKinds::Transport>()->message;
}

TEST(CommandValidator, DefaultRules) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
  const CommandValidator v;
  struct Case {
    std::string command;
    std::string refusal;  // "" accepted
  };
  const Case cases[] = {
      {"python3", ""},
      {"npx", ""},
      {"docker", ""},
      {"Python3", unlisted("Python3")},
      {"bash", unlisted("bash")},
      {"", "command must not be empty"},
      {"/usr/bin/../bin/python3", "command contains path traversal sequence '..'"},
      {"py..thon", "command contains path traversal sequence '..'"},
      {"./python3", relative("./python3")},
      {"bin/python3", relative("bin/python3")},
      {"C:\\python3", relative("C:\\python3")},
      {"/usr/bin/python3", ""},
      // /bin is a link to /usr/bin here, or a directory of its own that
      // holds python3; either way it resolves into a vetted directory.
      {"/home/someone/python3", outside("/home/someone/python3")},
      {"/usr/bin/node-not-here/node", outside("/usr/bin/node-not-here/node")},
      // An unlisted program by path is named by its program name only.
      {"/usr/bin/bash", unlisted("bash")},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(v, c.command), c.refusal) << c.command;
  if (std::filesystem::exists("/bin/python3")) {
    EXPECT_EQ(verdict(v, "/bin/python3"), "");
  }
}

TEST(CommandValidator, AListedNameOutsideTheVettedDirectoriesFailsEvenThroughALink) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-validator-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path link = dir / "python3";
  std::filesystem::remove(link);
  std::filesystem::create_symlink("/usr/bin/python3", link);
  const CommandValidator v;
  // The link resolves into /usr/bin, so the canonical path passes; a copy
  // of the name that is no link stays outside.
  EXPECT_EQ(verdict(v, link.string()), "");
  const std::filesystem::path plain = dir / "node";
  { std::FILE* f = std::fopen(plain.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_EQ(verdict(v, plain.string()), outside(plain.string()));
  std::filesystem::remove_all(dir);
}

TEST(CommandValidator, AllowArbitraryLiftsTheListNotThePathRules) {
  auto sink = quorvel::common::log::CaptureSink::install();
  const CommandValidator v = CommandValidator::allow_arbitrary();
  EXPECT_EQ(verdict(v, "bash"), "");
  EXPECT_EQ(verdict(v, "/home/someone/python3"), "");
  EXPECT_EQ(verdict(v, "./bash"), relative("./bash"));
  EXPECT_EQ(verdict(v, "/usr/../usr/bin/bash"), "command contains path traversal sequence '..'");
  const std::string warning =
      "stdio transport: spawning a command outside the curated allowlist because "
      "CommandValidator::allow_arbitrary() was explicitly opted into";
  const auto warned = sink->find(warning);
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].level, quorvel::common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, "quorvel_mcp::transport::command_validator");
  ASSERT_EQ(warned[0].fields.size(), 1U);
  EXPECT_EQ(warned[0].fields[0].value, "bash");
}

}  // namespace

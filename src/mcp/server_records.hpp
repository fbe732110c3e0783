// What an MCP server offers: one tool (McpToolInfo), one resource
// (McpResourceInfo), the server's identity (ServerInfo) and the protocol
// features it announces (ServerCapabilities and its six member records),
// read from JSON text or from a parsed Value and written as JSON text.
//
// Writing: no whitespace, members in declaration order, under their first
// names ("inputSchema", "mimeType", "listChanged"); a tool's description only
// when not empty, its inputSchema always (null when null); a resource's
// description and mimeType only when present; a server's capabilities always;
// absent capabilities not at all, the field-less ones as {}. Writing cannot
// fail (core's writer has no failing value).
//
// Reading follows the JSON-RPC records' rules (json_rpc.hpp: one document,
// the depth limit, the reader's messages, object or positional array with
// trailing defaulted members left out), except that members of other names
// are skipped, not refused. A member given twice, or under both of its names
// ("inputSchema" and "input_schema", "mimeType" and "mime_type",
// "listChanged" and "list_changed"), is a "duplicate field" naming the first
// name. Missing required members: "missing field `name`". Optional members
// (a resource's description and mimeType, every capability) read null as
// absent; list_changed and subscribe must be booleans (null refused). The
// field-less capabilities take any object (its members ignored) or an empty
// array. Errors from text carry their line and column; from a parsed Value
// none.
//
// Records are plain values; all functions are reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "core/value/value.hpp"

namespace quorvel::mcp {

struct McpToolInfo {
  std::string name;
  std::string description;  // empty when not given
  core::Value input_schema;  // any JSON value; null when not given

  std::string to_json() const;
  static Result<McpToolInfo, core::json::Error> from_json(std::string_view text);
  static Result<McpToolInfo, core::json::Error> from_value(const core::Value& value);

  friend bool operator==(const McpToolInfo&, const McpToolInfo&) = default;
};

struct McpResourceInfo {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;

  std::string to_json() const;
  static Result<McpResourceInfo, core::json::Error> from_json(std::string_view text);
  static Result<McpResourceInfo, core::json::Error> from_value(const core::Value& value);

  friend bool operator==(const McpResourceInfo&, const McpResourceInfo&) = default;
};

// The member records of ServerCapabilities. from_value reads an entry of a
// parsed capabilities object: null gives none (the feature not offered).
struct ToolsCapability {
  bool list_changed = false;

  std::string to_json() const;
  static Result<ToolsCapability, core::json::Error> from_json(std::string_view text);
  static Result<std::optional<ToolsCapability>, core::json::Error> from_value(const core::Value& value);

  friend bool operator==(const ToolsCapability&, const ToolsCapability&) = default;
};

struct ResourcesCapability {
  bool list_changed = false;
  bool subscribe = false;

  std::string to_json() const;
  static Result<ResourcesCapability, core::json::Error> from_json(std::string_view text);
  static Result<std::optional<ResourcesCapability>, core::json::Error> from_value(const core::Value& value);

  friend bool operator==(const ResourcesCapability&, const ResourcesCapability&) = default;
};

struct PromptsCapability {
  bool list_changed = false;

  std::string to_json() const;
  static Result<PromptsCapability, core::json::Error> from_json(std::string_view text);
  static Result<std::optional<PromptsCapability>, core::json::Error> from_value(const core::Value& value);

  friend bool operator==(const PromptsCapability&, const PromptsCapability&) = default;
};

// Field-less: being announced is the whole message.
struct LoggingCapability {
  friend bool operator==(const LoggingCapability&, const LoggingCapability&) = default;
};
struct CompletionsCapability {
  friend bool operator==(const CompletionsCapability&, const CompletionsCapability&) = default;
};
struct ElicitationCapability {
  friend bool operator==(const ElicitationCapability&, const ElicitationCapability&) = default;
};

// Every member optional; absent means the feature is not announced.
struct ServerCapabilities {
  std::optional<ToolsCapability> tools;
  std::optional<ResourcesCapability> resources;
  std::optional<PromptsCapability> prompts;
  std::optional<LoggingCapability> logging;
  std::optional<CompletionsCapability> completions;
  std::optional<ElicitationCapability> elicitation;

  // {} when nothing is announced.
  std::string to_json() const;
  static Result<ServerCapabilities, core::json::Error> from_json(std::string_view text);
  static Result<ServerCapabilities, core::json::Error> from_value(const core::Value& value);

  friend bool operator==(const ServerCapabilities&, const ServerCapabilities&) = default;
};

struct ServerInfo {
  std::string name;
  std::string version;
  ServerCapabilities capabilities;  // all absent when not given

  std::string to_json() const;
  static Result<ServerInfo, core::json::Error> from_json(std::string_view text);
  static Result<ServerInfo, core::json::Error> from_value(const core::Value& value);

  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

}  // namespace quorvel::mcp

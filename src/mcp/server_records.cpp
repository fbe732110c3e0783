/*
 * Turns the MCP server records into JSON text and back, from text or from an already parsed Value.
 * Each record has one reading function built on a table of field names: read_record reports the
 * index of the field it met, and a callback stores the value in the matching member. The from_json
 * and from_value methods of a record pass on the same reading function, so both sources follow the
 * same field rules. Writing appends to a single string, with small helpers for the pieces that
 * several records share. Nothing is kept between calls.
 */
#include "mcp/server_records.hpp"

#include <array>
#include <utility>

#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "mcp/record_reading.hpp"

namespace quorvel::mcp {
namespace {

namespace json = core::json;
using core::Value;
using json::Reader;
using ReadResult = Result<void, json::Error>;

// A name's position is the index that the reading callback receives, so the order here, the switch
// cases, the alias indexes and the count given to optional_from must change together.
constexpr std::array<std::string_view, 3> kToolFields = {"name", "description", "inputSchema"};
// The number is the index of the field the other spelling stands for: 2 is "inputSchema", so
// "input_schema" reaches the same case in read_tool.
constexpr json::FieldAlias kToolAliases[] = {{"input_schema", 2}};
constexpr std::array<std::string_view, 4> kResourceFields = {"uri", "name", "description", "mimeType"};
constexpr json::FieldAlias kResourceAliases[] = {{"mime_type", 3}};
constexpr std::array<std::string_view, 3> kServerInfoFields = {"name", "version", "capabilities"};
constexpr std::array<std::string_view, 6> kCapabilityFields = {"tools",   "resources",   "prompts",
                                                               "logging", "completions", "elicitation"};
constexpr std::array<std::string_view, 1> kListChangedFields = {"listChanged"};
// "listChanged" stays at index 0 here as in kListChangedFields, because kListChangedAliases is
// used with both tables.
constexpr std::array<std::string_view, 2> kResourcesCapabilityFields = {"listChanged", "subscribe"};
constexpr std::array<std::string_view, 0> kNoFields = {};
constexpr json::FieldAlias kListChangedAliases[] = {{"list_changed", 0}};

// Members after the required ones take their defaults when missing, in an
// object and at the end of an array alike.
constexpr json::RecordForm optional_from(std::size_t required, std::span<const json::FieldAlias> aliases = {}) {
  // Because optional fields run from index `required` to the end, a table must list its required
  // fields first. With 1 for McpToolInfo, "name" must be given while "description" and
  // "inputSchema" may be missing.
  return json::RecordForm{.unknown = json::UnknownFields::Skip,
                          .optional_in_object = json::fields_from(required),
                          .optional_in_array = json::fields_from(required),
                          .too_long_says_fewer = true,
                          .aliases = aliases};
}

// Unlike a null capability, a null flag is not taken as absent: {"listChanged":null} fails the
// record that holds it.
ReadResult read_bool_into(Reader& r, bool& out) {
  QV_TRY_ASSIGN(out, r.read_bool());
  return {};
}

// Only the name is required. The description is read as a plain string, not through
// read_optional_string as in read_resource, since the member has no separate absent state.
ReadResult read_tool(Reader& r, McpToolInfo& out) {
  return json::read_record(r, "McpToolInfo", kToolFields, [&](std::size_t i) -> ReadResult {
    switch (i) {
      case 0: return json::read_string_into(r, out.name);
      case 1: return json::read_string_into(r, out.description);
      // Index 2, the schema, is stored as whatever JSON value is given; it is not checked for
      // being a valid schema.
      default: {
        QV_TRY_ASSIGN(out.input_schema, r.read_value());
        return {};
      }
    }
  }, optional_from(1, kToolAliases));
}

// The uri and name are required. The other two go through read_optional_string, which keeps an
// absent text distinct from an empty one.
ReadResult read_resource(Reader& r, McpResourceInfo& out) {
  return json::read_record(r, "McpResourceInfo", kResourceFields, [&](std::size_t i) -> ReadResult {
    switch (i) {
      case 0: return json::read_string_into(r, out.uri);
      case 1: return json::read_string_into(r, out.name);
      case 2: return detail::read_optional_string(r, out.description);
      default: return detail::read_optional_string(r, out.mime_type);
    }
  }, optional_from(2, kResourceAliases));
}

ReadResult read_tools_capability(Reader& r, ToolsCapability& out) {
  // The callback ignores its index because the table has a single entry, so the index can only be
  // 0.
  return json::read_record(r, "ToolsCapability", kListChangedFields,
                           [&](std::size_t) { return read_bool_into(r, out.list_changed); },
                           optional_from(0, kListChangedAliases));
}

ReadResult read_prompts_capability(Reader& r, PromptsCapability& out) {
  return json::read_record(r, "PromptsCapability", kListChangedFields,
                           [&](std::size_t) { return read_bool_into(r, out.list_changed); },
                           optional_from(0, kListChangedAliases));
}

ReadResult read_resources_capability(Reader& r, ResourcesCapability& out) {
  return json::read_record(r, "ResourcesCapability", kResourcesCapabilityFields, [&](std::size_t i) {
    // The table has two entries, so any index other than 0 is 1, "subscribe".
    return read_bool_into(r, i == 0 ? out.list_changed : out.subscribe);
  }, optional_from(0, kListChangedAliases));
}

// Any object, its members skipped, or an empty array.
template <class Capability>
ReadResult read_fieldless(Reader& r, std::string_view record, Capability&) {
  // The callback stores nothing because the table has no fields; it is there only because
  // read_record takes one. The capability parameter is unnamed for the same reason, and stays so
  // that callers can pass the record they are filling.
  return json::read_record(r, record, kNoFields, [](std::size_t) -> ReadResult { return {}; }, optional_from(0));
}

// A capabilities member: null reads as absent.
template <class Capability, class Read>
ReadResult read_optional_member(Reader& r, std::optional<Capability>& out, Read&& read) {
  if (r.peek() == Reader::Token::Null) {
    // The null must be consumed here, or the reader would still stand on it when the enclosing
    // record goes on to its next member.
    QV_TRY(r.skip_value());
    out.reset();
    return {};
  }
  // Reading into a local first means `out` is set only once the whole record has been read; an
  // error returns before the assignment. An empty object still counts as announced: {"tools":{}}
  // gives a present ToolsCapability with list_changed false, which differs from no "tools" at all.
  Capability c{};
  QV_TRY(read(r, c));
  out = std::move(c);
  return {};
}

// Each member goes through read_optional_member, so a missing one and a null one end up the same,
// as an empty optional.
ReadResult read_capabilities(Reader& r, ServerCapabilities& out) {
  return json::read_record(r, "ServerCapabilities", kCapabilityFields, [&](std::size_t i) -> ReadResult {
    switch (i) {
      case 0: return read_optional_member(r, out.tools, read_tools_capability);
      case 1: return read_optional_member(r, out.resources, read_resources_capability);
      case 2: return read_optional_member(r, out.prompts, read_prompts_capability);
      case 3:
        // The lambda supplies the record name, since read_optional_member calls its reader with
        // just the Reader and the target.
        return read_optional_member(r, out.logging,
                                    [](Reader& fr, LoggingCapability& c) { return read_fieldless(fr, "LoggingCapability", c); });
      case 4:
        return read_optional_member(r, out.completions, [](Reader& fr, CompletionsCapability& c) {
          return read_fieldless(fr, "CompletionsCapability", c);
        });
      default:
        return read_optional_member(r, out.elicitation, [](Reader& fr, ElicitationCapability& c) {
          return read_fieldless(fr, "ElicitationCapability", c);
        });
    }
  }, optional_from(0));
}

// The name and version are required. A missing "capabilities" leaves the member at its default,
// with nothing announced; one that is given goes straight to read_capabilities, without the null
// check its own members get.
ReadResult read_server_info(Reader& r, ServerInfo& out) {
  return json::read_record(r, "ServerInfo", kServerInfoFields, [&](std::size_t i) -> ReadResult {
    switch (i) {
      case 0: return json::read_string_into(r, out.name);
      case 1: return json::read_string_into(r, out.version);
      default: return read_capabilities(r, out.capabilities);
    }
  }, optional_from(2));
}

// A member record read from a parsed entry: null is none.
template <class Capability, class Read>
Result<std::optional<Capability>, json::Error> optional_from_value(const Value& value, Read read) {
  // The counterpart of read_optional_member for a parsed Value: null is settled here, before the
  // reading function, which expects the record itself.
  if (value.is_null()) return std::optional<Capability>();
  QV_TRY_ASSIGN(Capability c, detail::read_from_value<Capability>(value, read));
  return std::optional<Capability>(std::move(c));
}

// Leaves the object open so that the caller can add further members; each caller must append the
// closing brace.
void write_list_changed(std::string& out, bool list_changed) {
  out += list_changed ? "{\"listChanged\":true" : "{\"listChanged\":false";
}

void write_capabilities(std::string& out, const ServerCapabilities& c) {
  // `sep` holds the character due before the next member: the opening brace for the first, a comma
  // afterwards. With tools (list_changed true) and logging set, the result is
  // {"tools":{"listChanged":true},"logging":{}}.
  char sep = '{';
  auto member = [&](std::string_view name) {
    out += sep;
    sep = ',';
    out += '"';
    // The name is copied without escaping, which is enough for the fixed names passed below; other
    // text would need json::write_string.
    out += name;
    out += "\":";
  };
  if (c.tools) {
    member("tools");
    out += c.tools->to_json();
  }
  if (c.resources) {
    member("resources");
    out += c.resources->to_json();
  }
  if (c.prompts) {
    member("prompts");
    out += c.prompts->to_json();
  }
  if (c.logging) {
    member("logging");
    out += "{}";
  }
  if (c.completions) {
    member("completions");
    out += "{}";
  }
  if (c.elicitation) {
    member("elicitation");
    out += "{}";
  }
  // `sep` is still a brace only when no member was written, so the opening brace is added here and
  // the result is {}.
  if (sep == '{') out += '{';
  out += '}';
}

}  // namespace

std::string McpToolInfo::to_json() const {
  std::string out = "{\"name\":";
  json::write_string(out, name);
  // Leaving out an empty description loses nothing, because a missing one is read back as empty.
  if (!description.empty()) {
    out += ",\"description\":";
    json::write_string(out, description);
  }
  out += ",\"inputSchema\":";
  json::write(out, input_schema);
  out += '}';
  return out;
}

std::string McpResourceInfo::to_json() const {
  std::string out = "{\"uri\":";
  json::write_string(out, uri);
  out += ",\"name\":";
  json::write_string(out, name);
  // Presence is tested, not content, so a description that is present but empty is written as "".
  if (description) {
    out += ",\"description\":";
    json::write_string(out, *description);
  }
  if (mime_type) {
    out += ",\"mimeType\":";
    json::write_string(out, *mime_type);
  }
  out += '}';
  return out;
}

std::string ToolsCapability::to_json() const {
  std::string out;
  write_list_changed(out, list_changed);
  out += '}';
  return out;
}

std::string PromptsCapability::to_json() const {
  std::string out;
  write_list_changed(out, list_changed);
  out += '}';
  return out;
}

std::string ResourcesCapability::to_json() const {
  std::string out;
  write_list_changed(out, list_changed);
  // Finishes the object that write_list_changed left open. With list_changed true and subscribe
  // false the whole text is {"listChanged":true,"subscribe":false}.
  out += subscribe ? ",\"subscribe\":true}" : ",\"subscribe\":false}";
  return out;
}

std::string ServerCapabilities::to_json() const {
  std::string out;
  write_capabilities(out, *this);
  return out;
}

std::string ServerInfo::to_json() const {
  std::string out = "{\"name\":";
  json::write_string(out, name);
  out += ",\"version\":";
  json::write_string(out, version);
  out += ",\"capabilities\":";
  // Appends the same text that ServerCapabilities::to_json returns, so a server announcing nothing
  // still gets "capabilities":{}.
  write_capabilities(out, capabilities);
  out += '}';
  return out;
}

Result<McpToolInfo, json::Error> McpToolInfo::from_json(std::string_view text) {
  return json::read_document<McpToolInfo>(text, read_tool);
}
Result<McpToolInfo, json::Error> McpToolInfo::from_value(const Value& value) {
  return detail::read_from_value<McpToolInfo>(value, read_tool);
}
Result<McpResourceInfo, json::Error> McpResourceInfo::from_json(std::string_view text) {
  return json::read_document<McpResourceInfo>(text, read_resource);
}
Result<McpResourceInfo, json::Error> McpResourceInfo::from_value(const Value& value) {
  return detail::read_from_value<McpResourceInfo>(value, read_resource);
}
Result<ToolsCapability, json::Error> ToolsCapability::from_json(std::string_view text) {
  return json::read_document<ToolsCapability>(text, read_tools_capability);
}
// Null succeeds with an empty optional, so a caller can tell a feature that is not offered from an
// entry that could not be read, which is an error.
Result<std::optional<ToolsCapability>, json::Error> ToolsCapability::from_value(const Value& value) {
  return optional_from_value<ToolsCapability>(value, read_tools_capability);
}
Result<ResourcesCapability, json::Error> ResourcesCapability::from_json(std::string_view text) {
  return json::read_document<ResourcesCapability>(text, read_resources_capability);
}
Result<std::optional<ResourcesCapability>, json::Error> ResourcesCapability::from_value(const Value& value) {
  return optional_from_value<ResourcesCapability>(value, read_resources_capability);
}
Result<PromptsCapability, json::Error> PromptsCapability::from_json(std::string_view text) {
  return json::read_document<PromptsCapability>(text, read_prompts_capability);
}
Result<std::optional<PromptsCapability>, json::Error> PromptsCapability::from_value(const Value& value) {
  return optional_from_value<PromptsCapability>(value, read_prompts_capability);
}
Result<ServerCapabilities, json::Error> ServerCapabilities::from_json(std::string_view text) {
  return json::read_document<ServerCapabilities>(text, read_capabilities);
}
// Returns the record itself, not an optional: a server offering nothing is expressed by six absent
// members.
Result<ServerCapabilities, json::Error> ServerCapabilities::from_value(const Value& value) {
  return detail::read_from_value<ServerCapabilities>(value, read_capabilities);
}
Result<ServerInfo, json::Error> ServerInfo::from_json(std::string_view text) {
  return json::read_document<ServerInfo>(text, read_server_info);
}
Result<ServerInfo, json::Error> ServerInfo::from_value(const Value& value) {
  return detail::read_from_value<ServerInfo>(value, read_server_info);
}

}  // namespace quorvel::mcp

/*
 * Keeps three vectors of entries and answers MCP list, call, get and read requests from them by
 * linear search on a name or URI. Registration appends, removal erases, and lookups share the two
 * templates below, so the registries match keys alike. The coroutine forms of get_prompt and
 * read_resource convert their input, call the const overloads and wrap the outcome as an MCP
 * result or a JSON-RPC error. No lock guards the vectors, so a change must not run alongside
 * another use of them.
 */
#include "vorda/mcp/mcp_server.hpp"

#include <algorithm>

#include "common/case_mapping.hpp"
#include "core/value/json.hpp"

namespace quorvel::vorda {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;

// Puts the error's text in the reply under a code the caller picks: -32602 for prompt, resource
// and walker limit failures, -32603 for other tool failures.
quorvel::mcp::McpError rpc_error(std::int32_t code, const VordaError& error) {
  return quorvel::mcp::McpError::json_rpc(code, error.to_string());
}

Value text_item(std::string text) { return Value(ValueMap{{"text", Value(std::move(text))}, {"type", Value("text")}}); }

// Drops every entry whose key is `key`, keeping the others in order.
template <class Entry, class Key>
bool remove_all(std::vector<Entry>& entries, std::string_view key, Key key_of) {
  // With keys a, b, a and the key a, the count is 2, so b stays and the answer is true; an unknown
  // key counts 0 and gives false. The key must not view a string inside `entries`, since erasing
  // moves the strings while they are still being compared.
  return std::erase_if(entries, [&](const Entry& e) { return key_of(e) == key; }) > 0;
}

// The pointer leads into the vector, so it holds only until the vector changes; null means no
// match.
template <class Entry, class Key>
const Entry* first(const std::vector<Entry>& entries, std::string_view key, Key key_of) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return key_of(e) == key; });
  return it == entries.end() ? nullptr : &*it;
}

// The explicit string_view return type matters: plain deduction would copy the string for each
// comparison.
constexpr auto kToolName = [](const McpToolEntry& t) -> std::string_view { return t.name; };
constexpr auto kPromptName = [](const McpPromptEntry& p) -> std::string_view { return p.name; };
constexpr auto kResourceUri = [](const McpResourceEntry& r) -> std::string_view { return r.uri; };

}  // namespace

// Lower-casing first lets "HTTP" match. Nothing here trims, and the error shows the lower-cased
// text, not the input.
Result<McpServerTransport, VordaError> mcp_server_transport_from_str(std::string_view text) {
  const std::string lower = common::unicode_lower(text);
  if (lower == "stdio") return McpServerTransport::Stdio;
  if (lower == "sse") return McpServerTransport::Sse;
  if (lower == "http") return McpServerTransport::Http;
  return Err(VordaError::invalid_input("unknown transport: " + lower + ", expected one of: stdio, sse, http"));
}

// The port is derived from the parameter because the member `transport` is declared after `port`
// and is not yet set at that point. Assigning `transport` later leaves the port as it was.
McpServer::McpServer(std::string server_name, std::string server_version, McpServerTransport server_transport)
    : name(std::move(server_name)),
      version(std::move(server_version)),
      port(server_transport == McpServerTransport::Http ? 8080 : 3000),
      transport(server_transport) {}

void McpServer::register_prompt(std::string prompt_name, std::vector<McpPromptArgument> arguments,
                                std::optional<std::string> description, McpPromptFn handler) {
  prompts.push_back({std::move(prompt_name), std::move(arguments), std::move(description), std::move(handler)});
}

bool McpServer::remove_prompt(std::string_view prompt_name) { return remove_all(prompts, prompt_name, kPromptName); }

void McpServer::register_resource(std::string uri, std::string resource_name, std::optional<std::string> description,
                                  std::optional<std::string> mime_type, std::string content) {
  // The closure owns the content, so the resource needs nothing from its registrar afterwards. It
  // ignores the URI and cannot report an error, and registering it as a reader gives static and
  // dynamic resources one read path.
  auto reader = [content = std::move(content)](std::string_view) -> Result<std::optional<std::string>, VordaError> {
    return std::optional<std::string>(content);
  };
  register_dynamic_resource(std::move(uri), std::move(resource_name), std::move(description), std::move(mime_type),
                            std::move(reader));
}

void McpServer::register_dynamic_resource(std::string uri, std::string resource_name,
                                          std::optional<std::string> description,
                                          std::optional<std::string> mime_type, McpResourceFn handler) {
  resources.push_back(
      {std::move(uri), std::move(resource_name), std::move(description), std::move(mime_type), std::move(handler)});
}

bool McpServer::remove_resource(std::string_view uri) { return remove_all(resources, uri, kResourceUri); }

Result<std::vector<McpPromptMessage>, VordaError> McpServer::get_prompt(std::string_view prompt_name,
                                                                        const McpPromptArguments& arguments) const {
  const McpPromptEntry* prompt = first(prompts, prompt_name, kPromptName);
  if (prompt == nullptr) return Err(VordaError::invalid_input("prompt not found: " + std::string(prompt_name)));
  // Only presence is tested, so an empty string satisfies a required argument. The check comes
  // before the renderer runs, which may therefore count on its required arguments being there.
  for (const McpPromptArgument& argument : prompt->arguments) {
    if (argument.required && !arguments.contains(argument.name)) {
      return Err(VordaError::missing_param("required argument '" + argument.name + "' for prompt '" + prompt->name +
                                           "'"));
    }
  }
  return prompt->handler(arguments);
}

Result<McpResourceContent, VordaError> McpServer::read_resource(std::string_view uri) const {
  const McpResourceEntry* resource = first(resources, uri, kResourceUri);
  if (resource == nullptr) return Err(VordaError::invalid_input("resource not found: " + std::string(uri)));
  auto text = resource->handler(uri);
  if (!text) return Err(std::move(text).error());
  // The move takes the inner optional, so a reader that succeeds without text gives content
  // without text, not an error.
  return McpResourceContent{resource->uri, resource->mime_type, std::move(*text)};
}

quorvel::mcp::ServerInfo McpServer::server_info() const { return quorvel::mcp::ServerInfo{name, version, {}}; }

quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpToolInfo>> McpServer::list_tools() {
  std::vector<quorvel::mcp::McpToolInfo> out;
  out.reserve(tools.size());
  for (const McpToolEntry& t : tools) out.push_back({t.name, t.description, t.input_schema});
  co_return out;
}

quorvel::mcp::McpTask<Value> McpServer::call_tool(std::string tool_name, Value arguments) {
  const McpToolEntry* tool = first(tools, tool_name, kToolName);
  if (tool == nullptr) co_return Err(quorvel::mcp::McpError::json_rpc(-32602, "tool not found: " + tool_name));
  // The run may outlast a change of the registry; it keeps its own copy.
  const McpToolFn run = tool->handler;
  // From here on `tool` may dangle, since a registry change during the wait can move or erase its
  // entry; nothing below may read it.
  auto result = co_await run(std::move(arguments));
  if (!result) {
    const VordaError& e = result.error();
    const bool walker = e.kind() == VordaError::Kind::DepthExceeded || e.kind() == VordaError::Kind::FanoutExceeded;
    co_return Err(rpc_error(walker ? -32602 : -32603, e));
  }
  // The result travels as JSON written into a string: an object {"n":1} arrives as the text
  // {"n":1}, and a string result keeps its quotes.
  co_return Value(ValueMap{{"content", Value(Array{text_item(core::json::write(*result))})}});
}

quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpPromptInfo>> McpServer::list_prompts() {
  std::vector<quorvel::mcp::McpPromptInfo> out;
  out.reserve(prompts.size());
  for (const McpPromptEntry& p : prompts) {
    // A missing description becomes the empty string here, so the listing does not tell the two
    // apart.
    quorvel::mcp::McpPromptInfo info{p.name, p.description.value_or(std::string()), {}};
    info.arguments.reserve(p.arguments.size());
    for (const McpPromptArgument& a : p.arguments) {
      info.arguments.push_back({a.name, a.description.value_or(std::string()), a.required});
    }
    out.push_back(std::move(info));
  }
  co_return out;
}

quorvel::mcp::McpTask<Value> McpServer::get_prompt(std::string prompt_name, Value arguments) {
  McpPromptArguments texts;
  // A non-object leaves `texts` empty, and a prompt with required arguments then fails in the
  // lookup below. For {"a":"x","n":2} the texts are a = x and n = 2.
  if (const ValueMap* members = arguments.as_object()) {
    for (const auto& [key, value] : *members) {
      const auto* s = value.as_string();
      texts.emplace(key.str(), s != nullptr ? s->str() : core::json::write(value));
    }
  }
  auto messages = get_prompt(std::string_view(prompt_name), texts);
  if (!messages) co_return Err(rpc_error(-32602, messages.error()));
  Array items;
  items.reserve(messages->size());
  for (McpPromptMessage& m : *messages) {
    items.push_back(Value(ValueMap{{"content", text_item(std::move(m.text))}, {"role", Value(std::move(m.role))}}));
  }
  co_return Value(ValueMap{{"messages", Value(std::move(items))}});
}

quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpResourceInfo>> McpServer::list_resources() {
  std::vector<quorvel::mcp::McpResourceInfo> out;
  out.reserve(resources.size());
  for (const McpResourceEntry& r : resources) out.push_back({r.uri, r.name, r.description, r.mime_type});
  co_return out;
}

quorvel::mcp::McpTask<Value> McpServer::read_resource(std::string uri) {
  // The explicit string_view selects the const overload; passing the std::string itself would pick
  // this coroutine again.
  auto content = read_resource(std::string_view(uri));
  if (!content) co_return Err(rpc_error(-32602, content.error()));
  ValueMap item{{"uri", Value(std::move(content->uri))}};
  // An absent MIME type or text is left out of the item instead of being written as null.
  if (content->mime_type) item.insert("mimeType", Value(std::move(*content->mime_type)));
  if (content->text) item.insert("text", Value(std::move(*content->text)));
  co_return Value(ValueMap{{"contents", Value(Array{Value(std::move(item))})}});
}

}  // namespace quorvel::vorda

/*
 * Exercises the MCP server's registries of tools, prompts and resources, first through direct
 * calls, then through the awaitable operations that answer MCP requests, and last through the
 * JSON-RPC core that owns the server. The direct calls fail with VordaError, while the awaitable
 * ones turn failures into JSON-RPC codes and successes into protocol result shapes. Results are
 * flattened to strings by one helper, so a test compares the payload or the code and message in a
 * single step.
 */
#include "vorda/mcp/mcp_server.hpp"

#include <gtest/gtest.h>

#include "core/value/json.hpp"
#include "mcp/server/server_core.hpp"
#include "vorda_test_kit.hpp"

namespace quorvel::vorda {
namespace {

using core::Value;
using core::ValueMap;
using testing::run_task;

// Gives one user message per argument as "key=value", so a test can read back which arguments
// arrived and in what order. No arguments give no messages.
McpPromptFn echo_prompt() {
  return [](const McpPromptArguments& args) -> Result<std::vector<McpPromptMessage>, VordaError> {
    std::vector<McpPromptMessage> out;
    for (const auto& [k, v] : args) out.push_back({"user", k + "=" + v});
    return out;
  };
}

// Wraps a plain function as the coroutine a tool entry needs. The function lives in the lambda's
// closure, so the entry must outlive the awaitable it returns.
McpToolEntry tool(std::string name, std::function<Result<Value, VordaError>(Value)> fn) {
  return McpToolEntry{std::move(name), "", Value(),
                      [fn = std::move(fn)](Value args) -> boost::asio::awaitable<Result<Value, VordaError>> {
                        co_return fn(std::move(args));
                      }};
}

// The JSON of a handler operation's result, or "<code> <message>".
std::string answer(Result<Value, quorvel::mcp::McpError> r) {
  if (r) return core::json::write(*r);
  const auto* rpc = r.error().get<quorvel::mcp::McpError::JsonRpc>();
  // Any other kind of error becomes readable text, so the comparison fails with an explanation
  // instead of reading through a null pointer.
  if (rpc == nullptr) return "not a JSON-RPC error: " + r.error().to_string();
  return std::to_string(rpc->code) + " " + rpc->message;
}

TEST(McpServerTransport, ReadsTheThreeNamesInAnyCase) {
  EXPECT_EQ(mcp_server_transport_from_str("STDIO").value(), McpServerTransport::Stdio);
  EXPECT_EQ(mcp_server_transport_from_str("Sse").value(), McpServerTransport::Sse);
  EXPECT_EQ(mcp_server_transport_from_str("http").value(), McpServerTransport::Http);
  // The error repeats the name after lowercasing, so "WebSocket" comes back as "websocket".
  auto bad = mcp_server_transport_from_str("WebSocket");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid input: unknown transport: websocket, expected one of: stdio, sse, http");
  // Lowercasing reaches beyond ASCII: U+00C9 comes back as U+00E9.
  EXPECT_EQ(mcp_server_transport_from_str("\u00c9X").error().to_string(),
            "invalid input: unknown transport: \u00e9x, expected one of: stdio, sse, http");
}

TEST(McpServer, StartsOnItsTransportsPortWithEmptyRegistries) {
  // Stdio carries the same default port as Sse; only Http differs.
  const std::pair<McpServerTransport, std::uint16_t> cases[] = {
      {McpServerTransport::Stdio, 3000}, {McpServerTransport::Sse, 3000}, {McpServerTransport::Http, 8080}};
  for (const auto& [transport, port] : cases) {
    const McpServer s("svc", "1.2", transport);
    EXPECT_EQ(s.port, port);
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.transport, transport);
    EXPECT_TRUE(s.tools.empty() && s.prompts.empty() && s.resources.empty());
    EXPECT_EQ(s.auth, nullptr);
    EXPECT_EQ(s.max_response_fanout, 8192u);
  }
  EXPECT_EQ(McpServer("a", "b").transport, McpServerTransport::Stdio);
}

// Registering a name or URI twice keeps both entries. Removal takes out all of them and returns
// true if there was at least one, so a second removal of the same key returns false.
TEST(McpServer, RemovalDropsEveryEntryOfTheKeyAndKeepsTheOthersOrder) {
  McpServer s("svc", "1");
  s.register_prompt("p", {}, std::nullopt, echo_prompt());
  s.register_prompt("q", {}, std::nullopt, echo_prompt());
  s.register_prompt("p", {}, "second", echo_prompt());
  EXPECT_TRUE(s.remove_prompt("p"));
  ASSERT_EQ(s.prompts.size(), 1u);
  EXPECT_EQ(s.prompts[0].name, "q");
  EXPECT_FALSE(s.remove_prompt("p"));

  // Removing "u1" from u1, u2, u1, u3 must leave u2 and then u3, which covers a duplicate that is
  // not next to the first.
  for (const char* uri : {"u1", "u2", "u1", "u3"}) s.register_resource(uri, "n", std::nullopt, std::nullopt, "x");
  EXPECT_TRUE(s.remove_resource("u1"));
  ASSERT_EQ(s.resources.size(), 2u);
  EXPECT_EQ(s.resources[0].uri, "u2");
  EXPECT_EQ(s.resources[1].uri, "u3");
  EXPECT_FALSE(s.remove_resource("u1"));
}

TEST(McpServer, GetPromptChecksRequiredArgumentsInDeclarationOrder) {
  McpServer s("svc", "1");
  // The optional "c" is never supplied below, and its absence must not be reported.
  s.register_prompt("p", {{"a", std::nullopt, true}, {"b", "the b", true}, {"c", std::nullopt, false}}, std::nullopt,
                    echo_prompt());
  // This duplicate requires nothing, so if it answered instead, the rows that expect a missing
  // argument would succeed.
  s.register_prompt("p", {}, std::nullopt, echo_prompt());  // the first of a name answers
  struct Case {
    McpPromptArguments args;
    std::string outcome;
  };
  // With both required arguments missing, only "a" is reported, as it is declared first. Giving
  // "b" alone still reports "a". The undeclared "z" is passed on to the prompt function, not
  // rejected.
  const Case cases[] = {
      {{{"b", "1"}}, "missing required parameter: required argument 'a' for prompt 'p'"},
      {{}, "missing required parameter: required argument 'a' for prompt 'p'"},
      {{{"a", "1"}}, "missing required parameter: required argument 'b' for prompt 'p'"},
      {{{"a", "1"}, {"b", "2"}, {"z", "9"}}, "a=1 b=2 z=9"},
  };
  for (const auto& c : cases) {
    // The argument type picks the overload: a string_view calls the direct form that returns a
    // result at once, while a std::string calls the awaitable form used by the protocol.
    auto got = s.get_prompt(std::string_view("p"), c.args);
    std::string text;
    if (got) {
      for (const auto& m : *got) text += (text.empty() ? "" : " ") + m.text;
    } else {
      text = got.error().to_string();
    }
    EXPECT_EQ(text, c.outcome);
  }
  auto missing = s.get_prompt(std::string_view("x"), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VordaError::Kind::InvalidInput);
  EXPECT_EQ(missing.error().to_string(), "invalid input: prompt not found: x");
}

TEST(McpServer, HandlerOperationsAnswerTheirResultShapesAndCodes) {
  McpServer s("svc", "1");
  s.register_prompt("p", {{"a", std::nullopt, true}}, "desc", echo_prompt());
  s.register_resource("mem://plain", "plain", std::nullopt, std::nullopt, "A");
  s.register_resource("mem://typed", "typed", "d", "text/plain", "B");
  // An empty optional is a success without text, so the answer keeps the uri and mimeType and
  // leaves out the "text" key.
  s.register_dynamic_resource("mem://none", "none", std::nullopt, "text/x",
                              [](std::string_view) -> Result<std::optional<std::string>, VordaError> {
                                return std::optional<std::string>();
                              });
  s.register_dynamic_resource("mem://fail", "fail", std::nullopt, std::nullopt,
                              [](std::string_view) -> Result<std::optional<std::string>, VordaError> {
                                return Err(VordaError::internal("disk"));
                              });
  // A tool's result is written as JSON inside the text item, so even a plain string arrives with
  // its quotes: x becomes "\"x\"".
  s.tools.push_back(tool("string", [](Value) -> Result<Value, VordaError> { return Value("x"); }));
  s.tools.push_back(tool("obj", [](Value a) -> Result<Value, VordaError> { return a; }));
  // The next three tools fix the error mapping: exceeding the fanout or depth limit answers
  // -32602, as for bad parameters, while a failed execution answers -32603.
  s.tools.push_back(tool("wide", [](Value) -> Result<Value, VordaError> {
    return Err(VordaError::fanout_exceeded("MCP/HTTP arguments", 1024, false));
  }));
  s.tools.push_back(tool("deep", [](Value) -> Result<Value, VordaError> {
    return Err(VordaError::depth_exceeded("x", 256));
  }));
  s.tools.push_back(tool("run", [](Value) -> Result<Value, VordaError> {
    return Err(VordaError::execution(core::RuntimeExecutionError::cancelled()));
  }));

  EXPECT_EQ(answer(run_task(s.call_tool("string", Value()))), R"({"content":[{"text":"\"x\"","type":"text"}]})");
  // The keys go in as b, a and come out as a, b, so the expected text has to list them in sorted
  // order.
  EXPECT_EQ(answer(run_task(s.call_tool("obj", *core::json::read(R"({"b":1,"a":2})")))),
            R"({"content":[{"text":"{\"a\":2,\"b\":1}","type":"text"}]})");
  EXPECT_EQ(answer(run_task(s.call_tool("nope", Value()))), "-32602 tool not found: nope");
  EXPECT_EQ(answer(run_task(s.call_tool("wide", Value()))),
            "-32602 fanout exceeded (1024 object keys) while walking MCP/HTTP arguments");
  // Only the six characters of the code are compared, leaving the wording of the depth message
  // free. The next check takes 24, which is the code plus "execution error: ".
  EXPECT_EQ(answer(run_task(s.call_tool("deep", Value()))).substr(0, 6), "-32602");
  EXPECT_EQ(answer(run_task(s.call_tool("run", Value()))).substr(0, 24), "-32603 execution error: ");

  // Prompt arguments are strings, so each JSON value is converted: a string is used without
  // quotes, while a number or object becomes its JSON text. The messages follow key order a, o, s,
  // not the order in the request.
  EXPECT_EQ(answer(run_task(s.get_prompt(std::string("p"), *core::json::read(R"({"a":3,"s":"x","o":{"k":true}})")))),
            R"({"messages":[{"content":{"text":"a=3","type":"text"},"role":"user"},)"
            R"({"content":{"text":"o={\"k\":true}","type":"text"},"role":"user"},)"
            R"({"content":{"text":"s=x","type":"text"},"role":"user"}]})");
  // A null value counts as no arguments, so the required-argument check still runs and reports
  // "a".
  EXPECT_EQ(answer(run_task(s.get_prompt(std::string("p"), Value()))),
            "-32602 missing required parameter: required argument 'a' for prompt 'p'");
  EXPECT_EQ(answer(run_task(s.get_prompt(std::string("x"), Value()))), "-32602 invalid input: prompt not found: x");

  // A resource registered without a MIME type has no "mimeType" key in its answer, rather than a
  // null one.
  EXPECT_EQ(answer(run_task(s.read_resource(std::string("mem://plain")))),
            R"({"contents":[{"text":"A","uri":"mem://plain"}]})");
  EXPECT_EQ(answer(run_task(s.read_resource(std::string("mem://typed")))),
            R"({"contents":[{"mimeType":"text/plain","text":"B","uri":"mem://typed"}]})");
  EXPECT_EQ(answer(run_task(s.read_resource(std::string("mem://none")))),
            R"({"contents":[{"mimeType":"text/x","uri":"mem://none"}]})");
  // A failing resource callback answers -32602 even though its error is an internal one, unlike
  // the failed tool execution above.
  EXPECT_EQ(answer(run_task(s.read_resource(std::string("mem://fail")))), "-32602 internal error: disk");
  EXPECT_EQ(answer(run_task(s.read_resource(std::string("mem://zz")))),
            "-32602 invalid input: resource not found: mem://zz");
  // The direct form returns the content struct itself, without the "contents" wrapper.
  auto direct = s.read_resource(std::string_view("mem://typed"));
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, (McpResourceContent{"mem://typed", "text/plain", "B"}));

  // Listings keep registration order, which is what the index checks below rely on.
  auto tools = run_task(s.list_tools());
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->size(), 5u);
  EXPECT_EQ((*tools)[0].name, "string");
  auto prompts = run_task(s.list_prompts());
  ASSERT_EQ(prompts->size(), 1u);
  EXPECT_EQ((*prompts)[0].description, "desc");
  EXPECT_EQ((*prompts)[0].arguments[0].name, "a");
  EXPECT_TRUE((*prompts)[0].arguments[0].required);
  auto resources = run_task(s.list_resources());
  ASSERT_EQ(resources->size(), 4u);
  EXPECT_EQ((*resources)[1].mime_type, "text/plain");
  EXPECT_EQ((*resources)[0].description, std::nullopt);
}

TEST(McpServer, ServesThroughTheMcpServerCore) {
  // Everything is registered before the server is moved into the core, since afterwards this test
  // no longer holds a pointer to it.
  auto server = std::make_unique<McpServer>("svc", "2.0");
  server->register_prompt("p", {}, std::nullopt, echo_prompt());
  server->tools.push_back(tool("t", [](Value a) -> Result<Value, VordaError> { return a; }));
  auto core = std::make_shared<const quorvel::mcp::McpServerCore>(std::move(server));
  quorvel::mcp::ServerSession session(core);
  // Takes a request from JSON text to its flattened answer. Every call shares one session, so the
  // initialize request below comes before the others.
  auto dispatch = [&](std::string json) {
    auto request = quorvel::mcp::json_rpc_request_from_json(json);
    EXPECT_TRUE(request);
    return answer(run_task(quorvel::mcp::dispatch_request(session, *request, std::nullopt)));
  };
  const std::string init = dispatch(R"({"jsonrpc":"2.0","method":"initialize","id":1})");
  // Looks only for the serverInfo fragment, so the rest of the initialize answer may change
  // without breaking this test.
  EXPECT_NE(init.find(R"("serverInfo":{"name":"svc","version":"2.0"})"), std::string::npos) << init;
  EXPECT_EQ(dispatch(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"t","arguments":{"k":1}},"id":2})"),
            R"({"content":[{"text":"{\"k\":1}","type":"text"}]})");
  // The request has no "arguments" member, which is accepted, and the echo prompt then yields an
  // empty message list.
  EXPECT_EQ(dispatch(R"({"jsonrpc":"2.0","method":"prompts/get","params":{"name":"p"},"id":3})"),
            R"({"messages":[]})");
  EXPECT_EQ(dispatch(R"({"jsonrpc":"2.0","method":"resources/read","params":{"uri":"u"},"id":4})"),
            "-32602 invalid input: resource not found: u");
}

}  // namespace
}  // namespace quorvel::vorda

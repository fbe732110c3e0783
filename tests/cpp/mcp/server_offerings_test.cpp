// The server core over a handler's tools, prompts and resources: parameter
// checks in order, list entry forms, result wrapping, the call gates before
// the handler, handler errors passed through, and subscriptions.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/value/json.hpp"
#include "mcp/auth/permission_manager.hpp"
#include "mcp/governance/enforcer.hpp"
#include "mcp/server/server_core.hpp"
#include "mcp/support/test_server_handler.hpp"

namespace {

namespace json = quorvel::core::json;
using quorvel::Err;
using quorvel::Result;
using quorvel::core::Value;
using quorvel::mcp::CallerIdentity;
using quorvel::mcp::DefaultPolicy;
using quorvel::mcp::McpGovernanceConfig;
using quorvel::mcp::McpGovernanceEnforcer;
using quorvel::mcp::McpServerCore;
using quorvel::mcp::McpServerCoreOptions;
using quorvel::mcp::McpToolInfo;
using quorvel::mcp::PermissionManager;
using quorvel::mcp::ServerSession;
using quorvel::mcp::testing::dispatch_reply;
using quorvel::mcp::testing::TestServerHandler;

// Dereferences the read result unchecked, so the text must be valid JSON.
Value parse(const char* text) { return *json::read(text); }

// A tool "echo" answering its arguments, a tool per fixed result, a tool
// that fails, prompts and resources alike; `runs` counts tool runs.
std::unique_ptr<TestServerHandler> offerings(std::shared_ptr<std::atomic<int>> runs) {
  auto h = std::make_unique<TestServerHandler>();
  // The counter is captured as a shared pointer, so it lives as long as the handler does. Only
  // echo increments it, which makes it the tool to call when a test must tell a refused call from
  // one that ran.
  h->add_tool(McpToolInfo{"echo", "Echoes", parse(R"({"type":"object"})")}, [runs](const Value& args) {
    ++*runs;
    return Result<Value, std::string>(args);
  });
  // One value for each way a tool result is wrapped: a string, an object, a number, and an object
  // that already has a content member.
  const std::pair<const char*, const char*> fixed[] = {
      {"hi", R"("hi")"}, {"obj", R"({"a":1})"}, {"num", "42"}, {"own", R"({"content":[],"isError":true})"}};
  for (auto [name, value] : fixed) {
    // The value is parsed once at registration and every call returns a copy of it.
    h->add_tool(McpToolInfo{name, "", Value()}, [v = parse(value)](const Value&) { return Result<Value, std::string>(v); });
  }
  h->add_tool(McpToolInfo{"broken", "", Value()},
              [](const Value&) { return Result<Value, std::string>(Err(std::string("disk full"))); });
  // The two arguments differ in both description and required flag, so the list shows each
  // optional member present and left out.
  h->add_prompt({"greet", "Says hello", {{"who", "whom to greet", true}, {"tone", "", false}}},
                [](const Value& args) { return Result<Value, std::string>(args); });
  h->add_prompt({"bare", "", {}}, [](const Value&) { return Result<Value, std::string>(Value("plain")); });
  h->add_prompt({"own", "", {}}, [](const Value&) { return Result<Value, std::string>(parse(R"({"messages":[]})")); });
  // The two resources pair filled optional fields with empty ones, so both the list and the read
  // replies show what is omitted.
  h->add_resource({"mem://doc", "doc", std::string("A doc"), std::string("text/markdown")}, "# title");
  h->add_resource({"mem://raw", "raw", std::nullopt, std::nullopt}, "bytes");
  return h;
}

// Owns a session over the offerings handler and shares its run counter with it. The counter is
// initialized before the constructor body passes it on, and each Server has its own, so counts do
// not mix between servers in one test.
struct Server {
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<ServerSession> session;

  explicit Server(McpServerCoreOptions options = {}, bool self_asserted = false) {
    auto core = std::make_shared<McpServerCore>(offerings(runs), std::move(options));
    // Has to happen before the next line, which moves the core pointer into the session and leaves
    // it empty here.
    core->allow_self_asserted_caller(self_asserted);
    session = std::make_shared<ServerSession>(std::move(core));
  }
  // Without a caller the request is dispatched with no verified identity, which the governance
  // gate treats differently from a named one.
  std::string reply(const char* method, const char* params = nullptr,
                    std::optional<CallerIdentity> caller = std::nullopt) {
    return dispatch_reply(*session, method, params, std::move(caller));
  }
};

struct Case {
  const char* method;
  const char* params;
  const char* expected;
};

// Entries keep registration order while the members inside each are sorted by name. An empty
// description, an empty argument list and a false required flag are left out, but a null
// inputSchema is written, so a tool entry has that member even when no schema was given.
TEST(ServerOfferings, ListEntryForms) {
  Server s;
  EXPECT_EQ(s.reply("tools/list"),
            R"({"tools":[{"description":"Echoes","inputSchema":{"type":"object"},"name":"echo"},)"
            R"({"inputSchema":null,"name":"hi"},{"inputSchema":null,"name":"obj"},{"inputSchema":null,"name":"num"},)"
            R"({"inputSchema":null,"name":"own"},{"inputSchema":null,"name":"broken"}]})");
  EXPECT_EQ(s.reply("prompts/list"),
            R"({"prompts":[{"arguments":[{"description":"whom to greet","name":"who","required":true},)"
            R"({"name":"tone"}],"description":"Says hello","name":"greet"},{"name":"bare"},{"name":"own"}]})");
  EXPECT_EQ(s.reply("resources/list"),
            R"({"resources":[{"description":"A doc","mimeType":"text/markdown","name":"doc","uri":"mem://doc"},)"
            R"({"name":"raw","uri":"mem://raw"}]})");
}

TEST(ServerOfferings, ToolsCall) {
  Server s;
  // The checks run in order: params must be present and not null, then name must be a string. The
  // array passes the first and fails the second. A string result becomes the text as it is,
  // without quotes; other values become their JSON text, so 42 gives "42". An object with its own
  // content member is passed on whole, including its isError.
  const Case cases[] = {
      {"tools/call", nullptr, R"(error {"code":-32602,"message":"tools/call requires params"})"},
      {"tools/call", "null", R"(error {"code":-32602,"message":"tools/call requires params"})"},
      {"tools/call", "[1,2]", R"(error {"code":-32602,"message":"tools/call missing name"})"},
      {"tools/call", R"({"name":5})", R"(error {"code":-32602,"message":"tools/call missing name"})"},
      {"tools/call", R"({"name":"hi"})", R"({"content":[{"text":"hi","type":"text"}],"isError":false})"},
      {"tools/call", R"({"name":"obj"})", R"({"content":[{"text":"{\"a\":1}","type":"text"}],"isError":false})"},
      {"tools/call", R"({"name":"num"})", R"({"content":[{"text":"42","type":"text"}],"isError":false})"},
      {"tools/call", R"({"name":"own"})", R"({"content":[],"isError":true})"},
      // Absent arguments reach the tool as null, written as the text null.
      {"tools/call", R"({"name":"echo"})", R"({"content":[{"text":"null","type":"text"}],"isError":false})"},
      {"tools/call", R"({"name":"echo","arguments":{"x":[1,"y"]}})",
       R"({"content":[{"text":"{\"x\":[1,\"y\"]}","type":"text"}],"isError":false})"},
      {"tools/call", R"({"name":"echo","arguments":"s"})", R"({"content":[{"text":"s","type":"text"}],"isError":false})"},
      // Handler errors pass through unchanged.
      {"tools/call", R"({"name":"broken"})", R"(error {"code":-32602,"message":"disk full"})"},
      {"tools/call", R"({"name":"nope"})", R"(error {"code":-32602,"message":"tool not found: nope"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.reply(c.method, c.params), c.expected) << c.params;
}

TEST(ServerOfferings, PromptsGet) {
  Server s;
  // A result that is not already an object with messages becomes the text of a single user
  // message. The required flag of who is informative only: greet without arguments is still
  // answered, and the prompt sees null.
  const Case cases[] = {
      {"prompts/get", nullptr, R"(error {"code":-32602,"message":"prompts/get requires params"})"},
      {"prompts/get", R"({"arguments":{}})", R"(error {"code":-32602,"message":"prompts/get missing name"})"},
      {"prompts/get", R"({"name":"bare"})",
       R"({"messages":[{"content":{"text":"plain","type":"text"},"role":"user"}]})"},
      {"prompts/get", R"({"name":"greet","arguments":{"who":"Ann"}})",
       R"({"messages":[{"content":{"text":"{\"who\":\"Ann\"}","type":"text"},"role":"user"}]})"},
      {"prompts/get", R"({"name":"greet"})",
       R"({"messages":[{"content":{"text":"null","type":"text"},"role":"user"}]})"},
      {"prompts/get", R"({"name":"own"})", R"({"messages":[]})"},
      {"prompts/get", R"({"name":"nope"})", R"(error {"code":-32602,"message":"prompt not found: nope"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.reply(c.method, c.params), c.expected) << c.params;
}

// A handler whose read answers a fixed value, for the wrapping cases the
// in-memory registry cannot produce.
class FixedRead : public TestServerHandler {
 public:
  // Takes the value by move; it then stays unchanged, as reads only copy it.
  explicit FixedRead(Value v) : value_(std::move(v)) {}
  // Ignores the uri and looks nothing up, so any uri is answered. The coroutine reads a member, so
  // the handler must outlive the task.
  quorvel::mcp::McpTask<Value> read_resource(std::string) override { co_return value_; }

 private:
  Value value_;
};

TEST(ServerOfferings, ResourcesRead) {
  Server s;
  const Case cases[] = {
      {"resources/read", nullptr, R"(error {"code":-32602,"message":"resources/read requires params"})"},
      {"resources/read", R"({"uri":7})", R"(error {"code":-32602,"message":"resources/read missing uri"})"},
      {"resources/read", R"({"uri":"mem://doc"})",
       R"({"contents":[{"mimeType":"text/markdown","text":"# title","uri":"mem://doc"}]})"},
      {"resources/read", R"({"uri":"mem://raw"})", R"({"contents":[{"text":"bytes","uri":"mem://raw"}]})"},
      {"resources/read", R"({"uri":"mem://none"})",
       R"(error {"code":-32602,"message":"resource not found: mem://none"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.reply(c.method, c.params), c.expected) << c.params;

  // A value without contents is wrapped in one entry that carries the requested uri and the type
  // text/plain. As with tools, a string is used bare and 7 becomes "7". An object that has
  // contents already is returned unchanged, even when the list is empty.
  const std::pair<const char*, const char*> wrapped[] = {
      {"7", R"({"contents":[{"mimeType":"text/plain","text":"7","uri":"any:x"}]})"},
      {R"("hello")", R"({"contents":[{"mimeType":"text/plain","text":"hello","uri":"any:x"}]})"},
      {R"({"contents":[]})", R"({"contents":[]})"},
      {"null", R"({"contents":[{"mimeType":"text/plain","text":"null","uri":"any:x"}]})"},
  };
  for (auto [value, expected] : wrapped) {
    // The answer is fixed when the handler is built, so each case needs a session of its own.
    ServerSession session(std::make_shared<McpServerCore>(std::make_unique<FixedRead>(parse(value))));
    EXPECT_EQ(dispatch_reply(session, "resources/read", R"({"uri":"any:x"})"), expected) << value;
  }
}

// The run counter shows that a refused call never reached the tool, which the error text alone
// could not prove. The closing case on the governed server sends neither a caller nor a valid
// name: getting -32602 instead of -32000 is what shows that parameters are checked first.
TEST(ServerOfferings, GatesRunBeforeTheTool) {
  McpGovernanceConfig config;
  // With Allow as the default policy, a refusal below can only come from the missing identity, not
  // from a rule about the tool.
  config.default_policy = DefaultPolicy::Allow;
  auto enforcer = std::make_shared<const McpGovernanceEnforcer>(*McpGovernanceEnforcer::create(config));
  McpServerCoreOptions governance;
  governance.enforcer = enforcer;
  // The options are copied in, so they can be used again below; both servers then share the one
  // enforcer.
  Server governed(governance);
  // The fields are positional. The second holds the scopes, empty here, and the fourth the tenant.
  const CallerIdentity alice{"alice", {}, "iss", std::nullopt, std::nullopt};

  // An agent_id in the params is only a claim and does not count as an identity unless
  // self-asserted callers are enabled. The last piece of the expected text uses the x delimiter
  // because it contains a closing parenthesis followed by a quote, which would end a plain raw
  // string early.
  EXPECT_EQ(governed.reply("tools/call", R"({"name":"echo","agent_id":"alice"})"),
            R"(error {"code":-32000,"message":"tool execution error: governance blocked: authenticated caller )"
            R"(identity required; no verified caller was supplied and self-asserted callers are not enabled )"
            R"x((see McpServerCore::allow_self_asserted_caller)"})x");
  EXPECT_EQ(governed.runs->load(), 0);
  EXPECT_EQ(governed.reply("tools/call", R"({"name":"echo","arguments":1})", alice),
            R"({"content":[{"text":"1","type":"text"}],"isError":false})");
  EXPECT_EQ(governed.runs->load(), 1);

  // The same enforcer and the same kind of request as the refused one; only the switch differs,
  // and now the agent_id is accepted as the caller.
  Server self_asserted(governance, true);
  EXPECT_EQ(self_asserted.reply("tools/call", R"({"name":"echo","agent_id":"bot"})"),
            R"({"content":[{"text":"null","type":"text"}],"isError":false})");

  auto permissions = std::make_shared<PermissionManager>();
  // Ties the scope tools:echo to the tool echo, so a caller needs that scope to run it.
  permissions->register_tool("tools:echo", "echo");
  McpServerCoreOptions scoping;
  scoping.permission_manager = permissions;
  // No enforcer is set here, so the permission manager alone decides.
  Server scoped(scoping);
  const std::string denied = scoped.reply("tools/call", R"({"name":"echo"})", alice);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // leaves the rest of the message free to change.
  EXPECT_EQ(denied.rfind(R"(error {"code":-32000,"message":"tool execution error: permission denied: )", 0), 0u)
      << denied;
  EXPECT_EQ(scoped.runs->load(), 0);
  const CallerIdentity scoped_alice{"alice", {"tools:echo"}, "iss", std::nullopt, std::nullopt};
  EXPECT_EQ(scoped.reply("tools/call", R"({"name":"echo"})", scoped_alice),
            R"({"content":[{"text":"null","type":"text"}],"isError":false})");
  // A count of exactly one covers both calls: the denied one added nothing and the scoped one ran
  // once.
  EXPECT_EQ(scoped.runs->load(), 1);

  // Parameter checks come before the gates.
  EXPECT_EQ(governed.reply("tools/call", R"({"name":1})"),
            R"(error {"code":-32602,"message":"tools/call missing name"})");
}

TEST(ServerOfferings, ResourceReadGate) {
  McpGovernanceConfig config;
  config.default_policy = DefaultPolicy::Allow;
  config.tenant_grants = {{"acme", {"mem://doc"}}};
  McpServerCoreOptions options;
  options.enforcer = std::make_shared<const McpGovernanceEnforcer>(*McpGovernanceEnforcer::create(config));
  Server s(options);
  const CallerIdentity acme{"bob", {}, "iss", std::string("acme"), std::nullopt};
  EXPECT_EQ(s.reply("resources/read", R"({"uri":"mem://doc"})", acme),
            R"({"contents":[{"mimeType":"text/markdown","text":"# title","uri":"mem://doc"}]})");
  const std::string other = s.reply("resources/read", R"({"uri":"mem://raw"})", acme);
  EXPECT_EQ(other.rfind(R"(error {"code":-32000,"message":"tool execution error: governance )", 0), 0u) << other;
  // The uri is the granted one, so this refusal comes from the absent caller and not from the
  // grants.
  const std::string anonymous = s.reply("resources/read", R"({"uri":"mem://doc"})");
  EXPECT_EQ(anonymous.rfind(R"(error {"code":-32000,"message":"tool execution error: governance blocked: )", 0), 0u)
      << anonymous;
}

TEST(ServerOfferings, Subscriptions) {
  Server s;
  // All of these share one message per method, whether the params are absent, not an object, or
  // hold a uri that is blank or not a string. The third case escapes its backslashes so that the
  // JSON reader produces the characters: a no-break space, an ideographic space and a tab.
  // Blankness therefore covers Unicode spaces, not just ASCII ones.
  const Case refusals[] = {
      {"resources/subscribe", nullptr,
       R"(error {"code":-32602,"message":"resources/subscribe requires a non-empty params.uri"})"},
      {"resources/subscribe", R"({"uri":"  "})",
       R"(error {"code":-32602,"message":"resources/subscribe requires a non-empty params.uri"})"},
      {"resources/subscribe", "{\"uri\":\"\\u00a0\\u3000\\t\"}",
       R"(error {"code":-32602,"message":"resources/subscribe requires a non-empty params.uri"})"},
      {"resources/subscribe", R"({"uri":3})",
       R"(error {"code":-32602,"message":"resources/subscribe requires a non-empty params.uri"})"},
      {"resources/unsubscribe", R"({"uri":""})",
       R"(error {"code":-32602,"message":"resources/unsubscribe requires a non-empty params.uri"})"},
      {"resources/unsubscribe", "[\"mem://doc\"]",
       R"(error {"code":-32602,"message":"resources/unsubscribe requires a non-empty params.uri"})"},
  };
  for (const Case& c : refusals) EXPECT_EQ(s.reply(c.method, c.params), c.expected) << c.params;
  EXPECT_TRUE(s.session->subscriptions().empty());

  EXPECT_EQ(s.reply("resources/subscribe", R"({"uri":" mem://doc "})"), "{}");
  EXPECT_EQ(s.reply("resources/subscribe", R"({"uri":" mem://doc "})"), "{}");
  // The uri is not looked up among the handler's resources, so a client can subscribe to one that
  // does not exist.
  EXPECT_EQ(s.reply("resources/subscribe", R"({"uri":"mem://unknown"})"), "{}");
  // Kept untrimmed, once each.
  EXPECT_EQ(s.session->subscriptions(), (std::set<std::string>{" mem://doc ", "mem://unknown"}));
  // Matching is exact. The trimmed form was never stored, so the request succeeds but removes
  // nothing and the count stays at two.
  EXPECT_EQ(s.reply("resources/unsubscribe", R"({"uri":"mem://doc"})"), "{}");
  EXPECT_EQ(s.session->subscriptions().size(), 2u);
  EXPECT_EQ(s.reply("resources/unsubscribe", R"({"uri":" mem://doc "})"), "{}");
  // Removing an absent entry is answered like a successful removal, so a client may repeat the
  // request.
  EXPECT_EQ(s.reply("resources/unsubscribe", R"({"uri":" mem://doc "})"), "{}");
  EXPECT_EQ(s.session->subscriptions(), (std::set<std::string>{"mem://unknown"}));
}

}  // namespace

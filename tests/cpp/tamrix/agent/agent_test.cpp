/*
 * Tests an agent from the choice of its model through single-shot, structured and tool-loop runs
 * to cloning. Most runs talk to a scripted mock client whose call count and prompts show what was
 * really sent; one test uses a local HTTP server to supply token counts. A counting interceptor
 * allows a set number of outbound effects and then denies, which shows where a run asks for
 * permission and that a denial stops it before the request. Tools live in a shared immutable map
 * that is replaced on change, so earlier holders keep their view.
 */
#include "tamrix/agent/agent.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "net/support/fake_http_server.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::agent {
namespace {

using core::Value;
using executor::InterceptorDecision;
using executor::OutboundEffect;
using llm::LlmClient;
using llm::testing::run;

// The tests name their own variable, so a model configured in the real environment under the
// default name does not affect them.
constexpr const char* kVar = "QUORVEL_AGENT_TEST_MODEL";

// Sets (or, with nothing, unsets) an environment variable for one scope.
class EnvVar {
 public:
  // setenv copies the value, so the argument may go away. The name is kept as a pointer for the
  // destructor and must outlive the object; string literals do. On leaving the scope the variable
  // ends up unset, whatever it held before.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

AgentConfig config_with(std::optional<std::string> model, const char* variable = kVar) {
  AgentConfig c;
  c.model = std::move(model);
  c.model_env_var = variable;
  return c;
}

// The default model "m1" takes precedence over the environment, so most tests need no variable.
// EXPECT is used because an ASSERT cannot appear in a function that returns a value.
Agent make(LlmClient client, std::optional<std::string> model = "m1") {
  auto agent = Agent::create(config_with(std::move(model)), std::move(client));
  EXPECT_TRUE(agent) << agent.error().to_string();
  return std::move(*agent);
}

// Makes a definition without a handler, enough for tests that register or offer tools but never
// call them.
ToolDef tool(std::string name, std::string description = "") {
  ToolDef t;
  t.name = std::move(name);
  t.description = std::move(description);
  return t;
}

// The text must be valid JSON, since the result is dereferenced directly.
Value json(std::string_view text) { return std::move(*core::json::read(text)); }

// Denies every effect after the first `allowed`, counting the questions.
class CountingGate final : public executor::OutboundEffectInterceptor {
 public:
  explicit CountingGate(int allowed) : allowed_(allowed) {}
  // The target is recorded before the decision, so denied questions are listed too. With a limit
  // of 1 the first question gives size 1 and passes; the second gives size 2 and is denied.
  Decision decide(const OutboundEffect& effect) const override {
    targets.push_back(std::string(effect.target_text()));
    if (static_cast<int>(targets.size()) <= allowed_) return InterceptorDecision::allow();
    return InterceptorDecision::deny("budget");
  }
  std::string_view name() const noexcept override { return "counting"; }
  // Mutable because decide is const and still has to record. The tests keep a pointer to the gate
  // to read this list after a run.
  mutable std::vector<std::string> targets;

 private:
  int allowed_;
};

TEST(Agent, ModelResolution) {
  // An empty model in the configuration counts as not given and falls through to the variable. An
  // empty variable, in contrast, counts as set and yields an empty model. The byte 0xFF never
  // occurs in UTF-8, and such a value is treated like an unset variable.
  const struct {
    std::optional<std::string> model;
    std::optional<std::string> variable;
    std::string expected;  // the model, or the error text
  } cases[] = {
      {std::nullopt, std::nullopt,
       "configuration error: model not configured: set QUORVEL_AGENT_TEST_MODEL in .env or provide config.model"},
      {"", std::nullopt,
       "configuration error: model not configured: set QUORVEL_AGENT_TEST_MODEL in .env or provide config.model"},
      {"m1", "m2", "m1"},
      {"", "m2", "m2"},
      {std::nullopt, "m2", "m2"},
      {std::nullopt, "", ""},
      {std::nullopt, std::string("bad\xFF"),
       "configuration error: model not configured: set QUORVEL_AGENT_TEST_MODEL in .env or provide config.model"},
  };
  for (const auto& c : cases) {
    // Lives for one iteration, so each case starts without the previous case's value.
    EnvVar env(kVar, c.variable);
    auto model = resolve_model(config_with(c.model));
    EXPECT_EQ(model ? *model : model.error().to_string(), c.expected);
    // Creating an agent must give the same model or the same error text as resolving the model
    // directly.
    auto agent = Agent::create(config_with(c.model), LlmClient::mock({}));
    EXPECT_EQ(agent ? agent->model : agent.error().to_string(), c.expected);
  }
  // Agents built from Python name DEFAULT_LLM_MODEL.
  EnvVar unset("DEFAULT_LLM_MODEL", std::nullopt);
  // A default configuration looks for the model under DEFAULT_LLM_MODEL, so the error names that
  // variable.
  auto missing = Agent::create(AgentConfig{}, LlmClient::mock({}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "configuration error: model not configured: set DEFAULT_LLM_MODEL in .env or provide config.model");
}

TEST(Agent, ConstructionMemoryAndCopyOnWriteTools) {
  Agent fresh = make(LlmClient::mock({}));
  EXPECT_EQ(fresh.interceptor, nullptr);
  EXPECT_EQ(fresh.tool_schema_source, nullptr);
  EXPECT_FALSE(fresh.structured_output);
  EXPECT_TRUE(fresh.history.empty());
  ASSERT_TRUE(fresh.tools);
  EXPECT_TRUE(fresh.tools->empty());

  // Without session memory nothing is kept; with it, values are.
  for (bool session : {false, true}) {
    AgentConfig c = config_with("m1");
    c.session_memory = session;
    auto agent = Agent::create(c, LlmClient::mock({}));
    ASSERT_TRUE(agent);
    EXPECT_TRUE(run(agent->memory->store("k", Value(1))));
    auto back = run(agent->memory->retrieve("k"));
    ASSERT_TRUE(back);
    // The store above succeeds in both cases. Without session memory the later read succeeds too,
    // but finds nothing.
    EXPECT_EQ(back->has_value(), session);
    EXPECT_EQ(run(agent->memory->keys())->size(), session ? 1u : 0u);
  }

  Agent agent = make(LlmClient::mock({}));
  agent.register_tool(tool("search", "first"));
  const auto before = agent.tools;  // a run or a copy holding the registry
  // Registering builds a new map instead of changing the shared one. The agent now sees "second",
  // while the pointer taken before still leads to a map with "first".
  agent.register_tool(tool("search", "second"));
  agent.register_tool(tool("fetch"));
  ASSERT_EQ(agent.tools->size(), 2u);
  EXPECT_EQ(agent.tools->at("search").description, "second");
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ(before->at("search").description, "first");

  // The given tools replace the registry and are not merged into it: two tools before, one after.
  // The old map held above is again unaffected.
  agent = std::move(agent).with_tools({{"only", tool("only")}});
  EXPECT_EQ(agent.tools->size(), 1u);
  EXPECT_EQ(before->size(), 1u);

  agent = std::move(agent).with_output_schema(json(R"({"type":"object"})"));
  // Setting a schema again replaces the earlier one, and the retry settings are the defaults with
  // 3 corrections.
  agent = std::move(agent).with_output_schema(json(R"({"type":"array"})"));
  ASSERT_TRUE(agent.structured_output);
  EXPECT_EQ(core::json::write(agent.structured_output->schema()), R"({"type":"array"})");
  EXPECT_EQ(agent.structured_output->retry().max_retries, 3u);
  EXPECT_EQ(agent.structured_output->retry().correction_template, output::kDefaultCorrectionTemplate);
}

class FixedSchemas final : public ToolSchemaSource {
 public:
  explicit FixedSchemas(std::vector<ToolDef> tools) : tools_(std::move(tools)) {}
  std::string_view source_name() const noexcept override { return "fixed"; }
  std::vector<ToolDef> tool_schemas() const override { return tools_; }

 private:
  std::vector<ToolDef> tools_;
};

TEST(Agent, ToolsOffered) {
  // Shows an absent list as "none" and a present but empty one as "", so the checks below can tell
  // the two apart.
  const auto names = [](const std::optional<std::vector<ToolDef>>& offered) {
    if (!offered) return std::string("none");
    std::string out;
    for (const auto& t : *offered) out += t.name + ";";
    return out;
  };
  Agent agent = make(LlmClient::mock({}));
  agent.tool_schema_source = std::make_shared<FixedSchemas>(std::vector<ToolDef>{tool("picked")});
  EXPECT_EQ(names(agent.offered_tools()), "none");  // an empty registry offers nothing
  agent.register_tool(tool("b"));
  agent.register_tool(tool("a"));
  // The source's answer is used instead of the registry's, even though "picked" is not registered.
  EXPECT_EQ(names(agent.offered_tools()), "picked;");
  agent.tool_schema_source = std::make_shared<FixedSchemas>(std::vector<ToolDef>{});
  // A source that picks nothing means no tools are offered at all; there is no fallback to the two
  // registered ones.
  EXPECT_EQ(names(agent.offered_tools()), "none");
  agent.tool_schema_source = nullptr;
  // Without a source the whole registry is offered in name order, although "b" was registered
  // first.
  EXPECT_EQ(names(agent.offered_tools()), "a;b;");
}

TEST(Agent, SingleShotRunAnswersOnceAndIgnoresToolCalls) {
  LlmClient client = LlmClient::mock({"hello"});
  // Taken before the client is moved into the agent, so the test can still script replies and
  // count calls.
  auto mock = client.mock_provider;
  // Scripted entries are served ahead of the plain replies, so the first run gets the tool-call
  // turn and the second gets "hello".
  mock->add_script_entry({llm::MockScriptEntry::ToolCalls{{{"c1", "search", json("{}")}}}});
  Agent agent = make(std::move(client));
  bool ran = false;
  agent.tools = std::make_shared<const ToolRegistry>(ToolRegistry{{"search", [&] {
    ToolDef t = tool("search");
    t.handler = std::make_shared<const ToolHandler>([&](core::ValueMap) -> boost::asio::awaitable<Result<Value, AgentError>> {
      ran = true;
      co_return Value();
    });
    return t;
  }()}});

  auto first = run(agent.run("look it up"));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->response, "");  // the scripted tool-call turn: its calls are not run
  EXPECT_FALSE(ran);
  auto second = run(agent.run("again"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->response, "hello");
  EXPECT_EQ(second->iterations, 1u);
  EXPECT_EQ(second->tool_calls_made, 0u);
  EXPECT_EQ(second->session_id.size(), 36u);
  // The session id is made anew for each run, not once for the agent.
  EXPECT_NE(first->session_id, second->session_id);
  EXPECT_EQ(mock->call_count(), 2u);
  EXPECT_EQ(mock->prompt_history(), (std::vector<std::string>{"look it up", "again"}));
}

TEST(Agent, StructuredRunCorrectsThroughTheGate) {
  const Value schema = json(R"({"type":"object","required":["a"]})");
  {
    // The first reply holds no JSON, which leads to a correction call; the second reply then
    // satisfies the schema.
    LlmClient client = LlmClient::mock({"not json", "{\"a\": 1}"});
    auto mock = client.mock_provider;
    Agent agent = make(std::move(client)).with_output_schema(schema);
    auto result = run(agent.run("give a"));
    ASSERT_TRUE(result) << result.error().to_string();
    // The response is the parsed value written out again, so the space in the reply's {"a": 1} is
    // gone.
    EXPECT_EQ(result->response, R"({"a":1})");
    EXPECT_EQ(mock->call_count(), 2u);
    const auto prompts = mock->prompt_history();
    ASSERT_EQ(prompts.size(), 2u);
    // The second prompt is the correction text with the reason for the failure, not a repeat of
    // "give a".
    EXPECT_TRUE(prompts[1].starts_with("Your response did not match the required JSON schema.\n\nErrors:\nParse "
                                       "failed: could not extract valid JSON from the response."));
  }
  {
    // No retries: one call, then the failure.
    LlmClient client = LlmClient::mock({"nothing here"});
    auto mock = client.mock_provider;
    Agent agent = make(std::move(client));
    output::RetryConfig zero;
    zero.max_retries = 0;
    // Set directly because with_output_schema would bring the default of 3 retries. With 0 the
    // first failed extraction ends the run, and the error carries a preview of the reply.
    agent.structured_output.emplace(schema, zero);
    auto result = run(agent.run("give a"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "serialization error: structured output extraction failed: no JSON found "
                                          "in LLM response. Preview: nothing here");
    EXPECT_EQ(mock->call_count(), 1u);
  }
  {
    // A gate that denies the first call: no request at all.
    LlmClient client = LlmClient::mock({"{\"a\":1}"});
    auto mock = client.mock_provider;
    Agent agent = make(std::move(client)).with_output_schema(schema);
    // A limit of 0 denies the very first question, so even the initial model call is stopped.
    agent.interceptor = std::make_shared<CountingGate>(0);
    auto result = run(agent.run("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "hook blocked execution: outbound llm_call to 'm1' blocked by governance: budget");
    EXPECT_EQ(mock->call_count(), 0u);
  }
  {
    // A gate that denies the correction call ends the run there.
    LlmClient client = LlmClient::mock({"bad", "{\"a\":1}"});
    auto mock = client.mock_provider;
    Agent agent = make(std::move(client)).with_output_schema(schema);
    auto gate = std::make_shared<CountingGate>(1);
    agent.interceptor = gate;
    auto result = run(agent.run("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AgentError::Kind::HookBlocked);
    EXPECT_EQ(mock->call_count(), 1u);
    // Two questions against one request: the correction is put to the gate like the first call,
    // and its denial comes before anything is sent.
    EXPECT_EQ(gate->targets, (std::vector<std::string>{"m1", "m1"}));
  }
}

// Builds a chat completion body with one choice and the given usage numbers. The total is passed
// separately and not computed.
std::string openai_reply(std::string_view content, int prompt, int completion, int total) {
  std::string body = R"({"choices":[{"message":{"content":)";
  // The content is itself JSON in one case, so it must be written as an escaped string: {"a":1}
  // becomes "{\"a\":1}". Pasted in as it is, its quotes would break the body.
  core::json::write_string(body, content);
  body += R"(}}],"usage":{"prompt_tokens":)" + std::to_string(prompt) + R"(,"completion_tokens":)" +
          std::to_string(completion) + R"(,"total_tokens":)" + std::to_string(total) + "}}";
  return body;
}

TEST(Agent, RunCountsTheFirstRepliesTokensAndConvertsClientErrors) {
  llm::testing::Posture off(false);
  net::testing::FakeHttpServer server;
  server.script({llm::testing::reply(200, openai_reply("not json", 3, 2, 5)),
                 llm::testing::reply(200, openai_reply("{\"a\":1}", 70, 70, 140))});
  Agent agent = make(llm::testing::client_for(llm::LlmProvider::OpenAI, server.url("/v1"), "sk-1"), "gpt-4o")
                    .with_output_schema(json(R"({"type":"object"})"));
  auto result = run(agent.run("give a"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->response, R"({"a":1})");
  EXPECT_EQ(server.request_count(), 2u);
  // The correction reply reports 70, 70 and 140 tokens. Adding both replies would give 73, 72 and
  // 145, so 3, 2 and 5 show that the correction is left out.
  EXPECT_EQ(std::make_tuple(result->prompt_tokens, result->completion_tokens, result->total_tokens),
            std::make_tuple(3u, 2u, 5u));

  // A client error arrives converted: a bare client under the posture.
  llm::testing::Posture on(true);
  // Building the agent still succeeds here; the refusal appears when the run is awaited. The
  // request count below stays at 2, so nothing reached the server.
  Agent direct = make(llm::testing::client_for(llm::LlmProvider::OpenAI, server.url("/v1"), "sk-1"), "gpt-4o");
  auto refused = run(direct.run("x"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with(
      "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED"))
      << refused.error().to_string();
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(Agent, ConcreteEngineGivesTheTextBehindTheGate) {
  LlmClient client = LlmClient::mock({"fixed text"});
  auto mock = client.mock_provider;
  auto shared = std::make_shared<const LlmClient>(std::move(client));
  // A null interceptor means the call goes ahead without being put to a gate.
  auto text = run(complete_prompt("m", "p", "sys", shared, nullptr));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "fixed text");
  // The effect is named after the model argument, hence 'm' in the error. The denied prompt never
  // reaches the client, so the count stays at 1.
  auto denied = run(complete_prompt("m", "p", std::nullopt, shared, std::make_shared<CountingGate>(0)));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "hook blocked execution: outbound llm_call to 'm' blocked by governance: budget");
  EXPECT_EQ(mock->call_count(), 1u);
}

}  // namespace
// A tool counting its calls.
ToolDef counting_tool(std::string name, int& calls) {
  ToolDef t = tool(std::move(name));
  // The counter is captured by reference and must outlive any call of the tool.
  t.handler = std::make_shared<const ToolHandler>([&calls](core::ValueMap) -> boost::asio::awaitable<Result<Value, AgentError>> {
    ++calls;
    co_return Value("done");
  });
  return t;
}

TEST(Agent, ToolLoopRunsTheToolsAndOwnsWhatItRead) {
  // The limit counts model turns, not tool calls. In the first case one turn asks for two calls
  // and the next gives the answer. In the last two the single permitted turn is spent on a tool
  // call, so none is left for "final".
  const struct {
    std::uint32_t max_iterations;
    int scripted_calls;
    std::optional<std::string> error;  // none: the run ends with "final"
  } cases[] = {
      {10, 2, std::nullopt},
      {0, 0, std::nullopt},                            // 0 is taken as 1
      {0, 1, "max iterations reached: 1"},             // ... and is a real limit
      {1, 1, "max iterations reached: 1"},
  };
  for (const auto& c : cases) {
    LlmClient client = LlmClient::mock({});
    auto mock = client.mock_provider;
    if (c.scripted_calls > 0) {
      std::vector<llm::ToolCallRequest> calls;
      for (int i = 0; i < c.scripted_calls; ++i) calls.push_back({"c" + std::to_string(i), "t", json("{}")});
      mock->add_script_entry({llm::MockScriptEntry::ToolCalls{std::move(calls)}});
    }
    // The answer is scripted last. In the limit cases it is never reached, and in the case without
    // calls it is the first turn.
    mock->add_script_entry({llm::MockScriptEntry::Text{"final"}});
    AgentConfig cfg = config_with("m1");
    cfg.max_iterations = c.max_iterations;
    auto made = Agent::create(cfg, std::move(client));
    ASSERT_TRUE(made);
    int ran = 0;
    // Held by pointer so that the agent can be destroyed between making the operation and running
    // it.
    auto agent = std::make_unique<Agent>(std::move(*made));
    agent->register_tool(counting_tool("t", ran));
    auto op = agent->run_with_tools("go");
    agent.reset();  // the loop took what it needs when it was made
    auto out = run(std::move(op));
    if (c.error) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().to_string(), *c.error);
      continue;
    }
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->final_response, "final");
    EXPECT_EQ(out->tool_calls.size(), static_cast<std::size_t>(c.scripted_calls));
    EXPECT_EQ(ran, c.scripted_calls);
  }
}

TEST(Agent, ToolLoopPutsEveryEffectToTheInterceptorAndChecksItsConfiguration) {
  {
    Agent agent = make(LlmClient::mock({"never"}));
    int ran = 0;
    agent.register_tool(counting_tool("t", ran));
    auto gate = std::make_shared<CountingGate>(0);
    agent.interceptor = gate;
    auto out = run(agent.run_with_tools("go"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), AgentError::Kind::HookBlocked);
    // The goal is put to the gate before any model call. Denied there, the run asks nothing
    // further and the client is not called.
    EXPECT_EQ(gate->targets, (std::vector<std::string>{"goal"}));
    EXPECT_EQ(agent.llm_client->mock_provider->call_count(), 0u);
  }
  // An empty variable counts as set, so creating the agent succeeds with an empty model. The tool
  // loop then rejects it, which is the configuration check tested here.
  EnvVar empty(kVar, "");
  Agent agent = make(LlmClient::mock({"never"}), std::nullopt);
  int ran = 0;
  agent.register_tool(counting_tool("t", ran));
  auto out = run(agent.run_with_tools("go"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "configuration error: model must not be empty; read from .env");
  EXPECT_EQ(agent.llm_client->mock_provider->call_count(), 0u);
}

TEST(Agent, CloneSharesClientToolsAndInterceptorAndCopiesTheRest) {
  AgentConfig cfg = config_with("m1");
  cfg.session_memory = true;
  auto made = Agent::create(cfg, LlmClient::mock({"a", "b"}));
  ASSERT_TRUE(made);
  Agent agent = std::move(*made).with_output_schema(json(R"({"type":"string"})"));
  agent.register_tool(tool("t"));
  agent.interceptor = std::make_shared<CountingGate>(100);
  Agent copy = agent.clone();
  EXPECT_EQ(copy.config, agent.config);
  EXPECT_EQ(copy.model, "m1");
  // These three compare pointers: both agents use the same client, the same tool map and the same
  // interceptor object.
  EXPECT_EQ(copy.llm_client, agent.llm_client);
  EXPECT_EQ(copy.tools, agent.tools);
  EXPECT_EQ(copy.interceptor, agent.interceptor);
  ASSERT_TRUE(copy.structured_output);
  // The copy gets a memory object of its own, of the same session kind, so what one agent stores
  // later does not appear in the other.
  EXPECT_NE(copy.memory.get(), agent.memory.get());
  ASSERT_NE(dynamic_cast<SessionMemory*>(copy.memory.get()), nullptr);
  copy.register_tool(tool("u"));  // a new map for the copy; the original keeps its own
  EXPECT_EQ(agent.tools->size(), 1u);
  EXPECT_EQ(copy.tools->size(), 2u);
}

}  // namespace quorvel::tamrix::agent

/*
 * Exercises the path from an AgentSpec to a built agent: which metadata values count, which tools
 * survive, what is shared between builds and when governance stops a build. Small helpers assemble
 * a spec, a tool registry and a builder around a mock client, and the tests then look through the
 * BaseAgent pointer at the agent it wraps. Two tests depend on a process-wide environment
 * variable, so each sets or clears it before building. The last test leaves the builder out and
 * drives the interceptor factory directly.
 */
#include "tamrix/l3_builder/l3_builder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamrix/agent/governance_fixtures.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::l3 {
namespace {

using core::Value;
using llm::LlmClient;
using llm::testing::run;

constexpr const char* kVar = "QUORVEL_L3_TEST_MODEL";

AgentSpec spec(std::vector<std::string> tool_ids = {}, std::unordered_map<std::string, Value> metadata = {}) {
  AgentSpec s;
  s.spec_id = "s1";
  s.name = "Reviewer";
  s.description = "reviews code";
  s.tool_ids = std::move(tool_ids);
  s.metadata = std::move(metadata);
  return s;
}

agent::ToolRegistry tools(std::vector<std::string> names) {
  agent::ToolRegistry r;
  for (auto& n : names) {
    ToolDef t;
    t.name = n;
    t.description = "the " + n + " tool";
    r.emplace(n, std::move(t));
  }
  return r;
}

// Each call makes a fresh mock client, so the scripted replies start again at "one" for every
// builder. A null factory gives an ungoverned builder.
L3AgentBuilder builder(std::vector<std::string> names = {}, std::shared_ptr<const InterceptorFactory> f = nullptr) {
  return {std::make_shared<const LlmClient>(LlmClient::mock({"one", "two", "three"})),
          std::make_shared<const agent::ToolRegistry>(tools(std::move(names))), std::move(f)};
}

// The cast is to a reference, so an agent of another type throws std::bad_cast instead of yielding
// a null pointer. The result points into the agent and must not outlive it.
const agent::Agent& inner(const std::shared_ptr<BaseAgent>& a) { return dynamic_cast<const LlmAgent&>(*a).inner(); }

// Hands out one fixed interceptor, or refuses with a fixed text.
class FixedFactory final : public InterceptorFactory {
 public:
  explicit FixedFactory(executor::InterceptorHandle gate) : gate_(std::move(gate)) {}
  Result<executor::InterceptorHandle, AgentError> derive(const AgentSpec&) const override {
    // A null gate selects the refusal, which lets one class play both outcomes.
    if (!gate_) return Err(AgentError::config("no address here"));
    return gate_;
  }

 private:
  executor::InterceptorHandle gate_;
};

class AllowAll final : public executor::OutboundEffectInterceptor {
 public:
  Decision decide(const executor::OutboundEffect&) const override {
    return executor::InterceptorDecision::allow();
  }
  std::string_view name() const noexcept override { return "allow_all"; }
};

TEST(L3AgentBuilder, ReadsOnlyStringMetadata) {
  ::setenv(kVar, "from-env", 1);
  // A string "model" wins over "model_env_var". The integer 5 counts as no model at all, so that
  // row falls through to the variable and yields "from-env". In the same way a system prompt of
  // true is ignored rather than turned into text.
  const struct {
    std::unordered_map<std::string, Value> metadata;
    std::string model;
    std::optional<std::string> system_prompt;
  } cases[] = {
      {{{"model", Value("m1")}, {"model_env_var", Value(kVar)}}, "m1", std::nullopt},
      {{{"model", Value(std::int64_t{5})}, {"model_env_var", Value(kVar)}}, "from-env", std::nullopt},
      {{{"model_env_var", Value(kVar)}, {"system_prompt", Value("be brief")}}, "from-env", "be brief"},
      {{{"model", Value("m2")}, {"system_prompt", Value(true)}}, "m2", std::nullopt},
  };
  for (const auto& c : cases) {
    // The builder is a temporary that is gone after this statement, so the checks below read what
    // the agent holds by itself.
    auto built = builder().build(spec({}, c.metadata));
    ASSERT_TRUE(built) << built.error().to_string();
    const agent::Agent& a = inner(*built);
    EXPECT_EQ(a.model, c.model);
    EXPECT_EQ(a.config.system_prompt, c.system_prompt);
    EXPECT_EQ(a.config.max_iterations, 10u);
    EXPECT_TRUE(a.config.session_memory);
    EXPECT_EQ(a.config.temperature, std::nullopt);
    EXPECT_EQ(a.config.max_tokens, std::nullopt);
  }
  ::unsetenv(kVar);
}

TEST(L3AgentBuilder, UnresolvableModelNamesTheVariable) {
  ::unsetenv(kVar);
  // With the variable unset and no "model" key there is nothing left to resolve. The expected text
  // has "configuration error:" twice because the inner error is wrapped in one that names the
  // agent and the spec.
  auto built = builder().build(spec({}, {{"model_env_var", Value(kVar)}}));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind_name(), "Config");
  EXPECT_EQ(built.error().to_string(),
            std::string("configuration error: failed to create agent 'Reviewer' from spec 's1': configuration error: "
                        "model not configured: set ") +
                kVar + " in .env or provide config.model");
}

TEST(L3AgentBuilder, NarrowsToolsToTheSpec) {
  // Unknown ids are dropped without an error and repeated ids collapse: "b", "a", "b" gives the
  // two tools a and b. The names are collected in the registry's iteration order, not in the order
  // of the ids.
  const struct {
    std::vector<std::string> ids;
    std::vector<std::string> expected;
  } cases[] = {
      {{"a", "zzz"}, {"a"}},
      {{}, {}},
      {{"b", "a", "b"}, {"a", "b"}},
      {{"zzz"}, {}},
  };
  const L3AgentBuilder b = builder({"a", "b"});
  for (const auto& c : cases) {
    auto built = b.build(spec(c.ids, {{"model", Value("m")}}));
    ASSERT_TRUE(built);
    std::vector<std::string> names;
    for (const auto& [name, def] : *inner(*built).tools) names.push_back(def.name);
    EXPECT_EQ(names, c.expected);
    // The config keeps the ids as the spec wrote them, with unknown and repeated ones included. An
    // empty list is stored as nullopt, not as an empty vector.
    EXPECT_EQ(inner(*built).config.tool_ids,
              c.ids.empty() ? std::nullopt : std::optional<std::vector<std::string>>(c.ids));
  }
  // Narrowing works on a registry for the agent; the builder's own must still hold both tools for
  // the next build.
  EXPECT_EQ(b.tools->size(), 2u);
}

TEST(L3AgentBuilder, SharesTheClientAndRunsTheSingleShot) {
  const L3AgentBuilder b = builder({"a"});
  const AgentSpec s = spec({"a"}, {{"model", Value("m")}});
  auto first = b.build(s);
  auto second = b.build(s);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->get(), second->get());
  EXPECT_EQ(inner(*first).llm_client, b.llm_client);
  EXPECT_EQ(inner(*first).interceptor, nullptr);
  EXPECT_EQ((*first)->name(), "Reviewer");
  EXPECT_EQ((*first)->description(), "reviews code");
  EXPECT_EQ(s, spec({"a"}, {{"model", Value("m")}}));

  auto out = run((*first)->run("hi"));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->response, "one");
  EXPECT_EQ(out->iterations, 1u);
  EXPECT_EQ(out->tool_calls_made, 0u);
  // The second agent gets "two" because both agents draw on the builder's one mock client, whose
  // replies advance with each call.
  auto again = run((*second)->run_with_context("hi", nullptr));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->response, "two");
  EXPECT_NE(again->session_id, out->session_id);
}

TEST(L3AgentBuilder, GovernedBuilderGatesOrRefuses) {
  auto gate = std::make_shared<const AllowAll>();
  auto governed = builder({}, std::make_shared<FixedFactory>(gate)).build(spec({}, {{"model", Value("m")}}));
  ASSERT_TRUE(governed);
  // Pointer equality: the agent must carry the very interceptor that the factory handed out.
  EXPECT_EQ(inner(*governed).interceptor, gate);

  // A factory that is present but fails must fail the build. Falling back to a null interceptor
  // would look just like the ungoverned agent of the previous test.
  auto refused = builder({}, std::make_shared<FixedFactory>(nullptr)).build(spec({}, {{"model", Value("m")}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "configuration error: outbound-governance interceptor could not be derived for spec 's1' (agent "
            "'Reviewer'); refusing to build an UNGOVERNED agent under a governed builder: configuration error: no "
            "address here");
}

TEST(GovernanceInterceptorFactory, DerivesOnlyFromANonBlankStringAddress) {
  const GovernanceInterceptorFactory factory(testing::one_head_engine());
  const std::string refusal =
      "configuration error: AgentSpec 's1' carries no 'role_address' metadata, so no governed interceptor can be "
      "derived for it. Governance is scoped per AgentSpec: construct it with `AgentSpec(..., "
      "metadata={\"role_address\": \"<D/T/R address>\"})`, or build an ungoverned agent by omitting the "
      "`governance` argument to LlmAgentBuilder(...).";
  // Absent, non-string and blank addresses share one refusal text. Padding alone does no harm: "
  // D1-R1 " is accepted, while "   " and a tab with a newline are not.
  const struct {
    std::optional<Value> address;
    bool derived;
  } cases[] = {
      {std::nullopt, false}, {Value("   "), false}, {Value(std::int64_t{7}), false},
      {Value(""), false},    {Value(" D1-R1 "), true}, {Value("D1-R1"), true},
      {Value(true), false},  {Value("\t\n"), false},
  };
  for (const auto& c : cases) {
    std::unordered_map<std::string, Value> metadata;
    // Without an address the key is left out altogether, which is a different input from a key
    // holding a value of the wrong type.
    if (c.address) metadata.emplace("role_address", *c.address);
    auto out = factory.derive(spec({}, metadata));
    // This has to be an ASSERT, since the lines below read either the value or the error and may
    // do so only on the matching outcome.
    ASSERT_EQ(out.ok(), c.derived);
    if (c.derived) EXPECT_NE(*out, nullptr);
    else EXPECT_EQ(out.error().to_string(), refusal);
  }
}

}  // namespace
}  // namespace quorvel::tamrix::l3

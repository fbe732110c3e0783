// ABACPermissionEvaluatorNode: metadata, configuration, the input rules, the
// policy reader's refusals (which deny rather than fail), the outputs and
// the two events.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "common/log.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "enterprise/abac/abac_node.hpp"

namespace quorvel::enterprise::abac {
namespace {

using core::NodeError;
using core::Value;
using core::ValueMap;

// Shared by the tests that expect a catch-all refusal. The text is part of the reason returned to
// the caller, so a change in wording has to be made here as well.
constexpr std::string_view kCatchAll =
    "at least one of 'action', 'subject_conditions', 'resource_conditions' or 'environment_conditions'; a deliberate "
    "catch-all is spelled \"action\": \"*\"";

// A parse failure is recorded without stopping the test, and the caller receives Null.
Value json(std::string_view text) {
  auto v = core::json::read(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

// Holds what an execution context needs for one call. Members are initialised in the order they
// are declared, so clock, token and rx must stay above ctx, which is built from them. The clock is
// a manual one set to a fixed time.
struct Runner {
  common::async::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  common::async::CancellationToken token;
  common::async::WatchReceiver<core::RunState> rx = common::async::make_watch(core::RunState::Running).second;
  core::ExecutionContext ctx{"run", "n", token, nullptr, nullptr, std::nullopt, nullptr, rx, false, clock};
};

// The factory hands out a general node. The cast gives access to execute_now, so the evaluator has
// to remain a synchronous node for these tests to run.
std::shared_ptr<const core::SyncNode> node(ValueMap config = {}) {
  auto made = make_abac_node_factory()->create(std::move(config));
  EXPECT_TRUE(made.ok());
  return std::dynamic_pointer_cast<const core::SyncNode>(*made);
}

// Builds a new node and context for each call, so no state passes from one run to the next. The
// text must be a JSON object, because its object view is dereferenced straight away.
Result<ValueMap, NodeError> run(std::string_view inputs_json, ValueMap config = {}) {
  Runner r;
  return node(std::move(config))->execute_now(*json(inputs_json).as_object(), r.ctx);
}

// For calls where the node itself must succeed, a denial included. An error is reported as a test
// failure with its text, and an empty map is returned.
ValueMap ok(std::string_view inputs_json, ValueMap config = {}) {
  auto out = run(inputs_json, std::move(config));
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().to_string());
  return out.ok() ? *out : ValueMap{};
}

// The request is put together as text. Subject and policies are inserted as raw JSON, while the
// action is placed between quotes and must not need escaping.
std::string request(std::string_view policies, std::string_view subject = "{}", std::string_view action = "read") {
  return std::string(R"({"subject": )") + std::string(subject) + R"(, "resource": {}, "action": ")" +
         std::string(action) + R"(", "policies": )" + std::string(policies) + "}";
}

TEST(AbacNode, MetadataAndParameters) {
  auto factory = make_abac_node_factory();
  const core::NodeMetadata& m = factory->metadata();
  EXPECT_EQ(m.type_name, "ABACPermissionEvaluatorNode");
  EXPECT_EQ(m.description, "Attribute-based access control evaluation with 16 operators");
  EXPECT_EQ(m.category, "admin");
  EXPECT_EQ(m.version, "0.1.0");
  EXPECT_EQ(m.author, "Quorvel Authors");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"admin", "abac", "authorization", "security", "attribute"}));
  std::vector<std::string> names;
  for (const auto& p : m.inputs) {
    names.push_back(p.name.str());
    // The factory's metadata leaves the parameter descriptions empty; they are found on the node
    // itself, as the checks on n below show.
    EXPECT_EQ(p.description, std::nullopt);
    EXPECT_EQ(p.default_value, std::nullopt);
  }
  // The order matters because the checks that follow pick inputs by position: index 3 is
  // environment, the optional one, and index 4 is policies.
  EXPECT_EQ(names, (std::vector<std::string>{"subject", "resource", "action", "environment", "policies"}));
  EXPECT_EQ(m.inputs[4].param_type, core::ParamType::array(core::ParamType::Kind::Object));
  EXPECT_FALSE(m.inputs[3].required);
  EXPECT_TRUE(m.inputs[4].required);
  ASSERT_EQ(m.outputs.size(), 4u);
  EXPECT_EQ(m.outputs[2].name.str(), "matched_policy");
  EXPECT_FALSE(m.outputs[0].required);

  auto n = node();
  EXPECT_EQ(n->type_name(), "ABACPermissionEvaluatorNode");
  EXPECT_EQ(n->input_params()[0].description, "Subject attributes (e.g., department, role, clearance)");
  EXPECT_EQ(n->input_params()[4].description, "Array of ABAC policy definitions");
  EXPECT_EQ(n->output_params()[3].description, "Human-readable reason for the decision");
  EXPECT_FALSE(n->suspends());

  core::NodeRegistry registry;
  register_abac_node(registry);
  register_abac_node(registry);  // the second is refused and dropped
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_TRUE(registry.has_type(kAbacNodeType));
}

TEST(AbacNode, MissingOrMistypedInputsFailTheNode) {
  struct Case {
    const char* inputs;
    const char* error;
  };
  // An input of the wrong kind is reported in the same words as one that is absent, as with the
  // text given for subject or the number given for action. These are errors of the node, unlike
  // malformed policies, which give a normal output that denies.
  for (const Case& c : std::vector<Case>{
           {R"({"resource": {}, "action": "r", "policies": []})", "missing required input: subject"},
           {R"({"subject": "x", "resource": {}, "action": "r", "policies": []})", "missing required input: subject"},
           {R"({"subject": {}, "resource": [], "action": "r", "policies": []})", "missing required input: resource"},
           {R"({"subject": {}, "resource": {}, "action": 1, "policies": []})", "missing required input: action"},
           {R"({"subject": {}, "resource": {}, "action": "r"})", "missing required input: policies"},
           {R"({"subject": {}, "resource": {}, "action": "r", "policies": {}})", "missing required input: policies"},
       }) {
    auto out = run(c.inputs);
    ASSERT_FALSE(out.ok()) << c.inputs;
    EXPECT_EQ(out.error().kind(), NodeError::Kind::MissingInput);
    EXPECT_EQ(out.error().to_string(), c.error);
  }
}

TEST(AbacNode, DecisionsAndEvents) {
  // The sink has to be in place before the first run, since the count of events below includes it.
  auto sink = common::log::CaptureSink::install();
  ValueMap out = ok(request("[]"));
  EXPECT_EQ(out.get("allowed")->as_bool() != nullptr && *out.get("allowed")->as_bool(), false);
  EXPECT_EQ(*out.get("effect"), Value("Deny"));
  // The output key is left out altogether when no policy matched; it is not present with a Null
  // value. The effect, by contrast, reads Deny even for a default denial.
  EXPECT_EQ(out.get("matched_policy"), nullptr);
  EXPECT_EQ(*out.get("reason"), Value("no applicable ABAC policy found, denied by default"));

  out = ok(request(R"([{"id": "p", "effect": "allow", "action": "*"}])", "{}", "delete"));
  EXPECT_EQ(*out.get("allowed"), Value(true));
  EXPECT_EQ(*out.get("effect"), Value("Allow"));
  EXPECT_EQ(*out.get("matched_policy"), Value("p"));
  EXPECT_EQ(*out.get("reason"), Value("policy 'p' matched with effect Allow"));

  const auto done = sink->find("ABAC permission evaluation completed");
  // Two runs have finished by now, one event each, so index 1 belongs to the "delete" request. Its
  // first field holds the action and its second the decision as text.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].target, "quorvel_enterprise::abac::node");
  EXPECT_EQ(done[1].level, common::log::Level::Info);
  ASSERT_EQ(done[1].fields.size(), 2u);
  EXPECT_EQ(done[1].fields[0].key, "action");
  EXPECT_EQ(done[1].fields[0].value, "delete");
  EXPECT_EQ(done[1].fields[1].value, "true");

  // Effects other than exactly allow / Allow deny.
  for (const char* effect : {R"("ALLOW")", R"("permit")", "true", "null"}) {
    // The effect is inserted as raw JSON, so the list can hold a boolean and a null as well as
    // strings. Each still gives a policy that matches, only with effect Deny.
    out = ok(request(std::string(R"([{"id": "p", "action": "*", "effect": )") + effect + "}]"));
    EXPECT_EQ(*out.get("allowed"), Value(false)) << effect;
    EXPECT_EQ(*out.get("effect"), Value("Deny"));
    EXPECT_EQ(*out.get("reason"), Value("policy 'p' matched with effect Deny"));
  }
  // A missing effect is read as Deny too, and the policy still counts as the one that matched.
  out = ok(request(R"([{"id": "p", "action": "*"}])"));
  EXPECT_EQ(*out.get("matched_policy"), Value("p"));
  EXPECT_EQ(*out.get("effect"), Value("Deny"));
}

TEST(AbacNode, TheStrategyIsReadFromConfiguration) {
  // Allow comes first and Deny second, so the two strategies disagree on this list and the reason
  // shows which one ran.
  const std::string both = request(R"([{"id": "p1", "effect": "allow", "action": "*"},
                                        {"id": "p2", "effect": "deny", "action": "*"}])");
  ValueMap out = ok(both, ValueMap{{"strategy", Value("deny_override")}});
  EXPECT_EQ(*out.get("reason"), Value("deny override: policy 'p2' denied access"));
  EXPECT_EQ(*out.get("matched_policy"), Value("p2"));
  // Only the exact spelling selects deny override. Other capitals, a number or Null do not fail
  // the node; they leave first-applicable in force, as having no setting does.
  for (const Value& other : {Value("DENY_OVERRIDE"), Value(1), Value(), Value("first_applicable")}) {
    out = ok(both, ValueMap{{"strategy", other}});
    EXPECT_EQ(*out.get("reason"), Value("policy 'p1' matched with effect Allow")) << other.to_text();
  }
  out = ok(both);
  EXPECT_EQ(*out.get("matched_policy"), Value("p1"));
}

TEST(AbacNode, EnvironmentIsOptionalAndConditionsReadTheirMaps) {
  // The policy has no action, so it rests on its two conditions. The vpn condition holds as long
  // as that attribute is absent, which makes the presence of an environment visible in the result.
  const std::string policies = R"([{"id": "p", "effect": "allow",
      "subject_conditions": [{"attribute": "dept", "operator": "equals", "value": "eng"}],
      "environment_conditions": [{"attribute": "vpn", "operator": "is_null"}]}])";
  ValueMap out = ok(request(policies, R"({"dept": "eng"})"));
  EXPECT_EQ(*out.get("allowed"), Value(true));
  const std::string with_env = R"({"subject": {"dept": "eng"}, "resource": {}, "action": "read",
      "environment": {"vpn": true}, "policies": )" + policies + "}";
  // Here vpn is present and true, so is_null fails, the policy no longer applies and the default
  // denial takes over.
  EXPECT_EQ(*ok(with_env).get("allowed"), Value(false));
  // A non-object environment counts as none.
  const std::string odd_env = R"({"subject": {"dept": "eng"}, "resource": {}, "action": "read",
      "environment": [1], "policies": )" + policies + "}";
  // Allowed again: the array is neither an error nor a source of attributes, so vpn counts as
  // absent.
  EXPECT_EQ(*ok(odd_env).get("allowed"), Value(true));
  // No "value": compared with Null.
  const std::string no_value = R"([{"id": "p", "effect": "allow",
      "subject_conditions": [{"attribute": "a", "operator": "equals"}]}])";
  EXPECT_EQ(*ok(request(no_value, R"({"a": null})")).get("allowed"), Value(true));
  // 0 is not Null. A condition without a value does not turn into a test for something false or
  // empty.
  EXPECT_EQ(*ok(request(no_value, R"({"a": 0})")).get("allowed"), Value(false));
  // Non-array lists are empty, non-text actions absent: this one is
  // unconstrained and so refused.
  const std::string loose = R"([{"id": "q", "effect": "allow", "action": 5, "subject_conditions": {}}])";
  // A number as action and an object as condition list are both dropped without a complaint of
  // their own. What is left is a policy with nothing to match, so the refusal names that and puts
  // the id "q" in brackets.
  EXPECT_EQ(*ok(request(loose)).get("reason"),
            Value("invalid input 'policies[q]': expected " + std::string(kCatchAll) +
                  ", got a policy with no action and no conditions"));
}

TEST(AbacNode, MalformedPoliciesDenyWithTheReadersError) {
  // Pins the length of the shared text, so an accidental edit to the constant is noticed here.
  EXPECT_EQ(kCatchAll.size(), 146u);
  struct Case {
    const char* policies;
    std::string reason;
  };
  // One bad entry refuses the whole list, wherever it stands: the first row has a valid star Allow
  // before the bad entry, and the last row has one after it. The path in the message has empty
  // brackets while the id is unknown. An operator given as text is quoted with its special
  // characters escaped, whereas a missing one and a number both read as None.
  const std::vector<Case> cases = {
      {R"([{"id": "ok", "effect": "allow", "action": "*"}, 5])",
       "invalid input 'policies[]': expected Object, got Integer(5)"},
      {R"(["p"])", "invalid input 'policies[]': expected Object, got String(\"p\")"},
      {R"([{"effect": "allow", "action": "*"}])",
       "invalid input 'policies[].id': expected String, got missing or non-string"},
      {R"([{"id": 7, "action": "*"}])", "invalid input 'policies[].id': expected String, got missing or non-string"},
      {R"([{"id": "p", "subject_conditions": [[1]]}])", "invalid input 'condition': expected Object, got Array([Integer(1)])"},
      {R"([{"id": "p", "resource_conditions": [{"operator": "equals"}]}])",
       "invalid input 'condition.attribute': expected String, got missing"},
      {R"([{"id": "p", "subject_conditions": [{"attribute": "a", "operator": "eq"}]}])",
       "invalid input 'condition.operator': expected valid operator string, got Some(\"eq\")"},
      {R"([{"id": "p", "subject_conditions": [{"attribute": "a", "operator": "Equals"}]}])",
       "invalid input 'condition.operator': expected valid operator string, got Some(\"Equals\")"},
      {R"([{"id": "p", "subject_conditions": [{"attribute": "a", "operator": "a\"\n"}]}])",
       "invalid input 'condition.operator': expected valid operator string, got Some(\"a\\\"\\n\")"},
      {R"([{"id": "p", "environment_conditions": [{"attribute": "a"}]}])",
       "invalid input 'condition.operator': expected valid operator string, got None"},
      {R"([{"id": "p", "environment_conditions": [{"attribute": "a", "operator": 3}]}])",
       "invalid input 'condition.operator': expected valid operator string, got None"},
      // The catch-all refusal wins over a policy later in the list that allows.
      {R"([{"id": "p", "effect": "allow"}, {"id": "q", "effect": "allow", "action": "*"}])",
       "invalid input 'policies[p]': expected " + std::string(kCatchAll) +
           ", got a policy with no action and no conditions"},
  };
  for (const Case& c : cases) {
    // A new sink for each row keeps the warning count at one per run.
    auto sink = common::log::CaptureSink::install();
    // The helper also checks that the node did not fail, so a reader error must arrive as an
    // ordinary output that denies.
    const ValueMap out = ok(request(c.policies));
    EXPECT_EQ(*out.get("allowed"), Value(false)) << c.policies;
    EXPECT_EQ(*out.get("effect"), Value("Deny"));
    EXPECT_EQ(out.get("matched_policy"), nullptr);
    EXPECT_EQ(*out.get("reason"), Value(c.reason)) << c.policies;
    const auto warned = sink->find("failed to parse ABAC policy, skipping");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, common::log::Level::Warn);
    EXPECT_EQ(warned[0].fields[0].key, "error");
    // The logged error is the same text as the returned reason, so the two can be matched up.
    EXPECT_EQ(warned[0].fields[0].value, c.reason);
    // A refused list leaves before the completion event, so a request logs either the warning or
    // the completion, not both.
    EXPECT_TRUE(sink->find("ABAC permission evaluation completed").empty());
  }
}

}  // namespace
}  // namespace quorvel::enterprise::abac

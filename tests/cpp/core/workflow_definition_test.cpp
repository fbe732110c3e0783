#include "core/workflow/workflow_definition.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quorvel::core {
namespace {

WorkflowDefinition sample_definition() {
  WorkflowDefinition def;
  def.version = "1.0";
  def.nodes.push_back({"EchoNode", "a", ValueMap{{"z", 1}, {"m", "x"}}});
  def.nodes.push_back({"EchoNode", "b", ValueMap{}});
  def.connections.push_back({"a", "out", "b", "in"});
  def.enable_cycles = true;
  return def;
}

TEST(WorkflowDefinitionJson, EmptyDefinitionText) {
  WorkflowDefinition def;
  def.version = "1.0";
  EXPECT_EQ(def.to_json(), R"({"version":"1.0","nodes":[],"connections":[],"enable_cycles":false})");
  EXPECT_EQ(def.definition_hash(), "3f37a113ca90f408");
}

TEST(WorkflowDefinitionJson, WritesFieldsInOrderAndConfigKeysSorted) {
  EXPECT_EQ(sample_definition().to_json(),
            R"({"version":"1.0","nodes":[{"type_name":"EchoNode","node_id":"a","config":{"m":"x","z":1}},)"
            R"({"type_name":"EchoNode","node_id":"b","config":{}}],)"
            R"("connections":[{"source_node":"a","source_output":"out","target_node":"b","target_input":"in"}],)"
            R"("enable_cycles":true})");
}

TEST(WorkflowDefinitionJson, RoundTrip) {
  const WorkflowDefinition def = sample_definition();
  auto back = WorkflowDefinition::from_json(def.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, def);
  EXPECT_EQ(back->definition_hash(), def.definition_hash());
}

TEST(WorkflowDefinitionJson, RoundTripTurnsBytesIntoBase64AndNonFiniteIntoNull) {
  WorkflowDefinition def;
  def.version = "1.0";
  def.nodes.push_back(
      {"T", "n", ValueMap{{"raw", Value::bytes("hi")}, {"inf", std::numeric_limits<double>::infinity()}}});
  auto back = WorkflowDefinition::from_json(def.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  const ValueMap& config = back->nodes.at(0).config;
  ASSERT_NE(config.get("raw"), nullptr);
  EXPECT_EQ(*config.get("raw"), Value("aGk="));
  ASSERT_NE(config.get("inf"), nullptr);
  EXPECT_TRUE(config.get("inf")->is_null());
}

TEST(WorkflowDefinitionJson, ReadsObjectFormInAnyKeyOrderSkippingUnknownKeys) {
  auto def = WorkflowDefinition::from_json(
      " {\"enable_cycles\":true,\"description\":{\"deep\":[1,{\"x\":null}]},\n"
      "  \"connections\":[{\"target_input\":\"i\",\"target_node\":\"b\",\"source_output\":\"o\",\"source_node\":\"a\"}],"
      "  \"nodes\":[{\"config\":{\"k\":[1,2.5]},\"extra\":0,\"node_id\":\"a\",\"type_name\":\"T\"}],"
      "  \"version\":\"2.0\"} \n");
  ASSERT_TRUE(def) << def.error().to_string();
  EXPECT_EQ(def->version, "2.0");
  EXPECT_TRUE(def->enable_cycles);
  ASSERT_EQ(def->nodes.size(), 1u);
  EXPECT_EQ(def->nodes[0], (NodeDefinition{"T", "a", ValueMap{{"k", Value(Array{Value(1), Value(2.5)})}}}));
  ASSERT_EQ(def->connections.size(), 1u);
  EXPECT_EQ(def->connections[0], (ConnectionDefinition{"a", "o", "b", "i"}));
}

TEST(WorkflowDefinitionJson, ReadsArrayForm) {
  auto def = WorkflowDefinition::from_json(R"(["1.0",[["T","n",{"a":1}]],[["n","o","n","i"]],true])");
  ASSERT_TRUE(def) << def.error().to_string();
  WorkflowDefinition expected;
  expected.version = "1.0";
  expected.nodes.push_back({"T", "n", ValueMap{{"a", 1}}});
  expected.connections.push_back({"n", "o", "n", "i"});
  expected.enable_cycles = true;
  EXPECT_EQ(*def, expected);
}

TEST(WorkflowDefinitionJson, EmptyConfigIsValid) {
  auto def = WorkflowDefinition::from_json(
      R"({"version":"1.0","nodes":[{"type_name":"T","node_id":"n","config":{}}],"connections":[],"enable_cycles":false})");
  ASSERT_TRUE(def) << def.error().to_string();
  EXPECT_TRUE(def->nodes.at(0).config.empty());
}

struct ReadErrorCase {
  const char* name;
  const char* text;
  const char* error;
};

class WorkflowDefinitionReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(WorkflowDefinitionReadError, GivesReaderError) {
  auto def = WorkflowDefinition::from_json(GetParam().text);
  ASSERT_FALSE(def) << "parsed: " << def->to_json();
  EXPECT_EQ(def.error().to_string(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkflowDefinitionReadError,
    ::testing::Values(
        ReadErrorCase{"MissingEnableCycles", R"({"version":"1.0","nodes":[],"connections":[]})",
                      "missing field `enable_cycles` at line 1 column 45"},
        ReadErrorCase{"MissingFieldsReportedInDeclarationOrder", R"({"enable_cycles":true})",
                      "missing field `version` at line 1 column 22"},
        ReadErrorCase{"NodeWithoutConfig",
                      R"({"version":"1.0","nodes":[{"type_name":"T","node_id":"n"}],"connections":[],"enable_cycles":false})",
                      "missing field `config` at line 1 column 57"},
        ReadErrorCase{"DuplicateField",
                      R"({"version":"1.0","version":"2.0","nodes":[],"connections":[],"enable_cycles":false})",
                      "duplicate field `version` at line 1 column 26"},
        ReadErrorCase{"TooFewElements", R"(["1.0",[],[]])",
                      "invalid length 3, expected struct WorkflowDefinition with 4 elements at line 1 column 13"},
        ReadErrorCase{"TooManyElements", R"(["1.0",[],[],false,1])",
                      "invalid length 5, expected struct WorkflowDefinition with 4 elements at line 1 column 21"},
        ReadErrorCase{"ShortNodeArray", R"({"version":"1.0","nodes":[["T","n"]]})",
                      "invalid length 2, expected struct NodeDefinition with 3 elements at line 1 column 35"},
        ReadErrorCase{"ShortConnectionArray",
                      R"({"version":"1.0","nodes":[],"connections":[["a","o","b"]]})",
                      "invalid length 3, expected struct ConnectionDefinition with 4 elements at line 1 column 56"},
        ReadErrorCase{"VersionNotString", R"({"version":1,"nodes":[],"connections":[],"enable_cycles":false})",
                      "invalid type: integer `1`, expected a string at line 1 column 12"},
        ReadErrorCase{"EnableCyclesNotBool",
                      R"({"version":"1.0","nodes":[],"connections":[],"enable_cycles":"yes"})",
                      "invalid type: string \"yes\", expected a boolean at line 1 column 66"},
        ReadErrorCase{"DefinitionNotRecord", "1",
                      "invalid type: integer `1`, expected struct WorkflowDefinition at line 1 column 1"},
        ReadErrorCase{"TrailingCharacters",
                      R"({"version":"1.0","nodes":[],"connections":[],"enable_cycles":false}x)",
                      "trailing characters at line 1 column 68"}),
    [](const auto& info) { return std::string(info.param.name); });

// Container mismatches: the reason is fixed; the position is the reader's.
TEST(WorkflowDefinitionJson, WrongContainerTypesNameWhatWasExpected) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"version":"1.0","nodes":{},"connections":[],"enable_cycles":false})",
       "invalid type: map, expected a sequence"},
      {R"({"version":"1.0","nodes":[],"connections":"x","enable_cycles":false})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"version":"1.0","nodes":[{"type_name":"T","node_id":"n","config":[]}],"connections":[],"enable_cycles":false})",
       "invalid type: sequence, expected a map"},
      {R"({"version":"1.0","nodes":[7],"connections":[],"enable_cycles":false})",
       "invalid type: integer `7`, expected struct NodeDefinition"},
  };
  for (const Case& c : cases) {
    auto def = WorkflowDefinition::from_json(c.text);
    ASSERT_FALSE(def) << c.text;
    EXPECT_EQ(def.error().reason, c.reason) << c.text;
  }
}

TEST(WorkflowDefinitionHash, IndependentOfConfigKeyOrderInInput) {
  auto ba = WorkflowDefinition::from_json(
      R"({"version":"1.0","nodes":[{"type_name":"T","node_id":"n","config":{"b":1,"a":2}}],"connections":[],"enable_cycles":false})");
  auto ab = WorkflowDefinition::from_json(
      R"({"version":"1.0","nodes":[{"type_name":"T","node_id":"n","config":{"a":2,"b":1}}],"connections":[],"enable_cycles":false})");
  ASSERT_TRUE(ba && ab);
  EXPECT_EQ(ba->to_json(), ab->to_json());
  EXPECT_EQ(ba->definition_hash(), ab->definition_hash());
}

TEST(WorkflowDefinitionHash, DependsOnNodeOrder) {
  WorkflowDefinition def = sample_definition();
  WorkflowDefinition swapped = def;
  std::swap(swapped.nodes[0], swapped.nodes[1]);
  const std::string hash = def.definition_hash();
  ASSERT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(hash, swapped.definition_hash());
}

}  // namespace
}  // namespace quorvel::core

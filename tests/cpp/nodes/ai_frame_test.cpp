// The AI family's shared pieces: model resolution, provider detection, the
// governance gate, usage parsing, tool definitions and the registration.
#include <gtest/gtest.h>

#include "common/governance_posture.hpp"
#include "core/value/json.hpp"
#include "env_guard.hpp"
#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/support/library_factory.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::NodeError;
using quorvel::core::NodeRegistry;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes;
using namespace quorvel::nodes::ai;
using quorvel::nodes::testing::EnvGuard;

// The result is dereferenced unchecked, so the text must be valid JSON.
Value parse(std::string_view text) { return *quorvel::core::json::read(text); }

// The strict form falls back to the variable when the input is empty or not a string, and treats
// an empty variable as unset. The lenient form accepts an empty string from either source and
// fails only when neither holds a string.
TEST(ResolveModel, InputThenVariableThenError) {
  EnvGuard env;
  env.set("QV_TEST_MODEL", "from-env");
  EXPECT_EQ(*resolve_model(ValueMap{{"model", Value("m")}}, "QV_TEST_MODEL"), "m");
  EXPECT_EQ(*resolve_model(ValueMap{{"model", Value("")}}, "QV_TEST_MODEL"), "from-env");
  EXPECT_EQ(*resolve_model(ValueMap{{"model", Value(5)}}, "QV_TEST_MODEL"), "from-env");
  // The variable still holds from-env here, so the empty result shows that the input won.
  EXPECT_EQ(*resolve_model_lenient(ValueMap{{"model", Value("")}}, "QV_TEST_MODEL"), "");
  env.set("QV_TEST_MODEL", "");
  auto strict = resolve_model(ValueMap{}, "QV_TEST_MODEL");
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().get<NodeError::ExecutionFailed>()->message,
            "no model specified: provide 'model' input or set QV_TEST_MODEL in .env");
  EXPECT_EQ(*resolve_model_lenient(ValueMap{}, "QV_TEST_MODEL"), "");
  // With the variable gone, the number 1 is not a usable input and there is nothing left to fall
  // back on.
  env.unset("QV_TEST_MODEL");
  EXPECT_FALSE(resolve_model_lenient(ValueMap{{"model", Value(1)}}, "QV_TEST_MODEL").ok());
}

// Matching includes the hyphen: gpt- alone is enough, while gpt4 is refused, and o2- is not in the
// list.
TEST(DetectProvider, FirstPrefixOfTheLowerCasedName) {
  const struct {
    const char* model;
    AiProvider provider;
  } cases[] = {{"GPT-4o", AiProvider::OpenAI},        {"gpt-", AiProvider::OpenAI},
               {"o1-mini", AiProvider::OpenAI},       {"O3-x", AiProvider::OpenAI},
               {"o4-y", AiProvider::OpenAI},          {"Claude-x", AiProvider::Anthropic},
               {"gemini-x", AiProvider::Google},      {"mistral-large", AiProvider::Mistral},
               {"mixtral-8x7b", AiProvider::Mistral}, {"command-r", AiProvider::Cohere},
               {"deepseek-chat", AiProvider::DeepSeek},
               // The Kelvin sign lower-cases to an ASCII k.
               {"deepsee\xE2\x84\xAA-chat", AiProvider::DeepSeek}};
  for (const auto& c : cases) {
    auto r = detect_provider(c.model);
    ASSERT_TRUE(r.ok()) << c.model;
    EXPECT_EQ(*r, c.provider) << c.model;
  }
  for (const char* bad : {"llama-3", "gpt4", "", "o2-x"}) {
    auto r = detect_provider(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().to_string(),
              std::string("invalid input 'model': expected model name with recognized prefix (gpt-, o1-, o3-, o4-, "
                          "claude-, gemini-, mistral-, mixtral-, command-, deepseek-), got ") +
                  bad);
  }
}

// Exact strings, so a trailing slash or a changed version part would show up. The DeepSeek entry
// has no path.
TEST(ProviderTable, BaseUrlsAreHttpsWithTheirPaths) {
  EXPECT_EQ(provider_base_url(AiProvider::OpenAI), "https://api.openai.com/v1");
  EXPECT_EQ(provider_base_url(AiProvider::Google), "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_EQ(provider_base_url(AiProvider::DeepSeek), "https://api.deepseek.com");
  EXPECT_EQ(provider_name(AiProvider::Cohere), "Cohere");
}

class GovernanceGate : public ::testing::Test {
 protected:
  // The override outlives a test body, so it is cleared even when an ASSERT leaves early;
  // otherwise later tests would run under a forced posture.
  void TearDown() override { quorvel::common::clear_governance_required_override(); }
};

// An absent flag and an explicit false are refused alike while the posture is on; only true
// passes. With it off, both of those pass as well.
TEST_F(GovernanceGate, RefusesUnlessOptedOutWhilePostureIsOn) {
  quorvel::common::set_governance_required(true);
  for (std::optional<bool> flag : {std::optional<bool>(), std::optional<bool>(false)}) {
    auto r = governance_gate(flag, "LLMNode");
    ASSERT_FALSE(r.ok());
    const std::string& m = r.error().get<NodeError::ExecutionFailed>()->message;
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text.
    EXPECT_EQ(m.rfind("A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED\n"
                      "posture is active \xE2\x80\x94 a direct model call must not bypass governance unless "
                      "explicitly\nallowed. Remedies for the LLMNode node, whose direct model egress this posture "
                      "gates:\n",
                      0),
              0u)
        << m;
    EXPECT_TRUE(m.ends_with("(2) set \"ungoverned\": true in the node's build-time config to opt this\n"
                            "latency/cost-sensitive path out of governance."));
  }
  EXPECT_TRUE(governance_gate(true, "LLMNode").ok());
  EXPECT_NE(governance_refusal("TextToSpeechNode").find("Remedies for the TextToSpeechNode node"), std::string::npos);
  quorvel::common::set_governance_required(false);
  EXPECT_TRUE(governance_gate(std::nullopt, "LLMNode").ok());
  EXPECT_TRUE(governance_gate(false, "LLMNode").ok());
}

// total_tokens is not worked out from the others: 10 and 5 without a total give 0. The type
// decides: 12.0 counts as 0 because it is a float, while the integer -3 is kept.
// 9223372036854775808 is one above the largest signed 64-bit integer and gives 0; the largest
// itself survives. A document that is not an object gives zeros throughout.
TEST(ParseUsage, IntegersAsSentOthersZero) {
  const struct {
    const char* json;
    Usage usage;
  } cases[] = {
      {R"({"prompt_tokens":10,"completion_tokens":5})", {10, 5, 0}},
      {R"({"prompt_tokens":12.0,"completion_tokens":-3,"total_tokens":99})", {0, -3, 99}},
      {R"({"prompt_tokens":9223372036854775808,"completion_tokens":"5","total_tokens":null})", {0, 0, 0}},
      {R"({"prompt_tokens":9223372036854775807})", {9223372036854775807, 0, 0}},
      {R"([1,2,3])", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usage(parse(c.json)), c.usage) << c.json;
}

TEST(ToolDefinitions, ObjectsWithANameOnly) {
  EXPECT_FALSE(openai_tool_from_value(Value("tool")));
  EXPECT_FALSE(openai_tool_from_value(Value(ValueMap{{"description", Value("d")}})));
  // Already in the wrapped form: the name sits under function, not at the top level, so it is
  // refused.
  EXPECT_FALSE(openai_tool_from_value(parse(R"({"type":"function","function":{"name":"f"}})")));
  // A missing description and missing parameters are filled in with an empty string and an empty
  // object.
  EXPECT_EQ(*openai_tool_from_value(Value(ValueMap{{"name", Value("f")}})),
            parse(R"({"type":"function","function":{"name":"f","description":"","parameters":{}}})"));
  // Parameters go as a JSON document: bytes as Base64 text.
  const Value tool = *openai_tool_from_value(Value(ValueMap{{"name", Value("f")},
                                                            {"description", Value(3)},
                                                            {"parameters", Value(ValueMap{{"b", Value::bytes("hi")}})}}));
  // The number 3 as description is replaced by the empty string, and the two bytes of hi (0x68
  // 0x69) become aGk=, with one = of padding.
  EXPECT_EQ(tool, parse(R"({"type":"function","function":{"name":"f","description":"","parameters":{"b":"aGk="}}})"));
}

TEST(RegisterAiNodes, NineTypesInOrderAndAnEarlierNameStays) {
  NodeRegistry registry;
  // Registered before the family, so the later registration of the same name has to leave it
  // alone. Its handler is not run here; the category mine identifies it.
  register_step(registry, make_library_factory(library_metadata("LLMNode", "mine", "", {}, {}, {}),
                                               [](ValueMap) -> quorvel::core::NodeResult {
                                                 return quorvel::Err(NodeError::internal("first"));
                                               }));
  register_ai_nodes(registry);
  EXPECT_EQ(registry.size(), 9u);
  EXPECT_EQ(registry.get_metadata("LLMNode")->category, "mine");
  // LLMNode is left out because its metadata is the test's own; with these eight it makes up the
  // nine counted above.
  for (const char* type : {"EmbeddingNode", "ClassificationNode", "SentimentNode", "SummarizationNode", "VisionNode",
                           "AudioNode", "ImageGenerationNode", "TextToSpeechNode"}) {
    const auto* meta = registry.get_metadata(type);
    ASSERT_NE(meta, nullptr) << type;
    EXPECT_EQ(meta->category, "ai");
    EXPECT_EQ(meta->version, "0.1.0");
    EXPECT_EQ(meta->author, "Quorvel Authors");
    // These types must be buildable from an empty config and report the name they are registered
    // under.
    auto made = registry.create(type, {});
    ASSERT_TRUE(made.ok()) << type;
    EXPECT_EQ((*made)->type_name(), std::string_view(type));
  }
}

}  // namespace

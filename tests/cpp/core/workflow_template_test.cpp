#include "core/workflow/workflow_template.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::core {
namespace {

using Strings = std::vector<std::string>;

const ValueMap kParams{
    {"count", 5}, {"name", "Ann"}, {"who", "Ann"}, {"a", "x"}, {"b", "y"}, {"a{{b", "z"}, {"ref", "{{b}}"},
    {"dangling", "{{nobody}}"},
};

struct TextCase {
  const char* label;
  const char* input;
  std::optional<Value> expected;  // nullopt: expect `error`
  const char* error = "";
};

class SubstituteText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SubstituteText, GivesValueOrError) {
  const TextCase& c = GetParam();
  auto got = WorkflowTemplate::substitute(Value(c.input), kParams);
  if (c.expected) {
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, *c.expected) << got->to_text();
    EXPECT_EQ(got->kind(), c.expected->kind());
  } else {
    ASSERT_FALSE(got) << got->to_text();
    EXPECT_EQ(got.error().to_string(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteText,
    ::testing::Values(
        // A whole-value placeholder keeps the parameter's type.
        TextCase{"whole_integer", "{{count}}", Value(5)},
        TextCase{"whole_with_spaces", "  {{ count }}\t", Value(5)},
        TextCase{"whole_string", "{{name}}", Value("Ann")},
        // Inside a longer text only strings may be inserted.
        TextCase{"interpolated_integer", "Total: {{count}}", std::nullopt,
                 "parameter type mismatch for 'count': expected string for string interpolation"},
        TextCase{"interpolated", "Hello {{name}}", Value("Hello Ann")},
        TextCase{"repeated", "{{a}}-{{a}}", Value("x-x")},
        TextCase{"adjacent_is_not_whole", "{{a}}{{b}}", Value("xy")},
        TextCase{"adjacent_checks_each", "{{a}}{{count}}", std::nullopt,
                 "parameter type mismatch for 'count': expected string for string interpolation"},
        // Spaces inside the braces are trimmed in longer texts too.
        TextCase{"spaced_in_text", "Hello {{ who }}!", Value("Hello Ann!")},
        TextCase{"unicode_spaced_in_text", "Hi {{\xC2\xA0who\xE3\x80\x80}}", Value("Hi Ann")},
        // One pass: what a parameter inserts is never expanded again.
        TextCase{"inserted_placeholder_kept", "{{ref}} {{b}}", Value("{{b}} y")},
        TextCase{"inserted_unknown_kept", "[{{dangling}}]", Value("[{{nobody}}]")},
        // No name, or no closing braces: left as written.
        TextCase{"blank_name", "{{ }}", Value("{{ }}")},
        TextCase{"empty_name", "{{}}", Value("{{}}")},
        TextCase{"unclosed", "{{a", Value("{{a")},
        TextCase{"unclosed_after_closed", "{{a}} then {{b", Value("x then {{b")},
        TextCase{"blank_then_named", "{{}} {{a}}", Value("{{}} x")},
        // The name runs to the first "}}", so it may hold "{{".
        TextCase{"nested_open", "{{a{{b}}", Value("z")},
        // Only a text that is one placeholder counts as whole.
        TextCase{"closing_later_in_text", "{{a}} and }}", Value("x and }}")},
        TextCase{"closing_later_non_string", "{{count}} and }}", std::nullopt,
                 "parameter type mismatch for 'count': expected string for string interpolation"},
        TextCase{"extra_brace", "{{a}}}", Value("x}")},
        TextCase{"missing_whole", "{{missing}}", std::nullopt, "missing parameter: missing"},
        TextCase{"missing_in_text", "x {{ missing }} y", std::nullopt, "missing parameter: missing"},
        // Errors follow the order of the placeholders.
        TextCase{"first_error_wins", "{{count}} {{missing}}", std::nullopt,
                 "parameter type mismatch for 'count': expected string for string interpolation"},
        TextCase{"plain", "no placeholders", Value("no placeholders")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WorkflowTemplateSubstitute, NonTextValuesAreCopied) {
  for (const Value& v : {Value(), Value(true), Value(7), Value(2.5), Value::bytes("{{a}}")}) {
    auto got = WorkflowTemplate::substitute(v, kParams);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, v);
  }
}

TEST(WorkflowTemplateSubstitute, WalksContainersButNotKeys) {
  const Value input(ValueMap{
      {"{{a}}", "{{count}}"},
      {"list", Array{Value("{{a}}"), Value(1), Value(ValueMap{{"deep", "<{{b}}>"}})}},
  });
  auto got = WorkflowTemplate::substitute(input, kParams);
  ASSERT_TRUE(got) << got.error().to_string();
  const Value expected(ValueMap{
      {"{{a}}", 5},
      {"list", Array{Value("x"), Value(1), Value(ValueMap{{"deep", "<y>"}})}},
  });
  EXPECT_EQ(*got, expected) << got->to_text();
}

TEST(WorkflowTemplateSubstitute, WholeValueMayBeAContainer) {
  const ValueMap params{{"cfg", Value(ValueMap{{"k", Array{Value(1), Value("{{a}}")}}})}};
  auto got = WorkflowTemplate::substitute(Value("{{cfg}}"), params);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *params.get("cfg"));  // inserted as is, not substituted again
}

// Nesting far deeper than the machine stack allows for recursion.
TEST(WorkflowTemplateSubstitute, DeepValuesNeedNoRecursion) {
  constexpr std::size_t kDepth = 300000;
  Value v("{{count}}");
  for (std::size_t i = 0; i < kDepth; ++i) {
    Array a;
    a.push_back(std::move(v));
    v = Value(std::move(a));
  }
  std::set<std::string> names;
  WorkflowTemplate::collect_parameters(v, names);
  EXPECT_EQ(names, std::set<std::string>{"count"});

  auto got = WorkflowTemplate::substitute(v, kParams);
  ASSERT_TRUE(got);
  const Value* cur = &*got;
  std::size_t depth = 0;
  while (const Array* a = cur->as_array()) {
    ASSERT_EQ(a->size(), 1u);
    cur = &a->front();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(*cur, Value(5));
}

TEST(PlaceholderNames, InOrderWithRepeats) {
  EXPECT_EQ(placeholder_names("{{b}} {{ a }} {{b}}"), (Strings{"b", "a", "b"}));
  EXPECT_EQ(placeholder_names("{{a{{b}}"), (Strings{"a{{b"}));
  EXPECT_EQ(placeholder_names("{{a}} {{b"), (Strings{"a"}));
  EXPECT_EQ(placeholder_names("{{}} {{  }} }} {{"), Strings{});
}

TEST(WorkflowTemplateCollect, AddsToTheCallersSet) {
  std::set<std::string> names{"pre"};
  WorkflowTemplate::collect_parameters(
      Value(ValueMap{{"{{key}}", Array{Value("{{user}} {{ user }}"), Value(5), Value("{{a}} {{b")}}}), names);
  EXPECT_EQ(names, (std::set<std::string>{"a", "pre", "user"}));
}

WorkflowTemplate sample_template() {
  WorkflowTemplate t;
  t.name = "greeting";
  t.definition.version = "2.1";
  t.definition.nodes.push_back({"LogNode", "first", ValueMap{{"message", "Hello {{ who }}!"}, {"level", "[{{b}}]"}}});
  t.definition.nodes.push_back(
      {"MathNode", "second", ValueMap{{"{{k}}", Array{Value("{{B}}"), Value("{{a}}")}}, {"n", "{{count}}"}}});
  t.definition.connections.push_back({"first", "out", "second", "in"});
  t.definition.enable_cycles = true;
  t.defaults = ValueMap{{"who", "World"}, {"b", "info"}, {"B", "big"}, {"a", "x"}, {"count", 1}};
  return t;
}

TEST(WorkflowTemplate, ParametersAreDistinctAndSortedBytewise) {
  EXPECT_EQ(sample_template().parameters(), (Strings{"B", "a", "b", "count", "who"}));

  WorkflowTemplate t;
  t.definition.nodes.push_back({"N", "n", ValueMap{{"x", "{{b}}"}, {"y", "{{a}}"}}});
  t.definition.nodes.push_back({"N", "m", ValueMap{{"x", "{{b}}"}}});
  EXPECT_EQ(t.parameters(), (Strings{"a", "b"}));
}

TEST(WorkflowTemplate, InstantiateOverlaysDefaultsAndCopiesTheRest) {
  const WorkflowTemplate t = sample_template();
  const WorkflowTemplate before = t;
  auto def = t.instantiate(ValueMap{{"who", "Ann"}, {"count", 42}, {"unused", 0}});
  ASSERT_TRUE(def) << def.error().to_string();

  WorkflowDefinition expected = t.definition;
  expected.nodes[0].config = ValueMap{{"message", "Hello Ann!"}, {"level", "[info]"}};
  expected.nodes[1].config = ValueMap{{"{{k}}", Array{Value("big"), Value("x")}}, {"n", 42}};
  EXPECT_EQ(*def, expected) << def->to_json();
  EXPECT_EQ(t.definition, before.definition);  // the template itself is untouched
  EXPECT_EQ(t.defaults, before.defaults);
}

TEST(WorkflowTemplate, InstantiateReportsTheFirstErrorInNodeOrder) {
  WorkflowTemplate t = sample_template();
  t.defaults = ValueMap{{"count", 1}};
  auto def = t.instantiate(ValueMap{{"b", 3}});
  ASSERT_FALSE(def);
  // Node "first", keys in order: "level" comes before "message".
  EXPECT_EQ(def.error().kind(), TemplateError::Kind::TypeMismatch);
  EXPECT_EQ(def.error().to_string(), "parameter type mismatch for 'b': expected string for string interpolation");

  def = t.instantiate(ValueMap{{"b", "info"}});
  ASSERT_FALSE(def);
  EXPECT_EQ(def.error().to_string(), "missing parameter: who");
}

TEST(WorkflowTemplateJson, WritesFixedKeyOrderAndReadsItBack) {
  WorkflowTemplate t = sample_template();
  t.description = "says \"hi\"";
  const std::string text = t.to_json();
  EXPECT_EQ(text, "{\"definition\":" + t.definition.to_json() +
                      ",\"defaults\":{\"B\":\"big\",\"a\":\"x\",\"b\":\"info\",\"count\":1,\"who\":\"World\"},"
                      "\"name\":\"greeting\",\"description\":\"says \\\"hi\\\"\"}");

  auto back = WorkflowTemplate::from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->definition, t.definition);
  EXPECT_EQ(back->defaults, t.defaults);
  EXPECT_EQ(back->name, t.name);
  EXPECT_EQ(back->description, t.description);
}

TEST(WorkflowTemplateJson, OnlyTheDefinitionIsRequired) {
  const std::string definition = sample_template().definition.to_json();
  auto t = WorkflowTemplate::from_json(" {\"extra\":[1,{\"x\":null}],\"definition\":" + definition + "}\n");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->definition, sample_template().definition);
  EXPECT_TRUE(t->defaults.empty());
  EXPECT_EQ(t->name, "");
  EXPECT_EQ(t->description, "");
}

struct BadTemplateJson {
  const char* label;
  std::string text;
  const char* reason;  // the message starts with it
};

class WorkflowTemplateJsonErrors : public ::testing::TestWithParam<BadTemplateJson> {};

TEST_P(WorkflowTemplateJsonErrors, AreTheReadersMessages) {
  auto t = WorkflowTemplate::from_json(GetParam().text);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().to_string().starts_with(GetParam().reason)) << t.error().to_string();
}

const std::string kDefinition = R"({"version":"1.0","nodes":[],"connections":[],"enable_cycles":false})";

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkflowTemplateJsonErrors,
    ::testing::Values(
        BadTemplateJson{"no_definition", R"({"name":"x"})", "missing field `definition`"},
        BadTemplateJson{"definition_incomplete", R"({"definition":{"version":"1.0","nodes":[],"connections":[]}})",
                        "missing field `enable_cycles`"},
        BadTemplateJson{"duplicate_name", "{\"definition\":" + kDefinition + R"(,"name":"a","name":"b"})",
                        "duplicate field `name`"},
        BadTemplateJson{"duplicate_definition",
                        "{\"definition\":" + kDefinition + ",\"definition\":" + kDefinition + "}",
                        "duplicate field `definition`"},
        BadTemplateJson{"trailing", "{\"definition\":" + kDefinition + "} {}", "trailing characters"},
        BadTemplateJson{"defaults_not_object", "{\"definition\":" + kDefinition + R"(,"defaults":[1]})",
                        "invalid type"},
        BadTemplateJson{"name_not_string", "{\"definition\":" + kDefinition + R"(,"name":7})", "invalid type"},
        BadTemplateJson{"array_form", "[" + kDefinition + "]", "invalid type"},
        BadTemplateJson{"not_json", "{definition}", ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvel::core

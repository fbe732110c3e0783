/*
 * Covers the reading of a model's planning answers: decomposition, diagnosis, agent design and
 * recomposition, along with the schemas that describe the expected shapes. Some readers take a
 * parsed JSON value and others the raw text, and both accept records as objects or as positional
 * arrays. Most tests flatten a result or its error into one string, so a table of answers can fix
 * both the accepted forms and the exact error wording. The final tests pin the display text, the
 * wire names and the JSON of a composed plan.
 */
#include "tamrix/planning/planning_answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value/json.hpp"

namespace quorvel::tamrix::planning {
namespace {

// ASSERT macros return void and cannot be used in a function that returns a value. A bad text is
// therefore recorded as a failure and a default value returned, so the test runs on.
core::Value json(std::string_view text) {
  auto v = core::json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::Value();
}

// Gives each subtask as description, complexity and dependency count, or the error text on
// failure. std::to_string prints six decimals, so a complexity of 1 shows as 1.000000.
// Capabilities and context keys are left out, so a change in them needs a whole-record comparison.
std::string outcome(const Result<std::vector<Subtask>, OrchestrationError>& r) {
  if (!r) return r.error().to_string();
  std::string out;
  for (const Subtask& s : r.value()) {
    out += s.description + "|" + std::to_string(s.complexity) + "|" + std::to_string(s.dependencies.size()) + ";";
  }
  return out;
}

TEST(AnswerSchemas, SerialiseMemberByMember) {
  struct Case {
    const char* name;
    core::Value schema;
    const char* text;
  };
  // Object members are expected in alphabetical order, while the required and enum arrays keep the
  // order they were given. Complexity bounds are written as 0.0 and 1.0 but index minimums as the
  // integer 0. Fields such as optional_nodes and system_prompt are described yet not required. An
  // action requires only its type, because the other fields depend on the kind.
  const std::vector<Case> cases = {
      {"decomposition", decomposition_schema(),
       R"({"properties":{"subtasks":{"items":{"properties":{"capabilities":{"items":{"type":"string"},"type":"array"},)"
       R"("complexity":{"maximum":1.0,"minimum":0.0,"type":"number"},"dependencies":{"items":{"minimum":0,)"
       R"("type":"integer"},"type":"array"},"description":{"type":"string"},"required_context_keys":{"items":)"
       R"({"type":"string"},"type":"array"}},"required":["description","capabilities","complexity","dependencies",)"
       R"("required_context_keys"],"type":"object"},"type":"array"}},"required":["subtasks"],"type":"object"})"},
      {"diagnosis", diagnosis_schema(),
       R"({"properties":{"category":{"enum":["TRANSIENT","PERMANENT","RESOURCE","DEPENDENCY","CONFIGURATION"],)"
       R"("type":"string"},"context":{"type":"object"},"retryable":{"type":"boolean"},"root_cause":{"type":"string"},)"
       R"("suggested_strategy":{"enum":["RETRY","REPLACE","SKIP","RESTRUCTURE","ABORT"],"type":"string"}},)"
       R"("required":["category","root_cause","suggested_strategy","retryable","context"],"type":"object"})"},
      {"composition", composition_schema(),
       R"({"properties":{"edges":{"items":{"properties":{"edge_type":{"enum":["data_dependency",)"
       R"("completion_dependency"],"type":"string"},"from_index":{"minimum":0,"type":"integer"},"to_index":)"
       R"({"minimum":0,"type":"integer"}},"required":["from_index","to_index","edge_type"],"type":"object"},)"
       R"("type":"array"},"name":{"type":"string"},"optional_nodes":{"items":{"minimum":0,"type":"integer"},)"
       R"("type":"array"}},"required":["name","edges"],"type":"object"})"},
      {"design", design_schema(),
       R"({"properties":{"capabilities":{"items":{"type":"string"},"type":"array"},"description":{"type":"string"},)"
       R"("name":{"type":"string"},"system_prompt":{"type":"string"},"tool_ids":{"items":{"type":"string"},)"
       R"("type":"array"}},"required":["name","description","capabilities","tool_ids"],"type":"object"})"},
      {"recomposition", recomposition_schema(),
       R"({"properties":{"actions":{"items":{"properties":{"capabilities":{"items":{"type":"string"},)"
       R"("type":"array"},"depends_on":{"items":{"type":"string"},"type":"array"},"description":{"type":"string"},)"
       R"("new_capabilities":{"items":{"type":"string"},"type":"array"},"new_description":{"type":"string"},)"
       R"("node_id":{"type":"string"},"old_node_id":{"type":"string"},"reason":{"type":"string"},"type":{"enum":)"
       R"(["retry_node","replace_node","skip_node","add_node","remove_node","abort_plan"],"type":"string"}},)"
       R"("required":["type"],"type":"object"},"type":"array"},"description":{"type":"string"},"strategy":{"enum":)"
       R"(["RETRY","REPLACE","SKIP","RESTRUCTURE","ABORT"],"type":"string"}},"required":["strategy","description",)"
       R"("actions"],"type":"object"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::json::write(c.schema), c.text) << c.name;
}

TEST(ParseDecomposition, ReadsAndChecksEachSubtask) {
  const std::string ok = R"({"description": "d", "capabilities": [], "complexity": 0.5, "dependencies": [],
                             "required_context_keys": []})";
  // Wraps one subtask, or two when the second is not empty, which matters because the number of
  // subtasks sets the limit for dependency indices.
  auto with = [](std::string first, std::string second = "") {
    return "{\"subtasks\": [" + first + (second.empty() ? "" : ", " + second) + "]}";
  };
  // The arguments are raw JSON, so a description brings its own quotes and a wrong type can be
  // passed in. The extra notes member shows that unknown members are ignored.
  auto subtask = [](std::string description, std::string complexity, std::string deps) {
    return "{\"description\": " + description + ", \"capabilities\": [\"c\"], \"complexity\": " + complexity +
           ", \"dependencies\": " + deps + ", \"required_context_keys\": [\"k\"], \"notes\": 1}";
  };
  const std::string p = "structured output parsing failed after 0 retries: ";
  struct Case {
    std::string answer;
    std::string outcome;
  };
  // The rows also fix the order of the checks: complexity is judged before a blank description,
  // and the description before the dependency indices. Negative zero is in range and keeps its
  // sign. With two subtasks the highest index is 1, so 2 is refused, while [1, 1, 0] on subtask 1
  // passes: repeats and a reference to itself are allowed and all three are kept. An index must be
  // an integer, so 1.0 is refused as well as -1. A subtask may also be an array of exactly five
  // elements in field order.
  const std::vector<Case> cases = {
      {R"({"subtasks": []})", p + "subtasks array is empty"},
      {R"({"subtasks": "a"})", p + "missing or invalid 'subtasks' array"},
      {R"({"tasks": []})", p + "missing or invalid 'subtasks' array"},
      {R"([])", p + "missing or invalid 'subtasks' array"},
      {with(subtask("\"a\"", "1", "[]")), "a|1.000000|0;"},
      {with(subtask("\"a\"", "-0.0", "[]")), "a|-0.000000|0;"},
      {with(subtask("\"a\"", "1.5", "[]")), p + "subtask[0]: complexity 1.5 not in [0.0, 1.0]"},
      {with(subtask("\"a\"", "2", "[]")), p + "subtask[0]: complexity 2 not in [0.0, 1.0]"},
      {with(subtask("\"   \"", "0.2", "[]")), p + "subtask[0]: empty description"},
      {with(subtask("\"   \"", "2", "[]")), p + "subtask[0]: complexity 2 not in [0.0, 1.0]"},
      {with(subtask("\"\xE2\x80\x83\"", "0.2", "[]")), p + "subtask[0]: empty description"},
      {with(ok, subtask("\"b\"", "0.1", "[2]")), p + "subtask[1]: dependency index 2 out of bounds (max 1)"},
      {with(ok, subtask("\"b\"", "0.1", "[1, 1, 0]")), "d|0.500000|0;b|0.100000|3;"},
      {with(ok, subtask("\"   \"", "0.1", "[9]")), p + "subtask[1]: empty description"},
      {with(R"({"description": "d", "capabilities": [], "complexity": 0.5, "dependencies": []})"),
       p + "subtask[0]: missing field `required_context_keys`"},
      {with(subtask("\"a\"", "0.5", "[1.0]")), p + "subtask[0]: invalid type: floating point `1.0`, expected u64"},
      {with(subtask("\"a\"", "0.5", "[-1]")), p + "subtask[0]: invalid value: integer `-1`, expected u64"},
      {with(R"(["a", ["x"], 0.25, [0], []])"), "a|0.250000|1;"},
      {with(R"(["a", ["x"], 0.25, [0]])"), p + "subtask[0]: invalid length 4, expected struct Subtask with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_decomposition(json(c.answer))), c.outcome) << c.answer;

  // Compares every field, including those the flattened outcome leaves out.
  auto read = parse_decomposition(json(with(R"({"description": "Fetch", "capabilities": ["http", "json"],
      "complexity": 0.3, "dependencies": [0], "required_context_keys": ["url"]})")));
  ASSERT_TRUE(read);
  const Subtask expected{"Fetch", {"http", "json"}, 0.3, {0}, {"url"}};
  EXPECT_EQ(read->at(0), expected);
}

TEST(ReadDecompositionAnswer, ReadsTheTextAsItsJsonValueWouldRead) {
  const std::string p = "structured output parsing failed after 0 retries: ";
  const std::string ok = R"({"description": "d", "capabilities": [], "complexity": 0.5, "dependencies": [],
                             "required_context_keys": []})";
  struct Case {
    std::string text;
    std::string outcome;  // "syntax: <codec text>", the subtasks, or the shape error
  };
  // Takes the expected message from the JSON codec itself, so the reader must report a syntax
  // error in the same words. It may only be given malformed text, since it reads the error without
  // checking for one.
  auto syntax = [](std::string_view text) { return "syntax: " + core::json::read(text).error().to_string(); };
  // Malformed text is a syntax error even when a good subtask came before the break, so nothing is
  // accepted until the whole text has been read. The dependency limit counts all the elements of
  // the array: index 3 is refused with a maximum of 2 although 17 and 18 are not subtasks. In the
  // last row 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold; it is
  // read as a double and so refused as an index.
  const std::vector<Case> cases = {
      {"not json", syntax("not json")},
      {R"({"subtasks": [], x)", syntax(R"({"subtasks": [], x)")},
      {R"({"subtasks": [)" + ok + "]} trailing", syntax(R"({"subtasks": [)" + ok + "]} trailing")},
      {R"({"subtasks": [)" + ok + R"(, {"description": )", syntax(R"({"subtasks": [)" + ok + R"(, {"description": )")},
      {R"({"subtasks": [[1, [2]]]})", p + "subtask[0]: invalid type: integer `1`, expected a string"},
      // The last of a repeated key counts, as in the value.
      {R"({"subtasks": "x", "subtasks": [)" + ok + "]}", "d|0.500000|0;"},
      {R"({"subtasks": [)" + ok + R"(], "subtasks": 1})", p + "missing or invalid 'subtasks' array"},
      {R"({"subtasks": [{"description": "d", "complexity": 7, "capabilities": [], "complexity": 0.25,
           "dependencies": [], "required_context_keys": []}]})", "d|0.250000|0;"},
      // Members are judged in key order: capabilities before description.
      {R"({"subtasks": [{"description": 1, "capabilities": 2, "complexity": 0.5, "dependencies": [],
           "required_context_keys": []}]})", p + "subtask[0]: invalid type: integer `2`, expected a sequence"},
      {R"({"subtasks": [{"description": 1, "complexity": 0.5, "dependencies": [], "required_context_keys": []}]})",
       p + "subtask[0]: invalid type: integer `1`, expected a string"},
      {R"({"subtasks": [{"capabilities": ["a", 5, {"x": [1]}], "description": "d"}]})",
       p + "subtask[0]: invalid type: integer `5`, expected a string"},
      // An earlier subtask's check comes before a later subtask's reading.
      {R"({"subtasks": [{"description": "d", "capabilities": [], "complexity": 0.5, "dependencies": [3],
           "required_context_keys": []}, 17, 18]})", p + "subtask[0]: dependency index 3 out of bounds (max 2)"},
      {R"({"subtasks": [)" + ok + R"(, 17, [[[]]]]})", p + "subtask[1]: invalid type: integer `17`, expected struct Subtask"},
      {R"({"subtasks": [["a", [], 0.5, [], [], "extra"]]})",
       p + "subtask[0]: invalid length 6, expected struct Subtask with 5 elements"},
      {R"({"subtasks": [["a", [], 0.5, [9223372036854775808], []]]})",
       p + "subtask[0]: invalid type: floating point `9.223372036854776e18`, expected u64"},
  };
  for (const auto& c : cases) {
    // Two results are nested here: the outer one fails with the codec's text on bad syntax, and
    // the inner one holds the subtasks or the shape error.
    auto r = read_decomposition_answer(c.text);
    EXPECT_EQ(r ? outcome(*r) : "syntax: " + r.error(), c.outcome) << c.text;
  }
}

TEST(ParseDiagnosis, ReadsWireNamesAndKeepsTheContext) {
  const std::string p = "structured output parsing failed after 0 retries: diagnosis: ";
  // Category and context are raw JSON, so rows can try other types; the remaining fields are
  // fixed.
  auto diag = [](std::string category, std::string context = "{}") {
    return "{\"category\": " + category + ", \"root_cause\": \"r\", \"suggested_strategy\": \"SKIP\", "
           "\"retryable\": true, \"context\": " + context + "}";
  };
  struct Case {
    std::string answer;
    std::string outcome;  // the category's wire name and the context's JSON, or the error
  };
  // A category may be a string or an object with that name as its single key and null as its
  // value. Names are case-sensitive. The context may be any JSON value, and an explicit null is
  // kept, but leaving the member out is an error.
  const std::vector<Case> cases = {
      {diag("\"TRANSIENT\""), "TRANSIENT {}"},
      {diag("{\"TRANSIENT\": null}"), "TRANSIENT {}"},
      {diag("\"CONFIGURATION\"", "\"text\""), "CONFIGURATION \"text\""},
      {diag("\"RESOURCE\"", "null"), "RESOURCE null"},
      {diag("\"transient\""), p + "unknown variant `transient`, expected one of `TRANSIENT`, `PERMANENT`, `RESOURCE`, "
                                  "`DEPENDENCY`, `CONFIGURATION`"},
      {diag("{\"TRANSIENT\": null, \"PERMANENT\": null}"), p + "invalid value: map, expected map with a single key"},
      {diag("{\"TRANSIENT\": 1}"), p + "invalid type: integer `1`, expected unit variant"},
      {R"(["DEPENDENCY", "r", "ABORT", false, {"a": 1}])", "DEPENDENCY {\"a\":1}"},
      {R"(["DEPENDENCY", "r", "ABORT", false])", p + "invalid length 4, expected struct Diagnosis with 5 elements"},
      {R"({"category": "PERMANENT", "root_cause": "r", "suggested_strategy": "ABORT", "retryable": true})",
       p + "missing field `context`"},
  };
  for (const auto& c : cases) {
    auto r = parse_diagnosis(json(c.answer));
    const std::string got =
        r ? std::string(wire_name(r->category)) + " " + core::json::write(r->context) : r.error().to_string();
    EXPECT_EQ(got, c.outcome) << c.answer;
  }
  // The table shows only category and context, so the other fields are checked here against the
  // fixed values from the helper.
  auto full = parse_diagnosis(json(diag("\"PERMANENT\"", "{\"node\": \"n\"}")));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->root_cause, "r");
  EXPECT_EQ(full->suggested_strategy, RecoveryStrategy::Skip);
  EXPECT_TRUE(full->retryable);
}

TEST(DesignedAgentSpecReader, ObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::string outcome;  // name/prompt/novel, or the error's start
  };
  // The two digits at the end are the capability and tool counts: 21 means two capabilities and
  // one tool. They run together, so rows should keep both below ten.
  auto shown = [](const Result<DesignedAgentSpec, std::string>& r) {
    if (!r) return r.error();
    return r->name + "/" + r->system_prompt.value_or("-") + "/" + (r->is_novel ? "novel" : "known") + "/" +
           std::to_string(r->capabilities.size()) + std::to_string(r->tool_ids.size());
  };
  // In the array form the sixth element, is_novel, may be left out and counts as false, but the
  // prompt's place must be filled, if only with null. A seventh element is reported as trailing
  // characters. A repeated member is an error here, whereas the decomposition reader lets the last
  // one win.
  const std::vector<Case> cases = {
      {R"({"tool_ids": ["t"], "name": "n", "capabilities": ["a", "b"], "description": "d"})", "n/-/known/21"},
      {R"(  {"name": "n", "description": "d", "capabilities": [], "tool_ids": [], "system_prompt": null,
             "is_novel": true, "extra": {"deep": [1]}}  )", "n/-/novel/00"},
      {R"({"name": "n", "description": "d", "capabilities": [], "tool_ids": [], "system_prompt": "p"})", "n/p/known/00"},
      {R"(["n", "d", ["c"], [], "p"])", "n/p/known/10"},
      {R"(["n", "d", [], [], null, true])", "n/-/novel/00"},
      {R"(["n", "d", [], []])", "invalid length 4, expected struct DesignedAgentSpec with 6 elements at line 1 column"},
      {R"(["n", "d", [], [], null, true, 1])", "trailing characters at line 1 column"},
      {R"({"name": "n", "description": "d", "capabilities": []})", "missing field `tool_ids` at line 1 column"},
      {R"({"name": "n", "name": "m", "description": "d", "capabilities": [], "tool_ids": []})",
       "duplicate field `name` at line 1 column"},
      {R"({"name": "n", "description": "d", "capabilities": [], "tool_ids": []} x)", "trailing characters at line 1"},
      {R"({"name": 1, "description": "d", "capabilities": [], "tool_ids": []})",
       "invalid type: integer `1`, expected a string at line 1 column"},
  };
  for (const auto& c : cases) {
    const std::string got = shown(read_designed_agent_spec(c.text));
    // Only the start is compared, because the errors end in a column number that the rows leave
    // out.
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.text << "\n  got: " << got;
  }
}

TEST(RecompositionReader, ReadsEveryActionKind) {
  // The replace_node action has a field ahead of its type, so the reader cannot rely on knowing
  // the kind first. In skip_node, capabilities is not a field of that kind, so its wrong type must
  // not cause an error.
  const std::string text = R"({"strategy": "RESTRUCTURE", "description": "fix", "actions": [
      {"type": "retry_node", "node_id": "node-1"},
      {"old_node_id": "node-2", "type": "replace_node", "new_description": "better", "new_capabilities": ["x"]},
      {"type": "skip_node", "node_id": "node-3", "reason": "optional", "capabilities": 5},
      {"type": "add_node", "description": "new", "capabilities": ["c"], "depends_on": ["node-0"]},
      {"type": "remove_node", "node_id": "node-4"},
      {"type": "abort_plan", "reason": "hopeless"}]})";
  auto r = read_recomposition_result(text);
  ASSERT_TRUE(r) << r.error();
  using A = RecompositionAction;
  // The actions must come back in the order of the text, each as the record for its own kind.
  const RecompositionResult expected{
      RecoveryStrategy::Restructure,
      "fix",
      {{A::RetryNode{"node-1"}},
       {A::ReplaceNode{"node-2", "better", {"x"}}},
       {A::SkipNode{"node-3", "optional"}},
       {A::AddNode{"new", {"c"}, {"node-0"}}},
       {A::RemoveNode{"node-4"}},
       {A::AbortPlan{"hopeless"}}}};
  EXPECT_EQ(*r, expected);
}

TEST(RecompositionAnswer, ActionsInTheirPositionalForm) {
  // The type first, then the fields in order; the same records as the tagged objects give.
  const char* text = R"(["RESTRUCTURE", "fix", [
      ["retry_node", "node-1"], ["replace_node", "node-2", "better", ["x"]], ["skip_node", "node-3", "optional"],
      [ "add_node" , "new", ["c"], ["node-0"] ], ["remove_node", "node-4"], ["abort_plan", "hopeless"]]])";
  auto r = read_recomposition_result(text);
  ASSERT_TRUE(r) << r.error();
  using A = RecompositionAction;
  const RecompositionResult expected{
      RecoveryStrategy::Restructure,
      "fix",
      {{A::RetryNode{"node-1"}},
       {A::ReplaceNode{"node-2", "better", {"x"}}},
       {A::SkipNode{"node-3", "optional"}},
       {A::AddNode{"new", {"c"}, {"node-0"}}},
       {A::RemoveNode{"node-4"}},
       {A::AbortPlan{"hopeless"}}}};
  EXPECT_EQ(*r, expected);
  // A single action can also be read by itself, without the surrounding answer.
  auto one = read_recomposition_action(R"(["retry_node","a"])");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, (A{A::RetryNode{"a"}}));
}

TEST(OrchestrationDecision, Displays) {
  EXPECT_EQ(OrchestrationDecision::decomposition(3).to_string(), "Decomposition: split objective into 3 subtasks");
  // The flag tells a novel specification from a matched one.
  EXPECT_EQ(OrchestrationDecision::design(false, "parse CSV").to_string(),
            "Design: matched agent-spec for \"parse CSV\"");
  // Quotes in the description are copied as they are, not escaped, so this text is for reading and
  // not for parsing.
  EXPECT_EQ(OrchestrationDecision::design(true, "say \"hi\"").to_string(), "Design: novel agent-spec for \"say \"hi\"\"");
  EXPECT_EQ(OrchestrationDecision::recomposition("Replace", 2).to_string(),
            "Recomposition: chose Replace strategy (2 actions)");
  EXPECT_EQ(OrchestrationDecision::context_injection("Semantic", 4).to_string(),
            "ContextInjection: Semantic selected 4 keys");
  EXPECT_EQ(OrchestrationDecision::escalation("Retry").to_string(), "Escalation: action=Retry");
}

TEST(PlanningNames, WireAndDisplayNames) {
  // Two spellings exist: wire names are the upper-case words used in the JSON answers, display
  // names the capitalised words for messages. Edge types use lower case with underscores on the
  // wire.
  EXPECT_EQ(wire_name(DiagnosisCategory::Configuration), "CONFIGURATION");
  EXPECT_EQ(display_name(DiagnosisCategory::Dependency), "Dependency");
  EXPECT_EQ(wire_name(RecoveryStrategy::Restructure), "RESTRUCTURE");
  EXPECT_EQ(display_name(RecoveryStrategy::Abort), "Abort");
  EXPECT_EQ(edge_type_name(EdgeType::CompletionDependency), "completion_dependency");
}

TEST(ComposedPlanJson, LeavesTheSpecificationOut) {
  // One node has a specification and the other none, yet both must be written with the same four
  // members. Only the first node's specification is dropped; its id, description, index and
  // optional flag remain.
  ComposedPlan plan{"p",
                    {{"node-0", "a", DesignedAgentSpec{"x", "y", {}, {}, std::nullopt, true}, 0, false},
                     {"node-1", "b", std::nullopt, 1, true}},
                    {{"node-0", "node-1", EdgeType::CompletionDependency}}};
  EXPECT_EQ(core::json::write(composed_plan_json(plan)),
            R"({"edges":[{"edge_type":"completion_dependency","from":"node-0","to":"node-1"}],"name":"p","nodes":)"
            R"([{"description":"a","node_id":"node-0","optional":false,"subtask_index":0},{"description":"b",)"
            R"("node_id":"node-1","optional":true,"subtask_index":1}]})");
}

}  // namespace
}  // namespace quorvel::tamrix::planning

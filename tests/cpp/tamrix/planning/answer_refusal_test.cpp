// Malformed answers, one table per reader: every JSON value of kValues put
// in each slot of a valid answer. A slot's refusal text is its own unless
// the value is one of the slot's exceptions (accepted, or refused another
// way). Every answer is read; none may crash or pass unnoticed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "common/float_text.hpp"
#include "core/value/json.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace quorvel::tamrix::planning {
namespace {

// The json text is both what gets pasted into an answer and the key looked up in a slot's
// exceptions. Exceptions must therefore spell it exactly as the sample does: "1e3" is found,
// "1000" is not.
struct Sample {
  std::string json;
  std::string found;       // as the value readers describe it
  std::string text_found;  // as the text readers do
};

// Uses the library's own float writer, so large values are expected in whatever spelling that
// writer gives them.
std::string float_found(double d) {
  std::string out = "floating point `";
  core::json::write_float(out, d);
  return out + "`";
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    // Covers each JSON kind and the edges of the number types. 9223372036854775807, the largest
    // signed 64-bit value, is still an integer, while 18446744073709551616 is one more than an
    // unsigned 64-bit integer can hold and is described as floating point. Negative zero keeps its
    // sign. In the escaped string sample the accented letter is shown decoded, but the line feed
    // is shown as a backslash and an n.
    std::vector<Sample> s = {
        {"null", "null", ""},
        {"true", "boolean `true`", ""},
        {"false", "boolean `false`", ""},
        {"0", "integer `0`", ""},
        {"7", "integer `7`", ""},
        {"-3", "integer `-3`", ""},
        {"9223372036854775807", "integer `9223372036854775807`", ""},
        {"18446744073709551616", float_found(18446744073709551616.0), ""},
        {"2.5", "floating point `2.5`", ""},
        {"-0.0", "floating point `-0.0`", ""},
        {"1e3", float_found(1000.0), ""},
        {"\"\"", "string \"\"", ""},
        {"\"s\"", "string \"s\"", ""},
        {"\"\\u00e9\\n\"", "string \"\xC3\xA9\\n\"", ""},
        {"[]", "sequence", ""},
        {"[1]", "sequence", ""},
        {"{}", "map", ""},
        {"{\"a\": 1}", "map", ""},
    };
    for (auto& v : s) {
      // An empty text_found means that text readers describe the value in the same words as value
      // readers. No entry above sets its own, so both columns are equal until one does.
      if (v.text_found.empty()) v.text_found = v.found;
    }
    return s;
  }();
  return all;
}

// Serves both as the result of a successful read and as the table entry for an accepted value, so
// check_table can compare plain strings.
constexpr const char* kOk = "ok";

// One slot of an answer: the answer with `v` in it, the expected word of the
// slot's invalid-type refusal, and what other values give instead.
struct Slot {
  // Only labels failure messages; the tables are not looked up by it.
  std::string name;
  // Takes JSON text and returns a whole answer with that text in the slot, the other members being
  // valid, so a refusal can be laid to this one value.
  std::function<std::string(const std::string&)> answer;
  // Left empty where no single type word fits. Such a slot needs an exception for every sample, or
  // check_table would look for a message that ends in "expected ".
  std::string expected;
  std::map<std::string, std::string> exceptions;
};

std::string invalid(const std::string& found, const std::string& expected) {
  return "invalid type: " + found + ", expected " + expected;
}

// Runs every sample through every slot; `read` gives "ok" or the error
// text; `prefix` leads every refusal. Text readers end theirs with a
// position, so only the start is compared there.
int check_table(const std::vector<Slot>& slots, const std::function<std::string(const std::string&)>& read,
                const std::string& prefix, bool positioned) {
  // Counts the refusals that the tables expect, not those seen. Callers demand a minimum, so a
  // table that had come to accept nearly everything would fail.
  int refused = 0;
  for (const Slot& slot : slots) {
    for (const Sample& v : samples()) {
      const std::string answer = slot.answer(v.json);
      const auto it = slot.exceptions.find(v.json);
      // An exception wins over the slot's general refusal. For example, "[1]" in a list of strings
      // is a valid sequence, so the complaint is about its element and not about the list.
      const std::string expected =
          it != slot.exceptions.end() ? it->second : invalid(positioned ? v.text_found : v.found, slot.expected);
      const std::string got = read(answer);
      if (expected == kOk) {
        EXPECT_EQ(got, kOk) << slot.name << ": " << answer;
        continue;
      }
      ++refused;
      if (positioned) {
        // Requiring " at line " straight after the expected text pins the end of the message, so a
        // longer or different wording does not pass as a mere prefix match.
        EXPECT_TRUE(got.starts_with(prefix + expected + " at line ")) << slot.name << ": " << answer << "\n  got: " << got;
      } else {
        EXPECT_EQ(got, prefix + expected) << slot.name << ": " << answer;
      }
    }
  }
  return refused;
}

// Text readers return a plain string as their error, while value readers return an object with
// to_string. The branch has to be if constexpr, because a std::string has no to_string and the
// unused branch would not compile.
template <class R>
std::string ok_or_error(const R& r) {
  if (r) return kOk;
  if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, std::string>) return r.error();
  else return r.error().to_string();
}

// For slots that take any string, the empty one included. Slots that refuse "" or check the word
// list their own exceptions instead.
const std::map<std::string, std::string> kStringsOk = {{"\"\"", kOk}, {"\"s\"", kOk}, {"\"\\u00e9\\n\"", kOk}};

TEST(AnswerRefusals, Decomposition) {
  // Each argument is JSON text and not a value, so a string has to bring its own quotes, as in
  // "\"d\"".
  auto subtask = [](std::string d, std::string c, std::string x, std::string deps, std::string k) {
    return "{\"subtasks\": [{\"description\": " + d + ", \"capabilities\": " + c + ", \"complexity\": " + x +
           ", \"dependencies\": " + deps + ", \"required_context_keys\": " + k + "}]}";
  };
  // Integers are accepted where f64 is wanted and are judged by range after conversion, so 7 gets
  // this message and not an invalid type. The largest signed 64-bit sample is likewise compared as
  // a double, which rounds it up by one. Negative zero passes, since it equals 0.0.
  auto cx = [](double c) { return "complexity " + common::shortest_float(c) + " not in [0.0, 1.0]"; };
  // Every answer here holds a single subtask, so element errors name index 0, and 0 is also the
  // only dependency index within bounds.
  const std::string one = "subtask[0]: ";
  // The order matters: the loop below picks "subtasks" and "answer" by their positions 9 and 10,
  // so a slot added before them shifts both. For "dependency", -3 is an invalid value and not an
  // invalid type, because it is an integer that merely cannot be unsigned.
  std::vector<Slot> slots = {
      {"description", [&](auto v) { return subtask(v, "[]", "0.5", "[]", "[]"); }, "a string",
       {{"\"\"", one + "empty description"}, {"\"s\"", kOk}, {"\"\\u00e9\\n\"", kOk}}},
      {"capabilities", [&](auto v) { return subtask("\"d\"", v, "0.5", "[]", "[]"); }, "a sequence",
       {{"[]", kOk}, {"[1]", one + invalid("integer `1`", "a string")}}},
      {"capability", [&](auto v) { return subtask("\"d\"", "[" + v + "]", "0.5", "[]", "[]"); }, "a string", kStringsOk},
      {"complexity", [&](auto v) { return subtask("\"d\"", "[]", v, "[]", "[]"); }, "f64",
       {{"0", kOk},
        {"-0.0", kOk},
        {"7", one + cx(7)},
        {"-3", one + cx(-3)},
        {"9223372036854775807", one + cx(9223372036854775807.0)},
        {"18446744073709551616", one + cx(18446744073709551616.0)},
        {"2.5", one + cx(2.5)},
        {"1e3", one + cx(1000)}}},
      {"dependencies", [&](auto v) { return subtask("\"d\"", "[]", "0.5", v, "[]"); }, "a sequence",
       {{"[]", kOk}, {"[1]", one + "dependency index 1 out of bounds (max 0)"}}},
      {"dependency", [&](auto v) { return subtask("\"d\"", "[]", "0.5", "[" + v + "]", "[]"); }, "u64",
       {{"0", kOk},
        {"7", one + "dependency index 7 out of bounds (max 0)"},
        {"9223372036854775807", one + "dependency index 9223372036854775807 out of bounds (max 0)"},
        {"-3", one + "invalid value: integer `-3`, expected u64"}}},
      {"required_context_keys", [&](auto v) { return subtask("\"d\"", "[]", "0.5", "[]", v); }, "a sequence",
       {{"[]", kOk}, {"[1]", one + invalid("integer `1`", "a string")}}},
      {"context key", [&](auto v) { return subtask("\"d\"", "[]", "0.5", "[]", "[" + v + "]"); }, "a string",
       kStringsOk},
      {"subtask", [](auto v) { return "{\"subtasks\": [" + v + "]}"; }, "struct Subtask",
       {{"[]", one + "invalid length 0, expected struct Subtask with 5 elements"},
        {"[1]", one + invalid("integer `1`", "a string")},
        {"{}", one + "missing field `description`"},
        {"{\"a\": 1}", one + "missing field `description`"}}},
      {"subtasks", [](auto v) { return "{\"subtasks\": " + v + "}"; }, "",
       {{"[]", "subtasks array is empty"}, {"[1]", one + invalid("integer `1`", "struct Subtask")}}},
      {"answer", [](auto v) { return v; }, "", {}},
  };
  // The prefix of each message is the element's; the expected word fills
  // the slot's own refusal, which for these two is the one fixed text.
  for (Slot* s : {&slots[9], &slots[10]}) {
    for (const Sample& v : samples()) {
      // Exceptions given in the table stay. An empty "subtasks" list keeps its own message, and a
      // list holding 1 is refused for its element, while null or a map gets this fixed text.
      if (!s->exceptions.count(v.json)) s->exceptions[v.json] = "missing or invalid 'subtasks' array";
    }
  }
  for (Slot& s : slots) {
    // The two slots with no expected word were filled above. Their messages concern the whole
    // answer and carry no "subtask[0]: ".
    if (s.expected.empty()) continue;
    for (const Sample& v : samples()) {
      // check_table adds only the prefix common to all messages, so the element's own prefix has
      // to be written into each entry. After this loop each sample has an entry in each slot, and
      // the general refusal is not used for this table.
      if (!s.exceptions.count(v.json)) s.exceptions[v.json] = one + invalid(v.found, s.expected);
    }
  }
  // The text is parsed to a JSON value first, so the reader has no positions to report and
  // messages are compared whole.
  const int refused = check_table(
      slots, [](const std::string& a) { return ok_or_error(parse_decomposition(*core::json::read(a))); },
      "structured output parsing failed after 0 retries: ", false);
  // 11 slots times 18 samples make 198 answers, of which 14 are accepted, so 184 refusals are
  // expected.
  EXPECT_GE(refused, 100);
}

TEST(AnswerRefusals, Diagnosis) {
  // The parameters follow the order of the members, which is also the order in which an array
  // answer is read.
  auto diag = [](std::string c, std::string r, std::string s, std::string b, std::string x) {
    return "{\"category\": " + c + ", \"root_cause\": " + r + ", \"suggested_strategy\": " + s +
           ", \"retryable\": " + b + ", \"context\": " + x + "}";
  };
  // The name is pasted in raw: a line feed in it stays a real line feed here, unlike in the
  // invalid-type messages, which show it escaped.
  auto unknown_category = [](std::string name) {
    return "unknown variant `" + name + "`, expected one of `TRANSIENT`, `PERMANENT`, `RESOURCE`, `DEPENDENCY`, "
           "`CONFIGURATION`";
  };
  auto unknown_strategy = [](std::string name) {
    return "unknown variant `" + name + "`, expected one of `RETRY`, `REPLACE`, `SKIP`, `RESTRUCTURE`, `ABORT`";
  };
  // An enum may come as a string or as a map with one key, the variant's name. A map without a key
  // therefore gets this message, while {"a": 1} is refused for the key "a" before its value
  // matters.
  const std::string single = "invalid value: map, expected map with a single key";
  // The "value" slots use the map form of an enum, where only null may follow the variant's name.
  // An answer may also be an array read by position: "[]" is too short, while "[1]" already fails
  // on its first element, which is taken as the category.
  const std::vector<Slot> slots = {
      {"category", [&](auto v) { return diag(v, "\"r\"", "\"RETRY\"", "true", "{}"); }, "string or map",
       {{"\"\"", unknown_category("")}, {"\"s\"", unknown_category("s")}, {"\"\\u00e9\\n\"", unknown_category("\xC3\xA9\n")},
        {"{}", single}, {"{\"a\": 1}", unknown_category("a")}}},
      {"category value", [&](auto v) { return diag("{\"RESOURCE\": " + v + "}", "\"r\"", "\"RETRY\"", "true", "{}"); },
       "unit variant", {{"null", kOk}}},
      {"root_cause", [&](auto v) { return diag("\"RESOURCE\"", v, "\"RETRY\"", "true", "{}"); }, "a string",
       kStringsOk},
      {"suggested_strategy", [&](auto v) { return diag("\"RESOURCE\"", "\"r\"", v, "true", "{}"); }, "string or map",
       {{"\"\"", unknown_strategy("")}, {"\"s\"", unknown_strategy("s")}, {"\"\\u00e9\\n\"", unknown_strategy("\xC3\xA9\n")},
        {"{}", single}, {"{\"a\": 1}", unknown_strategy("a")}}},
      {"strategy value", [&](auto v) { return diag("\"RESOURCE\"", "\"r\"", "{\"ABORT\": " + v + "}", "true", "{}"); },
       "unit variant", {{"null", kOk}}},
      {"retryable", [&](auto v) { return diag("\"RESOURCE\"", "\"r\"", "\"RETRY\"", v, "{}"); }, "a boolean",
       {{"true", kOk}, {"false", kOk}}},
      {"answer", [](auto v) { return v; }, "struct Diagnosis",
       {{"[]", "invalid length 0, expected struct Diagnosis with 5 elements"},
        {"[1]", invalid("integer `1`", "string or map")},
        {"{}", "missing field `category`"},
        {"{\"a\": 1}", "missing field `category`"}}},
  };
  const int refused = check_table(
      slots, [](const std::string& a) { return ok_or_error(parse_diagnosis(*core::json::read(a))); },
      "structured output parsing failed after 0 retries: diagnosis: ", false);
  // 7 slots times 18 samples make 126 answers, of which 7 are accepted, which leaves 119 refusals.
  EXPECT_GE(refused, 100);
  // Any context is kept as given.
  for (const Sample& v : samples()) {
    auto r = parse_diagnosis(*core::json::read(diag("\"RESOURCE\"", "\"r\"", "\"RETRY\"", "true", v.json)));
    ASSERT_TRUE(r) << v.json;
    // Compared with the sample parsed on its own, so a context that was converted or defaulted on
    // the way, such as null turned into an empty map, would show.
    EXPECT_EQ(r->context, *core::json::read(v.json)) << v.json;
  }
}

std::vector<std::string> duplicated(const std::vector<std::string>& members) {
  // Each member given twice, in an otherwise valid object.
  std::vector<std::string> out;
  // Returns one text per member. For members a and b the results are {a, a, b} and {a, b, b}.
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::string text = "{";
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (j > 0) text += ", ";
      text += members[j];
      // The copy follows its original directly, so the repeat is met before any later member is
      // read.
      if (j == i) text += ", " + members[j];
    }
    out.push_back(text + "}");
  }
  return out;
}

TEST(AnswerRefusals, DesignedAgentSpec) {
  auto spec = [](std::string n, std::string d, std::string c, std::string t, std::string p, std::string b) {
    return "{\"name\": " + n + ", \"description\": " + d + ", \"capabilities\": " + c + ", \"tool_ids\": " + t +
           ", \"system_prompt\": " + p + ", \"is_novel\": " + b + "}";
  };
  // system_prompt is the only member here that also takes null. The last slot puts each sample
  // behind a complete object, so even valid JSON there has to be refused.
  const std::vector<Slot> slots = {
      {"name", [&](auto v) { return spec(v, "\"d\"", "[]", "[]", "null", "true"); }, "a string", kStringsOk},
      {"description", [&](auto v) { return spec("\"n\"", v, "[]", "[]", "null", "true"); }, "a string", kStringsOk},
      {"capabilities", [&](auto v) { return spec("\"n\"", "\"d\"", v, "[]", "null", "true"); }, "a sequence",
       {{"[]", kOk}, {"[1]", invalid("integer `1`", "a string")}}},
      {"tool id", [&](auto v) { return spec("\"n\"", "\"d\"", "[]", "[" + v + "]", "null", "true"); }, "a string",
       kStringsOk},
      {"system_prompt", [&](auto v) { return spec("\"n\"", "\"d\"", "[]", "[]", v, "true"); }, "a string",
       {{"null", kOk}, {"\"\"", kOk}, {"\"s\"", kOk}, {"\"\\u00e9\\n\"", kOk}}},
      {"is_novel", [&](auto v) { return spec("\"n\"", "\"d\"", "[]", "[]", "null", v); }, "a boolean",
       {{"true", kOk}, {"false", kOk}}},
      {"answer", [](auto v) { return v; }, "struct DesignedAgentSpec",
       {{"[]", "invalid length 0, expected struct DesignedAgentSpec with 6 elements"},
        {"[1]", invalid("integer `1`", "a string")},
        {"{}", "missing field `name`"},
        {"{\"a\": 1}", "missing field `name`"}}},
      {"after the value", [&](auto v) { return spec("\"n\"", "\"d\"", "[]", "[]", "null", "true") + " " + v; }, "",
       {}},
  };
  // A copy, because the table above is const. The slot filled in next is found by being last, so
  // new slots belong before it.
  std::vector<Slot> all = slots;
  for (const Sample& v : samples()) all.back().exceptions[v.json] = "trailing characters";
  // These messages have no common prefix, but each ends with a position, since this reader works
  // on the text itself.
  const int refused = check_table(
      all, [](const std::string& a) { return ok_or_error(read_designed_agent_spec(a)); }, "", true);
  // 8 slots times 18 samples make 144 answers, of which 16 are accepted, which leaves 128
  // refusals.
  EXPECT_GE(refused, 100);
  // Repeats can only be tested on text, and the index ties each result to the entry in names, so
  // both lists must keep the same order.
  const auto twice = duplicated({"\"name\": \"n\"", "\"description\": \"d\"", "\"capabilities\": []",
                                 "\"tool_ids\": []", "\"system_prompt\": null", "\"is_novel\": false"});
  const char* names[] = {"name", "description", "capabilities", "tool_ids", "system_prompt", "is_novel"};
  for (std::size_t i = 0; i < twice.size(); ++i) {
    auto r = read_designed_agent_spec(twice[i]);
    ASSERT_FALSE(r) << twice[i];
    // Each text is a single line, so the line number is fixed. The column after it is left open.
    EXPECT_TRUE(r.error().starts_with("duplicate field `" + std::string(names[i]) + "` at line 1")) << r.error();
  }
}

TEST(AnswerRefusals, Recomposition) {
  auto result = [](std::string s, std::string d, std::string a) {
    return "{\"strategy\": " + s + ", \"description\": " + d + ", \"actions\": " + a + "}";
  };
  // Wraps one action in an otherwise valid result, so any refusal comes from that action.
  auto actions = [&](std::string one) { return result("\"SKIP\"", "\"d\"", "[" + one + "]"); };
  auto unknown_strategy = [](std::string name) {
    return "unknown variant `" + name + "`, expected one of `RETRY`, `REPLACE`, `SKIP`, `RESTRUCTURE`, `ABORT`";
  };
  auto unknown_action = [](std::string name) {
    return "unknown variant `" + name + "`, expected one of `retry_node`, `replace_node`, `skip_node`, `add_node`, "
           "`remove_node`, `abort_plan`";
  };
  // An action is a map whose "type" member says which other members are read, or an array whose
  // first element plays that part. Hence "[]" lacks its type, and "[1]" has one that is not a
  // string.
  const std::string tagged = "internally tagged enum RecompositionAction";
  const std::string single = "invalid value: map, expected map with a single key";
  // In "action type" and "retry node_id" the node_id stands before the type, so the reader has to
  // hold members back until it knows the kind. The last slot gives remove_node a "reason", which
  // that kind does not read, so each sample is accepted there.
  std::vector<Slot> slots = {
      {"strategy", [&](auto v) { return result(v, "\"d\"", "[]"); }, "string or map",
       {{"\"\"", unknown_strategy("")}, {"\"s\"", unknown_strategy("s")},
        {"\"\\u00e9\\n\"", unknown_strategy("\xC3\xA9\n")}, {"{}", single}, {"{\"a\": 1}", unknown_strategy("a")}}},
      {"description", [&](auto v) { return result("\"SKIP\"", v, "[]"); }, "a string", kStringsOk},
      {"actions", [&](auto v) { return result("\"SKIP\"", "\"d\"", v); }, "a sequence",
       {{"[]", kOk}, {"[1]", invalid("integer `1`", tagged)}}},
      {"action", [&](auto v) { return actions(v); }, tagged,
       {{"{}", "missing field `type`"}, {"{\"a\": 1}", "missing field `type`"}, {"[]", "missing field `type`"},
        {"[1]", invalid("integer `1`", "a string")}}},
      {"action type", [&](auto v) { return actions("{\"node_id\": \"n\", \"type\": " + v + "}"); }, "a string",
       {{"\"\"", unknown_action("")}, {"\"s\"", unknown_action("s")}, {"\"\\u00e9\\n\"", unknown_action("\xC3\xA9\n")}}},
      {"retry node_id", [&](auto v) { return actions("{\"node_id\": " + v + ", \"type\": \"retry_node\"}"); },
       "a string", kStringsOk},
      {"replace capabilities",
       [&](auto v) {
         return actions("{\"type\": \"replace_node\", \"old_node_id\": \"o\", \"new_description\": \"n\", "
                        "\"new_capabilities\": " + v + "}");
       },
       "a sequence", {{"[]", kOk}, {"[1]", invalid("integer `1`", "a string")}}},
      {"skip reason", [&](auto v) { return actions("{\"type\": \"skip_node\", \"node_id\": \"n\", \"reason\": " + v + "}"); },
       "a string", kStringsOk},
      {"a member no kind reads", [&](auto v) { return actions("{\"type\": \"remove_node\", \"node_id\": \"n\", \"reason\": " + v + "}"); },
       "", {}},
  };
  // Overwrites nothing, as the last slot starts without exceptions. A slot added after it would be
  // filled with "ok" in its place.
  for (const Sample& v : samples()) slots.back().exceptions[v.json] = kOk;
  const int refused = check_table(
      slots, [](const std::string& a) { return ok_or_error(read_recomposition_result(a)); }, "", true);
  // 9 slots times 18 samples make 162 answers. 29 are accepted, 18 of them by the last slot alone,
  // which leaves 133 refusals.
  EXPECT_GE(refused, 100);

  struct Case {
    std::string text;
    std::string error;
  };
  // Faults that a single value in a slot cannot produce: missing or repeated members, text after
  // the end, and arrays of the wrong length. For an action given as an array, the length in the
  // message leaves out the type, so ["skip_node", "n"] has length 1 where 2 are expected, and
  // ["abort_plan", "r", "extra"] has 2 where 1 is. A whole result given as an array has no type,
  // so all its elements count.
  const std::vector<Case> cases = {
      {actions(R"({"type": "retry_node"})"), "missing field `node_id`"},
      {actions(R"({"type": "replace_node", "old_node_id": "o", "new_description": "n"})"),
       "missing field `new_capabilities`"},
      {actions(R"({"type": "add_node", "description": "d", "capabilities": []})"), "missing field `depends_on`"},
      {actions(R"({"type": "abort_plan"})"), "missing field `reason`"},
      {actions(R"({"type": "retry_node", "type": "retry_node", "node_id": "n"})"), "duplicate field `type`"},
      {actions(R"({"type": "retry_node", "node_id": "n", "node_id": "m"})"), "duplicate field `node_id`"},
      {result("\"SKIP\"", "\"d\"", "[]") + "]", "trailing characters"},
      {R"({"strategy": "SKIP", "description": "d", "actions": [], "strategy": "RETRY"})", "duplicate field `strategy`"},
      {R"({"strategy": "SKIP", "description": "d"})", "missing field `actions`"},
      {R"(["SKIP", "d"])", "invalid length 2, expected struct RecompositionResult with 3 elements"},
      {R"({"strategy": {"SKIP": 1}, "description": "d", "actions": []})", "invalid type: integer `1`, expected unit variant"},
      {actions(R"(["skip_node", "n"])"),
       "invalid length 1, expected struct variant RecompositionAction::SkipNode with 2 elements"},
      {actions(R"(["retry_node"])"),
       "invalid length 0, expected struct variant RecompositionAction::RetryNode with 1 element"},
      {actions(R"(["abort_plan", "r", "extra"])"),
       "invalid length 2, expected struct variant RecompositionAction::AbortPlan with 1 element"},
      {actions(R"(["add_node", "d", [], [1]])"), "invalid type: integer `1`, expected a string"},
      {actions(R"(["retry", "n"])"),
       "unknown variant `retry`, expected one of `retry_node`, `replace_node`, `skip_node`, `add_node`, "
       "`remove_node`, `abort_plan`"},
  };
  for (const auto& c : cases) {
    auto r = read_recomposition_result(c.text);
    // Stops at the first text that is wrongly accepted, because error() is read next and exists
    // only for a refusal.
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error + " at line ")) << c.text << "\n  got: " << r.error();
  }
}

}  // namespace
}  // namespace quorvel::tamrix::planning

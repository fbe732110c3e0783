/*
 * Pins the JSON form of checkpoints, conversation turns and tool-call records character by
 * character, along with the exact error texts for refused input. Checkpoints go through from_json
 * and to_json, while the smaller records go through free read and write functions, which
 * record_error and written wrap. Expected texts are spelled out in full, so a change in member
 * order, indentation, null handling or error position shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "tamrix/agent/tool_call_json.hpp"
#include "tamrix/checkpoint/agent_checkpoint.hpp"

namespace quorvel::tamrix {
namespace {

namespace json = core::json;

// The error text of reading `text` as a checkpoint, or "ok".
std::string checkpoint_error(std::string_view text) {
  auto c = AgentCheckpoint::from_json(text);
  return c ? std::string("ok") : c.error().to_string();
}

// T appears only in the result of the read, so callers must name it; the reader function is
// deduced.
template <class T, class Read>
std::string record_error(std::string_view text, Read read) {
  auto got = json::read_document<T>(text, read);
  return got ? std::string("ok") : got.error().to_string();
}

// Gives the indented text of one record on its own, without a checkpoint around it.
template <class T, class Write>
std::string written(const T& record, Write write) {
  std::string out;
  json::PrettyWriter w(out);
  write(w, record);
  return out;
}

// Holds the eight required members and none of the four optional ones. The line break is part of
// the text: the refusal cases below count their lines and columns from it.
constexpr const char* kMinimal = R"({"checkpoint_id":"c1","agent_name":"a","model":"m","conversation":[],
  "memory_snapshot":null,"tool_state":null,"created_at":"t","metadata":{}})";

TEST(AgentCheckpointJson, FreshCheckpointWritesAllTwelveMembers) {
  AgentCheckpoint c = AgentCheckpoint::create("planner", "gpt-4o");
  ASSERT_EQ(c.checkpoint_id.size(), 36u);
  // In the 36-character form of a UUID, index 14 is the first digit of the third group, which
  // holds the version.
  EXPECT_EQ(c.checkpoint_id[14], '4');
  // The creation time is kept as text with a numeric offset, unlike turn timestamps, which are
  // written with a Z.
  EXPECT_EQ(c.created_at.substr(c.created_at.size() - 6), "+00:00");
  ASSERT_TRUE(common::time::UtcDateTime::parse_rfc3339(c.created_at));
  // The id and the creation time differ on each run, so they are spliced in from the record; the
  // rest is fixed text.
  const std::string expected = "{\n  \"checkpoint_id\": \"" + c.checkpoint_id +
                               "\",\n  \"agent_name\": \"planner\",\n  \"model\": \"gpt-4o\",\n"
                               "  \"conversation\": [],\n  \"memory_snapshot\": null,\n  \"tool_state\": null,\n"
                               "  \"created_at\": \"" + c.created_at +
                               "\",\n  \"metadata\": {},\n  \"parent_checkpoint_id\": null,\n"
                               "  \"pending_actions\": [],\n  \"completed_actions\": [],\n"
                               "  \"workflow_state\": null\n}";
  EXPECT_EQ(c.to_json(), expected);
  auto back = AgentCheckpoint::from_json(c.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(AgentCheckpointJson, FullCheckpointRoundTripsFieldByField) {
  AgentCheckpoint c = AgentCheckpoint::create("a", "m");
  llm::ConversationTurn turn;
  turn.role = llm::MessageRole::Assistant;
  turn.content = "calling";
  // The last argument is in nanoseconds: 1500 of them are not a whole number of microseconds, so
  // the text below needs all nine digits, .000001500.
  turn.timestamp = *common::time::UtcDateTime::from_civil(2024, 5, 1, 10, 0, 0, 1500);
  core::ValueMap args;
  args.insert("q", core::Value("x"));
  // One call with its result and one still without, so both states of the optional go through the
  // writer and the reader.
  turn.tool_calls = std::vector<llm::ToolCallRecord>{
      {{"c1", "search", core::Value(args)}, llm::ToolResult{"c1", "search", core::Value(std::int64_t{3}), false}},
      {{"c2", "search", core::Value()}, std::nullopt}};
  turn.tool_results = std::vector<llm::ToolResult>{{"c1", "search", core::Value("three"), true}};
  // The same turn twice, so that an array of more than one turn is written and read.
  c.conversation = {turn, turn};
  c.memory_snapshot = core::Value(2.5);
  c.parent_checkpoint_id = "p";
  c.pending_actions = {core::Value("next")};
  c.completed_actions = {core::Value(std::int64_t{1}), core::Value(true)};
  // An empty map must come back as a map and not as null, which is how an unset state is written.
  c.workflow_state = core::Value(core::ValueMap());
  const std::string text = c.to_json();
  EXPECT_NE(text.find("\"timestamp\": \"2024-05-01T10:00:00.000001500Z\""), std::string::npos) << text;
  auto back = AgentCheckpoint::from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

// The four members missing from the input do not all become null: the parent id and the workflow
// state do, but the two action lists read as empty and are written as [].
TEST(AgentCheckpointJson, AbsentOptionalsReadAsNoneAndWriteAsNull) {
  auto c = AgentCheckpoint::from_json(kMinimal);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->to_json(),
            "{\n  \"checkpoint_id\": \"c1\",\n  \"agent_name\": \"a\",\n  \"model\": \"m\",\n"
            "  \"conversation\": [],\n  \"memory_snapshot\": null,\n  \"tool_state\": null,\n"
            "  \"created_at\": \"t\",\n  \"metadata\": {},\n  \"parent_checkpoint_id\": null,\n"
            "  \"pending_actions\": [],\n  \"completed_actions\": [],\n  \"workflow_state\": null\n}");
}

TEST(AgentCheckpointJson, FreeFormValuesAreSortedAndUnknownMembersDropped) {
  // The large number does not fit a signed 64-bit integer, so it comes back as a double,
  // 1.8446744073709552e19. Inside metadata the later "a" wins, giving 3, and the keys are sorted.
  // The creation time is not parsed, so any text passes.
  auto c = AgentCheckpoint::from_json(
      R"({"extra":{"deep":[1,{"x":2}]},"checkpoint_id":"c1","agent_name":"a","model":"m","conversation":[],
          "memory_snapshot":18446744073709551615,"tool_state":-5,"created_at":"not a date",
          "metadata":{"b":1,"a":2,"a":3},"workflow_state":null,"parent_checkpoint_id":null})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->to_json(),
            "{\n  \"checkpoint_id\": \"c1\",\n  \"agent_name\": \"a\",\n  \"model\": \"m\",\n"
            "  \"conversation\": [],\n  \"memory_snapshot\": 1.8446744073709552e19,\n  \"tool_state\": -5,\n"
            "  \"created_at\": \"not a date\",\n  \"metadata\": {\n    \"a\": 3,\n    \"b\": 1\n  },\n"
            "  \"parent_checkpoint_id\": null,\n  \"pending_actions\": [],\n  \"completed_actions\": [],\n"
            "  \"workflow_state\": null\n}");
}

TEST(AgentCheckpointJson, TurnTimestampsAreWrittenInUtc) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Offsets are folded into UTC, which can move the date: 23:30 at -01:00 on 31 December becomes
  // 00:30 on 1 January of the next year. Fractions are written with no digits, three or six here,
  // the shortest group that holds them, so .5 becomes .500.
  const Case cases[] = {
      {"2024-01-01T02:00:00+02:00", "2024-01-01T00:00:00Z"},
      {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.500Z"},
      {"2024-05-01T10:00:00.000001Z", "2024-05-01T10:00:00.000001Z"},
      {"2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00Z"},
  };
  for (const Case& k : cases) {
    const std::string text = std::string(R"({"role":"user","content":"hi","timestamp":")") + k.in + "\"}";
    auto turn = json::read_document<llm::ConversationTurn>(text, read_conversation_turn);
    ASSERT_TRUE(turn) << k.in << ": " << turn.error().to_string();
    EXPECT_EQ(written(*turn, write_conversation_turn),
              std::string("{\n  \"role\": \"user\",\n  \"content\": \"hi\",\n  \"tool_calls\": null,\n"
                          "  \"tool_results\": null,\n  \"timestamp\": \"") + k.out + "\"\n}")
        << k.in;
  }
}

// The position is part of the contract. It is the last character read when the fault is noticed:
// the closing brace for a missing field, the closing quote of the second key for a duplicate, the
// end of the value for a wrong type or variant.
TEST(AgentCheckpointJson, RefusalsNameTheFault) {
  struct Case {
    std::string text;
    const char* error;
  };
  const std::string turn_head = R"({"checkpoint_id":"c","agent_name":"a","model":"m","memory_snapshot":null,
"tool_state":null,"created_at":"t","metadata":{},"conversation":[)";
  // The first case lacks both model and metadata, and the error names the one that comes first in
  // field order. In array form seven elements are too few, while a thirteenth is reported as
  // trailing characters and not as a wrong length.
  const Case cases[] = {
      {R"({"checkpoint_id":"c","agent_name":"a","conversation":[],"memory_snapshot":null,"tool_state":null,
"created_at":"t"})",
       "missing field `model` at line 2 column 17"},
      {R"({"checkpoint_id":"c","agent_name":"a","model":"m","conversation":[],"tool_state":null,"created_at":"t",
"metadata":{}})",
       "missing field `memory_snapshot` at line 2 column 14"},
      {std::string(kMinimal).insert(1, R"("model":"x",)"), "duplicate field `model` at line 1 column 58"},
      {std::string(kMinimal).insert(std::string(kMinimal).size() - 1, R"(,"pending_actions":null)"),
       "invalid type: null, expected a sequence at line 2 column 96"},
      {R"(["c","a","m",[],null,null,"t"])", "invalid length 7, expected struct AgentCheckpoint with 12 elements at line 1 column 30"},
      {R"(["c","a","m",[],null,null,"t",{},null,[],[],null,1])", "trailing characters at line 1 column 50"},
      {std::string(kMinimal) + " x", "trailing characters at line 2 column 76"},
      {turn_head + R"({"role":"User","content":"","timestamp":"2024-01-01T00:00:00Z"}]})",
       "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool` at line 2 column 79"},
      {turn_head + R"({"role":"developer","content":"","timestamp":"2024-01-01T00:00:00Z"}]})",
       "unknown variant `developer`, expected one of `system`, `user`, `assistant`, `tool` at line 2 column 84"},
      {turn_head + R"({"role":"user","content":"","timestamp":"yesterday"}]})",
       "input contains invalid characters at line 2 column 116"},
      {turn_head + R"(["user","",null,null]]})", "invalid length 4, expected struct ConversationTurn with 5 elements at line 2 column 86"},
  };
  // The comparison includes "ok", so a text that is wrongly accepted fails here too.
  for (const Case& k : cases) EXPECT_EQ(checkpoint_error(k.text), k.error) << k.text;
}

TEST(AgentCheckpointJson, ArrayFormsReadAsTheObjectForm) {
  // Eight elements are enough, because the four optional members come last and may be left off the
  // end of the array.
  auto eight = AgentCheckpoint::from_json(R"(["c1","a","m",[],null,null,"t",{}])");
  ASSERT_TRUE(eight) << eight.error().to_string();
  auto object = AgentCheckpoint::from_json(kMinimal);
  EXPECT_EQ(*eight, *object);
  // All twelve elements, with the turn and its tool result in array form as well, so the short
  // form is shown to nest.
  auto twelve = AgentCheckpoint::from_json(
      R"(["c1","a","m",[["tool","r",null,[["k","t","v",false]],"2024-01-01T00:00:00Z"]],null,null,"t",{},"p",[1],[],{"w":1}])");
  ASSERT_TRUE(twelve) << twelve.error().to_string();
  EXPECT_EQ(twelve->parent_checkpoint_id, "p");
  ASSERT_EQ(twelve->conversation.size(), 1u);
  // Must hold before the optional is dereferenced below.
  ASSERT_TRUE(twelve->conversation[0].tool_results);
  EXPECT_EQ((*twelve->conversation[0].tool_results)[0], (llm::ToolResult{"k", "t", core::Value("v"), false}));
  // The null in third place leaves the calls unset, which is not the same as an empty list.
  EXPECT_FALSE(twelve->conversation[0].tool_calls);
}

TEST(ToolCallJson, RecordsRefuseWhatTheirFormsDoNotHold) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The object form may leave out the result, but the array form must hold both elements, with
  // null standing for no result. Arguments may be null yet not absent. Faults in a nested record
  // are placed at that record's own end: the missing tool_name is reported at column 21, the inner
  // brace, not at the outer one in column 22.
  const Case records[] = {
      {R"({"request":{"id":"c","tool_name":"t","arguments":null}})", "ok"},
      {R"([{"id":"c","tool_name":"t","arguments":null},null])", "ok"},
      {R"([{"id":"c","tool_name":"t","arguments":null}])",
       "invalid length 1, expected struct ToolCallRecord with 2 elements at line 1 column 45"},
      {R"({"request":{"id":"c","tool_name":"t"}})", "missing field `arguments` at line 1 column 37"},
      {R"({"request":{"id":"c"}})", "missing field `tool_name` at line 1 column 21"},
      {R"({"request":["c","t"]})", "invalid length 2, expected struct ToolCallRequest with 3 elements at line 1 column 20"},
      {R"({"request":["c","t",1],"result":{"call_id":"c","tool_name":"t","content":1}})",
       "missing field `is_error` at line 1 column 75"},
      {R"({"request":["c","t",1],"result":{"call_id":"c","tool_name":"t","content":1,"is_error":"false"}})",
       "invalid type: string \"false\", expected a boolean at line 1 column 93"},
      {R"({"request":["c","t",1],"result":{"call_id":"c","call_id":"d"}})",
       "duplicate field `call_id` at line 1 column 56"},
      {R"({"request":["c","t",1],"result":["c","t",1]})",
       "invalid length 3, expected struct ToolResult with 4 elements at line 1 column 43"},
      {R"({"request":["c",7,1]})", "invalid type: integer `7`, expected a string at line 1 column 17"},
  };
  for (const Case& k : records) {
    EXPECT_EQ(record_error<llm::ToolCallRecord>(k.text, agent::read_tool_call_record), k.error) << k.text;
  }
}

TEST(ToolCallJson, RecordsWriteInFieldOrderAndReadBack) {
  // Members arrive out of order, with an unknown "extra" and a repeated "a". The output has them
  // in field order, without "extra", and with the later value 2.
  auto record = json::read_document<llm::ToolCallRecord>(
      R"({"request":{"arguments":{"b":1,"a":[true,null],"a":2},"tool_name":"t","id":"c"},
          "result":{"extra":[1,2],"is_error":false,"content":{"n":-5},"tool_name":"t","call_id":"c"}})",
      agent::read_tool_call_record);
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(written(*record, agent::write_tool_call_record),
            "{\n  \"request\": {\n    \"id\": \"c\",\n    \"tool_name\": \"t\",\n    \"arguments\": {\n"
            "      \"a\": 2,\n      \"b\": 1\n    }\n  },\n  \"result\": {\n    \"call_id\": \"c\",\n"
            "    \"tool_name\": \"t\",\n    \"content\": {\n      \"n\": -5\n    },\n    \"is_error\": false\n  }\n}");
  // A call without a result is written with an explicit null and not by leaving the member out.
  llm::ToolCallRecord pending{{"c", "t", core::Value()}, std::nullopt};
  EXPECT_EQ(written(pending, agent::write_tool_call_record),
            "{\n  \"request\": {\n    \"id\": \"c\",\n    \"tool_name\": \"t\",\n    \"arguments\": null\n  },\n"
            "  \"result\": null\n}");
  // Bytes go out as Base64 text and come back as that text; a NaN as null.
  llm::ToolResult bytes{"c", "t", core::Value(core::SharedBytes(std::string_view("hi"))), false};
  auto back = json::read_document<llm::ToolResult>(written(bytes, agent::write_tool_result), agent::read_tool_result);
  ASSERT_TRUE(back);
  // The kind is lost on the way: the content comes back as a string, not as bytes. Two bytes fill
  // three Base64 characters, hence the single pad sign.
  EXPECT_EQ(back->content, core::Value("aGk="));
  llm::ToolResult nan{"c", "t", core::Value(std::nan("")), true};
  back = json::read_document<llm::ToolResult>(written(nan, agent::write_tool_result), agent::read_tool_result);
  ASSERT_TRUE(back);
  // JSON has no NaN, so the value cannot survive; the flag beside it still must.
  EXPECT_TRUE(back->content.is_null());
  EXPECT_TRUE(back->is_error);
}

}  // namespace
}  // namespace quorvel::tamrix

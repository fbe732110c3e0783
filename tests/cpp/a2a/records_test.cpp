/*
 * Pins down how the a2a records are read from JSON and written back. Most tests are tables: an
 * input text goes through parse, then a from_json reader, then to_json and write, and the
 * resulting string is compared with the expected one. Comparing text makes member order, dropped
 * members and number forms count. Failing reads are compared by their exact error text. These
 * readers are more lenient than the validators, so several cases accept input that has wrongly
 * typed or surplus members.
 */
#include "a2a/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/value/json.hpp"

namespace quorvel::a2a {
namespace {

// A text that is not JSON is recorded as a failure and a default Value is returned, so the calling
// test goes on without reading an empty result.
core::Value parse(std::string_view text) {
  auto v = core::json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(v).value() : core::Value();
}

std::string write(const core::Value& v) { return core::json::write(v); }

TEST(A2ARecords, WritersListPresentMembersInKeyOrder) {
  struct Case {
    std::string_view input;
    std::string_view written;
  };
  // The cases show which members disappear. The unknown kind and a null contextId are not written,
  // and neither is a part's empty metadata, while the message's own empty metadata is kept. An
  // empty role reads as unspecified and is written with its full name. The last case is the
  // positional form, whose elements are messageId, contextId, taskId, role and parts.
  const Case cases[] = {
      {R"({"messageId":"m","role":"ROLE_USER","parts":[{"text":"hi"}]})",
       R"({"messageId":"m","parts":[{"text":"hi"}],"role":"ROLE_USER"})"},
      {R"({"messageId":"m","role":"","parts":[],"metadata":{},"contextId":"c","taskId":"t",)"
       R"("extensions":["e"],"referenceTaskIds":["r"],"kind":"message"})",
       R"({"contextId":"c","extensions":["e"],"messageId":"m","metadata":{},"parts":[],)"
       R"("referenceTaskIds":["r"],"role":"ROLE_UNSPECIFIED","taskId":"t"})"},
      {R"({"messageId":"m","contextId":null,"role":"ROLE_AGENT","parts":[{"data":null,"metadata":{}}]})",
       R"({"messageId":"m","parts":[{"data":null}],"role":"ROLE_AGENT"})"},
      {R"(["m-1",null,null,"ROLE_USER",[]])", R"({"messageId":"m-1","parts":[],"role":"ROLE_USER"})"},
  };
  for (const Case& c : cases) {
    auto msg = Message::from_json(parse(c.input));
    ASSERT_TRUE(msg) << c.input << ": " << msg.error();
    EXPECT_EQ(write(Message::to_json(*msg)), c.written) << c.input;
    // The written form reads back to itself (a part's empty metadata is not
    // written, so the records themselves may differ there).
    auto again = Message::from_json(Message::to_json(*msg));
    ASSERT_TRUE(again);
    EXPECT_EQ(write(Message::to_json(*again)), c.written) << c.input;
  }
}

// A part holds one content member, yet the reader accepts several and picks one instead of
// failing. A string text wins over url; a text of the wrong type is passed over, so
// {"text":5,"url":"u"} becomes a url part.
TEST(A2ARecords, PartReaderPrecedenceAndLeniency) {
  struct Case {
    std::string_view input;
    std::string_view written;  // empty: the read fails with `error`
    std::string_view error;
  };
  // A null data still counts as content, because the presence of the key decides. Wrongly typed
  // filename and metadata are dropped without an error. The snake_case media_type is ignored here,
  // since only normalize_media_type_key renames it. When no content member is usable, a wrongly
  // typed one gives the same error as a missing one.
  const Case cases[] = {
      {R"({"text":"t","url":"u"})", R"({"text":"t"})", ""},
      {R"({"text":5,"url":"u"})", R"({"url":"u"})", ""},
      {R"({"data":[1,2]})", R"({"data":[1,2]})", ""},
      {R"({"data":null})", R"({"data":null})", ""},
      {R"({"filename":7,"text":"x"})", R"({"text":"x"})", ""},
      {R"({"text":"x","metadata":5})", R"({"text":"x"})", ""},
      {R"({"text":"x","media_type":"a/b"})", R"({"text":"x"})", ""},
      {R"({"raw":"AP8=","filename":"f","mediaType":"m","metadata":{"k":1}})",
       R"({"filename":"f","mediaType":"m","metadata":{"k":1},"raw":"AP8="})", ""},
      {R"({})", "", "Part must have one of: text, raw, url, data"},
      {R"({"filename":"a.txt"})", "", "Part must have one of: text, raw, url, data"},
      {R"({"text":1,"raw":2})", "", "Part must have one of: text, raw, url, data"},
      {R"("x")", "", "invalid type: string \"x\", expected a map"},
  };
  for (const Case& c : cases) {
    auto part = Part::from_json(parse(c.input));
    // The ASSERT comes first because error() may only be used on a failed result.
    if (c.written.empty()) {
      ASSERT_FALSE(part) << c.input;
      EXPECT_EQ(part.error(), c.error) << c.input;
      continue;
    }
    ASSERT_TRUE(part) << c.input << ": " << part.error();
    EXPECT_EQ(write(Part::to_json(*part)), c.written) << c.input;
  }
}

TEST(A2ARecords, RawIsPaddedCanonicalStandardBase64) {
  // The bytes 00 FF split into the six-bit groups 000000, 001111 and 111100, the last filled up
  // with two zero bits. These are A, P and 8, and one = pads the text to four characters. The
  // explicit length 2 is needed because the first byte is NUL, which would end a plain C string.
  Part p{.content = Raw{std::string("\x00\xff", 2)}};
  EXPECT_EQ(write(Part::to_json(p)), R"({"raw":"AP8="})");
  auto back = Part::from_json(Part::to_json(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Raw>(back->content).bytes, std::string("\x00\xff", 2));
  // Each text breaks one rule: missing padding, a space inside, a trailing newline, the URL-safe
  // alphabet, and filler bits that are not zero. In the last, 9 stands for 111101, whose final two
  // bits should be 00; accepting it would give the same bytes a second spelling.
  for (std::string_view bad : {"AP8", "AP 8=", "AP8=\n", "-_8=", "AP9="}) {
    core::ValueMap m;
    m.insert("raw", core::Value(bad));
    auto r = Part::from_json(core::Value(std::move(m)));
    EXPECT_FALSE(r) << bad;
  }
}

TEST(A2ARecords, ReaderErrorTexts) {
  struct Case {
    std::string_view kind;
    std::string_view input;
    std::string_view error;
  };
  // A required member set to null is a type error, not a missing field. In the positional form the
  // reported length is the index of the first required element that is absent: ["m-1"] gives 3,
  // because contextId and taskId at 1 and 2 may be left out but role at 3 may not. An empty state
  // is accepted, which is why the case with timestamp 5 gets as far as the timestamp's error.
  const Case cases[] = {
      {"message", R"({"role":"ROLE_SYSTEM","messageId":"m","parts":[]})",
       "unknown variant `ROLE_SYSTEM`, expected one of `ROLE_USER`, `ROLE_AGENT`, `ROLE_UNSPECIFIED`"},
      {"message", R"({"role":1,"messageId":"m","parts":[]})", "invalid type: integer `1`, expected a string"},
      {"message", R"({"parts":[]})", "missing field `messageId`"},
      {"message", R"({"messageId":null,"role":"ROLE_USER","parts":[]})", "invalid type: null, expected a string"},
      {"message", R"({"messageId":"m","role":"ROLE_USER","parts":[],"metadata":5})",
       "invalid type: integer `5`, expected a map"},
      {"message", R"({"messageId":"m","role":"ROLE_USER","parts":{}})", "invalid type: map, expected a sequence"},
      {"message", R"({"messageId":"m","role":"ROLE_USER","parts":[],"extensions":[1.5]})",
       "invalid type: floating point `1.5`, expected a string"},
      // Of two bad members the one whose key sorts first is reported.
      {"message", R"({"role":true,"messageId":5,"parts":[]})", "invalid type: integer `5`, expected a string"},
      {"message", R"(["m-1"])", "invalid length 3, expected struct Message with 8 elements"},
      {"message", R"(["m",null,null,"ROLE_USER",[],null,null,null,null])",
       "invalid length 9, expected fewer elements in array"},
      {"message", R"("m")", "invalid type: string \"m\", expected struct Message"},
      {"artifact", R"({"artifactId":5,"parts":[]})", "invalid type: integer `5`, expected a string"},
      {"artifact", R"({"parts":[]})", "missing field `artifactId`"},
      {"artifact", R"(true)", "invalid type: boolean `true`, expected struct Artifact"},
      {"task", R"({"id":"t","status":{"state":"TASK_STATE_WORKING"}})", "missing field `contextId`"},
      {"task", R"({"id":"t","contextId":"c","status":{"state":"working"}})",
       "unknown variant `working`, expected one of `TASK_STATE_SUBMITTED`, `TASK_STATE_WORKING`, "
       "`TASK_STATE_COMPLETED`, `TASK_STATE_FAILED`, `TASK_STATE_CANCELED`, `TASK_STATE_INPUT_REQUIRED`, "
       "`TASK_STATE_REJECTED`, `TASK_STATE_AUTH_REQUIRED`, `TASK_STATE_UNSPECIFIED`"},
      {"task", R"({"id":"t","contextId":"c","status":{"state":"","timestamp":5}})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {"task", R"({"id":"t","contextId":"c","status":[]})", "invalid length 0, expected struct TaskStatus with 3 elements"},
      {"task", R"({"id":"t","contextId":"c","status":null})", "invalid type: null, expected struct TaskStatus"},
  };
  for (const Case& c : cases) {
    const core::Value v = parse(c.input);
    // The three readers return different result types, so the error text is copied out for one
    // shared comparison below.
    std::string error;
    if (c.kind == "message") {
      auto r = Message::from_json(v);
      ASSERT_FALSE(r) << c.input;
      error = r.error();
    } else if (c.kind == "artifact") {
      auto r = Artifact::from_json(v);
      ASSERT_FALSE(r) << c.input;
      error = r.error();
    } else {
      // Any kind other than message and artifact is read as a task, so a misspelled kind in the
      // table would end up here.
      auto r = Task::from_json(v);
      ASSERT_FALSE(r) << c.input;
      error = r.error();
    }
    EXPECT_EQ(error, c.error) << c.input;
  }
}

TEST(A2ARecords, TaskTimestampsAreWrittenInUtcWithTheFewestExactDigits) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The offset is subtracted to reach UTC: 03:04:05+02:00 becomes 01:04:05Z. Fractions are written
  // with 0, 3, 6 or 9 digits, so .5 becomes .500, while a whole second has no fraction at all.
  const Case cases[] = {
      {"2024-01-02T03:04:05+02:00", "2024-01-02T01:04:05Z"},
      {"2024-01-02T03:04:05.5+02:00", "2024-01-02T01:04:05.500Z"},
      {"2024-01-02T03:04:05.000001Z", "2024-01-02T03:04:05.000001Z"},
      {"2024-01-02T03:04:05.123456789Z", "2024-01-02T03:04:05.123456789Z"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_WORKING","timestamp":")") +
                             std::string(c.in) + "\"}}";
    auto task = Task::from_json(parse(text));
    ASSERT_TRUE(task) << task.error();
    const core::Value w = Task::to_json(*task);
    EXPECT_EQ(write(w), std::string(R"({"contextId":"c","id":"t","status":{"state":"TASK_STATE_WORKING","timestamp":")") +
                            std::string(c.out) + "\"}}");
  }
  // The shape is right but there is no month 13, so the calendar values are checked as well as the
  // format.
  auto bad = TaskStatus::from_json(parse(R"({"state":"TASK_STATE_WORKING","timestamp":"2024-13-02T00:00:00Z"})"));
  EXPECT_FALSE(bad);
}

TEST(A2ARecords, TaskKeepsAbsentAndEmptyListsApart) {
  auto bare = Task::from_json(parse(R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_COMPLETED"}})"));
  ASSERT_TRUE(bare);
  // An absent list must stay distinct from an empty one, because only a list that is present is
  // written back.
  EXPECT_FALSE(bare->artifacts.has_value());
  EXPECT_FALSE(bare->history.has_value());
  auto empty = Task::from_json(
      parse(R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_COMPLETED"},"artifacts":[],"history":null})"));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->artifacts.has_value());
  EXPECT_TRUE(empty->artifacts->empty());
  // The empty artifacts list is written, whereas the null history was read as absent and leaves no
  // member behind.
  EXPECT_EQ(write(Task::to_json(*empty)),
            R"({"artifacts":[],"contextId":"c","id":"t","status":{"state":"TASK_STATE_COMPLETED"}})");
  // The positional forms of a task and of its status.
  auto positional = Task::from_json(parse(R"(["t","c",["TASK_STATE_FAILED"]])"));
  // Only id, contextId and status are given, and the status array holds just its state. The
  // elements after them are optional and may be left off the end.
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->status.state, TaskState::Failed);
}

TEST(A2ARecords, EnumerationsAndTheirTests) {
  EXPECT_EQ(name(Role::Agent), "ROLE_AGENT");
  // Goes through each listed spelling, so a state whose reader and name disagree is caught here.
  for (std::string_view s : kTaskStateValues) {
    auto st = task_state_from_json(core::Value(s));
    ASSERT_TRUE(st) << s;
    EXPECT_EQ(name(*st), s);
  }
  // Terminal and interrupted are separate groups: a rejected task is finished, while one waiting
  // for input is interrupted.
  EXPECT_TRUE(is_terminal(TaskState::Rejected));
  EXPECT_FALSE(is_interrupted(TaskState::Rejected));
  EXPECT_TRUE(is_interrupted(TaskState::InputRequired));
  EXPECT_FALSE(is_terminal(TaskState::AuthRequired));
  EXPECT_EQ(display_name(TaskState::InputRequired), "InputRequired");
  // The empty string is the one input besides the listed names that both enumeration readers are
  // shown to accept.
  EXPECT_EQ(*role_from_json(core::Value("")), Role::Unspecified);
  EXPECT_EQ(*task_state_from_json(core::Value("")), TaskState::Unspecified);
}

TEST(A2ARecords, MediaTypeKeyRule) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // When both keys are present the snake_case value replaces the other, whatever its type, so "a"
  // gives way to 3. Checking the type is left to the validator. A value that is not an object is
  // left as it is, even if it contains the string media_type.
  const Case cases[] = {
      {R"({"text":"x","media_type":"text/plain"})", R"({"mediaType":"text/plain","text":"x"})"},
      {R"({"mediaType":"a","media_type":3})", R"({"mediaType":3})"},
      {R"({"text":"x"})", R"({"text":"x"})"},
      {R"(["media_type"])", R"(["media_type"])"},
  };
  for (const Case& c : cases) {
    core::Value v = parse(c.in);
    // Changes the value in place, which is why v is not const here.
    normalize_media_type_key(v);
    EXPECT_EQ(write(v), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quorvel::a2a

/*
 * Checks what the a2a validators report and how the validated decoders build on them. Validators
 * return either success or an error holding a list of violations, each a field path and a text,
 * and the tables compare the whole list, so order and wording both count. The decoders accept the
 * snake_case media type key and can fail in two ways: by field violations, or by a reader error
 * once validation has passed. The last test tells the two apart by their message and details.
 */
#include "a2a/validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/value/json.hpp"

namespace quorvel::a2a {
namespace {

// A text that is not JSON fails the test, and a default Value stands in so that the comparison can
// still run.
core::Value parse(std::string_view text) {
  auto v = core::json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(v).value() : core::Value();
}

using Violations = std::vector<Violation>;

// Success becomes an empty list, so passing and failing inputs can share one table and one
// comparison.
Violations violations_of(const Result<void, A2AError>& r) { return r ? Violations{} : r.error().violations(); }

constexpr std::string_view kMissing = "required field is missing";
// Begins with a full stop because it is appended directly after the name of the type that was
// found.
constexpr std::string_view kWrongContent = ". A wrong-typed content field is not a different kind of part";

// The argument is pasted between the array brackets, so a comma-separated list gives several
// parts; the last case of the message table uses this to get three.
std::string msg_with_part(std::string_view part) {
  return std::string(R"({"messageId":"m","role":"ROLE_USER","parts":[)") + std::string(part) + "]}";
}

TEST(A2AValidation, MessageViolationsInTheOrderFound) {
  struct Case {
    std::string input;
    Violations expected;
  };
  const std::string one = "part must contain exactly one of text, raw, url, data; found ";
  // Missing fields are reported first, then the shape of parts, then a bad role value, so a wrong
  // role follows an empty parts list. A null messageId counts as present, but a null role is still
  // refused. Unlike the record reader, the validator rejects an empty role.
  const Case cases[] = {
      {R"({"messageId":"m-1","role":"ROLE_USER","parts":[{"text":"hi"}]})", {}},
      {"[]", {{"message", "message must be a JSON object"}}},
      {"{}",
       {{"message.messageId", std::string(kMissing)}, {"message.role", std::string(kMissing)},
        {"message.parts", std::string(kMissing)}}},
      {R"({"messageId":"m","role":"user","parts":[]})",
       {{"message.parts", "at least one part is required"},
        {"message.role", "role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got \"user\""}}},
      {R"({"messageId":null,"role":"","parts":[{"data":null}]})",
       {{"message.role", "role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got \"\""}}},
      {R"({"messageId":"m","role":{"b":1,"a":["ROLE_USER"]},"parts":[{"data":5}]})",
       {{"message.role", R"(role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got {"a":["ROLE_USER"],"b":1})"}}},
      {R"({"messageId":"m","role":null,"parts":{"text":"x"}})",
       {{"message.parts", "parts must be an array"},
        {"message.role", "role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got null"}}},
      {msg_with_part(R"({"url":"b","text":"a"})"), {{"message.parts[0]", one + "text, url"}}},
      {msg_with_part(R"({"text":1,"raw":2})"), {{"message.parts[0]", one + "text, raw"}}},
      {msg_with_part(R"({"text":5})"),
       {{"message.parts[0].text", "text must be a string; got number" + std::string(kWrongContent)}}},
      {msg_with_part(R"({"raw":[]})"),
       {{"message.parts[0].raw", "raw must be a string; got array" + std::string(kWrongContent)}}},
      {msg_with_part(R"({"text":"x","mediaType":"a","media_type":"b"})"),
       {{"message.parts[0].mediaType", "both mediaType and media_type are present; send exactly one"}}},
      {msg_with_part(R"({"text":"x","media_type":3})"),
       {{"message.parts[0].media_type", "media_type must be a string; got number"}}},
      {msg_with_part(R"({"text":"x","metadata":[]})"),
       {{"message.parts[0].metadata", "metadata must be an object; got array"}}},
      {msg_with_part(R"({"text":"x","filename":null})"),
       {{"message.parts[0].filename", "filename must be a string; got null"}}},
      // Steps after the content check run whatever it found.
      {msg_with_part(R"({"mediaType":true,"media_type":false,"filename":{},"metadata":"m"})"),
       {{"message.parts[0]", one + "none"},
        {"message.parts[0].mediaType", "both mediaType and media_type are present; send exactly one"},
        {"message.parts[0].mediaType", "mediaType must be a string; got boolean"},
        {"message.parts[0].media_type", "media_type must be a string; got boolean"},
        {"message.parts[0].filename", "filename must be a string; got object"},
        {"message.parts[0].metadata", "metadata must be an object; got string"}}},
      {msg_with_part(R"("hello",{},{"text":"x","url":"y"})"),
       {{"message.parts[0]", "part must be a JSON object"},
        {"message.parts[1]", one + "none"},
        {"message.parts[2]", one + "text, url"}}},
  };
  for (const Case& c : cases) {
    // Vector equality also compares length and order, so an extra or reordered violation fails the
    // case.
    EXPECT_EQ(violations_of(validate_a2a_message(parse(c.input))), c.expected) << c.input;
  }
}

TEST(A2AValidation, PartAndArtifact) {
  // The second argument is the path under which violations are reported. For parts inside a
  // message or an artifact the path carries the index, as in artifact.parts[0].
  EXPECT_EQ(violations_of(validate_a2a_part(parse("{}"), "part")),
            (Violations{{"part", "part must contain exactly one of text, raw, url, data; found none"}}));
  EXPECT_EQ(violations_of(validate_a2a_part(parse(R"({"data":null})"), "part")), Violations{});
  EXPECT_EQ(violations_of(validate_a2a_artifact(parse("{}"))),
            (Violations{{"artifact.artifactId", std::string(kMissing)}, {"artifact.parts", std::string(kMissing)}}));
  EXPECT_EQ(violations_of(validate_a2a_artifact(parse("5"))),
            (Violations{{"artifact", "artifact must be a JSON object"}}));
  EXPECT_EQ(violations_of(validate_a2a_artifact(parse(R"({"artifactId":"a","parts":[{"text":"x"}]})"))), Violations{});
  EXPECT_EQ(violations_of(validate_a2a_artifact(parse(R"({"artifactId":"a","parts":[{}]})"))),
            (Violations{{"artifact.parts[0]", "part must contain exactly one of text, raw, url, data; found none"}}));
  // Neither an empty nor a non-array `parts` is reported for an artifact.
  EXPECT_TRUE(validate_a2a_artifact(parse(R"({"artifactId":"a","parts":[]})")));
  EXPECT_TRUE(validate_a2a_artifact(parse(R"({"artifactId":"a","parts":7})")));
}

TEST(A2AValidation, ErrorRecordCarriesCodeSummaryAndDetails) {
  auto one = validate_a2a_message(parse("[]"));
  ASSERT_FALSE(one);
  // This is the JSON-RPC code for invalid params, and it matches the INVALID_PARAMS reason in the
  // first detail.
  EXPECT_EQ(one.error().code, -32602);
  EXPECT_EQ(one.error().message, "1 field violation");
  // The size is asserted before the indexing below. The first detail gives the general reason and
  // the second lists the fields.
  ASSERT_EQ(one.error().details.size(), 2u);
  EXPECT_EQ(core::json::write(one.error().details[0].to_json()),
            R"({"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":"a2a-protocol.org","reason":"INVALID_PARAMS"})");
  EXPECT_EQ(core::json::write(one.error().details[1].to_json()),
            R"({"@type":"type.googleapis.com/google.rpc.BadRequest","fieldViolations":[{"description":)"
            R"("message must be a JSON object","field":"message"}]})");
  auto three = validate_a2a_message(parse("{}"));
  ASSERT_FALSE(three);
  // The summary counts the violations and uses the plural here: an empty object lacks messageId,
  // role and parts, hence three.
  EXPECT_EQ(three.error().message, "3 field violations");
}

TEST(A2AValidation, ValidatedDecoding) {
  // The validator requires messageId to be present but does not check its type, so 5 passes it and
  // fails in the record reader. Such an error has only the general detail and therefore no
  // violations.
  auto bad_id = parse_message(parse(R"({"messageId":5,"role":"ROLE_USER","parts":[{"text":"x"}]})"));
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().message, "message failed to deserialize: invalid type: integer `5`, expected a string");
  EXPECT_EQ(bad_id.error().details.size(), 1u);
  EXPECT_TRUE(bad_id.error().violations().empty());

  // The record reader alone would ignore media_type, so the value found below shows that the key
  // was renamed before reading.
  auto snake = parse_message(parse(msg_with_part(R"({"text":"x","media_type":"text/plain"})")));
  ASSERT_TRUE(snake);
  EXPECT_EQ(snake->parts.at(0).media_type, "text/plain");

  auto part = parse_part(parse(R"({"raw":"AP8","media_type":"a/b"})"));
  ASSERT_FALSE(part);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the base64 error's own wording open.
  EXPECT_EQ(part.error().message.rfind("part failed to deserialize: ", 0), 0u) << part.error().message;
  // Each member is valid alone, but two content members are refused by validation before the
  // reader could pick one of them.
  auto refused = parse_part(parse(R"({"raw":"AP8=","url":"u"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "1 field violation");
  auto good = parse_part(parse(R"({"raw":"AP8=","media_type":"a/b"})"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->media_type, "a/b");

  auto art = parse_artifact(parse(R"({"artifactId":"a","parts":[{"text":"x","media_type":"t/p"}]})"));
  ASSERT_TRUE(art);
  // parse_artifact returns a result inside a result: the outer one fails on violations, the inner
  // one on a reader error given as plain text. Both need checking before the artifact is used.
  ASSERT_TRUE(*art);
  EXPECT_EQ((*art)->parts.at(0).media_type, "t/p");
  auto unreadable = parse_artifact(parse(R"({"artifactId":5,"parts":[]})"));
  ASSERT_TRUE(unreadable);
  // The wrong artifactId type passes validation, so the outer result succeeds and only the inner
  // one carries the error, without the prefix that parse_message adds.
  ASSERT_FALSE(*unreadable);
  EXPECT_EQ(unreadable->error(), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace quorvel::a2a

/*
 * Follows a model's reply from raw text to a validated value. Extraction and the schema check meet
 * in extract_and_validate, whose failure is either NoJson or SchemaMismatch; the tables here pin
 * both steps and the exact wording of the findings. Those findings go into the correction prompt,
 * and parse_with_retry repeats ask, extract and validate until a reply passes, the retries run out
 * or the ask itself fails. ScriptedAsk takes the model's place: it hands out prepared replies and
 * records the prompts, so both sides of the loop can be compared.
 */
#include "tamrix/output/structured_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::output {
namespace {

using core::Value;
namespace log = common::log;

// A fixture text that does not parse is recorded as a failure and replaced by a default Value, so
// the test goes on without dereferencing an empty result.
Value json(std::string_view text) {
  auto v = core::json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

// The extracted document as compact JSON, or "NoJson" / "Mismatch: <display>".
std::string outcome(std::string_view text, const Value& schema = Value(core::ValueMap())) {
  // The default schema is an empty map: it has no keyword to check, so with it the outcome depends
  // on extraction alone.
  auto r = extract_and_validate(text, schema);
  if (r) return core::json::write(*r);
  if (std::holds_alternative<ExtractionFailure::NoJson>(r.error().reason)) {
    EXPECT_EQ(std::get<ExtractionFailure::NoJson>(r.error().reason).text, text);
    return "NoJson";
  }
  return "Mismatch: " + r.error().display();
}

// Scalars such as 42 are found because the whole text is itself JSON; the bracket scan looks for
// "{" and "[" only. In the "obj:" case the scan counts braces alone, so it closes the span at
// {"a": [1, 2} and ends in NoJson because that does not parse. Expected texts have their names
// sorted, which is why "t" then "n" in the input comes back with "n" first.
TEST(StructuredOutput, ExtractionStages) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"\n\n  {\"a\":1}  \n\n", R"({"a":1})"},
      {"Here you go:\n```json\n{\"a\":1}\n```", R"({"a":1})"},
      {"x\n```json\r\n[1,2]\r\n```", "[1,2]"},
      {"x ```\n{\"b\":true}\n``` y", R"({"b":true})"},
      {"x ```\r\n{\"b\":2}\r\n```", R"({"b":2})"},
      // A "```json\n" opener without a closer: the next opener is tried.
      {"```json\n{\"a\":1}", R"({"a":1})"},
      // A broken fence goes to the bracket scan, which starts at the first
      // "{" of the whole text (inside the fence) and tries that one span.
      {"```json\n{bad}\n```\nlater {\"ok\":1}", "NoJson"},
      {"```json\nnot json\n```\nlater {\"ok\":1}", R"({"ok":1})"},
      // Brackets inside strings and escaped quotes do not count.
      {R"(say {"t":"}{\"}","n":[1]} done)", R"({"n":[1],"t":"}{\"}"})"},
      // The first of "{" and "[" decides; only that kind counts.
      {"list: [1, {\"a\": 2}, 3] end", R"([1,{"a":2},3])"},
      {"obj: {\"a\": [1, 2}] end", "NoJson"},
      {"no json here at all", "NoJson"},
      {"open { never closed", "NoJson"},
      {"", "NoJson"},
      {"  42  ", "42"},
      {"\"text\"", R"("text")"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// An integer is judged by value, not by notation: 3.0 and 1e300 pass, although the second is far
// beyond 64 bits, while 3.5 is reported as a number. An array checked against type "object" with a
// required list gives the type finding alone, with nothing about the missing name.
TEST(StructuredOutput, ValidatorKnowsTypeItemsRequiredAndProperties) {
  const struct {
    const char* value;
    const char* schema;
    std::vector<std::string> findings;
  } cases[] = {
      {"3.5", R"({"type":"integer"})", {R"((root): expected type "integer", got "number")"}},
      {"3", R"({"type":"integer"})", {}},
      {"3.0", R"({"type":"integer"})", {}},
      {"3.5", R"({"type":"number"})", {}},
      {"3", R"({"type":"number"})", {}},
      {"1e300", R"({"type":"integer"})", {}},
      {"null", R"({"type":"null"})", {}},
      {"true", R"({"type":"string"})", {R"((root): expected type "string", got "boolean")"}},
      {"\"x\"", R"({"type":"object"})", {R"((root): expected type "object", got "string")"}},
      {"[]", R"({"type":"object","required":["a"]})", {R"((root): expected type "object", got "array")"}},
      {"{}", R"({"type":"object","required":["name"]})", {R"(.name: required field "name" is missing)"}},
      // Non-text entries are ignored; findings follow the list.
      {"{}", R"({"required":["b",1,"a"]})", {R"(.b: required field "b" is missing)", R"(.a: required field "a" is missing)"}},
      {"[1,\"a\",true]", R"({"items":{"type":"string"}})",
       {R"([0]: expected type "string", got "integer")", R"([2]: expected type "string", got "boolean")"}},
      {"[\"a\",\"b\",\"c\"]", R"({"items":{"type":"integer"}})",
       {R"([0]: expected type "integer", got "string")", R"([1]: expected type "integer", got "string")",
        R"([2]: expected type "integer", got "string")"}},
      // Properties in name order, nested paths, unlisted members allowed.
      {R"({"z":1,"items":[{"name":2}],"extra":0})",
       R"({"properties":{"z":{"type":"string"},"items":{"items":{"properties":{"name":{"type":"string"}}}}}})",
       {R"(.items[0].name: expected type "string", got "integer")", R"(.z: expected type "string", got "integer")"}},
      // Other keywords and a non-text type are not tested.
      {"5", R"({"type":["string","null"],"enum":[1],"minimum":10})", {}},
      {R"({"a":1})", R"({"properties":[1]})", {}},
      {"1", "true", {}},
  };
  for (const auto& c : cases) {
    std::vector<SchemaViolation> found;
    // The empty path stands for the root and is shown as (root); nested checks extend it, so the
    // name in the first element of items becomes .items[0].name.
    validate_against_schema(json(c.value), json(c.schema), "", found);
    std::vector<std::string> shown;
    for (const auto& v : found) shown.push_back(v.display());
    EXPECT_EQ(shown, c.findings) << c.value << " against " << c.schema;
  }
}

TEST(StructuredOutput, MismatchCarriesTheValueAndItsDisplay) {
  // The value has two faults: b is missing and a has the wrong type. Findings from required come
  // before those from properties, in the display and in the lines alike.
  auto r = extract_and_validate("{\"a\":\"x\"}", json(R"({"properties":{"a":{"type":"integer"}},"required":["b"]})"));
  ASSERT_FALSE(r);
  const auto& mismatch = std::get<ExtractionFailure::SchemaMismatch>(r.error().reason);
  EXPECT_EQ(core::json::write(mismatch.value), R"({"a":"x"})");
  EXPECT_EQ(r.error().display(), "extracted JSON failed schema validation: .b: required field \"b\" is missing; "
                                 ".a: expected type \"integer\", got \"string\"");
  // The same findings as in the display, one string each and without the leading sentence;
  // correction_prompt takes lines of this form and puts a dash before each.
  EXPECT_EQ(violation_lines(r.error()), (std::vector<std::string>{R"(.b: required field "b" is missing)",
                                                                  R"(.a: expected type "integer", got "string")"}));
  const ExtractionFailure none{ExtractionFailure::NoJson{"x"}};
  EXPECT_EQ(none.display(), "no JSON could be extracted from the LLM response");
  // NoJson has no lines, and an empty list is what makes correction_prompt write its "Parse
  // failed" sentence instead of bullets.
  EXPECT_TRUE(violation_lines(none).empty());
}

TEST(StructuredOutput, PromptsTemplatesAndFinalErrors) {
  EXPECT_EQ(kDefaultCorrectionTemplate.size(), 193u);
  RetryConfig config;
  EXPECT_EQ(config.max_retries, 3u);
  EXPECT_EQ(config.correction_prompt({}, "S"),
            "Your response did not match the required JSON schema.\n\nErrors:\nParse failed: could not extract valid "
            "JSON from the response.\n\nExpected schema:\nS\n\nPlease respond with ONLY valid JSON matching the "
            "schema above. Do not include any other text.");

  // Each error becomes a line with a leading dash, the lines are joined by newlines, and both
  // places of {errors} are filled. Errors go in before the schema, which is why a {schema} inside
  // an error turns into S as well.
  auto custom = config.with_template("E={errors} E={errors} S={schema}");
  ASSERT_TRUE(custom);
  // A "{schema}" inside an error line is replaced too.
  EXPECT_EQ(custom->correction_prompt({"a: x", "b: {schema}"}, "S"), "E=- a: x\n- b: S E=- a: x\n- b: S S=S");
  // A template that lacks a placeholder is turned down when it is set, before a prompt is built
  // from it; the empty one lacks both.
  for (const char* bad : {"only {errors}", "only {schema}", ""}) {
    auto refused = config.with_template(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "correction prompt template must contain both {errors} and {schema} placeholders");
  }
  // with_template gives back a changed copy; config itself still has the default after one
  // accepted and three refused calls.
  EXPECT_EQ(config.correction_template, kDefaultCorrectionTemplate);

  const std::string prefix =
      "serialization error: structured output extraction failed: no JSON found in LLM response. Preview: ";
  const auto no_json = [&](std::string text) {
    return structured_output_failure(config, {ExtractionFailure::NoJson{std::move(text)}}).to_string();
  };
  // The preview holds at most 200 bytes, and the dots are added only when something was cut: 500
  // bytes become 200 and dots, exactly 200 stay as they are.
  EXPECT_EQ(no_json(std::string(500, 'x')), prefix + std::string(200, 'x') + "...");
  EXPECT_EQ(no_json(std::string(200, 'y')), prefix + std::string(200, 'y'));
  EXPECT_EQ(no_json("short"), prefix + "short");
  // Byte 200 falls inside "é" (bytes 199 and 200): the cut keeps 199 bytes.
  EXPECT_EQ(no_json(std::string(199, 'z') + "\xC3\xA9" + "tail"), prefix + std::string(199, 'z') + "...");
  // A three-byte character ending at byte 200 is kept whole.
  EXPECT_EQ(no_json(std::string(197, 'z') + "\xE2\x82\xAC" + "tail"), prefix + std::string(197, 'z') + "\xE2\x82\xAC...");

  RetryConfig none;
  none.max_retries = 0;
  ExtractionFailure mismatch{ExtractionFailure::SchemaMismatch{{{"(root)", "m1"}, {".a", "m2"}}, Value(1)}};
  EXPECT_EQ(structured_output_failure(none, mismatch).to_string(),
            "serialization error: structured output validation failed after 0 retries: (root): m1; .a: m2");

  const ResponseSchema hint{"r", json(R"({"type":"object","required":["a"]})")};
  // The schema is printed indented with its names sorted, so required comes before type although
  // the source has them the other way round. The name "r" does not appear.
  EXPECT_EQ(hint.system_prompt_hint(),
            "You must respond with valid JSON matching this schema:\n```json\n{\n  \"required\": [\n    \"a\"\n  ],\n"
            "  \"type\": \"object\"\n}\n```");
}

// An ask operation answering from a list and keeping the prompts.
struct ScriptedAsk {
  std::vector<Result<std::string, AgentError>> replies;
  std::vector<std::string> prompts;
  // The closure keeps a pointer to this object, so the ScriptedAsk must outlive the coroutine; the
  // tests keep it in the block that waits for run to finish.
  AskOperation op() {
    return [this](std::string prompt) -> boost::asio::awaitable<Result<std::string, AgentError>> {
      prompts.push_back(std::move(prompt));
      // The prompt is stored first, so the count less one is the index of the reply: the first ask
      // reads replies.at(0). One ask more than scripted throws std::out_of_range instead of
      // reading past the list.
      auto next = std::move(replies.at(prompts.size() - 1));
      co_return next;
    };
  }
};

TEST(StructuredOutput, ParseWithRetryAsksUntilValidOrExhausted) {
  using tamrix::llm::testing::run;
  const Value schema = json(R"({"type":"object","required":["a"]})");
  {
    // Valid at once: no prompt.
    ScriptedAsk ask;
    auto v = run(StructuredOutput(schema).parse_with_retry("{\"a\":1}", ask.op()));
    ASSERT_TRUE(v);
    EXPECT_TRUE(ask.prompts.empty());
  }
  {
    // Three failed retries ask three times with the NoJson errors text, then
    // preview the third reply.
    auto capture = log::CaptureSink::install();
    ScriptedAsk ask{{std::string("no"), std::string("still no"), std::string("third")}, {}};
    auto v = run(StructuredOutput(schema).parse_with_retry("nothing", ask.op()));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(),
              "serialization error: structured output extraction failed: no JSON found in LLM response. Preview: third");
    // The first text is not counted as a retry: with the default of 3 the loop sees four texts,
    // "nothing" and the three replies, and asks three times.
    ASSERT_EQ(ask.prompts.size(), 3u);
    for (const auto& p : ask.prompts) {
      EXPECT_NE(p.find("Errors:\nParse failed: could not extract valid JSON from the response.\n"), std::string::npos);
      EXPECT_NE(p.find("Expected schema:\n{\n  \"required\": [\n    \"a\"\n  ],\n  \"type\": \"object\"\n}"),
                std::string::npos);
    }
    std::vector<std::string> events;
    // Filtering by target leaves the loop's own events: one for the first text, then a retry and a
    // failure for each of the three attempts, 1 + 3 * 2 = 7.
    for (const auto& e : capture->events()) {
      if (e.target == kStructuredTarget) events.push_back(e.to_string());
    }
    EXPECT_EQ(events, (std::vector<std::string>{
                          "DEBUG quorvel_tamrix::output::structured: structured output parse failed on first attempt: "
                          "no JSON could be extracted from the LLM response",
                          "DEBUG quorvel_tamrix::output::structured: retrying structured output with correction prompt "
                          "attempt=1 max_retries=3",
                          "DEBUG quorvel_tamrix::output::structured: structured output retry failed: no JSON could be "
                          "extracted from the LLM response attempt=1",
                          "DEBUG quorvel_tamrix::output::structured: retrying structured output with correction prompt "
                          "attempt=2 max_retries=3",
                          "DEBUG quorvel_tamrix::output::structured: structured output retry failed: no JSON could be "
                          "extracted from the LLM response attempt=2",
                          "DEBUG quorvel_tamrix::output::structured: retrying structured output with correction prompt "
                          "attempt=3 max_retries=3",
                          "DEBUG quorvel_tamrix::output::structured: structured output retry failed: no JSON could be "
                          "extracted from the LLM response attempt=3",
                      }));
  }
  {
    // A mismatch feeds its lines back; the second reply validates.
    auto capture = log::CaptureSink::install();
    ScriptedAsk ask{{std::string("{}"), std::string("{\"a\":2}")}, {}};
    // Each prompt reports on the text just before it: [] has the wrong type, {} lacks a, and
    // {"a":2} passes.
    auto v = run(StructuredOutput(schema).parse_with_retry("[]", ask.op()));
    ASSERT_TRUE(v);
    EXPECT_EQ(core::json::write(*v), R"({"a":2})");
    ASSERT_EQ(ask.prompts.size(), 2u);
    EXPECT_NE(ask.prompts[0].find("Errors:\n- (root): expected type \"object\", got \"array\"\n"), std::string::npos);
    EXPECT_NE(ask.prompts[1].find("Errors:\n- .a: required field \"a\" is missing\n"), std::string::npos);
    const auto ok = capture->find("structured output parsed successfully on retry");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].to_string(),
              "DEBUG quorvel_tamrix::output::structured: structured output parsed successfully on retry attempt=2");
  }
  {
    // An ask error ends the call at once.
    ScriptedAsk ask{{Err(AgentError::hook_blocked("no")), std::string("{\"a\":1}")}, {}};
    // The second scripted reply is valid, so a loop that went on after the error would succeed and
    // be caught by the check below.
    auto v = run(StructuredOutput(schema).parse_with_retry("x", ask.op()));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(), "hook blocked execution: no");
    EXPECT_EQ(ask.prompts.size(), 1u);
  }
  {
    // No retries: the mismatch's final text with 0, and no ask.
    ScriptedAsk ask;
    RetryConfig zero;
    zero.max_retries = 0;
    auto v = run(StructuredOutput(schema, zero).parse_with_retry("{}", ask.op()));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(), "serialization error: structured output validation failed after 0 retries: "
                                     ".a: required field \"a\" is missing");
    EXPECT_TRUE(ask.prompts.empty());
  }
}

}  // namespace
}  // namespace quorvel::tamrix::output

// Random LLM-like texts through extract_and_validate: prose, fences and
// JSON, damaged now and then. Whatever comes out must hold together: a
// value validates against the schema, a NoJson failure carries the text as
// given, a mismatch lists findings; nothing crashes (scripts/sanitize.sh
// runs this under ASan and UBSan).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "support/random_json.hpp"
#include "tamrix/output/structured_output.hpp"

namespace quorvel::tamrix::output {
namespace {

constexpr const char* kNumbers[] = {"0", "-1", "3", "2.5", "3.0", "1e400", "18446744073709551616"};
constexpr const char* kStrings[] = {R"("")", R"("a")", R"("{")", R"("}]")", R"("\"{")", R"("\\")", R"("\u00e9")"};
constexpr const char* kKeys[] = {R"("name")", R"("items")", R"("a")", R"("type")"};
constexpr const char* kProse[] = {"Here you go:", "```json\n", "```\n", "```json\r\n", "```", "\n", " { ", " [ ",
                                  "} ", "\"", "\\", "Sure!", "\xC3\xA9", "\xE2\x80\x83"};

TEST(ExtractionFuzz, OutcomesHoldTogether) {
  std::mt19937 rng(31);
  const quorvel::testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, kKeys, 5, 4};
  const core::Value schemas[] = {
      *core::json::read(R"({"type":"object","required":["name"],"properties":{"name":{"type":"string"},)"
                        R"("items":{"type":"array","items":{"type":"integer"}}}})"),
      *core::json::read(R"({"type":"array","items":{"type":"object","required":["a"]}})"),
      core::Value(core::ValueMap()),
  };
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    const int pieces = 1 + static_cast<int>(rng() % 5);
    for (int p = 0; p < pieces; ++p) {
      if (rng() % 2) text += kProse[rng() % std::size(kProse)];
      else text += quorvel::testing::random_json(rng, alphabet);
    }
    quorvel::testing::damage_now_and_then(rng, text);
    const core::Value& schema = schemas[i % std::size(schemas)];
    auto r = extract_and_validate(text, schema);
    if (r) {
      std::vector<SchemaViolation> again;
      validate_against_schema(*r, schema, "", again);
      EXPECT_TRUE(again.empty()) << text;
    } else if (const auto* none = std::get_if<ExtractionFailure::NoJson>(&r.error().reason)) {
      EXPECT_EQ(none->text, text);
    } else {
      EXPECT_FALSE(std::get<ExtractionFailure::SchemaMismatch>(r.error().reason).violations.empty()) << text;
    }
  }
}

}  // namespace
}  // namespace quorvel::tamrix::output

// The feature set's metadata.json: its writer and its reader's rules.
#include "ml/engine/feature_store/feature_metadata.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::ml::engine {
namespace {

// Leaves pipeline_hash unset on purpose, so the round trip also covers an absent optional, which
// the writer puts out as null.
FeatureMetadata sample() {
  FeatureMetadata m;
  m.feature_names = {"age", "income"};
  m.created_at = {1'700'000'000, 250};
  m.row_count = 3;
  m.col_count = 2;
  m.source = "crm";
  return m;
}

// A successful read gives the marker "<ok>", so a text that should have been refused shows up as a
// plain string mismatch.
std::string error_of(std::string_view text) {
  const auto r = read_feature_metadata(text);
  return r ? std::string("<ok>") : r.error().to_string();
}

// Strips " at line L column C" so a table can name the reason alone.
std::string reason_of(std::string_view text) {
  std::string e = error_of(text);
  // The search runs from the end, so the position suffix is cut and an earlier match inside the
  // reason stays. An error without a position comes back whole.
  const std::size_t at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

TEST(FeatureMetadata, WritesThePrettyFormAndReadsItBack) {
  const std::string text = encode_feature_metadata(sample());
  // The whole text is compared, which fixes the member order, the two-space indent and the lack of
  // a final newline.
  EXPECT_EQ(text,
            "{\n  \"feature_names\": [\n    \"age\",\n    \"income\"\n  ],\n  \"created_at\": {\n"
            "    \"secs_since_epoch\": 1700000000,\n    \"nanos_since_epoch\": 250\n  },\n  \"row_count\": 3,\n"
            "  \"col_count\": 2,\n  \"source\": \"crm\",\n  \"pipeline_hash\": null\n}");
  EXPECT_EQ(*read_feature_metadata(text), sample());
}

TEST(FeatureMetadata, ReaderForms) {
  // Has neither braces nor created_at, so that member can be put in front of it.
  const std::string base = R"("feature_names": ["a"], "row_count": 1, "col_count": 1)";
  // Members in any order, missing optionals absent, unknown ones skipped.
  auto m = *read_feature_metadata(" \n{\"extra\": [1, {\"x\": 2}], \"created_at\": {\"nanos_since_epoch\": 1500000000, "
                                  "\"secs_since_epoch\": 1}, " + base + "}");
  // Nanoseconds of a second or more carry over: 1 s + 1,500,000,000 ns reads as 2 s and
  // 500,000,000 ns.
  EXPECT_EQ(m.created_at, (EpochTime{2, 500'000'000}));
  EXPECT_FALSE(m.source);
  EXPECT_FALSE(m.pipeline_hash);
  // The array form, created_at as an array too.
  m = *read_feature_metadata(R"([["a", "b"], [5, 6], 7, 2, null, "h"])");
  EXPECT_EQ(m.feature_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.created_at, (EpochTime{5, 6}));
  EXPECT_EQ(m.row_count, 7u);
  EXPECT_EQ(*m.pipeline_hash, "h");
}

TEST(FeatureMetadata, ReaderErrors) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // A valid created_at, so the cases that use it fail for another reason.
  const std::string t = R"("created_at": {"secs_since_epoch": 1, "nanos_since_epoch": 0})";
  // The two overflow cases differ: in the first, the carry from 1,000,000,000 ns pushes the
  // largest unsigned 64-bit seconds past their range; in the second, 2^63 seconds are one more
  // than a signed 64-bit count holds.
  const Case cases[] = {
      {"{\"feature_names\": [], " + t + "}", "serialization error: missing field `row_count`"},
      {"{\"feature_names\": [], \"row_count\": 1, \"col_count\": 1}", "serialization error: missing field `created_at`"},
      {"{\"feature_names\": [], \"feature_names\": [], " + t + "}",
       "serialization error: duplicate field `feature_names`"},
      {R"([[], [1, 0], 1, 1, null])",
       "serialization error: invalid length 5, expected struct FeatureMetadata with 6 elements"},
      {R"({"feature_names": [], "created_at": {"secs_since_epoch": 1, "nanos_since_epoch": 0, "x": 1}})",
       "serialization error: unknown field `x`, expected `secs_since_epoch` or `nanos_since_epoch`"},
      {R"({"feature_names": [], "created_at": {"nanos_since_epoch": 0}})",
       "serialization error: missing field `secs_since_epoch`"},
      {R"({"feature_names": [], "created_at": {"secs_since_epoch": 18446744073709551615, "nanos_since_epoch": 1000000000}})",
       "serialization error: overflow deserializing SystemTime epoch offset"},
      {R"({"feature_names": [], "created_at": {"secs_since_epoch": 9223372036854775808, "nanos_since_epoch": 0}})",
       "serialization error: overflow deserializing SystemTime"},
      {"[[], [1, 0], 1, 1, null, null] x", "serialization error: trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(reason_of(c.text), c.reason) << c.text;
  // Column 24 is the closing bracket, where the array turns out one element short.
  EXPECT_EQ(error_of(R"([[], [1, 0], 1, 1, null])"),
            "serialization error: invalid length 5, expected struct FeatureMetadata with 6 elements at line 1 column 24");
  // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(reason_of(R"({"feature_names": [], )" + t + R"(, "row_count": "3", "col_count": 1})")
                .rfind("serialization error: invalid type: string \"3\"", 0),
            0u)
      << error_of(R"({"feature_names": [], )" + t + R"(, "row_count": "3", "col_count": 1})");
  EXPECT_EQ(reason_of("\"text\"").rfind("serialization error: invalid type", 0), 0u) << error_of("\"text\"");
  // The largest seconds that fit still read.
  EXPECT_TRUE(read_feature_metadata(
      R"([[], [9223372036854775807, 999999999], 0, 0, null, null])"));
}

}  // namespace
}  // namespace quorvel::ml::engine

/*
 * Checks the JSON form of an audit anchor and its hash. anchor_from_json builds an anchor,
 * anchor_hash_matches rebuilds the hashed text in the caller's scratch string and compares
 * digests, and anchor_to_json must give back the same bytes. Reading does not verify the hash: a
 * wrong one is found only by the second step.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/hash.hpp"
#include "governance/decision/audit_anchor_chain.hpp"

namespace quorvel::governance {
namespace {

const std::string kInput =
    R"({"anchor_id":"a","sequence":1,"previous_hash":")" + std::string(kGenesisPreviousHash) +
    R"(","agent_id":"ag","action":"run","verification_level":"AUTO_APPROVED","envelope_id":"","result":"success",)"
    R"("timestamp":"2024-01-01T00:00:00+00:00","metadata":null})";
// Fields join with colons in input order; the empty envelope_id leaves two colons side by side,
// and null metadata adds nothing.
const std::string kPreImage = "a:1:" + std::string(kGenesisPreviousHash) +
                              ":ag:run:AUTO_APPROVED::success:2024-01-01T00:00:00+00:00";

TEST(AnchorJson, WritesTheCanonicalFormAndReadsItBack) {
  const std::string text = R"({"input":)" + kInput + R"(,"hash":")" + common::sha256_hex(kPreImage) + R"("})";
  auto anchor = anchor_from_json(text);
  ASSERT_TRUE(anchor) << anchor.error().to_string();
  EXPECT_TRUE(anchor->input.metadata.is_null());
  std::string scratch;
  auto matches = anchor_hash_matches(*anchor, scratch);
  ASSERT_TRUE(matches);
  EXPECT_TRUE(*matches);
  EXPECT_EQ(scratch, kPreImage);
  auto written = anchor_to_json(*anchor);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
  // The array forms hold the same values.
  auto arrays = anchor_from_json(R"([["a",1,")" + std::string(kGenesisPreviousHash) +
                                 R"(","ag","run","AUTO_APPROVED","","success","2024-01-01T00:00:00+00:00"],"h"])");
  ASSERT_TRUE(arrays) << arrays.error().to_string();
  EXPECT_EQ(arrays->input.timestamp, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(arrays->hash, "h");
}

TEST(AnchorJson, RefusesOtherShapesAndKeepsAStoredHashAsGiven) {
  // In turn: an unknown key, a missing hash, a repeated key, and an input lacking fields.
  for (const std::string& text : {
           R"({"input":)" + kInput + R"(,"hash":"h","extra":1})",
           R"({"input":)" + kInput + R"(})",
           R"({"input":)" + kInput + R"(,"hash":"h","hash":"h"})",
           std::string(R"({"input":{"anchor_id":"a"},"hash":"h"})"),
       }) {
    EXPECT_FALSE(anchor_from_json(text)) << text;
  }
  // Key order is free when reading. The digest then has its letters raised, and the comparison is
  // by exact text, so the same hex value no longer matches.
  auto upper = anchor_from_json(R"({"hash":")" + common::sha256_hex(kPreImage) + R"(","input":)" + kInput + "}");
  ASSERT_TRUE(upper);
  for (char& c : upper->hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string scratch;
  auto matches = anchor_hash_matches(*upper, scratch);
  ASSERT_TRUE(matches);
  EXPECT_FALSE(*matches);
}

}  // namespace
}  // namespace quorvel::governance

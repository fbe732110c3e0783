// The spine records' reader against hostile text: mutated valid records,
// deep nesting, surrogate escapes, numbers at the double limits and repeated
// keys. Whatever the input, reading ends in a value or an error with a
// position (never a crash), and whatever reads back writes a text that
// reads to the same value and writes the same bytes. Seeds are fixed so a
// failure is reproducible; run it under scripts/sanitize.sh address.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "delegate/spine_records.hpp"

namespace quorvel::delegate {
namespace {

const std::string kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kMessage =
    R"({"from":{"agent_id":"a"},"to":["b"],"payload":{"b":[1,2.5,-3,{"x":null}],"a":"\u00e9\ud83d\ude00"},)"
    R"("envelope_ref":"e","audit_ref":"r"})";
// Built from kUuid during static initialization, which runs in order of definition within a file,
// so kUuid must stay above it.
const std::string kRole = R"({"role_id":")" + kUuid +
                          R"(","display_name":"Clerk","scope":{"domain":{"segments":[{"node_type":"Department",)"
                          R"("sequence":1},{"node_type":"Role","sequence":1}]},"capabilities":{"capabilities":)"
                          R"(["LlmCall"]}},"lifecycle":"Active"})";
const std::string kIntent =
    R"({"originator":"o","source":{"Agent":null},"payload":[1e308,-1e-308,0.1],"received_at":"2024-05-01 10:00:00 UTC"})";

// Reads `text`; a value must write a text that reads back to it with the same bytes.
template <class T>
void check_round_trip(const std::string& text) {
  // A refusal is an acceptable result here, provided the message carries a position. Callers that
  // need the text to be accepted must assert that themselves.
  auto read = read_spine_json<T>(text);
  if (!read) {
    EXPECT_NE(read.error().text.find(" at line "), std::string::npos) << read.error().text;
    return;
  }
  auto written = write_spine_json(*read);
  ASSERT_TRUE(written) << written.error().message();
  auto again = read_spine_json<T>(*written);
  ASSERT_TRUE(again) << *written << " -> " << again.error().text;
  EXPECT_TRUE(*again == *read) << *written;
  auto rewritten = write_spine_json(*again);
  ASSERT_TRUE(rewritten);
  // The output is compared with a second output, not with the input, since spelling may change on
  // the first pass: a payload of 1e-400 is written as 0.0, and only from then on must the bytes
  // stay the same.
  EXPECT_EQ(*rewritten, *written);
}

// Applies one to four random edits: erase one to three bytes, insert a fragment, or overwrite a
// byte with any value, which can leave invalid UTF-8 or a NUL. Erasing can empty the text, and the
// loop condition then stops before the modulo by size would divide by zero.
std::string mutate(std::mt19937& rng, std::string text) {
  static const std::vector<std::string> kInserts = {
      "[", "]", "{", "}", ",", ":", "\"", "\\", "\\u", "\\ud800", "\\udc00", "\\ud83d\\ude00", "1e309", "-1e309",
      "1e-400", "18446744073709551616", "-9223372036854775809", "NaN", "-Infinity", "null", "tru", "\x01", "\xc3",
      "\xff", "\"agent_id\":\"a\",", "\"payload\":1,", "0.0000000000000000000001", "-0", "1.7976931348623157e308"};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 3) {
      case 0: text.erase(at, 1 + rng() % 3); break;
      case 1: text.insert(at, kInserts[rng() % kInserts.size()]); break;
      default: text[at] = static_cast<char>(rng() % 256); break;
    }
  }
  return text;
}

TEST(SpineRecordsFuzz, MutatedRecordsReadOrFailWithAPosition) {
  // One generator feeds all four record types in turn, so adding, removing or reordering a call
  // below changes every later input. The standard fixes the output of mt19937, and mutate uses
  // plain modulo instead of a library distribution, so the inputs do not depend on the standard
  // library.
  std::mt19937 rng(20261220);
  for (int i = 0; i < 20000; ++i) {
    check_round_trip<DelegateMessage>(mutate(rng, kMessage));
    check_round_trip<Role>(mutate(rng, kRole));
    check_round_trip<InboundIntentEnvelope>(mutate(rng, kIntent));
    check_round_trip<VoiceAttrs>(mutate(rng, R"({"display_name":"a","attribution":null})"));
  }
}

TEST(SpineRecordsFuzz, ValidSeedsRoundTrip) {
  for (const std::string& text : {kMessage}) check_round_trip<DelegateMessage>(text);
  check_round_trip<Role>(kRole);
  check_round_trip<InboundIntentEnvelope>(kIntent);
  // These assertions prove that the seeds are really accepted; check_round_trip alone would also
  // pass if they were refused with a position.
  ASSERT_TRUE(read_spine_json<DelegateMessage>(kMessage));
  ASSERT_TRUE(read_spine_json<Role>(kRole));
  ASSERT_TRUE(read_spine_json<InboundIntentEnvelope>(kIntent));
}

TEST(SpineRecordsFuzz, DeepNestingFailsAtTheBound) {
  // Covers arrays and objects separately. Nothing is ever closed, so getting the recursion error
  // rather than an end-of-input error shows that the reader stops at its bound before consuming
  // the million levels.
  for (const std::string& open : {std::string("["), std::string("{\"k\":")}) {
    std::string deep;
    for (int i = 0; i < 1'000'000; ++i) deep += open;
    auto read = read_spine_json<DelegateMessage>(R"({"from":["a"],"to":["b"],"payload":)" + deep);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().text.find("recursion limit exceeded"), std::string::npos) << read.error().text;
  }
  // The record's own object is the first level.
  auto bare = read_spine_json<DelegateMessage>(R"({"from":["a"],"to":["b"],"payload":)" + std::string(1'000'000, '['));
  ASSERT_FALSE(bare);
  // The prefix is 35 characters long, so column 162 is the 127th bracket. Counting the record's
  // object as level one, that bracket would open level 128, the first one refused.
  EXPECT_EQ(bare.error().text, "recursion limit exceeded at line 1 column 162");
}

TEST(SpineRecordsFuzz, NumbersAtTheDoubleLimitsAndSurrogates) {
  struct Case {
    std::string payload;
    std::string written;  // empty: refused
  };
  // Overflowing doubles are refused, but underflow becomes 0.0. 18446744073709551615 is the
  // largest unsigned 64-bit value and keeps its digits; one more falls back to a double. A
  // surrogate pair is joined into one four-byte UTF-8 character, while a lone half, or a high half
  // followed by an ordinary escape, is refused.
  const Case cases[] = {
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"1e309", ""},
      {"-1e309", ""},
      {"5e-324", "5e-324"},
      {"1e-400", "0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
      {"\"\\ud83d\"", ""},
      {"\"\\ude00\"", ""},
      {"\"\\ud83d\\u0041\"", ""},
  };
  for (const Case& c : cases) {
    auto read = read_spine_json<DelegateMessage>(R"({"from":["a"],"to":["b"],"payload":)" + c.payload +
                                                 R"(,"envelope_ref":"e","audit_ref":"r"})");
    if (c.written.empty()) {
      EXPECT_FALSE(read) << c.payload;
      continue;
    }
    ASSERT_TRUE(read) << c.payload << ": " << read.error().text;
    auto text = write_spine_json(*read);
    ASSERT_TRUE(text);
    // The trailing comma ends the match, so an expected 0.0 cannot be satisfied by a longer number
    // such as 0.05.
    EXPECT_NE(text->find("\"payload\":" + c.written + ","), std::string::npos) << *text;
  }
}

TEST(SpineRecordsFuzz, RepeatedKeys) {
  auto twice = read_spine_json<Principal>(R"({"agent_id":"a","agent_id":"a"})");
  ASSERT_FALSE(twice);
  // Column 26 is the closing quote of the second key, so the repeat is refused before its value is
  // read, even though both values are equal.
  EXPECT_EQ(twice.error().text, "duplicate field `agent_id` at line 1 column 26");
  // Inside the free-form payload a repeated key is not an error: the later value replaces the
  // earlier one, leaving k as 2.
  auto payload = read_spine_json<DelegateMessage>(
      R"({"from":["a"],"to":["b"],"payload":{"k":1,"k":2},"envelope_ref":"e","audit_ref":"r"})");
  ASSERT_TRUE(payload);
  EXPECT_NE(write_spine_json(*payload)->find(R"("payload":{"k":2})"), std::string::npos);
}

TEST(SpineRecordsThreads, ReadersAndWritersOnEightThreadsAgree) {
  const auto expected = write_spine_json(*read_spine_json<DelegateMessage>(kMessage));
  ASSERT_TRUE(expected);
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        auto read = read_spine_json<DelegateMessage>(kMessage);
        // A failed read is turned into an error result, so the check below counts it as a mismatch
        // just like a failed write or differing text.
        auto text = read ? write_spine_json(*read) : Result<std::string, ovex::OvexError>(Err(ovex::OvexError(
                                                         ovex::OvexError::Serialization{"read failed"})));
        if (!text || *text != *expected) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace quorvel::delegate

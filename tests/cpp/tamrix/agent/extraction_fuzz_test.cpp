// A fuzz target for extract_and_validate: whatever the text, the outcome
// must hold together under each of three schemas: a value validates
// against the schema, a NoJson failure carries the text exactly as given,
// a mismatch lists findings; nothing crashes. In the test suite it runs a
// fixed corpus and seeded random LLM-like texts (prose, fences and JSON,
// damaged now and then); for long runs under the sanitizers build it with
// libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_OUTPUT_LIBFUZZER -Isrc
//     tests/cpp/tamrix/agent/extraction_fuzz_test.cpp build/src/tamrix/libquorvel_tamrix.a
//     build/src/core/libquorvel_core.a build/src/common/libquorvel_common.a ...
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/json.hpp"
#include "tamrix/output/structured_output.hpp"

namespace quorvel::tamrix::output {
namespace {

const std::vector<core::Value>& schemas() {
  static const std::vector<core::Value> all = {
      *core::json::read(R"({"type":"object","required":["name"],"properties":{"name":{"type":"string"},)"
                        R"("items":{"type":"array","items":{"type":"integer"}}}})"),
      *core::json::read(R"({"type":"array","items":{"type":"object","required":["a"]}})"),
      core::Value(core::ValueMap()),
  };
  return all;
}

// What is wrong with the outcome for `text`, or an empty text.
std::string check_extraction(std::string_view text) {
  for (const core::Value& schema : schemas()) {
    auto r = extract_and_validate(text, schema);
    if (r) {
      std::vector<SchemaViolation> again;
      validate_against_schema(*r, schema, "", again);
      if (!again.empty()) return "a value that does not validate: " + core::json::write(*r);
    } else if (const auto* none = std::get_if<ExtractionFailure::NoJson>(&r.error().reason)) {
      if (none->text != text) return "NoJson carries another text";
    } else if (std::get<ExtractionFailure::SchemaMismatch>(r.error().reason).violations.empty()) {
      return "a mismatch without findings";
    }
  }
  return "";
}

}  // namespace
}  // namespace quorvel::tamrix::output

#ifdef QUORVEL_OUTPUT_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!quorvel::tamrix::output::check_extraction(input).empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "support/random_json.hpp"

namespace quorvel::tamrix::output {
namespace {

constexpr const char* kNumbers[] = {"0", "-1", "3", "2.5", "3.0", "1e400", "18446744073709551616"};
constexpr const char* kStrings[] = {R"("")", R"("a")", R"("{")", R"("}]")", R"("\"{")", R"("\\")", R"("\u00e9")"};
constexpr const char* kKeys[] = {R"("name")", R"("items")", R"("a")", R"("type")"};
constexpr const char* kProse[] = {"Here you go:", "```json\n", "```\n", "```json\r\n", "```", "\n", " { ", " [ ",
                                  "} ", "\"", "\\", "Sure!", "\xC3\xA9", "\xE2\x80\x83", "\xFF"};

TEST(ExtractionFuzz, CorpusAndRandomTextsHoldTogether) {
  const std::string corpus[] = {
      "", "```", "```json\n", "```json\n```", "{", "[", "\"{\\\"", "{\"name\":\"x\"}", "[{\"a\":1}]",
      std::string(300, '{') + std::string(300, '}'), std::string(200, '[') + "1" + std::string(200, ']'),
      "```json\n" + std::string(150, '[') + std::string(150, ']') + "\n```", "\xE2\x80\x83{\"name\":\"x\"}\xE2\x80\x83",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_extraction(input), "") << input.substr(0, 200);
  std::mt19937 rng(31);
  const quorvel::testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, kKeys, 5, 4};
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const int pieces = 1 + static_cast<int>(rng() % 5);
    for (int p = 0; p < pieces; ++p) {
      if (rng() % 2) text += kProse[rng() % std::size(kProse)];
      else text += quorvel::testing::random_json(rng, alphabet);
    }
    quorvel::testing::damage_now_and_then(rng, text);
    ASSERT_EQ(check_extraction(text), "") << text;
  }
}

}  // namespace
}  // namespace quorvel::tamrix::output
#endif

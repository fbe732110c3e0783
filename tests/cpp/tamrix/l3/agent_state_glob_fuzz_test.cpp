// A fuzz target for the agent-state reader and glob compilation: whatever
// the text, the reader refuses it with an error or gives a state that
// writes and reads back to itself; a glob either refuses to compile or
// matches, agreeing with a plain reference matcher on patterns made only
// of literals, "?" and "*". In the test suite it runs a fixed corpus and
// seeded random inputs; for long runs under the sanitizers build it with
// libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_L3_LIBFUZZER -Isrc
//     tests/cpp/tamrix/l3/agent_state_glob_fuzz_test.cpp build/src/tamrix/libquorvel_tamrix.a
//     build/src/ovex/libquorvel_ovex.a build/src/core/libquorvel_core.a build/src/common/libquorvel_common.a ...
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/glob_pattern.hpp"
#include "core/value/json_reader.hpp"
#include "tamrix/l3/agent_state.hpp"

namespace quorvel::tamrix::l3 {
namespace {

// What is wrong with how the reader handles `input`, or an empty text.
std::string check_state(std::string_view input) {
  core::json::Reader r(input);
  auto state = AgentState::from_json(r);
  if (!state) return state.error().reason.empty() ? "an error without a reason" : "";
  std::string written;
  state->to_json(written);
  core::json::Reader again(written);
  auto back = AgentState::from_json(again);
  if (!back) return "the written form does not read: " + written;
  if (!again.finish()) return "the written form has trailing text: " + written;
  if (!(*back == *state)) return "the written form reads as another state: " + written;
  return "";
}

// Literals, "?" and "*" only, by dynamic programming over bytes.
bool reference_match(std::string_view p, std::string_view t) {
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  m[p.size()][t.size()] = 1;
  for (std::size_t i = p.size(); i-- > 0;) {
    for (std::size_t j = t.size() + 1; j-- > 0;) {
      if (p[i] == '*') {
        m[i][j] = m[i + 1][j] || (j < t.size() && m[i][j + 1]);
      } else if (j < t.size() && (p[i] == '?' || p[i] == t[j])) {
        m[i][j] = m[i + 1][j + 1];
      }
    }
  }
  return m[0][0];
}

std::string check_glob(std::string_view input) {
  const std::string_view keys[] = {"", "a", "user.name", "a/b/c", "{a,b}", "\\", input};
  for (const common::GlobOptions options : {common::GlobOptions{}, common::GlobOptions::full()}) {
    auto g = common::GlobPattern::compile(input, options);
    if (!g) continue;
    for (std::string_view key : keys) (void)g->matches(key);
  }
  bool plain = true;
  for (unsigned char c : input) plain = plain && c < 0x80 && c != '[' && c != '{' && c != '}' && c != '\\';
  if (!plain) return "";
  auto g = common::GlobPattern::compile(input, common::GlobOptions::full());
  // Without brackets, braces and backslashes the only double-star rule is
  // "**/" at a component start; keep to patterns without "**".
  if (!g) return "a pattern of literals and wildcards was refused";
  if (input.find("**") != std::string_view::npos) return "";
  for (std::string_view key : keys) {
    bool ascii = true;
    for (unsigned char c : key) ascii = ascii && c < 0x80;
    if (ascii && g->matches(key) != reference_match(input, key)) return "disagrees with the reference on " + std::string(key);
  }
  return "";
}

}  // namespace
}  // namespace quorvel::tamrix::l3

#ifdef QUORVEL_L3_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!quorvel::tamrix::l3::check_state(input).empty()) std::abort();
  if (!quorvel::tamrix::l3::check_glob(input).empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace quorvel::tamrix::l3 {
namespace {

std::string random_text(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "{", "}", "[", "]", ":", ",", "\"", "null", "\"Pending\"", "\"Waiting\"", "\"reason\"", "\"Completed\"",
      "\"result\"", "\"Terminated\"", "\"EnvelopeViolation\"", "\"dimension\"", "\"detail\"", "\"by\"",
      "\"DelegationResponse\"", "\"message_id\"", "\"0f8fad5b-d9cb-469f-a165-70867728950e\"", "1", "-0", "1e400",
      "*", "?", "**", "/", ".", "a", "\\", "!", "^", "-", " ", "\xff", "\xC3\xA9",
  };
  std::string out;
  const int pieces = static_cast<int>(rng() % 12);
  for (int i = 0; i < pieces; ++i) {
    if (rng() % 6 == 0) {
      out += static_cast<char>(rng() % 256);
    } else {
      out += kPieces[rng() % std::size(kPieces)];
    }
  }
  if (rng() % 100 == 0) out += std::string(rng() % 300, '[');
  return out;
}

TEST(AgentStateGlobFuzz, CorpusAndRandomInputsAreHandledSoundly) {
  const std::string corpus[] = {
      "", "\"Pending\"", "{\"Waiting\":{\"reason\":{\"DelegationResponse\":[\"{0F8FAD5B-D9CB-469F-A165-70867728950E}\"]}}}",
      "{\"Completed\":{\"result\":" + std::string(200, '[') + "}}", "{\"Completed\":[" + std::string(5000, '[') + "]}",
      "{\"Failed\":{\"error\":\"\\ud800\"}}", "[abc", "a/**/b", "{a,b", "\\", "[]", "[!]", "[z-a]", "*a*a*a*a*b",
      std::string(3000, '*') + "b", std::string(2000, '{'),
  };
  for (const auto& input : corpus) {
    EXPECT_EQ(check_state(input), "") << input.substr(0, 200);
    EXPECT_EQ(check_glob(input), "") << input.substr(0, 200);
  }
  std::mt19937 rng(240);
  for (int i = 0; i < 20000; ++i) {
    const std::string input = random_text(rng);
    ASSERT_EQ(check_state(input), "") << input;
    ASSERT_EQ(check_glob(input), "") << input;
  }
}

}  // namespace
}  // namespace quorvel::tamrix::l3
#endif

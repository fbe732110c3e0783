// A fuzz target for the planning readers and the fence cutter: whatever the
// reply, strip_code_fences gives a trimmed piece of it, every reader either
// gives a record that keeps its invariants or refuses with its own kind of
// text, the decomposer's text reader agrees with reading the value, and
// nothing crashes. In the test suite it runs a fixed corpus and
// seeded random replies (fences, prose and answer-shaped JSON, damaged now
// and then); for long runs under the sanitizers build it with libFuzzer,
// e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_PLANNING_LIBFUZZER -Isrc
//     tests/cpp/tamrix/planning/planning_fuzz_test.cpp build/src/tamrix/libquorvel_tamrix.a
//     build/src/core/libquorvel_core.a build/src/common/libquorvel_common.a ...
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "tamrix/executor/structured_llm/code_fences.hpp"
#include "tamrix/executor/structured_llm/structured_llm_request.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace quorvel::tamrix::planning {
namespace {

// Tells a refusal of an answer's content by both its kind and its fixed prefix, so an error of
// another kind with similar wording does not pass.
bool refused_as_answer(const OrchestrationError& e) {
  return e.kind() == OrchestrationError::Kind::StructuredOutputParse &&
         e.to_string().starts_with("structured output parsing failed after 0 retries: ");
}

// What is wrong with the outcome for `reply`, or an empty text.
std::string check_reply(std::string_view reply) {
  // The body must be a contiguous part of the reply, so the cutter may remove text but not rewrite
  // it. An empty body is found at position 0 and passes both checks.
  const std::string body = executor::strip_code_fences(reply);
  if (reply.find(body) == std::string_view::npos) return "the body is not a piece of the reply";
  if (common::trim_white_space(body).size() != body.size()) return "the body is not trimmed";

  // The result is nested: the outer level says whether the text is JSON, the inner one whether
  // that JSON is an acceptable decomposition. The outer level is compared with the codec first,
  // since direct may be dereferenced only when both succeeded.
  const auto direct = read_decomposition_answer(body);
  const auto value = executor::read_json_answer(body);
  if (direct.ok() != value.ok()) return "the decomposer's reader and the JSON codec disagree on the syntax";
  if (!direct && direct.error() != value.error()) return "another syntax error: " + direct.error();
  if (value) {
    const auto through_value = parse_decomposition(*value);
    const auto& straight = *direct;
    // Three ways to differ: one path accepts and the other refuses, both refuse with different
    // texts, or both accept with different subtasks.
    if (straight.ok() != through_value.ok() ||
        (!straight && straight.error().to_string() != through_value.error().to_string()) ||
        (straight && *straight != *through_value)) {
      return "the text and the value read differently";
    }
  }
  if (value) {
    if (auto subtasks = parse_decomposition(*value)) {
      if (subtasks->empty()) return "an empty decomposition was accepted";
      for (const Subtask& s : *subtasks) {
        // Written as a negated range so that NaN, for which both comparisons are false, is caught
        // too.
        if (!(s.complexity >= 0.0 && s.complexity <= 1.0)) return "a complexity out of range was accepted";
        if (common::trim_white_space(s.description).empty()) return "a blank description was accepted";
        for (std::uint64_t d : s.dependencies) {
          // Indices count from zero, so with two subtasks a dependency of 2 is already out of
          // bounds.
          if (d >= subtasks->size()) return "a dependency out of bounds was accepted";
        }
      }
    } else if (!refused_as_answer(subtasks.error())) {
      return "decomposition refused with " + subtasks.error().to_string();
    }
    if (auto d = parse_diagnosis(*value); !d && !refused_as_answer(d.error())) {
      return "diagnosis refused with " + d.error().to_string();
    } else if (d && d->root_cause.size() > body.size()) {
      return "a root cause longer than the reply";
    }
  } else if (value.error().find(" at line ") == std::string::npos) {
    return "a JSON error without its position";
  }
  // These two readers work from the text itself, so bad syntax and a wrong shape alike must be
  // reported with a position.
  if (auto spec = read_designed_agent_spec(body); !spec && spec.error().find(" at line ") == std::string::npos) {
    return "a specification error without its position: " + spec.error();
  }
  if (auto rec = read_recomposition_result(body); !rec && rec.error().find(" at line ") == std::string::npos) {
    return "a recomposition error without its position: " + rec.error();
  }
  return "";
}

}  // namespace
}  // namespace quorvel::tamrix::planning

#ifdef QUORVEL_PLANNING_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Aborting is how a broken rule becomes a crash that libFuzzer records along with the input; an
  // ordinary return would count as a pass.
  if (!quorvel::tamrix::planning::check_reply(input).empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "support/random_json.hpp"

namespace quorvel::tamrix::planning {
namespace {

// Edge values for the numeric fields: 1e400 is too large for a double, and 18446744073709551616 is
// one more than an unsigned 64-bit integer holds.
constexpr const char* kNumbers[] = {"0", "1", "-1", "2", "0.5", "-0.0", "1.0", "1e400", "18446744073709551616",
                                    "9223372036854775808", "3"};
// Entries are JSON literals with their own quotes. The blank string, the escaped character and the
// fence inside a string aim at the description check, the decoder and the fence cutter.
constexpr const char* kStrings[] = {R"("")", R"("a")", R"("   ")", R"("TRANSIENT")", R"("RETRY")", R"("skip_node")",
                                    R"("retry_node")", R"("\u00e9")", R"("```")", R"("\\")"};
constexpr const char* kKeys[] = {R"("subtasks")", R"("description")", R"("capabilities")", R"("complexity")",
                                 R"("dependencies")", R"("required_context_keys")", R"("category")",
                                 R"("root_cause")", R"("suggested_strategy")", R"("retryable")", R"("context")",
                                 R"("name")", R"("tool_ids")", R"("system_prompt")", R"("is_novel")",
                                 R"("strategy")", R"("actions")", R"("type")", R"("node_id")", R"("reason")"};
// Pieces that can surround or break an answer: fences with and without a language, single
// brackets, an em space, and a lone \xC3, which is an incomplete UTF-8 sequence.
constexpr const char* kProse[] = {"Here:", "```json\n", "```\n", "```python\n", "```", "\n", " ", "\xE2\x80\x83",
                                  "\xC3", "Sure!", "{", "}", "[", "]"};

TEST(PlanningFuzz, CorpusAndRandomRepliesHoldTogether) {
  // Besides unfinished fences, the corpus holds deep nesting, records written as arrays by
  // position, and an enum value written as an object with a null.
  const std::string corpus[] = {
      "", "```", "``````", "```json```", "```json", "```json\n{}", "{\"subtasks\": []}",
      "{\"subtasks\": [[\"a\", [], 0.5, [0], []]]}", "{\"subtasks\": [{\"description\": \"a\"}]}",
      std::string(200, '[') + std::string(200, ']'), "```json\n" + std::string(130, '{') + "\n```",
      "{\"category\": {\"TRANSIENT\": null}, \"root_cause\": \"\", \"suggested_strategy\": \"RETRY\", "
      "\"retryable\": true, \"context\": 1}",
      "{\"strategy\": \"RETRY\", \"description\": \"\", \"actions\": [{\"type\": \"retry_node\"}]}",
      "[\"n\", \"d\", [], [], null, true]",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_reply(input), "") << input.substr(0, 200);
  // With a fixed seed the generator gives the same numbers on every run, so a failing reply can be
  // reproduced.
  std::mt19937 rng(49);
  const quorvel::testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, kKeys, 5, 5};
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const int pieces = 1 + static_cast<int>(rng() % 4);
    for (int p = 0; p < pieces; ++p) {
      // About one piece in three is prose and the rest is JSON, so a reply of one to four pieces
      // can be clean, wrapped or cut into.
      if (rng() % 3 == 0) text += kProse[rng() % std::size(kProse)];
      else text += quorvel::testing::random_json(rng, alphabet);
    }
    // Damage comes after the pieces are joined, so it can hit the fences and the seams as well as
    // the JSON.
    quorvel::testing::damage_now_and_then(rng, text);
    // The random loop stops at the first failure, while the corpus loop above goes on to report
    // every failing entry.
    ASSERT_EQ(check_reply(text), "") << text;
  }
}

}  // namespace
}  // namespace quorvel::tamrix::planning
#endif

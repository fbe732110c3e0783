// A fuzz target for the ABAC node's policy reader, whose input is JSON from
// outside: whatever the text, either it is no JSON array, or read_policies
// refuses it with one of its InvalidInput names, or it reads policies that
// each have an id and something to match, and evaluating them, and running
// the node on them, gives a decision with a reason. In the test suite it
// runs a fixed corpus and seeded random inputs; for long runs build it with
// libFuzzer over the built libraries, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_ABAC_POLICY_LIBFUZZER -Isrc
//     tests/cpp/enterprise/abac_policy_fuzz_test.cpp src/enterprise/abac/*.cpp src/common/regex/*.cpp
//     build/src/core/libquorvel_core.a build/src/common/libquorvel_common.a
//     -lre2 -licuuc -licui18n -lspdlog -lfmt -lcrypto -lb2 -lsodium -lsqlite3 -lpq -lmariadb -lpthread -o abac_fuzz
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "enterprise/abac/abac_node.hpp"

namespace quorvel::enterprise::abac {
namespace {

// What is wrong with how `input` is handled, or an empty text.
std::string check_policy_input(std::string_view input) {
  static const std::set<std::string> kNames = {"policies[]", "policies[].id", "condition", "condition.attribute",
                                               "condition.operator"};
  auto parsed = core::json::read(input);
  if (!parsed || parsed->as_array() == nullptr) return {};
  const core::ValueMap subject{{"dept", core::Value("eng")}, {"level", core::Value(3)}};
  auto policies = read_policies(*parsed->as_array());
  if (!policies) {
    const auto& e = policies.error();
    if (e.kind() != core::NodeError::Kind::InvalidInput) return "refused with another kind: " + e.to_string();
    const auto& detail = std::get<core::NodeErrorKinds::InvalidInput>(e.detail());
    if (kNames.count(detail.name) == 0 && !(detail.name.starts_with("policies[") && detail.name.ends_with("]"))) {
      return "refused under another name: " + detail.name;
    }
  } else {
    for (const AbacPolicy& p : *policies) {
      if (!p.action && p.subject_conditions.empty() && p.resource_conditions.empty() &&
          p.environment_conditions.empty()) {
        return "an unconstrained policy was read: " + p.id;
      }
    }
    for (auto strategy : {AbacStrategy::FirstApplicable, AbacStrategy::DenyOverride}) {
      const AbacDecision d = evaluate(*policies, strategy, {subject, subject, "read", subject});
      if (d.reason.empty()) return "a decision without a reason";
      if (d.allowed() != (d.effect == AbacEffect::Allow)) return "allowed disagrees with the effect";
    }
  }
  // The node itself: never a failure for policies that are an array.
  common::async::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  common::async::CancellationToken token;
  auto rx = common::async::make_watch(core::RunState::Running).second;
  const core::ExecutionContext ctx{"run", "n", token, nullptr, nullptr, std::nullopt, nullptr, rx, false, clock};
  static const auto node = [] {
    auto made = make_abac_node_factory()->create({});
    return std::dynamic_pointer_cast<const core::SyncNode>(*made);
  }();
  core::ValueMap inputs{{"subject", core::Value(subject)}, {"resource", core::Value(core::ValueMap{})},
                        {"action", core::Value("read")}, {"policies", *parsed}};
  auto out = node->execute_now(std::move(inputs), ctx);
  if (!out) return "the node failed: " + out.error().to_string();
  if (out->get("reason") == nullptr || out->get("allowed") == nullptr) return "an output is missing";
  return {};
}

}  // namespace
}  // namespace quorvel::enterprise::abac

#ifdef QUORVEL_ABAC_POLICY_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      quorvel::enterprise::abac::check_policy_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace quorvel::enterprise::abac {
namespace {

std::string random_condition(std::mt19937& rng) {
  static const char* const kOps[] = {"\"equals\"", "\"regex_match\"", "\"between\"", "\"in_list\"", "\"contains\"",
                                     "\"is_null\"", "\"eq\"", "5", "null", "\"not_in_list\"", "\"greater_than\""};
  static const char* const kValues[] = {"\"eng\"", "3", "3.0", "[1, 10]", "[\"eng\"]", "\"(a+)+$\"", "\"(\"",
                                        "\"^e\"", "null", "1e308", "-9223372036854775808", "{}", "\"\\u0000\""};
  static const char* const kAttrs[] = {"\"dept\"", "\"level\"", "\"x\"", "1", "null"};
  std::string out = "{";
  if (rng() % 8 != 0) out += "\"attribute\":" + std::string(kAttrs[rng() % std::size(kAttrs)]) + ",";
  if (rng() % 8 != 0) out += "\"operator\":" + std::string(kOps[rng() % std::size(kOps)]) + ",";
  out += "\"value\":" + std::string(kValues[rng() % std::size(kValues)]);
  return out + "}";
}

std::string random_policy(std::mt19937& rng) {
  static const char* const kEffects[] = {"\"allow\"", "\"Allow\"", "\"deny\"", "\"ALLOW\"", "1", "null"};
  static const char* const kActions[] = {"\"read\"", "\"*\"", "\"write\"", "5", "null"};
  static const char* const kLists[] = {"subject_conditions", "resource_conditions", "environment_conditions"};
  if (rng() % 20 == 0) return "7";
  std::string out = "{";
  if (rng() % 10 != 0) out += "\"id\":\"p" + std::to_string(rng() % 5) + "\",";
  out += "\"effect\":" + std::string(kEffects[rng() % std::size(kEffects)]);
  if (rng() % 2 == 0) out += ",\"action\":" + std::string(kActions[rng() % std::size(kActions)]);
  for (const char* list : kLists) {
    if (rng() % 2 != 0) continue;
    out += ",\"" + std::string(list) + "\":[";
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + random_condition(rng);
    out += "]";
  }
  return out + "}";
}

TEST(AbacPolicyFuzz, CorpusAndRandomInputsAreRefusedOrReadSoundly) {
  const std::vector<std::string> corpus = {
      "",
      "[]",
      "{}",
      "[[]]",
      "[null]",
      R"([{"id":"p","effect":"allow","action":"*"}])",
      R"([{"id":"p","effect":"allow"}])",
      R"([{"id":"p","subject_conditions":[{"attribute":"dept","operator":"regex_match","value":"(a+)+$"}]}])",
      R"([{"id":"","subject_conditions":[{"attribute":"","operator":"between","value":[1e999,-1e999]}]}])",
      "[" + std::string(126, '[') + std::string(126, ']') + "]",
      "[" + std::string(100000, '[') + "]",
      R"([{"id":"\ud800","action":"\u0000"}])",
      "[{\"id\":\"\xff\xfe\",\"action\":\"*\"}]",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_policy_input(input), "") << input.substr(0, 200);

  std::mt19937 rng(127);
  for (int i = 0; i < 3000; ++i) {
    std::string input = "[";
    const int n = static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) input += (k ? "," : "") + random_policy(rng);
    input += "]";
    if (rng() % 4 == 0) {
      const std::size_t at = rng() % input.size();
      switch (rng() % 3) {
        case 0: input[at] = static_cast<char>(rng() % 256); break;
        case 1: input.erase(at, 1); break;
        default: input.insert(at, 1, input[at]);
      }
    }
    ASSERT_EQ(check_policy_input(input), "") << input.substr(0, 400);
  }
}

}  // namespace
}  // namespace quorvel::enterprise::abac
#endif

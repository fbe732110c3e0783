// The policy engine, for bench_enterprise_policy.py, which sets it beside a
// small recursive-descent evaluator in plain Python: evaluate of one policy
// of ten custom rules (each parsed afresh, as the engine does), and
// validate_expression of a 1,000-byte expression.
//   BM_EvaluateTenCustomRules
//   BM_ParseExpression1000
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "enterprise/policy/policy_engine.hpp"
#include "enterprise/policy/policy_expression.hpp"

namespace {

using namespace quorvel::enterprise::policy;
using quorvel::core::Value;

// The rules and the context are those of bench_enterprise_policy.py.
const std::vector<std::string>& rules() {
  static const std::vector<std::string> r = {
      "user.department == \"eng\" AND user.level >= 3",
      "resource == \"docs\" AND action == \"read\"",
      "env.region == \"eu\" OR env.region == \"us\"",
      "NOT user.suspended == true",
      "user.clearance > 2.5 AND user.clearance <= 5",
      "user.user_id != \"mallory\"",
      "user.team == \"core\" OR user.team == \"infra\" OR user.team == \"data\"",
      "env.hour >= 8 AND env.hour < 18",
      "user.level < 10 AND NOT user.department == \"ops\"",
      "action != \"delete\" AND resource != \"secrets\"",
  };
  return r;
}

EvaluationContext bench_context() {
  return EvaluationContext::make(ContextUser::make("ann")
                                     .with_attribute("department", Value("eng"))
                                     .with_attribute("level", Value(5))
                                     .with_attribute("suspended", Value(false))
                                     .with_attribute("clearance", Value(3.5))
                                     .with_attribute("team", Value("data")),
                                 "docs", "read")
      .with_environment("region", Value("us"))
      .with_environment("hour", Value(10));
}

void BM_EvaluateTenCustomRules(benchmark::State& state) {
  PolicyEngine engine;
  Policy p = Policy::make("p", "ten rules");
  for (const auto& r : rules()) p.rules.push_back(CustomRule{r});
  if (!engine.add_policy(std::move(p))) {
    state.SkipWithError("the policy was refused");
    return;
  }
  const EvaluationContext ctx = bench_context();
  if (!engine.evaluate("p", ctx).allowed()) {
    state.SkipWithError("the policy does not allow the request");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(engine.evaluate("p", ctx));
}
BENCHMARK(BM_EvaluateTenCustomRules);

// "user.level >= 3 AND env.region == \"eu\" OR ..." up to 1,000 bytes.
std::string thousand_bytes() {
  std::string out = "user.level >= 3";
  const std::string piece = " AND env.region == \"eu\" OR user.team != \"ops\"";
  while (out.size() + piece.size() <= 1000) out += piece;
  while (out.size() < 1000) out += ' ';
  return out;
}

void BM_ParseExpression1000(benchmark::State& state) {
  const std::string text = thousand_bytes();
  if (text.size() != 1000 || !validate_expression(text)) {
    state.SkipWithError("the expression does not parse");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(validate_expression(text));
}
BENCHMARK(BM_ParseExpression1000);

}  // namespace

BENCHMARK_MAIN();

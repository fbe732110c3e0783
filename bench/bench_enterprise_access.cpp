// The role check, for bench_enterprise_access.py, which sets it beside a
// plain-Python walk of the same roles: 50 roles in a binary hierarchy (role
// i inherits roles 2i+1 and 2i+2), each holding read, write and delete on
// "res<i>:*"; the user holds role 0 and the attribute department "eng"; the
// check asks for "read" on "res49:doc", which only the deepest role grants
// (under the condition department equals "eng"), so every role is walked.
//   BM_RbacCheck50
#include <benchmark/benchmark.h>

#include <string>

#include "enterprise/rbac/rbac.hpp"

namespace {

using namespace quorvel::enterprise::rbac;

RbacEvaluator fifty_roles() {
  RbacEvaluator e;
  for (int i = 0; i < 50; ++i) {
    Role r{"r" + std::to_string(i), "", {}, {}};
    for (const char* action : {"read", "write", "delete"}) {
      Permission p{"res" + std::to_string(i) + ":*", action, std::nullopt};
      if (i == 49) p.conditions = std::vector<PermissionCondition>{{"department", ConditionOperator::Equals,
                                                                    quorvel::core::Value("eng")}};
      r.permissions.insert(std::move(p));
    }
    for (int child : {2 * i + 1, 2 * i + 2}) {
      if (child < 50) r.inherits.push_back("r" + std::to_string(child));
    }
    e.add_role(std::move(r));
  }
  return e;
}

void BM_RbacCheck50(benchmark::State& state) {
  const RbacEvaluator e = fifty_roles();
  const User u{"u1", {"r0"}, {}, {{"department", quorvel::core::Value("eng")}}};
  if (!e.check(u, "res49:doc", "read") || e.check(u, "res49:doc", "admin")) {
    state.SkipWithError("the hierarchy does not decide as the peer does");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(e.check(u, "res49:doc", "read"));
}
BENCHMARK(BM_RbacCheck50);

}  // namespace

BENCHMARK_MAIN();

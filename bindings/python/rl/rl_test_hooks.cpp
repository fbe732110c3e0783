// The reinforcement-learning area's test hook: a PolicyArtifactRef made
// from given fields, so tests can watch the record without a lifecycle.
// Built only with QUORVEL_TEST_HOOKS (core/register.hpp).
#include <optional>
#include <string>

#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "rl/rl_classes.hpp"
#include "rl/rl_convert.hpp"

namespace quorvel::python {
namespace {

// The default texts do not fill in omitted arguments; those reach make_artifact as null slots, and
// the code there supplies the values.
constexpr frame::Param kParams[] = {{"path"},           {"tenant_id", false}, {"n_arms", false, "4"},
                                    {"epsilon", false, "0.1"}, {"seed", false}, {"created_secs", false, "0"},
                                    {"created_nanos", false, "0"}};
constexpr frame::Signature kSig{"_rl_policy_artifact()", kParams, 7};

// (path, tenant, n_arms, epsilon, seed, created_at) -> a sealed record.
PyObject* make_artifact(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<7> a;
  if (!a.parse(kSig, args, nargs, kwnames)) return nullptr;
  std::string path;
  std::optional<std::string> tenant;
  quorvel::rl::NativeBanditPolicyState state;
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  // Each converter that is not made for omitted arguments sits behind a null test, so a skipped
  // argument leaves its variable at the initial value. The seed needs no such test because
  // arg_optional_u64 accepts null itself. The chain stops at the first failure with that
  // converter's exception set.
  if (!frame::arg_text(a[0], a.name(0), path) || (a[1] && !frame::arg_optional_str(a[1], a.name(1), tenant)) ||
      (a[2] && !frame::arg_u64(a[2], a.name(2), state.n_arms)) ||
      (a[3] && !frame::arg_f64(a[3], a.name(3), state.epsilon)) ||
      !rl::arg_optional_u64(a[4], a.name(4), state.seed) || (a[5] && !frame::arg_i64(a[5], a.name(5), secs)) ||
      (a[6] && !frame::arg_u32(a[6], a.name(6), nanos))) {
    return nullptr;
  }
  // Set explicitly so that an omitted n_arms matches the 4 in the signature; an omitted epsilon
  // keeps whatever the state was constructed with.
  if (a[2] == nullptr) state.n_arms = 4;
  // The remainder keeps nanoseconds below one second without carrying into secs: 1,500,000,000
  // becomes 500,000,000 and secs is unchanged.
  return rl::PyPolicyArtifactRef::create(quorvel::rl::PolicyArtifactRef::for_bandit_state(
      std::move(tenant), path, state, common::time::UtcDateTime{secs, nanos % 1'000'000'000}));
}

PyMethodDef kHooks[] = {
    frame::function<&make_artifact>("_rl_policy_artifact", kSig, ""),
    frame::end_of_methods(),
};

}  // namespace

// Python's function objects keep pointing into kHooks, so the table must have static lifetime.
bool add_rl_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python

// run_tabular_episode and train_tabular: the native episode loop over an
// environment handle and a QLearning or Sarsa learner. The loop runs with the
// interpreter lock released; a CallableEnvironment takes it back for each of
// its calls, so other Python threads run between steps.
#include <new>

#include "bridge/call.hpp"
#include "frame/method_call.hpp"
#include "rl/env_handle.hpp"
#include "rl/rl_classes.hpp"
#include "rl/rl_convert.hpp"

namespace quorvel::python::rl {
namespace {

using quorvel::rl::AgentLearner;
using quorvel::rl::EpisodeStats;
using quorvel::rl::TabularTrainer;

// The learner behind `agent`, borrowed exclusively for the call; ValueError
// "agent must be a QLearning or Sarsa instance" for anything else, a
// learner already in use included.
bool borrow_learner(PyObject* agent, frame::ExclusiveBorrow& holder, quorvel::rl::TabularAgent*& out,
                    AgentLearner::Rule& rule) {
  if (PyQLearning::check(agent) && holder.take(PyQLearning::of(agent)->borrow)) {
    out = &PyQLearning::of(agent)->value;
    rule = AgentLearner::Rule::q_learning;
    return true;
  }
  PyErr_Clear();
  if (PySarsa::check(agent) && holder.take(PySarsa::of(agent)->borrow)) {
    out = &PySarsa::of(agent)->value;
    rule = AgentLearner::Rule::sarsa;
    return true;
  }
  PyErr_Clear();
  frame::raise(PyExc_ValueError, "agent must be a QLearning or Sarsa instance");
  return false;
}

// Runs `body(env, learner)` with the cell locked, the agent borrowed and the
// interpreter lock released.
template <class F>
auto run_locked(PyObject* env_arg, const char* env_name, PyObject* agent, F body, bool& ok)
    -> decltype(body(std::declval<quorvel::rl::Environment&>(), std::declval<AgentLearner&>())) {
  using R = decltype(body(std::declval<quorvel::rl::Environment&>(), std::declval<AgentLearner&>()));
  ok = false;
  std::shared_ptr<EnvCell> cell;
  {
    frame::SharedBorrow b;
    auto* handle = PyEnvHandle::extract(env_arg, env_name, b);
    if (handle == nullptr) return R(Err(RlError::environment("")));
    cell = handle->value;
  }
  EnvCell::Guard guard;
  if (!cell->lock(guard)) return R(Err(RlError::environment("")));
  frame::ExclusiveBorrow holder;
  quorvel::rl::TabularAgent* native = nullptr;
  AgentLearner::Rule rule{};
  if (!borrow_learner(agent, holder, native, rule)) return R(Err(RlError::environment("")));
  AgentLearner learner(*native, rule);
  ok = true;
  return bridge::call_released([&] { return body(guard.env(), learner); });
}

constexpr frame::Param kEpisodeParams[] = {{"env"}, {"agent"}, {"seed", false, "None"}};
constexpr frame::Signature kEpisodeSig{"run_tabular_episode()", kEpisodeParams, 3};

PyObject* run_tabular_episode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kEpisodeSig, args, nargs, kwnames)) return nullptr;
  if (!PyEnvHandle::check(a[0])) {
    frame::raise_not_instance(a[0], "EnvHandle", a.name(0));
    return nullptr;
  }
  std::optional<std::uint64_t> seed;
  if (!arg_optional_u64(a[2], a.name(2), seed)) return nullptr;
  bool ran = false;
  auto r = run_locked(
      a[0], a.name(0), a[1],
      [&](quorvel::rl::Environment& env, AgentLearner& learner) { return TabularTrainer::run_episode(env, learner, seed); },
      ran);
  if (!ran) return nullptr;
  if (!r) return rl_error_to_py(r.error());
  return PyEpisodeStats::create(*r);
}

constexpr frame::Param kTrainParams[] = {{"env"}, {"agent"}, {"num_episodes"}, {"seed", false, "None"}};
constexpr frame::Signature kTrainSig{"train_tabular()", kTrainParams, 4};

PyObject* train_tabular(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kTrainSig, args, nargs, kwnames)) return nullptr;
  if (!PyEnvHandle::check(a[0])) {
    frame::raise_not_instance(a[0], "EnvHandle", a.name(0));
    return nullptr;
  }
  std::uint64_t episodes = 0;
  if (!frame::arg_u64(a[2], a.name(2), episodes)) return nullptr;
  std::optional<std::uint64_t> seed;
  if (!arg_optional_u64(a[3], a.name(3), seed)) return nullptr;
  bool ran = false;
  bool out_of_memory = false;
  auto r = run_locked(
      a[0], a.name(0), a[1],
      [&](quorvel::rl::Environment& env, AgentLearner& learner) -> Result<std::vector<EpisodeStats>, RlError> {
        try {
          return TabularTrainer::train(env, learner, episodes, seed);
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
          return Err(RlError::environment(""));
        }
      },
      ran);
  if (!ran) return nullptr;
  if (out_of_memory) return PyErr_NoMemory();
  if (!r) return rl_error_to_py(r.error());
  return PyTrainingStats::create(std::move(r).value());
}

PyMethodDef kFunctions[] = {
    frame::function<&run_tabular_episode>("run_tabular_episode", kEpisodeSig,
                                          "Run a single episode of a tabular agent against an environment.\n\nReturns "
                                          "an `EpisodeStats` describing the episode's total reward,\nstep count, and "
                                          "termination status."),
    frame::function<&train_tabular>("train_tabular", kTrainSig,
                                    "Train a tabular agent for `num_episodes` and return aggregate stats."),
    frame::end_of_methods(),
};

}  // namespace

bool add_episode_functions(PyObject* module) {
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    if (!frame::add_function(module, def)) return false;
  }
  return true;
}

}  // namespace quorvel::python::rl

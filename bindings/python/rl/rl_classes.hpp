// The value and learner classes of the reinforcement-learning area:
// EpsilonSchedule, TabularExperience, QLearning, Sarsa, Transition,
// ReplayBuffer, EpisodeStats, TrainingStats, PolicyArtifactRef.
//
// Each object carries the frame's borrow counter, its only guard: methods
// that change an object take it exclusively, the others shared. Needs the
// interpreter lock; nullptr/false means a Python exception is set.
#pragma once

#include <Python.h>

#include <deque>
#include <vector>

#include "frame/frame.hpp"
#include "frame/thread_bound.hpp"
#include "tools/rl/native_lifecycle.hpp"
#include "tools/rl/policy_artifact.hpp"
#include "tools/rl/tabular.hpp"

namespace quorvel::python::rl {

struct EpsilonScheduleClass {
  using Value = quorvel::rl::EpsilonSchedule;
  static constexpr const char* kName = "EpsilonSchedule";
  static frame::ClassSpec spec();
};
using PyEpsilonSchedule = frame::Class<EpsilonScheduleClass>;

struct TabularExperienceClass {
  using Value = quorvel::rl::TabularExperience;
  static constexpr const char* kName = "TabularExperience";
  static frame::ClassSpec spec();
};
using PyTabularExperience = frame::Class<TabularExperienceClass>;

struct QLearningClass {
  using Value = quorvel::rl::TabularAgent;
  static constexpr const char* kName = "QLearning";
  static frame::ClassSpec spec();
};
using PyQLearning = frame::Class<QLearningClass>;

struct SarsaClass {
  using Value = quorvel::rl::TabularAgent;
  static constexpr const char* kName = "Sarsa";
  static frame::ClassSpec spec();
};
using PySarsa = frame::Class<SarsaClass>;

struct TransitionData {
  quorvel::rl::SpaceValue state, action, next_state;
  double reward = 0.0;
  bool done = false;
};

struct TransitionClass {
  using Value = TransitionData;
  static constexpr const char* kName = "Transition";
  static frame::ClassSpec spec();
};
using PyTransition = frame::Class<TransitionClass>;

struct ReplayBufferData {
  quorvel::rl::RlRng rng;
  std::deque<TransitionData> items;
  std::uint64_t capacity = 1;
};

struct ReplayBufferClass {
  using Value = ReplayBufferData;
  static constexpr const char* kName = "ReplayBuffer";
  static frame::ClassSpec spec();
};
using PyReplayBuffer = frame::Class<ReplayBufferClass>;

struct EpisodeStatsClass {
  using Value = quorvel::rl::EpisodeStats;
  static constexpr const char* kName = "EpisodeStats";
  static frame::ClassSpec spec();
};
using PyEpisodeStats = frame::Class<EpisodeStatsClass>;

struct TrainingStatsClass {
  using Value = std::vector<quorvel::rl::EpisodeStats>;
  static constexpr const char* kName = "TrainingStats";
  static frame::ClassSpec spec();
};
using PyTrainingStats = frame::Class<TrainingStatsClass>;

// Read-only; made by the lifecycle only, so it has no constructor.
struct PolicyArtifactRefClass {
  using Value = quorvel::rl::PolicyArtifactRef;
  static constexpr const char* kName = "PolicyArtifactRef";
  static frame::ClassSpec spec();
};
using PyPolicyArtifactRef = frame::Class<PolicyArtifactRefClass>;

// The bandit lifecycle, bound to the thread that made it: from another
// thread every method and attribute raises PanicException
// "RlLifecycleProtocol is unsendable, but sent to another thread" and the
// object is left as it was. train and evaluate hold the environment's cell
// and run with the interpreter lock released, like train_tabular.
struct RlLifecycleData {
  quorvel::rl::NativeRlLifecycle life;
  frame::BoundThread thread;
};

struct RlLifecycleProtocolClass {
  using Value = RlLifecycleData;
  static constexpr const char* kName = "RlLifecycleProtocol";
  static constexpr const char* kBoundName = "RlLifecycleProtocol";
  static const frame::BoundThread& bound_thread(const Value& v) noexcept { return v.thread; }
  static frame::ClassSpec spec();
};
using PyRlLifecycleProtocol = frame::Class<RlLifecycleProtocolClass>;

// run_tabular_episode, train_tabular.
bool add_episode_functions(PyObject* module);

}  // namespace quorvel::python::rl

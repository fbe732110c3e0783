#include "rl/register.hpp"

#include "frame/frame.hpp"
#include "rl/env_handle.hpp"
#include "rl/rl_classes.hpp"

namespace quorvel::python {

bool register_rl(PyObject* module) {
  using namespace rl;
  // The policy artifact and lifecycle classes take their places after
  // EnvHandle, and the episode functions stay last.
  return frame::add_class<EpsilonScheduleClass>(module) && frame::add_class<TabularExperienceClass>(module) &&
         frame::add_class<QLearningClass>(module) && frame::add_class<SarsaClass>(module) &&
         frame::add_class<TransitionClass>(module) && frame::add_class<ReplayBufferClass>(module) &&
         frame::add_class<EpisodeStatsClass>(module) && frame::add_class<TrainingStatsClass>(module) &&
         frame::add_class<EnvHandleClass>(module) &&
         frame::add_class<PolicyArtifactRefClass>(module) && frame::add_class<RlLifecycleProtocolClass>(module) &&
         add_environment_functions(module) && add_episode_functions(module);
}

}  // namespace quorvel::python

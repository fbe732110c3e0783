// The reinforcement-learning area's registration.
// module.cpp calls the function below at its fixed place in the module's
// order; it returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds EpsilonSchedule, TabularExperience, QLearning, Sarsa, Transition,
// ReplayBuffer, EpisodeStats, TrainingStats, EnvHandle, then frozen_lake,
// cliff_walking, callable_environment, run_tabular_episode, train_tabular.
bool register_rl(PyObject* module);

}  // namespace quorvel::python

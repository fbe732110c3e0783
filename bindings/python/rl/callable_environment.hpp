// CallableEnvironment: an Environment whose reset and step are Python
// callables, with two discrete spaces that only describe it.
//
// Each operation takes the interpreter lock for its whole length (the
// episode functions run their loop without it), so it may be called from a
// thread that released the lock. Every failure is an environment error whose
// message names the broken part of the contract; nothing of a failed call
// stays on the native side.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tools/rl/rl.hpp"

namespace quorvel::python::rl {

class CallableEnvironment final : public quorvel::rl::Environment {
 public:
  // Takes new references to both callables (lock held).
  CallableEnvironment(PyObject* reset, PyObject* step, std::uint64_t observation_n, std::uint64_t action_n);

  // Calls reset(seed as signed 64 bits, or -1) and expects (obs, info) with
  // info a dict of str keys (values stored as str()) or None.
  Result<quorvel::rl::ResetResult, quorvel::rl::RlError> reset(std::optional<std::uint64_t> seed) override;
  // Calls step(action) and expects a dict with "observation" and "reward";
  // "terminated"/"truncated" count only as exact booleans.
  Result<quorvel::rl::StepResult, quorvel::rl::RlError> step(const quorvel::rl::SpaceValue& action) override;
  const quorvel::rl::Space& observation_space() const override { return observation_space_; }
  const quorvel::rl::Space& action_space() const override { return action_space_; }
  std::optional<std::string> render() const override { return std::nullopt; }

 private:
  quorvel::rl::Space observation_space_;
  quorvel::rl::Space action_space_;
  frame::SharedRef reset_;
  frame::SharedRef step_;
};

}  // namespace quorvel::python::rl

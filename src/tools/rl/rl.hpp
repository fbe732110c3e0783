// The reinforcement-learning engine's shared vocabulary: spaces and their
// values, the step result, the engine's error and the environment interface.
//
// Plain values; an environment is used by one caller at a time (the Python
// handle serialises callers behind its cell lock). Nothing here throws across
// the interface: operations give a Result carrying an RlError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::rl {

// An n-dimensional array of doubles, row-major.
struct BoxArray {
  std::vector<double> data;
  std::vector<std::uint64_t> shape;
};

struct Space {
  struct Discrete { std::uint64_t n; };
  struct Box { BoxArray low, high; };
  struct MultiDiscrete { std::vector<std::uint64_t> nvec; };
  struct MultiBinary { std::uint64_t n; };
  struct Tuple { std::vector<Space> items; };
  struct Dict { std::vector<std::string> names; std::vector<Space> items; };
  std::variant<Discrete, Box, MultiDiscrete, MultiBinary, Tuple, Dict> v;

  static Space discrete(std::uint64_t n) { return Space{Discrete{n}}; }
  const Discrete* as_discrete() const noexcept { return std::get_if<Discrete>(&v); }
};

struct SpaceValue {
  struct Discrete { std::uint64_t index; };
  struct MultiDiscrete { std::vector<std::uint64_t> values; };
  struct MultiBinary { std::vector<std::uint8_t> bits; };
  struct Tuple { std::vector<SpaceValue> items; };
  struct Dict { std::vector<std::string> names; std::vector<SpaceValue> items; };
  std::variant<Discrete, BoxArray, MultiDiscrete, MultiBinary, Tuple, Dict> v;

  static SpaceValue discrete(std::uint64_t i) { return SpaceValue{Discrete{i}}; }
  static SpaceValue box(std::vector<double> data) {
    const auto n = static_cast<std::uint64_t>(data.size());
    return SpaceValue{BoxArray{std::move(data), {n}}};
  }
  const Discrete* as_discrete() const noexcept { return std::get_if<Discrete>(&v); }
};

// Debug renderings that messages embed: the variant name first, then its
// payload ("Discrete(4)", "Box([0.5, 1.0])", "Box { low: [..], high: [..] }").
std::string debug_text(const Space& space);
std::string debug_text(const SpaceValue& value);

// Text keys to JSON values, in insertion order.
using InfoMap = std::vector<std::pair<std::string, core::Value>>;

struct StepResult {
  SpaceValue observation;
  InfoMap info;
  double reward = 0.0;
  bool terminated = false;
  bool truncated = false;
};

struct ResetResult {
  SpaceValue observation;
  InfoMap info;
};

struct RlError {
  enum class Kind { environment, space, buffer, algorithm, backend, serialization };
  Kind kind;
  std::string message;

  static RlError environment(std::string m) { return {Kind::environment, std::move(m)}; }
  static RlError buffer(std::string m) { return {Kind::buffer, std::move(m)}; }
  static RlError algorithm(std::string m) { return {Kind::algorithm, std::move(m)}; }
  // "environment error: {}", "space error: {}", "buffer error: {}",
  // "algorithm error: {}", "backend error: {}", "serialization error: {}".
  std::string display() const;
};

// An environment: reset (reseeding its generator when given a seed), step
// with an action, its two fixed spaces and a text picture of its state.
// Failures: an RlError of the implementor's choosing (the built-in ones use
// the environment kind) and the environment keeps the state it had.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual Result<ResetResult, RlError> reset(std::optional<std::uint64_t> seed) = 0;
  virtual Result<StepResult, RlError> step(const SpaceValue& action) = 0;
  virtual const Space& observation_space() const = 0;
  virtual const Space& action_space() const = 0;
  virtual std::optional<std::string> render() const = 0;
};

}  // namespace quorvel::rl

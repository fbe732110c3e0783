// EnvHandle: the Python face of an environment (FrozenLake, CliffWalking or
// a CallableEnvironment), and the module functions that make one.
//
// The handle holds one shared pointer to a cell: a lock and the environment.
// Every operation, and a whole episode or training run, holds the cell lock;
// a thread waits for it with the interpreter lock released, and a thread that
// already holds it (a callback re-entering its own environment) gets
// RuntimeError "environment is already in use by this thread (re-entrant
// call from a callback)" instead of a hang. Needs the interpreter lock;
// nullptr/false means a Python exception is set.
#pragma once

#include <Python.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "frame/frame.hpp"
#include "rl/callable_environment.hpp"
#include "tools/rl/grid_worlds.hpp"

namespace quorvel::python::rl {

class EnvCell {
 public:
  template <class Env>
  explicit EnvCell(Env env) : env_(std::move(env)) {}

  // The environment, held locked for the guard's life.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    quorvel::rl::Environment& env() const noexcept { return cell_->environment(); }

   private:
    friend class EnvCell;
    explicit Guard(EnvCell* cell) : cell_(cell) {}
    EnvCell* cell_ = nullptr;
  };
  // Raises the re-entrancy RuntimeError and returns false when this thread
  // holds the cell already; otherwise waits (lock released) and locks.
  bool lock(Guard& out);

 private:
  quorvel::rl::Environment& environment() noexcept;

  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  std::variant<quorvel::rl::FrozenLake, quorvel::rl::CliffWalking, CallableEnvironment> env_;
};

struct EnvHandleClass {
  using Value = std::shared_ptr<EnvCell>;
  static constexpr const char* kName = "EnvHandle";
  static frame::ClassSpec spec();
};
using PyEnvHandle = frame::Class<EnvHandleClass>;

// frozen_lake, cliff_walking, callable_environment.
bool add_environment_functions(PyObject* module);

}  // namespace quorvel::python::rl

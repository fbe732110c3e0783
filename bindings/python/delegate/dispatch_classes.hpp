// DelegateDispatchEngine and DelegateDispatchOutcome: exactly-once dispatch
// of a Python action under a key (delegate/dispatch_engine.hpp).
//
//   engine = DelegateDispatchEngine()
//   first = engine.dispatch("k", lambda: {"n": 1})
//   first.disposition, first.value      # "executed", {"n": 1}
//   again = engine.dispatch("k", never_called)
//   again.disposition, again.value      # "replayed_cached", {"n": 1}
//
// The action's return is kept as JSON (json.dumps, then read back, an
// integer past 64 bits refused), so `value` is a new object on every read
// and a tuple reads back as a list. An action that raises, or a return with
// no JSON form, caches nothing: the error reaches the caller unchanged and
// the next dispatch of the key runs its action.
//
// Kept as the engine's rules say: the cache is never pruned; two racing
// dispatches of one new key both run their actions and the loser reports
// "executed" with the first stored value.
//
// Threads: dispatch runs the action on the calling thread with the
// interpreter lock held. The cache lock is held only for the lookup and the
// store, never across the action, so an action may dispatch on its own
// engine; a thread that finds the cache lock taken waits for it with the
// interpreter lock released.
#pragma once

#include <Python.h>

#include <memory>

#include "delegate/dispatch_engine.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct DelegateDispatchEngineDef {
  // Shared: the cache lives while any holder does.
  using Value = std::shared_ptr<delegate::DispatchEngine>;
  static constexpr const char* kName = "DelegateDispatchEngine";
  static frame::ClassSpec spec();
};
using DelegateDispatchEngineClass = frame::Class<DelegateDispatchEngineDef>;

struct DelegateDispatchOutcomeDef {
  using Value = delegate::DispatchOutcome;
  static constexpr const char* kName = "DelegateDispatchOutcome";
  static frame::ClassSpec spec();
};
using DelegateDispatchOutcomeClass = frame::Class<DelegateDispatchOutcomeDef>;

}  // namespace quorvel::python

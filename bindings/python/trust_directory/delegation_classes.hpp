// DelegationManager and HoldManager: one loaded delegate / hold registry of
// a trust directory each, made only by the static `load` (the path text is
// handed over unchanged; a missing directory loads empty). Changes are
// written through by the registry and go into the object's map together;
// queries answer from the map alone and return copies.
//
// Errors: argument conversion TypeError naming the argument; an expiry past
// the duration or calendar range OverflowError "expiry_hours is out of
// range"; an envelope text that is not one ValueError with the reader's
// text; registry failures RuntimeError with the rendered message. Every
// one of these but the last is raised before any lock or write.
//
// Thread safety: each object's registry sits behind its own StateMutex,
// waited for without the interpreter lock; `HoldManager.resolve` takes the
// given DelegationManager's before its own, and no other call holds two.
// Registry calls that touch files run with the interpreter lock released.
#pragma once

#include <memory>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "zavov_odade/registry/delegation_manager.hpp"
#include "zavov_odade/registry/hold_manager.hpp"

namespace quorvel::python {

struct GuardedDelegates {
  explicit GuardedDelegates(zavov_odade::DelegationManager r) : registry(std::move(r)) {}
  StateMutex mu;
  zavov_odade::DelegationManager registry;
};

struct GuardedHolds {
  explicit GuardedHolds(zavov_odade::HoldManager r) : registry(std::move(r)) {}
  StateMutex mu;
  zavov_odade::HoldManager registry;
};

struct DelegationManagerClass {
  using Value = std::unique_ptr<GuardedDelegates>;
  static constexpr const char* kName = "DelegationManager";
  static frame::ClassSpec spec();
};

struct HoldManagerClass {
  using Value = std::unique_ptr<GuardedHolds>;
  static constexpr const char* kName = "HoldManager";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python

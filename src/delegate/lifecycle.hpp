// The delegate lifecycle: six states in one strictly linear order,
//
//   Proposed -> Instantiated -> PostureGraded -> Active -> Retired -> Archived
//
// with no skipping, no step back and no step to the same state; Archived is
// terminal. A DelegateLifecycle guards that order for one delegate and
// records every accepted step on the delegate's audit chain before the step
// takes effect (audit before apply):
//
//   DelegateLifecycle life(chain);                       // Proposed, a fresh v4 delegate id
//   auto entry = life.transition(LifecycleState::Instantiated);   // the step's chain entry
//   life.transition(LifecycleState::Active);
//   // IllegalTransition: "illegal Delegate lifecycle transition Instantiated -> Active:
//   //   the D3 chain is strictly linear (...); the only legal successor of Instantiated
//   //   is Some(PostureGraded)"
//
// An illegal step records nothing and leaves the state; a step whose entry
// cannot be written fails with AuditAppend ("lifecycle audit-chain append
// failed: <ledger error>") and leaves the state. The entry's content is
// {"delegate_id", "event": "delegate.lifecycle.transition", "from", "to"}
// with the states' names.
//
// Thread safety: one mutex is held from the check through the record to the
// change, so a machine shared between threads runs its transitions one at
// a time and never applies a step checked against a state another thread
// has since left.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "delegate/audit_chain.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::delegate {

enum class LifecycleState : std::uint8_t { Proposed, Instantiated, PostureGraded, Active, Retired, Archived };

// "Proposed" ... "Archived".
std::string_view state_name(LifecycleState state) noexcept;
// The only legal successor; none for Archived.
std::optional<LifecycleState> legal_next(LifecycleState state) noexcept;
// True exactly when `to` is the successor of `from`.
bool is_legal_transition(LifecycleState from, LifecycleState to) noexcept;

// The spine's records and the Python classes hold a state as the trust
// records' LifecycleState (ovex/records/spellings.hpp): the same six states
// in the same order. These two are the one conversion between them.
LifecycleState from_record_state(ovex::records::LifecycleState state) noexcept;
ovex::records::LifecycleState to_record_state(LifecycleState state) noexcept;

inline constexpr std::string_view kLifecycleEvent = "delegate.lifecycle.transition";

struct LifecycleErrorKinds {
  enum class Kind : std::uint8_t { IllegalTransition, AuditAppend };
  struct IllegalTransition {
    LifecycleState from = LifecycleState::Proposed;
    LifecycleState to = LifecycleState::Proposed;
    std::optional<LifecycleState> legal_next{};
    friend bool operator==(const IllegalTransition&, const IllegalTransition&) = default;
  };
  struct AuditAppend {
    OvexError error;
    friend bool operator==(const AuditAppend&, const AuditAppend&) = default;
  };
  using Detail = std::variant<IllegalTransition, AuditAppend>;
  static constexpr std::string_view kKindNames[] = {"IllegalTransition", "AuditAppend"};
};

// The two texts of the front comment; the successor is written None or
// Some(<state>).
class LifecycleError : public common::ErrorBase<LifecycleErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  LifecycleError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}  // NOLINT
  std::string message() const;
  std::string to_string() const { return message(); }
};

class DelegateLifecycle {
 public:
  // At Proposed with a new random version-4 delegate id.
  explicit DelegateLifecycle(std::shared_ptr<const AuditChainEngine> chain);
  // `delegate_id` in the hyphenated lower-case UUID form.
  DelegateLifecycle(std::shared_ptr<const AuditChainEngine> chain, std::string delegate_id);

  Result<LedgerEntry, LifecycleError> transition(LifecycleState to);

  LifecycleState state() const;
  const std::string& delegate_id() const noexcept { return delegate_id_; }
  const std::shared_ptr<const AuditChainEngine>& chain() const noexcept { return chain_; }

 private:
  const std::shared_ptr<const AuditChainEngine> chain_;
  const std::string delegate_id_;
  mutable std::mutex mutex_;
  LifecycleState state_ = LifecycleState::Proposed;
};

}  // namespace quorvel::delegate

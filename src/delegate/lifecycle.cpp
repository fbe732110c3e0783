/*
 * Holds the order of a delegate's states and moves one delegate along it, with an audit entry for
 * each accepted step. legal_next is the one place that spells out the order: is_legal_transition
 * and transition compare their target with its answer, and the error text quotes it. transition
 * checks, records and only then assigns state_, all under the mutex that state() also takes, so a
 * reader sees the state before or after a whole step.
 */
#include "delegate/lifecycle.hpp"

#include "common/overloaded.hpp"
#include "common/uuid.hpp"

namespace quorvel::delegate {

namespace {

// Indexed by the enumerator's numeric value, so the order must match LifecycleState: Active is 3
// and picks the fourth name.
constexpr std::string_view kStateNames[] = {"Proposed", "Instantiated", "PostureGraded",
                                            "Active",   "Retired",      "Archived"};

std::string successor_debug(std::optional<LifecycleState> next) {
  return next ? "Some(" + std::string(state_name(*next)) + ")" : std::string("None");
}

}  // namespace

std::string_view state_name(LifecycleState state) noexcept {
  const auto i = static_cast<std::size_t>(state);
  // A value cast from outside the six states gives an empty view instead of reading past the
  // table.
  return i < std::size(kStateNames) ? kStateNames[i] : std::string_view{};
}

namespace {
using RecordState = ovex::records::LifecycleState;
template <LifecycleState S, RecordState R>
constexpr bool kSamePlace = static_cast<int>(S) == static_cast<int>(R);
// The two conversions below are plain casts, so reordering either enumeration must stop the build
// here; a new state needs its own line.
static_assert(kSamePlace<LifecycleState::Proposed, RecordState::Proposed> &&
              kSamePlace<LifecycleState::Instantiated, RecordState::Instantiated> &&
              kSamePlace<LifecycleState::PostureGraded, RecordState::PostureGraded> &&
              kSamePlace<LifecycleState::Active, RecordState::Active> &&
              kSamePlace<LifecycleState::Retired, RecordState::Retired> &&
              kSamePlace<LifecycleState::Archived, RecordState::Archived>);
}  // namespace

LifecycleState from_record_state(ovex::records::LifecycleState state) noexcept {
  return static_cast<LifecycleState>(state);
}

ovex::records::LifecycleState to_record_state(LifecycleState state) noexcept {
  return static_cast<ovex::records::LifecycleState>(state);
}

std::optional<LifecycleState> legal_next(LifecycleState state) noexcept {
  switch (state) {
    case LifecycleState::Proposed: return LifecycleState::Instantiated;
    case LifecycleState::Instantiated: return LifecycleState::PostureGraded;
    case LifecycleState::PostureGraded: return LifecycleState::Active;
    case LifecycleState::Active: return LifecycleState::Retired;
    case LifecycleState::Retired: return LifecycleState::Archived;
    // The terminal state shares the empty result with any value outside the enumeration.
    case LifecycleState::Archived: break;
  }
  return std::nullopt;
}

bool is_legal_transition(LifecycleState from, LifecycleState to) noexcept {
  const std::optional<LifecycleState> next = legal_next(from);
  // With no successor this is false for every target, so nothing follows Archived.
  return next && *next == to;
}

std::string LifecycleError::message() const {
  return std::visit(common::Overloaded{
                        [](const IllegalTransition& e) {
                          const std::string from(state_name(e.from));
                          return "illegal Delegate lifecycle transition " + from + " -> " +
                                 std::string(state_name(e.to)) +
                                 ": the D3 chain is strictly linear (no state-skipping, no backward edge); the "
                                 "only legal successor of " +
                                 from + " is " + successor_debug(e.legal_next);
                        },
                        [](const AuditAppend& e) { return "lifecycle audit-chain append failed: " + e.error.message(); },
                    },
                    detail());
}

DelegateLifecycle::DelegateLifecycle(std::shared_ptr<const AuditChainEngine> chain)
    : DelegateLifecycle(std::move(chain), common::uuid_v4()) {}

DelegateLifecycle::DelegateLifecycle(std::shared_ptr<const AuditChainEngine> chain, std::string delegate_id)
    : chain_(std::move(chain)), delegate_id_(std::move(delegate_id)) {}

LifecycleState DelegateLifecycle::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Result<LedgerEntry, LifecycleError> DelegateLifecycle::transition(LifecycleState to) {
  // Held across the chain's record call as well; std::mutex is not recursive, so code run by that
  // call must not come back to state() or transition() on this object.
  std::lock_guard lock(mutex_);
  const std::optional<LifecycleState> next = legal_next(state_);
  // At Instantiated a request for Active finds PostureGraded as successor and is refused; asking
  // for Instantiated again fails the same way.
  if (!next || *next != to) return Err(LifecycleError(LifecycleError::IllegalTransition{state_, to, next}));
  // Members placed in their key order, each at the end without a search.
  JsonValue content = JsonValue::object();
  // Refers into content, so every member has to be placed before content is moved into the record
  // call.
  JsonValue::Object& members = *content.as_object();
  members.emplace_hint(members.end(), "delegate_id", delegate_id_);
  members.emplace_hint(members.end(), "event", kLifecycleEvent);
  members.emplace_hint(members.end(), "from", state_name(state_));
  members.emplace_hint(members.end(), "to", state_name(to));
  auto entry = chain_->record(std::move(content));
  // Returning before the assignment keeps the old state, so the same step can be requested again.
  if (!entry) return Err(LifecycleError(LifecycleError::AuditAppend{std::move(entry).error()}));
  state_ = to;
  return std::move(entry).value();
}

}  // namespace quorvel::delegate

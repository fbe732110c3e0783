/*
 * Holds one trust level and changes it only through a vetted move. transition consults the allowed
 * map, emergency_revoke does not, and both then use move_to, which asks the hooks in turn before
 * it writes the level. An async mutex is held from reading the level to writing it, across the
 * hooks' suspensions, so moves run one at a time.
 */
#include "ovex/posture/posture_state_machine.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace quorvel::ovex::posture {

namespace {

std::size_t index_of(TrustLevel level) noexcept { return static_cast<std::size_t>(level); }

// An empty guard means the lock was not obtained; throwing here keeps callers from touching level_
// without it.
common::async::AsyncMutex::Guard held(common::async::AsyncMutex::Guard guard) {
  if (!guard) throw boost::system::system_error(boost::asio::error::operation_aborted);
  return guard;
}

}  // namespace

std::shared_ptr<PostureStateMachine> PostureStateMachine::with_default_transitions(TrustLevel level) {
  auto machine = std::make_shared<PostureStateMachine>(level);
  constexpr std::pair<TrustLevel, TrustLevel> kDefault[] = {
      {TrustLevel::Untrusted, TrustLevel::Restricted},  {TrustLevel::Restricted, TrustLevel::Supervised},
      {TrustLevel::Supervised, TrustLevel::Autonomous}, {TrustLevel::Autonomous, TrustLevel::Full},
      {TrustLevel::Restricted, TrustLevel::Untrusted},  {TrustLevel::Supervised, TrustLevel::Restricted},
      {TrustLevel::Autonomous, TrustLevel::Supervised}, {TrustLevel::Full, TrustLevel::Autonomous},
  };
  // The defaults link neighbouring levels in both directions, so Restricted to Autonomous is
  // denied and takes two moves, through Supervised.
  for (const auto& [from, to] : kDefault) machine->allow_transition(from, to);
  return machine;
}

// Takes no lock, while transition reads these lists under the mutex, so the map must be set up
// before transitions run.
void PostureStateMachine::allow_transition(TrustLevel from, TrustLevel to) {
  std::vector<TrustLevel>& targets = allowed_[index_of(from)];
  if (std::find(targets.begin(), targets.end(), to) == targets.end()) targets.push_back(to);
}

void PostureStateMachine::add_hook(std::shared_ptr<PostureTransitionHook> hook) { hooks_.push_back(std::move(hook)); }

// The caller must hold mutex_ until this finishes. Hooks run in the order added, and the first
// error skips the rest.
boost::asio::awaitable<Result<void, OvexError>> PostureStateMachine::move_to(TrustLevel target,
                                                                             const std::string& reason) {
  const TrustLevel current = level_;
  for (const auto& hook : hooks_) {
    Result<void, OvexError> vetted = co_await hook->on_transition(current, target, reason);
    if (!vetted) co_return Err(std::move(vetted).error());
  }
  // Only now, with every hook content: a veto leaves no trace.
  level_ = target;
  co_return Result<void, OvexError>{};
}

boost::asio::awaitable<Result<void, OvexError>> PostureStateMachine::transition(TrustLevel target, std::string reason) {
  auto guard = held(co_await mutex_.lock());
  const TrustLevel current = level_;
  // Staying at the same level succeeds without asking the map or the hooks.
  if (target == current) co_return Result<void, OvexError>{};
  const std::vector<TrustLevel>& targets = allowed_[index_of(current)];
  if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
    const std::string from(records::word(current));
    const std::string to(records::word(target));
    std::string detail = "transition from " + from + " to " + to + " is not in the allowed transitions map";
    co_return Err(OvexError(OvexError::PostureTransitionDenied{from, to, std::move(detail)}));
  }
  co_return co_await move_to(target, reason);
}

// Goes to Untrusted from any level in one move, even Full, whatever the map allows.
boost::asio::awaitable<Result<void, OvexError>> PostureStateMachine::emergency_revoke(std::string reason) {
  auto guard = held(co_await mutex_.lock());
  if (level_ == TrustLevel::Untrusted) co_return Result<void, OvexError>{};
  co_return co_await move_to(TrustLevel::Untrusted, reason);
}

boost::asio::awaitable<TrustLevel> PostureStateMachine::level() {
  auto guard = held(co_await mutex_.lock());
  co_return level_;
}

// Does not wait: nullopt means the mutex was taken, for example while a hook is pending.
std::optional<TrustLevel> PostureStateMachine::try_level() noexcept {
  if (!mutex_.try_lock_plain()) return std::nullopt;
  const TrustLevel level = level_;
  mutex_.unlock_plain();
  return level;
}

}  // namespace quorvel::ovex::posture

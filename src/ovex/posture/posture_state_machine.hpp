// PostureStateMachine: one agent's trust level, which moves only along an
// allowed-transitions map or drops to Untrusted by an emergency revocation,
// with asynchronous hooks that see every change first and may veto it.
//
//   auto machine = PostureStateMachine::with_default_transitions(TrustLevel::Restricted);
//   co_await machine->transition(TrustLevel::Supervised, "agent earned trust");  // ok
//   co_await machine->transition(TrustLevel::Full, "skip");
//     // Err PostureTransitionDenied: "posture transition denied from Supervised to
//     //   Full: transition from Supervised to Full is not in the allowed transitions map"
//   co_await machine->emergency_revoke("security incident");                    // Untrusted
//
// The default map holds the one-step moves: promotions Untrusted ->
// Restricted -> Supervised -> Autonomous -> Full, demotions Restricted ->
// Untrusted, Supervised -> Restricted, Autonomous -> Supervised, Full ->
// Autonomous. The level changes only while the machine's lock is held and
// only after every hook has succeeded; a refused or vetoed change leaves it
// where it was. The reason text goes to the hooks and nowhere else: no
// error, result or field of the machine holds it.
//
// Thread safety: transition, emergency_revoke, level and try_level may be
// called from any thread at once. Each operation holds one coroutine mutex
// for its whole run, hooks included, so operations apply one at a time in
// the order they obtain it (waiters are served in arrival order) and a
// transition is judged from the level the one before it left. The machine
// must outlive its operations: hold it by shared_ptr across the co_await.
// allow_transition and add_hook build the machine before it is shared.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/mutex.hpp"
#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::posture {

using records::TrustLevel;

// A callback that sees a change of level before it is made.
class PostureTransitionHook {
 public:
  virtual ~PostureTransitionHook() = default;
  // Called with the level being left, the level being entered and the
  // caller's reason; an Err vetoes the change and is the operation's error.
  virtual boost::asio::awaitable<Result<void, OvexError>> on_transition(TrustLevel from, TrustLevel to,
                                                                        const std::string& reason) = 0;
};

class PostureStateMachine {
 public:
  // At `level`, with an empty map (the level may move nowhere) and no hooks.
  explicit PostureStateMachine(TrustLevel level) noexcept : level_(level) {}
  PostureStateMachine(const PostureStateMachine&) = delete;
  PostureStateMachine& operator=(const PostureStateMachine&) = delete;

  // At `level`, with the eight default transitions (added promotions first,
  // in the order above) and no hooks.
  static std::shared_ptr<PostureStateMachine> with_default_transitions(TrustLevel level);

  // Allows moving from `from` to `to` (kept once however often it is added).
  void allow_transition(TrustLevel from, TrustLevel to);
  // Appends a hook; hooks run in the order they were added.
  void add_hook(std::shared_ptr<PostureTransitionHook> hook);

  // Moves to `target`. The current level as target succeeds at once, no hook
  // running. A target not in the current level's list:
  // PostureTransitionDenied {from, to, "transition from <from> to <to> is
  // not in the allowed transitions map"} (display names "Untrusted" ...
  // "Full"). Otherwise each hook runs in order with (current, target,
  // reason); the first failure is the result and later hooks do not run.
  // A lock wait cancelled through its cancellation slot throws
  // boost::system::system_error (operation_aborted); nothing changes then.
  boost::asio::awaitable<Result<void, OvexError>> transition(TrustLevel target, std::string reason);
  // Drops to Untrusted whatever the map says. At Untrusted it succeeds at
  // once; otherwise as transition from the hooks on.
  boost::asio::awaitable<Result<void, OvexError>> emergency_revoke(std::string reason);
  // The level, read under the lock.
  boost::asio::awaitable<TrustLevel> level();
  // The level when the lock is free at this moment, else nullopt; never waits.
  std::optional<TrustLevel> try_level() noexcept;

 private:
  boost::asio::awaitable<Result<void, OvexError>> move_to(TrustLevel target, const std::string& reason);

  common::async::AsyncMutex mutex_;
  TrustLevel level_;                                  // under mutex_
  std::array<std::vector<TrustLevel>, 5> allowed_{};  // by level; built before sharing
  std::vector<std::shared_ptr<PostureTransitionHook>> hooks_;
};

}  // namespace quorvel::ovex::posture

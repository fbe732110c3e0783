#include "common/async/cancellation_token.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "common/async/detail/waiter.hpp"

namespace quorvel::common::async {

namespace asio = boost::asio;

namespace detail {

class TokenState : public std::enable_shared_from_this<TokenState> {
 public:
  TokenState() = default;
  TokenState(const TokenState&) = delete;
  TokenState& operator=(const TokenState&) = delete;

  // Releases the chain of ancestors this state kept alive one link at a time;
  // letting shared_ptr do it would recurse once per generation.
  ~TokenState() {
    std::shared_ptr<TokenState> ancestor = std::move(parent_);
    while (ancestor && ancestor.use_count() == 1) {
      std::shared_ptr<TokenState> next = std::move(ancestor->parent_);
      ancestor.reset();
      ancestor = std::move(next);
    }
  }

  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // Iterative so that long chains and wide trees cannot exhaust the stack.
  static void cancel_tree(std::shared_ptr<TokenState> root) {
    std::vector<std::shared_ptr<TokenState>> pending;
    pending.push_back(std::move(root));
    while (!pending.empty()) {
      std::shared_ptr<TokenState> state = std::move(pending.back());
      pending.pop_back();
      WaitQueue<Wake> woken;
      std::vector<std::weak_ptr<TokenState>> children;
      {
        std::lock_guard lock(state->mu_);
        if (state->cancelled_.load(std::memory_order_relaxed)) continue;
        state->cancelled_.store(true, std::memory_order_release);
        state->waiters_.move_all_to(woken);
        children.swap(state->children_);
      }
      woken.complete_all([](std::monostate) { return Wake::Ready; });
      for (auto& weak : children) {
        if (auto child = weak.lock()) pending.push_back(std::move(child));
      }
    }
  }

  std::shared_ptr<TokenState> make_child() {
    // Separate allocation from the control block, so a pruned-late weak link
    // pins only the control block, not the state.
    std::shared_ptr<TokenState> child(new TokenState());
    child->parent_ = shared_from_this();
    std::lock_guard lock(mu_);
    if (cancelled_.load(std::memory_order_relaxed)) {
      child->cancelled_.store(true, std::memory_order_release);
      return child;
    }
    if (children_.size() >= prune_at_) {
      std::erase_if(children_, [](const std::weak_ptr<TokenState>& w) { return w.expired(); });
      prune_at_ = std::max(kMinPruneAt, children_.size() * 2);
    }
    children_.push_back(child);
    return child;
  }

  std::size_t tracked_children() const {
    std::lock_guard lock(mu_);
    return children_.size();
  }

  void park(Waiter<Wake>&& waiter, asio::cancellation_slot& slot) {
    park_or_wake(mu_, waiters_, std::move(waiter), slot, weak_from_this(),
                 [&] { return !cancelled_.load(std::memory_order_relaxed); });
  }

  void cancel_waiter(std::uint64_t id) { cancel_queued(mu_, waiters_, id); }

 private:
  static constexpr std::size_t kMinPruneAt = 16;

  // A child keeps its parent alive: dropping the handle of a middle token
  // must not cut its descendants off from the root. Parents hold children
  // weakly, so nothing cycles.
  std::shared_ptr<TokenState> parent_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  std::vector<std::weak_ptr<TokenState>> children_;
  std::size_t prune_at_ = kMinPruneAt;
  WaitQueue<Wake> waiters_;
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(new detail::TokenState()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::TokenState> state) noexcept : state_(std::move(state)) {}

void CancellationToken::cancel() const { detail::TokenState::cancel_tree(state_); }

bool CancellationToken::is_cancelled() const noexcept { return state_->cancelled(); }

CancellationToken CancellationToken::child() const { return CancellationToken(state_->make_child()); }

std::size_t CancellationToken::tracked_children() const { return state_->tracked_children(); }

asio::awaitable<void> CancellationToken::cancelled() const {
  detail::TokenState* state = state_.get();
  if (state->cancelled()) co_return;
  if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return;
  co_await detail::wait_for<detail::Wake>([state](detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot) {
    state->park(std::move(waiter), slot);
  });
}

}  // namespace quorvel::common::async

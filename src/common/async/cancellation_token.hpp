// Cooperative cancellation shared between tasks.
//
// A CancellationToken is a cheap handle (one shared_ptr) to shared state;
// copies see the same state. child() makes a token that is cancelled when its
// parent is, while cancelling the child leaves the parent alone. A child keeps
// its ancestors alive (so dropping a middle token's handle does not cut the
// chain); a parent holds its children weakly and prunes those nobody holds
// any more. Cancelling or releasing a deep or wide tree does not recurse.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace quorvel::common::async {

namespace detail {
class TokenState;
}

class CancellationToken {
 public:
  // A new root token, not cancelled.
  CancellationToken();
  // Copies share the state. There is no separate move, so a moved-from token
  // stays a valid handle.
  CancellationToken(const CancellationToken&) = default;
  CancellationToken& operator=(const CancellationToken&) = default;

  // Cancels this token and every live descendant; later calls do nothing.
  void cancel() const;
  bool is_cancelled() const noexcept;

  // Completes once the token is cancelled (at once if it already is). Returns
  // early when the wait itself is cancelled through its asio cancellation
  // slot; check is_cancelled() if the difference matters. The token object
  // must outlive the wait.
  boost::asio::awaitable<void> cancelled() const;

  // A token cancelled whenever this one is; already cancelled if this is.
  CancellationToken child() const;

  // Child links this token holds, live or not yet pruned. Bounded by about
  // twice the live children.
  std::size_t tracked_children() const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::TokenState> state) noexcept;

  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace quorvel::common::async

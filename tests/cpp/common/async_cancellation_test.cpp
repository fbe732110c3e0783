/*
 * Checks how cancellation spreads through a tree of tokens: down to descendants, not up to a
 * parent or across to a sibling, with a copy acting as the same token. The tests that wait start
 * the wait on an io_context, drain it so the wait parks, then cause the event and drain again
 * before looking at the result. The final two tests use very long and very wide trees to pin down
 * stack use and the bookkeeping of dropped children.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>

#include <vector>

#include "async_test_util.hpp"
#include "common/async/cancellation_token.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using testing::drain;
using testing::start;

TEST(CancellationTokenTest, CancellationFlowsDownNeverUp) {
  CancellationToken root;
  CancellationToken child = root.child();
  CancellationToken grandchild = child.child();
  CancellationToken sibling = root.child();

  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  CancellationToken copy = root;
  copy.cancel();
  EXPECT_TRUE(root.is_cancelled());
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(root.child().is_cancelled());  // born cancelled
}

TEST(CancellationTokenTest, WaitersOnDescendantsWakeWhenTheRootIsCancelled) {
  asio::io_context io;
  CancellationToken root;
  CancellationToken leaf = root.child().child();  // the middle token is only held by the tree
  auto on_leaf = start(io, leaf.cancelled());
  auto on_root = start(io, root.cancelled());
  // Draining first parks both waits, so the later checks prove a wake-up and not just a wait on a
  // token that was already cancelled.
  drain(io);
  EXPECT_FALSE(on_leaf->has_value());
  EXPECT_FALSE(on_root->has_value());

  root.cancel();
  drain(io);
  EXPECT_TRUE(on_leaf->has_value());
  EXPECT_TRUE(on_root->has_value());
}

TEST(CancellationTokenTest, AlreadyCancelledTokenCompletesAtOnce) {
  asio::io_context io;
  CancellationToken token;
  token.cancel();
  token.cancel();  // idempotent
  auto done = start(io, token.cancelled());
  drain(io);
  EXPECT_TRUE(done->has_value());
}

TEST(CancellationTokenTest, AbandonedWaitLeavesTheTokenUntouched) {
  asio::io_context io;
  CancellationToken token;
  asio::cancellation_signal stop_waiting;
  auto done = start(io, token.cancelled(), stop_waiting.slot());
  drain(io);
  // This ends the wait and not the token: the waiter completes, yet others holding the token must
  // still see it as live.
  stop_waiting.emit(asio::cancellation_type::terminal);
  drain(io);
  EXPECT_TRUE(done->has_value());
  EXPECT_FALSE(token.is_cancelled());
}

TEST(CancellationTokenTest, DeepChainCancelsWithoutRecursion) {
  CancellationToken root;
  std::vector<CancellationToken> chain{root};
  // With 200,000 links, one stack frame per level would risk exhausting the stack, both when
  // cancelling and when releasing.
  for (int i = 0; i < 200'000; ++i) chain.push_back(chain.back().child());
  root.cancel();
  EXPECT_TRUE(chain.back().is_cancelled());
  chain.clear();  // tearing down must not recurse either
}

TEST(CancellationTokenTest, ReleasedChildrenArePruned) {
  CancellationToken root;
  std::vector<CancellationToken> kept;
  for (int i = 0; i < 100'000; ++i) {
    CancellationToken child = root.child();
    if (i % 1000 == 0) kept.push_back(child);
  }
  // One child in 1000 is kept, so 100 live on and the bound is 2 * 100 + 32 = 232. Entries of dead
  // children must therefore go while new ones are being added, well before cancel() empties the
  // list.
  EXPECT_LE(root.tracked_children(), 2 * kept.size() + 32);
  root.cancel();
  for (const auto& child : kept) EXPECT_TRUE(child.is_cancelled());
  EXPECT_EQ(root.tracked_children(), 0u);
}

}  // namespace
}  // namespace quorvel::common::async

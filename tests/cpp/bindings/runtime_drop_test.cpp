// An owned runtime let go for the last time goes away where that is safe:
// joined on a plain thread, handed to a drop thread when the release comes
// from a runtime's worker (joining there could wait on itself), and leaked
// with an error when that thread cannot start.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/block_on.hpp"
#include "frame/frame.hpp"

namespace {

namespace py = quorvel::python;

struct Counts {
  std::size_t started = py::testing::drop_threads_started();
  std::size_t leaked = py::testing::runtimes_leaked();
};

// Releases `held` on one of `worker`'s threads.
void release_on_a_worker(py::AsyncRuntime& worker, std::shared_ptr<py::AsyncRuntime> held) {
  auto op = [](std::shared_ptr<py::AsyncRuntime> last) -> boost::asio::awaitable<int> {
    last.reset();
    co_return 0;
  };
  EXPECT_EQ(py::block_on(worker, op(std::move(held))), 0);
}

TEST(RuntimeDrop, EachReleaseGoesAwayWhereItIsSafe) {
  py::frame::GilRelease release;  // nothing here needs the interpreter
  auto worker = py::make_shared_runtime(1, "qv-drop-worker");
  ASSERT_TRUE(worker);

  struct Case {
    const char* where;
    bool on_worker;
    bool drop_thread_fails;
    std::size_t started, leaked;  // added to the counts
  };
  const Case cases[] = {
      {"plain thread", false, false, 0, 0},
      {"worker", true, false, 1, 0},
      {"worker, drop thread cannot start", true, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto owned = py::make_shared_runtime(2, "qv-drop-owned");
    ASSERT_TRUE(owned);
    const Counts before;
    if (c.drop_thread_fails) py::testing::fail_next_drop_thread();
    if (c.on_worker) {
      release_on_a_worker(**worker, std::move(*owned));
    } else {
      owned->reset();
    }
    EXPECT_EQ(py::testing::drop_threads_started(), before.started + c.started);
    EXPECT_EQ(py::testing::runtimes_leaked(), before.leaked + c.leaked);
  }
}

}  // namespace

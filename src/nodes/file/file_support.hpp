// What the file node bodies share: the blocking pool their file and parsing
// work runs on, the form of an operating-system error in their messages, the
// size cap and whole-file reads, and writes on descriptors.
//
// These nodes use paths exactly as given: nothing is resolved, normalised or
// refused, so a workflow reaches every path the process can. Thread safety:
// the pool is process-wide and made on first use; the other functions are
// reentrant.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.hpp"
#include "core/node/node_error.hpp"

namespace quorvel::nodes::file {

inline constexpr std::string_view kCategory = "file";

// The threads that run file I/O, directory walks and CSV work, so that no
// io_context thread waits on the disk.
boost::asio::thread_pool& file_blocking_pool();

// Calls `f`, turning an exception that ends it into its text.
template <class F>
auto call_catching(F& f) -> Result<decltype(f()), std::string> {
  try {
    return f();
  } catch (const std::exception& e) {
    return Err(std::string("task failed: ") + e.what());
  } catch (...) {
    return Err(std::string("task failed"));
  }
}

// Runs `f` on the blocking pool and resumes on the caller's executor with
// its result, or with the text of the exception that ended it (the task
// failed to complete). Not cancellable. The coroutine hops to a pool thread
// and back itself, with no coroutine lambda (whose captures GCC 12 may
// destroy twice) and no try block in its body.
template <class F>
auto run_on_blocking_pool(F f) -> boost::asio::awaitable<Result<decltype(f()), std::string>> {
  namespace asio = boost::asio;
  const asio::any_io_executor home = co_await asio::this_coro::executor;
  co_await asio::post(asio::bind_executor(file_blocking_pool().get_executor(), asio::use_awaitable));
  auto result = call_catching(f);
  co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
  co_return result;
}

// ExecutionFailed "<prefix><detail>" keeping `detail` as the source.
core::NodeError failed_with(std::string prefix, std::string detail);

// A node's file work on the blocking pool: `f`'s own result, or
// ExecutionFailed "<what> task failed: <text>" when the task failed to
// complete. `what` is a view so that a call site's co_await expression
// makes no temporary that needs destroying.
template <class F>
auto run_file_task(F f, std::string_view what) -> boost::asio::awaitable<decltype(f())> {
  auto done = co_await run_on_blocking_pool(std::move(f));
  if (!done) co_return Err(failed_with(std::string(what) + " task failed: ", std::move(done).error()));
  co_return std::move(done).value();
}

// "<strerror text> (os error N)".
std::string os_error_text(int err);

// ResourceLimit "file_size" / "{limit} bytes": how a file node reports a
// file larger than it may read.
core::NodeError file_size_limit(std::uint64_t limit);

// The whole content of the file at `path` (symbolic links followed), at
// most `limit` bytes. The opened file's own metadata decides: a size past
// the limit fails with file_size_limit before any byte is read, and so does
// a file that grows past it while being read. Only a regular file is read:
// opening never waits (for a FIFO's writer) and a FIFO, socket or device,
// whose read may never end, fails with "<prefix>not a regular file (a
// FIFO)" and the like; a directory with "<prefix>{EISDIR text}", any other
// failure with "<prefix>{os error text}".
Result<std::string, core::NodeError> read_regular_file(const std::string& path, std::uint64_t limit,
                                                      std::string_view failure_prefix);

// Writes all of `bytes` to `fd`. Err: errno (EIO when a write takes none).
Result<void, int> write_all(int fd, std::string_view bytes);

// Creates `dir` and every missing ancestor; existing ones are no error.
Result<void, int> create_directories(const std::string& dir);

// The path without its last component ("" for a bare name).
std::string_view parent_of(std::string_view path);

}  // namespace quorvel::nodes::file

/*
 * Runs an MCP server as a child process and exchanges frames with it over its standard input and
 * output. open validates the command and starts the child; send writes a frame under writer_ and
 * reads the reply under reader_; send_one_way only writes. Replies are matched to requests by
 * order alone, so an exchange abandoned midway sets broken_ and usable then refuses later ones.
 * closed_ decides which closing call ends the child, and child_ is given up only while both locks
 * are held.
 */
#include "mcp/transport/stdio_transport.hpp"

#include <sys/resource.h>

#include <boost/asio/this_coro.hpp>

#include "common/async/clock.hpp"
#include "common/async/detail/waiter.hpp"

extern char** environ;

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;

// Given both to the exchange that was cut short and to those that come after it.
constexpr std::string_view kBroken =
    "stdio transport is broken: an earlier exchange was abandoned before its reply was read; open a new client";

// Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c". Entries without "="
// are skipped, and a null environ gives an empty list.
std::vector<std::pair<std::string, std::string>> calling_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

asio::awaitable<bool> cancelled() {
  co_return common::async::detail::cancel_requested(co_await asio::this_coro::cancellation_state);
}

// Armed once a frame's write has begun: an exchange that ends by being
// abandoned (cancelled, or its coroutine destroyed) leaves the stream out of
// step, so the transport is marked broken unless the exchange finished.
struct AbandonGuard {
  std::atomic<bool>& broken;
  // Starts false so that destroying a suspended coroutine, which runs no further statement of it,
  // counts as abandonment.
  bool finished = false;
  ~AbandonGuard() {
    if (!finished) broken.store(true);
  }
};

}  // namespace

// Lifts the CPU time and address space limits, which a server living as long as its client could
// run into; the other limits keep their defaults.
common::process::ChildLimits StdioTransportOptions::long_running_limits() {
  common::process::ChildLimits limits;
  limits.cpu_seconds = RLIM_INFINITY;
  limits.address_space_bytes = RLIM_INFINITY;
  return limits;
}

StdioTransport::StdioTransport(std::unique_ptr<common::process::ChildSession> child, StdioTransportOptions options)
    : child_(std::move(child)),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? options_.clock : &common::async::system_clock()),
      frames_([this](char* buf, std::size_t size) -> asio::awaitable<Result<std::size_t, std::string>> {
        // Adapts the child's output to the reader's Source, reducing an error to its text. The
        // lambda uses this, which stays valid because frames_ is part of the transport.
        auto got = co_await child_->read_some(buf, size);
        if (!got) co_return Err(std::move(got).error().text);
        co_return *got;
      }),
      pid_(child_->pid()) {}

Result<std::shared_ptr<StdioTransport>, McpError> StdioTransport::open(asio::any_io_executor executor,
                                                                       std::string command,
                                                                       std::vector<std::string> args,
                                                                       StdioTransportOptions options) {
  // Must stay ahead of ChildSession::start, so that a refused command starts nothing.
  if (auto allowed = options.validator.validate(command); !allowed) return Err(std::move(allowed).error());
  common::process::ChildSpec spec;
  spec.program = command;
  spec.args = std::move(args);
  // A given environment replaces the caller's altogether; the two are not merged.
  spec.env = options.env ? *options.env : calling_environment();
  spec.working_dir = options.working_dir;
  spec.capture_stderr = false;
  spec.limits = options.limits;
  auto child = common::process::ChildSession::start(spec, std::move(executor));
  if (!child) return Err(McpError::connection("failed to spawn '" + command + "': " + child.error().text));
  return std::make_shared<StdioTransport>(std::move(child).value(), std::move(options));
}

// Reads the stored number and not child_, which is gone after a close. It gives -1 as soon as
// closing begins, even if the child is still running.
int StdioTransport::pid() const noexcept { return closed_.load() ? -1 : pid_; }

Result<void, McpError> StdioTransport::usable() const {
  // Tested first, so a transport that is both broken and closed reports that it is closed.
  if (closed_.load()) return Err(McpError::connection("stdio transport is closed"));
  if (broken_.load()) return Err(McpError::connection(kBroken));
  return {};
}

// The caller must hold writer_, or two frames could mix, and must keep message alive until the
// write ends, as it is taken by reference.
McpTask<void> StdioTransport::write_frame(const std::string& message) {
  // Header and body in one gathered write: the peer wakes once per frame.
  const std::string header = frame_header(message.size());
  auto written = co_await child_->write(header, message);
  if (!written) {
    // The count of bytes written tells which part failed. For a 17-byte body the header has 22
    // bytes, so a failure after 10 is in the header and one after 22 or more is in the body.
    const bool in_header = written.error().written < header.size();
    co_return Err(McpError::connection((in_header ? "failed to write header: " : "failed to write body: ") +
                                       written.error().error.text));
  }
  co_return Result<void, McpError>();
}

McpTask<std::string> StdioTransport::send(std::string message) {
  const std::shared_ptr<StdioTransport> self = shared_from_this();
  if (auto u = usable(); !u) co_return Err(std::move(u).error());
  auto writing = co_await writer_.lock();
  if (!writing) co_return Err(McpError::connection("stdio exchange cancelled before it was written"));
  // Checked again because the transport may have been closed or broken during the wait for the
  // lock, and after a close child_ may be null.
  if (auto u = usable(); !u) co_return Err(std::move(u).error());
  // Declared after self and writing, so it is destroyed before them: broken_ still exists when it
  // is set, and on an early return it is set before the next writer gets the lock.
  AbandonGuard guard{broken_};
  auto written = co_await write_frame(message);
  if (!written) {
    guard.finished = !co_await cancelled();
    co_return Err(std::move(written).error());
  }
  // Taken before writer_ is released, so exchanges read in the order in which they wrote. While A
  // reads, B can write and then wait here still holding writer_, which keeps C from writing. One
  // of the two locks is held throughout, so close cannot reset child_ in between.
  auto reading = co_await reader_.lock();
  writing.unlock();
  if (!reading) co_return Err(McpError::connection(kBroken));
  auto reply = co_await frames_.read_frame();
  // A cancel request counts as abandonment even if a frame did arrive; the reply is then dropped
  // for the error below.
  guard.finished = !co_await cancelled();
  if (!guard.finished) co_return Err(McpError::connection(kBroken));
  co_return reply;
}

// Takes no reader_ lock, so it can write while an earlier send is waiting for its reply.
McpTask<void> StdioTransport::send_one_way(std::string message) {
  const std::shared_ptr<StdioTransport> self = shared_from_this();
  if (auto u = usable(); !u) co_return Err(std::move(u).error());
  auto writing = co_await writer_.lock();
  if (!writing) co_return Err(McpError::connection("stdio exchange cancelled before it was written"));
  if (auto u = usable(); !u) co_return Err(std::move(u).error());
  AbandonGuard guard{broken_};
  auto written = co_await write_frame(message);
  guard.finished = !co_await cancelled();
  co_return written;
}

McpTask<void> StdioTransport::close() {
  const std::shared_ptr<StdioTransport> self = shared_from_this();
  // Only the first caller goes on; a later one returns at once, without waiting for the child to
  // end.
  if (closed_.exchange(true)) co_return Result<void, McpError>();
  // End of input asks the server to leave by itself. Each stronger step follows after its own
  // close_grace: with 2 seconds, termination comes after 2 and the kill after 4.
  child_->close_input();
  if (!co_await child_->wait_exit(*clock_, clock_->deadline_after(options_.close_grace))) {
    child_->terminate_group();
    if (!co_await child_->wait_exit(*clock_, clock_->deadline_after(options_.close_grace))) {
      child_->kill_group();
      // No deadline is needed after a kill, and the steps below rely on the child having ended.
      co_await child_->wait_exit(*clock_, common::async::SteadyTime::max());
    }
  }
  // The child is gone, so exchanges still in flight end at once; the
  // session goes once they have.
  auto writing = co_await writer_.lock();
  // Locked after writer_, the order send uses; the opposite order could deadlock with an exchange
  // that holds writer_ and waits for reader_.
  auto reading = co_await reader_.lock();
  child_.reset();
  co_return Result<void, McpError>();
}

McpTask<void> StdioTransport::close_in_background() {
  const std::shared_ptr<StdioTransport> self = shared_from_this();
  if (closed_.load()) co_return Result<void, McpError>();
  auto writing = writer_.try_lock();
  auto reading = writing ? reader_.try_lock() : common::async::AsyncMutex::Guard();
  // An exchange in flight ends only with the child: that wait is close's.
  if (!writing || !reading) co_return co_await close();
  // Another closer may have got in since the first check, and whoever sets closed_ alone may
  // dispose of child_.
  if (closed_.exchange(true)) co_return Result<void, McpError>();
  // Both locks are held, so no exchange is using the child. The move leaves child_ null, and
  // usable turns away the exchanges that come later.
  common::process::ChildSession::end_in_background(std::move(child_), options_.close_grace);
  co_return Result<void, McpError>();
}

}  // namespace quorvel::mcp

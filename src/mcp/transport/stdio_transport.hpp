// StdioTransport: the client's connection to an MCP server it starts as a
// child process, exchanging Content-Length frames (frame_reader.hpp) over
// the child's standard input and output.
//
// open: the command passes CommandValidator first (a refusal starts
// nothing); then the child starts through common::process::ChildSession:
// execve with the argument vector unchanged, a process group of its own,
// only its pipes inherited, standard error on the null device, the
// environment the caller gives (the calling process's whole environment by
// default), and limits fit for a server that runs long: no CPU-time or
// address-space limit unless the caller sets one, the launcher's other
// limits kept.
//
// send writes one frame under the writer lock (header and body gathered
// into one write, neither copied), then reads the next frame under the reader lock, taken before
// the writer lock is let go, so exchanges read in the order they wrote;
// both locks grant in order of asking. Replies are not matched by id.
// send_one_way writes only. Errors: McpError::Connection for the child and
// its streams ("failed to spawn '<command>': <why>", "failed to write
// header: <why>", "failed to write body: <why>", "failed to read header
// line: <why>", "EOF while reading headers", "failed to read message body
// (<n> bytes): <why>"), McpError::TransportProtocol for broken frames. A
// failed exchange leaves the transport usable, the stream where the fault
// was found.
//
// An exchange abandoned after its write began (a time-out, a cancellation)
// leaves the stream out of step: the transport is then broken, and every
// later send fails at once with McpError::Connection "stdio transport is
// broken: an earlier exchange was abandoned before its reply was read;
// open a new client", never reading the late reply as its own.
//
// close ends the child: its standard input closed, a grace period (5 s by
// default, on the injected clock) for it to exit, SIGTERM to its group,
// the grace period again, then SIGKILL; it is reaped either way. A
// transport dropped without close kills and reaps at once. No child is
// left running or unreaped. close_in_background closes the transport at
// once and leaves that same shutdown to a thread of its own, on the real
// clock (ChildSession::end_in_background), when no exchange is in flight;
// with one in flight it is close().
//
// Thread safety: send, send_one_way and close may be called from several
// coroutines at once; each keeps the transport alive while it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/mutex.hpp"
#include "common/process/child_process.hpp"
#include "mcp/client/client.hpp"
#include "mcp/transport/command_validator.hpp"
#include "mcp/transport/frame_reader.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::mcp {

struct StdioTransportOptions {
  // The child's whole environment; the calling process's when absent.
  std::optional<std::vector<std::pair<std::string, std::string>>> env;
  std::optional<std::string> working_dir;
  // The launcher's limits without its CPU-time and address-space ones.
  common::process::ChildLimits limits = long_running_limits();
  std::chrono::nanoseconds close_grace = std::chrono::seconds(5);
  // The grace periods' clock; the real clock when null. Must outlive the
  // transport.
  common::async::Clock* clock = nullptr;
  CommandValidator validator;

  static common::process::ChildLimits long_running_limits();
};

class StdioTransport final : public ClientTransport, public std::enable_shared_from_this<StdioTransport> {
 public:
  // Starts the child; never waits. The streams are served on `executor`.
  static Result<std::shared_ptr<StdioTransport>, McpError> open(boost::asio::any_io_executor executor,
                                                                std::string command, std::vector<std::string> args,
                                                                StdioTransportOptions options = {});

  McpTask<std::string> send(std::string message) override;
  McpTask<void> send_one_way(std::string message) override;
  McpTask<void> close() override;
  McpTask<void> close_in_background();

  // The child's process id; -1 once closed.
  int pid() const noexcept;
  bool broken() const noexcept { return broken_.load(); }

  StdioTransport(std::unique_ptr<common::process::ChildSession> child, StdioTransportOptions options);

 private:
  McpTask<void> write_frame(const std::string& message);
  Result<void, McpError> usable() const;

  std::unique_ptr<common::process::ChildSession> child_;
  StdioTransportOptions options_;
  common::async::Clock* clock_;
  common::async::AsyncMutex writer_;
  common::async::AsyncMutex reader_;
  FrameReader frames_;
  std::atomic<bool> broken_{false};
  std::atomic<bool> closed_{false};
  int pid_ = -1;
};

}  // namespace quorvel::mcp

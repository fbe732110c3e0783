// StdioServer: one McpServerCore served over a pair of descriptors (the
// process's standard input and output by default), one JSON-RPC message per
// line each way, or per Content-Length frame for a peer that frames its
// messages so.
//
// Framing: a line beginning "Content-Length:" (ASCII case ignored) and a
// decimal length opens a frame: header lines up to a blank one, then
// exactly that many bytes, the message; its answer (and whatever the
// server sends while handling it) goes back as "Content-Length: <n>\r\n\r\n"
// and the text. No JSON message begins so, so a line peer is never
// misread. A length past max_message_bytes is refused as a long line is;
// an end of input inside a frame ends the run with success.
//
// Lines: everything up to and including a line feed; a last line without
// one is read at the end of input; blank lines (only Unicode white space)
// are skipped. A line of more than max_message_bytes (67,108,864, its line
// end included) is answered {"jsonrpc":"2.0","id":null,"error":{"code":
// -32600,"message":"Invalid Request","data":{"maxMessageBytes":67108864}}}
// and ends the run with McpError::Transport "inbound message exceeded
// max_message_bytes (67108864)"; the line is never held whole (the buffer
// stops one read past the limit). A line that is not UTF-8 is answered
// "Parse error" (id null) and the run goes on. Everything else goes to
// handle_inbound; a request whose id is null is handled under the id -1 and
// answered with id null again.
//
// Messages are handled strictly one after another, each answered before the
// next line is read; nothing times out. Every frame on the output (text,
// line feed) is written whole under one asynchronous mutex, shared with the
// OutboundSender each line is given, so frames interleave only whole.
//
// The descriptors may be pipes, sockets, terminals or regular files (which
// the event loop cannot watch: they are read and written as they are,
// never blocking). The run ends with success at the end of input, or with
// the first fatal error: "stdio read failed: <why>", "stdio write failed:
// <why>", or the limit's text above.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "mcp/caller_identity.hpp"
#include "mcp/server/inbound.hpp"
#include "mcp/server/server_core.hpp"

namespace quorvel::mcp {

class StdioServer {
 public:
  static constexpr std::size_t kMaxMessageBytes = 67'108'864;

  explicit StdioServer(std::shared_ptr<const McpServerCore> core, std::optional<CallerIdentity> caller = std::nullopt);

  ServerSession& session() noexcept { return *session_; }
  std::size_t max_message_bytes() const noexcept { return max_message_bytes_; }

  // Runs on the caller's executor until the end of `input`. The descriptors
  // are the caller's: they stay open.
  boost::asio::awaitable<Result<void, McpError>> run(int input = STDIN_FILENO, int output = STDOUT_FILENO);

 private:
  std::optional<CallerIdentity> caller_;
  std::shared_ptr<ServerSession> session_;
  std::size_t max_message_bytes_ = kMaxMessageBytes;
};

}  // namespace quorvel::mcp

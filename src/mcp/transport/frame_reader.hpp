// Reading the Content-Length frames of a stdio MCP connection: header lines
// each ended by a line feed (carriage returns and line feeds stripped from
// their end), an empty line, then exactly Content-Length bytes of UTF-8
// body. Only "Content-Length: " (that case, one space) is interpreted, as
// an unsigned decimal with an optional "+", a later one replacing an
// earlier; other header lines are ignored. Bytes past a frame stay buffered
// for the next read.
//
// Bounds, so nothing from the peer is held whole before it is checked: a
// header line of more than 8,192 bytes besides its line end, or more than 32 header lines, is
// refused as soon as it is seen; a body above 67,108,864 bytes is refused
// before anything is allocated for it. The error texts are those of the
// stdio transport (stdio_transport.hpp).
//
// A reader belongs to one read at a time; the caller serialises reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "mcp/mcp_error.hpp"

namespace quorvel::mcp {

inline constexpr std::uint64_t kMaxContentLength = 67'108'864;
inline constexpr std::size_t kFrameReadBuffer = 8192;
inline constexpr std::size_t kMaxHeaderLine = 8192;
inline constexpr std::size_t kMaxHeaderLines = 32;

// "Content-Length: <n>\r\n\r\n" for a body of `body_bytes`.
std::string frame_header(std::size_t body_bytes);

class FrameReader {
 public:
  // Reads what is there into the buffer, at least one byte; 0 at the end of
  // the stream; an error text (an OS error's) otherwise.
  using Source = std::function<boost::asio::awaitable<Result<std::size_t, std::string>>(char*, std::size_t)>;

  explicit FrameReader(Source source) : source_(std::move(source)) {}

  // One frame's body.
  boost::asio::awaitable<Result<std::string, McpError>> read_frame();

 private:
  // The next line with its terminator; absent at the end of the stream
  // before any byte of it.
  boost::asio::awaitable<Result<std::optional<std::string>, McpError>> read_line();
  boost::asio::awaitable<Result<std::size_t, std::string>> fill();

  Source source_;
  std::array<char, kFrameReadBuffer> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The length header's value as the frame reader parses it, or the parse
// error's text.
Result<std::uint64_t, std::string> parse_content_length(std::string_view text);

}  // namespace quorvel::mcp

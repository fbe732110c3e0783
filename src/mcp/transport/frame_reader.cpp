/*
 * Builds and reads message frames made of a Content-Length header block and a body. read_frame
 * takes header lines from read_line until an empty one, then fills the body from what is left in
 * buffer_ and after that from source_. The bytes of buffer_ from begin_ up to end_ are received
 * but not yet used, and they carry over from one frame to the next. fill overwrites the buffer
 * from its start, so it may run only when the two indices are equal.
 */
#include "mcp/transport/frame_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/utf8.hpp"

namespace quorvel::mcp {
namespace {

constexpr std::string_view kLengthHeader = "Content-Length: ";

McpError line_error(std::string_view why) { return McpError::connection("failed to read header line: " + std::string(why)); }

}  // namespace

std::string frame_header(std::size_t body_bytes) {
  return std::string(kLengthHeader) + std::to_string(body_bytes) + "\r\n\r\n";
}

Result<std::uint64_t, std::string> parse_content_length(std::string_view text) {
  if (text.empty()) return Err(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Err(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  // Overflow is only noted, not returned at once, so a bad character further on still decides the
  // error: thirty nines followed by "x" give the invalid digit text, not the too large one.
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Err(std::string("invalid digit found in string"));
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests whether value * 10 + d would pass the maximum before computing it. For
    // 18446744073709551615 the last step compares 1844674407370955161 with (max - 5) / 10, which
    // is equal and passes; a last digit of 6 lowers the limit to 1844674407370955160 and sets the
    // flag.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    value = value * 10 + d;
  }
  if (overflow) return Err(std::string("number too large to fit in target type"));
  return value;
}

boost::asio::awaitable<Result<std::size_t, std::string>> FrameReader::fill() {
  begin_ = 0;
  end_ = 0;
  auto got = co_await source_(buffer_.data(), buffer_.size());
  // On an error both indices stay 0, so the buffer counts as empty and stale bytes are not read
  // again.
  if (got) end_ = *got;
  co_return got;
}

boost::asio::awaitable<Result<std::optional<std::string>, McpError>> FrameReader::read_line() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      auto got = co_await fill();
      if (!got) co_return Err(line_error(got.error()));
      // If the stream ends after part of a line, that part is returned as a line; the absent value
      // is kept for an end with nothing gathered.
      if (*got == 0) break;
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    // With "ab\ncd" buffered, take is 3 and "cd" waits for the next call. Without a line feed the
    // whole rest is taken and the loop refills.
    const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - start) + 1 : end_ - begin_;
    // The line end (a line feed, a carriage return before it) does not
    // count toward the bound.
    if (line.size() + take - (newline != nullptr ? 1 : 0) > kMaxHeaderLine + 1) {
      co_return Err(line_error("header line longer than " + std::to_string(kMaxHeaderLine) + " bytes"));
    }
    line.append(start, take);
    begin_ += take;
    if (newline != nullptr) break;
  }
  if (line.empty()) co_return std::optional<std::string>();
  if (!common::is_valid_utf8(line)) co_return Err(line_error("stream did not contain valid UTF-8"));
  co_return std::optional<std::string>(std::move(line));
}

boost::asio::awaitable<Result<std::string, McpError>> FrameReader::read_frame() {
  std::optional<std::uint64_t> length;
  std::size_t headers = 0;
  for (;;) {
    auto line = co_await read_line();
    if (!line) co_return Err(std::move(line).error());
    if (!line->has_value()) co_return Err(McpError::connection("EOF while reading headers"));
    std::string_view text = **line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    // An empty line before any header also ends the block, and the frame then fails for want of a
    // length.
    if (text.empty()) break;
    // Ignored headers count too, since the test comes before the name is looked at.
    if (++headers > kMaxHeaderLines) {
      co_return Err(McpError::transport_protocol("frame has more than " + std::to_string(kMaxHeaderLines) +
                                                 " header lines"));
    }
    if (!text.starts_with(kLengthHeader)) continue;
    const std::string_view value = text.substr(kLengthHeader.size());
    auto parsed = parse_content_length(value);
    if (!parsed) {
      co_return Err(McpError::transport_protocol("invalid Content-Length value '" + std::string(value) +
                                                 "': " + parsed.error()));
    }
    length = *parsed;
  }
  if (!length) co_return Err(McpError::transport_protocol("missing Content-Length header"));
  if (*length > kMaxContentLength) {
    co_return Err(McpError::transport_protocol("Content-Length " + std::to_string(*length) +
                                               " exceeds maximum allowed size (" +
                                               std::to_string(kMaxContentLength) + " bytes)"));
  }
  std::string body(static_cast<std::size_t>(*length), '\0');
  // If the buffer holds less than the body needs, this drains it, which is what allows fill in the
  // loop below. If it holds more, the loop is skipped and the rest stays for the next frame.
  std::size_t have = std::min(body.size(), end_ - begin_);
  std::memcpy(body.data(), buffer_.data() + begin_, have);
  begin_ += have;
  while (have < body.size()) {
    // Large remainders go straight into the body; small ones through the
    // buffer, which keeps what follows the frame.
    const std::size_t missing = body.size() - have;
    Result<std::size_t, std::string> got = std::size_t{0};
    // With 20,000 bytes missing the read goes straight into the body, and asking for no more than
    // is missing keeps the next frame's bytes out of it. Once fewer than 8,192 are missing, fill
    // may read past the frame's end.
    if (missing >= buffer_.size()) {
      got = co_await source_(body.data() + have, missing);
      if (got && *got > 0) have += *got;
    } else {
      got = co_await fill();
      if (got && *got > 0) {
        const std::size_t n = std::min(missing, end_);
        std::memcpy(body.data() + have, buffer_.data(), n);
        // Whatever fill got beyond n belongs to the next frame and stays between begin_ and end_.
        begin_ = n;
        have += n;
      }
    }
    if (!got || *got == 0) {
      co_return Err(McpError::connection("failed to read message body (" + std::to_string(*length) +
                                         " bytes): " + (got ? std::string("early eof") : got.error())));
    }
  }
  // Checked after the whole body is consumed, so the reader already stands at the start of the
  // next frame when this error is returned.
  if (auto fault = common::first_utf8_fault(body)) {
    co_return Err(McpError::transport_protocol("message body is not valid UTF-8: " +
                                               common::describe_utf8_fault(*fault)));
  }
  co_return body;
}

}  // namespace quorvel::mcp

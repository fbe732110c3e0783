/*
 * Serves one session over a pair of file descriptors, strictly one inbound message at a time:
 * LineReader yields a message, handle_inbound answers it, and the reply is written before the next
 * read. Messages may come as lines or as Content-Length frames, even mixed on one stream, and a
 * reply uses the framing of its message. Replies and the requests sent to the client during
 * handling share a SharedWriter, whose lock keeps their bytes apart. The descriptors stay the
 * caller's: they are released at the end, not closed.
 */
#include "mcp/server/stdio_server.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/ascii.hpp"
#include "common/async/mutex.hpp"
#include "common/process/child_process.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// The output: one frame at a time.
struct SharedWriter {
  // Held for a whole frame, because a single async_write may take several partial writes and
  // suspend between them.
  common::async::AsyncMutex mutex;
  asio::posix::stream_descriptor out;
  explicit SharedWriter(asio::posix::stream_descriptor d) : out(std::move(d)) {}
  // Without the release the stream_descriptor's destructor would close a descriptor that belongs
  // to the caller of run().
  ~SharedWriter() { (void)out.release(); }
};

// One frame in the framing its request came in: a line, or (framed) a
// Content-Length header block before the text.
asio::awaitable<Result<void, McpError>> write_text(SharedWriter& writer, std::string_view text, bool framed = false) {
  auto guard = co_await writer.mutex.lock();
  if (!guard) co_return Err(McpError::transport("stdio write failed: cancelled"));
  static constexpr char kLineFeed = '\n';
  // Declared outside the branch because the buffers only point at the header and the text; both
  // must stay alive until the write completes.
  std::string header;
  std::array<asio::const_buffer, 2> frame{asio::buffer(text), asio::buffer(&kLineFeed, 1)};
  if (framed) {
    // The length counts bytes, not characters, and no line feed follows the text: a 17-byte text
    // goes out as "Content-Length: 17", a blank line, and the 17 bytes.
    header = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
    frame = {asio::buffer(header), asio::buffer(text)};
  }
  auto [ec, n] = co_await asio::async_write(writer.out, frame, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) co_return Err(McpError::transport("stdio write failed: " + common::process::os_error_text(ec.value())));
  co_return Result<void, McpError>();
}

// In run(), End finishes normally, InvalidText is answered and reading goes on, and TooLarge is
// answered and then ends the run with an error.
enum class LineKind { Line, End, InvalidText, TooLarge };
struct LineOutcome {
  LineKind kind;
  std::string text;
  bool framed = false;  // came as a Content-Length frame
};

constexpr std::string_view kContentLength = "content-length:";

// A line that opens a Content-Length frame: the length, or nullopt. No JSON
// message begins with the header's name, so a line peer is never misread.
std::optional<std::size_t> content_length_of(std::string_view line) {
  if (line.size() < kContentLength.size() || !common::iequals(line.substr(0, kContentLength.size()), kContentLength)) {
    return std::nullopt;
  }
  std::string_view digits = common::trim_white_space(line.substr(kContentLength.size()));
  // Nineteen digits are at most 9999999999999999999, which still fits a 64-bit size_t, so the sum
  // below cannot wrap. A line with a longer number, a sign or no digits is treated as an ordinary
  // message line.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// The unread bytes are buffer_[begin_, end_). They carry over from one call to the next, so
// several messages arriving in one read are handed out one by one. Calls to next() must not
// overlap, since they share this window.
class LineReader {
 public:
  LineReader(asio::posix::stream_descriptor in, std::size_t limit) : in_(std::move(in)), limit_(limit) {}
  ~LineReader() { (void)in_.release(); }

  // Skips blank lines and returns the next message with its line end still attached. Input that
  // stops without a final line feed still yields its last line; the call after that reports End.
  asio::awaitable<Result<LineOutcome, McpError>> next() {
    for (;;) {
      std::string line;
      bool ended = false;
      for (;;) {
        if (begin_ == end_) {
          auto got = co_await fill();
          if (!got) co_return Err(std::move(got).error());
          if (*got == 0) {
            ended = true;
            break;
          }
        }
        const char* start = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        // Takes up to and including the line feed, or everything when there is none. From "{}\nab"
        // it takes 3 bytes and leaves "ab" to begin the next line.
        const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - start) + 1 : end_ - begin_;
        line.append(start, take);
        begin_ += take;
        // Checked after each chunk, so an endless line is given up at most one buffer past the
        // limit. The line feed counts towards the size.
        if (line.size() > limit_) co_return LineOutcome{LineKind::TooLarge, {}};
        if (newline != nullptr) break;
      }
      if (line.empty() && ended) co_return LineOutcome{LineKind::End, {}};
      if (!common::is_valid_utf8(line)) co_return LineOutcome{LineKind::InvalidText, {}};
      if (common::trim_white_space(line).empty()) {
        if (ended) co_return LineOutcome{LineKind::End, {}};
        continue;
      }
      if (auto length = content_length_of(line)) co_return co_await framed_body(*length);
      co_return LineOutcome{LineKind::Line, std::move(line)};
    }
  }

 private:
  // The rest of a Content-Length frame: header lines up to a blank one,
  // then exactly `length` bytes. An end of input inside it ends the run.
  asio::awaitable<Result<LineOutcome, McpError>> framed_body(std::size_t length) {
    // Tested before the reserve below, so a declared length can never cause an allocation above
    // the limit.
    if (length > limit_) co_return LineOutcome{LineKind::TooLarge, {}, true};
    for (std::string header;;) {
      auto got = co_await raw_line(header);
      if (!got) co_return Err(std::move(got).error());
      if (!*got) co_return LineOutcome{LineKind::End, {}};
      if (header.size() > limit_) co_return LineOutcome{LineKind::TooLarge, {}, true};
      if (common::trim_white_space(header).empty()) break;
      // raw_line() appends, so without clearing, the blank line that ends the headers would never
      // look blank. The other headers are read and ignored.
      header.clear();
    }
    std::string body;
    body.reserve(length);
    while (body.size() < length) {
      if (begin_ == end_) {
        auto got = co_await fill();
        if (!got) co_return Err(std::move(got).error());
        if (*got == 0) co_return LineOutcome{LineKind::End, {}};
      }
      // Never takes more than the frame still needs: with length 10 and 4 bytes buffered it takes
      // 4, then at most 6 after the next fill, and what follows stays for the next message.
      const std::size_t take = std::min(length - body.size(), end_ - begin_);
      body.append(buffer_.data() + begin_, take);
      begin_ += take;
    }
    if (!common::is_valid_utf8(body)) co_return LineOutcome{LineKind::InvalidText, {}, true};
    co_return LineOutcome{LineKind::Line, std::move(body), true};
  }

  // One line, its line end included, into `line`; false at the end of input.
  asio::awaitable<Result<bool, McpError>> raw_line(std::string& line) {
    for (;;) {
      if (begin_ == end_) {
        auto got = co_await fill();
        if (!got) co_return Err(std::move(got).error());
        if (*got == 0) co_return false;
      }
      const char* start = buffer_.data() + begin_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - start) + 1 : end_ - begin_;
      line.append(start, take);
      begin_ += take;
      // Also returns true for an unfinished line once it passes the limit, so the caller must
      // check the size before trusting that the line is whole.
      if (newline != nullptr || line.size() > limit_) co_return true;
    }
  }

  // Call only when the window is empty, as it discards the window and overwrites the buffer. Zero
  // means the end of input.
  asio::awaitable<Result<std::size_t, McpError>> fill() {
    begin_ = 0;
    end_ = 0;
    auto [ec, n] = co_await in_.async_read_some(asio::buffer(buffer_), asio::as_tuple(asio::use_awaitable));
    // Bytes count before the error code, so data that was read is not lost.
    if (n > 0) {
      end_ = n;
      co_return n;
    }
    if (!ec || ec == asio::error::eof) co_return std::size_t{0};
    co_return Err(McpError::transport("stdio read failed: " + common::process::os_error_text(ec.value())));
  }

  asio::posix::stream_descriptor in_;
  std::size_t limit_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A request whose id is null: handled as -1 (the reader would take null
// for no id, a notification), answered with null again.
std::optional<std::string> with_placeholder_id(const std::string& line) {
  // A null id is written "null": a line without the word needs no parse.
  if (line.find("null") == std::string::npos) return std::nullopt;
  // The word may also stand elsewhere, as in "params": null, so only a parse can tell. Text that
  // does not parse, or has no id at all, is left as it came.
  auto parsed = core::json::read(line);
  if (!parsed) return std::nullopt;
  core::ValueMap* object = parsed->as_object();
  if (object == nullptr) return std::nullopt;
  core::Value* id = object->get("id");
  if (id == nullptr || !id->is_null()) return std::nullopt;
  *id = core::Value(std::int64_t{-1});
  return core::json::write(*parsed);
}

// A reply that cannot be read back as a response is returned unchanged.
std::string with_null_id(std::string reply) {
  auto parsed = core::json::read(reply);
  if (!parsed || parsed->as_object() == nullptr) return reply;
  // Written back in the response's member order, the id null.
  auto response = json_rpc_response_from_value(*parsed);
  if (!response) return reply;
  response->id.reset();
  return response->to_json();
}

}  // namespace

// The session is made here and not in run(), so its state carries over if run() is called again.
// The one caller identity applies to every message.
StdioServer::StdioServer(std::shared_ptr<const McpServerCore> core, std::optional<CallerIdentity> caller)
    : caller_(std::move(caller)), session_(std::make_shared<ServerSession>(std::move(core))) {}

asio::awaitable<Result<void, McpError>> StdioServer::run(int input, int output) {
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  asio::posix::stream_descriptor in(executor), out(executor);
  in.assign(input, ec);
  if (ec) co_return Err(McpError::transport("stdio read failed: " + common::process::os_error_text(ec.value())));
  out.assign(output, ec);
  // The input is already assigned at this point and must be released by hand, or its destructor
  // would close the caller's descriptor on this early return.
  if (ec) {
    (void)in.release();
    co_return Err(McpError::transport("stdio write failed: " + common::process::os_error_text(ec.value())));
  }
  LineReader reader(std::move(in), max_message_bytes_);
  // Shared because each sender below holds it too; the writer lives until the last of them is
  // gone.
  auto writer = std::make_shared<SharedWriter>(std::move(out));
  for (;;) {
    auto next = co_await reader.next();
    if (!next) co_return Err(std::move(next).error());
    switch (next->kind) {
      case LineKind::End: co_return Result<void, McpError>();
      case LineKind::InvalidText: {
        if (auto w = co_await write_text(*writer, kParseError, next->framed); !w) co_return w;
        // The bad message has been consumed whole, so the next read starts at a message boundary.
        continue;
      }
      case LineKind::TooLarge: {
        const std::string refusal =
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request","data":{"maxMessageBytes":)" +
            std::to_string(max_message_bytes_) + "}}}";
        if (auto w = co_await write_text(*writer, refusal, next->framed); !w) co_return w;
        // The rest of the oversized message may still be unread, so there is no known place to
        // resume; the run ends once the client has been told why.
        co_return Err(McpError::transport("inbound message exceeded max_message_bytes (" +
                                          std::to_string(max_message_bytes_) + ")"));
      }
      case LineKind::Line: break;
    }
    const bool framed = next->framed;
    // Lets the handling of this message send requests of its own, in the same framing and under
    // the same write lock. The text is a local because write_text() only borrows it until the
    // write is done.
    OutboundSender sender = [writer, framed](JsonRpcRequest message) -> asio::awaitable<Result<void, McpError>> {
      const std::string text = message.to_json();
      co_return co_await write_text(*writer, text, framed);
    };
    // For an id of null the message is handled with -1, the reply comes back with -1, and
    // with_null_id() restores the null before writing; placed remembers that this is due.
    std::optional<std::string> placeholder = with_placeholder_id(next->text);
    const bool placed = placeholder.has_value();
    // Arguments of a co_await built beforehand: GCC 12 destroys a temporary
    // of a co_await expression twice.
    RequestContext context{caller_, std::move(sender)};
    std::string text = placed ? std::move(*placeholder) : std::move(next->text);
    std::optional<std::string> reply = co_await handle_inbound(std::move(context), *session_, std::move(text));
    // Without a reply nothing is written, not even an empty line.
    if (!reply) continue;
    if (placed) reply = with_null_id(std::move(*reply));
    if (auto w = co_await write_text(*writer, *reply, framed); !w) co_return w;
  }
}

}  // namespace quorvel::mcp

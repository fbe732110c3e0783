/*
 * Opens a listener on a free port, waits for one acceptable HTTP request and returns its parts as
 * the node's outputs. execute starts serve on a strand; serve binds the socket, spawns accept_loop
 * and waits for an outcome or the time limit, while accept_loop spawns a serve_connection for each
 * peer. These coroutines meet in one Shared object, where the first outcome ends the run. Since
 * they share the strand they need no lock, but what they knew before a wait may be out of date
 * after it. The request helpers near the end work on plain strings without I/O.
 */
#include "nodes/http/webhook_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/http/auth.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::http {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::NodeError;
using core::Value;
using core::ValueMap;
using Kind = core::ParamType::Kind;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kType = "WebhookNode";
constexpr std::string_view kLogTarget = "quorvel_nodes::http::webhook";
constexpr std::string_view kReply200 = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kReply404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kReply405 = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kReply400 = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
// Connections read side by side; more wait in the listen queue.
constexpr std::size_t kMaxConnections = 256;

// The length of the Unicode white-space character at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // `i` must lie inside `s`. The UTF-8 bytes are compared directly, and a sequence cut off by the
  // end of `s` is no white space: C2 A0 gives 2, a final C2 gives 0.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    const unsigned char d = static_cast<unsigned char>(s[i + 1]);
    return d == 0x85 || d == 0xA0 ? 2 : 0;
  }
  if (i + 2 >= s.size()) return 0;
  const unsigned char d = static_cast<unsigned char>(s[i + 1]);
  const unsigned char e = static_cast<unsigned char>(s[i + 2]);
  if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                             // U+1680
  if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                             // U+205F
  if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                             // U+3000
  return 0;
}

// White space between words stays: " a b " becomes "a b". Text made only of white space gives an
// empty view.
std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t n = space_at(s, b);
    if (n == 0) break;
    b += n;
  }
  s.remove_prefix(b);
  // From the back: step over whole characters found from the front.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = space_at(s, i);
    if (n == 0) {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return s.substr(0, end);
}

// A run of white space is one separator, so "GET", two spaces and "/x" give two pieces and no
// empty one. The views point into the text behind `s`, which must outlive them.
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t n = space_at(s, i);
    if (n != 0) {
      if (start != std::string_view::npos) parts.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) parts.push_back(s.substr(start));
  return parts;
}

// The state of one execution, held by shared_ptr so that detached coroutines still find it after
// serve has returned. A set `outcome` is the stop signal for all of them.
struct Shared {
  explicit Shared(asio::any_io_executor ex) : acceptor(ex), done(ex) {}
  tcp::acceptor acceptor;
  asio::steady_timer done;  // cancelled once `outcome` is set
  std::optional<Result<ValueMap, NodeError>> outcome;
  // The open peers, listed so that serve can close them and accept_loop can count them.
  std::vector<std::shared_ptr<tcp::socket>> connections;
  std::string path;
  std::vector<std::string> allowed;
  std::string listening_url;

  // The first result wins and later ones are dropped. It is stored before the cancel, so serve
  // finds it when its wait on `done` ends.
  void finish(Result<ValueMap, NodeError> r) {
    if (outcome) return;
    outcome = std::move(r);
    done.cancel();
  }
  // Does nothing when serve has already cleared the list, as happens to connections still running
  // at the end.
  void forget(const std::shared_ptr<tcp::socket>& s) {
    connections.erase(std::remove(connections.begin(), connections.end(), s), connections.end());
  }
};

// A write error stays in `ec`. Thrown instead, it would skip the close and the forget at the end
// of serve_connection and leave the connection in the list. The bytes behind `reply` must last
// until the write ends.
asio::awaitable<void> write_reply(tcp::socket& socket, std::string_view reply) {
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(reply.data(), reply.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
}

// Reads one request within the connection's deadline, counted from its
// accept over every read, so a peer trickling bytes is cut like a silent
// one. Nothing when the peer closed or failed first or the deadline passed:
// what one peer does never ends the execution.
asio::awaitable<std::optional<std::string>> read_request(tcp::socket& socket, Shared& shared) {
  std::string bytes;
  std::vector<char> chunk(16384);
  // The expiry is set once. Each read that finishes first cancels the pending wait but leaves the
  // expiry alone, so every new wait aims at the same instant.
  asio::steady_timer deadline(socket.get_executor(), kWebhookRequestDeadline);
  for (;;) {
    boost::system::error_code ec;
    // At least 1, since webhook_request_complete reports a buffer at the size limit as complete
    // and so ends the loop. A read with no room would finish at once with nothing.
    const std::size_t room = std::min(chunk.size(), kWebhookMaxRequestBytes - bytes.size());
    // redirect_error lets a failed read finish normally with `ec` set. As an exception it would
    // not count as a success for ||, which would then go on waiting for the deadline.
    auto got = co_await (socket.async_read_some(asio::buffer(chunk.data(), room),
                                                asio::redirect_error(asio::use_awaitable, ec)) ||
                         deadline.async_wait(asio::use_awaitable));
    if (shared.outcome) co_return std::nullopt;
    if (got.index() == 1) co_return std::nullopt;  // deadline
    const std::size_t n = std::get<0>(got);
    if (ec) {
      // A request the peer ended with its half-close is judged as it came.
      if (ec == asio::error::eof && !bytes.empty()) co_return bytes;
      co_return std::nullopt;
    }
    bytes.append(chunk.data(), n);
    if (webhook_request_complete(bytes) != 0) co_return bytes;
  }
}

// Both pointers are taken by value, so the coroutine keeps the state and the socket alive. A
// malformed request gets 400, another path 404 and a method not in the list 405; these replies
// leave the outcome unset, and the node goes on listening.
asio::awaitable<void> serve_connection(std::shared_ptr<Shared> shared, std::shared_ptr<tcp::socket> socket) {
  std::optional<std::string> bytes = co_await read_request(*socket, *shared);
  if (bytes && !shared->outcome) {
    auto parsed = parse_webhook_request(*bytes);
    if (!parsed) {
      common::log::debug(kLogTarget, "WebhookNode refused a malformed request", {{"reason", parsed.error()}});
      co_await write_reply(*socket, kReply400);
    } else if (parsed->path != shared->path) {
      co_await write_reply(*socket, kReply404);
    } else if (std::find(shared->allowed.begin(), shared->allowed.end(), unicode_upper(parsed->method)) ==
               shared->allowed.end()) {
      co_await write_reply(*socket, kReply405);
    } else if (!shared->outcome) {
      // Claimed before the reply is written, so two accepted requests never
      // both count.
      ValueMap out;
      // The method is given out as the peer wrote it; only the comparison above uses upper case.
      out.insert("method", Value(parsed->method));
      out.insert("path", Value(parsed->path));
      out.insert("headers", Value(std::move(parsed->headers)));
      out.insert("body", std::move(parsed->body));
      out.insert("query_params", Value(webhook_query_params(parsed->query)));
      out.insert("listening_url", Value(shared->listening_url));
      shared->finish(std::move(out));
      co_await write_reply(*socket, kReply200);
    }
  }
  // Errors are ignored because the peer or serve may have closed the connection already.
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
  // Makes room for accept_loop, which stops accepting while the list is full.
  shared->forget(socket);
}

// An accept that failed for the connection's own sake (the peer reset or
// the network failed it while it waited); the listener is fine.
bool accept_fault_passes(const boost::system::error_code& ec) {
  // The errno values below have their meaning only in the system category.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED: case ECONNRESET: case EPROTO: case ENOPROTOOPT: case ENETDOWN: case ENETUNREACH:
    case EHOSTDOWN: case EHOSTUNREACH: case ENONET: case EOPNOTSUPP: case EPERM:
      return true;
    default:
      return false;
  }
}

// The process or system is out of descriptors, buffers or memory; accept_loop pauses and tries
// again instead of ending the run.
bool accept_short_of_resources(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared) {
  auto ex = co_await asio::this_coro::executor;
  while (!shared->outcome) {
    // Polls until a connection leaves the list. The loop condition is tested after each pause, so
    // an outcome set meanwhile ends the loop.
    if (shared->connections.size() >= kMaxConnections) {
      asio::steady_timer pause(ex, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    auto socket = std::make_shared<tcp::socket>(ex);
    boost::system::error_code ec;
    co_await shared->acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
    // Comes before the error tests: serve closes the acceptor when the run ends, and the aborted
    // accept must not be taken for a listener failure.
    if (shared->outcome) co_return;
    if (ec && accept_fault_passes(ec)) continue;
    if (ec && accept_short_of_resources(ec)) {
      // Connections ending give descriptors and memory back.
      asio::steady_timer pause(ex, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    if (ec) {
      shared->finish(Err(failed_with_source("failed to accept connection: " + ec.message(), ec.message())));
      co_return;
    }
    // Listed before the spawn, so serve can close the socket from the start. `ex` is the strand
    // here, which puts the new coroutine on it too.
    shared->connections.push_back(socket);
    asio::co_spawn(ex, serve_connection(shared, socket), asio::detached);
  }
}

std::vector<core::ParamDef> instance_inputs() {
  std::vector<core::ParamDef> in = instance_params({{"start", Kind::Boolean, "Whether to start listening for a webhook"}});
  in[0].default_value = Value(true);
  return in;
}

std::vector<core::ParamDef> instance_outputs() {
  return instance_params({
      {"method", Kind::String, "HTTP method of the received request"},
      {"path", Kind::String, "Request path"},
      {"headers", Kind::Object, "Request headers"},
      {"body", Kind::Any, "Request body"},
      {"query_params", Kind::Object, "URL query parameters"},
      {"listening_url", Kind::String, "The URL the webhook was listening on"},
  });
}

// Holds only settings fixed at creation. Each listening execution builds its own Shared and
// listener, so runs of one instance share neither port nor outcome.
class WebhookNode final : public core::nodes::ParamListNode {
 public:
  WebhookNode(asio::ip::address host, std::string path, std::vector<std::string> allowed, std::int64_t timeout_ms)
      : core::nodes::ParamListNode(instance_inputs(), instance_outputs()),
        host_(std::move(host)),
        path_(std::move(path)),
        allowed_(std::move(allowed)),
        timeout_ms_(timeout_ms) {}

  std::string_view type_name() const override { return kType; }

  // With `start` false no socket is opened and `listening_url` is the only output. The remaining
  // inputs are not used.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    const bool start = take_webhook_start(inputs);
    inputs.clear();
    if (!start) {
      ValueMap out;
      out.insert("listening_url", Value(""));
      co_return out;
    }
    const std::chrono::nanoseconds limit = duration_from_ms(static_cast<std::uint64_t>(timeout_ms_));
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Every piece of one execution runs on one strand; the outcome travels
    // back wrapped, as a spawned coroutine's result must be default-made.
    auto outcome = co_await asio::co_spawn(strand, serve(strand, limit, ctx), asio::use_awaitable);
    co_return std::move(*outcome);
  }

 private:
  asio::awaitable<std::optional<Result<ValueMap, NodeError>>> serve(asio::any_io_executor ex, std::chrono::nanoseconds limit,
                                                     const core::ExecutionContext& ctx) const {
    auto shared = std::make_shared<Shared>(ex);
    shared->path = path_;
    shared->allowed = allowed_;
    boost::system::error_code ec;
    // Port 0 lets the system choose a free port, so the real number has to be read back with
    // local_endpoint after the bind.
    const tcp::endpoint at(host_, 0);
    shared->acceptor.open(at.protocol(), ec);
    if (!ec) shared->acceptor.bind(at, ec);
    if (!ec) shared->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return Result<ValueMap, NodeError>(Err(failed_with_source("failed to bind webhook listener: " + ec.message(), ec.message())));
    const tcp::endpoint local = shared->acceptor.local_endpoint(ec);
    if (ec) co_return Result<ValueMap, NodeError>(Err(failed_with_source("failed to get local address: " + ec.message(), ec.message())));
    shared->listening_url = webhook_listening_url(local, path_);
    common::log::info(kLogTarget, "WebhookNode listening", {{"listening_url", shared->listening_url}});

    common::async::Clock& clock = ctx.clock();
    const auto deadline = common::async::saturating_add(clock.steady_now(), limit);
    // `done` serves as an event: it is set never to run out, so a cancel is what ends the wait.
    // With its default expiry the wait would be over at once.
    shared->done.expires_at(asio::steady_timer::time_point::max());
    asio::co_spawn(ex, accept_loop(shared), asio::detached);
    boost::system::error_code wait_ec;
    // Whichever side ends first cancels the other. The time limit runs on the context's clock,
    // while `done` carries no time of its own.
    auto which = co_await (shared->done.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec)) ||
                           clock.sleep_until(deadline));

    // Whatever ended the wait, nothing of this execution stays open.
    boost::system::error_code ignored;
    // No co_await stands between this close and the finish below, so the coroutines woken by it
    // resume with the outcome set and see a stop, not an error.
    shared->acceptor.close(ignored);
    // Closing only queues the handlers of pending operations. They run later on the strand, so no
    // coroutine changes the list during this loop.
    for (const auto& s : shared->connections) s->close(ignored);
    shared->connections.clear();
    // A request claimed just as the limit ran out still counts, because its outcome is already
    // set.
    if (which.index() == 1 && !shared->outcome) shared->finish(Err(NodeError::timeout(limit)));
    shared->done.cancel();
    // Moving from an optional leaves it engaged, so coroutines that resume after this still see an
    // outcome and stop.
    co_return std::move(shared->outcome);
  }

  asio::ip::address host_;
  std::string path_;
  std::vector<std::string> allowed_;
  std::int64_t timeout_ms_;
};

}  // namespace

// Gives 0 while more bytes are needed, else the size of the request. With a 40-byte head and a
// Content-Length of 5, 44 bytes give 0 and 45 bytes give 45. At the size limit a buffer counts as
// complete whatever it holds, so that reading ends.
std::size_t webhook_request_complete(std::string_view bytes) {
  if (bytes.size() >= kWebhookMaxRequestBytes) return kWebhookMaxRequestBytes;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  const std::size_t head = end + 4;
  std::uint64_t length = 0;
  std::string_view rest = bytes.substr(0, end);
  std::size_t line_start = rest.find("\r\n");
  while (line_start != std::string_view::npos) {
    line_start += 2;
    std::size_t line_end = rest.find("\r\n", line_start);
    std::string_view line = rest.substr(line_start, line_end == std::string_view::npos ? rest.npos : line_end - line_start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && unicode_lower(trim(line.substr(0, colon))) == "content-length") {
      std::string_view v = trim(line.substr(colon + 1));
      std::uint64_t n = 0;
      auto [p, err] = std::from_chars(v.data(), v.data() + v.size(), n);
      // The value must be digits to its end: "5x", an empty value or a number beyond 64 bits
      // leaves the length as it was. Of several valid headers the last one counts.
      if (err == std::errc() && p == v.data() + v.size()) length = n;
    }
    line_start = line_end;
  }
  // The length is capped before the addition. A declared 2^64 - 1 plus a 40-byte head would
  // otherwise wrap to 39 and end the reading early.
  const std::uint64_t want = std::min<std::uint64_t>(head + std::min<std::uint64_t>(length, kWebhookMaxRequestBytes),
                                                     kWebhookMaxRequestBytes);
  return bytes.size() >= want ? static_cast<std::size_t>(want) : 0;
}

// Expects the whole request in one buffer. The UTF-8 test covers the body as well, so a binary
// body is normally refused before any parsing.
Result<WebhookRequest, std::string> parse_webhook_request(std::string_view bytes) {
  if (!common::is_valid_utf8(bytes)) {
    return Err(std::string("invalid UTF-8 in HTTP request: invalid utf-8 sequence"));
  }
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = bytes.find('\n', pos);
    std::string_view line = bytes.substr(pos, nl == std::string_view::npos ? bytes.npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Runs at least once even for empty input, which makes the front() below valid.
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  const std::string_view request_line = lines.front();
  const std::vector<std::string_view> parts = split_ws(request_line);
  // A method and a target are enough; the HTTP version is neither required nor looked at.
  if (parts.size() < 2) return Err("malformed request line: " + std::string(request_line));
  WebhookRequest r;
  r.method = std::string(parts[0]);
  const std::string_view target = parts[1];
  const std::size_t q = target.find('?');
  // For "/webhook?a=1" the path is "/webhook" and the query "a=1". Without a `?`, npos makes
  // substr take the whole target.
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  // The first empty line ends the headers, so lines of the body are not read as such. A line
  // without a colon is skipped.
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.insert(unicode_lower(trim(lines[i].substr(0, colon))), Value(std::string(trim(lines[i].substr(colon + 1)))));
  }
  // The body is cut from the raw bytes and not rebuilt from `lines`, so its own line breaks
  // survive.
  const std::size_t blank = bytes.find("\r\n\r\n");
  if (blank != std::string_view::npos && blank + 4 < bytes.size()) {
    const std::string_view rest = bytes.substr(blank + 4);
    auto json = core::json::read(rest);
    // A body that does not read as JSON is kept as a string, whatever its content type says.
    r.body = json ? std::move(*json) : Value(std::string(rest));
  }
  return r;
}

// Nothing is percent-decoded. "a=1&b&&c=x=y" gives a as "1", b with an empty value and c as "x=y",
// since only the first `=` separates and empty pieces are skipped.
ValueMap webhook_query_params(std::string_view query) {
  ValueMap out;
  std::size_t pos = 0;
  // After a trailing `&` the position equals the size, which substr still accepts; one more round
  // finds an empty piece and stops.
  while (pos <= query.size() && !query.empty()) {
    const std::size_t amp = query.find('&', pos);
    const std::string_view piece = query.substr(pos, amp == std::string_view::npos ? query.npos : amp - pos);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.insert(std::string(piece), Value(""));
      } else {
        out.insert(std::string(piece.substr(0, eq)), Value(std::string(piece.substr(eq + 1))));
      }
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

// An IPv6 address is put in brackets so that its colons are not taken for the port separator. The
// path is appended as it stands, without adding a slash.
std::string webhook_listening_url(const tcp::endpoint& local, std::string_view path) {
  const asio::ip::address& a = local.address();
  std::string url = "http://";
  url += a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  url += ':';
  url += std::to_string(local.port());
  url += path;
  return url;
}

// A setting of the wrong type counts as absent and keeps its default. A host string must be a
// literal address, as names are not resolved; anything else fails the creation of the node.
std::unique_ptr<core::NodeFactory> make_webhook_node_factory() {
  return make_http_factory(webhook_metadata(), [](ValueMap config) -> core::NodeResult {
    std::string host_text(kWebhookDefaultHost);
    if (const Value* v = config.get("host"); v != nullptr && v->as_string() != nullptr) host_text = v->as_string()->str();
    boost::system::error_code bad;
    asio::ip::address host = asio::ip::make_address(host_text, bad);
    if (bad) return Err(NodeError::invalid_input("host", "an IPv4 or IPv6 address", host_text));
    std::string path = "/webhook";
    std::vector<std::string> allowed{"POST"};
    std::int64_t timeout_ms = 60000;
    if (const Value* v = config.get("path"); v != nullptr && v->as_string() != nullptr) path = v->as_string()->str();
    if (const Value* v = config.get("timeout_ms"); v != nullptr && v->as_integer() != nullptr) timeout_ms = *v->as_integer();
    if (const Value* v = config.get("allowed_methods"); v != nullptr && v->as_array() != nullptr) {
      // A given list replaces the default as a whole. If it holds no strings, no method is allowed
      // and well-formed requests for the right path get 405.
      allowed.clear();
      for (const Value& m : *v->as_array()) {
        if (m.as_string() != nullptr) allowed.push_back(unicode_upper(m.as_string()->view()));
      }
    }
    return std::shared_ptr<const core::Node>(
        std::make_shared<WebhookNode>(std::move(host), std::move(path), std::move(allowed), timeout_ms));
  });
}

}  // namespace quorvel::nodes::http

/*
 * Carries one ASGI request through the router and back. asgi_request joins the body messages,
 * checks the scope and builds a Request; dispatch hands that to the router and turns the Response
 * into a list of messages. A streamed response runs against a GatheringSink, which collects its
 * chunks in memory up to a cap. Faults found along the way come back as AsgiError values,
 * including exceptions thrown by a stream.
 */
#include "vorda/asgi/asgi_dispatch.hpp"

#include <exception>
#include <type_traits>
#include <string_view>
#include <unordered_set>

#include "common/ascii.hpp"
#include "common/quote.hpp"
#include "common/utf8.hpp"
#include "net/http_client.hpp"

namespace quorvel::vorda::asgi {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kInvalidUriChar = "invalid uri character";

// Bytes a path may hold as they are: the unreserved and sub-delimiter
// characters, ":", "@", "/", "%", and the '"', "{" and "}" that clients
// embedding JSON in paths send unescaped.
constexpr bool path_byte(unsigned char c) noexcept {
  // "?" is absent because checked_target handles the first one before asking here. Bytes above
  // 0x7E are refused, so non-ASCII text has to arrive percent-encoded.
  return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x40 && c <= 0x5F) ||
         (c >= 0x61 && c <= 0x7A) || c == 0x7C || c == 0x7E || c == '"' || c == '{' || c == '}';
}

// A query may hold any visible ASCII byte but "#" (the fragment) and the
// four below.
constexpr bool query_byte(unsigned char c) noexcept {
  // The gaps in the ranges are the double quote (0x22), "#" (0x23), "<" (0x3C) and ">" (0x3E). "?"
  // is allowed, since after the first one it is plain query data.
  return c == 0x21 || (c >= 0x24 && c <= 0x3B) || c == 0x3D || (c >= 0x3F && c <= 0x7E);
}

// The target without its fragment, or the cause of its refusal.
std::variant<std::string, std::string_view> checked_target(std::string uri) {
  bool in_query = false;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    const auto c = static_cast<unsigned char>(uri[i]);
    // Tested before the byte rules, so whatever follows the fragment mark is dropped unread:
    // "/a?b#c d" becomes "/a?b", although a space would be refused elsewhere.
    if (c == '#') {
      uri.resize(i);
      break;
    }
    // Only the first "?" switches the rules; in "/a?b?c" the second one is checked as a query byte
    // and kept.
    if (!in_query && c == '?') {
      in_query = true;
      continue;
    }
    if (!(in_query ? query_byte(c) : path_byte(c))) return kInvalidUriChar;
  }
  return uri;
}

// The result is the major version times ten plus the minor, so 1.1, the fallback, is 11.
int version_of(std::string_view text) noexcept {
  if (text == "1.0") return 10;
  if (text == "2" || text == "2.0") return 20;
  if (text == "3" || text == "3.0") return 30;
  return 11;
}

// More distinct names than the header map holds.
bool too_many_names(const net::Headers& headers) {
  // There cannot be more distinct names than headers, so the usual request returns here without
  // building a set.
  if (headers.size() <= kMaxDistinctHeaderNames) return false;
  std::unordered_set<std::string_view> names;
  for (const auto& h : headers) {
    // The set holds views into the headers, which must stay unchanged while it lives. Names are
    // compared byte for byte, so the caller lower-cases them first.
    names.insert(h.name);
    if (names.size() > kMaxDistinctHeaderNames) return true;
  }
  return false;
}

// Gathers a streamed body, one data chunk per send, up to
// kMaxGatheredResponse; past it every send fails as if the client had gone,
// so an endless stream ends.
class GatheringSink final : public BodySink {
 public:
  explicit GatheringSink(std::vector<std::string>& chunks) : chunks_(chunks) {}
  asio::awaitable<Result<void, net::NetError>> send(std::string_view bytes) override {
    // Subtracting from the cap cannot wrap, because total_ never exceeds it, while total_ plus a
    // huge size could. The flag is sticky: once a chunk is refused, a smaller one that would still
    // fit is refused too, so the gathered body never has a hole in it.
    if (overflowed_ || bytes.size() > kMaxGatheredResponse - total_) {
      overflowed_ = true;
      co_return Err(net::NetError::make(net::NetError::Kind::Transport, "gathered response cap reached"));
    }
    total_ += bytes.size();
    // The listener sends nothing for an empty chunk either.
    if (!bytes.empty()) chunks_.emplace_back(bytes);
    co_return Result<void, net::NetError>{};
  }
  bool overflowed() const noexcept { return overflowed_; }

 private:
  // A reference to the caller's vector, which has to outlive the sink.
  std::vector<std::string>& chunks_;
  std::size_t total_ = 0;
  bool overflowed_ = false;
};

}  // namespace

std::string_view type_name(AsgiMessage::Type type) noexcept {
  switch (type) {
    case AsgiMessage::Type::Request:
      return "http.request";
    case AsgiMessage::Type::ResponseStart:
      return "http.response.start";
    case AsgiMessage::Type::ResponseBody:
      return "http.response.body";
    case AsgiMessage::Type::Disconnect:
      return "http.disconnect";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new message type is not handled.
  return {};
}

std::string AsgiError::to_string() const {
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, InvalidScope>) {
          return "invalid ASGI scope: " + d.text;
        } else if constexpr (std::is_same_v<D, InvalidMethod>) {
          return "invalid HTTP method " + common::quoted(d.what) + ": " + d.cause;
        } else if constexpr (std::is_same_v<D, InvalidUri>) {
          return "invalid request URI " + common::quoted(d.what) + ": " + d.cause;
        } else if constexpr (std::is_same_v<D, InvalidHeader>) {
          return "invalid header " + common::quoted(d.what) + ": " + d.cause;
        } else if constexpr (std::is_same_v<D, BuildRequest>) {
          return "failed to build request: " + d.text;
        } else if constexpr (std::is_same_v<D, IncompleteBody>) {
          return "incomplete request body: the request-message stream ended while more_body was still true "
                 "(terminal http.request event missing)";
        } else if constexpr (std::is_same_v<D, UnexpectedMessage>) {
          return "unexpected ASGI message: expected " + d.expected + ", got " + d.received;
        } else {
          // This last branch serves BodyStream. A new error kind with a text member would also
          // compile into it and get this prefix, so give it a branch of its own.
          return "response body stream error: " + d.text;
        }
      },
      detail());
}

Result<Request, AsgiError> asgi_request(AsgiScope scope, std::vector<AsgiMessage> messages) {
  std::string body;
  bool complete = false;
  for (AsgiMessage& m : messages) {
    if (m.type != AsgiMessage::Type::Request) {
      return Err(AsgiError::unexpected_message(std::string(type_name(AsgiMessage::Type::Request)),
                                               std::string(type_name(m.type))));
    }
    // The first non-empty part is moved in, not copied, so a body that arrives in one message
    // costs no copy.
    if (body.empty()) {
      body = std::move(m.body);
    } else {
      body += m.body;
    }
    if (!m.more_body) {
      complete = true;
      break;
    }
  }
  // An empty message list ends here as well, since no message ever cleared more_body.
  if (!complete) return Err(AsgiError::incomplete_body());

  if (!common::iequals(scope.type, "http")) {
    return Err(AsgiError::invalid_scope("expected scope type \"http\", got " + common::quoted(scope.type)));
  }
  // A method and a header name are both tokens in HTTP's grammar, so the header name check serves
  // for the method.
  if (!net::is_valid_header_name(scope.method)) {
    return Err(AsgiError::invalid_method(std::move(scope.method), "invalid HTTP method"));
  }

  // raw_path is preferred because ASGI servers give path already percent-decoded: a "%20" in the
  // original is a space there, which checked_target refuses.
  std::string uri = scope.raw_path && !scope.raw_path->empty() ? common::lossy_utf8(*scope.raw_path)
                                                               : std::move(scope.path);
  if (uri.empty()) uri = "/";
  if (!scope.query_string.empty()) {
    uri += '?';
    uri += common::lossy_utf8(scope.query_string);
  }
  // Passes a copy, so that uri is still whole for the error message if the target is refused.
  auto target = checked_target(uri);
  if (auto* cause = std::get_if<std::string_view>(&target)) {
    return Err(AsgiError::invalid_uri(std::move(uri), std::string(*cause)));
  }

  Request request;
  request.method = std::move(scope.method);
  request.target = std::move(std::get<std::string>(target));
  request.version = version_of(scope.http_version);
  request.headers.reserve(scope.headers.size());
  for (auto& [name, value] : scope.headers) {
    if (!net::is_valid_header_name(name)) {
      return Err(AsgiError::invalid_header(common::lossy_utf8(name), "invalid header name: invalid HTTP header name"));
    }
    if (!net::is_valid_header_value(value)) {
      return Err(AsgiError::invalid_header(common::lossy_utf8(name),
                                           "invalid header value: failed to parse header value"));
    }
    // The name is copied into lower case while the value is moved, so scope.headers is used up by
    // this loop.
    request.headers.push_back({common::to_lower(name), std::move(value)});
  }
  // Counted after the loop because the names are in lower case by then: "X-A" and "x-a" count as
  // one. A bad header is therefore reported before an excess of names.
  if (too_many_names(request.headers)) return Err(AsgiError::build_request("max size reached"));
  request.body = std::move(body);
  return request;
}

asio::awaitable<Result<std::vector<AsgiMessage>, AsgiError>> dispatch(std::shared_ptr<const Router> router,
                                                                     AsgiScope scope,
                                                                     std::vector<AsgiMessage> messages) {
  auto request = asgi_request(std::move(scope), std::move(messages));
  if (!request) co_return Err(std::move(request).error());
  // Read before the next line moves the request into the router; afterwards the method could no
  // longer be relied on.
  const bool head = request->method == "HEAD";
  Response response = co_await router->call(std::move(request).value());

  std::vector<std::string> chunks;
  // A HEAD answer has no body, so a stream (an endless event stream among
  // them) is not run at all: gathering it could never end.
  if (response.stream && !head) {
    GatheringSink sink(chunks);
    std::string failure;
    bool failed = false;
    try {
      co_await response.stream(sink);
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
      failure = "unknown error";
    }
    // Checked before failed, because a producer may throw only since its send was refused, and the
    // cap is then the real cause. It also catches a producer that ignores the refusal and returns
    // normally, whose body would otherwise be passed on cut short.
    if (sink.overflowed()) {
      co_return Err(AsgiError::body_stream("gathered response exceeded " + std::to_string(kMaxGatheredResponse) +
                                           " bytes"));
    }
    if (failed) co_return Err(AsgiError::body_stream(std::move(failure)));
  } else if (!response.body.empty() && !head) {
    chunks.push_back(std::move(response.body));
  }

  std::vector<AsgiMessage> out;
  // One start message plus at least one body message: three chunks make four messages, and no
  // chunks make two.
  out.reserve(1 + (chunks.empty() ? 1 : chunks.size()));
  AsgiHeaders headers;
  headers.reserve(response.headers.size());
  for (auto& h : response.headers) headers.emplace_back(common::to_lower(h.name), std::move(h.value));
  out.push_back(AsgiMessage::response_start(static_cast<std::uint16_t>(response.status), std::move(headers)));
  if (chunks.empty()) {
    out.push_back(AsgiMessage::response_body({}, false));
  } else {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      // more_body is true while another chunk follows, so three chunks give true, true, false. The
      // receiver takes the first false as the end of the body, so it must come on the last chunk
      // alone.
      out.push_back(AsgiMessage::response_body(std::move(chunks[i]), i + 1 < chunks.size()));
    }
  }
  co_return out;
}

}  // namespace quorvel::vorda::asgi

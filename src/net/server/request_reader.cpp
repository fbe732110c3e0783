#include "net/server/request_reader.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <utility>

#include "common/ascii.hpp"

namespace quorvel::net::server {

namespace http = boost::beast::http;

namespace {

// A plain decimal that fits 64 bits: no sign, no list, no white space inside.
bool is_content_length(std::string_view v) {
  if (v.empty()) return false;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> ServerRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (common::iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view ServerRequest::path() const {
  std::string_view t(target);
  return t.substr(0, t.find('?'));
}

std::optional<std::string> check_request_head(std::string_view head) {
  // Every line must end in CR LF: a lone CR or LF is a line end to some
  // parsers and a plain byte to others.
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return "bare LF line end";
    if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return "bare CR in the head";
  }
  std::size_t pos = head.find("\r\n");
  if (pos == std::string_view::npos) return "no request line";
  const std::string_view request_line = head.substr(0, pos);
  bool http10 = false;
  if (request_line.ends_with(" HTTP/1.0")) {
    http10 = true;
  } else if (!request_line.ends_with(" HTTP/1.1")) {
    return "unsupported HTTP version";
  }
  pos += 2;
  int content_lengths = 0;
  int transfer_encodings = 0;
  while (pos < head.size()) {
    const std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) return "unterminated header line";
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;  // the blank line that ends the head
    // obs-fold: a continuation that other parsers may join to the previous
    // header or read as a header of its own.
    if (line.front() == ' ' || line.front() == '\t') return "folded header line";
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // Beast's parser refuses it
    const std::string_view name = line.substr(0, colon);
    const std::string_view raw = line.substr(colon + 1);
    if (common::iequals(name, "content-length")) {
      if (++content_lengths > 1) return "Content-Length given more than once";
      if (!is_content_length(common::trim(raw, " \t"))) return "Content-Length is not a decimal length";
    } else if (common::iequals(name, "transfer-encoding")) {
      if (++transfer_encodings > 1) return "Transfer-Encoding given more than once";
      // Exactly "chunked" after the one customary space: any other coding,
      // list, case or white space is read differently by someone.
      std::string_view value = raw;
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (value != "chunked") return "Transfer-Encoding other than chunked";
    }
  }
  if (transfer_encodings > 0 && content_lengths > 0) return "both Content-Length and Transfer-Encoding";
  if (transfer_encodings > 0 && http10) return "Transfer-Encoding on an HTTP/1.0 request";
  return std::nullopt;
}

struct RequestReader::Parser {
  http::request_parser<http::string_body> parser;
};

RequestReader::RequestReader(ReadLimits limits) : limits_(limits) { reset(); }
RequestReader::~RequestReader() = default;
RequestReader::RequestReader(RequestReader&&) noexcept = default;
RequestReader& RequestReader::operator=(RequestReader&&) noexcept = default;

void RequestReader::reset() {
  parser_ = std::make_unique<Parser>();
  auto& p = parser_->parser;
  // The head was measured already; the parser's own limit only has to let it
  // through.
  p.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits_.max_head_bytes + 1, UINT32_MAX)));
  p.body_limit(limits_.max_body_bytes);
  p.eager(true);
  state_ = State::NeedMore;
  started_ = false;
  head_checked_ = false;
  scanned_ = 0;
  refusal_status_ = 0;
  refusal_reason_.clear();
}

void RequestReader::refuse(int status, std::string reason) {
  state_ = State::Refused;
  refusal_status_ = status;
  refusal_reason_ = std::move(reason);
}

std::size_t RequestReader::feed(std::string_view data) {
  if (state_ != State::NeedMore) return 0;
  std::size_t consumed = 0;
  if (!head_checked_) {
    // Empty lines ahead of a request line are skipped, as RFC 9112 allows.
    if (!started_) {
      while (data.substr(consumed).starts_with("\r\n")) consumed += 2;
      data.remove_prefix(consumed);
      if (data.empty()) return consumed;
      if (data.size() == 1 && data[0] == '\r') return consumed;
    }
    started_ = true;
    // Find the blank line that ends the head, refusing a bare line end on
    // the way so that "\n\n" cannot end a head here.
    std::size_t head_end = 0;
    const std::size_t limit = std::min(data.size(), limits_.max_head_bytes);
    std::size_t i = scanned_;
    for (; i < limit; ++i) {
      const char c = data[i];
      if (c == '\n') {
        if (i == 0 || data[i - 1] != '\r') {
          refuse(400, "bare LF line end");
          return consumed;
        }
        if (i >= 3 && data[i - 2] == '\n' && data[i - 3] == '\r') {
          head_end = i + 1;
          break;
        }
      } else if (c == '\r' && i + 1 < data.size() && data[i + 1] != '\n') {
        refuse(400, "bare CR in the head");
        return consumed;
      } else if (c == '\r' && i + 1 == data.size()) {
        break;  // look at it again once the next byte is here
      }
    }
    scanned_ = i;
    if (head_end == 0) {
      if (data.size() >= limits_.max_head_bytes) refuse(431, "request head too large");
      return consumed;
    }
    if (auto why = check_request_head(data.substr(0, head_end))) {
      refuse(400, std::move(*why));
      return consumed;
    }
    head_checked_ = true;
  }
  auto& p = parser_->parser;
  while (!p.is_done()) {
    boost::system::error_code ec;
    const std::size_t n = p.put(boost::asio::buffer(data.data(), data.size()), ec);
    consumed += n;
    data.remove_prefix(n);
    if (ec == http::error::need_more) break;
    if (ec == http::error::body_limit) {
      refuse(413, "request body too large");
      return consumed;
    }
    if (ec == http::error::header_limit) {
      refuse(431, "request head too large");
      return consumed;
    }
    if (ec) {
      refuse(400, ec.message());
      return consumed;
    }
    if (n == 0) break;
  }
  if (p.is_done()) state_ = State::Done;
  return consumed;
}

bool RequestReader::expects_continue() const {
  const auto& p = parser_->parser;
  if (state_ != State::NeedMore || !p.is_header_done() || p.is_done()) return false;
  const auto& msg = p.get();
  if (msg.version() != 11) return false;
  const auto it = msg.find(http::field::expect);
  return it != msg.end() && common::iequals(common::trim(std::string_view(it->value().data(), it->value().size()), " \t"), "100-continue");
}

ServerRequest RequestReader::take() {
  ServerRequest out;
  auto& p = parser_->parser;
  out.keep_alive = p.keep_alive();
  auto msg = p.release();
  out.method = std::string(msg.method_string());
  out.target = std::string(msg.target());
  out.version = static_cast<int>(msg.version());
  out.headers.reserve(8);
  for (const auto& f : msg) out.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  out.body = std::move(msg.body());
  reset();
  return out;
}

}  // namespace quorvel::net::server

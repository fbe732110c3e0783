/*
 * Checks the declared content-length before the inner service runs and either answers 413 or
 * forwards the request with a byte limit set on it. The header is parsed strictly, and a value
 * that cannot be read is treated like a missing one. The limit must be set before the request is
 * moved on.
 */
#include "vorda/middleware/stack/body_limit_layer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

// Digits only; a value too large for 64 bits counts as unreadable.
std::optional<std::uint64_t> declared_length(const Request& request) {
  const std::optional<std::string_view> text = request.header("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, n);
  // Parsing must consume the whole text: "12abc" stops early and "-1" or " 5" does not start with
  // a digit, so none of them yields a length.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return n;
}

asio::awaitable<Response> serve_body_limited(std::uint64_t max_bytes, std::shared_ptr<const Service> inner,
                                             Request request) {
  const std::optional<std::uint64_t> declared = declared_length(request);
  if (declared && *declared > max_bytes) co_return Response::text(413, "length limit exceeded");
  const std::uint64_t limit = declared ? std::min(max_bytes, *declared) : max_bytes;
  // Capped first because a narrower size_t would otherwise cut the value down, turning 2^32 into
  // 0.
  request.body_limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
  co_return co_await (*inner)(std::move(request));
}

}  // namespace

Layer body_limit_layer(std::uint64_t max_bytes) {
  return [max_bytes](Service inner) -> Service {
    return [max_bytes, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_body_limited(max_bytes, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda

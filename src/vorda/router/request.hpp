// Request and Extensions: one HTTP request as the platform's router, layers
// and handlers see it. The server core reads and frames it (the body is
// whole, de-chunked, within the core's cap); the router fills in the
// matched route and the path captures; layers add typed extensions (the
// claims of a verified token, an API-key identity, a tenant, a session)
// that inner layers and handlers read.
//
// A Request is a plain value moved down the layers; not safe for concurrent
// use. Extensions share what they hold, so copying a Request is cheap
// except for its body.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "net/server/request_reader.hpp"

namespace quorvel::vorda {

// A type-keyed set of shared, immutable values: at most one per type.
class Extensions {
 public:
  template <class T>
  void insert(T value) {
    auto held = std::make_shared<const T>(std::move(value));
    for (auto& e : entries_) {
      if (e.key == key<T>()) {
        e.value = std::move(held);
        return;
      }
    }
    entries_.push_back({key<T>(), std::move(held)});
  }
  // The value of type T, or nullptr.
  template <class T>
  const T* get() const noexcept {
    for (const auto& e : entries_) {
      if (e.key == key<T>()) return static_cast<const T*>(e.value.get());
    }
    return nullptr;
  }
  template <class T>
  void remove() noexcept {
    std::erase_if(entries_, [](const Entry& e) { return e.key == key<T>(); });
  }

 private:
  template <class T>
  static const void* key() noexcept {
    static const char tag = 0;
    return &tag;
  }
  struct Entry {
    const void* key;
    std::shared_ptr<const void> value;
  };
  std::vector<Entry> entries_;
};

// The platform's rule for a header value it acts on: tab and bytes 0x20 to
// 0x7E only. A header failing it counts as absent, so a security check
// never reads bytes a browser could not have sent.
bool is_visible_header_value(std::string_view value) noexcept;

struct PathParam {
  std::string name;
  std::string value;  // percent-decoded
};

// The limit a body read by the platform's extractors is held to when no
// body-limit layer set one.
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{2} << 20;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query, still percent-encoded
  int version = 11;
  net::Headers headers;
  std::string body;
  // What the platform's body readers accept; the body-limit layer sets it.
  std::size_t body_limit = kDefaultBodyLimit;
  // Set by the router: the template of the route that matched ("/users/{id}"),
  // empty when none did, and the captures of its {name} and {*rest} pieces.
  std::string matched_route;
  std::vector<PathParam> params;
  Extensions extensions;

  static Request from(net::server::ServerRequest&& request);

  // The first value of `name` (ASCII case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // The first value of `name` when is_visible_header_value holds for it;
  // nothing when it is missing or does not (later values are not tried).
  std::optional<std::string_view> visible_header(std::string_view name) const;
  // The target up to "?" and after it (empty when there is none).
  std::string_view path() const;
  std::string_view query() const;
  // The capture called `name`, or nothing.
  std::optional<std::string_view> param(std::string_view name) const;
};

}  // namespace quorvel::vorda

// Sessions: every request that passes the session layer carries a Session,
// found through the caller's identifier (a request header, else a cookie)
// in the platform's SessionBackend, or created fresh, saved once, and told
// to the client in a "set-cookie" header on the way out.
//
//   auto backend = std::make_shared<MemorySessionBackend>();
//   router.layer(session_layer(SessionConfig{}, backend));
//   // a handler: request.extensions.get<Session>()->id
//
// Per request: the identifier is the first `header_name` value when it is
// not empty and of tab and visible ASCII only; else the first piece of the
// first "cookie" header (a header of visible ASCII and tab only) named
// `cookie_name` with a non-empty value. A known identifier loads its
// session as the backend returns it; an unknown one is never adopted (a
// fresh session gets a new random id), so a client cannot pick its own.
// The session is saved exactly once, before the inner service runs;
// changes a handler makes to its copy are not written back. Backend
// failures never fail the request: a failed load makes a new session, a
// failed save is ignored. Nothing is logged.
//
// Thread safety: the layer shares its read-only configuration and the
// backend between concurrent requests; a backend must accept concurrent
// calls.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

struct SessionConfig {
  std::string cookie_name = "vorda_session";
  // Wins over the cookie.
  std::string header_name = "X-Session-Id";
  std::string path = "/";
  // Written unchanged.
  std::string same_site = "Lax";
  bool set_cookie = true;
  bool http_only = true;
  bool secure = false;
};

struct Session {
  // For sessions the layer creates: a random version-4 UUID, hyphenated
  // lower case.
  std::string id;
  std::map<std::string, std::string> data;
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point updated_at;
  friend bool operator==(const Session&, const Session&) = default;
};

// A backend's own description of a failure; the layer never reads it.
struct SessionBackendError {
  std::string message;
};

// Where the layer loads and saves sessions. Implementations must accept
// concurrent calls; `id` is lent for the duration of each call.
class SessionBackend {
 public:
  virtual ~SessionBackend() = default;
  // The session stored under `id`, nothing when there is none, or a failure.
  virtual boost::asio::awaitable<Result<std::optional<Session>, SessionBackendError>> get(std::string_view id) = 0;
  // Stores `session` under `id`, replacing what was there.
  virtual boost::asio::awaitable<Result<void, SessionBackendError>> put(std::string_view id, Session session) = 0;
};

// Sessions in process memory, never evicted; for tests and single-process
// use. Never fails.
class MemorySessionBackend final : public SessionBackend {
 public:
  boost::asio::awaitable<Result<std::optional<Session>, SessionBackendError>> get(std::string_view id) override;
  boost::asio::awaitable<Result<void, SessionBackendError>> put(std::string_view id, Session session) override;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Session> sessions_;
};

// The identifier the layer reads from `request` (the rules above), or
// nothing.
std::optional<std::string> session_id_of(const Request& request, const SessionConfig& config);

// `cookie_name`=`id`; Path=`path`; SameSite=`same_site`, then "; HttpOnly"
// and "; Secure" as configured; nothing when the text holds a byte below
// 0x20 other than tab, or 0x7F, so it could not be a header value.
std::optional<std::string> session_cookie_text(const SessionConfig& config, std::string_view id);

// The session layer over `backend`; `clock` stamps new sessions and must
// outlive the layer.
Layer session_layer(SessionConfig config, std::shared_ptr<SessionBackend> backend,
                    common::async::Clock& clock = common::async::system_clock());

}  // namespace quorvel::vorda

/*
 * Gives each request a session and holds the in-memory backend for them. The layer takes an id
 * from the header or cookie, loads that session or creates one, saves it, and only then runs the
 * inner service with the session in the request's extensions. The cookie text is prepared before
 * the inner call and added to the response after it.
 */
#include "vorda/session/session.hpp"

#include "common/uuid.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

asio::awaitable<Result<std::optional<Session>, SessionBackendError>> MemorySessionBackend::get(std::string_view id) {
  std::optional<Session> found;
  {
    // The session is copied out under the lock, so a caller's changes do not reach the stored one.
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(std::string(id)); it != sessions_.end()) found = it->second;
  }
  co_return found;
}

asio::awaitable<Result<void, SessionBackendError>> MemorySessionBackend::put(std::string_view id, Session session) {
  std::lock_guard lock(mutex_);
  sessions_.insert_or_assign(std::string(id), std::move(session));
  co_return Result<void, SessionBackendError>{};
}

std::size_t MemorySessionBackend::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::optional<std::string> session_id_of(const Request& request, const SessionConfig& config) {
  if (auto header = request.visible_header(config.header_name); header && !header->empty()) {
    return std::string(*header);
  }
  const auto cookie = request.header("cookie");
  // One byte outside the permitted set discards the whole cookie header, not just the piece that
  // holds it.
  if (!cookie || !is_visible_header_value(*cookie)) return std::nullopt;
  std::string_view rest = *cookie;
  for (;;) {
    const std::size_t semi = rest.find(';');
    const std::string_view piece = trim(rest.substr(0, semi));
    // The size test keeps the index in range. With the default name, "vorda_session2=x" passes the
    // prefix test but has '2' where '=' must be, so the search goes on.
    if (piece.size() > config.cookie_name.size() && piece.starts_with(config.cookie_name) &&
        piece[config.cookie_name.size()] == '=') {
      const std::string_view value = trim(piece.substr(config.cookie_name.size() + 1));
      // An empty value does not end the search; a later piece of the same name may still supply
      // the id.
      if (!value.empty()) return std::string(value);
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::optional<std::string> session_cookie_text(const SessionConfig& config, std::string_view id) {
  std::string text = config.cookie_name;
  text += '=';
  text += id;
  text += "; Path=";
  text += config.path;
  text += "; SameSite=";
  text += config.same_site;
  if (config.http_only) text += "; HttpOnly";
  if (config.secure) text += "; Secure";
  // The finished text is scanned, so configured values are covered as well as the id.
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return std::nullopt;
  }
  return text;
}

Layer session_layer(SessionConfig config, std::shared_ptr<SessionBackend> backend, common::async::Clock& clock) {
  // One immutable copy serves every service the layer wraps and all their requests.
  auto shared = std::make_shared<const SessionConfig>(std::move(config));
  return [shared, backend = std::move(backend), &clock](Service inner) -> Service {
    return [shared, backend, &clock, inner = std::move(inner)](Request request) -> asio::awaitable<Response> {
      const SessionConfig& config = *shared;
      std::optional<Session> session;
      if (auto id = session_id_of(request, config)) {
        auto loaded = co_await backend->get(*id);
        if (loaded && *loaded) session = std::move(**loaded);
      }
      if (!session) {
        // Read once, so a new session's two timestamps are equal.
        const auto now = clock.system_now();
        session = Session{common::uuid_v4(), {}, now, now};
      }
      // A failed save leaves the request its session and its cookie.
      (void)co_await backend->put(session->id, *session);
      std::optional<std::string> cookie;
      if (config.set_cookie) cookie = session_cookie_text(config, session->id);
      // The session is moved away here, so the save and the cookie text must come before.
      request.extensions.insert(std::move(*session));
      Response response = co_await inner(std::move(request));
      if (cookie) response.headers.push_back({"set-cookie", std::move(*cookie)});
      co_return response;
    };
  };
}

}  // namespace quorvel::vorda

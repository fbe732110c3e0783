// The durability runtime and pool opening with masked errors.
#include <atomic>
#include <chrono>
#include <vector>

#include "common/redact/url_mask.hpp"
#include "common/sql/pool.hpp"
#include "durable/durable.hpp"
#include "stores/sql/infra_schema.hpp"

namespace quorvel::python::durable {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]);
      const int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The user names and passwords a connection URL carries, in its user
// information and in "user=" / "password=" query parameters.
struct Secrets {
  std::vector<std::string> users;
  std::vector<std::string> passwords;
};

Secrets url_secrets(std::string_view url) {
  Secrets out;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return out;
  std::string_view rest = url.substr(sep + 3);
  const auto auth_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, auth_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const auto colon = info.find(':');
    out.users.push_back(percent_decoded(info.substr(0, colon)));
    if (colon != std::string_view::npos) out.passwords.push_back(percent_decoded(info.substr(colon + 1)));
  }
  if (const auto q = url.find('?'); q != std::string_view::npos) {
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view key = pair.substr(0, eq);
        if (key == "user") out.users.push_back(percent_decoded(pair.substr(eq + 1)));
        if (key == "password") out.passwords.push_back(percent_decoded(pair.substr(eq + 1)));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return out;
}

// Replaces each occurrence of `secret` that stands alone by "***": not
// inside a longer word (so a short secret does not cut into the driver's
// words) and not as a scheme ("postgres://").
std::string replace_secret(const std::string& text, const std::string& secret) {
  if (secret.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(secret, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + secret.size();
    const bool left_ok = at == 0 || !is_word_char(text[at - 1]);
    const bool right_ok = end == text.size() || !is_word_char(text[end]);
    const bool replace = left_ok && right_ok && text.compare(end, 3, "://") != 0;
    out.append(text, from, at - from);
    out.append(replace ? "***" : secret);
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::atomic<AsyncRuntime*> g_runtime{nullptr};

}  // namespace

std::string connection_error_text(std::string_view driver_text, std::string_view url) {
  std::string text = common::redact::mask_db_urls(driver_text);
  const Secrets secrets = url_secrets(url);
  for (const auto& p : secrets.passwords) text = replace_secret(text, p);
  for (const auto& u : secrets.users) text = replace_secret(text, u);
  return text;
}

Result<AsyncRuntime*, std::string> shared_runtime() {
  auto rt = process_runtime(g_runtime, 2, "quorvel-durable");
  if (!rt) return Err("failed to create the shared durability async runtime: " + rt.error());
  return *rt;
}

Result<std::shared_ptr<common::sql::Pool>, std::string> connect_pool(std::string_view url) {
  common::sql::PoolOptions options;
  options.max_connections = 10;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.test_before_acquire = true;
  auto pool = common::sql::Pool::open(url, options);
  if (!pool) return Err(connection_error_text(pool.error().message, url));
  return std::move(pool).value();
}

Result<std::shared_ptr<common::sql::Pool>, OpenFailure> open_with_schema(std::string_view url) {
  auto rt = shared_runtime();
  if (!rt) return Err(OpenFailure{false, rt.error()});
  auto pool = connect_pool(url);
  if (!pool) return Err(OpenFailure{false, std::move(pool).error()});
  auto schema = block_on(**rt, stores::ensure_schema(*pool));
  // The pool goes with this frame on failure; the tables made so far stay.
  if (!schema) return Err(OpenFailure{true, "schema error: " + schema.error()});
  return std::move(pool).value();
}

}  // namespace quorvel::python::durable

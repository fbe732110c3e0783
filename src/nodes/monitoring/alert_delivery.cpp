#include "nodes/monitoring/alert_delivery.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "net/url.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"
#include "nodes/support/shared_http_client.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::NodeError;
using core::Value;
using core::ValueMap;

// A non-2xx body is read only to keep the connection usable; past this it
// is an error of the attempt rather than memory spent on it.
constexpr std::uint64_t kDiscardedBodyCap = std::uint64_t{1} << 20;

// Pieces of a URL shorter than this are too short to be a secret and too
// likely to match ordinary words of an error text.
constexpr std::size_t kMinSecretPiece = 3;

// Idle connections the alert client keeps for reuse.
constexpr long kAlertIdleConnections = 1024;

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool ends_url(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ')' || c == '`';
}

std::string scheme_and_host(const net::Url& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

// Every "scheme://..." in `text` cut to its scheme and host.
std::string cut_urls(std::string text) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t sep = text.find("://", from);
    if (sep == std::string::npos) return text;
    std::size_t start = sep;
    while (start > 0 && is_scheme_char(text[start - 1])) --start;
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    // "POST <url>: why" – the colon closes the URL, it is not part of it.
    std::size_t token_end = end;
    while (token_end > sep + 3 && text[token_end - 1] == ':') --token_end;
    auto parsed = net::parse_url(std::string_view(text).substr(start, token_end - start));
    const std::string replacement = parsed ? scheme_and_host(*parsed) : std::string("<url>");
    text.replace(start, token_end - start, replacement);
    from = start + replacement.size();
  }
}

void replace_all(std::string& text, std::string_view piece, std::string_view with) {
  if (piece.size() < kMinSecretPiece) return;
  std::size_t at = 0;
  while ((at = text.find(piece, at)) != std::string::npos) {
    text.replace(at, piece.size(), with);
    at += with.size();
  }
}

bool is_delimiter(char c) {
  return c == '/' || c == '?' || c == '#' || c == '&' || c == '=' || c == '@' || c == ':' || c == ';' || c == ',';
}

}  // namespace

Result<std::uint32_t, NodeError> read_max_retries(const ValueMap& config) {
  const std::int64_t* v = integer_input(config, "max_retries");
  if (v == nullptr) return kDefaultMaxRetries;
  if (*v < 0) return Err(negative_integer("max_retries", *v));
  const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v) & 0xFFFFFFFFu);
  if (low > kMaxRetriesLimit) {
    return Err(NodeError::invalid_input("max_retries", "at most 1000", std::to_string(*v)));
  }
  return low;
}

std::uint64_t backoff_ms(std::uint32_t n) noexcept {
  if (n == 0 || n > 64) return 0;
  return std::uint64_t{100} << (n - 1);
}

AlertIdentity make_alert_identity(const common::async::Clock& clock) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
  return AlertIdentity{common::uuid_v4(), static_cast<std::int64_t>(secs)};
}

std::string payload_time_text(common::async::SystemTime at) {
  using namespace std::chrono;
  const auto ns_since = duration_cast<nanoseconds>(at.time_since_epoch());
  const auto day = floor<days>(ns_since);
  const year_month_day ymd{sys_days{day}};
  auto rest = ns_since - day;
  const auto h = duration_cast<hours>(rest);
  rest -= h;
  const auto m = duration_cast<minutes>(rest);
  rest -= m;
  const auto s = duration_cast<seconds>(rest);
  rest -= s;
  const long long frac = rest.count();  // nanoseconds, 0 .. 999999999
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(h.count()), static_cast<int>(m.count()), static_cast<int>(s.count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (frac != 0) {
    if (frac % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", frac / 1000000);
    } else if (frac % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", frac / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", frac);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

bool metadata_value_text(const Value& value, std::string& out) {
  if (const auto* s = value.as_string()) {
    out = s->str();
    return true;
  }
  if (const auto* i = value.as_integer()) {
    out = std::to_string(*i);
    return true;
  }
  if (const auto* f = value.as_float()) {
    out = common::shortest_float(*f);
    return true;
  }
  if (const auto* b = value.as_bool()) {
    out = *b ? "true" : "false";
    return true;
  }
  return false;
}

boost::asio::awaitable<DeliveryOutcome> run_delivery(const DeliveryPolicy& policy, common::async::Clock& clock,
                                                     AttemptFn attempt) {
  DeliveryOutcome out;
  for (std::uint32_t n = 0;; ++n) {
    if (n >= 1) {
      const std::uint64_t wait = backoff_ms(n);
      if (wait > 0) co_await clock.sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(wait)));
    }
    AttemptResult r = co_await attempt(n);
    if (r.status == 0) {
      common::log::warn(policy.log_target, policy.log_message,
                        {{"attempt", std::to_string(n)}, {"error", std::move(r.error)}});
      if (r.no_retry) co_return out;
    } else {
      out.response_status = r.status;
      const int last_success = policy.rule == StatusRule::Smtp ? 399 : 299;
      if (r.status >= 200 && r.status <= last_success) {
        out.sent = true;
        co_return out;
      }
      const bool retried = policy.rule == StatusRule::Smtp || r.status >= 500 ||
                           (r.status == 429 && policy.rule == StatusRule::Chat);
      if (!retried) co_return out;
    }
    if (n >= policy.max_retries) co_return out;
  }
}

net::ClientOptions bounded_client_options(std::chrono::milliseconds timeout) {
  net::ClientOptions options;
  options.timeout = timeout;
  options.connect_timeout = timeout;
  options.max_body_bytes = kDiscardedBodyCap;
  return options;
}

boost::asio::awaitable<AttemptResult> post_alert(net::HttpClient& client, const std::string& url,
                                                 const std::string& body) {
  net::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.push_back({"content-type", "application/json"});
  req.body = net::JsonBody{body};
  req.timeout = kAlertRequestTimeout;
  req.connect_timeout = kAlertRequestTimeout;
  req.max_body_bytes = kDiscardedBodyCap;
  req.max_redirects = 0;
  // Only the status counts: a 2xx body is dropped chunk by chunk as it
  // comes, so it costs no memory and only the time limit bounds it.
  req.max_streamed_bytes = UINT64_MAX;
  auto sent = co_await client.send_streaming(std::move(req),
                                             [](std::string_view) -> Result<void, net::NetError> { return {}; });
  if (!sent) co_return AttemptResult{0, url_free_error_text(sent.error(), url)};
  co_return AttemptResult{sent->status, {}};
}

std::string without_url_secrets(std::string text, std::string_view url) {
  text = cut_urls(std::move(text));
  // Whatever piece of the URL is left over (an unparsable URL, a form of it
  // without "://") goes too: user information, path segments, query.
  std::vector<std::string> pieces;
  if (auto parsed = net::parse_url(url)) {
    for (const std::string* p : {&parsed->user, &parsed->password, &parsed->path}) {
      if (*p != "/" && !p->empty()) pieces.push_back(*p);
    }
    if (parsed->query) pieces.push_back(*parsed->query);
    if (parsed->fragment) pieces.push_back(*parsed->fragment);
  }
  // The scheme and host stay readable; every other run between delimiters
  // (user information, path segments, query names and values) is a
  // candidate secret.
  auto add_runs = [&pieces](std::string_view part) {
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && is_delimiter(part[i])) ++i;
      std::size_t j = i;
      while (j < part.size() && !is_delimiter(part[j])) ++j;
      if (j > i) pieces.emplace_back(part.substr(i, j - i));
      i = j;
    }
  };
  const std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) {
    add_runs(url);
  } else {
    const std::string_view rest = url.substr(authority + 3);
    const std::size_t auth_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view auth = rest.substr(0, auth_end);
    if (const std::size_t at = auth.rfind('@'); at != std::string_view::npos) add_runs(auth.substr(0, at));
    add_runs(rest.substr(auth_end));
  }
  std::sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  replace_all(text, url, "<url>");
  for (const std::string& p : pieces) replace_all(text, p, "***");
  return text;
}

std::string url_free_error_text(const net::NetError& error, std::string_view url) {
  return without_url_secrets(error.to_string(), url);
}

namespace {

// The alert types' own client, one per io_context (a runtime's, a thread's
// loop), kept by the io_context so it goes before the io_context does; the
// connections of all of them live in one process pool of the alerts' own.
// Its settings are the alerts' own: every request bounded by 10 seconds
// whatever the caller forgets, and enough idle connections kept that a burst
// of alerts to one webhook host reuses its connections instead of opening
// them again.
// Never destroyed: clients of io_contexts torn down at exit may still give
// their sets back.
const std::shared_ptr<net::ConnectionPool>& alert_connections() {
  static const auto* pool = new std::shared_ptr<net::ConnectionPool>(net::make_connection_pool());
  return *pool;
}

class AlertClientService : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit AlertClientService(boost::asio::execution_context& owner)
      : boost::asio::execution_context::service(owner), io_(static_cast<boost::asio::io_context&>(owner)) {}

  net::HttpClient* client() {
    std::lock_guard lock(mutex_);
    if (!client_) {
      net::ClientOptions options = bounded_client_options(kAlertRequestTimeout);
      options.max_idle_connections = kAlertIdleConnections;
      options.connections = alert_connections();
      client_ = std::make_unique<net::HttpClient>(io_, std::move(options));
    }
    return client_.get();
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mutex_);
    client_.reset();
  }

  boost::asio::io_context& io_;
  std::mutex mutex_;
  std::unique_ptr<net::HttpClient> client_;
};

}  // namespace

boost::asio::awaitable<net::HttpClient*> shared_alert_client() {
  boost::asio::io_context* io = io_context_of(co_await boost::asio::this_coro::executor);
  if (io == nullptr) co_return nullptr;
  co_return boost::asio::use_service<AlertClientService>(static_cast<boost::asio::execution_context&>(*io)).client();
}

}  // namespace quorvel::nodes::monitoring

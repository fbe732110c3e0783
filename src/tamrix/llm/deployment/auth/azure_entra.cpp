#include "tamrix/llm/deployment/auth/azure_entra.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "common/async/io_context_of.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"
#include "net/url.hpp"
#include "tamrix/error/value_fingerprint.hpp"

namespace quorvel::tamrix::deployment {

namespace asio = boost::asio;
namespace log = common::log;

namespace {

constexpr std::string_view kKind = "azure_entra";
constexpr std::chrono::seconds kDefaultLifetime{3600};

std::optional<std::string> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (value.empty() || !common::is_valid_utf8(value)) return std::nullopt;
  return value;
}

AuthError rejected(std::string_view code) { return AuthError::rejected_by_upstream(kKind, std::string(code)); }

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Unicode white space at both ends of UTF-8 text (the ASCII blanks, NEL,
// NBSP and the U+1680, U+2000-U+200A, U+2028/9, U+202F, U+205F, U+3000 runs).
std::size_t unicode_space_at(std::string_view text, std::size_t i, bool backwards) {
  static constexpr std::array<std::string_view, 19> kSpaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (!backwards) {
    if (i < text.size() && ascii(text[i])) return 1;
    for (const auto s : kSpaces) {
      if (text.substr(i).starts_with(s)) return s.size();
    }
  } else {
    if (i > 0 && ascii(text[i - 1])) return 1;
    for (const auto s : kSpaces) {
      if (text.substr(0, i).ends_with(s)) return s.size();
    }
  }
  return 0;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t n = unicode_space_at(text, start, false)) start += n;
  std::size_t end = text.size();
  while (end > start) {
    const std::size_t n = unicode_space_at(text, end, true);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

// The raw JSON text of the value the reader is at, which it then skips.
Result<std::string_view, core::json::Error> raw_value(core::json::Reader& r) {
  std::size_t start = r.offset();
  QV_TRY(r.skip_value());
  std::string_view text = r.text().substr(start, r.offset() - start);
  while (!text.empty() && json_blank(text.front())) text.remove_prefix(1);
  return text;
}

struct TokenAnswer {
  common::SecretText access_token;
  std::optional<std::uint64_t> expires_in;  // TokenResp
  std::optional<std::string> expires_raw;    // ImdsResp: the value's JSON text
};

// {"access_token": text (required), "expires_in": ...}: one value then
// whitespace only, other members skipped, a repeated or mistyped member
// refused. `raw_expiry`: expires_in is any JSON value (the metadata
// service's answer); otherwise an unsigned integer or null.
std::optional<TokenAnswer> read_token_answer(std::string_view body, bool raw_expiry) {
  core::json::Reader r(body);
  TokenAnswer out;
  std::string token;
  bool has_token = false;
  static constexpr std::array<std::string_view, 2> kFields = {"access_token", "expires_in"};
  core::json::RecordForm form;
  form.optional_in_object = 0b11;
  form.optional_in_array = 0b11;
  auto read = core::json::read_record(
      r, raw_expiry ? "ImdsResp" : "TokenResp", kFields,
      [&](std::size_t i) -> Result<void, core::json::Error> {
        if (i == 0) {
          QV_TRY_ASSIGN(token, r.read_string());
          has_token = true;
          return {};
        }
        if (raw_expiry) {
          QV_TRY_ASSIGN(std::string_view text, raw_value(r));
          out.expires_raw.emplace(text);
          return {};
        }
        if (r.peek() == core::json::Reader::Token::Null) return r.skip_value();
        QV_TRY_ASSIGN(out.expires_in, core::json::read_u64(r));
        return {};
      },
      form);
  const bool ok = read && has_token && r.finish();
  out.access_token.take(std::move(token));
  if (!ok) return std::nullopt;
  return out;
}

std::string elapsed_ms(common::async::SteadyTime start, const common::async::Clock& clock) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count());
}

// A lifetime in seconds, capped where nanoseconds end; the cache's expiry
// saturates beyond that anyway.
std::chrono::seconds capped_lifetime(std::uint64_t seconds) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX) / 1000000000;
  return std::chrono::seconds(static_cast<std::int64_t>(seconds > kMax ? kMax : seconds));
}

}  // namespace

std::chrono::seconds imds_lifetime(std::optional<std::string_view> expires_in_json) {
  if (!expires_in_json) return kDefaultLifetime;
  std::string_view digits = *expires_in_json;
  if (digits.size() >= 2 && digits.front() == '"' && digits.back() == '"') {
    digits = digits.substr(1, digits.size() - 2);
    if (digits.starts_with('+')) digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 20) return kDefaultLifetime;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultLifetime;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return kDefaultLifetime;
    value = value * 10 + d;
  }
  return capped_lifetime(value);
}

Result<std::shared_ptr<const AzureEntra>, AuthError> AzureEntra::from_env(common::async::Clock& clock) {
  Config config;
  if (auto key = env_value("AZURE_OPENAI_API_KEY")) {
    config.mode = Mode::ApiKey;
    config.api_key = std::move(*key);
    return std::make_shared<const AzureEntra>(std::move(config), clock);
  }
  auto file = env_value("AZURE_FEDERATED_TOKEN_FILE");
  auto tenant = env_value("AZURE_TENANT_ID");
  auto client = env_value("AZURE_CLIENT_ID");
  if (client) {
    if (file && tenant) {
      config.mode = Mode::WorkloadIdentity;
      config.tenant_id = std::move(*tenant);
      config.token_file = std::move(*file);
    } else {
      config.mode = Mode::ManagedIdentity;
    }
    config.client_id = std::move(client);
    return std::make_shared<const AzureEntra>(std::move(config), clock);
  }
  const auto managed = env_value("AZURE_USE_MANAGED_IDENTITY");
  if (managed && (*managed == "1" || *managed == "true" || *managed == "TRUE")) {
    config.mode = Mode::ManagedIdentity;
    return std::make_shared<const AzureEntra>(std::move(config), clock);
  }
  return Err(AuthError::no_credential(kKind));
}

namespace {

std::string_view mode_text(AzureEntra::Mode mode) {
  switch (mode) {
    case AzureEntra::Mode::ApiKey:
      return "api_key";
    case AzureEntra::Mode::WorkloadIdentity:
      return "workload";
    case AzureEntra::Mode::ManagedIdentity:
      return "managed";
  }
  return "api_key";
}

std::string tenant_hash_of(const AzureEntra::Config& config) {
  switch (config.mode) {
    case AzureEntra::Mode::ApiKey:
      return "<n/a>";
    case AzureEntra::Mode::WorkloadIdentity:
      return value_fingerprint(config.tenant_id);
    case AzureEntra::Mode::ManagedIdentity:
      return config.client_id ? value_fingerprint(*config.client_id) : "<system>";
  }
  return "<n/a>";
}

}  // namespace

AzureEntra::AzureEntra(Config config, common::async::Clock& clock)
    : mode_(config.mode),
      tenant_hash_(tenant_hash_of(config)),
      api_key_(std::move(config.api_key)),
      tenant_id_(std::move(config.tenant_id)),
      client_id_(std::move(config.client_id)),
      token_file_(std::move(config.token_file)),
      clock_(clock),
      pool_(net::make_connection_pool()),
      cache_(kKind, clock, {{"mode", std::string(mode_text(mode_))}, {"tenant_hash", tenant_hash_}}) {}

std::string_view AzureEntra::mode_name() const noexcept { return mode_text(mode_); }

asio::awaitable<Result<net::Request, AuthError>> AzureEntra::apply(net::Request request) const {
  if (mode_ == Mode::ApiKey) {
    const std::string& key = api_key_.get();
    if (!passes_key_rule(key)) co_return Err(AuthError::invalid_api_key(kKind, key.size()));
    add_credential_header(request, "api-key", key);
    co_return std::move(request);
  }
  // The cache logs the mint's events, with this strategy's mode and tenant.
  co_return co_await cache_.apply(std::move(request), [this] { return mint_once(); });
}

asio::awaitable<Result<void, AuthError>> AzureEntra::invalidate() const {
  if (mode_ != Mode::ApiKey) co_await cache_.invalidate();
  co_return Result<void, AuthError>{};
}

asio::awaitable<Result<MintedToken, AuthError>> AzureEntra::mint() const {
  const auto start = clock_.steady_now();
  const auto fields = [this] {
    return log::Fields{{"auth_strategy_kind", std::string(kKind)},
                       {"mode", std::string(mode_name())},
                       {"tenant_hash", tenant_hash_}};
  };
  log::info(kAuthTarget, "auth.azure_entra.mint.start", fields());
  auto minted = co_await mint_once();
  auto done = fields();
  done.push_back({"latency_ms", elapsed_ms(start, clock_)});
  if (minted) {
    log::info(kAuthTarget, "auth.azure_entra.mint.ok", std::move(done));
  } else {
    log::error(kAuthTarget, "auth.azure_entra.mint.error", std::move(done));
  }
  co_return minted;
}

asio::awaitable<Result<MintedToken, AuthError>> AzureEntra::mint_once() const {
  if (mode_ == Mode::WorkloadIdentity) co_return co_await mint_workload();
  if (mode_ == Mode::ManagedIdentity) co_return co_await mint_managed();
  co_return Err(rejected("f70f44be"));
}

namespace {

// One token request on the caller's io_context, under the request limits.
asio::awaitable<Result<net::Response, net::NetError>> send_token_request(
    net::Request request, const std::shared_ptr<net::ConnectionPool>& pool) {
  asio::io_context* io = common::async::io_context_of(co_await asio::this_coro::executor);
  if (io == nullptr) {
    co_return Err(net::NetError::make(net::NetError::Kind::Transport, "the calling executor runs on no io_context"));
  }
  net::ClientOptions options;
  options.timeout = kTokenRequestTimeout;
  options.max_body_bytes = kTokenBodyCap;
  options.connections = pool;
  net::HttpClient client(*io, std::move(options));
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTokenRequestTimeout);
  request.max_body_bytes = kTokenBodyCap;
  co_return co_await client.send(std::move(request));
}

bool success(int status) { return status >= 200 && status <= 299; }

}  // namespace

asio::awaitable<Result<MintedToken, AuthError>> AzureEntra::mint_workload() const {
  common::SecretText file_text;
  {
    // A directory opens as a stream that reads nothing; it is unreadable, not blank.
    std::error_code ec;
    if (std::filesystem::is_directory(token_file_, ec)) co_return Err(rejected("5aed73f6"));
    std::ifstream in(token_file_, std::ios::binary);
    if (!in) co_return Err(rejected("5aed73f6"));
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool failed = in.bad();
    file_text.take(std::move(read));
    if (failed || !common::is_valid_utf8(file_text.get())) co_return Err(rejected("5aed73f6"));
  }
  const std::string_view assertion = trim_unicode(file_text.get());
  if (assertion.empty()) co_return Err(rejected("78e886ad"));

  net::Request request;
  request.method = "POST";
  request.url = "https://" + std::string(kEntraLoginHost) + "/" + tenant_id_ + "/oauth2/v2.0/token";
  request.headers.push_back({"content-type", "application/x-www-form-urlencoded"});
  net::FormBody form;
  form.fields = {{"grant_type", "client_credentials"},
                 {"client_id", client_id_.value_or("")},
                 {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                 {"client_assertion", std::string(assertion)},
                 {"scope", std::string(kCognitiveServicesScope)}};
  request.body = std::move(form);
  auto response = co_await send_token_request(std::move(request), pool_);
  // The file text is zeroed here; the form's copy went with the request
  // into the HTTP client, which frees it without zeroing.
  file_text.wipe();
  if (!response) co_return Err(rejected("173cf99d"));
  common::SecretText body(std::move(response->body));
  if (!success(response->status)) co_return Err(rejected("1598d8ff"));
  auto answer = read_token_answer(body.get(), false);
  if (!answer) co_return Err(rejected("5fcde894"));
  const auto lifetime = answer->expires_in ? capped_lifetime(*answer->expires_in) : kDefaultLifetime;
  co_return MintedToken{std::move(answer->access_token), token_expiry(clock_.system_now(), lifetime)};
}

asio::awaitable<Result<MintedToken, AuthError>> AzureEntra::mint_managed() const {
  net::Request request;
  request.method = "GET";
  std::string url = "http://" + std::string(kAzureImdsHost) + "/metadata/identity/oauth2/token?api-version=2018-02-01";
  url.append("&resource=").append(net::form_urlencode_component(kCognitiveServicesScope));
  if (client_id_) url.append("&client_id=").append(net::form_urlencode_component(*client_id_));
  request.url = std::move(url);
  request.headers.push_back({"Metadata", "true"});
  auto response = co_await send_token_request(std::move(request), pool_);
  if (!response) co_return Err(rejected("c2918aaf"));
  common::SecretText body(std::move(response->body));
  if (!success(response->status)) co_return Err(rejected("6dbf01d1"));
  auto answer = read_token_answer(body.get(), true);
  if (!answer) co_return Err(rejected("04af8148"));
  const auto lifetime = imds_lifetime(answer->expires_raw ? std::optional<std::string_view>(*answer->expires_raw)
                                                          : std::nullopt);
  co_return MintedToken{std::move(answer->access_token), token_expiry(clock_.system_now(), lifetime)};
}

}  // namespace quorvel::tamrix::deployment

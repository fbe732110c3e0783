/*
 * Builds the OAuth form posts, reads replies into OAuth2TokenResponse and keeps tokens in a store
 * under keys the caller picks. A login runs build_authorization_request, then verify_state on the
 * state that comes back, then redeem_authorization_code with the verifier from the same request.
 * Redeeming does not write to the store, so cache_token must follow before get_valid_token can
 * find the token; get_valid_token stores what it refreshes itself. Both grants pass through
 * post_token_request, which stamps expires_at, while revoke_token posts its own form. The tokens
 * kept between calls sit in the store, whose in-memory form guards its map with a mutex.
 */
#include "mcp/auth/oauth2.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>


#include <array>
#include <cstdint>
#include <span>
#include <limits>

#include <boost/asio/io_context.hpp>

#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/os_random.hpp"
#include "common/redact/url_mask.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "net/url.hpp"

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;
namespace json = core::json;
using Kind = OAuth2Error::Kind;
using Form = std::vector<std::pair<std::string, std::string>>;
using JsonResult = Result<void, json::Error>;

constexpr std::string_view kTarget = "quorvel_mcp::auth::oauth2";

OAuth2Error fail(Kind kind, std::string_view detail = {}) { return OAuth2Error::make(kind, detail); }

// Joins with single spaces, the separator OAuth gives the scope parameter: {"read", "write"}
// becomes "read write", and an empty list gives an empty string.
std::string joined_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// Reads one token reply into out. The callback's index is a position in kFields, so the array and
// the switch must keep the same order. A member absent from the reply leaves the struct's default
// standing, such as "Bearer" or 3600.
JsonResult read_token(json::Reader& r, OAuth2TokenResponse& out) {
  static constexpr std::array<std::string_view, 6> kFields = {"access_token",  "token_type", "expires_in",
                                                              "refresh_token", "scope",      "id_token"};
  return json::read_record(
      r, "OAuth2TokenWire", kFields,
      [&](std::size_t i) -> JsonResult {
        switch (i) {
          case 0: QV_TRY(json::read_string_into(r, out.access_token)); break;
          case 1: QV_TRY(json::read_string_into(r, out.token_type)); break;
          // The braces give v its own scope; without them the later case labels would jump over
          // its initialization, which C++ rejects.
          case 2: {
            QV_TRY_ASSIGN(std::uint64_t v, json::read_u64(r));
            out.expires_in = v;
            break;
          }
          case 3: QV_TRY(json::read_optional_string_into(r, out.refresh_token)); break;
          case 4: QV_TRY(json::read_optional_string_into(r, out.scope)); break;
          default: QV_TRY(json::read_optional_string_into(r, out.id_token)); break;
        }
        return JsonResult{};
      },
      json::RecordForm{.optional_in_object = json::fields_from(1), .optional_in_array = json::fields_from(1)});
}

// An oversized reply gets its own wording but the same Transport kind, so callers that branch on
// the kind treat it like a failed connection.
OAuth2Error send_failure(const net::NetError& e) {
  if (e.kind() == net::NetError::Kind::BodyTooLarge) {
    return fail(Kind::Transport, "failed to read response body: " + e.to_string());
  }
  return fail(Kind::Transport, e.to_string());
}

net::Request form_post(const std::string& url, Form form) {
  net::Request request;
  request.method = "POST";
  request.url = url;
  request.body = net::FormBody{std::move(form)};
  request.max_body_bytes = OAuth2Client::kMaxReplyBytes;
  // The form holds codes, tokens or the client secret, so following a redirect could hand them to
  // a host that parse_endpoint_url has not checked.
  request.max_redirects = 0;
  return request;
}

// Tests against the room left before adding, because the sum itself would wrap. With a five below
// the maximum and b = 10, 10 > 5 holds and the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The forms, built outside the coroutines: GCC 12 miscompiles braced
// initializer lists in coroutine bodies.
Form redeem_form(const OAuth2ClientConfig& config, std::string code, std::string verifier) {
  Form form;
  form.emplace_back("grant_type", "authorization_code");
  form.emplace_back("code", std::move(code));
  // Dereferenced without a check here: the caller must have made sure redirect_uri is set, as
  // redeem_authorization_code does.
  form.emplace_back("redirect_uri", *config.redirect_uri);
  form.emplace_back("client_id", config.client_id);
  form.emplace_back("code_verifier", std::move(verifier));
  if (config.client_secret) form.emplace_back("client_secret", config.client_secret->str());
  return form;
}

Form refresh_form(const OAuth2ClientConfig& config, std::string refresh_token) {
  Form form;
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", std::move(refresh_token));
  form.emplace_back("client_id", config.client_id);
  // With no scopes configured the parameter is left out rather than sent empty; in a refresh,
  // OAuth takes that as the scope granted before.
  if (!config.scopes.empty()) form.emplace_back("scope", joined_scopes(config.scopes));
  if (config.client_secret) form.emplace_back("client_secret", config.client_secret->str());
  return form;
}

Form revocation_form(const OAuth2ClientConfig& config, std::string token, std::string hint) {
  Form form;
  form.emplace_back("token", std::move(token));
  form.emplace_back("token_type_hint", std::move(hint));
  form.emplace_back("client_id", config.client_id);
  if (config.client_secret) form.emplace_back("client_secret", config.client_secret->str());
  return form;
}

}  // namespace

OAuth2Error OAuth2Error::make(Kind kind, std::string_view detail) {
  return OAuth2Error(kind, common::redact::mask_url_secrets(detail));
}

// ---------------------------------------------------------------- secrets

void SecretText::wipe() noexcept {
  // OPENSSL_cleanse is used because the compiler may drop a plain memset on memory about to be
  // released. It must run before clear(), which sets the size to zero.
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

SecretText& SecretText::operator=(const SecretText& other) {
  // Without this check, self-assignment would wipe the text before copying it. The wipe comes
  // first because the assignment may free the old buffer or overwrite just part of it.
  if (this != &other) {
    wipe();
    text_ = other.text_;
  }
  return *this;
}

// Copies and then wipes the source instead of moving the string: a moved-from short string can
// keep its characters in the inline buffer while reporting size zero, and wipe would then skip
// them.
SecretText::SecretText(SecretText&& other) noexcept : text_(other.text_) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = other.text_;
    other.wipe();
  }
  return *this;
}

// The kernel's source itself: one getrandom call, where OpenSSL's
// generator costs several times that in parameter look-ups per request.
static bool os_random(unsigned char* out, std::size_t size) {
  // RAND_bytes is the fallback, reached when the first source returns non-zero; its success value
  // is 1, not 0.
  return common::os_random(std::span<std::uint8_t>(out, size)) == 0 || RAND_bytes(out, static_cast<int>(size)) == 1;
}

std::optional<SecretText> random_url_token() {
  std::array<unsigned char, 32> bytes{};
  if (!os_random(bytes.data(), bytes.size())) return std::nullopt;
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters.
  SecretText out(common::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  // The raw bytes are as secret as their encoding, so the stack copy is cleared too.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

std::optional<PkcePair> generate_pkce_pair() {
  auto verifier = random_url_token();
  if (!verifier) return std::nullopt;
  // The hash covers the verifier's encoded text, not the 32 random bytes behind it, because the
  // server recomputes it from the code_verifier field as received.
  const auto digest = common::sha256(verifier->str());
  PkcePair pair;
  pair.challenge =
      common::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  pair.verifier = std::move(*verifier);
  return pair;
}

// ---------------------------------------------------------------- tokens

bool OAuth2TokenResponse::is_expired(std::uint64_t now_seconds, std::uint64_t skew_seconds) const noexcept {
  // Reaching the limit counts as expired: with expires_at 1060 and a skew of 60, a token is
  // expired at 1000 and still good at 999. Saturation keeps a huge skew from wrapping round to a
  // small sum.
  return saturating_add(now_seconds, skew_seconds) >= expires_at;
}

// Each step passes null on when the shape is wrong, so one test at the end covers them.
// {"error":"invalid_grant"} gives invalid_grant; {"error":5}, an array or text that is not JSON
// gives unknown_error.
std::string oauth_error_code(std::string_view body) {
  auto parsed = json::read(body);
  if (!parsed) return "unknown_error";
  const core::ValueMap* object = parsed->as_object();
  const core::Value* error = object != nullptr ? object->get("error") : nullptr;
  const core::SharedText* text = error != nullptr ? error->as_string() : nullptr;
  return text != nullptr ? text->str() : "unknown_error";
}

Result<OAuth2TokenResponse, std::string> read_token_reply(std::string_view text) {
  auto token = json::read_document<OAuth2TokenResponse>(text, read_token);
  if (!token) return Err(token.error().to_string());
  return std::move(token).value();
}

// The optionals stay engaged but hold empty strings afterwards, so has_value() does not tell a
// wiped token from a live one. token_type, scope and the expiry fields are left as they are.
void wipe_token_secrets(OAuth2TokenResponse& token) noexcept {
  auto wipe = [](std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
  };
  wipe(token.access_token);
  if (token.refresh_token) wipe(*token.refresh_token);
  if (token.id_token) wipe(*token.id_token);
}

InMemoryTokenStore::~InMemoryTokenStore() {
  // The map's own destructor would free the strings without overwriting them.
  for (auto& [key, token] : tokens_) wipe_token_secrets(token);
}

asio::awaitable<void> InMemoryTokenStore::put(std::string key, OAuth2TokenResponse token) {
  // Holding a mutex in a coroutine is fine here because nothing is awaited under it, so it is
  // unlocked on the thread that locked it. Adding a co_await to this body would break that.
  std::lock_guard lock(mu_);
  const auto it = tokens_.find(key);
  if (it != tokens_.end()) {
    // Wiped before the move assignment, which may free the old buffers with the former tokens
    // still in them.
    wipe_token_secrets(it->second);
    it->second = std::move(token);
  } else {
    tokens_.emplace(std::move(key), std::move(token));
  }
  co_return;
}

asio::awaitable<std::optional<OAuth2TokenResponse>> InMemoryTokenStore::get(std::string key) {
  std::lock_guard lock(mu_);
  const auto it = tokens_.find(key);
  if (it == tokens_.end()) co_return std::nullopt;
  // Returns a copy, made before the lock is released, so a later put or remove cannot change what
  // the caller holds.
  co_return it->second;
}

asio::awaitable<void> InMemoryTokenStore::remove(std::string key) {
  std::lock_guard lock(mu_);
  const auto it = tokens_.find(key);
  // Removing an unknown key is a quiet no-op.
  if (it == tokens_.end()) co_return;
  wipe_token_secrets(it->second);
  tokens_.erase(it);
  co_return;
}

// ---------------------------------------------------------------- client

Result<void, OAuth2Error> OAuth2Client::parse_endpoint_url(std::string_view url, bool allow_insecure_localhost) {
  auto parsed = net::parse_url(url);
  if (!parsed) return Err(fail(Kind::InvalidEndpoint, "parse error: " + parsed.error().message()));
  if (parsed->scheme == "https") return {};
  // The host must match exactly, so "localhost.example" is refused. The IPv6 address is compared
  // with its brackets. Plain http to another host, or without the flag, falls through to
  // InsecureScheme, as do other schemes.
  if (parsed->scheme == "http" && allow_insecure_localhost &&
      (parsed->host == "localhost" || parsed->host == "127.0.0.1" || parsed->host == "[::1]")) {
    return {};
  }
  return Err(fail(Kind::InsecureScheme));
}

// Checks no endpoint; create does that before constructing. clock_ is read from config_, not from
// the moved-from parameter, which works because config_ is declared first and so initialized
// first.
OAuth2Client::OAuth2Client(asio::io_context& io, OAuth2ClientConfig config)
    : config_(std::move(config)),
      clock_(config_.clock != nullptr ? config_.clock : &common::async::system_clock()),
      store_(std::make_shared<InMemoryTokenStore>()) {
  net::ClientOptions options;
  options.max_body_bytes = kMaxReplyBytes;
  options.connect_timeout = config_.connect_timeout;
  options.timeout = config_.timeout;
  options.connections = config_.connections;
  options.extra_ca_file = config_.extra_ca_file;
  http_ = std::make_unique<net::HttpClient>(io, std::move(options));
}

Result<std::unique_ptr<OAuth2Client>, OAuth2Error> OAuth2Client::create(asio::io_context& io,
                                                                       OAuth2ClientConfig config) {
  if (auto ok = parse_endpoint_url(config.token_endpoint, config.allow_insecure_localhost); !ok) {
    return Err(std::move(ok).error());
  }
  if (config.allow_insecure_localhost) {
    common::log::warn(kTarget, "OAuth2Client: insecure-localhost mode \xE2\x80\x94 http://localhost permitted (test-only)",
                      {{"client_id", config.client_id}});
  }
  // Checked when present, since a client that just refreshes tokens needs no authorization
  // endpoint. The revocation endpoint is not configured at all; revoke_token checks it on each
  // call.
  if (config.authorization_endpoint) {
    if (auto ok = parse_endpoint_url(*config.authorization_endpoint, config.allow_insecure_localhost); !ok) {
      return Err(std::move(ok).error());
    }
  }
  return std::make_unique<OAuth2Client>(io, std::move(config));
}

std::uint64_t OAuth2Client::now_seconds() const {
  const auto since = clock_->system_now().time_since_epoch();
  // A clock before the epoch would turn into a huge unsigned number and make every token look
  // expired.
  if (since.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Sends nothing: it returns the URL to open plus the verifier and state. The caller must keep both
// until the redirect arrives, for verify_state and redeem_authorization_code.
Result<OAuth2AuthRequest, OAuth2Error> OAuth2Client::build_authorization_request() const {
  if (!config_.authorization_endpoint) return Err(fail(Kind::MissingField, "authorization_endpoint"));
  if (!config_.redirect_uri) return Err(fail(Kind::MissingField, "redirect_uri"));
  auto pkce = generate_pkce_pair();
  auto state = random_url_token();
  if (!pkce || !state) return Err(fail(Kind::Transport, "the system's random source failed"));
  auto url = net::parse_url(*config_.authorization_endpoint);
  if (!url) return Err(fail(Kind::InvalidEndpoint, "authorization_endpoint: " + url.error().message()));
  Form params = {{"response_type", "code"},
                 {"client_id", config_.client_id},
                 {"redirect_uri", *config_.redirect_uri},
                 {"state", state->str()},
                 {"code_challenge", pkce->challenge},
                 {"code_challenge_method", std::string(PkcePair::kMethod)}};
  if (!config_.scopes.empty()) params.emplace_back("scope", joined_scopes(config_.scopes));
  const std::string added = net::form_urlencode(params);
  // Keeps a query the endpoint already has: "tenant=a" becomes "tenant=a&response_type=code&...".
  url->query = url->query && !url->query->empty() ? *url->query + "&" + added : added;
  return OAuth2AuthRequest{url->serialize(), pkce->verifier.str(), state->str()};
}

Result<void, OAuth2Error> OAuth2Client::verify_state(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return Err(fail(Kind::StateMismatch));
  unsigned char diff = 0;
  // Differences are gathered with OR and judged after the loop, so there is no early exit to
  // reveal how many leading characters matched. Unequal lengths do return at once.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ actual[i]);
  }
  if (diff != 0) return Err(fail(Kind::StateMismatch));
  return {};
}

asio::awaitable<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::post_token_request(Form form) const {
  // Copied out for the log before the form is moved into the request. The log gets the grant type
  // and client id, not the codes, tokens or secret.
  std::string grant_type;
  for (const auto& [name, value] : form) {
    if (name == "grant_type") grant_type = value;
  }
  common::log::debug(kTarget, "OAuth2Client: posting token request",
                     {{"client_id", config_.client_id}, {"grant_type", grant_type}});
  auto sent = co_await http_->send(form_post(config_.token_endpoint, std::move(form)));
  if (!sent) co_return Err(send_failure(sent.error()));
  if (sent->status < 200 || sent->status > 299) {
    // Of the refusal body just the error code goes into the message; the rest is left out.
    co_return Err(fail(Kind::TokenEndpointRejected, "status=" + std::to_string(sent->status) +
                                                        " oauth_error=" + oauth_error_code(sent->body)));
  }
  auto token = read_token_reply(sent->body);
  if (!token) co_return Err(fail(Kind::MalformedTokenResponse, "error decoding response body: " + token.error()));
  // Counted from when the reply has been read, on the local clock: at 1000 with expires_in 3600
  // this gives 4600, and get_valid_token starts refreshing at 4540.
  token->expires_at = saturating_add(now_seconds(), token->expires_in);
  co_return std::move(token).value();
}

asio::awaitable<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::redeem_authorization_code(
    std::string code, std::string verifier) const {
  if (!config_.redirect_uri) co_return Err(fail(Kind::MissingField, "redirect_uri"));
  Form form = redeem_form(config_, std::move(code), std::move(verifier));
  co_return co_await post_token_request(std::move(form));
}

// Uses the token it is given and leaves the store alone; get_valid_token does the caching around
// it.
asio::awaitable<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::refresh_token(std::string refresh_token) const {
  Form form = refresh_form(config_, std::move(refresh_token));
  co_return co_await post_token_request(std::move(form));
}

asio::awaitable<Result<void, OAuth2Error>> OAuth2Client::revoke_token(std::string revocation_endpoint, std::string token,
                                                                      std::string token_type_hint) const {
  // The endpoint comes from the caller, so it is checked before the token is sent there.
  if (auto ok = parse_endpoint_url(revocation_endpoint, config_.allow_insecure_localhost); !ok) {
    co_return Err(std::move(ok).error());
  }
  Form form = revocation_form(config_, std::move(token), std::move(token_type_hint));
  // A successful revocation does not touch the store; a cached copy stays until it is removed or
  // replaced.
  auto sent = co_await http_->send(form_post(revocation_endpoint, std::move(form)));
  if (!sent) co_return Err(send_failure(sent.error()));
  if (sent->status < 200 || sent->status > 299) {
    co_return Err(fail(Kind::TokenEndpointRejected, "revocation status " + std::to_string(sent->status)));
  }
  co_return Result<void, OAuth2Error>();
}

asio::awaitable<void> OAuth2Client::cache_token(std::string key, OAuth2TokenResponse token) const {
  co_await store_->put(std::move(key), std::move(token));
}

asio::awaitable<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::get_valid_token(std::string key) const {
  // key is copied here because the put after a refresh still needs it.
  auto cached = co_await store_->get(key);
  if (!cached) co_return Err(fail(Kind::MissingField, "cached token (call redeem_authorization_code first)"));
  if (!cached->is_expired(now_seconds(), kExpirySkewSeconds)) co_return std::move(*cached);
  if (!cached->refresh_token) {
    co_return Err(fail(Kind::MissingField, "refresh_token (cached access_token expired and no refresh available)"));
  }
  auto fresh = co_await refresh_token(*cached->refresh_token);
  // Returning before the put keeps the old entry, so a later call can try its refresh token again.
  if (!fresh) co_return Err(std::move(fresh).error());
  // A server may omit the refresh token when the old one stays valid; without this line the put
  // would drop it and the next expiry would end in MissingField.
  if (!fresh->refresh_token) fresh->refresh_token = cached->refresh_token;
  co_await store_->put(std::move(key), *fresh);
  co_return std::move(fresh).value();
}

}  // namespace quorvel::mcp

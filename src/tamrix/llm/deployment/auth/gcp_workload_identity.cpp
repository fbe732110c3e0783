/*
 * Turns a token issued by an outside identity provider into a Google access token, in two or three
 * steps that mint() runs in order. subject_token() fetches the outside token from a file or URL
 * and parse_subject_token() extracts it; a form post then exchanges it; impersonate() follows if
 * the account names an impersonation URL. The first step to fail ends the mint with its own code.
 * apply() reaches mint() through the TokenCache, so what gets cached is the token of the last step
 * that ran.
 */
#include "tamrix/llm/deployment/auth/gcp_workload_identity.hpp"

#include <array>
#include <utility>

#include "common/time/utc_date_time.hpp"
#include "common/utf8.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"
#include "core/value/json_writer.hpp"
#include "tamrix/llm/deployment/auth/token_request.hpp"

namespace quorvel::tamrix::deployment {

namespace asio = boost::asio;
namespace json = core::json;

namespace {

// Shared by the errors, the cache and the exchange request. kind() in the header spells the same
// text separately, so the two must be changed together.
constexpr std::string_view kKind = "gcp_workload_identity";

AuthError rejected(std::string_view code) { return AuthError::rejected_by_upstream(kKind, std::string(code)); }

// The token member of a JSON subject token, or the failing code.
Result<common::SecretText, std::string_view> json_member(std::string_view content, std::string_view field) {
  {
    // A first pass over the whole text separates malformed JSON from JSON of the wrong shape: a
    // complete object followed by stray letters fails here with b739c033, while a valid array
    // passes and fails below with 9d91a0ad.
    json::Reader whole(content);
    if (!whole.skip_value() || !whole.finish()) return Err(std::string_view("b739c033"));
  }
  json::Reader r(content);
  if (r.peek() != json::Reader::Token::ObjectStart || !r.begin_object()) return Err(std::string_view("9d91a0ad"));
  // A document that names the member twice gives its last value, as a
  // document parser would.
  common::SecretText found;
  // Describes the latest occurrence of the member, not whether a text was ever seen. With
  // "access_token" given first as "a" and then as 5, it ends false and the token is refused.
  bool is_text = false;
  for (;;) {
    auto key = r.next_key();
    if (!key) return Err(std::string_view("9d91a0ad"));
    // A successful read that yields no key marks the end of the object.
    if (!*key) break;
    if (**key != field) {
      if (!r.skip_value()) return Err(std::string_view("9d91a0ad"));
      continue;
    }
    is_text = r.peek() == json::Reader::Token::String;
    if (is_text) {
      auto text = r.read_string();
      if (!text) return Err(std::string_view("9d91a0ad"));
      found.take(std::move(*text));
    } else {
      // A later value that is not a text cancels an earlier one, so the earlier token is cleared
      // at once.
      found.wipe();
      if (!r.skip_value()) return Err(std::string_view("9d91a0ad"));
    }
  }
  if (!is_text || !found.has()) return Err(std::string_view("9d91a0ad"));
  return found;
}

struct ImpAnswer {
  common::SecretText access_token;
  std::optional<std::string> expire_time;
};

// {"accessToken": text (required), "expireTime": text or null}.
std::optional<ImpAnswer> read_impersonation_answer(std::string_view body) {
  json::Reader r(body);
  ImpAnswer out;
  std::string token;
  bool has_token = false;
  static constexpr std::array<std::string_view, 2> kFields = {"accessToken", "expireTime"};
  json::RecordForm form;
  // Both fields are marked optional for the record reader, so a missing accessToken does not fail
  // there; has_token is what enforces it.
  form.optional_in_object = 0b11;
  form.optional_in_array = 0b11;
  auto read = json::read_record(
      r, "ImpResp", kFields,
      [&](std::size_t i) -> Result<void, json::Error> {
        if (i == 0) {
          QV_TRY_ASSIGN(token, r.read_string());
          has_token = true;
          return {};
        }
        return json::read_optional_string_into(r, out.expire_time);
      },
      form);
  // The verdict is settled first, but the token moves into its SecretText before the failure
  // return, so that a token read from an otherwise bad answer is not left behind in a plain
  // string.
  const bool ok = read && has_token && r.finish();
  out.access_token.take(std::move(token));
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

Result<common::SecretText, AuthError> parse_subject_token(std::string_view content, const SubjectTokenFormat& format) {
  if (const auto* json_format = std::get_if<SubjectTokenJson>(&format)) {
    auto member = json_member(content, json_format->field_name);
    if (!member) return Err(rejected(member.error()));
    return std::move(*member);
  }
  // Only text mode trims: a file holding "abc" and a newline gives "abc", while a JSON member
  // keeps its surrounding blanks.
  const std::string_view token = trim_unicode(content);
  if (token.empty()) return Err(rejected("2e189190"));
  return exact_secret(token);
}

GcpWorkloadIdentitySource::GcpWorkloadIdentitySource(ExternalAccount account, std::vector<std::string> scopes,
                                                     common::async::Clock& clock)
    : account_(std::move(account)),
      scopes_(std::move(scopes)),
      clock_(clock),
      pool_(net::make_connection_pool()),
      cache_(kKind, clock) {}

asio::awaitable<Result<net::Request, AuthError>> GcpWorkloadIdentitySource::apply(net::Request request) const {
  // The cache logs the mint's events around the whole flow.
  co_return co_await cache_.apply(std::move(request), [this] { return mint(); });
}

asio::awaitable<Result<void, AuthError>> GcpWorkloadIdentitySource::invalidate() const {
  co_await cache_.invalidate();
  co_return Result<void, AuthError>{};
}

// The source is read anew on each call, so a token file replaced between mints takes effect at the
// next mint. Both branches end in the same parser, so the format applies equally to files and
// URLs.
asio::awaitable<Result<common::SecretText, AuthError>> GcpWorkloadIdentitySource::subject_token() const {
  if (const auto* file = std::get_if<SubjectTokenFile>(&account_.source)) {
    auto text = read_utf8_file(file->path);
    if (!text) co_return Err(rejected("840f8e13"));
    co_return parse_subject_token(text->get(), account_.format);
  }
  const auto& from = std::get<SubjectTokenUrl>(account_.source);
  net::Request request;
  request.method = "GET";
  request.url = from.url;
  for (const auto& [name, value] : from.headers) request.headers.push_back({name, value});
  auto response = co_await send_token_request(std::move(request), pool_);
  if (!response) {
    co_return Err(rejected(classify(response.error()) == SendFailure::BodyUnreadable ? "402a4772" : "851d0733"));
  }
  // The body moves into a SecretText before the status is checked, so the text of a refused answer
  // is held the same way as a good one.
  common::SecretText body(std::move(response->body));
  if (!http_success(response->status)) co_return Err(rejected("96771f3d"));
  const common::SecretText text(common::lossy_utf8(body.get()));
  co_return parse_subject_token(text.get(), account_.format);
}

// The impersonation URL must be set, since it is dereferenced without a test; mint() checks it
// before calling.
asio::awaitable<Result<MintedToken, AuthError>> GcpWorkloadIdentitySource::impersonate(
    const common::SecretText& access_token) const {
  net::Request request;
  request.method = "POST";
  request.url = *account_.service_account_impersonation_url;
  add_credential_header(request, "Authorization", "Bearer " + access_token.get());
  request.headers.push_back({"Content-Type", "application/json"});
  // Two scopes "a" and "b" give {"lifetime":"3600s","scope":["a","b"]}, and an empty list gives an
  // empty array. The scopes form a JSON array here, unlike the space-joined text sent in the
  // exchange.
  std::string body = "{\"lifetime\":\"3600s\",\"scope\":[";
  for (std::size_t i = 0; i < scopes_.size(); ++i) {
    if (i > 0) body.push_back(',');
    json::write_string(body, scopes_[i]);
  }
  body += "]}";
  request.body = net::JsonBody{std::move(body)};
  auto response = co_await send_token_request(std::move(request), pool_);
  if (!response) {
    co_return Err(rejected(classify(response.error()) == SendFailure::BodyUnreadable ? "092538d2" : "9a1ae357"));
  }
  common::SecretText answer_body(std::move(response->body));
  if (!http_success(response->status)) co_return Err(rejected("00d98509"));
  auto answer = read_impersonation_answer(answer_body.get());
  if (!answer) co_return Err(rejected("092538d2"));
  std::optional<common::async::SystemTime> expiry;
  if (answer->expire_time) {
    const auto at = common::time::UtcDateTime::parse_rfc3339(*answer->expire_time);
    // A time at or before the epoch is ignored, which also keeps a negative count out of the
    // unsigned cast.
    if (at && at->seconds > 0) {
      // The parsed seconds already count from the epoch, so they are added to the epoch and not to
      // the current time: 2030-01-01T00:00:00Z becomes 1893456000 s after it. Using the clock's
      // present time as the base would push the expiry decades too far.
      expiry = token_expiry(common::async::SystemTime{}, capped_lifetime(static_cast<std::uint64_t>(at->seconds)));
    }
  }
  // Reached when expireTime is absent, null, unparsable or not after the epoch; the token is still
  // accepted, with the default lifetime counted from now.
  if (!expiry) expiry = token_expiry(clock_.system_now(), kDefaultTokenLifetime);
  co_return MintedToken{exact_secret(answer->access_token.get()), *expiry};
}

asio::awaitable<Result<MintedToken, AuthError>> GcpWorkloadIdentitySource::mint() const {
  auto subject = co_await subject_token();
  if (!subject) co_return Err(std::move(subject).error());
  auto request = form_post(account_.token_url,
                           {{"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                            {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
                            {"audience", account_.audience},
                            {"scope", join_scopes(scopes_)},
                            {"subject_token", subject->get()},
                            {"subject_token_type", account_.subject_token_type}});
  // No log is passed, because the cache reports on the mint as a whole; a success logged here
  // could still be followed by a failed impersonation.
  auto exchanged = co_await request_token(std::move(request), pool_, kKind, {"6672808f", "2ca878b1", "23bb851a"},
                                          ExpiresIn::Optional, clock_, nullptr);
  // The form already carries its own copy, so the subject token can be cleared now instead of
  // lingering in this frame while impersonation waits on the network.
  subject->wipe();
  // A failed exchange and a finished one without impersonation leave by the same return; past this
  // point both the token and the URL are known to exist.
  if (!exchanged || !account_.service_account_impersonation_url) co_return exchanged;
  // The exchange's own lifetime plays no part once it is impersonated.
  co_return co_await impersonate(exchanged->token);
}

}  // namespace quorvel::tamrix::deployment

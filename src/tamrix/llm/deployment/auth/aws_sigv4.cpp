/*
 * Signs HTTP requests for Bedrock and wraps that signing as an auth strategy. A request is reduced
 * to one canonical text, whose hash goes with the time and scope into a second text; an HMAC of
 * that under a day key becomes the signature in the authorization header. sign_with holds this
 * sequence for both entry points: sigv4_sign derives the day key on every call, while
 * AwsSigV4Auth::apply goes through a Keys object that remembers it. One time reading feeds the
 * date header, the scope and the key, so the three cannot disagree. Keys is swapped whole when
 * credentials change, and its mutex guards the remembered key.
 */
#include "tamrix/llm/deployment/auth/aws_sigv4.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/hash.hpp"
#include "common/hmac.hpp"
#include "common/log.hpp"
#include "net/url.hpp"
#include "tamrix/llm/deployment/identifier_grammars.hpp"
#include "tamrix/llm/deployment/token_cache.hpp"

namespace quorvel::tamrix::deployment {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// Compared with names that are already lower-cased, so an entry with a capital letter would never
// match.
constexpr std::string_view kUnsigned[] = {"authorization", "user-agent", "x-amzn-trace-id", "transfer-encoding"};

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Bytes outside the unreserved set become '%' and two upper-case hex digits: ':' is 0x3A and gives
// "%3A". A '%' in the input is encoded too, as "%25", so text that was already encoded comes out
// encoded twice. keep_slash is for paths, where '/' separates segments; in a query the slash is
// encoded.
void percent_encode_to(std::string& out, std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Without the cast a byte above 0x7F could be negative, and c >> 4 would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// "." and empty segments dropped, ".." pops; the trailing slash kept.
std::string normalized_path(std::string_view path) {
  // "/a/./b/../c/" keeps a, drops ".", pushes b, pops it at "..", keeps c, and ends as "/a/c/". A
  // ".." with nothing left to pop is ignored, so the result never climbs above the root.
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    // With no further slash, `slash` equals path.size() and this steps one past it, which ends the
    // loop. An empty path therefore makes one pass with an empty segment.
    start = slash + 1;
  }
  std::string out;
  for (const auto segment : kept) out.append("/").append(segment);
  // An empty path, or one whose segments all cancelled out, still yields "/".
  if (out.empty() || (path.ends_with('/') && !out.ends_with('/'))) out.push_back('/');
  return out;
}

// Query pairs decoded as a form (a '+' is a space) and encoded again with
// only the unreserved characters kept, sorted by name then value.
std::string canonical_query(const std::optional<std::string>& query) {
  // "b=2&a=1&a" becomes "a=&a=1&b=2": a name without '=' gets an empty value and still has its '='
  // written.
  if (!query || query->empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view rest = *query;
  const auto decode = [](std::string_view part) {
    std::string text(part);
    // Must come before the percent-decoding: a "%2B" decodes to a real plus sign, which would
    // otherwise be turned into a space as well.
    std::replace(text.begin(), text.end(), '+', ' ');
    return net::percent_decode(text);
  };
  while (!rest.empty()) {
    const std::size_t amp = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, amp);
    // For the last pair amp is already rest.size(), so amp + 1 is clamped to keep remove_prefix
    // within range.
    rest.remove_prefix(std::min(amp + 1, rest.size()));
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name;
    std::string value;
    percent_encode_to(name, decode(pair.substr(0, eq)), false);
    // Only the first '=' splits the pair; later ones belong to the value and are encoded, so
    // "a=x=y" gives "a=x%3Dy".
    if (eq != std::string_view::npos) percent_encode_to(value, decode(pair.substr(eq + 1)), false);
    pairs.emplace_back(std::move(name), std::move(value));
  }
  // Sorting runs on the encoded texts, so the order is that of the bytes that get signed.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out.append(name).append("=").append(value);
  }
  return out;
}

bool token_char(unsigned char c) {
  return unreserved(c) || std::string_view("!#$%&'*+^`|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Leading and trailing blanks trimmed, inner runs of spaces collapsed to one.
std::string trimmed_value(std::string_view value) {
  // A blank is only remembered, and written as one space when a later character arrives. Leading
  // blanks are forgotten because `out` is still empty, and trailing ones because nothing follows;
  // a tab counts as a blank, so " a \t b " gives "a b".
  std::string out;
  bool in_blank = false;
  for (const char ch : value) {
    if (ch == ' ' || ch == '\t') {
      in_blank = !out.empty();
      continue;
    }
    if (in_blank) out.push_back(' ');
    in_blank = false;
    out.push_back(ch);
  }
  return out;
}

struct CanonicalHeader {
  std::string name;
  std::string value;
};

// Lower-cased names, sorted, repeated names joined with ','.
Result<std::vector<CanonicalHeader>, SigV4Failure> canonical_headers(const net::Headers& headers,
                                                                     const net::Url& url) {
  std::vector<CanonicalHeader> out;
  bool has_host = false;
  for (const auto& header : headers) {
    // Names and values are checked before the skips below, so a malformed header refuses the
    // signing even when it would not have been signed.
    if (header.name.empty()) return Err(SigV4Failure::SignableRequest);
    std::string name;
    name.reserve(header.name.size());
    for (const char ch : header.name) {
      const auto c = static_cast<unsigned char>(ch);
      if (!token_char(c)) return Err(SigV4Failure::SignableRequest);
      name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    for (const char ch : header.value) {
      const auto c = static_cast<unsigned char>(ch);
      // Also refuses DEL and every byte above 0x7E, so non-ASCII header values cannot be signed.
      if ((c < 0x20 && c != '\t') || c > 0x7E) return Err(SigV4Failure::SignableRequest);
    }
    if (std::find(std::begin(kUnsigned), std::end(kUnsigned), name) != std::end(kUnsigned)) continue;
    // Ours replace any the caller set, so the signed and the sent values agree.
    if (name == "x-amz-date" || name == "x-amz-security-token") continue;
    has_host = has_host || name == "host";
    out.push_back({std::move(name), trimmed_value(header.value)});
  }
  // The signature must cover a host. With no host header the URL supplies it, and a port is
  // appended only when the parsed URL carries one, as in "example.com:8443".
  if (!has_host) {
    std::string host = url.host;
    if (url.port) host.append(":").append(std::to_string(*url.port));
    out.push_back({"host", std::move(host)});
  }
  // Stable, so that repeated headers keep their request order when joined: "X-A: 1" then "x-a: 2"
  // merges to "1,2". The merge looks only at the previous entry and relies on equal names being
  // adjacent.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<CanonicalHeader> merged;
  for (auto& header : out) {
    if (!merged.empty() && merged.back().name == header.name) {
      merged.back().value.append(",").append(header.value);
    } else {
      merged.push_back(std::move(header));
    }
  }
  return merged;
}

// Requires `headers` to be sorted already and does not merge equal names. That holds for the two
// names inserted by build_canonical, since canonical_headers has dropped any the caller set.
void insert_sorted(std::vector<CanonicalHeader>& headers, CanonicalHeader header) {
  const auto at = std::lower_bound(headers.begin(), headers.end(), header.name,
                                   [](const CanonicalHeader& h, const std::string& name) { return h.name < name; });
  headers.insert(at, std::move(header));
}

struct CanonicalForm {
  std::string text;
  std::string signed_headers;
};

// Lays out, in order: method, path, query, one "name:value" line per header, an empty line, the
// signed names joined by ';', and the body hash with no newline after it. The receiver rebuilds
// the same text from what it gets, so a single differing byte makes the signature fail.
Result<CanonicalForm, SigV4Failure> build_canonical(const SigV4Request& request, std::string_view amz_date,
                                                    const std::string* session_token) {
  auto url = net::parse_url(request.url);
  if (!url) return Err(SigV4Failure::SignableRequest);
  static const net::Headers kNone;
  auto headers = canonical_headers(request.headers ? *request.headers : kNone, *url);
  if (!headers) return Err(headers.error());
  insert_sorted(*headers, {"x-amz-date", std::string(amz_date)});
  if (session_token) insert_sorted(*headers, {"x-amz-security-token", *session_token});

  CanonicalForm form;
  std::string& text = form.text;
  text.reserve(256 + request.url.size());
  text.append(request.method).push_back('\n');
  percent_encode_to(text, normalized_path(url->path), true);
  text.push_back('\n');
  text.append(canonical_query(url->query)).push_back('\n');
  for (const auto& header : *headers) {
    text.append(header.name).append(":").append(header.value).push_back('\n');
    if (!form.signed_headers.empty()) form.signed_headers.push_back(';');
    // Built in the same loop as the header lines, so the list names exactly the headers written,
    // in the same order, for example "host;x-amz-date".
    form.signed_headers.append(header.name);
  }
  text.push_back('\n');
  text.append(form.signed_headers).push_back('\n');
  text.append(common::sha256_hex(request.body));
  return form;
}

// "YYYYMMDDTHHMMSSZ", or nothing outside years 1970-9999.
std::optional<std::string> amz_date_of(common::async::SystemTime now) {
  using namespace std::chrono;
  // 97445 seconds after the epoch is one day plus 11045 seconds, which is 3 h, 4 min and 5 s, so
  // the text is "19700102T030405Z".
  if (now.time_since_epoch().count() < 0) return std::nullopt;
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  if (static_cast<int>(ymd.year()) > 9999) return std::nullopt;
  const hh_mm_ss<seconds> time{floor<seconds>(now - day)};
  std::string text;
  text.reserve(16);
  // Fills from the right and pads with zeros, so 7 at width 2 gives "07". The width must not
  // exceed the 4 bytes of buf.
  const auto digits = [&text](unsigned value, int width) {
    char buf[4];
    for (int i = width - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
    text.append(buf, static_cast<std::size_t>(width));
  };
  digits(static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  digits(static_cast<unsigned>(ymd.month()), 2);
  digits(static_cast<unsigned>(ymd.day()), 2);
  text.push_back('T');
  digits(static_cast<unsigned>(time.hours().count()), 2);
  digits(static_cast<unsigned>(time.minutes().count()), 2);
  digits(static_cast<unsigned>(time.seconds().count()), 2);
  text.push_back('Z');
  return text;
}

}  // namespace

std::string_view sigv4_failure_code(SigV4Failure failure) noexcept {
  switch (failure) {
    case SigV4Failure::StreamBody:
      return "stream-body";
    case SigV4Failure::Params:
      return "sigv4-params";
    case SigV4Failure::SignableRequest:
      return "signable-request";
    case SigV4Failure::SignFailed:
      return "sign-failed";
  }
  // Reached only for a value outside the enumerators, which the language allows an enum to hold.
  return "sign-failed";
}

std::array<unsigned char, 32> sigv4_signing_key(std::string_view secret, std::string_view date, std::string_view region,
                                                std::string_view service) {
  std::string first;
  first.reserve(4 + secret.size());
  first.append("AWS4").append(secret);
  std::array<unsigned char, 32> key{};
  // The key passed in may be a view of `key` itself, so the tag has to be computed completely
  // before it is copied over `key`.
  const auto step = [&key](std::string_view k, std::string_view message) {
    common::Hmac mac(common::HmacDigest::Sha256, k);
    const auto tag = mac.tag(message);
    std::copy(tag.begin(), tag.end(), key.begin());
  };
  const auto as_text = [&key] { return std::string_view(reinterpret_cast<const char*>(key.data()), key.size()); };
  step(first, date);
  // Holds the secret in plain text and is needed only for the first step, so it is wiped as soon
  // as that is done.
  common::wipe_string(first);
  step(as_text(), region);
  step(as_text(), service);
  step(as_text(), "aws4_request");
  return key;
}

Result<std::string, SigV4Failure> sigv4_canonical_request(const SigV4Request& request, std::string_view amz_date,
                                                          const std::string* session_token) {
  auto form = build_canonical(request, amz_date, session_token);
  if (!form) return Err(form.error());
  return std::move(form->text);
}

namespace {

// The signing with the key of a day given by `key_of(date)`.
template <class KeyOf>
Result<net::Headers, SigV4Failure> sign_with(const SigV4Request& request, const AwsCredentials& credentials,
                                             std::string_view region, std::string_view service,
                                             common::async::SystemTime now, KeyOf&& key_of) {
  const auto amz_date = amz_date_of(now);
  if (!amz_date) return Err(SigV4Failure::Params);
  // Points into `credentials`, which must stay alive until the token is copied into the returned
  // headers.
  const std::string* token = credentials.session_token ? &credentials.session_token->get() : nullptr;
  auto form = build_canonical(request, *amz_date, token);
  if (!form) return Err(form.error());

  // The first 8 characters are YYYYMMDD. The scope reads like
  // "20250102/us-east-1/bedrock/aws4_request" and has to name the same date, region and service
  // that the key is derived from.
  const std::string_view date = std::string_view(*amz_date).substr(0, 8);
  std::string scope;
  scope.append(date).append("/").append(region).append("/").append(service).append("/aws4_request");
  std::string to_sign;
  to_sign.reserve(160);
  to_sign.append(kAlgorithm).append("\n").append(*amz_date).append("\n").append(scope).append("\n");
  to_sign.append(common::sha256_hex(form->text));

  // key_of receives the date and the text to sign and returns the finished hex signature, not a
  // key. This lets each caller decide whether the key is derived afresh or remembered, and keeps
  // the key out of this function.
  const std::string signature = key_of(date, to_sign);

  std::string authorization;
  authorization.reserve(200);
  authorization.append(kAlgorithm)
      .append(" Credential=")
      .append(credentials.access_key_id.get())
      .append("/")
      .append(scope)
      .append(", SignedHeaders=")
      .append(form->signed_headers)
      .append(", Signature=")
      .append(signature);
  net::Headers out;
  out.push_back({"x-amz-date", *amz_date});
  out.push_back({"authorization", std::move(authorization)});
  if (token) out.push_back({"x-amz-security-token", *token});
  return out;
}

std::string hex_signature(const std::array<unsigned char, 32>& key, std::string_view to_sign) {
  common::Hmac mac(common::HmacDigest::Sha256, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return mac.hex_tag(to_sign);
}

}  // namespace

Result<net::Headers, SigV4Failure> sigv4_sign(const SigV4Request& request, const AwsCredentials& credentials,
                                              std::string_view region, std::string_view service,
                                              common::async::SystemTime now) {
  // Derives the key for this one call and clears it once the signature is computed.
  return sign_with(request, credentials, region, service, now, [&](std::string_view date, std::string_view to_sign) {
    auto key = sigv4_signing_key(credentials.secret_access_key.get(), date, region, service);
    std::string signature = hex_signature(key, to_sign);
    OPENSSL_cleanse(key.data(), key.size());
    return signature;
  });
}

// The credentials with the signing key of the last day they signed for:
// the key changes only with the date, so the four-step derivation runs once
// a day rather than once a request.
struct AwsSigV4Auth::Keys {
  explicit Keys(AwsCredentials&& given) : credentials(std::move(given)) {}
  ~Keys() { OPENSSL_cleanse(key.data(), key.size()); }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  std::string signature(std::string_view date, std::string_view region, std::string_view to_sign) const {
    // Held through the HMAC as well, because a thread that signs for another date would overwrite
    // `key` while it is being read.
    std::lock_guard lock(mu);
    // key_date starts empty, so the first signing derives the key. The region is not part of the
    // comparison: one Keys must be used with a single region, which holds because its caller
    // passes the constant region_.
    if (date != key_date) {
      OPENSSL_cleanse(key.data(), key.size());
      key = sigv4_signing_key(credentials.secret_access_key.get(), date, region, AwsSigV4Auth::kService);
      key_date.assign(date);
    }
    return hex_signature(key, to_sign);
  }

  // Never changes after construction, so signings read the key id and the token without taking the
  // mutex.
  const AwsCredentials credentials;
  mutable std::mutex mu;
  mutable std::string key_date;
  mutable std::array<unsigned char, 32> key{};
};

// The region is checked only here; the constructor takes its region as given.
Result<std::shared_ptr<const AwsSigV4Auth>, AuthError> AwsSigV4Auth::make(std::string_view region,
                                                                         AwsCredentials credentials,
                                                                         common::async::Clock& clock) {
  // On refusal `credentials` is destroyed here, zeroing its texts.
  if (auto allowed = bedrock_region_check(region); !allowed) return Err(allowed.error());
  return std::make_shared<const AwsSigV4Auth>(std::string(region), std::move(credentials), clock);
}

AwsSigV4Auth::AwsSigV4Auth(std::string region, AwsCredentials credentials, common::async::Clock& clock)
    : region_(std::move(region)),
      clock_(clock),
      credentials_(std::make_shared<const Keys>(std::move(credentials))) {}

AwsSigV4Auth::~AwsSigV4Auth() = default;

void AwsSigV4Auth::replace_credentials(AwsCredentials credentials) const {
  // The new Keys starts with no remembered key, so nothing derived from the old secret carries
  // over. The old object lives until the last signing that holds it finishes, and its destructor
  // then clears the key.
  credentials_.store(std::make_shared<const Keys>(std::move(credentials)));
}

namespace {

// The body bytes exactly as the HTTP client sends them, viewed in place
// but for a form, which is encoded here as the client encodes it; nothing
// for a multipart body, whose boundary and file parts exist only when sent.
struct BodyBytes {
  std::string_view bytes;
  std::string encoded;
  // A null data pointer marks the form case. The view is made on each call rather than stored, so
  // moving a BodyBytes cannot leave it pointing at the old `encoded` text.
  std::string_view view() const { return bytes.data() == nullptr ? std::string_view(encoded) : bytes; }
};
std::optional<BodyBytes> body_bytes(const net::RequestBody& body) {
  // The literal gives a non-null pointer, so an absent body is an empty `bytes` and is hashed as
  // zero bytes.
  if (std::holds_alternative<std::monostate>(body)) return BodyBytes{std::string_view(""), {}};
  if (const auto* b = std::get_if<net::BytesBody>(&body)) return BodyBytes{b->bytes, {}};
  if (const auto* j = std::get_if<net::JsonBody>(&body)) return BodyBytes{j->text, {}};
  if (const auto* f = std::get_if<net::FormBody>(&body)) return BodyBytes{{}, net::form_urlencode(f->fields)};
  return std::nullopt;
}

AuthError refusal(SigV4Failure failure) {
  return AuthError::rejected_by_upstream("aws_sigv4", std::string(sigv4_failure_code(failure)));
}

}  // namespace

boost::asio::awaitable<Result<net::Request, AuthError>> AwsSigV4Auth::apply(net::Request request) const {
  const auto body = body_bytes(request.body);
  if (!body) co_return Err(refusal(SigV4Failure::StreamBody));
  // One snapshot serves the whole signing, so the key id, the token and the signature come from
  // the same credentials even if replace_credentials runs meanwhile.
  const std::shared_ptr<const Keys> keys = credentials_.load();
  // Only views into `request` and `body`, so neither may be changed or moved until sign_with has
  // returned.
  const SigV4Request signable{request.method, request.url, &request.headers, body->view()};
  auto signed_headers = sign_with(signable, keys->credentials, region_, kService, clock_.system_now(),
                                  [&](std::string_view date, std::string_view to_sign) {
                                    return keys->signature(date, region_, to_sign);
                                  });
  if (!signed_headers) co_return Err(refusal(signed_headers.error()));
  // Removes what an earlier signing or the caller left, so a request signed a second time does not
  // carry two dates or a stale token. These headers were left out of the canonical text, so
  // removing them now does not affect the signature.
  std::erase_if(request.headers, [](const net::Header& h) {
    return common::iequals(h.name, "x-amz-date") || common::iequals(h.name, "x-amz-security-token");
  });
  for (auto& header : *signed_headers) {
    add_credential_header(request, header.name, std::move(header.value));
    // The value may be a session token or the authorization text, so whatever remains in this
    // local copy is cleared.
    common::wipe_string(header.value);
  }
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kAuthTarget, "llm.auth.sigv4.applied",
                       {{"auth_strategy_kind", std::string(kind())},
                        {"region", region_},
                        {"service", std::string(kService)}});
  }
  co_return std::move(request);
}

boost::asio::awaitable<Result<void, AuthError>> AwsSigV4Auth::invalidate() const {
  co_return Err(AuthError::credential_expired());
}

}  // namespace quorvel::tamrix::deployment

/*
 * Turns the text of a JSON Web Key Set into Jwk records, picks the record a token header names,
 * and builds a public key from it. parse_key_set reads strictly and builds the RSA and EC keys in
 * advance; later select_key finds a record by kid and checks it against the algorithm, and
 * jwk_to_key hands out the stored key or builds one. One malformed key refuses the whole document.
 * Only KeySetCache holds state: a single entry behind a mutex.
 */
#include "enterprise/sso/key_set.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/quote.hpp"
#include "core/value/json.hpp"

namespace quorvel::enterprise::sso {
namespace {

namespace json = core::json;
using auth::RequestAuthError;
using auth::jwt::Algorithm;
using Token = json::Reader::Token;

// The reader's own detail never reaches a message, so failures carry none.
struct Unreadable {};
using Read = Result<void, Unreadable>;

Read check(const Result<void, json::Error>& r) { return r ? Read{} : Read(Err(Unreadable{})); }

Read read_text(json::Reader& r, std::string& out) {
  auto s = r.read_string();
  if (!s) return Err(Unreadable{});
  out = std::move(s).value();
  return {};
}

// A null is consumed and leaves `out` empty, so read_jwk treats a required parameter given as null
// like one that was never given.
Read read_optional_text(json::Reader& r, std::optional<std::string>& out) {
  if (r.peek() == Token::Null) return check(r.skip_value());
  std::string s;
  if (auto ok = read_text(r, s); !ok) return ok;
  out = std::move(s);
  return {};
}

// Checks the shape only: the strings are dropped because a Jwk has no field for them, but one
// element of another type fails the key.
Read read_optional_texts(json::Reader& r) {
  if (r.peek() == Token::Null) return check(r.skip_value());
  if (!r.begin_array()) return Err(Unreadable{});
  for (;;) {
    auto more = r.has_next_element();
    if (!more) return Err(Unreadable{});
    if (!*more) return {};
    if (!r.read_string()) return Err(Unreadable{});
  }
}

// Gathers the parameters in locals first, because members may come in any order and "kty", which
// decides which of them count, may come last. On failure `key` may be partly filled, so the caller
// must discard it.
Read read_jwk(json::Reader& r, Jwk& key) {
  // A name's position here is its case number in the switch below, so the two must change
  // together: "n" is at 4, while "x5u", "x5t" and "x5t#S256" at 12 to 14 share the default case.
  static constexpr std::array<std::string_view, 15> kMembers = {
      "kty", "kid", "use", "alg", "n", "e", "crv", "x", "y", "k", "key_ops", "x5c", "x5u", "x5t", "x5t#S256"};
  if (r.peek() != Token::ObjectStart || !r.begin_object()) return Err(Unreadable{});
  std::array<bool, kMembers.size()> seen{};
  std::optional<std::string> kty;
  std::optional<std::string> n, e, crv, x, y, k, ignored;
  std::unordered_set<std::string> others;
  for (;;) {
    auto name = r.next_key();
    if (!name) return Err(Unreadable{});
    if (!*name) break;
    std::size_t i = 0;
    while (i < kMembers.size() && kMembers[i] != **name) ++i;
    if (i == kMembers.size()) {
      // Unknown members are skipped, but a repeat still means two readers
      // could see two different keys.
      if (!others.insert(**name).second) return Err(Unreadable{});
      if (!r.skip_value()) return Err(Unreadable{});
      continue;
    }
    // Tracks names, not values, so a member given first as null and then as text still counts as a
    // repeat.
    if (seen[i]) return Err(Unreadable{});
    seen[i] = true;
    Read ok;
    switch (i) {
      case 0: ok = read_optional_text(r, kty); break;
      case 1: ok = read_optional_text(r, key.kid); break;
      case 2: ok = read_optional_text(r, key.use); break;
      case 3: ok = read_optional_text(r, key.alg); break;
      case 4: ok = read_optional_text(r, n); break;
      case 5: ok = read_optional_text(r, e); break;
      case 6: ok = read_optional_text(r, crv); break;
      case 7: ok = read_optional_text(r, x); break;
      case 8: ok = read_optional_text(r, y); break;
      case 9: ok = read_optional_text(r, k); break;
      case 10:
      case 11: ok = read_optional_texts(r); break;
      default: ok = read_optional_text(r, ignored); break;
    }
    if (!ok) return ok;
  }
  if (!kty) return Err(Unreadable{});
  // Parameters of other types are ignored: an RSA key that also has "x" keeps only n and e. A
  // missing parameter, an unlisted EC curve or another "kty" ends in the failure below.
  if (*kty == "RSA" && n && e) {
    key.kty = Jwk::Type::Rsa;
    key.n = std::move(*n);
    key.e = std::move(*e);
  } else if (*kty == "EC" && crv && x && y && (*crv == "P-256" || *crv == "P-384" || *crv == "P-521")) {
    key.kty = Jwk::Type::Ec;
    key.crv = std::move(*crv);
    key.x = std::move(*x);
    key.y = std::move(*y);
  } else if (*kty == "oct" && k) {
    key.kty = Jwk::Type::Oct;
    key.k = std::move(*k);
  } else if (*kty == "OKP" && crv && x) {
    key.kty = Jwk::Type::Okp;
    key.crv = std::move(*crv);
    key.x = std::move(*x);
  } else {
    return Err(Unreadable{});
  }
  return {};
}

Result<std::vector<Jwk>, Unreadable> read_key_set(std::string_view text) {
  json::Reader r(text);
  if (r.peek() != Token::ObjectStart || !r.begin_object()) return Err(Unreadable{});
  std::optional<std::vector<Jwk>> keys;
  std::unordered_set<std::string> others;
  for (;;) {
    auto name = r.next_key();
    if (!name) return Err(Unreadable{});
    if (!*name) break;
    if (**name != "keys") {
      if (!others.insert(**name).second || !r.skip_value()) return Err(Unreadable{});
      continue;
    }
    // A second "keys" member is refused even if the first was an empty array, since `keys` is set
    // as soon as its array opens.
    if (keys || !r.begin_array()) return Err(Unreadable{});
    keys.emplace();
    for (;;) {
      auto more = r.has_next_element();
      if (!more) return Err(Unreadable{});
      if (!*more) break;
      Jwk key;
      if (!read_jwk(r, key)) return Err(Unreadable{});
      keys->push_back(std::move(key));
    }
  }
  // A missing "keys" member fails, while an empty array gives an empty set in which select_key
  // finds nothing.
  if (!keys || !r.finish()) return Err(Unreadable{});
  return std::move(*keys);
}

bool is_ec(Algorithm alg) { return alg == Algorithm::ES256 || alg == Algorithm::ES384; }

bool is_rsa(Algorithm alg) {
  switch (alg) {
    case Algorithm::RS256:
    case Algorithm::RS384:
    case Algorithm::RS512:
    case Algorithm::PS256:
    case Algorithm::PS384:
    case Algorithm::PS512: return true;
    default: return false;
  }
}

}  // namespace

Result<KeySet, RequestAuthError> parse_key_set(std::string_view text, const common::async::Clock& clock) {
  auto keys = read_key_set(text);
  if (!keys) return Err(RequestAuthError::jwks("failed to parse JWKS JSON"));
  if (keys->size() > kMaxKeySetKeys) {
    return Err(RequestAuthError::jwks("JWKS carries " + std::to_string(keys->size()) + " keys, exceeding the " +
                                      std::to_string(kMaxKeySetKeys) + "-key cap"));
  }
  KeySet out;
  out.keys = std::move(keys).value();
  for (Jwk& key : out.keys) {
    // jwk_to_key needs the algorithm only to choose the family or curve, so RS256 serves for any
    // RSA key. For EC, "P-384" gives ES384 and "P-256" gives ES256; the other keys that land on
    // ES256 are skipped by the next line.
    const Algorithm as = key.kty == Jwk::Type::Rsa ? Algorithm::RS256
                         : key.crv == "P-384"      ? Algorithm::ES384
                                                   : Algorithm::ES256;
    if (key.kty != Jwk::Type::Rsa && !(key.kty == Jwk::Type::Ec && key.crv != "P-521")) continue;
    // A key that cannot be built stays in the set without `built`, so it does not cost the others.
    // If it is needed later, jwk_to_key tries again and reports why.
    if (auto built = jwk_to_key(key, as)) key.built = std::make_shared<const auth::jwt::Key>(std::move(built).value());
  }
  out.parsed_at = common::time::UtcDateTime::from_system(clock.system_now());
  return out;
}

// A key without "use" passes. Oct and OKP keys match neither pair below, so they fail for every
// algorithm.
Result<void, RequestAuthError> check_key_for_algorithm(const Jwk& key, Algorithm alg) {
  if (key.use && *key.use != "sig") {
    return Err(RequestAuthError::jwks("JWKS key selected by kid is not marked for signature use ('use' != 'sig')"));
  }
  if ((key.kty == Jwk::Type::Ec && is_ec(alg)) || (key.kty == Jwk::Type::Rsa && is_rsa(alg))) return {};
  return Err(RequestAuthError::jwks("JWKS key type is incompatible with token header algorithm " +
                                    std::string(auth::jwt::algorithm_name(alg))));
}

std::string shown_kid(std::string_view kid) {
  // Worked case: in a 120-byte kid with a two-byte character at offsets 99 and 100, kid[100] is a
  // continuation byte, so `end` steps back to 99 and the whole character is dropped. A kid of 100
  // bytes or fewer is not cut.
  std::size_t end = std::min(kid.size(), kShownKidBytes);
  // Back to the start of a character the cut would split.
  if (end < kid.size()) {
    while (end > 0 && (static_cast<unsigned char>(kid[end]) & 0xC0) == 0x80) --end;
  }
  return common::quoted(kid.substr(0, end));
}

Result<const Jwk*, SsoError> select_key(const KeySet& key_set, const std::optional<std::string>& kid, Algorithm alg) {
  if (!kid) return Err(SsoError::token("ID token header has no 'kid'; cannot select a JWKS verification key"));
  const Jwk* chosen = nullptr;
  for (const Jwk& key : key_set.keys) {
    // A key without a kid can never be chosen, even when it is the only one in the set.
    if (key.kid && *key.kid == *kid) {
      chosen = &key;
      break;
    }
  }
  if (chosen == nullptr) {
    return Err(
        SsoError::token("no JWKS key matches kid " + shown_kid(*kid) + " (key rotation? re-fetch the JWKS and retry)"));
  }
  if (auto fits = check_key_for_algorithm(*chosen, alg); !fits) return Err(SsoError::token(fits.error().message()));
  return chosen;
}

Result<auth::jwt::Key, JwkKeyError> jwk_to_key(const Jwk& key, Algorithm alg) {
  auto decode = [](const std::string& text, const char* what) -> Result<std::string, JwkKeyError> {
    auto bytes = auth::jwt::base64url_decode(text);
    if (!bytes) return Err(JwkKeyError{false, std::string(what) + " is not base64url"});
    return std::move(*bytes);
  };
  // A stored key that does not fit `alg` is passed over and the parameters are decoded afresh.
  // While parse_key_set runs, `built` is still empty, so its calls go on to the decoding.
  if (key.built && key.built->fits(alg)) return *key.built;
  if (key.kty == Jwk::Type::Rsa && is_rsa(alg)) {
    QV_TRY_ASSIGN(std::string n, decode(key.n, "RSA modulus `n`"));
    QV_TRY_ASSIGN(std::string e, decode(key.e, "RSA exponent `e`"));
    auto built = auth::jwt::Key::from_rsa_components(n, e);
    if (!built) return Err(JwkKeyError{true, built.error().to_string()});
    return std::move(built).value();
  }
  if (key.kty == Jwk::Type::Ec && is_ec(alg)) {
    QV_TRY_ASSIGN(std::string x, decode(key.x, "EC coordinate `x`"));
    QV_TRY_ASSIGN(std::string y, decode(key.y, "EC coordinate `y`"));
    // is_ec admits only ES256 and ES384, so the second choice means ES384; an algorithm added
    // there needs its curve here too.
    const auto curve = alg == Algorithm::ES256 ? auth::jwt::Key::Family::EcP256 : auth::jwt::Key::Family::EcP384;
    auto built = auth::jwt::Key::from_ec_components(curve, x, y);
    if (!built) return Err(JwkKeyError{true, built.error().to_string()});
    return std::move(built).value();
  }
  return Err(JwkKeyError{false, "key type does not fit " + std::string(auth::jwt::algorithm_name(alg))});
}

std::optional<KeySet> KeySetCache::fresh(std::string_view jwks_uri, common::async::SteadyTime now) const {
  std::lock_guard lock(mu_);
  if (!entry_ || entry_->jwks_uri != jwks_uri) return std::nullopt;
  // An entry is served at an age of 299 s and refused at exactly 300 s. It is not erased then, but
  // stays until store replaces it.
  if (now > entry_->fetched_at && now - entry_->fetched_at >= kKeySetLifetime) return std::nullopt;
  return entry_->keys;
}

void KeySetCache::store(std::string jwks_uri, KeySet keys, common::async::SteadyTime fetched_at) {
  Entry entry{std::move(jwks_uri), std::move(keys), fetched_at};
  std::lock_guard lock(mu_);
  entry_ = std::move(entry);
}

}  // namespace quorvel::enterprise::sso

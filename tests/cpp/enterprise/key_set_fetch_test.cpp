/*
 * Drives the key-set download against a fake server, fake name resolution and a manual clock, all
 * supplied by SsoNetworkTest. A fetch first judges the text of jwks_uri, then the addresses its
 * host resolves to, then downloads, checks size, status, encoding and content, and finally keeps
 * the set in the provider for later calls. The request and lookup counters are the main evidence:
 * they show whether a result came from the network, from the cache, or from a refusal before any
 * traffic.
 */
#include "enterprise/sso/key_set_fetch.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "enterprise/sso/outbound_guard.hpp"
#include "sso_network_fixture.hpp"

namespace quorvel::enterprise::sso::testing {
namespace {

using namespace std::chrono_literals;

class KeySetFetch : public SsoNetworkTest {
 protected:
  // Runs one asynchronous fetch to its result with the fixture's default network settings. Calling
  // it twice with the same provider exercises the cache, while a new provider starts with nothing
  // stored.
  Result<KeySet, SsoError> obtain(const std::shared_ptr<SsoProvider>& p) {
    return run(obtain_key_set(io_, p, network()));
  }
};

TEST_F(KeySetFetch, DownloadsOnceAndKeepsTheSetForFiveMinutes) {
  server_.route("/jwks", json_reply(idp_jwks()));
  auto p = provider();
  auto capture = common::log::CaptureSink::install();
  auto first = obtain(p);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->keys.size(), 1u);
  EXPECT_EQ(first->keys[0].kid, "rsa");
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/jwks");
  // The Host header keeps the name from the URI, although the address to dial comes from the
  // guarded lookup.
  EXPECT_EQ(seen[0].header("Host"), "idp.test");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(lookups_.load(), 1);

  // Start and finish of a download are logged separately, and each must appear exactly once.
  ASSERT_EQ(capture->find("auto-fetching OIDC JWKS from discovery jwks_uri").size(), 1u);
  const auto fetched = capture->find("auto-fetched OIDC JWKS (SSRF-guarded)");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].target, "quorvel_enterprise::sso");
  EXPECT_EQ(fetched[0].level, common::log::Level::Debug);
  ASSERT_EQ(fetched[0].fields.size(), 1u);
  EXPECT_EQ(fetched[0].fields[0].key, "keys");
  // The value is the number of keys in the downloaded set, here one.
  EXPECT_EQ(fetched[0].fields[0].value, "1");

  // After 299 seconds the stored set still answers. One more second brings its age to exactly 300,
  // which already counts as stale, so the next call makes a second request and a second lookup.
  clock_.advance(299s);
  auto cached = obtain(p);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *first);
  EXPECT_EQ(server_.request_count(), 1u);
  clock_.advance(1s);
  ASSERT_TRUE(obtain(p));
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(lookups_.load(), 2);
}

// The cache answers for the URI it was filled from only: once the
// discovery document names another key-set URL, the old keys are not used.
TEST_F(KeySetFetch, AnotherJwksUriIsNeverAnsweredFromTheCache) {
  // The two routes serve sets with different kids, "rsa" and "ec", so the kid in the result tells
  // which URL answered.
  server_.route("/jwks", json_reply(idp_jwks()));
  server_.route("/rotated", json_reply(jwks({p256_key().jwk("ec")})));
  auto p = provider();
  ASSERT_TRUE(obtain(p));
  // The clock has not moved, so the stored set is well within its five minutes; the changed URI
  // alone must force the new download.
  auto moved = idp_discovery();
  moved.jwks_uri = "https://idp.test/rotated";
  p->set_oidc_discovery(moved);
  auto rotated = obtain(p);
  ASSERT_TRUE(rotated) << rotated.error().to_string();
  ASSERT_EQ(rotated->keys.size(), 1u);
  EXPECT_EQ(rotated->keys[0].kid, "ec");
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(KeySetFetch, AFailedDownloadStoresNothing) {
  // Scripted replies are handed out in order: the error first, then a valid set.
  server_.script({json_reply("oops", 500), json_reply(idp_jwks())});
  auto p = provider();
  auto failed = obtain(p);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "SSO provider unavailable: JWKS fetch from 'https://idp.test/jwks' returned HTTP 500 Internal Server Error");
  // The first of these calls has to download again because the failure left nothing behind. The
  // second is answered from the cache, so the total stays at two requests instead of three.
  ASSERT_TRUE(obtain(p));
  ASSERT_TRUE(obtain(p));
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(KeySetFetch, AnswersThatAreNoKeySetFailWithTheirTexts) {
  // The JSON object is 11 bytes long, so padding it with spaces, which JSON permits after a value,
  // gives a valid body of exactly kMaxIdpBodyBytes. Appending one more space then crosses the cap
  // without changing the content.
  const std::string exact = R"({"keys":[]})" + std::string(kMaxIdpBodyBytes - 11, ' ');
  std::vector<std::string> many;
  // One key more than the 64 allowed, each under its own kid.
  for (int i = 0; i < 65; ++i) many.push_back(rsa_key().jwk("k" + std::to_string(i)));
  Reply redirect = json_reply("", 302);
  redirect.location = "https://idp.test/jwks-elsewhere";
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // empty: accepted
  };
  // The size cap is judged before the status, so an oversized 404 reports the cap and not the 404.
  // In the UTF-8 row the stray byte follows the 11-byte object, which makes its zero-based offset
  // 11.
  const std::vector<Case> cases = {
      {"exactly the cap", json_reply(exact), ""},
      {"one byte over the cap", json_reply(exact + " "), "SSO token error: JWKS response body exceeds the 1048576-byte cap"},
      {"over the cap on an error status", json_reply(exact + " ", 404),
       "SSO token error: JWKS response body exceeds the 1048576-byte cap"},
      {"redirect", redirect, "SSO provider unavailable: JWKS fetch from 'https://idp.test/jwks' returned HTTP 302 Found"},
      {"moved", [] {
         Reply r = json_reply("", 301);
         r.location = "https://idp.test/x";
         return r;
       }(),
       "SSO provider unavailable: JWKS fetch from 'https://idp.test/jwks' returned HTTP 301 Moved Permanently"},
      {"unknown status", json_reply("{}", 599),
       "SSO provider unavailable: JWKS fetch from 'https://idp.test/jwks' returned HTTP 599 <unknown status code>"},
      {"not UTF-8", json_reply("{\"keys\":[]}\xff"),
       "SSO token error: JWKS response body is not valid UTF-8: invalid UTF-8 sequence starting at byte 11"},
      {"not a key set", json_reply("[]"), "SSO token error: failed to parse JWKS JSON"},
      {"65 keys", json_reply(jwks(many)), "SSO token error: JWKS carries 65 keys, exceeding the 64-key cap"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A path and provider of its own for each row keep the replies apart and the cache empty.
    const std::string path = "/case" + std::to_string(i);
    server_.route(path, c.reply);
    auto p = provider();
    auto d = idp_discovery();
    d.jwks_uri = "https://idp.test" + path;
    p->set_oidc_discovery(d);
    auto out = obtain(p);
    std::string expected = c.error;
    // The table is written with /jwks, so the path is swapped for the row's own. For the redirect
    // row, at index 3, '.../jwks' becomes '.../case3'; the five characters replaced leave the
    // closing quote in place. Texts without that path stay as they are.
    if (const auto at = expected.find("/jwks'"); at != std::string::npos) expected.replace(at, 5, path);
    if (expected.empty()) {
      EXPECT_TRUE(out) << c.name << ": " << out.error().to_string();
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().to_string(), expected) << c.name;
    }
    // A redirect is not followed.
    EXPECT_EQ(server_.request_count(), i + 1) << c.name;
  }
}

TEST_F(KeySetFetch, TransportFailuresNameTheUriWithItsSecretsMasked) {
  Reply silent;
  // The server accepts the script but gives no answer, so the fetch can end only through the 300
  // ms limit passed to network() below.
  silent.silent = true;
  server_.script({silent});
  auto p = provider();
  auto d = idp_discovery();
  d.jwks_uri = "https://idp.test/jwks?token=hush-7f3a";
  p->set_oidc_discovery(d);
  auto out = run(obtain_key_set(io_, p, network(300ms)));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), SsoError::Kind::ProviderUnavailable);
  EXPECT_TRUE(out.error().message().starts_with("JWKS fetch from 'https://idp.test/jwks?token=***' failed: "))
      << out.error().to_string();
  // The prefix check covers the masked URI alone. This one covers the whole message, including the
  // transport's own detail, where the query value could otherwise reappear.
  EXPECT_EQ(out.error().message().find("hush-7f3a"), std::string::npos) << out.error().to_string();
}

TEST_F(KeySetFetch, WithoutADiscoveryDocumentNothingIsFetched) {
  // Built directly because the fixture's provider() already carries a discovery document, and this
  // test needs one without it.
  auto p = SsoProvider::create(oidc_config(), clock_);
  ASSERT_TRUE(p);
  auto out = run(obtain_key_set(io_, std::make_shared<SsoProvider>(std::move(p).value()), network()));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(),
            "SSO configuration error: OIDC discovery document not loaded; call set_discovery() or fetch_discovery()");
  EXPECT_EQ(server_.request_count(), 0u);
}

// Host names are judged again by what they resolve to; only the allowed
// answers are dialled (the test route then carries the pinned request to
// the fake).
TEST_F(KeySetFetch, ResolvedAddressesAreGuarded) {
  server_.route("/jwks", json_reply(idp_jwks()));
  // One public and one private address: the private answer is dropped and the public one is enough
  // for the fetch to go ahead.
  answers_["idp.test"] = {"203.0.113.5", "10.0.0.1"};
  ASSERT_TRUE(obtain(provider()));
  EXPECT_EQ(server_.request_count(), 1u);

  struct Case {
    const char* uri;
    const char* host;
    std::vector<std::string> answer;
  };
  // Hosts here pass the text check and are refused by their addresses. An empty answer gets the
  // same error as an all-private one, and an IPv4-mapped address is judged by the IPv4 address
  // inside it. Capital letters are lowered for the lookup, while the error quotes the URI as
  // written.
  const std::vector<Case> cases = {
      {"https://localhost./jwks", "localhost.", {"127.0.0.1"}},
      {"https://idp.test/jwks", "idp.test", {"10.0.0.1", "::1", "169.254.169.254"}},
      {"https://idp.test/jwks", "idp.test", {}},
      {"https://IDP.TEST/jwks", "idp.test", {"::ffff:192.168.0.1"}},
  };
  for (const auto& c : cases) {
    answers_.clear();
    answers_[c.host] = c.answer;
    auto p = provider();
    auto d = idp_discovery();
    d.jwks_uri = c.uri;
    p->set_oidc_discovery(d);
    auto out = obtain(p);
    ASSERT_FALSE(out) << c.uri;
    EXPECT_EQ(out.error().to_string(), std::string("SSO provider unavailable: JWKS fetch from '") + c.uri +
                                           "' failed: DNS resolution for '" + c.host +
                                           "' returned only private/blocked IP addresses (SSRF blocked)");
  }
  // Still the single request from the successful fetch at the top, so none of the refused rows
  // reached the server.
  EXPECT_EQ(server_.request_count(), 1u);
}

// The URL-text half of the guard: every refusal before any lookup or
// request.
TEST_F(KeySetFetch, RefusedUrisNeverReachTheNetwork) {
  const std::string prefix = "SSO configuration error: refusing JWKS auto-fetch: ";
  // Private-host errors quote the host in its normalized form, whereas the metadata errors below
  // quote the URI as written, with query secrets masked.
  const auto private_host = [&](const std::string& host) {
    return prefix + "jwks_uri host '" + host +
           "' is a private, loopback, link-local, or cloud-metadata address (SSRF blocked)";
  };
  const auto metadata = [&](const std::string& uri) {
    return prefix + "jwks_uri '" + uri + "' targets a known cloud-metadata endpoint (SSRF blocked)";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://idp.test/jwks", prefix + "jwks_uri scheme 'http' is not allowed (HTTPS required)"},
      {"ftp://idp.test/jwks", prefix + "jwks_uri scheme 'ftp' is not allowed (HTTPS required)"},
      {"file:///etc/passwd", prefix + "jwks_uri scheme 'file' is not allowed (HTTPS required)"},
      {"HTTP://IDP.TEST/jwks", prefix + "jwks_uri scheme 'http' is not allowed (HTTPS required)"},
      {"https://169.254.10.20/jwks", private_host("169.254.10.20")},
      {"https://[::ffff:10.0.0.1]/jwks", private_host("[::ffff:a00:1]")},
      {"https://[::ffff:169.254.10.20]/jwks", private_host("[::ffff:a9fe:a14]")},
      {"https://[64:ff9b::a00:1]/jwks", private_host("[64:ff9b::a00:1]")},
      {"https://[::ffff:0:a00:1]/jwks", private_host("[::ffff:0:a00:1]")},
      {"https://[::1]/jwks", private_host("[::1]")},
      {"https://[fe80::1]/jwks", private_host("[fe80::1]")},
      {"https://2130706433/jwks", private_host("127.0.0.1")},
      {"https://0177.0.0.1/jwks", private_host("127.0.0.1")},
      {"https://0x7f.1/jwks", private_host("127.0.0.1")},
      {"https://127.1/jwks", private_host("127.0.0.1")},
      {"https://0xA9FE0A14/jwks", private_host("169.254.10.20")},
      {"https://10.0.0.1./jwks", private_host("10.0.0.1")},
      {"https://0/jwks", private_host("0.0.0.0")},
      {"https://192.168.0.1:8443/jwks", private_host("192.168.0.1")},
      {"https://user:pw@10.0.0.1/jwks", private_host("10.0.0.1")},
      {"https://LOCALHOST/jwks", prefix + "jwks_uri host 'localhost' is a loopback hostname (SSRF blocked)"},
      {"https://api.localhost/jwks", prefix + "jwks_uri host 'api.localhost' is a loopback hostname (SSRF blocked)"},
      {"https://metadata.google.internal/computeMetadata/v1", metadata("https://metadata.google.internal/computeMetadata/v1")},
      {"https://METADATA.GOOGLE.evil.example/jwks", metadata("https://METADATA.GOOGLE.evil.example/jwks")},
      {"https://idp.example/instance-data.ec2.internal/jwks", metadata("https://idp.example/instance-data.ec2.internal/jwks")},
      {"https://100.100.100.200/jwks", metadata("https://100.100.100.200/jwks")},
      {"https://[::ffff:a9fe:a14]/jwks", metadata("https://[::ffff:a9fe:a14]/jwks")},
      {"https://idp.example/jwks?token=metadata.google.internal", metadata("https://idp.example/jwks?token=***")},
      {"https://1.2.3.256/jwks", ""},  // invalid: its text is the parser's
      {"not a url", ""},
  };
  for (const auto& [uri, message] : cases) {
    auto p = provider();
    auto d = idp_discovery();
    d.jwks_uri = uri;
    p->set_oidc_discovery(d);
    auto out = obtain(p);
    ASSERT_FALSE(out) << uri;
    EXPECT_EQ(out.error().kind(), SsoError::Kind::Configuration) << uri << ": " << out.error().to_string();
    // Rows with an empty message pin just the stable start of the error, since the rest is the URL
    // parser's wording.
    if (message.empty()) {
      EXPECT_TRUE(out.error().to_string().starts_with(prefix + "invalid jwks_uri: ")) << out.error().to_string();
    } else {
      EXPECT_EQ(out.error().to_string(), message) << uri;
    }
    // The standalone check and the full fetch must give identical errors, so a caller can test a
    // URI early and see the same text.
    EXPECT_EQ(check_jwks_uri(uri).error().to_string(), out.error().to_string());
  }
  EXPECT_EQ(lookups_.load(), 0);
  EXPECT_EQ(server_.request_count(), 0u);

  // What passes the text check: a public literal, the NAT64 look-alike, a
  // name with a trailing dot (judged when resolved), capital letters.
  for (const char* uri : {"https://203.0.113.7/jwks", "https://[64:ff9b:1::a00:1]/jwks", "https://localhost./jwks",
                          "HTTPS://IDP.TEST/JWKS", "https://idp.test/.well-known/jwks.json", "https://169.254.idp.test/"}) {
    EXPECT_TRUE(check_jwks_uri(uri)) << uri << ": " << check_jwks_uri(uri).error().to_string();
  }
}

TEST_F(KeySetFetch, VerificationDownloadsOnlyWhenNoKeySetIsInstalled) {
  server_.route("/jwks", json_reply(idp_jwks()));
  auto p = provider();
  // No key set is installed, so verification has to download one, which then stays stored in p for
  // the checks that follow.
  auto claims = run(verify_id_token_async(io_, p, rs256_id_token(), network()));
  ASSERT_TRUE(claims) << claims.error().to_string();
  EXPECT_EQ(claims->sub, "user-1");
  EXPECT_EQ(server_.request_count(), 1u);

  // The synchronous path never reads the downloaded set.
  auto sync = verify_id_token(*p, rs256_id_token());
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().kind(), SsoError::Kind::Configuration);

  // An installed set and an HMAC token need no download.
  auto installed = provider();
  installed->set_oidc_jwks(*parse_key_set(idp_jwks()));
  // This provider and the one on the next line are new and have nothing stored, so an unchanged
  // request count proves that no download took place, rather than that the cache answered.
  ASSERT_TRUE(run(verify_id_token_async(io_, installed, rs256_id_token(), network())));
  ASSERT_TRUE(run(verify_id_token_async(io_, provider(), hs256_id_token(), network())));
  EXPECT_EQ(server_.request_count(), 1u);

  // A token under a kid the set lacks is refused without a second download.
  auto other = auth::jwt::encode(auth::jwt::Header{auth::jwt::Algorithm::RS256, "JWT", std::string("gone")},
                                 id_token_claims(), *auth::jwt::Key::from_pem(rsa_key().private_pem));
  // The signature is genuine and only the kid is unknown. The stored set is still fresh, so it
  // alone decides; fetching again after a key rotation is left to the caller, as the message says.
  auto refused = run(verify_id_token_async(io_, p, secret(*other), network()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "SSO token error: no JWKS key matches kid \"gone\" (key rotation? re-fetch the JWKS and retry)");
  EXPECT_EQ(server_.request_count(), 1u);
}

}  // namespace
}  // namespace quorvel::enterprise::sso::testing

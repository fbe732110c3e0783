// The Google sources that mint with one request, against local fakes under
// the services' own names: the service-account JWT (header, claims in
// order, a signature that openssl reproduces byte for byte and the key's
// public half verifies), the metadata GET, the refresh form's encoding,
// each step's code and events (`upstream_status` only for a refused
// status), the cache's 60-second margin, one request for 64 waiting tasks,
// and no secret in any event or message.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/jwt.hpp"
#include "common/async/clock.hpp"
#include "net/url.hpp"
#include "tamrix/deployment/gcp_test_support.hpp"
#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/auth/gcp_token_sources.hpp"

namespace quorvel::tamrix::deployment {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using llm::testing::run;
using net::testing::FakeHttpServer;
using testing::expect_no_secret;
using testing::fields_of;
using testing::header_of;
using testing::json_reply;
using testing::rejected_text;
using testing::ScratchDir;
using testing::vertex_request;

// Has to be the host part of kGoogleTokenUri: the fake's route and its certificate are made for
// this name, and requests to that address must land on the fake.
constexpr std::string_view kGoogleTokenHost = "oauth2.googleapis.com";
// A fixed time makes the claims exact: iat is 1700000000 and exp is 3600 more, 1700003600.
const common::async::SystemTime kNow{std::chrono::seconds(1'700'000'000)};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An RSA key made once per process with the openssl command, and its public
// half; its folder goes when the process ends.
struct RsaKey {
  std::string pem_file;
  std::string pem;
  std::string public_pem;
};
// The error_code form of remove_all keeps a failed removal from throwing out of a destructor while
// the process ends.
struct FolderRemovedAtExit {
  std::string dir;
  ~FolderRemovedAtExit() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};
// Runs the lambda at the first call and returns the same key from then on. The folder is static
// too, so pem_file stays usable until the process exits.
const RsaKey& rsa_key() {
  static const RsaKey key = [] {
    static const FolderRemovedAtExit folder{::testing::TempDir() + "gcp-rsa-" + std::to_string(::getpid())};
    const std::string& dir = folder.dir;
    std::filesystem::create_directories(dir);
    RsaKey k;
    k.pem_file = dir + "/key.pem";
    const std::string cmd = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + k.pem_file +
                            " 2>/dev/null && openssl pkey -in " + k.pem_file + " -pubout -out " + dir +
                            "/pub.pem 2>/dev/null";
    // ASSERT needs a void function, so the failure is recorded and the code goes on, with empty
    // texts if the files are absent.
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "openssl could not make a key";
    k.pem = slurp(k.pem_file);
    k.public_pem = slurp(dir + "/pub.pem");
    return k;
  }();
  return key;
}

// The fallback text equals none of the expected parts, so a part that doesn't decode fails the
// comparison.
std::string b64url_text(std::string_view part) { return auth::jwt::base64url_decode(part).value_or("<bad>"); }

// Does not check the key: the tests pass text that isn't PEM and an EC key, and expect the refusal
// when the source mints. The clock goes in by reference, so callers keep it alive while the source
// is in use.
std::shared_ptr<const GcpOauthSource> oauth_source(std::string pem, std::optional<std::string> kid,
                                                   common::async::Clock& clock,
                                                   std::string token_uri = std::string(kGoogleTokenUri)) {
  auto key = std::make_shared<ServiceAccountKey>();
  key->client_email = "sa@proj.iam.gserviceaccount.com";
  key->token_uri = std::move(token_uri);
  key->private_key_id = std::move(kid);
  key->private_key = common::SecretText(std::move(pem));
  return std::make_shared<const GcpOauthSource>(std::move(key), std::vector<std::string>{std::string(kCloudPlatformScope)},
                                                clock);
}

// A TLS fake for Google's token host.
struct TokenHost {
  // Member order matters: the certificates are written into the scratch folder, the server starts
  // with them, and the constructor then routes the host to its port. Destruction runs backwards,
  // so the server goes before the folder and the routes.
  ScratchDir scratch;
  net::testing::TestCertificates certs = net::testing::make_test_certificates(scratch.dir, {std::string(kGoogleTokenHost)});
  FakeHttpServer server{net::testing::TlsFiles{certs.cert_file, certs.key_file}};
  TokenHost() { net::set_test_routes({{std::string(kGoogleTokenHost), server.port()}}, certs.ca_file); }
};

// Mints with and without a key id and takes the form apart: the JWT's header and claims are
// compared with exact texts, then the signature is checked against the public key and against
// openssl's own.
TEST(GcpOauthSource, SignedAssertionAndTokenRequest) {
  TokenHost host;
  common::async::ManualClock clock(kNow);
  const auto capture = common::log::CaptureSink::install();
  for (const bool with_kid : {true, false}) {
    const auto source = oauth_source(rsa_key().pem, with_kid ? std::optional<std::string>("kid-7") : std::nullopt, clock);
    host.server.script({json_reply(200, R"({"access_token":"ya29.tok-1","expires_in":3600,"token_type":"Bearer"})")});
    const std::size_t before = host.server.request_count();
    auto applied = run(source->apply(vertex_request()));
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(header_of(*applied, "Authorization"), "Bearer ya29.tok-1");
    ASSERT_EQ(host.server.request_count(), before + 1);
    const auto sent = host.server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/token");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    const std::string prefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
    ASSERT_TRUE(sent.body.starts_with(prefix)) << sent.body;
    const std::string jwt = net::percent_decode(sent.body.substr(prefix.size()));
    const auto dot1 = jwt.find('.');
    // If the first dot is missing, npos + 1 wraps to 0 and the second search fails as well, so the
    // one check on dot2 covers both.
    const auto dot2 = jwt.find('.', dot1 + 1);
    ASSERT_NE(dot2, std::string::npos);
    // The decoded text is compared byte for byte, so member order counts, and without a key id the
    // kid member must be left out, not null.
    EXPECT_EQ(b64url_text(jwt.substr(0, dot1)),
              with_kid ? R"({"typ":"JWT","alg":"RS256","kid":"kid-7"})" : R"({"typ":"JWT","alg":"RS256"})");
    EXPECT_EQ(b64url_text(jwt.substr(dot1 + 1, dot2 - dot1 - 1)),
              R"({"iss":"sa@proj.iam.gserviceaccount.com","scope":"https://www.googleapis.com/auth/cloud-platform",)"
              R"("aud":"https://oauth2.googleapis.com/token","exp":1700003600,"iat":1700000000})");

    // The endpoint's check: the public half verifies the signature, and
    // RS256 being deterministic, openssl signs the same bytes.
    const std::string input = jwt.substr(0, dot2);
    const std::string signature = b64url_text(jwt.substr(dot2 + 1));
    auto public_key = auth::jwt::Key::from_pem(rsa_key().public_pem);
    ASSERT_TRUE(public_key);
    auto verified = auth::jwt::openssl_provider()->verify(auth::jwt::Algorithm::RS256, *public_key, input, signature);
    // Two checks: the outer result says that verifying could be carried out, the inner one that
    // the signature matched.
    ASSERT_TRUE(verified);
    EXPECT_TRUE(*verified);
    host.scratch.write("input", input);
    const std::string cmd = "openssl dgst -sha256 -sign " + rsa_key().pem_file + " -out " + host.scratch.dir +
                            "/sig " + host.scratch.dir + "/input";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(host.scratch.dir + "/sig"), signature);
  }
  // Expiry: an hour after the answer.
  const auto source = oauth_source(rsa_key().pem, std::nullopt, clock);
  // No reply is scripted for this mint; the fake is expected to give its last one again, with its
  // lifetime of 3600 seconds.
  auto minted = run(source->mint());
  ASSERT_TRUE(minted);
  EXPECT_EQ(minted->expiry, kNow + 3600s);

  const std::string hash = value_fingerprint(kCloudPlatformScope);
  EXPECT_EQ(source->scopes_hash(), hash);
  const auto starts = capture->find("auth.gcp_oauth.mint.start");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(fields_of(starts[0]), (std::map<std::string, std::string>{{"auth_strategy_kind", "gcp_oauth"},
                                                                      {"scopes_hash", hash}}));
  const auto oks = capture->find("auth.gcp_oauth.mint.ok");
  ASSERT_EQ(oks.size(), 3u);
  // Counted on the raw list, since fields_of folds repeated keys into one and would hide a
  // duplicate.
  EXPECT_EQ(oks[0].fields.size(), 3u);
  EXPECT_EQ(fields_of(oks[0]).count("latency_ms"), 1u);
  EXPECT_EQ(fields_of(oks[0])["scopes_hash"], hash);
  // The PEM's first line takes 28 bytes with its line end and the next holds 64, so the 40 bytes
  // from offset 40 are key text on one line.
  expect_no_secret(*capture, {}, {"ya29.tok", rsa_key().pem.substr(40, 40), "sa@proj"});
}

// Breaks one step of the mint per case and checks the code, the number of requests sent and the
// events. A key that can't be used or an address that can't be parsed must fail before a request
// goes out.
TEST(GcpOauthSource, StepFailures) {
  // Made before the fake's routes are set: a scratch folder clears them when it goes.
  std::string ec_pem;
  {
    ScratchDir ec;
    const std::string path = ec.dir + "/ec.pem";
    ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + path +
                           " 2>/dev/null").c_str()),
              0);
    ec_pem = slurp(path);
  }
  TokenHost host;
  common::async::ManualClock clock(kNow);
  struct Case {
    const char* name;
    std::string pem;
    std::optional<net::testing::Reply> reply;  // nothing: no request may be sent
    const char* code;
    std::optional<std::string> upstream_status;  // of the error event; nothing: no error event
    // Separate from upstream_status because an error event may come without a status, as in the
    // bad token_uri case.
    bool error_event;
    std::string token_uri = std::string(kGoogleTokenUri);
  };
  const std::string pem = rsa_key().pem;
  // A refused status has an error event with that status, but an unusable 200 answer has none. A
  // missing expires_in is refused here, while the metadata and authorized-user sources take it as
  // an hour.
  const std::vector<Case> cases = {
      {"refused", pem, json_reply(400, R"({"error":"invalid_grant","error_description":"secret-detail"})"),
       "462d882c", "400", true},
      {"no lifetime", pem, json_reply(200, R"({"access_token":"tok-x"})"), "e7c34e29", std::nullopt, false},
      {"text lifetime", pem, json_reply(200, R"({"access_token":"tok-x","expires_in":"3600"})"), "e7c34e29",
       std::nullopt, false},
      {"negative lifetime", pem, json_reply(200, R"({"access_token":"tok-x","expires_in":-1})"), "e7c34e29",
       std::nullopt, false},
      {"null lifetime", pem, json_reply(200, R"({"access_token":"tok-x","expires_in":null})"), "e7c34e29",
       std::nullopt, false},
      {"token twice", pem, json_reply(200, R"({"access_token":"a","access_token":"b","expires_in":5})"),
       "e7c34e29", std::nullopt, false},
      {"not JSON", pem, json_reply(200, "<html>tok-x</html>"), "e7c34e29", std::nullopt, false},
      {"not PEM", "MIIEvQIBADAN-not-pem", std::nullopt, "bf0145ab", std::nullopt, false},
      {"EC key", ec_pem, std::nullopt, "0076bc59", std::nullopt, false},
      {"bad token_uri", pem, std::nullopt, "048a6182", std::nullopt, true, "not a url"},
  };
  const auto capture = common::log::CaptureSink::install();
  std::vector<std::string> messages;
  for (const Case& c : cases) {
    capture->clear();
    const auto source = oauth_source(c.pem, std::nullopt, clock, c.token_uri);
    if (c.reply) host.server.script({*c.reply});
    const std::size_t before = host.server.request_count();
    auto refused = run(source->apply(vertex_request()));
    ASSERT_FALSE(refused) << c.name;
    messages.push_back(refused.error().to_string());
    EXPECT_EQ(messages.back(), rejected_text("gcp_oauth", c.code)) << c.name;
    EXPECT_EQ(host.server.request_count() - before, c.reply ? 1u : 0u) << c.name;
    EXPECT_EQ(capture->find("auth.gcp_oauth.mint.start").size(), 1u) << c.name;
    const auto errors = capture->find("auth.gcp_oauth.mint.error");
    ASSERT_EQ(errors.size(), c.error_event ? 1u : 0u) << c.name;
    if (c.error_event) {
      auto fields = fields_of(errors[0]);
      EXPECT_EQ(errors[0].level, common::log::Level::Error);
      EXPECT_EQ(fields.count("latency_ms"), 1u);
      EXPECT_EQ(fields.count("scopes_hash"), 1u);
      // Asks count first, since operator[] on the map would insert an empty text for a missing key
      // and hide the difference between absent and empty.
      EXPECT_EQ(fields.count("upstream_status") ? std::optional(fields["upstream_status"]) : std::nullopt,
                c.upstream_status)
          << c.name;
    }
    expect_no_secret(*capture, messages, {"secret-detail", "tok-x", "not-pem", "not a url"});
  }
  // A wall clock before the epoch.
  common::async::ManualClock early(common::async::SystemTime{} - 1s);
  // The clock stands one second before the epoch; the mint must be refused with a code that none
  // of the cases above has.
  auto before_epoch = run(oauth_source(pem, std::nullopt, early)->mint());
  ASSERT_FALSE(before_epoch);
  EXPECT_EQ(before_epoch.error().to_string(), rejected_text("gcp_oauth", "abe9fbea"));
}

// The metadata address is plain http, so no certificates are made and no CA file is given. The
// scratch folder is here for its destructor, which clears the routes.
struct MetadataHost {
  ScratchDir scratch;
  FakeHttpServer server;
  MetadataHost() { net::set_test_routes({{std::string(kGoogleMetadataHost), server.port()}}, std::nullopt); }
};

// Follows one source through its cache's life: first token, reuse, replacement and invalidation,
// with the request count showing which applies reached the server. Failing answers then go to new
// sources, so that no cached token stands in for them.
TEST(GcpMetadataSource, TokenRequestAnswersAndCacheMargin) {
  MetadataHost host;
  common::async::ManualClock clock(kNow);
  const auto capture = common::log::CaptureSink::install();
  const auto source = std::make_shared<const GcpMetadataSource>(clock);
  EXPECT_EQ(host.server.request_count(), 0u);  // nothing at construction

  host.server.script({json_reply(200, R"({"access_token":"meta-1","token_type":"Bearer","extra":{"a":[1]}})")});
  auto first = run(source->apply(vertex_request()));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(header_of(*first, "Authorization"), "Bearer meta-1");
  auto sent = host.server.requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/computeMetadata/v1/instance/service-accounts/default/token");
  EXPECT_EQ(sent.header("Metadata-Flavor"), "Google");
  EXPECT_EQ(GcpMetadataSource::token_url(),
            "http://metadata.google.internal/computeMetadata/v1/instance/service-accounts/default/token");

  // No expires_in: an hour. With 61 s left the token is reused, with 60 s replaced.
  host.server.script({json_reply(200, R"({"access_token":"meta-2","expires_in":120})")});
  // The first token ends at 3600 s, so this moves to 3539 s and leaves 61. meta-2 is already
  // scripted, but the request count must stay at 1.
  clock.advance(3600s - 61s);
  ASSERT_TRUE(run(source->apply(vertex_request())));
  EXPECT_EQ(host.server.request_count(), 1u);
  // Now 60 s are left, which is within the margin: the token has not expired but must be replaced.
  clock.advance(1s);
  auto replaced = run(source->apply(vertex_request()));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(header_of(*replaced, "Authorization"), "Bearer meta-2");
  EXPECT_EQ(host.server.request_count(), 2u);
  // invalidate: the next apply fetches anew.
  host.server.script({json_reply(200, R"({"access_token":"meta-3","expires_in":3600})")});
  // meta-2 has its full 120 s left, so without this call it would be reused.
  ASSERT_TRUE(run(source->invalidate()));
  auto renewed = run(source->apply(vertex_request()));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(header_of(*renewed, "Authorization"), "Bearer meta-3");
  ASSERT_TRUE(run(std::make_shared<const GcpMetadataSource>(clock)->invalidate()));  // empty cache: nothing

  struct Case {
    net::testing::Reply reply;
    const char* code;
    bool error_event;
  };
  // An absent expires_in means an hour, but one that is present as null, -5, 1.5 or the text "60"
  // spoils the whole answer. The 404 body holds a token that must not be taken.
  const std::vector<Case> failures = {
      {json_reply(404, R"({"access_token":"leak"})"), "d9996830", true},
      {json_reply(200, R"({"expires_in":60})"), "7283d7e7", false},
      {json_reply(200, R"({"access_token":"meta-x","expires_in":null})"), "7283d7e7", false},
      {json_reply(200, R"({"access_token":"meta-x","expires_in":-5})"), "7283d7e7", false},
      {json_reply(200, R"({"access_token":"meta-x","expires_in":1.5})"), "7283d7e7", false},
      {json_reply(200, R"({"access_token":"meta-x","expires_in":"60"})"), "7283d7e7", false},
      {json_reply(200, R"({"access_token":"meta-x"} {})"), "7283d7e7", false},
  };
  std::vector<std::string> messages;
  for (const Case& c : failures) {
    capture->clear();
    host.server.script({c.reply});
    auto refused = run(std::make_shared<const GcpMetadataSource>(clock)->apply(vertex_request()));
    ASSERT_FALSE(refused);
    messages.push_back(refused.error().to_string());
    EXPECT_EQ(messages.back(), rejected_text("gcp_metadata", c.code));
    const auto errors = capture->find("auth.gcp_metadata.mint.error");
    ASSERT_EQ(errors.size(), c.error_event ? 1u : 0u) << c.code;
    if (c.error_event) {
      EXPECT_EQ(fields_of(errors[0])["upstream_status"], "404");
    }
  }
  // The hyphen in meta- keeps the search from matching the strategy's own name, gcp_metadata.
  expect_no_secret(*capture, messages, {"meta-", "leak"});
}

TEST(GcpMetadataSource, OffGoogleCloudTheFirstRequestFails) {
  net::testing::ClosedPort closed;
  ScratchDir scratch;  // clears the route
  net::set_test_routes({{std::string(kGoogleMetadataHost), closed.port()}}, std::nullopt);
  const auto capture = common::log::CaptureSink::install();
  auto refused = run(std::make_shared<const GcpMetadataSource>()->apply(vertex_request()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), rejected_text("gcp_metadata", "167c372e"));
  const auto errors = capture->find("auth.gcp_metadata.mint.error");
  // Nothing listens on the port, so there is no answer and no status: an error event is still due,
  // with the latency but without upstream_status.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(fields_of(errors[0]).count("upstream_status"), 0u);
  EXPECT_EQ(fields_of(errors[0]).count("latency_ms"), 1u);
}

// The token address is kGoogleTokenUri, so a TokenHost has to be alive for the request to reach a
// fake. The clock is passed by reference, and the test that advances it moves the source's time.
std::shared_ptr<const GcpAuthorizedUserSource> user_source(common::async::Clock& clock, std::string secret = "s3",
                                                           std::string refresh = "1//refresh") {
  AuthorizedUser user;
  user.client_id = "client.apps";
  user.client_secret = common::SecretText(std::move(secret));
  user.refresh_token = common::SecretText(std::move(refresh));
  user.token_uri = std::string(kGoogleTokenUri);
  return std::make_shared<const GcpAuthorizedUserSource>(std::move(user), clock);
}

TEST(GcpAuthorizedUserSource, RefreshFormAnswersAndFailures) {
  TokenHost host;
  common::async::ManualClock clock(kNow);
  const auto capture = common::log::CaptureSink::install();
  // The secret and the refresh token hold a space, &, = and slashes, which would break the form if
  // sent raw. The body below shows them encoded: the space becomes +, & becomes %26, = becomes %3D
  // and / becomes %2F.
  const auto source = user_source(clock, "a b&c=d", "1//r=t&x");
  host.server.script({json_reply(200, R"({"access_token":"user-tok-1","refresh_token":"ignored"})")});
  auto applied = run(source->apply(vertex_request()));
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_EQ(header_of(*applied, "Authorization"), "Bearer user-tok-1");
  auto sent = host.server.requests().back();
  EXPECT_EQ(sent.target, "/token");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.body,
            "grant_type=refresh_token&client_id=client.apps&client_secret=a+b%26c%3Dd&refresh_token=1%2F%2Fr%3Dt%26x");
  // An hour without expires_in; 60 s or less refreshes at the next request.
  clock.advance(3600s - 61s);
  ASSERT_TRUE(run(source->apply(vertex_request())));
  EXPECT_EQ(host.server.request_count(), 1u);
  // A lifetime of 60 s is within the margin from the start, so this token serves one request and
  // the second apply mints again: 1 request before plus 2 here makes 3. The fake gives this reply
  // for both.
  host.server.script({json_reply(200, R"({"access_token":"user-tok-2","expires_in":60})")});
  ASSERT_TRUE(run(source->invalidate()));
  ASSERT_TRUE(run(source->apply(vertex_request())));
  ASSERT_TRUE(run(source->apply(vertex_request())));
  EXPECT_EQ(host.server.request_count(), 3u);

  struct Case {
    net::testing::Reply reply;
    const char* code;
    std::optional<std::string> upstream_status;
    bool error_event;
  };
  const std::vector<Case> failures = {
      {json_reply(400, R"({"error":"invalid_grant"})"), "a4e868b6", "400", true},
      {json_reply(200, "not json user-tok-x"), "3c571da5", std::nullopt, false},
      {json_reply(200, R"({"access_token":"user-tok-x","expires_in":"3600"})"), "3c571da5", std::nullopt, false},
      {json_reply(200, R"({"access_token":null})"), "3c571da5", std::nullopt, false},
  };
  std::vector<std::string> messages;
  for (const Case& c : failures) {
    capture->clear();
    host.server.script({c.reply});
    auto refused = run(user_source(clock)->apply(vertex_request()));
    ASSERT_FALSE(refused);
    messages.push_back(refused.error().to_string());
    EXPECT_EQ(messages.back(), rejected_text("gcp_authorized_user", c.code));
    // The start event comes before the outcome is known, so it is due on failure too, while ok
    // must be absent.
    EXPECT_EQ(capture->find("auth.gcp_authorized_user.mint.start").size(), 1u);
    EXPECT_EQ(capture->find("auth.gcp_authorized_user.mint.ok").size(), 0u);
    const auto errors = capture->find("auth.gcp_authorized_user.mint.error");
    ASSERT_EQ(errors.size(), c.error_event ? 1u : 0u) << c.code;
    if (c.error_event) {
      EXPECT_EQ(fields_of(errors[0])["upstream_status"], *c.upstream_status);
    }
  }
  net::testing::ClosedPort closed;
  // Replaces the route that TokenHost set, so the same host name now leads to a port where nothing
  // listens.
  net::set_test_routes({{std::string(kGoogleTokenHost), closed.port()}}, host.certs.ca_file);
  capture->clear();
  auto unreachable = run(user_source(clock)->apply(vertex_request()));
  ASSERT_FALSE(unreachable);
  messages.push_back(unreachable.error().to_string());
  EXPECT_EQ(messages.back(), rejected_text("gcp_authorized_user", "493762ec"));
  ASSERT_EQ(capture->find("auth.gcp_authorized_user.mint.error").size(), 1u);
  // Looks for the secret both raw and as encoded in the form, and for the client id as well.
  expect_no_secret(*capture, messages, {"user-tok", "a b&c=d", "a+b%26", "1//r", "client.apps"});
}

// 64 tasks on four threads find the cache empty: one request, one token.
TEST(GcpTokenSources, SixtyFourWaitingTasksSendOneRequest) {
  TokenHost host;
  auto reply = json_reply(200, R"({"access_token":"shared-tok","expires_in":3600})");
  // The delay keeps the first request open while other tasks reach the empty cache, so they must
  // wait for it instead of finding a finished token.
  reply.delay = 100ms;
  host.server.script({reply});
  const auto source = user_source(common::async::system_clock());
  asio::io_context io;
  std::atomic<int> good{0};
  for (int i = 0; i < 64; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto applied = co_await source->apply(vertex_request());
          if (applied && header_of(*applied, "Authorization") == "Bearer shared-tok") ++good;
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  // The threads start once the 64 tasks are queued, and run() returns when no work is left.
  // Joining them before the checks also keeps the locals, which the tasks hold by reference, alive
  // long enough.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 64);
  EXPECT_EQ(host.server.request_count(), 1u);
}

}  // namespace
}  // namespace quorvel::tamrix::deployment

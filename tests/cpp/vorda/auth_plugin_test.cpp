/*
 * Tests the authentication plugin from its settings to the answers a client gets. Most tests fill
 * in some sections of a VordaAuthPlugin, install it on the router of a Reached app and send
 * requests, then compare status and body and look at the request the handler received. Others call
 * the plugin's lifecycle methods directly or through a PluginManager, or build the plugin from the
 * shorter enterprise settings with a fake environment. Log captures are installed only where
 * events are checked, so they hold just the traffic of interest.
 */
#include "vorda/auth/auth_plugin.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "auth_test_support.hpp"
#include "common/log.hpp"
#include "vorda/auth/auth_layers.hpp"

namespace quorvel::vorda {
namespace {

namespace log = common::log;
using auth::jwt::Algorithm;
using auth::jwt::JwtClaims;
using auth::jwt::Key;
using testing::claims;
using testing::hs256;
using testing::kSecret;
using testing::Reached;
using testing::request;
using testing::run;

constexpr std::string_view kMissingHeader = R"({"code":"UNAUTHORIZED","error":"missing authorization header"})";
constexpr std::string_view kBadToken = R"({"code":"UNAUTHORIZED","error":"invalid or expired token"})";
constexpr std::string_view kMissingKey = R"({"code":"MISSING_API_KEY","error":"missing API key"})";
constexpr std::string_view kBadKey = R"({"code":"INVALID_API_KEY","error":"Forbidden"})";

JwtConfig hmac_config() {
  JwtConfig c;
  c.secret = std::string(kSecret);
  return c;
}

std::string text(const Result<void, VordaError>& r) { return r ? "ok" : r.error().to_string(); }

// Moves the router out of the app, so requests must go to the returned router and no longer to
// app.router. The handlers still point at the app and record into app.seen, so the app has to
// outlive the returned router.
Router installed(const VordaAuthPlugin& plugin, Reached& app) {
  auto router = plugin.install(std::move(app.router));
  EXPECT_TRUE(router) << router.error().to_string();
  return std::move(router).value();
}

TEST(JwtLayer, BearerHeaderAndTokenAnswers) {
  VordaAuthPlugin plugin;
  plugin.jwt = hmac_config();
  Reached app;
  const Router router = installed(plugin, app);
  const std::string good = hs256(claims("alice"));
  struct Case {
    net::Headers headers;
    int status;
    std::string_view body;
  };
  // The prefix must be exactly "Bearer " in this case and with its space; otherwise the header
  // counts as missing. Whatever follows the prefix is checked as it stands, so a second space, a
  // trailing space or an empty rest is a bad token and not a missing header. A control byte makes
  // the whole header unusable, which again reads as missing.
  const Case cases[] = {
      {{}, 401, kMissingHeader},
      {{{"authorization", ""}}, 401, kMissingHeader},
      {{{"authorization", "bearer " + good}}, 401, kMissingHeader},
      {{{"authorization", "Bearer"}}, 401, kMissingHeader},
      {{{"authorization", "Bearer  " + good}}, 401, kBadToken},  // untrimmed
      {{{"authorization", "Bearer \x01" + good}}, 401, kMissingHeader},
      {{{"authorization", "Bearer "}}, 401, kBadToken},
      {{{"authorization", "Bearer " + good + " "}}, 401, kBadToken},
      {{{"authorization", "Bearer " + good}}, 200, "reached"},
      {{{"Authorization", "Bearer " + good}, {"authorization", "Bearer x"}}, 200, "reached"},  // the first header
  };
  for (const auto& c : cases) {
    const Response r = run(router, request("GET", "/api/users", c.headers));
    // Only ten characters are printed on failure: the seven of the prefix and the first three of
    // the token.
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "" : c.headers[0].value.substr(0, 10));
    EXPECT_EQ(r.body, c.body);
    if (r.status != 200) {
      ASSERT_EQ(r.headers.size(), 1u);
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
  // Claims that are already in the request are replaced.
  Request pre = request("GET", "/api/users", {{"authorization", "Bearer " + good}});
  JwtClaims stale;
  stale.sub = "mallory";
  pre.extensions.insert(stale);
  ASSERT_EQ(run(router, std::move(pre)).status, 200);
  // The handler's copy of the request is what counts here: it must hold the subject of the
  // verified token and not the one inserted above.
  EXPECT_EQ(app.seen->extensions.get<JwtClaims>()->sub, "alice");
  // A path no route serves meets the layer first.
  EXPECT_EQ(run(router, request("GET", "/nowhere/at/all")).status, 401);
}

TEST(JwtLayer, ForgeriesAnswer401WithoutLoggingTheCause) {
  const auto& rsa = testing::rsa_key();
  VordaAuthPlugin plugin;
  plugin.jwt.emplace();
  plugin.jwt->algorithm = Algorithm::RS256;
  // Only the public key is given, which is enough for the layer to verify; the tokens are signed
  // separately with the private key below.
  plugin.jwt->key_material = JwtKeyMaterial{std::nullopt, testing::must(Key::from_pem(rsa.public_pem))};
  plugin.jwt->audience = {{"orders"}};
  Reached app;
  const Router router = installed(plugin, app);

  const Key rsa_private = testing::must(Key::from_pem(rsa.private_pem));
  const std::string good = testing::sign(claims("u", R"("aud":["orders"])"), rsa_private, Algorithm::RS256);
  std::string flipped = good;
  // A 2048-bit RSA signature has 256 bytes, which encode to 342 characters: 340 for the first 255
  // bytes and 2 for the last one. The third character from the end closes the last full group, so
  // all six of its bits matter. In the last character four bits are padding, and a change there
  // might not alter the signature.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  // In order: an unsigned token that names the algorithm none, an HMAC token keyed with the text
  // of the public key, a token with a changed signature, and a correctly signed token for another
  // audience. The second would verify if the layer took the algorithm from the token's header
  // instead of its own config.
  const std::string forged[] = {
      common::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
          common::base64url_encode(claims("u", R"("aud":["orders"])")) + ".",
      testing::sign(claims("u", R"("aud":["orders"])"), Key::hmac(rsa.public_pem), Algorithm::HS256),
      flipped,
      testing::sign(claims("u", R"("aud":["billing"])"), rsa_private, Algorithm::RS256),
  };
  // The unaltered token has to pass first, so that the refusals below come from the changes and
  // not from the setup.
  ASSERT_EQ(run(router, request("GET", "/", {{"authorization", "Bearer " + good}})).status, 200);
  auto capture = log::CaptureSink::install();
  for (const auto& token : forged) {
    const Response r = run(router, request("GET", "/", {{"authorization", "Bearer " + token}}));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, kBadToken);
  }
  const auto events = capture->find("JWT validation failed");
  ASSERT_EQ(events.size(), std::size(forged));
  for (const auto& e : events) {
    EXPECT_EQ(e.level, log::Level::Debug);
    EXPECT_EQ(e.target, "quorvel_vorda::auth::jwt");
    // No fields at all, so neither the cause nor any part of the token reaches the log as a field.
    EXPECT_TRUE(e.fields.empty());
  }
}

TEST(ApiKeyLayer, HeaderQueryAndAnswers) {
  VordaAuthPlugin plugin;
  const std::vector<std::string> keys = {"k+1 x", "", "abcdefghijklmnopqrst", "k"};
  plugin.api_key.emplace(keys, "X-API-Key", "api_key");
  Reached app;
  const Router router = installed(plugin, app);
  struct Case {
    std::string target;
    net::Headers headers;
    int status;
    std::string_view body;
    std::string prefix;
  };
  // No key gives 401 and an unknown key 403. Query values are form-decoded: in k%2B1+x the %2B
  // becomes a plus and the plus a space, giving "k+1 x". A value such as %FF, which is not valid
  // UTF-8, counts as no key. The recorded prefix is at most eight characters, so the 20-letter key
  // leaves "abcdefgh" and a shorter key is kept whole.
  const Case cases[] = {
      {"/", {}, 401, kMissingKey, ""},
      {"/", {{"x-api-key", "wrong"}}, 403, kBadKey, ""},
      {"/", {{"X-API-Key", ""}}, 200, "reached", ""},  // the empty text is a key
      {"/?a=1&api_key=k%2B1+x", {}, 200, "reached", "k+1 x"},
      {"/?api_key&api_key=k", {}, 200, "reached", "k"},
      {"/?api_key=%FF", {}, 401, kMissingKey, ""},
      {"/?api_key=k", {{"X-API-Key", "bad\x01"}}, 200, "reached", "k"},  // an unusable header counts as absent
      {"/", {{"X-API-Key", "abcdefghijklmnopqrst"}}, 200, "reached", "abcdefgh"},
  };
  for (const auto& c : cases) {
    const Response r = run(router, request("GET", c.target, c.headers));
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    // Looked at only after a 200: a refused request never reaches the handler, so app.seen would
    // still be null or hold an earlier request.
    if (c.status == 200) EXPECT_EQ(app.seen->extensions.get<auth::ApiKeyIdentity>()->key_prefix, c.prefix);
  }
}

TEST(AuthPluginInstall, LayersRunApiKeyJwtRateLimitRbac) {
  VordaAuthPlugin plugin;
  plugin.jwt = hmac_config();
  const std::vector<std::string> keys = {"good-key"};
  plugin.api_key.emplace(keys);
  plugin.rate_limit.emplace(1, 1, 0, 60);
  plugin.rbac.emplace();
  plugin.rbac->roles = {{"reader", {"users.*"}}};
  // The reader's pattern users.* has to cover users.read for this route. The role writer is absent
  // from the table, so its token is valid but grants nothing.
  plugin.rbac->route_permissions = {{"GET /api/users", "users.read"}};
  Reached app;
  const Router router = installed(plugin, app);
  const std::string reader = "Bearer " + hs256(claims("r", R"("role":"reader")"));
  const std::string writer = "Bearer " + hs256(claims("w", R"("role":"writer")"));

  // With both credentials absent the answer names the API key, which shows that this layer runs
  // before the JWT layer.
  EXPECT_EQ(run(router, request("GET", "/api/users")).body, kMissingKey);
  EXPECT_EQ(run(router, request("GET", "/api/users", {{"X-API-Key", "good-key"}})).body, kMissingHeader);
  // RBAC refuses inside the limiter, which counts the subject and adds its headers.
  const Response refused =
      run(router, request("GET", "/api/users", {{"X-API-Key", "good-key"}, {"authorization", writer}}));
  // The two tokens have different subjects, w and r, so this refused request does not use up the
  // reader's limit of one.
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.header("x-ratelimit-limit"));
  const Response ok = run(router, request("GET", "/api/users", {{"X-API-Key", "good-key"}, {"authorization", reader}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(app.seen->extensions.get<JwtClaims>()->sub, "r");
  EXPECT_NE(app.seen->extensions.get<auth::ApiKeyIdentity>(), nullptr);
  // The subject's second request in the window passes its limit of one.
  EXPECT_EQ(run(router, request("GET", "/api/users", {{"X-API-Key", "good-key"}, {"authorization", reader}})).status,
            429);
}

TEST(AuthPluginRegister, ChecksSectionsAndLogsThem) {
  struct Case {
    std::function<void(VordaAuthPlugin&)> set;
    std::string text;
  };
  // The shared secret has exactly 32 bytes, so dropping one leaves 31, just under the HS256
  // minimum. ES256 cannot work from a secret and fails here for want of a verifying key.
  const Case cases[] = {
      {[](VordaAuthPlugin& p) {
         p.jwt = hmac_config();
         p.jwt->secret.pop_back();
       },
       "plugin error: VordaAuthPlugin JWT validation failed: JWT secret too weak: must be at least 32 bytes for HS256"},
      {[](VordaAuthPlugin& p) {
         p.jwt.emplace();
         p.jwt->algorithm = Algorithm::ES256;
       },
       "plugin error: VordaAuthPlugin JWT validation failed: no verifying key configured for the selected algorithm"},
      {[](VordaAuthPlugin& p) { p.api_key.emplace(std::vector<std::string>{}); },
       "plugin error: VordaAuthPlugin API key config has no keys"},
      {[](VordaAuthPlugin&) {}, "ok"},
  };
  for (const auto& c : cases) {
    VordaAuthPlugin plugin;
    c.set(plugin);
    EXPECT_EQ(text(plugin.on_register()), c.text);
  }
  auto capture = log::CaptureSink::install();
  VordaAuthPlugin empty;
  ASSERT_TRUE(empty.on_register());
  const auto registered = capture->find("VordaAuthPlugin registered");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].target, "quorvel_vorda::auth::plugin");
  ASSERT_EQ(registered[0].fields.size(), 4u);
  for (const auto& f : registered[0].fields) EXPECT_EQ(f.value, "false") << f.key;

  EXPECT_EQ(empty.name(), "vorda-auth");
  EXPECT_TRUE(empty.dependencies().empty());
  EXPECT_TRUE(empty.on_unload());
  // The reload hook reports an error on purpose of the protocol: the manager further down answers
  // it by unloading and registering again.
  EXPECT_EQ(text(empty.on_reload()),
            "internal error: on_reload not implemented, falling back to unload/register cycle");
  EXPECT_EQ(empty.health_check()->to_string(), "healthy");

  // A plugin without sections installs nothing.
  Reached app;
  const Router router = installed(empty, app);
  EXPECT_EQ(run(router, request("GET", "/api/users")).status, 200);

  // The manager reloads it through the unload/register cycle.
  PluginManager manager;
  ASSERT_TRUE(manager.load(std::make_shared<VordaAuthPlugin>()));
  // Drops the events of the first load, so the count below belongs to the reload alone.
  capture->clear();
  ASSERT_TRUE(manager.reload("vorda-auth"));
  EXPECT_EQ(capture->find("plugin reloaded via unload/register cycle").size(), 1u);
}

TEST(AuthPluginInstall, ShortSecretFailsAtSetup) {
  // Building from the enterprise settings accepts the five-byte secret; the length is checked only
  // when the layers are installed.
  auto plugin = enterprise_auth_plugin(EntAuthConfig{}, [](std::string_view) { return std::string("short"); });
  ASSERT_TRUE(plugin && *plugin);
  Reached app;
  auto router = (*plugin)->install(std::move(app.router));
  ASSERT_FALSE(router);
  EXPECT_EQ(router.error().to_string(),
            "plugin error: VordaAuthPlugin JWT setup failed: JWT secret too weak: must be at least 32 bytes for HS256");
}

TEST(EnterpriseShorthand, AlgorithmsAndSecret) {
  std::map<std::string, std::string> env = {{"JWT_SECRET", std::string(kSecret)}, {"EMPTY", ""}, {"BAD", "\xff\xfe"}};
  // Stands in for the process environment, so the test neither reads nor changes real variables.
  // An unset name gives nullopt, which differs from a variable set to the empty string.
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto at = env.find(std::string(name));
    if (at == env.end()) return std::nullopt;
    return at->second;
  };
  auto plugin = enterprise_auth_plugin(EntAuthConfig{.algorithms = {"HS512", "RS256"}}, lookup);
  ASSERT_TRUE(plugin && *plugin) << (plugin ? "" : plugin.error().to_string());
  const VordaAuthPlugin& p = **plugin;
  ASSERT_TRUE(p.jwt);
  // The first listed algorithm decides, and RS256 in second place is not an error. Alone in first
  // place it is refused, as a row below shows.
  EXPECT_EQ(p.jwt->algorithm, Algorithm::HS512);
  EXPECT_EQ(p.jwt->secret, kSecret);
  EXPECT_EQ(p.jwt->expiry_secs, 3600u);
  EXPECT_EQ(p.jwt->leeway_secs, 60u);
  EXPECT_FALSE(p.jwt->issuer || p.jwt->audience || p.jwt->max_age_secs || p.jwt->key_material || p.jwt->jwks);
  EXPECT_FALSE(p.rbac || p.api_key || p.rate_limit);

  auto off = enterprise_auth_plugin(EntAuthConfig{.required = false}, lookup);
  ASSERT_TRUE(off);
  // Success with nothing inside: opting out is not an error, so callers must test the result and
  // then its content.
  EXPECT_FALSE(*off);

  struct Case {
    EntAuthConfig config;
    std::string text;
  };
  const std::string unset_tail =
      " is unset or empty; refusing to build the router with authentication silently disabled (export ";
  // Rows without a text check only the error kind. A missing, an empty and a badly encoded secret
  // are all refused, so a required login is never dropped silently.
  const Case cases[] = {
      {EntAuthConfig{.algorithms = {}},
       "configuration error: enterprise.auth.required is true but enterprise.auth.algorithms is empty; specify "
       "exactly one HMAC algorithm (HS256, HS384, or HS512)"},
      {EntAuthConfig{.algorithms = {"hs256"}},
       "configuration error: enterprise.auth.algorithms[0] = \"hs256\" is not supported via the enterprise.auth "
       "shorthand (only HMAC algorithms HS256, HS384, and HS512 are derivable from a secret). For an asymmetric "
       "algorithm, or for RBAC / API-key / rate-limiting, install an explicit VordaAuthPlugin via "
       "Vorda::with_auth(..)"},
      {EntAuthConfig{.algorithms = {"RS256"}}, ""},
      {EntAuthConfig{.jwt_secret_env = "MISSING"},
       "configuration error: enterprise.auth.required is true but the JWT secret environment variable \"MISSING\"" +
           unset_tail + "MISSING, or set enterprise.auth.required = false to opt out explicitly)"},
      {EntAuthConfig{.jwt_secret_env = "EMPTY"}, ""},
      {EntAuthConfig{.jwt_secret_env = "BAD"}, ""},
  };
  for (const auto& c : cases) {
    auto r = enterprise_auth_plugin(c.config, lookup);
    ASSERT_FALSE(r) << c.config.jwt_secret_env;
    EXPECT_EQ(r.error().kind(), VordaError::Kind::Config);
    if (!c.text.empty()) EXPECT_EQ(r.error().to_string(), c.text);
    // Even a row that fails for another reason must not leak the configured secret into its
    // message.
    EXPECT_EQ(r.error().to_string().find(kSecret), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel::vorda

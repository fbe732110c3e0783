// The azure_entra strategy: the mode chosen from the environment, the two
// token requests against local fakes under the services' own names (form
// fields and query in order, the Metadata header), the lifetime rules, the
// step codes of each failure, and that no token, key, path or tenant id
// reaches an error or an event.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"
#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/deployment/auth/azure_entra.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using namespace std::chrono_literals;
using llm::testing::run;
using net::testing::FakeHttpServer;
using net::testing::Reply;

// Exercises AzureEntra from both ends: AzureEnv sets up the variables that from_env reads, while
// the request tests fill a Config directly. For those, set_test_routes sends the service's real
// host name to a local server, a reply is scripted, and mint or apply runs before the recorded
// request is inspected. The environment and the routes are shared by the whole process, so a test
// must set them before it calls the strategy. This list names the variables that AzureEnv saves,
// clears and restores.
constexpr const char* kVars[] = {"AZURE_OPENAI_API_KEY", "AZURE_FEDERATED_TOKEN_FILE", "AZURE_TENANT_ID",
                                 "AZURE_CLIENT_ID", "AZURE_USE_MANAGED_IDENTITY"};

// Sets exactly the given AZURE_* variables for one scope, then puts back
// what was there.
class AzureEnv {
 public:
  // Clears the whole list before setting the given values, so a variable present on the
  // developer's machine cannot change the chosen mode. Names passed in must come from kVars,
  // because others would be neither saved nor removed afterwards.
  explicit AzureEnv(const std::map<std::string, std::string>& values) {
    for (const char* name : kVars) {
      // The old value is copied into a string before unsetenv, as the pointer from getenv need not
      // stay valid after the environment changes.
      if (const char* old = std::getenv(name)) saved_[name] = old;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Everything is unset first, so a variable that the test added and that had no earlier value
  // does not remain.
  ~AzureEnv() {
    for (const char* name : kVars) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  // Holds only the variables that were set before. One that was set to an empty text is kept as
  // such and comes back empty, not unset.
  std::map<std::string, std::string> saved_;
};

TEST(AzureEntra, ModeFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    // Nothing here means that from_env must refuse.
    std::optional<AzureEntra::Mode> mode;
    const char* tenant_hash;  // nullptr: the fingerprint of "cid"/"tid" as the mode says
  };
  using Mode = AzureEntra::Mode;
  // An API key wins over the rest, but an empty one counts as not set. Workload identity needs
  // client, tenant and token file together; when the tenant or the file is missing, the client id
  // alone selects managed identity. Without a client id the flag decides, and it accepts "1",
  // "true" and "TRUE" but not "True" or "yes".
  const std::vector<Case> cases = {
      {{{"AZURE_OPENAI_API_KEY", "k"}, {"AZURE_CLIENT_ID", "cid"}}, Mode::ApiKey, "<n/a>"},
      {{{"AZURE_OPENAI_API_KEY", ""}, {"AZURE_CLIENT_ID", "cid"}, {"AZURE_TENANT_ID", "tid"},
        {"AZURE_FEDERATED_TOKEN_FILE", "/f"}},
       Mode::WorkloadIdentity, nullptr},
      {{{"AZURE_CLIENT_ID", "cid"}, {"AZURE_TENANT_ID", "tid"}}, Mode::ManagedIdentity, nullptr},
      {{{"AZURE_CLIENT_ID", "cid"}, {"AZURE_FEDERATED_TOKEN_FILE", "/f"}}, Mode::ManagedIdentity, nullptr},
      {{{"AZURE_TENANT_ID", "tid"}, {"AZURE_FEDERATED_TOKEN_FILE", "/f"}, {"AZURE_USE_MANAGED_IDENTITY", "True"}},
       std::nullopt, nullptr},
      {{{"AZURE_USE_MANAGED_IDENTITY", "1"}}, Mode::ManagedIdentity, "<system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "true"}}, Mode::ManagedIdentity, "<system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "TRUE"}}, Mode::ManagedIdentity, "<system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "yes"}}, std::nullopt, nullptr},
      {{}, std::nullopt, nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Built inside the loop so that its destructor restores the environment after each row, also
    // on the early continue.
    AzureEnv env(c.env);
    auto made = AzureEntra::from_env();
    if (!c.mode) {
      ASSERT_FALSE(made) << i;
      EXPECT_EQ(made.error().to_string(), "auth strategy 'azure_entra' has no credential configured") << i;
      continue;
    }
    ASSERT_TRUE(made) << i;
    EXPECT_EQ((*made)->mode(), *c.mode) << i;
    EXPECT_EQ((*made)->kind(), "azure_entra");
    EXPECT_EQ((*made)->api_key(), std::nullopt);
    // Workload identity is identified by its tenant and managed identity by its client id. The
    // fixed markers cover the modes that have neither to fingerprint.
    const std::string expected_hash =
        c.tenant_hash ? c.tenant_hash
                      : value_fingerprint(*c.mode == Mode::WorkloadIdentity ? "tid" : "cid");
    EXPECT_EQ((*made)->tenant_hash(), expected_hash) << i;
  }
}

TEST(AzureEntra, MetadataLifetimeRules) {
  struct Case {
    // The raw JSON text of the value, so a JSON string still has its quotes here.
    std::optional<std::string> json;
    std::int64_t seconds;
  };
  // Whole numbers from zero up count, whether bare or quoted, and a plus sign is allowed in the
  // quoted form: "+42" gives 42. The rest falls back to 3600, including 1e2, although it equals
  // 100, and the twenty-digit number, which does not fit in 64 bits. Zero is kept and does not
  // fall back.
  const Case cases[] = {
      {R"("3599")", 3599}, {"120", 120},          {R"("+42")", 42},   {"0", 0},
      {R"("-5")", 3600},   {"-5", 3600},          {"1.5", 3600},      {"null", 3600},
      {std::nullopt, 3600}, {R"("")", 3600},      {R"("12a")", 3600}, {R"("99999999999999999999")", 3600},
      {"true", 3600},      {R"({"s":1})", 3600},  {"1e2", 3600},
  };
  for (const Case& c : cases) {
    // The view points into the case's own string, which lives as long as the array, so nothing
    // dangles during the call.
    const auto got = imds_lifetime(c.json ? std::optional<std::string_view>(*c.json) : std::nullopt);
    EXPECT_EQ(got.count(), c.seconds) << c.json.value_or("<absent>");
  }
}

// Owns a scratch directory for certificates and token files, and removes the test routes when it
// goes. Tests declare it first, so it is destroyed last, after the server and the strategies that
// use those files.
struct Fixture {
  Fixture() {
    // The process id keeps test processes running side by side from sharing, and then deleting,
    // one directory.
    dir = ::testing::TempDir() + "entra-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
  }
  ~Fixture() {
    net::clear_test_routes();
    std::filesystem::remove_all(dir);
  }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is returned. Binary mode keeps bytes and line ends as given, and a second
  // write to the same name replaces the first.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir;
};

Reply json_reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "application/json";
  return r;
}

// Carries no credential header, so whatever a test finds under Authorization or api-key was added
// by the strategy.
net::Request request() {
  net::Request r;
  r.method = "POST";
  r.url = "https://res.openai.azure.com/openai/deployments/d/chat/completions";
  return r;
}

// Matches the name exactly, case included, and returns a marker text when it is absent, so a
// missing header shows up readably in a failed comparison.
std::string header_of(const net::Request& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

TEST(AzureEntra, WorkloadIdentityExchange) {
  Fixture fx;
  // The certificate is issued for the real login host, because the client still connects under
  // that name while the route leads to the local port.
  const auto certs = net::testing::make_test_certificates(fx.dir, {std::string(kEntraLoginHost)});
  FakeHttpServer server(net::testing::TlsFiles{certs.cert_file, certs.key_file});
  net::set_test_routes({{std::string(kEntraLoginHost), server.port()}}, certs.ca_file);
  // A fixed clock makes the expiry exact: it must equal this time plus the lifetime in the reply.
  common::async::ManualClock clock(common::async::SystemTime(std::chrono::seconds(1'700'000'000)));
  const std::string tenant = "tenant-0f1e2d";
  const auto capture = common::log::CaptureSink::install();

  AzureEntra::Config config;
  config.mode = AzureEntra::Mode::WorkloadIdentity;
  config.tenant_id = tenant;
  config.client_id = "client-77";
  // The file ends in a line break, but the assertion in the expected form body does not, so the
  // token has to be trimmed after reading.
  config.token_file = fx.write("token", "eyJfederated.assertion.sig\n");
  const auto auth = std::make_shared<const AzureEntra>(config, clock);

  // The unknown member "x" with its nested value must be skipped without failing the parse.
  server.script({json_reply(200, R"({"token_type":"Bearer","access_token":"entra-tok-1","expires_in":1800,"x":[{}]})")});
  auto minted = run(auth->mint());
  ASSERT_TRUE(minted) << minted.error().to_string();
  EXPECT_EQ(minted->token.get(), "entra-tok-1");
  EXPECT_EQ(minted->expiry, clock.system_now() + 1800s);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The tenant goes into the path and is absent from the form body.
  EXPECT_EQ(requests[0].target, "/" + tenant + "/oauth2/v2.0/token");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  // The body is compared as one string, so the order of fields and their encoding count: each
  // colon of the assertion type becomes %3A and each slash of the scope %2F.
  EXPECT_EQ(requests[0].body,
            "grant_type=client_credentials&client_id=client-77&client_assertion_type=urn%3Aietf%3Aparams%3Aoauth%3A"
            "client-assertion-type%3Ajwt-bearer&client_assertion=eyJfederated.assertion.sig&scope=https%3A%2F%2F"
            "cognitiveservices.azure.com%2F.default");

  // Through the cache: one mint, then the cached token.
  server.script({json_reply(200, R"({"access_token":"entra-tok-2"})")});
  auto first = run(auth->apply(request()));
  auto second = run(auth->apply(request()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(header_of(*first, "Authorization"), "Bearer entra-tok-2");
  EXPECT_EQ(header_of(*second, "Authorization"), "Bearer entra-tok-2");
  // One request came from the direct mint and one from the first apply. The direct mint did not
  // fill the cache, as both applied requests carry the second token.
  EXPECT_EQ(server.request_count(), 2u);
  // No expires_in: an hour.
  ASSERT_TRUE(run(auth->invalidate()));
  // No reply is scripted for this mint. It needs the server to answer once more with a body that
  // has no expires_in.
  auto third = run(auth->mint());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->expiry, clock.system_now() + 3600s);

  for (const auto& event : capture->find("auth.azure_entra.mint.ok")) {
    std::map<std::string, std::string> fields;
    for (const auto& f : event.fields) fields[f.key] = f.value;
    EXPECT_EQ(fields["mode"], "workload");
    EXPECT_EQ(fields["tenant_hash"], value_fingerprint(tenant));
    EXPECT_EQ(fields["auth_strategy_kind"], "azure_entra");
    // Only the presence is checked, since the latency differs from run to run. Using contains
    // matters, as indexing the map would create the missing entry.
    EXPECT_TRUE(fields.contains("latency_ms"));
  }
  EXPECT_FALSE(capture->find("auth.azure_entra.mint.start").empty());
  for (const auto& event : capture->events()) {
    // "entra-tok" is the common start of both minted tokens, so one search covers them.
    for (const char* secret : {"entra-tok", "eyJfederated", "tenant-0f1e2d", "client-77"}) {
      EXPECT_EQ(event.to_string().find(secret), std::string::npos) << event.to_string();
    }
  }
}

TEST(AzureEntra, WorkloadIdentityFailures) {
  Fixture fx;
  const auto certs = net::testing::make_test_certificates(fx.dir, {std::string(kEntraLoginHost)});
  FakeHttpServer server(net::testing::TlsFiles{certs.cert_file, certs.key_file});
  net::set_test_routes({{std::string(kEntraLoginHost), server.port()}}, certs.ca_file);
  struct Case {
    // Besides labelling failures, it serves as the file name when no file is written, which is how
    // "." comes to name the directory.
    const char* name;
    std::optional<std::string> file;  // nothing: a path that does not exist
    std::optional<Reply> reply;       // nothing: no request may be sent
    const char* code;
  };
  // The codes separate the steps: the token file cannot be read as text, it holds only blanks, the
  // service answers with an error status, or a 200 body cannot be used. The blanks include a
  // Unicode space, so trimming ASCII alone would not be enough. A lifetime given as text is
  // refused here, although managed identity accepts it, and a repeated access_token is refused
  // instead of one being picked.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, std::nullopt, "5aed73f6"},
      {".", std::nullopt, std::nullopt, "5aed73f6"},  // the directory itself
      {"not UTF-8", std::string("\xff\xfe"), std::nullopt, "5aed73f6"},
      {"blanks", std::string(" \t\r\n \xE2\x80\x83"), std::nullopt, "78e886ad"},
      {"refused", std::string("a"), json_reply(400, R"({"error":"invalid_client","secret":"s3cr3t"})"), "1598d8ff"},
      {"text lifetime", std::string("a"), json_reply(200, R"({"access_token":"t","expires_in":"60"})"), "5fcde894"},
      {"negative lifetime", std::string("a"), json_reply(200, R"({"access_token":"t","expires_in":-1})"), "5fcde894"},
      {"no token", std::string("a"), json_reply(200, R"({"expires_in":60})"), "5fcde894"},
      {"twice", std::string("a"), json_reply(200, R"({"access_token":"t","access_token":"u"})"), "5fcde894"},
      {"trailing", std::string("a"), json_reply(200, R"({"access_token":"t"} x)"), "5fcde894"},
      {"not JSON", std::string("a"), json_reply(200, "<html>"), "5fcde894"},
  };
  const auto capture = common::log::CaptureSink::install();
  for (const Case& c : cases) {
    AzureEntra::Config config;
    config.mode = AzureEntra::Mode::WorkloadIdentity;
    config.tenant_id = "tenant-secret-id";
    config.client_id = "cid";
    config.token_file = c.file ? fx.write("t", *c.file) : fx.dir + "/" + c.name;
    // Each case gets a new strategy, so no token or failure from an earlier row can affect it.
    const auto auth = std::make_shared<const AzureEntra>(config, common::async::system_clock());
    // The server is shared by all cases, so requests are counted as a difference from this point.
    const std::size_t before = server.request_count();
    if (c.reply) server.script({*c.reply});
    auto refused = run(auth->apply(request()));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().to_string(),
              std::string("auth strategy 'azure_entra' rejected by upstream (fingerprint: ") + c.code + ")")
        << c.name;
    // A bad token file must stop the exchange before anything is sent, and a refused reply must
    // not be retried.
    EXPECT_EQ(server.request_count() - before, c.reply ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(capture->find("auth.azure_entra.mint.error").size(), cases.size());
  for (const auto& event : capture->events()) {
    // The reply's "s3cr3t" is in the list because an error body from the service must not be
    // copied into events. The directory stands for the token file path.
    for (const char* secret : {"tenant-secret-id", "s3cr3t", fx.dir.c_str()}) {
      EXPECT_EQ(event.to_string().find(secret), std::string::npos) << event.to_string();
    }
  }
}

TEST(AzureEntra, ManagedIdentityRequestAndAnswers) {
  FakeHttpServer server;
  // This host is reached over plain HTTP, so the route needs no certificate authority and the
  // server no TLS files.
  net::set_test_routes({{std::string(kAzureImdsHost), server.port()}}, std::nullopt);
  common::async::ManualClock clock(common::async::SystemTime(std::chrono::seconds(1'700'000'000)));
  struct Case {
    std::optional<std::string> client_id;
    Reply reply;
    std::optional<std::int64_t> lifetime;  // nothing: refused
    const char* code;
  };
  // A usable token with an odd lifetime is still accepted for an hour, as with 1.5 or null, while
  // "3599" in quotes counts as 3599. A missing token or one that is not a string is refused, under
  // a different code from a 404 answer.
  const std::vector<Case> cases = {
      {std::string("user-id"), json_reply(200, R"({"access_token":"m1","expires_in":"3599"})"), 3599, ""},
      {std::nullopt, json_reply(200, R"({"access_token":"m2","expires_in":1.5})"), 3600, ""},
      {std::nullopt, json_reply(200, R"({"access_token":"m3","expires_in":null})"), 3600, ""},
      {std::nullopt, json_reply(200, R"({"access_token":"m4","expires_in":120})"), 120, ""},
      {std::nullopt, json_reply(404, "{}"), std::nullopt, "6dbf01d1"},
      {std::nullopt, json_reply(200, R"({"expires_in":120})"), std::nullopt, "04af8148"},
      {std::nullopt, json_reply(200, R"({"access_token":7})"), std::nullopt, "04af8148"},
  };
  for (const Case& c : cases) {
    AzureEntra::Config config;
    config.mode = AzureEntra::Mode::ManagedIdentity;
    config.client_id = c.client_id;
    const auto auth = std::make_shared<const AzureEntra>(config, clock);
    server.script({c.reply});
    const std::size_t before = server.request_count();
    auto minted = run(auth->mint());
    // Exactly one request per mint, so the 404 answer is not retried either.
    ASSERT_EQ(server.request_count(), before + 1);
    const auto recorded = server.requests().back();
    EXPECT_EQ(recorded.method, "GET");
    // Without a client id the parameter is left out entirely and not sent empty.
    EXPECT_EQ(recorded.target,
              "/metadata/identity/oauth2/token?api-version=2018-02-01&resource=https%3A%2F%2Fcognitiveservices.azure."
              "com%2F.default" +
                  (c.client_id ? "&client_id=" + *c.client_id : std::string()));
    EXPECT_EQ(recorded.header("Metadata"), "true");
    if (c.lifetime) {
      ASSERT_TRUE(minted) << minted.error().to_string();
      EXPECT_EQ(minted->expiry, clock.system_now() + std::chrono::seconds(*c.lifetime));
    } else {
      ASSERT_FALSE(minted);
      EXPECT_EQ(minted.error().to_string(),
                std::string("auth strategy 'azure_entra' rejected by upstream (fingerprint: ") + c.code + ")");
    }
  }
}

TEST(AzureEntra, NoResponseAndApiKeyMode) {
  // Nothing answers on this port, so the failure comes from the connection and has its own code,
  // apart from those for a bad status or body.
  net::testing::ClosedPort closed;
  net::set_test_routes({{std::string(kAzureImdsHost), closed.port()}}, std::nullopt);
  AzureEntra::Config managed;
  managed.mode = AzureEntra::Mode::ManagedIdentity;
  auto refused = run(std::make_shared<const AzureEntra>(managed, common::async::system_clock())->mint());
  // Cleared before the first assertion, because a failed ASSERT returns at once and would leave
  // the route in place for later tests.
  net::clear_test_routes();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "auth strategy 'azure_entra' rejected by upstream (fingerprint: c2918aaf)");

  AzureEntra::Config key;
  key.mode = AzureEntra::Mode::ApiKey;
  key.api_key = "azure-key-1";
  const auto auth = std::make_shared<const AzureEntra>(key, common::async::system_clock());
  auto applied = run(auth->apply(request()));
  ASSERT_TRUE(applied);
  // The key is sent as it is in its own header, with no token request and no Bearer prefix.
  EXPECT_EQ(header_of(*applied, "api-key"), "azure-key-1");
  // In this mode there is no cached token to drop, and invalidating still succeeds.
  EXPECT_TRUE(run(auth->invalidate()));
  const auto capture = common::log::CaptureSink::install();
  // There is no token to mint with an API key, so the call is refused, but it still logs a start
  // and an error event like other failed mints.
  auto minted = run(auth->mint());
  ASSERT_FALSE(minted);
  EXPECT_EQ(minted.error().to_string(), "auth strategy 'azure_entra' rejected by upstream (fingerprint: f70f44be)");
  EXPECT_EQ(capture->find("auth.azure_entra.mint.start").size(), 1u);
  EXPECT_EQ(capture->find("auth.azure_entra.mint.error").size(), 1u);

  // The space is enough for refusal, under the same text as control characters. The message gives
  // the length, 7 for this key, and not the key itself.
  key.api_key = "bad key";
  auto bad = run(std::make_shared<const AzureEntra>(key, common::async::system_clock())->apply(request()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "auth strategy 'azure_entra' api_key contains a control character or non-ASCII byte (len=7)");
}

}  // namespace
}  // namespace quorvel::tamrix::deployment

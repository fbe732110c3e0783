/*
 * Checks how a middleware configuration record is built and validated. It starts empty, is filled
 * by with_ and enable_ calls or replaced whole by a preset, and is compared by value. The calls
 * that can fail return a result and leave the earlier section as it was. Presets are reachable by
 * enumerator or by exact name, and both ways must give equal records. check_allowed_origins() is a
 * separate and later check: it refuses some origin lists that with_cors() accepts, so passing one
 * does not mean passing the other.
 */
#include "vorda/middleware/config/middleware_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::vorda {
namespace {

TEST(MiddlewareConfig, DefaultRecordIsThePresetNone) {
  const MiddlewareConfig config;
  // The sections are optionals, so these conditions ask whether a section is present and not what
  // it holds.
  EXPECT_FALSE(config.rate_limit || config.body_limit || config.cors || config.enterprise ||
               config.security_headers);
  EXPECT_FALSE(config.logging);
  EXPECT_EQ(config, MiddlewareConfig::from_preset(Preset::None));
}

// The origins are the input, and the last two members are what the section should hold afterwards.
struct CorsCase {
  const char* what;
  std::vector<std::string> origins;
  std::vector<std::string> listed;
  bool any;
};

// A list holding just "*" turns into the any-origin flag with an empty list. Beside other origins,
// "*" gets no such meaning: it stays in the list as text and the flag stays off.
TEST(MiddlewareConfig, WithCorsListsOriginsOrAdmitsAny) {
  const std::vector<CorsCase> cases = {
      {"the one wildcard", {"*"}, {}, true},
      {"wildcard among origins stays listed", {"*", "https://a.example"}, {"*", "https://a.example"}, false},
      {"origins keep their order", {"https://b.example", "http://a.example:8080"},
       {"https://b.example", "http://a.example:8080"}, false},
      {"no origins", {}, {}, false},
  };
  for (const CorsCase& c : cases) {
    MiddlewareConfig config;
    ASSERT_TRUE(config.with_cors(c.origins)) << c.what;
    ASSERT_TRUE(config.cors) << c.what;
    EXPECT_EQ(config.cors->allowed_origins, c.listed) << c.what;
    EXPECT_EQ(config.cors->allow_any_origin, c.any) << c.what;
    EXPECT_EQ(config.cors->max_age_secs, 3600u) << c.what;
    EXPECT_FALSE(config.cors->allow_credentials) << c.what;
    // Only the named field changes.
    config.cors.reset();
    // With the CORS section removed, the record must equal a default one. This covers the
    // remaining fields without naming them, including ones added later that take part in the
    // comparison.
    EXPECT_EQ(config, MiddlewareConfig{}) << c.what;
  }
}

TEST(MiddlewareConfig, WithCorsTwiceReplacesTheOrigins) {
  MiddlewareConfig config;
  ASSERT_TRUE(config.with_cors({"https://first.example", "https://second.example"}));
  ASSERT_TRUE(config.with_cors({"https://third.example"}));
  EXPECT_EQ(config.cors->allowed_origins, std::vector<std::string>{"https://third.example"});
  // The wildcard also clears the list from the call before it, so the flag and old origins do not
  // end up side by side.
  ASSERT_TRUE(config.with_cors({"*"}));
  EXPECT_TRUE(config.cors->allowed_origins.empty());
  EXPECT_TRUE(config.cors->allow_any_origin);
}

TEST(MiddlewareConfig, WithCorsRefusesAnInvalidOriginAndKeepsTheSection) {
  const std::vector<std::string> refused_origins = {"ftp://files.example", "app.example", "https://", "",
                                                    std::string("http://a\0b", 10)};
  for (const std::string& bad : refused_origins) {
    MiddlewareConfig config;
    ASSERT_TRUE(config.with_cors({"https://kept.example"}));
    const CorsConfig before = *config.cors;
    // A good origin comes before the bad one, so an implementation that stores origins while it is
    // still checking them would change the section and fail the comparison below.
    const auto refused = config.with_cors({"https://fine.example", bad});
    ASSERT_FALSE(refused) << bad;
    // rfind with position 0 tests only whether the message starts with the prefix.
    EXPECT_EQ(refused.error().message.rfind("origin: ", 0), 0u) << refused.error().message;
    EXPECT_EQ(*config.cors, before) << bad;
  }
  MiddlewareConfig fresh;
  EXPECT_FALSE(fresh.with_cors({"gopher://x"}));
  // After a refusal on a record without CORS, no empty section may be left behind, as its presence
  // alone would count as CORS being configured.
  EXPECT_FALSE(fresh.cors);
}

TEST(MiddlewareConfig, WithRateLimitChecksItsBounds) {
  MiddlewareConfig config;
  ASSERT_TRUE(config.with_rate_limit(100));
  // The limit is given per minute, so the window is fixed at 60 seconds.
  EXPECT_EQ(config.rate_limit, (RateLimitConfig{.max_requests = 100, .window_secs = 60}));

  const auto zero = config.with_rate_limit(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message, "rate_limit: max_requests_per_minute must be > 0");
  // The cap is inclusive: 60000001 is refused here, and 60000000, which is 1000000 per second
  // times 60, is accepted below.
  const auto over = config.with_rate_limit(MiddlewareConfig::kMaxRequestsPerMinute + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "rate_limit: 60000001 rpm exceeds 60000000 rpm cap (1000000 rps \u00d7 60); above this is a misconfiguration");
  // Both refused calls must have left the accepted value of 100 in place.
  EXPECT_EQ(config.rate_limit->max_requests, 100u);

  ASSERT_TRUE(config.with_rate_limit(60000000));
  EXPECT_EQ(config.rate_limit->max_requests, 60000000u);
}

TEST(MiddlewareConfig, WithBodyLimitChecksItsBounds) {
  MiddlewareConfig config;
  const auto zero = config.with_body_limit(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message, "body_limit: max_bytes must be > 0");
  // Refusing zero on a new record leaves the limit unset. The second zero below comes after a
  // limit of 1 was stored, and that value has to survive.
  EXPECT_FALSE(config.body_limit);

  ASSERT_TRUE(config.with_body_limit(1));
  EXPECT_EQ(config.body_limit, 1u);
  EXPECT_FALSE(config.with_body_limit(0));
  EXPECT_EQ(config.body_limit, 1u);
  // One byte over 1 GiB, which is 1024 × 1024 × 1024 = 1073741824 bytes. The cap itself is still
  // allowed, as the last call shows.
  const auto over = config.with_body_limit(1073741825);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "body_limit: max_bytes 1073741825 exceeds 1 GiB cap (1073741824)");
  EXPECT_EQ(config.body_limit, 1u);
  ASSERT_TRUE(config.with_body_limit(1073741824));
  EXPECT_EQ(config.body_limit, 1073741824u);
}

TEST(MiddlewareConfig, SwitchesSetTheirFieldOnly) {
  MiddlewareConfig config;
  config.enable_security_headers();
  ASSERT_TRUE(config.security_headers);
  EXPECT_EQ(config.security_headers->x_content_type_options, "nosniff");
  // This is the milder of the two header sets: the strict one used by the Enterprise preset says
  // "DENY" here and has a tighter content policy.
  EXPECT_EQ(config.security_headers->x_frame_options, "SAMEORIGIN");
  EXPECT_EQ(config.security_headers->x_xss_protection, "1; mode=block");
  EXPECT_EQ(config.security_headers->referrer_policy, "strict-origin-when-cross-origin");
  EXPECT_EQ(config.security_headers->content_security_policy, "default-src 'self'");
  EXPECT_FALSE(config.logging);
  config.enable_logging();
  EXPECT_TRUE(config.logging);
  EXPECT_FALSE(config.cors || config.rate_limit || config.body_limit || config.enterprise);
}

TEST(MiddlewareConfig, WithEnterpriseCopiesTheSection) {
  EnterpriseMiddlewareConfig section;
  section.csrf.allowed_origins = {"https://a.example"};
  MiddlewareConfig config;
  config.with_enterprise(section);
  // The origin is added after the section was handed over, so it would show up in the record if
  // that shared storage with the caller's object.
  section.csrf.allowed_origins.push_back("https://b.example");
  ASSERT_TRUE(config.enterprise);
  EXPECT_EQ(config.enterprise->csrf.allowed_origins, std::vector<std::string>{"https://a.example"});
}

// These are the values of a section that nobody has adjusted. Authentication is marked as
// required, while CSRF, audit and metrics start disabled, so a caller has to switch those on. The
// header fields here are partly switches and partly optional texts, unlike the plain
// SecurityHeaders set.
TEST(EnterpriseMiddlewareConfig, DefaultsEnableOnlyHeadersAndTheErrorHandler) {
  const EnterpriseMiddlewareConfig config;
  EXPECT_EQ(config.auth.jwt_secret_env, "JWT_SECRET");
  EXPECT_EQ(config.auth.algorithms, std::vector<std::string>{"HS256"});
  EXPECT_TRUE(config.auth.required);
  EXPECT_FALSE(config.csrf.enabled);
  EXPECT_TRUE(config.csrf.allowed_origins.empty());
  EXPECT_FALSE(config.audit.enabled || config.audit.log_reads || config.audit.log_writes);
  EXPECT_FALSE(config.metrics.enabled);
  EXPECT_EQ(config.metrics.endpoint, "/metrics");
  EXPECT_FALSE(config.metrics.allow_unauthenticated);
  EXPECT_TRUE(config.error_handler.enabled);
  EXPECT_TRUE(config.error_handler.include_request_id);
  EXPECT_FALSE(config.error_handler.include_stack_trace);
  EXPECT_TRUE(config.error_handler.status_overrides.empty());
  const EnterpriseSecurityHeadersConfig& headers = config.security_headers;
  EXPECT_EQ(headers.csp, "default-src 'self'");
  EXPECT_TRUE(headers.hsts);
  // The max-age is in seconds: 365 days × 86400 = 31536000.
  EXPECT_EQ(headers.hsts_max_age, 31536000u);
  EXPECT_TRUE(headers.hsts_include_subdomains);
  EXPECT_FALSE(headers.hsts_preload);
  EXPECT_TRUE(headers.x_content_type_options);
  EXPECT_EQ(headers.x_frame_options, "DENY");
  EXPECT_FALSE(headers.referrer_policy || headers.permissions_policy);
}

// One column of the named enterprise configurations' table.
struct NamedEnterprise {
  const char* what;
  EnterpriseMiddlewareConfig config;
  bool auth_required;
  bool audit_enabled;
  bool audit_log_writes;
  std::optional<std::string> csp;
  std::optional<std::string> x_frame_options;
  bool hsts;
  bool include_stack_trace;
};

// The table columns hold only what differs between the two configurations. The values written out
// in the loop are common to both, so a change to one side alone means adding a column.
TEST(EnterpriseMiddlewareConfig, DevelopmentAndProduction) {
  const std::vector<NamedEnterprise> cases = {
      {"development", EnterpriseMiddlewareConfig::development(), false, false, false, std::nullopt, std::nullopt,
       false, true},
      {"production", EnterpriseMiddlewareConfig::production(), true, true, true,
       "default-src 'none'; script-src 'self'; style-src 'self'", "DENY", true, false},
  };
  for (const NamedEnterprise& c : cases) {
    const EnterpriseMiddlewareConfig& got = c.config;
    EXPECT_EQ(got.auth.jwt_secret_env, "JWT_SECRET") << c.what;
    EXPECT_EQ(got.auth.algorithms, std::vector<std::string>{"HS256"}) << c.what;
    EXPECT_EQ(got.auth.required, c.auth_required) << c.what;
    EXPECT_EQ(got.csrf, CsrfConfig{}) << c.what;
    EXPECT_EQ(got.audit.enabled, c.audit_enabled) << c.what;
    EXPECT_FALSE(got.audit.log_reads) << c.what;
    EXPECT_EQ(got.audit.log_writes, c.audit_log_writes) << c.what;
    EXPECT_EQ(got.metrics, (MetricsConfig{.enabled = true, .endpoint = "/metrics", .allow_unauthenticated = false}))
        << c.what;
    // Development has neither a content policy nor a frame option: the optional is empty, which is
    // not the same as an empty text.
    EXPECT_EQ(got.security_headers.csp, c.csp) << c.what;
    EXPECT_EQ(got.security_headers.x_frame_options, c.x_frame_options) << c.what;
    EXPECT_FALSE(got.security_headers.referrer_policy || got.security_headers.permissions_policy) << c.what;
    EXPECT_EQ(got.security_headers.hsts, c.hsts) << c.what;
    EXPECT_EQ(got.security_headers.hsts_max_age, 31536000u) << c.what;
    EXPECT_TRUE(got.security_headers.hsts_include_subdomains) << c.what;
    EXPECT_FALSE(got.security_headers.hsts_preload) << c.what;
    EXPECT_TRUE(got.security_headers.x_content_type_options) << c.what;
    EXPECT_TRUE(got.error_handler.status_overrides.empty()) << c.what;
    EXPECT_TRUE(got.error_handler.enabled) << c.what;
    EXPECT_TRUE(got.error_handler.include_request_id) << c.what;
    EXPECT_EQ(got.error_handler.include_stack_trace, c.include_stack_trace) << c.what;
  }
}

// One preset with its expected record. An empty optional means that the preset leaves that section
// out, not that the section holds defaults.
struct PresetCase {
  Preset preset;
  std::string name;
  int number;
  std::optional<RateLimitConfig> rate_limit;
  std::optional<std::uint64_t> body_limit;
  std::optional<CorsConfig> cors;
  std::optional<SecurityHeaders> security_headers;
  bool logging;
  std::optional<EnterpriseMiddlewareConfig> enterprise;
};

TEST(MiddlewareConfig, FromPresetBuildsTheWholeRecord) {
  // Closed CORS is a section that is present but lists no origin and does not admit any, so an
  // application has to add its own. It also has a shorter max age than the open one, 600 against
  // 3600 seconds.
  const CorsConfig closed{.allowed_origins = {}, .max_age_secs = 600, .allow_any_origin = false};
  const CorsConfig open{.allowed_origins = {}, .max_age_secs = 3600, .allow_any_origin = true};
  const RateLimitConfig thousand{.max_requests = 1000, .window_secs = 60};
  // The body limits are 2 × 1024 × 1024 = 2097152 bytes for Standard and Saas, and 256 × 1024 =
  // 262144 for Enterprise, which also drops from 1000 to 100 requests per window.
  const std::vector<PresetCase> cases = {
      {Preset::None, "none", 0, {}, {}, {}, {}, false, {}},
      {Preset::Lightweight, "lightweight", 1, {}, {}, open, {}, true, {}},
      {Preset::Standard, "standard", 2, thousand, 2097152, closed, {}, true, {}},
      {Preset::Saas, "saas", 3, thousand, 2097152, closed, SecurityHeaders::standard(), true,
       EnterpriseMiddlewareConfig::development()},
      {Preset::Enterprise, "enterprise", 4, RateLimitConfig{.max_requests = 100, .window_secs = 60}, 262144, closed,
       SecurityHeaders::strict(), true, EnterpriseMiddlewareConfig::production()},
  };
  for (const PresetCase& c : cases) {
    // The numbers are pinned, so reordering the enumerators or inserting one in the middle fails
    // here.
    EXPECT_EQ(static_cast<int>(c.preset), c.number) << c.name;
    EXPECT_EQ(preset_name(c.preset), c.name);
    EXPECT_EQ(parse_preset(c.name), c.preset) << c.name;
    const MiddlewareConfig got = MiddlewareConfig::from_preset(c.preset);
    EXPECT_EQ(got.rate_limit, c.rate_limit) << c.name;
    EXPECT_EQ(got.body_limit, c.body_limit) << c.name;
    EXPECT_EQ(got.cors, c.cors) << c.name;
    EXPECT_EQ(got.security_headers, c.security_headers) << c.name;
    EXPECT_EQ(got.logging, c.logging) << c.name;
    EXPECT_EQ(got.enterprise, c.enterprise) << c.name;
    // The string_view picks the overload that takes a name. Unlike the one for an enumerator it
    // can fail, so its result is checked before it is read.
    const auto by_name = MiddlewareConfig::from_preset(std::string_view(c.name));
    ASSERT_TRUE(by_name) << c.name;
    EXPECT_EQ(*by_name, got) << c.name;
  }
}

// Spells out the strict texts, because the preset table compares against strict() itself and would
// not notice a change inside it.
TEST(MiddlewareConfig, FixedSecurityHeaderSets) {
  const SecurityHeaders strict = SecurityHeaders::strict();
  EXPECT_EQ(strict.x_content_type_options, "nosniff");
  EXPECT_EQ(strict.x_frame_options, "DENY");
  EXPECT_EQ(strict.x_xss_protection, "1; mode=block");
  EXPECT_EQ(strict.referrer_policy, "no-referrer");
  EXPECT_EQ(strict.content_security_policy, "default-src 'none'; script-src 'self'");
  MiddlewareConfig config;
  config.enable_security_headers();
  EXPECT_EQ(config.security_headers, SecurityHeaders::standard());
}

TEST(MiddlewareConfig, PresetNamesMatchExactly) {
  // Names are neither trimmed nor case-folded, so a stray space, a line feed or a capital letter
  // makes them unknown. The refused name is repeated unchanged in the error message.
  for (const char* name : {"Standard", "NONE", " saas", "saas ", "", "enterprise\n", "light weight"}) {
    EXPECT_FALSE(parse_preset(name)) << name;
    const auto refused = MiddlewareConfig::from_preset(std::string_view(name));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message, std::string("unknown preset: ") + name);
  }
  // A value outside the enumerators gives an empty name, and parse_preset() refuses the empty name
  // above, so such a value cannot come back as a preset.
  EXPECT_EQ(preset_name(static_cast<Preset>(9)), "");
}

TEST(MiddlewareConfig, APresetDropsWhatWasConfiguredBefore) {
  MiddlewareConfig config;
  ASSERT_TRUE(config.with_cors({"https://a.example"}));
  ASSERT_TRUE(config.with_body_limit(10));
  config.with_enterprise(EnterpriseMiddlewareConfig::production());
  // The assignment replaces the whole record and merges nothing: the listed origin, the limit of
  // 10 and the enterprise section are gone. To combine a preset with settings of its own, an
  // application must take the preset first.
  config = MiddlewareConfig::from_preset(Preset::Standard);
  ASSERT_TRUE(config.cors);
  EXPECT_TRUE(config.cors->allowed_origins.empty());
  EXPECT_FALSE(config.cors->allow_any_origin);
  EXPECT_EQ(config.body_limit, 2097152u);
  EXPECT_FALSE(config.enterprise);
}

struct OriginCheckCase {
  const char* what;
  CorsConfig cors;
  std::optional<std::string> refused;  // the origin the error carries
};

TEST(CheckAllowedOrigins, RefusesWhatALayerCannotServe) {
  // Of the control bytes tried here, line feed, NUL and delete are refused, while tab and bytes
  // above ASCII pass. A "*" inside a list is refused as well. When any origin is admitted the list
  // is not looked at, so even a bad entry in it does no harm.
  const std::vector<OriginCheckCase> cases = {
      {"empty list", CorsConfig{}, std::nullopt},
      {"plain origins", CorsConfig{.allowed_origins = {"https://a.example", "http://b.example:81"}}, std::nullopt},
      {"tab and non-ASCII pass", CorsConfig{.allowed_origins = {"https://a\t.example", "https://\xC3\xA9.example"}},
       std::nullopt},
      {"line feed in the second", CorsConfig{.allowed_origins = {"https://a.example", "https://b.example\n"}},
       "https://b.example\n"},
      {"delete byte", CorsConfig{.allowed_origins = {"https://a\x7F"}}, "https://a\x7F"},
      {"nul byte", CorsConfig{.allowed_origins = {std::string("https://a\0", 10)}}, std::string("https://a\0", 10)},
      {"wildcard inside a list", CorsConfig{.allowed_origins = {"https://a.example", "*"}}, "*"},
      {"any origin reads no list",
       CorsConfig{.allowed_origins = {"*", "bad\r\n"}, .max_age_secs = 1, .allow_any_origin = true}, std::nullopt},
  };
  for (const OriginCheckCase& c : cases) {
    const auto checked = check_allowed_origins(c.cors);
    if (!c.refused) {
      // The streamed part is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().to_string();
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    // The error carries the first unusable origin unchanged, with its control bytes, and not the
    // whole list.
    EXPECT_EQ(checked.error().origin(), *c.refused) << c.what;
    EXPECT_EQ(checked.error().to_string(), "invalid CORS origin: " + *c.refused) << c.what;
  }
}

// Shows the gap between the two steps: with_cors() stores the mixed list without complaint, and
// only the later check turns it down. A lone "*" passes, because it became the flag and left the
// list empty.
TEST(CheckAllowedOrigins, WithCorsOutputOfAWildcardListIsRefusedByTheCheck) {
  MiddlewareConfig config;
  ASSERT_TRUE(config.with_cors({"*", "https://a.example"}));
  const auto checked = check_allowed_origins(*config.cors);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().to_string(), "invalid CORS origin: *");
  ASSERT_TRUE(config.with_cors({"*"}));
  EXPECT_TRUE(check_allowed_origins(*config.cors));
}

}  // namespace
}  // namespace quorvel::vorda

/*
 * Checks how two configurations become lists of HTTP headers: a fixed set of five, and an
 * enterprise set whose entries can be switched on separately. The enterprise set is tested both as
 * a raw list and as the pairs left once their values were checked, where a refused value costs
 * only its own header and leaves a warning in the captured log. The last tests merge both sets as
 * a client would receive them, with enterprise values replacing fixed ones of the same name. Lists
 * are compared whole, so order counts as much as content.
 */
#include "vorda/middleware/config/security_headers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace quorvel::vorda {
namespace {

using common::log::CaptureSink;

// Must equal the logged message, since the captured log is searched with it. If the wording
// changes, the tests that count warnings fail, while the test that expects no warning would still
// pass.
constexpr std::string_view kSkipped = "security header value is not a valid HTTP header value; skipping this header";

TEST(SecurityHeaderPairs, AllFiveInFieldOrder) {
  const net::Headers standard = {
      {"x-content-type-options", "nosniff"},
      {"x-frame-options", "SAMEORIGIN"},
      {"x-xss-protection", "1; mode=block"},
      {"referrer-policy", "strict-origin-when-cross-origin"},
      {"content-security-policy", "default-src 'self'"},
  };
  EXPECT_EQ(security_header_pairs(SecurityHeaders::standard()), standard);
  const net::Headers strict = {
      {"x-content-type-options", "nosniff"},
      {"x-frame-options", "DENY"},
      {"x-xss-protection", "1; mode=block"},
      {"referrer-policy", "no-referrer"},
      {"content-security-policy", "default-src 'none'; script-src 'self'"},
  };
  EXPECT_EQ(security_header_pairs(SecurityHeaders::strict()), strict);
}

// A default configuration already yields four headers, so those four are switched off here; the
// referrer and permissions policies start out unset. The subdomain flag of HSTS keeps its default
// of true, which is why a case that only turns HSTS on still gets the includeSubDomains suffix.
EnterpriseSecurityHeadersConfig nothing_configured() {
  EnterpriseSecurityHeadersConfig config;
  config.csp.reset();
  config.hsts = false;
  config.x_content_type_options = false;
  config.x_frame_options.reset();
  return config;
}

struct ListCase {
  const char* what;
  EnterpriseSecurityHeadersConfig config;
  net::Headers expected;
};

TEST(EnterpriseHeaderList, OrderAndHstsDirectives) {
  // The four default headers stay on, so adding preload and the two optional policies gives all
  // six.
  EnterpriseSecurityHeadersConfig everything;
  everything.hsts_preload = true;
  everything.referrer_policy = "no-referrer";
  everything.permissions_policy = "camera=()";
  // Preload does not depend on the subdomain flag: with that flag off, the value is the age
  // followed directly by preload.
  EnterpriseSecurityHeadersConfig preload_only = nothing_configured();
  preload_only.hsts = true;
  preload_only.hsts_include_subdomains = false;
  preload_only.hsts_preload = true;
  EnterpriseSecurityHeadersConfig zero_age = nothing_configured();
  zero_age.hsts = true;
  zero_age.hsts_max_age = 0;
  // Copied from zero_age, so HSTS is already on and only the age and the suffix change.
  EnterpriseSecurityHeadersConfig bare_hsts = zero_age;
  // The largest unsigned 64-bit value; a signed or narrower conversion on the way to the text
  // would change its digits.
  bare_hsts.hsts_max_age = 18446744073709551615u;
  bare_hsts.hsts_include_subdomains = false;
  // The preload flag only extends an HSTS header and creates none, so this case expects an empty
  // list.
  EnterpriseSecurityHeadersConfig preload_without_hsts = nothing_configured();
  preload_without_hsts.hsts_preload = true;
  EnterpriseSecurityHeadersConfig custom_csp;
  custom_csp.csp = "default-src https:";

  const std::vector<ListCase> cases = {
      {"defaults",
       {},
       {{"content-security-policy", "default-src 'self'"},
        {"strict-transport-security", "max-age=31536000; includeSubDomains"},
        {"x-content-type-options", "nosniff"},
        {"x-frame-options", "DENY"}}},
      {"all six",
       everything,
       {{"content-security-policy", "default-src 'self'"},
        {"strict-transport-security", "max-age=31536000; includeSubDomains; preload"},
        {"x-content-type-options", "nosniff"},
        {"x-frame-options", "DENY"},
        {"referrer-policy", "no-referrer"},
        {"permissions-policy", "camera=()"}}},
      {"preload without subdomains", preload_only, {{"strict-transport-security", "max-age=31536000; preload"}}},
      {"max-age 0 keeps its suffix", zero_age, {{"strict-transport-security", "max-age=0; includeSubDomains"}}},
      {"largest max-age, no suffix", bare_hsts, {{"strict-transport-security", "max-age=18446744073709551615"}}},
      {"preload needs hsts", preload_without_hsts, {}},
      {"nothing configured", nothing_configured(), {}},
      {"a given csp is sent verbatim",
       custom_csp,
       {{"content-security-policy", "default-src https:"},
        {"strict-transport-security", "max-age=31536000; includeSubDomains"},
        {"x-content-type-options", "nosniff"},
        {"x-frame-options", "DENY"}}},
  };
  for (const ListCase& c : cases) {
    // The values in this table are all valid, so the raw list and the checked pairs must be
    // identical.
    EXPECT_EQ(enterprise_header_list(c.config), c.expected) << c.what;
    EXPECT_EQ(enterprise_security_header_pairs(c.config), c.expected) << c.what;
  }
}

TEST(EnterpriseSecurityHeaderPairs, DropsInvalidValuesWithAWarning) {
  auto capture = CaptureSink::install();
  EnterpriseSecurityHeadersConfig config;
  // A line feed inside a value would end the header line and let the rest be read as a new header,
  // so the whole header is dropped and not cut short.
  config.csp = "default-src 'self'\nscript-src *";
  // DEL is refused like the lower control bytes, although it sits above the printable ASCII range.
  config.referrer_policy = "no-referrer\x7F";
  config.permissions_policy = "geolocation=()";
  const net::Headers expected = {
      {"strict-transport-security", "max-age=31536000; includeSubDomains"},
      {"x-content-type-options", "nosniff"},
      {"x-frame-options", "DENY"},
      {"permissions-policy", "geolocation=()"},
  };
  EXPECT_EQ(enterprise_security_header_pairs(config), expected);

  const auto warned = capture->find(kSkipped);
  // Stops the test on a wrong count, because the loop below uses the same index into the two
  // expected names. The warnings come in header order, so the content security policy is first.
  ASSERT_EQ(warned.size(), 2u);
  const std::vector<std::string> names = {"content-security-policy", "referrer-policy"};
  for (std::size_t i = 0; i < warned.size(); ++i) {
    EXPECT_EQ(warned[i].level, common::log::Level::Warn);
    EXPECT_EQ(warned[i].target, "quorvel_vorda::middleware::enterprise");
    // Guards the two field lookups below, which index without a check of their own.
    ASSERT_EQ(warned[i].fields.size(), 2u);
    EXPECT_EQ(warned[i].fields[0].key, "header");
    EXPECT_EQ(warned[i].fields[0].value, names[i]);
    EXPECT_EQ(warned[i].fields[1].key, "error");
    EXPECT_FALSE(warned[i].fields[1].value.empty());
    // The rejected value itself is not echoed into the log.
    EXPECT_EQ(warned[i].to_string().find("script-src *"), std::string::npos);
  }
}

TEST(EnterpriseSecurityHeaderPairs, AcceptsTabAndNonAsciiSilently) {
  auto capture = CaptureSink::install();
  EnterpriseSecurityHeadersConfig config = nothing_configured();
  // The escapes are the UTF-8 bytes of an accented e. A hex escape takes every hex digit that
  // follows it, so it matters that each one here is followed by a backslash, a t or a dot.
  config.csp = "default-src 'self' https://\xC3\xA9t\xC3\xA9.example";
  config.x_frame_options = "SAMEORIGIN\t";
  const net::Headers expected = {
      {"content-security-policy", "default-src 'self' https://\xC3\xA9t\xC3\xA9.example"},
      {"x-frame-options", "SAMEORIGIN\t"},
  };
  EXPECT_EQ(enterprise_security_header_pairs(config), expected);
  EXPECT_TRUE(capture->find(kSkipped).empty());
}

// What a client receives when the stack layers the enterprise pairs outside
// the fixed ones: an enterprise value replaces the fixed value of the same
// header, other headers are added.
net::Headers as_sent(const MiddlewareConfig& config) {
  net::Headers sent;
  // Removes entries of the same name before adding the new one, so the pair applied last wins and
  // a name occurs once. Names are compared byte for byte, which works because both sets use
  // lower-case names.
  auto apply = [&](const net::Headers& pairs) {
    for (const net::Header& pair : pairs) {
      std::erase_if(sent, [&](const net::Header& h) { return h.name == pair.name; });
      sent.push_back(pair);
    }
  };
  // The fixed pairs must go first: applied in the other order, they would replace the enterprise
  // values.
  if (config.security_headers) apply(security_header_pairs(*config.security_headers));
  if (config.enterprise) apply(enterprise_security_header_pairs(config.enterprise->security_headers));
  // Replacing a header moves it to the end, so the result is sorted by name to let the expected
  // lists be written alphabetically.
  std::sort(sent.begin(), sent.end(), [](const net::Header& a, const net::Header& b) { return a.name < b.name; });
  return sent;
}

TEST(EnterpriseSecurityHeaderPairs, PresetsSendTheirHeaders) {
  // These presets yield no header from either set, so the merged result is empty.
  for (Preset none : {Preset::None, Preset::Lightweight, Preset::Standard}) {
    EXPECT_TRUE(as_sent(MiddlewareConfig::from_preset(none)).empty()) << preset_name(none);
  }
  const net::Headers saas = {
      {"content-security-policy", "default-src 'self'"},
      {"referrer-policy", "strict-origin-when-cross-origin"},
      {"x-content-type-options", "nosniff"},
      {"x-frame-options", "SAMEORIGIN"},
      {"x-xss-protection", "1; mode=block"},
  };
  EXPECT_EQ(as_sent(MiddlewareConfig::from_preset(Preset::Saas)), saas);
  // The merge shows in this list: x-xss-protection can only come from the fixed set,
  // strict-transport-security only from the enterprise one, and the content security policy is the
  // enterprise text with its style-src part.
  const net::Headers enterprise = {
      {"content-security-policy", "default-src 'none'; script-src 'self'; style-src 'self'"},
      {"referrer-policy", "no-referrer"},
      {"strict-transport-security", "max-age=31536000; includeSubDomains"},
      {"x-content-type-options", "nosniff"},
      {"x-frame-options", "DENY"},
      {"x-xss-protection", "1; mode=block"},
  };
  EXPECT_EQ(as_sent(MiddlewareConfig::from_preset(Preset::Enterprise)), enterprise);
}

TEST(EnterpriseSecurityHeaderPairs, AnInvalidEnterpriseCspLeavesTheFixedOne) {
  auto capture = CaptureSink::install();
  MiddlewareConfig config = MiddlewareConfig::from_preset(Preset::Enterprise);
  // A single trailing line feed is enough to have the value refused.
  config.enterprise->security_headers.csp = "default-src 'none'\n";
  const net::Headers sent = as_sent(config);
  const auto csp = std::find_if(sent.begin(), sent.end(),
                                [](const net::Header& h) { return h.name == "content-security-policy"; });
  ASSERT_NE(csp, sent.end());
  // This is the strict fixed policy, without the style-src part of the enterprise preset. The
  // refused pair never reaches the merge, so nothing erases the fixed entry.
  EXPECT_EQ(csp->value, "default-src 'none'; script-src 'self'");
  // The same six names as the untouched preset: only the source of one value changed.
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_EQ(capture->find(kSkipped).size(), 1u);
}

}  // namespace
}  // namespace quorvel::vorda

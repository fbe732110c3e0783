#include "auth/api_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "common/log.hpp"

namespace quorvel::auth {
namespace {

namespace log = common::log;

using Outcome = std::variant<ApiKeyIdentity, ApiKeyRejection>;

const ApiKeyRejection kMissing{401, "missing API key", "MISSING_API_KEY"};
const ApiKeyRejection kForbidden{403, "Forbidden", "INVALID_API_KEY"};

ApiKeyConfig make_config(std::optional<std::string> query_param = "api_key") {
  const std::vector<std::string> keys = {"first-secret-key", "a+b c", "short"};
  return ApiKeyConfig(keys, "X-API-Key", std::move(query_param));
}

TEST(ApiKeyConfig, ChecksDigestsOfEveryConfiguredKey) {
  const ApiKeyConfig config = make_config();
  EXPECT_TRUE(config.is_valid_key("first-secret-key"));
  EXPECT_TRUE(config.is_valid_key("short"));  // a later digest still matches
  EXPECT_FALSE(config.is_valid_key("first-secret-ke"));
  EXPECT_FALSE(config.is_valid_key(""));
  EXPECT_FALSE(ApiKeyConfig(std::vector<std::string>{}).is_valid_key(""));
  EXPECT_EQ(ApiKeyConfig(std::vector<std::string>{}).header_name(), "X-API-Key");
}

struct RequestCase {
  const char* what;
  std::vector<HeaderField> headers;
  std::string uri;
  Outcome expected;
};

TEST(CheckApiKey, HeaderThenQueryParameter) {
  const ApiKeyConfig config = make_config();
  const std::vector<RequestCase> cases = {
      {"no key anywhere", {}, "/v1/run", kMissing},
      {"header, any case", {{"x-api-KEY", "first-secret-key"}}, "/", ApiKeyIdentity{"first-se"}},
      {"wrong header key", {{"X-API-Key", "nope"}}, "/", kForbidden},
      {"short key is its own prefix", {{"X-API-Key", "short"}}, "/", ApiKeyIdentity{"short"}},
      {"header wins even when wrong", {{"X-API-Key", "nope"}}, "/?api_key=short", kForbidden},
      {"non-visible header falls through", {{"X-API-Key", "sh\xC3\xA9rt"}}, "/?api_key=short",
       ApiKeyIdentity{"short"}},
      {"non-visible header without query", {{"X-API-Key", "bad\x01"}}, "/", kMissing},
      {"query decoded before hashing", {}, "/?api_key=a%2Bb+c", ApiKeyIdentity{"a+b c"}},
      {"plain plus is a space", {}, "/?api_key=a+b+c", kForbidden},
      {"first occurrence wins", {}, "/?api_key=short&api_key=nope", ApiKeyIdentity{"short"}},
      {"first occurrence wins when wrong", {}, "/?api_key=nope&api_key=short", kForbidden},
      {"encoded zero is no key", {}, "/?api_key=short%00", kMissing},
      {"other header ignored", {{"Authorization", "short"}}, "/", kMissing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_api_key(config, c.headers, c.uri), c.expected) << c.what;
  }
  // Without a configured query parameter the URI is never read.
  EXPECT_EQ(check_api_key(make_config(std::nullopt), {}, "/?api_key=short"), Outcome(kMissing));
}

TEST(CheckApiKey, RejectionLogNeverCarriesTheKey) {
  auto capture = log::CaptureSink::install();
  const ApiKeyConfig config = make_config();
  const std::vector<HeaderField> headers = {{"X-API-Key", "leaked-candidate"}};
  EXPECT_EQ(check_api_key(config, headers, "/"), Outcome(kForbidden));
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].message, "API key validation failed");
  EXPECT_EQ(events[0].to_string().find("leaked"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::auth

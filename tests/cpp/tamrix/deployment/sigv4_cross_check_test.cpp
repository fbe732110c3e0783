// The signer against botocore's SigV4Auth (sigv4_peer.py, Debian's
// python3-botocore): the same Bedrock requests, keys and clock must give
// the same added headers, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "support/temp_dir.hpp"
#include "tamrix/deployment/sigv4_peer_support.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/deployment/auth/aws_sigv4.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using llm::testing::run;

using testing::json_text;

struct Case {
  const char* method;
  const char* url;
  net::Headers headers;
  const char* body;
  const char* region;
  std::optional<std::string> token;
  std::int64_t unix_time;
};

TEST(SigV4CrossCheck, AgreesWithBotocore) {
  const char* key = "AKIAIOSFODNN7EXAMPLE";
  const char* secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::vector<Case> cases = {
      {"POST", "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-5-sonnet-20240620-v1:0/invoke",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
       R"({"anthropic_version":"bedrock-2023-05-31","max_tokens":64,"messages":[{"role":"user","content":"hi"}]})",
       "us-east-1", std::nullopt, 1735600000},
      {"POST",
       "https://bedrock-runtime.eu-central-1.amazonaws.com/model/amazon.titan-embed-text-v2:0/invoke-with-response-stream",
       {{"Content-Type", "application/json"}, {"X-Amzn-Bedrock-Accept", "application/json"}},
       R"({"inputText":"a \"quoted\" text"})", "eu-central-1", std::string("FQoGZXIvYXdzEXAMPLE//token=="), 1700000001},
      {"GET", "https://bedrock.us-west-2.amazonaws.com/foundation-models?byProvider=anthropic&byOutputModality=TEXT",
       {{"User-Agent", "quorvel/1"}}, "", "us-west-2", std::nullopt, 1600000000},
      {"POST", "https://bedrock-runtime.ap-northeast-1.amazonaws.com/model/meta.llama3-8b-instruct-v1:0/converse",
       {{"content-type", "application/json"}, {"X-Custom", "  spaced   out  "}}, R"({"messages":[]})",
       "ap-northeast-1", std::string("session"), 1893456000},
  };

  quorvel::testing::TempDir dir;
  const std::string input = dir.path() + "/cases.json";
  std::vector<std::string> ours;
  {
    std::ofstream out(input);
    out << "[";
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      out << (i ? "," : "") << "{\"method\":" << json_text(c.method) << ",\"url\":" << json_text(c.url)
          << ",\"body\":" << json_text(c.body) << ",\"key\":" << json_text(key) << ",\"secret\":" << json_text(secret)
          << ",\"region\":" << json_text(c.region) << ",\"service\":\"bedrock\",\"time\":" << c.unix_time;
      if (c.token) out << ",\"token\":" << json_text(*c.token);
      out << ",\"headers\":[";
      for (std::size_t h = 0; h < c.headers.size(); ++h) {
        out << (h ? "," : "") << "[" << json_text(c.headers[h].name) << "," << json_text(c.headers[h].value) << "]";
      }
      out << "]}";

      common::async::ManualClock clock{common::async::SystemTime(std::chrono::seconds(c.unix_time))};
      auto auth = AwsSigV4Auth::make(c.region, AwsCredentials(key, secret, c.token), clock);
      ASSERT_TRUE(auth) << c.url;
      net::Request request;
      request.method = c.method;
      request.url = c.url;
      request.headers = c.headers;
      if (*c.body) request.body = net::BytesBody{c.body, ""};
      auto signed_request = run((*auth)->apply(std::move(request)));
      ASSERT_TRUE(signed_request) << c.url;
      std::vector<net::Header> added(signed_request->headers.begin() + static_cast<std::ptrdiff_t>(c.headers.size()),
                                     signed_request->headers.end());
      std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      std::string text;
      for (const auto& h : added) text += h.name + ": " + h.value + "\n";
      ours.push_back(text);
    }
    out << "]";
  }

  const std::string theirs = testing::run_sigv4_peer(input);
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::size_t at = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::size_t end = theirs.find("\n\n", at);
    ASSERT_NE(end, std::string::npos) << theirs;
    EXPECT_EQ(ours[i], theirs.substr(at, end + 1 - at)) << cases[i].url;
    at = end + 2;
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment

// A fuzz target for parse_deployment_uri and deployment_from_selector:
// whatever the text, each either builds a deployment whose endpoint passes
// the guard, or refuses with one of its kinds, and no text it gives holds
// the keys and tokens the run set. A name that fails its pattern shows only
// as its fingerprint. In the test suite it runs a fixed corpus and seeded
// random inputs; for long runs under the sanitizers build it with
// libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_FROM_ENV_LIBFUZZER -Isrc
//     tests/cpp/tamrix/deployment/from_env_fuzz_test.cpp build/src/tamrix/libquorvel_tamrix.a ...
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/deployment/from_env.hpp"

namespace quorvel::tamrix::deployment {
namespace {

// Names and values the run sets before it parses anything. check_outcome scans for the value only
// where the name contains KEY or TOKEN, or is exactly K. The region and model id are ordinary
// settings that a URL or message may show.
constexpr const char* kSecrets[][2] = {
    {"GROQ_API_KEY", "gsk-fuzz-secret-1"},       {"OPENAI_API_KEY", "sk-fuzz-secret-2"},
    {"AWS_BEARER_TOKEN_BEDROCK", "ABSK-fuzz-3"}, {"K", "compat-fuzz-secret-4"},
    {"AZURE_OPENAI_API_KEY", "azure-fuzz-5"},    {"AWS_REGION", "us-east-1"},
    {"BEDROCK_MODEL_ID", "anthropic.claude-x"},  {"MISTRAL_API_KEY", "mistral-fuzz-6"},
};

// The third argument of setenv is 1, so a value already in the environment is replaced and the
// scan looks for the values really in use.
[[maybe_unused]] void set_environment() {
  for (const auto& [name, value] : kSecrets) ::setenv(name, value, 1);
}

// What is wrong with one outcome, or an empty text.
template <class R>
std::string check_outcome(std::string_view input, const R& r, bool selector) {
  // Holds the base URL after a build and the message after a refusal, so the one leak scan at the
  // end covers both outcomes.
  std::string text;
  if (r) {
    text = r->endpoint.base_url.serialize();
    // These two presets are local runners, so their endpoints are not put to the guard. Every
    // other preset's base URL must pass it again in serialized form.
    const bool local = r->preset == "ollama" || r->preset == "docker_model_runner";
    if (!local && !ssrf_check_url(text)) return "built an endpoint the guard refuses: " + text;
    if (r->grammar == nullptr) return "built without a grammar";
  } else {
    text = r.error().to_string();
    if (text.empty()) return "an empty message";
    // Only the selector may refuse a preset name. Both parsers share this function, so the
    // selector flag tells which one gave the result.
    if (r.error().kind() == FromEnvError::Kind::InvalidPresetName) {
      if (!selector) return "the URI parser reported a preset name";
      if (text.find(value_fingerprint(input)) == std::string::npos &&
          text.find(value_fingerprint("vertex_claude")) == std::string::npos) {
        return "a preset-name refusal without the name's fingerprint: " + text;
      }
    }
  }
  // Reached after a build and after a refusal alike. AWS_REGION is skipped, since its us-east-1 is
  // a normal part of a Bedrock URL and would be reported as a leak.
  for (const auto& [name, value] : kSecrets) {
    if (std::string_view(name).find("KEY") == std::string_view::npos &&
        std::string_view(name).find("TOKEN") == std::string_view::npos && std::string_view(name) != "K") {
      continue;
    }
    // The report names the variable and leaves out the text, so a failure does not print the value
    // again.
    if (text.find(value) != std::string::npos) return std::string("the text holds ") + name + "'s value";
  }
  return {};
}

// Gives the same text to both parsers and returns the first complaint, or an empty string. If the
// URI parser's outcome is bad, the selector is not tried for that input.
std::string check_input(std::string_view input) {
  if (auto bad = check_outcome(input, parse_deployment_uri(input), false); !bad.empty()) return bad;
  return check_outcome(input, deployment_from_selector(input), true);
}

}  // namespace
}  // namespace quorvel::tamrix::deployment

#ifdef QUORVEL_FROM_ENV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A function-local static is initialized once, on the first call, so the variables are set
  // before the first input is parsed and not again for later ones.
  static const bool once = (quorvel::tamrix::deployment::set_environment(), true);
  (void)once;
  // The fuzzer's buffer has no terminating zero, so the view takes its length from size. Zero
  // bytes inside the input are kept.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // libFuzzer reports an abort as a crash and saves the input that caused it.
  if (!quorvel::tamrix::deployment::check_input(input).empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "tamrix/deployment/fuzz_support.hpp"

namespace quorvel::tamrix::deployment {
namespace {

// Joins fragments of the grammar, so that many inputs get past the scheme check. Purely random
// bytes would nearly all stop there.
std::string random_text(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "groq",
      "azure_openai",
      "vertex_maas",
      "vertex-anthropic",
      "vertex_endpoint",
      "bedrock_claude",
      "bedrock_titan",
      "openai_compatible",
      "://",
      "/",
      "?",
      "&",
      "=",
      "api_key_env",
      "K",
      "my_key",
      "us-east-1",
      "us-central1",
      "eu",
      "my-proj-1",
      "1234567890",
      "12ab",
      "myres",
      "gpt4o",
      "127.0.0.1",
      "metadata.google.internal",
      "http://",
      "_from_env",
      "openai",
      "ollama",
      "docker",
      "lm_studio",
      "A",
      "\xff",
      "\xC3\xA9",
      " ",
      "..",
      "%2e",
      "[::1]",
      "llm.example.com",
      "v1",
      "x=1",
  };
  return testing::random_pieces(rng, kPieces, 9, 6);
}

class FromEnvFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : kSecrets) {
      // The old value is copied into saved_ before setenv runs, because setenv may invalidate the
      // pointer getenv returned.
      if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
      ::setenv(name, value, 1);
    }
    // The construction events are not under test here.
    capture_ = common::log::CaptureSink::install();
  }
  void TearDown() override {
    // Every name is unset first, then the saved ones are put back. A variable that was absent
    // before the test is therefore absent again, not left empty.
    for (const auto& [name, value] : kSecrets) {
      (void)value;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Holds only the variables that already existed when SetUp ran.
  std::vector<std::pair<std::string, std::string> > saved_;
  std::shared_ptr<common::log::CaptureSink> capture_;
};

TEST_F(FromEnvFuzz, CorpusAndRandomInputsAreHandledSoundly) {
  // Edge cases for both parsers. The name pattern allows one letter and up to 31 more characters,
  // so 32 z's fit and 33 do not. The groq text with a zero byte passes its length, 10, since
  // construction from a plain literal would stop at that byte.
  const std::string corpus[] = {
      "",
      "://",
      ":///",
      "groq://",
      "groq://a",
      "azure_openai:///",
      "azure_openai://a/b/c",
      "vertex_maas://a/b/c",
      "vertex_endpoint:////",
      "bedrock_claude://us-east-1/m",
      "bedrock_claude://us-east-1//",
      "openai_compatible://",
      "openai_compatible://h/v1?",
      "openai_compatible://h/v1?api_key_env=K",
      "openai_compatible://h/v1?&&&=&",
      "openai_compatible://[::1]/v1?api_key_env=K",
      "openai_compatible://h:99999/v1?api_key_env=K",
      "openai_compatible://h/%zz?api_key_env=K",
      "openai_compatible://a@b/?api_key_env=K",
      std::string("groq://a\0b", 10),
      std::string(5000, 'a'),
      "vertex-claude",
      "vertex_anthropic",
      "openai_from_env",
      "_from_env",
      "a_from_env",
      "from_env",
      std::string(32, 'z'),
      std::string(33, 'z'),
      "docker_model_runner",
  };
  // EXPECT lets the remaining corpus entries run after a failure. The printed input is cut to 200
  // bytes because one entry is 5000 long.
  for (const auto& input : corpus) EXPECT_EQ(check_input(input), "") << input.substr(0, 200);
  // The fixed seed gives the same generator sequence on each run, so a failure can be repeated.
  std::mt19937 rng(23543);
  for (int i = 0; i < 20000; ++i) {
    std::string input = random_text(rng);
    testing::maybe_mutate(input, rng);
    ASSERT_EQ(check_input(input), "") << input;
    // Empties the captured events at i = 0, 1000, 2000 and so on, so they do not pile up over all
    // 20000 inputs.
    if (i % 1000 == 0) capture_->clear();
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
#endif

// A fuzz target for the endpoint guard and the identifier and model
// grammars: whatever the text, the URL check refuses it with one of its
// messages or passes a URL whose scheme, host and text obey the rules; the
// parsing guards agree with it; every grammar either refuses with a text
// that shows only a length and a fingerprint (or its own name) or resolves
// to an id that passes the caller-model pattern. In the test suite it runs
// a fixed corpus and seeded random inputs; for long runs under the
// sanitizers build it with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_GUARD_GRAMMAR_LIBFUZZER -Isrc
//     tests/cpp/tamrix/deployment/guard_grammar_fuzz_test.cpp src/tamrix/llm/deployment/endpoint_guard.cpp
//     src/tamrix/llm/deployment/model_grammar.cpp src/tamrix/llm/deployment/identifier_grammars.cpp
//     src/common/regex/constant_pattern.cpp ... build/src/tamrix/libquorvel_tamrix.a ...
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "net/address_guard.hpp"
#include "net/url.hpp"
#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/deployment/identifier_grammars.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"

namespace quorvel::tamrix::deployment {
namespace {

constexpr std::array<std::string_view, 17> kGrammarNames = {
    "openai_chat",    "anthropic_messages", "google_generate_content", "cohere_generate", "mistral_chat",
    "ollama_native",  "huggingface_inference", "vertex_endpoint",     "azure_openai",    "bedrock_claude",
    "bedrock_llama",  "bedrock_titan",      "bedrock_mistral",         "bedrock_cohere",  "vertex_gemini",
    "vertex_claude",  "vertex_maas",
};

bool known_refusal(std::string_view message) {
  return message == "URL points to cloud metadata endpoint" || message == "URL has no host" ||
         message == "URL points to private network" || message.starts_with("invalid URL: ") ||
         (message.starts_with("unsupported URL scheme '") &&
          message.ends_with("': only http and https are allowed"));
}

// What is wrong with how the guard handles `input`, or an empty text.
std::string check_guard(std::string_view input) {
  const auto checked = ssrf_check_url(input);
  const auto parsed = guard_and_parse_endpoint(input);
  if (checked) {
    if (!parsed) return "the parsing guard refused what the check passed";
    const std::string lowered = common::to_lower(input);
    for (const std::string_view p : {"metadata.google.", "100.100.100.200", "metadata.internal", "[::ffff:a9fe"}) {
      if (lowered.find(p) != std::string::npos) return "a metadata pattern passed";
    }
    if (parsed->scheme != "http" && parsed->scheme != "https") return "another scheme passed";
    if (host_is_private(parsed->host)) return "a private host passed";
    if (auto address = net::host_address(parsed->host); address && net::is_blocked_address(*address, false)) {
      return "a blocked address passed";
    }
  } else {
    if (!known_refusal(checked.error())) return "an unknown refusal: " + checked.error();
    if (parsed) return "the parsing guard passed what the check refused";
    if (parsed.error() != ssrf_error_kind(checked.error())) return "the parsing guard's kind differs";
    if (parsed.error() == EndpointErrorKind::Loopback || parsed.error() == EndpointErrorKind::LinkLocal) {
      return "the URL check named a loopback or link-local kind";
    }
  }
  const auto loopback = ssrf_guard_endpoint(input);
  if (loopback) {
    const std::string& host = loopback->host;
    if (!(host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1")) {
      return "the loopback guard passed another host: " + host;
    }
  } else if (checked && loopback.error() != EndpointErrorKind::Loopback) {
    return "the loopback guard refused a public URL with another kind";
  }
  return {};
}

// What is wrong with how the grammars and identifier checks handle `input`.
std::string check_grammars(std::string_view input) {
  const std::string length = std::to_string(input.size());
  const std::string fingerprint = value_fingerprint(input);
  const bool pattern = matches_caller_model_pattern(input);
  for (const std::string_view name : kGrammarNames) {
    const auto grammar = model_grammar(name);
    if (grammar == nullptr || grammar->name() != name) return "a grammar is missing";
    auto resolved = grammar->resolve(input);
    if (resolved) {
      if (!pattern) return "a grammar resolved an id that fails the pattern";
      if (!matches_caller_model_pattern(resolved->model)) return "a grammar resolved to a bad id";
      continue;
    }
    const std::string text = resolved.error().to_string();
    if (text != "caller_model failed validation (length " + length + ", fingerprint " + fingerprint + ")" &&
        text != "caller_model is not valid for grammar '" + std::string(name) + "'") {
      return "a grammar refused with another text: " + text;
    }
    if (!pattern && resolved.error().kind() != ModelGrammarError::Kind::InvalidCallerModel) {
      return "a bad id was refused as not valid for the grammar";
    }
  }
  for (auto check : {check_azure_resource, check_azure_deployment_id, check_gcp_project, check_vertex_endpoint_id}) {
    auto result = check(input);
    if (!result && !result.error().to_string().ends_with("(fingerprint: " + fingerprint + ")")) {
      return "an identifier refusal without the fingerprint";
    }
  }
  for (auto check : {vertex_region_check, bedrock_region_check}) {
    auto result = check(input);
    if (!result && result.error().to_string() != "region not in allowlist: " + std::string(input)) {
      return "a region refusal with another text";
    }
  }
  return {};
}

}  // namespace
}  // namespace quorvel::tamrix::deployment

#ifdef QUORVEL_GUARD_GRAMMAR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!quorvel::tamrix::deployment::check_guard(input).empty()) std::abort();
  if (!quorvel::tamrix::deployment::check_grammars(input).empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "tamrix/deployment/fuzz_support.hpp"

namespace quorvel::tamrix::deployment {
namespace {

std::string random_text(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "http://", "https://", "HTTPS://", "ftp://", "localhost", "127.0.0.1", "[::1]", "[::ffff:a9fe:a9fe]", "0x7f.1",
      "metadata.google.internal", "100.100.100.200", "169.254.169.254", "%6c", ":11434", "/v1", "?api_key_env=K",
      "#", "@", "..", "/", "anthropic.", "claude-opus-4-8", "-maas", "meta/", "publishers/", "gemini-", ".", "-",
      "eu", "us-east-1", "\xC3\xA9", "\xff", " ", "\t", "[", "]", "::", "2130706433",
  };
  return testing::random_pieces(rng, kPieces, 8, 5);
}

TEST(GuardGrammarFuzz, CorpusAndRandomInputsAreHandledSoundly) {
  const std::string corpus[] = {
      "", "http://", "https:///v1", "http://[", "http://[::1", "http://%00/", "http://a b/", "http://\xff/",
      "http://h:99999/", "http://h:-1/", "http://user@/", "http://[v1.x]/", "//api.example/", std::string(5000, 'h'),
      "http://" + std::string(3000, '1') + "/", "http://" + std::string(200, '.') + "/", std::string(256, 'm'),
      std::string(257, 'm'), "a/../b", "..", "meta/", "publishers/", std::string("a\0b", 3), "http://0x/",
      "http://1.2.3.4.5/", "http://[::ffff:127.0.0.1]/", "http://[64:ff9b::7f00:1]/",
  };
  for (const auto& input : corpus) {
    EXPECT_EQ(check_guard(input), "") << input.substr(0, 200);
    EXPECT_EQ(check_grammars(input), "") << input.substr(0, 200);
  }
  std::mt19937 rng(4109);
  for (int i = 0; i < 30000; ++i) {
    std::string input = random_text(rng);
    testing::maybe_mutate(input, rng);
    ASSERT_EQ(check_guard(input), "") << input;
    ASSERT_EQ(check_grammars(input), "") << input;
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
#endif

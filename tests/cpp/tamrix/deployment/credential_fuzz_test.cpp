// A fuzz target for the credential readers and the event-stream frame
// reader: whatever the bytes, a Google credential file ends in a source or
// one of its typed refusals that quotes nothing but a canonical type text
// and no secret; a subject token and a token answer are read or refused
// without a crash; the frame reader gives texts or one of its messages. In
// the test suite it runs seeded mutations of well-formed files; for long
// runs under the sanitizers build it with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_CREDENTIAL_LIBFUZZER -Isrc
//     tests/cpp/tamrix/deployment/credential_fuzz_test.cpp src/tamrix/llm/deployment/auth/gcp_credentials.cpp
//     src/tamrix/llm/deployment/auth/gcp_workload_identity.cpp src/tamrix/llm/deployment/auth/token_request.cpp
//     src/tamrix/llm/deployment/bedrock_event_stream.cpp src/core/value/json_*.cpp ... build/src/.../lib*.a ...
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/auth/gcp_workload_identity.hpp"
#include "tamrix/llm/deployment/auth/token_request.hpp"
#include "tamrix/llm/deployment/bedrock_event_stream.hpp"

namespace quorvel::tamrix::deployment {
namespace {

// Texts of the well-formed seeds that no refusal may show.
constexpr std::array<std::string_view, 5> kSecrets = {"PEM-SECRET-KEY", "CLIENT-SECRET", "REFRESH-SECRET",
                                                      "/run/token", "sts.test"};

bool is_refusal(std::string_view message) {
  return message == "auth strategy 'gcp_adc' has no credential configured" ||
         message == "auth strategy 'gcp_oauth' has no credential configured" ||
         message == "auth strategy 'gcp_authorized_user' has no credential configured" ||
         message == "auth strategy 'gcp_workload_identity' has no credential configured" ||
         message ==
             "auth strategy 'gcp_workload_identity' unsupported configuration: executable credential source not "
             "supported";
}

bool is_shown_type(std::string_view message) {
  constexpr std::string_view kHead = "unsupported GCP credential type '";
  constexpr std::string_view kTail = "' for strategy 'gcp_adc'";
  if (!message.starts_with(kHead) || !message.ends_with(kTail)) return false;
  const std::string_view shown = message.substr(kHead.size(), message.size() - kHead.size() - kTail.size());
  if (shown.starts_with("<non-canonical:")) {
    if (shown.size() != 24 || !shown.ends_with(">")) return false;
    for (const char c : shown.substr(15, 8)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  }
  bool canonical = !shown.empty() && shown.size() <= 64;
  for (const char c : shown) canonical = canonical && ((c >= 'a' && c <= 'z') || c == '_');
  return canonical;
}

// What is wrong with how the readers handle `input`, or an empty text.
std::string check_credential_text(std::string_view input) {
  if (auto built = gcp_token_source_from_json(input)) {
    const auto kind = (*built)->kind();
    if (kind != "gcp_oauth" && kind != "gcp_authorized_user" && kind != "gcp_workload_identity") {
      return "a source of another kind";
    }
  } else {
    const std::string message = built.error().to_string();
    for (const auto secret : kSecrets) {
      if (message.find(secret) != std::string::npos) return "a secret in: " + message;
    }
    if (!is_refusal(message) && !is_shown_type(message)) return "an unknown refusal: " + message;
  }
  for (const SubjectTokenFormat& format : {SubjectTokenFormat(SubjectTokenText{}), SubjectTokenFormat(SubjectTokenJson{})}) {
    auto token = parse_subject_token(input, format);
    if (token && token->get().empty()) return "an empty subject token";
    if (!token && !token.error().to_string().starts_with("auth strategy 'gcp_workload_identity' rejected by upstream")) {
      return "a subject-token refusal of another form";
    }
  }
  for (const ExpiresIn rule : {ExpiresIn::Raw, ExpiresIn::OptionalOrNull, ExpiresIn::Optional, ExpiresIn::Required}) {
    auto answer = read_token_answer(input, rule);
    if (answer && rule == ExpiresIn::Required && !answer->expires_in) return "a required lifetime let through";
  }
  auto frames = parse_bedrock_event_stream(input);
  if (!frames && !frames.error().starts_with("bedrock event-stream: ")) return "a frame error of another form";
  return "";
}

}  // namespace
}  // namespace quorvel::tamrix::deployment

#ifdef QUORVEL_CREDENTIAL_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!quorvel::tamrix::deployment::check_credential_text(input).empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace quorvel::tamrix::deployment {
namespace {

const std::vector<std::string>& seeds() {
  static const std::vector<std::string> kSeeds = {
      R"({"type":"service_account","client_email":"sa@p.iam","private_key":"PEM-SECRET-KEY","private_key_id":"k"})",
      R"({"type":"authorized_user","client_id":"cid","client_secret":"CLIENT-SECRET","refresh_token":"REFRESH-SECRET"})",
      R"({"type":"external_account","audience":"aud","subject_token_type":"urn:jwt","token_url":"https://sts.test/t",)"
      R"("credential_source":{"file":"/run/token"}})",
      R"({"type":"external_account","audience":"a","subject_token_type":"t","token_url":"https://sts.test/t",)"
      R"("service_account_impersonation_url":"i","credential_source":{"url":"u","headers":{"a":"b","c":"d"},)"
      R"("format":{"type":"json","subject_token_field_name":"tok"}}})",
      R"({"type":"\u0073ervice_account","client_email":"\ud83d\ude00","private_key":"PEM-SECRET-KEY"})",
      R"({"access_token":"tok","expires_in":3600,"token_type":"Bearer"})",
      std::string(4096, '[') + std::string(4096, ']'),
      R"({"type":"service_account","client_email":"e","private_key":"PEM-SECRET-KEY","x":)" +
          std::string(2000, '[') + std::string(2000, ']') + "}",
      // One event-stream frame: total 16 + headers 0 + payload {"bytes":"aGk="}.
      std::string("\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00", 12) + R"({"bytes":"aGk="})" +
          std::string("\x00\x00\x00\x00", 4),
  };
  return kSeeds;
}

TEST(CredentialFuzz, HostileFilesAnswersAndFrames) {
  for (const auto& seed : seeds()) ASSERT_EQ(check_credential_text(seed), "") << seed.substr(0, 200);
  static const char kAlphabet[] = "{}[]\":,\\ \t\n0123456789-+.eEtrufalsn_abcxyz\x00\xff\xc3\xa9\xed\xa0\x80";
  const std::string alphabet(kAlphabet, sizeof(kAlphabet) - 1);
  std::mt19937 rng(20260131);
  std::size_t built = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text = seeds()[static_cast<std::size_t>(round) % seeds().size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          text.erase(at, 1 + rng() % 8);
          break;
        default:
          text.insert(at, text.substr(rng() % text.size(), rng() % 16));
          break;
      }
    }
    ASSERT_EQ(check_credential_text(text), "") << text.substr(0, 400);
    if (gcp_token_source_from_json(text)) ++built;
  }
  EXPECT_GT(built, 0u);  // the mutations leave some files whole
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
#endif

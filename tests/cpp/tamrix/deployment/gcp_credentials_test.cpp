// Google credential files: the type dispatch and its error texts, the
// three records' required members, the strict JSON rules (duplicates,
// wrong types, trailing text, unknown members skipped), Application
// Default Credentials from the environment. Hostile files are fuzzed in
// credential_fuzz_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/auth/gcp_token_sources.hpp"
#include "tamrix/llm/deployment/auth/gcp_workload_identity.hpp"
#include "tamrix/llm/deployment/auth/token_request.hpp"

namespace quorvel::tamrix::deployment {
namespace {

// These constants hold the whole text an error must render, so a change in its wording fails the
// tables. kNoAdc is expected when the file can't be read or its type can't be taken from it; the
// next three name the strategy that the type had already chosen.
constexpr const char* kNoAdc = "auth strategy 'gcp_adc' has no credential configured";
constexpr const char* kNoOauth = "auth strategy 'gcp_oauth' has no credential configured";
constexpr const char* kNoUser = "auth strategy 'gcp_authorized_user' has no credential configured";
constexpr const char* kNoWif = "auth strategy 'gcp_workload_identity' has no credential configured";
constexpr const char* kExecutable =
    "auth strategy 'gcp_workload_identity' unsupported configuration: executable credential source not supported";

// The private key here is no PEM text, yet the cases expect a source to be built: the key is not
// parsed at dispatch.
const std::string kServiceAccount =
    R"({"type":"service_account","client_email":"sa@p.iam","private_key":"PEM-SECRET-KEY","private_key_id":"kid1"})";
const std::string kAuthorizedUser =
    R"({"type":"authorized_user","client_id":"cid","client_secret":"CLIENT-SECRET","refresh_token":"REFRESH-SECRET"})";
// Nothing in the tests creates /run/token, so building this source must succeed without the
// subject token file.
const std::string kExternal =
    R"({"type":"external_account","audience":"aud","subject_token_type":"urn:jwt","token_url":"https://sts.test/token",)"
    R"("credential_source":{"file":"/run/token"}})";

// Feeds each text to gcp_token_source_from_json and checks one of three outcomes: a kind means a
// source is built, an error text means that exact message, and neither means a refusal whose
// message starts with the non-canonical marker.
TEST(GcpCredentialFiles, DispatchAndRecordErrors) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string_view> kind;  // the built source's kind
    const char* error;                     // when nothing is built
  };
  // Trailing-text cases start from a valid record, so what follows it alone must cause the
  // refusal. A canonical unknown type such as custom_account is echoed in the message, while a
  // non-canonical one shows as a fingerprint; the 65-byte type is plain lower-case letters, so its
  // length must be what disqualifies it. In the records, an empty text passes, but a required
  // member that is null, numeric or repeated does not.
  const std::vector<Case> cases = {
      {"service account", kServiceAccount, "gcp_oauth", nullptr},
      {"authorized user", kAuthorizedUser, "gcp_authorized_user", nullptr},
      {"external account", kExternal, "gcp_workload_identity", nullptr},
      {"unknown members skipped",
       R"({"extra":[{"a":[1,{"b":null}]}],"type":"service_account","client_email":"e","private_key":"k","x":{}})",
       "gcp_oauth", nullptr},
      {"empty texts count as present", R"({"type":"service_account","client_email":"","private_key":""})",
       "gcp_oauth", nullptr},
      {"whitespace after", kServiceAccount + " \t\r\n", "gcp_oauth", nullptr},
      {"no type", R"({"client_email":"e"})", std::nullopt, kNoAdc},
      {"null type", R"({"type":null})", std::nullopt, kNoAdc},
      {"numeric type", R"({"type":7})", std::nullopt, kNoAdc},
      {"type twice", R"({"type":"service_account","type":"service_account"})", std::nullopt, kNoAdc},
      {"text after the object", kServiceAccount + " x", std::nullopt, kNoAdc},
      {"two objects", kServiceAccount + "{}", std::nullopt, kNoAdc},
      {"an array", R"(["service_account"])", std::nullopt, kNoAdc},
      {"not JSON", "type=service_account", std::nullopt, kNoAdc},
      {"empty", "", std::nullopt, kNoAdc},
      {"hyphen", R"({"type":"service-account"})", std::nullopt,
       "unsupported GCP credential type '<non-canonical:49023e9e>' for strategy 'gcp_adc'"},
      {"canonical but unknown", R"({"type":"custom_account"})", std::nullopt,
       "unsupported GCP credential type 'custom_account' for strategy 'gcp_adc'"},
      {"empty type", R"({"type":""})", std::nullopt,
       "unsupported GCP credential type '<non-canonical:84222325>' for strategy 'gcp_adc'"},
      {"capitals", R"({"type":"Service_Account"})", std::nullopt, nullptr},  // non-canonical, checked below
      {"65 bytes", R"({"type":")" + std::string(65, 'a') + R"("})", std::nullopt, nullptr},
      {"no private key", R"({"type":"service_account","client_email":"e"})", std::nullopt, kNoOauth},
      {"null private key", R"({"type":"service_account","client_email":"e","private_key":null})", std::nullopt,
       kNoOauth},
      {"numeric email", R"({"type":"service_account","client_email":1,"private_key":"k"})", std::nullopt, kNoOauth},
      {"key twice", R"({"type":"service_account","client_email":"e","private_key":"k","private_key":"k"})",
       std::nullopt, kNoOauth},
      {"no refresh token", R"({"type":"authorized_user","client_id":"c","client_secret":"s"})", std::nullopt,
       kNoUser},
      {"numeric secret", R"({"type":"authorized_user","client_id":"c","client_secret":5,"refresh_token":"r"})",
       std::nullopt, kNoUser},
      {"no token_url", R"({"type":"external_account","audience":"a","subject_token_type":"t",)"
                       R"("credential_source":{"file":"/f"}})",
       std::nullopt, kNoWif},
      {"empty credential source", R"({"type":"external_account","audience":"a","subject_token_type":"t",)"
                                  R"("token_url":"u","credential_source":{}})",
       std::nullopt, kNoWif},
      {"source not an object", R"({"type":"external_account","audience":"a","subject_token_type":"t",)"
                               R"("token_url":"u","credential_source":"file"})",
       std::nullopt, kNoWif},
      {"header not text", R"({"type":"external_account","audience":"a","subject_token_type":"t",)"
                          R"("token_url":"u","credential_source":{"url":"u","headers":{"h":1}}})",
       std::nullopt, kNoWif},
      {"executable beside a file", R"({"type":"external_account","audience":"a","subject_token_type":"t",)"
                                   R"("token_url":"u","credential_source":{"file":"/f","executable":{}}})",
       std::nullopt, kExecutable},
      {"null executable", R"({"type":"external_account","audience":"a","subject_token_type":"t",)"
                          R"("token_url":"u","credential_source":{"file":"/f","executable":null}})",
       "gcp_workload_identity", nullptr},
  };
  for (const Case& c : cases) {
    auto built = gcp_token_source_from_json(c.text);
    if (c.kind) {
      ASSERT_TRUE(built) << c.name << ": " << built.error().to_string();
      EXPECT_EQ((*built)->kind(), *c.kind) << c.name;
      EXPECT_EQ((*built)->api_key(), std::nullopt) << c.name;
      continue;
    }
    ASSERT_FALSE(built) << c.name;
    const std::string message = built.error().to_string();
    if (c.error) {
      EXPECT_EQ(message, c.error) << c.name;
    } else {
      EXPECT_TRUE(message.starts_with("unsupported GCP credential type '<non-canonical:")) << c.name << ": " << message;
    }
  }
}

// from_json is called directly with no type member: the type serves the dispatch, and the record
// must not require it.
TEST(GcpCredentialFiles, ServiceAccountKeyDefaults) {
  auto key = ServiceAccountKey::from_json(R"({"client_email":"sa@x","private_key":"-----BEGIN"})");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->token_uri, kGoogleTokenUri);
  EXPECT_EQ(key->private_key_id, std::nullopt);
  EXPECT_EQ(key->private_key.get(), "-----BEGIN");
  // A null private_key_id counts as absent, unlike a null private_key, which the dispatch table
  // expects to be refused.
  auto given = ServiceAccountKey::from_json(
      R"({"client_email":"sa@x","private_key":"k","token_uri":"https://t.test/tok","private_key_id":null})");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->token_uri, "https://t.test/tok");
  EXPECT_EQ(given->private_key_id, std::nullopt);
  EXPECT_EQ(kGoogleTokenUri.substr(0, 8), "https://");
  EXPECT_TRUE(kGoogleTokenUri.ends_with("/token"));
  EXPECT_TRUE(kCloudPlatformScope.ends_with("/auth/cloud-platform"));
}

// Environment and file for one scope.
class AdcEnv {
 public:
  // Copies the old value into saved_ before changing the variable, since the pointer from getenv
  // may not survive setenv. No value unsets the variable, while an empty string sets it to empty.
  // The environment belongs to the whole process, so instances must not overlap except nested.
  explicit AdcEnv(std::optional<std::string> value) {
    if (const char* old = std::getenv("GOOGLE_APPLICATION_CREDENTIALS")) saved_ = old;
    if (value) {
      ::setenv("GOOGLE_APPLICATION_CREDENTIALS", value->c_str(), 1);
    } else {
      ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
    }
  }
  // Puts back the former state, unset included, so that an unset variable does not come back as an
  // empty one.
  ~AdcEnv() {
    if (saved_) {
      ::setenv("GOOGLE_APPLICATION_CREDENTIALS", saved_->c_str(), 1);
    } else {
      ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Points the variable at different files and checks what gcp_adc_token_source builds. Unset and
// empty both lead to the metadata source, but a path that can't be read is an error and does not
// fall back to it.
TEST(GcpCredentialFiles, ApplicationDefaultCredentials) {
  const std::string dir = ::testing::TempDir() + "gcp-adc-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // The stream is a temporary, closed at the end of its statement, so the text is written out
  // before the path is returned.
  const auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string_view> kind;
    const char* error;
  };
  // The write calls run while the table is built, so the files exist before the loop. In
  // latin1.json the byte 0xE9 opens a three-byte UTF-8 sequence but a quote follows, so the text
  // is not valid UTF-8; kNoAdc, rather than an unsupported-type message, shows that it is refused
  // before its type is considered.
  const std::vector<Case> cases = {
      {std::nullopt, "gcp_metadata", nullptr},
      {std::string(), "gcp_metadata", nullptr},
      {write("sa.json", kServiceAccount), "gcp_oauth", nullptr},
      {write("user.json", kAuthorizedUser), "gcp_authorized_user", nullptr},
      {dir + "/missing.json", std::nullopt, kNoAdc},
      {dir, std::nullopt, kNoAdc},
      {write("latin1.json", "{\"type\":\"\xe9\"}"), std::nullopt, kNoAdc},
      {write("custom.json", R"({"type":"custom_account"})"), std::nullopt,
       "unsupported GCP credential type 'custom_account' for strategy 'gcp_adc'"},
  };
  for (const Case& c : cases) {
    // Lives for one turn of the loop, so the variable is restored before the next case sets it.
    AdcEnv env(c.env);
    auto built = gcp_adc_token_source();
    if (c.kind) {
      ASSERT_TRUE(built) << c.env.value_or("<unset>");
      EXPECT_EQ((*built)->kind(), *c.kind);
    } else {
      ASSERT_FALSE(built) << c.env.value_or("<unset>");
      EXPECT_EQ(built.error().to_string(), c.error);
      // The folder name is part of each path that fails here, so finding it would mean the message
      // gave the path away.
      EXPECT_EQ(built.error().to_string().find(dir), std::string::npos);
    }
  }
  std::filesystem::remove_all(dir);
}

// A file whose reported size is wrong (the kernel's files report 0) is
// still read whole.
TEST(GcpCredentialFiles, SecretFilesAreReadWhole) {
  // Name: opens this file and VmRSS: comes further down, so finding both shows that reading went
  // past the start.
  auto status = read_utf8_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->get().find("Name:"), std::string::npos);
  EXPECT_NE(status->get().find("VmRSS:"), std::string::npos);
  EXPECT_FALSE(read_utf8_file("/nonexistent/credentials.json"));
}

// A refusal names the kind of the failure, never the path; an endless
// device stops at the cap instead of reading on.
TEST(GcpCredentialFiles, RefusalsNameTheirKind) {
  // The last path is 19 bytes: 17 for /proc/self/status, a NUL and an x. Cut at the NUL it would
  // name a readable file, so the refusal shows that the full string is checked.
  // /proc/self/status/x uses a file as a folder, which differs from a name that isn't there.
  const std::pair<std::string, std::string_view> cases[] = {
      {"/nonexistent/credentials.json", "entity not found"},
      {"/proc/self/status/x", "not a directory"},
      {"/proc", "is a directory"},
      {"/dev/zero", "file too large"},
      {std::string("/proc/self/status\0x", 19), "invalid input parameter"},
  };
  for (const auto& [path, kind] : cases) {
    auto text = read_utf8_file_reporting(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error(), kind) << path;
  }
  EXPECT_TRUE(read_utf8_file_reporting("/proc/self/status"));
}

}  // namespace
}  // namespace quorvel::tamrix::deployment

// Helpers of the trust project tests: plain file access, a small envelope,
// the authority key a created project persisted, and captured texts.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/record_reader.hpp"
#include "zavov_odade/project/trust_project.hpp"

namespace quorvel::zavov_odade::project_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

inline ConstraintEnvelope small_envelope() {
  ConstraintEnvelope envelope;
  envelope.operational.blocked_actions = {"deploy"};
  envelope.data_access.blocked_patterns = {"*.key"};
  return envelope;
}

// The authority key as the created project left it for an operator.
inline ovex::VerifyingKey authority_key_of(const fs::path& dir) {
  auto bytes = ovex::records::decode_hex_digest(read_text(dir / "keys" / "authority.pub"));
  EXPECT_TRUE(bytes);
  return *ovex::VerifyingKey::from_bytes(*bytes);
}

inline AuthorityKeySource authority_of(const fs::path& dir) { return AuthorityKeySource::key(authority_key_of(dir)); }

// A variable no test sets: "no authority key".
inline AuthorityKeySource no_authority() { return AuthorityKeySource::variable("QUORVEL_TEST_NEVER_SET_AUTHORITY"); }

inline TrustProject created(const fs::path& dir, std::optional<ConstraintEnvelope> envelope = std::nullopt) {
  auto project = TrustProject::create(dir, "proj", "ana", std::move(envelope));
  EXPECT_TRUE(project) << project.error().message();
  return std::move(project).value();
}

inline std::string error_of(const auto& result) {
  EXPECT_FALSE(result);
  return result ? std::string() : result.error().message();
}

// Messages of captured events at or above `level`, with their fields.
inline std::vector<common::log::Event> events_of(const common::log::CaptureSink& sink, common::log::Level level) {
  std::vector<common::log::Event> out;
  for (const auto& e : sink.events()) {
    if (e.level >= level && e.target == kProjectLogTarget) out.push_back(e);
  }
  return out;
}

inline std::string field_of(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<no field>";
}

}  // namespace quorvel::zavov_odade::project_test

#include "zavov_odade/verification_bundle.hpp"

#include "common/hash.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

Result<std::string, TrustDirectoryError> VerificationBundle::serialize() const { return record_file_text(*this); }

Result<std::string, TrustDirectoryError> VerificationBundle::compute_hash(const JsonValue& genesis, std::span<const JsonValue> anchors,
                                             std::span<const JsonValue> decisions,
                                             std::span<const JsonValue> milestones) {
  std::string text;
  text.reserve(1024);
  text += '[';
  auto put = [&](const JsonValue& v) -> Result<void, TrustDirectoryError> {
    if (text.size() > 1) text += ',';
    if (auto w = ovex::canonical::write_utf8_json(v, text); !w) return Err(writer_error(w.error()));
    return {};
  };
  QV_TRY(put(genesis));
  for (const auto* list : {&anchors, &decisions, &milestones}) {
    for (const JsonValue& v : *list) QV_TRY(put(v));
  }
  text += ']';
  return common::sha256_hex(text);
}

Result<void, TrustDirectoryError> VerificationBundle::verify() const {
  QV_TRY_ASSIGN(std::string computed, compute_hash(genesis, anchors, decisions, milestones));
  if (computed == bundle_hash) return {};
  return Err(TrustDirectoryError(
      TrustDirectoryError::BundleIntegrity{"bundle hash mismatch: expected " + bundle_hash + ", computed " + computed}));
}

}  // namespace quorvel::zavov_odade

// The verification bundle: a self-contained JSON document holding a
// project's manifest, its genesis record and every exported anchor,
// decision and milestone, with a hash over them, so that a third party can
// check the records without the directory.
//
// Bundle hash: SHA-256, as 64 lowercase hexadecimal digits, of one array
// (the genesis value, then the anchors, the decisions and the milestones,
// in order) written without whitespace, keys in byte order at every depth,
// strings raw in UTF-8 with the record file form's escapes. Untyped values
// keep their keys in byte order, so the member order of the files they came
// from does not matter.
//
// A plain value; pure functions, any thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ovex/records/spellings.hpp"
#include "zavov_odade/manifest.hpp"

namespace quorvel::zavov_odade {

using ovex::records::ConfidentialityLevel;

struct VerificationBundle {
  ProjectManifest manifest;
  JsonValue genesis;
  std::vector<JsonValue> anchors;
  std::vector<JsonValue> decisions;  // those at or below confidentiality_level
  std::vector<JsonValue> milestones;
  std::string public_key;   // 64 lowercase hexadecimal digits
  std::string bundle_hash;  // 64 lowercase hexadecimal digits
  UtcDateTime created_at;
  ConfidentialityLevel confidentiality_level = ConfidentialityLevel::Public;

  // The record file form (the manifest nested at its depth), or
  // Serialization when a text is not UTF-8.
  Result<std::string, TrustDirectoryError> serialize() const;

  // The bundle hash of these records (header), or Serialization for a
  // value the writer refuses (a text that is not UTF-8, nesting past 256
  // levels), which values read from JSON never are.
  static Result<std::string, TrustDirectoryError> compute_hash(const JsonValue& genesis, std::span<const JsonValue> anchors,
                                  std::span<const JsonValue> decisions, std::span<const JsonValue> milestones);

  // Recomputes the hash from the bundle's own records and compares it with
  // `bundle_hash` byte for byte (letter case counts): BundleIntegrity
  // "bundle hash mismatch: expected <stored>, computed <recomputed>" when
  // they differ.
  Result<void, TrustDirectoryError> verify() const;

  friend bool operator==(const VerificationBundle&, const VerificationBundle&) = default;
};

constexpr auto record_fields(std::type_identity<VerificationBundle>) {
  using R = VerificationBundle;
  using ovex::records::field;
  return ovex::records::record_table(
      "VerificationBundle", field("manifest", &R::manifest), field("genesis", &R::genesis),
      field("anchors", &R::anchors), field("decisions", &R::decisions), field("milestones", &R::milestones),
      field("public_key", &R::public_key), field("bundle_hash", &R::bundle_hash), field("created_at", &R::created_at),
      field("confidentiality_level", &R::confidentiality_level));
}

}  // namespace quorvel::zavov_odade

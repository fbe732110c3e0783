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
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovex/records/spellings.hpp"
#include "zavov_odade/locking.hpp"
#include "zavov_odade/manifest.hpp"

namespace quorvel::zavov_odade {

using ovex::records::ConfidentialityLevel;
struct TrustProject;

// The "*.json" files of a folder (the text after the last "." exactly
// "json"), sorted by name byte by byte, each read without following a
// link and parsed as one JSON value. A folder that is missing or not a
// directory gives none; Io when it cannot be listed; the first read or
// parse failure (Io, Serialization) fails the whole read.
Result<std::vector<JsonValue>, TrustDirectoryError> read_json_records(const TrustPath& folder);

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

  // The project's bundle at `level`: genesis from `chains/genesis.json`,
  // else `genesis.json`, else null; the anchors and milestones
  // (read_json_records); the decisions whose `confidentiality` is at or
  // below `level` (each file must read as a DecisionRecord, Serialization
  // otherwise); the hash over them, the operational public key, now. No
  // lock is taken: the bundle shows the files as they are read. Io or
  // Serialization from the first failing file.
  static Result<VerificationBundle, TrustDirectoryError> create(const TrustProject& project,
                                                                ConfidentialityLevel level);

  // A bundle from its JSON text (the record file form), or Serialization.
  static Result<VerificationBundle, TrustDirectoryError> from_json(std::string_view text);

  // A standalone page: the escaped project name as title and in a
  // metadata list (author, counts, public key), a status box and the
  // escaped JSON text. Its script hashes a hidden, escaped copy of the
  // exact hashed text with Web Crypto and checks that it holds the
  // displayed records: "Bundle integrity verified (SHA-256 match)", "Bundle
  // integrity FAILED: hash mismatch (expected <h>, got <h'>)" or
  // "Verification error: <message>". Serialization as serialize().
  Result<std::string, TrustDirectoryError> to_html() const;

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

// ModelArtifact: one trained model on disk, behind an 8-byte header. All
// integers little-endian, floats IEEE binary64 little-endian, L the byte
// length of algorithm_name:
//
//   offset  size        content
//   0       4           "QMLF"
//   4       4           format version (written 1; 0 and 1 are read)
//   8       8           L
//   16      L           algorithm_name, UTF-8
//   16+L    4           version
//   20+L    8           n_samples
//   28+L    8           n_features
//   36+L    8           fit_time_secs
//   44+L    1 or 9      n_iterations: presence byte 0/1, then the value
//   then    1 or 9+8n   feature_importances: presence, count n, n floats
//   then    1 or 9+...  feature_names: presence, count n, per name a length and the bytes
//   then    8+m         model_bytes: length m and the bytes
//
// Bytes after model_bytes are ignored. The smallest file (empty name, no
// optionals, no model bytes) is 55 bytes.
//
// save(path): refuses what load would refuse (a name that is not UTF-8 as
// Serialization, an encoding above the size limit as InvalidInput), then
// writes the encoding through write_file_durably (durable_file.hpp) with a
// temporary named ".tmp" + 6 random letters or digits. Readers see the old
// whole file or the new whole file. Errors: Io with the system's message (a
// failed rename: "failed to persist temporary file: " + message).
//
// load(path, expected): checks in order, each before reading further:
//   the file's size (Io when it cannot be had);
//   above 268,435,456 bytes: InvalidInput "model artifact too large: {n} bytes (max 268435456)";
//   below 8: InvalidInput "model artifact too small: missing header";
//   magic: InvalidInput "invalid model artifact: bad magic bytes (expected QMLF)";
//   format version: InvalidInput "unsupported model artifact version {v} (max supported: 1)";
//   the body: Serialization for a body that ends early, a presence byte other
//     than 0 or 1, text that is not UTF-8; every length and count is checked
//     against the bytes that remain before anything is allocated;
//   expected name differing byte for byte: InvalidInput "expected algorithm
//     '{expected}', got '{found}'".
//
// Saves of different targets never collide; two saves of one target both
// succeed and the later rename wins. Plain value; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml {

class PendingFile;

inline constexpr std::uint64_t kMaxArtifactBytes = 268'435'456;
inline constexpr std::uint32_t kArtifactFormatVersion = 1;

struct TrainingMetadata {
  std::uint64_t n_samples = 0;
  std::uint64_t n_features = 0;
  double fit_time_secs = 0.0;
  std::optional<std::uint64_t> n_iterations;
  std::optional<std::vector<double>> feature_importances;
  std::optional<std::vector<std::string>> feature_names;

  friend bool operator==(const TrainingMetadata&, const TrainingMetadata&) = default;
};

// For tests: called with the temporary file's path after its bytes are
// written and synced, just before the rename.
struct SaveOptions {
  std::function<void(const std::filesystem::path& temporary)> before_rename;
  // Off only for a caller that syncs the folder itself once the rest of its
  // commit is in (the registry's version metadata, written next).
  bool sync_directory = true;
  // Files of the same commit synced together with the artifact, before its
  // rename (durable_file.hpp). Not owned.
  std::span<PendingFile* const> sync_with;
};

struct ModelArtifact {
  std::string algorithm_name;
  std::uint32_t version = 0;
  TrainingMetadata metadata;
  std::vector<std::uint8_t> model_bytes;

  // The file's bytes, header first, in one buffer of the exact size.
  std::vector<std::uint8_t> encode() const;
  // The exact length of encode().
  std::uint64_t encoded_size() const noexcept;
  // Reads the file's bytes: the header checks and the body's (above).
  static Result<ModelArtifact, MlError> decode(std::span<const std::uint8_t> bytes);

  Result<void, MlError> save(const std::filesystem::path& path, const SaveOptions& options = {}) const;
  // As save, but never replaces a file: false, writing nothing under the
  // name, when `path` already exists.
  Result<bool, MlError> save_new(const std::filesystem::path& path, const SaveOptions& options = {}) const;
  static Result<ModelArtifact, MlError> load(const std::filesystem::path& path,
                                             std::optional<std::string_view> expected_algorithm = std::nullopt);

  friend bool operator==(const ModelArtifact&, const ModelArtifact&) = default;

 private:
  Result<bool, MlError> write_to(const std::filesystem::path& path, const SaveOptions& options,
                                 bool keep_existing) const;
};

}  // namespace quorvel::ml

// The files of one model version in a filesystem registry root R, model N,
// version V (decimal, no sign, no leading zeros):
//
//   R/N/V.qmlf        the ModelArtifact file (model_artifact.hpp)
//   R/N/V.meta.json   FsVersionMeta: {"stage": "<name>", "tags": [...]}
//
// The metadata is written in the one pretty JSON form, "stage" before
// "tags"; a fresh version's file is exactly
//   {\n  "stage": "Development",\n  "tags": []\n}
// It is replaced whole through write_file_durably, so a crash never leaves
// a torn file that would read as Development and demote a version.
//
// read_version_meta never fails: a file that is missing, unreadable, not
// UTF-8 or not the record (not JSON, a member missing, repeated or of the
// wrong type, anything but white space after the value) reads as the
// default record (Development, no tags). Other members are ignored; a
// two-element array [stage, tags] reads like the object.
//
// list_version_files gives the versions of a model directory, ascending:
// every entry named <stem>.qmlf (extension after the last dot, compared
// exactly; ".qmlf" itself has none) whose stem is an optional '+' and
// digits within 32 bits counts, so 007.qmlf is 7 and 7.qmlf beside 07.qmlf
// gives 7 twice. I/O error when the directory cannot be listed.
//
// Reentrant; no locks (the registry holds its own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/durable_file.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::engine {

struct FsVersionMeta {
  std::string stage = "Development";
  std::vector<std::string> tags;  // insertion order

  friend bool operator==(const FsVersionMeta&, const FsVersionMeta&) = default;
};

std::filesystem::path version_artifact_path(const std::filesystem::path& root, std::string_view name,
                                            std::uint32_t version);
std::filesystem::path version_meta_path(const std::filesystem::path& root, std::string_view name,
                                        std::uint32_t version);

std::string encode_version_meta(const FsVersionMeta& meta);
// The record `text` holds, or the default.
FsVersionMeta decode_version_meta(std::string_view text);

Result<void, MlError> write_version_meta(const std::filesystem::path& root, std::string_view name,
                                         std::uint32_t version, const FsVersionMeta& meta,
                                         const DurableWriteOptions& options = {});
FsVersionMeta read_version_meta(const std::filesystem::path& root, std::string_view name, std::uint32_t version);

Result<std::vector<std::uint32_t>, MlError> list_version_files(const std::filesystem::path& model_dir);

}  // namespace quorvel::ml::engine

// Whole-file replacement that a crash cannot tear: the bytes go to a fresh
// temporary file beside the target, are synced, and the temporary is renamed
// onto the target, after which the directory is synced so the new name
// survives a power loss. A reader sees the old file or the new one, never a
// mix; a failure leaves the old file as it was and removes the temporary.
//
// Internal to the engine's file back ends. Reentrant.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::engine {

struct DurableWriteOptions {
  // Refuse to replace an existing target: the call then gives false and
  // writes nothing under the target's name.
  bool keep_existing = false;
  // Test hook: runs once the temporary is whole and synced, just before the
  // rename, so a test can end the process in the middle of a save.
  std::function<void(const std::filesystem::path& temporary)> before_rename;
};

// Gives true once `bytes` are the target's content; false only with
// keep_existing when the target already existed. The temporary's name starts
// with '.' and ends in ".tmp" and six random characters, so listings of
// "*.json" never take it for a record.
Result<bool, MlError> write_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                         const DurableWriteOptions& options = {});

}  // namespace quorvel::ml::engine
